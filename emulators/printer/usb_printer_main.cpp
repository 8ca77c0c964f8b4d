// usbprinter: the USB printer emulator as a program of its own. It serves one printer of the
// family on a socket for the machine's device host, plugs itself in when asked, and writes what
// reached its bulk OUT endpoint to a file when it ends.
//
//   usbprinter [--machine DIR] [--model NAME] [--serial TEXT] [--socket NAME] [--plug]
//              [--out FILE] [--no-media] [--lie NAME] [--stall-out] [--stall-in]
//              [--nak-out MS] [--cut-after BYTES] [--reply-delay MS]
//
// It prints "ready SOCKET" (and "port N" after --plug) and runs until its standard input
// closes or it is signalled.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "devicehost/client.h"
#include "devicehost/remote_device.h"
#include "kernel32/machine.h"
#include "tools/machine_admin.h"
#include "usb_printer.h"

namespace {

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

struct LieName {
  const char* name;
  printer::UsbLie lie;
};
constexpr LieName kLies[] = {
    {"short-device", printer::UsbLie::kShortDeviceDescriptor},
    {"device-length", printer::UsbLie::kDeviceLengthWrong},
    {"config-too-long", printer::UsbLie::kConfigTotalTooLong},
    {"config-too-short", printer::UsbLie::kConfigTotalTooShort},
    {"endpoint-overrun", printer::UsbLie::kConfigEndpointOverrun},
    {"short-strings", printer::UsbLie::kShortStrings},
    {"id-too-long", printer::UsbLie::kDeviceIdTooLong},
    {"id-little-endian", printer::UsbLie::kDeviceIdLittleEndian},
};

int Usage() {
  fprintf(stderr,
          "usage: usbprinter [--machine DIR] [--model NAME] [--serial TEXT] [--socket NAME] [--plug]\n"
          "                  [--out FILE] [--no-media] [--lie NAME] [--stall-out] [--stall-in]\n"
          "                  [--nak-out MS] [--cut-after BYTES] [--reply-delay MS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  printer::UsbPrinterConfig config;
  std::string machine, socketName, outFile;
  bool plug = false, stallOut = false, stallIn = false;
  long nakOut = 0, replyDelay = 0;
  long long cutAfter = -1;
  printer::UsbLie lie = printer::UsbLie::kNone;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--machine" && (v = value())) machine = v;
    else if (a == "--model" && (v = value())) {
      config.model = printer::FindUsbModel(v);
      if (!config.model) {
        fprintf(stderr, "usbprinter: unknown model %s\n", v);
        return 2;
      }
    } else if (a == "--serial" && (v = value())) config.serial = v;
    else if (a == "--socket" && (v = value())) socketName = v;
    else if (a == "--out" && (v = value())) outFile = v;
    else if (a == "--plug") plug = true;
    else if (a == "--no-media") config.mediaWidth = config.mediaType = 0;
    else if (a == "--stall-out") stallOut = true;
    else if (a == "--stall-in") stallIn = true;
    else if (a == "--nak-out" && (v = value())) nakOut = strtol(v, nullptr, 10);
    else if (a == "--reply-delay" && (v = value())) replyDelay = strtol(v, nullptr, 10);
    else if (a == "--cut-after" && (v = value())) cutAfter = strtoll(v, nullptr, 10);
    else if (a == "--lie" && (v = value())) {
      bool found = false;
      for (const LieName& l : kLies)
        if (strcmp(l.name, v) == 0) lie = l.lie, found = true;
      if (!found) return Usage();
    } else {
      return Usage();
    }
  }
  if (!machine.empty()) machine_admin::UseMachine(machine);
  if (socketName.empty()) socketName = "@usbprinter-" + platform::MachineTag() + "-" + std::to_string(getpid());

  auto device = std::make_shared<printer::UsbPrinter>(config);
  device->SetLie(lie);
  device->SetOutStall(stallOut);
  device->SetInStall(stallIn);
  if (nakOut > 0) device->NakOut(std::chrono::milliseconds(nakOut));
  if (replyDelay > 0) device->SetReplyDelay(std::chrono::milliseconds(replyDelay));
  if (cutAfter >= 0) device->CutAfter(static_cast<size_t>(cutAfter));

  platform::devicehost::UsbDeviceServer server;
  if (!server.Start(device, socketName)) {
    fprintf(stderr, "usbprinter: cannot serve on %s\n", socketName.c_str());
    return 1;
  }
  printf("ready %s\n", socketName.c_str());
  fflush(stdout);
  if (plug) {
    platform::devicehost::Writer w(platform::devicehost::kPlugRemote);
    w.String(socketName);
    platform::devicehost::CommandResult r = platform::devicehost::HostCommand(w);
    if (!r.value) {
      fprintf(stderr, "usbprinter: the device host did not take the printer (status 0x%08X)\n",
              static_cast<unsigned>(r.status));
      return 1;
    }
    printf("port %u\n", r.value);
    fflush(stdout);
  }

  // No SA_RESTART: a signal ends the read below.
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  char c;
  while (!gStop && read(STDIN_FILENO, &c, 1) > 0) {
  }
  server.Stop();
  if (!outFile.empty()) {
    std::vector<uint8_t> received = device->Received();
    std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(received.data()), static_cast<std::streamsize>(received.size()));
  }
  return 0;
}

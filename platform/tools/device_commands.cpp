// The machine tool's device commands: the device host and the USB devices plugged into it.
#include "tools/device_commands.h"

#include <cstdio>
#include <cstdlib>

#include "devicehost/client.h"
#include "tools/machine_admin.h"

namespace machine_admin {

namespace {

using namespace platform::devicehost;

// Turns a host reply into output and an exit code. The order of the tests matters: a missing host
// is recognised first, then a plugged device, and only then does a failure status count as an
// error.
int Report(const CommandResult& r, bool printValue) {
  if (r.status == STATUS_DEVICE_NOT_CONNECTED && r.text.empty()) {
    std::fprintf(stderr, "winmachine: the device host is not running\n");
    return 1;
  }
  // A non-zero value is the port the device got, so the plug itself worked and the exit code is 0
  // even if the status reports a failure. With value 0 the status decides below.
  if (printValue && r.value) {
    // Plugged; its driver may still have failed (or none is bound).
    std::printf("port %u\n", r.value);
    if (!NT_SUCCESS(r.status))
      std::printf("the device did not start (status 0x%08X)\n", static_cast<unsigned>(r.status));
    return 0;
  }
  if (!NT_SUCCESS(r.status)) {
    std::fprintf(stderr, "winmachine: failed (status 0x%08X)\n", static_cast<unsigned>(r.status));
    return 1;
  }
  std::fputs(r.text.c_str(), stdout);
  return 0;
}

}  // namespace

// i is the index of the verb in args. UseMachine comes first because the calls that follow take no
// directory of their own.
int DeviceHostCommand(const std::string& dir, const std::vector<std::string>& args, size_t i) {
  UseMachine(dir);
  if (i >= args.size()) return 2;
  const std::string& verb = args[i];
  if (verb == "start") {
    if (!EnsureDeviceHost()) {
      std::fprintf(stderr, "winmachine: the device host did not start\n");
      return 1;
    }
    return 0;
  }
  if (verb == "stop") {
    // Stopping a host that is not running counts as success, so the command can be repeated.
    if (!DeviceHostRunning()) return 0;
    Writer w(kShutdown);
    HostCommand(w, false);
    return 0;
  }
  if (verb == "status") {
    Writer w(kList);
    return Report(HostCommand(w, false), false);
  }
  return 2;
}

int UsbCommand(const std::string& dir, const std::vector<std::string>& args, size_t i) {
  UseMachine(dir);
  if (i >= args.size()) return 2;
  // Moves past the verb, so from here on args[i] is the first operand.
  const std::string& verb = args[i++];
  if (verb == "plug" && i + 1 < args.size() && args[i] == "--emulator") {
    Writer w(kPlugRemote);
    w.String(args[i + 1]);
    return Report(HostCommand(w), true);
  }
  if (verb == "plug" && i + 1 < args.size() && args[i] == "--scripted") {
    // VID:PID[:SERIAL], hexadecimal ids.
    const std::string& spec = args[i + 1];
    // For "1234:5678:AB" a is 4 and b is 9, giving "1234", then 9 - 4 - 1 = 4 characters "5678",
    // then "AB". Without a serial b is npos; the count is then huge and substr stops at the end of
    // the string.
    size_t a = spec.find(':');
    if (a == std::string::npos) return 2;
    size_t b = spec.find(':', a + 1);
    Writer w(kPlugScripted);
    w.U32(static_cast<uint32_t>(std::strtoul(spec.substr(0, a).c_str(), nullptr, 16)))
        .U32(static_cast<uint32_t>(std::strtoul(spec.substr(a + 1, b - a - 1).c_str(), nullptr, 16)))
        .String(b == std::string::npos ? "" : spec.substr(b + 1));
    return Report(HostCommand(w), true);
  }
  struct Verb {
    const char* name;
    MessageType type;
  };
  static const Verb kVerbs[] = {{"unplug", kUnplug}, {"rebalance", kRebalance}, {"disable", kDisable},
                                {"enable", kEnable}, {"wake", kWake}};
  for (const Verb& v : kVerbs) {
    // A known verb without its operand matches nothing and ends in the usage code 2 at the bottom.
    if (verb != v.name || i >= args.size()) continue;
    Writer w(v.type);
    // The operand is read as decimal, unlike the hexadecimal ids of a scripted device.
    w.U32(static_cast<uint32_t>(std::strtoul(args[i].c_str(), nullptr, 10)));
    return Report(HostCommand(w, false), false);
  }
  if (verb == "sleep" || verb == "resume") {
    Writer w(kSystemPower);
    w.U32(verb == "sleep" ? 4 : 1);  // S3, S0
    return Report(HostCommand(w, false), false);
  }
  if (verb == "list") {
    Writer w(kList);
    return Report(HostCommand(w, false), false);
  }
  return 2;
}

}  // namespace machine_admin

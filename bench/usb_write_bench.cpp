// The USB port monitor's write road: one page of a job through WritePort into the scripted
// printer of the monitor's unit tests, on one machine made for the whole run. Argument: the
// bytes a write carries (a label's page record is a few hundred kilobytes).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_device.h"
#include "tools/machine_admin.h"
#include "usb/port/port_monitor.h"

namespace {

namespace fs = std::filesystem;
using namespace usbport_test;

const Text kPath = DevicePath(u"2001", u"a12345678");
const Text kPort = u"LMUSB(VR-1180-A12345678):";

// The machine, the monitor and the open port, made once.
struct PortRig {
  PortRig() {
    std::string tmpl = (fs::temp_directory_path() / "usb-write-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return;
    root = tmpl;
    std::string error;
    if (!machine_admin::CreateMachine(root, platform::MachineSettings{}, &error)) return;
    printer = bus->Plug(kPath, u"VR-1180", u"A12345678", kOwnClass);
    monitor = std::make_unique<UsbMonitor>(kNtBuild, std::make_unique<FakeSource>(bus),
                                           std::make_unique<FakeOpener>(bus), &ui, MonitorTexts{}, true);
    monitor->Start();
    ready = monitor->OpenPort(kPort, &port) && monitor->StartDocPort(port);
  }
  ~PortRig() {
    if (monitor) {
      if (port) {
        monitor->EndDocPort(port);
        monitor->ClosePort(port);
      }
      monitor.reset();
    }
    if (!root.empty()) {
      machine_admin::StopMachine(root);
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  }
  fs::path root;
  std::shared_ptr<FakeBus> bus = std::make_shared<FakeBus>();
  std::shared_ptr<FakePrinter> printer;
  ScriptedUi ui;
  std::unique_ptr<UsbMonitor> monitor;
  HANDLE port = nullptr;
  bool ready = false;
};

PortRig& Rig() {
  static PortRig rig;
  return rig;
}

void UsbWritePort(benchmark::State& state) {
  PortRig& rig = Rig();
  if (!rig.ready) {
    state.SkipWithError("the port could not be started");
    return;
  }
  std::vector<uint8_t> page(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7 + i / 251);
  {
    std::lock_guard<std::mutex> g(rig.printer->lock);
    rig.printer->received.reserve(page.size());
  }
  for (auto _ : state) {
    state.PauseTiming();
    {
      std::lock_guard<std::mutex> g(rig.printer->lock);
      rig.printer->received.clear();
      rig.printer->roundSizes.clear();
    }
    state.ResumeTiming();
    DWORD written = 0;
    if (!rig.monitor->WritePort(rig.port, page.data(), static_cast<DWORD>(page.size()), &written) ||
        written != page.size()) {
      state.SkipWithError("the write did not go whole");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(UsbWritePort)->ArgName("bytes")->Arg(4096)->Arg(256 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// A machine with the USB port monitors installed from their manifests and printers plugged into
// its device host, served from this process; the spooler of this process loads the monitors.
#pragma once

#include <windows.h>
#include <winspool.h>
#include <winsplp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devicehost/client.h"
#include "devicehost/remote_device.h"
#include "kernel32/machine.h"
#include "testing/machine_fixture.h"
#include "usbbus/usb_device.h"

namespace usbport_system {

using namespace platform::devicehost;
using platform::usb::ScriptedDevice;
using testing_support::WaitFor;

inline const char kGenericManifest[] =
    "; printers of the family bound to the generic USB device driver\n"
    "[Driver]\n"
    "Service=usbgeneric\n"
    "[HardwareIds]\n"
    "USB\\Vid_f0e1&Pid_2003\n";

inline const char kNtName[] = "Corvane LM/DQ USB Port";
inline const char k9xName[] = "Corvane Lumaro USB Port";

struct Plugged {
  std::shared_ptr<platform::usb::UsbDevice> device;
  std::unique_ptr<UsbDeviceServer> server;
  uint32_t port = 0;
};

class MonitorSystemTest : public testing_support::MachineTest {
 protected:
  void TearDown() override {
    MachineTest::TearDown();
    for (Plugged& p : plugged_) p.server->Stop();
  }
  void UseGenericDriver() { WriteHostFile("C:\\Windows\\inf\\usbgeneric.ini", kGenericManifest); }
  // Installs a manifest of usb/port/install as `winmachine install` does. `leaveOut` names a
  // file of it that is not placed (its line is dropped from a copy of the manifest).
  void Install(const std::string& manifest, const std::string& leaveOut = "") {
    std::filesystem::path path = std::filesystem::path(WIN_SOURCE_DIR) / "usb/port/install" / manifest;
    if (!leaveOut.empty()) {
      std::ifstream in(path);
      ASSERT_TRUE(in) << path;
      path = Root() / ("without-" + manifest);
      std::ofstream out(path);
      for (std::string line; std::getline(in, line);)
        if (line.rfind(leaveOut, 0) != 0) out << line << "\n";
    }
    ASSERT_TRUE(testing_support::Install(path));
  }
  // Plugs a device into the next free port of the machine's hub; the index of plugged_.
  size_t PlugDevice(std::shared_ptr<platform::usb::UsbDevice> device, const std::string& tag) {
    Plugged p;
    p.device = std::move(device);
    p.server = std::make_unique<UsbDeviceServer>();
    std::string name = "@usbport-" + tag + "-" + platform::MachineTag();
    EXPECT_TRUE(p.server->Start(p.device, name));
    Writer plug(kPlugRemote);
    plug.String(name);
    CommandResult r = HostCommand(plug);
    EXPECT_EQ(r.status, STATUS_SUCCESS) << r.text;
    p.port = r.value;
    plugged_.push_back(std::move(p));
    return plugged_.size() - 1;
  }
  // A scripted VR-1180 with this serial, as the generic driver sees it.
  size_t Plug(const std::string& serial) {
    platform::usb::DeviceProfile profile;
    profile.productId = 0x2003;
    profile.product = "VR-1180";
    profile.serial = serial;
    return PlugDevice(std::make_shared<ScriptedDevice>(profile), serial);
  }
  void Unplug(size_t i) {
    Writer w(kUnplug);
    w.U32(plugged_[i].port);
    CommandResult r = HostCommand(w, false);
    EXPECT_EQ(r.status, STATUS_SUCCESS) << r.text;
  }
  struct Port {
    std::string name, monitor, description;
  };
  std::vector<Port> Ports() {
    DWORD needed = 0, returned = 0;
    EnumPortsA(nullptr, 2, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buf(needed + 1);
    std::vector<Port> out;
    if (!EnumPortsA(nullptr, 2, buf.data(), needed, &needed, &returned)) return out;
    for (DWORD i = 0; i < returned; ++i) {
      PORT_INFO_2A p;
      std::memcpy(&p, buf.data() + i * sizeof p, sizeof p);
      out.push_back({p.pPortName ? p.pPortName : "", p.pMonitorName ? p.pMonitorName : "",
                     p.pDescription ? p.pDescription : ""});
    }
    return out;
  }
  std::optional<Port> FindPort(const std::string& name) {
    for (const Port& p : Ports())
      if (p.name == name) return p;
    return std::nullopt;
  }
  // The NT monitor's own table, as the spooler got it (the module is the one it loaded).
  LPMONITOREX NtTable() {
    HMODULE module = GetModuleHandleA("lmusbp2.dll");
    if (!module) return nullptr;
    auto init = reinterpret_cast<PFN_InitializePrintMonitor>(GetProcAddress(module, "InitializePrintMonitor"));
    return init ? init(nullptr) : nullptr;
  }
  std::vector<Plugged> plugged_;
};

}  // namespace usbport_system

// The NT monitor's hidden notice window on a machine whose device host broadcasts device
// changes: each printer plugged in while the monitor runs gets its port through the notice
// alone (no AddPort), the window being a top-level window of the spooler's process registered
// for both watched classes; a port outlives its printer's unplug.
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "devicehost/client.h"
#include "devicehost/remote_device.h"
#include "testing/machine_fixture.h"
#include "usbbus/usb_device.h"

namespace {

using namespace platform::devicehost;
using platform::usb::ScriptedDevice;
using testing_support::WaitFor;

class NoticeWindowSystemTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    WriteHostFile("C:\\Windows\\inf\\usbgeneric.ini", "[Driver]\nService=usbgeneric\n[HardwareIds]\nUSB\\Vid_f0e1&Pid_2003\n");
    for (const char* file : {"lmusbp2.dll", "lmusbp2r.dll"}) {
      auto to = Host(std::string("C:\\Windows\\System32\\") + file);
      std::filesystem::create_directories(to.parent_path());
      std::filesystem::copy_file(testing_support::BuiltFile(file), to, std::filesystem::copy_options::overwrite_existing);
    }
    char name[] = "Corvane LM/DQ USB Port", driver[] = "lmusbp2.dll";
    MONITOR_INFO_2A info{name, nullptr, driver};
    ASSERT_TRUE(AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
  }
  void TearDown() override {
    MachineTest::TearDown();
    for (auto& s : servers_) s->Stop();
  }
  uint32_t Plug(const std::string& serial) {
    platform::usb::DeviceProfile profile;
    profile.productId = 0x2003;
    profile.serial = serial;
    auto server = std::make_unique<UsbDeviceServer>();
    std::string socket = "@notice-" + serial + "-" + std::to_string(servers_.size()) + "-" + platform::MachineTag();
    EXPECT_TRUE(server->Start(std::make_shared<ScriptedDevice>(profile), socket));
    servers_.push_back(std::move(server));
    Writer plug(kPlugRemote);
    plug.String(socket);
    CommandResult r = HostCommand(plug);
    EXPECT_EQ(r.status, STATUS_SUCCESS) << r.text;
    return r.value;
  }
  bool HasPort(const std::string& name) {
    DWORD needed = 0, returned = 0;
    EnumPortsA(nullptr, 1, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buf(needed + 1);
    if (!EnumPortsA(nullptr, 1, buf.data(), needed, &needed, &returned)) return false;
    for (DWORD i = 0; i < returned; ++i) {
      PORT_INFO_1A p;
      std::memcpy(&p, buf.data() + i * sizeof p, sizeof p);
      if (p.pName && name == p.pName) return true;
    }
    return false;
  }
  std::vector<std::unique_ptr<UsbDeviceServer>> servers_;
};

TEST_F(NoticeWindowSystemTest, PrintersPluggedInWhileTheMonitorRunsGetTheirPortsThroughTheNotice) {
  ASSERT_FALSE(HasPort("LMUSB(--N12345678):"));  // loads the monitor, which starts its window
  HWND notice = FindWindowW(reinterpret_cast<LPCWSTR>(u"LMUSB Notice Windows"), nullptr);
  ASSERT_NE(notice, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(notice, &pid);
  EXPECT_EQ(pid, GetCurrentProcessId());
  EXPECT_FALSE(IsWindowVisible(notice));

  uint32_t first = Plug("N12345678");
  EXPECT_TRUE(WaitFor([&] { return HasPort("LMUSB(--N12345678):"); }));
  Plug("M12345678");
  EXPECT_TRUE(WaitFor([&] { return HasPort("LMUSB(--M12345678):"); }));

  // The port outlives the unplug, and a printer plugged in after it still gets its port.
  Writer unplug(kUnplug);
  unplug.U32(first);
  ASSERT_EQ(HostCommand(unplug, false).status, STATUS_SUCCESS);
  Plug("L12345678");
  EXPECT_TRUE(WaitFor([&] { return HasPort("LMUSB(--L12345678):"); }));
  EXPECT_TRUE(HasPort("LMUSB(--N12345678):"));
}

}  // namespace

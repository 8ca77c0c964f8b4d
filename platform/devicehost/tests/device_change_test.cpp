// Device-change notices from the device host's PnP manager to windows of the test's process:
// the test driver's interface arrives (published, openable from inside the notice) and leaves
// again by unplug and by orderly removal, each window hearing of it as its registration asks
// (wide or ANSI, its own class or every class), and every top-level window hearing that the
// device tree changed.
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devicehost/client.h"
#include "devicehost/remote_device.h"
#include "kernel32/text.h"
#include "testing/machine_fixture.h"
#include "usbbus/usb_function_driver.h"

namespace {

using namespace platform::devicehost;
using platform::usb::ScriptedDevice;
using testing_support::WaitFor;

// Binds the hardware id of the scripted device to the testusb service and its image. SetUp writes
// it into the machine's inf directory before anything is plugged in.
const char kManifest[] =
    "[Driver]\n"
    "Service=testusb\n"
    "Image=C:\\Windows\\System32\\drivers\\testusb.sys\n"
    "[HardwareIds]\n"
    "USB\\Vid_f0e1&Pid_2001\n";

// One WM_DEVICECHANGE as a window received it. A message without a payload, such as a device tree
// change, keeps the defaults, so deviceType 0 sets it apart from interface notices. openError 0
// means that the open worked or that none was tried, since only arrivals try one.
struct Heard {
  HWND window = nullptr;
  WPARAM event = 0;
  DWORD deviceType = 0;
  GUID classGuid{};
  std::string name;
  DWORD openError = 0;  // what opening the named device from inside the notice gave
};
// Filled by NoticeProc while a test pumps messages, and emptied in SetUp. Appending can move the
// elements, so a pointer into it holds only until the next notice is dispatched.
std::vector<Heard> gHeard;

// Copies what it needs into a Heard, because the broadcast structure belongs to the sender and is
// good only while the message is handled.
LRESULT CALLBACK NoticeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_DEVICECHANGE) return DefWindowProcW(hwnd, message, wParam, lParam);
  Heard h;
  h.window = hwnd;
  h.event = wParam;
  if (lParam) {
    auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    h.deviceType = hdr->dbch_devicetype;
    if (h.deviceType == DBT_DEVTYP_DEVICEINTERFACE) {
      // Bytes left for the name after the fixed fields, which take 28 in both the ANSI and the
      // wide structure: a dbch_size of 100 leaves 72. It bounds the search for the ANSI name's
      // terminator.
      size_t chars = hdr->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
      // Window sets this property on windows registered through the ANSI call. The message looks
      // the same for both kinds, so the property decides how the name is read.
      if (GetPropW(hwnd, reinterpret_cast<LPCWSTR>(u"ansi"))) {
        auto* a = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
        h.classGuid = a->dbcc_classguid;
        h.name = std::string(a->dbcc_name, strnlen(a->dbcc_name, chars));
      } else {
        auto* w = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
        h.classGuid = w->dbcc_classguid;
        h.name = platform::WideToUtf8(w->dbcc_name);
      }
      if (wParam == DBT_DEVICEARRIVAL) {
        // What the monitor does on arrival: open the device the notice names.
        std::u16string path = platform::Utf8ToUtf16(h.name);
        // The handle is closed again right away, since a file left open would make the host refuse
        // a later kDisable.
        HANDLE f = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) h.openError = GetLastError();
        else CloseHandle(f);
      }
    }
  }
  gHeard.push_back(h);
  return TRUE;
}

class DeviceChangeTest : public testing_support::MachineTest {
 protected:
  // Puts the driver image and its manifest in place and starts the emulator, but plugs nothing in:
  // each test creates its windows first, so that they are registered before the arrival happens.
  void SetUp() override {
    MachineTest::SetUp();
    gHeard.clear();
    std::filesystem::path drivers = Host("C:\\Windows\\System32\\drivers");
    std::filesystem::create_directories(drivers);
    std::filesystem::copy_file(testing_support::BuiltFile("testusb.sys"), drivers / "testusb.sys",
                               std::filesystem::copy_options::overwrite_existing);
    WriteHostFile("C:\\Windows\\inf\\testusb.ini", kManifest);
    WNDCLASSW wc{};
    wc.lpfnWndProc = NoticeProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = reinterpret_cast<LPCWSTR>(u"DeviceChangeTestWindow");
    // RegisterClassW fails on a name the module has already registered, so a leftover class is
    // dropped first. The result is ignored because normally there is none.
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
    ASSERT_NE(RegisterClassW(&wc), 0);
    device_ = std::make_shared<ScriptedDevice>(platform::usb::DeviceProfile{.serial = "NOTE01"});
    emulator_ = "@notice-" + platform::MachineTag();
    ASSERT_TRUE(server_.Start(device_, emulator_));
  }
  // The order matters: registrations go before their windows, and windows before their class,
  // which cannot be unregistered while one exists. The machine is shut down before the emulator,
  // so the host does not lose its device while still running.
  void TearDown() override {
    for (HDEVNOTIFY n : notices_) UnregisterDeviceNotification(n);
    for (HWND w : windows_) DestroyWindow(w);
    UnregisterClassW(reinterpret_cast<LPCWSTR>(u"DeviceChangeTestWindow"), GetModuleHandleW(nullptr));
    MachineTest::TearDown();
    server_.Stop();
  }

  // A hidden top-level window registered for `guid` (null: every class).
  HWND Window(const GUID* guid, bool ansi) {
    HWND w = CreateWindowW(reinterpret_cast<LPCWSTR>(u"DeviceChangeTestWindow"), reinterpret_cast<LPCWSTR>(u""),
                           WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!w) return nullptr;
    // Recorded before registering, so TearDown destroys the window even if the registration fails.
    windows_.push_back(w);
    if (ansi) SetPropW(w, reinterpret_cast<LPCWSTR>(u"ansi"), reinterpret_cast<HANDLE>(1));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // Without a guid the class stays zero and the flag below asks for every interface class
    // instead.
    if (guid) filter.dbcc_classguid = *guid;
    DWORD flags = DEVICE_NOTIFY_WINDOW_HANDLE | (guid ? 0 : DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    // One wide filter serves both calls: the fields before the name have the same layout in both
    // forms, and the name is left empty.
    HDEVNOTIFY n = ansi ? RegisterDeviceNotificationA(w, &filter, flags) : RegisterDeviceNotificationW(w, &filter, flags);
    if (!n) return nullptr;
    notices_.push_back(n);
    return w;
  }

  // Sends a command whose payload is one port number, the value that the plug command answered
  // with.
  CommandResult Command(MessageType type, uint32_t port) {
    Writer w(type);
    w.U32(port);
    return HostCommand(w, false);
  }

  // Pumps this thread's messages until `window` heard `event` about an interface.
  const Heard* WaitToHear(HWND window, WPARAM event) {
    // Null if the wait ends without a match. The search covers everything recorded so far, so a
    // notice pumped while waiting for another window is found at once. For the same reason it
    // cannot wait for a second notice of the same kind; use Count for that.
    const Heard* found = nullptr;
    WaitFor([&] {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      for (const Heard& h : gHeard)
        if (h.window == window && h.event == event && h.deviceType == DBT_DEVTYP_DEVICEINTERFACE) found = &h;
      return found != nullptr;
    });
    return found;
  }

  // Does not look at the device type, so it also counts tree changes, which name no interface.
  int Count(HWND window, WPARAM event) {
    int n = 0;
    for (const Heard& h : gHeard) n += h.window == window && h.event == event;
    return n;
  }

  // Whether SetupAPI lists the path, and with which flags.
  bool Listed(const std::string& path, DWORD* flags) {
    // DIGCF_PRESENT is left out on purpose, so interfaces that are registered but inactive are
    // listed too.
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_TEST_USB, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    for (DWORD i = 0; !found && SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_TEST_USB, i, &data); ++i) {
      char buffer[512];
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
      // SetupAPI wants the size of the fixed structure here; the size of the whole buffer is
      // passed in the call.
      detail->cbSize = sizeof *detail;
      if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr) &&
          detail->DevicePath == path) {
        found = true;
        *flags = data.Flags;
      }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
  }

  std::shared_ptr<ScriptedDevice> device_;
  std::string emulator_;
  UsbDeviceServer server_;
  std::vector<HWND> windows_;
  std::vector<HDEVNOTIFY> notices_;
};

// A class the test device's interface does not belong to. A window registered for it should hear
// of tree changes and nothing else.
const GUID kOtherClass = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// The expected path: hardware id and serial NOTE01 in lower case, joined by '#', then the
// interface class GUID in braces.
const char kPath[] = "\\\\?\\usb#vid_f0e1&pid_2001#note01#{c3a8f1d2-5b6e-4f1a-9d2c-7e8f90a1b2c3}";

TEST_F(DeviceChangeTest, ArrivalAndRemovalReachWindowsOfAnotherProcessWithTheInterfaceName) {
  HWND own = Window(&GUID_DEVINTERFACE_TEST_USB, false);
  HWND ansi = Window(&GUID_DEVINTERFACE_TEST_USB, true);
  HWND every = Window(nullptr, false);
  HWND other = Window(&kOtherClass, false);
  ASSERT_TRUE(own && ansi && every && other);

  Writer plug(kPlugRemote);
  plug.String(emulator_);
  CommandResult r = HostCommand(plug);
  ASSERT_EQ(r.status, STATUS_SUCCESS) << r.text;
  uint32_t port = r.value;
  for (HWND w : {own, ansi, every}) {
    const Heard* h = WaitToHear(w, DBT_DEVICEARRIVAL);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->name, kPath);
    EXPECT_EQ(h->classGuid, GUID_DEVINTERFACE_TEST_USB);
    // Announced once started: the device opens from inside the notice.
    EXPECT_EQ(h->openError, 0u);
  }
  DWORD flags = 0;
  ASSERT_TRUE(Listed(kPath, &flags));
  // Compared as a whole, so any flag besides SPINT_ACTIVE fails the test.
  EXPECT_EQ(flags, DWORD(SPINT_ACTIVE));

  // Surprise removal: the interface goes inactive and everyone registered hears of it.
  ASSERT_EQ(Command(kUnplug, port).status, STATUS_SUCCESS);
  for (HWND w : {own, ansi, every}) {
    const Heard* h = WaitToHear(w, DBT_DEVICEREMOVECOMPLETE);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->name, kPath);
  }
  ASSERT_TRUE(Listed(kPath, &flags));  // the registration persists, inactive
  EXPECT_EQ(flags, 0u);
  // The tree changed twice (the node came and went), and every top-level window was told,
  // the one registered for another class too, which heard nothing of the interface.
  EXPECT_TRUE(WaitFor([&] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    // One plug and one unplug give two changes. Waiting for both also pumps what is still queued
    // before the exact counts below.
    return Count(other, DBT_DEVNODES_CHANGED) == 2;
  }));
  EXPECT_EQ(Count(other, DBT_DEVICEARRIVAL) + Count(other, DBT_DEVICEREMOVECOMPLETE), 0);
  for (HWND w : {own, ansi, every}) {
    // WaitToHear stops at the first match, so only a count shows that no window was told twice.
    EXPECT_EQ(Count(w, DBT_DEVICEARRIVAL), 1);
    EXPECT_EQ(Count(w, DBT_DEVICEREMOVECOMPLETE), 1);
  }
}

TEST_F(DeviceChangeTest, OrderlyRemovalAndRestartAreHeardInOrder) {
  HWND own = Window(&GUID_DEVINTERFACE_TEST_USB, false);
  ASSERT_NE(own, nullptr);
  Writer plug(kPlugRemote);
  plug.String(emulator_);
  CommandResult r = HostCommand(plug);
  ASSERT_EQ(r.status, STATUS_SUCCESS) << r.text;
  ASSERT_NE(WaitToHear(own, DBT_DEVICEARRIVAL), nullptr);
  ASSERT_EQ(Command(kDisable, r.value).status, STATUS_SUCCESS);
  ASSERT_NE(WaitToHear(own, DBT_DEVICEREMOVECOMPLETE), nullptr);
  ASSERT_EQ(Command(kEnable, r.value).status, STATUS_SUCCESS);
  // Counts arrivals because WaitToHear would be satisfied by the first one, which is still in
  // gHeard.
  ASSERT_TRUE(WaitFor([&] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    return Count(own, DBT_DEVICEARRIVAL) == 2;
  }));
  // Keeps interface notices only; the tree changes that arrive among them have another device
  // type.
  std::vector<WPARAM> order;
  for (const Heard& h : gHeard)
    if (h.window == own && h.deviceType == DBT_DEVTYP_DEVICEINTERFACE) order.push_back(h.event);
  EXPECT_EQ(order, (std::vector<WPARAM>{DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, DBT_DEVICEARRIVAL}));
}

}  // namespace

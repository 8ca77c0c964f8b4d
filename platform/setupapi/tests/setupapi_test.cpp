// SetupAPI over a kernel running in the test's process: interface lists and their size
// protocols, device-change notices for registrations made by another process (delivered
// through the poster seam), the Enum keys written at arrival, driver manifests and the generic
// USB class driver.
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include <initguid.h>
#include <usbiodef.h>
#include "kernel32/text.h"
#include "ntoskrnl/kernel.h"
#include "setupapi/device_registry.h"
#include "testing/machine_fixture.h"
#include "usbbus/usb_bus.h"
#include "usbbus/usb_function_driver.h"

namespace {

using namespace platform;
using platform::usb::ScriptedDevice;

// Drives SetupAPI and the device-notification calls against a kernel started in the test's own
// process, using scripted USB devices instead of hardware. The fixture lays out a driver and two
// manifests, starts the kernel, connects its hooks and installs Post as the place where notices
// end. Post runs on the broadcast's delivery thread and records each interface notice in a list
// guarded by a mutex; Deliveries flushes the queue before it copies that list. Tests plug devices,
// then compare lists, notices, registry keys or transferred bytes with literal expectations.
struct Delivered {
  uintptr_t window;
  WPARAM event;
  GUID classGuid;
  std::string name;
  DWORD size;
};
// Guards gDelivered, which the delivery thread appends to while the test thread clears or copies
// it.
std::mutex gDeliveredLock;
// Grows for the whole of a test: Deliveries copies without clearing, so later counts include the
// earlier notices.
std::vector<Delivered> gDelivered;

// Counted apart from gDelivered, and atomic because Post increments it without taking the lock.
std::atomic<int> gTreeChanges{0};

// Copies what it needs out of the payload, which is valid only during the call.
void Post(HWND window, WPARAM event, const DEV_BROADCAST_HDR* payload, size_t size) {
  // Must return before the payload is read: a tree change carries a null payload, which the code
  // below would dereference.
  if (window == HWND_BROADCAST) {
    // The device tree's change goes to every top-level window, without a block.
    if (event == DBT_DEVNODES_CHANGED && !payload && size == 0) ++gTreeChanges;
    return;
  }
  Delivered d{reinterpret_cast<uintptr_t>(window), event, {}, {}, static_cast<DWORD>(size)};
  // The wide layout serves both forms up to here, since the two structures differ only in the
  // character type of the trailing name.
  auto* w = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(payload);
  d.classGuid = w->dbcc_classguid;
  // The ANSI form is told apart by its size: one byte per character.
  size_t chars = size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  // Example with a 10-character path: the ANSI form leaves 11 bytes, and strnlen gives 10, so 10 +
  // 1 matches. The wide form leaves 22 bytes, but the zero high byte of the first character stops
  // strnlen at 1, and 2 does not match.
  auto* a = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(payload);
  if (strnlen(a->dbcc_name, chars) + 1 == chars) d.name = "A:" + std::string(a->dbcc_name);
  else d.name = WideToUtf8(w->dbcc_name);
  std::lock_guard<std::mutex> lock(gDeliveredLock);
  gDelivered.push_back(d);
}

// What was delivered once every notice queued so far went out.
std::vector<Delivered> Deliveries() {
  // Flushes before taking the lock: Post needs the same lock on the delivery thread, so waiting
  // for it with the lock held would deadlock.
  setupapi::FlushDeviceChanges();
  std::lock_guard<std::mutex> lock(gDeliveredLock);
  return gDelivered;
}

// Gives each test a running kernel with three bound hardware ids and an empty record of notices,
// and takes the whole arrangement down again in an order that still lets late notices arrive.
class SetupApiTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::filesystem::path drivers = Host("C:\\Windows\\System32\\drivers");
    std::filesystem::create_directories(drivers);
    std::filesystem::copy_file(testing_support::BuiltFile("testusb.sys"), drivers / "testusb.sys",
                               std::filesystem::copy_options::overwrite_existing);
    // Binds two product ids to one driver image, so tests can plug two different devices that the
    // same driver serves.
    WriteHostFile("C:\\Windows\\inf\\testusb.ini",
                  "[Driver]\nService=testusb\nImage=C:\\Windows\\System32\\drivers\\testusb.sys\n"
                  "[HardwareIds]\nUSB\\Vid_f0e1&Pid_2001\nUSB\\Vid_f0e1&Pid_2002\n");
    // Names a service but no image, and its id is still bound; the manifest cases further down
    // show that an arbitrary service name without an image is refused.
    WriteHostFile("C:\\Windows\\inf\\generic.ini", "[Driver]\nService=usbgeneric\n[HardwareIds]\nUSB\\Vid_f0e1&Pid_3001\n");
    kernel::StartKernel();
    // Hooks and poster are in place before a test plugs anything, so the first arrival is already
    // announced and written to the registry.
    setupapi::InstallKernelHooks();
    setupapi::SetDeviceChangePoster(Post);
    // Two ids from testusb.ini plus one from generic.ini. A different total would mean that a
    // manifest was missed or an extra one was picked up.
    ASSERT_EQ(setupapi::LoadDriverManifests(), 3);
    std::lock_guard<std::mutex> lock(gDeliveredLock);
    // The record is global and survives from one test to the next, so each test starts by emptying
    // it.
    gDelivered.clear();
    gTreeChanges = 0;
  }
  void TearDown() override {
    // Devices go first, then the work they queued, then the kernel itself, so nothing is still
    // running for a device when the kernel stops.
    platform::usb::StopBus();
    kernel::DrainWork();
    kernel::StopKernel();
    // Drops the ids bound by this test, so that the next one starts with just those its own
    // manifests bind.
    kernel::ClearDriverBindings();
    // Notices caused by the shutdown are still queued; they are delivered while Post is installed,
    // before the poster is removed.
    setupapi::FlushDeviceChanges();
    setupapi::SetDeviceChangePoster(nullptr);
    kernel::SetDeviceTreeHook(nullptr);
    kernel::SetInterfaceChangeHook(nullptr);
    kernel::SetDeviceArrivalHook(nullptr);
    MachineTest::TearDown();
  }

  // Plugs a scripted device with this product id and serial, and returns its port, which
  // UnplugDevice and PdoOfPort take.
  int Plug(USHORT pid, const std::string& serial) {
    platform::usb::DeviceProfile profile;
    profile.productId = pid;
    profile.serial = serial;
    NTSTATUS status;
    int port = platform::usb::PlugDevice(std::make_shared<ScriptedDevice>(profile), &status);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function returning int.
    EXPECT_EQ(status, STATUS_SUCCESS);
    return port;
  }
};

TEST_F(SetupApiTest, ListsInRegistrationOrderWithTheSizeProtocol) {
  // The higher product id and serial go in first, so a list sorted by name would come out in the
  // wrong order and fail.
  Plug(0x2002, "B2");
  int first = Plug(0x2001, "A1");
  // A disabled device keeps its interface in the list but loses SPINT_ACTIVE; the DIGCF_PRESENT
  // query near the end relies on this.
  kernel::DisableDevice(platform::usb::PdoOfPort(first));
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_TEST_USB, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  ASSERT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA data{};
  // One byte short of the real structure, so the call must refuse it instead of writing to it.
  data.cbSize = sizeof data - 1;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_TEST_USB, 0, &data));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
  data.cbSize = sizeof data;
  // Interface paths are lower case, serial included: serial B2 appears as b2.
  const char* const kExpected[] = {"\\\\?\\usb#vid_f0e1&pid_2002#b2#{c3a8f1d2-5b6e-4f1a-9d2c-7e8f90a1b2c3}",
                                   "\\\\?\\usb#vid_f0e1&pid_2001#a1#{c3a8f1d2-5b6e-4f1a-9d2c-7e8f90a1b2c3}"};
  const DWORD kActive[] = {SPINT_ACTIVE, 0};
  for (DWORD i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_TEST_USB, i, &data));
    EXPECT_EQ(data.InterfaceClassGuid, GUID_DEVINTERFACE_TEST_USB);
    EXPECT_EQ(data.Flags, kActive[i]);
    DWORD needed = 0;
    // The usual size query: with no buffer the call fails, but still reports the bytes needed.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // Four bytes of cbSize, then the path with its terminator in two-byte characters. These paths
    // have 67 characters, so 4 + 68 * 2 = 140.
    EXPECT_EQ(needed, 4 + (strlen(kExpected[i]) + 1) * 2);
    std::vector<unsigned char> buffer(needed);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    detail->cbSize = needed;  // the size of the buffer instead of the structure: refused
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    // cbSize is the fixed size of the structure, while the real buffer length travels as a
    // separate argument.
    detail->cbSize = sizeof *detail;
    // Two bytes less is one wide character less, just enough to lose room for the terminator.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed - 2, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr));
    EXPECT_EQ(WideToUtf8(detail->DevicePath), kExpected[i]);
    char ansi[256];
    auto* a = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(ansi);
    a->cbSize = sizeof *a;
    // The set was opened with the W call; the A call must work on it too and give the same path in
    // narrow characters.
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, a, sizeof ansi, nullptr, nullptr));
    EXPECT_STREQ(a->DevicePath, kExpected[i]);
  }
  // One past the last index gives ERROR_NO_MORE_ITEMS, which callers use to end their enumeration
  // loop.
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_TEST_USB, 2, &data));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  // With DIGCF_PRESENT the disabled A1 drops out, so index 0 is B2 and index 1 is already past the
  // end.
  set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_TEST_USB, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  EXPECT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_TEST_USB, 0, &data));
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_TEST_USB, 1, &data));
  SetupDiDestroyDeviceInfoList(set);
  // A null class is refused here because the flags do not ask for all classes.
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_DEVICEINTERFACE), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_TEST_USB, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
}

TEST_F(SetupApiTest, ARawPathIsListedVerbatim) {
  // Upper case and a space must survive unchanged, unlike in the paths of plugged devices, which
  // are lowered.
  kernel::RegisterRawInterface(GUID_DEVINTERFACE_TEST_USB, "\\\\?\\USB#Odd Case#x#{c3a8f1d2-5b6e-4f1a-9d2c-7e8f90a1b2c3}", true);
  HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_TEST_USB, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_TEST_USB, 0, &data));
  char buffer[256];
  auto* a = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
  a->cbSize = sizeof *a;
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, a, sizeof buffer, nullptr, nullptr));
  EXPECT_STREQ(a->DevicePath, "\\\\?\\USB#Odd Case#x#{c3a8f1d2-5b6e-4f1a-9d2c-7e8f90a1b2c3}");
  SetupDiDestroyDeviceInfoList(set);
}

// Runs notify_client; returns its output stream after it said "registered".
FILE* StartClient(const std::string& args) {
  std::string command = std::string(NOTIFY_CLIENT) + " " + args;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return nullptr;
  char line[128];
  // Blocks until the client has registered, so a device plugged after this returns cannot arrive
  // too early for it. Any other first line, such as an error, ends in null; otherwise the caller
  // must pclose the stream.
  if (!fgets(line, sizeof line, p) || std::string(line) != "registered\n") {
    pclose(p);
    return nullptr;
  }
  return p;
}

TEST_F(SetupApiTest, NoticesReachRegistrationsOfAnotherProcess) {
  std::string guid = kernel::GuidString(GUID_DEVINTERFACE_TEST_USB);
  std::string eventName = "stop-" + MachineTag();
  // Manual reset, so a single SetEvent releases all four clients. Each stops waiting after 30
  // seconds anyway, so the checks before it must finish within that time.
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
  FILE* wide = StartClient("0x1234 " + guid + " " + eventName);
  FILE* ansi = StartClient("0x5678 " + guid + " " + eventName + " ansi");
  // Registers for a different class and must hear nothing from the test device, which is why three
  // notices are expected from four clients.
  FILE* other = StartClient("0x9abc {a5dcbf10-6530-11d2-901f-00c04fb951ed} " + eventName);
  FILE* all = StartClient("0xdef0 all " + eventName);
  ASSERT_TRUE(wide && ansi && other && all);

  int port = Plug(0x2001, "N1");
  std::string path = "\\\\?\\usb#vid_f0e1&pid_2001#n1#{c3a8f1d2-5b6e-4f1a-9d2c-7e8f90a1b2c3}";
  std::vector<Delivered> d = Deliveries();
  ASSERT_EQ(d.size(), 3u);
  // Keyed by window, since the order in which registrations are served for one event is not part
  // of the check.
  std::map<uintptr_t, Delivered> byWindow;
  for (const Delivered& x : d) byWindow[x.window] = x;
  ASSERT_TRUE(byWindow.count(0x1234) && byWindow.count(0x5678) && byWindow.count(0xdef0));
  EXPECT_EQ(byWindow[0x1234].event, WPARAM(DBT_DEVICEARRIVAL));
  EXPECT_EQ(byWindow[0x1234].name, path);
  // The header before the name takes 28 bytes and the path has 67 characters, so the size is 28 +
  // 68 * 2 = 164.
  EXPECT_EQ(byWindow[0x1234].size, DWORD(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * 2));
  EXPECT_EQ(byWindow[0x1234].classGuid, GUID_DEVINTERFACE_TEST_USB);
  EXPECT_EQ(byWindow[0x5678].name, "A:" + path);

  platform::usb::UnplugDevice(port);
  d = Deliveries();
  // Three arrivals from before plus three removals, as the record accumulates.
  ASSERT_EQ(d.size(), 6u);
  // Each window hears of the arrival before the removal.
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(d[i].event, WPARAM(DBT_DEVICEREMOVECOMPLETE));
  // The device node came and went: every top-level window heard that the tree changed.
  EXPECT_EQ(gTreeChanges.load(), 2);

  SetEvent(stop);
  char line[64];
  for (FILE* p : {wide, ansi, other, all}) {
    ASSERT_TRUE(fgets(line, sizeof line, p));
    EXPECT_STREQ(line, "unregistered\n");
    // pclose waits for the client to exit, so after this loop no registration of theirs is left.
    pclose(p);
  }
  CloseHandle(stop);
  // Nobody is registered now (and the processes are gone).
  Plug(0x2001, "N1");
  // Still six: this second arrival found no registration to go to.
  EXPECT_EQ(Deliveries().size(), 6u);
}

TEST_F(SetupApiTest, RegistrationArgumentsAreChecked) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_VOLUME;
  EXPECT_EQ(RegisterDeviceNotificationW(nullptr, &filter, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
  EXPECT_EQ(RegisterDeviceNotificationW(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_TEST_USB;
  // 0x42 is no real window. It is accepted because the handle is only handed on to the poster, and
  // flags of 0 mean a window handle.
  HDEVNOTIFY h = RegisterDeviceNotificationW(reinterpret_cast<HANDLE>(0x42), &filter, 0);
  ASSERT_NE(h, nullptr);
  Plug(0x2001, "R1");
  ASSERT_EQ(Deliveries().size(), 1u);
  EXPECT_TRUE(UnregisterDeviceNotification(h));
  // The handle died with the first call, so a second one must report it as invalid instead of
  // succeeding.
  EXPECT_FALSE(UnregisterDeviceNotification(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(SetupApiTest, ArrivalWritesTheEnumKeys) {
  // The key path keeps the case of the hardware id and serial, unlike the lowered interface path.
  Plug(0x2001, "E1");
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          reinterpret_cast<LPCWSTR>(u"SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_f0e1&Pid_2001\\E1"), 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  char16_t buffer[256] = {};
  DWORD type = 0, size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(u"HardwareID"), nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
  // size is in bytes, so half of it is the number of UTF-16 units, terminators of the inner
  // strings included.
  std::u16string multi(buffer, size / 2);
  EXPECT_EQ(WideToUtf8(multi.c_str()), "USB\\Vid_f0e1&Pid_2001&Rev_0100");
  // The first id has 30 characters, so its terminator is at index 30 and the second id starts at
  // 31. The more specific id, with the revision, must come first.
  EXPECT_EQ(WideToUtf8(multi.c_str() + multi.find(u'\0') + 1), "USB\\Vid_f0e1&Pid_2001");
  // The previous query replaced size with the length it returned, so the full buffer size has to
  // be set again.
  size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(u"Service"), nullptr, &type,
                             reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(WideToUtf8(buffer), "testusb");
  RegCloseKey(key);
}

TEST_F(SetupApiTest, ManifestsWithoutADriverBindNothing) {
  struct Case {
    const char* name;
    const char* text;
    int bound;
  };
  // -1 means that no driver is named, which differs from a count of ids. The third case also shows
  // that section and key names ignore case, spaces around = are dropped, and the line B = 1 still
  // counts as an id.
  const Case kCases[] = {
      {"no service", "[Driver]\nImage=C:\\x.sys\n[HardwareIds]\nUSB\\Vid_1&Pid_2\n", -1},
      {"no image", "[Driver]\nService=nothing\n[HardwareIds]\nUSB\\Vid_1&Pid_2\n", -1},
      {"two ids, comments", "; c\n[driver]\nservice = x\nimage = C:\\x.sys\n[hardwareids]\nA\nB = 1\n", 2},
      {"empty", "", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setupapi::BindDriverManifest(c.text), c.bound);
  }
}

TEST_F(SetupApiTest, TheGenericClassDriverServesUnclaimedDevicesItIsBoundTo) {
  platform::usb::DeviceProfile profile;
  profile.productId = 0x3001;
  profile.serial = "G1";
  // Plugged by hand instead of through Plug, because the test needs the device object afterwards
  // to see which bytes reached it.
  auto device = std::make_shared<ScriptedDevice>(profile);
  NTSTATUS status;
  platform::usb::PlugDevice(device, &status);
  ASSERT_EQ(status, STATUS_SUCCESS);
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_USB_DEVICE, 0, &data));
  SetupDiDestroyDeviceInfoList(set);
  std::unique_ptr<kernel::KernelFile> file;
  ASSERT_EQ(kernel::OpenDeviceFile("usb#vid_f0e1&pid_3001#g1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", false, &file),
            STATUS_SUCCESS);
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  NTSTATUS result = 0;
  // Completion is reported through the callback, possibly on another thread, so the result is
  // passed under m and signalled.
  file->Write("hello", 5, 1, [&](NTSTATUS s, ULONG_PTR) {
    std::lock_guard<std::mutex> l(m);
    result = s;
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> l(m);
  // The predicate covers a write that completed before the wait began; without it that signal
  // would be lost and the test would time out.
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return done; }));
  EXPECT_EQ(result, STATUS_SUCCESS);
  // The callback takes m, so the lock is given up before closing the file, which then cannot wait
  // on a callback blocked here.
  l.unlock();
  file.reset();
  auto out = device->OutData();
  EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
}

}  // namespace

// The machine's device host as other processes see it: started on demand, a device plugged in
// from an emulator in the test's process, I/O from the test and from a second process in turn,
// overlapped and synchronous, the NTSTATUS to Win32 mapping, removal while handles are open.
#include <windows.h>
#include <ioapiset.h>
#include <setupapi.h>
#include <usbspec.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. posix_spawn takes it below so that the child gets
// this process's environment.
extern char** environ;

#include <filesystem>

#include <initguid.h>
#include "devicehost/client.h"
#include "devicehost/remote_device.h"
#include "kernel32/text.h"
#include "testing/machine_fixture.h"
#include "usbbus/usb_function_driver.h"

namespace {

using namespace platform::devicehost;
using platform::usb::Bytes;
using platform::usb::ScriptedDevice;

// Holds one hardware id. The machine tool test adds a second file for another product id and
// reloads.
const char kManifest[] =
    "; the test driver's bindings\n"
    "[Driver]\n"
    "Service=testusb\n"
    "Image=C:\\Windows\\System32\\drivers\\testusb.sys\n"
    "[HardwareIds]\n"
    "USB\\Vid_f0e1&Pid_2001\n";

// The emulated device lives in this process and server_ serves it on a socket; the device host
// connects to that socket and runs the driver. File calls made here or by the second process
// therefore go to the host, and the resulting bus requests come back to device_, where a test can
// steer and inspect them. Each test starts with the device plugged in at port_ and its interface
// at path_.
class DeviceHostTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::filesystem::path drivers = Host("C:\\Windows\\System32\\drivers");
    std::filesystem::create_directories(drivers);
    std::filesystem::copy_file(testing_support::BuiltFile("testusb.sys"), drivers / "testusb.sys",
                               std::filesystem::copy_options::overwrite_existing);
    WriteHostFile("C:\\Windows\\inf\\testusb.ini", kManifest);
    device_ = std::make_shared<ScriptedDevice>(platform::usb::DeviceProfile{.serial = "HOST01"});
    emulator_ = "@emulator-" + platform::MachineTag();
    // The server has to be listening before the plug command gives its name to the host.
    ASSERT_TRUE(server_.Start(device_, emulator_));
    Writer plug(kPlugRemote);
    plug.String(emulator_);
    CommandResult r = HostCommand(plug);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on port_ and
    // path_.
    ASSERT_EQ(r.status, STATUS_SUCCESS) << r.text;
    port_ = r.value;
    path_ = FindPath();
    ASSERT_FALSE(path_.empty());
  }
  void TearDown() override {
    // Stopping the machine ends the host; the emulator goes after it.
    MachineTest::TearDown();
    server_.Stop();
  }

  // The device's path as a program finds it: through SetupAPI.
  std::string FindPath() {
    // DIGCF_PRESENT restricts the list to active interfaces. Tests use the empty result to tell
    // that the device is gone, although its registration remains.
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_TEST_USB, nullptr, nullptr,
                                        DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return {};
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    std::string path;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_TEST_USB, 0, &data)) {
      DWORD needed = 0;
      // Called without a buffer just to learn the size in bytes, so its failure is expected and
      // not checked.
      SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
      std::vector<unsigned char> buffer(needed);
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
      // The size of the fixed structure, not of the buffer, which is passed separately as needed.
      detail->cbSize = sizeof *detail;
      if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr))
        path = platform::WideToUtf8(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
  }

  // suffix is appended to the device path to open one pipe, as in "\\PIPE01". Pass
  // FILE_FLAG_OVERLAPPED for requests that may stay pending; without it each call blocks until its
  // request ends.
  HANDLE Open(DWORD flags = 0, const std::string& suffix = "") {
    std::u16string wide = platform::Utf8ToUtf16(path_ + suffix);
    return CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, flags, nullptr);
  }

  // Runs the second process and returns its output lines.
  std::vector<std::string> Client(const std::string& args) {
    // The command goes through a shell, and the quotes keep it from acting on the backslashes,
    // '?', '#' and '&' in the path.
    std::string command = std::string(DEVICE_CLIENT) + " '" + path_ + "' " + args;
    FILE* p = popen(command.c_str(), "r");
    std::vector<std::string> lines;
    if (!p) return lines;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
      std::string s = line;
      if (!s.empty() && s.back() == '\n') s.pop_back();
      lines.push_back(s);
    }
    pclose(p);
    return lines;
  }

  // Sends a command with one port number as its payload. kList is sent with 0, as it is not about
  // a single port.
  CommandResult Command(MessageType type, uint32_t port) {
    Writer w(type);
    w.U32(port);
    return HostCommand(w, false);
  }

  std::shared_ptr<ScriptedDevice> device_;
  std::string emulator_;
  UsbDeviceServer server_;
  uint32_t port_ = 0;
  std::string path_;
};

TEST_F(DeviceHostTest, TwoProcessesInTurnSynchronousAndOverlapped) {
  EXPECT_EQ(path_, "\\\\?\\usb#vid_f0e1&pid_2001#host01#{c3a8f1d2-5b6e-4f1a-9d2c-7e8f90a1b2c3}");
  // This process, overlapped: the device NAKs, so the write stays pending.
  HANDLE h = Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  // With no room for output the device refuses the data, which holds the write pending for as long
  // as the checks below need.
  device_->SetOutCapacity(0);
  OVERLAPPED ov{};
  // A manual-reset event: the wait inside GetOverlappedResult does not reset it, so the later
  // check with a zero timeout still finds it signalled.
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const char data[] = "first process";
  DWORD n = 0;
  // 13 is the length of the text without its terminating null.
  EXPECT_FALSE(WriteFile(h, data, 13, &n, &ov));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  // Internal holds the request's NTSTATUS, which reads as pending until the request completes.
  EXPECT_EQ(ov.Internal, ULONG_PTR(0x103));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
  // Making room lets the pending write go through, and the waiting GetOverlappedResult then
  // returns its 13 bytes.
  device_->SetOutCapacity(SIZE_MAX);
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(n, 13u);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
  CloseHandle(ov.hEvent);
  EXPECT_TRUE(CloseHandle(h));

  // The second process, synchronous: a write, then a read the device answers with a short packet.
  device_->QueueIn({0x10, 0x20, 0x30});
  std::vector<std::string> out = Client("write 414243 read 64 ioctl 0x222000 18");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "ok 3 ");
  EXPECT_EQ(out[1], "ok 3 102030");
  // The 30 characters are "ok 18 " and the first 12 bytes of the descriptor. Its numbers are
  // little-endian, so e1f0 is vendor 0xF0E1 and 0120 is product 0x2001, the ids in the manifest.
  EXPECT_EQ(out[2].substr(0, 30), "ok 18 1201100100000008e1f00120") << out[2];
  Bytes sent = device_->OutData();
  // Both processes wrote to the same device, so the client's 414243 follows the first write as
  // "ABC".
  EXPECT_EQ(std::string(sent.begin(), sent.end()), "first processABC");

  // This process again, synchronous.
  h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  USB_DEVICE_DESCRIPTOR d{};
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_TEST_GET_DEVICE_DESCRIPTOR, nullptr, 0, &d, sizeof d, &n, nullptr));
  EXPECT_EQ(n, 18u);
  EXPECT_EQ(d.idProduct, 0x2001);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(DeviceHostTest, StatusesMapToTheWin32ErrorsWindowsGives) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct Case {
    NTSTATUS status;
    DWORD error;
  };
  // Each status is sent to the driver as the input of IOCTL_TEST_FAIL, which fails the request
  // with it. STATUS_DELETE_PENDING gives 5, access denied, the error the surprise removal test
  // expects from its write.
  const Case kCases[] = {
      {STATUS_UNSUCCESSFUL, 31},           {STATUS_INVALID_HANDLE, 6},
      {STATUS_INVALID_PARAMETER, 87},      {STATUS_BUFFER_TOO_SMALL, 122},
      {STATUS_DELETE_PENDING, 5},          {STATUS_INSUFFICIENT_RESOURCES, 1450},
      {STATUS_DEVICE_DATA_ERROR, 23},      {STATUS_CANCELLED, 995},
      {STATUS_INVALID_DEVICE_STATE, 22},   {STATUS_IO_DEVICE_ERROR, 1117},
      {STATUS_OBJECT_NAME_NOT_FOUND, 2},   {STATUS_INVALID_DEVICE_REQUEST, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    DWORD n = 99;
    // Cleared so that an error left by the previous case cannot pass for this one.
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_TEST_FAIL, const_cast<NTSTATUS*>(&c.status), sizeof c.status, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The same through an overlapped handle and GetOverlappedResult.
  HANDLE o = Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(o, INVALID_HANDLE_VALUE);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    // The driver fails the request at once, so the call reports the mapped error and not
    // ERROR_IO_PENDING. GetOverlappedResult must then give the same error from the OVERLAPPED.
    EXPECT_FALSE(DeviceIoControl(o, IOCTL_TEST_FAIL, const_cast<NTSTATUS*>(&c.status), sizeof c.status, nullptr, 0, &n, &ov));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(GetOverlappedResult(o, &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), c.error);
    CloseHandle(ov.hEvent);
  }
  DWORD n = 0;
  // A code the driver is expected to reject. It gives the same error, 1, as
  // STATUS_INVALID_DEVICE_REQUEST in the table.
  EXPECT_FALSE(DeviceIoControl(h, 0x22FFFC, nullptr, 0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
  CloseHandle(o);
  CloseHandle(h);
}

// Three opens: a pipe the device lacks, one it has, and a path with the right class GUID but
// another product id. The middle one shows that the suffix itself is not what makes the first
// fail.
TEST_F(DeviceHostTest, OpensOfUnknownPathsAndPipesFail) {
  HANDLE h = Open(0, "\\PIPE09");
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  h = Open(0, "\\PIPE01");
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  h = CreateFileA("\\\\?\\usb#vid_f0e1&pid_9999#x#{c3a8f1d2-5b6e-4f1a-9d2c-7e8f90a1b2c3}", GENERIC_READ, 0,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(DeviceHostTest, CancelIoEndsThePendingReadOfTheCallingThread) {
  HANDLE h = Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  unsigned char buffer[64];
  DWORD n = 0;
  // Nothing is queued in the device, so the read stays pending.
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &n, &ov));
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  // CancelIo reaches only requests that the calling thread issued on this handle, so it has to run
  // on the thread that started the read.
  EXPECT_TRUE(CancelIo(h));
  // Waits because cancelling only asks for the end; buffer and ov must stay in place until the
  // request has completed.
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
  CloseHandle(ov.hEvent);
  CloseHandle(h);
}

TEST_F(DeviceHostTest, OrderlyRemovalWaitsForTheLastHandleAndRebalanceRestarts) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // An open handle vetoes the orderly removal, while the rebalance that follows restarts the
  // device with the handle still open.
  EXPECT_EQ(Command(kDisable, port_).status, STATUS_ACCESS_DENIED);
  EXPECT_EQ(Command(kRebalance, port_).status, STATUS_SUCCESS);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "x", 1, &n, nullptr));  // the restarted device works on the old handle
  CloseHandle(h);
  // Closing is carried to the host asynchronously; the veto lifts once it is through.
  ASSERT_TRUE(testing_support::WaitFor([&] { return Command(kDisable, port_).status == STATUS_SUCCESS; }));
  EXPECT_TRUE(FindPath().empty());  // inactive: DIGCF_PRESENT no longer lists it
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Command(kEnable, port_).status, STATUS_SUCCESS);
  h = Open();
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(DeviceHostTest, SurpriseRemovalFailsTheTransferAndTheStackGoesWithTheLastHandle) {
  HANDLE h = Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  unsigned char buffer[64];
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &n, &ov));
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  // Unplugging asks nobody, so it succeeds despite the open handle and the pending read, which
  // ends as aborted.
  EXPECT_EQ(Command(kUnplug, port_).status, STATUS_SUCCESS);
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
  // The device is still listed while the handle is open (surprise-removed), not openable.
  EXPECT_NE(Command(kList, 0).text.find("surprise-removed"), std::string::npos);
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  // ov can be used again here because the read it described has completed.
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, &ov));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));  // STATUS_DELETE_PENDING
  CloseHandle(ov.hEvent);
  CloseHandle(h);
  // Polled because the host learns of the close asynchronously. Once the last handle is gone, the
  // list has no port entry left.
  ASSERT_TRUE(testing_support::WaitFor([&] { return Command(kList, 0).text.find("port ") == std::string::npos; }));
  // The registration persists, inactive.
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_TEST_USB, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_TEST_USB, 0, &data));
  // Tests the active bit alone, so other flags do not matter here.
  EXPECT_EQ(data.Flags & SPINT_ACTIVE, 0u);
  SetupDiDestroyDeviceInfoList(set);
}

TEST_F(DeviceHostTest, AClientThatDiesLeavesNoOpenFileBehind) {
  device_->SetOutCapacity(0);  // the child's write stays pending
  std::string client = DEVICE_CLIENT;
  // Spawned directly, without a shell: the path needs no quotes, and pid is the client itself, so
  // the kill hits the process that holds the handle.
  char* argv[] = {client.data(), path_.data(), const_cast<char*>("write"), const_cast<char*>("41"), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, client.c_str(), nullptr, nullptr, argv, environ), 0);
  // Waits until the host counts the open file; killing the child earlier could miss the case under
  // test.
  ASSERT_TRUE(testing_support::WaitFor([&] { return Command(kList, 0).text.find("1 open") != std::string::npos; }));
  EXPECT_EQ(Command(kDisable, port_).status, STATUS_ACCESS_DENIED);
  // SIGKILL cannot be caught, so the client has no chance to close its handle.
  kill(pid, SIGKILL);
  int status;
  // Reaps the child so that it does not remain as a zombie.
  waitpid(pid, &status, 0);
  // Its connection closed: the host cleaned up, cancelled and closed, so removal is allowed.
  ASSERT_TRUE(testing_support::WaitFor([&] { return Command(kDisable, port_).status == STATUS_SUCCESS; }));
  // The capacity stayed 0 throughout, so the client's byte must not have reached the device.
  EXPECT_TRUE(device_->OutData().empty());
}

TEST_F(DeviceHostTest, SleepAndResumeReachTheDriver) {
  Writer sleep(kSystemPower);
  // The last number of the event lines checked below is a power state: PowerSystemSleeping3 has
  // the value 4 and PowerDeviceD2 the value 3.
  sleep.U32(PowerSystemSleeping3);
  EXPECT_EQ(HostCommand(sleep, false).status, STATUS_SUCCESS);
  std::string events = Command(kEvents, port_).text;
  EXPECT_NE(events.find("22 3 0 0 4"), std::string::npos) << events;  // QUERY_POWER(S3)
  EXPECT_NE(events.find("22 2 0 1 3"), std::string::npos) << events;  // device SET_POWER(D2)
  Writer wake(kSystemPower);
  wake.U32(PowerSystemWorking);
  EXPECT_EQ(HostCommand(wake, false).status, STATUS_SUCCESS);
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  TEST_DRIVER_STATE s{};
  DWORD n = 0;
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_TEST_GET_STATE, nullptr, 0, &s, sizeof s, &n, nullptr));
  // Read after the wake command, so it shows that the device went back to full power and not only
  // that the system did.
  EXPECT_EQ(s.DevicePower, ULONG(PowerDeviceD0));
  CloseHandle(h);
}

}  // namespace

namespace {

// Runs the winmachine tool on the machine at root and returns its standard output, or an empty
// string if it could not be started. The exit code is dropped, so tests judge the text or the
// state afterwards.
std::string Tool(const std::filesystem::path& root, const std::string& args) {
  std::string command = testing_support::BuiltFile("winmachine").string() + " --machine '" + root.string() + "' " + args;
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char line[512];
  while (p && fgets(line, sizeof line, p)) out += line;
  if (p) pclose(p);
  return out;
}

TEST_F(DeviceHostTest, TheMachineToolPlugsListsUnplugsAndStops) {
  WriteHostFile("C:\\Windows\\inf\\more.ini",
                "[Driver]\nService=testusb\nImage=C:\\Windows\\System32\\drivers\\testusb.sys\n[HardwareIds]\nUSB\\Vid_f0e1&Pid_2002\n");
  Writer reload(kReloadManifests);
  // The answer 2 fits one binding each from testusb.ini and more.ini.
  EXPECT_EQ(HostCommand(reload, false).value, 2u);
  // The argument gives vendor id, product id and serial, which the list then shows as
  // USB\Vid_f0e1&Pid_2002\TOOL1. The port is 2 because the device from SetUp is still plugged in.
  EXPECT_EQ(Tool(Root(), "usb plug --scripted f0e1:2002:TOOL1"), "port 2\n");
  std::string list = Tool(Root(), "usb list");
  EXPECT_NE(list.find("port 2: USB\\Vid_f0e1&Pid_2002\\TOOL1 (started, 0 open)"), std::string::npos) << list;
  EXPECT_NE(list.find("active   \\\\?\\usb#vid_f0e1&pid_2002#tool1#"), std::string::npos) << list;
  // The output is not looked at; the next listing shows whether the port is gone.
  Tool(Root(), "usb unplug 2");
  EXPECT_EQ(Tool(Root(), "usb list").find("port 2:"), std::string::npos);
  Tool(Root(), "devicehost stop");
  EXPECT_TRUE(testing_support::WaitFor([] { return !DeviceHostRunning(); }));
  // Its devices left as if unplugged: nothing reads active any more.
  EXPECT_TRUE(FindPath().empty());
  // And it comes back on demand, with the registrations it had.
  HANDLE h = Open();
  // The open fails because the new host has no device plugged in, but the attempt alone is enough
  // to start it.
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeviceHostRunning());
}

}  // namespace

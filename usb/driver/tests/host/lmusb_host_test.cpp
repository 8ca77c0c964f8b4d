// LMUsb loaded by the machine's device host, a printer emulator plugged into its bus, and this
// process as the user-mode client: a job of several megabytes, the status reply, control codes,
// ABORT_IO, removal while a transfer runs, sleep, and the emulator program with the machine tool.
#include <windows.h>
#include <ioapiset.h>
#include <setupapi.h>
#include <usbioctl.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <initguid.h>
#include "devicehost/client.h"
#include "devicehost/remote_device.h"
#include "kernel32/machine.h"
#include "kernel32/text.h"
#include "lmusb_ioctl.h"
#include "testing/machine_fixture.h"
#include "testing/test_bytes.h"
#include "usb_printer.h"

// POSIX leaves this declaration to the program. posix_spawn below takes the array, so the emulator
// runs with this process's own environment.
extern char** environ;

namespace {

using namespace platform::devicehost;
using printer::UsbPrinter;
using testing_support::Hex;

// Job data with no ESC in it, so that no status request hides in the data.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) { return testing_support::PatternBytes(size, seed, 0x1B); }

// The first active interface of LMUsb's class whose path holds `part`, found as a program finds
// it: through SetupAPI.
std::string FindPath(const std::string& part = "") {
  // DIGCF_PRESENT leaves out interfaces that are not active, so an unplugged or disabled printer
  // yields no match and the function returns the empty string that the tests compare with.
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_CLASS_LUMARO, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return {};
  std::string found;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  // cbSize has to be set before the first call, since SetupAPI checks it. The loop ends at the
  // first match or when the enumeration runs out.
  for (DWORD i = 0; found.empty() && SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_CLASS_LUMARO, i, &data); ++i) {
    DWORD needed = 0;
    // Called without a buffer, this fails by design but leaves the size of the path record in
    // `needed`; the second call then fills a buffer of that size.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
    std::vector<unsigned char> buffer(needed);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    // SetupAPI wants the size of the fixed structure here, not that of the whole buffer, and
    // refuses the call otherwise.
    detail->cbSize = sizeof *detail;
    if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr)) {
      std::string path = platform::WideToUtf8(detail->DevicePath);
      // An empty `part` is found at position 0 of any path, so FindPath() without an argument
      // takes the first interface.
      if (path.find(part) != std::string::npos) found = path;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

// Puts the driver and its manifest into the machine's file tree before anything is plugged.
// PlugEmulator then serves an emulator from this process and has the device host plug it; Open and
// Close work on the interface path found that way, and handles_ keeps what TearDown still has to
// close.
class LmUsbHostTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::filesystem::path drivers = Host("C:\\Windows\\System32\\drivers");
    std::filesystem::create_directories(drivers);
    std::filesystem::copy_file(testing_support::BuiltFile("LMUsb.sys"), drivers / "LMUsb.sys",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::create_directories(Host("C:\\Windows\\inf"));
    std::filesystem::copy_file(testing_support::BuiltFile("lmusb.ini"), Host("C:\\Windows\\inf\\lmusb.ini"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    // The order matters: handles go first, while the host that serves them still runs, then the
    // host, and the emulator's server last, because the host is its client.
    for (HANDLE h : handles_)
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    MachineTest::TearDown();  // ends the device host
    server_.Stop();
  }

  void PlugEmulator(printer::UsbPrinterConfig config = {}) {
    printer_ = std::make_shared<UsbPrinter>(config);
    // The same name goes to the server and into the plug command; it is how the device host finds
    // the emulator. The server must be started before the command is sent.
    std::string name = "@lmusb-" + platform::MachineTag();
    ASSERT_TRUE(server_.Start(printer_, name));
    Writer plug(kPlugRemote);
    plug.String(name);
    CommandResult r = HostCommand(plug);
    ASSERT_EQ(r.status, STATUS_SUCCESS) << r.text;
    // The reply's value is the port number, which the tests pass back with kUnplug, kDisable,
    // kEnable and kRebalance.
    port_ = r.value;
    path_ = FindPath();
    ASSERT_FALSE(path_.empty());
  }

  // The suffix is appended to the interface path: "\\PIPE01" opens the write pipe, "\\PIPE00" the
  // read pipe and "" the device itself. A failed open is stored too, as INVALID_HANDLE_VALUE,
  // which TearDown skips.
  HANDLE Open(const std::string& suffix, DWORD flags = 0) {
    std::u16string wide = platform::Utf8ToUtf16(path_ + suffix);
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    handles_.push_back(h);
    return h;
  }
  // The stored copy is overwritten before the handle is closed, so that TearDown does not close
  // the same value a second time.
  void Close(HANDLE h) {
    for (HANDLE& k : handles_)
      if (k == h) k = INVALID_HANDLE_VALUE;
    CloseHandle(h);
  }

  // Sends a command that carries one number: a port for kUnplug or kDisable, a system power state
  // for kSystemPower.
  CommandResult Command(MessageType type, uint32_t value) {
    Writer w(type);
    w.U32(value);
    return HostCommand(w, false);
  }

  std::shared_ptr<UsbPrinter> printer_;
  UsbDeviceServer server_;
  uint32_t port_ = 0;
  std::string path_;
  std::vector<HANDLE> handles_;
};

TEST_F(LmUsbHostTest, AJobOfSeveralMegabytesReachesThePrinterWholeAndTheStatusComesBack) {
  PlugEmulator();
  EXPECT_EQ(path_, "\\\\?\\usb#vid_f0e1&pid_2001#a1b2c3d4#{3ae89dc1-d2e6-11d2-8541-00e0290c0d32}");
  HANDLE out = Open("\\PIPE01");
  HANDLE in = Open("\\PIPE00");
  ASSERT_NE(out, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_NE(in, INVALID_HANDLE_VALUE) << GetLastError();
  // 4 << 20 is 4,194,304 bytes, sent as 64 writes of 65536, the largest size the driver takes in
  // one request.
  std::vector<uint8_t> job = Pattern(4 << 20, 11);
  for (size_t offset = 0; offset < job.size(); offset += 65536) {
    DWORD n = 0;
    DWORD length = static_cast<DWORD>(std::min<size_t>(65536, job.size() - offset));
    ASSERT_TRUE(WriteFile(out, job.data() + offset, length, &n, nullptr)) << GetLastError();
    ASSERT_EQ(n, length);
  }
  // The sizes are compared first and the contents as one truth value, so that a failure does not
  // print megabytes of data.
  ASSERT_EQ(printer_->ReceivedSize(), job.size());
  EXPECT_TRUE(printer_->Received() == job);

  DWORD n = 0;
  // The escape ends at the "i", which is no hex digit, so these are the three bytes 1B 69 53: the
  // status request, whose 32-byte reply is then read from the other pipe.
  ASSERT_TRUE(WriteFile(out, "\x1biS", 3, &n, nullptr));
  std::vector<uint8_t> reply(32);
  ASSERT_TRUE(ReadFile(in, reply.data(), 32, &n, nullptr)) << GetLastError();
  ASSERT_EQ(n, 32u);
  EXPECT_EQ(Hex(reply), Hex(printer_->StatusReply()));
  // A write over the limit comes back as Windows reports STATUS_INVALID_PARAMETER.
  std::vector<uint8_t> big(65537);
  EXPECT_FALSE(WriteFile(out, big.data(), 65537, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(LmUsbHostTest, ControlCodesFromAnotherProcess) {
  PlugEmulator();
  HANDLE device = Open("");
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD n = 0;
  ULONG size = 0;
  // The usual two steps of a client: ask for the size, then pass a buffer of exactly that size.
  // Both answers must agree with the emulator's own text.
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_PAR_QUERY_DEVICE_ID_SIZE, nullptr, 0, &size, 4, &n, nullptr));
  EXPECT_EQ(size, printer_->DeviceIdText().size());
  std::vector<char> id(size);
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_PAR_QUERY_DEVICE_ID, nullptr, 0, id.data(), size, &n, nullptr));
  EXPECT_EQ(std::string(id.begin(), id.end()), printer_->DeviceIdText());
  EXPECT_NE(std::string(id.begin(), id.end()).find("MDL:LM-7400PC;"), std::string::npos);

  ULONG status = 0;
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_LMUSB_GET_PORT_STATUS, nullptr, 0, &status, 4, &n, nullptr));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(status, ULONG(USBD_PORT_ENABLED | USBD_PORT_CONNECTED));

  ULONG serial = LMUSB_STRING_SERIAL_NUMBER;
  UCHAR descriptor[64];
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_LMUSB_GET_STRING_DESCRIPTOR, &serial, 4, descriptor, 64, &n, nullptr));
  // Two head bytes and eight UTF-16 units make 18 bytes; the eight are the serial number seen in
  // the interface path. Byte 2 is the low half of the first unit.
  EXPECT_EQ(n, 2 + 2 * 8u);
  EXPECT_EQ(descriptor[2], 'A');

  UCHAR printerStatus = 0;
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_LMUSB_GET_PRINTER_STATUS, nullptr, 0, &printerStatus, 1, &n, nullptr));
  // The printer here has media. The kernel test without media expects 0x38, which differs by 0x20,
  // the paper-empty bit of the USB printer class.
  EXPECT_EQ(printerStatus, 0x18);
  UCHAR init = PARALLEL_INIT;
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_PAR_SET_INFORMATION, &init, 1, nullptr, 0, &n, nullptr));
  EXPECT_EQ(printer_->SoftResets(), 1);

  // Errors as Windows maps them.
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_LMUSB_GET_DEVICE_DESCRIPTOR, nullptr, 0, descriptor, 17, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_DEVICE));
  // The strings have the indexes 1 to 3. Index 4 gets STATUS_BUFFER_TOO_SMALL from the driver
  // however large the buffer is, hence this error code.
  ULONG four = 4;
  EXPECT_FALSE(DeviceIoControl(device, IOCTL_LMUSB_GET_STRING_DESCRIPTOR, &four, 4, descriptor, 64, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(DeviceIoControl(device, CTL_CODE(FILE_DEVICE_UNKNOWN, 40, METHOD_BUFFERED, FILE_ANY_ACCESS), nullptr,
                               0, nullptr, 0, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  UCHAR buffer[16];
  // The handle was opened without a pipe name, so there is no pipe to read from.
  EXPECT_FALSE(ReadFile(device, buffer, 16, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(LmUsbHostTest, AbortIoCancelsAStuckTransfer) {
  PlugEmulator();
  HANDLE device = Open("");
  // Overlapped, so that WriteFile returns while the transfer is stuck and this same thread can
  // send the abort on the device handle.
  HANDLE out = Open("\\PIPE01", FILE_FLAG_OVERLAPPED);
  ASSERT_NE(out, INVALID_HANDLE_VALUE) << GetLastError();
  // 192 bytes are three of the driver's 64-byte write pieces, so the transfer stops at a piece
  // boundary and the count to expect is exact.
  printer_->CutAfter(192);
  std::vector<uint8_t> data = Pattern(4096, 12);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(out, data.data(), 4096, &n, &ov));
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  ASSERT_TRUE(printer_->WaitForCutPoint(20000));
  EXPECT_FALSE(GetOverlappedResult(out, &ov, &n, FALSE));
  ASSERT_TRUE(DeviceIoControl(device, IOCTL_LMUSB_ABORT_IO, nullptr, 0, nullptr, 0, &n, nullptr));
  // The aborted write ends as a success with a short count, not as an error: a client learns from
  // `n` how much the printer took.
  ASSERT_TRUE(GetOverlappedResult(out, &ov, &n, TRUE));
  EXPECT_EQ(n, 192u);
  EXPECT_EQ(Hex(printer_->Received()), Hex(std::vector<uint8_t>(data.begin(), data.begin() + 192)));
  CloseHandle(ov.hEvent);
}

TEST_F(LmUsbHostTest, UnpluggedMidTransferTheWriteEndsShortAndTheDeviceGoesWithTheLastHandle) {
  PlugEmulator();
  HANDLE out = Open("\\PIPE01", FILE_FLAG_OVERLAPPED);
  ASSERT_NE(out, INVALID_HANDLE_VALUE) << GetLastError();
  // 640 bytes are ten whole pieces of 64. Waiting for the cut point before the unplug makes the
  // final count certain.
  printer_->CutAfter(640);
  std::vector<uint8_t> data = Pattern(8192, 13);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(out, data.data(), 8192, &n, &ov));
  ASSERT_TRUE(printer_->WaitForCutPoint(20000));
  EXPECT_EQ(Command(kUnplug, port_).status, STATUS_SUCCESS);
  ASSERT_TRUE(GetOverlappedResult(out, &ov, &n, TRUE));
  EXPECT_EQ(n, 640u);
  // The interface goes away at the unplug although `out` is still open; a new open on the
  // remembered path fails as well.
  EXPECT_EQ(FindPath(), "");
  EXPECT_EQ(Open("\\PIPE00"), INVALID_HANDLE_VALUE);
  Close(out);
  CloseHandle(ov.hEvent);
  // The port is free again: the same printer plugged anew gets its interface back.
  Writer plug(kPlugRemote);
  // The server kept running through the unplug, so its name still leads to the same emulator.
  plug.String(server_.Name());
  CommandResult r = HostCommand(plug);
  EXPECT_EQ(r.status, STATUS_SUCCESS) << r.text;
  EXPECT_TRUE(testing_support::WaitFor([&] { return !FindPath().empty(); }));
}

TEST_F(LmUsbHostTest, OrderlyRemovalWaitsForTheLastHandleAndSleepKeepsThePrinterUsable) {
  PlugEmulator();
  HANDLE out = Open("\\PIPE01");
  ASSERT_NE(out, INVALID_HANDLE_VALUE) << GetLastError();
  // An open handle blocks an orderly removal. The refusal must leave the device working, which the
  // writes further down show.
  EXPECT_FALSE(NT_SUCCESS(Command(kDisable, port_).status));
  EXPECT_EQ(Command(kSystemPower, PowerSystemSleeping3).status, STATUS_SUCCESS);
  EXPECT_EQ(Command(kSystemPower, PowerSystemWorking).status, STATUS_SUCCESS);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(out, "after", 5, &n, nullptr)) << GetLastError();
  EXPECT_EQ(n, 5u);
  // Unlike a removal, a stop and restart is allowed with a handle open, as long as no transfer is
  // running; the handle must still work afterwards.
  EXPECT_EQ(Command(kRebalance, port_).status, STATUS_SUCCESS);
  ASSERT_TRUE(WriteFile(out, "again", 5, &n, nullptr)) << GetLastError();
  Close(out);
  EXPECT_EQ(Command(kDisable, port_).status, STATUS_SUCCESS);
  EXPECT_EQ(FindPath(), "");
  EXPECT_EQ(Command(kEnable, port_).status, STATUS_SUCCESS);
  EXPECT_FALSE(FindPath().empty());
  std::vector<uint8_t> received = printer_->Received();
  // The two writes joined, with nothing lost, repeated or added by the sleep, the restart or the
  // disabling.
  EXPECT_EQ(std::string(received.begin(), received.end()), "afteragain");
}

// The emulator program plugged by the machine tool, as a user sets up a demo.
TEST_F(LmUsbHostTest, TheEmulatorProgramIsPluggedByTheMachineTool) {
  std::string socket = "@usbprinter-" + platform::MachineTag();
  std::string outFile = (Root() / "received.bin").string();
  int toChild[2], fromChild[2];
  // Close-on-exec, so that the device host the tool starts does not hold the emulator's input.
  ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(fromChild, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates at 0 and 1 do not inherit close-on-exec, so the emulator keeps these two while
  // the original pipe ends close when it starts.
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addclose(&actions, toChild[1]);
  posix_spawn_file_actions_addclose(&actions, fromChild[0]);
  std::string program = testing_support::BuiltFile("usbprinter").string();
  std::string root = Root().string();
  std::vector<std::string> args = {program, "--machine", root, "--model", "VR-460TK", "--serial", "Q1W2E3",
                                   "--socket", socket, "--out", outFile};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // posix_spawn needs a null at the end. The pointers lead into the strings of `args`, which must
  // stay unchanged until the call is done.
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up the child's ends. If it kept the write end, fgets below would wait for
  // ever should the emulator die before its first line.
  close(toChild[0]);
  close(fromChild[1]);
  FILE* childOut = fdopen(fromChild[0], "r");
  char line[256] = {};
  // The ready line is awaited before the tool runs, so the socket exists by the time something
  // connects to it.
  ASSERT_TRUE(fgets(line, sizeof line, childOut));
  EXPECT_EQ(std::string(line), "ready " + socket + "\n");

  std::string command = testing_support::BuiltFile("winmachine").string() + " --machine '" + root +
                        "' usb plug --emulator " + socket;
  FILE* tool = popen(command.c_str(), "r");
  ASSERT_TRUE(tool);
  char toolLine[256] = {};
  ASSERT_TRUE(fgets(toolLine, sizeof toolLine, tool));
  EXPECT_EQ(pclose(tool), 0);
  EXPECT_EQ(std::string(toolLine).rfind("port ", 0), 0u) << toolLine;

  // Searched by product id, since this emulator was given another model than the default; its
  // serial number appears in lower case in the path.
  path_ = FindPath("pid_2004");
  ASSERT_EQ(path_, "\\\\?\\usb#vid_f0e1&pid_2004#q1w2e3#{3ae89dc1-d2e6-11d2-8541-00e0290c0d32}");
  HANDLE out = Open("\\PIPE01");
  HANDLE in = Open("\\PIPE00");
  ASSERT_NE(out, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD n = 0;
  std::vector<uint8_t> job = Pattern(100000, 14);
  // 100000 bytes exceed the limit for one write, so they go as 65536 and 34464.
  ASSERT_TRUE(WriteFile(out, job.data(), 65536, &n, nullptr));
  ASSERT_TRUE(WriteFile(out, job.data() + 65536, static_cast<DWORD>(job.size() - 65536), &n, nullptr));
  ASSERT_TRUE(WriteFile(out, "\x1biS", 3, &n, nullptr));
  std::vector<uint8_t> reply(32);
  ASSERT_TRUE(ReadFile(in, reply.data(), 32, &n, nullptr));
  EXPECT_EQ(reply[3], 0x30);
  EXPECT_EQ(reply[4], 0x51);  // the VR-460TK's model code

  close(toChild[1]);  // the emulator ends and writes what it received
  int status = 0;
  // The exit is awaited before the file is opened, because the emulator writes it as it ends.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  fclose(childOut);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream file(outFile, std::ios::binary);
  std::string received((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The status request went down the same pipe as the job, so its three bytes belong to the
  // expected contents.
  job.insert(job.end(), {0x1B, 0x69, 0x53});
  EXPECT_TRUE(std::vector<uint8_t>(received.begin(), received.end()) == job);
}

}  // namespace

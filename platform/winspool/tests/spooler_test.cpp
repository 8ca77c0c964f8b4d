// The spooler through its exports: monitors loaded from the registry, ports, printers, jobs
// despooled through the fake monitor (also from and to other processes), the FILE: port, and the
// size protocols of the info levels.
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/machine_fixture.h"

namespace {

using testing_support::BuiltFile;
using testing_support::Hex;
using testing_support::WaitFor;

// Drives the spooler through its public calls on a fresh test machine and checks the result in the
// fake monitor's log and data files. A typical test installs the monitor, then the driver, then a
// printer on the monitor's port, since each step names what the one before it made. Print leaves
// the document open, EndDocPrinter releases the job, and closing the last printer handle waits
// until it is sent. Script files under C:\fakemon make chosen monitor calls fail or fall short,
// and Run starts a second process on the same machine.
class SpoolerTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Configure([](platform::MachineSettings& s) {
      s.timeScale = 50;  // the retry pause of 5 s becomes 100 ms
    });
  }

  // Creates the missing folders and replaces an older copy, so a test may put a built file under
  // any name, even an .exe under a .dll name.
  void Copy(const std::string& built, const std::string& windowsPath) {
    auto to = Host(windowsPath);
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(BuiltFile(built), to, std::filesystem::copy_options::overwrite_existing);
  }

  // Installs the fake monitor under `name` with one port.
  void InstallFake(const std::string& name, const std::string& dll = "fakemon.dll", const char* port = "FAKE1:") {
    // The source is the same DLL whatever `dll` says. A second file name gives a second module, so
    // a port monitor and a language monitor can be loaded side by side.
    Copy("fakemon.dll", "C:\\Windows\\System32\\" + dll);
    MONITOR_INFO_2A info{const_cast<LPSTR>(name.c_str()), nullptr, const_cast<LPSTR>(dll.c_str())};
    ASSERT_TRUE(AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    // The port is written after the monitor has been loaded, so it must be picked up on a later
    // call. A null port leaves out the Ports key, as the language monitor needs none.
    if (port) {
      HKEY key;
      std::string ports = "System\\CurrentControlSet\\Control\\Print\\Monitors\\" + name + "\\Ports";
      ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, ports.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      RegSetValueExA(key, port, 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
      RegCloseKey(key);
    }
  }

  // A null languageMonitor makes a driver whose jobs go straight to the port monitor. The driver
  // file is written first because AddPrinterDriverA is given only its bare name.
  void InstallDriver(const char* name, const char* languageMonitor = nullptr) {
    char dir[MAX_PATH];
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed));
    WriteHostFile(std::string(dir) + "\\drv.dll", "driver");
    DRIVER_INFO_3A d{};
    d.cVersion = 3;
    d.pName = const_cast<LPSTR>(name);
    d.pDriverPath = const_cast<LPSTR>("drv.dll");
    d.pMonitorName = const_cast<LPSTR>(languageMonitor);
    ASSERT_TRUE(AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
  }

  // Driver and port must exist already. The printer outlives the returned handle: tests close it
  // at once and open the printer again by name.
  HANDLE MakePrinter(const char* name, const char* port, const char* driver = "Test Driver") {
    PRINTER_INFO_2A p{};
    p.pPrinterName = const_cast<LPSTR>(name);
    p.pPortName = const_cast<LPSTR>(port);
    p.pDriverName = const_cast<LPSTR>(driver);
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    EXPECT_NE(h, nullptr) << GetLastError();
    return h;
  }

  // Returns the job id with the document still open. The caller must end or abort it, and may
  // pause the job in between, before it can be sent. A null output names no file, which matters
  // only to FILE: printers here.
  DWORD Print(HANDLE h, const std::string& data, const char* output = nullptr) {
    DOC_INFO_1A doc{const_cast<LPSTR>("test doc"), const_cast<LPSTR>(output), const_cast<LPSTR>("RAW")};
    DWORD id = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(id, 0u);
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(h, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), &written));
    EXPECT_EQ(written, data.size());
    return id;
  }

  // Reads in binary so that job bytes compare exactly. A file that does not exist gives an empty
  // string.
  std::string Fake(const std::string& name, const char* ext) {
    std::ifstream in(Host("C:\\fakemon\\" + name + ext), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  DWORD Run(const std::string& line) {
    // CreateProcessA takes a writable command line, hence the copy.
    std::string l = line;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // 0xDEAD stands for both a failed start and a wait of more than 30 s. The helper itself exits
    // with 0 or 2 to 8, so the two cannot be confused.
    if (!CreateProcessA(nullptr, l.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0xDEAD;
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }
};

TEST_F(SpoolerTest, AddMonitorWritesTheKeyAndLoadsTheNtTable) {
  InstallFake("Fake Port");
  char driver[64];
  LONG cb = sizeof driver;
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Monitors\\Fake Port", 0,
                          KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = sizeof driver;
  ASSERT_EQ(RegQueryValueExA(key, "Driver", nullptr, &type, reinterpret_cast<LPBYTE>(driver), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  (void)cb;
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_STREQ(driver, "fakemon.dll");
  // The monitor is handed its key path relative to HKEY_LOCAL_MACHINE, with its own name as the
  // last part.
  EXPECT_NE(Fake("Fake Port", ".log").find("InitializePrintMonitor System\\CurrentControlSet\\Control\\Print\\Monitors\\Fake Port"),
            std::string::npos);

  // Only the case differs from the installed name, so the duplicate check must ignore case.
  MONITOR_INFO_2A again{const_cast<LPSTR>("fake port"), nullptr, const_cast<LPSTR>("fakemon.dll")};
  EXPECT_FALSE(AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&again)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_MONITOR_ALREADY_INSTALLED));

  // A DLL that is not a monitor leaves no key.
  Copy("spoolhelper.exe", "C:\\Windows\\System32\\notmon.dll");
  // The helper is a real executable image but no monitor, so the failure comes from what the file
  // holds and not from a missing file.
  MONITOR_INFO_2A bad{const_cast<LPSTR>("Not A Monitor"), nullptr, const_cast<LPSTR>("notmon.dll")};
  EXPECT_FALSE(AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&bad)));
  EXPECT_FALSE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Monitors\\Not A Monitor",
                             0, KEY_READ, &key) == ERROR_SUCCESS);

  EXPECT_TRUE(DeleteMonitorA(nullptr, nullptr, const_cast<LPSTR>("Fake Port"))) << GetLastError();
  // The deletion has to take the registry key as well as the loaded monitor. The second attempt
  // below then finds no such monitor.
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Monitors\\Fake Port", 0,
                          KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_FALSE(DeleteMonitorA(nullptr, nullptr, const_cast<LPSTR>("Fake Port")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINT_MONITOR));
}

TEST_F(SpoolerTest, EnumPortsSizeProtocolAndMonitorsAskedEachTime) {
  InstallFake("Fake Port");
  for (DWORD level : {1u, 2u}) {
    SCOPED_TRACE(level);
    DWORD needed = 0, returned = 0;
    // With no buffer the call must fail, yet still report the size in needed.
    EXPECT_FALSE(EnumPortsA(nullptr, level, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buf(needed);
    // One byte too few must fail too, and must store the full size in needed again, because the
    // next call passes needed as its buffer size.
    EXPECT_FALSE(EnumPortsA(nullptr, level, buf.data(), needed - 1, &needed, &returned));
    ASSERT_TRUE(EnumPortsA(nullptr, level, buf.data(), needed, &needed, &returned));
    std::vector<std::string> names;
    for (DWORD i = 0; i < returned; ++i)
      names.push_back(level == 1 ? reinterpret_cast<PORT_INFO_1A*>(buf.data())[i].pName
                                 : reinterpret_cast<PORT_INFO_2A*>(buf.data())[i].pPortName);
    // Looks for the two ports by name and not by position or count, since other monitors may list
    // ports as well.
    EXPECT_NE(std::find(names.begin(), names.end(), "FAKE1:"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "FILE:"), names.end());
    if (level == 2)
      for (DWORD i = 0; i < returned; ++i) {
        auto& p = reinterpret_cast<PORT_INFO_2A*>(buf.data())[i];
        if (std::string(p.pPortName) == "FAKE1:") {
          // This fake has no "Shown Name" value, so its registered name is what it shows.
          EXPECT_STREQ(p.pMonitorName, "Fake Port");
        }
      }
  }
}

TEST_F(SpoolerTest, AddPortReentersTheRouterAndDeletePortIsRefusedWhileUsed) {
  InstallFake("Fake Port");
  InstallDriver("Test Driver");
  // The monitor lists the ports through the spooler while its AddPort is still running, which the
  // log calls router-enum. A lock held across the call that the same thread could not take again
  // would hang here.
  ASSERT_TRUE(AddPortA(nullptr, nullptr, const_cast<LPSTR>("Fake Port"))) << GetLastError();
  EXPECT_NE(Fake("Fake Port", ".log").find("AddPort added FAKE2: router-enum"), std::string::npos);
  EXPECT_EQ(Fake("Fake Port", ".log").find("router-enum failed"), std::string::npos);
  // FAKE1: was taken, so the new port is FAKE2:. Putting a printer on it makes it busy, while
  // FAKE1: stays free and can be deleted below.
  HANDLE h = MakePrinter("On Fake", "FAKE2:");
  EXPECT_FALSE(DeletePortA(nullptr, nullptr, const_cast<LPSTR>("FAKE2:")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));
  EXPECT_TRUE(DeletePortA(nullptr, nullptr, const_cast<LPSTR>("FAKE1:"))) << GetLastError();
  // A port no monitor lists is refused with its own error, not passed to some monitor.
  EXPECT_FALSE(ConfigurePortA(nullptr, nullptr, const_cast<LPSTR>("NOSUCH:")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PORT));
  ClosePrinter(h);
}

TEST_F(SpoolerTest, JobReachesWritePortWholeAndOnceThroughShortAndFailedWrites) {
  InstallFake("Fake Port");
  InstallDriver("Test Driver");
  // The first call is offered 200 bytes and takes 3. The second is offered 197 and fails with
  // error 31, so the same 197 are offered again. The third takes 1, and an unscripted fourth takes
  // the last 196.
  WriteHostFile("C:\\fakemon\\Fake Port.script", "WritePort 1 short 3\nWritePort 2 fail 31\nWritePort 3 short 1\n");
  HANDLE h = MakePrinter("Fake Printer", "FAKE1:");
  std::string data;
  for (int i = 0; i < 200; ++i) data += static_cast<char>('A' + i % 26);
  Print(h, data);
  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_TRUE(ClosePrinter(h));  // the last handle waits for the job
  // Equality proves both halves of the test's name: a lost remainder would shorten the data and a
  // resend from the start would lengthen it.
  EXPECT_EQ(Hex(Fake("Fake Port", ".data")), Hex(data));
  std::string log = Fake("Fake Port", ".log");
  EXPECT_NE(log.find("WritePort 200 took 3"), std::string::npos);
  EXPECT_NE(log.find("WritePort 197 fails 31"), std::string::npos);
  EXPECT_NE(log.find("WritePort 197 took 1"), std::string::npos);
  EXPECT_NE(log.find("WritePort 196 took 196"), std::string::npos);
  EXPECT_NE(log.find("EndDocPort FAKE1:"), std::string::npos);
}

TEST_F(SpoolerTest, JobPrintedByAnotherProcessIsSentBeforeItExits) {
  InstallFake("Fake Port");
  InstallDriver("Test Driver");
  // Only the handle is closed; the child process finds the printer by name.
  ClosePrinter(MakePrinter("Fake Printer", "FAKE1:"));
  Copy("spoolhelper.exe", "C:\\Windows\\spoolhelper.exe");
  // The child's exit waits for its job, so the data file is complete once Run returns.
  ASSERT_EQ(Run("C:\\Windows\\spoolhelper.exe print \"Fake Printer\" hello-from-child"), 0u);
  EXPECT_EQ(Fake("Fake Port", ".data"), "hello-from-child");
}

TEST_F(SpoolerTest, JobCancelledFromAnotherProcessIsDeleted) {
  InstallFake("Fake Port");
  InstallDriver("Test Driver");
  HANDLE h = MakePrinter("Fake Printer", "FAKE1:");
  DWORD id = Print(h, "never sent");
  // Pausing has to come before EndDocPrinter. Otherwise the job could be sent before the other
  // process gets to cancel it.
  ASSERT_TRUE(SetJobA(h, id, 0, nullptr, JOB_CONTROL_PAUSE));
  ASSERT_TRUE(EndDocPrinter(h));
  Copy("spoolhelper.exe", "C:\\Windows\\spoolhelper.exe");
  ASSERT_EQ(Run("C:\\Windows\\spoolhelper.exe cancel \"Fake Printer\" " + std::to_string(id)), 0u);
  // The cancel comes from outside, so its effect here may take a moment. GetJobA fails either way
  // with no buffer, and the error tells the cases apart: a size error while the job exists,
  // ERROR_INVALID_PARAMETER once its id is unknown.
  EXPECT_TRUE(WaitFor([&] {
    DWORD needed = 0;
    return !GetJobA(h, id, 1, nullptr, 0, &needed) && GetLastError() == ERROR_INVALID_PARAMETER;
  }));
  ClosePrinter(h);
  // Checked after the close, which would have waited for the job had it still been going to the
  // port.
  EXPECT_EQ(Fake("Fake Port", ".data"), "");
}

TEST_F(SpoolerTest, FilePortWritesTheJobToTheNamedFileOrTheOutputFolder) {
  InstallDriver("Test Driver");
  HANDLE h = MakePrinter("File Printer", "FILE:");
  // An output name in the document decides the file for a FILE: port.
  DWORD id = Print(h, "to the file", "C:\\out.prn");
  EndDocPrinter(h);
  // Without an output name the file is named after the job id, so this id is kept: job 2 would go
  // to C:\Output\Job2.prn.
  DWORD second = Print(h, "unnamed");
  EndDocPrinter(h);
  ClosePrinter(h);
  (void)id;
  EXPECT_EQ(ReadHostFile("C:\\out.prn"), "to the file");
  EXPECT_EQ(ReadHostFile("C:\\Output\\Job" + std::to_string(second) + ".prn"), "unnamed");
}

TEST_F(SpoolerTest, LanguageMonitorGetsThePortMonitorsTable) {
  InstallFake("Fake Port");
  // It gets no port of its own and is reached only because the driver below names it.
  InstallFake("Fake Language", "fakelm.dll", nullptr);
  InstallDriver("Test Driver", "Fake Language");
  HANDLE h = MakePrinter("Bidi Printer", "FAKE1:");
  Print(h, "through the language monitor");
  EndDocPrinter(h);
  ClosePrinter(h);
  // The bytes land in the port monitor's file because the language monitor passes its calls on
  // through the table it was given.
  EXPECT_EQ(Fake("Fake Port", ".data"), "through the language monitor");
  // Every slot the port monitor filled, AddPortEx among them.
  EXPECT_NE(Fake("Fake Language", ".log").find("OpenPortEx FAKE1: Bidi Printer slots=14"), std::string::npos);
  // One open shows in both logs: OpenPortEx at the language monitor, which then opens the port
  // through the port monitor.
  EXPECT_NE(Fake("Fake Port", ".log").find("OpenPort FAKE1:"), std::string::npos);
}

TEST_F(SpoolerTest, NinetyEightLoadsThe9xTable) {
  // Must come before the first InstallFake, because the version decides which entry point a
  // monitor is initialised through.
  Configure([](platform::MachineSettings& s) { s.version = platform::WindowsVersion::Win98; });
  InstallFake("Fake Port");
  InstallFake("Fake Language", "fakelm.dll", nullptr);
  // The other tests' monitors log InitializePrintMonitor at this point.
  EXPECT_NE(Fake("Fake Port", ".log").find("InitializeMonitorEx"), std::string::npos);
  InstallDriver("Test Driver", "Fake Language");
  HANDLE h = MakePrinter("Bidi Printer", "FAKE1:");
  Print(h, "nine-x");
  EndDocPrinter(h);
  ClosePrinter(h);
  EXPECT_EQ(Fake("Fake Port", ".data"), "nine-x");
  // This table has one slot fewer than the 14 seen in the test above.
  EXPECT_NE(Fake("Fake Language", ".log").find("OpenPortEx FAKE1: Bidi Printer slots=13"), std::string::npos);
}

TEST_F(SpoolerTest, SizeProtocolsOfPrinterDriverAndJobLevels) {
  InstallDriver("Test Driver");
  HANDLE h = MakePrinter("File Printer", "FILE:");
  // Runs one call through its three sizes: none, one byte short, and exact. The returned buffer
  // holds structures that point into it; moving a vector keeps its storage, so those pointers stay
  // valid for the caller as long as the buffer is kept.
  auto check = [&](const char* what, auto call) {
    SCOPED_TRACE(what);
    DWORD needed = 0;
    EXPECT_FALSE(call(nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_GT(needed, 0u);
    std::vector<BYTE> buf(needed + 1);
    // Stops before needed - 1 could wrap round to the largest DWORD.
    if (needed == 0) return buf;
    EXPECT_FALSE(call(buf.data(), needed - 1, &needed));
    EXPECT_TRUE(call(buf.data(), needed, &needed)) << GetLastError();
    return buf;
  };
  for (DWORD level : {1u, 2u, 4u, 5u, 9u}) {
    // Both forms are checked at each level, as their strings differ in width and so do the sizes
    // they need.
    check("GetPrinterW", [&](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterW(h, level, b, cb, n); });
    check("GetPrinterA", [&](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterA(h, level, b, cb, n); });
  }
  auto p5 = check("level 5", [&](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterA(h, 5, b, cb, n); });
  EXPECT_STREQ(reinterpret_cast<PRINTER_INFO_5A*>(p5.data())->pPortName, "FILE:");
  for (DWORD level : {1u, 2u, 3u}) {
    auto d = check("GetPrinterDriverW", [&](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterDriverW(h, nullptr, level, b, cb, n); });
    if (level == 2) {
      // The driver was added as plain "drv.dll"; the query gives the full path it was installed
      // under.
      EXPECT_EQ(std::u16string(reinterpret_cast<DRIVER_INFO_2W*>(d.data())->pDriverPath),
                u"C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\drv.dll");
    }
  }
  check("GetPrinterDriverDirectoryA", [&](LPBYTE b, DWORD cb, LPDWORD n) {
    return GetPrinterDriverDirectoryA(nullptr, nullptr, 1, b, cb, n);
  });
  for (DWORD level : {1u, 2u, 4u, 5u}) {
    DWORD returned = 0;
    auto e = check("EnumPrintersA", [&](LPBYTE b, DWORD cb, LPDWORD n) {
      return EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, level, b, cb, n, &returned);
    });
    // returned holds the count from the last, successful call. Only one printer exists.
    EXPECT_EQ(returned, 1u);
  }
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"document"), nullptr, const_cast<LPWSTR>(u"RAW")};
  // The document stays open, which keeps the job in the queue for the queries below until
  // AbortPrinter ends it.
  DWORD id = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
  for (DWORD level : {1u, 2u}) {
    auto j = check("GetJobW", [&](LPBYTE b, DWORD cb, LPDWORD n) { return GetJobW(h, id, level, b, cb, n); });
    // Reading through JOB_INFO_1W is right for level 2 as well, because both structures begin with
    // the same five fields, pDocument being the fifth.
    EXPECT_EQ(std::u16string(reinterpret_cast<JOB_INFO_1W*>(j.data())->pDocument), u"document");
    DWORD returned = 0;
    // Asks for up to 10 jobs from position 0, so the count of 1 comes from the queue and not from
    // the limit.
    check("EnumJobsA", [&](LPBYTE b, DWORD cb, LPDWORD n) { return EnumJobsA(h, 0, 10, level, b, cb, n, &returned); });
    EXPECT_EQ(returned, 1u);
  }
  AbortPrinter(h);

  BYTE value[132] = {1, 2, 3};
  EXPECT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(u"CurDevHTInfo"), REG_BINARY, value, sizeof value), DWORD(ERROR_SUCCESS));
  DWORD type = 0, needed = 0;
  // The printer data calls return their error directly, and a short buffer is ERROR_MORE_DATA
  // here, not the ERROR_INSUFFICIENT_BUFFER of the info calls.
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"CurDevHTInfo"), &type, nullptr, 0, &needed), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 132u);
  BYTE back[132];
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"CurDevHTInfo"), &type, back, sizeof back, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(Hex(back, 132), Hex(value, 132));
  // No language monitor is set for this driver, so an absent value has nobody else to be asked of.
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Absent"), &type, back, sizeof back, &needed), DWORD(ERROR_FILE_NOT_FOUND));

  PRINTER_INFO_2A p2{};
  DWORD n2 = 0;
  GetPrinterA(h, 2, nullptr, 0, &n2);
  std::vector<BYTE> buf(n2);
  ASSERT_TRUE(GetPrinterA(h, 2, buf.data(), n2, &n2));
  // Starts from the printer's present settings so that the port is the only change, and the
  // refusal can only be due to it. The copied pointers still lead into buf, which must live until
  // SetPrinterA returns.
  std::memcpy(&p2, buf.data(), sizeof p2);
  p2.pPortName = const_cast<LPSTR>("NOSUCH:");
  EXPECT_FALSE(SetPrinterA(h, 2, reinterpret_cast<LPBYTE>(&p2), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PORT));
  ClosePrinter(h);
}

TEST_F(SpoolerTest, AbsentPrinterDataIsAskedOfThePortThroughTheLanguageMonitor) {
  InstallFake("Fake Port");
  InstallFake("Fake Language", "fakelm.dll", nullptr);
  InstallDriver("Test Driver", "Fake Language");
  HANDLE h = MakePrinter("Bidi Printer", "FAKE1:");
  DWORD type = 0, needed = 0;
  // The value was never stored, so even the size has to come from the port. "port:Status" is 5 + 6
  // = 11 bytes, with no terminator counted.
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Status"), &type, nullptr, 0, &needed), DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 11u);
  BYTE buf[32] = {};
  ASSERT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Status"), &type, buf, sizeof buf, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), needed), "port:Status");
  EXPECT_EQ(type, DWORD(REG_BINARY));
  // The same query shows in both logs: the language monitor got it first and handed it to the port
  // monitor.
  EXPECT_NE(Fake("Fake Language", ".log").find("GetPrinterDataFromPort FAKE1: 0 Status"), std::string::npos);
  EXPECT_NE(Fake("Fake Port", ".log").find("GetPrinterDataFromPort FAKE1: 0 Status"), std::string::npos);
  // The host sets the port's time-outs from the printer's transmission retry time.
  EXPECT_NE(Fake("Fake Language", ".log").find("SetPortTimeOuts FAKE1: 45000"), std::string::npos);
  // A port that cannot answer leaves the value absent.
  WriteHostFile("C:\\fakemon\\Fake Language.script", "GetPrinterDataFromPort 3 fail 87\n");
  // The two queries above were port calls 1 and 2, so this one is the scripted third. Its error 87
  // is not passed on to the caller.
  EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Status"), &type, buf, sizeof buf, &needed),
            DWORD(ERROR_FILE_NOT_FOUND));
  ClosePrinter(h);
}

TEST_F(SpoolerTest, PortGoneFailsTheJobWithoutRetrying) {
  InstallFake("Fake Port");
  InstallDriver("Test Driver");
  // The monitor logs its error in decimal: 0x20000002 is the 536870914 looked for below, and 22 is
  // the length of the job's text.
  WriteHostFile("C:\\fakemon\\Fake Port.script", "WritePort 1 fail 0x20000002\n");
  HANDLE h = MakePrinter("Fake Printer", "FAKE1:");
  DWORD id = Print(h, "to a port that is gone");
  ASSERT_TRUE(EndDocPrinter(h));
  JOB_INFO_2A* info = nullptr;
  std::vector<BYTE> buf;
  // Waits until the error flag is set and the printing flag is gone, so the job has really stopped
  // and is not between two attempts. Each round asks for the size afresh, since the job's data may
  // change while it is being sent.
  ASSERT_TRUE(WaitFor([&] {
    DWORD needed = 0;
    GetJobA(h, id, 2, nullptr, 0, &needed);
    buf.assign(needed, 0);
    if (!needed || !GetJobA(h, id, 2, buf.data(), needed, &needed)) return false;
    info = reinterpret_cast<JOB_INFO_2A*>(buf.data());
    return (info->Status & JOB_STATUS_ERROR) && !(info->Status & JOB_STATUS_PRINTING);
  }));
  ClosePrinter(h);  // returns: a failed job is not waited for
  std::string log = Fake("Fake Port", ".log");
  size_t first = log.find("WritePort 22 fails 536870914");
  EXPECT_NE(first, std::string::npos) << log;
  // Searching from one past the first hit skips that entry, so a match would be a second write,
  // that is, a retry.
  EXPECT_EQ(log.find("WritePort", first + 1), std::string::npos) << log;
  EXPECT_EQ(Fake("Fake Port", ".data"), "");
}

TEST_F(SpoolerTest, MonitorMaySetItsJobFromInsideEndDocPort) {
  InstallFake("Fake Port");
  InstallDriver("Test Driver");
  // Each job gets a different command, counted by its EndDocPort call. The monitor changes the job
  // while the spooler is still inside that call, so a job lock held there would block it.
  WriteHostFile("C:\\fakemon\\Fake Port.script",
                "EndDocPort 1 setjob 6\nEndDocPort 2 setjob 1\nEndDocPort 3 setjob 2\n");
  HANDLE h = MakePrinter("Fake Printer", "FAKE1:");
  for (const char* text : {"one,", "two,", "three"}) {
    SCOPED_TRACE(text);
    DWORD id = Print(h, text);
    ASSERT_TRUE(EndDocPrinter(h));
    // Whatever the command was, the job must leave the queue. Waiting for that before the next job
    // also keeps the numbers in the script matched to the jobs.
    EXPECT_TRUE(WaitFor([&] {
      DWORD needed = 0;
      return !GetJobA(h, id, 1, nullptr, 0, &needed) && GetLastError() == ERROR_INVALID_PARAMETER;
    }));
  }
  ClosePrinter(h);
  std::string log = Fake("Fake Port", ".log");
  for (const char* line : {"EndDocPort setjob 6 ok", "EndDocPort setjob 1 ok", "EndDocPort setjob 2 ok"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // One unbroken text shows that no job was sent twice or left out, and that they kept their
  // order.
  EXPECT_EQ(Fake("Fake Port", ".data"), "one,two,three");
}

TEST_F(SpoolerTest, ConfigurePortAndAddPortExReachTheMonitor) {
  InstallFake("Fake Port");
  // 1223 is ERROR_CANCELLED. It is meant for the second call, so the first one below succeeds.
  WriteHostFile("C:\\fakemon\\Fake Port.script", "ConfigurePort 2 fail 1223\n");
  EXPECT_TRUE(ConfigurePortA(nullptr, nullptr, const_cast<LPSTR>("fake1:"))) << GetLastError();
  // The wide form reaches the same monitor and counts as its second ConfigurePort. The monitor's
  // own error must come back through GetLastError.
  EXPECT_FALSE(ConfigurePortW(nullptr, nullptr, const_cast<LPWSTR>(u"FAKE1:")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CANCELLED));
  EXPECT_NE(Fake("Fake Port", ".log").find("ConfigurePort FAKE1:"), std::string::npos);

  PORT_INFO_1W wide{const_cast<LPWSTR>(u"FAKE8:")};
  EXPECT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&wide), const_cast<LPWSTR>(u"Fake Port")))
      << GetLastError();
  PORT_INFO_1A narrow{const_cast<LPSTR>("FAKE9:")};
  EXPECT_TRUE(AddPortExA(nullptr, 1, reinterpret_cast<LPBYTE>(&narrow), const_cast<LPSTR>("Fake Port")))
      << GetLastError();
  // The level is checked, so the same structure that was accepted at level 1 is refused.
  EXPECT_FALSE(AddPortExA(nullptr, 2, reinterpret_cast<LPBYTE>(&narrow), const_cast<LPSTR>("Fake Port")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  // Local Port is an installed monitor, so the refusal is about what it supports and not about an
  // unknown name.
  EXPECT_FALSE(AddPortExA(nullptr, 1, reinterpret_cast<LPBYTE>(&narrow), const_cast<LPSTR>("Local Port")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
  DWORD needed = 0, returned = 0;
  EnumPortsA(nullptr, 1, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(EnumPortsA(nullptr, 1, buf.data(), needed, &needed, &returned));
  std::vector<std::string> names;
  for (DWORD i = 0; i < returned; ++i) names.push_back(reinterpret_cast<PORT_INFO_1A*>(buf.data())[i].pName);
  for (const char* port : {"FAKE8:", "FAKE9:"})
    EXPECT_NE(std::find(names.begin(), names.end(), port), names.end()) << port;
  // The narrow call arrives with level, port and monitor name in readable form.
  EXPECT_NE(Fake("Fake Port", ".log").find("AddPortEx 1 FAKE9: Fake Port"), std::string::npos);
}

TEST_F(SpoolerTest, PortAddedByAnotherProcessReloadsTheMonitor) {
  InstallFake("Fake Port");
  DWORD needed = 0, returned = 0;
  // InstallFake wrote the port after loading the monitor, which may itself cause a reload. This
  // call gets that over with before the loads are counted.
  EnumPortsA(nullptr, 1, nullptr, 0, &needed, &returned);
  // The log is shared by all processes and its lines carry the process id, so this counts only
  // loads in the test's own process and not those of the helper.
  std::string mine = std::to_string(GetCurrentProcessId()) + " InitializePrintMonitor";
  auto loads = [&] {
    std::string log = Fake("Fake Port", ".log");
    size_t count = 0;
    for (size_t at = log.find(mine); at != std::string::npos; at = log.find(mine, at + 1)) ++count;
    return count;
  };
  size_t before = loads();
  EnumPortsA(nullptr, 1, nullptr, 0, &needed, &returned);
  EXPECT_EQ(loads(), before);  // nothing changed: no reload
  Copy("spoolhelper.exe", "C:\\Windows\\spoolhelper.exe");
  // The helper exits with 0 only if AddPortA succeeded, and FAKE2: is the next free name.
  ASSERT_EQ(Run("C:\\Windows\\spoolhelper.exe addport \"Fake Port\""), 0u);
  std::vector<BYTE> buf;
  // This sizing call is the first to notice the change. The one after it finds nothing new, which
  // is why the total below rises by exactly one.
  EnumPortsA(nullptr, 2, nullptr, 0, &needed, &returned);
  buf.assign(needed, 0);
  ASSERT_TRUE(EnumPortsA(nullptr, 2, buf.data(), needed, &needed, &returned));
  bool found = false;
  for (DWORD i = 0; i < returned; ++i)
    found = found || std::string(reinterpret_cast<PORT_INFO_2A*>(buf.data())[i].pPortName) == "FAKE2:";
  EXPECT_TRUE(found);
  // Loaded once more here after the other process changed its keys.
  EXPECT_EQ(loads(), before + 1);
}

TEST_F(SpoolerTest, SetPrinterLevelZeroSetsTheStatus) {
  InstallDriver("Test Driver");
  HANDLE h = MakePrinter("File Printer", "FILE:");
  // Two flags together show that the whole value is stored and not a single state.
  DWORD status = PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_OFFLINE;
  // At level 0 with this command the buffer is a plain DWORD and not a structure.
  ASSERT_TRUE(SetPrinterA(h, 0, reinterpret_cast<LPBYTE>(&status), PRINTER_CONTROL_SET_STATUS)) << GetLastError();
  DWORD needed = 0;
  GetPrinterW(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(GetPrinterW(h, 2, buf.data(), needed, &needed));
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(buf.data())->Status, status);
  // Level 0 with command 0 asks for nothing, and the command is what gets refused.
  EXPECT_FALSE(SetPrinterA(h, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_COMMAND));
  // Setting a status needs the DWORD, so null is an error here, though pausing, resuming and
  // purging take null.
  EXPECT_FALSE(SetPrinterA(h, 0, nullptr, PRINTER_CONTROL_SET_STATUS));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ClosePrinter(h);
}

TEST_F(SpoolerTest, EnumPrintersWideLevelsAndEnumMonitors) {
  InstallFake("Fake Port");
  InstallDriver("Test Driver");
  ClosePrinter(MakePrinter("File Printer", "FILE:"));
  ClosePrinter(MakePrinter("Fake Printer", "FAKE1:"));
  // Each level has its own structure, so the two are read separately and brought into the same
  // name and port pairs.
  for (DWORD level : {2u, 5u}) {
    SCOPED_TRACE(level);
    DWORD needed = 0, returned = 0;
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, nullptr, 0, &needed, &returned));
    std::vector<BYTE> buf(needed);
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, level, buf.data(), needed, &needed, &returned));
    ASSERT_EQ(returned, 2u);
    std::vector<std::pair<std::u16string, std::u16string>> got;
    for (DWORD i = 0; i < returned; ++i) {
      if (level == 2) {
        auto& p = reinterpret_cast<PRINTER_INFO_2W*>(buf.data())[i];
        got.emplace_back(p.pPrinterName, p.pPortName);
        EXPECT_EQ(std::u16string(p.pDriverName), u"Test Driver");
      } else {
        auto& p = reinterpret_cast<PRINTER_INFO_5W*>(buf.data())[i];
        got.emplace_back(p.pPrinterName, p.pPortName);
        // MakePrinter gives no retry time, so this is the value a new printer starts with.
        EXPECT_EQ(p.TransmissionRetryTimeout, 45000u);
      }
    }
    // Sorted so that the checks do not depend on the order in which printers are listed.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got[0].first, u"Fake Printer");
    EXPECT_EQ(got[0].second, u"FAKE1:");
    EXPECT_EQ(got[1].first, u"File Printer");
    EXPECT_EQ(got[1].second, u"FILE:");
  }
  // A subkey of Monitors without a Driver value is a monitor's settings, not a monitor.
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Print\\Monitors\\Settings Only",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
  DWORD needed = 0, returned = 0;
  EXPECT_FALSE(EnumMonitorsW(nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(EnumMonitorsW(nullptr, 2, buf.data(), needed, &needed, &returned));
  std::map<std::u16string, std::u16string> dlls;
  for (DWORD i = 0; i < returned; ++i) {
    auto& m = reinterpret_cast<MONITOR_INFO_2W*>(buf.data())[i];
    dlls[m.pName] = m.pDLLName;
    EXPECT_EQ(std::u16string(m.pEnvironment), u"Windows x64");
  }
  // The bare file name given to AddMonitorA comes back, not a full path.
  EXPECT_EQ(dlls[u"Fake Port"], u"fakemon.dll");
  EXPECT_EQ(dlls.count(u"Local Port"), 1u);
  EXPECT_EQ(dlls.count(u"Settings Only"), 0u);
  EnumMonitorsA(nullptr, 1, nullptr, 0, &needed, &returned);
  buf.assign(needed, 0);
  ASSERT_TRUE(EnumMonitorsA(nullptr, 1, buf.data(), needed, &needed, &returned));
  // Level 1 must leave out the settings key just as level 2 did, or the counts differ.
  EXPECT_EQ(returned, dlls.size());
}

TEST_F(SpoolerTest, DevModeConvertsBetweenAnsiAndWide) {
  InstallDriver("Test Driver");
  HANDLE h = MakePrinter("File Printer", "FILE:");
  // Four bytes of driver data follow the public structure directly.
  std::vector<BYTE> a(sizeof(DEVMODEA) + 4, 0);
  DEVMODEA dm{};
  std::strcpy(reinterpret_cast<char*>(dm.dmDeviceName), "Device A");
  std::strcpy(reinterpret_cast<char*>(dm.dmFormName), "Letter");
  dm.dmSpecVersion = 0x0401;
  // dmSize marks where the driver's own bytes begin and dmDriverExtra how many there are. Both
  // must be right for the conversion to find them.
  dm.dmSize = sizeof(DEVMODEA);
  dm.dmDriverExtra = 4;
  dm.dmFields = DM_ORIENTATION;
  dm.dmOrientation = 2;
  std::memcpy(a.data(), &dm, sizeof dm);
  const BYTE extra[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  std::memcpy(a.data() + sizeof dm, extra, 4);
  PRINTER_INFO_9A p9{reinterpret_cast<DEVMODEA*>(a.data())};
  ASSERT_TRUE(SetPrinterA(h, 9, reinterpret_cast<LPBYTE>(&p9), 0)) << GetLastError();

  DWORD needed = 0;
  GetPrinterW(h, 9, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(GetPrinterW(h, 9, buf.data(), needed, &needed));
  const DEVMODEW* w = reinterpret_cast<PRINTER_INFO_9W*>(buf.data())->pDevMode;
  ASSERT_NE(w, nullptr);
  // The two name arrays take twice the room in the wide form, so dmSize has to be rewritten and
  // the driver bytes moved to the new end.
  EXPECT_EQ(w->dmSize, sizeof(DEVMODEW));
  EXPECT_EQ(std::u16string(w->dmDeviceName), u"Device A");
  EXPECT_EQ(std::u16string(w->dmFormName), u"Letter");
  EXPECT_EQ(w->dmOrientation, 2);
  // The driver bytes are found at the new dmSize and must be copied unchanged, as they are not
  // text.
  EXPECT_EQ(Hex(reinterpret_cast<const BYTE*>(w) + w->dmSize, w->dmDriverExtra), Hex(extra, 4));

  needed = 0;
  GetPrinterA(h, 2, nullptr, 0, &needed);
  buf.assign(needed, 0);
  ASSERT_TRUE(GetPrinterA(h, 2, buf.data(), needed, &needed));
  const DEVMODEA* back = reinterpret_cast<PRINTER_INFO_2A*>(buf.data())->pDevMode;
  ASSERT_NE(back, nullptr);
  // Compares every byte after the way to wide and back, including the rest of the name arrays
  // behind their terminators. Those were zero at the start and must be zero again.
  EXPECT_EQ(Hex(back, sizeof(DEVMODEA) + 4), Hex(a));
  ClosePrinter(h);
}

TEST_F(SpoolerTest, ExitLeavesAPausedJobQueuedAndFreesTheMonitorsAfterClosingTheirPorts) {
  InstallFake("Fake Port");
  InstallDriver("Test Driver");
  ClosePrinter(MakePrinter("Fake Printer", "FAKE1:"));
  Copy("spoolhelper.exe", "C:\\Windows\\spoolhelper.exe");
  ASSERT_EQ(Run("C:\\Windows\\spoolhelper.exe print \"Fake Printer\" first"), 0u);
  // The exit waits for a job that is sent, but not for a paused one.
  ASSERT_EQ(Run("C:\\Windows\\spoolhelper.exe paused \"Fake Printer\" second"), 0u);
  // Only the first job was sent, although both helper processes have ended.
  EXPECT_EQ(Fake("Fake Port", ".data"), "first");
  std::string log = Fake("Fake Port", ".log");
  // In the printing process: its port closed, then the monitor freed.
  size_t close = log.find(" ClosePort FAKE1:");
  ASSERT_NE(close, std::string::npos) << log;
  // Takes the text between the line break and " ClosePort", which is the process id. On the log's
  // first line rfind gives npos; adding 1 wraps to 0 and the length comes out as close, so the
  // result is still right.
  std::string pid = log.substr(log.rfind('\n', close) + 1, close - log.rfind('\n', close) - 1);
  // The search starts at the close, so a Detach by the same process before it would not count.
  EXPECT_NE(log.find(pid + " Detach", close), std::string::npos) << log;

  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Fake Printer"), &h, nullptr));
  // Room for four structures, of which one is used; the strings of that job go into the rest.
  JOB_INFO_1A jobs[4];
  DWORD needed = 0, returned = 0;
  ASSERT_TRUE(EnumJobsA(h, 0, 4, 1, reinterpret_cast<LPBYTE>(jobs), sizeof jobs, &needed, &returned));
  ASSERT_EQ(returned, 1u);
  // The job outlived the process that made it and is still paused when read from here.
  EXPECT_TRUE(jobs[0].Status & JOB_STATUS_PAUSED);
  EXPECT_STREQ(jobs[0].pDocument, "held job");
  ClosePrinter(h);
}

TEST_F(SpoolerTest, ManagementCallsOnAnotherThreadWhileJobsPrint) {
  InstallFake("Fake Port");
  InstallDriver("Test Driver");
  HANDLE h = MakePrinter("Fake Printer", "FAKE1:");
  // Both flags are shared between the two threads, hence atomic.
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread manager([&] {
    // FAKE1: exists, so the four calls add FAKE2: to FAKE5:, the last of which is looked for at
    // the end.
    for (int i = 0; i < 4; ++i)
      if (!AddPortA(nullptr, nullptr, const_cast<LPSTR>("Fake Port"))) ++failures;
    while (!done) {
      DWORD needed = 0, returned = 0;
      // Only this thread adds ports, and it is done with that by now, so the size cannot go out of
      // date before the second call.
      EnumPortsW(nullptr, 2, nullptr, 0, &needed, &returned);
      std::vector<BYTE> buf(needed);
      if (!EnumPortsW(nullptr, 2, buf.data(), needed, &needed, &returned)) ++failures;
    }
  });
  std::string expected;
  for (int i = 0; i < 6; ++i) {
    std::string text = "job" + std::to_string(i) + ";";
    expected += text;
    // The jobs are queued one after another without waiting, so the monitor is printing while the
    // other thread enumerates.
    Print(h, text);
    ASSERT_TRUE(EndDocPrinter(h));
  }
  ASSERT_TRUE(ClosePrinter(h));
  // Set only after the close has waited for the jobs, so that the enumerations go on for as long
  // as anything prints.
  done = true;
  manager.join();
  EXPECT_EQ(failures, 0);
  // The jobs must also arrive in the order they were queued.
  EXPECT_EQ(Fake("Fake Port", ".data"), expected);
  EXPECT_NE(Fake("Fake Port", ".log").find("AddPort added FAKE5:"), std::string::npos);
}

TEST_F(SpoolerTest, PausedPrinterHoldsItsJobsAndPurgeRemovesThem) {
  InstallFake("Fake Port");
  InstallDriver("Test Driver");
  HANDLE h = MakePrinter("Fake Printer", "FAKE1:");
  // Pausing the printer, not the job, has to hold jobs that other processes add later.
  ASSERT_TRUE(SetPrinterA(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
  Copy("spoolhelper.exe", "C:\\Windows\\spoolhelper.exe");
  // The printing process's exit does not wait for a job its paused printer holds.
  ASSERT_EQ(Run("C:\\Windows\\spoolhelper.exe print \"Fake Printer\" held"), 0u);
  // Empty although the helper ended normally, so the job was held and not sent.
  EXPECT_EQ(Fake("Fake Port", ".data"), "");
  DWORD needed = 0, returned = 0;
  JOB_INFO_1A jobs[4];
  ASSERT_TRUE(EnumJobsA(h, 0, 4, 1, reinterpret_cast<LPBYTE>(jobs), sizeof jobs, &needed, &returned));
  EXPECT_EQ(returned, 1u);
  // Its process is gone: a purge removes it at once.
  ASSERT_TRUE(SetPrinterA(h, 0, nullptr, PRINTER_CONTROL_PURGE));
  // No waiting loop is needed, unlike after a cancel from another process.
  ASSERT_TRUE(EnumJobsA(h, 0, 4, 1, reinterpret_cast<LPBYTE>(jobs), sizeof jobs, &needed, &returned));
  EXPECT_EQ(returned, 0u);
  // Resumed, the printer prints again.
  ASSERT_TRUE(SetPrinterA(h, 0, nullptr, PRINTER_CONTROL_RESUME));
  Print(h, "after resume");
  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_TRUE(ClosePrinter(h));
  // Only the new text is there, so the purged job did not come back with the resume.
  EXPECT_EQ(Fake("Fake Port", ".data"), "after resume");
}

TEST_F(SpoolerTest, SpoolssExportsEnumPorts) {
  HMODULE m = LoadLibraryA("spoolss.dll");
  ASSERT_NE(m, nullptr);
  // The addresses must be equal, not just the behaviour: both names have to lead to one function,
  // so that callers of either DLL use the same spooler state.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m, "EnumPortsW")), reinterpret_cast<void*>(&EnumPortsW));
}

}  // namespace

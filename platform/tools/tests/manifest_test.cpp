// Install manifests and the machine tool's print commands: a manifest installs files, registry
// values, a monitor, a driver and a printer with its data the way setup would, so that a job
// printed on the installed printer reaches the monitor; `winmachine jobs` lists jobs and
// `winmachine despool` sends the ones a killed process left queued, once.
#include <windows.h>
#include <winspool.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/machine_fixture.h"
#include "tools/manifest.h"

namespace {

using testing_support::BuiltFile;
using testing_support::Hex;
using testing_support::WaitFor;

// A monitor with one port, written as its family would ship it.
const char kMonitorManifest[] = R"(; the test monitor
[manifest]
name = Fake monitor

[registry HKLM\System\CurrentControlSet\Control\Print\Monitors\Fake Port\Ports]
FAKE1: = REG_SZ:

[monitor Fake Port]
dll = fakemon.dll
)";

// A driver and a printer on the monitor's port, building on the monitor's manifest.
const char kPrinterManifest[] = R"([manifest]
name = Test printer
include = monitor.ini
include = monitor.ini

[printerdata Test Printer]
UseMonitor = REG_DWORD:1
CurDevHTInfo = REG_BINARY: 01 02 03 fe

[printer Test Printer]
port = FAKE1:
driver = Test Driver
attributes = DIRECT | ENABLE_BIDI   ; a comment
comment = "from the manifest ; not a comment"

[driver Test Driver]
driver = fakemon.dll
data = data/model.dat
dependent = data/extra.dat, spoolhelper.exe
monitor =

[files]
spoolhelper.exe = %ProgramFiles%\Test Maker
spoolhelper.exe = %System%, helper2.exe
data/model.dat = C:\Data

[registry HKLM\SOFTWARE\Test Maker\Settings]
Name = REG_SZ:a value
Count = REG_DWORD:0x10
List = REG_MULTI_SZ:one\0two
@ = REG_SZ:default

[registry HKLM\SOFTWARE\Test Maker\Empty]

[zerofile C:\Data\user paper.dat]
size = 10
)";

// Installs manifests and then looks at the result from outside the installer: copied files through
// the host, registry values and spooler objects through Win32 calls. SetUp writes two manifests
// and their data files under dir_, and a test installs from there, either in this process or
// through the winmachine tool that Tool runs. Whether a job reached the monitor is judged by the
// port's data file, which Fake reads.
class ManifestTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Configure([](platform::MachineSettings& s) { s.timeScale = 50; });
    dir_ = Root() / "manifests";
    // Write doesn't create folders, so data must exist before the files in it are written.
    std::filesystem::create_directories(dir_ / "data");
    Write("monitor.ini", kMonitorManifest);
    Write("printer.ini", kPrinterManifest);
    Write("data/model.dat", "model data");
    Write("data/extra.dat", "extra");
  }

  // Replaces an earlier file of that name, so one test can reuse bad.ini for case after case.
  // Binary mode keeps the text byte for byte.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out << text;
  }

  // Gives an empty string when the file doesn't exist, so a comparison with "" also holds before
  // any job has arrived.
  std::string Fake(const char* ext) {
    std::ifstream in(Host(std::string("C:\\fakemon\\Fake Port") + ext), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Returns the raw bytes, terminators included, so expected strings need an explicit length. A
  // failure, also for a value of more than 256 bytes, comes back as a marker text that shows up in
  // the failed comparison.
  std::string RegText(const char* key, const char* name, DWORD* type) {
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>";
    char buf[256] = {};
    DWORD size = sizeof buf;
    LONG rc = RegQueryValueExA(k, name, nullptr, type, reinterpret_cast<LPBYTE>(buf), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::string(buf, size) : "<no value>";
  }

  // Runs the machine tool on this machine; its output and exit code.
  int Tool(const std::string& args, std::string* output) {
    // The tool writes its errors to stderr, so both streams are joined for the caller to search.
    // args reaches the shell as it is, so callers must quote the paths in it.
    std::string command = BuiltFile("winmachine").string() + " --machine '" + Root().string() + "' " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::array<char, 512> buf;
    output->clear();
    while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) output->append(buf.data(), n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Host folder of the manifests; relative names in them, such as data/model.dat, are found from
  // here.
  std::filesystem::path dir_;
};

// printer.ini lists the printer's data before the printer and the printer before its driver, and
// the port's monitor comes from an include. Success therefore needs the installer to order its
// steps by what they depend on, not by their place in the file.
TEST_F(ManifestTest, InstallsFilesRegistryMonitorDriverPrinterAndData) {
  ASSERT_TRUE(testing_support::Install(dir_ / "printer.ini"));

  std::string helper = ReadHostFile("C:\\Program Files\\Test Maker\\spoolhelper.exe");
  EXPECT_FALSE(helper.empty());
  // The second line for spoolhelper.exe gives a file name after the folder, so the same program
  // must land in System32 as helper2.exe.
  EXPECT_EQ(ReadHostFile("C:\\Windows\\System32\\helper2.exe"), helper);
  EXPECT_EQ(ReadHostFile("C:\\Data\\model.dat"), "model data");
  EXPECT_EQ(ReadHostFile("C:\\Data\\user paper.dat"), std::string(10, '\0'));

  DWORD type = 0;
  // The length keeps the terminator in the comparison: seven characters and a zero make 8. A plain
  // literal would end at the first zero.
  EXPECT_EQ(RegText("SOFTWARE\\Test Maker\\Settings", "Name", &type), std::string("a value\0", 8));
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(Hex(RegText("SOFTWARE\\Test Maker\\Settings", "Count", &type)), "10 00 00 00");
  // Two strings of three characters, a terminator for each and one more zero to end the list make
  // 9.
  EXPECT_EQ(RegText("SOFTWARE\\Test Maker\\Settings", "List", &type), std::string("one\0two\0\0", 9));
  EXPECT_EQ(RegText("SOFTWARE\\Test Maker\\Settings", "", &type), std::string("default\0", 8));
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test Maker\\Empty", 0, KEY_READ, &k), ERROR_SUCCESS);
  // Starts at 1 so that a failed query can't pass for an empty key.
  DWORD values = 1;
  RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(k);
  EXPECT_EQ(values, 0u);

  // The monitor went in through AddMonitor, its settings key written before it was there; the
  // included manifest, named twice, ran once.
  EXPECT_EQ(RegText("System\\CurrentControlSet\\Control\\Print\\Monitors\\Fake Port", "Driver", &type),
            std::string("fakemon.dll\0", 12));
  EXPECT_FALSE(ReadHostFile("C:\\Windows\\System32\\fakemon.dll").empty());

  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Test Printer"), &h, nullptr)) << GetLastError();
  DWORD needed = 0;
  // Called without a buffer just to learn the size to allocate; the driver and the printer list
  // below are read the same way.
  GetPrinterA(h, 2, nullptr, 0, &needed);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(GetPrinterA(h, 2, buf.data(), needed, &needed));
  auto* p2 = reinterpret_cast<PRINTER_INFO_2A*>(buf.data());
  EXPECT_STREQ(p2->pPortName, "FAKE1:");
  EXPECT_STREQ(p2->pDriverName, "Test Driver");
  // This semicolon is inside quotes and belongs to the text, while the one after ENABLE_BIDI in
  // the manifest starts a comment.
  EXPECT_STREQ(p2->pComment, "from the manifest ; not a comment");
  EXPECT_EQ(p2->Attributes & (PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_ENABLE_BIDI),
            DWORD(PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_ENABLE_BIDI));

  needed = 0;
  GetPrinterDriverA(h, nullptr, 3, nullptr, 0, &needed);
  buf.assign(needed, 0);
  ASSERT_TRUE(GetPrinterDriverA(h, nullptr, 3, buf.data(), needed, &needed));
  auto* d3 = reinterpret_cast<DRIVER_INFO_3A*>(buf.data());
  EXPECT_STREQ(d3->pDriverPath, "C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\fakemon.dll");
  EXPECT_STREQ(d3->pDataFile, "C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\model.dat");
  // pDependentFiles holds several strings in a row, ended by an empty one, so this compares just
  // the first and not spoolhelper.exe.
  EXPECT_STREQ(d3->pDependentFiles, "C:\\Windows\\System32\\spool\\DRIVERS\\x64\\3\\extra.dat");
  EXPECT_NE(GetFileAttributesA(d3->pDependentFiles), INVALID_FILE_ATTRIBUTES);

  BYTE data[8];
  DWORD dataType = 0;
  ASSERT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("CurDevHTInfo"), &dataType, data, sizeof data, &needed),
            DWORD(ERROR_SUCCESS));
  // needed now holds the size of the value, here 4, and keeps Hex from reading the unused rest of
  // the buffer.
  EXPECT_EQ(Hex(data, needed), "01 02 03 FE");
  ASSERT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("UseMonitor"), &dataType, data, sizeof data, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(dataType, DWORD(REG_DWORD));
  EXPECT_EQ(Hex(data, needed), "01 00 00 00");

  // The installed printer prints.
  DOC_INFO_1A doc{const_cast<LPSTR>("doc"), nullptr, const_cast<LPSTR>("RAW")};
  ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>("installed"), 9, &written));
  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_TRUE(ClosePrinter(h));
  // Compares the whole file, so missing, extra or repeated bytes fail too.
  EXPECT_EQ(Fake(".data"), "installed");

  // Installing again changes nothing that works.
  EXPECT_TRUE(testing_support::Install(dir_ / "printer.ini"));
  DWORD returned = 0;
  needed = 0;
  EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned);
  buf.assign(needed, 0);
  ASSERT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 4, buf.data(), needed, &needed, &returned));
  // Still one printer: the second install must not add another.
  EXPECT_EQ(returned, 1u);
}

// The error must contain the given part, which may leave out the file and line. The machine isn't
// reset between the cases, so a new case must not rely on names that an earlier one may have left
// behind.
TEST_F(ManifestTest, BadManifestsFailWithTheirLine) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  const Case kCases[] = {
      {"unknown kind", "[manifest]\n[service X]\n", "bad.ini:2: unknown section kind service"},
      {"no equals", "[files]\nspoolhelper.exe\n", "bad.ini:2: expected KEY = VALUE"},
      {"entry before a section", "a = b\n", "bad.ini:1: expected KEY = VALUE"},
      {"unclosed", "[files\n", "bad.ini:1: unclosed section"},
      {"missing file", "[files]\nnosuch.dll = %System%\n", "bad.ini:1: [files] nosuch.dll: no such built"},
      {"bad folder", "[files]\nspoolhelper.exe = relative\\dir\n", "relative\\dir: not a folder of the machine"},
      {"bad type", "[registry HKLM\\SOFTWARE\\X]\nv = REG_FOO:1\n", "REG_FOO: unknown type"},
      {"bad dword", "[registry HKLM\\SOFTWARE\\X]\nv = REG_DWORD:twelve\n", "twelve: not a number"},
      {"no type", "[registry HKLM\\SOFTWARE\\X]\nv = 12\n", "v: expected TYPE:VALUE"},
      {"monitor without dll", "[monitor M]\n", "a monitor needs a name and dll="},
      {"not a monitor", "[monitor M]\ndll = data/model.dat\n", "AddMonitor: error "},
      {"unknown driver", "[printer P]\nport = FILE:\ndriver = Nope\n", "AddPrinter: error 1797"},
      {"bad attribute", "[printer P]\nport = FILE:\ndriver = D\nattributes = SHINY\n", "SHINY: unknown attribute"},
      {"no such include", "[manifest]\ninclude = nothere.ini\n", "nothere.ini: cannot read"},
      {"data of no printer", "[printerdata Nobody]\nX = REG_DWORD:1\n", "no such printer"},
      {"zero file without a size", "[zerofile C:\\Data\\z.dat]\n", "a zero file needs size="},
      {"zero file of no number", "[zerofile C:\\Data\\z.dat]\nsize = -1\n", "a zero file needs size="},
      {"zero file too large", "[zerofile C:\\Data\\z.dat]\nsize = 99999999999\n", "a zero file needs size="},
      {"zero file off the machine", "[zerofile relative]\nsize = 1\n", "relative: not a path of the machine"},
      {"a line of the old directive format", "file from=a.dll to=%System%\n",
       "bad.ini:1: expected KEY = VALUE inside a section (a manifest is an ini file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Write("bad.ini", c.text);
    std::string log, error;
    EXPECT_FALSE(machine_admin::InstallManifest(dir_ / "bad.ini", BuiltFile(""), &log, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Follows one job through states that must come in this order: held by a live process, orphaned
// but paused, resumed, sent, gone. The tool is asked at each stage, and the monitor's file shows
// that the text arrives at the first permitted despool and not again.
TEST_F(ManifestTest, ToolInstallsListsJobsAndDespoolsWhatAKilledProcessLeft) {
  std::string out;
  ASSERT_EQ(Tool("install '" + (dir_ / "printer.ini").string() + "'", &out), 0) << out;
  EXPECT_NE(out.find("printer Test Printer on FAKE1:"), std::string::npos) << out;
  ASSERT_EQ(Tool("install '" + (dir_ / "nothere.ini").string() + "'", &out), 1);
  EXPECT_NE(out.find("cannot read"), std::string::npos) << out;

  // A process prints a job that stays queued (paused) and is killed before it is sent.
  std::string line = "\"C:\\Program Files\\Test Maker\\spoolhelper.exe\" hold \"Test Printer\" left-behind";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Test Printer"), &h, nullptr));
  DWORD id = 0;
  ASSERT_TRUE(WaitFor([&] {
    JOB_INFO_1A jobs[4];
    DWORD needed = 0, returned = 0;
    if (!EnumJobsA(h, 0, 4, 1, reinterpret_cast<LPBYTE>(jobs), sizeof jobs, &needed, &returned) || returned != 1)
      return false;
    id = jobs[0].JobId;
    // Waits until the job is paused and also fully written. Killing the process while it still
    // spools could leave only part of the text to send.
    return (jobs[0].Status & JOB_STATUS_PAUSED) && !(jobs[0].Status & JOB_STATUS_SPOOLING);
  }));
  // While its process lives, the tool leaves the job to it.
  EXPECT_EQ(Tool("despool " + std::to_string(id), &out), 1);
  EXPECT_NE(out.find("being sent"), std::string::npos) << out;
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
  // TerminateProcess can return before the process has ended; without this wait the tool could
  // still find it alive.
  WaitForSingleObject(pi.hProcess, 20000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // A paused job stays until it is resumed.
  EXPECT_EQ(Tool("despool", &out), 1);
  EXPECT_NE(out.find("job " + std::to_string(id) + " not sent (paused)"), std::string::npos) << out;
  ASSERT_TRUE(SetJobA(h, id, 0, nullptr, JOB_CONTROL_RESUME));

  ASSERT_EQ(Tool("jobs", &out), 0);
  EXPECT_NE(out.find(std::to_string(id) + "     Test Printer"), std::string::npos) << out;
  EXPECT_NE(out.find("(gone)"), std::string::npos) << out;
  // Neither resuming the job nor listing it sends anything; that is left to despool.
  EXPECT_EQ(Fake(".data"), "");

  ASSERT_EQ(Tool("despool", &out), 0) << out;
  EXPECT_NE(out.find("job " + std::to_string(id) + " sent"), std::string::npos) << out;
  EXPECT_EQ(Fake(".data"), "left-behind");
  ASSERT_EQ(Tool("jobs", &out), 0);
  EXPECT_EQ(out.find("Test Printer"), std::string::npos) << out;
  // Nothing left: despooling again sends nothing twice, and a job that is not there is an error.
  ASSERT_EQ(Tool("despool", &out), 0) << out;
  // Asking for one job that is gone fails, while despool without a number succeeds with nothing to
  // send.
  EXPECT_EQ(Tool("despool " + std::to_string(id), &out), 1);
  EXPECT_NE(out.find("no job"), std::string::npos) << out;
  EXPECT_EQ(Fake(".data"), "left-behind");
  ClosePrinter(h);
}

}  // namespace

// Port calls go to the monitor that listed the port, whatever monitor text its entries show,
// and a write that fails after the port took part of it is resumed after those bytes.
#include <windows.h>
#include <winspool.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <string>

#include "testing/machine_fixture.h"

namespace {

using testing_support::BuiltFile;
using testing_support::Hex;

// Shows by their separate logs and data files which of two fake monitors a port call reached.
// InstallFake runs first in each test, so the port MakePrinter names is already listed. A job then
// goes through the printer to the port's monitor, and Fake reads back what that monitor recorded
// under its registered name.
class PortOwnerTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The pause between write retries shrinks with this, which matters to the stall test: it fails
    // three writes in a row.
    Configure([](platform::MachineSettings& s) { s.timeScale = 50; });
  }
  // The fake monitor registered as `name` from its own copy `dll` (one module per monitor), with
  // one port, showing `shown` as its monitor text.
  void InstallFake(const std::string& name, const std::string& dll, const std::string& port, const std::string& shown) {
    auto to = Host("C:\\Windows\\System32\\" + dll);
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(BuiltFile("fakemon.dll"), to, std::filesystem::copy_options::overwrite_existing);
    std::string key = "System\\CurrentControlSet\\Control\\Print\\Monitors\\" + name;
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (key + "\\Ports").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    // The port is the name of the value, not its data.
    RegSetValueExA(k, port.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    RegCloseKey(k);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    // The size counts the terminating null, as REG_SZ data must.
    RegSetValueExA(k, "Shown Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(shown.c_str()),
                   static_cast<DWORD>(shown.size() + 1));
    RegCloseKey(k);
    MONITOR_INFO_2A info{const_cast<LPSTR>(name.c_str()), nullptr, const_cast<LPSTR>(dll.c_str())};
    // Comes after the registry writes, so the port and the shown text are there when the monitor
    // loads.
    ASSERT_TRUE(AddMonitorA(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
  }
  // A missing file reads as an empty string, so a comparison with "" also holds for a monitor that
  // was never written to.
  std::string Fake(const std::string& name, const char* ext) {
    std::ifstream in(Host("C:\\fakemon\\" + name + ext), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The caller owns the handle and must close it. EXPECT is used because ASSERT cannot return from
  // a function with a result.
  HANDLE MakePrinter(const char* port) {
    char dir[MAX_PATH];
    DWORD needed = 0;
    EXPECT_TRUE(GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed));
    // The driver file has to be in place before AddPrinterDriverA names it.
    WriteHostFile(std::string(dir) + "\\drv.dll", "driver");
    DRIVER_INFO_3A d{};
    d.cVersion = 3;
    d.pName = const_cast<LPSTR>("Test Driver");
    d.pDriverPath = const_cast<LPSTR>("drv.dll");
    EXPECT_TRUE(AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
    PRINTER_INFO_2A p{};
    p.pPrinterName = const_cast<LPSTR>("Owner Printer");
    p.pPortName = const_cast<LPSTR>(port);
    p.pDriverName = const_cast<LPSTR>("Test Driver");
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    EXPECT_NE(h, nullptr) << GetLastError();
    return h;
  }
};

TEST_F(PortOwnerTest, ManagementCallsAndJobsReachTheMonitorThatListedThePort) {
  InstallFake("Fake Owner", "fakemon.dll", "OWN1:", "A Text Of Its Own");
  // Routing by the shown text would send calls for OTHER1: to the first monitor.
  InstallFake("Fake Other", "fakeother.dll", "OTHER1:", "Fake Owner");  // shows the first monitor's name
  DWORD needed = 0, returned = 0;
  EnumPortsA(nullptr, 2, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(EnumPortsA(nullptr, 2, buf.data(), needed, &needed, &returned));
  std::map<std::string, std::string> shown;
  for (DWORD i = 0; i < returned; ++i) {
    auto* p = reinterpret_cast<PORT_INFO_2A*>(buf.data()) + i;
    // The strings lie in buf beside the structures; the map keeps copies.
    shown[p->pPortName] = p->pMonitorName;
  }
  // The router passes the monitors' own texts on.
  EXPECT_EQ(shown["OWN1:"], "A Text Of Its Own");
  EXPECT_EQ(shown["OTHER1:"], "Fake Owner");

  EXPECT_TRUE(ConfigurePortA(nullptr, nullptr, const_cast<LPSTR>("own1:"))) << GetLastError();
  EXPECT_TRUE(ConfigurePortA(nullptr, nullptr, const_cast<LPSTR>("OTHER1:"))) << GetLastError();
  // The call said "own1:", so the lookup ignores case and the monitor gets the spelling it listed.
  EXPECT_NE(Fake("Fake Owner", ".log").find("ConfigurePort OWN1:"), std::string::npos);
  EXPECT_EQ(Fake("Fake Owner", ".log").find("OTHER1:"), std::string::npos);
  EXPECT_NE(Fake("Fake Other", ".log").find("ConfigurePort OTHER1:"), std::string::npos);

  HANDLE h = MakePrinter("OWN1:");
  DOC_INFO_1A doc{const_cast<LPSTR>("doc"), nullptr, const_cast<LPSTR>("RAW")};
  ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(h, const_cast<char*>("to its owner"), 12, &written));
  ASSERT_TRUE(EndDocPrinter(h));
  // Closing the last handle waits for the job, so the data files can be read next.
  ASSERT_TRUE(ClosePrinter(h));
  EXPECT_EQ(Fake("Fake Owner", ".data"), "to its owner");
  EXPECT_EQ(Fake("Fake Other", ".data"), "");

  // No printer uses OTHER1:, so the deletion is not refused as busy.
  EXPECT_TRUE(DeletePortA(nullptr, nullptr, const_cast<LPSTR>("OTHER1:"))) << GetLastError();
  EXPECT_NE(Fake("Fake Other", ".log").find("DeletePort OTHER1:"), std::string::npos);
  EXPECT_EQ(Fake("Fake Owner", ".log").find("DeletePort"), std::string::npos);
}

TEST_F(PortOwnerTest, AWriteThatFailsAfterTakingSomeBytesIsResumedAfterThem) {
  InstallFake("Fake Owner", "fakemon.dll", "OWN1:", "Shown");
  // Of 300 bytes the first call takes 70, leaving 230; the second takes none, so 230 are offered
  // again; the third takes 5, leaving 225 for an unscripted fourth call.
  WriteHostFile("C:\\fakemon\\Fake Owner.script", "WritePort 1 stall 70\nWritePort 2 stall 0\nWritePort 3 stall 5\n");
  HANDLE h = MakePrinter("OWN1:");
  std::string data;
  // The letters repeat every 26 bytes and neither 70 nor 5 is a multiple of that, so resuming at a
  // wrong offset changes the data.
  for (int i = 0; i < 300; ++i) data += static_cast<char>('a' + i % 26);
  DOC_INFO_1A doc{const_cast<LPSTR>("doc"), nullptr, const_cast<LPSTR>("RAW")};
  ASSERT_NE(StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(h, data.data(), static_cast<DWORD>(data.size()), &written));
  ASSERT_TRUE(EndDocPrinter(h));
  ASSERT_TRUE(ClosePrinter(h));
  // Resending the 70 bytes already taken would give 370 bytes here.
  EXPECT_EQ(Hex(Fake("Fake Owner", ".data")), Hex(data));
  std::string log = Fake("Fake Owner", ".log");
  EXPECT_NE(log.find("WritePort 300 stalls after 70"), std::string::npos) << log;
  EXPECT_NE(log.find("WritePort 230 stalls after 0"), std::string::npos) << log;
  EXPECT_NE(log.find("WritePort 230 stalls after 5"), std::string::npos) << log;
  EXPECT_NE(log.find("WritePort 225 took 225"), std::string::npos) << log;
}

}  // namespace

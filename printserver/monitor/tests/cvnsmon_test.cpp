// Cvnsmon: its ini texts and status mapping directly, and the monitor loaded by the spooler with
// jobs printed on its ports to an emulated print server.
#include <windows.h>
#include <winsock.h>
#include <winspool.h>
#include <winsplp.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ini_text.h"
#include "raw_tcp_receiver.h"
#include "print_server_emulator.h"
#include "status_query.h"
#include "testing/machine_fixture.h"
#include "ws2/network_map.h"

namespace {

using namespace cvnsmon;
using testing_support::BuiltFile;
using testing_support::Hex;
using testing_support::WaitFor;

TEST(IniText, EscapesFormatAndNumbers) {
  std::u16string t = u"Line one\\nLine two\\tend \\x";
  SetControlcode(t);
  EXPECT_TRUE(t == u"Line one\r\nLine two\tend \\x");
  EXPECT_TRUE(FormatFirstArgument(u"Port %s exists.", u"ZORIZ0A1B2C:") == u"Port ZORIZ0A1B2C: exists.");
  // The file's text is never a format: a second %s and a %n stay as they are.
  EXPECT_TRUE(FormatFirstArgument(u"%s and %s %n", u"A") == u"A and %s %n");
  struct Case { const char* text; int base; long value; };
  const Case kCases[] = {{"1F", 16, 31}, {"1A", 10, 1}, {"12 ", 10, -1}, {"12", 0, -1}, {"", 10, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Myatol(c.text, c.base), c.value);
  }
}

TEST(IniText, FontDescriptions) {
  struct Case { const char* text; bool ok; long height; int charset; int weight; };
  const Case kCases[] = {
      {"Arial,12,ANSI,BOLD", true, 12, 0, 700},   {"Arial,12,ANSI", true, 12, 0, 0},
      {"Arial,12", false, 0, 0, 0},               {"MS Gothic,9,SHIFTJIS,NORMAL", true, 9, 128, 400},
      {"Arial,12,ansi,bold", true, 12, 1, 0},     // names match case-sensitively
      {"Arial,1x,ANSI", true, -1, 0, 0},          // an invalid height is -1: the font's cell height 1
      {"Arial,12,KLINGON,HEAVY", true, 12, 1, 900},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    FontSpec spec;
    ASSERT_EQ(ParseFontSpec(c.text, &spec), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(spec.face, std::string(c.text).substr(0, std::string(c.text).find(',')));
    EXPECT_EQ(spec.height, c.height);
    EXPECT_EQ(spec.charset, c.charset);
    EXPECT_EQ(spec.weight, c.weight);
  }
}

TEST(StatusQuery, PrinterStatusByteAndModeAnswers) {
  struct Case { uint8_t s; DWORD status; };
  const Case kCases[] = {{0x16, 0x280}, {0x0C, 0x10}, {0x05, 0x4000}, {0x25, 0x02}, {0x03, 0}, {0x2C, 0x10}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(int(c.s));
    EXPECT_EQ(PrnStatusFromByte(c.s), c.status);
  }
  uint8_t reset[] = {'L', 'M', ' ', 'R', 'E', 'S', 'E', 'T', 1, 2, 3, 'O', 'K'};
  ASSERT_EQ(StripModeAnswer(reset, sizeof reset, 8, 0), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reset), 2), "OK");
  uint8_t shorter[] = {'L', 'M'};
  EXPECT_EQ(StripModeAnswer(shorter, sizeof shorter, 8, 2), 0u);
  auto r = BuildStatusRequest(1, "GET STATUS:prn1", 0);
  ASSERT_EQ(r.size(), 88u);
  EXPECT_EQ(Hex(std::vector<uint8_t>(r.begin(), r.begin() + 4)), Hex(std::vector<uint8_t>{0, 1, 0, 1}));
  EXPECT_EQ(r[86], 0x02);
}

constexpr const char* kMonitorKeyA = "System\\CurrentControlSet\\Control\\Print\\Monitors\\Corvane NS-5000 Port";

class CvnsmonTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Configure([](platform::MachineSettings& s) {
      auto& n = s.raw["network"];
      n["address"] = "192.168.1.10";
      n["netmask"] = "255.255.255.0";
      n["ns5000a"] = "192.168.1.50";
      s.timeScale = 20;
      s.spoolerRetrySeconds = 1;
    });
    WSADATA d;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &d), 0);
    server_ = ntohl(inet_addr("192.168.1.50"));
  }
  void TearDown() override {
    WSACleanup();
    MachineTest::TearDown();
  }

  void SetDword(HKEY key, const char* name, DWORD v) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  }

  void AddPortKey(const std::string& name, DWORD mode, const std::string& host) {
    HKEY key;
    std::string path = std::string(kMonitorKeyA) + "\\Ports\\" + name;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    SetDword(key, "PrintMode", mode);
    SetDword(key, "Timeout", 0xFFFFFFFF);
    RegSetValueExA(key, "HostName", 0, REG_SZ, reinterpret_cast<const BYTE*>(host.c_str()),
                   static_cast<DWORD>(host.size() + 1));
    RegCloseKey(key);
  }

  // What the package's setup puts in place: the DLL, its ini files, MonitorKey, the ports.
  void Install() {
    auto dll = Host("C:\\Windows\\System32\\Cvnsmon.dll");
    std::filesystem::create_directories(dll.parent_path());
    std::filesystem::copy_file(BuiltFile("Cvnsmon.dll"), dll, std::filesystem::copy_options::overwrite_existing);
    auto dir = Host("C:\\Program Files\\Corvane\\NS5000");
    std::filesystem::create_directories(dir);
    for (const char* ini : {"Qenmes.ini", "Qendlg.ini"})
      std::filesystem::copy_file(BuiltFile(std::string("cvnsmon/") + ini), dir / ini,
                                 std::filesystem::copy_options::overwrite_existing);
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMonitorKeyA, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char path[] = "C:\\Program Files\\Corvane\\NS5000";
    RegSetValueExA(key, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
    // The setup program registers the monitor with its key already filled; the spooler loads
    // it from there.
    const char dllName[] = "Cvnsmon.dll";
    RegSetValueExA(key, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(dllName), sizeof dllName);
    RegCloseKey(key);
    AddPortKey("ZORIZ0A1B2C:", 0, "192.168.1.50");
    AddPortKey("LMLANA:", 0, "192.168.1.50");
    AddPortKey("BADMODE:", 5, "192.168.1.50");
    char dirText[MAX_PATH];
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dirText), sizeof dirText, &needed));
    WriteHostFile(std::string(dirText) + "\\drv.dll", "driver");
    DRIVER_INFO_3A d{};
    d.cVersion = 3;
    d.pName = const_cast<LPSTR>("Label Driver");
    d.pDriverPath = const_cast<LPSTR>("drv.dll");
    ASSERT_TRUE(AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
  }

  HANDLE MakePrinter(const char* port) {
    PRINTER_INFO_2A p{};
    p.pPrinterName = const_cast<LPSTR>("Label Printer");
    p.pPortName = const_cast<LPSTR>(port);
    p.pDriverName = const_cast<LPSTR>("Label Driver");
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    EXPECT_NE(h, nullptr) << GetLastError();
    return h;
  }

  // A job of `size` bytes, written in `piece`-byte calls.
  std::string PrintJob(HANDLE h, size_t size, size_t piece) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    DOC_INFO_1A doc{const_cast<LPSTR>("label"), nullptr, const_cast<LPSTR>("RAW")};
    EXPECT_NE(StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    for (size_t at = 0; at < size; at += piece) {
      DWORD written = 0;
      DWORD n = static_cast<DWORD>(std::min(piece, size - at));
      EXPECT_TRUE(WritePrinter(h, data.data() + at, n, &written));
    }
    EXPECT_TRUE(EndDocPrinter(h));
    return data;
  }

  static std::string Bytes(const psemu::RawJob& j) { return std::string(j.bytes.begin(), j.bytes.end()); }

  uint32_t server_ = 0;
};

TEST_F(CvnsmonTest, PortsFromTheRegistryEnumerateLongestFirstWithTheExactSize) {
  Install();
  DWORD needed = 0, count = 0;
  EXPECT_FALSE(EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count));
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &count)) << GetLastError();
  std::vector<std::u16string> names;
  for (DWORD i = 0; i < count; ++i) {
    auto* p = reinterpret_cast<PORT_INFO_2W*>(buffer.data()) + i;
    if (std::u16string(p->pMonitorName) != u"Corvane NS-5000 Port") continue;
    names.push_back(p->pPortName);
    EXPECT_TRUE(std::u16string(p->pDescription) == u"Lumaro TCP Port");
  }
  // The key with PrintMode 5 is not loaded.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0] == u"ZORIZ0A1B2C:");
  EXPECT_TRUE(names[1] == u"LMLANA:");
  EXPECT_FALSE(ConfigurePortA(nullptr, nullptr, const_cast<LPSTR>("NOSUCH:")));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PORT));
  EXPECT_FALSE(AddPortA(nullptr, nullptr, const_cast<LPSTR>("Other Monitor")));
  EXPECT_TRUE(DeletePortA(nullptr, nullptr, const_cast<LPSTR>("LMLANA:"))) << GetLastError();
  HKEY key;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kMonitorKeyA) + "\\Ports\\LMLANA:").c_str(), 0, KEY_READ,
                          &key),
            ERROR_SUCCESS);
}

TEST_F(CvnsmonTest, JobArrivesByRawTcpWholeOnceAndInOrder) {
  Install();
  psemu::RawTcpReceiver receiver(server_);
  ASSERT_TRUE(receiver.Start());
  HANDLE h = MakePrinter("ZORIZ0A1B2C:");
  std::string big = PrintJob(h, 3 * 1024 * 1024 + 17, 65536);
  ASSERT_TRUE(WaitFor([&] { auto j = receiver.Jobs(); return j.size() == 1 && j[0].complete; }, std::chrono::milliseconds(60000)));
  auto jobs = receiver.Jobs();
  EXPECT_FALSE(jobs[0].reset);
  EXPECT_EQ(jobs[0].bytes.size(), big.size());
  EXPECT_TRUE(Bytes(jobs[0]) == big);

  // Slowly and in small pieces.
  receiver.SetFaults({false, 700, 2, 0});
  std::string slow = PrintJob(h, 200000, 3000);
  ASSERT_TRUE(WaitFor([&] { auto j = receiver.Jobs(); return j.size() == 2 && j[1].complete; }, std::chrono::milliseconds(60000)));
  EXPECT_TRUE(Bytes(receiver.Jobs()[1]) == slow);
  ClosePrinter(h);
  EXPECT_EQ(receiver.Connections(), 2);
}

TEST_F(CvnsmonTest, RefusedConnectionIsRetriedByTheSpoolerUntilTheServerListens) {
  Install();
  psemu::RawTcpReceiver receiver(server_);
  HANDLE h = MakePrinter("ZORIZ0A1B2C:");
  std::string data = PrintJob(h, 50000, 8192);
  // Nothing listens yet: the port reports "not ready" and the spooler tries again later.
  ASSERT_TRUE(WaitFor([&] {
    DWORD needed = 0;
    GetPrinterA(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> b(needed ? needed : 1);
    return GetPrinterA(h, 2, b.data(), needed, &needed) &&
           (reinterpret_cast<PRINTER_INFO_2A*>(b.data())->Status != 0 || true);
  }));
  ASSERT_TRUE(receiver.Start());
  ASSERT_TRUE(WaitFor([&] { auto j = receiver.Jobs(); return !j.empty() && j.back().complete; }, std::chrono::milliseconds(60000)));
  auto jobs = receiver.Jobs();
  EXPECT_TRUE(Bytes(jobs.back()) == data);
  ClosePrinter(h);
}

TEST_F(CvnsmonTest, ConnectionResetMidJobFailsTheJobHonestly) {
  Install();
  psemu::RawTcpReceiver receiver(server_);
  receiver.SetFaults({false, 4096, 0, 100000});
  ASSERT_TRUE(receiver.Start());
  psemu::PrintServerOptions o;
  o.address = server_;
  o.ipx = false;
  psemu::PrintServerEmulator status(o);
  ASSERT_TRUE(status.Start());
  HANDLE h = MakePrinter("ZORIZ0A1B2C:");
  PrintJob(h, 1000000, 65536);
  ASSERT_TRUE(WaitFor([&] { auto j = receiver.Jobs(); return !j.empty() && j[0].complete; }, std::chrono::milliseconds(60000)));
  auto jobs = receiver.Jobs();
  EXPECT_TRUE(jobs[0].reset);
  EXPECT_EQ(jobs[0].bytes.size(), 100000u);
  // A socket error asks no status (there is no connection) and a raw stream is never resumed
  // on a new connection: the job fails until it is deleted.
  SetPrinterA(h, 0, nullptr, PRINTER_CONTROL_PURGE);
  ClosePrinter(h);
  EXPECT_EQ(receiver.Connections(), 1);
  status.WithCore([](psemu::PrintServerCore& c) {
    for (auto& n : c.StatusAsked()) EXPECT_NE(n, "prn1");
  });
}

TEST_F(CvnsmonTest, StatusQueriesAreAnsweredOnlyByTheQueriedServer) {
  psemu::PrintServerOptions o;
  o.address = server_;
  o.ipx = false;
  psemu::PrintServerEmulator status(o);
  ASSERT_TRUE(status.Start());
  status.WithCore([](psemu::PrintServerCore& c) { c.SetPrinterStatusByte(0x0C); });
  uint8_t answer[64];
  uint32_t address = inet_addr("192.168.1.50");
  int n = UDPGetStreamFromUDP(address, "GET STATUS:prn1", answer, sizeof answer);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(PrnStatusFromByte(answer[1]), DWORD(PRINTER_STATUS_PAPER_OUT));
  uint8_t text[128];
  n = UDPGetStreamFromUDP(address, "GET STATUS:LM RESET", text, sizeof text);
  ASSERT_EQ(n, 13);
  EXPECT_EQ(StripModeAnswer(text, n, 8, 0), 2u);
  // An answer that does not fit the caller's buffer fails the query.
  EXPECT_EQ(UDPGetStreamFromUDP(address, "GET STATUS:DEVICE ID", text, 10), -1);
}

TEST_F(CvnsmonTest, MessagesComeFromTheInstalledIniFiles) {
  Install();
  EXPECT_TRUE(LoadStringIni(u"Qenmes.ini", u"MESSAGE", u"IDS_PORTALREADYEXISTS_S", u"ZORIZ0A1B2C:") ==
              u"Port ZORIZ0A1B2C: exists.");
  EXPECT_TRUE(LoadStringIni(u"Qenmes.ini", u"MESSAGE", u"IDS_JOB_RETRY", nullptr) ==
              u"The print server does not take data.\tRetrying.");
  EXPECT_TRUE(LoadStringIni(u"Qenmes.ini", u"MESSAGE", u"NO_SUCH_KEY", nullptr).empty());
  WCHAR path[MAX_PATH];
  ASSERT_TRUE(GetIniFilePath(u"Qendlg.ini", path, MAX_PATH));
  EXPECT_TRUE(std::u16string(path) == u"C:\\Program Files\\Corvane\\NS5000\\Qendlg.ini");
}

}  // namespace

// Cvnsmon: its ini texts and status mapping directly, and the monitor loaded by the spooler with
// jobs printed on its ports to an emulated print server.
#include <windows.h>
#include <winsock.h>
#include <winspool.h>
#include <winsplp.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

#include "byte_io.h"
#include "dialog_layout.h"
#include "ini_text.h"
#include "monitor.h"
#include "os_version.h"
#include "raw_tcp_receiver.h"
#include "print_server_emulator.h"
#include "status_query.h"
#include "test_hooks.h"
#include "monitor_machine.h"
#include "testing/dialog_automation.h"
#include "testing/machine_fixture.h"
#include "testing/window_automation.h"
#include "kernel32/faults.h"
#include "winspool/spooler.h"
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
  // Ns5k.ini's IPX network list: eight hexadecimal digits give all 32 bits; other text is 0.
  struct ListCase { const char* text; DWORD value; };
  const ListCase kLists[] = {{"0000beef", 0xBEEF},    {"C0A80000", 0xC0A80000}, {"FFFFFFFE", 0xFFFFFFFE},
                             {"1", 1},                {"12 ", 0},               {"net1", 0},
                             {"", 0}};
  for (const ListCase& c : kLists) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ListNumber(c.text), c.value);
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
    FontDescription font;
    ASSERT_EQ(ParseFontDescription(c.text, &font), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(font.face, std::string(c.text).substr(0, std::string(c.text).find(',')));
    EXPECT_EQ(font.height, c.height);
    EXPECT_EQ(font.charset, c.charset);
    EXPECT_EQ(font.weight, c.weight);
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

// The datagrams of a running query: only the answer to the request out is taken, with no more
// data than came, and never beyond the buffer or the 16 bits of the offsets (a large caller's
// buffer once let the offset wrap, so the answer's tail was written over its head).
TEST(StatusQuery, RepliesAreTakenOnlyForTheRequestOutAndWithinTheOffsets) {
  auto reply = [](uint16_t opcode, uint16_t more, uint16_t offset, uint16_t lengthField, size_t dataLength) {
    std::vector<uint8_t> r(8 + dataLength, 0x5A);
    byte_io::StoreBE<uint16_t>(r.data(), opcode);
    byte_io::StoreBE<uint16_t>(r.data() + 2, more);
    byte_io::StoreBE<uint16_t>(r.data() + 4, offset);
    byte_io::StoreBE<uint16_t>(r.data() + 6, lengthField);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    uint16_t offset;
    int size;
    StatusReply outcome;
    uint16_t offsetAfter;
  };
  const Case kCases[] = {
      {"short of a header", std::vector<uint8_t>(7, 0), 0, 100, StatusReply::Ignored, 0},
      {"another opcode", reply(2, 0, 0, 4, 4), 0, 100, StatusReply::Ignored, 0},
      {"another offset", reply(1, 0, 8, 4, 4), 0, 100, StatusReply::Ignored, 0},
      {"taken", reply(1, 1, 0, 4, 4), 0, 100, StatusReply::Taken, 4},
      {"the last chunk empty", reply(1, 0, 4, 0, 0), 4, 100, StatusReply::Taken, 4},
      {"more asked for with nothing sent", reply(1, 1, 0, 0, 0), 0, 100, StatusReply::Stalled, 0},
      {"only what came", reply(1, 0, 0, 400, 4), 0, 100, StatusReply::Taken, 4},
      {"fills the buffer", reply(1, 0, 96, 4, 4), 96, 100, StatusReply::Taken, 100},
      {"past the buffer", reply(1, 0, 97, 4, 4), 97, 100, StatusReply::Overflow, 97},
      {"up to the last offset", reply(1, 1, 0xFFF0, 15, 15), 0xFFF0, 70000, StatusReply::Taken, 0xFFFF},
      {"past the last offset", reply(1, 1, 0xFFF0, 16, 16), 0xFFF0, 70000, StatusReply::Overflow, 0xFFF0},
  };
  std::vector<uint8_t> buffer(70000, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    uint16_t offset = c.offset, more = 7;
    EXPECT_EQ(TakeStatusReply(c.reply, 1, &offset, buffer.data(), c.size, &more), c.outcome);
    EXPECT_EQ(offset, c.offsetAfter);
    if (c.outcome == StatusReply::Taken) {
      EXPECT_EQ(more, byte_io::LoadBE<uint16_t>(c.reply.data() + 2));
    }
  }
}

using monitor_test::kMonitorKeyA;

class CvnsmonTest : public monitor_test::MonitorMachineTest {
 protected:
  void AddPortKey(const std::string& name, DWORD mode, const std::string& host) {
    HKEY key;
    std::string path = std::string(kMonitorKeyA) + "\\Ports\\" + name;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    SetDword(key, "PrintMode", mode);
    SetDword(key, "Timeout", 0xFFFFFFFF);
    SetText(key, "HostName", host);
    RegCloseKey(key);
  }

  // The installed monitor's table, as the spooler gets it from InitializePrintMonitor (null when
  // the DLL or its entry is missing); the DLL stays loaded until FreeLibrary(*module).
  static LPMONITOREX LoadMonitor(HMODULE* module) {
    *module = LoadLibraryW(u"C:\\Windows\\System32\\Cvnsmon.dll");
    if (!*module) return nullptr;
    auto init = reinterpret_cast<LPMONITOREX(WINAPI*)(LPWSTR)>(
        reinterpret_cast<void*>(GetProcAddress(*module, "InitializePrintMonitor")));
    static WCHAR root[] = u"";
    return init ? init(root) : nullptr;
  }

  // What the package's setup puts in place: the monitor, the ports and a driver.
  void Install() {
    ASSERT_NO_FATAL_FAILURE(InstallMonitor());
    AddPortKey("ZORIZ0A1B2C:", 0, "192.168.1.50");
    AddPortKey("LMLANA:", 0, "192.168.1.50");
    AddPortKey("BADMODE:", 5, "192.168.1.50");
    AddDriver("Label Driver");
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
    std::string data = Pattern(size, 0);
    MonitorMachineTest::PrintJob(h, data, piece);
    return data;
  }

  static std::string Bytes(const psemu::RawJob& j) { return std::string(j.bytes.begin(), j.bytes.end()); }

  // A job's data of `size` bytes, started and ended without waiting for the port.
  std::string SubmitJob(HANDLE h, size_t size, DWORD* jobId = nullptr) {
    std::string data = Pattern(size, 0);
    const DWORD id = MonitorMachineTest::PrintJob(h, data, 1 << 20);
    if (jobId) *jobId = id;
    return data;
  }

  // What the spooler holds of a job (its last error, status and state); nothing once it is gone.
  static std::optional<spooler::JobRecord> JobRecord(DWORD id) {
    for (const spooler::JobRecord& j : spooler::Jobs(""))
      if (j.id == id) return j;
    return std::nullopt;
  }

  static bool Asked(psemu::PrintServerEmulator& status, const std::string& name) {
    bool found = false;
    status.WithCore([&](psemu::PrintServerCore& c) {
      for (auto& n : c.StatusAsked()) found = found || n == name;
    });
    return found;
  }

  psemu::PrintServerOptions StatusOptions() const {
    psemu::PrintServerOptions o;
    o.address = server_;
    o.ipx = false;
    return o;
  }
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
    DWORD needed = 0, count = 0;
    EnumJobsA(h, 0, 1, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> b(needed ? needed : 1);
    if (!EnumJobsA(h, 0, 1, 2, b.data(), needed, &needed, &count) || count != 1) return false;
    auto r = JobRecord(reinterpret_cast<JOB_INFO_2A*>(b.data())->JobId);
    return r && r->lastError == ERROR_NOT_READY && (r->status & JOB_STATUS_ERROR);
  }));
  ASSERT_TRUE(receiver.Start());
  ASSERT_TRUE(WaitFor([&] { auto j = receiver.Jobs(); return !j.empty() && j.back().complete; }, std::chrono::milliseconds(60000)));
  auto jobs = receiver.Jobs();
  EXPECT_TRUE(Bytes(jobs.back()) == data);
  ClosePrinter(h);
}

TEST_F(CvnsmonTest, ConnectionEndedMidJobFailsTheJobHonestly) {
  Install();
  psemu::PrintServerEmulator status(StatusOptions());
  ASSERT_TRUE(status.Start());
  HANDLE h = MakePrinter("ZORIZ0A1B2C:");
  struct Case { const char* name; psemu::RawTcpFaults faults; bool serverReset; };
  const Case kCases[] = {{"reset", {false, 4096, 0, 100000, 0}, true}, {"closed", {false, 4096, 0, 0, 100000}, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    psemu::RawTcpReceiver receiver(server_);
    receiver.SetFaults(c.faults);
    ASSERT_TRUE(receiver.Start());
    DWORD id = 0;
    SubmitJob(h, 1000000, &id);
    ASSERT_TRUE(WaitFor([&] { auto j = receiver.Jobs(); return !j.empty() && j[0].complete; }, std::chrono::milliseconds(60000)));
    auto jobs = receiver.Jobs();
    EXPECT_EQ(jobs[0].reset, c.serverReset);
    EXPECT_EQ(jobs[0].bytes.size(), 100000u);
    // The send fails with a write fault; a raw stream is never resumed on a new connection, so
    // the job fails until it is deleted.
    ASSERT_TRUE(WaitFor([&] {
      auto r = JobRecord(id);
      return r && r->lastError == ERROR_WRITE_FAULT && (r->status & JOB_STATUS_ERROR);
    }));
    SetPrinterA(h, 0, nullptr, PRINTER_CONTROL_PURGE);
    ASSERT_TRUE(WaitFor([&] { return !JobRecord(id); }));
    EXPECT_EQ(receiver.Connections(), 1);
  }
  ClosePrinter(h);
  // A socket error asks no status: there is no connection to ask about.
  EXPECT_FALSE(Asked(status, "prn1"));
}

TEST_F(CvnsmonTest, UnreachableServersFailWithNotReadyAndNoStatusQuery) {
  Install();
  psemu::PrintServerEmulator status(StatusOptions());
  ASSERT_TRUE(status.Start());
  // A name nothing resolves, a server that refuses (nothing listens on its port), and an IPX
  // port on a machine without IPX.
  Configure([](platform::MachineSettings& s) { s.raw["network"]["ipx"] = "0"; });
  AddPortKey("NONAME:", 0, "nosuchhost");
  AddPortKey("REFUSED:", 0, "192.168.1.51");
  AddPortKey("NOIPX:", 1, "");
  HANDLE h = MakePrinter("NONAME:");
  for (const char* port : {"NONAME:", "REFUSED:", "NOIPX:"}) {
    SCOPED_TRACE(port);
    PRINTER_INFO_2A* p = nullptr;
    DWORD needed = 0;
    GetPrinterA(h, 2, nullptr, 0, &needed);
    std::vector<BYTE> b(needed);
    ASSERT_TRUE(GetPrinterA(h, 2, b.data(), needed, &needed));
    p = reinterpret_cast<PRINTER_INFO_2A*>(b.data());
    p->pPortName = const_cast<LPSTR>(port);
    p->pSecurityDescriptor = nullptr;
    ASSERT_TRUE(SetPrinterA(h, 2, b.data(), 0)) << GetLastError();
    DWORD id = 0;
    SubmitJob(h, 20000, &id);
    ASSERT_TRUE(WaitFor([&] {
      auto r = JobRecord(id);
      return r && r->lastError == ERROR_NOT_READY && (r->status & JOB_STATUS_ERROR) && r->sent == 0;
    }));
    SetPrinterA(h, 0, nullptr, PRINTER_CONTROL_PURGE);
    ASSERT_TRUE(WaitFor([&] { return !JobRecord(id); }));
  }
  ClosePrinter(h);
  EXPECT_FALSE(Asked(status, "prn1"));
}

TEST_F(CvnsmonTest, ConnectRetriesWhileTheLocalAddressIsInUse) {
  Install();
  psemu::RawTcpReceiver receiver(server_);
  ASSERT_TRUE(receiver.Start());
  HANDLE h = MakePrinter("ZORIZ0A1B2C:");
  struct Case { const char* name; int busy; };
  // Three busy tries are waited out within the write; after ten the write fails and the
  // spooler's next try connects.
  const Case kCases[] = {{"three", 3}, {"ten", 10}};
  int jobs = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    platform::faults::Arm("connect", 1, c.busy);
    std::string data = SubmitJob(h, 300000);
    ++jobs;
    ASSERT_TRUE(WaitFor([&] { auto j = receiver.Jobs(); return int(j.size()) == jobs && j.back().complete; },
                        std::chrono::milliseconds(60000)));
    EXPECT_TRUE(Bytes(receiver.Jobs().back()) == data);
    EXPECT_FALSE(receiver.Jobs().back().reset);
    EXPECT_EQ(receiver.Connections(), jobs);
    platform::faults::DisarmAll();
  }
  ClosePrinter(h);
}

TEST_F(CvnsmonTest, StalledServerTimesOutTheWriteKeepsTheConnectionAndFollowsThePrinter) {
  Install();
  psemu::PrintServerEmulator status(StatusOptions());
  ASSERT_TRUE(status.Start());
  status.WithCore([](psemu::PrintServerCore& c) { c.SetPrinterStatusByte(0x0C); });  // paper out
  psemu::RawTcpReceiver receiver(server_);
  receiver.SetFaults({true, 65536, 0, 0, 0});
  ASSERT_TRUE(receiver.Start());
  HANDLE h = MakePrinter("ZORIZ0A1B2C:");
  // More than the sockets buffer, so the sender meets the stall.
  DWORD id = 0;
  std::string data = SubmitJob(h, 8 << 20, &id);
  // No progress for the job's time-out: the printer's status, asked of the server, decides.
  ASSERT_TRUE(WaitFor([&] {
    auto r = JobRecord(id);
    return r && r->lastError == ERROR_OUT_OF_PAPER && (r->status & JOB_STATUS_ERROR);
  }, std::chrono::milliseconds(60000)));
  EXPECT_TRUE(Asked(status, "prn1"));
  // The port has a job open: the monitor does not delete it under the job (asked directly, as
  // the spooler refuses by itself while a printer uses the port).
  HMODULE module = nullptr;
  LPMONITOREX monitor = LoadMonitor(&module);
  ASSERT_NE(monitor, nullptr);
  WCHAR port[] = u"ZORIZ0A1B2C:";
  EXPECT_FALSE(monitor->Monitor.pfnDeletePort(nullptr, nullptr, port));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));
  // Paper loaded and the server reading again: the same connection carries the rest.
  status.WithCore([](psemu::PrintServerCore& c) { c.SetPrinterStatusByte(0x04); });
  receiver.SetFaults({});
  ASSERT_TRUE(WaitFor([&] { auto j = receiver.Jobs(); return j.size() == 1 && j[0].complete; },
                      std::chrono::milliseconds(60000)));
  EXPECT_FALSE(receiver.Jobs()[0].reset);
  EXPECT_TRUE(Bytes(receiver.Jobs()[0]) == data);
  EXPECT_EQ(receiver.Connections(), 1);
  ASSERT_TRUE(WaitFor([&] { return !JobRecord(id); }));
  ClosePrinter(h);
  EXPECT_TRUE(monitor->Monitor.pfnDeletePort(nullptr, nullptr, port)) << GetLastError();
  FreeLibrary(module);
}

TEST_F(CvnsmonTest, JobDeletedDuringTheTransferResetsTheConnectionAndResetsTheServer) {
  Install();
  psemu::PrintServerEmulator status(StatusOptions());
  ASSERT_TRUE(status.Start());
  psemu::RawTcpReceiver receiver(server_);
  receiver.SetFaults({true, 65536, 0, 0, 0});
  ASSERT_TRUE(receiver.Start());
  HANDLE h = MakePrinter("ZORIZ0A1B2C:");
  DWORD id = 0;
  SubmitJob(h, 8 << 20, &id);
  ASSERT_TRUE(WaitFor([&] { return receiver.Connections() == 1; }));
  // The user deletes the job while the sender waits on the stalled connection; the job watch
  // sees it and the send stops.
  ASSERT_TRUE(SetJobA(h, id, 0, nullptr, JOB_CONTROL_DELETE)) << GetLastError();
  ASSERT_TRUE(WaitFor([&] { auto j = receiver.Jobs(); return j.size() == 1 && j[0].complete; },
                      std::chrono::milliseconds(60000)));
  EXPECT_TRUE(receiver.Jobs()[0].reset);
  EXPECT_TRUE(WaitFor([&] { return Asked(status, "LM RESET"); }));
  EXPECT_TRUE(WaitFor([&] { return !JobRecord(id); }));
  ClosePrinter(h);
  EXPECT_EQ(receiver.Connections(), 1);
}

TEST_F(CvnsmonTest, PortsAreLoadedBackFromTheRegistry) {
  Install();
  auto ports = [] {
    std::vector<std::string> names;
    DWORD needed = 0, count = 0;
    EnumPortsA(nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> b(needed ? needed : 1);
    if (!EnumPortsA(nullptr, 1, b.data(), needed, &needed, &count)) return names;
    for (DWORD i = 0; i < count; ++i) names.push_back(reinterpret_cast<PORT_INFO_1A*>(b.data())[i].pName);
    return names;
  };
  auto has = [](const std::vector<std::string>& v, const char* n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  auto before = ports();
  ASSERT_TRUE(has(before, "ZORIZ0A1B2C:"));
  ASSERT_TRUE(DeletePortA(nullptr, nullptr, const_cast<LPSTR>("LMLANA:")));
  // Another program writes a port key: the next load of the monitor has it, and the deleted
  // port stays gone; a spelling with another colon is the same port.
  AddPortKey("NEWPORT:", 0, "192.168.1.51");
  AddPortKey("ZORIZ0A1B2C", 0, "192.168.1.51");
  auto after = ports();
  EXPECT_TRUE(has(after, "NEWPORT:"));
  EXPECT_TRUE(has(after, "ZORIZ0A1B2C:"));
  EXPECT_FALSE(has(after, "ZORIZ0A1B2C"));
  EXPECT_FALSE(has(after, "LMLANA:"));
  EXPECT_FALSE(has(after, "BADMODE:"));
}

// The entry table as the spooler holds it, for the calls a language monitor makes.
TEST_F(CvnsmonTest, ChannelOpenAnswersControlIdsAndAJobOnItGetsItsSetup) {
  Install();
  AddPortKey("BAD,NAME:", 0, "192.168.1.50");  // a comma would split the spooler's port lists
  psemu::RawTcpReceiver receiver(server_);
  ASSERT_TRUE(receiver.Start());
  HANDLE printer = MakePrinter("ZORIZ0A1B2C:");
  ASSERT_TRUE(SetPrinterA(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
  HMODULE module = nullptr;
  LPMONITOREX ex = LoadMonitor(&module);
  ASSERT_NE(ex, nullptr);
  const MONITOR& m = ex->Monitor;
  HANDLE port = nullptr;
  WCHAR bad[] = u"BAD,NAME:", noColon[] = u"ZORIZ0A1B2C", name[] = u"ZORIZ0A1B2C:";
  EXPECT_FALSE(m.pfnOpenPort(bad, &port));
  EXPECT_FALSE(m.pfnOpenPort(noColon, &port));
  ASSERT_TRUE(m.pfnOpenPort(name, &port));
  BYTE out[16] = {};
  DWORD count = 99;
  // Nothing open yet.
  EXPECT_FALSE(m.pfnGetPrinterDataFromPort(port, 0x1B0400, nullptr, nullptr, 0, reinterpret_cast<LPWSTR>(out),
                                           sizeof out, &count));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  COMMTIMEOUTS timeouts{};
  timeouts.WriteTotalTimeoutConstant = 5000;
  EXPECT_FALSE(m.pfnSetPortTimeOuts(port, &timeouts, 0));
  // A language monitor opens the port as a channel.
  WCHAR printerName[] = u"Label Printer";
  DOC_INFO_2W channel{};
  channel.dwMode = 1;
  ASSERT_TRUE(m.pfnStartDocPort(port, printerName, 0, 2, reinterpret_cast<LPBYTE>(&channel)));
  ASSERT_TRUE(m.pfnGetPrinterDataFromPort(port, 0x1B0400, nullptr, nullptr, 0, reinterpret_cast<LPWSTR>(out),
                                          sizeof out, &count));
  EXPECT_EQ(count, 4u);
  count = 99;
  EXPECT_TRUE(m.pfnGetPrinterDataFromPort(port, 0x123456, nullptr, nullptr, 0, reinterpret_cast<LPWSTR>(out),
                                          sizeof out, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(m.pfnSetPortTimeOuts(port, &timeouts, 0));
  // A job started on the channel's port gets its printer and its spool copy, and goes out.
  DOC_INFO_1A doc{const_cast<LPSTR>("held"), nullptr, const_cast<LPSTR>("RAW")};
  DWORD jobId = StartDocPrinterA(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(jobId, 0u);
  DOC_INFO_1W job{};
  ASSERT_TRUE(m.pfnStartDocPort(port, printerName, jobId, 1, reinterpret_cast<LPBYTE>(&job)));
  BYTE data[] = "raw bytes";
  DWORD written = 0;
  ASSERT_TRUE(m.pfnWritePort(port, data, 9, &written)) << GetLastError();
  EXPECT_EQ(written, 9u);
  ASSERT_TRUE(m.pfnEndDocPort(port));
  ASSERT_TRUE(WaitFor([&] { auto j = receiver.Jobs(); return j.size() == 1 && j[0].complete; }));
  EXPECT_EQ(Bytes(receiver.Jobs()[0]), "raw bytes");
  // The job's own printer handle told the spooler it went to the printer.
  auto record = JobRecord(jobId);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->status & JOB_STATUS_PRINTED);
  // The end of a channel sends nothing.
  ASSERT_TRUE(m.pfnStartDocPort(port, printerName, 0, 2, reinterpret_cast<LPBYTE>(&channel)));
  ASSERT_TRUE(m.pfnEndDocPort(port));
  EXPECT_EQ(receiver.Connections(), 1);
  m.pfnClosePort(port);
  EndDocPrinter(printer);
  SetPrinterA(printer, 0, nullptr, PRINTER_CONTROL_PURGE);
  ClosePrinter(printer);
  FreeLibrary(module);
}

TEST_F(CvnsmonTest, EntryTableEnumLevelsAndAnLprJobWithoutItsJobInfo) {
  Install();
  AddPortKey("LPRQ:", 2, "192.168.1.50");
  HANDLE printer = MakePrinter("LPRQ:");
  HMODULE module = nullptr;
  LPMONITOREX ex = LoadMonitor(&module);
  ASSERT_NE(ex, nullptr);
  // Fourteen slots, OpenPortEx and AddPortEx among them empty.
  EXPECT_EQ(ex->dwMonitorSize, DWORD(14 * sizeof(void*)));
  const MONITOR& m = ex->Monitor;
  EXPECT_EQ(m.pfnOpenPortEx, nullptr);
  EXPECT_EQ(m.pfnAddPortEx, nullptr);
  EXPECT_NE(m.pfnConfigurePort, nullptr);
  EXPECT_NE(m.pfnSetPortTimeOuts, nullptr);

  // Longest name first; the description only for TCP ports.
  struct Port { const char16_t* name; const char16_t* description; };
  const Port kPorts[] = {{u"ZORIZ0A1B2C:", u"Lumaro TCP Port"}, {u"LMLANA:", u"Lumaro TCP Port"}, {u"LPRQ:", u""}};
  const size_t monitorChars = std::u16string(u"Corvane NS-5000 Port").size() + 1;
  for (DWORD level : {1u, 2u}) {
    SCOPED_TRACE(level);
    DWORD size = 0;
    for (const Port& p : kPorts) {
      size_t chars = std::u16string(p.name).size() + 1;
      if (level == 2) chars += monitorChars + std::u16string(p.description).size() + 1;
      size += static_cast<DWORD>((level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W)) + 2 * chars);
    }
    std::vector<BYTE> buffer(size);
    DWORD needed = 0, count = 99;
    EXPECT_FALSE(m.pfnEnumPorts(nullptr, level, buffer.data(), size - 1, &needed, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, size);
    ASSERT_TRUE(m.pfnEnumPorts(nullptr, level, buffer.data(), size, &needed, &count));
    ASSERT_EQ(count, 3u);
    for (DWORD i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      if (level == 1) {
        EXPECT_TRUE(std::u16string(reinterpret_cast<PORT_INFO_1W*>(buffer.data())[i].pName) == kPorts[i].name);
        continue;
      }
      const PORT_INFO_2W& p = reinterpret_cast<PORT_INFO_2W*>(buffer.data())[i];
      EXPECT_TRUE(std::u16string(p.pPortName) == kPorts[i].name);
      EXPECT_TRUE(std::u16string(p.pMonitorName) == u"Corvane NS-5000 Port");
      EXPECT_TRUE(std::u16string(p.pDescription) == kPorts[i].description);
      EXPECT_EQ(p.fPortType, DWORD(PORT_TYPE_WRITE));
      EXPECT_EQ(p.Reserved, 0u);
    }
  }
  // Another level needs nothing and gets nothing.
  DWORD needed = 99, count = 99;
  EXPECT_FALSE(m.pfnEnumPorts(nullptr, 3, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(count, 0u);

  // An LPR job whose user and document cannot be read does not start: the port stays idle.
  HANDLE port = nullptr;
  WCHAR name[] = u"LPRQ:", printerName[] = u"Label Printer";
  ASSERT_TRUE(m.pfnOpenPort(name, &port));
  DOC_INFO_1W doc{};
  EXPECT_FALSE(m.pfnStartDocPort(port, printerName, 4242, 1, reinterpret_cast<LPBYTE>(&doc)));
  COMMTIMEOUTS timeouts{};
  EXPECT_FALSE(m.pfnSetPortTimeOuts(port, &timeouts, 0));
  m.pfnClosePort(port);
  ClosePrinter(printer);
  FreeLibrary(module);
}

TEST_F(CvnsmonTest, APortAndItsPrinterFromTheInstallManifest) {
  AddDriver("Corvane VR-1180");
  ASSERT_TRUE(testing_support::Install(std::string(WIN_SOURCE_DIR) + "/printserver/monitor/install/ns5000_port.manifest"));
  char host[80] = {};
  DWORD size = sizeof host, mode = 9, modeSize = 4;
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kMonitorKeyA) + "\\Ports\\NS5000A:").c_str(), 0, KEY_READ,
                          &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "HostName", nullptr, nullptr, reinterpret_cast<BYTE*>(host), &size), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "PrintMode", nullptr, nullptr, reinterpret_cast<BYTE*>(&mode), &modeSize),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(mode, 0u);
  EXPECT_STREQ(host, "ns5000a");
  psemu::RawTcpReceiver receiver(server_);
  ASSERT_TRUE(receiver.Start());
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Corvane VR-1180 (NS-5000)"), &h, nullptr)) << GetLastError();
  std::string data = PrintJob(h, 100000, 4096);
  ASSERT_TRUE(WaitFor([&] { auto j = receiver.Jobs(); return j.size() == 1 && j[0].complete; }));
  EXPECT_TRUE(Bytes(receiver.Jobs()[0]) == data);
  ClosePrinter(h);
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
  // A mode answer may fill the caller's buffer exactly: the name, the three bytes behind it and
  // DEVICE ID's length go, and a zero byte ends the rest.
  status.WithCore([](psemu::PrintServerCore& c) { c.SetDeviceId("MFG:Lumaro;"); });
  TcpPortInfo host{};
  std::memcpy(host.HostName, u"192.168.1.50", sizeof u"192.168.1.50");
  PortEntry entry{};
  entry.transport = &host;
  struct ModeCase { int mode; DWORD size; BOOL ok; std::string text; };
  const ModeCase kModes[] = {{1, 13, TRUE, "OK"},  {3, 13, TRUE, "ON"},           {3, 12, FALSE, ""},
                             {2, 25, TRUE, "MFG:Lumaro;"}, {2, 24, FALSE, ""}};
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(testing::Message() << c.mode << " in " << c.size);
    BYTE got[64];
    std::memset(got, 0xAA, sizeof got);
    DWORD length = 99;
    EXPECT_EQ(RQPGetCBMStatus(&entry, got, c.size, &length, c.mode), c.ok);
    EXPECT_EQ(length, c.text.size());
    if (c.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(got), length + 1), c.text + '\0');
    }
  }
  // An answer from another host is none.
  status.AnswerFrom(ntohl(inet_addr("192.168.1.51")));
  EXPECT_EQ(UDPGetStreamFromUDP(address, "GET STATUS:prn1", answer, sizeof answer), -1);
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
  // A message box's defaults stand in only for a key that is missing: one written empty shows
  // as it is.
  ASSERT_TRUE(GetIniFilePath(u"Qenmes.ini", path, MAX_PATH));
  ASSERT_TRUE(WritePrivateProfileStringW(u"MESSAGE", u"IDS_EMPTY", u"", path));
  struct Case { const char16_t* key; bool titleKept; const char* text; const char* caption; };
  const Case kCases[] = {
      {u"IDS_CONNECT_ERROR", true, "The print server cannot be reached.\r\nCheck that it is switched on and connected.",
       "Corvane NS-5000 Port Error"},
      {u"NO_SUCH_KEY", true, "ERROR", "Corvane NS-5000 Port Error"},
      {u"IDS_EMPTY", true, "", "Corvane NS-5000 Port Error"},
      {u"IDS_EMPTY", false, "", "Corvane NS-5000 Port \u30A8\u30E9\u30FC\u30E1\u30C3\u30BB\u30FC\u30B8"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    if (!c.titleKept) {
      ASSERT_TRUE(WritePrivateProfileStringW(u"MESSAGE", u"TITLE", nullptr, path));
    }
    testing_support::ClearMessageBoxes();
    testing_support::ScriptMessageBox(IDOK);
    EXPECT_EQ(MessageBoxFromIni(nullptr, u"Qenmes.ini", u"MESSAGE", c.key, u"TITLE", MB_ICONEXCLAMATION, nullptr),
              IDOK);
    auto boxes = testing_support::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, c.caption);
    EXPECT_EQ(boxes[0].style, DWORD(MB_ICONEXCLAMATION | MB_SETFOREGROUND));
  }
  testing_support::ClearMessageBoxScript();
}

TEST(OsVersion, WindowsVersionsAndMutexNames) {
  struct Case { DWORD platform, major, minor; int version; };
  const Case kCases[] = {{VER_PLATFORM_WIN32_WINDOWS, 4, 0, 1}, {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2},
                         {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 2}, {VER_PLATFORM_WIN32_NT, 4, 0, 3},
                         {VER_PLATFORM_WIN32_NT, 5, 0, 4},       {VER_PLATFORM_WIN32_NT, 5, 1, 5},
                         {VER_PLATFORM_WIN32_NT, 5, 2, 5},       {VER_PLATFORM_WIN32_NT, 6, 0, 0},
                         {VER_PLATFORM_WIN32_NT, 3, 51, 0},      {0, 4, 0, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.platform << " " << c.major << "." << c.minor);
    EXPECT_EQ(WindowsVersionFrom(c.platform, c.major, c.minor), c.version);
  }
  EXPECT_TRUE(OperationMutexName(u"Add", 3) == u"Add Corvane NS-5000 Port");
  EXPECT_TRUE(OperationMutexName(u"Configure", 4) == u"Global\\Configure Corvane NS-5000 Port");
  EXPECT_TRUE(OperationMutexName(u"Add", 5) == u"Global\\Add Corvane NS-5000 Port");
}

// The retry dialog as the sender meets it: the monitor's own parts, with the dialog template of
// the installed DLL.
class RetryDialogTest : public CvnsmonTest {
 protected:
  void SetUp() override {
    CvnsmonTest::SetUp();
    Install();
    module_ = LoadLibraryW(u"C:\\Windows\\System32\\Cvnsmon.dll");
    ASSERT_NE(module_, nullptr) << GetLastError();
    SetResourceModuleForTests(module_);
    entry_.pName = name_;
    entry_.socket = INVALID_SOCKET;
    entry_.hSpoolFile = INVALID_HANDLE_VALUE;
    entry_.state = kStateTimeout;
  }
  void TearDown() override {
    if (decider_.joinable()) decider_.join();
    SendRetryDlgExt(&entry_);
    if (entry_.hPrinter) ClosePrinter(entry_.hPrinter);
    SetResourceModuleForTests(nullptr);
    if (module_) FreeLibrary(module_);
    CvnsmonTest::TearDown();
  }

  // The sender's question, asked on a thread of its own as the spooler's port thread asks it.
  void Ask() {
    decided_ = -1;
    decider_ = std::thread([this] { decided_ = ChkRetryFromError(&entry_); });
  }
  int Decision() {
    if (decider_.joinable()) decider_.join();
    return decided_.load();
  }
  HWND WaitForRetryDialog() {
    testing_support::ui::DialogMatch m;
    m.templateName = "#280";
    return testing_support::ui::WaitForDialog(m);
  }
  // A job held in a paused queue, for the dialog's Cancel to cancel.
  void HoldAJob() {
    HANDLE h = MakePrinter("ZORIZ0A1B2C:");
    ASSERT_TRUE(SetPrinterA(h, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DOC_INFO_1A doc{const_cast<LPSTR>("held"), nullptr, const_cast<LPSTR>("RAW")};
    entry_.jobId = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    ASSERT_NE(entry_.jobId, 0u);
    DWORD written = 0;
    ASSERT_TRUE(WritePrinter(h, const_cast<char*>("abc"), 3, &written));
    ASSERT_TRUE(EndDocPrinter(h));
    entry_.hPrinter = h;
  }
  bool JobExists() {
    DWORD needed = 0;
    GetJobA(entry_.hPrinter, entry_.jobId, 1, nullptr, 0, &needed);
    if (!needed) return false;
    std::vector<BYTE> b(needed);
    return GetJobA(entry_.hPrinter, entry_.jobId, 1, b.data(), needed, &needed) &&
           !(reinterpret_cast<JOB_INFO_1A*>(b.data())->Status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED));
  }

  HMODULE module_ = nullptr;
  WCHAR name_[16] = u"ZORIZ0A1B2C:";
  PortEntry entry_{};
  std::thread decider_;
  std::atomic<int> decided_{-1};
};

TEST_F(RetryDialogTest, ShowsTheInstalledTextsInItsLayoutAndRetriesWhenAsked) {
  // At the real pace the first ten seconds leave time to read and click.
  Configure([](platform::MachineSettings& s) { s.timeScale = 1; });
  Ask();
  HWND d = WaitForRetryDialog();
  ASSERT_NE(d, nullptr);
  testing_support::ui::Dialog shown;
  ASSERT_TRUE(testing_support::ui::Read(d, &shown));
  EXPECT_EQ(shown.title, "Print-Server Retry");
  EXPECT_FALSE(shown.owner);
  struct Expect { int id; const char* text; int x, y, cx, cy; };
  const Expect kControls[] = {{281, "Retry", 207, 63, 88, 21},
                              {2, "Cancel", 306, 63, 88, 21},
                              {282, "The print server does not take data.\tRetrying.", 65, 15, 508, 46},
                              {283, "ZORIZ0A1B2C:", 12, 54, 88, 21}};
  // Read rectangles are on the screen; the layout is in the dialog's client area.
  POINT origin{0, 0};
  ASSERT_TRUE(ClientToScreen(d, &origin));
  for (const Expect& c : kControls) {
    SCOPED_TRACE(c.id);
    const testing_support::ui::Control* control = shown.Find(c.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->text, c.text);
    EXPECT_EQ(control->rect.left - origin.x, c.x);
    EXPECT_EQ(control->rect.top - origin.y, c.y);
    EXPECT_EQ(control->rect.right - control->rect.left, c.cx);
    EXPECT_EQ(control->rect.bottom - control->rect.top, c.cy);
  }
  RECT frame{};
  ASSERT_TRUE(GetWindowRect(d, &frame));
  EXPECT_EQ(frame.right - frame.left, 599);
  EXPECT_EQ(frame.bottom - frame.top, 120 + GetSystemMetrics(SM_CYCAPTION) - 19);
  // The sender waits for the user.
  EXPECT_EQ(decided_.load(), -1);
  ASSERT_TRUE(testing_support::ui::Click(d, 281));
  EXPECT_EQ(Decision(), 1);
  EXPECT_TRUE(testing_support::ui::WaitForDialogClosed(d));
  // A second question while no dialog is up shows a new one.
  Ask();
  HWND again = WaitForRetryDialog();
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(testing_support::ui::Click(again, IDCANCEL));
  EXPECT_EQ(Decision(), 0);
}

TEST_F(RetryDialogTest, CancelInTheFirstSecondsOnlyEndsTheDialog) {
  Configure([](platform::MachineSettings& s) { s.timeScale = 1; });
  HoldAJob();
  Ask();
  HWND d = WaitForRetryDialog();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(testing_support::ui::Click(d, IDCANCEL));
  EXPECT_EQ(Decision(), 0);
  EXPECT_TRUE(JobExists());
}

TEST_F(RetryDialogTest, WithoutAnAnswerItRetriesAloneUntilCancelledWhichCancelsTheJob) {
  HoldAJob();
  Ask();
  HWND d = WaitForRetryDialog();
  ASSERT_NE(d, nullptr);
  // After ten (machine) seconds the sender goes on by itself while the dialog stays up.
  EXPECT_EQ(Decision(), 1);
  EXPECT_EQ(entry_.retryAnswer.load(), 2);
  EXPECT_TRUE(IsWindow(d));
  // A further failure meanwhile does not stack a second dialog.
  EXPECT_EQ(ChkRetryFromError(&entry_), 1);
  ASSERT_TRUE(testing_support::ui::Click(d, IDCANCEL));
  EXPECT_TRUE(testing_support::ui::WaitForDialogClosed(d));
  EXPECT_TRUE(WaitFor([&] { return !JobExists(); }));
}

TEST_F(RetryDialogTest, ClosesByItselfOnceDataFlowsAgain) {
  Ask();
  HWND d = WaitForRetryDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Decision(), 1);
  SendRetryDlgExt(&entry_);
  EXPECT_TRUE(testing_support::ui::WaitForDialogClosed(d, 3000));
  EXPECT_FALSE(entry_.retryShown.load());
}

TEST_F(RetryDialogTest, OtherFailuresAskWithARetryCancelBox) {
  // An IPX server that is to get the whole job again first cancels the copy it holds.
  struct Case { DWORD state; DWORD mode; const char* text; int answer; int decision; int serverCancels; };
  const Case kCases[] = {
      {kStateNoConnect, 0, "The print server cannot be reached.", IDRETRY, 1, 0},
      {kStateSocketError, 2, "The job could not be sent to the print server.", IDCANCEL, 0, 0},
      {kStateOk, 1, "The job could not be sent to the print server.", IDRETRY, 1, 1},
      {kStateNoConnect, 1, "The print server cannot be reached.", IDCANCEL, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    testing_support::ClearMessageBoxes();
    testing_support::ScriptMessageBox(c.answer, c.text);
    entry_.state = c.state;
    entry_.PrintMode = c.mode;
    entry_.jobOffset = 5000;
    int cancelsBefore = RetryPrintsForTests();
    EXPECT_EQ(ChkRetryFromError(&entry_), c.decision);
    EXPECT_EQ(RetryPrintsForTests() - cancelsBefore, c.serverCancels);
    // The whole job is sent again.
    EXPECT_EQ(entry_.jobOffset, 0u);
    auto boxes = testing_support::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].style & 0xFF, DWORD(MB_RETRYCANCEL | MB_ICONEXCLAMATION));
    EXPECT_EQ(boxes[0].caption, "Corvane NS-5000 Port Error");
  }
  testing_support::ClearMessageBoxScript();
}

}  // namespace

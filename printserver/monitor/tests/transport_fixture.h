// A machine with Cvnsmon installed as the package's setup leaves it, an LPR and an IPX port, a
// printer on each and two emulated print servers' addresses; jobs are printed through the
// spooler as an application prints them.
#pragma once

#include <windows.h>
#include <winsock.h>
#include <winspool.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/machine_fixture.h"

namespace transport_test {

inline constexpr const char* kMonitorKeyA = "System\\CurrentControlSet\\Control\\Print\\Monitors\\Corvane NS-5000 Port";
inline constexpr const char* kLprPort = "LPRPS01:";
inline constexpr const char* kIpxPort = "IPXPS01:";

class TransportTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Configure([](platform::MachineSettings& s) {
      auto& n = s.raw["network"];
      n["address"] = "192.168.1.10";
      n["netmask"] = "255.255.255.0";
      n["ns5000a"] = "192.168.1.50";
      n["ns5000b"] = "192.168.1.51";
      s.timeScale = 20;
      s.spoolerRetrySeconds = 1;
    });
    WSADATA d;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &d), 0);
    server_ = ntohl(inet_addr("192.168.1.50"));
    foreign_ = ntohl(inet_addr("192.168.1.51"));
  }
  void TearDown() override {
    for (HANDLE h : printers_) ClosePrinter(h);
    WSACleanup();
    MachineTest::TearDown();
  }

  static void SetDword(HKEY key, const char* name, DWORD v) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  }
  static void SetText(HKEY key, const char* name, const std::string& v) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() + 1));
  }

  HKEY PortKey(const std::string& name) {
    HKEY key = nullptr;
    std::string path = std::string(kMonitorKeyA) + "\\Ports\\" + name;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }

  void AddLprPortKey(const std::string& name, const std::string& host, const std::string& queue, DWORD nonRfc = 0) {
    HKEY key = PortKey(name);
    SetDword(key, "PrintMode", 2);
    SetDword(key, "Timeout", 900000);
    SetText(key, "HostName", host);
    SetText(key, "PortName", queue);
    SetDword(key, "NonRFCPorts", nonRfc);
    RegCloseKey(key);
  }

  // The server's node is its IPX address on the machine's network: 00 00 and its IPv4 address.
  void AddIpxPortKey(const std::string& name, uint32_t server, DWORD tries, DWORD waitMs) {
    HKEY key = PortKey(name);
    SetDword(key, "PrintMode", 1);
    SetDword(key, "Timeout", 180000);
    BYTE node[6] = {0, 0, BYTE(server >> 24), BYTE(server >> 16), BYTE(server >> 8), BYTE(server)};
    RegSetValueExA(key, "Ethernet", 0, REG_BINARY, node, 6);
    SetDword(key, "GetCmdRetry", tries);
    SetDword(key, "GetCmdTmout", waitMs);
    RegCloseKey(key);
  }

  // What the package's setup puts in place: the DLL, its ini files, MonitorKey, a driver.
  void Install() {
    auto dll = Host("C:\\Windows\\System32\\Cvnsmon.dll");
    std::filesystem::create_directories(dll.parent_path());
    std::filesystem::copy_file(testing_support::BuiltFile("Cvnsmon.dll"), dll,
                               std::filesystem::copy_options::overwrite_existing);
    auto dir = Host("C:\\Program Files\\Corvane\\NS5000");
    std::filesystem::create_directories(dir);
    for (const char* ini : {"Qenmes.ini", "Qendlg.ini"})
      std::filesystem::copy_file(testing_support::BuiltFile(std::string("cvnsmon/") + ini), dir / ini,
                                 std::filesystem::copy_options::overwrite_existing);
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMonitorKeyA, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    SetText(key, "InstallPath", "C:\\Program Files\\Corvane\\NS5000");
    SetText(key, "Driver", "Cvnsmon.dll");
    RegCloseKey(key);
    char dirText[MAX_PATH];
    DWORD needed = 0;
    ASSERT_TRUE(
        GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dirText), sizeof dirText, &needed));
    WriteHostFile(std::string(dirText) + "\\drv.dll", "driver");
    DRIVER_INFO_3A d{};
    d.cVersion = 3;
    d.pName = const_cast<LPSTR>("Label Driver");
    d.pDriverPath = const_cast<LPSTR>("drv.dll");
    ASSERT_TRUE(AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
  }

  HANDLE MakePrinter(const char* name, const char* port) {
    PRINTER_INFO_2A p{};
    p.pPrinterName = const_cast<LPSTR>(name);
    p.pPortName = const_cast<LPSTR>(port);
    p.pDriverName = const_cast<LPSTR>("Label Driver");
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    EXPECT_NE(h, nullptr) << GetLastError();
    if (h) printers_.push_back(h);
    return h;
  }

  static std::string Pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7 + seed) & 0xFF);
    return data;
  }

  // Prints `data` in `piece`-byte calls as a document of that name; the job's id.
  DWORD PrintJob(HANDLE h, const std::string& data, size_t piece, const char* document = "label") {
    DOC_INFO_1A doc{const_cast<LPSTR>(document), nullptr, const_cast<LPSTR>("RAW")};
    DWORD id = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(id, 0u);
    for (size_t at = 0; at < data.size(); at += piece) {
      DWORD written = 0;
      DWORD n = static_cast<DWORD>(std::min(piece, data.size() - at));
      EXPECT_TRUE(WritePrinter(h, const_cast<char*>(data.data()) + at, n, &written));
    }
    EXPECT_TRUE(EndDocPrinter(h));
    return id;
  }

  static DWORD JobsQueued(HANDLE h) {
    DWORD needed = 0, count = 0;
    EnumJobsA(h, 0, 100, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> b(needed ? needed : 1);
    if (!EnumJobsA(h, 0, 100, 1, b.data(), needed, &needed, &count)) return 0;
    return count;
  }

  static bool WaitQueueEmpty(HANDLE h, std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
    return testing_support::WaitFor([&] { return JobsQueued(h) == 0; }, timeout);
  }

  uint32_t server_ = 0;
  uint32_t foreign_ = 0;
  std::vector<HANDLE> printers_;
};

}  // namespace transport_test

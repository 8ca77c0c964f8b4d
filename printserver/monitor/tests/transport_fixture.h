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

#include "monitor_machine.h"
#include "testing/machine_fixture.h"

namespace transport_test {

using monitor_test::kMonitorKeyA;
inline constexpr const char* kLprPort = "LPRPS01:";
inline constexpr const char* kIpxPort = "IPXPS01:";

class TransportTest : public monitor_test::MonitorMachineTest {
 protected:
  void SetUp() override {
    MonitorMachineTest::SetUp();
    foreign_ = ntohl(inet_addr("192.168.1.51"));
  }
  void TearDown() override {
    for (HANDLE h : printers_) ClosePrinter(h);
    MonitorMachineTest::TearDown();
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

  // What the package's setup puts in place: the monitor and a driver.
  void Install() {
    ASSERT_NO_FATAL_FAILURE(InstallMonitor());
    AddDriver("Label Driver");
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

  uint32_t foreign_ = 0;
  std::vector<HANDLE> printers_;
};

}  // namespace transport_test

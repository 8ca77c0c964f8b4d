// The machine Cvnsmon's tests run on: its own address and two emulated print servers' on one
// network, time running 20 times fast, WinSock started, and Cvnsmon installed as the package's
// setup leaves it with a graphics driver stand-in to print RAW data through.
#pragma once

#include <windows.h>
#include <winsock.h>
#include <winspool.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "testing/machine_fixture.h"

namespace monitor_test {

inline constexpr const char* kMonitorKeyA = "System\\CurrentControlSet\\Control\\Print\\Monitors\\Corvane NS-5000 Port";

class MonitorMachineTest : public testing_support::MachineTest {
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
  }
  void TearDown() override {
    WSACleanup();
    MachineTest::TearDown();
  }

  static void SetDword(HKEY key, const char* name, DWORD v) {
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  }
  static void SetText(HKEY key, const char* name, const std::string& v) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() + 1));
  }

  // What the package's setup puts in place for the monitor: the DLL, its ini files and
  // MonitorKey with the install path and the DLL's name, from which the spooler loads it.
  void InstallMonitor() {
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
  }

  // A graphics driver stand-in under this name: the tests print RAW data.
  void AddDriver(const char* name) {
    char dirText[MAX_PATH];
    DWORD needed = 0;
    ASSERT_TRUE(
        GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dirText), sizeof dirText, &needed));
    WriteHostFile(std::string(dirText) + "\\drv.dll", "driver");
    DRIVER_INFO_3A d{};
    d.cVersion = 3;
    d.pName = const_cast<LPSTR>(name);
    d.pDriverPath = const_cast<LPSTR>("drv.dll");
    ASSERT_TRUE(AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) << GetLastError();
  }

  // Job data of `size` bytes that no shift of a few bytes would leave the same.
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

  uint32_t server_ = 0;
};

}  // namespace monitor_test

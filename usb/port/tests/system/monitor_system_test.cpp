// The monitor DLLs as the spooler loads them, on a machine whose USB bus has printers plugged in
// through the device host: ports appear with plug and stay after unplug, the texts come from the
// resource DLLs, and the management calls reach the monitor through the printing API.
#include <windows.h>
#include <dbt.h>
#include <winspool.h>
#include <winsplp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "kernel32/text.h"
#include "system_fixture.h"

using namespace usbport_system;

TEST_F(MonitorSystemTest, PluggedPrinterGetsAPortThatOutlivesTheUnplug) {
  UseGenericDriver();
  size_t first = Plug("A12345678");
  Install("lmusbp2.ini");
  // The generic driver answers none of the name queries: the product is unknown, the serial
  // comes from the device path.
  auto port = FindPort("LMUSB(--A12345678):");
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->monitor, "Lumaro USB PORT");
  EXPECT_EQ(port->description, "Corvane USB Monitor");
  std::string key = "System\\CurrentControlSet\\control\\Print\\Monitors\\LM/DQ USB Interface\\LMUSB(--A12345678):";
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  char path[300]{};
  DWORD size = sizeof path - 1, type = 0;
  EXPECT_EQ(RegQueryValueExA(k, "pInterface", nullptr, &type, reinterpret_cast<LPBYTE>(path), &size), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(std::string(path), "\\\\?\\usb#vid_f0e1&pid_2003#a12345678#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");

  // AddPort rescans: a printer plugged in meanwhile gets its port.
  Plug("B12345678");
  EXPECT_TRUE(AddPortA(nullptr, nullptr, const_cast<LPSTR>(kNtName)));
  EXPECT_TRUE(FindPort("LMUSB(--B12345678):").has_value());
  Unplug(first);
  EXPECT_TRUE(FindPort("LMUSB(--A12345678):").has_value());
  EXPECT_TRUE(FindPort("LMUSB(--B12345678):").has_value());
}

// Whether this machine's window system delivers device-change broadcasts at all: a window of
// the test's own registered for the generic class, and a device plugged in.
bool BroadcastsReachWindows(MonitorSystemTest* test, const std::function<void()>& plug) {
  static bool got = false;
  got = false;
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_DEVICECHANGE) got = true;
    return DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = reinterpret_cast<LPCWSTR>(u"probe");
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowW(wc.lpszClassName, reinterpret_cast<LPCWSTR>(u""), 0, 0, 0, 0, 0, nullptr, nullptr,
                            nullptr, nullptr);
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = 0x20;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
  HDEVNOTIFY n = RegisterDeviceNotificationW(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  plug();
  WaitFor(
      [&] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        return got;
      },
      std::chrono::seconds(3));
  UnregisterDeviceNotification(n);
  DestroyWindow(hwnd);
  (void)test;
  return got;
}

TEST_F(MonitorSystemTest, DeviceChangeNoticeBindsANewPrinter) {
  UseGenericDriver();
  Install("lmusbp2.ini");
  ASSERT_FALSE(FindPort("LMUSB(--C12345678):").has_value());
  ASSERT_TRUE(BroadcastsReachWindows(this, [&] { Plug("P12345678"); })) << "no WM_DEVICECHANGE reached a window";
  // A printer plugged in while the monitor runs gets its port through the notice alone.
  Plug("C12345678");
  EXPECT_TRUE(WaitFor([&] { return FindPort("LMUSB(--C12345678):").has_value(); }));
}

TEST_F(MonitorSystemTest, WithoutTheResourceDllTheDefaultTextsApply) {
  UseGenericDriver();
  Plug("A12345678");
  Install("lmusbp2.ini", "lmusbp2r.dll");
  auto port = FindPort("LMUSB(--A12345678):");
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->monitor, "Lumaro USB PORT");
  EXPECT_EQ(port->description, "Corvane USB Monitor");
  // Nothing can be configured, and with no text nothing is shown.
  LPMONITOREX ex = NtTable();
  ASSERT_NE(ex, nullptr);
  std::u16string name = u"LMUSB(--A12345678):";
  EXPECT_FALSE(ex->Monitor.pfnConfigurePort(nullptr, nullptr, reinterpret_cast<LPWSTR>(name.data())));
}

TEST_F(MonitorSystemTest, DeletePortThroughTheSpooler) {
  UseGenericDriver();
  std::string ports = "System\\CurrentControlSet\\control\\Print\\Monitors\\LM/DQ USB Interface";
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (ports + "\\LMUSB(VR-1180-C12345678):").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(k, "pProductName", 0, REG_SZ, reinterpret_cast<const BYTE*>("VR-1180"), 8);
  RegCloseKey(k);
  Install("lmusbp2.ini");
  std::string all;
  for (auto& p : Ports()) all += p.name + " ";
  ASSERT_TRUE(FindPort("LMUSB(VR-1180-C12345678):").has_value()) << all;
  // The router sends the call to the monitor that listed the port, not to the one its entry
  // names as pMonitorName.
  EXPECT_TRUE(DeletePortA(nullptr, nullptr, const_cast<LPSTR>("LMUSB(VR-1180-C12345678):"))) << GetLastError();
  EXPECT_FALSE(FindPort("LMUSB(VR-1180-C12345678):").has_value());
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ports.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
}

TEST_F(MonitorSystemTest, NineXMonitorHasTheInstallPortFirst) {
  UseGenericDriver();
  Configure([](platform::MachineSettings& s) { s.version = platform::WindowsVersion::Win98; });
  Install("LMUSBP.ini");
  auto ports = Ports();
  auto at = std::find_if(ports.begin(), ports.end(), [](const Port& p) { return p.name == "LMUSB:"; });
  ASSERT_NE(at, ports.end());
  EXPECT_EQ(at->description, "For install only");
  EXPECT_EQ(at->monitor, "Corvane Monitor");
  HMODULE module = LoadLibraryA("LMUSBP.dll");
  ASSERT_NE(module, nullptr);
  auto init = reinterpret_cast<PFN_InitializeMonitorEx>(GetProcAddress(module, "InitializeMonitorEx"));
  ASSERT_NE(init, nullptr);
  MONITOR9X table{};
  ASSERT_TRUE(init(nullptr, &table));
  for (void* slot : {(void*)table.pfnEnumPorts, (void*)table.pfnOpenPort, (void*)table.pfnStartDocPort,
                     (void*)table.pfnWritePort, (void*)table.pfnReadPort, (void*)table.pfnEndDocPort,
                     (void*)table.pfnClosePort, (void*)table.pfnAddPort, (void*)table.pfnConfigurePort,
                     (void*)table.pfnDeletePort, (void*)table.pfnGetPrinterDataFromPort,
                     (void*)table.pfnSetPortTimeOuts})
    EXPECT_NE(slot, nullptr);
  EXPECT_EQ(table.pfnOpenPortEx, nullptr);
  EXPECT_FALSE(table.pfnDeletePort(nullptr, nullptr, const_cast<LPSTR>("LMUSB:")));
  EXPECT_TRUE(table.pfnDeletePort(nullptr, nullptr, const_cast<LPSTR>("LMUSB(none-0):")));
  FreeLibrary(module);
}

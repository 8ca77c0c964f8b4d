// LMUSBP on a Windows 98 machine, loaded by the spooler, with printers plugged in and bound by
// LMUsb: the configure dialog driven as a user drives it, DeletePort in each of its cases with
// its message boxes answered, and jobs on the install port taking the first free printer.
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>

#include <gtest/gtest.h>

#include <thread>

#include "testing/dialog_automation.h"
#include "testing/window_automation.h"
#include "system_fixture.h"
#include "usb_printer.h"

using namespace usbport_system;

namespace {

namespace ui = testing_support::ui;

const char kPortA[] = "LMUSB(VR-1180-A11800001):";
const char kPortB[] = "LMUSB(VR-300-B30000001):";
const std::string kPortsKey = "System\\CurrentControlSet\\control\\Print\\Ports\\";

class NineXSystemTest : public MonitorSystemTest {
 protected:
  void SetUp() override {
    MonitorSystemTest::SetUp();
    Configure([](platform::MachineSettings& s) { s.version = platform::WindowsVersion::Win98; });
  }
  void TearDown() override {
    testing_support::ClearMessageBoxScript();
    MonitorSystemTest::TearDown();
  }
  std::shared_ptr<printer::UsbPrinter> PlugPrinter(const char* model, const char* serial) {
    printer::UsbPrinterConfig config;
    config.model = printer::FindUsbModel(model);
    config.serial = serial;
    auto p = std::make_shared<printer::UsbPrinter>(config);
    PlugDevice(p, serial);
    return p;
  }
  // LMUsb, two printers, then the monitor, which finds them at its start. The monitor's table is
  // taken before any port is open: initialising the module again restarts the monitor.
  void SetUpChain() {
    Install("lmusb_driver.ini");
    a_ = PlugPrinter("VR-1180", "A11800001");
    b_ = PlugPrinter("VR-300", "B30000001");
    Install("LMUSBP.ini");
    HMODULE module = GetModuleHandleA("LMUSBP.dll");
    ASSERT_NE(module, nullptr);
    auto init = reinterpret_cast<PFN_InitializeMonitorEx>(GetProcAddress(module, "InitializeMonitorEx"));
    ASSERT_NE(init, nullptr);
    ASSERT_TRUE(init(nullptr, &table_));
    ASSERT_TRUE(FindPort(kPortA).has_value());
    ASSERT_TRUE(FindPort(kPortB).has_value());
  }
  std::optional<DWORD> StoredTimeout(const std::string& port) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kPortsKey + port).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
      return std::nullopt;
    DWORD v = 0, type = 0, size = sizeof v;
    LSTATUS st = RegQueryValueExA(k, "dwTimeOut", nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size);
    RegCloseKey(k);
    if (st != ERROR_SUCCESS) return std::nullopt;
    return v;
  }
  // ConfigurePort through the printing API on a thread of its own (the dialog is modal), the
  // dialog driven from this one by `drive`.
  BOOL Configure9x(const std::string& port, const std::function<void(HWND)>& drive) {
    BOOL result = FALSE;
    std::thread t([&] { result = ConfigurePortA(nullptr, nullptr, const_cast<LPSTR>(port.c_str())); });
    ui::DialogMatch match;
    match.templateName = "#1000";
    HWND dialog = ui::WaitForDialog(match);
    EXPECT_NE(dialog, nullptr);
    if (!dialog) {
      // Ends the dialog whatever it is titled, so that the thread returns.
      for (const testing_support::WindowInfo& w : testing_support::MachineWindows())
        if (w.className == "#32770") ui::PressEscape(w.hwnd);
    }
    if (dialog) drive(dialog);
    t.join();
    return result;
  }
  BOOL PrintRaw(const std::string& printerName, const std::string& data) {
    HANDLE h = nullptr;
    if (!OpenPrinterA(const_cast<LPSTR>(printerName.c_str()), &h, nullptr)) return FALSE;
    DOC_INFO_1A doc{const_cast<LPSTR>("raw"), nullptr, const_cast<LPSTR>("RAW")};
    DWORD written = 0;
    BOOL ok = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc)) != 0 &&
              WritePrinter(h, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), &written) &&
              EndDocPrinter(h);
    ClosePrinter(h);  // waits for the job
    return ok;
  }
  void MakePrinter(const char* name, const char* port) {
    char dir[MAX_PATH];
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed));
    WriteHostFile(std::string(dir) + "\\drv.dll", "driver");
    DRIVER_INFO_3A d{};
    d.cVersion = 0;
    d.pName = const_cast<LPSTR>("Raw Driver");
    d.pDriverPath = const_cast<LPSTR>("drv.dll");
    AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&d));
    PRINTER_INFO_2A p{};
    p.pPrinterName = const_cast<LPSTR>(name);
    p.pPortName = const_cast<LPSTR>(port);
    p.pDriverName = const_cast<LPSTR>("Raw Driver");
    HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    ASSERT_NE(h, nullptr) << GetLastError();
    ClosePrinter(h);
  }
  static std::string Got(const printer::UsbPrinter& p) {
    std::vector<uint8_t> r = p.Received();
    return std::string(r.begin(), r.end());
  }

  std::shared_ptr<printer::UsbPrinter> a_, b_;
  MONITOR9X table_{};
};

TEST_F(NineXSystemTest, ConfigureDialogStoresTheTimeOutClampedToItsRange) {
  SetUpChain();
  struct Case {
    const char* typed;
    DWORD stored;
  };
  const Case kCases[] = {{"90", 60000}, {"2", 5000}, {"17", 17000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.typed);
    EXPECT_TRUE(Configure9x(kPortA, [&](HWND dialog) {
      ui::Dialog d;
      ASSERT_TRUE(ui::Read(dialog, &d));
      EXPECT_EQ(d.templateName, "#1000");
      EXPECT_EQ(d.title, kPortA);  // the port's name is the dialog's caption
      ASSERT_NE(d.Find(1002), nullptr);
      EXPECT_EQ(d.Find(1002)->text, "VR-1180");
      EXPECT_EQ(d.Find(1001)->text, "A11800001");
      EXPECT_TRUE(d.Find(1003)->enabled);
      EXPECT_EQ(d.Find(1004)->min, 5);
      EXPECT_EQ(d.Find(1004)->max, 60);
      EXPECT_TRUE(ui::ReplaceText(dialog, 1003, c.typed));
      EXPECT_TRUE(ui::Click(dialog, IDOK));
    })) << GetLastError();
    EXPECT_EQ(StoredTimeout(kPortA), c.stored);
  }
  // Cancel changes nothing.
  EXPECT_TRUE(Configure9x(kPortA, [&](HWND dialog) {
    EXPECT_TRUE(ui::ReplaceText(dialog, 1003, "30"));
    EXPECT_TRUE(ui::Click(dialog, IDCANCEL));
  }));
  EXPECT_EQ(StoredTimeout(kPortA), 17000u);
}

TEST_F(NineXSystemTest, TheInstallPortsDialogShowsItsDescriptionWithNothingToChange) {
  SetUpChain();
  EXPECT_TRUE(Configure9x("LMUSB:", [&](HWND dialog) {
    ui::Dialog d;
    ASSERT_TRUE(ui::Read(dialog, &d));
    EXPECT_EQ(d.Find(1002)->text, "For install only");
    EXPECT_EQ(d.Find(1001)->text, "");
    EXPECT_FALSE(d.Find(1003)->enabled);
    EXPECT_FALSE(d.Find(1004)->enabled);
    EXPECT_FALSE(d.Find(IDOK)->enabled);
    EXPECT_TRUE(ui::Click(dialog, IDCANCEL));
  }));
  EXPECT_FALSE(StoredTimeout("LMUSB:").has_value());
}

TEST_F(NineXSystemTest, DeletePortInEachCase) {
  // A port of the registry whose printer was never seen: no device path.
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kPortsKey + "LMUSB(old-X00000001):").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  SetUpChain();
  ASSERT_TRUE(FindPort("LMUSB(old-X00000001):").has_value());
  // Unknown names are the monitor's to answer; the router knows no such port.
  EXPECT_TRUE(table_.pfnDeletePort(nullptr, nullptr, const_cast<LPSTR>("LMUSB(none-0):")));
  EXPECT_FALSE(DeletePortA(nullptr, nullptr, const_cast<LPSTR>("LMUSB:")));
  // Without a device path the record goes, its key stays.
  EXPECT_TRUE(DeletePortA(nullptr, nullptr, const_cast<LPSTR>("LMUSB(old-X00000001):")));
  EXPECT_FALSE(FindPort("LMUSB(old-X00000001):").has_value());
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kPortsKey + "LMUSB(old-X00000001):").c_str(), 0, KEY_READ, &k),
            ERROR_SUCCESS);
  RegCloseKey(k);

  // A started port: the warning, and nothing deleted.
  HANDLE port = nullptr;
  ASSERT_TRUE(table_.pfnOpenPort(const_cast<LPSTR>(kPortA), &port));
  ASSERT_TRUE(table_.pfnStartDocPort(port, nullptr, 1, 1, nullptr)) << GetLastError();
  testing_support::ClearMessageBoxes();
  testing_support::ScriptMessageBox(IDOK, "being printed");
  EXPECT_FALSE(DeletePortA(nullptr, nullptr, const_cast<LPSTR>(kPortA)));
  auto shown = testing_support::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].style, UINT(MB_ICONWARNING | MB_OKCANCEL));
  EXPECT_EQ(shown[0].caption, kPortA);
  EXPECT_TRUE(table_.pfnEndDocPort(port));
  EXPECT_TRUE(table_.pfnClosePort(port));

  // Any other port: the question; OK answers TRUE, Cancel FALSE, and the port stays either way.
  struct Case {
    int answer;
    BOOL result;
  };
  for (const Case& c : {Case{IDOK, TRUE}, Case{IDCANCEL, FALSE}}) {
    SCOPED_TRACE(c.answer);
    testing_support::ClearMessageBoxes();
    testing_support::ScriptMessageBox(c.answer, "Keep it?");
    EXPECT_EQ(DeletePortA(nullptr, nullptr, const_cast<LPSTR>(kPortB)), c.result);
    ASSERT_EQ(testing_support::MessageBoxesShown().size(), 1u);
    EXPECT_EQ(testing_support::MessageBoxesShown()[0].style & MB_TYPEMASK, UINT(MB_OKCANCEL));
    EXPECT_TRUE(FindPort(kPortB).has_value());
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kPortsKey + kPortB).c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
  }
}

TEST_F(NineXSystemTest, AJobOnTheInstallPortTakesTheFirstFreePrinter) {
  SetUpChain();
  MakePrinter("Install Printer", "LMUSB:");
  // The printers' ports in the monitor's order, after the install port.
  std::vector<std::string> order;
  for (const Port& p : Ports())
    if (p.name == kPortA || p.name == kPortB) order.push_back(p.name);
  ASSERT_EQ(order.size(), 2u);
  auto& first = order[0] == kPortA ? a_ : b_;
  auto& second = order[0] == kPortA ? b_ : a_;

  ASSERT_TRUE(PrintRaw("Install Printer", "to the first"));
  EXPECT_EQ(Got(*first), "to the first");
  EXPECT_EQ(Got(*second), "");

  // The first printer busy with a job of its own port: the next job takes the other one.
  HANDLE port = nullptr;
  ASSERT_TRUE(table_.pfnOpenPort(const_cast<LPSTR>(order[0].c_str()), &port));
  ASSERT_TRUE(table_.pfnStartDocPort(port, nullptr, 2, 1, nullptr)) << GetLastError();
  ASSERT_TRUE(PrintRaw("Install Printer", "to the second"));
  EXPECT_EQ(Got(*second), "to the second");
  EXPECT_EQ(Got(*first), "to the first");
  EXPECT_TRUE(table_.pfnEndDocPort(port));
  EXPECT_TRUE(table_.pfnClosePort(port));

  // Given back at EndDocPort: free again, the first printer takes the next job.
  ASSERT_TRUE(PrintRaw("Install Printer", " again"));
  EXPECT_EQ(Got(*first), "to the first again");
}

}  // namespace

// The exports of the USB port monitors. Built twice: lmusbp2.dll, the wide-character monitor of
// Windows 2000/XP (InitializePrintMonitor and its MONITOREX), and, with LMUSBP_9X, LMUSBP.dll,
// the 8-bit monitor of Windows 95/98/Me (InitializeMonitorEx filling the 13-slot table).
#ifdef LMUSBP_9X
#define WINSPOOL_MONITOR_9X
#endif
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>
#include <commctrl.h>

#include <new>

#include "usb/port/notice_window.h"
#include "usb/port/port_monitor.h"

namespace {

using namespace usbport;

#ifdef LMUSBP_9X
using TSTR = LPSTR;
constexpr const MonitorBuild& kBuild = k9xBuild;
constexpr bool kWide = false;
#else
using TSTR = LPWSTR;
constexpr const MonitorBuild& kBuild = kNtBuild;
constexpr bool kWide = true;
#endif

HINSTANCE ownModule = nullptr;
HMODULE resourceDll = nullptr;
UsbMonitor* monitor = nullptr;  // made at the first initialisation, freed at process detach
// 9x: the slot the configure dialog finds its fields in.
DWORD dialogSlot = TLS_OUT_OF_INDEXES;

// A name from the spooler; the 8-bit build's characters become the low bytes of wide ones.
Text FromT(TSTR s) {
  Text t;
  if (s)
    for (; *s; ++s) t += static_cast<char16_t>(kWide ? *s : static_cast<unsigned char>(*s));
  return t;
}

std::string Narrow(const Text& t) {
  std::string s;
  for (char16_t c : t) s += static_cast<char>(c & 0xFF);
  return s;
}

// A text of the resource DLL, else of this module (which carries none), else the default.
Text LoadText(UINT id, const Text& fallback) {
  for (HMODULE m : {resourceDll, static_cast<HMODULE>(ownModule)}) {
    if (!m) continue;
    WCHAR buf[512];
    int n = LoadStringW(m, id, buf, 512);
    if (n > 0) return Text(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n));
  }
  return fallback;
}

class Win32Ui : public MonitorUi {
 public:
  int ShowMessage(HWND owner, const Text& text, const Text& caption, UINT style) override {
    if (kWide)
      return MessageBoxW(owner, reinterpret_cast<LPCWSTR>(text.c_str()), reinterpret_cast<LPCWSTR>(caption.c_str()),
                         style);
    return MessageBoxA(owner, Narrow(text).c_str(), Narrow(caption).c_str(), style);
  }
  // Dialog 1000 of the resource DLL, modal to the given window; IDOK or IDCANCEL, -1 when it
  // could not be shown.
  int ConfigureDialog(HWND owner, ConfigureFields& fields) override;
};

#ifdef LMUSBP_9X
// Control ids of dialog 1000.
constexpr int kIdSerial = 1001, kIdProduct = 1002, kIdTimeout = 1003, kIdUpDown = 1004;

// The configure dialog finds its fields through the thread's slot, set at WM_INITDIALOG.
INT_PTR CALLBACK ConfigureDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* fields = static_cast<MonitorUi::ConfigureFields*>(TlsGetValue(dialogSlot));
  switch (message) {
    case WM_INITDIALOG: {
      fields = reinterpret_cast<MonitorUi::ConfigureFields*>(lParam);
      TlsSetValue(dialogSlot, fields);
      SetWindowTextA(dialog, Narrow(fields->title).c_str());
      SetDlgItemTextA(dialog, kIdProduct, Narrow(fields->product).c_str());
      SetDlgItemTextA(dialog, kIdSerial, Narrow(fields->serial).c_str());
      SendDlgItemMessageA(dialog, kIdUpDown, UDM_SETRANGE, 0, MAKELONG(60, 5));
      SetDlgItemInt(dialog, kIdTimeout, fields->seconds, FALSE);
      if (fields->readOnly) {
        // The install port borrows another printer's time-out: nothing to change here.
        EnableWindow(GetDlgItem(dialog, kIdTimeout), FALSE);
        EnableWindow(GetDlgItem(dialog, kIdUpDown), FALSE);
        EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
      }
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK && fields) {
        BOOL translated = FALSE;
        UINT seconds = GetDlgItemInt(dialog, kIdTimeout, &translated, FALSE);
        // An empty or unreadable field keeps the time-out; the monitor clamps what was entered.
        if (translated) fields->seconds = seconds;
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

int Win32Ui::ConfigureDialog(HWND owner, ConfigureFields& fields) {
  if (!resourceDll || dialogSlot == TLS_OUT_OF_INDEXES) return -1;
  InitCommonControls();  // the up-down control of the dialog
  void* before = TlsGetValue(dialogSlot);
  INT_PTR result = DialogBoxParamA(resourceDll, MAKEINTRESOURCEA(1000), owner, ConfigureDialogProc,
                                   reinterpret_cast<LPARAM>(&fields));
  TlsSetValue(dialogSlot, before);
  if (result == IDOK || result == IDCANCEL) return static_cast<int>(result);
  return -1;
}
#else
// The NT monitor has no configure dialog.
int Win32Ui::ConfigureDialog(HWND, ConfigureFields&) { return -1; }
#endif

Win32Ui ui;

BOOL WINAPI LmEnumPorts(TSTR, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed, LPDWORD returned) {
  return monitor->EnumPorts(level, kWide, ports, size, needed, returned);
}
BOOL WINAPI LmOpenPort(TSTR name, PHANDLE handle) { return monitor->OpenPort(FromT(name), handle); }
BOOL WINAPI LmStartDocPort(HANDLE port, TSTR, DWORD, DWORD, LPBYTE) { return monitor->StartDocPort(port); }
BOOL WINAPI LmWritePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written) {
  return monitor->WritePort(port, buffer, size, written);
}
BOOL WINAPI LmReadPort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read) {
  return monitor->ReadPort(port, buffer, size, read);
}
BOOL WINAPI LmEndDocPort(HANDLE port) { return monitor->EndDocPort(port); }
BOOL WINAPI LmClosePort(HANDLE port) { return monitor->ClosePort(port); }
BOOL WINAPI LmAddPort(TSTR, HWND owner, TSTR) { return monitor->AddPort(owner); }
BOOL WINAPI LmConfigurePort(TSTR, HWND owner, TSTR port) { return monitor->ConfigurePort(owner, FromT(port)); }
BOOL WINAPI LmDeletePort(TSTR, HWND owner, TSTR port) { return monitor->DeletePort(owner, FromT(port)); }
BOOL WINAPI LmGetPrinterDataFromPort(HANDLE port, DWORD id, TSTR valueName, TSTR in, DWORD inSize, TSTR out,
                                     DWORD outSize, LPDWORD returned) {
  return monitor->GetPrinterDataFromPort(port, id, valueName != nullptr, reinterpret_cast<const BYTE*>(in), inSize,
                                         reinterpret_cast<BYTE*>(out), outSize, returned);
}
BOOL WINAPI LmSetPortTimeOuts(HANDLE, LPCOMMTIMEOUTS, DWORD) { return TRUE; }

// Makes and starts the monitor. A spooler that initialises the module again (it dropped the
// monitor without unloading the module) gets one that reads the registry afresh; while a port
// handle is still open the running monitor stays, since the handle is its port record.
bool StartMonitor() {
  if (monitor && monitor->HasOpenPorts()) return true;
  delete monitor;
  monitor = nullptr;
  MonitorTexts texts;
  texts.monitorName = LoadText(100, texts.monitorName);
  texts.description = LoadText(101, texts.description);
  texts.configure = LoadText(300, Text());
  texts.addPort = LoadText(2001, Text());
  texts.deleteQuestion = LoadText(2002, Text());
  texts.startedWarning = LoadText(2005, Text());
  texts.installDescription = LoadText(2010, texts.installDescription);
  DeviceSourceOptions options;
  options.ownClassOnly = kBuild.nineX;
  options.modelFromDeviceId = kBuild.nineX;
  auto source = MakeSetupApiSource(options);
  auto opener = MakeWin32Opener(kBuild.nineX);
  if (!source || !opener) return false;
  monitor = new (std::nothrow)
      UsbMonitor(kBuild, std::move(source), std::move(opener), &ui, std::move(texts), resourceDll != nullptr);
  if (!monitor) return false;
  monitor->Start();
  monitor->StartThreads(MakeNoticeWindow(ownModule, kBuild.nineX));
  return true;
}

}  // namespace

// The module's entry: keeps the module handle and loads the resource DLL at attach (a missing
// one is no error); at detach frees it, stops the monitor's threads, saves the dirty ports and
// frees everything, in that order.
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    ownModule = instance;
    DisableThreadLibraryCalls(instance);
#ifdef LMUSBP_9X
    resourceDll = LoadLibraryA("lmusbpr.dll");
    dialogSlot = TlsAlloc();
#else
    resourceDll = LoadLibraryW(reinterpret_cast<LPCWSTR>(u"lmusbp2r.dll"));
#endif
  } else if (reason == DLL_PROCESS_DETACH) {
    if (resourceDll) FreeLibrary(resourceDll);
    resourceDll = nullptr;
    delete monitor;
    monitor = nullptr;
    if (dialogSlot != TLS_OUT_OF_INDEXES) TlsFree(dialogSlot);
    dialogSlot = TLS_OUT_OF_INDEXES;
  }
  return TRUE;
}

#ifdef LMUSBP_9X
// Fills the spooler's 13-slot table and starts the monitor; TRUE.
extern "C" DLLEXPORT BOOL WINAPI InitializeMonitorEx(LPSTR, LPMONITOR table) {
  if (!table || !StartMonitor()) {
    SetLastError(table ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *table = MONITOR{LmEnumPorts,    LmOpenPort,      nullptr,         LmStartDocPort,
                   LmWritePort,    LmReadPort,      LmEndDocPort,    LmClosePort,
                   LmAddPort,      LmConfigurePort, LmDeletePort,    LmGetPrinterDataFromPort,
                   LmSetPortTimeOuts};
  return TRUE;
}
#else
// Starts the monitor and returns its table: 17 slots, OpenPortEx, AddPortEx and the Xcv entries
// empty. The registry root is not used: the monitor's keys are fixed.
extern "C" DLLEXPORT LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR) {
  static MONITOREX table = {sizeof(MONITOR),
                            {LmEnumPorts, LmOpenPort, nullptr, LmStartDocPort, LmWritePort, LmReadPort, LmEndDocPort,
                             LmClosePort, LmAddPort, nullptr, LmConfigurePort, LmDeletePort, LmGetPrinterDataFromPort,
                             LmSetPortTimeOuts, nullptr, nullptr, nullptr}};
  if (!StartMonitor()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return &table;
}
#endif

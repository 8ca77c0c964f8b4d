// Binding the spooler's functions by name, once per process.
#include "ddi/spooler_calls.h"


namespace graphic::ddi {
namespace {

// Borrowed, not owned: the table must stay alive for as long as it is set here.
const SpoolerApi* fakeSpooler = nullptr;

SpoolerApi BindWinspool() {
  SpoolerApi api{};
  HMODULE winspool = LoadLibraryW(u"winspool.drv");
  // Without the library every pointer stays null, and each wrapper below then reports
  // ERROR_PROC_NOT_FOUND. The module is not released after a successful load, which keeps the
  // bound addresses valid.
  if (!winspool) return api;
  api.WritePrinter = reinterpret_cast<decltype(api.WritePrinter)>(GetProcAddress(winspool, "WritePrinter"));
  api.GetPrinterDataW = reinterpret_cast<decltype(api.GetPrinterDataW)>(GetProcAddress(winspool, "GetPrinterDataW"));
  api.GetPrinterDriverW =
      reinterpret_cast<decltype(api.GetPrinterDriverW)>(GetProcAddress(winspool, "GetPrinterDriverW"));
  api.GetPrinterDriverDirectoryW = reinterpret_cast<decltype(api.GetPrinterDriverDirectoryW)>(
      GetProcAddress(winspool, "GetPrinterDriverDirectoryW"));
  api.GetPrinterW = reinterpret_cast<decltype(api.GetPrinterW)>(GetProcAddress(winspool, "GetPrinterW"));
  return api;
}

}  // namespace

const SpoolerApi& Spooler() {
  // Looked at on every call and ahead of the static, so a substitute set before first use keeps
  // the library from being loaded, and setting null returns to the real functions.
  if (fakeSpooler) return *fakeSpooler;
  // Initialised once, even with several threads arriving together. A failed binding is kept as
  // well and not tried again.
  static const SpoolerApi winspool = BindWinspool();
  return winspool;
}

void UseSpoolerForTests(const SpoolerApi* fake) { fakeSpooler = fake; }

// Zeroed first, so a missing function also leaves a defined count of no bytes written.
BOOL SpoolWritePrinter(HANDLE printer, const void* data, DWORD length, DWORD* written) {
  *written = 0;
  if (!Spooler().WritePrinter) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return Spooler().WritePrinter(printer, const_cast<void*>(data), length, written);
}

DWORD SpoolGetPrinterData(HANDLE printer, LPCWSTR name, DWORD* type, BYTE* data, DWORD size, DWORD* needed) {
  // This call returns its error as the result, so the last error is not set here.
  if (!Spooler().GetPrinterDataW) return ERROR_PROC_NOT_FOUND;
  return Spooler().GetPrinterDataW(printer, name, type, data, size, needed);
}

BOOL SpoolGetPrinterDriver(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) {
  if (!Spooler().GetPrinterDriverW) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return Spooler().GetPrinterDriverW(printer, nullptr, level, buffer, size, needed);
}

BOOL SpoolGetPrinterDriverDirectory(BYTE* buffer, DWORD size, DWORD* needed) {
  if (!Spooler().GetPrinterDriverDirectoryW) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  // The null server and environment ask for the local machine's own driver directory.
  return Spooler().GetPrinterDriverDirectoryW(nullptr, nullptr, 1, buffer, size, needed);
}

BOOL SpoolGetPrinter(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed) {
  if (!Spooler().GetPrinterW) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  // The level decides which structure fills the buffer, so callers must read it with the matching
  // view.
  return Spooler().GetPrinterW(printer, level, buffer, size, needed);
}

}  // namespace graphic::ddi

// The spooler functions the driver shell calls, bound by name from winspool.drv when the driver
// is enabled, as a driver DLL imports them. A test that drives the DDI in its own process may put
// a fake spooler in their place (it sees every write and can fail one).
#pragma once

#include <windows.h>

namespace graphic::ddi {

// The parts of the spooler's info structures the driver reads, in Windows' layout.
struct DriverInfo2View {  // DRIVER_INFO_2W
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
};
struct PrinterInfo5View {  // PRINTER_INFO_5W
  LPWSTR pPrinterName;
  LPWSTR pPortName;
  DWORD Attributes;
  DWORD DeviceNotSelectedTimeout;
  DWORD TransmissionRetryTimeout;
};
struct PrinterInfo9View {  // PRINTER_INFO_9W
  DEVMODEW* pDevMode;
};

struct SpoolerApi {
  BOOL(WINAPI* WritePrinter)(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
  DWORD(WINAPI* GetPrinterDataW)(HANDLE hPrinter, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData,
                                 DWORD nSize, LPDWORD pcbNeeded);
  BOOL(WINAPI* GetPrinterDriverW)(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo,
                                  DWORD cbBuf, LPDWORD pcbNeeded);
  BOOL(WINAPI* GetPrinterDriverDirectoryW)(LPWSTR pName, LPWSTR pEnvironment, DWORD Level,
                                           LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded);
  BOOL(WINAPI* GetPrinterW)(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
};

// The spooler in use: the fake a test set, else winspool.drv's functions (entries it lacks are
// null, and the calls below then fail with ERROR_PROC_NOT_FOUND).
const SpoolerApi& Spooler();
// Puts a fake in place of the spooler (nullptr: back to winspool.drv).
void UseSpoolerForTests(const SpoolerApi* fake);

// The calls, failing cleanly where the spooler lacks the function.
BOOL SpoolWritePrinter(HANDLE printer, const void* data, DWORD length, DWORD* written);
DWORD SpoolGetPrinterData(HANDLE printer, LPCWSTR name, DWORD* type, BYTE* data, DWORD size, DWORD* needed);
BOOL SpoolGetPrinterDriver(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed);
BOOL SpoolGetPrinterDriverDirectory(BYTE* buffer, DWORD size, DWORD* needed);
BOOL SpoolGetPrinter(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed);

}  // namespace graphic::ddi

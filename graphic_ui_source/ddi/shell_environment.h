// The driver core's view of Windows, filled from the spooler, the registry, the engine and the
// file functions, for one printer handle.
#pragma once

#include <windows.h>

#include "driver_environment.h"

namespace graphic::ddi {

class ShellEnvironment : public DriverEnvironment {
 public:
  explicit ShellEnvironment(HANDLE printer) : printer_(printer) {}

  BOOL GetDriverDirectory(LPWSTR buffer, DWORD cch) override;
  BOOL GetDriverFiles(LPWSTR driverPath, LPWSTR dataFile, DWORD cch) override;
  DWORD GetPrinterDataValue(LPCWSTR name, DWORD* type, BYTE* buffer, DWORD size, DWORD* needed) override;
  DWORD QueryModelKeyValue(LPCWSTR keyName, LPCWSTR valueName, DWORD* type, BYTE* buffer, DWORD* size) override;
  BOOL GetPerUserDevmode(BYTE* buffer, DWORD size, DWORD* needed) override;
  BOOL GetPortName(LPWSTR buffer, DWORD cch) override;
  UINT AnsiCodePage() override;
  BOOL ReadFileHead(LPCWSTR path, BYTE* buffer, DWORD size, DWORD* fileSize) override;

 private:
  HANDLE printer_;
};

// Copies a terminated wide string into cch characters; FALSE when it does not fit.
BOOL CopyWide(LPCWSTR from, LPWSTR to, DWORD cch);

}  // namespace graphic::ddi

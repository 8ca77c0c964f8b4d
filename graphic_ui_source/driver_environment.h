// What the driver core needs of Windows around it: the spooler (driver directory, driver files,
// printer data, the per-user DEVMODE, the port), the registry, the locale, the engine's code page,
// module loading and the user paper file. The DDI shell fills this from the real spooler and
// engine; tests fill it directly. Module loading and the locale default to the layer's own
// functions, every other method to the failing answer, so a test overrides only what it offers.
#pragma once

#include <windows.h>

#include <cstdint>

namespace graphic {

class DriverEnvironment {
 public:
  virtual ~DriverEnvironment() = default;

  // GetPrinterDriverDirectoryW(NULL, NULL, 1, ...): the printer driver directory without a
  // trailing backslash. FALSE when unknown or it does not fit in cch characters.
  virtual BOOL GetDriverDirectory(LPWSTR buffer, DWORD cch) {
    (void)buffer;
    (void)cch;
    return FALSE;
  }

  // GetPrinterDriverW level 2: pDriverPath and pDataFile (full paths), terminated.
  virtual BOOL GetDriverFiles(LPWSTR driverPath, LPWSTR dataFile, DWORD cch) {
    (void)driverPath;
    (void)dataFile;
    (void)cch;
    return FALSE;
  }

  // GetPrinterDataW: ERROR_SUCCESS and *needed = the value's size when the value was copied;
  // ERROR_MORE_DATA when it is larger than size; ERROR_FILE_NOT_FOUND when there is none.
  virtual DWORD GetPrinterDataValue(LPCWSTR name, DWORD* type, BYTE* buffer, DWORD size,
                                    DWORD* needed) {
    (void)name;
    (void)type;
    (void)buffer;
    (void)size;
    (void)needed;
    return ERROR_FILE_NOT_FOUND;
  }

  // RegOpenKeyExW(HKLM, DriverModelKey + keyName, KEY_READ) then RegQueryValueExW: the same
  // results as RegQueryValueExW; ERROR_FILE_NOT_FOUND when the key or value is missing.
  virtual DWORD QueryModelKeyValue(LPCWSTR keyName, LPCWSTR valueName, DWORD* type, BYTE* buffer,
                                   DWORD* size) {
    (void)keyName;
    (void)valueName;
    (void)type;
    (void)buffer;
    (void)size;
    return ERROR_FILE_NOT_FOUND;
  }

  // GetPrinterW level 9: copies the per-user DEVMODE (public and private part) into buffer.
  // FALSE when the printer has none; *needed is its size (also when it does not fit).
  virtual BOOL GetPerUserDevmode(BYTE* buffer, DWORD size, DWORD* needed) {
    (void)buffer;
    (void)size;
    *needed = 0;
    return FALSE;
  }

  // GetPrinterW level 5 pPortName; FALSE when there is no printer handle or port.
  virtual BOOL GetPortName(LPWSTR buffer, DWORD cch) {
    (void)buffer;
    (void)cch;
    return FALSE;
  }

  // GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE): characters written including the
  // terminator, 0 on failure.
  virtual int GetLocaleMeasure(LPWSTR buffer, int cch) {
    return GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, buffer, cch);
  }

  // EngGetCurrentCodePage: the ANSI code page.
  virtual UINT AnsiCodePage() { return 1252; }

  // LoadLibraryW / GetProcAddress / FreeLibrary; the layer's own by default.
  virtual HMODULE LoadModule(LPCWSTR path) { return LoadLibraryW(path); }
  virtual FARPROC ModuleProc(HMODULE module, LPCSTR name) { return GetProcAddress(module, name); }
  virtual BOOL FreeModule(HMODULE module) { return FreeLibrary(module); }

  // Reads a file opened read-only with shared read (the user paper file): *fileSize is its whole
  // size, and its first min(size, fileSize) bytes are copied. FALSE when it cannot be opened,
  // sized or read.
  virtual BOOL ReadFileHead(LPCWSTR path, BYTE* buffer, DWORD size, DWORD* fileSize) {
    (void)path;
    (void)buffer;
    (void)size;
    *fileSize = 0;
    return FALSE;
  }
};

}  // namespace graphic

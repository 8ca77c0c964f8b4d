// A DriverEnvironment the tests fill directly: driver folder, printer data, registry values, the
// per-user DEVMODE, locale, code page, files, and modules loaded from the test machine.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver_environment.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"

namespace graphic_test {

inline std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Overrides answer from the public fields, so a test fills these first and then runs the driver
// code. Map lookups need the exact name, case included, and registry and printer data requests are
// recorded even when they find nothing.
class TestEnvironment : public graphic::DriverEnvironment {
 public:
  std::u16string driverDirectory = u"C:\\Windows\\System32\\spool\\drivers\\x64";
  std::map<std::u16string, std::vector<uint8_t>> printerData;
  std::map<std::u16string, std::vector<uint8_t>> registry;  // "key|value"
  std::vector<uint8_t> perUserDevmode;
  std::u16string port;
  std::u16string measure = u"0";
  UINT codePage = 1252;
  std::map<std::u16string, std::vector<uint8_t>> files;  // Windows path -> bytes
  bool modulesFromMachine = false;  // LoadModule loads from the test machine, else finds nothing
  // Counts only modules that really loaded; a refused or failed LoadModule shows up in loadedPaths
  // alone. frees counts every FreeModule call, whatever FreeLibrary returns.
  int loads = 0;
  int frees = 0;
  std::vector<std::u16string> loadedPaths;
  std::vector<std::u16string> registryQueries;
  std::vector<std::u16string> printerDataQueries;

  BOOL GetDriverDirectory(LPWSTR buffer, DWORD cch) override {
    // The extra 1 is the terminator. The default directory has 37 characters, so cch must be at
    // least 38 and 76 bytes are copied; a smaller buffer is left untouched.
    if (driverDirectory.empty() || driverDirectory.size() + 1 > cch) return FALSE;
    std::memcpy(buffer, driverDirectory.c_str(), (driverDirectory.size() + 1) * 2);
    return TRUE;
  }

  DWORD GetPrinterDataValue(LPCWSTR name, DWORD* type, BYTE* buffer, DWORD size,
                            DWORD* needed) override {
    printerDataQueries.push_back(name);
    auto it = printerData.find(name);
    if (it == printerData.end()) return ERROR_FILE_NOT_FOUND;
    *type = REG_BINARY_VALUE;
    *needed = static_cast<DWORD>(it->second.size());
    // needed is already set at this point, so a caller can ask with size 0 and retry with the
    // right buffer. An unknown name leaves both type and needed unwritten.
    if (it->second.size() > size) return ERROR_MORE_DATA;
    std::memcpy(buffer, it->second.data(), it->second.size());
    return ERROR_SUCCESS;
  }

  DWORD QueryModelKeyValue(LPCWSTR keyName, LPCWSTR valueName, DWORD* type, BYTE* buffer,
                           DWORD* size) override {
    std::u16string key = std::u16string(keyName) + u"|" + valueName;
    registryQueries.push_back(key);
    auto it = registry.find(key);
    if (it == registry.end()) return ERROR_FILE_NOT_FOUND;
    *type = REG_BINARY_VALUE;
    // size is the capacity on entry and the full length on return: a 10-byte value requested with
    // 4 yields ERROR_MORE_DATA, size 10 and no copied bytes.
    if (it->second.size() > *size) {
      *size = static_cast<DWORD>(it->second.size());
      return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, it->second.data(), it->second.size());
    *size = static_cast<DWORD>(it->second.size());
    return ERROR_SUCCESS;
  }

  BOOL GetPerUserDevmode(BYTE* buffer, DWORD size, DWORD* needed) override {
    *needed = static_cast<DWORD>(perUserDevmode.size());
    if (perUserDevmode.empty()) return FALSE;
    // A short buffer receives a truncated copy and the result is still TRUE, so truncation shows
    // only in needed being larger than size.
    std::memcpy(buffer, perUserDevmode.data(), std::min<size_t>(size, perUserDevmode.size()));
    return TRUE;
  }

  BOOL GetPortName(LPWSTR buffer, DWORD cch) override {
    if (port.empty() || port.size() + 1 > cch) return FALSE;
    std::memcpy(buffer, port.c_str(), (port.size() + 1) * 2);
    return TRUE;
  }

  int GetLocaleMeasure(LPWSTR buffer, int cch) override {
    // The result counts the terminator: the default measure needs cch 2 and returns 2, while 0
    // means failure.
    if (measure.empty() || static_cast<int>(measure.size()) + 1 > cch) return 0;
    std::memcpy(buffer, measure.c_str(), (measure.size() + 1) * 2);
    return static_cast<int>(measure.size()) + 1;
  }

  UINT AnsiCodePage() override { return codePage; }

  HMODULE LoadModule(LPCWSTR path) override {
    loadedPaths.push_back(path);
    if (!modulesFromMachine) return nullptr;
    HMODULE h = LoadLibraryW(path);
    if (h) ++loads;
    return h;
  }
  BOOL FreeModule(HMODULE module) override {
    ++frees;
    return FreeLibrary(module);
  }

  BOOL ReadFileHead(LPCWSTR path, BYTE* buffer, DWORD size, DWORD* fileSize) override {
    auto it = files.find(path);
    if (it == files.end()) {
      *fileSize = 0;
      return FALSE;
    }
    *fileSize = static_cast<DWORD>(it->second.size());
    // Only the head is copied but fileSize reports the whole file: 1000 bytes read with size 64
    // gives 64 bytes and fileSize 1000.
    std::memcpy(buffer, it->second.data(), std::min<size_t>(size, it->second.size()));
    return TRUE;
  }

  static constexpr DWORD REG_BINARY_VALUE = 3;
};

}  // namespace graphic_test

// The tests' copy of the pure parts reads the monitor's key as the DLL does.
#include <windows.h>

#include <string>

#include "port_registry.h"

namespace cvnsmon {

std::u16string GetInstallPath() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMonitorKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"";
  WCHAR buffer[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH * sizeof(WCHAR), type = 0;
  LONG r = RegQueryValueExW(key, u"InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buffer) : std::u16string();
}

}  // namespace cvnsmon

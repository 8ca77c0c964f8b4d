/*
 * Reduces the system's version query to a small code, which then decides whether an operation's
 * mutex name gets the global prefix.
 */
#include "os_version.h"

#include "port_registry.h"

namespace cvnsmon {

int WindowsVersionFrom(DWORD platformId, DWORD major, DWORD minor) {
  if (platformId == VER_PLATFORM_WIN32_WINDOWS) return minor == 0 ? 1 : 2;
  if (platformId != VER_PLATFORM_WIN32_NT) return 0;
  if (major == 4) return 3;
  if (major == 5) return minor == 0 ? 4 : 5;
  return 0;
}

int GetWindowsVersion() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(&info)) return 0;
  return WindowsVersionFrom(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion);
}

std::u16string OperationMutexName(const char16_t* operation, int windowsVersion) {
  // Every code but 3 takes the prefix, including the 0 of a failed version query.
  std::u16string name = windowsVersion == 3 ? u"" : u"Global\\";
  return name + operation + u" " + kMonitorName;
}

}  // namespace cvnsmon

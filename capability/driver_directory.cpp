// The printer driver directory, from the spooler.
#include "model_data_attach.h"

#if __has_include(<winspool.h>)
#include <winspool.h>
#endif

#include <cstring>

namespace capability {

BOOL CapabilityEnvironment::GetDriverDirectory(LPSTR buffer, DWORD size, DWORD* needed) {
#if __has_include(<winspool.h>)
  return GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(buffer), size, needed);
#else
  // Until the layer has a spooler: the directory it will answer on an x64 machine.
  char system[MAX_PATH];
  UINT n = GetSystemDirectoryA(system, MAX_PATH);
  static constexpr char kTail[] = "\\spool\\drivers\\x64";
  if (n == 0 || n >= MAX_PATH) return FALSE;
  *needed = n + sizeof kTail;
  if (*needed > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, system, n);
  std::memcpy(buffer + n, kTail, sizeof kTail);
  return TRUE;
#endif
}

}  // namespace capability

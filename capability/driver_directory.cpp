// The printer driver directory, from the spooler.
#include <winspool.h>

#include "model_data_attach.h"

namespace capability {

BOOL CapabilityEnvironment::GetDriverDirectory(LPSTR buffer, DWORD size, DWORD* needed) {
  return GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(buffer), size, needed);
}

}  // namespace capability

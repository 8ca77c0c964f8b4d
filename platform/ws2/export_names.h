// The WinSock names a deliverable finds through GetProcAddress on "ws2_32.dll" or "wsock32.dll":
// each is exported from libplatform.so under "ws2_<name>", since the plain names belong to the
// C library. The module loader asks here before it looks a name up.
#pragma once

#include "kernel32/machine.h"

namespace platform::ws2 {

// The exported symbol for a WinSock function name ("socket" -> "ws2_socket"); nullptr when the
// name is no WinSock function of the layer. Names compare exactly, as GetProcAddress does.
PLATFORM_INTERNAL const char* ExportSymbolFor(const char* winsockName);
// The same for an export ordinal of ws2_32.dll / wsock32.dll (WinSock 1.1 numbering).
PLATFORM_INTERNAL const char* ExportSymbolForOrdinal(unsigned ordinal);

}  // namespace platform::ws2

// Packing PORT_INFO_1 and PORT_INFO_2 records for EnumPorts: records from the start of the
// caller's buffer, their strings copied backwards from its end, in the wide or the 8-bit form.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <string>
#include <vector>

#include "usb/port/port_names.h"

namespace usbport {

struct PortListing {
  Text name;
  Text monitorName;  // level 2
  Text description;  // level 2
};

// Fills the caller's buffer in the Win32 protocol: level 0 returns the count and writes nothing,
// levels above 2 fail with ERROR_INVALID_LEVEL, a buffer smaller than the exact need fails with
// ERROR_INSUFFICIENT_BUFFER and leaves *pcReturned alone. `wide` picks PORT_INFO_nW or _nA; the
// 8-bit form keeps the low byte of each character.
BOOL PackPorts(const std::vector<PortListing>& ports, bool wide, DWORD level, LPBYTE pPorts, DWORD cbBuf,
               LPDWORD pcbNeeded, LPDWORD pcReturned);

}  // namespace usbport

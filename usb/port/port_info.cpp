/*
 * Works in two passes over the listings: the first adds up the exact bytes needed, the second
 * writes. PlaceString moves a shared end pointer down while the records advance from the front, so
 * the two regions cannot meet once the size check has passed.
 */
#include "usb/port/port_info.h"

#include <cstring>

namespace usbport {

namespace {

size_t CharSize(bool wide) { return wide ? sizeof(WCHAR) : sizeof(CHAR); }

// Counts the terminator: a six-character name takes 14 bytes wide, 7 in the 8-bit form.
size_t StringBytes(const Text& s, bool wide) { return (s.size() + 1) * CharSize(wide); }

// Copies s just below *end and moves *end down; returns where it went.
void* PlaceString(const Text& s, bool wide, LPBYTE* end) {
  *end -= StringBytes(s, wide);
  if (wide) {
    std::memcpy(*end, s.c_str(), StringBytes(s, wide));
  } else {
    char* out = reinterpret_cast<char*>(*end);
    for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<char>(s[i] & 0xFF);
    out[s.size()] = '\0';
  }
  return *end;
}

}  // namespace

BOOL PackPorts(const std::vector<PortListing>& ports, bool wide, DWORD level, LPBYTE pPorts, DWORD cbBuf,
               LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (level > 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (level == 0) {
    if (pcReturned) *pcReturned = static_cast<DWORD>(ports.size());
    if (pcbNeeded) *pcbNeeded = 0;
    return TRUE;
  }
  // The W and A records have the same layout: pointers and a DWORD.
  static_assert(sizeof(PORT_INFO_1W) == sizeof(PORT_INFO_1A) && sizeof(PORT_INFO_2W) == sizeof(PORT_INFO_2A));
  size_t record = level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
  size_t needed = 0;
  for (const PortListing& p : ports) {
    needed += record + StringBytes(p.name, wide);
    if (level == 2) needed += StringBytes(p.monitorName, wide) + StringBytes(p.description, wide);
  }
  // Set before the size check, so a caller that fails it learns how much to allocate.
  if (pcbNeeded) *pcbNeeded = static_cast<DWORD>(needed);
  // An empty list needs 0 bytes, so it succeeds even with a null buffer.
  if (needed > cbBuf || (needed > 0 && !pPorts)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Rounding down loses no needed space, as wide needs are even: with cbBuf 101, needed is at most
  // 100.
  LPBYTE at = pPorts;
  // Wide strings stay aligned when the buffer size is odd.
  LPBYTE end = pPorts ? pPorts + (wide ? cbBuf & ~1u : cbBuf) : nullptr;
  for (const PortListing& p : ports) {
    if (level == 1) {
      PORT_INFO_1W info{};
      info.pName = static_cast<LPWSTR>(PlaceString(p.name, wide, &end));
      // Built locally and copied bytewise, so pPorts need not be aligned for the record.
      std::memcpy(at, &info, sizeof info);
    } else {
      PORT_INFO_2W info{};
      info.pPortName = static_cast<LPWSTR>(PlaceString(p.name, wide, &end));
      info.pMonitorName = static_cast<LPWSTR>(PlaceString(p.monitorName, wide, &end));
      info.pDescription = static_cast<LPWSTR>(PlaceString(p.description, wide, &end));
      info.fPortType = PORT_TYPE_WRITE | PORT_TYPE_READ;
      info.Reserved = 0;
      std::memcpy(at, &info, sizeof info);
    }
    at += record;
  }
  if (pcReturned) *pcReturned = static_cast<DWORD>(ports.size());
  return TRUE;
}

}  // namespace usbport

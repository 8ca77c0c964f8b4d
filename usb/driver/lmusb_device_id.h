// The two-byte head of the printer's IEEE 1284 device id: taken low byte first when that length
// fits in what arrived, otherwise as the class specification sends it (high byte first, counting
// the head itself). Plain functions over the received bytes, apart from the requests.
#pragma once

#include <wdm.h>

// The room to ask again with when a first read of `room` bytes came back full and its head
// announces a longer id; 0 when the first read is all there is.
inline ULONG LmUsb_DeviceIdRetryRoom(const UCHAR* buffer, ULONG moved, ULONG room) {
  if (moved < 2 || moved != room) return 0;
  ULONG little = buffer[0] | (buffer[1] << 8);
  ULONG big = (buffer[0] << 8) | buffer[1];
  ULONG wanted = 0;
  if (little + 2 > room && little + 2 <= 0xFFFF) wanted = little + 2;
  if (big > room && (wanted == 0 || big < wanted)) wanted = big;
  return wanted;
}

// The length of the id behind the head of `moved` (at least 2) received bytes; never more than
// came.
inline ULONG LmUsb_DeviceIdLength(const UCHAR* buffer, ULONG moved) {
  ULONG little = buffer[0] | (buffer[1] << 8);
  ULONG big = (buffer[0] << 8) | buffer[1];
  ULONG available = moved - 2;
  if (little <= available) return little;
  if (big >= 2 && big - 2 <= available) return big - 2;
  return available;  // an announced length beyond what came: only what came
}

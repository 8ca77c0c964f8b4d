// Packing threshold decisions into the MSB-first bytes of a raster line, eight dots at a time,
// shared by the x64 builds and lm74v.
#pragma once

#include <cstdint>

namespace graphic {

// Packs dots first..count-1 of a line, dot first at bit offset + first, MSB first, into line
// (already zeroed). dark(d) tells whether dot d prints. Eight dots are gathered into a byte
// apart from the others, then placed at the line's bit alignment. Returns whether any printed.
template <typename Dark>
inline bool PackDots(uint8_t* line, uint32_t offset, uint32_t first, uint32_t count, Dark dark) {
  const uint32_t pos = offset + first;
  uint8_t* p = line + pos / 8;
  const unsigned shift = pos % 8;
  unsigned any = 0;
  uint32_t d = first;
  for (; d + 8 <= count; d += 8, ++p) {
    unsigned byte = 0;
    for (unsigned i = 0; i < 8; ++i) byte |= (dark(d + i) ? 1u : 0u) << (7 - i);
    any |= byte;
    p[0] = static_cast<uint8_t>(p[0] | (byte >> shift));
    if (shift != 0) p[1] = static_cast<uint8_t>(byte << (8 - shift));
  }
  const unsigned rest = count > d ? count - d : 0;
  if (rest != 0) {
    unsigned byte = 0;
    for (unsigned i = 0; i < rest; ++i) byte |= (dark(d + i) ? 1u : 0u) << (7 - i);
    any |= byte;
    p[0] = static_cast<uint8_t>(p[0] | (byte >> shift));
    if (shift + rest > 8) p[1] = static_cast<uint8_t>(byte << (8 - shift));
  }
  return any != 0;
}

}  // namespace graphic

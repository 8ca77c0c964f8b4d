/*
 * Encodes raster-line bytes as run and literal blocks, falling back to literals alone when runs do
 * not pay, and pads short lines with encoded zeros. Nothing here checks the room in out, so the
 * caller must size it beforehand.
 */
#include "render/packbits.h"

#include <algorithm>
#include <cstring>

namespace graphic {

size_t EncodePackBits(std::span<const uint8_t> in, uint8_t* out) {
  const size_t n = in.size();
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    if (i + 1 < n && in[i] == in[i + 1]) {
      size_t run = 2;
      while (run < 128 && i + run < n && in[i + run] == in[i]) ++run;
      // A run of 5 gives -4, stored as 0xFC; the longest, 128, gives 0x81, so 0x80 is never
      // written.
      out[o++] = static_cast<uint8_t>(1 - static_cast<int>(run));
      out[o++] = in[i];
      i += run;
      continue;
    }
    // A literal stops where two equal bytes begin: even a pair is taken as a run.
    size_t len = 1;
    while (len < 128 && i + len < n && !(i + len + 1 < n && in[i + len] == in[i + len + 1])) ++len;
    // For 1 2 3 3 the literal takes 1 2 with header 1, leaving the pair to the next pass.
    out[o++] = static_cast<uint8_t>(len - 1);
    std::memcpy(out + o, in.data() + i, len);
    o += len;
    i += len;
  }
  return o;
}

size_t EncodeLiteralBlocks(std::span<const uint8_t> in, uint8_t* out) {
  size_t o = 0;
  for (size_t i = 0; i < in.size(); i += 128) {
    const size_t len = std::min<size_t>(128, in.size() - i);
    out[o++] = static_cast<uint8_t>(len - 1);
    std::memcpy(out + o, in.data() + i, len);
    o += len;
  }
  return o;
}

size_t EncodeCompressedLine(std::span<const uint8_t> in, size_t padTo, uint8_t* out) {
  size_t length = EncodePackBits(in, out);
  // Overwrites the first attempt from the start of out.
  if (length > in.size()) length = EncodeLiteralBlocks(in, out);
  if (padTo > in.size()) {
    // 130 missing bytes become 81 00 and FF 00.
    size_t missing = padTo - in.size();
    while (missing > 0) {
      const size_t chunk = std::min<size_t>(128, missing);
      out[length++] = chunk == 1 ? 0x00 : static_cast<uint8_t>(1 - static_cast<int>(chunk));
      out[length++] = 0x00;
      missing -= chunk;
    }
  }
  return length;
}

}  // namespace graphic

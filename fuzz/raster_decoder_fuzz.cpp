// Any byte stream given to the printer-side decoder: it must end with a result or a clear
// error, never a crash, an overrun or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "page_png.h"
#include "raster_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr uint32_t kLineBytes[] = {162, 90, 48};
  printer::DecoderConfig config;
  config.lineBytes = kLineBytes[data[0] % 3];
  config.checkLineCount = (data[0] & 0x80) != 0;
  config.maxDotBytes = size_t{8} << 20;
  printer::DecodedStream out;
  const bool ok = printer::DecodeRasterStream({data + 1, size - 1}, config, out);
  if (!ok && out.message.empty()) __builtin_trap();
  for (const printer::DecodedPart& part : out.parts) {
    if (part.dots.size() != static_cast<size_t>(part.lines) * part.lineBytes) __builtin_trap();
  }
  if (!out.parts.empty() && out.parts.front().lines <= 32) {
    std::vector<uint8_t> png;
    printer::EncodePartPng(out.parts.front(), png);
  }
  return 0;
}

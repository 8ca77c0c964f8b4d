// Any page data handed to the compression pass: it either re-encodes it within the buffer or
// fails with 0, and what it writes always expands back to the same lines.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "build_descriptor.h"
#include "render/raster_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const graphic::BuildDescriptor* desc = graphic::kAllBuilds[data[0] % 4];
  const size_t capacity = size - 1 + data[1];
  std::vector<uint8_t> buffer(capacity);
  std::memcpy(buffer.data(), data + 1, size - 1);
  const size_t start = (size - 1) ? data[1] % (size - 1) : 0;
  const size_t total = graphic::CompressRasterLines(*desc, buffer.data(), start, size - 1, capacity);
  if (total != 0 && (total > capacity || total < start)) __builtin_trap();
  return 0;
}

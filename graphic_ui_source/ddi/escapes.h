// The bounding-box check of the encapsulated PostScript escape, over the escape's input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace graphic::ddi {

// The input starts with its 32-bit total length; the text begins 32 bytes in and ends at that
// length or at the end of the input, whichever comes first. True when the text holds
// "%%BoundingBox:" followed by four numbers and more text.
bool HasBoundingBox(std::span<const uint8_t> input);

}  // namespace graphic::ddi

// The drawing escapes the graphics drivers answer, over the escape's input, shared by the
// drivers' shells: the support query, and the encapsulated PostScript escape, which is checked
// for its bounding box and produces nothing.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace graphic::ddi {

// The input starts with its 32-bit total length; the text begins 32 bytes in and ends at that
// length or at the end of the input, whichever comes first. True when the text holds
// "%%BoundingBox:" followed by four numbers and more text.
bool HasBoundingBox(std::span<const uint8_t> input);

// QUERYESCSUPPORT: 1 when the 16-bit escape number at the head of the input is
// QUERYESCSUPPORT or ENCAPSULATED_POSTSCRIPT, 0 for any other and for an input under 2 bytes.
ULONG AnswerEscapeSupport(ULONG cjIn, const void* pvIn);

// ENCAPSULATED_POSTSCRIPT on a checked surface: 1 when the input has a bounding box, else 0
// with ERROR_INVALID_PARAMETER.
ULONG AnswerEncapsulatedPostScript(ULONG cjIn, const void* pvIn);

}  // namespace graphic::ddi

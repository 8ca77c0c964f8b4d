// PackBits encoding of raster-line data as the printers expect it, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace graphic {

// The most bytes EncodePackBits can write for n input bytes: a lone literal byte followed by a
// pair costs four bytes for three, so twice the input is the safe bound.
constexpr size_t PackBitsBound(size_t n) { return 2 * n + 2; }

// Greedy left-to-right PackBits: two or more equal bytes are always a run (header 1 - length,
// at most 128 a run), the bytes between runs literal blocks of at most 128 (header length - 1).
// Writes into out, which must hold PackBitsBound(in.size()) bytes; returns the encoded length.
size_t EncodePackBits(std::span<const uint8_t> in, uint8_t* out);

// Plain literal blocks: full blocks of 128 and a last block of the remainder.
size_t EncodeLiteralBlocks(std::span<const uint8_t> in, uint8_t* out);

// The data of one compressed raster line: PackBits, or literal blocks when PackBits would be
// longer than the line. padTo > in.size() appends zeros as PackBits (a run, or the literal
// 00 00 for one byte) so the line expands to padTo bytes. out must hold
// PackBitsBound(in.size()) + 2 × ((padTo - in.size()) / 128 + 1) bytes. Returns the data length.
size_t EncodeCompressedLine(std::span<const uint8_t> in, size_t padTo, uint8_t* out);

}  // namespace graphic

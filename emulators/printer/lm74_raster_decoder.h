// The LM-7400PC's reading of its raster stream: ESC @, the ESC i c page header with ESC i a,
// ESC i M, ESC i K and ESC i d, "M" 02, counted "G" lines (plain or PackBits, each 48 bytes
// of the 384-dot head once expanded), "Z", 0C between parts, 1A at the end, and the ':' page
// records a language monitor receives. Any input is safe: a malformed stream stops with an
// error naming the offset, never a read outside the input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "raster_decoder.h"

namespace printer {

inline constexpr uint32_t kLm74LineBytes = 48;

struct Lm74PageHeader {
  bool initialised = false;  // ESC @ came first
  std::array<uint8_t, 5> printInfo{};  // n1..n5 of ESC i c
  uint8_t rasterMode = 0;
  uint8_t mode = 0;
  uint8_t expanded = 0;
  uint16_t marginDots = 0;
  size_t offset = 0;
};

// One part (one tape) of a page.
struct Lm74Part {
  size_t header = 0;  // index into Lm74Stream::headers
  uint32_t lines = 0;
  std::vector<uint8_t> dots;  // lines x 48, most significant bit first, 1 = dot
  uint32_t plainLines = 0;
  uint32_t packedLines = 0;
  uint32_t emptyLines = 0;
  int record = -1;
  bool Dot(uint32_t line, uint32_t dot) const {
    return (dots[static_cast<size_t>(line) * kLm74LineBytes + dot / 8] >> (7 - dot % 8)) & 1;
  }
};

struct Lm74Record {
  size_t offset = 0;
  uint32_t recordLength = 0;
  uint16_t paperId = 0;
  uint8_t inchUnits = 0;
  uint8_t monitorEnable = 0;
  uint16_t copies = 0;
  uint8_t collate = 0;
  uint8_t pageOrder = 0;
  std::u16string resourceLibrary;
  uint32_t nameId = 0;
  uint8_t mediaWidth = 0;  // n3
  uint8_t mediaType = 0;   // n2
  uint8_t mediaLength = 0; // n4
};

struct Lm74Stream {
  std::vector<Lm74PageHeader> headers;
  std::vector<Lm74Part> parts;
  std::vector<Lm74Record> records;
  uint32_t endOfJobCount = 0;
  DecodeError error = DecodeError::kNone;
  size_t errorOffset = 0;
  std::string message;
};

// Decodes a whole stream (page records or the plain stream). maxDotBytes bounds what is held.
bool DecodeLm74Stream(std::span<const uint8_t> stream, Lm74Stream& out, size_t maxDotBytes = size_t{64} << 20);

}  // namespace printer

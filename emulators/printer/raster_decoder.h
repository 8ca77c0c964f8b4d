// The printer's reading of a raster command stream: page headers, compression mode, raster
// lines in both forms, PackBits, part and job ends, and the ':' page records that carry pages
// to a language monitor. Any input is safe: a malformed stream stops with an error that names
// the offset and the cause, never reads outside the input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace printer {

enum class DecodeError : uint8_t {
  kNone,
  kTruncated,          // a command runs past the end of the input
  kUnknownCommand,     // a byte that starts no command
  kBadLine,            // a raster line of the wrong size or form
  kBadPackBits,        // compressed data that does not expand to exactly one line
  kBadRecord,          // a page record header that is not 58 bytes or overruns the input
  kLineCountMismatch,  // the lines of a part differ from its print information
  kOutsidePart,        // a line or part end with no page part begun, or a header amid lines
  kTooLarge,           // more dots than the decoder is allowed to hold
};
const char* DecodeErrorName(DecodeError error);

struct DecoderConfig {
  uint32_t lineBytes = 162;              // bytes of one expanded line: 162, 90 or 48
  size_t maxDotBytes = size_t{64} << 20; // the most line bytes held over the whole stream
  bool checkLineCount = true;
};

struct PartHeader {
  std::vector<uint8_t> bytes;  // the header commands as received
  bool hasRasterMode = false;
  uint8_t rasterMode = 0;
  bool hasPrintInfo = false;
  std::array<uint8_t, 10> printInfo{};  // z1..z10
  uint32_t lineCount = 0;               // z5..z8
  uint8_t partFlag = 0;                 // z9
  bool hasMode = false;
  uint8_t mode = 0;
  bool hasCutEvery = false;
  uint8_t cutEvery = 0;
  bool hasExpanded = false;
  uint8_t expanded = 0;
  bool hasMargin = false;
  uint16_t marginDots = 0;
};

// One printed part of a page (one label): its header and its lines of dots.
struct DecodedPart {
  PartHeader header;
  uint32_t lineBytes = 0;
  uint32_t lines = 0;
  std::vector<uint8_t> dots;  // lines × lineBytes, most significant bit first, 1 = dot
  uint32_t plainLines = 0;
  uint32_t packedLines = 0;
  uint32_t emptyLines = 0;     // "Z"
  bool packedMode = false;     // "M" 02 was in force when the first line came
  bool endedByFormFeed = false;
  int record = -1;             // the page record that carried it, or -1

  bool Dot(uint32_t line, uint32_t dot) const {
    return (dots[static_cast<size_t>(line) * lineBytes + dot / 8] >> (7 - dot % 8)) & 1;
  }
};

// The fields of a TransferPageHeader.
struct TransferRecord {
  size_t offset = 0;
  uint32_t headerLength = 0;
  uint32_t recordLength = 0;
  uint16_t paperId = 0;
  uint8_t inchUnits = 0;
  uint8_t fixed = 0;
  uint16_t copies = 0;
  uint8_t collate = 0;
  uint8_t pageOrder = 0;
  std::u16string resourceLibrary;
  uint8_t mediaWidth = 0;
  uint8_t mediaType = 0;
  uint8_t mediaLength = 0;
  size_t firstPart = 0;
  size_t partCount = 0;
};

struct DecodedStream {
  std::vector<DecodedPart> parts;
  std::vector<TransferRecord> records;
  uint32_t initialiseCount = 0;  // ESC @
  uint32_t endOfJobCount = 0;    // 0x1A
  DecodeError error = DecodeError::kNone;
  size_t errorOffset = 0;
  std::string message;
};

// Decodes a whole stream. Returns true when it was well formed; otherwise false with error,
// errorOffset and message set, and the parts decoded before the fault kept.
bool DecodeRasterStream(std::span<const uint8_t> stream, const DecoderConfig& config, DecodedStream& out);

// Expands PackBits data into exactly out.size() bytes. False when it is short, long, or
// truncated.
bool ExpandPackBits(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace printer

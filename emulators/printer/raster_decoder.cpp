/*
 * Decodes a printer raster stream into parts, page records and counts, and expands PackBits lines.
 * Run starts Walk over the whole stream; Walk reads one command at a time and hands header
 * commands to HeaderCommand, lines to AddLine and page records to Record, which calls Walk again
 * on the payload. A part is opened by its first header command, takes further ones until its first
 * line, and is closed by 0C or 1A; flags carry this state between commands. On an error Fail
 * stores the details and the callers pass its false on at once.
 */
#include "raster_decoder.h"

#include <cstring>
#include <new>

#include "common/byte_io.h"

namespace printer {
namespace {

constexpr size_t kRecordHeaderSize = 58;

class Decoder {
 public:
  // Both references are kept, so config and out must outlive the decoder. line_ is one line long,
  // which makes ExpandPackBits accept only data that fills a whole line.
  Decoder(const DecoderConfig& config, DecodedStream& out) : config_(config), out_(out) {
    line_.resize(config.lineBytes);
  }

  bool Run(std::span<const uint8_t> stream) {
    stream_ = stream;
    if (config_.lineBytes == 0) return Fail(DecodeError::kBadLine, 0, "the line size is 0");
    if (!Walk(0, stream.size(), -1)) return false;
    if (partOpen_) return Fail(DecodeError::kTruncated, stream.size(), "the stream ends inside a page part");
    return true;
  }

 private:
  bool Fail(DecodeError error, size_t at, std::string message) {
    out_.error = error;
    out_.errorOffset = at;
    out_.message = std::move(message) + " at offset " + std::to_string(at);
    return false;
  }

  // end is the bound of the current Walk, so a command in a page record cannot take bytes that
  // follow the record.
  bool Need(size_t at, size_t count, size_t end) {
    return byte_io::Fits(end, at, count) ? true : Fail(DecodeError::kTruncated, at, "a command is cut short");
  }

  // The returned reference is valid only until parts grows again. packed_ is left alone, so a mode
  // set before the header still applies.
  DecodedPart& OpenPart(int record) {
    out_.parts.emplace_back();
    DecodedPart& part = out_.parts.back();
    part.lineBytes = config_.lineBytes;
    part.record = record;
    partOpen_ = true;
    inLines_ = false;
    return part;
  }

  bool ClosePart(size_t at, bool byFormFeed) {
    DecodedPart& part = out_.parts.back();
    part.endedByFormFeed = byFormFeed;
    partOpen_ = false;
    inLines_ = false;
    if (config_.checkLineCount && part.header.hasPrintInfo && part.header.lineCount != part.lines) {
      return Fail(DecodeError::kLineCountMismatch, at,
                  "the part announces " + std::to_string(part.header.lineCount) + " lines but holds " +
                      std::to_string(part.lines));
    }
    return true;
  }

  bool AddLine(size_t at, const uint8_t* data) {
    if (!partOpen_) return Fail(DecodeError::kOutsidePart, at, "a raster line outside a page part");
    DecodedPart& part = out_.parts.back();
    // The mode is noted at the first line and holds for the whole part, because M is refused once
    // lines have begun.
    if (!inLines_) part.packedMode = packed_;
    inLines_ = true;
    // dotBytes_ runs over all parts, and blank lines cost as much as printed ones, so many
    // one-byte Z commands still meet the bound.
    if (dotBytes_ + config_.lineBytes > config_.maxDotBytes)
      return Fail(DecodeError::kTooLarge, at, "the stream holds more dots than allowed");
    dotBytes_ += config_.lineBytes;
    part.dots.insert(part.dots.end(), data, data + config_.lineBytes);
    ++part.lines;
    return true;
  }

  // Walk has already checked that length bytes are there, so the operands can be read directly. A
  // repeated command overwrites its field, while bytes keeps both copies.
  bool HeaderCommand(size_t at, size_t length, int record) {
    if (partOpen_ && inLines_)
      return Fail(DecodeError::kOutsidePart, at, "a page header command amid the lines of a part");
    DecodedPart& part = partOpen_ ? out_.parts.back() : OpenPart(record);
    PartHeader& h = part.header;
    const uint8_t* c = stream_.data() + at;
    h.bytes.insert(h.bytes.end(), c, c + length);
    switch (c[2]) {
      case 'a':
        h.hasRasterMode = true;
        h.rasterMode = c[3];
        break;
      case 'z':
        h.hasPrintInfo = true;
        std::memcpy(h.printInfo.data(), c + 3, 10);
        // Little-endian: C0 01 00 00 gives 0x1C0, or 448 lines.
        h.lineCount = static_cast<uint32_t>(c[7]) | (static_cast<uint32_t>(c[8]) << 8) |
                      (static_cast<uint32_t>(c[9]) << 16) | (static_cast<uint32_t>(c[10]) << 24);
        h.partFlag = c[11];
        break;
      case 'M':
        h.hasMode = true;
        h.mode = c[3];
        break;
      case 'A':
        h.hasCutEvery = true;
        h.cutEvery = c[3];
        break;
      case 'K':
        h.hasExpanded = true;
        h.expanded = c[3];
        break;
      case 'd':
        h.hasMargin = true;
        h.marginDots = static_cast<uint16_t>(c[3] | (c[4] << 8));
        break;
    }
    return true;
  }

  bool Record(size_t at, size_t end) {
    if (partOpen_) return Fail(DecodeError::kBadRecord, at, "a page record inside a page part");
    if (!byte_io::Fits(end, at, kRecordHeaderSize))
      return Fail(DecodeError::kBadRecord, at, "a page record header is cut short");
    const std::span<const uint8_t> h = stream_.subspan(at, kRecordHeaderSize);
    TransferRecord r;
    r.offset = at;
    byte_io::ReadU32LE(h, 0, r.headerLength);
    byte_io::ReadU32LE(h, 4, r.recordLength);
    if (r.headerLength != kRecordHeaderSize)
      return Fail(DecodeError::kBadRecord, at, "a page record header length is not 58");
    // The record length counts the 58-byte header: 100 leaves 42 bytes of commands. A value below
    // 58 would put the payload's end before its start.
    if (r.recordLength < kRecordHeaderSize || !byte_io::Fits(end, at, r.recordLength))
      return Fail(DecodeError::kBadRecord, at, "a page record length runs past the stream");
    byte_io::ReadU16LE(h, 8, r.paperId);
    byte_io::ReadU8(h, 10, r.inchUnits);
    byte_io::ReadU8(h, 11, r.fixed);
    byte_io::ReadU16LE(h, 12, r.copies);
    byte_io::ReadU8(h, 14, r.collate);
    byte_io::ReadU8(h, 15, r.pageOrder);
    for (size_t i = 0; i < 16; ++i) {
      uint16_t ch = 0;
      byte_io::ReadU16LE(h, 16 + 2 * i, ch);
      if (ch == 0) break;
      r.resourceLibrary.push_back(static_cast<char16_t>(ch));
    }
    byte_io::ReadU8(h, 55, r.mediaWidth);
    byte_io::ReadU8(h, 56, r.mediaType);
    byte_io::ReadU8(h, 57, r.mediaLength);
    r.firstPart = out_.parts.size();
    const int index = static_cast<int>(out_.records.size());
    // The record is stored before its payload is walked, and reached by index afterwards. If the
    // walk fails, partCount keeps its initial value.
    out_.records.push_back(r);
    if (!Walk(at + kRecordHeaderSize, at + r.recordLength, index)) return false;
    if (partOpen_) return Fail(DecodeError::kBadRecord, at + r.recordLength, "a page record ends inside a page part");
    out_.records[static_cast<size_t>(index)].partCount = out_.parts.size() - r.firstPart;
    return true;
  }

  // Reads the commands from i up to end, tagging new parts with record, or -1 outside a page
  // record. An accepted command moves i on by at least one byte and not past end, so the loop
  // finishes.
  bool Walk(size_t i, size_t end, int record) {
    const uint8_t* s = stream_.data();
    const size_t lineBytes = config_.lineBytes;
    while (i < end) {
      const uint8_t b = s[i];
      switch (b) {
        case 0x1B: {
          if (!Need(i, 2, end)) return false;
          if (s[i + 1] == '@') {
            if (partOpen_) return Fail(DecodeError::kOutsidePart, i, "ESC @ inside a page part");
            ++out_.initialiseCount;
            packed_ = false;
            i += 2;
            break;
          }
          // Need may already have stored a truncation error; testing for it keeps that error from
          // being replaced by the unknown-command one.
          if (s[i + 1] != 'i' || !Need(i, 3, end)) {
            return out_.error != DecodeError::kNone ? false
                                                    : Fail(DecodeError::kUnknownCommand, i, "an unknown ESC command");
          }
          size_t length = 0;
          // Lengths include ESC, i and the letter: 3 + 1 operand, 3 + 2 for d and 3 + 10 for z.
          switch (s[i + 2]) {
            case 'a': case 'M': case 'A': case 'K': length = 4; break;
            case 'd': length = 5; break;
            case 'z': length = 13; break;
            default: return Fail(DecodeError::kUnknownCommand, i, "an unknown ESC i command");
          }
          if (!Need(i, length, end) || !HeaderCommand(i, length, record)) return false;
          i += length;
          break;
        }
        case 0x4D:  // "M"
          if (!Need(i, 2, end)) return false;
          if (s[i + 1] != 0x00 && s[i + 1] != 0x02)
            return Fail(DecodeError::kUnknownCommand, i, "an unknown compression mode");
          if (partOpen_ && inLines_) return Fail(DecodeError::kOutsidePart, i, "a compression mode amid the lines of a part");
          packed_ = s[i + 1] == 0x02;
          i += 2;
          break;
        case 0x67:  // "g"
        case 0x47: {  // "G"
          if (!Need(i, 3, end)) return false;
          size_t count;
          if (b == 0x67) {
            if (s[i + 1] != 0) return Fail(DecodeError::kBadLine, i, "a raster line whose second byte is not 0");
            count = s[i + 2];
          } else {
            count = static_cast<size_t>(s[i + 1] | (s[i + 2] << 8));
          }
          if (!Need(i + 3, count, end)) return false;
          const std::span<const uint8_t> data(s + i + 3, count);
          if (packed_) {
            if (!ExpandPackBits(data, line_))
              return Fail(DecodeError::kBadPackBits, i, "compressed line data that does not expand to one line");
          } else if (b == 0x67 ? count != lineBytes : count > lineBytes) {
            return Fail(DecodeError::kBadLine, i,
                        "a plain raster line of " + std::to_string(count) + " bytes, not " + std::to_string(lineBytes));
          } else {
            // A g line had to match the line size exactly; a G line may be shorter, even empty,
            // and the rest stays blank.
            std::memset(line_.data(), 0, lineBytes);
            if (count) std::memcpy(line_.data(), data.data(), count);
          }
          if (!AddLine(i, line_.data())) return false;
          DecodedPart& part = out_.parts.back();
          ++(packed_ ? part.packedLines : part.plainLines);
          i += 3 + count;
          break;
        }
        case 0x5A:  // "Z"
          std::memset(line_.data(), 0, lineBytes);
          if (!AddLine(i, line_.data())) return false;
          ++out_.parts.back().emptyLines;
          i += 1;
          break;
        case 0x0C:
          if (!partOpen_) return Fail(DecodeError::kOutsidePart, i, "a page part end with no page part begun");
          if (!ClosePart(i, true)) return false;
          i += 1;
          break;
        case 0x1A:
          // 1A closes a part that 0C did not, and is also accepted with none open. Plain mode is
          // restored for what follows.
          if (partOpen_ && !ClosePart(i, false)) return false;
          ++out_.endOfJobCount;
          packed_ = false;
          i += 1;
          break;
        case 0x3A:  // ':' a page record
          // Refusing nested records keeps the recursion between Walk and Record to one level.
          if (record >= 0) return Fail(DecodeError::kBadRecord, i, "a page record inside a page record");
          if (!Record(i, end)) return false;
          // The last record is the one just walked, since its payload cannot hold another; its
          // length takes i past header and payload together.
          i += out_.records.back().recordLength;
          break;
        default:
          return Fail(DecodeError::kUnknownCommand, i, "a byte that starts no command");
      }
    }
    return true;
  }

  const DecoderConfig& config_;
  DecodedStream& out_;
  std::span<const uint8_t> stream_;
  std::vector<uint8_t> line_;
  size_t dotBytes_ = 0;
  bool partOpen_ = false;
  bool inLines_ = false;
  bool packed_ = false;
};

}  // namespace

const char* DecodeErrorName(DecodeError error) {
  switch (error) {
    case DecodeError::kNone: return "none";
    case DecodeError::kTruncated: return "truncated";
    case DecodeError::kUnknownCommand: return "unknown command";
    case DecodeError::kBadLine: return "bad raster line";
    case DecodeError::kBadPackBits: return "bad PackBits data";
    case DecodeError::kBadRecord: return "bad page record";
    case DecodeError::kLineCountMismatch: return "line count mismatch";
    case DecodeError::kOutsidePart: return "outside a page part";
    case DecodeError::kTooLarge: return "too large";
  }
  return "?";
}

// A control byte h below 0x80 copies the next h + 1 bytes; above it, the next byte is repeated 257
// - h times. FE AA 02 01 02 03 gives AA AA AA 01 02 03, and D1 00 gives 48 zeros.
bool ExpandPackBits(std::span<const uint8_t> in, std::span<uint8_t> out) {
  size_t o = 0;
  size_t j = 0;
  while (j < in.size()) {
    const uint8_t h = in[j++];
    if (h < 0x80) {
      const size_t len = h + 1u;
      // The length is compared with what is left on each side; j and o do not pass their sizes, so
      // the subtractions cannot wrap.
      if (len > in.size() - j || len > out.size() - o) return false;
      std::memcpy(out.data() + o, in.data() + j, len);
      j += len;
      o += len;
    } else if (h > 0x80) {
      const size_t len = 257u - h;
      if (j >= in.size() || len > out.size() - o) return false;
      std::memset(out.data() + o, in[j++], len);
      o += len;
    }
    // 0x80 is the conventional no-op.
  }
  // Data that stops short of a full line is refused too, not padded.
  return o == out.size();
}

bool DecodeRasterStream(std::span<const uint8_t> stream, const DecoderConfig& config, DecodedStream& out) {
  out = DecodedStream{};
  try {
    Decoder decoder(config, out);
    return decoder.Run(stream);
  } catch (const std::bad_alloc&) {
    // Allocation can fail while the line buffer, parts or messages grow. Parts stored before that
    // stay in out.
    out.error = DecodeError::kTooLarge;
    out.message = "out of memory while decoding";
    return false;
  }
}

}  // namespace printer

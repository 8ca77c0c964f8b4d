/*
 * Decodes an LM-7400PC raster stream into headers, parts and page records in one forward pass. Run
 * picks a branch by the byte at the current offset, checks that the command fits, stores its
 * result in the Lm74Stream and moves on. The payload of a page record runs through the same loop,
 * bounded by the record's end. Compression, the open part and the permission to continue after a
 * part end are held as flags between commands. The first malformed command ends the pass through
 * Fail, leaving what was decoded before it in place.
 */
#include "lm74_raster_decoder.h"

#include <cstring>

namespace printer {

namespace {

uint16_t U16(std::span<const uint8_t> s, size_t o) { return static_cast<uint16_t>(s[o] | (s[o + 1] << 8)); }
uint32_t U32(std::span<const uint8_t> s, size_t o) {
  return static_cast<uint32_t>(s[o]) | (static_cast<uint32_t>(s[o + 1]) << 8) |
         (static_cast<uint32_t>(s[o + 2]) << 16) | (static_cast<uint32_t>(s[o + 3]) << 24);
}
// Comparing n with what remains after o avoids a sum that could wrap; o is tested first so that
// the subtraction cannot go below zero.
bool Has(std::span<const uint8_t> s, size_t o, size_t n) { return o <= s.size() && n <= s.size() - o; }

class Decoder {
 public:
  Decoder(std::span<const uint8_t> s, Lm74Stream& out, size_t maxDotBytes) : s_(s), out_(out), max_(maxDotBytes) {}

  bool Run() {
    size_t i = 0;
    int record = -1;
    size_t recordEnd = 0;
    bool pendingInit = false;
    while (i < s_.size()) {
      // Commands are held to the record's limit, so the offset lands exactly on its end. A record
      // of length 58 has no payload and closes here on the next pass.
      if (record >= 0 && i == recordEnd) {
        record = -1;
        continue;
      }
      const size_t limit = record >= 0 ? recordEnd : s_.size();
      const uint8_t b = s_[i];
      // Inside a record ':' is not accepted and falls through to the unknown-byte failure, so
      // records cannot nest.
      if (record < 0 && b == 0x3A) {
        if (!Has(s_, i, 58) || U32(s_, i) != 58) return Fail(DecodeError::kBadRecord, i, "page record header");
        Lm74Record r;
        r.offset = i;
        r.recordLength = U32(s_, i + 4);
        if (r.recordLength < 58 || !Has(s_, i, r.recordLength)) return Fail(DecodeError::kBadRecord, i, "record length");
        r.paperId = U16(s_, i + 8);
        r.inchUnits = s_[i + 10];
        r.monitorEnable = s_[i + 11];
        r.copies = U16(s_, i + 12);
        r.collate = s_[i + 14];
        r.pageOrder = s_[i + 15];
        for (size_t c = 0; c < 16; ++c) {
          const char16_t ch = U16(s_, i + 16 + 2 * c);
          if (ch == 0) break;
          r.resourceLibrary.push_back(ch);
        }
        r.nameId = U32(s_, i + 48);
        r.mediaWidth = s_[i + 55];
        r.mediaType = s_[i + 56];
        r.mediaLength = s_[i + 57];
        out_.records.push_back(r);
        record = static_cast<int>(out_.records.size() - 1);
        recordEnd = i + r.recordLength;
        // Only the header is skipped; the parts in the payload are then decoded by this loop and
        // tagged with the record's index.
        i += 58;
        packed_ = false;
        inPart_ = false;
        continue;
      }
      if (b == 0x1B) {
        if (!Has(s_, i, 2) || i + 2 > limit) return Fail(DecodeError::kTruncated, i, "escape");
        if (s_[i + 1] == 0x40) {
          if (inPart_ && current().lines > 0) return Fail(DecodeError::kOutsidePart, i, "ESC @ amid lines");
          pendingInit = true;
          i += 2;
          continue;
        }
        if (s_[i + 1] != 0x69 || !Has(s_, i, 3) || s_[i + 2] != 0x63)
          return Fail(DecodeError::kUnknownCommand, i, "expected ESC i c");
        // The page header is a fixed sequence of five commands.
        static const uint8_t kForm[] = {0x1B, 0x69, 0x63, 0, 0, 0, 0, 0, 0x1B, 0x69, 0x61, 0,
                                        0x1B, 0x69, 0x4D, 0, 0x1B, 0x69, 0x4B, 0, 0x1B, 0x69, 0x64};
        if (!Has(s_, i, 25) || i + 25 > limit) return Fail(DecodeError::kTruncated, i, "page header");
        // kForm covers 23 bytes and the margin's two make 25. Offsets 3 to 7, 11, 15 and 19 are
        // operands, so they are left out of the comparison.
        for (size_t k = 0; k < sizeof kForm; ++k)
          if ((k < 3 || k >= 8) && k != 11 && k != 15 && k != 19 && s_[i + k] != kForm[k])
            return Fail(DecodeError::kUnknownCommand, i + k, "page header form");
        if (inPart_ && current().lines > 0) return Fail(DecodeError::kOutsidePart, i, "header amid lines");
        Lm74PageHeader h;
        h.initialised = pendingInit;
        pendingInit = false;
        std::memcpy(h.printInfo.data(), s_.data() + i + 3, 5);
        h.rasterMode = s_[i + 11];
        h.mode = s_[i + 15];
        h.expanded = s_[i + 19];
        h.marginDots = U16(s_, i + 23);
        h.offset = i;
        out_.headers.push_back(h);
        packed_ = false;
        // The header must already be stored, because StartPart refers to it as the last one in the
        // list.
        StartPart(record);
        i += 25;
        continue;
      }
      if (b == 0x4D) {
        if (!Has(s_, i, 2) || i + 2 > limit) return Fail(DecodeError::kTruncated, i, "M");
        packed_ = s_[i + 1] == 0x02;
        i += 2;
        continue;
      }
      if (b == 0x47 || b == 0x5A) {
        // After 0C a line may begin the next part under the latest header, without a new one.
        // After 1A a header is required again, since afterPartEnd_ is cleared.
        if (!inPart_) {
          if (out_.headers.empty() || !afterPartEnd_) return Fail(DecodeError::kOutsidePart, i, "line outside a page");
          StartPart(record);
        }
        std::array<uint8_t, kLm74LineBytes> line{};
        if (b == 0x47) {
          if (!Has(s_, i, 3) || i + 3 > limit) return Fail(DecodeError::kTruncated, i, "G");
          const uint16_t n = U16(s_, i + 1);
          if (!Has(s_, i + 3, n) || i + 3 + n > limit) return Fail(DecodeError::kTruncated, i, "G data");
          const auto data = s_.subspan(i + 3, n);
          if (packed_) {
            // A packed line must expand to exactly 48 bytes, while a plain one may be shorter and
            // keeps zeros in its tail.
            if (!ExpandPackBits(data, line)) return Fail(DecodeError::kBadPackBits, i, "line does not expand to 48");
            ++current().packedLines;
          } else {
            if (n > kLm74LineBytes) return Fail(DecodeError::kBadLine, i, "plain line over 48 bytes");
            std::memcpy(line.data(), data.data(), n);
            ++current().plainLines;
          }
          i += 3 + n;
        } else {
          ++current().emptyLines;
          ++i;
        }
        // held_ adds up the lines of all parts, blank ones included, so the bound is on the whole
        // stream.
        if (held_ + kLm74LineBytes > max_) return Fail(DecodeError::kTooLarge, i, "too many dots");
        held_ += kLm74LineBytes;
        current().dots.insert(current().dots.end(), line.begin(), line.end());
        ++current().lines;
        continue;
      }
      if (b == 0x0C) {
        if (!inPart_) return Fail(DecodeError::kOutsidePart, i, "0C outside a part");
        inPart_ = false;
        afterPartEnd_ = true;
        ++i;
        continue;
      }
      if (b == 0x1A) {
        ++out_.endOfJobCount;
        inPart_ = false;
        afterPartEnd_ = false;
        ++i;
        continue;
      }
      return Fail(DecodeError::kUnknownCommand, i, "unknown byte");
    }
    return true;
  }

 private:
  Lm74Part& current() { return out_.parts.back(); }
  void StartPart(int record) {
    Lm74Part part;
    part.header = out_.headers.size() - 1;
    part.record = record;
    out_.parts.push_back(std::move(part));
    inPart_ = true;
    afterPartEnd_ = false;
  }
  bool Fail(DecodeError e, size_t at, const char* what) {
    out_.error = e;
    out_.errorOffset = at;
    out_.message = std::string(DecodeErrorName(e)) + " at " + std::to_string(at) + ": " + what;
    return false;
  }

  std::span<const uint8_t> s_;
  Lm74Stream& out_;
  size_t max_;
  size_t held_ = 0;
  bool packed_ = false;
  bool inPart_ = false;
  bool afterPartEnd_ = false;
};

}  // namespace

bool DecodeLm74Stream(std::span<const uint8_t> stream, Lm74Stream& out, size_t maxDotBytes) {
  // Clearing first keeps results and errors of an earlier call out of this one.
  out = Lm74Stream{};
  return Decoder(stream, out, maxDotBytes).Run();
}

}  // namespace printer

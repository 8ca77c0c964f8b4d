/*
 * Turns a halftoned grey page into the printer's command bytes and can rewrite finished page data
 * with its raster lines packed. AssemblePage leads: it takes the layout, line width, dot offset
 * and one header from the helpers, then appends for each part the header, an optional mode
 * command, the lines and an end byte to a PageBuffer. CompressRasterLines walks such bytes
 * afterwards, so its command lengths must match what the header code and EmitLine write. The
 * buffer has to be reserved before assembly, because appends do not allocate.
 */
#include "render/raster_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/byte_io.h"
#include "render/pack_dots.h"
#include "render/packbits.h"

namespace graphic {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kLineFixed = 0x67;    // "g"
constexpr uint8_t kLineCounted = 0x47;  // "G"
constexpr uint8_t kEmptyLine = 0x5A;    // "Z"
constexpr uint8_t kModeCommand = 0x4D;  // "M"
constexpr uint8_t kEndOfPart = 0x0C;
constexpr uint8_t kEndOfJob = 0x1A;
constexpr uint8_t kPackBitsMode = 0x02;
constexpr uint8_t kPlainMode = 0x00;

// Lines of a column-wise page built together, so each page row is read once per block.
constexpr uint32_t kLineBlock = 64;
// Sizes the line arrays and the scratch buffers; AssemblePage and CompressRasterLines refuse
// longer lines instead of overrunning them.
constexpr size_t kMaxLineBytes = 168;
// A compressed line: PackBits bound plus the padding run.
constexpr size_t kLineScratch = 2 * kMaxLineBytes + 8;

// Only s is folded to upper case, and only for a to z, so prefix must be given in capitals.
bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = s[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Rounds halves up for sizes that are not negative: 294 gives 29 and 295 gives 30. The result is
// one byte, so it holds sizes up to 2554 before it wraps.
uint8_t RoundTenthMm(int value) { return static_cast<uint8_t>((value + 5) / 10); }

// The mask drops bit 7 before the comparison, so 0x8A counts as continuous just like 0x0A. A type
// that is neither continuous nor die-cut becomes 0.
uint8_t MediaType(const RasterMediaEntry& record) {
  const uint16_t type = record.nType & 0xFF7F;
  return type == kMediaContinuous ? kMediaContinuous : type == kMediaDieCut ? kMediaDieCut : 0;
}

// ESC i d: the feed margin, 0 on die-cut labels.
uint16_t MarginDots(const BuildDescriptor& desc, const RasterSettings& s, const RasterMediaEntry& record) {
  // Tested before the media type, so the fixed margin also wins over the zero margin of a die-cut
  // label.
  if (desc.fixedMarginPaperId != 0 && record.paperId == desc.fixedMarginPaperId) return desc.fixedMarginDots;
  return MediaType(record) == kMediaDieCut ? 0 : s.FeedMarginDots;
}

// The mirror bit, or the media-class bit that replaces it.
uint8_t ClassOrMirror(const RasterSettings& s) {
  if (s.MediaClass != 0) return 0x40;
  return s.Mirror == 1 ? 0x80 : 0;
}

// lm72pcv's margin class of the feed margin, in the low bits of ESC i M.
uint8_t MarginClass(uint16_t feedMarginDots) {
  // The results stay below 0x40, which leaves the cut and mirror bits free to be ORed in. A margin
  // of 71 gives 4, and 113 already gives 8.
  if (feedMarginDots < 113) return 4;
  if (feedMarginDots < 170) return 8;
  if (feedMarginDots < 354) return 12;
  return 25;
}

// Bounded byte writer. A Put that runs out of room keeps the bytes that fitted and clears ok,
// which is not set again, so a caller can chain many Puts and test ok once at the end.
struct Writer {
  std::span<uint8_t> out;
  size_t n = 0;
  bool ok = true;
  void Put(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
      if (n >= out.size()) {
        ok = false;
        return;
      }
      out[n++] = b;
    }
  }
};

// Writes 13 bytes, with the line count least significant byte first and the part flag at index 11.
// PartFlagOffset and the 'z' case of CompressRasterLines rely on this layout, so all three must
// change together.
void PutPrintInfo(Writer& w, const BuildDescriptor& desc, const RasterSettings& s, const RasterMedia& media,
                  uint32_t lines, uint8_t partFlag) {
  uint8_t z1 = 0, z2 = 0, z3 = 0, z4 = 0;
  GetPrintInfo(desc, s, media, &z1, &z2, &z3, &z4);
  w.Put({kEsc, 'i', 'z', z1, z2, z3, z4, static_cast<uint8_t>(lines), static_cast<uint8_t>(lines >> 8),
         static_cast<uint8_t>(lines >> 16), static_cast<uint8_t>(lines >> 24), partFlag, 0});
}

void PutMargin(Writer& w, uint16_t dots) {
  w.Put({kEsc, 'i', 'd', static_cast<uint8_t>(dots), static_cast<uint8_t>(dots >> 8)});
}

// Writes one raster line. data holds lineBytes bytes; any is false when no dot is set.
bool EmitLine(PageBuffer& out, const BuildDescriptor& desc, const uint8_t* data, size_t lineBytes, bool any,
              bool compressing, bool encode) {
  // Blank lines shrink to one byte whenever the page is compressing, even if encode is false,
  // because CompressRasterLines copies that byte unchanged. In plain mode a blank line is sent in
  // full.
  if (compressing && !any) return out.Put(kEmptyLine);
  const bool counted = desc.lineForm == LineForm::kCounted;
  const uint8_t* body = data;
  size_t length = lineBytes;
  uint8_t scratch[kLineScratch];
  if (encode) {
    // Counted lines pass the full head width in bytes as the padding target; fixed lines pass 0.
    length = EncodeCompressedLine({data, lineBytes}, counted ? desc.headDots / 8u : 0, scratch);
    body = scratch;
  }
  // Command bytes and data are reserved in one step, so a full buffer never receives part of a
  // line.
  uint8_t* p = out.Extend(3 + length);
  if (p == nullptr) return false;
  // The two forms place the length differently: for 90 data bytes the counted form starts 47 5A 00
  // and the fixed form 67 00 5A. The fixed form therefore has only one byte for the length.
  if (counted) {
    p[0] = kLineCounted;
    p[1] = static_cast<uint8_t>(length);
    p[2] = static_cast<uint8_t>(length >> 8);
  } else {
    p[0] = kLineFixed;
    p[1] = 0;
    p[2] = static_cast<uint8_t>(length);
  }
  std::memcpy(p + 3, body, length);
  return true;
}

}  // namespace

bool DecideCompression(const BuildDescriptor& desc, std::u16string_view portName, bool havePrinter,
                       uint8_t compressOption) {
  switch (desc.compression) {
    case CompressionRule::kAlways:
      return true;
    case CompressionRule::kNever:
      return false;
    case CompressionRule::kComPortOrOption:
      return compressOption == 1 || StartsWithNoCase(portName, u"COM");
    case CompressionRule::kPortClass:
      // Without a printer or a port name the answer is to compress, while a known port that
      // matches none of the prefixes below is left uncompressed.
      if (!havePrinter || portName.empty()) return true;
      // The order matters: "USB" before "LMUSB" is harmless, "COM" before "LMCOM" too.
      if (StartsWithNoCase(portName, u"USB")) return false;
      if (StartsWithNoCase(portName, u"ZORIZ")) return false;
      if (StartsWithNoCase(portName, u"COM")) return true;
      if (StartsWithNoCase(portName, u"LMCOM")) return true;
      if (StartsWithNoCase(portName, u"LMUSB")) return false;
      if (StartsWithNoCase(portName, u"LPT")) return true;
      if (StartsWithNoCase(portName, u"CVSPL")) return true;
      return false;
  }
  return false;
}

bool CompressionOn(const BuildDescriptor& desc, const RasterSettings& settings) {
  switch (desc.compression) {
    case CompressionRule::kAlways:
      return true;
    case CompressionRule::kNever:
      return false;
    default:
      return settings.compress;
  }
}

bool IsColumnWise(const BuildDescriptor& desc, const RasterSettings& settings, const RasterMedia& media) {
  // For landscape-only builds the media record plays no part; the page orientation alone decides.
  if (desc.orientation == OrientationRule::kLandscapeOnly) return settings.dmOrientation == 2;
  const RasterMediaEntry* sel = media.Selected();
  const int orientation = sel ? sel->orientation : 1;
  // Compares the page with the record, not with portrait: a rotated record (2) printed in
  // landscape (2) is row-wise. Without a selected record, orientation 1 is assumed.
  return orientation != settings.dmOrientation;
}

bool GetPrintInfo(const BuildDescriptor& desc, const RasterSettings& settings, const RasterMedia& media,
                  uint8_t* z1, uint8_t* z2, uint8_t* z3, uint8_t* z4) {
  const RasterMediaEntry* sel = media.Selected();
  if (sel == nullptr) return false;
  const uint8_t type = MediaType(*sel);
  if (z2) *z2 = type;
  if (z1) {
    *z1 = static_cast<uint8_t>(0x84 | (type != 0 ? 0x02 : 0) | (type == kMediaDieCut ? 0x08 : 0) |
                               (settings.InfoBit6Option == 1 ? 0x40 : 0));
  }
  if (z3) {
    // The record step × parts before a split record describes the whole label; a table too
    // short for that falls back to the record itself.
    const int64_t back = static_cast<int64_t>(desc.widthRecordStep) * sel->parts;
    // Signed 64-bit arithmetic lets a step past the table's start show as negative. With a step of
    // 3 and parts 1, index 10 uses record 7, while index 2 gives -1 and falls back to the selected
    // record.
    const int64_t wi = static_cast<int64_t>(media.index) - back;
    const RasterMediaEntry& widthRecord = wi >= 0 ? media.records[static_cast<size_t>(wi)] : *sel;
    if (widthRecord.paperId == 263) {
      *z3 = 4;
    } else {
      *z3 = sel->orientation == 2 ? RoundTenthMm(sel->words[4]) : RoundTenthMm(widthRecord.words[0]);
    }
  }
  // Only die-cut labels report a length here. A rotated record swaps the two geometry words, so
  // its length comes from words[0] where its width came from words[4].
  if (z4) {
    *z4 = type == kMediaDieCut
              ? RoundTenthMm(sel->orientation == 2 ? sel->words[0] : sel->words[4])
              : 0;
  }
  return true;
}

size_t BuildPageHeader(const BuildDescriptor& desc, const RasterSettings& s, const RasterMedia& media,
                       uint32_t lines, uint8_t partFlag, std::span<uint8_t> out) {
  const RasterMediaEntry* sel = media.Selected();
  if (sel == nullptr) return 0;
  // Built locally first so that out stays untouched on failure. The longest form needs exactly 4 +
  // 13 + 4 + 4 + 4 + 5 = 34 bytes, which is kMaxPageHeader; a longer command set needs a larger
  // constant.
  uint8_t local[kMaxPageHeader];
  Writer w{local};
  switch (desc.headerForm) {
    case HeaderForm::kFull: {
      w.Put({kEsc, 'i', 'a', 0x01});
      PutPrintInfo(w, desc, s, media, lines, partFlag);
      // A media class replaces both the cut and the mirror bit in this form, whatever those
      // settings say.
      const uint8_t m = s.MediaClass != 0 ? 0x40 : static_cast<uint8_t>((s.AutoCut == 1 ? 0x40 : 0) |
                                                                        (s.Mirror == 1 ? 0x80 : 0));
      w.Put({kEsc, 'i', 'M', m});
      // This optional command makes the header length vary between 30 and 34 bytes. It comes after
      // the print information, so the part flag's offset does not move.
      if (s.AutoCut == 1) w.Put({kEsc, 'i', 'A', static_cast<uint8_t>(s.CutEveryNum)});
      w.Put({kEsc, 'i', 'K',
             static_cast<uint8_t>((s.ExpandBit3Option == 1 ? 0x08 : 0) | (s.ExpandBit5Option == 1 ? 0x20 : 0))});
      PutMargin(w, MarginDots(desc, s, *sel));
      break;
    }
    case HeaderForm::kNoCutEvery: {
      w.Put({kEsc, 'i', 'a', 0x01});
      PutPrintInfo(w, desc, s, media, lines, partFlag);
      w.Put({kEsc, 'i', 'M', static_cast<uint8_t>((s.AutoCut == 1 ? 0x40 : 0) | ClassOrMirror(s))});
      w.Put({kEsc, 'i', 'K',
             static_cast<uint8_t>((s.ExpandBit3Option == 1 ? 0x08 : 0) | (s.ExpandBit5Option == 1 ? 0x20 : 0))});
      PutMargin(w, MarginDots(desc, s, *sel));
      break;
    }
    case HeaderForm::kModeExpand: {
      // For example, margin 71 with automatic cut and neither mirror nor media class gives 0x04 |
      // 0x40 = 0x44.
      w.Put({kEsc, 'i', 'M',
             static_cast<uint8_t>(MarginClass(s.FeedMarginDots) | (s.AutoCut == 1 ? 0x40 : 0) | ClassOrMirror(s))});
      uint8_t k = 0;
      // Bits 0x08 and 0x04 exclude each other: the tape cut option picks one by whether automatic
      // cut is on, and a media class suppresses both.
      if (s.MediaClass == 0 && s.TapeCutOption == 1) k = s.AutoCut == 1 ? 0x08 : 0x04;
      if (s.ExpandBit5Option == 1) k |= 0x20;
      w.Put({kEsc, 'i', 'K', k});
      break;
    }
    case HeaderForm::kInfoModeMargin: {
      PutPrintInfo(w, desc, s, media, lines, partFlag);
      const uint8_t cut = (s.AutoCut == 1 && s.AutoCutAllowed != 0) ? 0x40 : 0;
      w.Put({kEsc, 'i', 'M', static_cast<uint8_t>(cut | ClassOrMirror(s))});
      PutMargin(w, MarginDots(desc, s, *sel));
      break;
    }
  }
  if (!w.ok || w.n > out.size()) return 0;
  std::memcpy(out.data(), local, w.n);
  return w.n;
}

int PartFlagOffset(const BuildDescriptor& desc) {
  switch (desc.headerForm) {
    case HeaderForm::kFull:
    case HeaderForm::kNoCutEvery:
      // Four bytes of ESC i a, three of ESC i z, then four information bytes and four of line
      // count: index 15. The form below lacks the ESC i a command, hence 11.
      return 4 + 3 + 8;
    case HeaderForm::kInfoModeMargin:
      return 3 + 8;
    case HeaderForm::kModeExpand:
      return -1;
  }
  return -1;
}

// A counted line stops after the last image dot, leaving out the blank right margin. With a
// 720-dot head and 400 image dots the margin is 160, so (160 + 400 + 7) / 8 = 70 bytes are sent
// instead of 90.
size_t LineDataBytes(const BuildDescriptor& desc, uint32_t imageDots) {
  if (desc.lineForm == LineForm::kFixed) return desc.headDots / 8u;
  const uint32_t w = std::min<uint32_t>(imageDots, desc.headDots);
  const uint32_t m = (desc.headDots - w) / 2;
  return (m + w + 7) / 8;
}

// The centring must match LineDataBytes, or dots would land outside the line's bytes. For 400 dots
// on a 720-dot head both use a margin of 160, which starts the image at byte 20.
uint32_t LineDotOffset(const BuildDescriptor& desc, const RasterMediaEntry& record, uint32_t imageDots) {
  if (desc.lineForm == LineForm::kFixed) return std::min<uint32_t>(record.pinOffset, desc.headDots);
  const uint32_t w = std::min<uint32_t>(imageDots, desc.headDots);
  return (desc.headDots - w) / 2;
}

// A record's parts value counts the extra labels, so 0 still gives one part. Division drops the
// remainder: 1000 columns in three parts give 333 dots each. The shift between row-wise parts
// comes from the media geometry and can differ from the dots a part prints.
PageLayout ComputePageLayout(const BuildDescriptor& desc, const RasterSettings& settings,
                             const RasterMedia& media, const PageImage& page) {
  PageLayout layout;
  const RasterMediaEntry* sel = media.Selected();
  layout.parts = sel ? sel->parts + 1u : 1u;
  layout.columnWise = IsColumnWise(desc, settings, media);
  if (layout.columnWise) {
    layout.lines = page.width;
    layout.dots = page.height / layout.parts;
  } else {
    layout.lines = page.height;
    layout.dots = page.width / layout.parts;
    const int word4 = sel ? sel->words[3] : 0;
    layout.partShift = word4 > 0 ? static_cast<uint32_t>(word4) / layout.parts : 0;
  }
  return layout;
}

size_t WorstCasePageBytes(const BuildDescriptor& desc, const PageLayout& layout, const PageImage& page,
                          bool compress) {
  // A column-wise page reserves for the stride, padding included, when that exceeds its line
  // count.
  const size_t lines = layout.columnWise ? std::max<size_t>(layout.lines, page.stride) : layout.lines;
  const size_t perLine = compress ? desc.lineReserveCompressed : desc.lineReservePlain;
  const size_t perPart = (lines + desc.extraLines) * perLine + desc.partReserve;
  return kTransferPageHeaderSize + layout.parts * perPart;
}

// Old contents are not carried over to a larger allocation. If that allocation fails, the existing
// buffer, its size and its overflow state are left as they were.
bool PageBuffer::Reserve(size_t capacity) {
  if (capacity > capacity_) {
    std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[capacity]);
    if (!fresh) return false;
    data_ = std::move(fresh);
    capacity_ = capacity;
  }
  Clear();
  return true;
}

bool PageBuffer::Append(const uint8_t* p, size_t n) {
  uint8_t* dst = Extend(n);
  if (dst == nullptr) return false;
  if (n) std::memcpy(dst, p, n);
  return true;
}

// Output is appended behind whatever out already holds. A false return can leave part of a page
// there, so the caller must drop it.
bool AssemblePage(const BuildDescriptor& desc, const RasterSettings& settings, const RasterMedia& media,
                  const PageImage& page, const std::array<uint8_t, 16>& matrix, PageBuffer& out,
                  AssemblyForm form) {
  const RasterMediaEntry* sel = media.Selected();
  if (sel == nullptr || page.pixels == nullptr) return false;
  const PageLayout layout = ComputePageLayout(desc, settings, media, page);
  const bool compressing = CompressionOn(desc, settings);
  const bool encode = compressing && form == AssemblyForm::kFinal;
  const bool hasModeCommand = desc.compression != CompressionRule::kNever;
  const size_t lineBytes = LineDataBytes(desc, layout.dots);
  if (lineBytes > kMaxLineBytes) return false;
  const uint32_t offset = LineDotOffset(desc, *sel, layout.dots);
  // Clips the image to the head: an offset of 700 on a 720-dot head leaves room for 20 dots, and
  // an offset at the head's end prints none.
  const uint32_t onHead = offset >= desc.headDots ? 0 : std::min(layout.dots, desc.headDots - offset);

  uint8_t header[kMaxPageHeader];
  const size_t headerLength = BuildPageHeader(desc, settings, media, layout.lines, 0, header);
  if (headerLength == 0) return false;
  const int flagAt = PartFlagOffset(desc);

  alignas(64) uint8_t lines[kLineBlock][kMaxLineBytes];
  for (uint32_t k = 0; k < layout.parts; ++k) {
    // One header serves all parts; only the flag byte is patched, which marks the second and later
    // parts as continuations.
    if (flagAt >= 0) header[flagAt] = k == 0 ? 0 : 1;
    if (!out.Append(header, headerLength)) return false;
    if (hasModeCommand) {
      // In the kForPass form the first part omits the mode command because CompressRasterLines
      // writes it itself. Plain pages name their mode only from the second part on.
      if (compressing && (k > 0 || form == AssemblyForm::kFinal)) {
        if (!out.Put(kModeCommand) || !out.Put(kPackBitsMode)) return false;
      } else if (!compressing && k > 0) {
        if (!out.Put(kModeCommand) || !out.Put(kPlainMode)) return false;
      }
    }
    // Counts lines across parts so that the threshold pattern runs on: with 1001 lines a part, the
    // second part starts at matrix row 1.
    const uint64_t firstLine = static_cast<uint64_t>(k) * layout.lines;
    if (!layout.columnWise) {
      // Row-wise: part k reads columns k·S + W − 1 down to k·S; columns past the page are white.
      const int64_t col0 = static_cast<int64_t>(k) * layout.partShift + layout.dots - 1;
      // Dots that would come from beyond the right edge are skipped and stay white. If col0 is 309
      // on a page 300 wide, skip is 10 and reading starts at column 299.
      const uint32_t skip = col0 >= static_cast<int64_t>(page.width)
                                ? static_cast<uint32_t>(std::min<int64_t>(onHead, col0 - page.width + 1))
                                : 0;
      for (uint32_t y = 0; y < layout.lines; ++y) {
        const uint8_t* thr = &matrix[((firstLine + y) % 4) * 4];
        uint8_t* line = lines[0];
        std::memset(line, 0, lineBytes);
        bool any = false;
        if (onHead > skip) {
          const uint8_t* first = page.Row(y) + (col0 - skip);  // the rightmost column inside the page
          // Dot d reads column col0 - d, so the row is taken from right to left. The threshold
          // column follows the dot number, not the page column.
          any = PackDots(line, offset, skip, onHead,
                         [&](uint32_t d) { return *(first - (d - skip)) < thr[d & 3]; });
        }
        if (!EmitLine(out, desc, line, lineBytes, any, compressing, encode)) return false;
      }
    } else {
      // Column-wise: part k reads rows k·W .. k·W + W − 1 of every column, a block of
      // columns at a time.
      const uint32_t row0 = k * layout.dots;
      for (uint32_t x0 = 0; x0 < layout.lines; x0 += kLineBlock) {
        const uint32_t count = std::min(kLineBlock, layout.lines - x0);
        alignas(64) uint8_t thr[4][kLineBlock];
        // Spreads the matrix so that thr[p][b] is the threshold for dot phase p in column b of the
        // block; the dot loop then compares a run of pixels with one threshold row.
        for (uint32_t p = 0; p < 4; ++p)
          for (uint32_t b = 0; b < kLineBlock; ++b) thr[p][b] = matrix[((firstLine + x0 + b) % 4) * 4 + p];
        uint8_t acc[kLineBlock] = {};
        uint8_t any[kLineBlock] = {};
        for (uint32_t b = 0; b < count; ++b) std::memset(lines[b], 0, lineBytes);
        // Starts inside a byte when the offset is not a multiple of 8. At offset 13 it begins in
        // byte 1 with five bits counted as filled; they stay 0, and three dots complete the byte.
        unsigned nb = offset % 8;
        size_t byteAt = offset / 8;
        for (uint32_t d = 0; d < onHead; ++d) {
          const uint8_t* px = page.Row(row0 + d) + x0;
          const uint8_t* t = thr[d & 3];
          for (uint32_t b = 0; b < count; ++b)
            acc[b] = static_cast<uint8_t>((acc[b] << 1) | (px[b] < t[b] ? 1 : 0));
          if (++nb == 8) {
            for (uint32_t b = 0; b < count; ++b) {
              lines[b][byteAt] = acc[b];
              any[b] |= acc[b];
              acc[b] = 0;
            }
            nb = 0;
            ++byteAt;
          }
        }
        // Moves the dots of an unfinished byte up to its high end: with three bits collected the
        // shift is 5.
        if (nb != 0) {
          for (uint32_t b = 0; b < count; ++b) {
            lines[b][byteAt] = static_cast<uint8_t>(acc[b] << (8 - nb));
            any[b] |= lines[b][byteAt];
          }
        }
        // Lines can be sent only now, since the dot loop fills all lines of the block side by
        // side. Emitting by b keeps them in column order.
        for (uint32_t b = 0; b < count; ++b)
          if (!EmitLine(out, desc, lines[b], lineBytes, any[b] != 0, compressing, encode)) return false;
      }
    }
    // The last part's end byte is also the last byte of the page data, the one
    // RasterJobWriter::WritePage leaves off the final copy.
    if (!out.Put(kEndOfPart)) return false;
  }
  return true;
}

// Parses the data command by command into a work buffer and copies back only a complete result, so
// each failure leaves the caller's buffer unchanged.
size_t CompressRasterLines(const BuildDescriptor& desc, uint8_t* buffer, size_t start, size_t used,
                           size_t capacity) {
  if (buffer == nullptr || start > used || used > capacity) return 0;
  const size_t workSize = 2 * (used - start) + 16;
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[workSize]);
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kLineScratch]);
  if (!work || !scratch) return 0;
  const std::span<const uint8_t> in(buffer + start, used - start);
  size_t o = 0;
  auto put = [&](const uint8_t* p, size_t n) {
    if (n > workSize - o) return false;
    std::memcpy(work.get() + o, p, n);
    o += n;
    return true;
  };
  // The work buffer has at least 16 bytes, so this first put cannot fail and its result is not
  // tested.
  static constexpr uint8_t kModeBytes[2] = {kModeCommand, kPackBitsMode};
  put(kModeBytes, 2);
  size_t i = 0;
  if (in.size() >= 2 && in[0] == kModeCommand && in[1] == kPackBitsMode) i = 2;
  const size_t padTo = desc.lineForm == LineForm::kCounted ? desc.headDots / 8u : 0;
  while (i < in.size()) {
    // b is always a command byte here, because raster data is stepped over by its count. Data
    // bytes that happen to equal a command code are therefore not mistaken for one.
    const uint8_t b = in[i];
    size_t length = 0;  // bytes copied unchanged
    if (b == kEsc) {
      if (i + 1 >= in.size()) return 0;
      if (in[i + 1] == '@') {
        length = 2;
      } else if (in[i + 1] == 'i' && i + 2 < in.size()) {
        switch (in[i + 2]) {
          case 'a': case 'M': case 'A': case 'K': length = 4; break;
          case 'd': length = 5; break;
          case 'z': length = 13; break;
          default: return 0;
        }
      } else {
        return 0;
      }
    } else if (b == kModeCommand) {
      // Mode commands of later parts are copied with their argument as they stand.
      length = 2;
    } else if (b == kEmptyLine || b == kEndOfPart || b == kEndOfJob) {
      length = 1;
    } else if (b == kLineFixed || b == kLineCounted) {
      uint16_t count = 0;
      if (b == kLineFixed) {
        uint8_t c8 = 0;
        if (!byte_io::ReadU8(in, i + 2, c8)) return 0;
        count = c8;
      } else if (!byte_io::ReadU16LE(in, i + 1, count)) {
        return 0;
      }
      // The size limit matters beyond the bounds check: scratch is dimensioned for lines of at
      // most kMaxLineBytes.
      if (!byte_io::Fits(in.size(), i + 3, count) || count > kMaxLineBytes) return 0;
      const size_t encoded = EncodeCompressedLine(in.subspan(i + 3, count), padTo, scratch.get());
      uint8_t head[3];
      if (b == kLineFixed) {
        // The fixed form stores its length in one byte, so a longer encoding is refused rather
        // than cut off.
        if (encoded > 0xFF) return 0;
        head[0] = kLineFixed;
        head[1] = 0;
        head[2] = static_cast<uint8_t>(encoded);
      } else {
        head[0] = kLineCounted;
        head[1] = static_cast<uint8_t>(encoded);
        head[2] = static_cast<uint8_t>(encoded >> 8);
      }
      if (!put(head, 3) || !put(scratch.get(), encoded)) return 0;
      i += 3 + count;
      continue;
    } else {
      return 0;
    }
    // Also catches a command whose last bytes are cut off by the end of the data.
    if (!byte_io::Fits(in.size(), i, length) || !put(in.data() + i, length)) return 0;
    i += length;
  }
  if (o > capacity - start) return 0;
  std::memcpy(buffer + start, work.get(), o);
  // At least the two mode bytes were written, so a successful result is never 0.
  return start + o;
}

}  // namespace graphic

#include "lm74_raster.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/byte_io.h"
#include "lm74_tone_t720.h"
#include "render/pack_dots.h"
#include "render/packbits.h"

namespace lm74 {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kLine = 0x47;   // "G"
constexpr uint8_t kEmpty = 0x5A;  // "Z"
constexpr uint8_t kPartEnd = 0x0C;
constexpr size_t kLineScratch = 100;  // PackBitsBound(48) and the two fill bytes
// A page taller than this is not a tape the printer can feed; refusing it keeps every size
// computation far from overflow.
constexpr uint32_t kMaxRasterLines = 1u << 22;

const char16_t kResourceLibrary[] = u"lm74r.dll";

bool Is720(const Devmode& dm) { return dm.Public.dmYResolution == 720; }

}  // namespace

PrintInfo GetPrintInfo(const Devmode& dm, const MediaEntry& entry) {
  const PrivateDevmode& p = dm.Private;
  PrintInfo info;
  const uint16_t id = entry.paperId;
  if (!IsSpecial(p)) {
    info.n2 = Is720(dm) ? 9 : 0;
    // The width printed is that of the single tape the multiple is made of.
    const uint32_t back = 6 * entry.multipleIndex;
    const MediaEntry single = entry.row >= back ? GetMediaEntry(MediaGroupOf(p), entry.row - back) : entry;
    info.n3 = static_cast<uint8_t>((single.widthTenthMm + 5) / 10);
  } else if (p.SpecialKind == 1) {
    info.n2 = (id == 307 || id == 308) ? 5 : 2;
    info.n3 = id == 307 ? 12 : 18;
  } else {
    info.n2 = 5;
    info.n3 = id == 267 ? 12 : 18;
  }
  info.n1 = info.n2 != 0 ? 0x86 : 0x84;
  info.n4 = 0;
  const uint8_t mode = p.HalftoneMode;
  info.n5 = (Is720(dm) && !IsSpecial(p) && (mode == 0 || mode == 3)) ? 1 : 0;
  return info;
}

uint8_t ModeByte(const Devmode& dm) {
  const PrivateDevmode& p = dm.Private;
  uint8_t m = 0;
  if (p.SpecialKind == 2 || dm.Public.dmPaperSize == 307 || dm.Public.dmPaperSize == 308) m |= 0x20;
  // Auto cut and special media both mean the cut bit; it is one bit, however many ask for it.
  if (p.AutoCut == 1 || p.SpecialMedia != 0) m |= 0x40;
  if (p.SpecialMedia == 0 && p.Mirror == 1) m |= 0x80;
  return m;
}

uint8_t ExpandedModeByte(const Devmode& dm) {
  const PrivateDevmode& p = dm.Private;
  uint8_t k = 0;
  if (p.SpecialMedia == 0 && p.ExpandBit2Option == 1) k |= 0x04;
  if (p.ExpandBit3Off == 0) k |= 0x08;
  if (p.ExpandBit5Option == 1) k |= 0x20;
  if (Is720(dm)) k |= 0x40;
  return k;
}

uint16_t MarginDots(const Devmode& dm) {
  const PrivateDevmode& p = dm.Private;
  if (p.SpecialKind == 2) return 354;
  if (p.FeedMarginOption != 1) return Is720(dm) ? 28 : 14;
  // Special media keep the margin at 180 dpi; the printer feeds at 360.
  const uint32_t dots = IsSpecial(p) ? 2u * p.FeedMarginDots : p.FeedMarginDots;
  return static_cast<uint16_t>(std::min<uint32_t>(dots, UINT16_MAX));
}

size_t BuildPageHeader(std::span<uint8_t> out, const Devmode& dm, const MediaEntry& entry) {
  const bool init = dm.Private.MonitorEnable == 0;
  const size_t length = init ? 27 : 25;
  if (out.size() < length) return 0;
  const PrintInfo info = GetPrintInfo(dm, entry);
  const uint16_t margin = MarginDots(dm);
  uint8_t* o = out.data();
  if (init) {
    *o++ = kEsc;
    *o++ = 0x40;
  }
  const uint8_t body[] = {kEsc, 0x69, 0x63, info.n1, info.n2, info.n3, info.n4, info.n5,
                          kEsc, 0x69, 0x61, 0x01,
                          kEsc, 0x69, 0x4D, ModeByte(dm),
                          kEsc, 0x69, 0x4B, ExpandedModeByte(dm),
                          kEsc, 0x69, 0x64, static_cast<uint8_t>(margin), static_cast<uint8_t>(margin >> 8)};
  static_assert(sizeof body == 25);
  std::memcpy(o, body, sizeof body);
  return length;
}

bool BuildJobHeader(std::span<uint8_t> out, const Devmode& dm, const MediaEntry& entry, uint32_t recordLength) {
  if (out.size() < kRecordHeaderSize) return false;
  std::span<uint8_t> h = out.first(kRecordHeaderSize);
  std::fill(h.begin(), h.end(), uint8_t{0});
  const PrivateDevmode& p = dm.Private;
  const PrintInfo info = GetPrintInfo(dm, entry);
  byte_io::WriteU32LE(h, 0, kRecordHeaderSize);
  byte_io::WriteU32LE(h, 4, recordLength);
  byte_io::WriteU16LE(h, 8, entry.paperId);
  byte_io::WriteU8(h, 10, p.InchUnits);
  byte_io::WriteU8(h, 11, p.MonitorEnable);
  byte_io::WriteU16LE(h, 12, static_cast<uint16_t>(dm.Public.dmCopies));
  byte_io::WriteU8(h, 14, p.Collate);
  byte_io::WriteU8(h, 15, p.PageOrderFlag);
  for (size_t i = 0; kResourceLibrary[i] != 0; ++i) byte_io::WriteU16LE(h, 16 + 2 * i, kResourceLibrary[i]);
  byte_io::WriteU32LE(h, 48, p.InchUnits == 1 ? entry.inchNameId : entry.metricNameId);
  byte_io::WriteU8(h, 55, info.n3);
  byte_io::WriteU8(h, 56, info.n2);
  byte_io::WriteU8(h, 57, info.n4);
  return true;
}

LineGeometry GetLineGeometry(uint32_t dots) {
  LineGeometry g;
  g.dots = std::min(dots, kHeadDots);
  g.lead = (kHeadDots - g.dots) / 2;
  g.bytes = (kHeadDots + 7 - g.lead) / 8;
  return g;
}

size_t CompressBound(size_t plainBytes) { return 2 + 2 * plainBytes; }

size_t CompressRasterLines(std::span<const uint8_t> data, size_t start, std::span<uint8_t> out) {
  if (start > data.size() || out.size() < 2) return 0;
  size_t o = 0;
  out[o++] = 0x4D;
  out[o++] = 0x02;
  uint8_t scratch[kLineScratch];
  size_t i = start;
  while (i < data.size()) {
    const uint8_t b = data[i];
    if (b != kLine) {
      if (o >= out.size()) return 0;
      out[o++] = b;
      ++i;
      continue;
    }
    uint16_t count = 0;
    if (!byte_io::ReadU16LE(data, i + 1, count) || count > kHeadBytes || !byte_io::Fits(data.size(), i + 3, count))
      return 0;
    const size_t encoded = graphic::EncodeCompressedLine(data.subspan(i + 3, count), kHeadBytes, scratch);
    if (!byte_io::Fits(out.size(), o, 3 + encoded)) return 0;
    out[o] = kLine;
    byte_io::WriteU16LE(out, o + 1, static_cast<uint16_t>(encoded));
    std::memcpy(out.data() + o + 3, scratch, encoded);
    o += 3 + encoded;
    i += 3 + count;
  }
  return o;
}

void ThinRasterLines(std::span<uint8_t> data) {
  struct Line {
    size_t data;
    uint16_t count;
    bool even;
  };
  Line chain[2];
  int chained = 0;
  bool even = true;
  size_t i = 0;
  while (i < data.size()) {
    const uint8_t b = data[i];
    if (b == kLine) {
      uint16_t count = 0;
      if (!byte_io::ReadU16LE(data, i + 1, count) || !byte_io::Fits(data.size(), i + 3, count)) return;
      const Line line{i + 3, count, even};
      if (even && chained == 2 && chain[0].even && !chain[1].even) {
        // Never run past any of the three lines, whatever their counts.
        const size_t n = std::min({chain[0].count, chain[1].count, line.count});
        for (size_t j = 0; j < n; ++j)
          data[chain[1].data + j] &= static_cast<uint8_t>(~(data[chain[0].data + j] & data[line.data + j]));
      }
      if (chained == 2) chain[0] = chain[1];
      chain[chained == 2 ? 1 : chained++] = line;
      even = !even;
      i += 3 + count;
    } else {
      chained = 0;
      even = b == kEmpty ? !even : true;
      ++i;
    }
  }
}

size_t ReducePage(uint8_t* pixels, size_t stride, uint32_t rows) {
  const size_t half = stride / 2;
  uint8_t s = 0;
  bool dark = false;
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* src = pixels + static_cast<size_t>(y) * stride;
    uint8_t* dst = pixels + static_cast<size_t>(y) * half;
    for (size_t j = 0; j < half; ++j) {
      const uint8_t p0 = src[2 * j];
      const uint8_t p1 = src[2 * j + 1];
      const bool darkNow = p1 < 128;
      if (!dark && darkNow && p0 >= 128) s = 1;
      dst[j] = s ? p1 : p0;
      if (dark && !darkNow) s = 0;
      dark = darkNow;
    }
  }
  return half;
}

size_t DiffusionLineLength(const graphic::PageImage& page, bool rotated) {
  return rotated ? page.width : page.height;
}

bool BuildPageRecord(const RenderInput& input, const graphic::PageImage& surface, bool rotated, PageRecord& record) {
  record = PageRecord{};
  if (!input.devmode || input.bitmapFormat != kBmf8Bpp || !surface.pixels || surface.stride < surface.width)
    return false;
  const Devmode& dm = *input.devmode;
  const PrivateDevmode& p = dm.Private;

  // A landscape page is turned so that every surface column becomes one row of raster dots.
  std::unique_ptr<uint8_t[]> turned;
  graphic::PageImage page = surface;
  if (rotated) {
    const size_t bytes = static_cast<size_t>(surface.width) * surface.height;
    turned.reset(new (std::nothrow) uint8_t[bytes ? bytes : 1]);
    if (!turned) return false;
    for (uint32_t x = 0; x < surface.width; ++x)
      for (uint32_t y = 0; y < surface.height; ++y) turned[static_cast<size_t>(x) * surface.height + y] = surface.Row(y)[x];
    page = {turned.get(), surface.height, surface.width, surface.height};
  }
  if (page.height > kMaxRasterLines || page.stride > SIZE_MAX / (kMaxRasterLines + 1)) return false;

  const bool special = IsSpecial(p);
  if (p.HalftoneMode == 3 && Is720(dm) && !special) {
    // The 720-dpi tone curve follows the adjustment: one table, one pass over the page.
    std::array<uint8_t, 256> table = graphic::BuildAdjustmentTable(p.Contrast, p.Brightness);
    for (uint8_t& v : table) v = kToneT720[v];
    if (!graphic::MapPage(page, table, input.abort)) return false;
  } else if (!graphic::AdjustPage(page, p.Contrast, p.Brightness, input.abort)) {
    return false;
  }

  int32_t user = -1;
  const MediaEntry entry = GetMediaEntry(MediaGroupOf(p), FindMediaIndex(dm, user));
  const uint8_t mode = graphic::EffectiveHalftoneMode(p.HalftoneMode);

  const bool reduced = p.SmallChar == 1 && Is720(dm);
  if (reduced) {
    page.stride = ReducePage(page.pixels, page.stride, page.height);
    page.width /= 2;
  }

  if (mode == 3) {
    if (!input.diffusion || input.diffusion->LineCapacity() < page.height) return false;
    graphic::PageImage whole = page;
    whole.width = static_cast<uint32_t>(page.stride);
    if (!input.diffusion->DiffusePage(whole, false, input.abort)) return false;
  }
  const std::array<uint8_t, 16>& matrix = graphic::ThresholdMatrix(mode);

  const uint32_t parts = entry.multipleIndex + 1;
  const size_t x = page.stride;
  uint32_t perLine = static_cast<uint32_t>(std::min<size_t>(x / parts, kHeadDots));
  if (special) perLine = std::min(perLine, kHeadDots / 2);
  // The medium's image width is in the page's dots, so it is halved with the page.
  const uint32_t imageWidth = static_cast<uint32_t>(entry.imageWidthDots) / (reduced ? 2 : 1);
  const uint32_t step = imageWidth / parts;
  const LineGeometry geo = GetLineGeometry(special ? 2 * perLine : perLine);
  const bool bothDots = dm.Public.dmPaperSize == kPaperIronOn;
  const size_t rows = page.height;
  const size_t linesPerPart = special ? 2 * rows : rows;

  const size_t plainCapacity = kRecordHeaderSize + kMaxPageHeader + parts * (linesPerPart * (3 + geo.bytes) + 1);
  std::unique_ptr<uint8_t[]> plain(new (std::nothrow) uint8_t[plainCapacity]);
  if (!plain) return false;
  std::memset(plain.get(), 0, kRecordHeaderSize);
  const size_t headerLength =
      BuildPageHeader({plain.get() + kRecordHeaderSize, kMaxPageHeader}, dm, entry);
  size_t used = kRecordHeaderSize + headerLength;

  uint8_t line[3 + kHeadBytes];
  uint32_t lineNumber = 0;
  for (uint32_t k = 0; k < parts; ++k) {
    const size_t first = static_cast<size_t>(k) * step + perLine;  // one past the part's first pixel
    for (size_t y = 0; y < rows; ++y, ++lineNumber) {
      const uint8_t* row = page.Row(static_cast<uint32_t>(y));
      std::memset(line, 0, sizeof line);
      line[0] = kLine;
      line[1] = static_cast<uint8_t>(geo.bytes);
      line[2] = 0;
      bool any = false;
      const uint8_t* thresholds = &matrix[(lineNumber % 4) * 4];
      if (!special) {
        // Columns past the surface are paper and never print, so they are only skipped.
        const uint32_t skip = first > x ? static_cast<uint32_t>(std::min<size_t>(perLine, first - x)) : 0;
        if (perLine > skip) {
          const uint8_t* start = row + (first - 1 - skip);  // the rightmost column inside the surface
          any = graphic::PackDots(line + 3, geo.lead, skip, perLine,
                                  [&](uint32_t i) { return *(start - (i - skip)) < thresholds[i & 3]; });
        }
      } else {
        for (uint32_t i = 0; i < perLine; ++i) {
          const size_t col = first - 1 - i;
          const uint8_t pixel = col < x ? row[col] : 255;  // outside the surface is paper
          if (pixel >= thresholds[i % 4]) continue;
          any = true;
          const uint32_t pos = geo.lead + 2 * i;
          line[3 + pos / 8] |= static_cast<uint8_t>(0x80 >> (pos % 8));
          if (bothDots) line[3 + (pos + 1) / 8] |= static_cast<uint8_t>(0x80 >> ((pos + 1) % 8));
        }
      }
      const size_t lineBytes = 3 + geo.bytes;
      if (!any) {
        plain[used++] = kEmpty;
        if (special) plain[used++] = kEmpty;
        continue;
      }
      std::memcpy(plain.get() + used, line, lineBytes);
      used += lineBytes;
      if (special) {
        if (bothDots) {
          std::memcpy(plain.get() + used, line, lineBytes);
          used += lineBytes;
        } else {
          plain[used++] = kEmpty;
        }
      }
    }
    plain[used++] = kPartEnd;
  }

  const size_t dataStart = kRecordHeaderSize + headerLength;
  if (mode == 1 && Is720(dm) && !special) ThinRasterLines({plain.get() + dataStart, used - dataStart});

  const size_t capacity = dataStart + CompressBound(used - dataStart);
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[capacity]);
  if (!packed) return false;
  std::memcpy(packed.get(), plain.get(), dataStart);
  const size_t compressed =
      CompressRasterLines({plain.get(), used}, dataStart, {packed.get() + dataStart, capacity - dataStart});
  if (compressed == 0) return false;
  const size_t total = dataStart + compressed;
  if (total > UINT32_MAX) return false;
  BuildJobHeader({packed.get(), kRecordHeaderSize}, dm, entry, static_cast<uint32_t>(total));
  record.bytes = std::move(packed);
  record.length = total;
  return true;
}

BOOL SpoolWriter::WriteSpool(const uint8_t* bytes, size_t length) {
  if (latched_) return FALSE;
  if (length == 0) return TRUE;
  if (!sink_.Write(bytes, length)) {
    latched_ = true;
    return FALSE;
  }
  return TRUE;
}

BOOL WritePageOutput(SpoolWriter& spool, const Devmode& dm, PageRecord& record) {
  if (record.length <= kRecordHeaderSize) return FALSE;
  if (dm.Private.MonitorEnable != 0) return spool.WriteSpool(record.bytes.get(), record.length);
  uint8_t* data = record.bytes.get() + kRecordHeaderSize;
  const size_t length = record.length - kRecordHeaderSize;
  data[length - 1] = kPartEnd;
  const int copies = dm.Public.dmCopies > 1 ? dm.Public.dmCopies : 1;
  BOOL ok = TRUE;
  for (int c = 1; c < copies; ++c) ok = spool.WriteSpool(data, length) && ok;
  return spool.WriteSpool(data, length - 1) && ok;
}

static BOOL RenderAndWrite(const RenderInput& input, const graphic::PageImage& page, bool rotated, SpoolWriter& spool) {
  PageRecord record;
  if (!BuildPageRecord(input, page, rotated, record)) return FALSE;
  WritePageOutput(spool, *input.devmode, record);
  return TRUE;
}

BOOL RenderPage(const RenderInput& input, const graphic::PageImage& page, SpoolWriter& spool) {
  return RenderAndWrite(input, page, false, spool);
}

BOOL RenderPageRotated(const RenderInput& input, const graphic::PageImage& page, SpoolWriter& spool) {
  return RenderAndWrite(input, page, true, spool);
}

}  // namespace lm74

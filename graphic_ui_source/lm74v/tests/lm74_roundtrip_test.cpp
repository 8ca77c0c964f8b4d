// The whole page conversion read back by the printer side: for random pages and settings, the
// dots that come back are exactly those the rules predict from the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "lm74_raster.h"
#include "lm74_raster_decoder.h"
#include "lm74_test_support.h"
#include "lm74_tone_t720.h"

namespace {

using lm74::Devmode;
using lm74_test::Bytes;
using Line = std::array<uint8_t, 48>;

// Rows follow each other without padding. At returns a reference into pixels and checks no bounds,
// so callers keep x below width and y below height.
struct Grey {
  uint32_t width, height;  // stride = width
  Bytes pixels;
  uint8_t& At(uint32_t x, uint32_t y) { return pixels[size_t{y} * width + x]; }
};

// Thresholds of a 4 by 4 pattern, used by halftone modes 0 and 2. A pixel prints when it is below
// its entry. The entries run from 8 to 240, so black (0) prints at each position and white (255)
// at none.
constexpr uint8_t kOrdered[16] = {8, 32, 64, 96, 144, 208, 192, 128, 176, 240, 224, 160, 16, 48, 80, 112};

// The pixel work spelled out plainly, one rule at a time.
Grey ExpectedPixels(const Devmode& dm, Grey g) {
  const lm74::PrivateDevmode& p = dm.Private;
  const bool is720 = dm.Public.dmYResolution == 720;
  const auto contrast = graphic::BuildContrastTable(p.Contrast);
  // Pure black and pure white skip contrast and brightness, so solid text and empty background
  // stay exact. The sum is clamped before the cast because it can leave 0 to 255.
  for (auto& v : g.pixels)
    if (v != 0 && v != 255) v = static_cast<uint8_t>(std::clamp(contrast[v] + p.Brightness, 0, 255));
  if (p.HalftoneMode == 3 && is720 && !p.SpecialMedia)
    for (auto& v : g.pixels) v = lm74::kToneT720[v];
  // Halves the width by keeping one pixel of each pair. s says which one, d whether the previous
  // pair ended dark. Neither is reset at the end of a row, so the state runs on into the next row.
  if (p.SmallChar == 1 && is720) {
    Grey r{g.width / 2, g.height, {}};
    r.pixels.resize(size_t{r.width} * r.height);
    int s = 0;
    bool d = false;
    for (uint32_t y = 0; y < g.height; ++y)
      for (uint32_t j = 0; j < r.width; ++j) {
        const uint8_t pair[2] = {g.At(2 * j, y), g.At(2 * j + 1, y)};
        const bool dn = pair[1] < 128;
        // The choice moves to the second pixel before the pixel is taken, and back to the first
        // only afterwards. Pairs (255,0) and (0,255) after a light pair thus give 0 and then 255:
        // a two-pixel stroke across the boundary becomes one dot.
        if (!d && dn && pair[0] >= 128) s = 1;
        r.At(j, y) = pair[s];
        if (d && !dn) s = 0;
        d = dn;
      }
    g = r;
  }
  if (p.HalftoneMode == 3) {
    graphic::ErrorDiffusion diffusion;
    EXPECT_EQ(diffusion.Init(g.height), 0u);
    std::vector<uint8_t> dark(g.height), bits((g.height + 7) / 8);
    // Diffusion works on darkness and runs down each column, hence the x loop outside and buffers
    // sized by height. Afterwards pixels are only 0 or 255, so the fixed threshold of 128 in
    // ExpectedParts reproduces the diffused dots.
    for (uint32_t x = 0; x < g.width; ++x) {
      for (uint32_t y = 0; y < g.height; ++y) dark[y] = 255 - g.At(x, y);
      diffusion.DiffuseLine(dark.data(), bits.data(), g.height);
      for (uint32_t y = 0; y < g.height; ++y) g.At(x, y) = (bits[y / 8] >> (7 - y % 8)) & 1 ? 0 : 255;
    }
  }
  return g;
}

// The lines of dots of every part as the printer should receive them.
std::vector<std::vector<Line>> ExpectedParts(const Devmode& dm, const Grey& g) {
  const lm74::PrivateDevmode& p = dm.Private;
  int32_t user = -1;
  const lm74::MediaEntry e = lm74::GetMediaEntry(p.MediaGroup, lm74::FindMediaIndex(dm, user));
  const bool special = p.SpecialMedia != 0;
  const uint32_t parts = e.multipleIndex + 1;
  // v is the number of pixels a part prints per line. A line has 48 bytes, or 384 dots, and
  // special media uses two dot positions per pixel, hence the limit of 192.
  uint32_t v = std::min<uint32_t>(g.width / parts, special ? 192 : 384);
  // The distance between parts comes from the media entry, not from the surface width, so padding
  // columns do not move later parts. For paper 279, 340 image dots over two tapes give a step of
  // 170 and a lead of (384 - 170) / 2 = 107.
  const uint32_t step = e.imageWidthDots / parts;
  const uint32_t w = special ? 2 * v : v;
  const uint32_t lead = (384 - w) / 2;
  const uint8_t mode = p.HalftoneMode;
  std::vector<std::vector<Line>> out(parts);
  // Counts on across parts, so the ordered pattern does not restart: with 5 lines per part, the
  // second part begins at pattern row 1.
  uint32_t lineNo = 0;
  for (uint32_t k = 0; k < parts; ++k) {
    for (uint32_t y = 0; y < g.height; ++y, ++lineNo) {
      Line line{};
      for (uint32_t i = 0; i < v; ++i) {
        // Columns are taken from right to left: i = 0 is the last column of the part. A column
        // beyond the image counts as white.
        const size_t col = size_t{k} * step + v - 1 - i;
        const uint8_t pixel = col < g.width ? g.pixels[size_t{y} * g.width + col] : 255;
        const uint8_t t = (mode == 0 || mode == 2) ? kOrdered[(lineNo % 4) * 4 + i % 4] : 128;
        if (pixel >= t) continue;
        // On special media each pixel moves two dots on. Paper 260 fills the second dot and
        // repeats the line; other special media leave both the dot and the second line blank.
        const uint32_t pos = lead + (special ? 2 * i : i);
        line[pos / 8] |= 0x80 >> (pos % 8);
        if (special && dm.Public.dmPaperSize == 260) line[(pos + 1) / 8] |= 0x80 >> ((pos + 1) % 8);
      }
      out[k].push_back(line);
      if (special) out[k].push_back(dm.Public.dmPaperSize == 260 ? line : Line{});
    }
    // 720-dpi thinning: an odd line between two even lines of one unbroken run of dotted lines.
    if (mode == 1 && dm.Public.dmYResolution == 720 && !special) {
      auto empty = [](const Line& l) { return std::all_of(l.begin(), l.end(), [](uint8_t b) { return b == 0; }); };
      const std::vector<Line> original = out[k];
      // Only dots set in both neighbours are cleared: neighbours 0xF0 and 0x3C clear 0x30. The
      // first line, and any line without a successor, stay whole.
      for (size_t i = 1; i + 1 < original.size(); i += 2)
        if (!empty(original[i - 1]) && !empty(original[i]) && !empty(original[i + 1]))
          for (size_t b = 0; b < 48; ++b) out[k][i][b] &= static_cast<uint8_t>(~(original[i - 1][b] & original[i + 1][b]));
    }
  }
  return out;
}

struct PageSetup {
  const char* name;
  int16_t paper;
  uint8_t halftone;
  uint8_t special;  // 0, or the kind
  int16_t yRes;
  uint8_t smallChar;
  bool rotated;
};

TEST(Lm74RoundTrip, DecodedDotsAreThePredictedDots) {
  const PageSetup kSetups[] = {
      {"36 mm diffusion", 262, 3, 0, 360, 0, false},
      {"24 mm ordered", 261, 0, 0, 360, 0, false},
      {"9 mm ordered mode 2", 258, 2, 0, 360, 0, false},
      {"6 mm threshold", 257, 1, 0, 360, 0, false},
      {"12 mm over 3 diffusion", 285, 3, 0, 360, 0, false},
      {"18 mm over 4 threshold", 292, 1, 0, 360, 0, false},
      {"36 mm over 2, ordered", 280, 0, 0, 360, 0, false},
      {"36 mm at 720 with the tone curve", 262, 3, 0, 720, 0, false},
      {"24 mm at 720 thinned", 261, 1, 0, 720, 0, false},
      {"12 mm over 2 at 720 thinned", 279, 1, 0, 720, 0, false},
      {"small characters 24 mm", 261, 3, 0, 720, 1, false},
      {"small characters 9 mm threshold", 258, 1, 0, 720, 1, false},
      {"iron-on 260", 260, 3, 1, 180, 0, false},
      {"iron-on 308 ordered", 308, 0, 1, 180, 0, false},
      {"stamp 268", 268, 1, 2, 180, 0, false},
      {"landscape 24 mm", 261, 3, 0, 360, 0, true},
      {"landscape 12 mm over 3", 285, 0, 0, 360, 0, true},
      {"landscape small characters", 262, 1, 0, 720, 1, true},
  };
  // The fixed seed makes a failure repeatable with the same standard library. All setups share the
  // generator, so a new setup or an extra draw changes the pages of those after it.
  std::mt19937 rng(7400);
  std::uniform_int_distribution<int> any(0, 255);
  for (const PageSetup& s : kSetups) {
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE(testing::Message() << s.name << " trial " << trial);
      Devmode dm = lm74_test::Defaults();
      dm.Public.dmPaperSize = s.paper;
      dm.Public.dmYResolution = s.yRes;
      dm.Public.dmPrintQuality = s.yRes == 720 && s.smallChar ? 720 : (s.special ? 180 : 360);
      dm.Private.HalftoneMode = s.halftone;
      dm.Private.SpecialMedia = s.special ? 1 : 0;
      dm.Private.SpecialKind = s.special ? s.special : 1;
      dm.Private.SmallChar = s.smallChar;
      // Small characters use media group 1, whose tape widths have twice the dots; the pair
      // reduction halves them again.
      dm.Private.MediaGroup = s.smallChar;
      // Contrast ranges from -30 to 29 and brightness from -20 to 19.
      dm.Private.Contrast = static_cast<int8_t>(any(rng) % 60 - 30);
      dm.Private.Brightness = static_cast<int8_t>(any(rng) % 40 - 20);
      int32_t user = -1;
      const lm74::MediaEntry e = lm74::GetMediaEntry(dm.Private.MediaGroup, lm74::FindMediaIndex(dm, user));
      // FindMediaIndex falls back to another medium for an id it cannot place, so this stops a
      // setup from silently testing the wrong tape.
      ASSERT_EQ(e.paperId, static_cast<uint16_t>(s.paper));
      // The surface is as wide as the image, sometimes with a few padding columns more.
      const uint32_t across = e.imageWidthDots + (trial == 3 ? 2 : 0);
      const uint32_t lines = 1 + any(rng) % 40;
      Grey raster{across, lines, Bytes(size_t{across} * lines)};
      // Noise, a gradient and a pattern of black and white blocks in turn; trial 3 is noise again,
      // with the padding columns.
      const int kind = trial % 3;
      for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < across; ++x)
          raster.At(x, y) = kind == 0 ? static_cast<uint8_t>(any(rng))
                            : kind == 1 ? static_cast<uint8_t>((x * 7 + y * 3) % 256)
                                        : (((x / 5 + y / 3) % 2) ? 0 : 255);
      // The surface itself: a landscape page holds every raster line as a column.
      Grey surface = raster;
      if (s.rotated) {
        surface = Grey{lines, across, Bytes(raster.pixels.size())};
        for (uint32_t y = 0; y < lines; ++y)
          for (uint32_t x = 0; x < across; ++x) surface.At(y, x) = raster.At(x, y);
      }
      // Predicted from the upright raster even for landscape, so the rotation inside
      // BuildPageRecord is tested too.
      const auto expected = ExpectedParts(dm, ExpectedPixels(dm, raster));

      graphic::ErrorDiffusion diffusion;
      // Sized by the number of lines, since diffusion runs along the feed. A new object per trial
      // keeps carried error from one page out of the next.
      ASSERT_EQ(diffusion.Init(lines), 0u);
      lm74::RenderInput in;
      in.devmode = &dm;
      in.diffusion = &diffusion;
      lm74::PageRecord record;
      ASSERT_TRUE(lm74::BuildPageRecord(in, {surface.pixels.data(), surface.width, surface.height, surface.width},
                                        s.rotated, record));
      printer::Lm74Stream out;
      ASSERT_TRUE(printer::DecodeLm74Stream(record.Record(), out)) << out.message;
      ASSERT_EQ(out.records.size(), 1u);
      EXPECT_EQ(out.records[0].recordLength, record.length);
      EXPECT_EQ(out.records[0].paperId, e.paperId);
      ASSERT_EQ(out.headers.size(), 1u);
      ASSERT_EQ(out.parts.size(), expected.size());
      for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "part " << k);
        const printer::Lm74Part& part = out.parts[k];
        ASSERT_EQ(part.lines, expected[k].size());
        EXPECT_EQ(part.plainLines, 0u);  // compression is always on
        for (uint32_t l = 0; l < part.lines; ++l) {
          const Bytes got(part.dots.begin() + l * 48, part.dots.begin() + (l + 1) * 48);
          ASSERT_EQ(lm74_test::Hex(got), lm74_test::Hex(expected[k][l])) << "line " << l;
        }
      }
    }
  }
}

}  // namespace

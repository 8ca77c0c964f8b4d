// The whole page work decoded by the printer side: the dots that come back are exactly those
// the threshold rule predicts from the adjusted (and diffused) page.
#include "render/render_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "raster_decoder.h"
#include "render_test_support.h"

namespace {

using graphic::BuildDescriptor;
using graphic::RasterMediaEntry;
using graphic::RasterSettings;
using render_test::Grey;
using Bytes = std::vector<uint8_t>;

// The pixel work done plainly: mirror, the adjustment table, then (mode 3) diffusion by the
// library's own line function, which its own tests compare with the filter's definition.
Grey ExpectedPixels(const BuildDescriptor& desc, const RasterSettings& s, bool columnWise, Grey page,
                    graphic::ErrorDiffusion& diffusion) {
  // The flip follows the print line: left to right when lines are rows, top to bottom when they
  // are columns. It writes to a copy because the source pixels are still being read, and the copy
  // also keeps the padding bytes beyond the width.
  if (desc.mirrorsImage && s.Mirror) {
    Grey m = page;
    for (uint32_t y = 0; y < page.height; ++y)
      for (uint32_t x = 0; x < page.width; ++x)
        m.pixels[y * page.stride + x] =
            columnWise ? page.At(x, page.height - 1 - y) : page.At(page.width - 1 - x, y);
    page = m;
  }
  // Pure black and white skip both contrast and brightness, so a brightness of 30 leaves 0 at 0.
  // The other values are clamped after the sum, and the loop runs over the padding bytes too.
  const auto table = graphic::BuildContrastTable(s.Contrast);
  for (auto& v : page.pixels)
    if (v != 0 && v != 255) v = static_cast<uint8_t>(std::clamp(table[v] + s.Brightness, 0, 255));
  if (graphic::EffectiveHalftoneMode(s.HalftoneMode) == 3) {
    // Diffusion runs across the print lines: along a stored row when print lines are columns,
    // otherwise down a stored column. In the second case the padding columns are diffused as well,
    // since lines counts the stride. Leaving them out would change the errors carried into the
    // next page.
    const size_t n = columnWise ? page.width : page.height;
    const size_t lines = columnWise ? page.height : page.stride;
    std::vector<uint8_t> darkness(n), bits((n + 7) / 8);
    for (size_t j = 0; j < lines; ++j) {
      // The filter works on darkness, so white 255 goes in as 0 and black as 255.
      for (size_t k = 0; k < n; ++k)
        darkness[k] = 255 - (columnWise ? page.pixels[j * page.stride + k] : page.pixels[k * page.stride + j]);
      // The errors stay inside the diffusion object from one line to the next, so lines must be
      // fed in the same order as the renderer feeds them.
      diffusion.DiffuseLine(darkness.data(), bits.data(), n);
      // Bits are packed with the first pixel in the highest bit. A set bit becomes black 0 and a
      // clear one white 255, values that any threshold from 1 to 255 then leaves as they are.
      for (size_t k = 0; k < n; ++k) {
        const uint8_t v = (bits[k / 8] >> (7 - k % 8)) & 1 ? 0 : 255;
        (columnWise ? page.pixels[j * page.stride + k] : page.pixels[k * page.stride + j]) = v;
      }
      if (columnWise)
        for (size_t x = page.width; x < page.stride; ++x) page.pixels[j * page.stride + x] = 255;
    }
  }
  return page;
}

// Lines of dots of every part as the printer should print them, each lineBytes wide.
std::vector<Bytes> ExpectedParts(const BuildDescriptor& desc, const RasterSettings& s, const RasterMediaEntry& e,
                                 bool columnWise, const Grey& page, uint32_t lineBytes) {
  // The record holds the number of extra parts: 0 gives one part, 2 gives three.
  const uint32_t parts = e.parts + 1u;
  const uint32_t lines = columnWise ? page.width : page.height;
  // The division drops a remainder: 100 pixels in three parts give 33 dots each, and the last
  // pixel is not printed.
  const uint32_t dots = (columnWise ? page.height : page.width) / parts;
  // Parts of a row-wise page start at equal steps of the media's image width, not of the page
  // width. With words[3] at 120, a 100-pixel page and three parts, the step is 40 while each part
  // has 33 dots.
  const uint32_t shift = columnWise ? 0 : std::max<int>(e.words[3], 0) / parts;
  // Fixed builds start at the record's pin offset, capped at the head. The others centre the part,
  // and the cap on dots keeps the unsigned subtraction from wrapping when the part is wider than
  // the head.
  const uint32_t offset = desc.lineForm == graphic::LineForm::kFixed
                              ? std::min<uint32_t>(e.pinOffset, desc.headDots)
                              : (desc.headDots - std::min<uint32_t>(dots, desc.headDots)) / 2;
  const auto& matrix = graphic::ThresholdMatrix(s.HalftoneMode);
  std::vector<Bytes> out;
  for (uint32_t k = 0; k < parts; ++k) {
    Bytes part(static_cast<size_t>(lines) * lineBytes, 0);
    for (uint32_t r = 0; r < lines; ++r) {
      const uint32_t lineNo = k * lines + r;
      for (uint32_t d = 0; d < dots; ++d) {
        uint8_t px;
        if (columnWise) {
          px = page.At(r, k * dots + d);
        } else {
          // Row-wise lines are sent right to left: dot 0 is the part's last column. With the step
          // of 40 and 33 dots, part 2 covers columns 112 down to 80, and those from 100 on lie off
          // the page and count as white.
          const uint32_t col = k * shift + dots - 1 - d;
          px = col < page.width ? page.At(col, r) : 255;
        }
        // The matrix column comes from d, not from the shifted position, so the offset moves the
        // pattern without changing its phase. Dots beyond the head are dropped. Position 10 sets
        // 0x20 in byte 1.
        const uint32_t at = offset + d;
        if (px < matrix[(lineNo % 4) * 4 + d % 4] && at < desc.headDots)
          part[static_cast<size_t>(r) * lineBytes + at / 8] |= static_cast<uint8_t>(0x80 >> (at % 8));
      }
    }
    out.push_back(part);
  }
  return out;
}

// Sweeps builds, halftone modes (7 is out of range), orientations and splits with random settings
// from a fixed seed, and compares whole parts byte for byte.
TEST(RenderRoundTrip, DecodedDotsAreThoseTheThresholdRulePredicts) {
  std::mt19937 rng(2024);
  for (const BuildDescriptor* desc : graphic::kAllBuilds) {
    const uint32_t lineBytes = desc->headDots / 8u;
    for (const uint8_t mode : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{7}}) {
      for (const int16_t orientation : {int16_t{1}, int16_t{2}}) {
        for (const uint8_t split : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
          SCOPED_TRACE(testing::Message() << desc->name << " mode " << int(mode) << " orientation " << orientation
                                          << " split " << int(split));
          RasterSettings s;
          s.HalftoneMode = mode;
          s.dmOrientation = orientation;
          s.Mirror = static_cast<uint8_t>(rng() % 2);
          s.Contrast = static_cast<int8_t>(rng() % 256 - 128);
          s.Brightness = static_cast<int8_t>(rng() % 61 - 30);
          s.compress = rng() % 2 == 0;
          s.dmCopies = 2;
          RasterMediaEntry e = render_test::Continuous62();
          e.parts = split;
          e.pinOffset = static_cast<uint32_t>(rng() % 30);
          e.orientation = desc->orientation == graphic::OrientationRule::kMediaWord ? uint16_t(1 + rng() % 2) : 1;
          Grey page = render_test::RandomPage(rng, 20 + rng() % 90, 12 + rng() % 70);
          // The media's image width is 0 to 39 dots more than the page, so split parts can start
          // at steps wider than the page's own share and reach past its right edge.
          e.words[3] = static_cast<int16_t>(page.width + rng() % 40);
          const RasterMediaEntry records[] = {e};
          const graphic::RasterMedia media{records, 0};
          const bool columnWise = graphic::IsColumnWise(*desc, s, media);
          // Builds that read the media word go column-wise when paper and page orientation differ.
          // The others look at the page orientation alone.
          EXPECT_EQ(columnWise, desc->orientation == graphic::OrientationRule::kMediaWord
                                    ? e.orientation != orientation
                                    : orientation == 2);

          // Renderer and prediction each need their own state, because diffusing a page changes
          // the carried errors. One shared object would give the second user a different start.
          graphic::ErrorDiffusion diffusion, reference;
          ASSERT_EQ(diffusion.Init(graphic::DiffusionLineLength(page.Image())), 0u);
          ASSERT_EQ(reference.Init(graphic::DiffusionLineLength(page.Image())), 0u);
          graphic::PageBuffer buffer;
          for (int pageNo = 0; pageNo < 2; ++pageNo) {  // the second page starts from carried errors
            // The renderer gets its own copy of the pixels, so both passes start from the same
            // page and differ only in the carried errors.
            Grey work = page;
            const Grey expectedPixels = ExpectedPixels(*desc, s, columnWise, page, reference);
            const auto expected = ExpectedParts(*desc, s, e, columnWise, expectedPixels, lineBytes);
            graphic::RenderInput input{desc, s, media, &diffusion, {}};
            ASSERT_TRUE(graphic::RenderPage(input, work.Image(), buffer));

            printer::DecoderConfig config;
            config.lineBytes = lineBytes;
            printer::DecodedStream decoded;
            ASSERT_TRUE(printer::DecodeRasterStream(buffer.bytes(), config, decoded)) << decoded.message;
            // A split page is still a single record that fills the whole buffer, with the parts
            // inside it.
            ASSERT_EQ(decoded.records.size(), 1u);
            EXPECT_EQ(decoded.records[0].recordLength, buffer.size());
            EXPECT_EQ(decoded.records[0].copies, 2);
            ASSERT_EQ(decoded.parts.size(), expected.size());
            for (size_t k = 0; k < expected.size(); ++k) {
              SCOPED_TRACE(testing::Message() << "page " << pageNo << " part " << k);
              const auto& part = decoded.parts[k];
              EXPECT_EQ(part.lines, columnWise ? page.width : page.height);
              if (part.header.hasPrintInfo) {
                EXPECT_EQ(part.header.partFlag, k == 0 ? 0 : 1);
              }
              EXPECT_EQ(part.dots, expected[k]);
            }
          }
        }
      }
    }
  }
}

// A dot prints when the grey is below its threshold. In mode 1, 127 prints everything and 128
// nothing, so each threshold there must be 128.
TEST(RenderRoundTrip, UniformGreyPrintsTheMatrixPattern) {
  struct Case { uint8_t mode; uint8_t grey; uint8_t pattern[4]; };
  // One nibble a line (dots 0..3 of the line, most significant first), repeated along the line.
  const Case cases[] = {
      {0, 128, {0x0, 0xE, 0xF, 0x0}},
      {2, 128, {0x0, 0xE, 0xF, 0x0}},
      {1, 128, {0x0, 0x0, 0x0, 0x0}},
      {1, 127, {0xF, 0xF, 0xF, 0xF}},
      {9, 128, {0x0, 0xE, 0xF, 0x0}},  // out of range: as mode 0
      {0, 30, {0x7, 0xF, 0xF, 0x7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << "/" << int(c.grey));
    RasterSettings s;
    s.HalftoneMode = c.mode;
    s.compress = true;
    RasterMediaEntry e = render_test::Continuous62();
    e.pinOffset = 0;
    e.parts = 1;  // line numbers run on across the two parts
    Grey page = render_test::UniformPage(16, 6, c.grey);
    // An image width of 16 over two parts gives a step of 8, equal to the part's dots, so no part
    // reaches off the page.
    e.words[3] = 16;
    const RasterMediaEntry records[] = {e};
    graphic::PageBuffer buffer;
    ASSERT_TRUE(graphic::RenderPage({&graphic::kLmvr11v, s, {records, 0}, nullptr, {}}, page.Image(), buffer));
    printer::DecodedStream decoded;
    ASSERT_TRUE(printer::DecodeRasterStream(buffer.bytes(), {}, decoded)) << decoded.message;
    ASSERT_EQ(decoded.parts.size(), 2u);
    for (uint32_t k = 0; k < 2; ++k) {
      for (uint32_t r = 0; r < 6; ++r) {
        const uint8_t nibble = c.pattern[(k * 6 + r) % 4];
        for (uint32_t d = 0; d < 8; ++d)
          EXPECT_EQ(decoded.parts[k].Dot(r, d), ((nibble >> (3 - d % 4)) & 1) != 0) << k << " " << r << " " << d;
      }
    }
  }
}

TEST(RenderRoundTrip, RefusesWhatItCannotRender) {
  Grey page = render_test::UniformPage(20, 10, 100);
  graphic::PageBuffer buffer;
  RasterSettings s;
  const RasterMediaEntry records[] = {render_test::Continuous62()};
  // No media record, or mode 3 without its diffusion state, or rows too short for the page.
  EXPECT_FALSE(graphic::RenderPage({&graphic::kLmvr11v, s, {}, nullptr, {}}, page.Image(), buffer));
  EXPECT_FALSE(graphic::RenderPage({&graphic::kLmvr11v, s, {records, 0}, nullptr, {}}, page.Image(), buffer));
  graphic::ErrorDiffusion small;
  // Five entries are fewer than either side of the 20 by 10 page, so this state is too short
  // whichever way the lines run.
  ASSERT_EQ(small.Init(5), 0u);
  EXPECT_FALSE(graphic::RenderPage({&graphic::kLmvr11v, s, {records, 0}, &small, {}}, page.Image(), buffer));
  // None of the refused calls may leave bytes behind in the buffer.
  EXPECT_EQ(buffer.size(), 0u);
  // Rotated paper in landscape diffuses along whichever side the page has; rows sized for
  // every side never fall short.
  s.dmOrientation = 2;
  RasterMediaEntry rotated = records[0];
  rotated.orientation = 2;
  const RasterMediaEntry rotatedRecords[] = {rotated};
  Grey tall = render_test::UniformPage(10, 40, 100);
  graphic::ErrorDiffusion sized;
  ASSERT_EQ(sized.Init(graphic::DiffusionLineLength(tall.Image())), 0u);
  EXPECT_TRUE(graphic::RenderPage({&graphic::kLmvr11v, s, {rotatedRecords, 0}, &sized, {}}, tall.Image(), buffer));
}

}  // namespace

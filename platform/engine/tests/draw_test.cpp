/*
 * Checks the grey drawing functions directly on plain memory, without creating or locking engine
 * surfaces. Each call gets a DrawTarget made of a SURFOBJ, an origin and an optional clip, and the
 * tests read the resulting bytes back through Canvas. The band test draws one scene into a whole
 * page and again into strips with shifted origins, then joins the strips and compares every byte.
 * The remaining tests pin down clipping, line ends, scaling, colour conversion, palettes and the
 * built-in font.
 */
#include <gtest/gtest.h>
#include <winddi.h>

#include <string>
#include <vector>

#include "engine/draw.h"

using platform::engine::BlitOp;
using platform::engine::DrawTarget;
using platform::engine::SourceImage;

namespace {

// A white 8-bit surface of its own memory, for drawing without the engine's handles.
struct Canvas {
  // The SURFOBJ points into this vector from construction on, so it must not be resized, and a
  // copied Canvas would still draw into the original's memory.
  std::vector<uint8_t> bits;
  SURFOBJ so{};
  Canvas(LONG w, LONG h, LONG stride) : bits(static_cast<size_t>(stride) * h, 255) {
    so.sizlBitmap = SIZEL{w, h};
    so.pvBits = so.pvScan0 = bits.data();
    so.lDelta = stride;
    so.cjBits = static_cast<ULONG>(bits.size());
    so.iBitmapFormat = BMF_8BPP;
  }
  // Steps by the stride, which may be larger than the width, and does not check its arguments.
  uint8_t At(LONG x, LONG y) const { return bits[static_cast<size_t>(y) * so.lDelta + x]; }
  std::string Row(LONG y, LONG from, LONG to) const {
    std::string s;
    for (LONG x = from; x < to; ++x) s += At(x, y) < 128 ? '#' : '.';
    return s;
  }
};

// Draws the same scene into one whole page and into bands stacked over it; the bands must
// together give the page.
void Scene(const DrawTarget& t) {
  // The coordinates are those of the page, and the target's origin decides which part lands in a
  // band. The shapes cross band borders on purpose: the text fills rows 26 to 32, which bands of 7
  // cut at 28.
  platform::engine::FillRectGrey(t, RECTL{3, 2, 20, 30}, 0);
  platform::engine::DrawLineGrey(t, 0, 0, 39, 33, 64, 2);
  platform::engine::FrameRectGrey(t, RECTL{1, 1, 38, 34}, 0, 1);
  static const uint8_t pic[] = {0, 255, 0, 255, 128, 0, 255, 0};
  SourceImage src{pic, 4, 2, 4, 8, nullptr, 0};
  platform::engine::StretchBlitGrey(t, RECTL{22, 5, 34, 25}, src, 0, 0, 4, 2, BlitOp::kCopy);
  platform::engine::TextOutGrey(t, 2, 26, u"A1", 0, 1);
}

TEST(EngineDrawTest, BandsTogetherEqualTheWholePage) {
  Canvas whole(40, 36, 40);
  Scene(DrawTarget{&whole.so, {0, 0}, nullptr});
  struct Case { const char* name; bool vertical; LONG extent; };
  const Case kCases[] = {{"rows of 7", false, 7}, {"rows of 36", false, 36}, {"columns of 9", true, 9}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> page(whole.bits.size(), 255);
    const LONG total = c.vertical ? 40 : 36;
    for (LONG start = 0; start < total; start += c.extent) {
      // The last band takes what is left: 36 rows in bands of 7 end with a band of 1, and 40
      // columns in bands of 9 with one of 4.
      const LONG len = std::min(c.extent, total - start);
      // Column bands round the stride up to an even number, so 9 columns have rows of 10 bytes and
      // drawing must not confuse width with stride.
      Canvas band(c.vertical ? len : 40, c.vertical ? 36 : len, c.vertical ? ((len + 1) & ~1) : 40);
      Scene(DrawTarget{&band.so, c.vertical ? POINTL{start, 0} : POINTL{0, start}, nullptr});
      // Puts each band pixel back at its page position by adding start to x or y. Padding bytes
      // are not copied.
      for (LONG y = 0; y < band.so.sizlBitmap.cy; ++y)
        for (LONG x = 0; x < band.so.sizlBitmap.cx; ++x)
          page[static_cast<size_t>(y + (c.vertical ? 0 : start)) * 40 + x + (c.vertical ? start : 0)] = band.At(x, y);
    }
    EXPECT_EQ(page, whole.bits);
  }
}

TEST(EngineDrawTest, FillsAreClipped) {
  Canvas c(10, 4, 10);
  // The fill reaches past all sides of the canvas, yet only columns 2 to 5 of rows 0 to 2 may
  // change.
  RECTL clip{2, 0, 6, 3};
  platform::engine::FillRectGrey(DrawTarget{&c.so, {0, 0}, &clip}, RECTL{-5, -5, 50, 50}, 0);
  EXPECT_EQ(c.Row(0, 0, 10), "..####....");
  EXPECT_EQ(c.Row(2, 0, 10), "..####....");
  EXPECT_EQ(c.Row(3, 0, 10), "..........");
  // Reversed corners fill the same rectangle.
  Canvas d(4, 1, 4);
  platform::engine::FillRectGrey(DrawTarget{&d.so, {0, 0}, nullptr}, RECTL{3, 1, 1, 0}, 0);
  EXPECT_EQ(d.Row(0, 0, 4), ".##.");
}

TEST(EngineDrawTest, LinesDrawBothEnds) {
  Canvas c(5, 5, 6);
  platform::engine::DrawLineGrey(DrawTarget{&c.so, {0, 0}, nullptr}, 0, 0, 4, 4, 0, 1);
  for (LONG i = 0; i < 5; ++i) EXPECT_EQ(c.At(i, i), 0) << i;
  EXPECT_EQ(c.At(1, 0), 255);
  // Drawn from right to left, it must cover the same pixels as the other direction, both ends
  // included.
  platform::engine::DrawLineGrey(DrawTarget{&c.so, {0, 0}, nullptr}, 4, 0, 0, 0, 0, 1);
  EXPECT_EQ(c.Row(0, 0, 5), "#####");
}

TEST(EngineDrawTest, StretchBlitScalesMirrorsAndConverts) {
  // A 24-bit bottom-up picture of 2 x 2: top row red, white; bottom row black, blue.
  const uint8_t bgr[] = {0, 0, 0, 255, 0, 0, 0, 0,       // bottom row (padded to 8)
                         0, 0, 255, 255, 255, 255, 0, 0};  // top row
  // Starts at the second stored row, the top one, and steps back 8 bytes per row. Pixels are
  // stored blue, green, red.
  SourceImage src{bgr + 8, 2, 2, -8, 24, nullptr, 0};
  // Agrees with the usual luma weights: 0.299 x 255 is about 76 for red, and 0.114 x 255 about 29
  // for blue.
  EXPECT_EQ(platform::engine::SourceGrey(src, 0, 0), 76);   // red
  EXPECT_EQ(platform::engine::SourceGrey(src, 1, 0), 255);
  EXPECT_EQ(platform::engine::SourceGrey(src, 0, 1), 0);
  EXPECT_EQ(platform::engine::SourceGrey(src, 1, 1), 29);   // blue
  Canvas c(4, 4, 4);
  ASSERT_TRUE(platform::engine::StretchBlitGrey(DrawTarget{&c.so, {0, 0}, nullptr}, RECTL{0, 0, 4, 4}, src, 0, 0,
                                                2, 2, BlitOp::kCopy));
  EXPECT_EQ(c.At(0, 0), 76);
  EXPECT_EQ(c.At(1, 1), 76);
  EXPECT_EQ(c.At(2, 1), 255);
  EXPECT_EQ(c.At(3, 3), 29);
  // Mirrored in x by a negative destination width.
  ASSERT_TRUE(platform::engine::StretchBlitGrey(DrawTarget{&c.so, {0, 0}, nullptr}, RECTL{4, 0, 0, 4}, src, 0, 0,
                                                2, 2, BlitOp::kCopy));
  EXPECT_EQ(c.At(0, 0), 255);
  EXPECT_EQ(c.At(3, 0), 76);
  // SRCAND keeps the darker.
  Canvas d(2, 1, 2);
  // Two values replace two existing bytes, so the vector has no need to grow and the SURFOBJ keeps
  // pointing at it.
  d.bits = {100, 100};
  const uint8_t grey[] = {50, 200};
  ASSERT_TRUE(platform::engine::StretchBlitGrey(DrawTarget{&d.so, {0, 0}, nullptr}, RECTL{0, 0, 2, 1},
                                                SourceImage{grey, 2, 1, 2, 8, nullptr, 0}, 0, 0, 2, 1,
                                                BlitOp::kAnd));
  // The result is the smaller value and not a bitwise AND, which would give 32 here and 64 for the
  // next pixel.
  EXPECT_EQ(d.At(0, 0), 50);
  EXPECT_EQ(d.At(1, 0), 100);
  // A source rectangle outside the picture is refused.
  EXPECT_FALSE(platform::engine::StretchBlitGrey(DrawTarget{&c.so, {0, 0}, nullptr}, RECTL{0, 0, 4, 4}, src, 1, 0,
                                                 2, 2, BlitOp::kCopy));
}

TEST(EngineDrawTest, OneBitPictureWithPalette) {
  const uint8_t bits[] = {0xA0};  // 1 0 1 0
  // Entry 1 is black, so the set bits of 0xA0 print as '#', the reverse of a bitmap without a
  // palette.
  const uint32_t palette[] = {0xFFFFFF, 0x000000};
  SourceImage src{bits, 4, 1, 4, 1, palette, 2};
  Canvas c(4, 1, 4);
  ASSERT_TRUE(platform::engine::StretchBlitGrey(DrawTarget{&c.so, {0, 0}, nullptr}, RECTL{0, 0, 4, 1}, src, 0, 0,
                                                4, 1, BlitOp::kCopy));
  EXPECT_EQ(c.Row(0, 0, 4), "#.#.");
}

TEST(EngineDrawTest, TextUsesTheBuiltInFont) {
  Canvas c(12, 7, 12);
  // The result is the advance: two characters of 6 columns each, five for the glyph and one for
  // the gap. A small l is drawn as the capital.
  EXPECT_EQ(platform::engine::TextOutGrey(DrawTarget{&c.so, {0, 0}, nullptr}, 0, 0, u"l1", 0, 1), 12);
  EXPECT_EQ(c.Row(0, 0, 12), "#.......#...");  // L then 1
  EXPECT_EQ(c.Row(6, 0, 12), "#####..###..");
  ASSERT_NE(platform::engine::Glyph(u'q'), nullptr);
  EXPECT_EQ(platform::engine::Glyph(u'~'), nullptr);
}

}  // namespace

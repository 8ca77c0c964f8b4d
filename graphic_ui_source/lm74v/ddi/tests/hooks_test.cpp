// The drawing hooks: every one reaches the engine with the caller's arguments, stretch blits
// in black-on-white mode, bit copies as stretch blits with the clamped source, and the brush
// realisation record.
#include "lm74v_drawing.h"
#include "testing/engine_drawing_control.h"

namespace {

using lm74v_test::Bitmap;
using lm74v_test::DriverTest;

// Surfaces that belong to the device: GDI's device surface is the one the driver enabled.
class HooksTest : public DriverTest {
 protected:
  // The base set-up has to run first: it installs the fake spooler and puts the DLL in place
  // before the driver is enabled. Passing null enables the device with no DEVMODE at all. A failed
  // ASSERT here keeps the test body from running, so the tests can use gdi.so unchecked; the
  // base's TearDown disables the device.
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_TRUE(gdi.Enable(nullptr));
  }
};

// Draws one landscape label twice, through the hooks onto the device surface and through the
// engine onto a plain bitmap, then compares every pixel. The page is laid on its side, so the
// vertical resolution is the distance across the tape and the horizontal one the length along it.
TEST_F(HooksTest, EveryHookDrawsWhatTheEngineDraws) {
  lm74v_test::Pictures pics;
  const LONG across = static_cast<LONG>(gdi.gdi.ulVertRes), along = static_cast<LONG>(gdi.gdi.ulHorzRes);
  // Bitmap starts filled with 255, so the device surface must too, or pixels no drawing touches
  // would differ.
  std::memset(gdi.so->pvBits, 255, gdi.so->cjBits);
  lm74v_test::DrawLabel(lm74v_test::DriverCalls(), gdi.so, POINTL{0, 0}, pics, across, along, true);
  Bitmap engine(gdi.so->sizlBitmap.cx, gdi.so->sizlBitmap.cy);
  lm74v_test::DrawLabel(lm74v_test::kEngine, engine.so(), POINTL{0, 0}, pics, across, along, true);
  const auto got = lm74v_test::SurfacePixels(gdi.so);
  // Two blank surfaces would also compare equal; this count shows that the label really left dots.
  EXPECT_GT(lm74v_test::Count(got, 0), 1000u);
  EXPECT_TRUE(got == lm74v_test::SurfacePixels(engine.so()));

  // What the engine refuses, the hook refuses: an unsupported raster operation.
  RECTL r{0, 0, 4, 4};
  // Cleared so that the code read below can only come from this call.
  SetLastError(0);
  EXPECT_FALSE(lm74::ddi::DrvBitBlt(gdi.so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, nullptr, nullptr,
                                    0x6666));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(lm74::ddi::DrvLineTo(nullptr, nullptr, nullptr, 0, 0, 1, 1, nullptr, R2_COPYPEN));
}

// The direct engine call first shows that the recorded mode follows the caller, and leaves a value
// other than BLACKONWHITE behind. The hook's result therefore can't be left over from an earlier
// call.
TEST_F(HooksTest, StretchBltAlwaysAsksForBlackOnWhite) {
  Bitmap src(4, 4, BMF_8BPP, 0);
  RECTL to{0, 0, 8, 8}, from{0, 0, 4, 4};
  for (ULONG mode : {ULONG{HALFTONE}, ULONG{COLORONCOLOR}, ULONG{WHITEONBLACK}}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(EngStretchBlt(gdi.so, src.so(), nullptr, nullptr, nullptr, nullptr, nullptr, &to, &from, nullptr, mode));
    EXPECT_EQ(EngineLastStretchMode(), mode);
    ASSERT_TRUE(lm74::ddi::DrvStretchBlt(gdi.so, src.so(), nullptr, nullptr, nullptr, nullptr, nullptr, &to, &from,
                                         nullptr, mode));
    EXPECT_EQ(EngineLastStretchMode(), static_cast<ULONG>(BLACKONWHITE));
  }
}

// The source rectangle starts at the given point and takes the destination's size: {5, 7} with 20
// x 30 gives {5, 7, 25, 37}. Once an edge passes the source, both far edges become its size: from
// {45, 0} with 10 x 10 the right edge would be 55, beyond 50, so the rectangle ends at 50, 200
// although a bottom of 10 would fit. The 5 x 200 strip is then squeezed into 10 x 10.
TEST_F(HooksTest, CopyBitsStretchesTheClampedSourceRectangle) {
  struct Case {
    const char* name;
    POINTL from;
    RECTL to;
    RECTL source;  // what the engine is given
  };
  const Case kCases[] = {
      {"inside the source", {5, 7}, {0, 0, 20, 30}, {5, 7, 25, 37}},
      {"past the bottom: both edges to the source's size", {10, 10}, {0, 0, 100, 100}, {10, 10, 50, 200}},
      {"past the right only: both edges too", {45, 0}, {0, 0, 10, 10}, {45, 0, 50, 200}},
  };
  // A 50 x 200 source with a gradient, so a different rectangle gives different pixels.
  Bitmap src(50, 200);
  for (LONG y = 0; y < 200; ++y)
    for (LONG x = 0; x < 50; ++x) src.Row(y)[x] = static_cast<uint8_t>((x * 5 + y) % 256);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Wipes the previous case's picture, since the whole surface is compared and not just the
    // destination rectangle.
    std::memset(gdi.so->pvBits, 255, gdi.so->cjBits);
    POINTL from = c.from;
    RECTL to = c.to;
    ASSERT_TRUE(lm74::ddi::DrvCopyBits(gdi.so, src.so(), nullptr, nullptr, &to, &from));
    EXPECT_EQ(EngineLastStretchMode(), static_cast<ULONG>(BLACKONWHITE));
    Bitmap want(gdi.so->sizlBitmap.cx, gdi.so->sizlBitmap.cy);
    RECTL source = c.source;
    // The expected picture comes from the engine itself, given the rectangle from the table.
    ASSERT_TRUE(EngStretchBlt(want.so(), src.so(), nullptr, nullptr, nullptr, nullptr, nullptr, &to, &source, nullptr,
                              BLACKONWHITE));
    EXPECT_TRUE(lm74v_test::SurfacePixels(gdi.so) == lm74v_test::SurfacePixels(want.so()));
  }
  // Out of the device into a memory bitmap (no device on the destination) works too.
  Bitmap memory(20, 20);
  RECTL to{0, 0, 20, 20};
  POINTL from{0, 0};
  EXPECT_TRUE(lm74::ddi::DrvCopyBits(memory.so(), gdi.so, nullptr, nullptr, &to, &from));
  EXPECT_FALSE(lm74::ddi::DrvCopyBits(nullptr, src.so(), nullptr, nullptr, &to, &from));
  EXPECT_FALSE(lm74::ddi::DrvCopyBits(gdi.so, nullptr, nullptr, nullptr, &to, &from));
}

// The realised brush is one block: six ULONGs (width, height, format, colour count, bytes per row,
// bytes of bits), then 4 bytes per colour, then the rows. Rows round up to 4 bytes: 9 pixels at 4
// bits need 5 bytes, stored as 8, and two rows make 16. The 24 and 32 bit formats carry no
// colours, so their rows follow the header directly.
TEST_F(HooksTest, RealizeBrushKeepsTheTranslatedColoursAndTheAlignedRows) {
  struct Case {
    const char* name;
    ULONG format;
    LONG cx, cy;
    // 0xFFFFFFFF stands for no hatch; with a hatch index the record keeps its colours and row
    // length but holds no bits.
    ULONG hatch;
    ULONG colors, rowBytes, bits;
  };
  const Case kCases[] = {
      {"1 bit pattern", BMF_1BPP, 8, 8, 0xFFFFFFFF, 2, 4, 32},
      {"4 bit pattern", BMF_4BPP, 9, 2, 0xFFFFFFFF, 16, 8, 16},
      {"8 bit pattern", BMF_8BPP, 5, 3, 0xFFFFFFFF, 256, 8, 24},
      {"24 bit pattern", BMF_24BPP, 3, 2, 0xFFFFFFFF, 0, 12, 24},
      {"32 bit pattern", BMF_32BPP, 3, 2, 0xFFFFFFFF, 0, 12, 24},
      {"hatch: no bits", BMF_1BPP, 8, 8, 3, 2, 4, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bitmap pattern(c.cx, c.cy, c.format, 0);
    ASSERT_NE(pattern.so(), nullptr);
    // Tags each row's first byte with its number, so a wrong row offset shows up: row 2 of the 8
    // bit pattern must lie at byte 16. The tags must arrive unchanged, because only the colour
    // table is translated, not the bits.
    for (LONG y = 0; y < c.cy; ++y) pattern.Row(y)[0] = static_cast<uint8_t>(0x80 | y);
    ULONG table[256];
    // A reversed table tells translated colours from plain indexes: entry 0 must come out as 255.
    for (ULONG i = 0; i < 256; ++i) table[i] = 255 - i;
    XLATEOBJ xlate{0, XO_TABLE, 0, 0, 256, table};
    BRUSHOBJ brush{0xFFFFFFFF, nullptr, 0};
    ASSERT_TRUE(lm74::ddi::DrvRealizeBrush(&brush, gdi.so, pattern.so(), nullptr, &xlate, c.hatch));
    ASSERT_NE(brush.pvRbrush, nullptr);
    ULONG head[6];
    std::memcpy(head, brush.pvRbrush, sizeof head);
    EXPECT_EQ(head[0], static_cast<ULONG>(c.cx));
    EXPECT_EQ(head[1], static_cast<ULONG>(c.cy));
    EXPECT_EQ(head[2], c.format);
    EXPECT_EQ(head[3], c.colors);
    EXPECT_EQ(head[4], c.rowBytes);
    EXPECT_EQ(head[5], c.bits);
    const auto* colours = static_cast<const uint8_t*>(brush.pvRbrush) + sizeof head;
    for (ULONG i = 0; i < c.colors; ++i) {
      ULONG v;
      std::memcpy(&v, colours + i * 4, 4);
      ASSERT_EQ(v, 255 - i);
    }
    const uint8_t* bits = colours + c.colors * 4;
    // The test on c.bits skips the hatch case, which has no rows to read after its colours.
    for (ULONG y = 0; c.bits && y < static_cast<ULONG>(c.cy); ++y) EXPECT_EQ(bits[y * c.rowBytes], 0x80 | y);
  }
  // Not the device's surface: refused.
  Bitmap pattern(8, 8, BMF_1BPP, 0);
  // An ordinary engine bitmap, never tied to the device the driver enabled.
  Bitmap other(8, 8);
  BRUSHOBJ brush{};
  SetLastError(0);
  EXPECT_FALSE(lm74::ddi::DrvRealizeBrush(&brush, other.so(), pattern.so(), nullptr, nullptr, 0xFFFFFFFF));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A pattern of no size is no pattern.
  EXPECT_FALSE(lm74::ddi::DrvRealizeBrush(&brush, gdi.so, nullptr, nullptr, nullptr, 0xFFFFFFFF));
}

}  // namespace

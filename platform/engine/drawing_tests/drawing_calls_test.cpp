// The engine's drawing calls on 8-bit grey surfaces: blits from every source format, brushes,
// stretching, paths, lines, text, clipping, and refusals of what cannot be drawn.
#include <gtest/gtest.h>
#include <windows.h>
#include <winddi_draw.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/draw.h"

namespace {

// An 8-bit surface of the engine, white, and its pixels as text ('#' black, '.' white, '+' grey).
class Surface {
 public:
  // With stride 0 EngCreateBitmap rounds a row up to 4 bytes, so a surface 6 pixels wide gets rows
  // of 8 bytes. If creation fails, the null handle is not found by EngLockSurface either, and so()
  // returns null.
  Surface(LONG w, LONG h, ULONG format = BMF_8BPP, LONG stride = 0) {
    bitmap_ = EngCreateBitmap(SIZEL{w, h}, stride, format, BMF_TOPDOWN, nullptr);
    so_ = EngLockSurface(reinterpret_cast<HSURF>(bitmap_));
    // Other formats keep the zeroed bits that EngCreateBitmap gives them. cjBits counts the
    // padding too, so the fill also whitens the bytes between rows.
    if (so_ && format == BMF_8BPP) std::memset(so_->pvBits, 255, so_->cjBits);
  }
  // Unlock comes first because EngUnlockSurface reads the handle out of the SURFOBJ, and that
  // object lives inside the surface which EngDeleteSurface frees.
  ~Surface() {
    if (so_) EngUnlockSurface(so_);
    if (bitmap_) EngDeleteSurface(reinterpret_cast<HSURF>(bitmap_));
  }
  SURFOBJ* so() const { return so_; }
  // Steps from the top row by the signed lDelta, so the same sum holds for bottom-up surfaces,
  // where lDelta is negative.
  uint8_t* Row(LONG y) const { return static_cast<uint8_t*>(so_->pvScan0) + static_cast<ptrdiff_t>(y) * so_->lDelta; }
  // Reads one byte per pixel, so the result only makes sense for BMF_8BPP. Padding past cx is left
  // out.
  std::string Picture() const {
    std::string s;
    for (LONG y = 0; y < so_->sizlBitmap.cy; ++y) {
      for (LONG x = 0; x < so_->sizlBitmap.cx; ++x) s += Row(y)[x] == 0 ? '#' : Row(y)[x] == 255 ? '.' : '+';
      s += '\n';
    }
    return s;
  }

 private:
  HBITMAP bitmap_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

// Ends each row with a newline, the last one included, to match what Picture returns.
std::string Rows(std::initializer_list<const char*> rows) {
  std::string s;
  for (const char* r : rows) (s += r) += '\n';
  return s;
}

// POINTFIX holds 28.4 fixed point, 16 units to a pixel: Fix(5, 1) gives {80, 16}.
POINTFIX Fix(LONG x, LONG y) { return POINTFIX{x * 16, y * 16}; }

TEST(EngineDrawing, BlitsFromEverySourceFormatThroughTheTranslation) {
  // A 4 x 1 source whose pixels are black, white, white, black in each format.
  struct Case {
    const char* name;
    ULONG format;
    std::vector<uint8_t> row;
    // True sends the pixels through the {255, 0} table below; false passes a null XLATEOBJ, and
    // then a clear bit must come out black and a set bit white.
    bool table;
  };
  const Case kCases[] = {
      {"1 bit", BMF_1BPP, {0x60}, false},  // 0 1 1 0 -> black white white black
      {"1 bit translated", BMF_1BPP, {0x90}, true},  // 1 0 0 1 through {255, 0}
      {"4 bit", BMF_4BPP, {0x0F, 0xF0}, false},
      {"8 bit", BMF_8BPP, {0, 255, 255, 0}, false},
      {"24 bit", BMF_24BPP, {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0}, false},
      {"32 bit", BMF_32BPP, {0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The target is two pixels wider than the blit, so columns 0 and 5 must stay white and would
    // show a write outside the rectangle.
    Surface dst(6, 1);
    Surface src(4, 1, c.format);
    ASSERT_NE(src.so(), nullptr);
    std::memcpy(src.Row(0), c.row.data(), c.row.size());
    // Entry 0 is white and entry 1 black, so the bits 1 0 0 1 of 0x90 become 0, 255, 255, 0: the
    // same picture as the untranslated 0x60.
    ULONG table[2] = {255, 0};
    XLATEOBJ xlate{0, XO_TABLE, 0, 0, 2, table};
    RECTL to{1, 0, 5, 1};
    POINTL from{0, 0};
    ASSERT_TRUE(EngBitBlt(dst.so(), src.so(), nullptr, nullptr, c.table ? &xlate : nullptr, &to, &from, nullptr,
                          nullptr, nullptr, 0xCCCC));
    EXPECT_EQ(dst.Picture(), Rows({".#..#."}));
  }
}

TEST(EngineDrawing, RasterOperationsAndBrushes) {
  struct Case {
    const char* name;
    ROP4 rop;
    ULONG brush;
    const char* after;
  };
  // The surface holds "#.#." before; the source "##.." for the source operations.
  const Case kCases[] = {
      {"SRCCOPY", 0xCCCC, 0, "##.."},   {"SRCAND", 0x8888, 0, "###."},  {"SRCPAINT", 0xEEEE, 0, "#..."},
      {"NOTSRCCOPY", 0x3333, 0, "..##"}, {"PATCOPY", 0xF0F0, 0, "####"}, {"PATCOPY grey", 0xF0F0, 128, "++++"},
      {"BLACKNESS", 0x0000, 0, "####"}, {"WHITENESS", 0xFFFF, 0, "...."}, {"DSTINVERT", 0x5555, 0, ".#.#"},
      {"no-op", 0xAAAA, 0, "#.#."},     {"pattern AND", 0xA0A0, 0, "####"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Surface dst(4, 1), src(4, 1);
    // The four pixels pair each target shade with each source shade. SRCAND therefore gives 0, 0,
    // 0, 255 ("###.") and SRCPAINT 0, 255, 255, 255 ("#...").
    const uint8_t before[4] = {0, 255, 0, 255}, source[4] = {0, 0, 255, 255};
    std::memcpy(dst.Row(0), before, 4);
    std::memcpy(src.Row(0), source, 4);
    BRUSHOBJ brush{c.brush, nullptr, 0};
    RECTL to{0, 0, 4, 1};
    POINTL from{0, 0};
    ASSERT_TRUE(EngBitBlt(dst.so(), src.so(), nullptr, nullptr, nullptr, &to, &from, nullptr, &brush, nullptr, c.rop));
    EXPECT_EQ(dst.Picture(), Rows({c.after}));
  }
  Surface dst(4, 1);
  RECTL to{0, 0, 4, 1};
  // An operation the engine does not offer must report ERROR_NOT_SUPPORTED, although the source
  // surface is null as well.
  EXPECT_FALSE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &to, nullptr, nullptr, nullptr, nullptr, 0x6666));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // SRCCOPY reads a source, so a null one must be refused.
  EXPECT_FALSE(EngBitBlt(dst.so(), nullptr, nullptr, nullptr, nullptr, &to, nullptr, nullptr, nullptr, nullptr, 0xCCCC));
  EXPECT_FALSE(EngBitBlt(nullptr, nullptr, nullptr, nullptr, nullptr, &to, nullptr, nullptr, nullptr, nullptr, 0xF0F0));
}

TEST(EngineDrawing, StretchAndCopyStayInsideTheSourceAndTheClip) {
  Surface dst(6, 2), src(2, 1);
  src.Row(0)[0] = 0;
  src.Row(0)[1] = 255;
  RECTL to{0, 0, 6, 2}, from{0, 0, 2, 1};
  // Each source pixel spreads over three columns and the single source row over both target rows.
  // HALFTONE must not blend the black and white edge.
  ASSERT_TRUE(EngStretchBlt(dst.so(), src.so(), nullptr, nullptr, nullptr, nullptr, nullptr, &to, &from, nullptr,
                            HALFTONE));
  EXPECT_EQ(dst.Picture(), Rows({"###...", "###..."}));
  // A reversed source rectangle mirrors.
  Surface mirrored(6, 1);
  RECTL to1{0, 0, 6, 1}, reversed{2, 0, 0, 1};
  ASSERT_TRUE(EngStretchBlt(mirrored.so(), src.so(), nullptr, nullptr, nullptr, nullptr, nullptr, &to1, &reversed,
                            nullptr, BLACKONWHITE));
  EXPECT_EQ(mirrored.Picture(), Rows({"...###"}));
  // Outside the source: refused, nothing drawn.
  RECTL beyond{0, 0, 3, 1};
  EXPECT_FALSE(EngStretchBlt(mirrored.so(), src.so(), nullptr, nullptr, nullptr, nullptr, nullptr, &to1, &beyond,
                             nullptr, BLACKONWHITE));
  // Clipped copy.
  Surface clipped(6, 1), black(6, 1);
  std::memset(black.Row(0), 0, 6);
  CLIPOBJ clip{};
  clip.iDComplexity = DC_RECT;
  // The right edge is exclusive: of the six black pixels copied, only columns 2 and 3 may arrive.
  clip.rclBounds = RECTL{2, 0, 4, 1};
  POINTL at{0, 0};
  ASSERT_TRUE(EngCopyBits(clipped.so(), black.so(), &clip, nullptr, &to1, &at));
  EXPECT_EQ(clipped.Picture(), Rows({"..##.."}));
}

TEST(EngineDrawing, PathsFillByTheirRuleAndStrokeByTheirWidth) {
  PATHOBJ* square = EngCreatePath();
  ASSERT_NE(square, nullptr);
  // The start point and these three corners draw three sides; PATHOBJ_bCloseFigure supplies the
  // fourth, from (1, 4) back to (1, 1).
  POINTFIX sq[3] = {Fix(5, 1), Fix(5, 4), Fix(1, 4)};
  ASSERT_TRUE(PATHOBJ_bMoveTo(square, Fix(1, 1)));
  ASSERT_TRUE(PATHOBJ_bPolyLineTo(square, sq, 3));
  ASSERT_TRUE(PATHOBJ_bCloseFigure(square));
  BRUSHOBJ black{0, nullptr, 0};
  {
    // A fill leaves out the right and bottom edges: corners (1, 1) and (5, 4) paint columns 1 to 4
    // and rows 1 to 3.
    Surface s(6, 5);
    ASSERT_TRUE(EngFillPath(s.so(), square, nullptr, &black, nullptr, R2_COPYPEN, FP_ALTERNATEMODE));
    EXPECT_EQ(s.Picture(), Rows({"......", ".####.", ".####.", ".####.", "......"}));
  }
  {
    // A stroke paints the edge pixels themselves, so it reaches column 5 and row 4. The surface is
    // one larger each way to keep a white margin around it.
    Surface s(7, 6);
    LINEATTRS cosmetic{};
    ASSERT_TRUE(EngStrokePath(s.so(), square, nullptr, nullptr, &black, nullptr, &cosmetic, R2_COPYPEN));
    EXPECT_EQ(s.Picture(), Rows({".......", ".#####.", ".#...#.", ".#...#.", ".#####.", "......."}));
  }
  {
    Surface s(7, 6);
    BRUSHOBJ grey{128, nullptr, 0};
    // The outline must win over the fill: the fill alone would also cover column 1 and row 1,
    // which are black in the expected picture.
    ASSERT_TRUE(EngStrokeAndFillPath(s.so(), square, nullptr, nullptr, &black, nullptr, &grey, nullptr, R2_COPYPEN,
                                     FP_WINDINGMODE));
    EXPECT_EQ(s.Picture(), Rows({".......", ".#####.", ".#+++#.", ".#+++#.", ".#####.", "......."}));
  }
  EngDeletePath(square);

  // Two overlapping squares: the alternate rule leaves the overlap empty, the winding rule not.
  PATHOBJ* twice = EngCreatePath();
  // The figures span columns 0 to 4 and 1 to 5, right edge excluded. Columns 1 to 3 are covered
  // twice in the same direction: an even count, which the alternate rule skips, but a winding of
  // 2, which fills.
  for (int i = 0; i < 2; ++i) {
    POINTFIX p[3] = {Fix(4 + i, 0), Fix(4 + i, 1), Fix(0 + i, 1)};
    PATHOBJ_bMoveTo(twice, Fix(0 + i, 0));
    PATHOBJ_bPolyLineTo(twice, p, 3);
    PATHOBJ_bCloseFigure(twice);
  }
  Surface alt(5, 1), wind(5, 1);
  ASSERT_TRUE(EngFillPath(alt.so(), twice, nullptr, &black, nullptr, R2_COPYPEN, FP_ALTERNATEMODE));
  ASSERT_TRUE(EngFillPath(wind.so(), twice, nullptr, &black, nullptr, R2_COPYPEN, FP_WINDINGMODE));
  EXPECT_EQ(alt.Picture(), Rows({"#...#"}));
  EXPECT_EQ(wind.Picture(), Rows({"#####"}));
  // R2_NOP draws nothing; a path far outside any surface is refused, not walked.
  Surface untouched(5, 1);
  ASSERT_TRUE(EngFillPath(untouched.so(), twice, nullptr, &black, nullptr, R2_NOP, FP_WINDINGMODE));
  EXPECT_EQ(untouched.Picture(), Rows({"....."}));
  EngDeletePath(twice);
  PATHOBJ* far = EngCreatePath();
  // Times 16 this is 0x7FFFFF00, which still fits a LONG, so the path receives a huge coordinate
  // and not a wrapped one.
  POINTFIX end = Fix(0x7FFFFF0, 0);
  PATHOBJ_bMoveTo(far, Fix(0, 0));
  PATHOBJ_bPolyLineTo(far, &end, 1);
  EXPECT_FALSE(EngStrokePath(untouched.so(), far, nullptr, nullptr, &black, nullptr, nullptr, R2_COPYPEN));
  EngDeletePath(far);
}

TEST(EngineDrawing, LinesAndText) {
  Surface s(5, 3);
  BRUSHOBJ black{0, nullptr, 0};
  // Both end points are drawn, and the line falls one row for every two columns.
  ASSERT_TRUE(EngLineTo(s.so(), nullptr, &black, 0, 0, 4, 2, nullptr, R2_COPYPEN));
  EXPECT_EQ(s.Picture(), Rows({"#....", ".##..", "...##"}));
  EXPECT_FALSE(EngLineTo(s.so(), nullptr, &black, 0, 0, 0x7FFFFFFF, 2, nullptr, R2_COPYPEN));

  // "I" at scale 1 with its base line at y 8, on an opaque grey box.
  Surface t(8, 9);
  WCHAR text[] = u"I";
  // The glyph is 7 rows high and y is its base line, so a y of 8 puts it in rows 1 to 7.
  GLYPHPOS pos{0, nullptr, POINTL{1, 8}};
  STROBJ str{1, 0, 6, RECTL{1, 1, 7, 8}, &pos, text};
  // The box covers row 0 only, above the glyph, so the background around the letter must stay
  // white.
  RECTL opaque{0, 0, 8, 1};
  BRUSHOBJ grey{128, nullptr, 0};
  ASSERT_TRUE(EngTextOut(t.so(), &str, nullptr, nullptr, nullptr, &opaque, &black, &grey, nullptr, R2_COPYPEN));
  std::string want = "++++++++\n";
  const uint8_t* glyph = platform::engine::Glyph(u'I');
  ASSERT_NE(glyph, nullptr);
  // The expected text is built from the font's own bits. Bit 0x10 is the leftmost of five columns,
  // and one white pixel before and two after make up the width of 8.
  for (int row = 0; row < 7; ++row) {
    std::string line = ".";
    for (int col = 0; col < 5; ++col) line += (glyph[row] & (0x10 >> col)) ? '#' : '.';
    want += line + "..\n";
  }
  want += "........\n";
  EXPECT_EQ(t.Picture(), want);
}

TEST(EngineDrawing, TranslationAndBrushRealisation) {
  ULONG table[3] = {7, 8, 9};
  XLATEOBJ xlate{0, XO_TABLE, 0, 0, 3, table};
  EXPECT_EQ(XLATEOBJ_iXlate(&xlate, 2), 9u);
  // Index 3 is one past the table's three entries and must yield all ones instead of a read beyond
  // the table.
  EXPECT_EQ(XLATEOBJ_iXlate(&xlate, 3), 0xFFFFFFFFu);
  EXPECT_EQ(XLATEOBJ_iXlate(nullptr, 42), 42u);
  XLATEOBJ trivial{0, XO_TRIVIAL, 0, 0, 0, nullptr};
  EXPECT_EQ(XLATEOBJ_iXlate(&trivial, 42), 42u);

  BRUSHOBJ brush{0xFFFFFFFF, nullptr, 0};
  auto* block = static_cast<uint8_t*>(BRUSHOBJ_pvAllocRbrush(&brush, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(brush.pvRbrush, block);
  // The block must arrive zeroed, which has to be checked before the memset below overwrites it.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0);
  std::memset(block, 0xAB, 64);  // the whole block is the caller's
  EXPECT_NE(BRUSHOBJ_pvAllocRbrush(&brush, 16), nullptr);
  EXPECT_EQ(BRUSHOBJ_pvAllocRbrush(nullptr, 16), nullptr);
}

}  // namespace

/*
 * Checks the steps that turn a grey page into dots: contrast and brightness, threshold choice,
 * mirroring and error diffusion. Contrast and diffusion are compared with plain reference versions
 * kept here, the rest with fixed values. An ErrorDiffusion object needs Init before its first line
 * and keeps its error rows between lines and pages, so the order of calls on one object is part of
 * the result. AbortCounter stands behind the cancel callback and shows how often the long loops
 * ask.
 */
#include "render/page_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "render_test_support.h"

namespace {

using graphic::AbortCheck;
using graphic::ErrorDiffusion;
using graphic::PageImage;
using render_test::Grey;
using render_test::UniformPage;

// Rounding as the contrast curve defines it, written with floating point half-up rounding.
int ReferenceContrast(int c, int i) {
  // For c = 64 and i = 100 the factor is 500000, h is 500000 * 28 / 100000 = 140 and a is 14, so
  // the value becomes 86; c = -64 gives 114.
  const double f = std::floor(std::abs(c) * 1000000.0 / 128.0);
  const double h = std::floor(f * std::abs(i - 128) / 100000.0 + 0.5);
  // The second rounding must work on the rounded tenths. For c = 127 and i = 64 the exact shift is
  // 63.49997; h makes it 635 tenths and a makes it 64, so the result is 0. Rounding once would
  // give 63 and a result of 1.
  const int a = static_cast<int>(std::floor(h / 10.0 + 0.5));
  // True means subtract: dark values under positive contrast, and values from 128 up under
  // negative contrast, which pulls them back towards 128. At i = 128 the shift is zero, so the
  // sign does not matter.
  const bool away = (c >= 0) == (i < 128);
  if (away) return std::max(i - a, 0);
  return std::min(i + a, 255);
}

TEST(ContrastTable, FollowsTheCurveForEveryContrast) {
  for (int c = -128; c <= 127; ++c) {
    const auto table = graphic::BuildContrastTable(static_cast<int8_t>(c));
    for (int i = 0; i < 256; ++i) {
      SCOPED_TRACE(testing::Message() << "c=" << c << " i=" << i);
      ASSERT_EQ(table[i], ReferenceContrast(c, i));
    }
  }
}

TEST(ContrastTable, KnownPoints) {
  struct Case { int contrast; int value; int expected; };
  const Case cases[] = {
      {0, 0, 0},     {0, 77, 77},    {0, 255, 255}, {127, 0, 0},   {127, 64, 0},
      {127, 192, 255}, {127, 128, 128}, {-128, 1, 128}, {-128, 0, 128}, {-128, 254, 128},
      {-128, 255, 128}, {64, 100, 86}, {-64, 100, 114},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.contrast << "/" << c.value);
    EXPECT_EQ(graphic::BuildContrastTable(static_cast<int8_t>(c.contrast))[c.value], c.expected);
  }
}

TEST(AdjustPage, BrightnessClampsAndLeavesBlackAndWhite) {
  struct Case { int contrast; int brightness; uint8_t in; uint8_t out; };
  // The last case fixes the order: contrast -128 takes 10 to 128 and brightness then adds 5,
  // giving 133, whereas brightness first would end at 128. Input 0 stays 0 even there, although
  // the contrast table alone maps it to 128.
  const Case cases[] = {
      {0, 10, 250, 255}, {0, 10, 0, 0},   {0, -10, 255, 255}, {0, -20, 100, 80},
      {0, -128, 5, 0},   {0, 127, 1, 128}, {-128, 0, 0, 0},   {-128, 5, 10, 133},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.contrast << "/" << c.brightness << "/" << int(c.in));
    Grey g = UniformPage(3, 2, c.in);
    ASSERT_TRUE(graphic::AdjustPage(g.Image(), static_cast<int8_t>(c.contrast), static_cast<int8_t>(c.brightness), {}));
    for (uint8_t v : g.pixels) EXPECT_EQ(v, c.out);  // padding included
  }
}

struct AbortCounter {
  int calls = 0;
  int cancelAt = -1;
  static bool Check(void* self) {
    auto* c = static_cast<AbortCounter*>(self);
    // The count is raised before the comparison, so cancelAt is one-based: 2 stops at the second
    // check, and the default -1 does not match a count that starts at 1.
    return ++c->calls == c->cancelAt;
  }
};

TEST(AdjustPage, ChecksForCancelEveryHundredRows) {
  Grey g = UniformPage(4, 250, 100);
  AbortCounter counter;
  ASSERT_TRUE(graphic::AdjustPage(g.Image(), 0, 1, {&AbortCounter::Check, &counter}));
  EXPECT_EQ(counter.calls, 3);  // rows 0, 100, 200

  AbortCounter cancel{0, 2};
  Grey h = UniformPage(4, 250, 100);
  // Cancelling leaves the page half done: the first 100 rows are already brighter when the call
  // returns false.
  EXPECT_FALSE(graphic::AdjustPage(h.Image(), 0, 1, {&AbortCounter::Check, &cancel}));
  EXPECT_EQ(h.At(0, 99), 101);
  EXPECT_EQ(h.At(0, 100), 100);  // abandoned before row 100
}

TEST(ThresholdMatrix, ByHalftoneMode) {
  const std::array<uint8_t, 16> ordered = {8, 32, 64, 96, 144, 208, 192, 128, 176, 240, 224, 160, 16, 48, 80, 112};
  std::array<uint8_t, 16> fixed;
  fixed.fill(128);
  EXPECT_EQ(graphic::ThresholdMatrix(0), ordered);
  EXPECT_EQ(graphic::ThresholdMatrix(1), fixed);
  EXPECT_EQ(graphic::ThresholdMatrix(2), ordered);
  EXPECT_EQ(graphic::ThresholdMatrix(3), fixed);
  EXPECT_EQ(graphic::ThresholdMatrix(4), ordered);  // above 3 counts as 0
  // 255 tells a range check from masking: its two low bits are 3, which would pick the fixed
  // matrix.
  EXPECT_EQ(graphic::ThresholdMatrix(255), ordered);
}

TEST(MirrorPage, RowsOrRowOrder) {
  Grey g = UniformPage(5, 3, 0);
  // Each byte records where it came from, row in the tens and column in the units, padding column
  // 5 included.
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 6; ++x) g.pixels[y * 6 + x] = static_cast<uint8_t>(10 * y + x);
  Grey rows = g;
  graphic::MirrorPage(rows.Image(), false);
  EXPECT_EQ(std::vector<uint8_t>(rows.pixels.begin(), rows.pixels.begin() + 6),
            (std::vector<uint8_t>{4, 3, 2, 1, 0, 5}));  // padding stays
  EXPECT_EQ(rows.At(0, 2), 24);
  Grey cols = g;
  graphic::MirrorPage(cols.Image(), true);
  EXPECT_EQ(cols.At(0, 0), 20);
  // With three rows the middle one is its own partner and stays put.
  EXPECT_EQ(cols.At(4, 1), 14);
  EXPECT_EQ(cols.At(4, 2), 4);
  EXPECT_EQ(cols.pixels[5], 5);  // padding of the row is not part of the swap
}

// The filter written as its definition: every tap present counts, divided by their weight.
struct ReferenceDiffusion {
  explicit ReferenceDiffusion(size_t n) : rows(3, std::vector<int>(n, 0)) {}
  std::vector<bool> Line(const std::vector<uint8_t>& grey) {
    const int n = static_cast<int>(grey.size());
    auto& back = rows[rotation];
    auto& prev = rows[(rotation + 1) % 3];
    auto& cur = rows[(rotation + 2) % 3];
    // The three rows take turns. The oldest becomes cur and is overwritten, and after this step
    // the row just filled will be prev on the next call. Old values still in cur do no harm,
    // because the taps on that row look only at the one or two pixels already written.
    rotation = (rotation + 1) % 3;
    std::vector<bool> dots(n);
    struct Tap { int row, dk, w; };
    static const Tap taps[] = {{0, -1, 7}, {0, -2, 5}, {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5}, {1, 2, 3},
                               {2, -2, 1}, {2, -1, 3}, {2, 0, 5},  {2, 1, 3},  {2, 2, 1}};
    for (int k = 0; k < n; ++k) {
      long sum = 0, weight = 0;
      for (const Tap& t : taps) {
        const int j = k + t.dk;
        // Taps beyond either end lose their weight as well as their error, so the divisor is 48
        // inside the line but 24 at the first of five pixels. It cannot reach zero, since the two
        // taps straight above are present even in a line of one pixel.
        if (j < 0 || j >= n) continue;
        const auto& r = t.row == 0 ? cur : t.row == 1 ? prev : back;
        sum += t.w * r[j];
        weight += t.w;
      }
      // Signed division drops the fraction towards zero: -107 / 48 is -2, not -3. Unsigned
      // operands would break this for negative errors.
      const int tt = (255 - grey[k]) + static_cast<int>(sum / weight);
      dots[k] = tt > 128;
      // A dot uses up 255 of darkness, so 149 leaves -106; without a dot the whole 125 is carried
      // on.
      cur[k] = dots[k] ? tt - 255 : tt;
    }
    return dots;
  }
  std::vector<std::vector<int>> rows;
  int rotation = 0;
};

TEST(ErrorDiffusion, HandCheckedLine) {
  ErrorDiffusion d;
  ASSERT_EQ(d.Init(5), 0u);
  // DiffuseLine takes darkness, 255 minus the grey value, while DiffusePage takes the grey page
  // itself.
  const uint8_t darkness[5] = {127, 127, 127, 127, 127};
  uint8_t bits[1];
  // 127 | 7·127/39 = 22 → 149 dot | (−742 + 635)/48 = −2 → 125 | (875 − 530)/44 = 7 → 134 dot |
  // (−847 + 625)/36 = −6 → 121
  ASSERT_TRUE(d.DiffuseLine(darkness, bits, 5));
  // The first pixel is the top bit, so 0x50 means dots at pixels 1 and 3.
  EXPECT_EQ(bits[0], 0x50);
  // Next line, first pixel: (7·127 − 5·106 + 3·125)/24 = 30 → 157, a dot.
  ASSERT_TRUE(d.DiffuseLine(darkness, bits, 5));
  EXPECT_EQ(bits[0] & 0x80, 0x80);
  EXPECT_EQ(d.Rotation(), 2);
  EXPECT_FALSE(d.DiffuseLine(darkness, bits, 6));  // longer than the rows
}

TEST(ErrorDiffusion, BlackAndWhitePages) {
  for (const bool columnWise : {false, true}) {
    for (const uint8_t value : {uint8_t{0}, uint8_t{255}}) {
      SCOPED_TRACE(testing::Message() << columnWise << "/" << int(value));
      Grey g = UniformPage(37, 23, value);
      // Pure black and pure white leave an error of zero at each pixel, so diffusion must return
      // them unchanged, also with rows longer than the lines.
      ErrorDiffusion d;
      ASSERT_EQ(d.Init(64), 0u);
      ASSERT_TRUE(d.DiffusePage(g.Image(), columnWise, {}));
      for (uint32_t y = 0; y < g.height; ++y)
        for (uint32_t x = 0; x < g.width; ++x) ASSERT_EQ(g.At(x, y), value);
    }
  }
}

TEST(ErrorDiffusion, PagesMatchTheFilterAndCarryErrorsOver) {
  std::mt19937 rng(7);
  for (const bool columnWise : {false, true}) {
    for (const auto& [w, h] : {std::pair{1u, 1u}, {2u, 3u}, {3u, 7u}, {5u, 4u}, {70u, 45u}, {101u, 9u}}) {
      SCOPED_TRACE(testing::Message() << columnWise << " " << w << "x" << h);
      ErrorDiffusion d;
      ASSERT_EQ(d.Init(std::max<size_t>({w, h, w + 1})), 0u);
      // Lines run along the width when columnWise is set and along the height otherwise. Both
      // filters live across the two pages, so the second page starts from the errors of the first.
      ReferenceDiffusion ref(columnWise ? w : h);
      for (int page = 0; page < 2; ++page) {
        Grey g = render_test::RandomPage(rng, w, h);
        Grey expected = g;
        if (columnWise) {
          for (uint32_t y = 0; y < h; ++y) {
            std::vector<uint8_t> line(g.pixels.begin() + y * g.stride, g.pixels.begin() + y * g.stride + w);
            const auto dots = ref.Line(line);
            for (uint32_t x = 0; x < g.stride; ++x) expected.pixels[y * g.stride + x] = x < w && dots[x] ? 0 : 255;
          }
        } else {
          // Here the padding columns pass through the filter too. Stopping at w would leave the
          // reference with different error rows for the second page.
          for (uint32_t x = 0; x < g.stride; ++x) {
            std::vector<uint8_t> line(h);
            for (uint32_t y = 0; y < h; ++y) line[y] = g.At(x, y);
            const auto dots = ref.Line(line);
            for (uint32_t y = 0; y < h; ++y) expected.pixels[y * g.stride + x] = dots[y] ? 0 : 255;
          }
        }
        ASSERT_TRUE(d.DiffusePage(g.Image(), columnWise, {}));
        ASSERT_EQ(g.pixels, expected.pixels) << "page " << page;
      }
    }
  }
}

TEST(ErrorDiffusion, IdenticalPagesDifferWhenErrorsRemain) {
  // One object serves both pages on purpose; its leftover errors are the only difference between
  // the two calls.
  ErrorDiffusion d;
  ASSERT_EQ(d.Init(40), 0u);
  Grey first = UniformPage(17, 40, 100);
  Grey second = first;
  ASSERT_TRUE(d.DiffusePage(first.Image(), false, {}));
  ASSERT_TRUE(d.DiffusePage(second.Image(), false, {}));
  EXPECT_NE(first.pixels, second.pixels);
}

TEST(ErrorDiffusion, RefusesPagesLongerThanItsRowsAndChecksForCancel) {
  ErrorDiffusion d;
  ASSERT_EQ(d.Init(10), 0u);
  // The limit applies to the diffusion line: the height of 11 is too long for row order false, the
  // width of 11 for true.
  Grey tall = UniformPage(4, 11, 100);
  EXPECT_FALSE(d.DiffusePage(tall.Image(), false, {}));
  Grey wide = UniformPage(11, 4, 100);
  EXPECT_FALSE(d.DiffusePage(wide.Image(), true, {}));

  ErrorDiffusion big;
  ASSERT_EQ(big.Init(300), 0u);
  Grey page = UniformPage(250, 3, 100);
  AbortCounter counter;
  ASSERT_TRUE(big.DiffusePage(page.Image(), false, {&AbortCounter::Check, &counter}));
  EXPECT_EQ(counter.calls, 3);  // diffusion lines 0, 100, 200 of the 250 columns
  AbortCounter cancel{0, 2};
  EXPECT_FALSE(big.DiffusePage(page.Image(), false, {&AbortCounter::Check, &cancel}));
}

}  // namespace

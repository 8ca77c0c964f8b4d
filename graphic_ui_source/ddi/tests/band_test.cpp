/*
 * Checks how a page too large for one bitmap is split into bands and put together again. The
 * arithmetic is tested directly on PlanBands and BandOrigin. The other tests limit the engine's
 * bitmap size before the device is enabled, and that limit decides the number of bands. A document
 * then runs from enable through its pages to disable, and the bytes the spooler received are
 * compared. Writes and limit carry over from one document to the next, so the loop over cases sets
 * both anew.
 */
#include <gtest/gtest.h>

#include "ddi/device_info.h"
#include "ddi/pdev.h"
#include "ddi_harness.h"

namespace {

using ddi_test::Bytes;
using ddi_test::CallerDevmode;
using ddi_test::DriverTest;
using graphic::ddi::BandPlan;
using graphic::ddi::PlanBands;
using platform::engine::DrawTarget;

// The extent is the length divided by n, rounded up, and the last band takes the rest: 1000 in 3
// gives 334, 334 and 332. A split that leaves nothing for the last band is refused: 100 in 16
// gives 7, and 15 bands of 7 already pass 100. Strides come out even, 697 becoming 698.
TEST(BandPlanTest, ExtentsAndOrigins) {
  struct Case {
    const char* name;
    uint32_t width, height;
    bool vertical;
    uint32_t n;
    bool valid;
    uint32_t extent, last;
    LONG stride;
  };
  const Case kCases[] = {
      {"H 1000 in 3", 697, 1000, false, 3, true, 334, 332, 698},
      {"W 1663 in 2", 1663, 697, true, 2, true, 832, 831, 832},
      {"one band", 165, 602, false, 1, true, 602, 602, 166},
      {"H 100 in 16 leaves the last empty", 50, 100, false, 16, false, 0, 0, 0},
      {"H 10 in 6 leaves the last empty", 50, 10, false, 6, false, 0, 0, 0},
      {"H 100 in 15", 50, 100, false, 15, true, 7, 2, 50},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BandPlan plan;
    ASSERT_EQ(PlanBands(c.width, c.height, c.vertical, c.n, &plan), c.valid);
    // The zeros in a refused case's row are only fillers and are not compared.
    if (!c.valid) continue;
    EXPECT_EQ(plan.extent, c.extent);
    EXPECT_EQ(plan.lastExtent, c.last);
    EXPECT_EQ(plan.stride, c.stride);
    EXPECT_GE(plan.lastExtent, 1u);
    const POINTL last = graphic::ddi::BandOrigin(plan, c.n - 1);
    // An origin counts full extents, even for the shorter last band, along x for vertical strips
    // and along y otherwise.
    EXPECT_EQ(c.vertical ? last.x : last.y, static_cast<LONG>((c.n - 1) * c.extent));
  }
  BandPlan plan;
  ASSERT_TRUE(PlanBands(697, 1000, false, 3, &plan));
  EXPECT_EQ(graphic::ddi::BandOrigin(plan, 1).y, 334);
  EXPECT_EQ(graphic::ddi::BandOrigin(plan, 2).y, 668);
}

// A label with a bit of everything the engine draws, in page coordinates.
void DrawLabel(const DrawTarget& t) {
  platform::engine::FillRectGrey(t, RECTL{5, 5, 60, 40}, 0);
  platform::engine::FrameRectGrey(t, RECTL{2, 2, 160, 590}, 0, 3);
  // On the 165 x 602 portrait page this line runs corner to corner, so it crosses every band edge
  // and a misplaced band breaks it.
  platform::engine::DrawLineGrey(t, 0, 0, 164, 601, 90, 2);
  platform::engine::TextOutGrey(t, 20, 100, u"VR-1180", 0, 3);
  static const uint8_t ramp[] = {0, 40, 80, 120, 160, 200, 240, 255};
  platform::engine::StretchBlitGrey(t, RECTL{10, 300, 150, 500}, {ramp, 8, 1, 8, 8, nullptr, 0}, 0, 0, 8, 1,
                                    platform::engine::BlitOp::kCopy);
}

// The same page, drawn whole and band by band (the engine's size limit forcing the bands),
// gives the same bytes in both output modes and both orientations.
TEST_F(DriverTest, BandedPagesEqualUnbandedPages) {
  struct Case {
    const char* name;
    short orientation;
    size_t limit;  // bytes of the largest bitmap the engine gives
    uint32_t bands;
    bool useMonitor;
  };
  // The 17 x 54 mm label: 165 x 602 dots, stride 166.
  const Case kCases[] = {
      {"portrait, whole", DMORIENT_PORTRAIT, 0, 1, true},
      {"portrait, 2 bands", DMORIENT_PORTRAIT, 166 * 301, 2, true},
      {"portrait, 3 bands", DMORIENT_PORTRAIT, 166 * 201, 3, false},
      {"portrait, 7 bands", DMORIENT_PORTRAIT, 166 * 86, 7, true},
      {"landscape, whole", DMORIENT_LANDSCAPE, 0, 1, false},
      {"landscape, 2 strips", DMORIENT_LANDSCAPE, 302 * 165, 2, false},
      {"landscape, 7 strips", DMORIENT_LANDSCAPE, 86 * 165, 7, true},
  };
  // Keyed by orientation and UseMonitor, since a banded stream is comparable only with a whole
  // page of the same two settings.
  std::map<std::pair<short, bool>, Bytes> unbanded;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    spooler.writes.clear();
    SetPrinterDword(u"UseMonitor", c.useMonitor ? 1 : 0);
    // Each limit is exactly one band of the wanted split. With 166 * 201 bytes, 602 rows fail
    // whole and in two bands of 301, and fit in three of 201.
    EngineSetBitmapLimit(c.limit);
    graphic::Devmode dm = CallerDevmode();
    dm.pub().dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES;
    dm.pub().dmPaperSize = 269;
    dm.pub().dmOrientation = c.orientation;
    dm.pub().dmCopies = 2;
    ASSERT_TRUE(gdi.Enable(&dm)) << GetLastError();
    auto* pdev = reinterpret_cast<graphic::ddi::PDEV*>(gdi.dhpdev);
    EXPECT_EQ(pdev->bands.count, c.bands);
    EXPECT_EQ(gdi.Banded(), c.bands > 1);
    EXPECT_EQ(pdev->pageBuffer != nullptr, c.bands > 1);
    ASSERT_TRUE(gdi.StartDoc());
    // The second page finds the page buffer as the first left it; every band covers it again.
    for (int page = 0; page < 2; ++page) {
      gdi.bands.clear();
      ASSERT_TRUE(gdi.Page([&](const DrawTarget& t) {
        DrawLabel(t);
        // Makes the second page differ from the first. In portrait the box lies in the last band
        // of every split; with 7 bands that one starts at row 516.
        if (page == 1) platform::engine::FillRectGrey(t, RECTL{100, 550, 150, 590}, 0);
      }));
      EXPECT_EQ(gdi.bands.size(), c.bands - 1);
    }
    ASSERT_TRUE(gdi.EndDoc());
    gdi.Disable();
    const Bytes stream = spooler.Stream();
    auto key = std::make_pair(c.orientation, c.useMonitor);
    if (c.bands == 1) {
      unbanded[key] = stream;
      continue;
    }
    // The unbanded run of the same mode and orientation comes first in the table, or is made here.
    if (!unbanded.count(key)) {
      // Reached by portrait in 3 bands and landscape in 7 strips. The banded stream is already
      // copied, and UseMonitor and dm stay as they were, so only the limit differs.
      spooler.writes.clear();
      EngineSetBitmapLimit(0);
      ASSERT_TRUE(gdi.Enable(&dm));
      ASSERT_TRUE(gdi.StartDoc());
      for (int page = 0; page < 2; ++page)
        ASSERT_TRUE(gdi.Page([&](const DrawTarget& t) {
          DrawLabel(t);
          if (page == 1) platform::engine::FillRectGrey(t, RECTL{100, 550, 150, 590}, 0);
        }));
      ASSERT_TRUE(gdi.EndDoc());
      gdi.Disable();
      unbanded[key] = spooler.Stream();
    }
    EXPECT_EQ(testing_support::Hex(stream), testing_support::Hex(unbanded[key]));
  }
}

TEST_F(DriverTest, CancelEndsBanding) {
  EngineSetBitmapLimit(166 * 201);
  graphic::Devmode dm = CallerDevmode();
  dm.pub().dmFields = DM_ORIENTATION | DM_PAPERSIZE;
  dm.pub().dmPaperSize = 269;
  dm.pub().dmOrientation = DMORIENT_PORTRAIT;
  ASSERT_TRUE(gdi.Enable(&dm));
  ASSERT_TRUE(gdi.Banded());
  ASSERT_TRUE(gdi.StartDoc());
  ASSERT_TRUE(DrvStartPage(gdi.so));
  POINTL origin{};
  ASSERT_TRUE(DrvStartBanding(gdi.so, &origin));
  EXPECT_TRUE(DrvNextBand(gdi.so, &origin));
  EXPECT_EQ(origin.y, 201);
  EngineSetAbort(TRUE);
  // Taken here because the earlier banding calls asked about an abort too; the two refused calls
  // below add one each.
  const unsigned before = EngineAbortCalls();
  EXPECT_FALSE(DrvNextBand(gdi.so, &origin));
  EXPECT_FALSE(DrvStartBanding(gdi.so, &origin));
  EXPECT_EQ(EngineAbortCalls(), before + 2);
  // A page is sent only after its last band, and this one was cancelled on the second of three.
  EXPECT_TRUE(spooler.writes.empty());
}

TEST_F(DriverTest, NoSurfaceWhenEvenSixteenBandsDoNotFit) {
  // Sixteen bands of this label are still 38 rows or columns each, over 6000 bytes.
  EngineSetBitmapLimit(100);
  graphic::Devmode dm = CallerDevmode();
  dm.pub().dmFields = DM_PAPERSIZE;
  dm.pub().dmPaperSize = 269;
  EXPECT_FALSE(gdi.Enable(&dm));
  // The device itself was made; only its surface failed, and no bitmap may be left behind.
  EXPECT_NE(gdi.dhpdev, nullptr);
  EXPECT_EQ(gdi.hsurf, nullptr);
  EXPECT_EQ(EngineLiveSurfaces(), 0u);
}

}  // namespace

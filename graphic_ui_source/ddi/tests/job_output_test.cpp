#include <gtest/gtest.h>

#include "ddi/pdev.h"
#include "ddi_harness.h"
#include "raster_decoder.h"

namespace {

using ddi_test::Bytes;
using ddi_test::CallerDevmode;
using ddi_test::DriverTest;
using platform::engine::DrawTarget;

class JobOutputTest : public DriverTest {
 protected:
  // The 17 x 54 mm label keeps the pages small.
  bool Open(bool useMonitor, short copies, short orientation = DMORIENT_PORTRAIT) {
    SetPrinterDword(u"UseMonitor", useMonitor ? 1 : 0);
    graphic::Devmode dm = CallerDevmode();
    dm.pub().dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES;
    dm.pub().dmPaperSize = 269;
    dm.pub().dmOrientation = orientation;
    dm.pub().dmCopies = copies;
    return gdi.Enable(&dm);
  }
  static void Box(const DrawTarget& t) { platform::engine::FillRectGrey(t, RECTL{20, 30, 120, 80}, 0); }
};

uint32_t U32At(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST_F(JobOutputTest, PageRecordsForTheMonitor) {
  ASSERT_TRUE(Open(true, 3));
  ASSERT_TRUE(gdi.StartDoc());
  ASSERT_TRUE(gdi.Page(Box));
  ASSERT_TRUE(gdi.Page(Box));
  ASSERT_TRUE(gdi.EndDoc());
  ASSERT_EQ(spooler.writes.size(), 2u);
  for (const Bytes& w : spooler.writes) {
    ASSERT_GT(w.size(), 58u);
    EXPECT_EQ(w[0], 0x3A);
    EXPECT_EQ(U32At(w, 0), 58u);
    EXPECT_EQ(U32At(w, 4), w.size());
    EXPECT_EQ(w[8] | w[9] << 8, 269);  // paper id
    EXPECT_EQ(w[11], 1);
    EXPECT_EQ(w[12] | w[13] << 8, 3);  // copies
    const char16_t kName[] = u"lmvr11r.dll";
    for (size_t i = 0; i < 16; ++i) {
      const char16_t c = i < 11 ? kName[i] : 0;
      EXPECT_EQ(w[16 + 2 * i] | w[17 + 2 * i] << 8, c) << i;
    }
    for (size_t i = 48; i < 55; ++i) EXPECT_EQ(w[i], 0) << i;
    EXPECT_EQ(w[55], 17);  // width in mm
    EXPECT_EQ(w[56], 11);  // die-cut
    EXPECT_EQ(w[57], 54);  // length in mm
  }
  // The printer side reads the records back.
  printer::DecodedStream decoded;
  ASSERT_TRUE(printer::DecodeRasterStream(spooler.Stream(), {}, decoded)) << decoded.message;
  EXPECT_EQ(decoded.records.size(), 2u);
  EXPECT_EQ(decoded.initialiseCount, 0u);
  EXPECT_EQ(decoded.endOfJobCount, 0u);
}

TEST_F(JobOutputTest, PlainStreamFraming) {
  struct Case {
    const char* name;
    int pages;
    short copies;
    std::vector<size_t> smallWrites;  // the writes of 1 or 2 bytes, in order (0 for a page write)
    std::vector<uint8_t> partFlags;
  };
  const Case kCases[] = {
      {"1 page, 1 copy", 1, 1, {2, 0, 1}, {0}},
      {"1 page, 3 copies", 1, 3, {2, 0, 0, 0, 1}, {0, 1, 1}},
      {"2 pages, 1 copy", 2, 1, {2, 0, 1, 0, 1}, {0, 1}},
      {"2 pages, 2 copies", 2, 2, {2, 0, 0, 1, 0, 0, 1}, {0, 1, 1, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    spooler.writes.clear();
    ASSERT_TRUE(Open(false, c.copies));
    ASSERT_TRUE(gdi.StartDoc());
    for (int p = 0; p < c.pages; ++p) ASSERT_TRUE(gdi.Page(Box));
    ASSERT_TRUE(gdi.EndDoc());
    gdi.Disable();
    std::vector<size_t> shape;
    for (const Bytes& w : spooler.writes) shape.push_back(w.size() <= 2 ? w.size() : 0);
    EXPECT_EQ(shape, c.smallWrites);
    const Bytes stream = spooler.Stream();
    EXPECT_EQ(stream[0], 0x1B);
    EXPECT_EQ(stream[1], 0x40);
    EXPECT_EQ(stream.back(), 0x1A);
    EXPECT_EQ(spooler.writes[spooler.writes.size() - 2].back() == 0x0C, false);
    printer::DecodedStream decoded;
    ASSERT_TRUE(printer::DecodeRasterStream(stream, {}, decoded)) << decoded.message;
    EXPECT_EQ(decoded.initialiseCount, 1u);
    EXPECT_EQ(decoded.endOfJobCount, 1u);
    ASSERT_EQ(decoded.parts.size(), c.partFlags.size());
    for (size_t i = 0; i < c.partFlags.size(); ++i) EXPECT_EQ(decoded.parts[i].header.partFlag, c.partFlags[i]) << i;
  }
}

// What is drawn comes back as dots: every black pixel of the box is one dot of the page.
TEST_F(JobOutputTest, DecodedDotsAreTheDrawnBox) {
  for (short orientation : {DMORIENT_PORTRAIT, DMORIENT_LANDSCAPE}) {
    SCOPED_TRACE(orientation);
    spooler.writes.clear();
    ASSERT_TRUE(Open(false, 1, orientation));
    ASSERT_TRUE(gdi.StartDoc());
    ASSERT_TRUE(gdi.Page(Box));
    ASSERT_TRUE(gdi.EndDoc());
    gdi.Disable();
    printer::DecodedStream decoded;
    ASSERT_TRUE(printer::DecodeRasterStream(spooler.Stream(), {}, decoded)) << decoded.message;
    ASSERT_EQ(decoded.parts.size(), 1u);
    const printer::DecodedPart& part = decoded.parts[0];
    size_t dots = 0;
    uint32_t firstLine = UINT32_MAX, lastLine = 0;
    for (uint32_t line = 0; line < part.lines; ++line)
      for (uint32_t d = 0; d < part.lineBytes * 8; ++d)
        if (part.Dot(line, d)) {
          ++dots;
          firstLine = std::min(firstLine, line);
          lastLine = std::max(lastLine, line);
        }
    EXPECT_EQ(dots, 100u * 50u);
    // Rows 30..79 of a row-wise page, columns 20..119 of a column-wise one.
    EXPECT_EQ(lastLine - firstLine + 1, orientation == DMORIENT_PORTRAIT ? 50u : 100u);
  }
}

// A failed or short write latches: the next page does not start and nothing more is written
// through the latch; the end of the job still goes out and reports the failure.
TEST_F(JobOutputTest, WriteErrorLatch) {
  struct Case {
    const char* name;
    bool useMonitor;
    int fail;
    int shortWrite;
  };
  const Case kCases[] = {
      {"monitor, first record fails", true, 0, -1},
      {"monitor, first record short", true, -1, 0},
      {"plain, page data fails", false, 1, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    spooler = ddi_test::FakeSpooler();
    spooler.failWrite = c.fail;
    spooler.shortWrite = c.shortWrite;
    ASSERT_TRUE(Open(c.useMonitor, 1));
    ASSERT_TRUE(gdi.StartDoc());
    EXPECT_FALSE(gdi.Page(Box));  // the send reports the failed write
    const size_t writes = spooler.writes.size();
    EXPECT_FALSE(DrvStartPage(gdi.so));
    EXPECT_EQ(spooler.writes.size(), writes);
    EXPECT_FALSE(gdi.EndDoc());
    EXPECT_EQ(spooler.writes.size(), writes + (c.useMonitor ? 0 : 1));
    if (!c.useMonitor) {
      EXPECT_EQ(spooler.writes.back(), Bytes{0x1A});
    }
    gdi.Disable();
  }
}

// A failed render (here: a cancelled job) leaves no page half started: the next page whitens
// the surface and counts again.
TEST_F(JobOutputTest, FailedRenderClearsThePageMark) {
  ASSERT_TRUE(Open(true, 1));
  ASSERT_TRUE(gdi.StartDoc());
  EngineSetAbort(TRUE);
  EXPECT_FALSE(gdi.Page(Box));
  EXPECT_TRUE(spooler.writes.empty());
  EngineSetAbort(FALSE);
  auto* pdev = reinterpret_cast<graphic::ddi::PDEV*>(gdi.dhpdev);
  EXPECT_EQ(pdev->docFlags & graphic::ddi::kPageStarted, 0u);
  static_cast<uint8_t*>(gdi.so->pvBits)[0] = 0;
  ASSERT_TRUE(DrvStartPage(gdi.so));
  EXPECT_EQ(static_cast<uint8_t*>(gdi.so->pvBits)[0], 255);
  EXPECT_EQ(pdev->pageCounter, 2u);
}

// A first page that failed to render wrote nothing: the stream starts with the next page,
// ESC @ ahead of it and no 0x0C before, and that page's header is a first one.
TEST_F(JobOutputTest, TheStreamStartsWithTheFirstPageWritten) {
  ASSERT_TRUE(Open(false, 1));
  ASSERT_TRUE(gdi.StartDoc());
  EngineSetAbort(TRUE);
  EXPECT_FALSE(gdi.Page(Box));
  EngineSetAbort(FALSE);
  EXPECT_TRUE(spooler.writes.empty());
  ASSERT_TRUE(gdi.Page(Box));
  ASSERT_TRUE(gdi.Page(Box));
  ASSERT_TRUE(gdi.EndDoc());
  const Bytes stream = spooler.Stream();
  ASSERT_GE(stream.size(), 2u);
  EXPECT_EQ(stream[0], 0x1B);
  EXPECT_EQ(stream[1], 0x40);
  printer::DecodedStream decoded;
  ASSERT_TRUE(printer::DecodeRasterStream(stream, {}, decoded)) << decoded.message;
  EXPECT_EQ(decoded.initialiseCount, 1u);
  EXPECT_EQ(decoded.endOfJobCount, 1u);
  ASSERT_EQ(decoded.parts.size(), 2u);
  EXPECT_EQ(decoded.parts[0].header.partFlag, 0);
  EXPECT_EQ(decoded.parts[1].header.partFlag, 1);
}

// A surface that is not 8 bits a pixel is refused before any page work: nothing is written
// and the pixels stay as drawn.
TEST_F(JobOutputTest, OnlyAnEightBitSurfaceIsRendered) {
  ASSERT_TRUE(Open(true, 1));
  ASSERT_TRUE(gdi.StartDoc());
  ASSERT_TRUE(DrvStartPage(gdi.so));
  auto* pixels = static_cast<uint8_t*>(gdi.so->pvScan0);
  pixels[0] = 100;
  const ULONG format = gdi.so->iBitmapFormat;
  gdi.so->iBitmapFormat = BMF_4BPP;
  EXPECT_FALSE(DrvSendPage(gdi.so));
  gdi.so->iBitmapFormat = format;
  EXPECT_EQ(pixels[0], 100);
  EXPECT_TRUE(spooler.writes.empty());
  ASSERT_TRUE(gdi.Page(Box));
  EXPECT_EQ(spooler.writes.size(), 1u);
  ASSERT_TRUE(gdi.EndDoc());
}

// A device reset in the middle of a document carries on its page count: no second ESC @.
TEST_F(JobOutputTest, ResetDuringADocument) {
  ASSERT_TRUE(Open(false, 1));
  ASSERT_TRUE(gdi.StartDoc(nullptr));  // no name: an empty copy
  ASSERT_TRUE(gdi.Page(Box));
  // The new device, made as GDI makes it for ResetDC.
  ddi_test::Gdi second;
  graphic::Devmode dm = CallerDevmode();
  dm.pub().dmFields = DM_PAPERSIZE | DM_ORIENTATION;
  dm.pub().dmPaperSize = 269;
  dm.pub().dmOrientation = DMORIENT_PORTRAIT;
  ASSERT_TRUE(second.Enable(&dm));
  ASSERT_TRUE(DrvResetPDEV(gdi.dhpdev, second.dhpdev));
  ASSERT_TRUE(second.StartDoc());
  ASSERT_TRUE(second.Page(Box));
  ASSERT_TRUE(second.EndDoc());
  second.Disable();
  printer::DecodedStream decoded;
  ASSERT_TRUE(printer::DecodeRasterStream(spooler.Stream(), {}, decoded)) << decoded.message;
  EXPECT_EQ(decoded.initialiseCount, 1u);
  ASSERT_EQ(decoded.parts.size(), 2u);
  EXPECT_EQ(decoded.parts[1].header.partFlag, 1);
  // Outside a document a reset changes nothing.
  ddi_test::Gdi third;
  ASSERT_TRUE(third.Enable(&dm));
  ASSERT_TRUE(gdi.EndDoc());
  EXPECT_TRUE(DrvResetPDEV(gdi.dhpdev, third.dhpdev));
  EXPECT_EQ(reinterpret_cast<graphic::ddi::PDEV*>(third.dhpdev)->docFlags, 0u);
  third.Disable();
}

}  // namespace

// lm74v's pages driven in GDI's order: drawing through the hooks, bands against whole pages,
// page records and the plain stream, the write latch, cancelling, and labels decoded by the
// printer side back to the dots that were drawn.
#include "lm74v_drawing.h"
#include "testing/engine_drawing_control.h"

namespace {

using lm74::Devmode;
using lm74v_test::Bitmap;
using lm74v_test::Bytes;
using lm74v_test::DriverTest;
using lm74v_test::Gdi;

struct PageSetup {
  const char* name;
  int16_t paper;
  bool landscape;
  int16_t yRes;
  bool monitor;
  size_t bitmapLimit;  // 0: whole pages
};

Devmode MakeDevmode(const PageSetup& s) {
  Devmode dm = lm74v_test::CallerDevmode();
  dm.Public.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_YRESOLUTION;
  dm.Public.dmPaperSize = s.paper;
  dm.Public.dmOrientation = s.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  dm.Public.dmYResolution = s.yRes;
  dm.Private.MonitorEnable = s.monitor ? 1 : 0;
  return dm;
}

// A label drawn through the driver: the stream it wrote and the page the engine alone draws
// from the same calls.
struct Printed {
  Bytes stream;
  std::vector<Bytes> writes;
  std::vector<uint8_t> expected;
  LONG width = 0, height = 0;
  size_t bands = 0;
};

class PageTest : public DriverTest {
 protected:
  bool Print(const PageSetup& s, int pages, Printed* out, short copies = 1) {
    EngineSetBitmapLimit(s.bitmapLimit);
    Devmode dm = MakeDevmode(s);
    if (copies != 1) {
      dm.Public.dmFields |= DM_COPIES;
      dm.Public.dmCopies = copies;
    }
    Gdi g;
    if (!g.Enable(&dm)) return false;
    out->width = static_cast<LONG>(g.gdi.ulHorzRes);
    out->height = static_cast<LONG>(g.gdi.ulVertRes);
    const LONG across = s.landscape ? out->height : out->width;
    const LONG along = s.landscape ? out->width : out->height;
    lm74v_test::Pictures pics;
    const lm74v_test::DrawCalls hooks = lm74v_test::DriverCalls();
    const lm74v_test::Drawing label = [&](const Gdi&, SURFOBJ* so, POINTL origin) {
      lm74v_test::DrawLabel(hooks, so, origin, pics, across, along, s.landscape);
    };
    bool ok = g.StartDoc();
    for (int p = 0; ok && p < pages; ++p) ok = g.Page({label});
    ok = ok && g.EndDoc();
    out->bands = g.bands.size() + 1;
    g.Disable();
    EngineSetBitmapLimit(0);
    Bitmap whole(out->width, out->height);
    lm74v_test::DrawLabel(lm74v_test::kEngine, whole.so(), POINTL{0, 0}, pics, across, along, s.landscape);
    out->expected = lm74v_test::SurfacePixels(whole.so());
    out->stream = spooler.Stream();
    out->writes = spooler.writes;
    spooler.writes.clear();
    return ok;
  }
};

const PageSetup kSetups[] = {
    {"36 mm portrait 360, records", 262, false, 360, true, 0},
    {"36 mm portrait 360, records, bands", 262, false, 360, true, 120000},
    {"24 mm landscape 360, plain", 261, true, 360, false, 0},
    {"24 mm landscape 360, plain, bands", 261, true, 360, false, 90000},
    {"6 mm portrait 720, plain", 257, false, 720, false, 0},
    {"6 mm portrait 720, plain, bands", 257, false, 720, false, 40000},
    {"36 mm landscape 720, records, bands", 262, true, 720, true, 200000},
    {"18 mm portrait 360, records, bands (rows padded to 236)", 260, false, 360, true, 80000},
    {"12 mm portrait 720, plain, bands (rows padded to 152)", 259, false, 720, false, 80000},
};

TEST_F(PageTest, LabelsDrawnThroughTheHooksDecodeToTheDotsDrawn) {
  for (const PageSetup& s : kSetups) {
    SCOPED_TRACE(s.name);
    Printed p;
    ASSERT_TRUE(Print(s, 1, &p));
    EXPECT_EQ(p.bands > 1, s.bitmapLimit != 0);
    printer::Lm74Stream decoded;
    ASSERT_TRUE(printer::DecodeLm74Stream(p.stream, decoded)) << decoded.message;
    ASSERT_EQ(decoded.parts.size(), 1u);
    EXPECT_EQ(decoded.records.size(), s.monitor ? 1u : 0u);
    EXPECT_EQ(decoded.endOfJobCount, s.monitor ? 0u : 1u);
    ASSERT_EQ(decoded.headers.size(), 1u);
    EXPECT_EQ(decoded.headers[0].initialised, !s.monitor);
    const printer::Lm74Part& part = decoded.parts[0];
    const LONG across = s.landscape ? p.height : p.width;
    const LONG along = s.landscape ? p.width : p.height;
    // Each raster line is one row along the tape; the padding of a banded page's rows (to 4
    // bytes) prints white.
    const uint32_t lineDots = s.bitmapLimit && !s.landscape ? (static_cast<uint32_t>(across) + 3) & ~3u
                                                            : static_cast<uint32_t>(across);
    ASSERT_GE(part.lines, static_cast<uint32_t>(along));
    const auto page = lm74v_test::DecodedPage(part, p.width, p.height, s.landscape, lineDots);
    ASSERT_EQ(page.size(), p.expected.size());
    EXPECT_GT(lm74v_test::Count(p.expected, 0), 2000u);  // the label is not blank
    EXPECT_EQ(lm74v_test::Count(p.expected, 0) + lm74v_test::Count(p.expected, 255), p.expected.size());
    size_t differ = 0;
    for (size_t i = 0; i < page.size(); ++i) differ += page[i] != p.expected[i];
    EXPECT_EQ(differ, 0u);
    // Lines past the page (a banded landscape page's padding) carry no dots.
    for (uint32_t l = static_cast<uint32_t>(along); l < part.lines; ++l)
      for (uint32_t b = 0; b < 48; ++b) ASSERT_EQ(part.dots[size_t{l} * 48 + b], 0) << "line " << l;
  }
}

TEST_F(PageTest, ARectangleArrivesWhereItWasDrawn) {
  // Portrait 24 mm: 320 dots across, centred on the head at 32; lines are built from the far
  // edge, so page column x is head dot 32 + 319 - x.
  const PageSetup s{"24 mm portrait", 261, false, 360, true, 0};
  Devmode dm = MakeDevmode(s);
  ASSERT_TRUE(gdi.Enable(&dm));
  ASSERT_EQ(gdi.gdi.ulHorzRes, 320u);
  const lm74v_test::Drawing rect = [](const Gdi&, SURFOBJ* so, POINTL) {
    BRUSHOBJ black{0, nullptr, 0};
    RECTL r{10, 20, 30, 25};
    lm74::ddi::DrvBitBlt(so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, &black, nullptr, 0xF0F0);
  };
  ASSERT_TRUE(gdi.StartDoc());
  ASSERT_TRUE(gdi.Page({rect}));
  ASSERT_TRUE(gdi.EndDoc());
  printer::Lm74Stream decoded;
  ASSERT_TRUE(printer::DecodeLm74Stream(spooler.Stream(), decoded)) << decoded.message;
  ASSERT_EQ(decoded.parts.size(), 1u);
  const printer::Lm74Part& part = decoded.parts[0];
  EXPECT_EQ(part.lines, gdi.gdi.ulVertRes);
  for (uint32_t line = 0; line < part.lines; ++line)
    for (uint32_t dot = 0; dot < 384; ++dot) {
      const bool inside = line >= 20 && line < 25 && dot >= 32 + 319 - 29 && dot <= 32 + 319 - 10;
      ASSERT_EQ(part.Dot(line, dot), inside) << "line " << line << " dot " << dot;
    }
  // Only the lines with dots are G lines; the rest are Z.
  EXPECT_EQ(part.emptyLines, part.lines - 5);
}

TEST_F(PageTest, BandsAndWholePagesWriteTheSameBytes) {
  // Widths that are whole multiples of 4: the banded page buffer has no padding columns.
  const PageSetup kPairs[][2] = {
      {{"36 mm 360 records", 262, false, 360, true, 0}, {"bands", 262, false, 360, true, 60000}},
      {{"24 mm 720 plain", 261, false, 720, false, 0}, {"bands", 261, false, 720, false, 100000}},
      {{"6 mm 360 plain", 257, false, 360, false, 0}, {"bands", 257, false, 360, false, 9000}},
  };
  for (const auto& pair : kPairs) {
    SCOPED_TRACE(pair[0].name);
    Printed whole, banded;
    ASSERT_TRUE(Print(pair[0], 2, &whole));
    ASSERT_TRUE(Print(pair[1], 2, &banded));
    EXPECT_EQ(whole.bands, 1u);
    EXPECT_GT(banded.bands, 2u);
    ASSERT_FALSE(whole.stream.empty());
    EXPECT_TRUE(whole.stream == banded.stream) << "whole " << whole.stream.size() << " banded " << banded.stream.size();
  }
}

TEST_F(PageTest, TheBandedPagesPaddingPrintsWhite) {
  // 9 mm: 106 dots across, page buffer rows of 108; a black page must not grow black edges.
  Devmode dm = MakeDevmode({"9 mm", 258, false, 360, true, 0});
  EngineSetBitmapLimit(20000);
  ASSERT_TRUE(gdi.Enable(&dm));
  ASSERT_TRUE(gdi.Banded());
  ASSERT_EQ(gdi.gdi.ulHorzRes, 106u);
  const lm74v_test::Drawing fill = [](const Gdi&, SURFOBJ* so, POINTL) {
    RECTL all{0, 0, so->sizlBitmap.cx, so->sizlBitmap.cy};
    lm74::ddi::DrvBitBlt(so, nullptr, nullptr, nullptr, nullptr, &all, nullptr, nullptr, nullptr, nullptr, 0x0000);
  };
  ASSERT_TRUE(gdi.StartDoc());
  ASSERT_TRUE(gdi.Page({fill}));
  printer::Lm74Stream decoded;
  ASSERT_TRUE(printer::DecodeLm74Stream(spooler.Stream(), decoded)) << decoded.message;
  const printer::Lm74Part& part = decoded.parts.at(0);
  const uint32_t lead = (384 - 108) / 2;
  for (uint32_t line = 0; line < part.lines; ++line)
    for (uint32_t dot = 0; dot < 384; ++dot) {
      // The two padding columns are the first two dots of each line (built from the far edge).
      const bool black = dot >= lead + 2 && dot < lead + 108;
      ASSERT_EQ(part.Dot(line, dot), black) << "line " << line << " dot " << dot;
    }
}

TEST_F(PageTest, RecordsAndThePlainStreamCarryCopiesAndFraming) {
  const PageSetup records{"records", 262, false, 360, true, 0};
  Printed r;
  ASSERT_TRUE(Print(records, 2, &r, 2));
  // One record a page, written once, holding the copy count for the language monitor.
  ASSERT_EQ(r.writes.size(), 2u);
  printer::Lm74Stream dr;
  ASSERT_TRUE(printer::DecodeLm74Stream(r.stream, dr)) << dr.message;
  ASSERT_EQ(dr.records.size(), 2u);
  for (const auto& rec : dr.records) {
    EXPECT_EQ(rec.copies, 2u);
    EXPECT_EQ(rec.monitorEnable, 1u);
    EXPECT_EQ(rec.paperId, 262u);
    EXPECT_EQ(rec.resourceLibrary, u"lm74r.dll");
  }
  EXPECT_EQ(dr.endOfJobCount, 0u);
  EXPECT_EQ(dr.headers.size(), 2u);

  const PageSetup plain{"plain", 262, false, 360, false, 0};
  Printed p;
  ASSERT_TRUE(Print(plain, 2, &p, 2));
  // Page 1: a whole copy and one without its last 0C; 0C from the next page's start; page 2
  // the same; 1A at the end.
  ASSERT_EQ(p.writes.size(), 6u);
  const Bytes& copy = p.writes[0];
  ASSERT_GT(copy.size(), 30u);
  EXPECT_EQ(copy[0], 0x1B);
  EXPECT_EQ(copy[1], 0x40);  // every copy starts with ESC @
  EXPECT_EQ(copy.back(), 0x0C);
  EXPECT_EQ(p.writes[1], Bytes(copy.begin(), copy.end() - 1));
  EXPECT_EQ(p.writes[2], Bytes{0x0C});
  EXPECT_EQ(p.writes[3], copy);
  EXPECT_EQ(p.writes[4], Bytes(copy.begin(), copy.end() - 1));
  EXPECT_EQ(p.writes[5], Bytes{0x1A});
  printer::Lm74Stream dp;
  ASSERT_TRUE(printer::DecodeLm74Stream(p.stream, dp)) << dp.message;
  EXPECT_EQ(dp.headers.size(), 4u);
  EXPECT_EQ(dp.parts.size(), 4u);
  EXPECT_EQ(dp.endOfJobCount, 1u);
  EXPECT_TRUE(dp.records.empty());
  for (const auto& h : dp.headers) EXPECT_TRUE(h.initialised);
}

TEST_F(PageTest, AFailedWriteLatchesForTheRestOfTheJob) {
  struct Case {
    const char* name;
    bool monitor;
    bool shortWrite;
  };
  const Case kCases[] = {{"record write fails", true, false},
                         {"record write comes short", true, true},
                         {"plain copy write fails", false, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    spooler = lm74v_test::FakeSpooler{};
    if (c.shortWrite) spooler.shortWrite = 0;
    else spooler.failWrite = 0;
    Devmode dm = MakeDevmode({"", 262, false, 360, c.monitor, 0});
    Gdi g;
    ASSERT_TRUE(g.Enable(&dm));
    const lm74v_test::Drawing nothing = [](const Gdi&, SURFOBJ*, POINTL) {};
    ASSERT_TRUE(g.StartDoc());
    EXPECT_FALSE(g.Page({nothing}));  // the page's own write failed
    EXPECT_FALSE(lm74::ddi::DrvStartPage(g.so));
    EXPECT_FALSE(g.EndDoc());
    // Nothing after the failed write: no more pages, no 0C, no 1A.
    EXPECT_EQ(spooler.writes.size(), 1u);
    g.Disable();
  }
}

TEST_F(PageTest, ACancelledJobWritesNothing) {
  for (size_t limit : {size_t{0}, size_t{60000}}) {
    SCOPED_TRACE(limit ? "bands" : "whole page");
    spooler = lm74v_test::FakeSpooler{};
    EngineReset();
    EngineSetBitmapLimit(limit);
    Devmode dm = MakeDevmode({"", 262, false, 360, false, 0});
    Gdi g;
    ASSERT_TRUE(g.Enable(&dm));
    ASSERT_EQ(g.Banded(), limit != 0);
    ASSERT_TRUE(g.StartDoc());
    EngineSetAbort(TRUE);
    const lm74v_test::Drawing nothing = [](const Gdi&, SURFOBJ*, POINTL) {};
    EXPECT_FALSE(g.Page({nothing}));
    EXPECT_GT(EngineAbortCalls(), 0u);
    EXPECT_TRUE(spooler.writes.empty());
    g.Disable();
  }
}

TEST_F(PageTest, TheSurfaceIsHookedAndBandedAsTheEngineAllows) {
  struct Case {
    const char* name;
    bool landscape;
    size_t limit;
    bool banded;
  };
  const Case kCases[] = {{"portrait whole", false, 0, false},
                         {"portrait bands", false, 100000, true},
                         {"landscape whole", true, 0, false},
                         {"landscape bands", true, 100000, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EngineSetBitmapLimit(c.limit);
    Devmode dm = MakeDevmode({"", 262, c.landscape, 360, true, 0});
    Gdi g;
    ASSERT_TRUE(g.Enable(&dm));
    const EngineSurfaceState st = EngineSurfaceInfo(g.hsurf);
    EXPECT_EQ(st.hooks, 0x5EBu);
    EXPECT_EQ(st.hdev, g.hdev);
    EXPECT_EQ(st.banding != FALSE, c.banded);
    EXPECT_EQ(g.so->dhpdev, g.dhpdev);
    // Rows exactly as long as the band or page.
    EXPECT_EQ(g.so->lDelta, g.so->sizlBitmap.cx);
    EXPECT_LE(g.so->cjBits, c.limit ? c.limit : ~size_t{0});
    if (c.banded) {
      // Bands run down a portrait page and across a landscape one.
      if (c.landscape) EXPECT_EQ(g.so->sizlBitmap.cy, static_cast<LONG>(g.gdi.ulVertRes));
      else EXPECT_EQ(g.so->sizlBitmap.cx, static_cast<LONG>(g.gdi.ulHorzRes));
    } else {
      EXPECT_EQ(g.so->sizlBitmap.cx, static_cast<LONG>(g.gdi.ulHorzRes));
      EXPECT_EQ(g.so->sizlBitmap.cy, static_cast<LONG>(g.gdi.ulVertRes));
    }
    g.Disable();
    EngineSetBitmapLimit(0);
    EXPECT_EQ(EngineLiveSurfaces(), 0u);
  }
  EXPECT_EQ(gdi.calls.size(), 0u);
}

}  // namespace

// What lm74v tells GDI about its devices: GDIINFO for media, resolutions and options, in
// agreement with the surface it then draws on; DEVINFO and the palette; the halftone data.
#include <algorithm>
#include <cmath>

#include "lm74v_device_info.h"
#include "lm74v_harness.h"

namespace {

using lm74::Devmode;
using lm74v_test::DriverTest;

// Checks what the driver reports to GDI against fixed expectations, row by row: a devmode is
// changed, a device is made from it, and the resulting GDIINFO or DEVINFO is compared. The
// halftone and font table tests work from the other side, storing printer data in the fake spooler
// before the device is made and then looking at what was used or asked for. The last test calls
// FillGdiInfo directly and needs no device.
struct GdiCase {
  const char* name;
  std::function<void(Devmode&)> change;
  LONG horzRes, vertRes;
  // Negative sizes are micrometres, GDI's convention for this field. The expected values keep
  // tenths of a millimetre across the feed and whole millimetres along it: 384 dots at 360 are
  // 27.09 mm and give -27100, while 1362 dots are 96.10 mm and give -96000.
  LONG horzSize, vertSize;
  LONG logX, logY;
  // The margin is the same on both sides, so in each row phys is the printable size plus twice the
  // offset: 64 + 2 x 10 = 84 and 1362 + 2 x 28 = 1418.
  POINTL offset;
  SIZEL phys;
};

// Sets the dmFields bits along with the values, because a devmode member counts as given only when
// its bit is set. Bits already there are kept, so a row can add a resolution afterwards.
void Portrait(Devmode& d, int16_t paper) {
  d.Public.dmFields |= DM_PAPERSIZE | DM_ORIENTATION;
  d.Public.dmPaperSize = paper;
  d.Public.dmOrientation = DMORIENT_PORTRAIT;
}

TEST_F(DriverTest, GdiInfoFollowsTheMediaTableAndAgreesWithTheSurface) {
  // The stamp and iron-on rows assign dmFields outright instead of adding to it, which leaves
  // orientation as the only public member given; the class request in the private block picks the
  // media.
  const GdiCase kCases[] = {
      {"6 mm portrait at 360", [](Devmode& d) { Portrait(d, 257); }, 64, 1362, -4500, -96000, 360, 360, {10, 28}, {84, 1418}},
      {"36 mm landscape at 360 (the defaults)", [](Devmode&) {}, 1362, 384, -96000, -27100, 360, 360, {28, 64}, {1418, 512}},
      {"24 mm portrait at 720 along the feed", [](Devmode& d) { Portrait(d, 261); d.Public.dmFields |= DM_YRESOLUTION; d.Public.dmYResolution = 720; }, 320, 2780, -22600, -98000, 360, 720, {10, 28}, {340, 2836}},
      {"6 mm small characters at 720", [](Devmode& d) { Portrait(d, 257); d.Public.dmFields |= DM_YRESOLUTION | DM_PRINTQUALITY; d.Public.dmYResolution = 720; d.Public.dmPrintQuality = 720; d.Private.SmallChar = 1; }, 128, 2780, -4500, -98000, 720, 720, {20, 28}, {168, 2836}},
      {"stamp, fixed length", [](Devmode& d) { d.Public.dmFields = DM_ORIENTATION; d.Public.dmOrientation = DMORIENT_PORTRAIT; d.Private.Block.InFlags = lm74::kFlagClass | lm74::kFlagOptions; d.Private.Block.ClassRequest = 4; d.Private.Block.OptionFlags = 0; }, 64, 390, -9000, -55000, 180, 180, {11, 177}, {86, 744}},
      {"iron-on at 180", [](Devmode& d) { d.Public.dmFields = DM_ORIENTATION; d.Public.dmOrientation = DMORIENT_PORTRAIT; d.Private.Block.InFlags = lm74::kFlagClass | lm74::kFlagOptions; d.Private.Block.ClassRequest = 4; d.Private.Block.OptionFlags = lm74::kOptIronOn; }, 117, 682, -16500, -96000, 180, 180, {5, 14}, {127, 710}},
      {"6 mm without the feed margin option", [](Devmode& d) { Portrait(d, 257); d.Private.FeedMarginOption = 0; }, 64, 1390, -4500, -98000, 360, 360, {10, 14}, {84, 1418}},
  };
  for (const GdiCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a fresh devmode, so one row's changes cannot leak into the next.
    Devmode dm = lm74v_test::CallerDevmode();
    c.change(dm);
    lm74v_test::Gdi g;
    ASSERT_TRUE(g.Enable(&dm));
    const GDIINFO& i = g.gdi;
    EXPECT_EQ(static_cast<LONG>(i.ulHorzRes), c.horzRes);
    EXPECT_EQ(static_cast<LONG>(i.ulVertRes), c.vertRes);
    EXPECT_EQ(static_cast<LONG>(i.ulHorzSize), c.horzSize);
    EXPECT_EQ(static_cast<LONG>(i.ulVertSize), c.vertSize);
    EXPECT_EQ(static_cast<LONG>(i.ulLogPixelsX), c.logX);
    EXPECT_EQ(static_cast<LONG>(i.ulLogPixelsY), c.logY);
    EXPECT_EQ(i.ptlPhysOffset.x, c.offset.x);
    EXPECT_EQ(i.ptlPhysOffset.y, c.offset.y);
    EXPECT_EQ(i.szlPhysSize.cx, c.phys.cx);
    EXPECT_EQ(i.szlPhysSize.cy, c.phys.cy);
    // The aspect follows the resolutions, the pattern size the print quality.
    EXPECT_EQ(i.ulAspectXY, static_cast<ULONG>(std::sqrt(double(i.ulAspectX) * i.ulAspectX +
                                                         double(i.ulAspectY) * i.ulAspectY)));
    // A y resolution of 720 alone does not change the pattern size; only a print quality of 720
    // does. The other rows use the reported aspect rather than dm's quality, since the stamp and
    // iron-on rows come out at 180.
    EXPECT_EQ(i.ulHTPatternSize, lm74::ddi::PatternSizeFor(dm.Public.dmPrintQuality == 720 ? 720 : i.ulAspectX));
    EXPECT_EQ(i.ulVersion, 0x400u);
    EXPECT_EQ(i.ulTechnology, static_cast<ULONG>(DT_RASPRINTER));
    EXPECT_EQ(i.cBitsPixel, 8u);
    EXPECT_EQ(i.ulNumPalReg, 256u);
    EXPECT_EQ(i.ulHTOutputFormat, 2u);
    // GDI's page is the surface the driver draws on, dot for dot.
    EXPECT_EQ(g.so->sizlBitmap.cx, static_cast<LONG>(i.ulHorzRes));
    EXPECT_EQ(g.so->sizlBitmap.cy, static_cast<LONG>(i.ulVertRes));
    g.Disable();
  }
}

TEST_F(DriverTest, DevInfoCarriesTheGreyPaletteAndTheCapabilities) {
  struct Case {
    const char* name;
    uint32_t privFlags;
    ULONG caps;
  };
  // The private flag and the capability bit run opposite ways: clearing 0x2000 in PrivFlags
  // (0x30A0 to 0x10A0) sets 0x2000 in the capabilities (0x11F to 0x211F).
  const Case kCases[] = {{"defaults (0x2000 set)", 0x30A0, 0x11F}, {"without 0x2000", 0x10A0, 0x211F}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Devmode dm = lm74v_test::CallerDevmode();
    dm.Private.PrivFlags = c.privFlags;
    lm74v_test::Gdi g;
    ASSERT_TRUE(g.EnableDevice(&dm));
    EXPECT_EQ(g.devinfo.flGraphicsCaps, c.caps);
    EXPECT_EQ(g.devinfo.cFonts, 0u);
    EXPECT_EQ(g.devinfo.iDitherFormat, static_cast<ULONG>(BMF_8BPP));
    ULONG entries[256];
    ASSERT_TRUE(EnginePaletteEntries(g.devinfo.hpalDefault, entries, 256));
    // Entry k has k in all three colour bytes, so 0x80 gives 0x808080 and index 0 is black. The
    // assertion stops at the first wrong entry instead of reporting up to 256.
    for (ULONG k = 0; k < 256; ++k) ASSERT_EQ(entries[k], k | (k << 8) | (k << 16));
    g.Disable();
  }
}

TEST_F(DriverTest, HalftoneDataComesFromThePrinterWhenItIsWhole) {
  DEVHTINFO stored{};
  stored.HTFlags = 2;
  stored.HTPatternSize = 16;  // too large: replaced
  stored.DevPelsDPI = 300;
  stored.ColorInfo.RedGamma = 22222;
  lm74v_test::Bytes b(sizeof stored);
  std::memcpy(b.data(), &stored, sizeof stored);
  spooler.printerData[u"CurDevHTInfo"] = b;
  ASSERT_TRUE(gdi.Enable(nullptr));
  // Only the pattern size is replaced, by 5; the stored 300 dpi and red gamma must survive beside
  // it.
  EXPECT_EQ(gdi.gdi.ulHTPatternSize, 5u);
  EXPECT_EQ(gdi.gdi.ulDevicePelsDPI, 300u);
  EXPECT_EQ(gdi.gdi.ciDevice.RedGamma, 22222);
  gdi.Disable();

  // A value of another size is not the printer's description: the built-in one is used.
  b.resize(131);
  // The value is now 131 bytes, one short of a DEVHTINFO. It is dropped whole, so the good fields
  // go too: 300 dpi gives way to 360 and a gamma of 22222 to 12500, which is 1.25 in four-decimal
  // units.
  spooler.printerData[u"CurDevHTInfo"] = b;
  ASSERT_TRUE(gdi.Enable(nullptr));
  EXPECT_EQ(gdi.gdi.ulDevicePelsDPI, 360u);
  EXPECT_EQ(gdi.gdi.ciDevice.RedGamma, 12500);
  EXPECT_EQ(gdi.gdi.ciDevice.MagentaInYellowDye, 10000);
}

TEST_F(DriverTest, CreationReadsTheFontSubstitutionTableButNotTheTrayForms) {
  struct Case {
    const char* name;
    bool stored;
  };
  const Case kCases[] = {{"table stored", true}, {"no table", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The fixture's spooler serves both rows, so stored values and the log of names asked for are
    // emptied before each.
    spooler.printerData.clear();
    spooler.printerDataAsked.clear();
    // The tray form data is present and readable, so a count of zero below means the driver did
    // not ask, not that there was nothing to find.
    SetPrinterDword(u"TrayFormSize", 6);
    spooler.printerData[u"TrayFormTable"] = lm74v_test::Bytes(6, 0x22);
    if (c.stored) {
      SetPrinterDword(u"TTFontSubTableSize", 12);
      spooler.printerData[u"TTFontSubTable"] = lm74v_test::Bytes(12, 0x11);
    }
    ASSERT_TRUE(gdi.Enable(nullptr));
    const auto& asked = spooler.printerDataAsked;
    auto count = [&](const char16_t* name) { return std::count(asked.begin(), asked.end(), std::u16string(name)); };
    // The size is asked for either way; the table itself is read only when a size was found.
    EXPECT_EQ(count(u"TTFontSubTableSize"), 1);
    EXPECT_EQ(count(u"TTFontSubTable"), c.stored ? 1 : 0);
    EXPECT_EQ(count(u"TrayFormSize"), 0);
    EXPECT_EQ(count(u"TrayFormTable"), 0);
    gdi.Disable();
  }
}

TEST(Lm74vGdiInfo, ResolutionsThatAreNotPositiveAreRefused) {
  struct Case {
    const char* name;
    std::function<void(Devmode&)> change;
  };
  // The last row keeps a valid print quality, but the effective resolution is quality x scale /
  // 100, so a scale of 0 brings it to 0 as well.
  const Case kCases[] = {
      {"print quality 0", [](Devmode& d) { d.Public.dmPrintQuality = 0; }},
      {"negative print quality", [](Devmode& d) { d.Public.dmPrintQuality = -3; }},
      {"y resolution 0", [](Devmode& d) { d.Public.dmYResolution = 0; }},
      {"scale 0", [](Devmode& d) { d.Public.dmScale = 0; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Devmode dm = lm74v_test::CallerDevmode();
    c.change(dm);
    GDIINFO g{};
    // Cleared first, so the error checked below must come from this call.
    SetLastError(0);
    EXPECT_FALSE(lm74::ddi::FillGdiInfo(dm, nullptr, &g));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

}  // namespace

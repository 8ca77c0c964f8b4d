#include <gtest/gtest.h>

#include "ddi/pdev.h"
#include "ddi_harness.h"

namespace {

using ddi_test::CallerDevmode;
using ddi_test::DriverTest;
using graphic::PrivateLayout;

// Sets dmFields afresh instead of adding to it, so orientation and paper size are the only public
// fields marked as given; a test that needs another one must add its flag.
graphic::Devmode Paper(short paperSize, short orientation) {
  graphic::Devmode dm = CallerDevmode();
  dm.pub().dmFields = DM_ORIENTATION | DM_PAPERSIZE;
  dm.pub().dmPaperSize = paperSize;
  dm.pub().dmOrientation = orientation;
  return dm;
}

TEST_F(DriverTest, GdiInfoAt300Dpi) {
  struct Case {
    const char* name;
    short paper;
    short orientation;
    ULONG horzRes, vertRes;
    LONG horzSize, vertSize;
    POINTL offset;
    SIZEL phys;
  };
  // The sizes are negative because GDI reads a negative size as micrometres: -59000 is 59 mm. phys
  // is the whole label and offset the start of its printable part, so the continuous label in
  // portrait has 71 + 1654 + 71 = 1796 dots along the feed. Landscape swaps both members of each
  // pair, the offset included.
  const Case kCases[] = {
      // 102 x 152 mm labels: 1169 x 1760 dots printable, 1 mm margins all round.
      {"die-cut portrait", 366, DMORIENT_PORTRAIT, 1169, 1760, -99000, -148000, {18, 18}, {1205, 1795}},
      {"die-cut landscape", 366, DMORIENT_LANDSCAPE, 1760, 1169, -148000, -99000, {18, 18}, {1795, 1205}},
      // 62 mm continuous, 152 mm long (1795 dots) with 6 mm (71-dot) feed margins.
      {"continuous portrait", 262, DMORIENT_PORTRAIT, 697, 1654, -59000, -140000, {17, 71}, {732, 1796}},
      {"continuous landscape", 262, DMORIENT_LANDSCAPE, 1654, 697, -140000, -59000, {71, 17}, {1796, 732}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    graphic::Devmode dm = Paper(c.paper, c.orientation);
    ASSERT_TRUE(gdi.Enable(&dm)) << GetLastError();
    const GDIINFO& g = gdi.gdi;
    EXPECT_EQ(g.ulVersion, 0x400u);
    EXPECT_EQ(g.ulTechnology, static_cast<ULONG>(DT_RASPRINTER));
    EXPECT_EQ(g.ulHorzRes, c.horzRes);
    EXPECT_EQ(g.ulVertRes, c.vertRes);
    EXPECT_EQ(static_cast<LONG>(g.ulHorzSize), c.horzSize);
    EXPECT_EQ(static_cast<LONG>(g.ulVertSize), c.vertSize);
    EXPECT_EQ(g.cBitsPixel, 8u);
    EXPECT_EQ(g.cPlanes, 1u);
    EXPECT_EQ(g.ulNumColors, 8u);
    EXPECT_EQ(g.ulLogPixelsX, 300u);
    EXPECT_EQ(g.ulLogPixelsY, 300u);
    EXPECT_EQ(g.ulAspectX, 300u);
    EXPECT_EQ(g.ulAspectY, 300u);
    // The diagonal of the two resolutions, cut to a whole number: the square root of 300 * 300 +
    // 300 * 300 is 424.26.
    EXPECT_EQ(g.ulAspectXY, 424u);
    EXPECT_EQ(g.xStyleStep, 1);
    EXPECT_EQ(g.yStyleStep, 1);
    EXPECT_EQ(g.denStyleStep, 12);
    EXPECT_EQ(g.ptlPhysOffset.x, c.offset.x);
    EXPECT_EQ(g.ptlPhysOffset.y, c.offset.y);
    EXPECT_EQ(g.szlPhysSize.cx, c.phys.cx);
    EXPECT_EQ(g.szlPhysSize.cy, c.phys.cy);
    EXPECT_EQ(g.ulNumPalReg, 256u);
    EXPECT_EQ(g.ulHTPatternSize, 5u);
    EXPECT_EQ(g.ulDevicePelsDPI, 300u);
    EXPECT_EQ(g.ulHTOutputFormat, 2u);
    EXPECT_EQ(g.flHTFlags, 2u);
    // Chromaticities have four implied decimals, so 6380 is 0.6380. With nothing stored in the
    // printer data these are the driver's own values, the ones a stored block of the wrong size
    // falls back to in the next test.
    EXPECT_EQ(g.ciDevice.Red.x, 6380);
    EXPECT_EQ(g.ciDevice.MagentaInYellowDye, 10000);
    // The surface is the printable page.
    EXPECT_EQ(gdi.so->sizlBitmap.cx, static_cast<LONG>(c.horzRes));
    EXPECT_EQ(gdi.so->sizlBitmap.cy, static_cast<LONG>(c.vertRes));
    gdi.Disable();
  }
}

TEST_F(DriverTest, StoredHalftoneInfoOnlyWhenWhole) {
  DEVHTINFO ht{};
  ht.HTFlags = 2;
  ht.HTPatternSize = 17;  // 16 and above are replaced
  ht.DevPelsDPI = 600;
  ht.ColorInfo.Red.x = 1234;
  ddi_test::Bytes whole(sizeof ht);
  std::memcpy(whole.data(), &ht, sizeof ht);
  struct Case {
    const char* name;
    size_t size;
    ULONG pattern;
    ULONG dpi;
    LDECI4 redX;
  };
  // Only a block of exactly sizeof(DEVHTINFO), 132 bytes, is used; one byte less or more rejects
  // it whole. The pattern size is 5 in each row, as the replacement for 17 or as the driver's own
  // value, so it is the DPI and the red x that tell whether the stored block was taken.
  const Case kCases[] = {{"132 bytes", 132, 5, 600, 1234}, {"131 bytes", 131, 5, 300, 6380},
                         {"133 bytes", 133, 5, 300, 6380}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ddi_test::Bytes v = whole;
    v.resize(c.size);
    // Must be stored before Enable, because the driver takes the halftone values while it makes
    // the device.
    spooler.printerData[u"CurDevHTInfo"] = v;
    graphic::Devmode dm = Paper(366, DMORIENT_PORTRAIT);
    ASSERT_TRUE(gdi.Enable(&dm));
    EXPECT_EQ(gdi.gdi.ulHTPatternSize, c.pattern);
    EXPECT_EQ(gdi.gdi.ulDevicePelsDPI, c.dpi);
    EXPECT_EQ(gdi.gdi.ciDevice.Red.x, c.redX);
    gdi.Disable();
  }
}

TEST_F(DriverTest, DevInfoCapsAndGreyPalette) {
  struct Case {
    const char* name;
    uint32_t privFlags;
    FLONG caps;
  };
  // The private flag works inverted: with 0x2000 set the capability 0x2000 is absent, and clearing
  // the flag adds it, 0x11F becoming 0x211F.
  const Case kCases[] = {{"default flags", 0x3000, 0x11F}, {"without 0x2000", 0x1000, 0x211F}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    graphic::Devmode dm = Paper(366, DMORIENT_PORTRAIT);
    dm.SetPrivFlags(c.privFlags);
    ASSERT_TRUE(gdi.Enable(&dm));
    EXPECT_EQ(gdi.devinfo.flGraphicsCaps, c.caps);
    EXPECT_EQ(gdi.devinfo.cFonts, 0u);
    EXPECT_EQ(gdi.devinfo.iDitherFormat, static_cast<ULONG>(BMF_8BPP));
    EXPECT_EQ(gdi.devinfo.lfDefaultFont.lfHeight, 0);
    ULONG colours[256];
    ASSERT_TRUE(EnginePaletteEntries(gdi.devinfo.hpalDefault, colours, 256));
    // Entry i is a grey with i in all three colour bytes, so 127 gives 0x7F7F7F. The entries must
    // be read before Disable, which deletes the palette.
    for (ULONG i : {0u, 1u, 127u, 255u}) EXPECT_EQ(colours[i], i | i << 8 | i << 16) << i;
    gdi.Disable();
    EXPECT_EQ(EngineLivePalettes(), 0u);
  }
}

// A device that cannot be made leaves nothing behind.
TEST_F(DriverTest, CreationFailuresFreeEverything) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  // Each action breaks one thing the driver needs, and it runs inside the loop, after the files
  // and the spooler have been put back.
  const Case kCases[] = {
      {"no model-data library",
       [&] { std::filesystem::remove(Host(std::string(ddi_test::kDriverFolder3) + "LMVR11i6.dll")); }},
      {"no user paper file",
       [&] { std::filesystem::remove(Host(std::string(ddi_test::kDriverFolder3) + "lmvr11v.DAT")); }},
      {"no driver information", [&] { spooler.haveDriver = false; }},
      {"no model data", [&] { spooler.dataFile = u"C:\\nowhere.lmd"; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have deleted a file or changed the spooler, so both are restored first;
    // otherwise a later case could fail for the earlier reason. Assigning to spooler keeps its
    // address, so the pointer set by SetUp stays valid.
    for (const char* f : {"lmvr11v.dll", "LMVR11i6.dll", "lmvr11ad.lmd"}) Install(f);
    WriteHostFile(std::string(ddi_test::kDriverFolder3) + "lmvr11v.DAT", std::string(10, '\0'));
    spooler = ddi_test::FakeSpooler();
    c.arrange();
    graphic::Devmode dm = Paper(366, DMORIENT_PORTRAIT);
    EXPECT_FALSE(gdi.Enable(&dm));
    EXPECT_EQ(gdi.dhpdev, nullptr);
    EXPECT_EQ(EngineLivePalettes(), 0u);
    EXPECT_EQ(EngineLiveSurfaces(), 0u);
    gdi.Disable();
  }
}

// A page no pixel high is no device: a continuous label no longer than its two feed margins.
TEST_F(DriverTest, NoDeviceForAnEmptyPage) {
  graphic::Devmode dm = Paper(262, DMORIENT_PORTRAIT);
  dm.pub().dmFields |= DM_YRESOLUTION;
  // Two margins of 1000 dots take 2000, more than the 1795 dots of this 152 mm label, so no
  // printable line is left.
  dm.SetU16(&PrivateLayout::FeedMarginDots, 1000);
  SetLastError(0);
  EXPECT_FALSE(gdi.Enable(&dm));
  EXPECT_EQ(gdi.dhpdev, nullptr);
  EXPECT_EQ(EngineLivePalettes(), 0u);
}

// Every entry refuses a device whose signature was overwritten, at either end.
TEST_F(DriverTest, SignaturesAreCheckedOnEveryEntry) {
  graphic::Devmode dm = Paper(269, DMORIENT_PORTRAIT);
  ASSERT_TRUE(gdi.Enable(&dm));
  auto* pdev = reinterpret_cast<graphic::ddi::PDEV*>(gdi.dhpdev);
  // One wrong byte at one end must be enough, so the head and the tail are damaged in turn while
  // the other stays intact.
  for (char* sig : {pdev->signatureHead, pdev->signatureTail}) {
    SCOPED_TRACE(sig == pdev->signatureHead ? "head" : "tail");
    sig[1] = 'X';
    struct Entry {
      const char* name;
      std::function<BOOL()> call;
    };
    POINTL origin{};
    DHPDEV bad = gdi.dhpdev;
    SURFOBJ* so = gdi.so;
    // The last three entries return nothing, so their lambdas give FALSE and the error code alone
    // shows the refusal. They must also leave the device alive, since the second pass and the
    // final Disable still use it.
    const Entry kEntries[] = {
        {"StartDoc", [&] { return DrvStartDoc(so, nullptr, 1); }},
        {"StartPage", [&] { return DrvStartPage(so); }},
        {"SendPage", [&] { return DrvSendPage(so); }},
        {"EndDoc", [&] { return DrvEndDoc(so, 0); }},
        {"StartBanding", [&] { return DrvStartBanding(so, &origin); }},
        {"NextBand", [&] { return DrvNextBand(so, &origin); }},
        {"ResetPDEV old", [&] { return DrvResetPDEV(bad, bad); }},
        {"EnableSurface", [&] { return DrvEnableSurface(bad) != nullptr; }},
        {"DrawEscape EPS", [&] { return static_cast<BOOL>(DrvDrawEscape(so, ENCAPSULATED_POSTSCRIPT, nullptr, nullptr, 0, nullptr)); }},
        {"DisablePDEV", [&] { DrvDisablePDEV(bad); return FALSE; }},
        {"DisableSurface", [&] { DrvDisableSurface(bad); return FALSE; }},
        {"CompletePDEV", [&] { DrvCompletePDEV(bad, nullptr); return FALSE; }},
    };
    for (const Entry& e : kEntries) {
      SCOPED_TRACE(e.name);
      SetLastError(0);
      EXPECT_FALSE(e.call());
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_TRUE(spooler.writes.empty());
    // Puts the right byte back, so that the next pass tests the tail alone and TearDown can still
    // release the device.
    sig[1] = 'D';
  }
  EXPECT_FALSE(DrvStartDoc(nullptr, nullptr, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace

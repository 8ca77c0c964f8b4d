// Settings to raster settings, media records to raster entries, GDIINFO and the band split.
#include "ddi/device_info.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "ddi/gdi_page.h"

namespace graphic::ddi {

using L = PrivateLayout;

// Copies the values out of the DEVMODE, so a later change to the DEVMODE reaches the renderer only
// if this is called again.
RasterSettings MakeRasterSettings(const Devmode& dm, bool compress) {
  RasterSettings s;
  s.dmOrientation = dm.pub().dmOrientation;
  // dmCopies is signed. Zero or a negative count becomes 1, which also keeps the cast from turning
  // -1 into 65535.
  s.dmCopies = dm.pub().dmCopies > 0 ? static_cast<uint16_t>(dm.pub().dmCopies) : 1;
  s.Mirror = dm.U8(&L::Mirror);
  s.HalftoneMode = dm.U8(&L::HalftoneMode);
  // The byte holds a signed value: 0xF6 is read as -10, not 246.
  s.Contrast = static_cast<int8_t>(dm.U8(&L::Contrast));
  s.Brightness = static_cast<int8_t>(dm.U8(&L::Brightness));
  s.AutoCut = dm.U8(&L::AutoCut);
  // A DEVMODE without this field counts as allowing the cut.
  s.AutoCutAllowed = dm.Has(&L::AutoCutAllowed) ? dm.U8(&L::AutoCutAllowed) : 1;
  s.CutEveryNum = dm.U32(&L::CutEveryNum);
  s.MediaClass = dm.U8(&L::MediaClass);
  s.InfoBit6Option = dm.U8(&L::InfoBit6Option);
  s.ExpandBit3Option = dm.U8(&L::ExpandBit3Option);
  s.ExpandBit5Option = dm.U8(&L::ExpandBit5Option);
  s.TapeCutOption = dm.U8(&L::TapeCutOption);
  s.FeedMarginDots = dm.U16(&L::FeedMarginDots);
  s.InchUnits = dm.U8(&L::InchUnits);
  s.Collate = dm.U8(&L::Collate);
  s.PageOrderFlag = dm.U8(&L::PageOrderFlag);
  s.compress = compress;
  return s;
}

BOOL MakeRasterMedia(const MediaTable& table, int32_t mediaBase, std::unique_ptr<RasterMediaEntry[]>* out,
                     uint32_t* count) {
  // The sign is tested before the cast, and a base equal to the count is refused too, so n below
  // is at least 1.
  if (mediaBase < 0 || static_cast<uint32_t>(mediaBase) >= table.count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // With 40 records and a base of 30 this gives 10 entries, entry 0 being record 30. The outputs
  // are written only once all entries are filled.
  const uint32_t n = table.count - static_cast<uint32_t>(mediaBase);
  std::unique_ptr<RasterMediaEntry[]> entries(new (std::nothrow) RasterMediaEntry[n]);
  if (!entries) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const MediaRecord& r = table.records[static_cast<uint32_t>(mediaBase) + i];
    RasterMediaEntry& e = entries[i];
    e.paperId = r.paperId;
    e.nType = r.nType;
    e.words = r.words;
    e.pinOffset = r.pinOffset;
    e.parts = r.parts;
    e.orientation = r.orientation;
  }
  *out = std::move(entries);
  *count = n;
  return TRUE;
}

const COLORINFO& BuiltInColorInfo() {
  static const COLORINFO kInfo = {
      {6380, 3350, 0}, {2345, 6075, 0}, {1410, 932, 0}, {2000, 2450, 0}, {5210, 2100, 0},
      {4750, 5100, 0}, {3127, 3290, 0}, 12500, 12500, 12500, 585, 120, 0, 0, 0, 10000};
  return kInfo;
}

BOOL FillGdiInfo(const Devmode& dm, const PaperContext& ctx, const DEVHTINFO* stored, GDIINFO* out) {
  const DEVMODEW& p = dm.pub();
  const int64_t quality = p.dmPrintQuality;
  // The scaled resolution across the feed: a quality of 300 at a scale of 50 gives 150.
  const int64_t e = static_cast<int64_t>(p.dmScale) * quality / 100;
  const int64_t yRes = p.dmYResolution;
  const MediaRecord* r = ctx.media.At(dm.I32(&L::MediaBase), dm.U16(&L::MediaIndex));
  // dmPrintQuality may hold a negative DMRES_ constant instead of a resolution; that is refused
  // here, before quality is used as a divisor.
  if (quality <= 0 || e <= 0 || yRes <= 0 || r == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The feed resolution scaled alike: yRes 600 with quality 300 and e 150 gives 300. Integer
  // division can bring it down to 0, hence the second test, since the feed margin is divided by
  // it.
  const int64_t res = yRes * e / quality;  // R, along the feed
  if (res <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONG width = 0, height = 0;
  if (!GetPrintableArea(dm, ctx, dm.U16(&L::MediaIndex), SelectedUserPaper(dm), &width, &height)) return FALSE;
  const bool landscape = p.dmOrientation == DMORIENT_LANDSCAPE;
  // GetPrintableArea has already exchanged the page for landscape; the rest is worked out
  // upright and exchanged once at the end.
  if (landscape) std::swap(width, height);
  if (width <= 0 || height <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool fixed = !r->Continuous();
  int64_t lengthTenthMm, marginMm, marginDotsY, physHeight;
  if (fixed) {
    lengthTenthMm = r->Word(5);
    // Half the difference between the two lengths, rounded to whole millimetres: 1500 and 1400
    // tenths give 110 / 20 = 5.
    marginMm = (static_cast<int64_t>(r->Word(5)) - r->Word(6) + 10) / 20;
    // Half the difference in dots, rounded up, then brought from resolution e to res: 1200 and
    // 1100 give 50, which becomes 100 with e 150 and res 300.
    marginDotsY = (static_cast<int64_t>(r->Word(7)) - r->Word(8) + 1) / 2 * res / e;
    physHeight = r->Word(7);
  } else {
    lengthTenthMm = dm.U32(&L::LengthTenthMm);
    // 64-bit: a feed margin from the application may be large.
    marginMm = (static_cast<int64_t>(dm.U16(&L::FeedMarginDots)) * 2540000 / res + 50000) / 100000;
    marginDotsY = dm.U16(&L::FeedMarginDots);
    // Continuous media has no length of its own in dots, so the printable height plus a margin at
    // both ends stands for it.
    physHeight = height + 2 * marginDotsY;
  }
  // Margins longer than the media are ignored, because subtracting them would turn the length
  // negative and flip the sign of vertSize.
  const int64_t printedTenthMm = lengthTenthMm < 20 * marginMm ? lengthTenthMm : lengthTenthMm - 20 * marginMm;

  GdiPage page;
  // GDI reads a negative size as micrometres, and a tenth of a millimetre is 100 of them: 1000
  // tenths become -100000.
  page.horzSize = static_cast<LONG>(-100 * static_cast<int64_t>(r->Word(2)));
  page.vertSize = static_cast<LONG>(-100 * printedTenthMm);
  page.horzRes = static_cast<ULONG>(width);
  page.vertRes = static_cast<ULONG>(height);
  page.logX = static_cast<ULONG>(e);
  page.logY = static_cast<ULONG>(res);
  page.aspectX = static_cast<ULONG>(quality);
  page.aspectY = static_cast<ULONG>(yRes);
  page.offset = POINTL{(static_cast<LONG>(r->Word(3)) - r->Word(4)) / 2, static_cast<LONG>(marginDotsY)};
  page.phys = SIZEL{r->Word(3), static_cast<LONG>(physHeight)};
  FillPageGdiInfo(page, landscape, p, stored, out);
  return TRUE;
}

bool PlanBands(uint32_t width, uint32_t height, bool vertical, uint32_t n, BandPlan* out) {
  const uint32_t total = vertical ? width : height;
  if (n == 0 || total == 0 || width == 0 || height == 0) return false;
  // Rounded up so that n bands cover the page: 1000 lines in 3 bands give an extent of 334 and a
  // last band of 332. Ten lines in 6 bands give an extent of 2, which needs only 5 bands, so that
  // n is refused.
  const uint32_t extent = (total + n - 1) / n;
  // Fewer bands than asked would do: the last one would be empty, so this n is not a plan.
  if ((total + extent - 1) / extent != n) return false;
  BandPlan plan;
  plan.vertical = vertical;
  plan.count = n;
  plan.extent = extent;
  plan.lastExtent = total - (n - 1) * extent;
  if (vertical) {
    plan.bitmap = SIZEL{static_cast<LONG>(extent), static_cast<LONG>(height)};
    // Each row is padded to an even number of bytes, at one byte a pixel: an extent of 333 gives a
    // stride of 334.
    plan.stride = static_cast<LONG>((extent + 1) & ~1u);
  } else {
    plan.bitmap = SIZEL{static_cast<LONG>(width), static_cast<LONG>(extent)};
    plan.stride = static_cast<LONG>((width + 1) & ~1u);
  }
  *out = plan;
  return true;
}

}  // namespace graphic::ddi

// GDIINFO for lm74v: the page and its margins from the built-in media table, worked out with
// the same rules the surface is sized by, so GDI's page and the driver's surface agree.
#include "lm74v_device_info.h"

#include <algorithm>

#include "ddi/gdi_page.h"
#include "lm74_settings.h"

namespace lm74::ddi {
namespace {

LONG ClampLong(int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

FeedMargins GdiFeedMargins(const Devmode& dm, int64_t alongRes, int64_t effective) {
  const PrivateDevmode& p = dm.Private;
  int32_t user = -1;
  const MediaEntry e = GetMediaEntry(MediaGroupOf(p), FindMediaIndex(dm, user));
  FeedMargins m;
  if (e.FixedLength()) {
    m.mm = (int64_t{e.lengthTenthMm} - e.imageLengthTenthMm + 10) / 20;
    m.dots = (int64_t{e.lengthDots} - e.imageLengthDots + 1) / 2 * alongRes / effective;
    return m;
  }
  // The dots are those GetPrintableArea takes off the length, one end's worth.
  m.dots = FeedMarginsDots(dm, e, user) / 2;
  if (user >= 0 && static_cast<uint32_t>(user) < UserPaperCount(p))
    m.mm = (int64_t{p.UserPapers[user].MarginHundredthMm} + 50) / 100;
  else if (p.FeedMarginOption == 0)
    m.mm = 1;
  else
    m.mm = (int64_t{p.FeedMarginDots} * 2540000 / alongRes + 50000) / 100000;
  return m;
}

BOOL FillGdiInfo(const Devmode& dm, const DEVHTINFO* stored, GDIINFO* out) {
  const DEVMODEW& pub = dm.Public;
  const int64_t quality = pub.dmPrintQuality;
  const int64_t e = int64_t{pub.dmScale} * quality / 100;
  const int64_t yRes = pub.dmYResolution;
  if (quality <= 0 || e <= 0 || yRes <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t res = yRes * e / quality;  // R, along the feed
  if (res <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int32_t user = -1;
  const uint32_t row = FindMediaIndex(dm, user);
  const MediaEntry entry = GetMediaEntry(MediaGroupOf(dm.Private), row);
  int32_t sizeX = 0, sizeY = 0;
  if (!GetPrintableArea(dm, row, user, sizeX, sizeY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool landscape = pub.dmOrientation != DMORIENT_PORTRAIT;
  // The page comes back exchanged for landscape; the rest is worked out upright first.
  int64_t across = landscape ? sizeY : sizeX, along = landscape ? sizeX : sizeY;
  if (across <= 0 || along <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const FeedMargins margins = GdiFeedMargins(dm, res, e);
  const int64_t lengthTenthMm = entry.FixedLength() ? entry.lengthTenthMm : int64_t{dm.Private.LengthTenthMm};
  const int64_t printedTenthMm =
      lengthTenthMm < 20 * margins.mm ? lengthTenthMm : lengthTenthMm - 20 * margins.mm;

  graphic::ddi::GdiPage page;
  page.horzSize = ClampLong(-100 * int64_t{entry.imageWidthTenthMm});
  page.vertSize = ClampLong(-100 * printedTenthMm);
  page.horzRes = static_cast<ULONG>(ClampLong(across));
  page.vertRes = static_cast<ULONG>(ClampLong(along));
  page.logX = static_cast<ULONG>(ClampLong(e));
  page.logY = static_cast<ULONG>(ClampLong(res));
  page.aspectX = static_cast<ULONG>(ClampLong(quality));
  page.aspectY = static_cast<ULONG>(ClampLong(yRes));
  page.offset = POINTL{static_cast<LONG>(entry.marginDots / 2), ClampLong(margins.dots)};
  page.phys = SIZEL{entry.widthDots,
                    ClampLong(entry.FixedLength() ? int64_t{entry.lengthDots} : along + 2 * margins.dots)};
  graphic::ddi::FillPageGdiInfo(page, landscape, pub, stored, out);
  return TRUE;
}

}  // namespace lm74::ddi

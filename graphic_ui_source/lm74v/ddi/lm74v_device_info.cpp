// GDIINFO for lm74v: the page and its margins from the built-in media table, worked out with
// the same rules the surface is sized by, so GDI's page and the driver's surface agree.
#include "lm74v_device_info.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "ddi/device_info.h"
#include "lm74_settings.h"

namespace lm74::ddi {
namespace {

LONG ClampLong(int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

ULONG PatternSizeFor(int64_t quality) {
  if (quality >= 2400) return 15;
  if (quality >= 1800) return 13;
  if (quality >= 1200) return 11;
  if (quality >= 900) return 9;
  if (quality >= 400) return 7;
  if (quality >= 180) return 5;
  return 3;
}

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

  LONG horzSize = ClampLong(-100 * int64_t{entry.imageWidthTenthMm});
  LONG vertSize = ClampLong(-100 * printedTenthMm);
  LONG horzRes = ClampLong(across), vertRes = ClampLong(along);
  LONG logX = ClampLong(e), logY = ClampLong(res);
  LONG aspectX = ClampLong(quality), aspectY = ClampLong(yRes);
  POINTL offset{static_cast<LONG>(entry.marginDots / 2), ClampLong(margins.dots)};
  SIZEL phys{entry.widthDots, ClampLong(entry.FixedLength() ? int64_t{entry.lengthDots} : along + 2 * margins.dots)};
  if (landscape) {
    std::swap(horzSize, vertSize);
    std::swap(horzRes, vertRes);
    std::swap(logX, logY);
    std::swap(aspectX, aspectY);
    std::swap(offset.x, offset.y);
    std::swap(phys.cx, phys.cy);
  }
  GDIINFO g{};
  g.ulVersion = 0x400;
  g.ulTechnology = DT_RASPRINTER;
  g.ulHorzSize = static_cast<ULONG>(horzSize);
  g.ulVertSize = static_cast<ULONG>(vertSize);
  g.ulHorzRes = static_cast<ULONG>(horzRes);
  g.ulVertRes = static_cast<ULONG>(vertRes);
  g.cBitsPixel = pub.dmColor == 2 ? 24 : 8;
  g.cPlanes = 1;
  g.ulNumColors = 8;
  g.ulLogPixelsX = static_cast<ULONG>(logX);
  g.ulLogPixelsY = static_cast<ULONG>(logY);
  g.ulAspectX = static_cast<ULONG>(aspectX);
  g.ulAspectY = static_cast<ULONG>(aspectY);
  g.ulAspectXY = static_cast<ULONG>(
      std::sqrt(static_cast<double>(aspectX) * aspectX + static_cast<double>(aspectY) * aspectY));
  g.xStyleStep = 1;
  g.yStyleStep = 1;
  g.denStyleStep = static_cast<LONG>(quality / 25);
  g.ptlPhysOffset = offset;
  g.szlPhysSize = phys;
  g.ulNumPalReg = 256;
  if (stored) {
    g.ciDevice = stored->ColorInfo;
    g.ulHTPatternSize = stored->HTPatternSize >= 16 ? 5 : stored->HTPatternSize;
    g.ulDevicePelsDPI = stored->DevPelsDPI;
  } else {
    g.ciDevice = graphic::ddi::BuiltInColorInfo();
    g.ulHTPatternSize = PatternSizeFor(quality);
    g.ulDevicePelsDPI = static_cast<ULONG>(quality);
  }
  g.ulDevicePelsDPI = static_cast<ULONG>(int64_t{g.ulDevicePelsDPI} * pub.dmScale / 100);
  g.ulPrimaryOrder = 0;
  g.ulHTOutputFormat = 2;
  g.flHTFlags = 2;
  *out = g;
  return TRUE;
}

}  // namespace lm74::ddi

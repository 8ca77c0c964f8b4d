/*
 * Turns a page's upright measures, a DEVMODE and optional stored halftone data into a GDIINFO.
 * Orientation is settled first, so every later step reads the page as already turned; the halftone
 * fields then come from the printer's data or from the print quality, and the scale is applied to
 * whichever was chosen. The record is built in a zeroed local and copied out whole, so a field not
 * set here reaches the caller as zero.
 */
#include "ddi/gdi_page.h"

#include <cmath>
#include <utility>

#include "ddi/device_info.h"

namespace graphic::ddi {

ULONG PatternSizeFor(int64_t quality) {
  // Tested from the top down, so the first threshold met decides: 360 gives 5, 400 gives 7.
  if (quality >= 2400) return 15;
  if (quality >= 1800) return 13;
  if (quality >= 1200) return 11;
  if (quality >= 900) return 9;
  if (quality >= 400) return 7;
  if (quality >= 180) return 5;
  return 3;
}

void FillPageGdiInfo(GdiPage page, bool landscape, const DEVMODEW& pub, const DEVHTINFO* stored, GDIINFO* out) {
  if (landscape) {
    std::swap(page.horzSize, page.vertSize);
    std::swap(page.horzRes, page.vertRes);
    std::swap(page.logX, page.logY);
    std::swap(page.aspectX, page.aspectY);
    std::swap(page.offset.x, page.offset.y);
    std::swap(page.phys.cx, page.phys.cy);
  }
  const int64_t quality = pub.dmPrintQuality;
  GDIINFO g{};
  g.ulVersion = 0x400;
  g.ulTechnology = DT_RASPRINTER;
  g.ulHorzSize = static_cast<ULONG>(page.horzSize);
  g.ulVertSize = static_cast<ULONG>(page.vertSize);
  g.ulHorzRes = page.horzRes;
  g.ulVertRes = page.vertRes;
  g.cBitsPixel = pub.dmColor == 2 ? 24 : 8;
  g.cPlanes = 1;
  g.ulNumColors = 8;
  g.ulLogPixelsX = page.logX;
  g.ulLogPixelsY = page.logY;
  g.ulAspectX = page.aspectX;
  g.ulAspectY = page.aspectY;
  // The diagonal, cut to a whole number: 360 by 360 gives 509.
  g.ulAspectXY = static_cast<ULONG>(std::sqrt(static_cast<double>(page.aspectX) * page.aspectX +
                                              static_cast<double>(page.aspectY) * page.aspectY));
  g.xStyleStep = 1;
  g.yStyleStep = 1;
  g.denStyleStep = static_cast<LONG>(quality / 25);
  g.ptlPhysOffset = page.offset;
  g.szlPhysSize = page.phys;
  g.ulNumPalReg = 256;
  if (stored) {
    g.ciDevice = stored->ColorInfo;
    // A stored size of 16 or more is replaced by 5.
    g.ulHTPatternSize = stored->HTPatternSize >= 16 ? 5 : stored->HTPatternSize;
    g.ulDevicePelsDPI = stored->DevPelsDPI;
  } else {
    g.ciDevice = BuiltInColorInfo();
    g.ulHTPatternSize = PatternSizeFor(quality);
    g.ulDevicePelsDPI = static_cast<ULONG>(quality);
  }
  // Multiplied in 64 bits before dividing: 360 at a scale of 50 becomes 180.
  g.ulDevicePelsDPI = static_cast<ULONG>(static_cast<int64_t>(g.ulDevicePelsDPI) * pub.dmScale / 100);
  g.ulPrimaryOrder = 0;
  g.ulHTOutputFormat = 2;
  g.flHTFlags = 2;
  *out = g;
}

}  // namespace graphic::ddi

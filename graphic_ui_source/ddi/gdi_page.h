// The part of GDIINFO both drivers fill alike: from a page's measures, worked out upright, and
// the DEVMODE's quality, scale and colour, with the printer's stored halftone description when
// there is one.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstdint>

namespace graphic::ddi {

// A page as GDIINFO reports it, upright (portrait).
struct GdiPage {
  LONG horzSize = 0;  // negative: micrometres
  LONG vertSize = 0;
  ULONG horzRes = 0;  // pixels
  ULONG vertRes = 0;
  ULONG logX = 0;  // pixels per inch
  ULONG logY = 0;
  ULONG aspectX = 0;
  ULONG aspectY = 0;
  POINTL offset{0, 0};  // the printable area's origin on the paper
  SIZEL phys{0, 0};     // the paper, in pixels
};

// Fills *out from the page (exchanged once for landscape), the DEVMODE's dmPrintQuality,
// dmScale and dmColor, and stored, the printer's "CurDevHTInfo" when it was read whole, else
// null (the built-in colour description and a pattern size for the quality are used then).
void FillPageGdiInfo(GdiPage page, bool landscape, const DEVMODEW& pub, const DEVHTINFO* stored, GDIINFO* out);

// The halftone pattern size for a print quality when the printer data has none.
ULONG PatternSizeFor(int64_t quality);

}  // namespace graphic::ddi

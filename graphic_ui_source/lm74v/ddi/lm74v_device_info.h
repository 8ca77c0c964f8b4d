// What lm74v reports to GDI about a device: GDIINFO from the built-in media table and the
// settings, and the halftone description.
#pragma once

#include <windows.h>
#include <winddi.h>

#include "ddi/gdi_page.h"
#include "lm74_devmode.h"

namespace lm74::ddi {

// The feed margins GDIINFO reports: in whole millimetres (Mf) and in dots (Md).
struct FeedMargins {
  int64_t mm = 0;
  int64_t dots = 0;
};
FeedMargins GdiFeedMargins(const Devmode& dm, int64_t alongRes, int64_t effective);

// The GDIINFO of a device. stored is the printer's "CurDevHTInfo" when it was read whole, else
// null. FALSE (ERROR_INVALID_PARAMETER) when a resolution or the scale is not positive or the
// page would be empty.
BOOL FillGdiInfo(const Devmode& dm, const DEVHTINFO* stored, GDIINFO* out);

// The halftone pattern size for a print quality when the printer data has none, as the x64
// driver picks it.
using graphic::ddi::PatternSizeFor;

}  // namespace lm74::ddi

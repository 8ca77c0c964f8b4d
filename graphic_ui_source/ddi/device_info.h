// What the driver core's settings turn into for GDI and for the renderer: the raster settings and
// media entries of a device, the GDIINFO it reports, and how its page is cut into bands.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstdint>
#include <memory>

#include "media_records.h"
#include "render/raster_stream.h"

namespace graphic::ddi {

// The raster stream's view of a device's DEVMODE.
RasterSettings MakeRasterSettings(const Devmode& dm, bool compress);

// The media records from the DEVMODE's MediaBase on (the terminator excluded), with the paper
// type of each. FALSE (ERROR_INVALID_PARAMETER) when MediaBase lies outside the table, or
// ERROR_NOT_ENOUGH_MEMORY.
BOOL MakeRasterMedia(const MediaTable& table, int32_t mediaBase, std::unique_ptr<RasterMediaEntry[]>* out,
                     uint32_t* count);

// The user paper a DEVMODE selects (-1 for none).
inline int32_t SelectedUserPaper(const Devmode& dm) {
  return static_cast<int32_t>(dm.U8(&PrivateLayout::UserPaperSlot)) - 1;
}

// The GDIINFO of a device. stored is the printer's "CurDevHTInfo" when it was read whole, else
// null. FALSE (ERROR_INVALID_PARAMETER) when the page would be empty or a resolution is not
// positive.
BOOL FillGdiInfo(const Devmode& dm, const PaperContext& ctx, const DEVHTINFO* stored, GDIINFO* out);

// The built-in colour description of the printers.
const COLORINFO& BuiltInColorInfo();

// How a page of width x height pixels is cut into count bands of extent pixels (the last one
// lastExtent), across the width for vertical bands, else down the height.
struct BandPlan {
  bool vertical = false;
  uint32_t count = 0;
  uint32_t extent = 0;
  uint32_t lastExtent = 0;
  SIZEL bitmap{0, 0};  // one band
  LONG stride = 0;     // of one band
};
// The plan for n bands; FALSE when n bands of that extent would leave one empty (the band count
// is then reached by another n).
bool PlanBands(uint32_t width, uint32_t height, bool vertical, uint32_t n, BandPlan* out);
// Where band b starts on the page.
inline POINTL BandOrigin(const BandPlan& plan, uint32_t b) {
  const LONG at = static_cast<LONG>(b * plan.extent);
  return plan.vertical ? POINTL{at, 0} : POINTL{0, at};
}

}  // namespace graphic::ddi

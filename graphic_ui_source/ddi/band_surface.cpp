// The driver's drawing surface: the 8-bit page or band bitmap, the band split, and the page
// assembled from the bands.
#include <windows.h>
#include <winddi.h>

#include "ddi/ddi_entries.h"
#include "ddi/pdev.h"
#include "ddi/surface_steps.h"
#include "render/render_page.h"

using namespace graphic::ddi;

// Succeeds only with a complete set of parts. After a failure, whatever was already stored in the
// record stays there until ReleaseSurfaceParts runs, at the next enable, at disable or when the
// device is freed.
HSURF WINAPI DrvEnableSurface(DHPDEV dhpdev) {
  PDEV* pdev = CheckDevice(dhpdev);
  if (!pdev) return nullptr;
  ReleaseSurfaceParts(pdev);
  LONG width = 0, height = 0;
  if (!graphic::GetPrintableArea(pdev->devmode, pdev->Context(), pdev->devmode.U16(&graphic::PrivateLayout::MediaIndex),
                                 SelectedUserPaper(pdev->devmode), &width, &height))
    return nullptr;
  // The printable area comes back already exchanged for landscape, so the bands are then cut
  // across the width instead of down the height.
  const bool vertical = pdev->devmode.pub().dmOrientation == DMORIENT_LANDSCAPE;
  if (!MakeBandSurface(pdev, width, height, vertical, kSurfaceRules)) return nullptr;
  if (graphic::EffectiveHalftoneMode(pdev->settings.HalftoneMode) == 3 &&
      !StartDiffusion(pdev, graphic::DiffusionLineLength(PageShape(pdev))))
    return nullptr;
  return pdev->surface;
}

VOID WINAPI DrvDisableSurface(DHPDEV dhpdev) {
  if (PDEV* pdev = CheckDevice(dhpdev)) ReleaseSurfaceParts(pdev);
}

BOOL WINAPI DrvStartBanding(SURFOBJ* pso, POINTL* pptl) {
  PDEV* pdev = CheckSurface(pso);
  return pdev ? StartBands(pdev, pso, pptl, kSurfaceRules) : FALSE;
}

BOOL WINAPI DrvNextBand(SURFOBJ* pso, POINTL* pptl) {
  PDEV* pdev = CheckSurface(pso);
  // RenderAndSendPage goes in as a callback, so NextBand decides when the page is rendered.
  return pdev ? NextBand(pdev, pso, pptl, &RenderAndSendPage) : FALSE;
}

// lm74v's drawing surface: the 8-bit page or band bitmap with the drawing hooks, the band
// split, and the page assembled from the bands.
#include <windows.h>
#include <winddi.h>

#include "lm74_settings.h"
#include "lm74v_entries.h"
#include "lm74v_pdev.h"

namespace lm74::ddi {

// Makes the device's drawing surface from its media settings, releases it, and passes band starts
// and band advances on to the shared steps. The entries share no state but the PDEV, so each one
// first checks its signatures. DrvNextBand hands over ConvertAndSendPage, which turns a finished
// page into printer output.
HSURF WINAPI DrvEnableSurface(DHPDEV dhpdev) {
  PDEV* pdev = CheckDevice(dhpdev);
  if (!pdev) return nullptr;
  // Parts of an earlier surface go first, so enabling the same device again does not leave them
  // behind.
  graphic::ddi::ReleaseSurfaceParts(pdev);
  int32_t user = -1;
  const uint32_t row = FindMediaIndex(pdev->devmode, user);
  int32_t width = 0, height = 0;
  if (!GetPrintableArea(pdev->devmode, row, user, width, height) || width <= 0 || height <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool vertical = pdev->Landscape();
  if (!graphic::ddi::MakeBandSurface(pdev, width, height, vertical, kSurfaceRules)) return nullptr;
  // The diffusion line length depends on the page shape and the orientation.
  if (pdev->devmode.Private.HalftoneMode == 3 &&
      !graphic::ddi::StartDiffusion(pdev, DiffusionLineLength(graphic::ddi::PageShape(pdev), vertical)))
    return nullptr;
  return pdev->surface;
}

VOID WINAPI DrvDisableSurface(DHPDEV dhpdev) {
  if (PDEV* pdev = CheckDevice(dhpdev)) graphic::ddi::ReleaseSurfaceParts(pdev);
}

BOOL WINAPI DrvStartBanding(SURFOBJ* pso, POINTL* pptl) {
  PDEV* pdev = CheckSurface(pso);
  return pdev ? graphic::ddi::StartBands(pdev, pso, pptl, kSurfaceRules) : FALSE;
}

BOOL WINAPI DrvNextBand(SURFOBJ* pso, POINTL* pptl) {
  PDEV* pdev = CheckSurface(pso);
  return pdev ? graphic::ddi::NextBand(pdev, pso, pptl, &ConvertAndSendPage) : FALSE;
}

}  // namespace lm74::ddi

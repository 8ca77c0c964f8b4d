// lm74v's drawing surface: the 8-bit page or band bitmap with the drawing hooks, the band
// split, and the page assembled from the bands.
#include <windows.h>
#include <winddi.h>

#include <cstring>
#include <new>

#include "lm74_settings.h"
#include "lm74v_entries.h"
#include "lm74v_pdev.h"

namespace lm74::ddi {
namespace {

constexpr uint32_t kMaxBands = 16;
// GDI draws through the driver's hooks, which hand every call to the engine.
constexpr FLONG kHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH | HOOK_FILLPATH |
                         HOOK_STROKEANDFILLPATH | HOOK_LINETO | HOOK_COPYBITS;
static_assert(kHooks == 0x5EB);

void Whiten(SURFOBJ* pso) {
  if (pso->pvBits && pso->cjBits) std::memset(pso->pvBits, 255, pso->cjBits);
}

// Copies band b of the surface into the page buffer, row by row: the band's rows are as long
// as the band, the page's are rounded up to 4 bytes.
void CopyBand(PDEV* pdev, const SURFOBJ* pso, uint32_t b, uint32_t extent) {
  auto* page = static_cast<uint8_t*>(GlobalLock(pdev->pageBuffer));
  const auto* band = static_cast<const uint8_t*>(pso->pvScan0);
  const size_t at = static_cast<size_t>(b) * pdev->bands.extent;
  if (!pdev->bands.vertical) {
    for (uint32_t y = 0; y < extent; ++y)
      std::memcpy(page + (at + y) * pdev->pageStride, band + static_cast<ptrdiff_t>(y) * pso->lDelta,
                  static_cast<size_t>(pdev->pageWidth));
  } else {
    for (LONG y = 0; y < pdev->pageHeight; ++y)
      std::memcpy(page + static_cast<size_t>(y) * pdev->pageStride + at,
                  band + static_cast<ptrdiff_t>(y) * pso->lDelta, extent);
  }
  GlobalUnlock(pdev->pageBuffer);
}

}  // namespace

void ReleaseSurface(PDEV* pdev) {
  graphic::ddi::ReleaseSurfaceParts(pdev);
}

HSURF WINAPI DrvEnableSurface(DHPDEV dhpdev) {
  PDEV* pdev = CheckDevice(dhpdev);
  if (!pdev) return nullptr;
  ReleaseSurface(pdev);
  int32_t user = -1;
  const uint32_t row = FindMediaIndex(pdev->devmode, user);
  int32_t width = 0, height = 0;
  if (!GetPrintableArea(pdev->devmode, row, user, width, height) || width <= 0 || height <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  pdev->pageWidth = width;
  pdev->pageHeight = height;
  const bool vertical = pdev->Landscape();
  HBITMAP bitmap = nullptr;
  graphic::ddi::BandPlan plan;
  for (uint32_t n = 1; n <= kMaxBands && !bitmap; ++n) {
    if (!graphic::ddi::PlanBands(static_cast<uint32_t>(width), static_cast<uint32_t>(height), vertical, n, &plan))
      continue;
    plan.stride = plan.bitmap.cx;  // rows exactly as long as the band
    bitmap = EngCreateBitmap(plan.bitmap, plan.stride, BMF_8BPP, BMF_TOPDOWN, nullptr);
  }
  if (!bitmap) return nullptr;
  pdev->surface = reinterpret_cast<HSURF>(bitmap);
  pdev->bands = plan;
  if (!EngAssociateSurface(pdev->surface, pdev->hdev, kHooks)) {
    ReleaseSurface(pdev);
    return nullptr;
  }
  pdev->pageStride = static_cast<size_t>(width);
  if (plan.count > 1) {
    pdev->pageStride = (static_cast<size_t>(width) + 3) & ~size_t{3};
    pdev->pageBuffer = GlobalAlloc(GMEM_FIXED, pdev->pageStride * static_cast<size_t>(height));
    if (!pdev->pageBuffer || !EngMarkBandingSurface(pdev->surface)) {
      ReleaseSurface(pdev);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  if (pdev->devmode.Private.HalftoneMode == 3) {
    pdev->diffusion.reset(new (std::nothrow) graphic::ErrorDiffusion);
    const graphic::PageImage page{nullptr, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                  pdev->pageStride};
    if (!pdev->diffusion || pdev->diffusion->Init(DiffusionLineLength(page, vertical)) != 0) {
      ReleaseSurface(pdev);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  return pdev->surface;
}

VOID WINAPI DrvDisableSurface(DHPDEV dhpdev) {
  if (PDEV* pdev = CheckDevice(dhpdev)) ReleaseSurface(pdev);
}

BOOL WINAPI DrvStartBanding(SURFOBJ* pso, POINTL* pptl) {
  PDEV* pdev = CheckSurface(pso);
  if (!pdev || !pptl) return FALSE;
  if (EngCheckAbort(pso)) return FALSE;
  *pptl = POINTL{0, 0};
  pdev->currentBand = 0;
  // GDI never draws the page buffer's padding columns, and the conversion before reads them:
  // they start white on every page.
  if (pdev->pageBuffer) {
    std::memset(GlobalLock(pdev->pageBuffer), 255, pdev->pageStride * static_cast<size_t>(pdev->pageHeight));
    GlobalUnlock(pdev->pageBuffer);
  }
  Whiten(pso);
  return TRUE;
}

BOOL WINAPI DrvNextBand(SURFOBJ* pso, POINTL* pptl) {
  PDEV* pdev = CheckSurface(pso);
  if (!pdev || !pptl) return FALSE;
  if (EngCheckAbort(pso)) return FALSE;
  const graphic::ddi::BandPlan& plan = pdev->bands;
  if (plan.count < 2 || !pdev->pageBuffer || pdev->currentBand >= plan.count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint32_t b = pdev->currentBand;
  CopyBand(pdev, pso, b, b + 1 == plan.count ? plan.lastExtent : plan.extent);
  if (b + 1 == plan.count) {
    // The whole page is in the buffer: convert and send it, and tell GDI the page is done.
    auto* page = static_cast<uint8_t*>(GlobalLock(pdev->pageBuffer));
    const graphic::PageImage image{page, static_cast<uint32_t>(pdev->pageWidth),
                                   static_cast<uint32_t>(pdev->pageHeight), pdev->pageStride};
    const BOOL sent = ConvertAndSendPage(pdev, pso, image);
    GlobalUnlock(pdev->pageBuffer);
    pdev->currentBand = 0;
    *pptl = POINTL{-1, -1};
    Whiten(pso);
    return sent;
  }
  pdev->currentBand = b + 1;
  Whiten(pso);
  *pptl = graphic::ddi::BandOrigin(plan, pdev->currentBand);
  return TRUE;
}

}  // namespace lm74::ddi

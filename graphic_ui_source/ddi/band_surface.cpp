// The driver's drawing surface: the 8-bit page or band bitmap, the band split, and the page
// assembled from the bands.
#include <windows.h>
#include <winddi.h>

#include <cstring>
#include <new>

#include "ddi/ddi_entries.h"
#include "ddi/pdev.h"
#include "render/render_page.h"

namespace graphic::ddi {
namespace {

constexpr uint32_t kMaxBands = 16;

void Whiten(SURFOBJ* pso) {
  if (pso->pvBits && pso->cjBits) std::memset(pso->pvBits, 255, pso->cjBits);
}

// Copies band b of the surface into the page buffer.
void CopyBand(PDEV* pdev, const SURFOBJ* pso, uint32_t b, uint32_t extent) {
  auto* page = static_cast<uint8_t*>(GlobalLock(pdev->pageBuffer));
  const auto* band = static_cast<const uint8_t*>(pso->pvScan0);
  const size_t at = static_cast<size_t>(b) * pdev->bands.extent;
  if (!pdev->bands.vertical) {
    // Band and page rows share the stride: one block.
    std::memcpy(page + at * pdev->pageStride, band, static_cast<size_t>(extent) * pdev->pageStride);
  } else {
    for (LONG y = 0; y < pdev->pageHeight; ++y)
      std::memcpy(page + static_cast<size_t>(y) * pdev->pageStride + at,
                  band + static_cast<ptrdiff_t>(y) * pso->lDelta, extent);
  }
  GlobalUnlock(pdev->pageBuffer);
}

}  // namespace

void ReleaseSurface(PDEV* pdev) {
  ReleaseSurfaceParts(pdev);
}

}  // namespace graphic::ddi

using namespace graphic::ddi;

HSURF WINAPI DrvEnableSurface(DHPDEV dhpdev) {
  PDEV* pdev = CheckDevice(dhpdev);
  if (!pdev) return nullptr;
  ReleaseSurface(pdev);
  LONG width = 0, height = 0;
  if (!graphic::GetPrintableArea(pdev->devmode, pdev->Context(), pdev->devmode.U16(&graphic::PrivateLayout::MediaIndex),
                                 SelectedUserPaper(pdev->devmode), &width, &height))
    return nullptr;
  pdev->pageWidth = width;
  pdev->pageHeight = height;
  pdev->pageStride = (static_cast<size_t>(width) + 1) & ~size_t{1};
  const bool vertical = pdev->devmode.pub().dmOrientation == DMORIENT_LANDSCAPE;
  HBITMAP bitmap = nullptr;
  BandPlan plan;
  for (uint32_t n = 1; n <= kMaxBands && !bitmap; ++n) {
    if (!PlanBands(static_cast<uint32_t>(width), static_cast<uint32_t>(height), vertical, n, &plan)) continue;
    bitmap = EngCreateBitmap(plan.bitmap, plan.stride, BMF_8BPP, BMF_TOPDOWN, nullptr);
  }
  if (!bitmap) return nullptr;
  pdev->surface = reinterpret_cast<HSURF>(bitmap);
  pdev->bands = plan;
  if (!EngAssociateSurface(pdev->surface, pdev->hdev, 0)) {
    ReleaseSurface(pdev);
    return nullptr;
  }
  if (plan.count > 1) {
    pdev->pageBuffer = GlobalAlloc(GMEM_FIXED, pdev->pageStride * static_cast<size_t>(height));
    if (!pdev->pageBuffer || !EngMarkBandingSurface(pdev->surface)) {
      ReleaseSurface(pdev);
      return nullptr;
    }
  }
  if (graphic::EffectiveHalftoneMode(pdev->settings.HalftoneMode) == 3) {
    pdev->diffusion.reset(new (std::nothrow) graphic::ErrorDiffusion);
    graphic::PageImage page{nullptr, static_cast<uint32_t>(width), static_cast<uint32_t>(height), pdev->pageStride};
    if (!pdev->diffusion || pdev->diffusion->Init(graphic::DiffusionLineLength(page)) != 0) {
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
  Whiten(pso);
  return TRUE;
}

BOOL WINAPI DrvNextBand(SURFOBJ* pso, POINTL* pptl) {
  PDEV* pdev = CheckSurface(pso);
  if (!pdev || !pptl) return FALSE;
  if (EngCheckAbort(pso)) return FALSE;
  const BandPlan& plan = pdev->bands;
  if (plan.count < 2 || !pdev->pageBuffer || pdev->currentBand >= plan.count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint32_t b = pdev->currentBand;
  CopyBand(pdev, pso, b, b + 1 == plan.count ? plan.lastExtent : plan.extent);
  if (b + 1 == plan.count) {
    // The whole page is in the buffer: convert and send it, and tell GDI the page is done.
    auto* page = static_cast<uint8_t*>(GlobalLock(pdev->pageBuffer));
    graphic::PageImage image{page, static_cast<uint32_t>(pdev->pageWidth), static_cast<uint32_t>(pdev->pageHeight),
                             pdev->pageStride};
    const BOOL sent = RenderAndSendPage(pdev, pso, image);
    GlobalUnlock(pdev->pageBuffer);
    pdev->currentBand = 0;
    *pptl = POINTL{-1, -1};
    Whiten(pso);
    return sent;
  }
  pdev->currentBand = b + 1;
  Whiten(pso);
  *pptl = BandOrigin(plan, pdev->currentBand);
  return TRUE;
}

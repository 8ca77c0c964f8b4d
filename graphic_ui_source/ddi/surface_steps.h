// The surface, band and page steps the drivers' shells take alike: the band bitmap and the
// buffer a banded page is assembled in, the diffusion buffer, the band walk, and the page and
// document ends. Where the drivers differ, a SurfaceRules per driver says so; the conversion of
// a finished page and the framing bytes are each driver's own and come in as functions.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "ddi/device_info.h"
#include "ddi/device_record.h"
#include "render/page_image.h"

namespace graphic::ddi {

struct SurfaceRules {
  // The drawing calls the surface hooks; 0 leaves all drawing to the engine.
  FLONG hooks;
  // Whether band rows are exactly as long as the band, rather than the band plan's stride.
  bool exactBandRows;
  // Page rows are rounded up to this many bytes, and to the second in a banded page's buffer.
  size_t pageRowAlign;
  size_t bandedPageRowAlign;
  // Whether a page buffer that cannot be made is reported as ERROR_NOT_ENOUGH_MEMORY rather than
  // with the failing call's own error.
  bool bufferFailureIsNoMemory;
  // Whether the page buffer is whitened when banding starts: GDI never draws its padding
  // columns, and a conversion that reads them wants them white on every page.
  bool whitenPageBuffer;
  // Whether DrvSendPage refuses a surface without width or height.
  bool sendPageNeedsExtent;
};

// A finished page converted and written for the device; FALSE when that failed.
template <typename Device>
using PageSender = BOOL (*)(Device* pdev, SURFOBJ* pso, const PageImage& page);

// One framing byte of the plain printer stream written for the device.
template <typename Device>
using FramingWriter = void (*)(Device* pdev, uint8_t byte);

inline void WhitenSurface(SURFOBJ* pso) {
  if (pso->pvBits && pso->cjBits) std::memset(pso->pvBits, 255, pso->cjBits);
}

// DrvEnableSurface after the printable area is known: the 8-bit band bitmap in the fewest bands
// (up to 16) it can be made in, associated with the device, and for more than one band the page
// buffer, with the engine told the surface is banded. FALSE with everything made released again.
template <typename Device>
BOOL MakeBandSurface(Device* pdev, LONG width, LONG height, bool vertical, const SurfaceRules& rules) {
  constexpr uint32_t kMaxBands = 16;
  auto alignUp = [](LONG n, size_t align) { return (static_cast<size_t>(n) + align - 1) / align * align; };
  pdev->pageWidth = width;
  pdev->pageHeight = height;
  pdev->pageStride = alignUp(width, rules.pageRowAlign);
  HBITMAP bitmap = nullptr;
  BandPlan plan;
  for (uint32_t n = 1; n <= kMaxBands && !bitmap; ++n) {
    if (!PlanBands(static_cast<uint32_t>(width), static_cast<uint32_t>(height), vertical, n, &plan)) continue;
    if (rules.exactBandRows) plan.stride = plan.bitmap.cx;
    bitmap = EngCreateBitmap(plan.bitmap, plan.stride, BMF_8BPP, BMF_TOPDOWN, nullptr);
  }
  if (!bitmap) return FALSE;
  pdev->surface = reinterpret_cast<HSURF>(bitmap);
  pdev->bands = plan;
  if (!EngAssociateSurface(pdev->surface, pdev->hdev, rules.hooks)) {
    ReleaseSurfaceParts(pdev);
    return FALSE;
  }
  if (plan.count > 1) {
    pdev->pageStride = alignUp(width, rules.bandedPageRowAlign);
    pdev->pageBuffer = GlobalAlloc(GMEM_FIXED, pdev->pageStride * static_cast<size_t>(height));
    if (!pdev->pageBuffer || !EngMarkBandingSurface(pdev->surface)) {
      ReleaseSurfaceParts(pdev);
      if (rules.bufferFailureIsNoMemory) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  }
  return TRUE;
}

// The device's page as the conversion sees it, without its pixels.
template <typename Device>
PageImage PageShape(const Device* pdev) {
  return PageImage{nullptr, static_cast<uint32_t>(pdev->pageWidth), static_cast<uint32_t>(pdev->pageHeight),
                   pdev->pageStride};
}

// The error-diffusion buffer for lines of lineLength; FALSE (ERROR_NOT_ENOUGH_MEMORY) with the
// surface released when it cannot be made.
template <typename Device>
BOOL StartDiffusion(Device* pdev, size_t lineLength) {
  pdev->diffusion.reset(new (std::nothrow) ErrorDiffusion);
  if (!pdev->diffusion || pdev->diffusion->Init(lineLength) != 0) {
    ReleaseSurfaceParts(pdev);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

// DrvStartBanding on a checked record: the first band, on a white surface.
template <typename Device>
BOOL StartBands(Device* pdev, SURFOBJ* pso, POINTL* pptl, const SurfaceRules& rules) {
  if (!pptl) return FALSE;
  if (EngCheckAbort(pso)) return FALSE;
  *pptl = POINTL{0, 0};
  pdev->currentBand = 0;
  if (rules.whitenPageBuffer && pdev->pageBuffer) {
    std::memset(GlobalLock(pdev->pageBuffer), 255, pdev->pageStride * static_cast<size_t>(pdev->pageHeight));
    GlobalUnlock(pdev->pageBuffer);
  }
  WhitenSurface(pso);
  return TRUE;
}

// Copies band b (extent rows or columns) of the surface into the page buffer. Band rows may be
// shorter than the page's, never longer.
template <typename Device>
void CopyBandToPage(Device* pdev, const SURFOBJ* pso, uint32_t b, uint32_t extent) {
  auto* page = static_cast<uint8_t*>(GlobalLock(pdev->pageBuffer));
  const auto* band = static_cast<const uint8_t*>(pso->pvScan0);
  const size_t at = static_cast<size_t>(b) * pdev->bands.extent;
  if (!pdev->bands.vertical) {
    const size_t rowBytes = static_cast<size_t>(pso->lDelta) < pdev->pageStride ? static_cast<size_t>(pso->lDelta)
                                                                                 : pdev->pageStride;
    if (rowBytes == pdev->pageStride) {
      // Band and page rows share the stride: one block.
      std::memcpy(page + at * pdev->pageStride, band, static_cast<size_t>(extent) * pdev->pageStride);
    } else {
      for (uint32_t y = 0; y < extent; ++y)
        std::memcpy(page + (at + y) * pdev->pageStride, band + static_cast<ptrdiff_t>(y) * pso->lDelta, rowBytes);
    }
  } else {
    for (LONG y = 0; y < pdev->pageHeight; ++y)
      std::memcpy(page + static_cast<size_t>(y) * pdev->pageStride + at,
                  band + static_cast<ptrdiff_t>(y) * pso->lDelta, extent);
  }
  GlobalUnlock(pdev->pageBuffer);
}

// DrvNextBand on a checked record: the band drawn is copied into the page; after the last one
// the page is sent and *pptl is (-1, -1), which tells GDI the page is done. FALSE
// (ERROR_INVALID_PARAMETER) when the surface is not banded or the bands are used up.
template <typename Device>
BOOL NextBand(Device* pdev, SURFOBJ* pso, POINTL* pptl, PageSender<Device> send) {
  if (!pptl) return FALSE;
  if (EngCheckAbort(pso)) return FALSE;
  const BandPlan& plan = pdev->bands;
  if (plan.count < 2 || !pdev->pageBuffer || pdev->currentBand >= plan.count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint32_t b = pdev->currentBand;
  CopyBandToPage(pdev, pso, b, b + 1 == plan.count ? plan.lastExtent : plan.extent);
  if (b + 1 == plan.count) {
    PageImage image = PageShape(pdev);
    image.pixels = static_cast<uint8_t*>(GlobalLock(pdev->pageBuffer));
    const BOOL sent = send(pdev, pso, image);
    GlobalUnlock(pdev->pageBuffer);
    pdev->currentBand = 0;
    *pptl = POINTL{-1, -1};
    WhitenSurface(pso);
    return sent;
  }
  pdev->currentBand = b + 1;
  WhitenSurface(pso);
  *pptl = BandOrigin(plan, pdev->currentBand);
  return TRUE;
}

// DrvSendPage on a checked record: the surface is the page. FALSE (ERROR_INVALID_PARAMETER)
// when it has no bits to send.
template <typename Device>
BOOL SendSurfacePage(Device* pdev, SURFOBJ* pso, const SurfaceRules& rules, PageSender<Device> send) {
  if (!(pdev->docFlags & kPageStarted)) ++pdev->pageCounter;
  const PageImage page{static_cast<uint8_t*>(pso->pvScan0), static_cast<uint32_t>(pso->sizlBitmap.cx),
                       static_cast<uint32_t>(pso->sizlBitmap.cy), static_cast<size_t>(pso->lDelta)};
  const bool noExtent = rules.sendPageNeedsExtent && (pso->sizlBitmap.cx <= 0 || pso->sizlBitmap.cy <= 0);
  if (!page.pixels || pso->lDelta <= 0 || noExtent) {
    pdev->docFlags &= ~kPageStarted;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return send(pdev, pso, page);
}

// DrvEndDoc on a checked record: the plain stream ends with 1A. FALSE when a write of the
// document failed.
template <typename Device>
BOOL EndDocument(Device* pdev, FramingWriter<Device> writeFraming) {
  if (!pdev->UseMonitor()) writeFraming(pdev, 0x1A);
  pdev->docFlags = 0;
  return pdev->WriteFailed() ? FALSE : TRUE;
}

}  // namespace graphic::ddi

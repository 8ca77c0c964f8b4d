// The drawing hooks: GDI's drawing reaches the driver and is handed to the engine, stretch
// blits always in black-on-white mode and bit copies as stretch blits with the device's colour
// adjustment. The brush realisation keeps a record that nothing in the driver reads.
#include <windows.h>
#include <winddi.h>
#include <winddi_draw.h>

#include <cstring>

#include "lm74v_entries.h"
#include "lm74v_pdev.h"

namespace lm74::ddi {
namespace {

// A device of this driver behind a surface, without reporting anything when it is not one.
PDEV* DeviceOf(const SURFOBJ* so) {
  if (!so || !so->dhpdev) return nullptr;
  auto* pdev = reinterpret_cast<PDEV*>(so->dhpdev);
  if (std::memcmp(pdev->signatureHead, kDeviceSignature, 4) != 0 ||
      std::memcmp(pdev->signatureTail, kDeviceSignature, 4) != 0)
    return nullptr;
  return pdev;
}

// The head of the realised brush record; the colour table and the pattern rows follow it.
struct RealizedBrush {
  ULONG cx;
  ULONG cy;
  ULONG iBitmapFormat;
  ULONG cColors;
  ULONG cjRow;   // 32-bit aligned
  ULONG cjBits;  // 0 for a hatch
};

ULONG BitsPerPixel(ULONG format) {
  switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_16BPP: return 16;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    default: return 0;
  }
}

// A brush pattern is small; anything near this is not one.
constexpr uint64_t kMaxBrushBytes = uint64_t{1} << 24;

}  // namespace

BOOL WINAPI DrvRealizeBrush(BRUSHOBJ* pbo, SURFOBJ* psoTarget, SURFOBJ* psoPattern, SURFOBJ* psoMask,
                            XLATEOBJ* pxlo, ULONG iHatch) {
  (void)psoMask;
  if (!CheckSurface(psoTarget)) return FALSE;
  if (!pbo || !psoPattern) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ULONG bpp = BitsPerPixel(psoPattern->iBitmapFormat);
  const LONG cx = psoPattern->sizlBitmap.cx, cy = psoPattern->sizlBitmap.cy;
  if (bpp == 0 || cx <= 0 || cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool hatch = iHatch < HS_DDI_MAX;
  const uint64_t row = (uint64_t{bpp} * static_cast<uint64_t>(cx) + 31) / 32 * 4;
  const uint64_t bits = hatch ? 0 : row * static_cast<uint64_t>(cy);
  const ULONG colors = bpp <= 8 ? (1u << bpp) : 0;
  const uint64_t total = sizeof(RealizedBrush) + uint64_t{colors} * sizeof(ULONG) + bits;
  const uint64_t source = (uint64_t{bpp} * static_cast<uint64_t>(cx) + 7) / 8;
  const uint64_t sourceStride = psoPattern->lDelta < 0 ? uint64_t(-int64_t{psoPattern->lDelta})
                                                       : uint64_t(psoPattern->lDelta);
  if (total > kMaxBrushBytes || (!hatch && (!psoPattern->pvScan0 || sourceStride < source))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* record = static_cast<uint8_t*>(BRUSHOBJ_pvAllocRbrush(pbo, static_cast<ULONG>(total)));
  if (!record) return FALSE;
  const RealizedBrush head{static_cast<ULONG>(cx), static_cast<ULONG>(cy), psoPattern->iBitmapFormat, colors,
                           static_cast<ULONG>(row), static_cast<ULONG>(bits)};
  std::memcpy(record, &head, sizeof head);
  uint8_t* at = record + sizeof head;
  for (ULONG i = 0; i < colors; ++i, at += sizeof(ULONG)) {
    const ULONG c = XLATEOBJ_iXlate(pxlo, i);
    std::memcpy(at, &c, sizeof c);
  }
  for (LONG y = 0; bits && y < cy; ++y)
    std::memcpy(at + static_cast<size_t>(y) * row,
                static_cast<const uint8_t*>(psoPattern->pvScan0) + static_cast<ptrdiff_t>(y) * psoPattern->lDelta,
                source);
  return TRUE;
}

BOOL WINAPI DrvStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                          POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
  return EngStrokePath(pso, ppo, pco, pxo, pbo, pptlBrushOrg, plineattrs, mix);
}

BOOL WINAPI DrvFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                        FLONG flOptions) {
  return EngFillPath(pso, ppo, pco, pbo, pptlBrushOrg, mix, flOptions);
}

BOOL WINAPI DrvStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                 LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                 FLONG flOptions) {
  return EngStrokeAndFillPath(pso, ppo, pco, pxo, pboStroke, plineattrs, pboFill, pptlBrushOrg, mixFill, flOptions);
}

BOOL WINAPI DrvBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                      RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                      ROP4 rop4) {
  return EngBitBlt(psoTrg, psoSrc, psoMask, pco, pxlo, prclTrg, pptlSrc, pptlMask, pbo, pptlBrush, rop4);
}

BOOL WINAPI DrvStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                          COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                          POINTL* pptlMask, ULONG iMode) {
  (void)iMode;  // the driver's own halftoning follows; GDI's would come twice
  return EngStretchBlt(psoDest, psoSrc, psoMask, pco, pxlo, pca, pptlHTOrg, prclDest, prclSrc, pptlMask,
                       BLACKONWHITE);
}

BOOL WINAPI DrvCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                        POINTL* pptlSrc) {
  if (!psoDest || !psoSrc || !prclDest || !pptlSrc) return FALSE;
  RECTL source{pptlSrc->x, pptlSrc->y, static_cast<LONG>(int64_t{pptlSrc->x} + prclDest->right - prclDest->left),
               static_cast<LONG>(int64_t{pptlSrc->y} + prclDest->bottom - prclDest->top)};
  // A rectangle reaching past the source is cut to the source's size in both directions at
  // once (and the copy then stretches), as callers of this driver have always seen it.
  if (source.right > psoSrc->sizlBitmap.cx || source.bottom > psoSrc->sizlBitmap.cy) {
    source.right = psoSrc->sizlBitmap.cx;
    source.bottom = psoSrc->sizlBitmap.cy;
  }
  // Either surface may be the device's: a copy out of the device into a memory bitmap has no
  // device on its destination.
  PDEV* pdev = DeviceOf(psoDest);
  if (!pdev) pdev = DeviceOf(psoSrc);
  COLORADJUSTMENT* adjustment = pdev ? &pdev->devmode.Private.ColorAdjustment : nullptr;
  POINTL origin{0, 0};
  return EngStretchBlt(psoDest, psoSrc, nullptr, pco, pxlo, adjustment, &origin, prclDest, &source, nullptr,
                       BLACKONWHITE);
}

BOOL WINAPI DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                       RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  return EngTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}

BOOL WINAPI DrvLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2,
                      RECTL* prclBounds, MIX mix) {
  return EngLineTo(pso, pco, pbo, x1, y1, x2, y2, prclBounds, mix);
}

}  // namespace lm74::ddi

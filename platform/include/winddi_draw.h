// The engine's drawing services a graphics driver forwards GDI's drawing calls to (EngBitBlt,
// EngStretchBlt, EngCopyBits, EngTextOut, EngLineTo and the path calls), the brush and colour
// translation helpers, and the drawing objects GDI hands to a driver's hooks. Layouts are
// Windows' x64 ones.
#pragma once

#include <windef.h>
#include <wingdi.h>
#include <winddi.h>

// ---- Fixed-point coordinates and line attributes -------------------------------------------

typedef LONG FIX;  // 28.4 fixed point
typedef struct _POINTFIX {
  FIX x;
  FIX y;
} POINTFIX, *PPOINTFIX;

typedef union _FLOAT_LONG {
  FLOAT e;
  LONG l;
} FLOAT_LONG, *PFLOAT_LONG;

#define LA_GEOMETRIC 0x00000001
#define LA_ALTERNATE 0x00000002
#define LA_STARTGAP 0x00000004
#define LA_STYLED 0x00000008

struct _LINEATTRS {
  FLONG fl;
  ULONG iJoin;
  ULONG iEndCap;
  FLOAT_LONG elWidth;
  FLOAT eMiterLimit;
  ULONG cstyle;
  PFLOAT_LONG pstyle;
  FLOAT_LONG elStyleState;
};

// Path fill modes (EngFillPath flOptions).
#define FP_ALTERNATEMODE 1
#define FP_WINDINGMODE 2

// ---- Text ------------------------------------------------------------------------------------

typedef ULONG_PTR HGLYPH;
typedef union _GLYPHDEF GLYPHDEF;
typedef struct _GLYPHPOS {
  HGLYPH hg;
  GLYPHDEF* pgdf;
  POINTL ptl;  // the glyph's origin on the surface: the left end of its base line
} GLYPHPOS, *PGLYPHPOS;

struct _STROBJ {
  ULONG cGlyphs;
  FLONG flAccel;
  ULONG ulCharInc;
  RECTL rclBkGround;
  GLYPHPOS* pgp;
  LPWSTR pwszOrg;
};

struct _FONTOBJ {
  ULONG iUniq;
  ULONG iFace;
  ULONG cxMax;
  FLONG flFontType;
  ULONG_PTR iTTUniq;
  ULONG_PTR iFile;
  SIZE sizLogResPpi;
  ULONG ulStyleSize;
  PVOID pvConsumer;
  PVOID pvProducer;
};

#ifdef __cplusplus
static_assert(sizeof(LINEATTRS) == 40, "LINEATTRS layout");
static_assert(sizeof(GLYPHPOS) == 24, "GLYPHPOS layout");
static_assert(sizeof(STROBJ) == 48, "STROBJ layout");
static_assert(sizeof(FONTOBJ) == 64, "FONTOBJ layout");
#endif

// ---- Colour translation ----------------------------------------------------------------------

#define XO_TRIVIAL 0x00000001
#define XO_TABLE 0x00000002
#define XO_TO_MONO 0x00000004

// Stretch modes (EngStretchBlt iMode) and foreground mixes (the low byte of a MIX), where
// wingdi.h has not given them.
#ifndef BLACKONWHITE
#define BLACKONWHITE 1
#endif
#ifndef WHITEONBLACK
#define WHITEONBLACK 2
#endif
#ifndef COLORONCOLOR
#define COLORONCOLOR 3
#endif
#ifndef HALFTONE
#define HALFTONE 4
#endif
#ifndef R2_BLACK
#define R2_BLACK 1
#endif
#ifndef R2_NOP
#define R2_NOP 11
#endif
#ifndef R2_COPYPEN
#define R2_COPYPEN 13
#endif
#ifndef R2_WHITE
#define R2_WHITE 16
#endif

// Hatch styles below this are the standard hatches (DrvRealizeBrush iHatch).
#define HS_DDI_MAX 6

// ---- Engine services -------------------------------------------------------------------------

// The colour index the translation gives for a source colour: iColor itself for no translation
// or a trivial one, the table's entry for a table; 0xFFFFFFFF for an index past the table.
ENGAPI ULONG WINAPI XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor);

// A block of cj bytes (zeroed) that the engine keeps with the brush as its realisation, also
// stored in pbo->pvRbrush; a later call for the same brush replaces the block. NULL when the
// memory cannot be had (ERROR_NOT_ENOUGH_MEMORY) or pbo is NULL.
ENGAPI PVOID WINAPI BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj);

// Paths, in 28.4 fixed point. A path is made of figures, each a start point and lines.
ENGAPI PATHOBJ* WINAPI EngCreatePath();
ENGAPI VOID WINAPI EngDeletePath(PATHOBJ* ppo);
ENGAPI BOOL WINAPI PATHOBJ_bMoveTo(PATHOBJ* ppo, POINTFIX ptfx);
ENGAPI BOOL WINAPI PATHOBJ_bPolyLineTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx);
ENGAPI BOOL WINAPI PATHOBJ_bCloseFigure(PATHOBJ* ppo);

// The drawing calls. The engine draws into 8-bit surfaces, whose colour indices are greys
// (0 black .. 255 white), in the surface's own coordinates, clipped to the surface and to the
// clip object's bounds. A brush draws with its solid colour (a pattern brush as black). Each
// returns TRUE when the call was carried out, FALSE with ERROR_INVALID_PARAMETER for a missing
// surface or rectangle, an unsupported format or raster operation (ERROR_NOT_SUPPORTED).

// Raster operations: SRCCOPY, SRCAND, SRCPAINT, NOTSRCCOPY, PATCOPY, the pattern AND, BLACKNESS,
// WHITENESS, DSTINVERT and the no-op; the mask is not used.
ENGAPI BOOL WINAPI EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                             RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                             ROP4 rop4);
ENGAPI BOOL WINAPI EngCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                               POINTL* pptlSrc);
// Scales prclSrc of the source onto prclDest by nearest pixel centres (a reversed rectangle
// mirrors). The source rectangle must lie in the source surface. Every mode copies the colours.
ENGAPI BOOL WINAPI EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                                 COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc,
                                 POINTL* pptlMask, ULONG iMode);
// Text in the engine's built-in 5 x 7 font: each character of pstro->pwszOrg in a cell whose
// pixels are as tall as the background rectangle's height / 7 (at least 1), its bottom on the
// glyph's base line. prclOpaque is filled with pboOpaque first.
ENGAPI BOOL WINAPI EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                              RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
// A one-pixel line, both ends drawn. R2_NOP draws nothing, R2_BLACK and R2_WHITE their colour.
ENGAPI BOOL WINAPI EngLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2,
                             RECTL* prclBounds, MIX mix);
// The path's lines, as wide as the line attributes say (a cosmetic line is one pixel).
ENGAPI BOOL WINAPI EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                                 POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix);
// The inside of the path's figures (closed), the pixels whose centres lie inside by the
// alternate or winding rule.
ENGAPI BOOL WINAPI EngFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg,
                               MIX mix, FLONG flOptions);
ENGAPI BOOL WINAPI EngStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo,
                                        BRUSHOBJ* pboStroke, LINEATTRS* plineattrs, BRUSHOBJ* pboFill,
                                        POINTL* pptlBrushOrg, MIX mixFill, FLONG flOptions);

// The engine's own drawing into a surface: what GDI does for a driver that hooks nothing. Only
// 8-bit grey surfaces (0 black .. 255 white, the grey palette of the printer drivers) are drawn.
// Coordinates are the page's; origin says where the surface's top-left pixel lies on the page,
// so a banded page is drawn band by band with the same calls. Everything is clipped to the
// surface (and to clip, when given, in page coordinates).
#pragma once

#include <winddi.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// The layer's other components and the tests use these.
#define PLATFORM_ENGINE_API __attribute__((visibility("default")))

namespace platform::engine {

struct DrawTarget {
  SURFOBJ* so = nullptr;
  POINTL origin{0, 0};
  const RECTL* clip = nullptr;
};

// The grey a colour 0x00BBGGRR prints as (luminance, rounded).
PLATFORM_ENGINE_API uint8_t GreyOfColor(uint32_t colorref);

// Fills [left, right) x [top, bottom) with grey.
PLATFORM_ENGINE_API void FillRectGrey(const DrawTarget& t, const RECTL& r, uint8_t grey);
// A line from (x0, y0) to (x1, y1), both ends drawn, width pixels wide (at least 1).
PLATFORM_ENGINE_API void DrawLineGrey(const DrawTarget& t, LONG x0, LONG y0, LONG x1, LONG y1, uint8_t grey, LONG width);
// The outline of a rectangle, the inside untouched; width pixels inward.
PLATFORM_ENGINE_API void FrameRectGrey(const DrawTarget& t, const RECTL& r, uint8_t grey, LONG width);

// A source picture of 1, 4, 8, 24 or 32 bits a pixel. rowStride is the distance in bytes from a
// row to the row below it (negative for bottom-up pictures, with bits pointing at the top row).
// palette (0x00RRGGBB as in RGBQUAD) gives the colours of 1, 4 and 8-bit pictures; without one an
// 8-bit picture is taken as grey.
struct SourceImage {
  const uint8_t* bits = nullptr;
  LONG width = 0;
  LONG height = 0;
  ptrdiff_t rowStride = 0;
  int bitsPerPixel = 8;
  const uint32_t* paletteRgb = nullptr;
  uint32_t paletteCount = 0;
};

// The grey of a source pixel (inside the picture; callers check the bounds).
PLATFORM_ENGINE_API uint8_t SourceGrey(const SourceImage& src, LONG x, LONG y);

// How source pixels combine with the surface.
enum class BlitOp : uint8_t {
  kCopy,     // SRCCOPY
  kAnd,      // SRCAND: the darker stays (black on white paper)
  kPaint,    // SRCPAINT: the lighter stays
  kInvert,   // NOTSRCCOPY
};

// Copies src's rectangle (sx, sy, sw, sh) onto the page rectangle dst, scaled by nearest pixel
// centres; a negative width or height in either mirrors. FALSE for a source rectangle outside
// the picture or a picture without bits.
PLATFORM_ENGINE_API bool StretchBlitGrey(const DrawTarget& t, const RECTL& dst, const SourceImage& src, LONG sx, LONG sy,
                     LONG sw, LONG sh, BlitOp op);

// Text in the engine's built-in 5 x 7 font, each font pixel scale x scale page pixels, one
// empty column between characters; (x, y) is the top-left of the first cell. Characters the
// font lacks print as an empty box; lower case prints as upper case. Returns the advance.
PLATFORM_ENGINE_API LONG TextOutGrey(const DrawTarget& t, LONG x, LONG y, std::u16string_view text, uint8_t grey, LONG scale);
// The cell the font takes per character at a scale (width includes the gap).
inline LONG FontCellWidth(LONG scale) { return 6 * scale; }
inline LONG FontCellHeight(LONG scale) { return 7 * scale; }

// The 7 rows of a character's glyph, bit 4 the leftmost of 5 columns; nullptr when the font has
// none.
PLATFORM_ENGINE_API const uint8_t* Glyph(char16_t c);

}  // namespace platform::engine

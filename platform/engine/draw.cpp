// The engine's drawing into 8-bit grey surfaces, in page coordinates through the band origin.
#include "engine/draw.h"

#include <algorithm>
#include <cstdlib>

namespace platform::engine {

// Draws fills, lines, frames, scaled pictures and text into an 8-bit grey surface, clipping as it
// goes. Lines, frames and glyph pixels are broken down into rectangles for FillRectGrey; it and
// StretchBlitGrey are the two places that write pixels. Both first ask Bounds for the visible page
// rectangle and then address memory through Pixel, which does no checking, so their loops must
// stay within those bounds. Colours become grey through one luminance formula, whether they come
// from a COLORREF, a palette or a true-colour source.
const uint8_t* GlyphOrBox(char16_t c);

namespace {

// The page rectangle the target may be drawn in: the surface at its origin, within the clip.
bool Bounds(const DrawTarget& t, RECTL* out) {
  // Pixel addresses one byte per pixel, so a surface of another depth is refused here and drawing
  // on it becomes a no-op.
  if (!t.so || !t.so->pvScan0 || t.so->iBitmapFormat != BMF_8BPP) return false;
  RECTL b{t.origin.x, t.origin.y, t.origin.x + t.so->sizlBitmap.cx, t.origin.y + t.so->sizlBitmap.cy};
  if (t.clip) {
    b.left = std::max(b.left, t.clip->left);
    b.top = std::max(b.top, t.clip->top);
    b.right = std::min(b.right, t.clip->right);
    b.bottom = std::min(b.bottom, t.clip->bottom);
  }
  *out = b;
  return b.left < b.right && b.top < b.bottom;
}

uint8_t* Pixel(const DrawTarget& t, LONG x, LONG y) {
  auto* scan0 = static_cast<uint8_t*>(t.so->pvScan0);
  // The row offset is computed in ptrdiff_t because lDelta is negative for a bottom-up surface and
  // the product may exceed 32 bits.
  return scan0 + static_cast<ptrdiff_t>(y - t.origin.y) * t.so->lDelta + (x - t.origin.x);
}

uint8_t Combine(uint8_t dst, uint8_t src, BlitOp op) {
  switch (op) {
    case BlitOp::kCopy: return src;
    case BlitOp::kAnd: return std::min(dst, src);
    case BlitOp::kPaint: return std::max(dst, src);
    case BlitOp::kInvert: return static_cast<uint8_t>(255 - src);
  }
  return src;
}

uint8_t GreyOfRgb(uint32_t r, uint32_t g, uint32_t b) {
  // The weights add up to 1000 and the 500 rounds: pure red gives (255 * 299 + 500) / 1000 = 76,
  // white exactly 255.
  return static_cast<uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

}  // namespace

uint8_t GreyOfColor(uint32_t colorref) {
  return GreyOfRgb(colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF);
}

void FillRectGrey(const DrawTarget& t, const RECTL& r, uint8_t grey) {
  RECTL b;
  if (!Bounds(t, &b)) return;
  // Edges given in reverse order are put right while clipping.
  const LONG left = std::max(b.left, std::min(r.left, r.right));
  const LONG right = std::min(b.right, std::max(r.left, r.right));
  const LONG top = std::max(b.top, std::min(r.top, r.bottom));
  const LONG bottom = std::min(b.bottom, std::max(r.top, r.bottom));
  for (LONG y = top; y < bottom; ++y)
    if (left < right) std::fill(Pixel(t, left, y), Pixel(t, left, y) + (right - left), grey);
}

void DrawLineGrey(const DrawTarget& t, LONG x0, LONG y0, LONG x1, LONG y1, uint8_t grey, LONG width) {
  if (width < 1) width = 1;
  // An odd width is centred on the line, an even one leans right and down: width 3 covers -1 to
  // +1, width 2 covers 0 to +1.
  const LONG half = (width - 1) / 2;
  // Bresenham over the longer axis; each step stamps a width x width square.
  int64_t dx = std::llabs(static_cast<int64_t>(x1) - x0), dy = -std::llabs(static_cast<int64_t>(y1) - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx + dy;
  int64_t x = x0, y = y0;
  for (;;) {
    const LONG px = static_cast<LONG>(x) - half, py = static_cast<LONG>(y) - half;
    FillRectGrey(t, RECTL{px, py, px + width, py + width}, grey);
    if (x == x1 && y == y1) break;
    // Both tests use the error from before this step, so one pass can move on both axes, which is
    // the diagonal step.
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void FrameRectGrey(const DrawTarget& t, const RECTL& r, uint8_t grey, LONG width) {
  if (width < 1) width = 1;
  const LONG left = std::min(r.left, r.right), right = std::max(r.left, r.right);
  const LONG top = std::min(r.top, r.bottom), bottom = std::max(r.top, r.bottom);
  // The min and max keep each strip within the rectangle, so a width larger than the rectangle
  // fills it and does not spill out.
  FillRectGrey(t, RECTL{left, top, right, std::min(bottom, top + width)}, grey);
  FillRectGrey(t, RECTL{left, std::max(top, bottom - width), right, bottom}, grey);
  FillRectGrey(t, RECTL{left, top, std::min(right, left + width), bottom}, grey);
  FillRectGrey(t, RECTL{std::max(left, right - width), top, right, bottom}, grey);
}

uint8_t SourceGrey(const SourceImage& src, LONG x, LONG y) {
  const uint8_t* row = src.bits + static_cast<ptrdiff_t>(y) * src.rowStride;
  uint32_t index = 0;
  switch (src.bitsPerPixel) {
    // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 shifted right by 5.
    case 1: index = (row[x / 8] >> (7 - x % 8)) & 1; break;
    case 4: index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF; break;
    case 8: index = row[x]; break;
    case 24: {
      const uint8_t* p = row + static_cast<ptrdiff_t>(x) * 3;  // blue, green, red
      return GreyOfRgb(p[2], p[1], p[0]);
    }
    case 32: {
      const uint8_t* p = row + static_cast<ptrdiff_t>(x) * 4;
      return GreyOfRgb(p[2], p[1], p[0]);
    }
    default: return 255;
  }
  if (src.paletteRgb && index < src.paletteCount) {
    const uint32_t c = src.paletteRgb[index];
    return GreyOfRgb((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
  }
  if (src.bitsPerPixel == 8) return static_cast<uint8_t>(index);
  if (src.bitsPerPixel == 1) return index ? 255 : 0;
  // Spreads the 4-bit index over the whole range, as 15 * 17 = 255.
  return static_cast<uint8_t>(index * 17);
}

bool StretchBlitGrey(const DrawTarget& t, const RECTL& dst, const SourceImage& src, LONG sx, LONG sy,
                     LONG sw, LONG sh, BlitOp op) {
  if (!src.bits || src.width <= 0 || src.height <= 0) return false;
  // A negative extent mirrors along that axis.
  bool mirrorX = (sw < 0) != (dst.right < dst.left);
  bool mirrorY = (sh < 0) != (dst.bottom < dst.top);
  // A negative extent runs left from sx: sx = 20 with sw = -20 becomes columns 0 to 19, and
  // mirrorX already holds the direction.
  if (sw < 0) {
    sx += sw;
    sw = -sw;
  }
  if (sh < 0) {
    sy += sh;
    sh = -sh;
  }
  if (sw == 0 || sh == 0 || sx < 0 || sy < 0 || sx > src.width - sw || sy > src.height - sh) return false;
  RECTL b;
  if (!Bounds(t, &b)) return true;
  const LONG dl = std::min(dst.left, dst.right), dr = std::max(dst.left, dst.right);
  const LONG dt = std::min(dst.top, dst.bottom), db = std::max(dst.top, dst.bottom);
  const int64_t dw = dr - dl, dh = db - dt;
  if (dw == 0 || dh == 0) return true;
  // Only the loop limits are clipped; the scaling below still counts from the unclipped dl and dt,
  // so neighbouring bands of a page line up.
  const LONG left = std::max(b.left, dl), right = std::min(b.right, dr);
  const LONG top = std::max(b.top, dt), bottom = std::min(b.bottom, db);
  for (LONG y = top; y < bottom; ++y) {
    // The source pixel whose centre maps nearest to this pixel's centre.
    int64_t fy = ((2 * static_cast<int64_t>(y - dt) + 1) * sh) / (2 * dh);
    if (mirrorY) fy = sh - 1 - fy;
    uint8_t* out = Pixel(t, left, y);
    for (LONG x = left; x < right; ++x, ++out) {
      // Shrinking 4 columns to 2 picks 1 and 3; stretching 2 to 4 picks 0, 0, 1, 1.
      int64_t fx = ((2 * static_cast<int64_t>(x - dl) + 1) * sw) / (2 * dw);
      if (mirrorX) fx = sw - 1 - fx;
      *out = Combine(*out, SourceGrey(src, sx + static_cast<LONG>(fx), sy + static_cast<LONG>(fy)), op);
    }
  }
  return true;
}

LONG TextOutGrey(const DrawTarget& t, LONG x, LONG y, std::u16string_view text, uint8_t grey, LONG scale) {
  if (scale < 1) scale = 1;
  LONG cx = x;
  for (char16_t c : text) {
    const uint8_t* rows = GlyphOrBox(c);
    for (LONG row = 0; row < 7; ++row)
      for (LONG col = 0; col < 5; ++col)
        if (rows[row] & (0x10 >> col))
          FillRectGrey(t, RECTL{cx + col * scale, y + row * scale, cx + (col + 1) * scale, y + (row + 1) * scale},
                       grey);
    cx += FontCellWidth(scale);
  }
  return cx - x;
}

}  // namespace platform::engine

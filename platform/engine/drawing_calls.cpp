// The engine's drawing calls that graphics drivers forward GDI's drawing to, over the engine's
// own drawing into 8-bit grey surfaces; the brush realisation blocks and colour translation.
#include <windows.h>
#include <winddi_draw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "engine/draw.h"
#include "testing/engine_drawing_control.h"

namespace platform::engine {
namespace {

// Coordinates beyond this are refused rather than walked pixel by pixel.
constexpr int64_t kMaxCoordinate = int64_t{1} << 24;

struct BrushBlocks {
  std::mutex lock;  // guards blocks
  std::map<const BRUSHOBJ*, std::unique_ptr<uint8_t[]>> blocks;
};
BrushBlocks& Brushes() {
  static BrushBlocks* b = new BrushBlocks;  // outlives every module's static destructors
  return *b;
}

// A path as the engine keeps it behind its PATHOBJ.
struct Path {
  // Must stay the first member: callers hold a pointer to po, and PathOf casts it back to the
  // whole Path.
  PATHOBJ po{};
  // Points are in 28.4 fixed point. The closed flag matters to stroking; filling joins the ends of
  // each figure regardless.
  struct Figure {
    std::vector<POINTFIX> points;
    bool closed = false;
  };
  std::vector<Figure> figures;
};
Path* PathOf(PATHOBJ* ppo) { return reinterpret_cast<Path*>(ppo); }
static_assert(offsetof(Path, po) == 0);

std::atomic<ULONG> lastStretchMode{0};

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// The same test as Bounds in the drawing code, which quietly skips such a surface; asking first
// lets the calls report an error.
bool Drawable(const SURFOBJ* so) { return so && so->pvScan0 && so->iBitmapFormat == BMF_8BPP; }

// The clip as the engine's drawing takes it: the bounds of any non-trivial clip.
DrawTarget TargetOf(SURFOBJ* so, const CLIPOBJ* pco, RECTL* storage) {
  DrawTarget t{so, {0, 0}, nullptr};
  // The returned target points into storage, so the caller's RECTL must outlive it.
  if (pco && pco->iDComplexity != DC_TRIVIAL) {
    *storage = pco->rclBounds;
    t.clip = storage;
  }
  return t;
}

// A null brush or one without a solid colour (0xFFFFFFFF) draws black. The colour is taken as a
// grey index, capped at 255.
uint8_t BrushGrey(const BRUSHOBJ* pbo) {
  if (!pbo || pbo->iSolidColor == 0xFFFFFFFF) return 0;
  return static_cast<uint8_t>(std::min<ULONG>(pbo->iSolidColor, 255));
}

// The pen colour a mix gives, or false when nothing is drawn.
bool MixGrey(MIX mix, uint8_t brush, uint8_t* out) {
  // The low byte holds the foreground mix. Mixes other than these three paint the brush grey
  // outright, without reading the surface.
  switch (mix & 0xFF) {
    case R2_NOP: return false;
    case R2_BLACK: *out = 0; return true;
    case R2_WHITE: *out = 255; return true;
    default: *out = brush; return true;
  }
}

int BitsOf(ULONG format) {
  switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    default: return 0;
  }
}

// The grey a source pixel becomes on the 8-bit target: indices through the translation (or as
// they are: 1-bit black and white, 4-bit in 16 steps, 8-bit grey), colours by luminance.
uint8_t SourcePixelGrey(const SURFOBJ* src, XLATEOBJ* pxlo, LONG x, LONG y) {
  const auto* row = static_cast<const uint8_t*>(src->pvScan0) + static_cast<ptrdiff_t>(y) * src->lDelta;
  const int bpp = BitsOf(src->iBitmapFormat);
  if (bpp >= 24) {
    // Bytes lie blue, green, red, while GreyOfColor wants red lowest, hence the reversed order.
    // The fourth byte of a 32-bit pixel is ignored.
    const uint8_t* p = row + static_cast<size_t>(x) * (bpp / 8);
    return GreyOfColor(static_cast<uint32_t>(p[2]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[0]) << 16));
  }
  ULONG index;
  if (bpp == 8) index = row[x];
  else if (bpp == 4) index = (row[x / 2] >> ((x % 2) ? 0 : 4)) & 0x0F;
  else index = (row[x / 8] >> (7 - x % 8)) & 1;
  // An index the table does not hold comes back as 0xFFFFFFFF and becomes black.
  if (pxlo && (pxlo->flXlate & XO_TABLE)) {
    const ULONG to = XLATEOBJ_iXlate(pxlo, index);
    return static_cast<uint8_t>(to == 0xFFFFFFFF ? 0 : std::min<ULONG>(to, 255));
  }
  if (bpp == 1) return index ? 255 : 0;
  if (bpp == 4) return static_cast<uint8_t>(index * 17);
  return static_cast<uint8_t>(index);
}

// Scales a source rectangle (inside the source) onto the target rectangle.
bool Blit(SURFOBJ* dst, SURFOBJ* src, CLIPOBJ* pco, XLATEOBJ* pxlo, const RECTL& to, const RECTL& from, BlitOp op) {
  if (!Drawable(dst) || !src || !src->pvScan0 || BitsOf(src->iBitmapFormat) == 0)
    return Fail(ERROR_INVALID_PARAMETER);
  const LONG left = std::min(from.left, from.right), right = std::max(from.left, from.right);
  const LONG top = std::min(from.top, from.bottom), bottom = std::max(from.top, from.bottom);
  // SourcePixelGrey does no bounds check, so the source rectangle must lie inside the surface.
  if (left < 0 || top < 0 || right > src->sizlBitmap.cx || bottom > src->sizlBitmap.cy)
    return Fail(ERROR_INVALID_PARAMETER);
  if (left == right || top == bottom || to.left == to.right || to.top == to.bottom) return true;
  const LONG w = right - left, h = bottom - top;
  // The whole source is turned to grey before the target is touched, so a copy within one surface
  // reads no pixel it has already overwritten.
  std::unique_ptr<uint8_t[]> grey(new (std::nothrow) uint8_t[static_cast<size_t>(w) * h]);
  if (!grey) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  for (LONG y = 0; y < h; ++y)
    for (LONG x = 0; x < w; ++x) grey[static_cast<size_t>(y) * w + x] = SourcePixelGrey(src, pxlo, left + x, top + y);
  SourceImage image{grey.get(), w, h, w, 8, nullptr, 0};
  // A reversed source rectangle mirrors as a reversed target does.
  RECTL target = to;
  // The grey copy is stored upright, so the flip is carried over to the target; two reversals
  // cancel out.
  if (from.left > from.right) std::swap(target.left, target.right);
  if (from.top > from.bottom) std::swap(target.top, target.bottom);
  RECTL clip;
  return StretchBlitGrey(TargetOf(dst, pco, &clip), target, image, 0, 0, w, h, op);
}

bool InRange(int64_t v) { return v > -kMaxCoordinate && v < kMaxCoordinate; }

// Adding 8, half a pixel in sixteenths, rounds to the nearest pixel: 24 (1.5) becomes 2, and -8
// (-0.5) becomes 0.
LONG FixToPixel(FIX f) { return static_cast<LONG>((static_cast<int64_t>(f) + 8) >> 4); }

// Fills the closed figures of a path by scanning pixel centres.
void FillFigures(const DrawTarget& t, const Path& path, uint8_t grey, bool winding) {
  struct Edge {
    double x0, y0, x1, y1;
    int dir;
  };
  std::vector<Edge> edges;
  double minY = 1e18, maxY = -1e18;
  for (const Path::Figure& f : path.figures) {
    const size_t n = f.points.size();
    // The modulo joins the last point to the first; a lone point has no side and is left out.
    for (size_t i = 0; n > 1 && i < n; ++i) {
      const POINTFIX a = f.points[i], b = f.points[(i + 1) % n];
      // A horizontal side adds no crossing, and its zero height would be the divisor below.
      if (a.y == b.y) continue;
      const Edge e{a.x / 16.0, a.y / 16.0, b.x / 16.0, b.y / 16.0, a.y < b.y ? 1 : -1};
      edges.push_back(e);
      minY = std::min({minY, e.y0, e.y1});
      maxY = std::max({maxY, e.y0, e.y1});
    }
  }
  if (edges.empty()) return;
  const LONG yFrom = std::max<LONG>(static_cast<LONG>(std::floor(minY)), 0);
  const LONG yTo = std::min<LONG>(static_cast<LONG>(std::ceil(maxY)), t.so->sizlBitmap.cy);
  std::vector<std::pair<double, int>> cross;
  for (LONG y = yFrom; y < yTo; ++y) {
    const double cy = y + 0.5;
    cross.clear();
    for (const Edge& e : edges) {
      const double lo = std::min(e.y0, e.y1), hi = std::max(e.y0, e.y1);
      // The smaller y counts as on the side and the larger does not, so a corner between two sides
      // running the same way is crossed once.
      if (cy < lo || cy >= hi) continue;
      // Where the side meets the scan line: from (0, 0) to (4, 8), cy = 2.5 gives 2.5 * 4 / 8 =
      // 1.25.
      cross.emplace_back(e.x0 + (cy - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0), e.dir);
    }
    std::sort(cross.begin(), cross.end());
    int count = 0;
    for (size_t i = 0; i + 1 < cross.size(); ++i) {
      // Winding sums the directions and fills while the sum is not zero; otherwise odd gaps are
      // filled. Two nested squares drawn the same way sum to 1, 2, 1, so winding fills the middle,
      // while the counts 1, 2, 3 leave a hole.
      count += winding ? cross[i].second : 1;
      const bool inside = winding ? count != 0 : (count % 2) != 0;
      if (!inside) continue;
      // Pixels whose centres lie between the two crossings.
      const LONG x0 = static_cast<LONG>(std::ceil(cross[i].first - 0.5));
      // Crossings at 2.3 and 5.7 give 2 and 6: pixels 2 to 5, with centres from 2.5 to 5.5.
      const LONG x1 = static_cast<LONG>(std::ceil(cross[i + 1].first - 0.5));
      if (x0 < x1) FillRectGrey(t, RECTL{x0, y, x1, y + 1}, grey);
    }
  }
}

// Run before drawing because a line is walked pixel by pixel; the points are 28.4, hence the
// division by 16.
bool PathInRange(const Path& path) {
  for (const Path::Figure& f : path.figures)
    for (const POINTFIX& p : f.points)
      if (!InRange(p.x / 16) || !InRange(p.y / 16)) return false;
  return true;
}

void StrokeFigures(const DrawTarget& t, const Path& path, uint8_t grey, LONG width) {
  for (const Path::Figure& f : path.figures) {
    const size_t n = f.points.size();
    // A move with no line after it leaves a dot the size of the pen.
    if (n == 1) DrawLineGrey(t, FixToPixel(f.points[0].x), FixToPixel(f.points[0].y), FixToPixel(f.points[0].x),
                             FixToPixel(f.points[0].y), grey, width);
    for (size_t i = 0; i + 1 < n; ++i)
      DrawLineGrey(t, FixToPixel(f.points[i].x), FixToPixel(f.points[i].y), FixToPixel(f.points[i + 1].x),
                   FixToPixel(f.points[i + 1].y), grey, width);
    // With two points the closing line would only retrace the first.
    if (f.closed && n > 2)
      DrawLineGrey(t, FixToPixel(f.points[n - 1].x), FixToPixel(f.points[n - 1].y), FixToPixel(f.points[0].x),
                   FixToPixel(f.points[0].y), grey, width);
  }
}

LONG LineWidth(const LINEATTRS* la) {
  if (!la) return 1;
  // A geometric width is rounded: 2.5 gives 3. Widths below 1, from 4096 up or NaN fail the
  // comparison and fall back to one pixel.
  if (la->fl & LA_GEOMETRIC) {
    const double w = la->elWidth.e;
    return w >= 1.0 && w < 4096.0 ? static_cast<LONG>(std::lround(w)) : 1;
  }
  return 1;
}

}  // namespace
}  // namespace platform::engine

using namespace platform::engine;

// A missing, trivial or tableless translation passes the colour through; 0xFFFFFFFF marks an index
// outside the table.
ULONG WINAPI XLATEOBJ_iXlate(XLATEOBJ* pxlo, ULONG iColor) {
  if (!pxlo || (pxlo->flXlate & XO_TRIVIAL) || !(pxlo->flXlate & XO_TABLE)) return iColor;
  if (!pxlo->pulXlate || iColor >= pxlo->cEntries) return 0xFFFFFFFF;
  return pxlo->pulXlate[iColor];
}

// Gives the brush a zero-filled block and stores it in pvRbrush. The map owns the block under the
// brush's address, so a second call for the same brush frees the first block and pointers into it
// die then.
PVOID WINAPI BRUSHOBJ_pvAllocRbrush(BRUSHOBJ* pbo, ULONG cj) {
  if (!pbo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[cj ? cj : 1]());
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  BrushBlocks& b = Brushes();
  std::lock_guard<std::mutex> guard(b.lock);
  // Must come before the move on the next line, which empties block.
  pbo->pvRbrush = block.get();
  b.blocks[pbo] = std::move(block);
  return pbo->pvRbrush;
}

// The caller sees only the embedded PATHOBJ and hands the same pointer back to EngDeletePath.
PATHOBJ* WINAPI EngCreatePath() {
  Path* path = new (std::nothrow) Path;
  if (!path) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return &path->po;
}

// Deletes the whole Path so that its figures go too. As po sits at offset 0, a null pointer stays
// null and deletes nothing.
VOID WINAPI EngDeletePath(PATHOBJ* ppo) { delete PathOf(ppo); }

// Each move begins a new figure, and cCurves counts figures, not points.
BOOL WINAPI PATHOBJ_bMoveTo(PATHOBJ* ppo, POINTFIX ptfx) {
  if (!ppo) return FALSE;
  Path* path = PathOf(ppo);
  path->figures.emplace_back();
  path->figures.back().points.push_back(ptfx);
  ppo->cCurves = static_cast<ULONG>(path->figures.size());
  return TRUE;
}

// Needs an open figure to extend: before the first move or after a close it fails, and a new move
// is required.
BOOL WINAPI PATHOBJ_bPolyLineTo(PATHOBJ* ppo, POINTFIX* pptfx, ULONG cptfx) {
  if (!ppo || (!pptfx && cptfx)) return FALSE;
  Path* path = PathOf(ppo);
  if (path->figures.empty() || path->figures.back().closed) return FALSE;
  auto& points = path->figures.back().points;
  points.insert(points.end(), pptfx, pptfx + cptfx);
  return TRUE;
}

BOOL WINAPI PATHOBJ_bCloseFigure(PATHOBJ* ppo) {
  if (!ppo || PathOf(ppo)->figures.empty()) return FALSE;
  PathOf(ppo)->figures.back().closed = true;
  return TRUE;
}

// Source operations go through Blit and constant fills through FillRectGrey; those that combine
// with the surface without a source run their own loop.
BOOL WINAPI EngBitBlt(SURFOBJ* psoTrg, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                      RECTL* prclTrg, POINTL* pptlSrc, POINTL* pptlMask, BRUSHOBJ* pbo, POINTL* pptlBrush,
                      ROP4 rop4) {
  (void)psoMask;
  (void)pptlMask;
  (void)pptlBrush;
  if (!Drawable(psoTrg) || !prclTrg) return Fail(ERROR_INVALID_PARAMETER);
  const RECTL to = *prclTrg;
  const auto rop3 = static_cast<uint8_t>(rop4 & 0xFF);
  RECTL clip;
  const DrawTarget t = TargetOf(psoTrg, pco, &clip);
  auto withSource = [&](BlitOp op) -> BOOL {
    if (!psoSrc || !pptlSrc) return Fail(ERROR_INVALID_PARAMETER);
    // The source takes the target's signed extent, so a reversed target reverses the source too
    // and the picture is not mirrored.
    const RECTL from{pptlSrc->x, pptlSrc->y, pptlSrc->x + (to.right - to.left), pptlSrc->y + (to.bottom - to.top)};
    return Blit(psoTrg, psoSrc, pco, pxlo, to, from, op);
  };
  switch (rop3) {
    case 0xCC: return withSource(BlitOp::kCopy);
    case 0x88: return withSource(BlitOp::kAnd);
    case 0xEE: return withSource(BlitOp::kPaint);
    case 0x33: return withSource(BlitOp::kInvert);
    case 0xAA: return TRUE;
    case 0x00: FillRectGrey(t, to, 0); return TRUE;
    case 0xFF: FillRectGrey(t, to, 255); return TRUE;
    case 0xF0: FillRectGrey(t, to, BrushGrey(pbo)); return TRUE;
    case 0xA0:
    case 0x55: {
      // Pattern AND keeps the darker of pattern and surface; DSTINVERT inverts the surface.
      RECTL b = to;
      if (b.left > b.right) std::swap(b.left, b.right);
      if (b.top > b.bottom) std::swap(b.top, b.bottom);
      // This loop writes rows directly and bypasses Bounds, so it must cut the rectangle to the
      // surface and the clip itself. When nothing is left the loops do not run.
      b.left = std::max<LONG>(b.left, t.clip ? std::max<LONG>(0, t.clip->left) : 0);
      b.top = std::max<LONG>(b.top, t.clip ? std::max<LONG>(0, t.clip->top) : 0);
      b.right = std::min<LONG>(b.right, t.clip ? std::min(psoTrg->sizlBitmap.cx, t.clip->right) : psoTrg->sizlBitmap.cx);
      b.bottom =
          std::min<LONG>(b.bottom, t.clip ? std::min(psoTrg->sizlBitmap.cy, t.clip->bottom) : psoTrg->sizlBitmap.cy);
      const uint8_t brush = BrushGrey(pbo);
      for (LONG y = b.top; y < b.bottom; ++y) {
        uint8_t* row = static_cast<uint8_t*>(psoTrg->pvScan0) + static_cast<ptrdiff_t>(y) * psoTrg->lDelta;
        for (LONG x = b.left; x < b.right; ++x)
          row[x] = rop3 == 0x55 ? static_cast<uint8_t>(255 - row[x]) : std::min(row[x], brush);
      }
      return TRUE;
    }
    default: return Fail(ERROR_NOT_SUPPORTED);
  }
}

BOOL WINAPI EngCopyBits(SURFOBJ* psoDest, SURFOBJ* psoSrc, CLIPOBJ* pco, XLATEOBJ* pxlo, RECTL* prclDest,
                        POINTL* pptlSrc) {
  return EngBitBlt(psoDest, psoSrc, nullptr, pco, pxlo, prclDest, pptlSrc, nullptr, nullptr, nullptr, 0xCCCC);
}

BOOL WINAPI EngStretchBlt(SURFOBJ* psoDest, SURFOBJ* psoSrc, SURFOBJ* psoMask, CLIPOBJ* pco, XLATEOBJ* pxlo,
                          COLORADJUSTMENT* pca, POINTL* pptlHTOrg, RECTL* prclDest, RECTL* prclSrc, POINTL* pptlMask,
                          ULONG iMode) {
  (void)psoMask;
  (void)pca;
  (void)pptlHTOrg;
  (void)pptlMask;
  // Recorded before the arguments are checked, so even a failed call updates it.
  lastStretchMode = iMode;
  if (!prclDest || !prclSrc) return Fail(ERROR_INVALID_PARAMETER);
  return Blit(psoDest, psoSrc, pco, pxlo, *prclDest, *prclSrc, BlitOp::kCopy);
}

// Draws the characters one at a time, each at its own position, in the engine's built-in font; the
// height of the background rectangle sets their scale.
BOOL WINAPI EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra, RECTL* prclOpaque,
                       BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix) {
  (void)pfo;
  (void)prclExtra;
  (void)pptlOrg;
  if (!Drawable(pso) || !pstro) return Fail(ERROR_INVALID_PARAMETER);
  RECTL clip;
  const DrawTarget t = TargetOf(pso, pco, &clip);
  // Comes before the mix test, so the background is filled even when R2_NOP leaves the text out.
  if (prclOpaque) FillRectGrey(t, *prclOpaque, BrushGrey(pboOpaque));
  uint8_t grey;
  if (!MixGrey(mix, BrushGrey(pboFore), &grey) || !pstro->pwszOrg) return TRUE;
  const int64_t height = static_cast<int64_t>(pstro->rclBkGround.bottom) - pstro->rclBkGround.top;
  // The font is 7 rows high: a background 30 high gives 30 / 7 = 4. The clamp keeps the scale at 1
  // for flat or reversed rectangles.
  const LONG scale = static_cast<LONG>(std::clamp<int64_t>(height / 7, 1, 1024));
  for (ULONG i = 0; i < pstro->cGlyphs; ++i) {
    LONG x, top;
    if (pstro->pgp) {
      x = pstro->pgp[i].ptl.x;
      // The glyph position is taken as the bottom of the cell, while TextOutGrey wants its top.
      top = pstro->pgp[i].ptl.y - FontCellHeight(scale);
    } else {
      x = static_cast<LONG>(pstro->rclBkGround.left + static_cast<int64_t>(i) * FontCellWidth(scale));
      top = pstro->rclBkGround.top;
    }
    // Leaves out one stray character and goes on with the rest.
    if (!InRange(x) || !InRange(top)) continue;
    TextOutGrey(t, x, top, std::u16string_view(pstro->pwszOrg + i, 1), grey, scale);
  }
  return TRUE;
}

BOOL WINAPI EngLineTo(SURFOBJ* pso, CLIPOBJ* pco, BRUSHOBJ* pbo, LONG x1, LONG y1, LONG x2, LONG y2, RECTL* prclBounds,
                      MIX mix) {
  (void)prclBounds;
  if (!Drawable(pso)) return Fail(ERROR_INVALID_PARAMETER);
  // Checked before the mix, so a coordinate out of range fails even under R2_NOP.
  if (!InRange(x1) || !InRange(y1) || !InRange(x2) || !InRange(y2)) return Fail(ERROR_INVALID_PARAMETER);
  uint8_t grey;
  if (!MixGrey(mix, BrushGrey(pbo), &grey)) return TRUE;
  RECTL clip;
  DrawLineGrey(TargetOf(pso, pco, &clip), x1, y1, x2, y2, grey, 1);
  return TRUE;
}

BOOL WINAPI EngStrokePath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pbo,
                          POINTL* pptlBrushOrg, LINEATTRS* plineattrs, MIX mix) {
  (void)pxo;
  (void)pptlBrushOrg;
  if (!Drawable(pso) || !ppo || !PathInRange(*PathOf(ppo))) return Fail(ERROR_INVALID_PARAMETER);
  uint8_t grey;
  if (!MixGrey(mix, BrushGrey(pbo), &grey)) return TRUE;
  RECTL clip;
  StrokeFigures(TargetOf(pso, pco, &clip), *PathOf(ppo), grey, LineWidth(plineattrs));
  return TRUE;
}

// FP_WINDINGMODE selects the winding rule; without it the alternate rule applies. Open figures are
// filled as if closed.
BOOL WINAPI EngFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, BRUSHOBJ* pbo, POINTL* pptlBrushOrg, MIX mix,
                        FLONG flOptions) {
  (void)pptlBrushOrg;
  if (!Drawable(pso) || !ppo || !PathInRange(*PathOf(ppo))) return Fail(ERROR_INVALID_PARAMETER);
  uint8_t grey;
  if (!MixGrey(mix, BrushGrey(pbo), &grey)) return TRUE;
  RECTL clip;
  FillFigures(TargetOf(pso, pco, &clip), *PathOf(ppo), grey, (flOptions & FP_WINDINGMODE) != 0);
  return TRUE;
}

// Fills first so that the outline lies on top. A failed fill ends the call before the stroke, and
// mixFill governs the fill alone.
BOOL WINAPI EngStrokeAndFillPath(SURFOBJ* pso, PATHOBJ* ppo, CLIPOBJ* pco, XFORMOBJ* pxo, BRUSHOBJ* pboStroke,
                                 LINEATTRS* plineattrs, BRUSHOBJ* pboFill, POINTL* pptlBrushOrg, MIX mixFill,
                                 FLONG flOptions) {
  if (!EngFillPath(pso, ppo, pco, pboFill, pptlBrushOrg, mixFill, flOptions)) return FALSE;
  return EngStrokePath(pso, ppo, pco, pxo, pboStroke, pptlBrushOrg, plineattrs, R2_COPYPEN);
}

ULONG EngineLastStretchMode() { return lastStretchMode.load(); }

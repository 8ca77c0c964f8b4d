// Drawings for the lm74v page tests: the calls an application's lines, fills, text and pictures
// become, made either through the driver's hooks or straight into the engine, and the way back
// from a decoded stream to the page's dots.
#pragma once

#include <memory>
#include <optional>

#include "lm74_raster_decoder.h"
#include "lm74v_harness.h"

namespace lm74v_test {

// The drawing functions, the driver's or the engine's: the same signatures.
struct DrawCalls {
  decltype(&EngBitBlt) bitBlt;
  decltype(&EngStretchBlt) stretchBlt;
  decltype(&EngCopyBits) copyBits;
  decltype(&EngTextOut) textOut;
  decltype(&EngLineTo) lineTo;
  decltype(&EngStrokePath) strokePath;
  decltype(&EngFillPath) fillPath;
  decltype(&EngStrokeAndFillPath) strokeAndFillPath;
};
inline constexpr DrawCalls kEngine = {&EngBitBlt, &EngStretchBlt, &EngCopyBits, &EngTextOut,
                                      &EngLineTo, &EngStrokePath, &EngFillPath, &EngStrokeAndFillPath};
inline DrawCalls DriverCalls() {
  using namespace lm74::ddi;
  return {&DrvBitBlt, &DrvStretchBlt, &DrvCopyBits, &DrvTextOut,
          &DrvLineTo, &DrvStrokePath, &DrvFillPath, &DrvStrokeAndFillPath};
}

// An engine bitmap that frees itself.
class Bitmap {
 public:
  Bitmap(LONG w, LONG h, ULONG format = BMF_8BPP, uint8_t fill = 255) {
    handle_ = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{w, h}, 0, format, BMF_TOPDOWN, nullptr));
    so_ = handle_ ? EngLockSurface(handle_) : nullptr;
    if (so_) std::memset(so_->pvBits, fill, so_->cjBits);
  }
  ~Bitmap() {
    if (so_) EngUnlockSurface(so_);
    if (handle_) EngDeleteSurface(handle_);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  SURFOBJ* so() const { return so_; }
  uint8_t* Row(LONG y) const { return static_cast<uint8_t*>(so_->pvScan0) + static_cast<ptrdiff_t>(y) * so_->lDelta; }

 private:
  HSURF handle_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

// The pictures an application puts on a label: a 1-bit checker and an 8-bit bar.
struct Pictures {
  Bitmap checker{8, 8, BMF_1BPP, 0};
  Bitmap bars{12, 4, BMF_8BPP, 255};
  Pictures() {
    for (LONG y = 0; y < 8; ++y) checker.Row(y)[0] = (y / 2) % 2 ? 0x33 : 0xCC;
    for (LONG y = 0; y < 4; ++y)
      for (LONG x = 0; x < 12; ++x) bars.Row(y)[x] = (x / 3) % 2 ? 255 : 0;
  }
};

// Draws one label in page coordinates onto a surface whose top-left lies at origin on the
// page: fills, a line, a filled and a stroked path, text, a stretched picture and a copy.
inline void DrawLabel(const DrawCalls& d, SURFOBJ* so, POINTL origin, const Pictures& pics, LONG across, LONG along,
                      bool landscape) {
  // Everything is laid out upright (x across the tape, y along it) and turned for landscape.
  auto P = [&](LONG x, LONG y) { return landscape ? POINTL{y - origin.x, x - origin.y} : POINTL{x - origin.x, y - origin.y}; };
  auto R = [&](LONG l, LONG t, LONG r, LONG b) {
    const POINTL a = P(l, t), c = P(r, b);
    return RECTL{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
  };
  BRUSHOBJ black{0, nullptr, 0};
  // A frame of fills near the edges, and a bar across.
  RECTL r = R(2, 3, across - 2, 7);
  d.bitBlt(so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, &black, nullptr, 0xF0F0);
  r = R(2, along - 9, across - 2, along - 4);
  d.bitBlt(so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, &black, nullptr, 0xF0F0);
  r = R(across / 2 - 3, 10, across / 2 + 3, along - 12);
  d.bitBlt(so, nullptr, nullptr, nullptr, nullptr, &r, nullptr, nullptr, &black, nullptr, 0xF0F0);
  // A diagonal line.
  const POINTL a = P(1, 12), b = P(across - 2, along / 3);
  d.lineTo(so, nullptr, &black, a.x, a.y, b.x, b.y, nullptr, R2_COPYPEN);
  // A filled triangle and a stroked square, in 28.4 fixed point.
  auto fix = [&](LONG x, LONG y) {
    const POINTL p = P(x, y);
    return POINTFIX{p.x * 16, p.y * 16};
  };
  PATHOBJ* tri = EngCreatePath();
  POINTFIX t[2] = {fix(across - 4, 40), fix(across / 2, 70)};
  PATHOBJ_bMoveTo(tri, fix(4, 40));
  PATHOBJ_bPolyLineTo(tri, t, 2);
  PATHOBJ_bCloseFigure(tri);
  d.fillPath(so, tri, nullptr, &black, nullptr, R2_COPYPEN, FP_ALTERNATEMODE);
  EngDeletePath(tri);
  PATHOBJ* sq = EngCreatePath();
  POINTFIX s[3] = {fix(across - 6, 80), fix(across - 6, 100), fix(6, 100)};
  PATHOBJ_bMoveTo(sq, fix(6, 80));
  PATHOBJ_bPolyLineTo(sq, s, 3);
  PATHOBJ_bCloseFigure(sq);
  LINEATTRS wide{};
  wide.fl = LA_GEOMETRIC;
  wide.elWidth.e = 3.0f;
  d.strokePath(so, sq, nullptr, nullptr, &black, nullptr, &wide, R2_COPYPEN);
  BRUSHOBJ white{255, nullptr, 0};
  d.strokeAndFillPath(so, sq, nullptr, nullptr, &black, nullptr, &white, nullptr, R2_COPYPEN, FP_WINDINGMODE);
  EngDeletePath(sq);
  // Text along the label: one glyph per 12 dots, cells 14 dots tall.
  WCHAR text[] = u"LM74";
  GLYPHPOS pos[4];
  for (int i = 0; i < 4; ++i) pos[i] = GLYPHPOS{0, nullptr, P(8, 130 + 14 * i)};
  if (!landscape) {
    for (int i = 0; i < 4; ++i) pos[i].ptl = P(8 + 12 * i, 130);
  }
  const POINTL tl = P(8, 116), br = P(8 + 48, 130);
  STROBJ str{4, 0, 12, RECTL{std::min(tl.x, br.x), std::min(tl.y, br.y), std::max(tl.x, br.x), std::max(tl.y, br.y)},
             pos, text};
  // The background box is as tall as the cells in both layouts.
  if (landscape) str.rclBkGround = RECTL{tl.x, tl.y, tl.x + 56, tl.y + 14};
  d.textOut(so, &str, nullptr, nullptr, nullptr, nullptr, &black, nullptr, nullptr, R2_COPYPEN);
  // The checker stretched to 3 times, and the bars copied.
  RECTL to = R(10, 150, 34, 174);
  RECTL from{0, 0, 8, 8};
  d.stretchBlt(so, pics.checker.so(), nullptr, nullptr, nullptr, nullptr, nullptr, &to, &from, nullptr, HALFTONE);
  RECTL copyTo = R(40, 150, 52, 154);
  POINTL at{0, 0};
  if (!landscape) d.copyBits(so, pics.bars.so(), nullptr, nullptr, &copyTo, &at);
}

// The page a decoded single-tape stream prints: 0 where a dot is, 255 elsewhere, as a surface
// of width x height (the upright page turned for landscape). lineDots is the dots the driver's
// lines carried (the page buffer's row width).
inline std::vector<uint8_t> DecodedPage(const printer::Lm74Part& part, LONG width, LONG height, bool landscape,
                                        uint32_t lineDots) {
  std::vector<uint8_t> page(static_cast<size_t>(width) * height, 255);
  const uint32_t lead = (384 - lineDots) / 2;
  for (uint32_t line = 0; line < part.lines; ++line)
    for (uint32_t i = 0; i < lineDots; ++i) {
      if (!part.Dot(line, lead + i)) continue;
      // Lines are built from the far edge of the tape.
      const LONG across = static_cast<LONG>(lineDots - 1 - i);
      const LONG x = landscape ? static_cast<LONG>(line) : across;
      const LONG y = landscape ? across : static_cast<LONG>(line);
      if (x < width && y < height) page[static_cast<size_t>(y) * width + x] = 0;
      else page.push_back(0);  // a dot outside the page: the sizes differ and the test fails
    }
  return page;
}

inline std::vector<uint8_t> SurfacePixels(const SURFOBJ* so) {
  std::vector<uint8_t> out;
  for (LONG y = 0; y < so->sizlBitmap.cy; ++y) {
    const auto* row = static_cast<const uint8_t*>(so->pvScan0) + static_cast<ptrdiff_t>(y) * so->lDelta;
    out.insert(out.end(), row, row + so->sizlBitmap.cx);
  }
  return out;
}

inline size_t Count(const std::vector<uint8_t>& v, uint8_t value) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), value));
}

}  // namespace lm74v_test

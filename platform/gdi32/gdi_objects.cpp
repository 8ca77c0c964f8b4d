// GDI objects, memory DCs, bitmaps, blits with ternary raster operations, pixels, lines and DIBs.
#include "gdi32/gdi_objects.h"
#include "gdi32/printer_dc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "kernel32/text.h"
#include "user32/resource_loaders.h"
#include "user32/window_manager.h"

namespace platform::gdi {

// One mutex guards the object and DC tables and everything they point to. It is not recursive, so
// a function that holds it may call the helpers marked as needing the lock, but not an exported
// function that locks again.
std::mutex gdiLock;

namespace {

// Handles are plain map keys. Both counters step by 4 and do not go back, so the handle of a
// deleted object is not given out again. The separate starting values keep objects and DCs apart,
// which GetObjectType relies on when it tries the DC table first.
struct Tables {
  std::map<uintptr_t, std::shared_ptr<Object>> objects;
  std::map<uintptr_t, std::shared_ptr<Dc>> dcs;
  uintptr_t nextObject = 0x20000000;
  uintptr_t nextDc = 0x30000000;
  // Indexed by the stock object number, of which DC_PEN is the highest; a null entry has not been
  // made yet.
  HGDIOBJ stock[DC_PEN + 1] = {};
  PrinterDcFactory printerFactory = nullptr;
};
// Allocated on first use and not freed, so calls made while static objects are being destroyed
// still find the tables.
Tables& T() {
  static auto* t = new Tables;
  return *t;
}

// Exchanges the red and blue bytes: a COLORREF is 0x00BBGGRR, a stored pixel 0x00RRGGBB. The same
// swap works both ways, so 0x0000FF becomes 0xFF0000 and back. The top byte is dropped.
uint32_t Swap(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// The weights add up to 100, so white gives exactly 255 and a grey gives its own level: 0x808080
// yields 128, which just reaches the threshold for white on a monochrome bitmap.
int Luminance(uint32_t p) { return (((p >> 16) & 0xFF) * 30 + ((p >> 8) & 0xFF) * 59 + (p & 0xFF) * 11) / 100; }

// The code is a truth table: bit i holds the result where the pattern bit is i & 4, the source bit
// i & 2 and the destination bit i & 1. SRCCOPY has code 0xCC, with bits 2, 3, 6 and 7 set, exactly
// those with i & 2, so the result is s. All 24 colour bits are worked out at once; the final mask
// removes the top byte set by the complements.
uint32_t Rop3(uint8_t rop, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if ((rop >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r & 0xFFFFFF;
}

// Compares the half of the truth table where the source bit is 1 (shifted down by 2) with the half
// where it is 0. For SRCCOPY, 0xCC gives 0x33 against 0, so the source matters; for PATCOPY, 0xF0
// gives 0x30 on both sides, so it does not.
bool UsesSource(DWORD rop) {
  uint8_t r = static_cast<uint8_t>(rop >> 16);
  return ((r >> 2) & 0x33) != (r & 0x33);
}

// The object has no handle until InsertObject files it, so a caller can fill it in or give it up
// without touching the table.
std::shared_ptr<Object> NewObject(Kind kind) {
  auto o = std::make_shared<Object>();
  o->kind = kind;
  return o;
}

// Lock held: a stock object, made on first use.
HGDIOBJ Stock(int index) {
  // Stock object numbers have a gap at 9; it and numbers out of range give null.
  if (index < 0 || index > DC_PEN || index == 9) return nullptr;
  if (T().stock[index]) return T().stock[index];
  std::shared_ptr<Object> o;
  switch (index) {
    case WHITE_BRUSH: case LTGRAY_BRUSH: case GRAY_BRUSH: case DKGRAY_BRUSH: case BLACK_BRUSH: case DC_BRUSH: {
      static const COLORREF colors[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                        RGB(64, 64, 64), RGB(0, 0, 0)};
      o = NewObject(Kind::Brush);
      o->style = BS_SOLID;
      // The array follows the order of WHITE_BRUSH to BLACK_BRUSH, 0 to 4. DC_BRUSH lies outside
      // it and must be tested first; the white set here is replaced in BrushColor by the colour
      // kept in the DC.
      o->color = index == DC_BRUSH ? RGB(255, 255, 255) : colors[index];
      break;
    }
    case NULL_BRUSH:
      o = NewObject(Kind::Brush);
      o->style = BS_NULL;
      break;
    case WHITE_PEN: case BLACK_PEN: case NULL_PEN: case DC_PEN:
      o = NewObject(Kind::Pen);
      o->style = index == NULL_PEN ? PS_NULL : PS_SOLID;
      o->color = index == WHITE_PEN ? RGB(255, 255, 255) : RGB(0, 0, 0);
      break;
    case DEFAULT_PALETTE: {
      o = NewObject(Kind::Palette);
      static const BYTE basic[][3] = {{0, 0, 0},     {128, 0, 0},   {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
                                      {128, 0, 128}, {0, 128, 128}, {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
                                      {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},
                                      {255, 255, 0}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
      for (auto& c : basic) o->entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
      break;
    }
    default: {
      o = NewObject(Kind::Font);
      // A negative height asks for a character height, a positive one for a cell height.
      o->font.lfHeight = index == DEFAULT_GUI_FONT ? -11 : 16;
      o->font.lfWeight = index == SYSTEM_FONT ? FW_BOLD : FW_NORMAL;
      o->font.lfCharSet = index == OEM_FIXED_FONT ? OEM_CHARSET : DEFAULT_CHARSET;
      o->font.lfPitchAndFamily = (index == DEFAULT_GUI_FONT || index == SYSTEM_FONT || index == ANSI_VAR_FONT)
                                     ? VARIABLE_PITCH | FF_SWISS : FIXED_PITCH | FF_MODERN;
      const char16_t* face = index == DEFAULT_GUI_FONT ? u"MS Shell Dlg" : index == SYSTEM_FONT ? u"System" : u"Terminal";
      std::u16string f(face);
      std::copy(f.begin(), f.end(), o->font.lfFaceName);
      break;
    }
  }
  // The flag makes DeleteObject report success without removing anything, so the cached handle
  // stays good for all later callers.
  o->stock = true;
  T().stock[index] = InsertObject(o);
  return T().stock[index];
}

// Needs the lock, since Stock may add to the tables. The defaults are stock objects, whose
// selection count decides nothing in DeleteObject or SelectObject, so they are put in without
// Retain.
std::shared_ptr<Dc> NewDc(DcType type) {
  auto dc = std::make_shared<Dc>();
  dc->type = type;
  dc->state.brush = static_cast<HBRUSH>(Stock(WHITE_BRUSH));
  dc->state.pen = static_cast<HPEN>(Stock(BLACK_PEN));
  dc->state.font = static_cast<HFONT>(Stock(SYSTEM_FONT));
  dc->state.palette = static_cast<HPALETTE>(Stock(DEFAULT_PALETTE));
  return dc;
}

HDC InsertDc(std::shared_ptr<Dc> dc) {
  uintptr_t h = T().nextDc;
  T().nextDc += 4;
  T().dcs[h] = std::move(dc);
  return reinterpret_cast<HDC>(h);
}

// The default bitmap of a memory DC: one monochrome pixel, shared.
HBITMAP DefaultBitmap() {
  // Made once under the lock. Being marked stock, it can sit in many memory DCs at the same time,
  // which SelectObject refuses for ordinary bitmaps.
  static HBITMAP bitmap = nullptr;
  if (!bitmap) {
    auto o = NewBitmap(1, 1, true);
    o->stock = true;
    bitmap = static_cast<HBITMAP>(InsertObject(o));
  }
  return bitmap;
}

// Keeps the number of DCs an object is selected into; DeleteObject refuses while it is above zero.
// Unknown handles are passed over, so callers can release a whole state without testing for null.
void Retain(HGDIOBJ h, int delta) {
  if (auto o = FindObject(h)) o->selected += delta;
}

// Assembles up to four little-endian bytes one at a time, so the fields of a DIB can be read at
// addresses that are not aligned.
uint32_t LoadLe(const BYTE* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

// Needs the lock. The returned shared_ptr keeps the object alive even if its handle is dropped
// meanwhile. A lookup is not purely a read: it can add an entry for a bitmap that came from the
// resource loader.
std::shared_ptr<Object> FindObject(HGDIOBJ handle) {
  auto it = T().objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it != T().objects.end()) return it->second;
  // A bitmap LoadBitmap made is taken over under its handle on first use.
  LoadedBitmap loaded;
  if (handle && TakeLoadedBitmap(static_cast<HBITMAP>(handle), &loaded)) {
    auto o = DecodeDib(loaded.dib.data(), loaded.dib.size(), nullptr, 0, nullptr, DIB_RGB_COLORS, false);
    // If the DIB cannot be decoded, a black bitmap of at least 1 by 1 takes its place, so the
    // handle stays usable.
    if (!o) o = NewBitmap(std::max<LONG>(loaded.width, 1), std::max<LONG>(std::abs(loaded.height), 1), false);
    // Filed under the handle the program already has; InsertObject would assign a new one.
    T().objects[reinterpret_cast<uintptr_t>(handle)] = o;
    return o;
  }
  return nullptr;
}

// Needs the lock. Returns null without setting an error, which is left to the callers.
std::shared_ptr<Dc> FindDc(HDC handle) {
  auto it = T().dcs.find(reinterpret_cast<uintptr_t>(handle));
  return it == T().dcs.end() ? nullptr : it->second;
}

// Needs the lock. The table takes over the reference, so the object lives at least until
// DropObject erases its handle.
HGDIOBJ InsertObject(std::shared_ptr<Object> object) {
  uintptr_t h = T().nextObject;
  T().nextObject += 4;
  T().objects[h] = std::move(object);
  return reinterpret_cast<HGDIOBJ>(h);
}

std::shared_ptr<Object> DcBitmap(Dc& dc) { return FindObject(dc.state.bitmap); }

// Each pixel takes a full 32-bit word, in monochrome bitmaps too, and starts out black. The size
// is not checked here, so callers must bound it first; at the 16384 by 16384 they allow, the
// pixels take 1 GiB.
std::shared_ptr<Object> NewBitmap(int width, int height, bool mono) {
  auto o = NewObject(Kind::Bitmap);
  o->width = width;
  o->height = height;
  o->mono = mono;
  o->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  return o;
}

uint32_t PixelOf(const Dc* dc, COLORREF color) {
  // A top byte of 1 marks a PALETTEINDEX value, looked up in the DC's palette: with the default
  // palette, index 1 is {128, 0, 0} and gives 0x800000. An index past the end gives black. Other
  // values lose their top byte and count as plain RGB.
  if ((color >> 24) == 1 && dc) {
    auto pal = FindObject(dc->state.palette);
    size_t i = color & 0xFFFF;
    if (pal && i < pal->entries.size()) {
      const PALETTEENTRY& e = pal->entries[i];
      return (static_cast<uint32_t>(e.peRed) << 16) | (e.peGreen << 8) | e.peBlue;
    }
    return 0;
  }
  return Swap(color & 0xFFFFFF);
}

// Resolves a brush to a solid pixel and, for a pattern brush, its bitmap as well. False means that
// there is nothing to paint with: a null brush, an unknown handle or an object of another kind.
// Callers must then leave both outputs alone, as the pixel may not have been written.
bool BrushColor(Dc& dc, HBRUSH brush, uint32_t* pixel, std::shared_ptr<Object>* pattern) {
  uintptr_t v = reinterpret_cast<uintptr_t>(brush);
  pattern->reset();
  // Small values are system colour numbers plus one, not handles, so they must be caught before
  // the table lookup: 1 stands for colour 0 and 31 for colour 30.
  if (v >= 1 && v <= 31) {  // COLOR_* + 1
    *pixel = Swap(GetSysColor(static_cast<int>(v - 1)));
    return true;
  }
  auto o = FindObject(brush);
  if (!o || o->kind != Kind::Brush || o->style == BS_NULL) return false;
  // The DC brush is one shared object, so its colour has to come from the DC being drawn on.
  if (o->stock && T().stock[DC_BRUSH] == brush) {
    *pixel = PixelOf(&dc, dc.state.dcBrush);
    return true;
  }
  if (o->style == BS_PATTERN && o->pattern) *pattern = o->pattern;
  *pixel = PixelOf(&dc, o->color);
  return true;
}

namespace {

// What a raster operation of two makes of a pixel on a printer's page, which cannot be read
// back: false when the result depends on what is already there (left undrawn).
bool PrinterPixel(int rop2, uint32_t* pixel) {
  switch (rop2) {
    case R2_BLACK: *pixel = 0; return true;
    case R2_WHITE: *pixel = 0xFFFFFF; return true;
    case R2_COPYPEN: return true;
    default: return false;
  }
}

void PrinterFill(Dc& dc, RECT r, uint32_t pixel, int rop2) {
  // Drops empty rectangles and operations that would need the page read back. PrinterPixel may
  // also replace the pixel with black or white.
  if (r.left >= r.right || r.top >= r.bottom || !PrinterPixel(rop2, &pixel)) return;
  // The viewport origin is added here, so callers must pass coordinates without it, or it would
  // count twice.
  OffsetRect(&r, dc.state.viewport.x, dc.state.viewport.y);
  PrinterFillRect(dc.printer, r, ColorOfPixel(pixel));
}

}  // namespace

void PutPixel(Dc& dc, int x, int y, uint32_t pixel) {
  if (dc.type == DcType::Printer) return PrinterFill(dc, RECT{x, y, x + 1, y + 1}, pixel, R2_COPYPEN);
  auto bmp = DcBitmap(dc);
  if (!bmp) return;
  // Moves to bitmap coordinates before the bounds test; a point outside is dropped without an
  // error.
  x += dc.state.viewport.x;
  y += dc.state.viewport.y;
  if (x < 0 || y < 0 || x >= bmp->width || y >= bmp->height) return;
  // Monochrome bitmaps hold 0 or 0xFFFFFF and nothing between. Blit and GetBitmapBits rely on this
  // when they take any nonzero pixel as white.
  if (bmp->mono) pixel = Luminance(pixel) >= 128 ? 0xFFFFFF : 0;
  bmp->At(x, y) = pixel;
}

void FillPixels(Dc& dc, RECT r, uint32_t pixel, const std::shared_ptr<Object>& pattern, int rop2) {
  // The page takes only solid fills: a pattern brush prints as its mean grey, which the driver's
  // halftone turns back into dots.
  if (dc.type == DcType::Printer) {
    if (pattern && !pattern->pixels.empty()) {
      // A 64-bit sum holds the luminance of even the largest bitmap: 16384 * 16384 * 255 would
      // overflow 32 bits.
      uint64_t sum = 0;
      for (uint32_t p : pattern->pixels) sum += static_cast<uint64_t>(Luminance(p));
      const uint32_t grey = static_cast<uint32_t>(sum / pattern->pixels.size());
      pixel = (grey << 16) | (grey << 8) | grey;
    }
    return PrinterFill(dc, r, pixel, rop2);
  }
  auto bmp = DcBitmap(dc);
  if (!bmp) return;
  OffsetRect(&r, dc.state.viewport.x, dc.state.viewport.y);
  // Clipping once up front lets the loops run without a test per pixel, and keeps x and y from
  // going negative, which the remainders for the pattern need.
  int left = std::max<int>(r.left, 0), top = std::max<int>(r.top, 0);
  int right = std::min<int>(r.right, bmp->width), bottom = std::min<int>(r.bottom, bmp->height);
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      uint32_t p = pixel;
      // The pattern is anchored to the bitmap's corner, not the rectangle's, so neighbouring fills
      // join without a seam.
      if (pattern && pattern->width > 0 && pattern->height > 0)
        p = pattern->At(x % pattern->width, y % pattern->height);
      uint32_t& d = bmp->At(x, y);
      // Works on the pixel already there where the mode asks for it. Modes not listed store p as
      // it is.
      switch (rop2) {
        case R2_NOT: p = ~d & 0xFFFFFF; break;
        case R2_XORPEN: p = (d ^ p) & 0xFFFFFF; break;
        case R2_BLACK: p = 0; break;
        case R2_WHITE: p = 0xFFFFFF; break;
        default: break;
      }
      if (bmp->mono) p = Luminance(p) >= 128 ? 0xFFFFFF : 0;
      d = p;
    }
}

void Blit(Dc& dst, int x, int y, int w, int h, const Object* src, const Dc* srcDc, int sx, int sy, int sw, int sh,
          DWORD rop, const COLORREF* transparent) {
  // The source position must already be in bitmap coordinates, since callers add the source DC's
  // viewport, while the destination's is added below. A pointer in transparent switches from the
  // raster operation to a keyed copy.
  auto bmp = DcBitmap(dst);
  if (!bmp || w == 0 || h == 0) return;
  uint32_t pattern = 0;
  std::shared_ptr<Object> patternBitmap;
  if (!BrushColor(dst, dst.state.brush, &pattern, &patternBitmap)) pattern = 0;
  uint8_t code = static_cast<uint8_t>(rop >> 16);
  bool needSource = UsesSource(rop);
  // Negative extents mirror.
  bool flipX = (w < 0) != (sw < 0), flipY = (h < 0) != (sh < 0);
  // Turns a negative extent into the same area with a positive one: x = 20 and w = -10 become x =
  // 10 and w = 10. The flip flags were taken from the signs beforehand, and two negative extents
  // cancel out.
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  if (sw < 0) sx += sw, sw = -sw;
  if (sh < 0) sy += sh, sh = -sh;
  x += dst.state.viewport.x;
  y += dst.state.viewport.y;
  // Going from colour to monochrome, pixels equal to the source DC's background become white and
  // the rest black. Without a source DC, white plays that part.
  uint32_t srcBk = srcDc ? PixelOf(srcDc, srcDc->state.background) : 0xFFFFFF;
  // Going from monochrome to colour, set pixels take the destination's background colour and clear
  // ones its text colour.
  uint32_t dstText = PixelOf(&dst, dst.state.text), dstBk = PixelOf(&dst, dst.state.background);
  uint32_t key = transparent ? Swap(*transparent & 0xFFFFFF) : 0;
  for (int j = 0; j < h; ++j) {
    int dy = y + j;
    if (dy < 0 || dy >= bmp->height) continue;
    for (int i = 0; i < w; ++i) {
      int dx = x + i;
      if (dx < 0 || dx >= bmp->width) continue;
      uint32_t s = 0;
      if (needSource) {
        if (!src || sw == 0 || sh == 0) continue;
        // Picks the nearest source pixel by integer scaling: stretching 2 pixels to 4 reads
        // columns 0, 0, 1, 1. The product is 64 bits wide so that large extents do not overflow.
        int ox = static_cast<int>(static_cast<int64_t>(flipX ? w - 1 - i : i) * sw / w) + sx;
        int oy = static_cast<int>(static_cast<int64_t>(flipY ? h - 1 - j : j) * sh / h) + sy;
        // Where the source rectangle reaches beyond its bitmap, the destination pixel is left as
        // it was.
        if (ox < 0 || oy < 0 || ox >= src->width || oy >= src->height) continue;
        s = const_cast<Object*>(src)->At(ox, oy);
        // The key is compared with the raw source pixel, so this must come before the conversion
        // between monochrome and colour.
        if (transparent && s == key) continue;
        if (src->mono && !bmp->mono) s = s ? dstBk : dstText;
        else if (!src->mono && bmp->mono) s = s == srcBk ? 0xFFFFFF : 0;
      }
      uint32_t p = pattern;
      if (patternBitmap && patternBitmap->width > 0 && patternBitmap->height > 0)
        p = patternBitmap->At(dx % patternBitmap->width, dy % patternBitmap->height);
      if (bmp->mono) p = Luminance(p) >= 128 ? 0xFFFFFF : 0;
      uint32_t& d = bmp->At(dx, dy);
      // A transparent blit ignores the raster operation and the brush, and stores the source
      // pixel.
      d = transparent ? s : Rop3(code, p, s, d);
    }
  }
}

std::shared_ptr<Object> DecodeDib(const BYTE* header, size_t headerSize, const BYTE* bits, size_t bitsSize,
                                  const Dc* dc, UINT usage, bool forceColor) {
  // Twelve bytes are the smallest header there is, so the size field and the short form can be
  // read after this test.
  if (!header || headerSize < 12) return nullptr;
  uint32_t size = LoadLe(header, 4);
  int width, height, bpp;
  uint32_t compression = BI_RGB, colorsUsed = 0;
  size_t colorEntry = 4;
  // The old core header has 16-bit dimensions and three-byte colour entries instead of four.
  if (size == 12) {
    width = static_cast<int16_t>(LoadLe(header + 4, 2));
    height = static_cast<int16_t>(LoadLe(header + 6, 2));
    bpp = static_cast<int>(LoadLe(header + 10, 2));
    colorEntry = 3;
  } else {
    if (size < 40 || size > headerSize) return nullptr;
    width = static_cast<int32_t>(LoadLe(header + 4, 4));
    height = static_cast<int32_t>(LoadLe(header + 8, 4));
    bpp = static_cast<int>(LoadLe(header + 14, 2));
    compression = LoadLe(header + 16, 4);
    colorsUsed = LoadLe(header + 32, 4);
  }
  // A negative height means that the top row comes first; the sign has to be saved before it is
  // removed.
  bool topDown = height < 0;
  height = std::abs(height);
  // The limit bounds the memory NewBitmap asks for and keeps the int arithmetic on columns and
  // rows from overflowing.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return nullptr;
  if (compression != BI_RGB && !(compression == BI_BITFIELDS && (bpp == 16 || bpp == 32))) return nullptr;
  // Zero colours used means a full table, 2 to the power of bpp; a larger number is cut to that.
  // At 8 bpp without a count the table has 256 entries. Above 8 bpp no table is read.
  size_t colors = bpp <= 8 ? (colorsUsed ? std::min<size_t>(colorsUsed, size_t{1} << bpp) : size_t{1} << bpp) : 0;
  // A 40-byte header is followed by three masks of 4 bytes, which push the colour table back.
  // Longer headers hold the masks inside, at the same offset 40, and need no extra room.
  size_t masksSize = compression == BI_BITFIELDS && size == 40 ? 12 : 0;
  size_t tableAt = size + masksSize;
  size_t tableBytes = colors * (usage == DIB_PAL_COLORS ? 2 : colorEntry);
  if (tableAt + tableBytes > headerSize) return nullptr;
  // Without explicit masks, 16-bit pixels are 5-5-5.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (compression == BI_BITFIELDS) {
    const BYTE* m = size == 40 ? header + 40 : header + 40;
    // The masks end at byte 52. For a header between 40 and 52 bytes long, the earlier table check
    // does not cover them.
    if (headerSize < 52) return nullptr;
    for (int i = 0; i < 3; ++i) masks[i] = LoadLe(m + 4 * i, 4);
  }
  std::vector<uint32_t> table(colors);
  for (size_t i = 0; i < colors; ++i) {
    const BYTE* e = header + tableAt + i * (usage == DIB_PAL_COLORS ? 2 : colorEntry);
    // With DIB_PAL_COLORS the table holds 16-bit indexes into the DC's palette instead of colours.
    // Ordinary entries are stored blue, green, red.
    table[i] = usage == DIB_PAL_COLORS ? PixelOf(dc, PALETTEINDEX(LoadLe(e, 2)))
                                       : (static_cast<uint32_t>(e[2]) << 16) | (e[1] << 8) | e[0];
  }
  // Rows are padded to 4 bytes: 5 pixels at 24 bpp are 120 bits, which take 16 bytes.
  size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
  // With no separate bits this is a packed DIB, whose pixels start right after the colour table.
  if (!bits) {
    bits = header + tableAt + tableBytes;
    bitsSize = headerSize - tableAt - tableBytes;
  }
  // The loops below read rows without further checks, so the whole image must fit here.
  if (stride * static_cast<size_t>(height) > bitsSize) return nullptr;
  // The bitmap counts as monochrome just when its table is black then white. Two other colours
  // would be lost if pixels could hold nothing but 0 and 0xFFFFFF. Callers that need a colour
  // result set forceColor.
  bool mono = !forceColor && bpp == 1 && colors == 2 && table[0] == 0 && table[1] == 0xFFFFFF;
  auto o = NewBitmap(width, height, mono);
  // Cuts a channel out by its mask and scales it to 0..255: with five bits, 31 becomes 255 and 16
  // becomes 131. A zero mask returns early, as counting its trailing zeros is undefined.
  auto channel = [](uint32_t v, uint32_t mask) -> uint32_t {
    if (!mask) return 0;
    int shift = __builtin_ctz(mask);
    uint32_t max = mask >> shift;
    return ((v & mask) >> shift) * 255 / max;
  };
  for (int row = 0; row < height; ++row) {
    const BYTE* line = bits + stride * static_cast<size_t>(row);
    // In a bottom-up DIB the first stored row is the last one on screen.
    int y = topDown ? row : height - 1 - row;
    for (int x = 0; x < width; ++x) {
      uint32_t p = 0;
      switch (bpp) {
        case 1: case 4: case 8: {
          size_t bit = static_cast<size_t>(x) * bpp;
          // Pixels are packed from the high bits down. At 4 bpp, x = 3 starts at bit 12, which is
          // byte 1 with shift 0, the low half of the byte.
          uint32_t index = (line[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
          // A short table may not cover all index values; those beyond it become black.
          p = index < table.size() ? table[index] : 0;
          break;
        }
        case 16: {
          uint32_t v = LoadLe(line + 2 * x, 2);
          p = (channel(v, masks[0]) << 16) | (channel(v, masks[1]) << 8) | channel(v, masks[2]);
          break;
        }
        case 24: p = (static_cast<uint32_t>(line[3 * x + 2]) << 16) | (line[3 * x + 1] << 8) | line[3 * x]; break;
        default: {
          uint32_t v = LoadLe(line + 4 * x, 4);
          p = compression == BI_BITFIELDS
                  ? (channel(v, masks[0]) << 16) | (channel(v, masks[1]) << 8) | channel(v, masks[2])
                  : v & 0xFFFFFF;
          break;
        }
      }
      o->At(x, y) = p;
    }
  }
  return o;
}

// A null bits pointer means that the pixels follow the table inside dib. Whatever DecodeDib
// refuses comes back as null with ERROR_INVALID_DATA.
HBITMAP BitmapFromDib(const BYTE* dib, size_t size, const BYTE* bits, size_t bitsSize) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = DecodeDib(dib, size, bits, bitsSize, nullptr, DIB_RGB_COLORS, false);
  if (!o) return SetLastError(ERROR_INVALID_DATA), nullptr;
  return static_cast<HBITMAP>(InsertObject(o));
}

void MapSystemGreys(HBITMAP bitmap) {
  uint32_t shadow = Swap(GetSysColor(COLOR_3DSHADOW)), face = Swap(GetSysColor(COLOR_3DFACE)),
           light = Swap(GetSysColor(COLOR_3DLIGHT));
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = FindObject(bitmap);
  if (!o || o->kind != Kind::Bitmap || o->mono) return;
  // The tests are chained so that each pixel is replaced at most once; a shadow colour that
  // happens to equal 0xC0C0C0 is not mapped again to the face colour.
  for (uint32_t& p : o->pixels) {
    if (p == 0x808080) p = shadow;
    else if (p == 0xC0C0C0) p = face;
    else if (p == 0xDFDFDF) p = light;
  }
}

// CreateDcCore calls this function for drivers other than the display. While none is set, such
// requests fail with ERROR_INVALID_PRINTER_NAME.
void SetPrinterDcFactory(PrinterDcFactory factory) {
  std::lock_guard<std::mutex> guard(gdiLock);
  T().printerFactory = factory;
}

// Marked stock, so a program that passes the handle to DeleteObject gets TRUE and the brush stays.
HBRUSH CreateStockBrush(COLORREF color) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = NewObject(Kind::Brush);
  o->style = BS_SOLID;
  o->color = color;
  o->stock = true;
  return static_cast<HBRUSH>(InsertObject(o));
}

void AttachPrinterState(HDC printer) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = NewDc(DcType::Printer);
  dc->printer = printer;
  // Filed under the printer's own handle instead of a new one, so that one HDC serves both the
  // printer functions and the state calls that go through FindDc.
  T().dcs[reinterpret_cast<uintptr_t>(printer)] = std::move(dc);
}

void DetachPrinterState(HDC printer) {
  std::lock_guard<std::mutex> guard(gdiLock);
  DeleteDcLocked(printer);
}

// Lock held: a DC for a window's surface (paint.cpp keeps the surfaces).
HDC NewWindowDc(HWND hwnd, HBITMAP surface) {
  auto dc = NewDc(hwnd ? DcType::Window : DcType::Screen);
  dc->hwnd = hwnd;
  dc->state.bitmap = surface;
  // Counts the surface as selected, so DeleteObject refuses it while this DC exists;
  // DeleteDcLocked takes the count back.
  Retain(surface, 1);
  return InsertDc(dc);
}

// Lock held.
bool DeleteDcLocked(HDC hdc) {
  auto it = T().dcs.find(reinterpret_cast<uintptr_t>(hdc));
  if (it == T().dcs.end()) return false;
  // The reference is copied before the erase, because the handles in its state are still needed to
  // release the objects.
  std::shared_ptr<Dc> dc = it->second;
  T().dcs.erase(it);
  // The palette is missing on purpose from this list: SelectPalette does not count it, so there is
  // nothing to give back.
  for (HGDIOBJ h : {static_cast<HGDIOBJ>(dc->state.bitmap), static_cast<HGDIOBJ>(dc->state.brush),
                    static_cast<HGDIOBJ>(dc->state.pen), static_cast<HGDIOBJ>(dc->state.font)})
    Retain(h, -1);
  return true;
}

// Lock held.
void DropObject(HGDIOBJ h) { T().objects.erase(reinterpret_cast<uintptr_t>(h)); }

}  // namespace platform::gdi

using namespace platform;
using namespace platform::gdi;

namespace {

// Runs f on the DC with the lock held, so f must not call an exported function that locks again.
// An unknown handle sets ERROR_INVALID_HANDLE and returns the zero value of f's result type: 0,
// FALSE or null.
template <class F>
auto WithDc(HDC hdc, F&& f) -> decltype(f(std::declval<Dc&>())) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return decltype(f(std::declval<Dc&>())){};
  }
  return f(*dc);
}

HBITMAP CreateColorOrMono(int width, int height, bool mono) {
  // Needs the lock. The bounds are tested before NewBitmap multiplies the dimensions.
  if (width < 0 || height < 0 || width > 16384 || height > 16384) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  // A zero width or height still yields a valid handle, for a single monochrome pixel.
  if (width == 0 || height == 0) width = height = 1, mono = true;
  return static_cast<HBITMAP>(InsertObject(NewBitmap(width, height, mono)));
}

void PenLine(Dc& dc, int x0, int y0, int x1, int y1) {
  auto pen = FindObject(dc.state.pen);
  if (!pen || pen->style == PS_NULL) return;
  // The stock DC pen is shared by all DCs, so its colour is read from this one.
  uint32_t p = PixelOf(&dc, pen->stock && T().stock[DC_PEN] == dc.state.pen ? dc.state.dcPen : pen->color);
  int width = std::max(pen->penWidth, 1);
  // Bresenham's line with dy held negative, so one error term serves both axes. From (0,0) to
  // (4,2) it starts with dx = 4, dy = -2, err = 2 and draws (0,0), (1,1), (2,1), (3,2).
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
  // The end point itself is not drawn, as with LineTo. The squares of the pen are gathered into
  // runs along a row or a column, so that a straight line is one fill.
  std::shared_ptr<Object> none;
  RECT run{0, 0, 0, 0};
  auto flush = [&] {
    if (run.right > run.left) FillPixels(dc, run, p, none, dc.state.rop2);
    run = RECT{0, 0, 0, 0};
  };
  int step = 0;
  while (x0 != x1 || y0 != y1) {
    // Styles other than solid and inside-frame draw three steps and skip three: steps 0 to 2 are
    // on, 3 to 5 off.
    bool on = pen->style == PS_SOLID || pen->style == PS_INSIDEFRAME || (step / 3) % 2 == 0;
    if (on) {
      // The pen is a square around the point: at width 3 and x0 = 10 it covers columns 9 to 11.
      const RECT square{x0 - width / 2, y0 - width / 2, x0 - width / 2 + width, y0 - width / 2 + width};
      // A square joins the run just when it lies flush against one end in the same row or column,
      // so the union covers nothing that the pen did not touch.
      const bool sameRow = square.top == run.top && square.bottom == run.bottom &&
                           (square.left == run.right || square.right == run.left);
      const bool sameColumn = square.left == run.left && square.right == run.right &&
                              (square.top == run.bottom || square.bottom == run.top);
      if (run.right > run.left && (sameRow || sameColumn)) {
        UnionRect(&run, &run, &square);
      } else {
        flush();
        run = square;
      }
    } else {
      flush();
    }
    ++step;
    // Both tests use the error from before the step, so e2 must be taken first; a diagonal step
    // changes both coordinates.
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
  // Draws the last run, which no later square pushed out.
  flush();
}

// A blit onto a printer's page: the source's pixels go as a picture, a blit without a source as
// a fill. The page cannot be read back, so only the operations that need no destination print.
BOOL PrinterBlit(Dc& dst, int x, int y, int w, int h, const Object* src, const Dc* srcDc, int sx, int sy, int sw,
                 int sh, DWORD rop) {
  if (!UsesSource(rop)) {
    uint32_t pixel = 0;
    std::shared_ptr<Object> pattern;
    // White, black and the brush need nothing from the page; other operations without a source,
    // such as DSTINVERT, fail with ERROR_NOT_SUPPORTED. A null brush paints nothing and still
    // counts as success.
    if (rop == WHITENESS) pixel = 0xFFFFFF;
    else if (rop == PATCOPY && !BrushColor(dst, dst.state.brush, &pixel, &pattern)) return TRUE;
    else if (rop != BLACKNESS && rop != PATCOPY) return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
    // Orders the corners for negative extents: x = 20 and w = -5 give 15 to 20. The viewport is
    // not added, because PrinterFill does that.
    RECT r{std::min(x, x + w), std::min(y, y + h), std::max(x, x + w), std::max(y, y + h)};
    FillPixels(dst, r, pixel, pattern);
    return TRUE;
  }
  engine::BlitOp op;
  switch (rop) {
    case SRCCOPY: op = engine::BlitOp::kCopy; break;
    case SRCAND: op = engine::BlitOp::kAnd; break;
    case SRCPAINT: op = engine::BlitOp::kPaint; break;
    case NOTSRCCOPY: op = engine::BlitOp::kInvert; break;
    default: return SetLastError(ERROR_NOT_SUPPORTED), FALSE;
  }
  if (!src || src->width <= 0 || src->height <= 0) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  // Top row first, as 32-bit DIB pixels; a monochrome source takes the printer DC's text and
  // background colours, as it does on a colour bitmap.
  const uint32_t text = PixelOf(&dst, dst.state.text), background = PixelOf(&dst, dst.state.background);
  // Repacks the whole source into a buffer that lives until this function returns; image.bits
  // points into it, so the picture must be used up during the call below.
  std::vector<uint32_t> pixels(static_cast<size_t>(src->width) * static_cast<size_t>(src->height));
  for (int row = 0; row < src->height; ++row)
    for (int col = 0; col < src->width; ++col) {
      uint32_t p = const_cast<Object*>(src)->At(col, row);
      if (src->mono) p = p ? background : text;
      pixels[static_cast<size_t>(row) * static_cast<size_t>(src->width) + static_cast<size_t>(col)] = p;
    }
  (void)srcDc;
  engine::SourceImage image;
  image.bits = reinterpret_cast<const uint8_t*>(pixels.data());
  image.width = src->width;
  image.height = src->height;
  image.rowStride = static_cast<ptrdiff_t>(src->width) * 4;
  image.bitsPerPixel = 32;
  // The picture does not pass through PrinterFill, so the viewport origin has to be added here.
  x += dst.state.viewport.x;
  y += dst.state.viewport.y;
  return PrinterStretchPicture(dst.printer, RECT{x, y, x + w, y + h}, image, RECT{sx, sy, sx + sw, sy + sh}, op);
}

}  // namespace

HDC WINAPI CreateCompatibleDC(HDC hdc) {
  std::lock_guard<std::mutex> guard(gdiLock);
  // A null hdc is allowed. A given one is just checked for existence; the new DC takes no settings
  // from it.
  if (hdc && !FindDc(hdc)) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
  auto dc = NewDc(DcType::Memory);
  // The starting bitmap is monochrome, so CreateCompatibleBitmap on a fresh memory DC makes a
  // monochrome bitmap too, until a colour one is selected.
  dc->state.bitmap = DefaultBitmap();
  return InsertDc(dc);
}

static HDC CreateDcCore(const std::u16string& driver, const char16_t* device, const char16_t* port, const void* dm) {
  std::string upper;
  // Folds case for ASCII alone; other characters become '?', so they cannot match DISPLAY by
  // accident.
  for (char16_t c : driver) upper += static_cast<char>(c < 128 ? std::toupper(static_cast<int>(c)) : '?');
  if (driver.empty() || upper == "DISPLAY") {
    HDC screen = GetDC(nullptr);
    return screen;
  }
  PrinterDcFactory factory;
  {
    std::lock_guard<std::mutex> guard(gdiLock);
    // The pointer is copied under the lock and called after it is released. The factory can then
    // use functions that lock for themselves, such as AttachPrinterState, without a deadlock.
    factory = T().printerFactory;
  }
  if (factory) return factory(driver.c_str(), device, port, dm);
  SetLastError(ERROR_INVALID_PRINTER_NAME);
  return nullptr;
}
HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const void* dm) {
  // A null driver becomes an empty name, which CreateDcCore treats as the display.
  return CreateDcCore(driver ? std::u16string(driver) : std::u16string(), device, port, dm);
}
HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const void* dm) {
  // Text goes from ANSI through UTF-8 to UTF-16. Null device and port names are passed on as null,
  // not as empty strings; the converted copies live until the call returns.
  std::u16string d = driver ? Utf8ToUtf16(AnsiToUtf8(driver)) : std::u16string();
  std::u16string v = device ? Utf8ToUtf16(AnsiToUtf8(device)) : std::u16string();
  std::u16string p = port ? Utf8ToUtf16(AnsiToUtf8(port)) : std::u16string();
  return CreateDcCore(d, device ? v.c_str() : nullptr, port ? p.c_str() : nullptr, dm);
}
BOOL WINAPI DeleteDC(HDC hdc) {
  // Printer DCs are handed over before gdiLock is taken: printer code that comes back through
  // DetachPrinterState needs the mutex free.
  if (IsPrinterDc(hdc)) return DeletePrinterDc(hdc);
  std::lock_guard<std::mutex> guard(gdiLock);
  if (!DeleteDcLocked(hdc)) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  return TRUE;
}
// Returns the depth of the stack, so the first save gives 1, the number RestoreDC takes. Saved
// states hold no selection counts; those follow the state in force.
int WINAPI SaveDC(HDC hdc) {
  return WithDc(hdc, [](Dc& dc) {
    dc.saved.push_back(dc.state);
    return static_cast<int>(dc.saved.size());
  });
}
BOOL WINAPI RestoreDC(HDC hdc, int level) {
  return WithDc(hdc, [level](Dc& dc) -> BOOL {
    int n = static_cast<int>(dc.saved.size());
    // A negative level counts back from the newest save, a positive one is absolute. With three
    // saves, -1 gives index 2 and 1 gives index 0. Zero and levels beyond the stack fail.
    int target = level < 0 ? n + level : level - 1;
    if (target < 0 || target >= n) return FALSE;
    // Must be a copy, since the resize below destroys this entry along with the later ones.
    DcState s = dc.saved[static_cast<size_t>(target)];
    dc.saved.resize(static_cast<size_t>(target));
    // Moves the selection counts from the state being left to the one restored. An object in both
    // goes down and up by one and ends unchanged.
    for (HGDIOBJ h : {static_cast<HGDIOBJ>(dc.state.bitmap), static_cast<HGDIOBJ>(dc.state.brush),
                      static_cast<HGDIOBJ>(dc.state.pen), static_cast<HGDIOBJ>(dc.state.font)})
      Retain(h, -1);
    dc.state = s;
    for (HGDIOBJ h : {static_cast<HGDIOBJ>(dc.state.bitmap), static_cast<HGDIOBJ>(dc.state.brush),
                      static_cast<HGDIOBJ>(dc.state.pen), static_cast<HGDIOBJ>(dc.state.font)})
      Retain(h, 1);
    return TRUE;
  });
}
int WINAPI GetDeviceCaps(HDC hdc, int index) {
  if (IsPrinterDc(hdc)) return PrinterDeviceCaps(hdc, index);
  return WithDc(hdc, [index](Dc&) -> int {
    // The figures describe one fixed screen and agree with each other: 1024 pixels at 96 per inch
    // are 271 mm, 768 are 203 mm, and the diagonal of a 36 by 36 aspect is 51. A change to one
    // calls for the others.
    switch (index) {
      case DRIVERVERSION: return 0x4000;
      case TECHNOLOGY: return DT_RASDISPLAY;
      case HORZSIZE: return 271;
      case VERTSIZE: return 203;
      case HORZRES: return 1024;
      case VERTRES: return 768;
      case BITSPIXEL: return 32;
      case PLANES: return 1;
      case NUMBRUSHES: case NUMPENS: case NUMCOLORS: return -1;
      case NUMFONTS: return 0;
      case ASPECTX: case ASPECTY: return 36;
      case ASPECTXY: return 51;
      case LOGPIXELSX: case LOGPIXELSY: return 96;
      case SIZEPALETTE: case NUMRESERVED: return 0;
      case COLORRES: return 24;
      case RASTERCAPS: return RC_BITBLT | RC_STRETCHBLT | RC_DIBTODEV | RC_STRETCHDIB;
      default: return 0;
    }
  });
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
  auto current = DcBitmap(*dc);
  // The kind follows the bitmap selected at the moment; a DC without one gives a colour bitmap.
  return CreateColorOrMono(cx, cy, current ? current->mono : false);
}
HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bpp, const void* bits) {
  if (planes != 1 || (bpp != 1 && bpp != 16 && bpp != 24 && bpp != 32 && bpp != 4 && bpp != 8))
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  std::lock_guard<std::mutex> guard(gdiLock);
  HBITMAP h = CreateColorOrMono(width, height, bpp == 1);
  // With no pixels to copy, the black bitmap is the result. The size test matters because a zero
  // dimension was turned into a 1 by 1 bitmap, which the caller's bits do not describe.
  if (!h || !bits || width == 0 || height == 0) return h;
  auto o = FindObject(h);
  // Device-dependent rows: WORD-aligned, top row first, 1 = white for a mask.
  size_t stride = ((static_cast<size_t>(width) * bpp + 15) / 16) * 2;
  const BYTE* p = static_cast<const BYTE*>(bits);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const BYTE* row = p + stride * static_cast<size_t>(y);
      uint32_t v = 0;
      // The leftmost pixel is the highest bit of its byte.
      if (bpp == 1) v = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFF : 0;
      else if (bpp == 24) v = (static_cast<uint32_t>(row[3 * x + 2]) << 16) | (row[3 * x + 1] << 8) | row[3 * x];
      else if (bpp == 32) v = LoadLe(row + 4 * x, 4) & 0xFFFFFF;
      o->At(x, y) = v;
    }
  return h;
}
HBITMAP WINAPI CreateBitmapIndirect(const BITMAP* bm) {
  if (!bm) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  return CreateBitmap(bm->bmWidth, bm->bmHeight, bm->bmPlanes, bm->bmBitsPixel, bm->bmBits);
}
// The API passes no length, so the extent of header, masks and colour table is worked out from the
// header's own fields. DecodeDib takes it as its limit, so the caller's structure must really be
// that long.
static size_t InfoSize(const BITMAPINFO* info, UINT usage) {
  const BITMAPINFOHEADER& h = info->bmiHeader;
  size_t colors = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : size_t{1} << h.biBitCount) : 0;
  size_t masks = h.biCompression == BI_BITFIELDS && h.biSize == 40 ? 12 : 0;
  return h.biSize + masks + colors * (usage == DIB_PAL_COLORS ? 2 : 4);
}
// Derives the length of the pixel data from the header, with rows padded to 4 bytes. It covers the
// full height, so the caller's buffer must hold the entire image.
static size_t DibBitsSize(const BITMAPINFOHEADER& h) {
  size_t stride = ((static_cast<size_t>(std::abs(h.biWidth)) * h.biBitCount + 31) / 32) * 4;
  return stride * static_cast<size_t>(std::abs(h.biHeight));
}
HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                              const BITMAPINFO* info, UINT usage) {
  if (!header) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!(init & CBM_INIT) || !bits || !info) {
    // A bitmap without initial pixels is monochrome if the header asks for 1 bpp and the DC is
    // missing or monochrome itself.
    bool mono = !dc || (DcBitmap(*dc) && DcBitmap(*dc)->mono);
    return CreateColorOrMono(header->biWidth, std::abs(header->biHeight), mono && header->biBitCount == 1);
  }
  auto o = DecodeDib(reinterpret_cast<const BYTE*>(info), InfoSize(info, usage), static_cast<const BYTE*>(bits),
                     DibBitsSize(info->bmiHeader), dc.get(), usage, true);
  if (!o) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  return static_cast<HBITMAP>(InsertObject(o));
}
HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE section, DWORD) {
  // The program gets a direct pointer to the pixel storage, so only the layout that storage has is
  // accepted: 32 bits per pixel, uncompressed, not backed by a file mapping.
  if (!info || section || info->bmiHeader.biBitCount != 32 || info->bmiHeader.biCompression != BI_RGB ||
      info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight == 0 || info->bmiHeader.biWidth > 16384 ||
      std::abs(info->bmiHeader.biHeight) > 16384)
    return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = NewBitmap(info->bmiHeader.biWidth, std::abs(info->bmiHeader.biHeight), false);
  // Remembers the row order, which GetObjectCore reports as the sign of the height.
  o->bottomUp = info->bmiHeader.biHeight > 0;
  o->dibSection = true;
  // The program keeps this address for as long as the bitmap exists, so the pixels vector must not
  // be resized or replaced.
  if (bits) *bits = o->pixels.data();
  return static_cast<HBITMAP>(InsertObject(o));
}
LONG WINAPI GetBitmapBits(HBITMAP hbm, LONG cb, LPVOID out) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = FindObject(hbm);
  if (!o || o->kind != Kind::Bitmap || cb < 0) return 0;
  // Monochrome rows are padded to 2 bytes, colour rows are 4 bytes per pixel and need no padding.
  size_t stride = o->mono ? ((static_cast<size_t>(o->width) + 15) / 16) * 2 : static_cast<size_t>(o->width) * 4;
  size_t total = stride * static_cast<size_t>(o->height);
  // Without a buffer the call reports the size needed.
  if (!out) return static_cast<LONG>(total);
  size_t n = std::min(total, static_cast<size_t>(cb));
  // The whole image is built first and then cut to cb bytes, so a short buffer can end in the
  // middle of a row.
  std::vector<BYTE> buf(total, 0);
  for (int y = 0; y < o->height; ++y)
    for (int x = 0; x < o->width; ++x) {
      uint32_t p = o->At(x, y);
      BYTE* row = buf.data() + stride * static_cast<size_t>(y);
      if (o->mono) {
        if (p) row[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
      } else {
        std::memcpy(row + 4 * x, &p, 4);
      }
    }
  std::memcpy(out, buf.data(), n);
  return static_cast<LONG>(n);
}
int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT) {
  if (!info) return 0;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = FindObject(hbm);
  if (!o || o->kind != Kind::Bitmap || !FindDc(hdc)) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  BITMAPINFOHEADER& h = info->bmiHeader;
  // A missing buffer or a zero bit count asks for the format. The header is filled in first, since
  // DibBitsSize reads it. With a buffer the call goes on in the format just written, which for a
  // colour bitmap is 32 bpp.
  if (!bits || h.biBitCount == 0) {
    h.biWidth = o->width;
    h.biHeight = o->height;
    h.biPlanes = 1;
    h.biBitCount = o->mono ? 1 : 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(DibBitsSize(h));
    if (!bits) return o->height;
  }
  if (h.biBitCount != 24 && h.biBitCount != 32) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  // The sign of the height in the caller's header chooses the row order of the output; the row
  // length comes from the bitmap's own width.
  bool topDown = h.biHeight < 0;
  size_t stride = ((static_cast<size_t>(o->width) * h.biBitCount + 31) / 32) * 4;
  UINT done = 0;
  for (UINT i = 0; i < lines && start + i < static_cast<UINT>(o->height); ++i, ++done) {
    UINT dibRow = start + i;
    int y = topDown ? static_cast<int>(dibRow) : o->height - 1 - static_cast<int>(dibRow);
    BYTE* row = static_cast<BYTE*>(bits) + stride * i;
    for (int x = 0; x < o->width; ++x) {
      uint32_t p = o->At(x, y);
      if (h.biBitCount == 32) {
        std::memcpy(row + 4 * x, &p, 4);
      } else {
        // 24-bit pixels are stored blue, green, red.
        row[3 * x] = static_cast<BYTE>(p);
        row[3 * x + 1] = static_cast<BYTE>(p >> 8);
        row[3 * x + 2] = static_cast<BYTE>(p >> 16);
      }
    }
  }
  return static_cast<int>(done);
}
int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
                     UINT usage) {
  if (!info || !bits) return 0;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = FindObject(hbm);
  if (!o || o->kind != Kind::Bitmap) return 0;
  auto decoded = DecodeDib(reinterpret_cast<const BYTE*>(info), InfoSize(info, usage), static_cast<const BYTE*>(bits),
                           DibBitsSize(info->bmiHeader), FindDc(hdc).get(), usage, true);
  if (!decoded) return 0;
  (void)start;
  // Copies the area common to both; bitmap pixels beyond the DIB keep their values.
  for (int y = 0; y < std::min(o->height, decoded->height); ++y)
    for (int x = 0; x < std::min(o->width, decoded->width); ++x) {
      uint32_t p = decoded->At(x, y);
      // For a monochrome target any colour but black becomes white, which keeps its pixels to the
      // two permitted values.
      o->At(x, y) = o->mono ? (p ? 0xFFFFFF : 0) : p;
    }
  return static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(decoded->height)));
}

// Returns the handle it replaces so that the caller can put it back, which it should do before
// deleting its own object. A null result leaves the DC unchanged; palettes are refused here and go
// through SelectPalette.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  auto o = FindObject(h);
  if (!dc || !o) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
  HGDIOBJ old = nullptr;
  switch (o->kind) {
    case Kind::Bitmap:
      // A bitmap goes into one memory DC at a time.
      if (dc->type != DcType::Memory || (o->selected > 0 && h != dc->state.bitmap && !o->stock)) return nullptr;
      old = dc->state.bitmap;
      dc->state.bitmap = static_cast<HBITMAP>(h);
      break;
    case Kind::Brush:
      old = dc->state.brush;
      dc->state.brush = static_cast<HBRUSH>(h);
      break;
    case Kind::Pen:
      old = dc->state.pen;
      dc->state.pen = static_cast<HPEN>(h);
      break;
    case Kind::Font:
      old = dc->state.font;
      dc->state.font = static_cast<HFONT>(h);
      break;
    case Kind::Palette: return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  }
  // Runs after the switch, so refused selections leave the counts alone. Selecting the object
  // already in place goes down and up by one and changes nothing.
  Retain(old, -1);
  Retain(h, 1);
  return old;
}
BOOL WINAPI DeleteObject(HGDIOBJ h) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = FindObject(h);
  if (!o) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  // Stock objects must be tested before the selection count: deleting one succeeds without effect,
  // while an ordinary object in use is refused.
  if (o->stock) return TRUE;
  if (o->selected > 0) return FALSE;
  // Removes just the table's reference. A pattern brush made from this bitmap has its own and goes
  // on working.
  DropObject(h);
  return TRUE;
}
static int GetObjectCore(HANDLE h, int size, LPVOID out, bool wide) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = FindObject(h);
  if (!o) return SetLastError(ERROR_INVALID_HANDLE), 0;
  // Shared copy rule: no buffer returns the size needed, a short one gets as many bytes as fit,
  // and a size of zero or less copies nothing and returns 0.
  auto give = [&](const void* data, int n) {
    if (!out) return n;
    if (size < n) n = size;
    if (n <= 0) return 0;
    std::memcpy(out, data, static_cast<size_t>(n));
    return n;
  };
  switch (o->kind) {
    case Kind::Bitmap: {
      BITMAP bm{0, o->width, o->height, 0, 1, static_cast<WORD>(o->mono ? 1 : 32), nullptr};
      // Rows of a DIB section are 4 bytes per pixel, as its pointer exposes them; other bitmaps
      // report rows padded to 2 bytes.
      bm.bmWidthBytes = o->dibSection ? o->width * 4 : static_cast<LONG>(((o->width * bm.bmBitsPixel + 15) / 16) * 2);
      if (o->dibSection) {
        bm.bmBits = o->pixels.data();
        // The longer structure goes to callers with room for it; the rest get the plain BITMAP,
        // still with the pixel pointer.
        if (size >= static_cast<int>(sizeof(DIBSECTION))) {
          DIBSECTION ds{};
          ds.dsBm = bm;
          // A positive height stands for bottom-up rows, so the sign restores the order the
          // section was created with.
          ds.dsBmih = BITMAPINFOHEADER{40, o->width, o->bottomUp ? o->height : -o->height, 1, 32, BI_RGB,
                                       static_cast<DWORD>(o->pixels.size() * 4), 0, 0, 0, 0};
          return give(&ds, sizeof ds);
        }
      }
      return give(&bm, sizeof bm);
    }
    case Kind::Brush: {
      LOGBRUSH lb{o->style, o->color, o->hatch};
      return give(&lb, sizeof lb);
    }
    case Kind::Pen: {
      LOGPEN lp{o->style, POINT{o->penWidth, 0}, o->color};
      return give(&lp, sizeof lp);
    }
    case Kind::Font: {
      if (wide) return give(&o->font, sizeof(LOGFONTW));
      LOGFONTA a{};
      // Both font structures are laid out alike up to the face name, so those fields are copied as
      // one block and the name is converted on its own.
      std::memcpy(&a, &o->font, offsetof(LOGFONTA, lfFaceName));
      std::string face = Utf8ToAnsi(Utf16ToUtf8(o->font.lfFaceName));
      // Copies at most 31 bytes into a zeroed array, which leaves the name terminated.
      std::strncpy(a.lfFaceName, face.c_str(), LF_FACESIZE - 1);
      return give(&a, sizeof a);
    }
    case Kind::Palette: {
      // For a palette the answer is just its number of entries, as a WORD; GetPaletteEntries
      // returns the colours.
      WORD n = static_cast<WORD>(o->entries.size());
      return give(&n, sizeof n);
    }
  }
  return 0;
}
int WINAPI GetObjectA(HANDLE h, int c, LPVOID pv) { return GetObjectCore(h, c, pv, false); }
int WINAPI GetObjectW(HANDLE h, int c, LPVOID pv) { return GetObjectCore(h, c, pv, true); }
DWORD WINAPI GetObjectType(HGDIOBJ h) {
  std::lock_guard<std::mutex> guard(gdiLock);
  if (auto dc = FindDc(static_cast<HDC>(h))) return dc->type == DcType::Memory ? OBJ_MEMDC : OBJ_DC;
  auto o = FindObject(h);
  if (!o) return 0;
  switch (o->kind) {
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Pen: return OBJ_PEN;
    case Kind::Font: return OBJ_FONT;
    case Kind::Palette: return OBJ_PAL;
  }
  return 0;
}
HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
  return WithDc(hdc, [type](Dc& dc) -> HGDIOBJ {
    switch (type) {
      case OBJ_BITMAP: return dc.state.bitmap;
      case OBJ_BRUSH: return dc.state.brush;
      case OBJ_PEN: return dc.state.pen;
      case OBJ_FONT: return dc.state.font;
      case OBJ_PAL: return dc.state.palette;
      default: return nullptr;
    }
  });
}
HGDIOBJ WINAPI GetStockObject(int i) {
  std::lock_guard<std::mutex> guard(gdiLock);
  return Stock(i);
}
HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  // No lock is taken here or in the other brush wrappers, because CreateBrushIndirect takes it.
  LOGBRUSH lb{BS_SOLID, color, 0};
  return CreateBrushIndirect(&lb);
}
HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = NewObject(Kind::Brush);
  o->style = lb->lbStyle;
  o->color = lb->lbColor;
  o->hatch = lb->lbHatch;
  if (lb->lbStyle == BS_PATTERN) {
    // The brush shares the bitmap's object instead of copying it: later drawing into the bitmap
    // shows in the brush, and deleting the bitmap's handle does not harm it.
    o->pattern = FindObject(reinterpret_cast<HGDIOBJ>(lb->lbHatch));
    if (!o->pattern) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  }
  return static_cast<HBRUSH>(InsertObject(o));
}
HBRUSH WINAPI CreateHatchBrush(int hatch, COLORREF color) {
  LOGBRUSH lb{BS_HATCHED, color, static_cast<ULONG_PTR>(hatch)};
  return CreateBrushIndirect(&lb);
}
HBRUSH WINAPI CreatePatternBrush(HBITMAP hbm) {
  LOGBRUSH lb{BS_PATTERN, 0, reinterpret_cast<ULONG_PTR>(hbm)};
  return CreateBrushIndirect(&lb);
}
HPEN WINAPI CreatePen(int style, int width, COLORREF color) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = NewObject(Kind::Pen);
  // Keeps the low four bits, which hold the line style, and drops the flags for end caps and
  // joins.
  o->style = static_cast<UINT>(style) & 0xF;
  // Width 0 asks for the thinnest line, which is one pixel.
  o->penWidth = std::max(width, 1);
  o->color = color;
  return static_cast<HPEN>(InsertObject(o));
}
HPEN WINAPI CreatePenIndirect(const LOGPEN* lp) {
  if (!lp) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  return CreatePen(static_cast<int>(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}
HFONT WINAPI CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = NewObject(Kind::Font);
  o->font = *lf;
  // Forces a terminator, since GetObjectCore later reads the name as a string.
  o->font.lfFaceName[LF_FACESIZE - 1] = 0;
  return static_cast<HFONT>(InsertObject(o));
}
HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lf) {
  if (!lf) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  LOGFONTW w{};
  std::memcpy(&w, lf, offsetof(LOGFONTA, lfFaceName));
  // One element longer than the source field and zeroed, so a name that fills all 32 bytes without
  // a terminator still ends.
  char face[LF_FACESIZE + 1] = {};
  std::memcpy(face, lf->lfFaceName, LF_FACESIZE);
  std::u16string f = Utf8ToUtf16(AnsiToUtf8(face));
  // At most 31 characters are copied into the zeroed structure, which leaves room for the
  // terminator.
  std::copy_n(f.begin(), std::min<size_t>(f.size(), LF_FACESIZE - 1), w.lfFaceName);
  return CreateFontIndirectW(&w);
}
HFONT WINAPI CreateFontW(int h, int w, int esc, int orient, int weight, DWORD italic, DWORD underline, DWORD strike,
                         DWORD charset, DWORD out, DWORD clip, DWORD quality, DWORD pitch, LPCWSTR face) {
  LOGFONTW lf{h, w, esc, orient, weight, static_cast<BYTE>(italic), static_cast<BYTE>(underline),
              static_cast<BYTE>(strike), static_cast<BYTE>(charset), static_cast<BYTE>(out), static_cast<BYTE>(clip),
              static_cast<BYTE>(quality), static_cast<BYTE>(pitch), {}};
  // A null face leaves the name empty; a longer one is cut to 31 characters.
  if (face) {
    std::u16string f(face);
    std::copy_n(f.begin(), std::min<size_t>(f.size(), LF_FACESIZE - 1), lf.lfFaceName);
  }
  return CreateFontIndirectW(&lf);
}
HFONT WINAPI CreateFontA(int h, int w, int esc, int orient, int weight, DWORD italic, DWORD underline, DWORD strike,
                         DWORD charset, DWORD out, DWORD clip, DWORD quality, DWORD pitch, LPCSTR face) {
  std::u16string f = face ? Utf8ToUtf16(AnsiToUtf8(face)) : std::u16string();
  return CreateFontW(h, w, esc, orient, weight, italic, underline, strike, charset, out, clip, quality, pitch,
                     face ? f.c_str() : nullptr);
}
HPALETTE WINAPI CreatePalette(const LOGPALETTE* lp) {
  // 0x300 is the one version number that a LOGPALETTE may carry.
  if (!lp || lp->palVersion != 0x300 || lp->palNumEntries == 0) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = NewObject(Kind::Palette);
  o->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
  return static_cast<HPALETTE>(InsertObject(o));
}
HPALETTE WINAPI SelectPalette(HDC hdc, HPALETTE pal, BOOL) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  auto o = FindObject(pal);
  if (!dc || !o || o->kind != Kind::Palette) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
  HPALETTE old = dc->state.palette;
  // Swapped without Retain, in line with RestoreDC and DeleteDcLocked, which do not release
  // palettes. Colours given as PALETTEINDEX are looked up when drawing, so they follow the new
  // palette from here on.
  dc->state.palette = pal;
  return old;
}
UINT WINAPI RealizePalette(HDC hdc) {
  // Pixels are stored as full RGB, so there is no system palette to map into and 0 entries change;
  // going through WithDc still reports a bad handle.
  return WithDc(hdc, [](Dc&) -> UINT { return 0; });
}
BOOL WINAPI UpdateColors(HDC hdc) {
  return WithDc(hdc, [](Dc&) -> BOOL { return TRUE; });
}
UINT WINAPI GetPaletteEntries(HPALETTE pal, UINT start, UINT count, LPPALETTEENTRY out) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto o = FindObject(pal);
  if (!o || o->kind != Kind::Palette) return 0;
  // Without a buffer the call reports how many entries there are. Otherwise it copies up to count
  // and stops early at the end of the palette.
  if (!out) return static_cast<UINT>(o->entries.size());
  UINT n = 0;
  for (; n < count && start + n < o->entries.size(); ++n) out[n] = o->entries[start + n];
  return n;
}

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF c) {
  // The colour is stored as given and turned into a pixel by PixelOf when something is drawn. The
  // old value is returned so that the caller can restore it.
  return WithDc(hdc, [c](Dc& dc) { return std::exchange(dc.state.text, c); });
}
COLORREF WINAPI GetTextColor(HDC hdc) {
  return WithDc(hdc, [](Dc& dc) { return dc.state.text; });
}
COLORREF WINAPI SetBkColor(HDC hdc, COLORREF c) {
  return WithDc(hdc, [c](Dc& dc) { return std::exchange(dc.state.background, c); });
}
COLORREF WINAPI GetBkColor(HDC hdc) {
  return WithDc(hdc, [](Dc& dc) { return dc.state.background; });
}
int WINAPI SetBkMode(HDC hdc, int mode) {
  if (mode != TRANSPARENT && mode != OPAQUE) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  return WithDc(hdc, [mode](Dc& dc) { return std::exchange(dc.state.bkMode, mode); });
}
int WINAPI GetBkMode(HDC hdc) {
  return WithDc(hdc, [](Dc& dc) { return dc.state.bkMode; });
}
int WINAPI SetStretchBltMode(HDC hdc, int mode) {
  return WithDc(hdc, [mode](Dc& dc) { return std::exchange(dc.state.stretchMode, mode); });
}
int WINAPI GetStretchBltMode(HDC hdc) {
  return WithDc(hdc, [](Dc& dc) { return dc.state.stretchMode; });
}
int WINAPI SetROP2(HDC hdc, int rop2) {
  return WithDc(hdc, [rop2](Dc& dc) { return std::exchange(dc.state.rop2, rop2); });
}
UINT WINAPI SetTextAlign(HDC hdc, UINT align) {
  return WithDc(hdc, [align](Dc& dc) { return std::exchange(dc.state.align, align); });
}
COLORREF WINAPI SetDCBrushColor(HDC hdc, COLORREF c) {
  return WithDc(hdc, [c](Dc& dc) { return std::exchange(dc.state.dcBrush, c); });
}
COLORREF WINAPI SetDCPenColor(HDC hdc, COLORREF c) {
  return WithDc(hdc, [c](Dc& dc) { return std::exchange(dc.state.dcPen, c); });
}
BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  return WithDc(hdc, [&](Dc& dc) -> BOOL {
    if (old) *old = dc.state.viewport;
    // The origin is a plain shift added at drawing time. Pixels already drawn stay put, and the
    // current position, kept without the shift, moves along with it.
    dc.state.viewport = POINT{x, y};
    return TRUE;
  });
}
BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT p) {
  return WithDc(hdc, [&](Dc& dc) -> BOOL {
    if (p) *p = dc.state.viewport;
    return p != nullptr;
  });
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) return CLR_INVALID;
  auto bmp = DcBitmap(*dc);
  x += dc->state.viewport.x;
  y += dc->state.viewport.y;
  // Outside the bitmap there is no colour to report. The viewport was added above, so the test is
  // made in bitmap coordinates.
  if (!bmp || x < 0 || y < 0 || x >= bmp->width || y >= bmp->height) return CLR_INVALID;
  return ColorOfPixel(bmp->At(x, y));
}
COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) return CLR_INVALID;
  if (dc->type == DcType::Printer) {
    // A printed page cannot be read back, so the colour asked for is returned instead of the one
    // produced.
    PutPixel(*dc, x, y, PixelOf(dc.get(), color));
    return color & 0xFFFFFF;
  }
  // PutPixel drops points outside without a word, so the bounds are tested here first to be able
  // to return CLR_INVALID.
  auto bmp = DcBitmap(*dc);
  if (!bmp || x + dc->state.viewport.x < 0 || y + dc->state.viewport.y < 0 || x + dc->state.viewport.x >= bmp->width ||
      y + dc->state.viewport.y >= bmp->height)
    return CLR_INVALID;
  PutPixel(*dc, x, y, PixelOf(dc.get(), color));
  // Reads the pixel back, because a monochrome bitmap may have turned the colour into black or
  // white.
  return ColorOfPixel(bmp->At(x + dc->state.viewport.x, y + dc->state.viewport.y));
}
BOOL WINAPI SetPixelV(HDC hdc, int x, int y, COLORREF color) { return SetPixel(hdc, x, y, color) != CLR_INVALID; }

BOOL WINAPI StretchBlt(HDC hdcDest, int x, int y, int w, int h, HDC hdcSrc, int sx, int sy, int sw, int sh, DWORD rop) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dst = FindDc(hdcDest);
  if (!dst) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  std::shared_ptr<Dc> src;
  std::shared_ptr<Object> srcBitmap;
  // The source DC is looked at just when the operation depends on it; PatBlt relies on this when
  // it passes null.
  if (UsesSource(rop)) {
    src = FindDc(hdcSrc);
    if (!src) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    srcBitmap = DcBitmap(*src);
    // Blit expects source coordinates in the bitmap, so the source DC's origin is added here.
    sx += src->state.viewport.x;
    sy += src->state.viewport.y;
    // The source may be the destination: blit from a copy.
    if (srcBitmap) srcBitmap = std::make_shared<Object>(*srcBitmap);
  }
  if (dst->type == DcType::Printer) return PrinterBlit(*dst, x, y, w, h, srcBitmap.get(), src.get(), sx, sy, sw, sh, rop);
  Blit(*dst, x, y, w, h, srcBitmap.get(), src.get(), sx, sy, sw, sh, rop);
  return TRUE;
}
BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
  return StretchBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}
BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  // There is no source DC to pass on, so an operation that needs one is refused before StretchBlt
  // looks for it.
  if (UsesSource(rop)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  return StretchBlt(hdc, x, y, w, h, nullptr, 0, 0, w, h, rop);
}
BOOL WINAPI TransparentBlt(HDC hdcDest, int x, int y, int w, int h, HDC hdcSrc, int sx, int sy, int sw, int sh,
                           UINT transparent) {
  // Mirroring is not offered here, unlike in StretchBlt.
  if (w < 0 || h < 0 || sw < 0 || sh < 0) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dst = FindDc(hdcDest), src = FindDc(hdcSrc);
  if (!dst || !src) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  auto srcBitmap = DcBitmap(*src);
  if (!srcBitmap) return FALSE;
  // Reads from a copy, so a blit within one bitmap does not pick up pixels it has just written.
  Object copy = *srcBitmap;
  COLORREF key = transparent;
  Blit(*dst, x, y, w, h, &copy, src.get(), sx + src->state.viewport.x, sy + src->state.viewport.y, sw, sh, SRCCOPY,
       &key);
  return TRUE;
}
int WINAPI StretchDIBits(HDC hdc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                         const BITMAPINFO* info, UINT usage, DWORD rop) {
  // Tested before the lock, because the printer's own routine takes over the whole call.
  if (IsPrinterDc(hdc)) return PrinterStretchDIBits(hdc, x, y, w, h, sx, sy, sw, sh, bits, info, usage, rop);
  if (!info || !bits) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) return SetLastError(ERROR_INVALID_HANDLE), 0;
  auto decoded = DecodeDib(reinterpret_cast<const BYTE*>(info), InfoSize(info, usage), static_cast<const BYTE*>(bits),
                           DibBitsSize(info->bmiHeader), dc.get(), usage, true);
  if (!decoded) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  // Source coordinates of a bottom-up DIB count from its bottom row.
  int top = info->bmiHeader.biHeight > 0 ? decoded->height - sy - sh : sy;
  // With 100 bottom-up rows, sy = 10 and sh = 20 give top = 70, so rows 70 to 89 are read. No
  // source DC is needed: the DIB was decoded as colour, and white serves as its background on a
  // monochrome target.
  Blit(*dc, x, y, w, h, decoded.get(), nullptr, sx, top, sw, sh, rop);
  return std::abs(sh);
}
int WINAPI SetDIBitsToDevice(HDC hdc, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT, UINT lines,
                             const void* bits, const BITMAPINFO* info, UINT usage) {
  // Source and destination have the same extent, so StretchDIBits copies without scaling.
  int r = StretchDIBits(hdc, x, y, static_cast<int>(w), static_cast<int>(h), sx, sy, static_cast<int>(w),
                        static_cast<int>(h), bits, info, usage, SRCCOPY);
  return r ? static_cast<int>(lines) : 0;
}

BOOL WINAPI MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
  return WithDc(hdc, [&](Dc& dc) -> BOOL {
    if (old) *old = dc.state.position;
    dc.state.position = POINT{x, y};
    return TRUE;
  });
}
BOOL WINAPI LineTo(HDC hdc, int x, int y) {
  return WithDc(hdc, [&](Dc& dc) -> BOOL {
    PenLine(dc, dc.state.position.x, dc.state.position.y, x, y);
    // PenLine leaves out the end point; as the new position it becomes the first pixel of the next
    // segment, so joined lines draw each joint once.
    dc.state.position = POINT{x, y};
    return TRUE;
  });
}
BOOL WINAPI Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return WithDc(hdc, [&](Dc& dc) -> BOOL {
    uint32_t fill;
    std::shared_ptr<Object> pattern;
    // The inside goes first so that the outline lies over it. A null brush skips the fill and
    // leaves the background visible.
    if (BrushColor(dc, dc.state.brush, &fill, &pattern)) FillPixels(dc, RECT{left, top, right, bottom}, fill, pattern);
    // The right and bottom edges are exclusive, hence the -1. Each side leaves out its end point,
    // which the next side starts with, so going round the frame draws each corner once.
    PenLine(dc, left, top, right - 1, top);
    PenLine(dc, right - 1, top, right - 1, bottom - 1);
    PenLine(dc, right - 1, bottom - 1, left, bottom - 1);
    PenLine(dc, left, bottom - 1, left, top);
    return TRUE;
  });
}
BOOL WINAPI Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  return WithDc(hdc, [&](Dc& dc) -> BOOL {
    // The centre lies between pixels when the extent is even: 0 to 10 gives centre 4.5 and radius
    // 5.
    double cx = (left + right - 1) / 2.0, cy = (top + bottom - 1) / 2.0;
    double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
    // An empty or reversed rectangle draws nothing and succeeds; the divisions below need radii
    // above zero.
    if (rx <= 0 || ry <= 0) return TRUE;
    uint32_t fill;
    std::shared_ptr<Object> pattern;
    bool filled = BrushColor(dc, dc.state.brush, &fill, &pattern);
    auto pen = FindObject(dc.state.pen);
    bool outline = pen && pen->style != PS_NULL;
    uint32_t penPixel = outline ? PixelOf(&dc, pen->color) : 0;
    // Each row is drawn as runs of outline and of inside pixels.
    enum Paint { kNone, kOutline, kInside };
    for (int y = top; y < bottom; ++y) {
      Paint current = kNone;
      int runStart = left;
      auto flush = [&](int end) {
        if (current == kOutline) FillPixels(dc, RECT{runStart, y, end, y + 1}, penPixel, nullptr);
        if (current == kInside) FillPixels(dc, RECT{runStart, y, end, y + 1}, fill, pattern);
      };
      for (int x = left; x < right; ++x) {
        double nx = (x - cx) / rx, ny = (y - cy) / ry, d = nx * nx + ny * ny;
        Paint paint = kNone;
        if (d <= 1.0) {
          // A pixel belongs to the outline if a point one pixel further out on both axes falls
          // outside. In a 10 by 10 ellipse on row 4, x = 0 gives about 1.30 and is outline, x = 1
          // gives 0.90 and is inside.
          double inner = ((std::abs(x - cx) + 1) / rx) * ((std::abs(x - cx) + 1) / rx) +
                         ((std::abs(y - cy) + 1) / ry) * ((std::abs(y - cy) + 1) / ry);
          if (outline && inner > 1.0) paint = kOutline;
          else if (filled) paint = kInside;
        }
        // A change of paint ends the run before x. Stretches outside the ellipse are runs too,
        // which flush leaves undrawn.
        if (paint != current) {
          flush(x);
          current = paint;
          runStart = x;
        }
      }
      // Draws the run still open at the right edge of the row.
      flush(right);
    }
    return TRUE;
  });
}
// Drawing calls here write at once, so no batch is waiting to be flushed.
BOOL WINAPI GdiFlush(void) { return TRUE; }

int WINAPI MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // The product of two 32-bit numbers fits in 64 bits, so just the final quotient can go out of
  // range.
  int64_t p = static_cast<int64_t>(number) * numerator, d = denominator;
  // Moves the sign to the product so that the rounding below works with a positive divisor. 5 * 1
  // / 2 gives (5 + 1) / 2 = 3, and -5 gives -3.
  if (d < 0) d = -d, p = -p;
  // Rounds half away from zero.
  int64_t r = p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d);
  // Overflow returns -1, as a zero divisor does; callers cannot tell either from a true result of
  // -1.
  if (r > INT32_MAX || r < INT32_MIN) return -1;
  return static_cast<int>(r);
}

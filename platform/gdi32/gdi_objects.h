// The GDI's objects behind HDC, HBITMAP, HBRUSH, HPEN, HFONT and HPALETTE handles. Bitmaps are
// kept as 32-bit pixels 0x00RRGGBB (the DIB order), top row first unless a bottom-up DIB section;
// monochrome bitmaps hold only 0 (black) and 0xFFFFFF (white). Everything is guarded by one lock;
// nothing is called back while it is held.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <vector>

#define PLATFORM_GDI_INTERNAL __attribute__((visibility("default")))

namespace platform::gdi {

enum class Kind { Bitmap, Brush, Pen, Font, Palette };

struct Object {
  Kind kind = Kind::Bitmap;
  bool stock = false;
  int selected = 0;  // DCs it is selected into
  // Bitmaps.
  int width = 0, height = 0;
  bool mono = false;
  bool bottomUp = false;
  bool dibSection = false;
  std::vector<uint32_t> pixels;
  // Brushes and pens.
  UINT style = 0;
  COLORREF color = 0;
  ULONG_PTR hatch = 0;
  int penWidth = 1;
  std::shared_ptr<Object> pattern;
  // Fonts.
  LOGFONTW font{};
  // Palettes.
  std::vector<PALETTEENTRY> entries;

  uint32_t& At(int x, int y) { return pixels[static_cast<size_t>(bottomUp ? height - 1 - y : y) * width + x]; }
};

// A printer DC has no bitmap: what is drawn on it goes to the printer's page as fills of device
// pixels and pictures (printer_dc.cpp), so the DC functions reach the printer as they reach a
// bitmap.
enum class DcType { Memory, Window, Screen, Printer };

struct DcState {
  HBITMAP bitmap = nullptr;
  HBRUSH brush = nullptr;
  HPEN pen = nullptr;
  HFONT font = nullptr;
  HPALETTE palette = nullptr;
  COLORREF text = RGB(0, 0, 0);
  COLORREF background = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  int stretchMode = BLACKONWHITE;
  int rop2 = R2_COPYPEN;
  UINT align = TA_LEFT | TA_TOP;
  POINT position = {0, 0};
  POINT viewport = {0, 0};
  COLORREF dcBrush = RGB(255, 255, 255);
  COLORREF dcPen = RGB(0, 0, 0);
};

struct Dc {
  DcType type = DcType::Memory;
  HWND hwnd = nullptr;
  HDC printer = nullptr;  // the printer DC's own handle, for its page
  DcState state;
  std::vector<DcState> saved;
};

extern std::mutex gdiLock;  // guards every object, DC and pixel

// Lock held.
std::shared_ptr<Object> FindObject(HGDIOBJ handle);
std::shared_ptr<Dc> FindDc(HDC handle);
HGDIOBJ InsertObject(std::shared_ptr<Object> object);
std::shared_ptr<Object> DcBitmap(Dc& dc);
std::shared_ptr<Object> NewBitmap(int width, int height, bool mono);
// A COLORREF as a pixel (palette indices through the DC's palette).
uint32_t PixelOf(const Dc* dc, COLORREF color);
inline COLORREF ColorOfPixel(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }
// The colour a brush paints (system colour brushes given as COLOR_* + 1 included); false for a
// hollow brush.
bool BrushColor(Dc& dc, HBRUSH brush, uint32_t* pixel, std::shared_ptr<Object>* pattern);
// Fills a rectangle of the DC's bitmap (logical coordinates) with a pixel or a pattern.
void FillPixels(Dc& dc, RECT r, uint32_t pixel, const std::shared_ptr<Object>& pattern, int rop2 = R2_COPYPEN);
void PutPixel(Dc& dc, int x, int y, uint32_t pixel);
// Copies `src` (a whole bitmap, source rectangle given) into the DC with a raster operation,
// stretching by nearest neighbour. `srcDc` gives the source's colours for colour/mono conversion.
void Blit(Dc& dst, int x, int y, int w, int h, const Object* src, const Dc* srcDc, int sx, int sy, int sw, int sh,
          DWORD rop, const COLORREF* transparent = nullptr);
// Decodes a DIB (header, colour table, bits) into a colour bitmap (a 1-bpp black and white DIB
// into a monochrome one unless forceColor); null when malformed. `bits` null: they follow the
// colour table in `header`'s buffer of `size` bytes.
std::shared_ptr<Object> DecodeDib(const BYTE* header, size_t headerSize, const BYTE* bits, size_t bitsSize,
                                  const Dc* dc, UINT usage, bool forceColor);

// Lock not held: the DC state of a printer DC under the printer DC's handle, made when the
// printer DC is made and dropped when it goes.
void AttachPrinterState(HDC printer);
void DetachPrinterState(HDC printer);

// Lock held: a DC on a window's surface (null hwnd: the screen); deleting a DC; dropping an object.
HDC NewWindowDc(HWND hwnd, HBITMAP surface);
bool DeleteDcLocked(HDC hdc);
void DropObject(HGDIOBJ h);

// For the window manager and LoadImage.
PLATFORM_GDI_INTERNAL HBITMAP BitmapFromDib(const BYTE* dib, size_t size, const BYTE* bits, size_t bitsSize);
PLATFORM_GDI_INTERNAL void MapSystemGreys(HBITMAP bitmap);
using PrinterDcFactory = HDC (*)(const char16_t* driver, const char16_t* device, const char16_t* port,
                                 const void* devmode);
// The printing side installs how CreateDC makes a DC on a printer.
PLATFORM_GDI_INTERNAL void SetPrinterDcFactory(PrinterDcFactory factory);

}  // namespace platform::gdi

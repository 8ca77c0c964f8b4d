// Window device contexts over in-memory surfaces, painting (BeginPaint / EndPaint) and the
// USER drawing helpers (FillRect, FrameRect, InvertRect, DrawFocusRect, DrawIcon).
#include <algorithm>
#include <cstring>
#include <map>

#include "gdi32/gdi_objects.h"
#include "user32/resource_loaders.h"
#include "user32/window_manager.h"

namespace platform::gdi {
namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Allocated on first use and never freed, so the map can still be used while other static objects
// are being destroyed.
std::map<uintptr_t, HBITMAP>& Surfaces() {  // guarded by gdiLock; key 0 is the screen
  static auto* s = new std::map<uintptr_t, HBITMAP>;
  return *s;
}

// Lock held: the window's surface at its current client size (content kept where it overlaps).
HBITMAP SurfaceOf(HWND hwnd, int cx, int cy) {
  uintptr_t key = reinterpret_cast<uintptr_t>(hwnd);
  // A client area of zero width or height still gets one pixel each way, so the bitmap is not
  // empty.
  cx = std::max(cx, 1);
  cy = std::max(cy, 1);
  auto it = Surfaces().find(key);
  // A handle that no longer resolves counts as no surface at all. The shared pointer keeps the old
  // pixels alive for the copy below.
  std::shared_ptr<Object> old = it == Surfaces().end() ? nullptr : FindObject(it->second);
  // At an unchanged size the same bitmap serves each new DC, which is how drawing survives from
  // one GetDC to the next.
  if (old && old->width == cx && old->height == cy) return it->second;
  auto fresh = NewBitmap(cx, cy, false);
  fresh->stock = true;  // DeleteObject on a DC's surface does nothing
  // Going from 100x50 to 120x40 copies the 100x40 overlap; the rest keeps what NewBitmap put
  // there.
  if (old)
    for (int y = 0; y < std::min(cy, old->height); ++y)
      for (int x = 0; x < std::min(cx, old->width); ++x) fresh->At(x, y) = old->At(x, y);
  HBITMAP h = static_cast<HBITMAP>(InsertObject(fresh));
  if (old) DropObject(it->second);
  Surfaces()[key] = h;
  return h;
}

HDC WindowDc(HWND hwnd) {
  // A null window means the screen, whose surface has this fixed size and key 0.
  int cx = kScreenWidth, cy = kScreenHeight;
  if (hwnd) {
    if (!IsWindow(hwnd)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
    platform::user::ClientSize(hwnd, &cx, &cy);
  }
  std::lock_guard<std::mutex> guard(gdiLock);
  // Windows of other processes paint elsewhere: a DC on a scratch surface of their size.
  HWND key = hwnd && !platform::user::LocalWindowOf(hwnd) ? reinterpret_cast<HWND>(~uintptr_t{0}) : hwnd;
  // The DC is made for the real window handle even when its surface is filed under the key shared
  // by foreign windows.
  return NewWindowDc(hwnd, SurfaceOf(key, cx, cy));
}

}  // namespace

void ReleaseWindowSurface(HWND hwnd) {
  std::lock_guard<std::mutex> guard(gdiLock);
  // A window that never had a DC has no entry, and that is fine. Erasing the entry along with the
  // bitmap lets a later window with the same handle value start on a fresh surface.
  auto it = Surfaces().find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == Surfaces().end()) return;
  DropObject(it->second);
  Surfaces().erase(it);
}

}  // namespace platform::gdi

using namespace platform;
using namespace platform::gdi;

HDC WINAPI GetDC(HWND hwnd) { return WindowDc(hwnd); }
HDC WINAPI GetWindowDC(HWND hwnd) { return WindowDc(hwnd); }
int WINAPI ReleaseDC(HWND, HDC hdc) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  // Memory DCs are refused here. For other DCs the surface stays in the map, so what was drawn is
  // there for the next DC.
  if (!dc || dc->type == DcType::Memory) return 0;
  DeleteDcLocked(hdc);
  return 1;
}
HWND WINAPI WindowFromDC(HDC hdc) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  return dc ? dc->hwnd : nullptr;
}

HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  if (!ps) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  RECT update;
  bool erase = false;
  if (!platform::user::LocalWindowOf(hwnd)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  platform::user::TakeUpdate(hwnd, &update, &erase);
  HDC hdc = GetDC(hwnd);
  if (!hdc) return nullptr;
  *ps = PAINTSTRUCT{};
  ps->hdc = hdc;
  ps->rcPaint = update;
  // A zero reply to WM_ERASEBKGND means the window did not erase, so fErase tells the painter to
  // do it. The message must go out without gdiLock held, because a handler that calls FillRect on
  // this DC takes that lock itself.
  ps->fErase = erase ? (SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) == 0) : FALSE;
  return hdc;
}
BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  ReleaseDC(hwnd, ps->hdc);
  return TRUE;
}

int WINAPI FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) return SetLastError(ERROR_INVALID_HANDLE), 0;
  uint32_t pixel;
  std::shared_ptr<Object> pattern;
  // The brush comes back as a colour, a pattern or both, and FillPixels takes the two together.
  if (!BrushColor(*dc, brush, &pixel, &pattern)) return 0;
  FillPixels(*dc, *rect, pixel, pattern);
  return 1;
}
int WINAPI FrameRect(HDC hdc, const RECT* r, HBRUSH brush) {
  if (!r) return 0;
  // Right and bottom are exclusive, so for {0, 0, 10, 5} the strips cover row 0, row 4, column 0
  // and column 9. Each strip goes through FillRect, which takes gdiLock, so this function must not
  // hold it.
  RECT sides[] = {{r->left, r->top, r->right, r->top + 1},
                  {r->left, r->bottom - 1, r->right, r->bottom},
                  {r->left, r->top, r->left + 1, r->bottom},
                  {r->right - 1, r->top, r->right, r->bottom}};
  for (const RECT& s : sides)
    if (!FillRect(hdc, &s, brush)) return 0;
  return 1;
}
BOOL WINAPI InvertRect(HDC hdc, const RECT* r) {
  if (!r) return FALSE;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  std::shared_ptr<Object> none;
  // R2_NOT works on the destination alone; the zero colour and empty pattern are just
  // placeholders.
  FillPixels(*dc, *r, 0, none, R2_NOT);
  return TRUE;
}
BOOL WINAPI DrawFocusRect(HDC hdc, const RECT* r) {
  if (!r) return FALSE;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  std::shared_ptr<Object> none;
  // A dotted frame drawn by inverting every other pixel, so a second call takes it away.
  for (int x = r->left; x < r->right; x += 2) {
    FillPixels(*dc, RECT{x, r->top, x + 1, r->top + 1}, 0, none, R2_NOT);
    FillPixels(*dc, RECT{x, r->bottom - 1, x + 1, r->bottom}, 0, none, R2_NOT);
  }
  // The top and bottom rows are left out because the first loop drew them, and inverting a corner
  // twice would restore it. With top 0 and bottom 7 the side dots fall on rows 2 and 4.
  for (int y = r->top + 2; y < r->bottom - 1; y += 2) {
    FillPixels(*dc, RECT{r->left, y, r->left + 1, y + 1}, 0, none, R2_NOT);
    FillPixels(*dc, RECT{r->right - 1, y, r->right, y + 1}, 0, none, R2_NOT);
  }
  return TRUE;
}
BOOL WINAPI DrawIcon(HDC hdc, int x, int y, HICON icon) {
  const LoadedIcon* loaded = LookupLoadedIcon(icon);
  if (!loaded) return SetLastError(ERROR_INVALID_CURSOR_HANDLE), FALSE;
  if (loaded->image.size() < 40) return TRUE;  // a stock icon: nothing to show headless
  const BYTE* p = loaded->image.data();
  size_t size = loaded->image.size();
  // An icon image is a DIB of twice its height: the colour part, then the AND mask.
  std::vector<BYTE> header(p, p + size);
  int32_t h2;
  // The height sits 8 bytes into the header. It is halved in the copy, say from 64 to 32, so that
  // DecodeDib reads just the colour part; the mask is read from the original bytes further down.
  std::memcpy(&h2, header.data() + 8, 4);
  int32_t half = h2 / 2;
  std::memcpy(header.data() + 8, &half, 4);
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  auto image = DecodeDib(header.data(), header.size(), nullptr, 0, nullptr, DIB_RGB_COLORS, true);
  if (!image) return FALSE;
  uint32_t width = static_cast<uint32_t>(image->width);
  uint16_t bpp;
  std::memcpy(&bpp, p + 14, 2);
  uint32_t headerSize;
  std::memcpy(&headerSize, p, 4);
  // Up to 8 bits per pixel a palette of 4-byte entries follows the header, 16 entries at 4 bits.
  // Deeper images have none.
  size_t colors = bpp <= 8 ? size_t{1} << bpp : 0;
  // Rows are padded to whole 32-bit words: 32 pixels at 4 bits take 16 bytes of colour and 4 bytes
  // of mask.
  size_t colorStride = ((width * bpp + 31) / 32) * 4, maskStride = ((width + 31) / 32) * 4;
  // For a 32x32 icon at 4 bits with a 40-byte header, the mask starts at 40 + 64 + 512 = 616.
  size_t maskAt = headerSize + colors * 4 + colorStride * static_cast<size_t>(image->height);
  for (int row = 0; row < image->height; ++row) {
    // Mask rows are stored bottom row first, while the decoded image is addressed from the top.
    int iy = image->height - 1 - row;
    for (int ix = 0; ix < image->width; ++ix) {
      size_t at = maskAt + maskStride * static_cast<size_t>(row) + static_cast<size_t>(ix) / 8;
      // The leftmost pixel is the highest bit of its byte. A mask cut short counts as opaque
      // beyond its end, so those pixels are still drawn.
      bool transparent = at < size && ((p[at] >> (7 - ix % 8)) & 1);
      if (!transparent) PutPixel(*dc, x + ix, y + iy, image->At(ix, iy));
    }
  }
  return TRUE;
}

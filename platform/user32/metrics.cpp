// System metrics, the work area, system colours and the rectangle helpers.
#include <algorithm>
#include <mutex>

#include "user32/window_manager.h"

namespace {

// Answers queries for screen size, work area, system colours and system brushes from fixed values,
// and does plain RECT arithmetic. The screen and work area figures are worked out from one 1024 by
// 768 screen with a 30-pixel task bar, so changing these three constants moves them together. The
// colour and the brush for an index come from the same table. The rectangle functions keep no
// state; the cached brushes are the one thing shared between calls, and a lock guards them.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kTaskBar = 30;

// The classic scheme (COLOR_SCROLLBAR .. COLOR_MENUBAR).
constexpr COLORREF kSysColors[] = {
    RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128), RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(212, 208, 200), RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255),
    RGB(212, 208, 200), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
    RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(181, 181, 181), RGB(0, 0, 128),     RGB(166, 202, 240), RGB(192, 192, 192), RGB(49, 106, 197),
    RGB(236, 233, 216)};

}  // namespace

int WINAPI GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
    // Three indexes share this return, so the maximized width is picked out here: 1024 + 8 = 1032,
    // against 1024 for the other two.
    case SM_CXMAXIMIZED: return index == SM_CXMAXIMIZED ? kScreenWidth + 8 : kScreenWidth;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN: return kScreenHeight;
    // A maximized window covers the work area height plus 8: 768 - 30 + 8 = 746.
    case SM_CYMAXIMIZED: return kScreenHeight - kTaskBar + 8;
    case SM_CXFULLSCREEN: return kScreenWidth;
    // The work area less a 19-pixel caption: 768 - 30 - 19 = 719. Keep the 19 in step with
    // SM_CYCAPTION.
    case SM_CYFULLSCREEN: return kScreenHeight - kTaskBar - 19;
    case SM_CYCAPTION: return 19;
    case SM_CYSMCAPTION: return 15;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CXICONSPACING:
    case SM_CYICONSPACING: return 75;
    case SM_CYMENU: return 19;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return 16;
    case SM_CXSIZE:
    case SM_CYSIZE: return 18;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXMINTRACK: return 112;
    case SM_CYMINTRACK: return 27;
    case SM_CXMAXTRACK: return kScreenWidth + 12;
    case SM_CYMAXTRACK: return kScreenHeight + 12;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_MOUSEPRESENT: return 1;
    case SM_CMOUSEBUTTONS: return 3;
    case SM_CMONITORS: return 1;
    case SM_NETWORK: return 1;
    // An index with no case gives 0 and leaves the last error alone.
    default: return 0;
  }
}

// Answers SPI_GETWORKAREA, for which param must point to a RECT; the result is {0, 0, 1024, 738}.
// Other actions fail, and the two unnamed arguments have no effect.
BOOL WINAPI SystemParametersInfoW(UINT action, UINT, PVOID param, UINT) {
  if (action == SPI_GETWORKAREA) {
    if (!param) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    *static_cast<RECT*>(param) = RECT{0, 0, kScreenWidth, kScreenHeight - kTaskBar};
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
BOOL WINAPI SystemParametersInfoA(UINT a, UINT u, PVOID p, UINT f) { return SystemParametersInfoW(a, u, p, f); }

DWORD WINAPI GetSysColor(int index) {
  // The table holds 31 colours, so 0 to 30 are valid. The 0 for a bad index is also the value of
  // black; GetSysColorBrush tells the two apart by returning null.
  if (index < 0 || static_cast<size_t>(index) >= std::size(kSysColors)) return 0;
  return kSysColors[index];
}

HBRUSH WINAPI GetSysColorBrush(int index) {
  if (index < 0 || static_cast<size_t>(index) >= std::size(kSysColors)) return nullptr;
  static std::mutex brushesLock;  // guards brushes
  static HBRUSH brushes[std::size(kSysColors)];
  std::lock_guard<std::mutex> guard(brushesLock);
  // Made on first use and kept, so later calls for an index get the same handle. A null result is
  // not remembered, and the next call tries again.
  if (!brushes[index]) brushes[index] = platform::gdi::CreateStockBrush(kSysColors[index]);
  return brushes[index];
}

BOOL WINAPI SetRect(LPRECT r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL WINAPI SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }
BOOL WINAPI CopyRect(LPRECT to, const RECT* from) {
  if (!to || !from) return FALSE;
  *to = *from;
  return TRUE;
}
// Negative amounts shrink the rectangle and may turn it inside out: left 10 and right 20 with dx =
// -6 become 16 and 14, which IsRectEmpty reports as empty.
BOOL WINAPI InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->right += dx;
  r->top -= dy;
  r->bottom += dy;
  return TRUE;
}
BOOL WINAPI OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
// Null and inside-out rectangles count as empty, as do those with no width or no height.
BOOL WINAPI IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
// The right and bottom edges lie outside: {0, 0, 10, 10} holds (9, 9) but not (10, 9).
BOOL WINAPI PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL WINAPI IntersectRect(LPRECT out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // Built in a local so that out may be the same rectangle as a or b. Spans 0..10 and 5..20 meet
  // in 5..10; spans that only touch, 0..10 and 10..20, give 10..10, which is empty.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *out = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *out = r;
  return TRUE;
}
BOOL WINAPI UnionRect(LPRECT out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // An empty rectangle adds nothing to the union, so its coordinates must not stretch the result.
  // If both are empty, out gets a copy of b and the result is FALSE.
  if (IsRectEmpty(a)) return *out = *b, !IsRectEmpty(b);
  if (IsRectEmpty(b)) return *out = *a, TRUE;
  *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
              std::max(a->bottom, b->bottom)};
  return TRUE;
}
BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

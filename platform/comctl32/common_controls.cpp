// The small common controls: tab (SysTabControl32), progress bar (msctls_progress32), up-down
// (msctls_updown32, with its buddy) and track bar (msctls_trackbar32); image lists; and
// InitCommonControls(Ex).
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "comctl32/common_internal.h"
#include "kernel32/text.h"
#include "user32/dialog_internal.h"

namespace platform::comctl {
namespace {

using user::dialogs::AddField;
using user::dialogs::ActionMessage;
using user::dialogs::DescribeMessage;

// Reads the state pointer from the window's extra bytes at offset 0. T must be the type that this
// window class passes to Lifetime, since the cast cannot check it. The result is null before
// WM_NCCREATE and after WM_NCDESTROY.
template <class T>
T* StateOf(HWND hwnd) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, 0));
}
// Creates the state on WM_NCCREATE, frees it on WM_NCDESTROY and tells whether there is any. Each
// window procedure calls it first and passes the message to DefWindowProcW on false, which covers
// messages before creation, the final WM_NCDESTROY and a failed allocation.
template <class T>
bool Lifetime(HWND hwnd, UINT message) {
  if (message == WM_NCCREATE) SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(new (std::nothrow) T()));
  if (message == WM_NCDESTROY) {
    delete StateOf<T>(hwnd);
    // Clearing the slot makes the check below return false, so nothing can reach the deleted
    // state.
    SetWindowLongPtrW(hwnd, 0, 0);
  }
  return StateOf<T>(hwnd) != nullptr;
}

// A message number of 0 is rejected, since WM_NULL would otherwise match if DescribeMessage
// returned 0. The lParam must be set because the handlers write through it as a std::string
// pointer, which is valid only inside this process.
bool IsDescribe(UINT message, LPARAM lParam) { return message == DescribeMessage() && message && lParam; }
bool IsAction(UINT message) { return message == ActionMessage() && message; }

// ---------------------------------------------------------------------------------------- Tab

struct Tab {
  struct Item {
    std::u16string text;
    LPARAM param = 0;
    int image = -1;
  };
  std::vector<Item> items;
  // Index into items, or -1 when there are no tabs.
  int current = -1;
  // The list stays the program's own: destroying the tab control does not destroy it.
  HIMAGELIST images = nullptr;
};

// Shared by TCM_ADJUSTRECT, TCM_GETITEMRECT and the mouse test, which have to agree on where the
// tab row ends.
constexpr int kTabHeight = 24;

// Serves both TCITEMA and TCITEMW; ansi must match ITEM, as it decides how pszText is read. Fields
// not named in the mask keep the defaults of Tab::Item. Returns the index actually used, or -1
// without an item.
template <class ITEM>
int TabInsert(HWND hwnd, Tab* t, WPARAM at, const ITEM* in, bool ansi) {
  if (!in) return -1;
  Tab::Item item;
  if ((in->mask & TCIF_TEXT) && in->pszText)
    item.text = ansi ? Utf8ToUtf16(AnsiToUtf8(reinterpret_cast<const char*>(in->pszText)))
                     : std::u16string(reinterpret_cast<const char16_t*>(in->pszText));
  if (in->mask & TCIF_PARAM) item.param = in->lParam;
  if (in->mask & TCIF_IMAGE) item.image = in->iImage;
  // A position past the end appends: inserting at 99 into 3 tabs gives index 3.
  size_t index = std::min<size_t>(static_cast<size_t>(at), t->items.size());
  t->items.insert(t->items.begin() + static_cast<long>(index), std::move(item));
  // The first tab becomes the selection without any notification. Later inserts at or before the
  // selection move its index along, so the same tab stays selected: with tabs A and B and B
  // selected (1), an insert at 0 makes the selection 2, still B.
  if (t->current < 0) t->current = 0;
  else if (static_cast<size_t>(t->current) >= index && t->items.size() > 1) ++t->current;
  InvalidateRect(hwnd, nullptr, TRUE);
  return static_cast<int>(index);
}

// Fills only the fields that the mask asks for. Text is copied into the caller's buffer and cut to
// fit, always with a terminator: with cchTextMax 4, "General" comes back as "Gen". Without a
// buffer or with a size of 0 the text is skipped and the call still succeeds.
template <class ITEM>
BOOL TabGet(Tab* t, WPARAM at, ITEM* io, bool ansi) {
  if (!io || at >= t->items.size()) return FALSE;
  const Tab::Item& item = t->items[at];
  if ((io->mask & TCIF_TEXT) && io->pszText && io->cchTextMax > 0) {
    if (ansi) {
      std::string a = Utf8ToAnsi(Utf16ToUtf8(item.text));
      size_t n = std::min<size_t>(a.size(), static_cast<size_t>(io->cchTextMax - 1));
      std::memcpy(io->pszText, a.data(), n);
      reinterpret_cast<char*>(io->pszText)[n] = 0;
    } else {
      size_t n = std::min<size_t>(item.text.size(), static_cast<size_t>(io->cchTextMax - 1));
      // The length is in UTF-16 units of two bytes each, hence the doubling.
      std::memcpy(io->pszText, item.text.data(), n * 2);
      reinterpret_cast<char16_t*>(io->pszText)[n] = 0;
    }
  }
  if (io->mask & TCIF_PARAM) io->lParam = item.param;
  if (io->mask & TCIF_IMAGE) io->iImage = item.image;
  return TRUE;
}

// Changes only what the mask names and leaves the rest of the tab as it was. Unlike TabInsert it
// never creates a tab: an index past the end fails.
template <class ITEM>
BOOL TabSet(HWND hwnd, Tab* t, WPARAM at, const ITEM* in, bool ansi) {
  if (!in || at >= t->items.size()) return FALSE;
  Tab::Item& item = t->items[at];
  if ((in->mask & TCIF_TEXT) && in->pszText)
    item.text = ansi ? Utf8ToUtf16(AnsiToUtf8(reinterpret_cast<const char*>(in->pszText)))
                     : std::u16string(reinterpret_cast<const char16_t*>(in->pszText));
  if (in->mask & TCIF_PARAM) item.param = in->lParam;
  if (in->mask & TCIF_IMAGE) item.image = in->iImage;
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

// Selection by mouse, keyboard or action message, which asks the parent first and tells it
// afterwards. The cast to size_t turns negative indexes into huge ones, so stepping left from the
// first tab (-1) is dropped by the same test as stepping past the last.
void TabUserSelect(HWND hwnd, Tab* t, int index) {
  if (static_cast<size_t>(index) >= t->items.size() || index == t->current) return;
  NMHDR nm{};
  if (user::dialogs::NotifyParentHeader(hwnd, &nm, TCN_SELCHANGING)) return;  // the parent refused
  // Checked again because the parent may have removed tabs while handling TCN_SELCHANGING.
  if (static_cast<size_t>(index) >= t->items.size()) return;
  // Set between the two notifications, so a parent that asks for TCM_GETCURSEL sees the old tab
  // during TCN_SELCHANGING and the new one during TCN_SELCHANGE.
  t->current = index;
  InvalidateRect(hwnd, nullptr, TRUE);
  NMHDR changed{};
  user::dialogs::NotifyParentHeader(hwnd, &changed, TCN_SELCHANGE);
}

// Window procedure of the tab control. The A and W messages share the templates above and differ
// only in the item type and the ansi flag.
LRESULT CALLBACK TabProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!Lifetime<Tab>(hwnd, message)) return DefWindowProcW(hwnd, message, wParam, lParam);
  Tab* t = StateOf<Tab>(hwnd);
  switch (message) {
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case TCM_INSERTITEMA: return TabInsert(hwnd, t, wParam, reinterpret_cast<const TCITEMA*>(lParam), true);
    case TCM_INSERTITEMW: return TabInsert(hwnd, t, wParam, reinterpret_cast<const TCITEMW*>(lParam), false);
    case TCM_GETITEMA: return TabGet(t, wParam, reinterpret_cast<TCITEMA*>(lParam), true);
    case TCM_GETITEMW: return TabGet(t, wParam, reinterpret_cast<TCITEMW*>(lParam), false);
    case TCM_SETITEMA: return TabSet(hwnd, t, wParam, reinterpret_cast<const TCITEMA*>(lParam), true);
    case TCM_SETITEMW: return TabSet(hwnd, t, wParam, reinterpret_cast<const TCITEMW*>(lParam), false);
    case TCM_GETITEMCOUNT: return static_cast<LRESULT>(t->items.size());
    case TCM_DELETEITEM:
      if (wParam >= t->items.size()) return FALSE;
      t->items.erase(t->items.begin() + static_cast<long>(wParam));
      if (t->current >= static_cast<int>(t->items.size())) t->current = static_cast<int>(t->items.size()) - 1;
      return TRUE;
    case TCM_DELETEALLITEMS:
      t->items.clear();
      t->current = -1;
      return TRUE;
    case TCM_GETCURSEL:
    case TCM_GETCURFOCUS:
      return t->current;
    case TCM_SETCURSEL:
    case TCM_SETCURFOCUS: {
      // The program's own selection sends no TCN_SELCHANGE.
      int old = t->current;
      if (wParam >= t->items.size()) return -1;
      t->current = static_cast<int>(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      // TCM_SETCURSEL answers with the previous selection, TCM_SETCURFOCUS with 0.
      return message == TCM_SETCURSEL ? old : 0;
    }
    case TCM_SETIMAGELIST: {
      HIMAGELIST old = t->images;
      t->images = reinterpret_cast<HIMAGELIST>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case TCM_GETIMAGELIST: return reinterpret_cast<LRESULT>(t->images);
    // Converts in place between the window's rectangle and the area left for the page. The two
    // directions are exact inverses: a window of (0, 0, 200, 100) has the display area (2, 26,
    // 198, 98), and that converts back to the first.
    case TCM_ADJUSTRECT: {
      if (!lParam) return 0;
      RECT* rc = reinterpret_cast<RECT*>(lParam);
      if (wParam) {  // display rectangle to window rectangle
        rc->top -= kTabHeight + 2;
        rc->left -= 2;
        rc->right += 2;
        rc->bottom += 2;
      } else {
        rc->top += kTabHeight + 2;
        rc->left += 2;
        rc->right -= 2;
        rc->bottom -= 2;
      }
      return 0;
    }
    case TCM_GETITEMRECT: {
      if (wParam >= t->items.size() || !lParam) return FALSE;
      // Every tab is 80 wide whatever its text. WM_LBUTTONDOWN divides by the same 80, so a click
      // at x = 170 reaches tab 2, whose rectangle runs from 160 to 240.
      int x = static_cast<int>(wParam) * 80;
      *reinterpret_cast<RECT*>(lParam) = RECT{x, 0, x + 80, kTabHeight};
      return TRUE;
    }
    case WM_LBUTTONDOWN:
      if (GET_Y_LPARAM(lParam) < kTabHeight) TabUserSelect(hwnd, t, GET_X_LPARAM(lParam) / 80);
      return 0;
    case WM_KEYDOWN:
      // The step may lead to -1 or to the item count; TabUserSelect ignores both, so the selection
      // does not wrap around.
      if (wParam == VK_LEFT || wParam == VK_RIGHT) TabUserSelect(hwnd, t, t->current + (wParam == VK_LEFT ? -1 : 1));
      return 0;
    default:
      // Writes the control's state as named fields into the caller's string; a result of 1 tells
      // that the control answered.
      if (IsDescribe(message, lParam)) {
        std::string& out = *reinterpret_cast<std::string*>(lParam);
        AddField(out, "kind", "tab");
        AddField(out, "count", static_cast<long long>(t->items.size()));
        for (const auto& item : t->items) {
          AddField(out, "item", Utf16ToUtf8(item.text));
          AddField(out, "itemdata", static_cast<long long>(item.param));
        }
        AddField(out, "selection", t->current);
        return 1;
      }
      if (IsAction(message) && wParam == user::dialogs::kActionSelect) {
        TabUserSelect(hwnd, t, static_cast<int>(lParam));
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ------------------------------------------------------------------------------- Progress bar

struct Progress {
  int min = 0, max = 100, pos = 0, step = 10;
  COLORREF bar = CLR_DEFAULT, bk = CLR_DEFAULT;
};

// std::clamp is undefined when its low limit is above its high one, and programs may set a range
// the wrong way round. Swapping the limits handles that: Clamp(150, 100, 0) gives 100.
int Clamp(int v, int lo, int hi) { return lo <= hi ? std::clamp(v, lo, hi) : std::clamp(v, hi, lo); }

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!Lifetime<Progress>(hwnd, message)) return DefWindowProcW(hwnd, message, wParam, lParam);
  Progress* p = StateOf<Progress>(hwnd);
  switch (message) {
    case PBM_SETRANGE: {
      // The previous range has to fit two unsigned words, so a negative limit is reported as 0 and
      // one above 65535 as 65535. PBM_GETRANGE returns the exact values.
      LRESULT old = MAKELRESULT(std::clamp(p->min, 0, 0xFFFF), std::clamp(p->max, 0, 0xFFFF));
      // The words are signed: 0xFFF6 means -10.
      p->min = static_cast<short>(LOWORD(lParam));
      p->max = static_cast<short>(HIWORD(lParam));
      // The position is brought into the new range at once; WM_PAINT counts on it when it works
      // out the bar's width.
      p->pos = Clamp(p->pos, p->min, p->max);
      InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case PBM_SETRANGE32: {
      LRESULT old = MAKELRESULT(std::clamp(p->min, 0, 0xFFFF), std::clamp(p->max, 0, 0xFFFF));
      p->min = static_cast<int>(wParam);
      p->max = static_cast<int>(lParam);
      p->pos = Clamp(p->pos, p->min, p->max);
      return old;
    }
    case PBM_GETRANGE:
      // The structure is optional. The return value carries one limit in either case, the lower
      // one when wParam is set.
      if (lParam) {
        reinterpret_cast<PBRANGE*>(lParam)->iLow = p->min;
        reinterpret_cast<PBRANGE*>(lParam)->iHigh = p->max;
      }
      return wParam ? p->min : p->max;
    case PBM_SETPOS: {
      int old = p->pos;
      p->pos = Clamp(static_cast<int>(wParam), p->min, p->max);
      InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case PBM_DELTAPOS: {
      int old = p->pos;
      p->pos = Clamp(p->pos + static_cast<int>(wParam), p->min, p->max);
      InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case PBM_SETSTEP: {
      int old = p->step;
      p->step = static_cast<int>(wParam);
      return old;
    }
    case PBM_STEPIT: {
      int old = p->pos;
      // Past the end the bar starts over from the beginning.
      int next = p->pos + p->step;
      int span = p->max - p->min;
      // Wraps by the range's width. With 0 to 100, position 95 and step 10, next is 105 and
      // becomes 5; from 5 with step -10, next is -5 and becomes 95. Adding span before the second
      // remainder is needed because % keeps a negative sign. Landing exactly on max does not wrap,
      // so a full bar is shown before it restarts.
      if (span > 0 && (next > p->max || next < p->min)) next = p->min + ((next - p->min) % span + span) % span;
      p->pos = Clamp(next, p->min, p->max);
      InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case PBM_GETPOS: return p->pos;
    case PBM_SETBARCOLOR: {
      COLORREF old = p->bar;
      p->bar = static_cast<COLORREF>(lParam);
      return old;
    }
    case PBM_SETBKCOLOR: {
      COLORREF old = p->bk;
      p->bk = static_cast<COLORREF>(lParam);
      return old;
    }
    // Claims the erase as done, because WM_PAINT fills the whole client area itself; erasing first
    // would only add flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
        int span = p->max - p->min;
        // An empty or reversed range shows just the background and is kept away from the division.
        if (span > 0) {
          // MulDiv multiplies in 64 bits, so a large range does not overflow. A bar 200 wide at
          // position 25 of 0 to 100 is filled up to 50.
          rc.right = rc.left + MulDiv(rc.right - rc.left, p->pos - p->min, span);
          FillRect(dc, &rc, GetSysColorBrush(COLOR_HIGHLIGHT));
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      if (IsDescribe(message, lParam)) {
        std::string& out = *reinterpret_cast<std::string*>(lParam);
        AddField(out, "kind", "progress");
        AddField(out, "pos", p->pos);
        AddField(out, "min", p->min);
        AddField(out, "max", p->max);
        AddField(out, "step", p->step);
        return 1;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ------------------------------------------------------------------------------------ Up-down

struct UpDown {
  int min = 100, max = 0;  // Windows' default range runs from 100 down to 0
  int pos = 0;
  // Number base of the buddy's text, 10 or 16; UDM_SETBASE accepts no other.
  int base = 10;
  HWND buddy = nullptr;
  std::vector<UDACCEL> accel;
};

// The buddy's number, when the up-down keeps it (UDS_SETBUDDYINT); false when it is not one.
bool BuddyPos(HWND hwnd, UpDown* u, int* pos) {
  // Without a buddy to read, this succeeds and leaves *pos alone, so callers must first store the
  // current position in it.
  if (!u->buddy || !(GetWindowLongW(hwnd, GWL_STYLE) & UDS_SETBUDDYINT)) return true;
  char16_t text[64] = {};
  GetWindowTextW(u->buddy, text, 64);
  std::string s = Utf16ToUtf8(text);
  // Thousands separators are dropped, so "1,234" reads as 1234.
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  char* end = nullptr;
  // In base 16 strtol also accepts a leading 0x, which is the form ShowInBuddy writes.
  long v = std::strtol(s.c_str(), &end, u->base == 16 ? 16 : 10);
  // The whole text must be a number: empty text and "12a" are both refused, and *pos keeps the
  // caller's value.
  if (s.empty() || (end && *end)) return false;
  *pos = static_cast<int>(v);
  return true;
}

// The counterpart of BuddyPos: writes the position into the buddy, under the same condition of a
// buddy and UDS_SETBUDDYINT. Position 31 shows as "31" in base 10 and as "0x001F" in base 16.
void ShowInBuddy(HWND hwnd, UpDown* u) {
  if (!u->buddy || !(GetWindowLongW(hwnd, GWL_STYLE) & UDS_SETBUDDYINT)) return;
  char text[32];
  if (u->base == 16) std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(u->pos));
  else std::snprintf(text, sizeof text, "%d", u->pos);
  std::u16string wide = Utf8ToUtf16(text);
  SetWindowTextW(u->buddy, wide.c_str());
}

// Remembers the buddy and, with an alignment style, makes room for the arrows by narrowing it. A
// null buddy only ends the pairing.
void SetBuddy(HWND hwnd, UpDown* u, HWND buddy) {
  u->buddy = buddy;
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  if (buddy && (style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) {
    // The arrows sit inside the buddy's edge, as Windows places them.
    RECT rc;
    GetWindowRect(buddy, &rc);
    POINT tl{rc.left, rc.top};
    // GetWindowRect gives screen coordinates while MoveWindow wants the parent's for a child
    // window. The same point serves both windows, so they should share a parent.
    if (HWND parent = GetParent(hwnd)) ScreenToClient(parent, &tl);
    int w = 16, h = rc.bottom - rc.top;
    int bw = rc.right - rc.left - w;
    // A buddy 100 wide at x = 50 becomes 84 wide. Aligned right it stays at 50 with the arrows at
    // 134; aligned left it moves to 66 with the arrows at 50. If both styles are set, left wins.
    MoveWindow(buddy, (style & UDS_ALIGNLEFT) ? tl.x + w : tl.x, tl.y, bw, h, FALSE);
    MoveWindow(hwnd, (style & UDS_ALIGNLEFT) ? tl.x : tl.x + bw, tl.y, w, h, FALSE);
  }
}

// One press of an arrow, from the mouse or the action message. It starts from the buddy's number,
// asks the parent, moves the position, updates the buddy and finally sends the scroll messages.
void UpDownUser(HWND hwnd, UpDown* u, int direction) {
  int current = u->pos;
  // The result is not needed: when the text is not a number, current still holds the stored
  // position.
  BuddyPos(hwnd, u, &current);
  // With the range running downward the up arrow lowers the position.
  int delta = direction > 0 ? 1 : -1;
  if (u->min > u->max) delta = -delta;
  NMUPDOWN nm{};
  nm.iPos = current;
  nm.iDelta = delta;
  // Sent before anything changes, so a nonzero answer cancels the step cleanly. The parent may
  // also alter iDelta, which is why the step below is taken from nm and not from delta.
  if (user::dialogs::NotifyParentHeader(hwnd, &nm.hdr, UDN_DELTAPOS)) return;
  int lo = std::min(u->min, u->max), hi = std::max(u->min, u->max);
  int next = current + nm.iDelta;
  // In a range of 0 to 100, one step up from 100 wraps to 0 and one down from 0 wraps to 100.
  // Without UDS_WRAP the clamp below holds the position at the limit.
  if (GetWindowLongW(hwnd, GWL_STYLE) & UDS_WRAP) {
    if (next > hi) next = lo;
    if (next < lo) next = hi;
  }
  u->pos = std::clamp(next, lo, hi);
  ShowInBuddy(hwnd, u);
  if (HWND parent = GetParent(hwnd)) {
    UINT msg = (GetWindowLongW(hwnd, GWL_STYLE) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
    // The position travels in 16 bits, so 70000 arrives as 4464; a parent with a larger range has
    // to ask with UDM_GETPOS32. The buddy is already updated when this is sent.
    SendMessageW(parent, msg, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(u->pos)), reinterpret_cast<LPARAM>(hwnd));
    SendMessageW(parent, msg, MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(u->pos)), reinterpret_cast<LPARAM>(hwnd));
  }
}

LRESULT CALLBACK UpDownProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!Lifetime<UpDown>(hwnd, message)) return DefWindowProcW(hwnd, message, wParam, lParam);
  UpDown* u = StateOf<UpDown>(hwnd);
  switch (message) {
    case WM_CREATE:
      // UDS_AUTOBUDDY takes the control made just before it.
      if (GetWindowLongW(hwnd, GWL_STYLE) & UDS_AUTOBUDDY)
        if (HWND before = GetWindow(hwnd, GW_HWNDPREV)) SetBuddy(hwnd, u, before);
      return 0;
    // The low word is the upper limit here, the opposite of PBM_SETRANGE and TBM_SETRANGE. The
    // position is not touched; the next set or successful read clamps it.
    case UDM_SETRANGE:
      u->max = static_cast<short>(LOWORD(lParam));
      u->min = static_cast<short>(HIWORD(lParam));
      return 0;
    case UDM_GETRANGE: return MAKELRESULT(static_cast<WORD>(u->max), static_cast<WORD>(u->min));
    case UDM_SETRANGE32:
      u->min = static_cast<int>(wParam);
      u->max = static_cast<int>(lParam);
      return 0;
    case UDM_GETRANGE32:
      if (wParam) *reinterpret_cast<int*>(wParam) = u->min;
      if (lParam) *reinterpret_cast<int*>(lParam) = u->max;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int old = u->pos;
      int v = message == UDM_SETPOS ? static_cast<short>(LOWORD(lParam)) : static_cast<int>(lParam);
      // std::min and std::max put the limits in order, since the default range runs downward and
      // std::clamp needs low before high.
      u->pos = std::clamp(v, std::min(u->min, u->max), std::max(u->min, u->max));
      ShowInBuddy(hwnd, u);
      return old;
    }
    // Takes over what the user typed into the buddy, clamped to the range; the buddy's text itself
    // is not rewritten. The high word is 0 on success and 1 when the text is not a number, in
    // which case the low word is the last good position.
    case UDM_GETPOS: {
      int pos = u->pos;
      bool ok = BuddyPos(hwnd, u, &pos);
      if (ok) u->pos = std::clamp(pos, std::min(u->min, u->max), std::max(u->min, u->max));
      return MAKELRESULT(static_cast<WORD>(u->pos), ok ? 0 : 1);
    }
    case UDM_GETPOS32: {
      int pos = u->pos;
      bool ok = BuddyPos(hwnd, u, &pos);
      if (ok) u->pos = std::clamp(pos, std::min(u->min, u->max), std::max(u->min, u->max));
      // The flag reports an error, so it is the reverse of ok.
      if (lParam) *reinterpret_cast<BOOL*>(lParam) = ok ? FALSE : TRUE;
      return u->pos;
    }
    case UDM_SETBUDDY: {
      HWND old = u->buddy;
      SetBuddy(hwnd, u, reinterpret_cast<HWND>(wParam));
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(u->buddy);
    case UDM_SETBASE: {
      // A result of 0 marks a refused base, as the previous base is always 10 or 16.
      if (wParam != 10 && wParam != 16) return 0;
      int old = u->base;
      u->base = static_cast<int>(wParam);
      return old;
    }
    case UDM_GETBASE: return u->base;
    case UDM_SETACCEL:
      u->accel.clear();
      if (lParam)
        for (WPARAM i = 0; i < wParam && i < 32; ++i) u->accel.push_back(reinterpret_cast<const UDACCEL*>(lParam)[i]);
      return TRUE;
    case UDM_GETACCEL: {
      if (lParam)
        for (size_t i = 0; i < u->accel.size() && i < wParam; ++i) reinterpret_cast<UDACCEL*>(lParam)[i] = u->accel[i];
      // Returns the number of stored entries even if fewer were copied, so a caller can ask for
      // the count with no buffer first.
      return static_cast<LRESULT>(u->accel.size());
    }
    case WM_LBUTTONDOWN: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      bool horizontal = (GetWindowLongW(hwnd, GWL_STYLE) & UDS_HORZ) != 0;
      // Up is the right half of a horizontal control and the upper half of a vertical one.
      bool up = horizontal ? GET_X_LPARAM(lParam) >= rc.right / 2 : GET_Y_LPARAM(lParam) < rc.bottom / 2;
      UpDownUser(hwnd, u, up ? 1 : -1);
      return 0;
    }
    default:
      if (IsDescribe(message, lParam)) {
        std::string& out = *reinterpret_cast<std::string*>(lParam);
        AddField(out, "kind", "updown");
        // This is the stored position; text typed into the buddy since the last read is not
        // reflected.
        AddField(out, "pos", u->pos);
        AddField(out, "min", u->min);
        AddField(out, "max", u->max);
        AddField(out, "buddy", static_cast<long long>(GetDlgCtrlID(u->buddy)));
        return 1;
      }
      if (IsAction(message) && wParam == user::dialogs::kActionUpDown) {
        UpDownUser(hwnd, u, static_cast<int>(lParam));
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---------------------------------------------------------------------------------- Track bar

struct TrackBar {
  int min = 0, max = 100, pos = 0, page = 20, line = 1;
};

LRESULT CALLBACK TrackBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!Lifetime<TrackBar>(hwnd, message)) return DefWindowProcW(hwnd, message, wParam, lParam);
  TrackBar* t = StateOf<TrackBar>(hwnd);
  switch (message) {
    case TBM_GETPOS: return t->pos;
    case TBM_SETPOS: t->pos = Clamp(static_cast<int>(lParam), t->min, t->max); return 0;
    // The low word is the lower limit, as for the progress bar, and both words are signed.
    case TBM_SETRANGE:
      t->min = static_cast<short>(LOWORD(lParam));
      t->max = static_cast<short>(HIWORD(lParam));
      t->pos = Clamp(t->pos, t->min, t->max);
      return 0;
    case TBM_SETRANGEMIN: t->min = static_cast<int>(lParam); t->pos = Clamp(t->pos, t->min, t->max); return 0;
    case TBM_SETRANGEMAX: t->max = static_cast<int>(lParam); t->pos = Clamp(t->pos, t->min, t->max); return 0;
    case TBM_GETRANGEMIN: return t->min;
    case TBM_GETRANGEMAX: return t->max;
    case TBM_SETPAGESIZE: {
      int old = t->page;
      t->page = static_cast<int>(lParam);
      return old;
    }
    case TBM_GETPAGESIZE: return t->page;
    case TBM_SETLINESIZE: {
      int old = t->line;
      t->line = static_cast<int>(lParam);
      return old;
    }
    case TBM_GETLINESIZE: return t->line;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    default:
      if (IsDescribe(message, lParam)) {
        std::string& out = *reinterpret_cast<std::string*>(lParam);
        AddField(out, "kind", "trackbar");
        AddField(out, "pos", t->pos);
        AddField(out, "min", t->min);
        AddField(out, "max", t->max);
        return 1;
      }
      if (IsAction(message) && wParam == user::dialogs::kActionUpDown) {
        // Only the sign counts: a negative value moves down by one line, anything else up by one.
        bool down = static_cast<LONG_PTR>(lParam) < 0;
        t->pos = Clamp(t->pos + (down ? -t->line : t->line), t->min, t->max);
        if (HWND parent = GetParent(hwnd)) {
          UINT msg = (GetWindowLongW(hwnd, GWL_STYLE) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
          // TB_LINEUP stands for a move towards the lower limit, hence its pairing with down. The
          // position is changed first, so the parent reads the new value with TBM_GETPOS.
          SendMessageW(parent, msg, down ? TB_LINEUP : TB_LINEDOWN, reinterpret_cast<LPARAM>(hwnd));
          SendMessageW(parent, msg, TB_ENDTRACK, reinterpret_cast<LPARAM>(hwnd));
        }
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// -------------------------------------------------------------------------------- Image lists

std::mutex imageListsLock;  // guards imageLists
// Registry of the live lists, used to recognise a valid handle before following it. Callers must
// hold imageListsLock. The set is deliberately never deleted, so calls made while the process
// shuts down still find it.
std::set<HIMAGELIST>& ImageLists() {
  static auto* lists = new std::set<HIMAGELIST>;
  return *lists;
}

}  // namespace

void RegisterSmallControls() {
  // One pointer of extra window bytes per control, the slot that Lifetime and StateOf use at
  // offset 0. With less than that the state could not be stored.
  constexpr int kState = static_cast<int>(sizeof(void*));
  user::RegisterSystemClass(u"SysTabControl32", &TabProc, kState);
  user::RegisterSystemClass(u"msctls_progress32", &ProgressProc, kState);
  user::RegisterSystemClass(u"msctls_updown32", &UpDownProc, kState);
  user::RegisterSystemClass(u"msctls_trackbar32", &TrackBarProc, kState);
}

// Can be called any number of times and from several threads: call_once registers the classes a
// single time and makes other callers wait until that is done.
void RegisterCommonClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterListView();
    RegisterTreeView();
    RegisterSmallControls();
  });
}

namespace {
// Its constructor runs during static initialisation, so the classes exist even in programs that
// never call InitCommonControls. It also hands the registrar to the dialog code.
struct RegisterAtLoad {
  RegisterAtLoad() {
    user::dialogs::SetCommonClassRegistrar(&RegisterCommonClasses);
    RegisterCommonClasses();
  }
} registerAtLoad;
}  // namespace

}  // namespace platform::comctl

// Holds handles only: destroying a list or removing an entry does not destroy the icons or bitmaps
// themselves.
struct _IMAGELIST {
  int cx = 16, cy = 16;
  UINT flags = 0;
  std::vector<HICON> icons;  // bitmaps are kept as their handles too
};

using namespace platform::comctl;

void WINAPI InitCommonControls(void) { RegisterCommonClasses(); }

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  // Only the structure's size is checked. The requested class set is not consulted, since every
  // class is registered together.
  if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  RegisterCommonClasses();
  return TRUE;
}

// The two unnamed counts are not needed, as the vector grows by itself. The list becomes a valid
// handle once it is in ImageLists.
HIMAGELIST WINAPI ImageList_Create(int cx, int cy, UINT flags, int, int) {
  if (cx <= 0 || cy <= 0) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  auto* list = new (std::nothrow) _IMAGELIST;
  if (!list) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  std::lock_guard<std::mutex> guard(imageListsLock);
  ImageLists().insert(list);
  return list;
}

BOOL WINAPI ImageList_Destroy(HIMAGELIST list) {
  std::lock_guard<std::mutex> guard(imageListsLock);
  // Erasing decides whether the handle is live, so null, unknown and already destroyed lists
  // return FALSE without being read. The lock is held through the delete, which keeps other calls
  // from using the list meanwhile.
  if (!ImageLists().erase(list)) return FALSE;
  delete list;
  return TRUE;
}

int WINAPI ImageList_GetImageCount(HIMAGELIST list) {
  std::lock_guard<std::mutex> guard(imageListsLock);
  // The list is followed only after its handle was found in the set; the functions below keep the
  // same order.
  return ImageLists().count(list) ? static_cast<int>(list->icons.size()) : 0;
}

// Stores the bitmap's handle as one entry and returns its index, or -1 on failure. The mask is not
// used.
int WINAPI ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP) {
  std::lock_guard<std::mutex> guard(imageListsLock);
  if (!ImageLists().count(list) || !image) return -1;
  list->icons.push_back(reinterpret_cast<HICON>(image));
  return static_cast<int>(list->icons.size()) - 1;
}

int WINAPI ImageList_ReplaceIcon(HIMAGELIST list, int i, HICON icon) {
  std::lock_guard<std::mutex> guard(imageListsLock);
  if (!ImageLists().count(list) || !icon) return -1;
  // An index of -1 appends and returns the new index; other indexes must name an existing entry.
  if (i == -1) {
    list->icons.push_back(icon);
    return static_cast<int>(list->icons.size()) - 1;
  }
  if (i < 0 || static_cast<size_t>(i) >= list->icons.size()) return -1;
  list->icons[static_cast<size_t>(i)] = icon;
  return i;
}

BOOL WINAPI ImageList_Remove(HIMAGELIST list, int i) {
  std::lock_guard<std::mutex> guard(imageListsLock);
  if (!ImageLists().count(list)) return FALSE;
  if (i == -1) {
    list->icons.clear();
    return TRUE;
  }
  if (i < 0 || static_cast<size_t>(i) >= list->icons.size()) return FALSE;
  // Later images move down by one: after removing 1 from four images, the former 2 and 3 are 1 and
  // 2.
  list->icons.erase(list->icons.begin() + i);
  return TRUE;
}

BOOL WINAPI ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  std::lock_guard<std::mutex> guard(imageListsLock);
  // Both pointers are required, so on failure neither output is written.
  if (!ImageLists().count(list) || !cx || !cy) return FALSE;
  *cx = list->cx;
  *cy = list->cy;
  return TRUE;
}

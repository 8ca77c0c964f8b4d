// The standard controls: Button (push, check, radio, group box, owner-drawn), Static (text,
// icon, bitmap), Edit, ListBox, ComboBox and ScrollBar, with the notifications Windows sends.
// Headless: painting asks the parent for its colours and owner drawing as Windows does, and
// draws the text into the window's surface; the state is what programs and tests read.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel32/text.h"
#include "user32/dialog_internal.h"
#include "user32/window_manager.h"

namespace platform::user::dialogs {
// Implements the window procedures of the standard controls, the string and notification helpers
// they share, and the registration of their classes. Each procedure allocates a record on
// WM_NCCREATE, keeps its pointer in the window's extra bytes and frees it on WM_NCDESTROY, so a
// message outside that span meets a null record. Control text is not in the record: it stays in
// the window's own text, read with TextOf and written with StoreText. Input updates record and
// text first, then invalidates where needed, and notifies the parent last, because the parent's
// handler runs synchronously and may query the control. Strings in list and edit messages pass
// through ControlString and PutControlString, which choose ANSI or UTF-16 for each control.
bool AnsiSendActive();

namespace {

std::mutex ansiLock;  // guards ansiControls
// The map is allocated once and never destroyed, so it can still be used while other statics are
// being torn down. The function takes no lock itself: callers must hold ansiLock for as long as
// they use the reference or an iterator.
std::map<HWND, bool>& AnsiControls() {
  static auto* map = new std::map<HWND, bool>;
  return *map;
}

// Folds only A to Z. Other letters, accented ones included, come back unchanged, so the
// comparisons built on this treat their two cases as different.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// An empty prefix matches any text, so a prefix search for an empty string simply finds the next
// item.
bool PrefixNoCase(const std::u16string& text, const std::u16string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

// Orders by folded UTF-16 code unit, not by locale. The first difference decides; if there is none
// the shorter string comes first, so "ab" sorts before "ABC".
int CompareNoCase(const std::u16string& a, const std::u16string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The items of a list box or of a combo box's list.
struct ItemList {
  // For owner-drawn lists without strings, text stays empty and data carries the value the program
  // passed. The selected flag matters for multiple-selection list boxes; single selection is held
  // in ItemList::current.
  struct Item {
    std::u16string text;
    ULONG_PTR data = 0;
    bool selected = false;
  };
  std::vector<Item> items;
  // Index of the current item, or -1 for none. Insert and Delete adjust it so that it keeps naming
  // the same item.
  int current = -1;

  int Count() const { return static_cast<int>(items.size()); }
  // One unsigned comparison covers both ends: a negative index turns into a huge value and fails
  // the test.
  bool Valid(WPARAM index) const { return static_cast<size_t>(index) < items.size(); }
  // Returns the index the item landed on, or -1 if the index is refused. With sorted set, the
  // index argument is ignored and the existing items are taken to be in order already.
  int Insert(int index, std::u16string text, ULONG_PTR data, bool sorted) {
    if (sorted) {
      // The scan passes equal items, so a new item goes after its equals: adding "b" to "a", "B",
      // "c" gives index 2.
      index = 0;
      while (index < Count() && CompareNoCase(items[index].text, text) <= 0) ++index;
    } else if (index < 0 || index > Count()) {
      // Only -1 means append. An index equal to Count() never gets here and also appends, while
      // anything else out of range is refused before the list changes.
      if (index != -1) return -1;
      index = Count();
    }
    items.insert(items.begin() + index, Item{std::move(text), data, false});
    // An item inserted at or before the current one pushes it down: with current 2, inserting at 1
    // or at 2 makes it 3. A current of -1 is below any index and stays.
    if (current >= index) ++current;
    return index;
  }
  // Returns the number of items left, or -1 for a bad index.
  int Delete(WPARAM index) {
    if (!Valid(index)) return -1;
    int i = static_cast<int>(index);
    items.erase(items.begin() + i);
    // Deleting the current item leaves no selection instead of moving to a neighbour. Deleting an
    // earlier one shifts it: with current 3, deleting 1 makes it 2.
    if (current == i) current = -1;
    else if (current > i) --current;
    return Count();
  }
  // LB_FINDSTRING / LB_FINDSTRINGEXACT: from the item after `start`, wrapping, without case.
  int Find(WPARAM start, const std::u16string& text, bool exact) const {
    int n = Count();
    if (n == 0) return -1;
    // Narrowing to LONG makes a 32-bit 0xFFFFFFFF and a full-width -1 both read as -1, which
    // starts the search at item 0. Other out-of-range starts are treated the same way.
    int first = static_cast<int>(static_cast<LONG>(start));
    if (first < -1 || first >= n) first = -1;
    // Visits each item once and the start item last: with 4 items and first 2 the order is 3, 0,
    // 1, 2. As k begins at 1, the sum is never negative even when first is -1.
    for (int k = 1; k <= n; ++k) {
      int i = (first + k) % n;
      if (exact ? CompareNoCase(items[i].text, text) == 0 : PrefixNoCase(items[i].text, text)) return i;
    }
    return -1;
  }
};

// The output is positional: itemdata and the optional itemselected belong to the item field just
// before them, so the order of these calls is part of the format.
void AddItems(std::string& out, const ItemList& list) {
  AddField(out, "count", list.Count());
  for (const auto& item : list.items) {
    AddField(out, "item", Utf16ToUtf8(item.text));
    AddField(out, "itemdata", static_cast<long long>(item.data));
    if (item.selected) AddField(out, "itemselected", 1);
  }
  AddField(out, "selection", list.current);
}

// The per-window record of a control, kept in its window bytes.
template <class T>
T* StateOf(HWND hwnd) {
  // The cast is unchecked, so T must be the type that this window's procedure attached. The result
  // is null after DetachState, or if the allocation in AttachState failed.
  return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, 0));
}
// A failed allocation stores null instead of throwing through the window procedure. A record
// pointer read before this call is out of date, which is why the WM_NCCREATE cases do not use
// theirs.
template <class T>
void AttachState(HWND hwnd) {
  SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(new (std::nothrow) T()));
}
// Clearing the slot after the delete makes any message that still reaches the window see null, not
// a dangling pointer.
template <class T>
void DetachState(HWND hwnd) {
  delete StateOf<T>(hwnd);
  SetWindowLongPtrW(hwnd, 0, 0);
}

// Read anew at each use, so a change by BM_SETSTYLE or EM_SETREADONLY takes effect with the next
// message.
LONG Style(HWND hwnd) { return GetWindowLongW(hwnd, GWL_STYLE); }

std::u16string TextOf(HWND hwnd) { return WindowText(hwnd); }
// Goes straight to DefWindowProcW to bypass the control's own WM_SETTEXT handler. Sending
// WM_SETTEXT would reset the selection and, in an edit control, call this function again without
// end. The text is passed null-terminated, so it ends at the first embedded null.
void StoreText(HWND hwnd, const std::u16string& text) {
  DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Colours from the parent, and the text drawn into the control's surface.
void PaintText(HWND hwnd, UINT ctlColor, const std::u16string& text, UINT format) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return;
  HWND parent = GetParent(hwnd);
  // The parent can set colours on the device context during this message and returns the
  // background brush. Without a parent, or with a null answer, the button face colour is used.
  HBRUSH brush = parent ? reinterpret_cast<HBRUSH>(SendMessageW(parent, ctlColor, reinterpret_cast<WPARAM>(dc),
                                                                reinterpret_cast<LPARAM>(hwnd)))
                        : nullptr;
  RECT rc;
  GetClientRect(hwnd, &rc);
  FillRect(dc, &rc, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
  // The background has been filled by now even for empty text, which matters because the controls
  // answer WM_ERASEBKGND without erasing.
  if (!text.empty()) {
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0))) SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    // Comes after the parent's colour message so that grey wins over the parent's text colour in a
    // disabled control.
    if (!IsWindowEnabled(hwnd)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, format);
  }
  EndPaint(hwnd, &ps);
}

// Asks the parent to draw one item, and draws nothing without a parent. It takes its own device
// context, so a WM_PAINT handler must validate the window with BeginPaint and EndPaint separately.
void OwnerDraw(HWND hwnd, UINT type, UINT itemId, UINT state, ULONG_PTR data, const RECT& rc) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  DRAWITEMSTRUCT dis{};
  dis.CtlType = type;
  dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
  dis.itemID = itemId;
  dis.itemAction = ODA_DRAWENTIRE;
  // The disabled bit is added here; callers pass only the selection and focus bits.
  dis.itemState = state | (IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED);
  dis.hwndItem = hwnd;
  dis.hDC = GetDC(hwnd);
  dis.rcItem = rc;
  dis.itemData = data;
  // Must be sent, not posted: the structure is on this stack frame and the device context is
  // released straight afterwards.
  SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
  ReleaseDC(hwnd, dis.hDC);
}

// ------------------------------------------------------------------------------------- Button

struct ButtonState {
  // Holds 0, 1 or 2: unchecked, checked or indeterminate.
  UINT check = BST_UNCHECKED;
  // Set by a mouse press, by the space key or by BM_SETSTATE. A release clicks the button only
  // while this is set.
  bool pushed = false;
  bool focused = false;
  // The handle stays the program's: setting a new image hands the old one back, and destroying the
  // record does not free it.
  HANDLE image = nullptr;
  WPARAM imageType = IMAGE_BITMAP;
};

// The type is a number, not a set of flags, so it must be compared for equality and not tested bit
// by bit.
UINT ButtonType(HWND hwnd) { return static_cast<UINT>(Style(hwnd) & BS_TYPEMASK); }

bool IsCheckType(UINT type) {
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
         type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// The common end of a mouse click and a space key click. The parent is told last and the record is
// not touched after that, since its handler may change or destroy the button.
void ButtonClicked(HWND hwnd) {
  ButtonState* s = StateOf<ButtonState>(hwnd);
  if (!s) return;
  // Auto buttons change their state before the parent hears of the click.
  switch (ButtonType(hwnd)) {
    case BS_AUTOCHECKBOX: s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; break;
    // Cycles 0, 1, 2, 0: unchecked, checked, indeterminate, unchecked.
    case BS_AUTO3STATE: s->check = (s->check + 1) % 3; break;
    case BS_AUTORADIOBUTTON: {
      // The other auto radio buttons of the group (from a WS_GROUP sibling to the next) go off.
      std::vector<HWND> siblings;
      // Without a parent the sibling list stays empty, the search for this button fails, and only
      // its own check is set.
      if (HWND parent = GetParent(hwnd))
        for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) siblings.push_back(c);
      auto self = std::find(siblings.begin(), siblings.end(), hwnd);
      if (self != siblings.end()) {
        // Walks back to the nearest WS_GROUP button, which may be this one, or to the first
        // sibling. For siblings A (group), B, C, D (group) and a click on C, first is A and last
        // is D, so A and B are cleared and D is left alone.
        auto first = self;
        while (first != siblings.begin() && !(Style(*first) & WS_GROUP)) --first;
        auto last = self + 1;
        while (last != siblings.end() && !(Style(*last) & WS_GROUP)) ++last;
        // Other kinds of control inside the group are skipped. BM_SETCHECK sends no BN_CLICKED, so
        // the parent hears only of the button that was clicked.
        for (auto it = first; it != last; ++it)
          if (*it != hwnd && (Style(*it) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
            SendMessageW(*it, BM_SETCHECK, BST_UNCHECKED, 0);
      }
      s->check = BST_CHECKED;
      break;
    }
    // Plain check boxes and radio buttons land here unchanged: the program sets their check itself
    // with BM_SETCHECK when it receives BN_CLICKED.
    default: break;
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  NotifyParent(hwnd, BN_CLICKED);
}

// A case that breaks goes on to DefWindowProcW, while one that returns has handled the message
// fully. Creation and destruction break so that the default processing still runs.
LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ButtonState* s = StateOf<ButtonState>(hwnd);
  UINT type = ButtonType(hwnd);
  switch (message) {
    case WM_NCCREATE: AttachState<ButtonState>(hwnd); break;
    case WM_NCDESTROY: DetachState<ButtonState>(hwnd); break;
    case WM_GETDLGCODE:
      switch (type) {
        case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_PUSHBUTTON:
        case BS_OWNERDRAW: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX: return DLGC_STATIC;
        default: return DLGC_BUTTON;
      }
    // A group box lets the mouse through, so the controls it surrounds receive their clicks.
    case WM_NCHITTEST: return type == BS_GROUPBOX ? HTTRANSPARENT : HTCLIENT;
    case BM_GETCHECK: return s && IsCheckType(type) ? s->check : BST_UNCHECKED;
    case BM_SETCHECK:
      if (s && IsCheckType(type)) {
        UINT v = static_cast<UINT>(wParam);
        // Two-state buttons cannot be indeterminate, so 2 becomes 1 for them. Values above 2
        // become checked for all types, which keeps the cycle in ButtonClicked within range.
        if (type != BS_3STATE && type != BS_AUTO3STATE && v == BST_INDETERMINATE) v = BST_CHECKED;
        s->check = v > BST_INDETERMINATE ? BST_CHECKED : v;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case BM_GETSTATE:
      // The check value uses the low two bits and the flags lie above it: checked (1) with focus
      // (8) gives 9.
      return s ? (s->check | (s->pushed ? BST_PUSHED : 0) | (s->focused ? BST_FOCUS : 0)) : 0;
    case BM_SETSTATE:
      if (s) s->pushed = wParam != 0;
      return 0;
    case BM_SETSTYLE:
      // Replaces only the low word, which holds the button styles, and keeps the window styles in
      // the high word. The next message already sees the new type.
      SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>((Style(hwnd) & 0xFFFF0000) | LOWORD(wParam)));
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BM_CLICK:
      // Going through the mouse messages applies the same enabled test, focus change and
      // notification as a real click.
      SendMessageW(hwnd, WM_LBUTTONDOWN, 0, 0);
      SendMessageW(hwnd, WM_LBUTTONUP, 0, 0);
      return 0;
    case BM_SETIMAGE: {
      if (!s) return 0;
      HANDLE old = s->image;
      s->image = reinterpret_cast<HANDLE>(lParam);
      s->imageType = wParam;
      return reinterpret_cast<LRESULT>(old);
    }
    // Asking for a kind other than the one stored gives 0, not a handle of the wrong type.
    case BM_GETIMAGE: return s && s->imageType == wParam ? reinterpret_cast<LRESULT>(s->image) : 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (!s || type == BS_GROUPBOX || !IsWindowEnabled(hwnd)) return 0;
      // These buttons report a double click instead of a second click. The pushed flag stays
      // clear, so the release that follows does nothing. For the others the second press is an
      // ordinary one, so quick clicks on a check box each toggle it.
      if (message == WM_LBUTTONDBLCLK && (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ||
                                          (Style(hwnd) & BS_NOTIFY) || type == BS_OWNERDRAW)) {
        NotifyParent(hwnd, BN_DOUBLECLICKED);
        return 0;
      }
      s->pushed = true;
      // Capture brings the release here even if the pointer has left the button; without it pushed
      // could stay set.
      SetCapture(hwnd);
      if (GetFocus() != hwnd) SetFocus(hwnd);
      return 0;
    case WM_LBUTTONUP:
      if (!s || !s->pushed) return 0;
      // Cleared before the click is reported, so a parent that asks for BM_GETSTATE in its handler
      // sees the button released.
      s->pushed = false;
      ReleaseCapture();
      // Tested again because the button may have been disabled between press and release.
      if (IsWindowEnabled(hwnd)) ButtonClicked(hwnd);
      return 0;
    case WM_KEYDOWN:
      // The press only arms the button and the release clicks it. Repeated key-down messages from
      // a held key therefore still give one click.
      if (wParam == VK_SPACE && s && IsWindowEnabled(hwnd)) s->pushed = true;
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE && s && s->pushed) {
        s->pushed = false;
        ButtonClicked(hwnd);
      }
      return 0;
    case WM_SETFOCUS:
      if (s) s->focused = true;
      if (Style(hwnd) & BS_NOTIFY) NotifyParent(hwnd, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (s) s->focused = false;
      if (Style(hwnd) & BS_NOTIFY) NotifyParent(hwnd, BN_KILLFOCUS);
      return 0;
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
    // Claims the erase as done, because WM_PAINT fills the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      if (type == BS_OWNERDRAW) {
        PAINTSTRUCT ps;
        // This pair draws nothing. It marks the window as painted, without which WM_PAINT would
        // keep coming back.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        OwnerDraw(hwnd, ODT_BUTTON, 0, (s && s->pushed ? ODS_SELECTED : 0) | (s && s->focused ? ODS_FOCUS : 0), 0, rc);
        return 0;
      }
      bool pushType = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
      PaintText(hwnd, pushType ? WM_CTLCOLORBTN : WM_CTLCOLORSTATIC, TextOf(hwnd),
                pushType ? DT_CENTER | DT_VCENTER | DT_SINGLELINE : DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      return 0;
    }
    default:
      // The message number is a run-time value, so it cannot be a case label. The test for
      // non-zero keeps WM_NULL from matching if there is no such number yet. lParam is a string
      // pointer, so the sender must be in the same process.
      if (message == DescribeMessage() && message && lParam) {
        std::string& out = *reinterpret_cast<std::string*>(lParam);
        AddField(out, "kind", type == BS_GROUPBOX ? "groupbox" : IsCheckType(type) ? "check" : "push");
        if (s) AddField(out, "check", static_cast<long long>(s->check));
        AddField(out, "default", type == BS_DEFPUSHBUTTON ? 1 : 0);
        return 1;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ------------------------------------------------------------------------------------- Static

struct StaticState {
  HANDLE image = nullptr;
  // Starting as IMAGE_ICON with a null image makes both icon queries answer 0 until something is
  // set.
  WPARAM imageType = IMAGE_ICON;
};

LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  StaticState* s = StateOf<StaticState>(hwnd);
  LONG type = Style(hwnd) & SS_TYPEMASK;
  switch (message) {
    case WM_NCCREATE: AttachState<StaticState>(hwnd); break;
    case WM_NCDESTROY: DetachState<StaticState>(hwnd); break;
    case WM_GETDLGCODE: return DLGC_STATIC;
    // Without SS_NOTIFY the control is invisible to the mouse and the click goes to what lies
    // beneath it.
    case WM_NCHITTEST: return (Style(hwnd) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case STM_SETIMAGE:
    case STM_SETICON: {
      if (!s) return 0;
      HANDLE old = s->image;
      // STM_SETICON carries the handle in wParam and implies the type; STM_SETIMAGE carries the
      // type in wParam and the handle in lParam. Either way the previous handle is returned and
      // remains the caller's to free.
      s->image = reinterpret_cast<HANDLE>(message == STM_SETICON ? wParam : lParam);
      s->imageType = message == STM_SETICON ? IMAGE_ICON : wParam;
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE: return s && s->imageType == wParam ? reinterpret_cast<LRESULT>(s->image) : 0;
    case STM_GETICON: return s && s->imageType == IMAGE_ICON ? reinterpret_cast<LRESULT>(s->image) : 0;
    case WM_LBUTTONDOWN:
      if (Style(hwnd) & SS_NOTIFY) NotifyParent(hwnd, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (Style(hwnd) & SS_NOTIFY) NotifyParent(hwnd, STN_DBLCLK);
      return 0;
    case WM_ENABLE:
      if (Style(hwnd) & SS_NOTIFY) NotifyParent(hwnd, wParam ? STN_ENABLE : STN_DISABLE);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      if (type == SS_OWNERDRAW) {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        OwnerDraw(hwnd, ODT_STATIC, 0, 0, 0, rc);
        return 0;
      }
      // An icon control with no image does not stop here: it goes on to PaintText with empty text,
      // so its background is still filled.
      if (type == SS_ICON && s && s->image && s->imageType == IMAGE_ICON) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc) DrawIcon(dc, 0, 0, reinterpret_cast<HICON>(s->image));
        EndPaint(hwnd, &ps);
        return 0;
      }
      UINT format = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
      if (type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE) format |= DT_SINGLELINE;
      else format |= DT_WORDBREAK;
      // SS_LEFT, SS_CENTER and SS_RIGHT are 0 to 2, so one comparison covers them. Types that show
      // no text pass an empty string and get only the parent's background.
      PaintText(hwnd, WM_CTLCOLORSTATIC, type <= SS_RIGHT || type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP
                                              ? TextOf(hwnd) : std::u16string(), format);
      return 0;
    }
    default:
      if (message == DescribeMessage() && message && lParam) {
        std::string& out = *reinterpret_cast<std::string*>(lParam);
        AddField(out, "kind", type == SS_ICON ? "icon" : type == SS_BITMAP ? "bitmap" : "text");
        if (s && s->image) AddField(out, "image", static_cast<long long>(reinterpret_cast<uintptr_t>(s->image)));
        return 1;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// --------------------------------------------------------------------------------------- Edit

struct EditState {
  // Offsets in UTF-16 units. selEnd is the caret and selStart the fixed end, so after selecting
  // leftwards selStart is the larger one. Readers must take the minimum and maximum.
  DWORD selStart = 0, selEnd = 0;
  // Largest text length in UTF-16 units that typing and EM_REPLACESEL may reach. WM_SETTEXT does
  // not apply it.
  DWORD limit = 0x7FFFFFFE;
  bool modified = false;
  // Zero shows the text as it is. Any other value replaces each character in painting only.
  WCHAR password = 0;
};

// The text control shared by the edit and the combo box's edit part: inserts a typed character
// or replaces the selection, keeping to the limit. Returns false when nothing changed.
bool ReplaceSelection(std::u16string& text, DWORD& selStart, DWORD& selEnd, const std::u16string& insert, DWORD limit,
                      bool truncate) {
  // Puts the ends in order and then clamps them, since the selection may point past the end of a
  // text that has become shorter.
  DWORD a = std::min(selStart, selEnd), b = std::max(selStart, selEnd);
  a = std::min<DWORD>(a, static_cast<DWORD>(text.size()));
  b = std::min<DWORD>(b, static_cast<DWORD>(text.size()));
  size_t remaining = text.size() - (b - a);
  std::u16string piece = insert;
  // Measures what would be left after the replacement. With "abcd", selection 1 to 3, "XYZW"
  // inserted and limit 5, 2 units remain and 6 is too long; with truncate the piece becomes "XYZ",
  // giving "aXYZd" with the caret at 4.
  if (remaining + piece.size() > limit) {
    if (!truncate) return false;
    // The existing text can already exceed the limit, because lowering the limit does not cut it.
    // The comparison keeps the unsigned subtraction from wrapping round.
    piece.resize(limit > remaining ? limit - remaining : 0);
  }
  // Reporting no change here spares the parent an EN_CHANGE and leaves the modified flag alone. An
  // empty piece with a selection is still a change: it deletes.
  if (piece.empty() && a == b) return false;
  text.replace(a, b - a, piece);
  selStart = selEnd = a + static_cast<DWORD>(piece.size());
  return true;
}

// Callers must store the new text and update the record first, as the parent commonly reads the
// control while handling these. They leave the record alone afterwards, because the handler may
// re-enter or destroy the control.
void EditChanged(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, TRUE);
  NotifyParent(hwnd, EN_UPDATE);
  NotifyParent(hwnd, EN_CHANGE);
}

// Applies one typed character: it turns the character into a string to insert, lets
// ReplaceSelection edit a copy of the text, and stores the copy only if that succeeded. The record
// must not be null.
LRESULT EditChar(HWND hwnd, EditState* s, WPARAM ch) {
  LONG style = Style(hwnd);
  if (style & ES_READONLY) {
    MessageBeep(0);
    return 0;
  }
  std::u16string text = TextOf(hwnd);
  std::u16string insert;
  // Backspace is a deletion: with no selection it first selects the unit before the caret. For
  // "abc" with the caret at 3 this selects 2 to 3, and replacing that with nothing leaves "ab"
  // with the caret at 2.
  if (ch == VK_BACK) {
    if (s->selStart == s->selEnd) {
      if (s->selStart == 0) return 0;
      s->selStart -= 1;
    }
  } else if (ch == '\r') {
    if (!(style & ES_MULTILINE)) return 0;
    // A line break is two units, so it also counts as two against the limit.
    insert = u"\r\n";
  } else if (ch < ' ' && ch != '\t') {
    // Drops the remaining control characters, such as the 3 that Ctrl+C produces, so they never
    // enter the text. Tab is let through.
    return 0;
  } else {
    char16_t c = static_cast<char16_t>(ch);
    // Filters typed characters only; text that arrives by WM_SETTEXT or EM_REPLACESEL is not
    // checked. Backspace was handled above, so it still works in a number field.
    if ((style & ES_NUMBER) && (c < u'0' || c > u'9')) {
      MessageBeep(0);
      return 0;
    }
    // Converts a to z only, for example 97 to 65. If both case styles are set, the lower-case step
    // runs last and wins.
    if (style & ES_UPPERCASE) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    if (style & ES_LOWERCASE) c = Lower(c);
    insert.assign(1, c);
  }
  // A typed character is taken whole or not at all, hence no truncation. A non-empty insert can
  // fail only because of the limit, so EN_MAXTEXT is the right report for it.
  if (!ReplaceSelection(text, s->selStart, s->selEnd, insert, s->limit, false)) {
    if (!insert.empty()) NotifyParent(hwnd, EN_MAXTEXT);
    return 0;
  }
  s->modified = true;
  StoreText(hwnd, text);
  EditChanged(hwnd);
  return 0;
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  EditState* s = StateOf<EditState>(hwnd);
  switch (message) {
    case WM_NCCREATE:
      AttachState<EditState>(hwnd);
      break;
    case WM_NCDESTROY: DetachState<EditState>(hwnd); break;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      // Enter goes to the edit control, and not to the dialog's default button, only when both
      // styles are set.
      if ((Style(hwnd) & ES_MULTILINE) && (Style(hwnd) & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETTEXT: {
      // Without a record the message still reaches DefWindowProcW, which stores the text.
      if (!s) break;
      std::u16string text = lParam ? std::u16string(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string();
      StoreText(hwnd, text);
      // The caret returns to the start and the modified flag is cleared before the parent is told,
      // so its handler sees the settled state.
      s->selStart = s->selEnd = 0;
      s->modified = false;
      // Programs that set the text hear EN_CHANGE as for typing, as on Windows.
      EditChanged(hwnd);
      return TRUE;
    }
    case WM_CHAR:
      if (!s) return 0;
      return EditChar(hwnd, s, wParam);
    case WM_KEYDOWN: {
      if (!s) return 0;
      std::u16string text = TextOf(hwnd);
      DWORD n = static_cast<DWORD>(text.size());
      // The high bit of the key state means the key is down, and it makes the signed result
      // negative.
      bool shift = GetKeyState(VK_SHIFT) < 0;
      DWORD caret = s->selEnd;
      switch (wParam) {
        case VK_LEFT: caret = caret > 0 ? caret - 1 : 0; break;
        // The minimum also brings back a caret that was left beyond the end of the text.
        case VK_RIGHT: caret = std::min(caret + 1, n); break;
        case VK_HOME: caret = 0; break;
        case VK_END: caret = n; break;
        case VK_DELETE:
          if (Style(hwnd) & ES_READONLY) return 0;
          // Mirrors backspace: with no selection it selects the unit after the caret. "abc" with
          // the caret at 1 becomes "ac" and the caret stays.
          if (s->selStart == s->selEnd) {
            if (s->selEnd >= n) return 0;
            s->selEnd += 1;
          }
          if (ReplaceSelection(text, s->selStart, s->selEnd, u"", s->limit, true)) {
            s->modified = true;
            StoreText(hwnd, text);
            EditChanged(hwnd);
          }
          return 0;
        default: return 0;
      }
      // Shift leaves selStart as the anchor while the caret moves. From 3 and 3, two shifted left
      // keys give start 3 and end 1, which EM_GETSEL reports as 1 and 3.
      s->selEnd = caret;
      if (!shift) s->selStart = caret;
      return 0;
    }
    case EM_GETSEL: {
      if (!s) return 0;
      DWORD a = std::min(s->selStart, s->selEnd), b = std::max(s->selStart, s->selEnd);
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = a;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = b;
      // Each half of the packed result stops at 0xFFFF. The exact offsets of longer texts come
      // only through the two pointers.
      return MAKELRESULT(std::min<DWORD>(a, 0xFFFF), std::min<DWORD>(b, 0xFFFF));
    }
    case EM_SETSEL: {
      if (!s) return 0;
      DWORD n = static_cast<DWORD>(TextOf(hwnd).size());
      // Narrowing to LONG lets -1 be recognised whether or not the sender extended its sign.
      LONG a = static_cast<LONG>(wParam), b = static_cast<LONG>(lParam);
      if (a == -1) {
        s->selStart = s->selEnd = s->selEnd;  // no selection, the caret stays
        return 0;
      }
      // Negative values stand for the end of the text, so 0 and -1 select everything. Larger
      // offsets are clamped, and a start beyond the end is kept in that order.
      DWORD start = a < 0 ? n : std::min<DWORD>(static_cast<DWORD>(a), n);
      DWORD end = b < 0 ? n : std::min<DWORD>(static_cast<DWORD>(b), n);
      s->selStart = start;
      s->selEnd = end;
      return 0;
    }
    case EM_REPLACESEL: {
      if (!s) return 0;
      std::u16string text = TextOf(hwnd);
      std::u16string insert = ControlString(hwnd, lParam);
      // Unlike typing, this cuts the insertion to what fits and sends no EN_MAXTEXT. The read-only
      // and number styles are not consulted on this path.
      if (ReplaceSelection(text, s->selStart, s->selEnd, insert, s->limit, true)) {
        s->modified = true;
        StoreText(hwnd, text);
        EditChanged(hwnd);
      }
      return 0;
    }
    case EM_LIMITTEXT:
      // Zero asks for the maximum, which is larger for a multiline control. Text already longer
      // than the new limit is kept.
      if (s) s->limit = wParam ? static_cast<DWORD>(wParam) : ((Style(hwnd) & ES_MULTILINE) ? 0xFFFFFFFF : 0x7FFFFFFE);
      return 0;
    case EM_GETLIMITTEXT: return s ? s->limit : 0;
    case EM_GETMODIFY: return s && s->modified;
    case EM_SETMODIFY:
      if (s) s->modified = wParam != 0;
      return 0;
    case EM_SETREADONLY:
      SetWindowLongW(hwnd, GWL_STYLE, wParam ? (Style(hwnd) | ES_READONLY) : (Style(hwnd) & ~ES_READONLY));
      return TRUE;
    case EM_SETPASSWORDCHAR:
      if (s) s->password = static_cast<WCHAR>(wParam);
      return 0;
    case EM_GETPASSWORDCHAR: return s ? s->password : 0;
    case EM_GETLINECOUNT: {
      std::u16string text = TextOf(hwnd);
      // Counts line feeds, so empty text has one line and "a\r\nb" has two. Lines made by word
      // wrap are not counted.
      return 1 + std::count(text.begin(), text.end(), u'\n');
    }
    case EM_LINELENGTH: {
      std::u16string text = TextOf(hwnd);
      // wParam is a character offset, not a line number. Negative values are read as 0 and large
      // ones as the end of the text.
      size_t at = std::min<size_t>(static_cast<size_t>(static_cast<LONG>(wParam) < 0 ? 0 : wParam), text.size());
      // Looks for the line feed before the offset. In "ab\r\ncde" with offset 5 it finds 3, so the
      // line begins at 4, ends at 7 and has length 3.
      size_t begin = text.rfind(u'\n', at ? at - 1 : 0);
      // The second test covers offset 0 in a text that begins with a line feed: the search then
      // finds that line feed itself, which ends the first line and does not precede it.
      begin = (begin == std::u16string::npos || begin >= at) ? 0 : begin + 1;
      size_t end = text.find(u'\r', begin);
      if (end == std::u16string::npos) end = text.find(u'\n', begin);
      if (end == std::u16string::npos) end = text.size();
      return static_cast<LRESULT>(end - begin);
    }
    // No earlier text is kept, so there is never anything to undo.
    case EM_CANUNDO: return FALSE;
    case EM_UNDO: return FALSE;
    case EM_EMPTYUNDOBUFFER:
    case EM_SCROLLCARET:
    case EM_SETMARGINS:
    case EM_SETTABSTOPS:
      return TRUE;
    case WM_LBUTTONDOWN:
      if (GetFocus() != hwnd) SetFocus(hwnd);
      return 0;
    case WM_SETFOCUS: NotifyParent(hwnd, EN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyParent(hwnd, EN_KILLFOCUS); return 0;
    case WM_ENABLE: InvalidateRect(hwnd, nullptr, TRUE); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      std::u16string text = TextOf(hwnd);
      // Masks a copy with the same number of characters; the stored text stays as typed.
      if (s && s->password) text.assign(text.size(), s->password);
      // Windows asks for the static colour, not the edit colour, for read-only and disabled edits,
      // and parents rely on that to tell them apart.
      bool readOnly = (Style(hwnd) & ES_READONLY) || !IsWindowEnabled(hwnd);
      PaintText(hwnd, readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, text,
                (Style(hwnd) & ES_MULTILINE) ? DT_LEFT | DT_WORDBREAK : DT_LEFT | DT_SINGLELINE | DT_VCENTER);
      return 0;
    }
    default:
      if (message == DescribeMessage() && message && lParam && s) {
        std::string& out = *reinterpret_cast<std::string*>(lParam);
        AddField(out, "kind", "edit");
        AddField(out, "selstart", static_cast<long long>(std::min(s->selStart, s->selEnd)));
        AddField(out, "selend", static_cast<long long>(std::max(s->selStart, s->selEnd)));
        AddField(out, "limit", static_cast<long long>(s->limit));
        AddField(out, "readonly", (Style(hwnd) & ES_READONLY) ? 1 : 0);
        return 1;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ------------------------------------------------------------------------------------ ListBox

struct ListState {
  ItemList list;
  // Index of the first item shown. Painting, mouse hits and item rectangles all count rows from
  // it.
  int top = 0;
  // Must never be zero, because a mouse click divides by it.
  int itemHeight = 16;
  int horizontalExtent = 0;
  std::vector<int> tabStops;
};

// Tells whether lParam is a string or plain item data. Only an owner-drawn list without
// LBS_HASSTRINGS holds data alone; reading its lParam as a string would follow an arbitrary
// number.
bool HasStrings(HWND hwnd) {
  LONG style = Style(hwnd);
  return !(style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) || (style & LBS_HASSTRINGS);
}

// The user's path to a selection, shared by mouse, keyboard and the action message; unlike
// LB_SETCURSEL it notifies the parent. A bad index is ignored, which covers clicks below the last
// item.
void ListUserSelect(HWND hwnd, ListState* s, int index) {
  if (!s->list.Valid(static_cast<WPARAM>(index))) return;
  bool multiple = (Style(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
  // With multiple selection the item toggles and current merely marks the caret; otherwise current
  // is itself the selection.
  if (multiple) s->list.items[index].selected = !s->list.items[index].selected;
  s->list.current = index;
  InvalidateRect(hwnd, nullptr, TRUE);
  if (Style(hwnd) & LBS_NOTIFY) NotifyParent(hwnd, LBN_SELCHANGE);
}

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ListState* s = StateOf<ListState>(hwnd);
  // This single test lets all later cases use the record unchecked. WM_NCCREATE is exempt because
  // it creates the record.
  if (!s && message != WM_NCCREATE) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_NCCREATE: AttachState<ListState>(hwnd); break;
    case WM_CREATE:
      if (Style(hwnd) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) {
        // The parent answers by overwriting the height in this structure during the send. 16
        // stands if it does not answer, and also replaces an answer of 0.
        MEASUREITEMSTRUCT mis{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, 0, 16, 0};
        if (HWND parent = GetParent(hwnd)) SendMessageW(parent, WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
        s->itemHeight = static_cast<int>(mis.itemHeight ? mis.itemHeight : 16);
      }
      return 0;
    case WM_NCDESTROY: DetachState<ListState>(hwnd); break;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      bool strings = HasStrings(hwnd);
      std::u16string text = strings ? ControlString(hwnd, lParam) : std::u16string();
      ULONG_PTR data = strings ? 0 : static_cast<ULONG_PTR>(lParam);
      // Only LB_ADDSTRING sorts. LB_INSERTSTRING puts the item where it is told, even in a sorted
      // list, and items without strings have nothing to sort by.
      bool sorted = message == LB_ADDSTRING && (Style(hwnd) & LBS_SORT) && strings;
      int index = message == LB_ADDSTRING ? -1 : static_cast<int>(static_cast<LONG>(wParam));
      int at = s->list.Insert(index, std::move(text), data, sorted);
      InvalidateRect(hwnd, nullptr, TRUE);
      return at < 0 ? LB_ERR : at;
    }
    case LB_DELETESTRING: {
      int left = s->list.Delete(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return left < 0 ? LB_ERR : left;
    }
    case LB_RESETCONTENT:
      // Assigning a new list drops the items and the selection together. Item height and tab stops
      // survive.
      s->list = ItemList();
      s->top = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case LB_GETCOUNT: return s->list.Count();
    case LB_SETCURSEL:
      // The program's own selection sends no LBN_SELCHANGE.
      if (!s->list.Valid(wParam)) {
        s->list.current = -1;
        // Both outcomes clear the selection; the result only tells a deliberate -1 from a bad
        // index.
        return static_cast<LONG>(wParam) == -1 ? 0 : LB_ERR;
      }
      s->list.current = static_cast<int>(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return s->list.current;
    case LB_GETCURSEL:
      if (Style(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) return s->list.current;  // the caret item
      return s->list.current;
    case LB_SETSEL: {
      bool on = wParam != 0;
      // An lParam of -1 addresses every item at once and leaves the caret where it is.
      if (static_cast<LONG>(lParam) == -1) {
        for (auto& item : s->list.items) item.selected = on;
        return 0;
      }
      if (!s->list.Valid(static_cast<WPARAM>(lParam))) return LB_ERR;
      s->list.items[lParam].selected = on;
      if (on) s->list.current = static_cast<int>(lParam);
      return 0;
    }
    case LB_GETSEL:
      if (!s->list.Valid(wParam)) return LB_ERR;
      // A single-selection list does not maintain the selected flags, so the answer comes from
      // current.
      return (Style(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) ? s->list.items[wParam].selected
                                                                  : static_cast<int>(wParam) == s->list.current;
    case LB_GETSELCOUNT: {
      if (!(Style(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))) return LB_ERR;
      return std::count_if(s->list.items.begin(), s->list.items.end(), [](const auto& i) { return i.selected; });
    }
    case LB_GETSELITEMS: {
      if (!(Style(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) || !lParam) return LB_ERR;
      int* out = reinterpret_cast<int*>(lParam);
      int n = 0;
      // wParam is the capacity of the caller's array, so the copy stops there even if more items
      // are selected. Indexes come out in ascending order.
      for (int i = 0; i < s->list.Count() && n < static_cast<int>(wParam); ++i)
        if (s->list.items[i].selected) out[n++] = i;
      return n;
    }
    case LB_GETTEXT:
      if (!s->list.Valid(wParam) || !lParam) return LB_ERR;
      // Without strings the caller receives the item's data value, and the buffer must hold a
      // ULONG_PTR.
      if (!HasStrings(hwnd)) {
        *reinterpret_cast<ULONG_PTR*>(lParam) = s->list.items[wParam].data;
        return sizeof(ULONG_PTR);
      }
      // The whole text and its terminator are written with no size check, so the caller must
      // provide LB_GETTEXTLEN plus one characters.
      return PutControlString(hwnd, s->list.items[wParam].text, lParam);
    case LB_GETTEXTLEN:
      if (!s->list.Valid(wParam)) return LB_ERR;
      return HasStrings(hwnd) ? ControlStringLength(hwnd, s->list.items[wParam].text) : sizeof(ULONG_PTR);
    case LB_SETITEMDATA:
      if (!s->list.Valid(wParam)) return LB_ERR;
      s->list.items[wParam].data = static_cast<ULONG_PTR>(lParam);
      return TRUE;
    case LB_GETITEMDATA:
      if (!s->list.Valid(wParam)) return LB_ERR;
      return static_cast<LRESULT>(s->list.items[wParam].data);
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING: {
      std::u16string text = ControlString(hwnd, lParam);
      // LB_SELECTSTRING matches by prefix like LB_FINDSTRING, then moves the selection without
      // telling the parent.
      int found = s->list.Find(wParam, text, message == LB_FINDSTRINGEXACT);
      if (found < 0) return LB_ERR;
      if (message == LB_SELECTSTRING) {
        s->list.current = found;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return found;
    }
    case LB_SETTABSTOPS:
      s->tabStops.clear();
      if (lParam)
        for (WPARAM i = 0; i < wParam && i < 64; ++i) s->tabStops.push_back(reinterpret_cast<const int*>(lParam)[i]);
      return TRUE;
    case LB_SETHORIZONTALEXTENT: s->horizontalExtent = static_cast<int>(wParam); return 0;
    case LB_GETHORIZONTALEXTENT: return s->horizontalExtent;
    case LB_SETITEMHEIGHT: s->itemHeight = std::max(1, static_cast<int>(LOWORD(lParam))); return 0;
    case LB_GETITEMHEIGHT: return s->itemHeight;
    case LB_GETTOPINDEX: return s->top;
    case LB_SETTOPINDEX:
      if (!s->list.Valid(wParam)) return LB_ERR;
      s->top = static_cast<int>(wParam);
      return 0;
    case LB_SETCARETINDEX:
      if (!s->list.Valid(wParam)) return LB_ERR;
      s->list.current = static_cast<int>(wParam);
      return 0;
    case LB_GETCARETINDEX: return s->list.current;
    case LB_GETITEMRECT: {
      if (!s->list.Valid(wParam) || !lParam) return LB_ERR;
      RECT client;
      GetClientRect(hwnd, &client);
      RECT* rc = reinterpret_cast<RECT*>(lParam);
      rc->left = 0;
      rc->right = client.right;
      // Items above the first shown one get negative coordinates: item 1 with top 3 and height 16
      // spans -32 to -16.
      rc->top = (static_cast<int>(wParam) - s->top) * s->itemHeight;
      rc->bottom = rc->top + s->itemHeight;
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      // With top 5, height 16 and y 40 this gives 5 + 2 = 7. The result can lie past the last
      // item, so both branches below check it.
      int index = s->top + GET_Y_LPARAM(lParam) / s->itemHeight;
      // The first press of a double click has already selected the item, so the second only
      // reports LBN_DBLCLK.
      if (message == WM_LBUTTONDOWN) ListUserSelect(hwnd, s, index);
      else if (s->list.Valid(static_cast<WPARAM>(index)) && (Style(hwnd) & LBS_NOTIFY)) NotifyParent(hwnd, LBN_DBLCLK);
      return 0;
    }
    case WM_KEYDOWN: {
      int n = s->list.Count();
      // Leaves before n - 1 could become -1. With no selection, both arrow keys arrive at item 0.
      if (n == 0) return 0;
      int index = s->list.current;
      switch (wParam) {
        case VK_UP: index = std::max(0, index - 1); break;
        case VK_DOWN: index = std::min(n - 1, index + 1); break;
        case VK_HOME: index = 0; break;
        case VK_END: index = n - 1; break;
        default: return 0;
      }
      // At either end the index does not change, so no repeated LBN_SELCHANGE is sent.
      if (index != s->list.current) ListUserSelect(hwnd, s, index);
      return 0;
    }
    case WM_SETFOCUS:
      if (Style(hwnd) & LBS_NOTIFY) NotifyParent(hwnd, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (Style(hwnd) & LBS_NOTIFY) NotifyParent(hwnd, LBN_KILLFOCUS);
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      if (Style(hwnd) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        bool focused = GetFocus() == hwnd;
        for (int i = s->top; i < s->list.Count(); ++i) {
          RECT rc{0, (i - s->top) * s->itemHeight, client.right, (i - s->top + 1) * s->itemHeight};
          // Stops at the first row that begins below the client area. A row that is partly visible
          // is still drawn.
          if (rc.top >= client.bottom) break;
          bool selected = (Style(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) ? s->list.items[i].selected
                                                                              : i == s->list.current;
          UINT state = (selected ? ODS_SELECTED : 0) | (focused && i == s->list.current ? ODS_FOCUS : 0);
          OwnerDraw(hwnd, ODT_LISTBOX, static_cast<UINT>(i), state, s->list.items[i].data, rc);
        }
        return 0;
      }
      std::u16string lines;
      for (int i = s->top; i < s->list.Count(); ++i) lines += s->list.items[i].text + u"\n";
      PaintText(hwnd, WM_CTLCOLORLISTBOX, lines, DT_LEFT | DT_EXPANDTABS);
      return 0;
    }
    default:
      if (message == DescribeMessage() && message && lParam) {
        std::string& out = *reinterpret_cast<std::string*>(lParam);
        AddField(out, "kind", "listbox");
        AddItems(out, s->list);
        return 1;
      }
      // Acts for the user on the item whose index is in lParam. It goes through ListUserSelect, so
      // the parent gets the same notifications as from the mouse, with the selection ahead of the
      // double click.
      if (message == ActionMessage() && message) {
        if (wParam == kActionSelect) ListUserSelect(hwnd, s, static_cast<int>(lParam));
        else if (wParam == kActionDoubleClick && s->list.Valid(static_cast<WPARAM>(lParam))) {
          ListUserSelect(hwnd, s, static_cast<int>(lParam));
          if (Style(hwnd) & LBS_NOTIFY) NotifyParent(hwnd, LBN_DBLCLK);
        }
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ----------------------------------------------------------------------------------- ComboBox

struct ComboState {
  ItemList list;
  DWORD selStart = 0, selEnd = 0;
  DWORD limit = 0x7FFFFFFE;
  // Records only what CB_SHOWDROPDOWN last asked for.
  bool dropped = false;
  bool extendedUi = false;
  int itemHeight = 16;
  int droppedWidth = 0;
};

// The three combo styles are the values 1 to 3 in the low two bits, so they are compared as a
// number.
DWORD ComboKind(HWND hwnd) { return static_cast<DWORD>(Style(hwnd) & 3); }
bool ComboEditable(HWND hwnd) { return ComboKind(hwnd) != CBS_DROPDOWNLIST; }

// Copies the current item's text into the combo and selects all of it, or empties the combo when
// current is -1. Call it after each change of current, or the shown text and the selection
// disagree. It sends no notification itself.
void ComboShowSelection(HWND hwnd, ComboState* s) {
  std::u16string text = s->list.current >= 0 ? s->list.items[s->list.current].text : std::u16string();
  StoreText(hwnd, text);
  s->selStart = 0;
  s->selEnd = static_cast<DWORD>(text.size());
  InvalidateRect(hwnd, nullptr, TRUE);
}

// A choice made as the user makes it: the list drops down, the item is picked, the list closes.
void ComboUserSelect(HWND hwnd, ComboState* s, int index) {
  // Checked before the first notification, so the parent never sees a drop-down without its close.
  if (!s->list.Valid(static_cast<WPARAM>(index))) return;
  NotifyParent(hwnd, CBN_DROPDOWN);
  // Choice and text change before CBN_SELCHANGE goes out, so a parent that sends CB_GETCURSEL from
  // its handler gets the new item.
  s->list.current = index;
  ComboShowSelection(hwnd, s);
  NotifyParent(hwnd, CBN_SELCHANGE);
  NotifyParent(hwnd, CBN_SELENDOK);
  NotifyParent(hwnd, CBN_CLOSEUP);
}

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ComboState* s = StateOf<ComboState>(hwnd);
  if (!s && message != WM_NCCREATE) return DefWindowProcW(hwnd, message, wParam, lParam);
  // The same rule as HasStrings, with the combo's own style bits.
  bool strings = !(Style(hwnd) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) || (Style(hwnd) & CBS_HASSTRINGS);
  switch (message) {
    case WM_NCCREATE: AttachState<ComboState>(hwnd); break;
    case WM_NCDESTROY: DetachState<ComboState>(hwnd); break;
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_WANTARROWS | (ComboEditable(hwnd) ? DLGC_HASSETSEL : 0);
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      std::u16string text = strings ? ControlString(hwnd, lParam) : std::u16string();
      ULONG_PTR data = strings ? 0 : static_cast<ULONG_PTR>(lParam);
      bool sorted = message == CB_ADDSTRING && (Style(hwnd) & CBS_SORT) && strings;
      int index = message == CB_ADDSTRING ? -1 : static_cast<int>(static_cast<LONG>(wParam));
      int at = s->list.Insert(index, std::move(text), data, sorted);
      return at < 0 ? CB_ERR : at;
    }
    case CB_DELETESTRING: {
      int left = s->list.Delete(wParam);
      return left < 0 ? CB_ERR : left;
    }
    case CB_RESETCONTENT:
      s->list = ItemList();
      // Clears the shown text as well. Deleting a single item changes only the list and leaves the
      // text in place.
      StoreText(hwnd, u"");
      s->selStart = s->selEnd = 0;
      return CB_OKAY;
    case CB_GETCOUNT: return s->list.Count();
    case CB_SETCURSEL:
      // An index of -1 takes this path too: it empties the combo and, as on Windows, returns
      // CB_ERR although it did what was asked.
      if (!s->list.Valid(wParam)) {
        s->list.current = -1;
        ComboShowSelection(hwnd, s);
        return CB_ERR;
      }
      s->list.current = static_cast<int>(wParam);
      ComboShowSelection(hwnd, s);
      return s->list.current;
    case CB_GETCURSEL: return s->list.current;
    case CB_GETLBTEXT:
      if (!s->list.Valid(wParam) || !lParam) return CB_ERR;
      if (!strings) {
        *reinterpret_cast<ULONG_PTR*>(lParam) = s->list.items[wParam].data;
        return sizeof(ULONG_PTR);
      }
      return PutControlString(hwnd, s->list.items[wParam].text, lParam);
    case CB_GETLBTEXTLEN:
      if (!s->list.Valid(wParam)) return CB_ERR;
      return strings ? ControlStringLength(hwnd, s->list.items[wParam].text) : sizeof(ULONG_PTR);
    case CB_SETITEMDATA:
      if (!s->list.Valid(wParam)) return CB_ERR;
      s->list.items[wParam].data = static_cast<ULONG_PTR>(lParam);
      return TRUE;
    case CB_GETITEMDATA:
      if (!s->list.Valid(wParam)) return CB_ERR;
      return static_cast<LRESULT>(s->list.items[wParam].data);
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING: {
      std::u16string text = ControlString(hwnd, lParam);
      int found = s->list.Find(wParam, text, message == CB_FINDSTRINGEXACT);
      if (found < 0) return CB_ERR;
      if (message == CB_SELECTSTRING) {
        s->list.current = found;
        ComboShowSelection(hwnd, s);
      }
      return found;
    }
    case CB_LIMITTEXT:
      s->limit = wParam ? static_cast<DWORD>(wParam) : 0x7FFFFFFE;
      return TRUE;
    case CB_GETEDITSEL:
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = s->selStart;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = s->selEnd;
      return MAKELRESULT(std::min<DWORD>(s->selStart, 0xFFFF), std::min<DWORD>(s->selEnd, 0xFFFF));
    case CB_SETEDITSEL: {
      if (!ComboEditable(hwnd)) return CB_ERR;
      DWORD n = static_cast<DWORD>(TextOf(hwnd).size());
      // Both ends are packed in lParam as signed 16-bit numbers, start low and end high. 0 and -1
      // select everything.
      short a = static_cast<short>(LOWORD(lParam)), b = static_cast<short>(HIWORD(lParam));
      s->selStart = a < 0 ? 0 : std::min<DWORD>(static_cast<DWORD>(a), n);
      s->selEnd = b < 0 ? n : std::min<DWORD>(static_cast<DWORD>(b), n);
      // A negative start means no selection: both ends meet at selEnd, replacing the 0 set above.
      if (a < 0) s->selStart = s->selEnd;
      return TRUE;
    }
    case CB_SHOWDROPDOWN:
      // Notifies only on a real change, so asking twice for the same state sends one notification.
      if ((wParam != 0) != s->dropped) {
        s->dropped = wParam != 0;
        NotifyParent(hwnd, s->dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
      }
      return TRUE;
    case CB_GETDROPPEDSTATE: return s->dropped;
    case CB_SETEXTENDEDUI: s->extendedUi = wParam != 0; return CB_OKAY;
    case CB_GETEXTENDEDUI: return s->extendedUi;
    case CB_SETITEMHEIGHT: s->itemHeight = std::max(1, static_cast<int>(lParam)); return 0;
    case CB_GETITEMHEIGHT: return s->itemHeight;
    case CB_SETDROPPEDWIDTH: s->droppedWidth = static_cast<int>(wParam); return s->droppedWidth;
    case CB_GETDROPPEDWIDTH: return s->droppedWidth;
    case CB_GETTOPINDEX: return 0;
    case CB_GETDROPPEDCONTROLRECT:
      // The list has no window of its own here, so the combo's own rectangle is reported.
      if (lParam) GetWindowRect(hwnd, reinterpret_cast<RECT*>(lParam));
      return TRUE;
    case WM_SETTEXT: {
      std::u16string text = lParam ? std::u16string(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string();
      if (!ComboEditable(hwnd)) {
        // A drop-down list accepts only text that equals one of its items, ignoring case, and then
        // shows the item's own spelling. Otherwise it returns CB_ERR and changes nothing.
        int found = s->list.Find(static_cast<WPARAM>(-1), text, true);
        if (found < 0) return CB_ERR;
        s->list.current = found;
        ComboShowSelection(hwnd, s);
        return TRUE;
      }
      // The editable kinds take any text and leave the list's current item as it was, without an
      // edit notification.
      StoreText(hwnd, text);
      s->selStart = s->selEnd = 0;
      return TRUE;
    }
    case WM_CHAR: {
      if (!ComboEditable(hwnd)) {
        // A letter picks the next item it begins.
        if (wParam < ' ') return 0;
        std::u16string prefix(1, static_cast<char16_t>(wParam));
        // Starting from the current item makes repeated keys step through the matches. With
        // "Apple", "Avocado", "Beet" and current 0, the letter a goes to 1 and, pressed again,
        // wraps round to 0.
        int found = s->list.Find(static_cast<WPARAM>(s->list.current), prefix, false);
        // If the current item is the only match, the search returns to it and the parent is not
        // told.
        if (found >= 0 && found != s->list.current) {
          s->list.current = found;
          ComboShowSelection(hwnd, s);
          NotifyParent(hwnd, CBN_SELCHANGE);
        }
        return 0;
      }
      std::u16string text = TextOf(hwnd);
      std::u16string insert;
      if (wParam == VK_BACK) {
        // The same backspace rule as in EditChar: with nothing selected, take the unit before the
        // caret.
        if (s->selStart == s->selEnd) {
          if (s->selStart == 0) return 0;
          s->selStart -= 1;
        }
      } else if (wParam < ' ') {
        return 0;
      } else {
        insert.assign(1, static_cast<char16_t>(wParam));
      }
      // A character beyond the limit is dropped without any notification.
      if (!ReplaceSelection(text, s->selStart, s->selEnd, insert, s->limit, false)) return 0;
      StoreText(hwnd, text);
      NotifyParent(hwnd, CBN_EDITUPDATE);
      NotifyParent(hwnd, CBN_EDITCHANGE);
      return 0;
    }
    case WM_KEYDOWN: {
      int n = s->list.Count();
      if (n == 0 || (wParam != VK_UP && wParam != VK_DOWN)) return 0;
      // With nothing selected either arrow key chooses item 0. Otherwise it moves one step, and
      // the clamp makes a step past an end a no-op that returns without notifying.
      int index = s->list.current < 0 ? 0 : s->list.current + (wParam == VK_UP ? -1 : 1);
      index = std::clamp(index, 0, n - 1);
      if (index == s->list.current) return 0;
      s->list.current = index;
      ComboShowSelection(hwnd, s);
      NotifyParent(hwnd, CBN_SELCHANGE);
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (GetFocus() != hwnd) SetFocus(hwnd);
      return 0;
    case WM_SETFOCUS: NotifyParent(hwnd, CBN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyParent(hwnd, CBN_KILLFOCUS); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
      PaintText(hwnd, ComboEditable(hwnd) ? WM_CTLCOLOREDIT : WM_CTLCOLORLISTBOX, TextOf(hwnd),
                DT_LEFT | DT_SINGLELINE | DT_VCENTER);
      return 0;
    default:
      if (message == DescribeMessage() && message && lParam) {
        std::string& out = *reinterpret_cast<std::string*>(lParam);
        AddField(out, "kind", ComboEditable(hwnd) ? "combo" : "combolist");
        AddItems(out, s->list);
        AddField(out, "limit", static_cast<long long>(s->limit));
        AddField(out, "dropped", s->dropped ? 1 : 0);
        return 1;
      }
      if (message == ActionMessage() && message) {
        if (wParam == kActionSelect) ComboUserSelect(hwnd, s, static_cast<int>(lParam));
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// ---------------------------------------------------------------------------------- ScrollBar

struct ScrollState {
  // pos is kept between min and max. If max is below min, the range counts as the single value
  // min.
  int pos = 0, min = 0, max = 100;
};

LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ScrollState* s = StateOf<ScrollState>(hwnd);
  if (!s && message != WM_NCCREATE) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_NCCREATE: AttachState<ScrollState>(hwnd); break;
    case WM_NCDESTROY: DetachState<ScrollState>(hwnd); break;
    case SBM_SETPOS: {
      int old = s->pos;
      // std::clamp needs its lower bound not to exceed its upper one, which the inner maximum
      // guarantees: with min 10 and max 5 the position becomes 10.
      s->pos = std::clamp(static_cast<int>(wParam), s->min, std::max(s->min, s->max));
      return old;
    }
    case SBM_GETPOS: return s->pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW:
      s->min = static_cast<int>(wParam);
      s->max = static_cast<int>(lParam);
      // Pulls the position into the new range: position 80 with a new range of 0 to 50 becomes 50.
      s->pos = std::clamp(s->pos, s->min, std::max(s->min, s->max));
      return s->pos;
    case SBM_GETRANGE:
      if (wParam) *reinterpret_cast<int*>(wParam) = s->min;
      if (lParam) *reinterpret_cast<int*>(lParam) = s->max;
      return 0;
    default:
      if (message == DescribeMessage() && message && lParam) {
        std::string& out = *reinterpret_cast<std::string*>(lParam);
        AddField(out, "kind", "scrollbar");
        AddField(out, "pos", s->pos);
        AddField(out, "min", s->min);
        AddField(out, "max", s->max);
        return 1;
      }
      if (message == ActionMessage() && message && wParam == kActionUpDown) {
        // The parent moves the bar, as the arrows only ask it to.
        if (HWND parent = GetParent(hwnd)) {
          // The style chooses the message, and a positive lParam means a line up, towards the
          // minimum. SB_ENDSCROLL follows, as it does when an arrow is released.
          UINT msg = (Style(hwnd) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
          SendMessageW(parent, msg, lParam > 0 ? SB_LINEUP : SB_LINEDOWN, reinterpret_cast<LPARAM>(hwnd));
          SendMessageW(parent, msg, SB_ENDSCROLL, reinterpret_cast<LPARAM>(hwnd));
        }
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::mutex registrarLock;  // guards commonRegistrar
ClassRegistrar commonRegistrar = nullptr;

}  // namespace

// An ANSI send in progress overrides the control's own setting. A control that was never recorded
// counts as UTF-16, and looking it up does not add an entry.
bool ControlAnsi(HWND control) {
  if (AnsiSendActive()) return true;
  std::lock_guard<std::mutex> guard(ansiLock);
  auto it = AnsiControls().find(control);
  return it != AnsiControls().end() && it->second;
}

void SetControlAnsi(HWND control, bool ansi) {
  std::lock_guard<std::mutex> guard(ansiLock);
  // Handles are not reused while the machine runs, so stale entries only take a little memory;
  // they are dropped when they are met again.
  for (auto it = AnsiControls().begin(); it != AnsiControls().end();) {
    // erase returns the next iterator, so the loop never advances a dead one. It stops at the
    // first live window, which keeps the cleanup short but leaves stale entries further on for
    // later calls.
    if (!IsWindow(it->first)) it = AnsiControls().erase(it);
    else break;
  }
  AnsiControls()[control] = ansi;
}

// Reads a string argument in the encoding ControlAnsi gives for this control; the wrong one would
// misread the bytes. Null becomes an empty string.
std::u16string ControlString(HWND control, LPARAM text) {
  if (!text) return u"";
  if (ControlAnsi(control)) return Utf8ToUtf16(AnsiToUtf8(reinterpret_cast<LPCSTR>(text)));
  return reinterpret_cast<LPCWSTR>(text);
}

// Writes the text and its terminator and returns the length without it. There is no size argument:
// the buffer must hold ControlStringLength plus one characters in the same encoding.
LRESULT PutControlString(HWND control, const std::u16string& text, LPARAM buffer) {
  if (ControlAnsi(control)) {
    std::string a = Utf8ToAnsi(Utf16ToUtf8(text));
    std::memcpy(reinterpret_cast<char*>(buffer), a.c_str(), a.size() + 1);
    return static_cast<LRESULT>(a.size());
  }
  std::memcpy(reinterpret_cast<char16_t*>(buffer), text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return static_cast<LRESULT>(text.size());
}

// The ANSI length is measured after conversion, since one UTF-16 unit may take more than one byte
// in some code pages. It must use the same conversion as PutControlString, or callers would
// allocate too little.
LRESULT ControlStringLength(HWND control, const std::u16string& text) {
  if (ControlAnsi(control)) return static_cast<LRESULT>(Utf8ToAnsi(Utf16ToUtf8(text)).size());
  return static_cast<LRESULT>(text.size());
}

// Packs the control's id in the low word and the code in the high word: id 1001 with EN_CHANGE
// gives 0x030003E9. The send is synchronous, so the parent's handler has finished when this
// returns. Without a parent nothing happens.
void NotifyParent(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
               reinterpret_cast<LPARAM>(control));
}

// Fills in the three header fields and returns the parent's answer, or 0 without a parent. The
// header may be the first member of a larger structure, so the caller keeps it alive and can read
// back what the parent wrote.
LRESULT NotifyParentHeader(HWND control, NMHDR* header, UINT code) {
  HWND parent = GetParent(control);
  if (!parent) return 0;
  header->hwndFrom = control;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  header->code = code;
  return SendMessageW(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// Replaces any earlier registrar and only stores it: the function runs at the next
// EnsureControlClasses. Null removes it.
void SetCommonClassRegistrar(ClassRegistrar registrar) {
  std::lock_guard<std::mutex> guard(registrarLock);
  commonRegistrar = registrar;
}

LRESULT CALLBACK DialogClassWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefDlgProcW(hwnd, message, wParam, lParam);
}

// May be called any number of times and from several threads. The classes here are registered
// once, but the registrar runs on every call, so it must tolerate repetition.
void EnsureControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // One pointer of extra window bytes, the slot that StateOf and AttachState use. A class
    // registered with fewer could not keep its record.
    constexpr int kState = static_cast<int>(sizeof(void*));
    RegisterSystemClass(u"#32770", &DialogClassWindowProc, DLGWINDOWEXTRA);
    RegisterSystemClass(u"Button", &ButtonProc, kState);
    RegisterSystemClass(u"Static", &StaticProc, kState);
    RegisterSystemClass(u"Edit", &EditProc, kState);
    RegisterSystemClass(u"ListBox", &ListBoxProc, kState);
    RegisterSystemClass(u"ComboBox", &ComboBoxProc, kState);
    RegisterSystemClass(u"ScrollBar", &ScrollBarProc, kState);
  });
  ClassRegistrar registrar;
  {
    std::lock_guard<std::mutex> guard(registrarLock);
    registrar = commonRegistrar;
  }
  // Called after the lock is released, so a registrar that itself reaches SetCommonClassRegistrar
  // or this function does not deadlock.
  if (registrar) registrar();
}

namespace {
// The classes exist from the start, as on Windows, for programs that make controls with
// CreateWindowEx before any dialog.
struct RegisterAtLoad {
  // Runs during static initialisation. It must stay below registrarLock, which is then already
  // constructed; a registrar set later is picked up by the next call.
  RegisterAtLoad() { EnsureControlClasses(); }
} registerAtLoad;
}  // namespace

}  // namespace platform::user::dialogs

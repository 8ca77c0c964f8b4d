// The list view (SysListView32): columns, items with sub-items, item data and states, finding,
// sorting through the program's comparison, and the LVN_* / NM_* notifications Windows sends.
// Report view is what the programs use; the other views keep the same items.
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "comctl32/common_internal.h"
#include "kernel32/text.h"
#include "user32/dialog_internal.h"

namespace platform::comctl {
namespace {

using user::dialogs::AddField;

// One column as the column messages set it. Its position in the vector is also the index CellText
// uses into an item's texts; `subItem` is only stored and handed back by GetColumn.
struct Column {
  std::u16string text;
  int cx = 60;
  int fmt = LVCFMT_LEFT;
  int subItem = 0;
};

// One row. `texts` holds at least one entry: InsertItem makes it, and deleting a column never
// erases slot 0, so the sorted insertion may read texts[0] unchecked. The list may be shorter than
// the columns; CellText reads a missing entry as empty.
struct Item {
  std::vector<std::u16string> texts;  // by sub-item
  bool callback = false;              // LPSTR_TEXTCALLBACK: the parent gives the text
  LPARAM param = 0;
  UINT state = 0;
  int image = 0;
  int indent = 0;
};

// The state of one control, made at WM_NCCREATE and deleted at WM_NCDESTROY. Notifications run the
// parent's code before they return, and that code may add or delete items, so an index or an Item
// reference taken before one can't be relied on after it.
struct ListView {
  std::vector<Column> columns;
  std::vector<Item> items;
  DWORD exStyle = 0;
  HIMAGELIST images[3] = {};
  // An item index, or -1 for none. InsertItem and DeleteItemAt shift it so that it stays with the
  // same item.
  int selectionMark = -1;
  // Must not be zero, as the hit test and LVM_GETCOUNTPERPAGE divide by it.
  int itemHeight = 17;
  bool ansi = false;  // the program talks to it with the A messages
  COLORREF bk = 0xFFFFFF;
};

// The rows begin below this strip. Paint, LVM_GETITEMRECT and the mouse hit test share the formula
// kHeaderHeight + index * itemHeight and must change together.
constexpr int kHeaderHeight = 20;

// Gives null before WM_NCCREATE has stored the state, when its allocation failed, and after
// WM_NCDESTROY.
ListView* Of(HWND hwnd) { return reinterpret_cast<ListView*>(GetWindowLongPtrW(hwnd, 0)); }

// One unsigned comparison covers both ends: an int index of -1 widens to a huge WPARAM and fails
// like an index past the end.
bool Valid(const ListView* lv, WPARAM i) { return static_cast<size_t>(i) < lv->items.size(); }

// Reads a program's string into UTF-16, going through UTF-8 for the A messages. Null becomes an
// empty string. LPSTR_TEXTCALLBACK isn't a readable pointer, so callers have to sort it out first.
std::u16string InText(bool ansi, const void* text) {
  if (!text) return u"";
  if (ansi) return Utf8ToUtf16(AnsiToUtf8(static_cast<const char*>(text)));
  return static_cast<const char16_t*>(text);
}

// `capacity` counts characters of the target set and includes the terminator, so the text is cut
// to capacity - 1 and always ended. With capacity 4, "hello" is stored as "hel" and 3 is returned.
// A null buffer or a capacity below 1 writes nothing.
int OutText(bool ansi, const std::u16string& text, void* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  if (ansi) {
    std::string a = Utf8ToAnsi(Utf16ToUtf8(text));
    size_t n = std::min<size_t>(a.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(buffer, a.data(), n);
    static_cast<char*>(buffer)[n] = 0;
    return static_cast<int>(n);
  }
  size_t n = std::min<size_t>(text.size(), static_cast<size_t>(capacity - 1));
  std::memcpy(buffer, text.data(), n * sizeof(char16_t));
  static_cast<char16_t*>(buffer)[n] = 0;
  return static_cast<int>(n);
}

// The one way to read a cell's text, whether stored or supplied by the parent. `index` must be
// valid. A sub-item without stored text gives an empty string, and so does a negative one, since
// it becomes a huge size_t.
std::u16string CellText(HWND hwnd, ListView* lv, int index, int subItem) {
  Item& item = lv->items[static_cast<size_t>(index)];
  if (item.callback && subItem == 0) {
    // The parent supplies the text (LVN_GETDISPINFO), in the character set the program uses.
    NMLVDISPINFOW info{};
    // Serves both character sets: 260 UTF-16 units are 520 bytes, which is why the ANSI branch
    // reads at most 519 of them.
    char16_t buffer[260] = {};
    info.item.mask = LVIF_TEXT;
    info.item.iItem = index;
    info.item.iSubItem = subItem;
    info.item.pszText = buffer;
    info.item.cchTextMax = 260;
    info.item.lParam = item.param;
    user::dialogs::NotifyParentHeader(hwnd, &info.hdr, lv->ansi ? LVN_GETDISPINFOA : LVN_GETDISPINFOW);
    // The parent may fill the buffer or point pszText at a string of its own, so the result is
    // read through the pointer and not from `buffer`.
    if (!info.item.pszText) return u"";
    if (lv->ansi) {
      std::string a(reinterpret_cast<const char*>(info.item.pszText), strnlen(reinterpret_cast<const char*>(info.item.pszText), 519));
      return Utf8ToUtf16(AnsiToUtf8(a));
    }
    // A text of 260 units or more is cut to 259, the longest that fits the announced buffer with
    // its terminator.
    return std::u16string(info.item.pszText, std::char_traits<char16_t>::length(info.item.pszText) < 260
                                                  ? std::char_traits<char16_t>::length(info.item.pszText) : 259);
  }
  return static_cast<size_t>(subItem) < item.texts.size() ? item.texts[subItem] : std::u16string();
}

// Sends an LVN_* code with an NMLISTVIEW to the parent and returns the parent's answer, which
// matters for LVN_ITEMCHANGING and LVN_DELETEALLITEMS.
LRESULT Notify(HWND hwnd, UINT code, int item, int subItem, UINT newState, UINT oldState, UINT changed, LPARAM param) {
  NMLISTVIEW nm{};
  nm.iItem = item;
  nm.iSubItem = subItem;
  nm.uNewState = newState;
  nm.uOldState = oldState;
  nm.uChanged = changed;
  nm.lParam = param;
  return user::dialogs::NotifyParentHeader(hwnd, &nm.hdr, code);
}

// Changes an item's state under `mask`, with LVN_ITEMCHANGING (which may refuse) and
// LVN_ITEMCHANGED; false when refused or unchanged.
bool ChangeState(HWND hwnd, ListView* lv, int index, UINT state, UINT mask) {
  Item& item = lv->items[static_cast<size_t>(index)];
  UINT old = item.state;
  // Bits outside `mask` keep their old value. With old 3, state 0 and mask 2, the result is 1.
  UINT now = (old & ~mask) | (state & mask);
  // No change means no notification, so setting the same state again is silent.
  if (now == old) return false;
  if (Notify(hwnd, LVN_ITEMCHANGING, index, 0, now, old, LVIF_STATE, item.param)) return false;
  // The parent has just run and may have deleted items, so the index is checked again and the item
  // is looked up afresh instead of through `item`.
  if (!Valid(lv, static_cast<WPARAM>(index))) return false;
  lv->items[static_cast<size_t>(index)].state = now;
  InvalidateRect(hwnd, nullptr, TRUE);
  Notify(hwnd, LVN_ITEMCHANGED, index, 0, now, old, LVIF_STATE, lv->items[static_cast<size_t>(index)].param);
  return true;
}

// Setting an item's state keeps the rules of the control: one focused item, and with
// LVS_SINGLESEL one selected item.
void SetState(HWND hwnd, ListView* lv, int index, UINT state, UINT mask) {
  // The items that must give up the state are changed before the target gets it, so the parent
  // hears of the deselection first. The loops read the size on each pass because a notification
  // can shrink the list.
  bool single = (GetWindowLongW(hwnd, GWL_STYLE) & LVS_SINGLESEL) != 0;
  if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && single)
    for (int i = 0; i < static_cast<int>(lv->items.size()); ++i)
      if (i != index && (lv->items[i].state & LVIS_SELECTED)) ChangeState(hwnd, lv, i, 0, LVIS_SELECTED);
  if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
    for (int i = 0; i < static_cast<int>(lv->items.size()); ++i)
      if (i != index && (lv->items[i].state & LVIS_FOCUSED)) ChangeState(hwnd, lv, i, 0, LVIS_FOCUSED);
  // The index is checked only here, after the notifications of the loops above.
  if (Valid(lv, static_cast<WPARAM>(index))) ChangeState(hwnd, lv, index, state, mask);
  if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED)) lv->selectionMark = index;
}

// A click on a row: the others lose their selection first, then the row is selected and focused.
void UserSelect(HWND hwnd, ListView* lv, int index) {
  // A click on empty space below the rows ends here and leaves the selection as it was.
  if (!Valid(lv, static_cast<WPARAM>(index))) return;
  // Clears both states in one ChangeState call, so a row that was selected and focused causes one
  // pair of notifications, not two. The window style isn't consulted: a click always aims at a
  // single selected row.
  for (int i = 0; i < static_cast<int>(lv->items.size()); ++i)
    if (i != index && (lv->items[i].state & (LVIS_SELECTED | LVIS_FOCUSED)))
      ChangeState(hwnd, lv, i, 0, LVIS_SELECTED | LVIS_FOCUSED);
  if (Valid(lv, static_cast<WPARAM>(index))) ChangeState(hwnd, lv, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  lv->selectionMark = index;
}

// Sends the click family of notifications, which carry an NMITEMACTIVATE. An index outside the
// list, such as -1 for a click on empty space, is passed on with lParam 0.
void ItemActivate(HWND hwnd, ListView* lv, int index, UINT code) {
  NMITEMACTIVATE nm{};
  nm.iItem = index;
  nm.iSubItem = 0;
  nm.lParam = Valid(lv, static_cast<WPARAM>(index)) ? lv->items[static_cast<size_t>(index)].param : 0;
  user::dialogs::NotifyParentHeader(hwnd, &nm.hdr, code);
}

// A template because LVITEMA and LVITEMW share their field names and differ in the type of
// pszText. Returns the index where the item landed, which with a sorting style can differ from
// iItem, or -1 when the input is null or names a sub-item.
template <class ITEM>
int InsertItem(HWND hwnd, ListView* lv, const ITEM* in, bool ansi) {
  if (!in || in->iSubItem != 0) return -1;
  // The latest insertion decides which form of LVN_GETDISPINFO CellText sends from now on.
  lv->ansi = ansi;
  Item item;
  item.texts.resize(std::max<size_t>(1, lv->columns.size()));
  if (in->mask & LVIF_TEXT) {
    // LPSTR_TEXTCALLBACK is the pointer value -1. It has to be recognised before InText, which
    // would dereference it.
    if (reinterpret_cast<LONG_PTR>(in->pszText) == -1) item.callback = true;
    else item.texts[0] = InText(ansi, in->pszText);
  }
  if (in->mask & LVIF_PARAM) item.param = in->lParam;
  if (in->mask & LVIF_IMAGE) item.image = in->iImage;
  if (in->mask & LVIF_INDENT) item.indent = in->iIndent;
  // The state is held back and applied through SetState once the item is in the list, so that the
  // notifications and the rules for focus and single selection take effect.
  UINT state = (in->mask & LVIF_STATE) ? (in->state & in->stateMask) : 0;
  // A position beyond the end appends, and a negative one inserts at the front.
  int index = std::clamp(in->iItem, 0, static_cast<int>(lv->items.size()));
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  // With a sorting style iItem is ignored. The scan stops at the first item that belongs after the
  // new one, so equal texts keep their order of insertion: "b" put into "a", "b", "c" gets index
  // 2.
  if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
    bool down = (style & LVS_SORTDESCENDING) != 0;
    index = 0;
    while (index < static_cast<int>(lv->items.size())) {
      int c = lstrcmpiW(reinterpret_cast<LPCWSTR>(lv->items[index].texts[0].c_str()), reinterpret_cast<LPCWSTR>(item.texts[0].c_str()));
      if (down ? c < 0 : c > 0) break;
      ++index;
    }
  }
  lv->items.insert(lv->items.begin() + index, std::move(item));
  // An item inserted at or before the mark pushes the marked item down by one. A mark of -1 is
  // below every index and stays.
  if (lv->selectionMark >= index) ++lv->selectionMark;
  Notify(hwnd, LVN_INSERTITEM, index, 0, 0, 0, 0, lv->items[static_cast<size_t>(index)].param);
  if (state) SetState(hwnd, lv, index, state, state);
  InvalidateRect(hwnd, nullptr, TRUE);
  return index;
}

// Changes the fields named in `mask`. Text can be set for a sub-item, while param, image, indent
// and state belong to the whole item and are taken only with sub-item 0.
template <class ITEM>
BOOL SetItem(HWND hwnd, ListView* lv, const ITEM* in, bool ansi) {
  if (!in || !Valid(lv, static_cast<WPARAM>(in->iItem))) return FALSE;
  Item& item = lv->items[static_cast<size_t>(in->iItem)];
  // Sub-item 0 is accepted even when there are no columns; a higher one needs its column to exist.
  if (in->iSubItem < 0 || (in->iSubItem > 0 && static_cast<size_t>(in->iSubItem) >= std::max<size_t>(1, lv->columns.size())))
    return FALSE;
  if (in->mask & LVIF_TEXT) {
    // The item may have been inserted before this column, so its text list grows on demand.
    if (item.texts.size() <= static_cast<size_t>(in->iSubItem)) item.texts.resize(static_cast<size_t>(in->iSubItem) + 1);
    if (in->iSubItem == 0 && reinterpret_cast<LONG_PTR>(in->pszText) == -1) item.callback = true;
    else item.texts[static_cast<size_t>(in->iSubItem)] = InText(ansi, in->pszText);
  }
  if (in->iSubItem == 0) {
    if (in->mask & LVIF_PARAM) item.param = in->lParam;
    if (in->mask & LVIF_IMAGE) item.image = in->iImage;
    if (in->mask & LVIF_INDENT) item.indent = in->iIndent;
    // Comes last because SetState notifies the parent, which may change the list and leave `item`
    // dangling. Nothing reads `item` after this.
    if (in->mask & LVIF_STATE) SetState(hwnd, lv, in->iItem, in->state, in->stateMask);
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

// Fills only the fields the caller asks for in `mask`. Text goes through CellText, so reading a
// callback item sends LVN_GETDISPINFO to the parent.
template <class ITEM>
BOOL GetItem(HWND hwnd, ListView* lv, ITEM* out, bool ansi) {
  if (!out || !Valid(lv, static_cast<WPARAM>(out->iItem))) return FALSE;
  Item& item = lv->items[static_cast<size_t>(out->iItem)];
  if (out->mask & LVIF_TEXT) OutText(ansi, CellText(hwnd, lv, out->iItem, out->iSubItem), out->pszText, out->cchTextMax);
  if (out->mask & LVIF_PARAM) out->lParam = item.param;
  if (out->mask & LVIF_IMAGE) out->iImage = item.image;
  if (out->mask & LVIF_INDENT) out->iIndent = item.indent;
  // Only the bits in the caller's stateMask are reported.
  if (out->mask & LVIF_STATE) out->state = item.state & out->stateMask;
  return TRUE;
}

// Returns the index of the new column, or -1 for null input. Item texts shift with the columns:
// inserting at 1 turns the texts a, b, c into a, empty, b, c. An insertion at 0 shifts nothing, so
// slot 0 remains the item's own label.
template <class COLUMN>
int InsertColumn(HWND hwnd, ListView* lv, WPARAM at, const COLUMN* in, bool ansi) {
  if (!in) return -1;
  Column c;
  if (in->mask & LVCF_TEXT) c.text = InText(ansi, in->pszText);
  if (in->mask & LVCF_WIDTH) c.cx = in->cx;
  if (in->mask & LVCF_FMT) c.fmt = in->fmt;
  // Without LVCF_SUBITEM the number is the count of columns before the insertion, wherever the
  // column goes.
  c.subItem = (in->mask & LVCF_SUBITEM) ? in->iSubItem : static_cast<int>(lv->columns.size());
  // A position past the end appends; so does -1, which is a huge value as a WPARAM.
  size_t index = std::min<size_t>(static_cast<size_t>(at), lv->columns.size());
  lv->columns.insert(lv->columns.begin() + static_cast<long>(index), std::move(c));
  // Sub-item texts follow their column.
  if (index > 0)
    for (Item& item : lv->items)
      if (item.texts.size() >= index) item.texts.insert(item.texts.begin() + static_cast<long>(index), u"");
  InvalidateRect(hwnd, nullptr, TRUE);
  return static_cast<int>(index);
}

// The caller's mask picks the fields to fill, and text is cut to cchTextMax by OutText.
template <class COLUMN>
BOOL GetColumn(ListView* lv, WPARAM at, COLUMN* out, bool ansi) {
  if (!out || at >= lv->columns.size()) return FALSE;
  const Column& c = lv->columns[at];
  if (out->mask & LVCF_TEXT) OutText(ansi, c.text, out->pszText, out->cchTextMax);
  if (out->mask & LVCF_WIDTH) out->cx = c.cx;
  if (out->mask & LVCF_FMT) out->fmt = c.fmt;
  if (out->mask & LVCF_SUBITEM) out->iSubItem = c.subItem;
  return TRUE;
}

template <class COLUMN>
BOOL SetColumn(HWND hwnd, ListView* lv, WPARAM at, const COLUMN* in, bool ansi) {
  if (!in || at >= lv->columns.size()) return FALSE;
  Column& c = lv->columns[at];
  if (in->mask & LVCF_TEXT) c.text = InText(ansi, in->pszText);
  if (in->mask & LVCF_WIDTH) c.cx = in->cx;
  if (in->mask & LVCF_FMT) c.fmt = in->fmt;
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

// Searches from the item after `start`, so -1 begins at item 0, and returns an index or -1.
// LVFI_PARAM compares only the item data; otherwise the label is compared without regard to case,
// whole or, with LVFI_PARTIAL, as a prefix.
template <class FIND>
int FindItem(HWND hwnd, ListView* lv, WPARAM start, const FIND* f, bool ansi) {
  if (!f) return -1;
  int n = static_cast<int>(lv->items.size());
  int first = static_cast<int>(static_cast<LONG>(start)) + 1;
  if (first < 0) first = 0;
  std::u16string text = (f->flags & (LVFI_STRING | LVFI_PARTIAL)) ? InText(ansi, f->psz) : std::u16string();
  // With 5 items and start 3, wrapping visits 4, 0, 1, 2, 3, so the start item is tried last.
  // Without wrapping only 4 is visited.
  int count = (f->flags & LVFI_WRAP) ? n : n - first;
  for (int k = 0; k < count; ++k) {
    int i = (first + k) % std::max(n, 1);
    if (i >= n) break;
    if (f->flags & LVFI_PARAM) {
      if (lv->items[static_cast<size_t>(i)].param == f->lParam) return i;
      continue;
    }
    std::u16string t = CellText(hwnd, lv, i, 0);
    if (f->flags & LVFI_PARTIAL) {
      // The length is tested first because the comparison reads text.size() characters from both
      // strings.
      if (t.size() >= text.size() &&
          CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, reinterpret_cast<LPCWSTR>(t.c_str()),
                         static_cast<int>(text.size()), reinterpret_cast<LPCWSTR>(text.c_str()),
                         static_cast<int>(text.size())) == CSTR_EQUAL)
        return i;
    } else if (lstrcmpiW(reinterpret_cast<LPCWSTR>(t.c_str()), reinterpret_cast<LPCWSTR>(text.c_str())) == 0) {
      return i;
    }
  }
  return -1;
}

// `index` must be valid on entry. The parent is told while the item still exists, so it can still
// query it and release what param refers to.
void DeleteItemAt(HWND hwnd, ListView* lv, int index) {
  Notify(hwnd, LVN_DELETEITEM, index, 0, 0, 0, 0, lv->items[static_cast<size_t>(index)].param);
  // The parent's handler may itself have deleted items, so the index is checked again before the
  // erase.
  if (!Valid(lv, static_cast<WPARAM>(index))) return;
  lv->items.erase(lv->items.begin() + index);
  // Deleting the marked item leaves no mark, and deleting one above it moves the mark up with its
  // item.
  if (lv->selectionMark == index) lv->selectionMark = -1;
  else if (lv->selectionMark > index) --lv->selectionMark;
}

// Draws captions and background between BeginPaint and EndPaint, then the rows from the first item
// on, as there is no scrolling. With LVS_OWNERDRAWFIXED the control draws nothing itself and the
// parent gets one WM_DRAWITEM for each visible row.
void Paint(HWND hwnd, ListView* lv) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  bool ownerDraw = (GetWindowLongW(hwnd, GWL_STYLE) & LVS_OWNERDRAWFIXED) != 0;
  if (dc && !ownerDraw) {
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    int x = 0;
    for (const Column& c : lv->columns) {
      RECT rc{x + 2, 0, x + c.cx, kHeaderHeight};
      DrawTextW(dc, c.text.c_str(), static_cast<int>(c.text.size()), &rc, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
      x += c.cx;
    }
  }
  EndPaint(hwnd, &ps);
  // The rows use GetDC after EndPaint. That context isn't clipped to the update region, so a row
  // is drawn whole even when only part of it was invalid.
  for (size_t i = 0; i < lv->items.size(); ++i) {
    int top = kHeaderHeight + static_cast<int>(i) * lv->itemHeight;
    // Rows lie in order from top to bottom, so the first one below the client area ends the loop.
    if (top >= client.bottom) break;
    RECT row{0, top, client.right, top + lv->itemHeight};
    if (ownerDraw) {
      HWND parent = GetParent(hwnd);
      if (!parent) break;
      DRAWITEMSTRUCT dis{};
      dis.CtlType = ODT_LISTVIEW;
      dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
      dis.itemID = static_cast<UINT>(i);
      dis.itemAction = ODA_DRAWENTIRE;
      dis.itemState = ((lv->items[i].state & LVIS_SELECTED) ? ODS_SELECTED : 0) |
                      ((lv->items[i].state & LVIS_FOCUSED) ? ODS_FOCUS : 0);
      dis.hwndItem = hwnd;
      dis.hDC = GetDC(hwnd);
      dis.rcItem = row;
      dis.itemData = static_cast<ULONG_PTR>(lv->items[i].param);
      SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
      ReleaseDC(hwnd, dis.hDC);
      // The parent's drawing code may have destroyed the window or removed items. IsWindow is
      // asked first because `lv` is deleted along with the window.
      if (!IsWindow(hwnd) || i >= lv->items.size()) break;
    } else if (HDC rowDc = GetDC(hwnd)) {
      SetBkMode(rowDc, TRANSPARENT);
      if (lv->items[i].state & LVIS_SELECTED) {
        FillRect(rowDc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(rowDc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      }
      int x = 0;
      // Without columns there is still one pass, which draws the label across the full client
      // width.
      for (size_t c = 0; c < std::max<size_t>(1, lv->columns.size()); ++c) {
        int cx = c < lv->columns.size() ? lv->columns[c].cx : client.right;
        std::u16string text = CellText(hwnd, lv, static_cast<int>(i), static_cast<int>(c));
        RECT rc{x + 2, top, x + cx, top + lv->itemHeight};
        DrawTextW(rowDc, text.c_str(), static_cast<int>(text.size()), &rc, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
        x += cx;
      }
      ReleaseDC(hwnd, rowDc);
    }
  }
}

// Appends the contents to `out` as named fields: the columns, then for each row its label, further
// cells, data and state. Callback labels are fetched from the parent on the way.
void Describe(HWND hwnd, ListView* lv, std::string& out) {
  AddField(out, "kind", "listview");
  for (const Column& c : lv->columns) {
    AddField(out, "column", Utf16ToUtf8(c.text));
    AddField(out, "columnwidth", c.cx);
  }
  int selected = -1;
  for (size_t i = 0; i < lv->items.size(); ++i) {
    AddField(out, "row", Utf16ToUtf8(CellText(hwnd, lv, static_cast<int>(i), 0)));
    for (size_t c = 1; c < lv->columns.size(); ++c)
      AddField(out, "cell", Utf16ToUtf8(CellText(hwnd, lv, static_cast<int>(i), static_cast<int>(c))));
    AddField(out, "rowdata", static_cast<long long>(lv->items[i].param));
    AddField(out, "rowstate", static_cast<long long>(lv->items[i].state));
    // Only the first selected row is reported as the selection, or -1 when there is none.
    if (selected < 0 && (lv->items[i].state & LVIS_SELECTED)) selected = static_cast<int>(i);
  }
  AddField(out, "selection", selected);
}

LRESULT CALLBACK ListViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ListView* lv = Of(hwnd);
  if (message == WM_NCCREATE) {
    // A failed allocation stores null, and later messages then go to DefWindowProcW through the
    // check below.
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(new (std::nothrow) ListView()));
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  if (!lv) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_CREATE:
      lv->ansi = user::dialogs::ControlAnsi(hwnd);
      if (GetWindowLongW(hwnd, GWL_STYLE) & LVS_OWNERDRAWFIXED) {
        // The parent may change the proposed height of 17. An answer of 0 falls back to 17, since
        // the height is used as a divisor.
        MEASUREITEMSTRUCT mis{ODT_LISTVIEW, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, 0, 17, 0};
        if (HWND parent = GetParent(hwnd)) SendMessageW(parent, WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
        lv->itemHeight = mis.itemHeight ? static_cast<int>(mis.itemHeight) : 17;
      }
      return 0;
    case WM_NCDESTROY:
      while (!lv->items.empty()) DeleteItemAt(hwnd, lv, static_cast<int>(lv->items.size()) - 1);
      // The items were removed one at a time above, from the last to the first, so that the parent
      // gets LVN_DELETEITEM for each while `lv` is still alive. Clearing the slot sends later
      // messages to the default procedure.
      delete lv;
      SetWindowLongPtrW(hwnd, 0, 0);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LVM_INSERTCOLUMNA: return InsertColumn(hwnd, lv, wParam, reinterpret_cast<const LVCOLUMNA*>(lParam), true);
    case LVM_INSERTCOLUMNW: return InsertColumn(hwnd, lv, wParam, reinterpret_cast<const LVCOLUMNW*>(lParam), false);
    case LVM_GETCOLUMNA: return GetColumn(lv, wParam, reinterpret_cast<LVCOLUMNA*>(lParam), true);
    case LVM_GETCOLUMNW: return GetColumn(lv, wParam, reinterpret_cast<LVCOLUMNW*>(lParam), false);
    case LVM_SETCOLUMNA: return SetColumn(hwnd, lv, wParam, reinterpret_cast<const LVCOLUMNA*>(lParam), true);
    case LVM_SETCOLUMNW: return SetColumn(hwnd, lv, wParam, reinterpret_cast<const LVCOLUMNW*>(lParam), false);
    case LVM_DELETECOLUMN:
      if (wParam >= lv->columns.size()) return FALSE;
      lv->columns.erase(lv->columns.begin() + static_cast<long>(wParam));
      // The texts of the deleted column go with it, so later columns keep theirs. For column 0 the
      // texts stay, as slot 0 is the item's label.
      for (Item& item : lv->items)
        if (wParam > 0 && item.texts.size() > wParam) item.texts.erase(item.texts.begin() + static_cast<long>(wParam));
      return TRUE;
    case LVM_GETCOLUMNWIDTH: return wParam < lv->columns.size() ? lv->columns[wParam].cx : 0;
    case LVM_SETCOLUMNWIDTH: {
      if (wParam >= lv->columns.size()) return FALSE;
      // The width is the low word read as signed, which lets the negative LVSCW_* values come
      // through.
      int cx = static_cast<short>(LOWORD(lParam));
      if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) {
        // The built-in font's width per character, with a margin.
        size_t longest = cx == LVSCW_AUTOSIZE_USEHEADER ? lv->columns[wParam].text.size() : 0;
        for (size_t i = 0; i < lv->items.size(); ++i)
          longest = std::max(longest, CellText(hwnd, lv, static_cast<int>(i), static_cast<int>(wParam)).size());
        // A longest text of 10 characters gives 10 * 7 + 12 = 82.
        cx = static_cast<int>(longest) * 7 + 12;
      }
      lv->columns[wParam].cx = cx;
      return TRUE;
    }
    case LVM_INSERTITEMA: return InsertItem(hwnd, lv, reinterpret_cast<const LVITEMA*>(lParam), true);
    case LVM_INSERTITEMW: return InsertItem(hwnd, lv, reinterpret_cast<const LVITEMW*>(lParam), false);
    case LVM_SETITEMA: return SetItem(hwnd, lv, reinterpret_cast<const LVITEMA*>(lParam), true);
    case LVM_SETITEMW: return SetItem(hwnd, lv, reinterpret_cast<const LVITEMW*>(lParam), false);
    case LVM_GETITEMA: return GetItem(hwnd, lv, reinterpret_cast<LVITEMA*>(lParam), true);
    case LVM_GETITEMW: return GetItem(hwnd, lv, reinterpret_cast<LVITEMW*>(lParam), false);
    case LVM_SETITEMTEXTA:
    case LVM_SETITEMTEXTW: {
      bool ansi = message == LVM_SETITEMTEXTA;
      if (!lParam) return FALSE;
      // LVITEMA and LVITEMW have the same layout, so one cast serves both messages. `ansi` tells
      // SetItem how to read the characters behind pszText. The copy leaves the caller's structure
      // untouched while the mask and the index from wParam are filled in.
      LVITEMW in = *reinterpret_cast<const LVITEMW*>(lParam);
      in.mask = LVIF_TEXT;
      in.iItem = static_cast<int>(wParam);
      return SetItem(hwnd, lv, &in, ansi);
    }
    case LVM_GETITEMTEXTA:
    case LVM_GETITEMTEXTW: {
      bool ansi = message == LVM_GETITEMTEXTA;
      if (!lParam || !Valid(lv, wParam)) return 0;
      LVITEMW* io = reinterpret_cast<LVITEMW*>(lParam);
      if (io->iSubItem < 0) return 0;
      return OutText(ansi, CellText(hwnd, lv, static_cast<int>(wParam), io->iSubItem), io->pszText, io->cchTextMax);
    }
    case LVM_SETITEMSTATE: {
      if (!lParam) return FALSE;
      const LVITEMW* in = reinterpret_cast<const LVITEMW*>(lParam);
      int index = static_cast<int>(static_cast<LONG>(wParam));
      // Index -1 addresses all items. The size is read again on each pass, as a notification may
      // remove some.
      if (index == -1) {
        for (int i = 0; i < static_cast<int>(lv->items.size()); ++i) ChangeState(hwnd, lv, i, in->state, in->stateMask);
        return TRUE;
      }
      if (!Valid(lv, wParam)) return FALSE;
      SetState(hwnd, lv, index, in->state, in->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE: return Valid(lv, wParam) ? (lv->items[wParam].state & static_cast<UINT>(lParam)) : 0;
    case LVM_GETITEMCOUNT: return static_cast<LRESULT>(lv->items.size());
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(lv->items.begin(), lv->items.end(), [](const Item& i) { return (i.state & LVIS_SELECTED) != 0; });
    // The start item itself is excluded, so -1 searches from item 0 downwards and repeated calls
    // with the last result walk through the matches. LVNI_ABOVE and LVNI_TOLEFT search towards
    // item 0 instead.
    case LVM_GETNEXTITEM: {
      int n = static_cast<int>(lv->items.size());
      int start = static_cast<int>(static_cast<LONG>(wParam));
      UINT flags = LOWORD(lParam);
      UINT need = flags & (LVNI_SELECTED | LVNI_FOCUSED | LVNI_CUT | LVNI_DROPHILITED);
      bool up = (flags & (LVNI_ABOVE | LVNI_TOLEFT)) != 0;
      for (int i = up ? start - 1 : start + 1; i >= 0 && i < n; i += up ? -1 : 1) {
        UINT state = lv->items[static_cast<size_t>(i)].state;
        UINT have = ((state & LVIS_SELECTED) ? LVNI_SELECTED : 0) | ((state & LVIS_FOCUSED) ? LVNI_FOCUSED : 0) |
                    ((state & LVIS_CUT) ? LVNI_CUT : 0) | ((state & LVIS_DROPHILITED) ? LVNI_DROPHILITED : 0);
        // An item must have all the requested states. With none requested, the neighbouring item
        // matches at once.
        if ((have & need) == need) return i;
      }
      return -1;
    }
    case LVM_FINDITEMA: return FindItem(hwnd, lv, wParam, reinterpret_cast<const LVFINDINFOA*>(lParam), true);
    case LVM_FINDITEMW: return FindItem(hwnd, lv, wParam, reinterpret_cast<const LVFINDINFOW*>(lParam), false);
    case LVM_DELETEITEM:
      if (!Valid(lv, wParam)) return FALSE;
      DeleteItemAt(hwnd, lv, static_cast<int>(wParam));
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case LVM_DELETEALLITEMS: {
      // A parent that answers LVN_DELETEALLITEMS with TRUE hears of no single item.
      bool quiet = Notify(hwnd, LVN_DELETEALLITEMS, -1, 0, 0, 0, 0, 0) != 0;
      if (quiet) lv->items.clear();
      while (!lv->items.empty()) DeleteItemAt(hwnd, lv, 0);
      lv->selectionMark = -1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_SORTITEMS:
    case LVM_SORTITEMSEX: {
      auto compare = reinterpret_cast<PFNLVCOMPARE>(lParam);
      if (!compare) return FALSE;
      // Sorts a list of indices and moves the items only afterwards. While the program's
      // comparison runs, the items stay in place, so the indices that LVM_SORTITEMSEX passes can
      // be used to query the control. LVM_SORTITEMS passes the items' param values instead.
      std::vector<size_t> order(lv->items.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      bool byIndex = message == LVM_SORTITEMSEX;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        LPARAM x = byIndex ? static_cast<LPARAM>(a) : lv->items[a].param;
        LPARAM y = byIndex ? static_cast<LPARAM>(b) : lv->items[b].param;
        return compare(x, y, static_cast<LPARAM>(wParam)) < 0;
      });
      std::vector<Item> sorted;
      sorted.reserve(order.size());
      for (size_t i : order) sorted.push_back(std::move(lv->items[i]));
      lv->items = std::move(sorted);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      DWORD old = lv->exStyle;
      // A mask of 0 stands for all bits. With old style 0x21, mask 0x20 and new value 0, only 0x20
      // is cleared and 0x01 remains.
      DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFF;
      lv->exStyle = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return lv->exStyle;
    case LVM_SETIMAGELIST: {
      // There are three slots, 0 to 2. The control only keeps the handles: the previous one goes
      // back to the caller, and none is destroyed with the window.
      if (wParam > 2) return 0;
      HIMAGELIST old = lv->images[wParam];
      lv->images[wParam] = reinterpret_cast<HIMAGELIST>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST: return wParam <= 2 ? reinterpret_cast<LRESULT>(lv->images[wParam]) : 0;
    case LVM_GETSELECTIONMARK: return lv->selectionMark;
    case LVM_SETSELECTIONMARK: {
      int old = lv->selectionMark;
      lv->selectionMark = static_cast<int>(lParam);
      return old;
    }
    case LVM_GETITEMRECT: {
      if (!Valid(lv, wParam) || !lParam) return FALSE;
      RECT* rc = reinterpret_cast<RECT*>(lParam);
      RECT client;
      GetClientRect(hwnd, &client);
      // Row 2 at height 17 has its top at 20 + 2 * 17 = 54 and its bottom at 71. The rectangle
      // spans the client width.
      int top = kHeaderHeight + static_cast<int>(wParam) * lv->itemHeight;
      *rc = RECT{0, top, client.right, top + lv->itemHeight};
      return TRUE;
    }
    case LVM_GETTOPINDEX: return 0;
    case LVM_GETCOUNTPERPAGE: {
      RECT client;
      GetClientRect(hwnd, &client);
      // Counts whole rows below the captions: a client height of 200 gives 180 / 17 = 10. The
      // result is at least 1 even in a tiny window.
      return std::max<LONG>(1, (client.bottom - kHeaderHeight) / lv->itemHeight);
    }
    case LVM_SETBKCOLOR: lv->bk = static_cast<COLORREF>(lParam); return TRUE;
    case LVM_GETBKCOLOR: return lv->bk;
    case LVM_SETTEXTCOLOR:
    case LVM_SETTEXTBKCOLOR:
    case LVM_ENSUREVISIBLE:
    case LVM_REDRAWITEMS:
    case LVM_UPDATE:
    case LVM_SETITEMCOUNT:
      return TRUE;
    // Paint draws the captions itself, so there is no header window to return.
    case LVM_GETHEADER: return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      int y = GET_Y_LPARAM(lParam);
      if (y < kHeaderHeight) return 0;
      // The inverse of the row formula: y = 54 gives 34 / 17 = 2.
      int index = (y - kHeaderHeight) / lv->itemHeight;
      UserSelect(hwnd, lv, index);
      // Validity is tested after UserSelect, whose notifications may have removed the row. A click
      // below the last row is still reported, with index -1.
      ItemActivate(hwnd, lv, Valid(lv, static_cast<WPARAM>(index)) ? index : -1, message == WM_LBUTTONDOWN ? NM_CLICK : NM_DBLCLK);
      return 0;
    }
    case WM_KEYDOWN: {
      int n = static_cast<int>(lv->items.size());
      if (n == 0 || (wParam != VK_UP && wParam != VK_DOWN && wParam != VK_HOME && wParam != VK_END)) return 0;
      int current = -1;
      for (int i = 0; i < n; ++i)
        if (lv->items[static_cast<size_t>(i)].state & LVIS_FOCUSED) current = i;
      // With no focused item `current` is -1, so both arrow keys lead to item 0. At either end the
      // clamp gives the current item again and nothing is sent.
      int next = wParam == VK_HOME ? 0 : wParam == VK_END ? n - 1 : std::clamp(current + (wParam == VK_UP ? -1 : 1), 0, n - 1);
      if (next != current) UserSelect(hwnd, lv, next);
      return 0;
    }
    // Reports the background as erased, since Paint fills it, or the parent does when it draws the
    // rows.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: Paint(hwnd, lv); return 0;
    default:
      // These message numbers come from calls, so they are compared here and not as case labels.
      // The test for nonzero keeps WM_NULL from matching if a call gives 0. lParam is used
      // directly as a std::string pointer, so the sender must be in the same process.
      if (message == user::dialogs::DescribeMessage() && message && lParam) {
        Describe(hwnd, lv, *reinterpret_cast<std::string*>(lParam));
        return 1;
      }
      // Performs a user's action by item index instead of mouse position, through the same
      // UserSelect and ItemActivate that real clicks use.
      if (message == user::dialogs::ActionMessage() && message) {
        int index = static_cast<int>(lParam);
        switch (wParam) {
          case user::dialogs::kActionSelect:
            UserSelect(hwnd, lv, index);
            ItemActivate(hwnd, lv, index, NM_CLICK);
            break;
          case user::dialogs::kActionDoubleClick:
            // The parent hears the sequence of a double click: the selection changes, then
            // NM_CLICK, NM_DBLCLK and LVN_ITEMACTIVATE.
            UserSelect(hwnd, lv, index);
            ItemActivate(hwnd, lv, index, NM_CLICK);
            ItemActivate(hwnd, lv, index, NM_DBLCLK);
            ItemActivate(hwnd, lv, index, LVN_ITEMACTIVATE);
            break;
          case user::dialogs::kActionColumnClick:
            // The column number travels in iSubItem, with iItem at -1. A negative index fails the
            // unsigned comparison.
            if (static_cast<size_t>(index) < lv->columns.size()) Notify(hwnd, LVN_COLUMNCLICK, -1, index, 0, 0, 0, 0);
            break;
          default: break;
        }
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

// The extra window bytes asked for here are the slot at offset 0 where ListViewProc keeps its
// ListView pointer and Of reads it.
void RegisterListView() { user::RegisterSystemClass(u"SysListView32", &ListViewProc, static_cast<int>(sizeof(void*))); }

}  // namespace platform::comctl

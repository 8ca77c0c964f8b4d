// The tree view (SysTreeView32): items under items, expanded on demand (an item with cChildren
// 1 can be expanded before it has children: the parent fills it in TVN_ITEMEXPANDING), the
// caret selection, and the TVN_* notifications Windows sends.
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "comctl32/common_internal.h"
#include "kernel32/text.h"
#include "user32/dialog_internal.h"

// Keeps the items of one tree view window and turns messages into changes of that tree. An
// HTREEITEM is the address of a node, so a handle naming the item to work on goes through Lookup,
// which checks it against the live set. Expand and Select notify the parent window in the middle
// of their work; the parent may send messages back and delete items, so both check live again
// after asking. TreeViewProc creates the TreeView state in WM_NCCREATE and frees it in
// WM_NCDESTROY. PreOrder supplies the row order shared by painting, mouse hits, keyboard movement
// and item rectangles.
struct _TREEITEM {
  std::u16string text;
  bool callback = false;
  LPARAM param = 0;
  int image = 0;
  int selectedImage = 0;
  int children = 0;  // cChildren as the program gave it (I_CHILDRENCALLBACK: ask)
  // TVIS_* bits. TVIS_EXPANDED decides which rows are visible, and TVIS_EXPANDEDONCE whether a
  // program's expand still asks the parent.
  UINT state = 0;
  // Null only for the invisible root, which Depth uses to know where to stop.
  _TREEITEM* parent = nullptr;
  // Children in display order. The pointers don't own; TreeView::owned does.
  std::vector<_TREEITEM*> kids;
};

namespace platform::comctl {
namespace {

using user::dialogs::AddField;
using Node = _TREEITEM;

struct TreeView {
  Node root;  // the invisible root whose kids are the top-level items
  // Addresses of the existing items, without the root. A handle is looked up here before it is
  // dereferenced, so a deleted item's handle is refused instead of followed.
  std::set<Node*> live;
  // Holds the lifetime of the items: erasing an entry frees the node, so it must leave kids, live
  // and caret first.
  std::vector<std::unique_ptr<Node>> owned;
  // The selected item, or null when nothing is selected.
  Node* caret = nullptr;
  HIMAGELIST images[3] = {};
  int indent = 19;
  int itemHeight = 16;
  // Selects the A or W code of the notifications. WM_CREATE sets it and each insert sets it again.
  bool ansi = false;
};

TreeView* Of(HWND hwnd) { return reinterpret_cast<TreeView*>(GetWindowLongPtrW(hwnd, 0)); }

// Returns null for a null handle, for TVI_ROOT and for a handle not in live. Callers that accept
// the root must test for it themselves.
Node* Lookup(TreeView* tv, HTREEITEM h) {
  if (!h || h == TVI_ROOT) return nullptr;
  return tv->live.count(h) ? h : nullptr;
}

// A null item leaves the structure zeroed, which is how a notification says there is no old or new
// item. The text isn't filled in, and the mask says so.
void FillItem(const Node* n, TVITEMW* item) {
  std::memset(item, 0, sizeof *item);
  if (!n) return;
  item->mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
  item->hItem = const_cast<Node*>(n);
  item->state = n->state;
  item->stateMask = 0xFFFF;
  item->lParam = n->param;
}

// Returns the parent's answer; in the "-ING" notifications a nonzero answer forbids the change. No
// text is carried, so the same structure serves the A and W codes.
LRESULT NotifyTree(HWND hwnd, TreeView* tv, UINT codeW, UINT codeA, UINT action, const Node* oldItem, const Node* newItem) {
  NMTREEVIEWW nm{};
  nm.action = action;
  FillItem(oldItem, &nm.itemOld);
  FillItem(newItem, &nm.itemNew);
  return user::dialogs::NotifyParentHeader(hwnd, &nm.hdr, tv->ansi ? codeA : codeW);
}

bool HasChildren(const Node* n) { return !n->kids.empty() || n->children != 0; }

// Expanding or collapsing. A user's action always asks the parent; the program's TVM_EXPAND
// asks only the first time an item is expanded, as on Windows.
bool Expand(HWND hwnd, TreeView* tv, Node* n, UINT code, bool byUser) {
  // The low two bits hold the action and the rest are flags: TVE_COLLAPSE with TVE_COLLAPSERESET
  // is 0x8001, and 0x8001 & 3 is 1, TVE_COLLAPSE.
  UINT action = code & 3;
  bool expanded = (n->state & TVIS_EXPANDED) != 0;
  if (action == TVE_TOGGLE) action = expanded ? TVE_COLLAPSE : TVE_EXPAND;
  if (action == TVE_EXPAND) {
    if (expanded) return true;
    // Tested before asking, so an item filled on demand must have a nonzero cChildren, or its
    // parent never gets the chance to add children.
    if (!HasChildren(n)) return false;
    bool ask = byUser || !(n->state & TVIS_EXPANDEDONCE);
    if (ask && NotifyTree(hwnd, tv, TVN_ITEMEXPANDINGW, TVN_ITEMEXPANDINGA, TVE_EXPAND, nullptr, n)) return false;
    // The parent may have deleted the item while handling the notification, so n must not be
    // touched before this check.
    if (!tv->live.count(n)) return false;
    n->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
    InvalidateRect(hwnd, nullptr, TRUE);
    if (ask) NotifyTree(hwnd, tv, TVN_ITEMEXPANDEDW, TVN_ITEMEXPANDEDA, TVE_EXPAND, nullptr, n);
    return true;
  }
  if (action == TVE_COLLAPSE) {
    if (!expanded && !(code & TVE_COLLAPSERESET)) return false;
    bool ask = byUser;
    if (ask && NotifyTree(hwnd, tv, TVN_ITEMEXPANDINGW, TVN_ITEMEXPANDINGA, TVE_COLLAPSE, nullptr, n)) return false;
    if (!tv->live.count(n)) return false;
    n->state &= ~TVIS_EXPANDED;
    // Makes the next expand by the program ask the parent again, as for an item never opened.
    if (code & TVE_COLLAPSERESET) n->state &= ~TVIS_EXPANDEDONCE;
    InvalidateRect(hwnd, nullptr, TRUE);
    if (ask) NotifyTree(hwnd, tv, TVN_ITEMEXPANDEDW, TVN_ITEMEXPANDEDA, TVE_COLLAPSE, nullptr, n);
    return true;
  }
  return false;
}

// Deletes the children first, last one first, so the parent hears of each child before its own
// item. For the root it only empties the tree. The notification goes out while the item is still
// in live, so the parent can still query it; after the last line n is freed.
void Delete(HWND hwnd, TreeView* tv, Node* n) {
  while (!n->kids.empty()) Delete(hwnd, tv, n->kids.back());
  if (n == &tv->root) return;
  NotifyTree(hwnd, tv, TVN_DELETEITEMW, TVN_DELETEITEMA, 0, n, nullptr);
  if (tv->caret == n) tv->caret = nullptr;
  Node* parent = n->parent;
  auto& siblings = parent->kids;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), n), siblings.end());
  tv->live.erase(n);
  auto it = std::find_if(tv->owned.begin(), tv->owned.end(), [n](const auto& p) { return p.get() == n; });
  if (it != tv->owned.end()) tv->owned.erase(it);
}

// Makes n the caret, or clears the selection when n is null. Choosing the current caret again
// succeeds without notifications. The parent can refuse through TVN_SELCHANGING, and then nothing
// has changed yet.
bool Select(HWND hwnd, TreeView* tv, Node* n, UINT action) {
  if (n == tv->caret) return true;
  Node* old = tv->caret;
  if (NotifyTree(hwnd, tv, TVN_SELCHANGINGW, TVN_SELCHANGINGA, action, old, n)) return false;
  if (n && !tv->live.count(n)) return false;
  // The old item may have been deleted during the notification; its state is only touched if it is
  // still live.
  if (old && tv->live.count(old)) old->state &= ~TVIS_SELECTED;
  tv->caret = n;
  if (n) {
    n->state |= TVIS_SELECTED;
    // A selected item is shown: its parents open.
    for (Node* p = n->parent; p && p != &tv->root; p = p->parent) Expand(hwnd, tv, p, TVE_EXPAND, false);
  }
  InvalidateRect(hwnd, nullptr, TRUE);
  // The old item is checked once more because opening the parents can also notify and lead to
  // deletions.
  NotifyTree(hwnd, tv, TVN_SELCHANGEDW, TVN_SELCHANGEDA, action, old && tv->live.count(old) ? old : nullptr, n);
  return true;
}

// Returns the stored text, or asks the parent when the item was given the text callback value. The
// answer is asked for each time and not kept in the node.
std::u16string TextOf(HWND hwnd, TreeView* tv, Node* n) {
  if (!n->callback) return n->text;
  NMTVDISPINFOW info{};
  char16_t buffer[260] = {};
  info.item.mask = TVIF_TEXT;
  info.item.hItem = n;
  info.item.pszText = buffer;
  info.item.cchTextMax = 260;
  info.item.lParam = n->param;
  user::dialogs::NotifyParentHeader(hwnd, &info.hdr, tv->ansi ? TVN_GETDISPINFOA : TVN_GETDISPINFOW);
  // The parent may have filled the buffer or pointed pszText at a string of its own, so the text
  // is read through pszText and not from buffer.
  if (!info.item.pszText) return u"";
  if (tv->ansi) return Utf8ToUtf16(AnsiToUtf8(std::string(reinterpret_cast<const char*>(info.item.pszText),
                                                          strnlen(reinterpret_cast<const char*>(info.item.pszText), 519))));
  // Stops at 259 characters, so the read is bounded even if no terminator turns up.
  size_t len = 0;
  while (len < 259 && info.item.pszText[len]) ++len;
  return std::u16string(info.item.pszText, len);
}

template <class INSERT>
HTREEITEM Insert(HWND hwnd, TreeView* tv, const INSERT* in, bool ansi) {
  if (!in) return nullptr;
  tv->ansi = ansi;
  // A null parent means the top level, like TVI_ROOT. A handle that is not live makes the insert
  // fail with null.
  Node* parent = in->hParent == nullptr || in->hParent == TVI_ROOT ? &tv->root : Lookup(tv, in->hParent);
  if (!parent) return nullptr;
  auto node = std::make_unique<Node>();
  const auto& item = in->item;
  if (item.mask & TVIF_TEXT) {
    // -1 is LPSTR_TEXTCALLBACK and not an address, so it must be tested before the pointer is
    // read.
    if (reinterpret_cast<LONG_PTR>(item.pszText) == -1) node->callback = true;
    else if (item.pszText) {
      if (ansi) node->text = Utf8ToUtf16(AnsiToUtf8(reinterpret_cast<const char*>(item.pszText)));
      else node->text = reinterpret_cast<const char16_t*>(item.pszText);
    }
  }
  if (item.mask & TVIF_PARAM) node->param = item.lParam;
  if (item.mask & TVIF_IMAGE) node->image = item.iImage;
  if (item.mask & TVIF_SELECTEDIMAGE) node->selectedImage = item.iSelectedImage;
  if (item.mask & TVIF_CHILDREN) node->children = item.cChildren;
  // The selected bit is dropped because selecting goes through Select, which keeps the caret and
  // the bit of the old item in step.
  if (item.mask & TVIF_STATE) node->state = item.state & item.stateMask & ~TVIS_SELECTED;
  node->parent = parent;
  auto& kids = parent->kids;
  size_t at = kids.size();
  HTREEITEM after = in->hInsertAfter;
  if (after == TVI_FIRST) at = 0;
  else if (after == TVI_SORT) {
    at = 0;
    while (at < kids.size() && lstrcmpiW(reinterpret_cast<LPCWSTR>(kids[at]->text.c_str()),
                                         reinterpret_cast<LPCWSTR>(node->text.c_str())) <= 0)
      ++at;
  } else if (after && after != TVI_LAST) {
    // Puts the item right after the given sibling. The handle is only compared, never followed,
    // and if it is not among these children the item goes to the end.
    auto it = std::find(kids.begin(), kids.end(), after);
    if (it != kids.end()) at = static_cast<size_t>(it - kids.begin()) + 1;
  }
  Node* raw = node.get();
  kids.insert(kids.begin() + static_cast<long>(at), raw);
  tv->live.insert(raw);
  tv->owned.push_back(std::move(node));
  InvalidateRect(hwnd, nullptr, TRUE);
  return raw;
}

template <class ITEM>
BOOL GetItem(HWND hwnd, TreeView* tv, ITEM* io, bool ansi) {
  if (!io) return FALSE;
  Node* n = Lookup(tv, io->hItem);
  if (!n) return FALSE;
  if ((io->mask & TVIF_TEXT) && io->pszText && io->cchTextMax > 0) {
    std::u16string text = TextOf(hwnd, tv, n);
    if (ansi) {
      std::string a = Utf8ToAnsi(Utf16ToUtf8(text));
      // Leaves room for the terminator: with cchTextMax 4, "Ports" is returned as "Por". A
      // cchTextMax of 0 or less never gets here.
      size_t k = std::min<size_t>(a.size(), static_cast<size_t>(io->cchTextMax - 1));
      std::memcpy(io->pszText, a.data(), k);
      reinterpret_cast<char*>(io->pszText)[k] = 0;
    } else {
      size_t k = std::min<size_t>(text.size(), static_cast<size_t>(io->cchTextMax - 1));
      std::memcpy(io->pszText, text.data(), k * 2);
      reinterpret_cast<char16_t*>(io->pszText)[k] = 0;
    }
  }
  if (io->mask & TVIF_PARAM) io->lParam = n->param;
  if (io->mask & TVIF_IMAGE) io->iImage = n->image;
  if (io->mask & TVIF_SELECTEDIMAGE) io->iSelectedImage = n->selectedImage;
  // Reports 1 for real children whatever their number; without any, the value the program gave is
  // returned.
  if (io->mask & TVIF_CHILDREN) io->cChildren = n->kids.empty() ? n->children : 1;
  if (io->mask & TVIF_STATE) io->state = n->state & io->stateMask;
  return TRUE;
}

template <class ITEM>
BOOL SetItem(HWND hwnd, TreeView* tv, const ITEM* in, bool ansi) {
  if (!in) return FALSE;
  Node* n = Lookup(tv, in->hItem);
  if (!n) return FALSE;
  if (in->mask & TVIF_TEXT) {
    // Setting a real text ends the callback. With a null pszText the stored text stays as it was.
    n->callback = reinterpret_cast<LONG_PTR>(in->pszText) == -1;
    if (!n->callback && in->pszText)
      n->text = ansi ? Utf8ToUtf16(AnsiToUtf8(reinterpret_cast<const char*>(in->pszText)))
                     : std::u16string(reinterpret_cast<const char16_t*>(in->pszText));
  }
  if (in->mask & TVIF_PARAM) n->param = in->lParam;
  if (in->mask & TVIF_IMAGE) n->image = in->iImage;
  if (in->mask & TVIF_SELECTEDIMAGE) n->selectedImage = in->iSelectedImage;
  if (in->mask & TVIF_CHILDREN) n->children = in->cChildren;
  // Only bits in stateMask change: state 0x60 with mask 0x20 and new state 0 becomes 0x40.
  if (in->mask & TVIF_STATE) n->state = (n->state & ~in->stateMask) | (in->state & in->stateMask);
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

// Appends the items below n, each before its own children; n itself is left out. With visibleOnly
// the children of collapsed items are skipped, and the index in out is then the row number on
// screen.
void PreOrder(Node* n, std::vector<Node*>& out, bool visibleOnly) {
  for (Node* k : n->kids) {
    out.push_back(k);
    if (!visibleOnly || (k->state & TVIS_EXPANDED)) PreOrder(k, out, visibleOnly);
  }
}

int Depth(const Node* n) {
  int d = 0;
  // Counts the parents below the invisible root: 0 for a top-level item, 1 for its child.
  for (const Node* p = n->parent; p && p->parent; p = p->parent) ++d;
  return d;
}

HTREEITEM Next(TreeView* tv, WPARAM code, Node* n) {
  switch (code) {
    case TVGN_ROOT: return tv->root.kids.empty() ? nullptr : tv->root.kids.front();
    case TVGN_CARET: return tv->caret;
    case TVGN_FIRSTVISIBLE: return tv->root.kids.empty() ? nullptr : tv->root.kids.front();
    case TVGN_DROPHILITE: return nullptr;
    case TVGN_CHILD: {
      Node* p = n ? n : &tv->root;
      return p->kids.empty() ? nullptr : p->kids.front();
    }
    // A top-level item has no parent for the program; the internal root must not get out as a
    // handle.
    case TVGN_PARENT: return n && n->parent != &tv->root ? n->parent : nullptr;
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
      if (!n) return nullptr;
      auto& s = n->parent->kids;
      // Always finds n, since an item is in its parent's kids as long as it lives.
      auto it = std::find(s.begin(), s.end(), n);
      if (code == TVGN_NEXT) return it + 1 < s.end() ? *(it + 1) : nullptr;
      return it > s.begin() ? *(it - 1) : nullptr;
    }
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE:
    case TVGN_LASTVISIBLE: {
      std::vector<Node*> visible;
      PreOrder(&tv->root, visible, true);
      if (code == TVGN_LASTVISIBLE) return visible.empty() ? nullptr : visible.back();
      auto it = std::find(visible.begin(), visible.end(), n);
      // An item inside a collapsed branch has no row and so no visible neighbour.
      if (it == visible.end()) return nullptr;
      if (code == TVGN_NEXTVISIBLE) return it + 1 < visible.end() ? *(it + 1) : nullptr;
      return it > visible.begin() ? *(it - 1) : nullptr;
    }
    default: return nullptr;
  }
}

// Writes the whole tree, collapsed branches included, as repeated groups of fields, each starting
// with "node". The position of a group is the index that the action message in TreeViewProc
// expects.
void Describe(HWND hwnd, TreeView* tv, std::string& out) {
  AddField(out, "kind", "treeview");
  std::vector<Node*> all;
  PreOrder(&tv->root, all, false);
  for (Node* n : all) {
    AddField(out, "node", Utf16ToUtf8(TextOf(hwnd, tv, n)));
    AddField(out, "nodedepth", Depth(n));
    AddField(out, "nodeexpanded", (n->state & TVIS_EXPANDED) ? 1 : 0);
    AddField(out, "nodeselected", n == tv->caret ? 1 : 0);
    // Gives the real count once there are children: an item with cChildren 1 reports 1 before it
    // is filled and 2 after two were added.
    AddField(out, "nodechildren", n->kids.empty() ? n->children : static_cast<int>(n->kids.size()));
    AddField(out, "nodedata", static_cast<long long>(n->param));
  }
}

void Paint(HWND hwnd, TreeView* tv) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc) {
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    std::vector<Node*> visible;
    PreOrder(&tv->root, visible, true);
    int y = 0;
    for (Node* n : visible) {
      std::u16string text = n->callback ? std::u16string() : n->text;
      // With the default sizes, a child of a top-level item in the third row starts at x = 1 * 19
      // + 18 = 37 and spans y 32 to 48. TVM_GETITEMRECT uses the same formula, so change both
      // together.
      RECT rc{Depth(n) * tv->indent + 18, y, client.right, y + tv->itemHeight};
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
      y += tv->itemHeight;
      if (y >= client.bottom) break;
    }
  }
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK TreeViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  TreeView* tv = Of(hwnd);
  if (message == WM_NCCREATE) {
    // If the allocation fails the slot stays null, and the check below then sends every later
    // message to DefWindowProcW.
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(new (std::nothrow) TreeView()));
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  if (!tv) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_CREATE: tv->ansi = user::dialogs::ControlAnsi(hwnd); return 0;
    case WM_NCDESTROY:
      // Runs while tv is still in the window slot, because deleting notifies the parent, which may
      // send messages back. The slot is cleared after the delete so that later messages find no
      // state.
      Delete(hwnd, tv, &tv->root);
      delete tv;
      SetWindowLongPtrW(hwnd, 0, 0);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    // Without this the dialog manager would use the arrow keys to move between controls, and
    // WM_KEYDOWN would not see them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case TVM_INSERTITEMA: return reinterpret_cast<LRESULT>(Insert(hwnd, tv, reinterpret_cast<const TVINSERTSTRUCTA*>(lParam), true));
    case TVM_INSERTITEMW: return reinterpret_cast<LRESULT>(Insert(hwnd, tv, reinterpret_cast<const TVINSERTSTRUCTW*>(lParam), false));
    case TVM_DELETEITEM: {
      HTREEITEM h = reinterpret_cast<HTREEITEM>(lParam);
      if (h == nullptr || h == TVI_ROOT) {
        Delete(hwnd, tv, &tv->root);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
      }
      Node* n = Lookup(tv, h);
      if (!n) return FALSE;
      Delete(hwnd, tv, n);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TVM_EXPAND: {
      Node* n = Lookup(tv, reinterpret_cast<HTREEITEM>(lParam));
      return n && Expand(hwnd, tv, n, static_cast<UINT>(wParam), false);
    }
    case TVM_GETNEXTITEM: {
      Node* n = Lookup(tv, reinterpret_cast<HTREEITEM>(lParam));
      // A handle that is not live must stop here: Next takes a null node as the root, so
      // TVGN_CHILD would return the first top-level item. The root and caret queries don't use the
      // handle.
      if (lParam && lParam != reinterpret_cast<LPARAM>(TVI_ROOT) && !n && wParam != TVGN_ROOT && wParam != TVGN_CARET)
        return 0;
      return reinterpret_cast<LRESULT>(Next(tv, wParam, n));
    }
    case TVM_SELECTITEM: {
      Node* n = Lookup(tv, reinterpret_cast<HTREEITEM>(lParam));
      // A zero lParam clears the selection, while a handle that is not live is an error.
      if (lParam && !n) return FALSE;
      if (wParam == TVGN_CARET) return Select(hwnd, tv, n, TVC_UNKNOWN);
      return TRUE;
    }
    case TVM_GETITEMA: return GetItem(hwnd, tv, reinterpret_cast<TVITEMA*>(lParam), true);
    case TVM_GETITEMW: return GetItem(hwnd, tv, reinterpret_cast<TVITEMW*>(lParam), false);
    case TVM_SETITEMA: return SetItem(hwnd, tv, reinterpret_cast<const TVITEMA*>(lParam), true);
    case TVM_SETITEMW: return SetItem(hwnd, tv, reinterpret_cast<const TVITEMW*>(lParam), false);
    case TVM_GETITEMSTATE: {
      Node* n = Lookup(tv, reinterpret_cast<HTREEITEM>(wParam));
      return n ? (n->state & static_cast<UINT>(lParam)) : 0;
    }
    case TVM_GETCOUNT: return static_cast<LRESULT>(tv->live.size());
    case TVM_GETVISIBLECOUNT: {
      RECT client;
      GetClientRect(hwnd, &client);
      // Counts whole rows only: a height of 100 gives 100 / 16 = 6.
      return client.bottom / tv->itemHeight;
    }
    case TVM_SETIMAGELIST: {
      // Keeps the index inside images. The previous list goes back to the caller and is not
      // destroyed here.
      if (wParam > 2) return 0;
      HIMAGELIST old = tv->images[wParam];
      tv->images[wParam] = reinterpret_cast<HIMAGELIST>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETIMAGELIST: return wParam <= 2 ? reinterpret_cast<LRESULT>(tv->images[wParam]) : 0;
    case TVM_GETINDENT: return tv->indent;
    case TVM_SETINDENT: tv->indent = static_cast<int>(wParam); return 0;
    case TVM_ENSUREVISIBLE: {
      Node* n = Lookup(tv, reinterpret_cast<HTREEITEM>(lParam));
      if (!n) return FALSE;
      for (Node* p = n->parent; p && p != &tv->root; p = p->parent) Expand(hwnd, tv, p, TVE_EXPAND, false);
      return TRUE;
    }
    case TVM_SORTCHILDREN: {
      Node* n = lParam && lParam != reinterpret_cast<LPARAM>(TVI_ROOT) ? Lookup(tv, reinterpret_cast<HTREEITEM>(lParam)) : &tv->root;
      if (!n) return FALSE;
      // Sorts one level only; deeper children move along with their parents. Items with equal text
      // keep their order.
      std::stable_sort(n->kids.begin(), n->kids.end(), [](const Node* a, const Node* b) {
        return lstrcmpiW(reinterpret_cast<LPCWSTR>(a->text.c_str()), reinterpret_cast<LPCWSTR>(b->text.c_str())) < 0;
      });
      return TRUE;
    }
    case TVM_GETITEMRECT: {
      if (!lParam) return FALSE;
      // On entry the caller's RECT starts with the item handle, so it has to be read before the
      // rectangle overwrites it.
      Node* n = Lookup(tv, *reinterpret_cast<HTREEITEM*>(lParam));
      if (!n) return FALSE;
      std::vector<Node*> visible;
      PreOrder(&tv->root, visible, true);
      auto it = std::find(visible.begin(), visible.end(), n);
      if (it == visible.end()) return FALSE;
      RECT client;
      GetClientRect(hwnd, &client);
      int y = static_cast<int>(it - visible.begin()) * tv->itemHeight;
      *reinterpret_cast<RECT*>(lParam) = RECT{wParam ? Depth(n) * tv->indent + 18 : 0, y, client.right, y + tv->itemHeight};
      return TRUE;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      std::vector<Node*> visible;
      PreOrder(&tv->root, visible, true);
      // y 35 gives 35 / 16 = row 2, and a y above the window counts as row 0. Below the last item
      // nothing happens.
      size_t row = static_cast<size_t>(std::max(0, GET_Y_LPARAM(lParam) / tv->itemHeight));
      if (row >= visible.size()) return 0;
      if (message == WM_LBUTTONDOWN) Select(hwnd, tv, visible[row], TVC_BYMOUSE);
      else Expand(hwnd, tv, visible[row], TVE_TOGGLE, true);
      return 0;
    }
    case WM_KEYDOWN: {
      // The keys act relative to the caret, so without a selection they do nothing.
      if (!tv->caret) return 0;
      switch (wParam) {
        case VK_RIGHT: Expand(hwnd, tv, tv->caret, TVE_EXPAND, true); return 0;
        case VK_LEFT: Expand(hwnd, tv, tv->caret, TVE_COLLAPSE, true); return 0;
        case VK_DOWN:
        case VK_UP: {
          Node* n = Next(tv, wParam == VK_DOWN ? TVGN_NEXTVISIBLE : TVGN_PREVIOUSVISIBLE, tv->caret);
          if (n) Select(hwnd, tv, n, TVC_BYKEYBOARD);
          return 0;
        }
        default: return 0;
      }
    }
    // Claims the background as erased, since Paint fills the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: Paint(hwnd, tv); return 0;
    default:
      // The test for a nonzero message keeps WM_NULL from matching if the function returns 0.
      // lParam is used directly as a std::string pointer, so it must be valid in this process.
      if (message == user::dialogs::DescribeMessage() && message && lParam) {
        Describe(hwnd, tv, *reinterpret_cast<std::string*>(lParam));
        return 1;
      }
      if (message == user::dialogs::ActionMessage() && message) {
        std::vector<Node*> all;
        PreOrder(&tv->root, all, false);
        // lParam counts the items in the order Describe writes them. A negative value becomes a
        // huge size_t and is refused too.
        if (static_cast<size_t>(lParam) >= all.size()) return 0;
        Node* n = all[static_cast<size_t>(lParam)];
        // Acts as the user would, so the parent is asked on every toggle.
        if (wParam == user::dialogs::kActionExpand) Expand(hwnd, tv, n, TVE_TOGGLE, true);
        else if (wParam == user::dialogs::kActionSelectTree) Select(hwnd, tv, n, TVC_BYMOUSE);
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

// Reserves window bytes for one pointer, the slot at offset 0 that Of reads.
void RegisterTreeView() { user::RegisterSystemClass(u"SysTreeView32", &TreeViewProc, static_cast<int>(sizeof(void*))); }

}  // namespace platform::comctl

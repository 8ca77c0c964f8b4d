// Menus as windows use them (system menus, popup menus answered by the test's script) and
// accelerator tables.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "kernel32/text.h"
#include "user32/automation.h"
#include "user32/resource_loaders.h"
#include "user32/window_manager.h"

namespace platform::user {
namespace {

// Keeps menus and accelerator tables in one table keyed by handle, and serves the Win32 menu calls
// from it. Find resolves a handle and takes over a menu made by LoadMenu on first use; Locate
// builds on it to find an item by command or position, and the editing calls then change the item
// in place. Popups are linked by handle, so searching and destroying a menu walk the tree through
// the table. TrackPopupMenu shows nothing: it takes the next scripted choice, checks it against
// the menu and reports it as a command. One mutex guards the table and is released before messages
// go to a window.
struct MenuItem {
  UINT flags = 0;  // MF_* type and state bits, without MF_BYPOSITION
  // Holds the command, or the popup's handle value when sub is set.
  UINT_PTR id = 0;
  std::u16string text;
  // A handle rather than a pointer, so a popup that has been destroyed is noticed at the next
  // lookup.
  HMENU sub = nullptr;
};
struct Menu {
  bool popup = false;
  std::vector<MenuItem> items;
};

// Not recursive: helpers marked as needing the lock must not take it again, and it must not be
// held across SendMessage, since a window procedure may call back into the menu functions.
std::mutex menusLock;  // guards Menus()
struct MenuState {
  std::map<uintptr_t, std::shared_ptr<Menu>> menus;
  // Menus and accelerator tables draw from the same counter, so the handles made here never
  // coincide: the first is 0x6000, the next 0x6004.
  uintptr_t next = 0x6000;
  std::map<uintptr_t, std::vector<ACCEL>> accelerators;
};
MenuState& Menus() {
  // Allocated once and not deleted, so the table stays usable while other static objects are being
  // destroyed at exit.
  static auto* s = new MenuState;
  return *s;
}

constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT;

// Lock held.
HMENU NewMenu(bool popup) {
  auto m = std::make_shared<Menu>();
  m->popup = popup;
  uintptr_t h = Menus().next;
  Menus().next += 4;
  Menus().menus[h] = m;
  return reinterpret_cast<HMENU>(h);
}

// Lock held: builds a menu from a parsed template.
void FillFromTemplate(Menu& menu, const std::vector<MenuTemplateItem>& items) {
  for (const MenuTemplateItem& t : items) {
    MenuItem item;
    item.text = t.text;
    // Bits outside this mask are dropped, and MF_POPUP is set below from the template's popup
    // field instead.
    item.flags = (t.flags | t.state) & (kStateBits | MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW | MF_MENUBARBREAK | MF_MENUBREAK);
    if (t.IsSeparator()) item.flags |= MF_SEPARATOR;
    item.id = t.id;
    if (t.popup) {
      item.flags |= MF_POPUP;
      // The child is registered before it is filled. Adding to the map during the recursion does
      // not move the Menu objects, so the references held by outer calls stay valid.
      item.sub = NewMenu(true);
      FillFromTemplate(*Menus().menus[reinterpret_cast<uintptr_t>(item.sub)], t.children);
      item.id = reinterpret_cast<UINT_PTR>(item.sub);
    }
    menu.items.push_back(std::move(item));
  }
}

// Lock held: the menu behind a handle, taking over one made by LoadMenu.
Menu* Find(HMENU handle) {
  // Looking here first means a loaded menu is converted once; later calls get the same Menu with
  // the edits made since. The returned pointer is for use under the lock, because destroying the
  // menu frees it.
  auto it = Menus().menus.find(reinterpret_cast<uintptr_t>(handle));
  if (it != Menus().menus.end()) return it->second.get();
  LoadedMenu loaded;
  if (!handle || !TakeLoadedMenu(handle, &loaded)) return nullptr;
  auto m = std::make_shared<Menu>();
  // The loader's handle value is kept as the key, so the handle the program already holds goes on
  // working.
  Menus().menus[reinterpret_cast<uintptr_t>(handle)] = m;
  FillFromTemplate(*m, loaded.menu.items);
  return m.get();
}

// Lock held: an item by command (searching popups) or by position.
bool Locate(HMENU handle, UINT item, UINT flags, Menu** menu, size_t* index, int depth = 0) {
  Menu* m = Find(handle);
  // The depth limit ends the search when popups contain each other in a cycle.
  if (!m || depth > 16) return false;
  if (flags & MF_BYPOSITION) {
    // A position counts only within the given menu and never descends into popups.
    if (item >= m->items.size()) return false;
    *menu = m;
    *index = item;
    return true;
  }
  for (size_t i = 0; i < m->items.size(); ++i) {
    MenuItem& it = m->items[i];
    if (it.sub) {
      // The search is depth first, so an item inside an earlier popup wins over a later sibling
      // with the same command. On success the menu returned may be that nested popup, which is why
      // callers edit through it and not through the handle. An entry that opens a popup is not
      // itself matched by command, since its id is a handle value.
      if (Locate(it.sub, item, flags, menu, index, depth + 1)) return true;
    } else if (it.id == item && !(it.flags & MF_SEPARATOR)) {
      *menu = m;
      *index = i;
      return true;
    }
  }
  return false;
}

// Lock held.
void DestroyTree(HMENU handle, int depth = 0) {
  auto it = Menus().menus.find(reinterpret_cast<uintptr_t>(handle));
  if (it == Menus().menus.end() || depth > 16) return;
  // This reference keeps the items alive after the map entry is erased. Erasing before the
  // recursion also means that a popup reached a second time is no longer found, which ends cycles.
  std::shared_ptr<Menu> m = it->second;
  Menus().menus.erase(it);
  for (MenuItem& item : m->items)
    if (item.sub) DestroyTree(item.sub, depth + 1);
}

MenuItem MakeItem(UINT flags, UINT_PTR id, const void* text, bool wide) {
  MenuItem item;
  // These bits say how the call addresses or edits an item. They are not part of the item, so they
  // are not stored.
  item.flags = flags & ~(MF_BYPOSITION | MF_APPEND | MF_DELETE | MF_REMOVE | MF_CHANGE);
  if (flags & MF_POPUP) {
    item.sub = reinterpret_cast<HMENU>(id);
    item.id = id;
  } else {
    item.id = id;
  }
  // For separators, bitmaps and owner-drawn items the text argument is not a string, so it must
  // not be read as one.
  if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && text)
    item.text = wide ? std::u16string(static_cast<LPCWSTR>(text)) : Utf8ToUtf16(AnsiToUtf8(static_cast<LPCSTR>(text)));
  return item;
}

BOOL InsertCore(HMENU handle, UINT position, UINT flags, UINT_PTR id, const void* text, bool wide, bool append) {
  std::lock_guard<std::mutex> guard(menusLock);
  Menu* m = Find(handle);
  if (!m) return SetLastError(ERROR_INVALID_MENU_HANDLE), FALSE;
  // The result is not needed, and m stays valid even if this adds a map entry, because the map
  // holds menus through shared pointers.
  if (flags & MF_POPUP) Find(reinterpret_cast<HMENU>(id));  // a loaded popup is taken over too
  MenuItem item = MakeItem(flags, id, text, wide);
  if (append) {
    m->items.push_back(std::move(item));
    return TRUE;
  }
  Menu* target = m;
  size_t index = m->items.size();
  // Position 0xFFFFFFFF skips the search and appends. Otherwise a command may be found in a nested
  // popup, and the new item then goes in front of it there.
  if (position != 0xFFFFFFFF && !Locate(handle, position, flags, &target, &index)) {
    if (!(flags & MF_BYPOSITION)) return SetLastError(ERROR_MENU_ITEM_NOT_FOUND), FALSE;
    // A position past the end appends: position 9 in a menu of three items inserts at index 3.
    // Locate leaves target untouched when it fails, so it is still the menu that was passed in.
    index = target->items.size();
  }
  target->items.insert(target->items.begin() + static_cast<ptrdiff_t>(index), std::move(item));
  return TRUE;
}

BOOL RemoveCore(HMENU handle, UINT position, UINT flags, bool destroy) {
  std::lock_guard<std::mutex> guard(menusLock);
  if (!Find(handle)) return SetLastError(ERROR_INVALID_MENU_HANDLE), FALSE;
  Menu* m;
  size_t index;
  if (!Locate(handle, position, flags, &m, &index)) return SetLastError(ERROR_MENU_ITEM_NOT_FOUND), FALSE;
  // Read before the erase, which destroys the item. DeleteMenu then destroys the popup tree, while
  // RemoveMenu leaves the popup's handle usable.
  HMENU sub = m->items[index].sub;
  m->items.erase(m->items.begin() + static_cast<ptrdiff_t>(index));
  if (destroy && sub) DestroyTree(sub);
  return TRUE;
}

template <class Char>
int MenuStringCore(HMENU handle, UINT item, Char* out, int capacity, UINT flags) {
  std::u16string text;
  {
    std::lock_guard<std::mutex> guard(menusLock);
    Menu* m;
    size_t index;
    if (!Locate(handle, item, flags, &m, &index)) return 0;
    // Copied so that the conversion and the write to the caller's buffer happen outside the lock.
    text = m->items[index].text;
  }
  if constexpr (sizeof(Char) == 1) {
    std::string a = Utf8ToAnsi(Utf16ToUtf8(text));
    // Without a buffer the full length is returned, excluding the terminator. The narrow form
    // counts bytes after conversion to ANSI, the wide form UTF-16 units.
    if (!out || capacity <= 0) return static_cast<int>(a.size());
    size_t n = std::min(a.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(out, a.data(), n);
    out[n] = 0;
    return static_cast<int>(n);
  } else {
    if (!out || capacity <= 0) return static_cast<int>(text.size());
    // One unit is kept for the terminator: "&Close" with a capacity of 4 yields "&Cl" and returns
    // 3.
    size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(out, text.data(), n * 2);
    out[n] = 0;
    return static_cast<int>(n);
  }
}

const std::vector<ACCEL>* AcceleratorsOf(HACCEL handle, std::vector<ACCEL>* storage) {
  if (const LoadedAccelerators* loaded = LookupLoadedAccelerators(handle)) {
    *storage = loaded->entries;
    // The entries are copied into the caller's storage, so the result stays valid without the lock
    // and while a command handler runs.
    return storage;
  }
  std::lock_guard<std::mutex> guard(menusLock);
  auto it = Menus().accelerators.find(reinterpret_cast<uintptr_t>(handle));
  if (it == Menus().accelerators.end()) return nullptr;
  *storage = it->second;
  return storage;
}

int TranslateAcceleratorCore(HWND hwnd, HACCEL table, LPMSG msg) {
  if (!msg || !hwnd) return 0;
  std::vector<ACCEL> storage;
  const std::vector<ACCEL>* entries = AcceleratorsOf(table, &storage);
  if (!entries) return SetLastError(ERROR_INVALID_ACCEL_HANDLE), 0;
  bool key = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
  bool chr = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
  if (!key && !chr) return 0;
  bool shift = GetKeyState(VK_SHIFT) < 0, control = GetKeyState(VK_CONTROL) < 0;
  bool alt = GetKeyState(VK_MENU) < 0 || msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSCHAR;
  for (const ACCEL& a : *entries) {
    bool virt = (a.fVirt & FVIRTKEY) != 0;
    // Virtual-key entries match only key-down messages, and character entries only character
    // messages.
    if (virt != key || a.key != static_cast<WORD>(msg->wParam)) continue;
    // Shift and Ctrl must match exactly, so an entry for Ctrl+S does not fire on Ctrl+Shift+S.
    // Character entries skip this test because the character already reflects those keys; Alt is
    // compared for both kinds.
    if (virt && (((a.fVirt & FSHIFT) != 0) != shift || ((a.fVirt & FCONTROL) != 0) != control)) continue;
    if (((a.fVirt & FALT) != 0) != alt) continue;
    // The high word 1 tells the window that the command came from an accelerator. The first
    // matching entry ends the search, and the message counts as translated whatever the handler
    // returns.
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
    return 1;
  }
  return 0;
}

HACCEL CreateAcceleratorCore(LPACCEL entries, int count) {
  if (!entries || count <= 0) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  std::lock_guard<std::mutex> guard(menusLock);
  uintptr_t h = Menus().next;
  Menus().next += 4;
  // The entries are copied, so the caller may free its array after the call.
  Menus().accelerators[h].assign(entries, entries + count);
  return reinterpret_cast<HACCEL>(h);
}

}  // namespace

void DropWindowMenus(LocalWindow& window) {
  std::lock_guard<std::mutex> guard(menusLock);
  // Both trees go under one lock, and clearing the fields afterwards keeps the window from holding
  // dead handles.
  if (window.systemMenu) DestroyTree(window.systemMenu);
  if (window.menu) DestroyTree(window.menu);
  window.systemMenu = window.menu = nullptr;
}

}  // namespace platform::user

using namespace platform;
using namespace platform::user;

HMENU WINAPI CreateMenu(void) {
  std::lock_guard<std::mutex> guard(menusLock);
  return NewMenu(false);
}
HMENU WINAPI CreatePopupMenu(void) {
  std::lock_guard<std::mutex> guard(menusLock);
  return NewMenu(true);
}
BOOL WINAPI DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> guard(menusLock);
  // Find also takes over a loaded menu that has not been used yet; DestroyTree looks only in the
  // map and would miss it.
  if (!Find(menu)) return SetLastError(ERROR_INVALID_MENU_HANDLE), FALSE;
  DestroyTree(menu);
  return TRUE;
}
BOOL WINAPI IsMenu(HMENU menu) {
  std::lock_guard<std::mutex> guard(menusLock);
  return Find(menu) != nullptr;
}

HMENU WINAPI GetSystemMenu(HWND hwnd, BOOL revert) {
  auto w = LocalWindowOf(hwnd);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  std::lock_guard<std::mutex> guard(menusLock);
  // Reverting only discards the window's copy and returns null. The next call without revert
  // builds the default items again.
  if (revert) {
    if (w->systemMenu) DestroyTree(w->systemMenu);
    w->systemMenu = nullptr;
    return nullptr;
  }
  if (!w->systemMenu) {
    w->systemMenu = NewMenu(true);
    Menu& m = *Menus().menus[reinterpret_cast<uintptr_t>(w->systemMenu)];
    m.items = {{0, SC_RESTORE, u"&Restore", nullptr},   {0, SC_MOVE, u"&Move", nullptr},
               {0, SC_SIZE, u"&Size", nullptr},         {0, SC_MINIMIZE, u"Mi&nimize", nullptr},
               {0, SC_MAXIMIZE, u"Ma&ximize", nullptr}, {MF_SEPARATOR, 0, u"", nullptr},
               {0, SC_CLOSE, u"&Close\tAlt+F4", nullptr}};
  }
  return w->systemMenu;
}
HMENU WINAPI GetMenu(HWND hwnd) {
  auto w = LocalWindowOf(hwnd);
  return w ? w->menu : nullptr;
}
BOOL WINAPI SetMenu(HWND hwnd, HMENU menu) {
  auto w = LocalWindowOf(hwnd);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  std::lock_guard<std::mutex> guard(menusLock);
  // The lookup takes over a loaded menu before it is attached, so DropWindowMenus can later find
  // it in the map. A null menu detaches the current one; the menu that was attached before is not
  // destroyed.
  if (menu && !Find(menu)) return SetLastError(ERROR_INVALID_MENU_HANDLE), FALSE;
  w->menu = menu;
  return TRUE;
}
// Nothing is drawn; the result says only whether the window exists.
BOOL WINAPI DrawMenuBar(HWND hwnd) { return IsWindow(hwnd); }
HMENU WINAPI GetSubMenu(HMENU menu, int pos) {
  std::lock_guard<std::mutex> guard(menusLock);
  Menu* m = Find(menu);
  if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return nullptr;
  return m->items[static_cast<size_t>(pos)].sub;
}
int WINAPI GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> guard(menusLock);
  Menu* m = Find(menu);
  if (!m) return SetLastError(ERROR_INVALID_MENU_HANDLE), -1;
  return static_cast<int>(m->items.size());
}
UINT WINAPI GetMenuItemID(HMENU menu, int pos) {
  std::lock_guard<std::mutex> guard(menusLock);
  Menu* m = Find(menu);
  if (!m || pos < 0 || static_cast<size_t>(pos) >= m->items.size()) return 0xFFFFFFFF;
  const MenuItem& it = m->items[static_cast<size_t>(pos)];
  // An entry that opens a popup has no command, so its stored handle value is not passed off as
  // one.
  return it.sub ? 0xFFFFFFFF : static_cast<UINT>(it.id);
}
UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> guard(menusLock);
  Menu* m;
  size_t index;
  if (!Locate(menu, item, flags, &m, &index)) return 0xFFFFFFFF;
  const MenuItem& it = m->items[index];
  if (it.sub) {
    Menu* sub = Find(it.sub);
    // For a popup the second byte carries its item count: a greyed entry opening three items gives
    // 0x311, from 0x300, MF_POPUP (0x10) and MF_GRAYED (0x01).
    return (sub ? static_cast<UINT>(sub->items.size()) << 8 : 0) | (it.flags & 0xFF) | MF_POPUP;
  }
  return it.flags & (kStateBits | MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW | MF_MENUBARBREAK | MF_MENUBREAK);
}
int WINAPI GetMenuStringA(HMENU m, UINT i, LPSTR s, int c, UINT f) { return MenuStringCore(m, i, s, c, f); }
int WINAPI GetMenuStringW(HMENU m, UINT i, LPWSTR s, int c, UINT f) { return MenuStringCore(m, i, s, c, f); }
BOOL WINAPI AppendMenuA(HMENU m, UINT f, UINT_PTR id, LPCSTR t) { return InsertCore(m, 0, f, id, t, false, true); }
BOOL WINAPI AppendMenuW(HMENU m, UINT f, UINT_PTR id, LPCWSTR t) { return InsertCore(m, 0, f, id, t, true, true); }
BOOL WINAPI InsertMenuA(HMENU m, UINT p, UINT f, UINT_PTR id, LPCSTR t) { return InsertCore(m, p, f, id, t, false, false); }
BOOL WINAPI InsertMenuW(HMENU m, UINT p, UINT f, UINT_PTR id, LPCWSTR t) { return InsertCore(m, p, f, id, t, true, false); }
static BOOL ModifyCore(HMENU handle, UINT position, UINT flags, UINT_PTR id, const void* text, bool wide) {
  std::lock_guard<std::mutex> guard(menusLock);
  Menu* m;
  size_t index;
  if (!Locate(handle, position, flags, &m, &index)) return SetLastError(ERROR_MENU_ITEM_NOT_FOUND), FALSE;
  // The item is replaced whole, so a check mark or greyed state is lost unless the new flags
  // repeat it.
  m->items[index] = MakeItem(flags, id, text, wide);
  return TRUE;
}
BOOL WINAPI ModifyMenuA(HMENU m, UINT p, UINT f, UINT_PTR id, LPCSTR t) { return ModifyCore(m, p, f, id, t, false); }
BOOL WINAPI ModifyMenuW(HMENU m, UINT p, UINT f, UINT_PTR id, LPCWSTR t) { return ModifyCore(m, p, f, id, t, true); }
BOOL WINAPI DeleteMenu(HMENU m, UINT p, UINT f) { return RemoveCore(m, p, f, true); }
BOOL WINAPI RemoveMenu(HMENU m, UINT p, UINT f) { return RemoveCore(m, p, f, false); }
BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard<std::mutex> guard(menusLock);
  Menu* m;
  size_t index;
  // The enable argument carries both the new state and MF_BYPOSITION, so it also serves as the
  // lookup flags. The result is the previous grey and disabled bits, with -1 for a missing item.
  if (!Locate(menu, item, enable, &m, &index)) return -1;
  UINT& flags = m->items[index].flags;
  UINT old = flags & (MF_GRAYED | MF_DISABLED);
  flags = (flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return static_cast<BOOL>(old);
}
DWORD WINAPI CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard<std::mutex> guard(menusLock);
  Menu* m;
  size_t index;
  if (!Locate(menu, item, check, &m, &index)) return 0xFFFFFFFF;
  UINT& flags = m->items[index].flags;
  DWORD old = flags & MF_CHECKED;
  flags = (flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

BOOL WINAPI TrackPopupMenu(HMENU menu, UINT flags, int, int, int, HWND hwnd, const RECT*) {
  {
    std::lock_guard<std::mutex> guard(menusLock);
    if (!Find(menu)) return SetLastError(ERROR_INVALID_MENU_HANDLE), FALSE;
  }
  if (!IsWindow(hwnd)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  if (!(flags & TPM_NONOTIFY)) {
    // Sent before the choice is checked, so that a window which enables or greys items on
    // WM_INITMENUPOPUP affects whether the choice is accepted.
    SendMessageW(hwnd, WM_ENTERMENULOOP, TRUE, 0);
    SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  }
  UINT chosen = 0;
  if (Table* t = CurrentTable()) {
    TableLock lock(t);
    PopupScriptEntry* first = nullptr;
    // The lowest order number is the oldest entry, whatever slot it occupies.
    for (PopupScriptEntry& e : t->popups)
      if (e.used && (!first || e.order < first->order)) first = &e;
    if (first) {
      chosen = first->id;
      // The entry is used up even if the check below rejects its item. An id of 0 therefore acts
      // as closing the menu without a choice.
      first->used = 0;
    }
  }
  bool isSystem = false;
  if (chosen) {
    // A user can pick only an item that is there and enabled.
    std::lock_guard<std::mutex> guard(menusLock);
    Menu* m;
    size_t index;
    if (!Locate(menu, chosen, MF_BYCOMMAND, &m, &index) || (m->items[index].flags & (MF_GRAYED | MF_DISABLED)))
      chosen = 0;
    auto w = LocalWindowOf(hwnd);
    // Commands from the window's own system menu must arrive as WM_SYSCOMMAND instead of
    // WM_COMMAND.
    isSystem = w && w->systemMenu == menu;
  }
  if (!(flags & TPM_NONOTIFY)) SendMessageW(hwnd, WM_EXITMENULOOP, TRUE, 0);
  // With TPM_RETURNCMD the command is returned and not posted, and 0 means nothing was chosen.
  // Without it the command is posted and TRUE is returned even when nothing was chosen.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen) PostMessageW(hwnd, isSystem ? WM_SYSCOMMAND : WM_COMMAND, chosen, 0);
  return TRUE;
}

int WINAPI TranslateAcceleratorA(HWND h, HACCEL a, LPMSG m) { return TranslateAcceleratorCore(h, a, m); }
int WINAPI TranslateAcceleratorW(HWND h, HACCEL a, LPMSG m) { return TranslateAcceleratorCore(h, a, m); }
HACCEL WINAPI CreateAcceleratorTableA(LPACCEL a, int n) { return CreateAcceleratorCore(a, n); }
HACCEL WINAPI CreateAcceleratorTableW(LPACCEL a, int n) { return CreateAcceleratorCore(a, n); }

namespace platform::user::automation {

bool ScriptPopupMenu(UINT id) {
  Table* t = CurrentTable();
  if (!t) return false;
  TableLock lock(t);
  for (PopupScriptEntry& e : t->popups)
    if (!e.used) {
      e.used = 1;
      e.id = id;
      // The running number keeps choices in the order they were scripted although slots are
      // reused: if slot 0 is consumed and refilled while slot 1 waits, slot 1 is still answered
      // first. False means there is no table or no free slot.
      e.order = t->nextOrder++;
      return true;
    }
  return false;
}

void ClearPopupMenuScript() {
  Table* t = CurrentTable();
  if (!t) return;
  TableLock lock(t);
  // Freeing the slots is enough, because used alone decides whether an entry counts; nextOrder
  // keeps running.
  for (PopupScriptEntry& e : t->popups) e.used = 0;
}

}  // namespace platform::user::automation

// Window classes and windows: creation and destruction, styles, placement, text, longs, the
// machine-wide queries (EnumWindows, FindWindow, GetClassName, GetWindowThreadProcessId).
#include <algorithm>
#include <cstring>
#include <mutex>

#include "kernel32/named_objects.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"
#include "user32/window_manager.h"

namespace platform::user {
namespace {

// Implements window classes and windows on top of two stores: the process's own records and
// classes behind localLock, and the machine's shared entries behind TableLock. The A and W entry
// points turn names and text into one internal form and hand over to common helpers. Creation
// writes the shared entry, then the local record, and only then sends messages; Unlink takes both
// halves away again. The two locks are not held together, and messages and callbacks run with
// neither held, because a window procedure may call straight back into these functions.
std::mutex localLock;  // guards Local()
struct LocalState {
  std::map<uint32_t, std::shared_ptr<LocalWindow>> windows;
  std::vector<std::shared_ptr<WindowClass>> classes;
  // Application and system classes draw from this one counter, and unregistering a class does not
  // give its atom back.
  ATOM nextAtom = 0xC000;
};
// Callers hold localLock while they use the result. The state is allocated once and not freed, so
// code that still runs during process exit finds it intact.
LocalState& Local() {
  static auto* state = new LocalState;
  return *state;
}

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kCaption = 19;

// A value below 0x10000 is an integer passed in place of a string pointer. Null counts as atom 0
// too, so callers that must tell a missing name apart check for null first.
bool IsAtom(const void* name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

// A class given by name or atom.
struct ClassKey {
  // Selects which of the next two fields is meaningful: value when true, name when false.
  bool atom = false;
  ATOM value = 0;
  std::u16string name;
};
ClassKey KeyA(LPCSTR name) {
  ClassKey k;
  if (IsAtom(name)) {
    k.atom = true;
    k.value = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
  } else {
    // Names are held as UTF-16 whichever entry point they came through, so a class registered with
    // the A function is found by the W one and the other way round.
    k.name = Utf8ToUtf16(AnsiToUtf8(name));
  }
  return k;
}
ClassKey KeyW(LPCWSTR name) {
  ClassKey k;
  if (IsAtom(name)) {
    k.atom = true;
    k.value = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
  } else {
    k.name = name;
  }
  return k;
}
bool Matches(const WindowClass& c, const ClassKey& k) {
  return k.atom ? c.atom == k.value : NamesEqual(Utf16ToUtf8(c.name), Utf16ToUtf8(k.name));
}

// Lock held. A class of the module, else one of any module (a window is often created with the
// instance of a DLL other than the one that registered its class), else a system class.
std::shared_ptr<WindowClass> FindClass(const ClassKey& key, HINSTANCE instance) {
  std::shared_ptr<WindowClass> any;
  for (auto& c : Local().classes) {
    if (!Matches(*c, key)) continue;
    if (c->instance == instance) return c;
    // Remembers the fallback while the search for an exact instance goes on. The first application
    // class replaces a system class found earlier, but a later application class does not replace
    // the first.
    if (!any || (any->system && !c->system)) any = c;
  }
  return any;
}

// Gives the border width per side and the caption height. WS_CAPTION consists of two bits,
// WS_BORDER and WS_DLGFRAME, so it must be compared as a whole: WS_BORDER alone gives a border of
// 1 and no caption. WS_OVERLAPPEDWINDOW gives border 4 and caption 19.
void Frame(uint32_t style, uint32_t exStyle, int* border, int* caption) {
  int b = 0;
  if (style & WS_THICKFRAME) b = 4;
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) b = 3;
  else if (style & WS_BORDER) b = 1;
  // The edge styles add to the frame chosen above: a thick frame with a client edge comes to 4 + 2
  // = 6 on each side.
  if (exStyle & WS_EX_CLIENTEDGE) b += 2;
  if (exStyle & WS_EX_STATICEDGE) b += 1;
  *border = b;
  *caption = (style & WS_CAPTION) == WS_CAPTION ? kCaption : 0;
}

// Lock held: the screen position of a window's client area.
POINT ClientOrigin(Table* table, const WindowEntry& e) {
  int border, caption;
  Frame(e.style, e.exStyle, &border, &caption);
  // Positions are relative to the parent's client area, so the parents' origins are added up by
  // recursion. A top-level window at (100, 50) with border 4 and caption 19 has its client origin
  // at (104, 73); a borderless child at (10, 10) in it has (114, 83). A parent that is gone ends
  // the sum.
  POINT p{e.x + border, e.y + border + caption};
  if (e.parent && e.parent != kMessageParent) {
    if (WindowEntry* parent = FindWindowEntry(table, e.parent)) {
      POINT o = ClientOrigin(table, *parent);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

// Lock held. Adds the parent's client origin but not the window's own frame, since the rectangle
// includes that frame. With the parent's client origin at (104, 73), a 50 x 20 child at (10, 10)
// covers (114, 83) to (164, 103).
RECT ScreenRect(Table* table, const WindowEntry& e) {
  POINT o{0, 0};
  if (e.parent && e.parent != kMessageParent)
    if (WindowEntry* parent = FindWindowEntry(table, e.parent)) o = ClientOrigin(table, *parent);
  return RECT{o.x + e.x, o.y + e.y, o.x + e.x + e.cx, o.y + e.y + e.cy};
}

void CopyTruncated(char* to, size_t capacity, const std::string& from) {
  // Capacity must be at least 1, as one byte is kept for the terminator. With capacity 4, "ab"
  // followed by a two-byte character is 4 bytes long: n starts at 3, byte 3 is a continuation
  // byte, and n steps back to 2, which leaves "ab".
  size_t n = std::min(from.size(), capacity - 1);
  // Never cut a UTF-8 sequence in two.
  while (n > 0 && n < from.size() && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80) --n;
  std::memcpy(to, from.data(), n);
  to[n] = 0;
}

Table* TableOrFail() {
  Table* t = CurrentTable();
  if (!t) SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  return t;
}

// A snapshot of one window's shared entry.
bool Snapshot(HWND hwnd, WindowEntry* out) {
  uint32_t h = HandleValue(hwnd);
  if (h == kDesktopHandle) {
    // The desktop has no slot in the table, so its entry is made up here: a visible, frameless
    // window of the screen's size with no parent, owner, process or thread.
    std::memset(out, 0, sizeof *out);
    out->handle = kDesktopHandle;
    out->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    out->cx = kScreenWidth;
    out->cy = kScreenHeight;
    std::strcpy(out->className, "#32769");
    return true;
  }
  Table* t = CurrentTable();
  if (!t) return false;
  // The entry is copied out under the lock, so callers can read it at leisure and send messages.
  // The copy may be out of date by then, and changes to it do not reach the table; UpdateEntry is
  // the way to write.
  TableLock lock(t);
  WindowEntry* e = FindWindowEntry(t, h);
  if (!e) return false;
  *out = *e;
  return true;
}

bool SnapshotOrFail(HWND hwnd, WindowEntry* out) {
  if (Snapshot(hwnd, out)) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

// Runs f on the live entry with the table lock held. The mutex is not recursive, so f must stay
// with plain field changes and must not send messages or call anything that takes a TableLock. The
// desktop handle finds no entry here, so it cannot be changed.
template <class F>
bool UpdateEntry(HWND hwnd, F&& f) {
  Table* t = CurrentTable();
  if (!t) return false;
  TableLock lock(t);
  WindowEntry* e = FindWindowEntry(t, HandleValue(hwnd));
  if (!e) return false;
  f(*e);
  return true;
}

// Lock held: the children of `parent` (0: top-level windows, kMessageParent: message-only) in Z
// order, topmost first.
std::vector<uint32_t> Siblings(Table* t, uint32_t parent) {
  // The pointers are good only while the lock is held, which is why the result is a list of
  // handles.
  std::vector<WindowEntry*> list;
  for (WindowEntry& e : t->windows)
    if (e.handle && e.parent == parent && EntryAlive(t, e)) list.push_back(&e);
  std::sort(list.begin(), list.end(), [](const WindowEntry* a, const WindowEntry* b) {
    bool ta = (a->exStyle & WS_EX_TOPMOST) != 0, tb = (b->exStyle & WS_EX_TOPMOST) != 0;
    if (ta != tb) return ta;
    // The order key is compared as a signed number because creation gives children negative keys.
    // Children made with counters 5 and 6 hold -5 and -6, so the older one sorts nearer the top,
    // while among top-level windows the newer one does.
    return static_cast<int64_t>(a->zorder) > static_cast<int64_t>(b->zorder);
  });
  std::vector<uint32_t> handles;
  handles.reserve(list.size());
  for (WindowEntry* e : list) handles.push_back(e->handle);
  return handles;
}

// Takes the lock itself, so it must not be called with a TableLock held. A returned window may be
// gone by the time it is used, and callers have to allow for that.
std::vector<uint32_t> SiblingsOf(uint32_t parent) {
  Table* t = CurrentTable();
  if (!t) return {};
  TableLock lock(t);
  return Siblings(t, parent);
}

bool NotifyShow(HWND hwnd, bool show) {
  SendMessageW(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  return true;
}

void SendSizeAndMove(HWND hwnd) {
  int cx = 0, cy = 0;
  ClientSize(hwnd, &cx, &cy);
  WindowEntry e;
  // One copy serves both messages: WM_MOVE reports the position from before WM_SIZE was sent,
  // whatever the handler of WM_SIZE does.
  if (!Snapshot(hwnd, &e)) return;
  UINT kind = (e.style & WS_MINIMIZE) ? SIZE_MINIMIZED : (e.style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
  SendMessageW(hwnd, WM_SIZE, kind, MAKELPARAM(cx, cy));
  int border, caption;
  Frame(e.style, e.exStyle, &border, &caption);
  // WM_MOVE carries the client area's corner in the parent's coordinates, not the window's corner:
  // a window at (44, 44) with border 4 and caption 19 reports (48, 67). Each coordinate is cut to
  // 16 bits.
  SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(e.x + border, e.y + border + caption));
}

HWND CreateWindowCore(DWORD exStyle, const ClassKey& key, const std::u16string& title, bool hasTitle, DWORD style,
                      int x, int y, int cx, int cy, HWND parentWnd, HMENU menu, HINSTANCE instance, LPVOID param,
                      bool unicode, LPCSTR classA, LPCSTR titleA, LPCWSTR classW, LPCWSTR titleW) {
  std::shared_ptr<WindowClass> cls;
  {
    std::lock_guard<std::mutex> guard(localLock);
    cls = FindClass(key, instance);
    // Counted before the window exists, so that UnregisterCore refuses to remove the class while
    // creation is under way.
    if (cls) cls->windows++;
  }
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // Undoes the count on the exits before the local record is stored. After that point Unlink
  // lowers it, so calling this as well would count the window out twice.
  auto release = [&] {
    std::lock_guard<std::mutex> guard(localLock);
    cls->windows--;
  };
  uint32_t parent = 0, owner = 0;
  uint32_t given = HandleValue(parentWnd);
  if (parentWnd == HWND_MESSAGE) {
    parent = kMessageParent;
  } else if (style & WS_CHILD) {
    if (!given) {
      release();
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    // A child of the desktop is stored with parent 0, the same as a top-level window.
    if (given != kDesktopHandle) parent = given;
  } else if (given && given != kDesktopHandle) {
    // An owner is raised to its top-level window: a popup created with a button in a dialog as its
    // parent argument is owned by the dialog.
    owner = HandleValue(GetAncestor(parentWnd, GA_ROOT));
    // A handle that is not a window has no ancestor. Keeping it as the owner lets the IsWindow
    // check below fail the creation with the right error.
    if (!owner) owner = given;
  }
  if ((parent && parent != kMessageParent) || owner) {
    if (!IsWindow(ToHwnd(parent ? parent : owner))) {
      release();
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  }
  bool topOverlapped = !(style & (WS_CHILD | WS_POPUP));
  // A default x replaces y as well, and a default cx replaces cy, whatever the caller passed for
  // them. Only windows that are neither child nor popup get a real default place and size.
  if (x == CW_USEDEFAULT) {
    x = topOverlapped ? 44 : 0;
    y = topOverlapped ? 44 : 0;
  }
  if (cx == CW_USEDEFAULT) {
    cx = topOverlapped ? 640 : 0;
    cy = topOverlapped ? 480 : 0;
  }
  // Must follow the default handling, because CW_USEDEFAULT is itself a negative number and would
  // be turned into 0 here.
  if (cx < 0) cx = 0;
  if (cy < 0) cy = 0;
  Table* t = TableOrFail();
  // The creating thread receives the window's messages: it needs a queue now.
  if (!t || !CurrentQueue()) {
    release();
    return nullptr;
  }
  uint32_t handle = 0;
  ProcessId self = SelfProcess();
  {
    TableLock lock(t);
    for (size_t i = 0; i < kMaxWindows && !handle; ++i) {
      WindowEntry& e = t->windows[i];
      // EntryAlive clears the handle of an entry whose process has died, so such a slot is taken
      // over at once.
      if (e.handle && EntryAlive(t, e)) continue;
      std::memset(&e, 0, sizeof e);
      // The generation runs from 1 to 0x7FFF and then starts over at 1, so a handle's high half is
      // never 0 and its top bit stays clear. A fresh table starts at 1, so its first window, in
      // slot 0, gets 0x00020020. A slot that is used again gets a different handle.
      t->generation = (t->generation % 0x7FFF) + 1;
      e.handle = (t->generation << 16) | static_cast<uint32_t>(i + 0x20);
      e.pid = self.pid;
      e.start = self.start;
      e.tid = CurrentTid();
      // The window starts hidden even when WS_VISIBLE was asked for. ShowWindow at the end of
      // creation sets the bit, and it must find the window hidden to send WM_SHOWWINDOW and
      // invalidate it.
      e.style = style & ~WS_VISIBLE;
      e.exStyle = exStyle;
      e.parent = parent;
      e.owner = owner;
      e.x = x;
      e.y = y;
      e.cx = cx;
      e.cy = cy;
      uint64_t z = t->nextZ++;
      // Negating the counter puts each new child or message-only window below its earlier
      // siblings, while a new top-level window goes above the others.
      e.zorder = parent ? static_cast<uint64_t>(-static_cast<int64_t>(z)) : z;
      // For a child the menu argument carries its control id; for other windows it is a real menu
      // and goes into the local record below.
      e.id = (style & WS_CHILD) ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(menu)) : 0;
      CopyTruncated(e.className, kClassNameBytes, Utf16ToUtf8(cls->name));
      CopyTruncated(e.title, kTitleBytes, Utf16ToUtf8(title));
      handle = e.handle;
    }
  }
  if (!handle) {
    release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto window = std::make_shared<LocalWindow>();
  window->handle = handle;
  window->tid = CurrentTid();
  window->cls = cls;
  // The procedure is copied from the class, so a later change to the class affects windows created
  // after it and leaves this one alone.
  window->proc = cls->proc;
  window->unicode = cls->unicode;
  window->instance = instance;
  window->extra.assign(static_cast<size_t>(std::max(cls->wndExtra, 0)), 0);
  window->text = title;
  if (!(style & WS_CHILD)) window->menu = menu;
  {
    std::lock_guard<std::mutex> guard(localLock);
    // From here on CallProcedure can reach the window, and a failed creation has to go through
    // DestroyWindow so that both records and the class count are cleaned up.
    Local().windows[handle] = window;
  }
  HWND hwnd = ToHwnd(handle);

  if (!(style & WS_CHILD)) {
    MINMAXINFO mmi{};
    // Defaults that the procedure may change in WM_GETMINMAXINFO: the maximised size is the
    // screen, the largest tracking size is 12 pixels more each way, and the smallest is 112 x 27.
    mmi.ptMaxSize = {kScreenWidth, kScreenHeight};
    mmi.ptMaxTrackSize = {kScreenWidth + 12, kScreenHeight + 12};
    mmi.ptMinTrackSize = {112, 27};
    CallProcedure(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi), true);
    // The creation size is kept within the tracking size the window asks for.
    int ncx = std::clamp(cx, std::min<int>(mmi.ptMinTrackSize.x, cx), std::max<int>(mmi.ptMaxTrackSize.x, 0));
    // The lower bound is the smaller of the minimum and the requested size, so this can shrink a
    // window but does not enlarge one. With the defaults a height of 20 stays 20, although the
    // minimum is 27, and a height of 900 becomes 780.
    int ncy = std::clamp(cy, std::min<int>(mmi.ptMinTrackSize.y, cy), std::max<int>(mmi.ptMaxTrackSize.y, 0));
    if (ncx != cx || ncy != cy) UpdateEntry(hwnd, [&](WindowEntry& e) { e.cx = ncx, e.cy = ncy; });
    cx = ncx;
    cy = ncy;
  }
  // The initialisers follow the structure's field order, which has cy before cx and y before x.
  // Both forms are built because the class's procedure may use the other character set than the
  // caller.
  CREATESTRUCTA csA{param, instance, menu, parentWnd, cy, cx, y, x, static_cast<LONG>(style), nullptr, nullptr, exStyle};
  CREATESTRUCTW csW{param, instance, menu, parentWnd, cy, cx, y, x, static_cast<LONG>(style), nullptr, nullptr, exStyle};
  // Declared outside the branches because the structures point into these strings, which must live
  // until WM_CREATE has returned.
  std::string titleAnsi, classAnsi;
  std::u16string classWide;
  if (unicode) {
    // The side that matches the caller gets the caller's own pointers and the other side gets
    // converted copies. A window created without a title shows a null name, not an empty one.
    csW.lpszName = hasTitle ? titleW : nullptr;
    csW.lpszClass = classW;
    titleAnsi = Utf8ToAnsi(Utf16ToUtf8(title));
    csA.lpszName = hasTitle ? titleAnsi.c_str() : nullptr;
    // An atom is passed on unchanged, as it is a number and there is no text to convert.
    if (IsAtom(classW)) {
      csA.lpszClass = reinterpret_cast<LPCSTR>(classW);
    } else {
      classAnsi = Utf8ToAnsi(Utf16ToUtf8(classW));
      csA.lpszClass = classAnsi.c_str();
    }
  } else {
    csA.lpszName = hasTitle ? titleA : nullptr;
    csA.lpszClass = classA;
    csW.lpszName = hasTitle ? title.c_str() : nullptr;
    if (IsAtom(classA)) {
      csW.lpszClass = reinterpret_cast<LPCWSTR>(classA);
    } else {
      classWide = Utf8ToUtf16(AnsiToUtf8(classA));
      csW.lpszClass = classWide.c_str();
    }
  }
  // The structure is chosen by the window's own character set, and the same flag is passed as the
  // caller's, so CallProcedure hands it over without conversion.
  LPARAM csParam = window->unicode ? reinterpret_cast<LPARAM>(&csW) : reinterpret_cast<LPARAM>(&csA);
  // The two messages refuse creation in different ways: WM_NCCREATE by returning 0, WM_CREATE by
  // returning -1. WM_CREATE is not sent after a refused WM_NCCREATE.
  bool ok = CallProcedure(hwnd, WM_NCCREATE, 0, csParam, window->unicode) != 0;
  if (ok) ok = CallProcedure(hwnd, WM_CREATE, 0, csParam, window->unicode) != -1;
  if (!ok) {
    DestroyWindow(hwnd);
    // Set after DestroyWindow, whose own calls may change the last error.
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (!IsWindow(hwnd)) return nullptr;  // destroyed by its own WM_CREATE
  SendSizeAndMove(hwnd);
  // Showing comes after WM_SIZE and WM_MOVE, so the procedure knows its size before it is told
  // that it becomes visible.
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  // The parent hears of the child last, when it is fully set up. The low word of wParam is
  // WM_CREATE and the high word is the child's id, cut to 16 bits.
  if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY) && parent && parent != kMessageParent)
    SendMessageW(ToHwnd(parent), WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, reinterpret_cast<uintptr_t>(menu)),
                 static_cast<LPARAM>(handle));
  return hwnd;
}

// Removes a window's records (both halves).
void Unlink(uint32_t handle) {
  std::shared_ptr<LocalWindow> window;
  {
    std::lock_guard<std::mutex> guard(localLock);
    auto it = Local().windows.find(handle);
    if (it != Local().windows.end()) {
      // Keeps the record alive after it leaves the map, because DropWindowMenus needs it further
      // down, outside the lock.
      window = it->second;
      Local().windows.erase(it);
      // Tied to finding the local record, so unlinking the same handle again does not lower the
      // count a second time.
      if (window->cls) window->cls->windows--;
    }
  }
  if (Table* t = CurrentTable()) {
    TableLock lock(t);
    // Clearing the handle is what frees the slot; the other fields stay until CreateWindowCore
    // wipes them for the next window.
    if (WindowEntry* e = FindWindowEntry(t, handle)) e->handle = 0;
    if (t->foreground == handle) t->foreground = 0;
  }
  DropWindowMessages(handle);
  if (window) DropWindowMenus(*window);
  gdi::ReleaseWindowSurface(ToHwnd(handle));
}

// Capacity counts characters of the output type and includes the terminator; the result does not
// count it. Copying "hello" with capacity 4 stores "hel" and returns 3. For char output the text
// is converted to ANSI first and cut by bytes.
template <class Char>
int CopyText(const std::u16string& text, Char* out, int capacity) {
  if (!out || capacity <= 0) return 0;
  if constexpr (sizeof(Char) == 1) {
    std::string a = Utf8ToAnsi(Utf16ToUtf8(text));
    size_t n = std::min(a.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(out, a.data(), n);
    out[n] = 0;
    return static_cast<int>(n);
  } else {
    size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(out, text.data(), n * sizeof(Char));
    out[n] = 0;
    return static_cast<int>(n);
  }
}

ATOM RegisterCore(UINT style, WNDPROC proc, int clsExtra, int wndExtra, HINSTANCE instance, HICON icon,
                  HCURSOR cursor, HBRUSH background, const void* menuName, bool menuWide, const ClassKey& key,
                  HICON iconSmall, bool unicode) {
  // A name that is an atom is refused, and that covers a null name as well, since KeyA and KeyW
  // turn null into atom 0.
  if (!proc || key.atom || key.name.empty() || clsExtra < 0 || wndExtra < 0 || clsExtra > 40000 ||
      wndExtra > 40000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(localLock);
  // A name is taken when the same module already registered it, or, for a CS_GLOBALCLASS
  // registration, when another module did. System classes do not count, so an application may
  // register a class under a system class's name.
  for (auto& c : Local().classes)
    if (Matches(*c, key) && (c->instance == instance || (style & CS_GLOBALCLASS)) && !c->system) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  auto cls = std::make_shared<WindowClass>();
  cls->name = key.name;
  cls->atom = Local().nextAtom++;
  cls->style = style;
  cls->proc = proc;
  cls->unicode = unicode;
  cls->wndExtra = wndExtra;
  cls->instance = instance;
  cls->icon = icon;
  cls->iconSmall = iconSmall;
  cls->cursor = cursor;
  cls->background = background;
  // These bytes belong to the class and are shared by its windows, unlike wndExtra, which only
  // gives the size of the block each window gets for itself.
  cls->extra.assign(static_cast<size_t>(clsExtra), 0);
  if (menuName) {
    // A small value is a resource id and is kept as a number; a string is copied, so the caller's
    // buffer need not outlive the call.
    if (IsAtom(menuName)) cls->menuId = reinterpret_cast<uintptr_t>(menuName);
    else cls->menuName = menuWide ? std::u16string(static_cast<LPCWSTR>(menuName))
                                  : Utf8ToUtf16(AnsiToUtf8(static_cast<LPCSTR>(menuName)));
  }
  Local().classes.push_back(cls);
  return cls->atom;
}

BOOL UnregisterCore(const ClassKey& key, HINSTANCE instance) {
  std::lock_guard<std::mutex> guard(localLock);
  auto& classes = Local().classes;
  for (auto it = classes.begin(); it != classes.end(); ++it) {
    if (!Matches(**it, key) || (*it)->system) continue;
    // A class with CS_GLOBALCLASS can be unregistered through another module's instance; other
    // classes need the instance that registered them.
    if ((*it)->instance != instance && !((*it)->style & CS_GLOBALCLASS)) continue;
    // The count includes windows still being created, so a class cannot disappear between its
    // lookup in CreateWindowCore and the window's first message.
    if ((*it)->windows > 0) {
      SetLastError(ERROR_CLASS_HAS_WINDOWS);
      return FALSE;
    }
    classes.erase(it);
    return TRUE;
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}

template <class WC>
BOOL ClassInfoCore(const ClassKey& key, HINSTANCE instance, WC* out, HICON* small) {
  std::lock_guard<std::mutex> guard(localLock);
  auto cls = FindClass(key, instance);
  if (!cls || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  out->style = cls->style;
  out->lpfnWndProc = cls->proc;
  out->cbClsExtra = static_cast<int>(cls->extra.size());
  out->cbWndExtra = cls->wndExtra;
  out->hInstance = cls->instance;
  out->hIcon = cls->icon;
  out->hCursor = cls->cursor;
  out->hbrBackground = cls->background;
  // The template serves both the A and the W structure, whose name fields differ in type, so no
  // name is filled in here. The callers put in the class name pointer they were given.
  out->lpszMenuName = nullptr;
  out->lpszClassName = nullptr;
  if (small) *small = cls->iconSmall;
  return TRUE;
}

ULONG_PTR ClassLong(HWND hwnd, int index, bool set, LONG_PTR value, size_t width) {
  auto w = LocalWindowOf(hwnd);
  if (!w) {
    // Class data lives only in the process that registered it. A window of another process exists
    // but cannot be read here, which is reported as denied access and not as a bad handle.
    SetLastError(IsWindow(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> guard(localLock);
  WindowClass& c = *w->cls;
  // Reads a field of any type as a number and, when setting, casts the new value to the field's
  // own type. The old value is returned either way, so getters and setters share the switch below.
  auto field = [&](auto& f) -> ULONG_PTR {
    ULONG_PTR old = (ULONG_PTR)(f);
    if (set) f = (std::remove_reference_t<decltype(f)>)(value);
    return old;
  };
  if (index >= 0) {
    // The whole access must fit: index 4 with width 8 needs at least 12 extra bytes.
    if (static_cast<size_t>(index) + width > c.extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    // Starts at zero so that a 4-byte read leaves the upper half clear.
    ULONG_PTR old = 0;
    std::memcpy(&old, c.extra.data() + index, width);
    if (set) std::memcpy(c.extra.data() + index, &value, width);
    return old;
  }
  switch (index) {
    case GCLP_HICON: return field(c.icon);
    case GCLP_HICONSM: return field(c.iconSmall);
    case GCLP_HCURSOR: return field(c.cursor);
    case GCLP_HBRBACKGROUND: return field(c.background);
    // Windows copy the procedure when they are created, so setting it here does not change those
    // that already exist.
    case GCLP_WNDPROC: return field(c.proc);
    case GCLP_HMODULE: return field(c.instance);
    case GCL_STYLE: return field(c.style);
    // The two sizes and the atom can be read but not changed: a set call returns the value and
    // leaves it as it was.
    case GCL_CBWNDEXTRA: return static_cast<ULONG_PTR>(c.wndExtra);
    case GCL_CBCLSEXTRA: return c.extra.size();
    case GCW_ATOM: return c.atom;
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

// Reads or replaces one window value and returns the old one. Style, extended style, id and owner
// are in the shared table and work for windows of other processes; the rest is in the local record
// and works only in the owning process.
LONG_PTR WindowLong(HWND hwnd, int index, bool set, LONG_PTR value, size_t width, bool unicode) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return 0;
  switch (index) {
    case GWL_STYLE:
      if (set) {
        // WS_VISIBLE set this way changes only the flag, as on Windows.
        UpdateEntry(hwnd, [&](WindowEntry& x) { x.style = static_cast<uint32_t>(value); });
        // Sent after the entry is written, so a handler that asks for the style gets the new one.
        // The value returned below comes from the copy taken before the change.
        SendMessageW(hwnd, WM_STYLECHANGED, GWL_STYLE, 0);
      }
      return static_cast<LONG>(e.style);
    case GWL_EXSTYLE:
      if (set) UpdateEntry(hwnd, [&](WindowEntry& x) { x.exStyle = static_cast<uint32_t>(value); });
      return static_cast<LONG>(e.exStyle);
    case GWLP_ID:
      if (set) UpdateEntry(hwnd, [&](WindowEntry& x) { x.id = static_cast<uint32_t>(value); });
      return e.id;
    case GWLP_HWNDPARENT:
      // For a window that is not a child this index means the owner. For a child it reads the
      // parent, and setting it changes nothing here; SetParent does that.
      if (set && !(e.style & WS_CHILD)) UpdateEntry(hwnd, [&](WindowEntry& x) { x.owner = static_cast<uint32_t>(value); });
      return (e.style & WS_CHILD) ? e.parent : e.owner;
    default: break;
  }
  auto w = LocalWindowOf(hwnd);
  if (!w) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // Taken only now because the cases above lock the table and may send a message, whose handler
  // could need localLock itself.
  std::lock_guard<std::mutex> guard(localLock);
  if (index >= 0) {
    if (static_cast<size_t>(index) + width > w->extra.size()) {
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
    }
    LONG_PTR old = 0;
    // A 4-byte value is read through a LONG so that its sign is kept: stored bytes FF FF FF FF
    // come back as -1 and not as 4294967295.
    if (width == 4) {
      LONG v;
      std::memcpy(&v, w->extra.data() + index, 4);
      old = v;
    } else {
      std::memcpy(&old, w->extra.data() + index, width);
    }
    if (set) std::memcpy(w->extra.data() + index, &value, width);
    return old;
  }
  switch (index) {
    case GWLP_USERDATA: {
      LONG_PTR old = w->userData;
      if (set) w->userData = value;
      return old;
    }
    case GWLP_WNDPROC: {
      LONG_PTR old = reinterpret_cast<LONG_PTR>(w->proc);
      if (set) {
        w->proc = reinterpret_cast<WNDPROC>(value);
        // Whether the A or the W function installed the procedure decides which character set it
        // expects; CallProcedure converts text messages by this flag.
        w->unicode = unicode;
      }
      return old;
    }
    case GWLP_HINSTANCE: {
      LONG_PTR old = reinterpret_cast<LONG_PTR>(w->instance);
      if (set) w->instance = reinterpret_cast<HINSTANCE>(value);
      return old;
    }
    default: SetLastError(ERROR_INVALID_INDEX); return 0;
  }
}

struct FindQuery {
  // Separate flags are needed because an empty title is a condition of its own, while a null
  // argument means that any title will do.
  bool anyClass = true;
  ClassKey cls;
  bool anyTitle = true;
  std::string title;
};

HWND FindCore(uint32_t parent, HWND after, const FindQuery& q) {
  std::string className;
  if (!q.anyClass && q.cls.atom) {
    // The shared table stores class names and no atoms, so an atom is turned into its name through
    // this process's classes first. An atom that is not registered here finds nothing.
    std::lock_guard<std::mutex> guard(localLock);
    for (auto& c : Local().classes)
      if (c->atom == q.cls.value) className = Utf16ToUtf8(c->name);
    if (className.empty()) return nullptr;
  } else if (!q.anyClass) {
    className = Utf16ToUtf8(q.cls.name);
  }
  Table* t = CurrentTable();
  if (!t) return nullptr;
  TableLock lock(t);
  std::vector<uint32_t> list = Siblings(t, parent);
  size_t i = 0;
  // The search goes on behind this window, so passing the last result walks through the matches in
  // Z order. If it is not among the parent's children, the search fails at once.
  if (after) {
    auto it = std::find(list.begin(), list.end(), HandleValue(after));
    if (it == list.end()) return nullptr;
    i = static_cast<size_t>(it - list.begin()) + 1;
  }
  for (; i < list.size(); ++i) {
    WindowEntry* e = FindWindowEntry(t, list[i]);
    if (!e) continue;
    if (!q.anyClass && !NamesEqual(e->className, className)) continue;
    if (!q.anyTitle && !NamesEqual(e->title, q.title)) continue;
    return ToHwnd(e->handle);
  }
  return nullptr;
}

// Turns a parent argument into the table's form: null and the desktop both become 0, which stands
// for the top-level windows.
uint32_t FindParentArg(HWND parent) {
  if (parent == HWND_MESSAGE) return kMessageParent;
  uint32_t p = HandleValue(parent);
  return p == kDesktopHandle ? 0 : p;
}

BOOL EnumList(const std::vector<uint32_t>& list, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Works on a finished list with no lock held, so the callback may create or destroy windows.
  // Each handle is checked again just before its turn, and a callback that returns FALSE ends the
  // walk.
  for (uint32_t h : list)
    if (IsWindow(ToHwnd(h)) && !proc(ToHwnd(h), lParam)) return FALSE;
  return TRUE;
}

// Adds each child directly before its own descendants, topmost sibling first. Every level takes
// the lock anew, so the list is not one single moment's picture of the tree.
void Descendants(uint32_t parent, std::vector<uint32_t>* out) {
  for (uint32_t h : SiblingsOf(parent)) {
    out->push_back(h);
    Descendants(h, out);
  }
}

}  // namespace

// The returned pointer keeps the record alive even when the window is unlinked meanwhile. It does
// not protect the fields: those that can change are to be read and written under localLock.
std::shared_ptr<LocalWindow> LocalWindowOf(HWND hwnd) {
  std::lock_guard<std::mutex> guard(localLock);
  auto it = Local().windows.find(HandleValue(hwnd));
  return it == Local().windows.end() ? nullptr : it->second;
}

bool ClientSize(HWND hwnd, int* cx, int* cy) {
  *cx = *cy = 0;
  WindowEntry e;
  if (!Snapshot(hwnd, &e)) return false;
  // The border counts on both sides and the caption once: a 640 x 480 window with border 4 and
  // caption 19 has a client area of 632 x 453. A window smaller than its frame gives 0, not a
  // negative size.
  int border, caption;
  Frame(e.style, e.exStyle, &border, &caption);
  *cx = std::max(0, e.cx - 2 * border);
  *cy = std::max(0, e.cy - 2 * border - caption);
  return true;
}

bool TakeUpdate(HWND hwnd, RECT* update, bool* erase) {
  auto w = LocalWindowOf(hwnd);
  if (!w) return false;
  std::lock_guard<std::mutex> guard(localLock);
  // Reading and clearing happen under one lock, so an invalidation from another thread is either
  // part of this result or stays for the next paint.
  bool was = w->invalid;
  *update = was ? w->update : RECT{0, 0, 0, 0};
  *erase = w->erase;
  w->invalid = false;
  w->erase = false;
  return was;
}

HWND FindPaintWindow(HWND filter) {
  int32_t tid = CurrentTid();
  std::vector<uint32_t> candidates;
  {
    std::lock_guard<std::mutex> guard(localLock);
    for (auto& [h, w] : Local().windows)
      if (w->tid == tid && w->invalid && (!filter || HandleValue(filter) == h)) candidates.push_back(h);
  }
  // Visibility is tested after localLock is released, since it reads the shared table. Candidates
  // come in handle order, not Z order. A hidden window is passed over but keeps its update region
  // for when it is shown.
  for (uint32_t h : candidates)
    if (IsWindowVisible(ToHwnd(h))) return ToHwnd(h);
  return nullptr;
}

void DropThreadWindows(int32_t tid) {
  std::vector<uint32_t> mine;
  {
    std::lock_guard<std::mutex> guard(localLock);
    for (auto& [h, w] : Local().windows)
      if (w->tid == tid) mine.push_back(h);
  }
  // Works from a copied list because Unlink takes localLock itself and erases from the map that
  // was being walked.
  for (uint32_t h : mine) {
    DropWindowTimers(ToHwnd(h));
    Unlink(h);
  }
}

LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool callerUnicode) {
  auto w = LocalWindowOf(hwnd);
  if (!w || !w->proc) return 0;
  WNDPROC proc;
  bool unicode;
  {
    // The procedure and its character set are read together, so they belong to the same
    // subclassing, and the call is made without the lock because the procedure may use or destroy
    // its own window.
    std::lock_guard<std::mutex> guard(localLock);
    proc = w->proc;
    unicode = w->unicode;
  }
  if (unicode == callerUnicode) return proc(hwnd, message, wParam, lParam);
  // Text messages change character set on the way, as between ANSI and Unicode procedures.
  switch (message) {
    case WM_SETTEXT: {
      if (!lParam) break;
      if (callerUnicode) {
        // The converted string is a local that lives only until the procedure returns, so a
        // procedure has to copy the text to keep it.
        std::string a = Utf8ToAnsi(WideToUtf8(reinterpret_cast<LPCWSTR>(lParam)));
        return proc(hwnd, message, wParam, reinterpret_cast<LPARAM>(a.c_str()));
      }
      std::u16string u = Utf8ToUtf16(AnsiToUtf8(reinterpret_cast<LPCSTR>(lParam)));
      return proc(hwnd, message, wParam, reinterpret_cast<LPARAM>(u.c_str()));
    }
    case WM_GETTEXT: {
      if (!lParam || wParam == 0) break;
      if (callerUnicode) {
        // Allows two ANSI bytes for each wide character plus room for the terminator: a request
        // for 10 characters gets 22 bytes. CopyText then cuts the converted text to the caller's
        // real capacity and gives the count in the caller's units.
        std::vector<char> buf(wParam * 2 + 2, 0);
        proc(hwnd, message, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
        std::u16string u = Utf8ToUtf16(AnsiToUtf8(buf.data()));
        return CopyText(u, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
      }
      std::vector<char16_t> buf(wParam + 1, 0);
      proc(hwnd, message, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
      return CopyText(std::u16string(buf.data()), reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    }
    default: break;
  }
  return proc(hwnd, message, wParam, lParam);
}

void WakePaint(HWND hwnd) {
  WindowEntry e;
  // Only another thread has to be woken. The flag in its queue says why, and the signal follows
  // once the table lock is released, so that the woken thread can take it.
  if (!Snapshot(hwnd, &e) || e.tid == CurrentTid()) return;
  if (Table* t = CurrentTable()) {
    {
      TableLock lock(t);
      if (QueueEntry* q = FindQueue(t, e.tid)) q->paintPending.store(1);
    }
    SignalWaiters();
  }
}

// The text a window keeps (DefWindowProc's WM_SETTEXT / WM_GETTEXT).
void StoreWindowText(HWND hwnd, std::u16string text) {
  auto w = LocalWindowOf(hwnd);
  if (!w) return;
  // Converted before the text is moved into the record, because the string is no longer usable
  // afterwards.
  std::string utf8 = Utf16ToUtf8(text);
  {
    std::lock_guard<std::mutex> guard(localLock);
    w->text = std::move(text);
  }
  // The shared title is what other processes see. It is cut to 255 bytes, while the local record
  // keeps the whole text.
  UpdateEntry(hwnd, [&](WindowEntry& e) { CopyTruncated(e.title, kTitleBytes, utf8); });
}

std::u16string WindowText(HWND hwnd) {
  auto w = LocalWindowOf(hwnd);
  if (!w) return {};
  std::lock_guard<std::mutex> guard(localLock);
  return w->text;
}

bool SetWindowIcon(HWND hwnd, WPARAM which, HICON icon, HICON* old) {
  auto w = LocalWindowOf(hwnd);
  if (!w) return false;
  std::lock_guard<std::mutex> guard(localLock);
  // Any value other than ICON_SMALL selects the big icon, here and in WindowIcon, so the two agree
  // on the slot.
  HICON& slot = which == ICON_SMALL ? w->iconSmall : w->iconBig;
  *old = slot;
  slot = icon;
  return true;
}

HICON WindowIcon(HWND hwnd, WPARAM which) {
  auto w = LocalWindowOf(hwnd);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> guard(localLock);
  return which == ICON_SMALL ? w->iconSmall : w->iconBig;
}

// Hands out a pointer into the record itself, so it must not be kept beyond the window's life.
// Null means that the window is not one of this process.
HFONT* WindowFontSlot(HWND hwnd) {
  auto w = LocalWindowOf(hwnd);
  return w ? &w->font : nullptr;
}

HBRUSH ClassBackground(HWND hwnd) {
  auto w = LocalWindowOf(hwnd);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> guard(localLock);
  return w->cls->background;
}

// The system classes the window system itself uses.
void RegisterSystemClass(const char16_t* name, WNDPROC proc, int wndExtra) {
  std::lock_guard<std::mutex> guard(localLock);
  ClassKey key;
  key.name = name;
  // Makes repeated registration harmless: a class that already has the name, of whatever kind, is
  // left as it is.
  for (auto& c : Local().classes)
    if (Matches(*c, key)) return;
  auto cls = std::make_shared<WindowClass>();
  cls->name = name;
  cls->atom = Local().nextAtom++;
  cls->proc = proc;
  cls->unicode = true;
  cls->wndExtra = wndExtra;
  // This flag makes UnregisterCore pass the class over and lets an application register its own
  // class under the same name.
  cls->system = true;
  cls->style = CS_GLOBALCLASS;
  Local().classes.push_back(cls);
}

std::vector<uint32_t> TopLevelWindows() { return SiblingsOf(0); }

}  // namespace platform::user

using namespace platform;
using namespace platform::user;

ATOM WINAPI RegisterClassA(const WNDCLASSA* c) {
  if (!c) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  // The first false says that the menu name is an ANSI string; the last one marks the class as
  // ANSI, so its windows receive text messages in that form.
  return RegisterCore(c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance, c->hIcon, c->hCursor,
                      c->hbrBackground, c->lpszMenuName, false, KeyA(c->lpszClassName), nullptr, false);
}
ATOM WINAPI RegisterClassW(const WNDCLASSW* c) {
  if (!c) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  return RegisterCore(c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance, c->hIcon, c->hCursor,
                      c->hbrBackground, c->lpszMenuName, true, KeyW(c->lpszClassName), nullptr, true);
}
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* c) {
  // The size field must match exactly; a caller that forgot to fill it in is refused before any
  // other field is read.
  if (!c || c->cbSize != sizeof(WNDCLASSEXA)) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  return RegisterCore(c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance, c->hIcon, c->hCursor,
                      c->hbrBackground, c->lpszMenuName, false, KeyA(c->lpszClassName), c->hIconSm, false);
}
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* c) {
  if (!c || c->cbSize != sizeof(WNDCLASSEXW)) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  return RegisterCore(c->style, c->lpfnWndProc, c->cbClsExtra, c->cbWndExtra, c->hInstance, c->hIcon, c->hCursor,
                      c->hbrBackground, c->lpszMenuName, true, KeyW(c->lpszClassName), c->hIconSm, true);
}
BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE instance) {
  // Tested before KeyA, which would take null for atom 0 and report a missing class instead of a
  // bad argument.
  if (!name) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  return UnregisterCore(KeyA(name), instance);
}
BOOL WINAPI UnregisterClassW(LPCWSTR name, HINSTANCE instance) {
  if (!name) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  return UnregisterCore(KeyW(name), instance);
}
BOOL WINAPI GetClassInfoA(HINSTANCE instance, LPCSTR name, LPWNDCLASSA out) {
  if (!name) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  BOOL ok = ClassInfoCore(KeyA(name), instance, out, nullptr);
  if (ok) out->lpszClassName = name;
  return ok;
}
BOOL WINAPI GetClassInfoW(HINSTANCE instance, LPCWSTR name, LPWNDCLASSW out) {
  if (!name) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  BOOL ok = ClassInfoCore(KeyW(name), instance, out, nullptr);
  if (ok) out->lpszClassName = name;
  return ok;
}
BOOL WINAPI GetClassInfoExA(HINSTANCE instance, LPCSTR name, LPWNDCLASSEXA out) {
  if (!name || !out) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  // The shared helper fills the plain structure, and the extended one is then built from it with
  // its size, the caller's name pointer and the small icon.
  WNDCLASSA c{};
  HICON small = nullptr;
  if (!ClassInfoCore(KeyA(name), instance, &c, &small)) return FALSE;
  *out = WNDCLASSEXA{sizeof(WNDCLASSEXA), c.style, c.lpfnWndProc, c.cbClsExtra, c.cbWndExtra, c.hInstance,
                     c.hIcon, c.hCursor, c.hbrBackground, nullptr, name, small};
  return TRUE;
}
BOOL WINAPI GetClassInfoExW(HINSTANCE instance, LPCWSTR name, LPWNDCLASSEXW out) {
  if (!name || !out) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  WNDCLASSW c{};
  HICON small = nullptr;
  if (!ClassInfoCore(KeyW(name), instance, &c, &small)) return FALSE;
  *out = WNDCLASSEXW{sizeof(WNDCLASSEXW), c.style, c.lpfnWndProc, c.cbClsExtra, c.cbWndExtra, c.hInstance,
                     c.hIcon, c.hCursor, c.hbrBackground, nullptr, name, small};
  return TRUE;
}

int WINAPI GetClassNameA(HWND hwnd, LPSTR out, int capacity) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return 0;
  if (!out || capacity <= 0) return SetLastError(ERROR_INSUFFICIENT_BUFFER), 0;
  // The name comes from the shared entry, so this works for windows of other processes too. It is
  // at most 127 bytes of UTF-8 there.
  return CopyText(Utf8ToUtf16(e.className), out, capacity);
}
int WINAPI GetClassNameW(HWND hwnd, LPWSTR out, int capacity) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return 0;
  if (!out || capacity <= 0) return SetLastError(ERROR_INSUFFICIENT_BUFFER), 0;
  return CopyText(Utf8ToUtf16(e.className), out, capacity);
}
// The A and W forms are alike because none of these values is text. The Long functions use 4 bytes
// of the class's extra data and the LongPtr functions use 8.
DWORD WINAPI GetClassLongA(HWND h, int i) { return static_cast<DWORD>(ClassLong(h, i, false, 0, 4)); }
DWORD WINAPI GetClassLongW(HWND h, int i) { return static_cast<DWORD>(ClassLong(h, i, false, 0, 4)); }
DWORD WINAPI SetClassLongA(HWND h, int i, LONG v) { return static_cast<DWORD>(ClassLong(h, i, true, v, 4)); }
DWORD WINAPI SetClassLongW(HWND h, int i, LONG v) { return static_cast<DWORD>(ClassLong(h, i, true, v, 4)); }
ULONG_PTR WINAPI GetClassLongPtrA(HWND h, int i) { return ClassLong(h, i, false, 0, 8); }
ULONG_PTR WINAPI GetClassLongPtrW(HWND h, int i) { return ClassLong(h, i, false, 0, 8); }
ULONG_PTR WINAPI SetClassLongPtrA(HWND h, int i, LONG_PTR v) { return ClassLong(h, i, true, v, 8); }
ULONG_PTR WINAPI SetClassLongPtrW(HWND h, int i, LONG_PTR v) { return ClassLong(h, i, true, v, 8); }

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int cx,
                            int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  // An absent title becomes an empty string for the window's text, and the separate flag in the
  // call below remembers that it was null, for the creation structure.
  std::u16string title = windowName ? Utf8ToUtf16(AnsiToUtf8(windowName)) : std::u16string();
  return CreateWindowCore(exStyle, KeyA(className), title, windowName != nullptr, style, x, y, cx, cy, parent, menu,
                          instance, param, false, className, windowName, nullptr, nullptr);
}
HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int cx,
                            int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  std::u16string title = windowName ? std::u16string(windowName) : std::u16string();
  return CreateWindowCore(exStyle, KeyW(className), title, windowName != nullptr, style, x, y, cx, cy, parent, menu,
                          instance, param, true, nullptr, nullptr, className, windowName);
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e) || e.handle == kDesktopHandle) {
    if (e.handle == kDesktopHandle) SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto w = LocalWindowOf(hwnd);
  // Only the thread that created the window may destroy it, since the messages below are delivered
  // by calling the procedure directly on this thread.
  if (!w || w->tid != CurrentTid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(localLock);
    // A procedure that calls DestroyWindow again from WM_DESTROY gets success at once, and the
    // outer call finishes the work.
    if (w->destroying) return TRUE;
    w->destroying = true;
  }
  // Owned windows go first, then the window and its children from the top down.
  std::vector<uint32_t> owned;
  // The owned windows are only listed under the lock; destroying them sends messages and takes the
  // lock again.
  if (Table* t = CurrentTable()) {
    TableLock lock(t);
    for (WindowEntry& x : t->windows)
      if (x.handle && x.owner == e.handle && EntryAlive(t, x)) owned.push_back(x.handle);
  }
  for (uint32_t h : owned) {
    auto ow = LocalWindowOf(ToHwnd(h));
    // Owned windows of other threads are left alone, as this thread may not destroy them.
    if (ow && ow->tid == CurrentTid()) DestroyWindow(ToHwnd(h));
  }
  if (e.style & WS_VISIBLE) UpdateEntry(hwnd, [](WindowEntry& x) { x.style &= ~WS_VISIBLE; });
  if ((e.style & WS_CHILD) && !(e.exStyle & WS_EX_NOPARENTNOTIFY) && e.parent && e.parent != kMessageParent)
    SendMessageW(ToHwnd(e.parent), WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, e.id), static_cast<LPARAM>(e.handle));
  CallProcedure(hwnd, WM_DESTROY, 0, 0, true);
  // Listed only after WM_DESTROY, so children that the handler created or destroyed are taken into
  // account. The window gets WM_DESTROY before its children and WM_NCDESTROY after them, when they
  // are gone.
  std::vector<uint32_t> children = SiblingsOf(e.handle);
  for (uint32_t c : children) DestroyWindow(ToHwnd(c));
  CallProcedure(hwnd, WM_NCDESTROY, 0, 0, true);
  DropWindowTimers(hwnd);
  // The focus is given up while the handle is still valid; Unlink ends that.
  if (GetFocus() == hwnd) SetFocus(nullptr);
  Unlink(e.handle);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) {
  WindowEntry e;
  return Snapshot(hwnd, &e) ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
  WindowEntry e;
  // A window shows only if it and its ancestors all have WS_VISIBLE. The limit of 64 steps ends
  // the walk if parents form a loop, and the answer is then FALSE.
  for (int depth = 0; depth < 64; ++depth) {
    if (!Snapshot(hwnd, &e) || !(e.style & WS_VISIBLE)) return FALSE;
    if (!e.parent || e.parent == kMessageParent) return TRUE;
    hwnd = ToHwnd(e.parent);
  }
  return FALSE;
}
BOOL WINAPI IsWindowEnabled(HWND hwnd) {
  WindowEntry e;
  return Snapshot(hwnd, &e) && !(e.style & WS_DISABLED);
}
BOOL WINAPI IsIconic(HWND hwnd) {
  WindowEntry e;
  return Snapshot(hwnd, &e) && (e.style & WS_MINIMIZE);
}
BOOL WINAPI IsZoomed(HWND hwnd) {
  WindowEntry e;
  return Snapshot(hwnd, &e) && (e.style & WS_MAXIMIZE);
}
BOOL WINAPI IsChild(HWND parent, HWND hwnd) {
  WindowEntry e;
  for (int depth = 0; depth < 64 && Snapshot(hwnd, &e); ++depth) {
    // Each step up needs WS_CHILD, so the walk stops at the first top-level window and owners do
    // not count. The comparison is with the parent, so a window is not its own child.
    if (!(e.style & WS_CHILD) || !e.parent || e.parent == kMessageParent) return FALSE;
    if (e.parent == HandleValue(parent)) return TRUE;
    hwnd = ToHwnd(e.parent);
  }
  return FALSE;
}

BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return FALSE;
  bool wasVisible = (e.style & WS_VISIBLE) != 0;
  bool show = cmd != SW_HIDE;
  uint32_t style = e.style;
  // Works out the new minimised and maximised bits, which exclude each other. Commands not named
  // here, such as SW_SHOW, keep the present state and change only visibility.
  switch (cmd) {
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      style = (style | WS_MINIMIZE) & ~WS_MAXIMIZE;
      break;
    case SW_MAXIMIZE: style = (style | WS_MAXIMIZE) & ~WS_MINIMIZE; break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT: style &= ~(WS_MINIMIZE | WS_MAXIMIZE); break;
    default: break;
  }
  // WM_SHOWWINDOW goes out before the style is written, so its handler still sees the old
  // visibility. Nothing is sent when the visibility does not change.
  if (show && !wasVisible) NotifyShow(hwnd, true);
  if (!show && wasVisible) NotifyShow(hwnd, false);
  style = show ? (style | WS_VISIBLE) : (style & ~WS_VISIBLE);
  UpdateEntry(hwnd, [&](WindowEntry& x) { x.style = style; });
  // Follows the style change, because paint work is only found for windows that are visible.
  if (show && !wasVisible) InvalidateRect(hwnd, nullptr, TRUE);
  // Children are not activated, nor are windows shown by one of the commands that ask for no
  // activation. SetWindowPos relies on this when it shows a window with SW_SHOWNA.
  if (show && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE && !(e.style & WS_CHILD))
    SetActiveWindow(hwnd);
  return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return FALSE;
  bool wasDisabled = (e.style & WS_DISABLED) != 0;
  // Nothing to do when the window is already in the requested state: for a disabled window and
  // enable FALSE both sides are true. The result is whether the window was disabled before, not
  // whether the call succeeded.
  if (wasDisabled == !enable) return wasDisabled;
  UpdateEntry(hwnd, [&](WindowEntry& x) { x.style = enable ? (x.style & ~WS_DISABLED) : (x.style | WS_DISABLED); });
  // A disabled window must not keep the keyboard focus, so it is dropped before WM_ENABLE is sent.
  if (!enable && GetFocus() == hwnd) SetFocus(nullptr);
  SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return FALSE;
  bool moved = false, sized = false;
  {
    // Position, size and order change together under one lock; the flags collected here decide
    // which messages go out after it is released.
    Table* t = CurrentTable();
    TableLock lock(t);
    WindowEntry* w = FindWindowEntry(t, e.handle);
    if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
    if (!(flags & SWP_NOMOVE) && (w->x != x || w->y != y)) {
      w->x = x;
      w->y = y;
      moved = true;
    }
    // Negative sizes count as 0, both in the comparison and when stored, so asking for -5 on a
    // window of width 0 is no change and sends no WM_SIZE.
    if (!(flags & SWP_NOSIZE) && (w->cx != std::max(cx, 0) || w->cy != std::max(cy, 0))) {
      w->cx = std::max(cx, 0);
      w->cy = std::max(cy, 0);
      sized = true;
    }
    if (!(flags & SWP_NOZORDER)) {
      if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      if (after == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
      uint64_t z = t->nextZ++;
      if (after == HWND_BOTTOM) {
        // Twice the counter puts the window under siblings that hold the negative of an earlier
        // counter: with z = 10 it gets -20, below a child created at -9.
        w->zorder = static_cast<uint64_t>(-static_cast<int64_t>(z) * 2);
      } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        // A child needs a large positive key to rise above its siblings' negative ones; for a
        // top-level window the newest counter value is enough. Adding z in both cases lets the
        // latest raise win.
        w->zorder = w->parent ? static_cast<uint64_t>(INT64_MAX / 2) + z : z;
      } else if (WindowEntry* a = FindWindowEntry(t, HandleValue(after))) {
        // One less than the given window's key sorts this window below it. A handle that is no
        // longer a window leaves the order unchanged.
        w->zorder = a->zorder - 1;
      }
    }
  }
  // Shown without activation; the messages about size and position follow after the visibility
  // change.
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOWNA);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  if (moved || sized) {
    SendSizeAndMove(hwnd);
    if (sized && !(flags & SWP_NOREDRAW)) InvalidateRect(hwnd, nullptr, TRUE);
  }
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}
BOOL WINAPI BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  // The desktop is answered here because it has no entry that the lookup below could find.
  if (HandleValue(hwnd) == kDesktopHandle) {
    *rect = RECT{0, 0, kScreenWidth, kScreenHeight};
    return TRUE;
  }
  Table* t = CurrentTable();
  if (!t) return FALSE;
  TableLock lock(t);
  WindowEntry* e = FindWindowEntry(t, HandleValue(hwnd));
  if (!e) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  *rect = ScreenRect(t, *e);
  return TRUE;
}
BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
  if (!rect) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  int cx, cy;
  if (!ClientSize(hwnd, &cx, &cy)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  *rect = RECT{0, 0, cx, cy};
  return TRUE;
}
BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT p) {
  if (!p) return FALSE;
  // The desktop's client area starts at (0, 0), so the point is already in screen coordinates.
  if (HandleValue(hwnd) == kDesktopHandle) return TRUE;
  Table* t = CurrentTable();
  if (!t) return FALSE;
  TableLock lock(t);
  WindowEntry* e = FindWindowEntry(t, HandleValue(hwnd));
  if (!e) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  POINT o = ClientOrigin(t, *e);
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}
BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT p) {
  if (!p) return FALSE;
  // Converting (0, 0) gives the client area's origin on the screen, which is then subtracted. The
  // caller's point is not touched if the window is unknown.
  POINT o{0, 0};
  if (!ClientToScreen(hwnd, &o)) return FALSE;
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}
int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  // A null window means the screen, whose origin stays (0, 0). From a client origin of (104, 73)
  // to the screen, the point (1, 1) becomes (105, 74). The offset is also returned, x in the low
  // word and y in the high word.
  POINT a{0, 0}, b{0, 0};
  if (from) ClientToScreen(from, &a);
  if (to) ClientToScreen(to, &b);
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += a.x - b.x;
    points[i].y += a.y - b.y;
  }
  return MAKELONG(static_cast<WORD>(a.x - b.x), static_cast<WORD>(a.y - b.y));
}
BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  int border, caption;
  // Uses the same frame sizes as ClientSize, in the other direction: the client rectangle (0, 0,
  // 100, 100) with WS_OVERLAPPEDWINDOW and a menu grows to (-4, -42, 104, 104), where 42 is border
  // 4, caption 19 and menu 19.
  Frame(style, exStyle, &border, &caption);
  rect->left -= border;
  rect->right += border;
  rect->top -= border + caption + (menu ? 19 : 0);
  rect->bottom += border;
  return TRUE;
}
BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
  if (!IsWindow(hwnd)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  if (!LocalWindowOf(hwnd)) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
  // The text is set by a message and not written directly, so the window's procedure can see or
  // change it. A null text is sent as an empty string.
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) != 0;
}
BOOL WINAPI SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  if (!LocalWindowOf(hwnd)) return SetLastError(ERROR_ACCESS_DENIED), FALSE;
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) != 0;
}
int WINAPI GetWindowTextA(HWND hwnd, LPSTR out, int capacity) {
  if (!out || capacity <= 0) return 0;
  out[0] = 0;
  // A window of this process is asked with WM_GETTEXT, so its procedure may answer for itself. For
  // another process the shared title is read without a message, so a busy owner cannot hold up the
  // caller.
  if (LocalWindowOf(hwnd))
    return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(capacity), reinterpret_cast<LPARAM>(out)));
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return 0;
  return CopyText(Utf8ToUtf16(e.title), out, capacity);
}
int WINAPI GetWindowTextW(HWND hwnd, LPWSTR out, int capacity) {
  if (!out || capacity <= 0) return 0;
  out[0] = 0;
  if (LocalWindowOf(hwnd))
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(capacity), reinterpret_cast<LPARAM>(out)));
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return 0;
  return CopyText(Utf8ToUtf16(e.title), out, capacity);
}
int WINAPI GetWindowTextLengthA(HWND hwnd) {
  if (LocalWindowOf(hwnd)) return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return 0;
  // Counted in ANSI bytes, whereas the W function counts UTF-16 units, so the two can differ for
  // the same title.
  return static_cast<int>(Utf8ToAnsi(e.title).size());
}
int WINAPI GetWindowTextLengthW(HWND hwnd) {
  if (LocalWindowOf(hwnd)) return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return 0;
  return static_cast<int>(Utf8ToUtf16(e.title).size());
}

// The last argument matters only when GWLP_WNDPROC is set, where it records the character set of
// the new procedure.
LONG WINAPI GetWindowLongA(HWND h, int i) { return static_cast<LONG>(WindowLong(h, i, false, 0, 4, false)); }
LONG WINAPI GetWindowLongW(HWND h, int i) { return static_cast<LONG>(WindowLong(h, i, false, 0, 4, true)); }
LONG WINAPI SetWindowLongA(HWND h, int i, LONG v) { return static_cast<LONG>(WindowLong(h, i, true, v, 4, false)); }
LONG WINAPI SetWindowLongW(HWND h, int i, LONG v) { return static_cast<LONG>(WindowLong(h, i, true, v, 4, true)); }
LONG_PTR WINAPI GetWindowLongPtrA(HWND h, int i) { return WindowLong(h, i, false, 0, 8, false); }
LONG_PTR WINAPI GetWindowLongPtrW(HWND h, int i) { return WindowLong(h, i, false, 0, 8, true); }
LONG_PTR WINAPI SetWindowLongPtrA(HWND h, int i, LONG_PTR v) { return WindowLong(h, i, true, v, 8, false); }
LONG_PTR WINAPI SetWindowLongPtrW(HWND h, int i, LONG_PTR v) { return WindowLong(h, i, true, v, 8, true); }

HWND WINAPI GetParent(HWND hwnd) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return nullptr;
  if (e.style & WS_CHILD) return e.parent == kMessageParent ? nullptr : ToHwnd(e.parent);
  // Only a popup reports its owner here; an overlapped window gives null even when it has one, and
  // GW_OWNER is the way to ask for it.
  if (e.style & WS_POPUP) return ToHwnd(e.owner);
  return nullptr;
}
HWND WINAPI SetParent(HWND child, HWND parent) {
  WindowEntry e;
  if (!SnapshotOrFail(child, &e)) return nullptr;
  uint32_t p = parent == HWND_MESSAGE ? kMessageParent : HandleValue(parent);
  if (p == kDesktopHandle) p = 0;
  // Only the parent link changes: the WS_CHILD style and the stored position stay, and the
  // position now counts from the new parent's client area.
  UpdateEntry(child, [&](WindowEntry& x) { x.parent = p; });
  return e.parent ? ToHwnd(e.parent) : GetDesktopWindow();
}
HWND WINAPI GetAncestor(HWND hwnd, UINT flags) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return nullptr;
  // A window that is not a child has the desktop as its parent here, while GetParent answers with
  // the owner or null.
  if (flags == GA_PARENT) return (e.style & WS_CHILD) && e.parent ? ToHwnd(e.parent) : GetDesktopWindow();
  HWND h = hwnd;
  // Climbs while the window is a child, so GA_ROOT ends at the first window that is not one, which
  // may be the window itself. The bound of 64 stops a loop of parents.
  for (int depth = 0; depth < 64 && (e.style & WS_CHILD) && e.parent && e.parent != kMessageParent; ++depth) {
    h = ToHwnd(e.parent);
    if (!Snapshot(h, &e)) break;
  }
  // From the root found above, the owners are followed as well: a button in a dialog owned by a
  // main window leads to that main window.
  if (flags == GA_ROOTOWNER)
    for (int depth = 0; depth < 64 && e.owner; ++depth) {
      h = ToHwnd(e.owner);
      if (!Snapshot(h, &e)) break;
    }
  return h;
}
HWND WINAPI GetWindow(HWND hwnd, UINT cmd) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return nullptr;
  if (cmd == GW_CHILD) {
    auto list = SiblingsOf(e.handle == kDesktopHandle ? 0 : e.handle);
    return list.empty() ? nullptr : ToHwnd(list.front());
  }
  if (cmd == GW_OWNER) return ToHwnd(e.owner);
  if (cmd == GW_ENABLEDPOPUP) return nullptr;
  auto list = SiblingsOf(e.parent);
  auto it = std::find(list.begin(), list.end(), e.handle);
  // The window may have been destroyed since the copy was made, and the desktop is not part of any
  // sibling list.
  if (it == list.end()) return nullptr;
  switch (cmd) {
    case GW_HWNDFIRST: return ToHwnd(list.front());
    case GW_HWNDLAST: return ToHwnd(list.back());
    // Next means further down in Z order and previous means nearer the top, as the list begins
    // with the topmost window.
    case GW_HWNDNEXT: return it + 1 == list.end() ? nullptr : ToHwnd(*(it + 1));
    case GW_HWNDPREV: return it == list.begin() ? nullptr : ToHwnd(*(it - 1));
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}
HWND WINAPI GetTopWindow(HWND hwnd) {
  auto list = SiblingsOf(hwnd ? FindParentArg(hwnd) : 0);
  return list.empty() ? nullptr : ToHwnd(list.front());
}
HWND WINAPI GetDesktopWindow(void) { return ToHwnd(kDesktopHandle); }
HWND WINAPI GetLastActivePopup(HWND hwnd) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return nullptr;
  Table* t = CurrentTable();
  TableLock lock(t);
  uint64_t best = 0;
  // The window itself is the answer when it owns no window that is both visible and enabled.
  uint32_t found = e.handle;
  for (WindowEntry& x : t->windows)
    if (x.handle && x.owner == e.handle && (x.style & WS_VISIBLE) && !(x.style & WS_DISABLED) && EntryAlive(t, x) &&
        x.zorder > best) {
      best = x.zorder;
      found = x.handle;
    }
  return ToHwnd(found);
}
DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD pid) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return 0;
  if (pid) *pid = static_cast<DWORD>(e.pid);
  return static_cast<DWORD>(e.tid);
}

BOOL WINAPI EnumWindows(WNDENUMPROC proc, LPARAM lParam) { return EnumList(SiblingsOf(0), proc, lParam); }
BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!parent || HandleValue(parent) == kDesktopHandle) return EnumWindows(proc, lParam);
  std::vector<uint32_t> list;
  // The whole tree is collected before the first callback. The result below is TRUE even if the
  // callback ended the walk early.
  Descendants(HandleValue(parent), &list);
  EnumList(list, proc, lParam);
  return TRUE;
}
BOOL WINAPI EnumThreadWindows(DWORD tid, WNDENUMPROC proc, LPARAM lParam) {
  std::vector<uint32_t> list;
  {
    Table* t = CurrentTable();
    if (!t) return FALSE;
    TableLock lock(t);
    for (uint32_t h : Siblings(t, 0))
      if (WindowEntry* e = FindWindowEntry(t, h); e && static_cast<DWORD>(e->tid) == tid) list.push_back(h);
  }
  // A thread without top-level windows gives FALSE without a callback, the same result as a walk
  // the callback stopped.
  if (list.empty()) return FALSE;
  return EnumList(list, proc, lParam);
}

HWND WINAPI FindWindowA(LPCSTR cls, LPCSTR title) { return FindWindowExA(nullptr, nullptr, cls, title); }
HWND WINAPI FindWindowW(LPCWSTR cls, LPCWSTR title) { return FindWindowExW(nullptr, nullptr, cls, title); }
HWND WINAPI FindWindowExA(HWND parent, HWND after, LPCSTR cls, LPCSTR title) {
  FindQuery q;
  // A null class or title leaves its flag set and so matches anything. The title is converted to
  // UTF-8, the form in which the table stores it.
  if (cls) q.anyClass = false, q.cls = KeyA(cls);
  if (title) q.anyTitle = false, q.title = AnsiToUtf8(title);
  HWND found = FindCore(FindParentArg(parent), after, q);
  if (!found) SetLastError(ERROR_FILE_NOT_FOUND);
  return found;
}
HWND WINAPI FindWindowExW(HWND parent, HWND after, LPCWSTR cls, LPCWSTR title) {
  FindQuery q;
  if (cls) q.anyClass = false, q.cls = KeyW(cls);
  if (title) q.anyTitle = false, q.title = WideToUtf8(title);
  HWND found = FindCore(FindParentArg(parent), after, q);
  if (!found) SetLastError(ERROR_FILE_NOT_FOUND);
  return found;
}

int WINAPI GetDlgCtrlID(HWND hwnd) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return 0;
  return (e.style & WS_CHILD) ? static_cast<int>(e.id) : 0;
}

BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  if (!hwnd) return TRUE;
  auto w = LocalWindowOf(hwnd);
  if (!w) return IsWindow(hwnd) ? TRUE : (SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE);
  int cx, cy;
  // Done before localLock is taken, as it reads the shared table under its own lock.
  ClientSize(hwnd, &cx, &cy);
  RECT r = rect ? *rect : RECT{0, 0, cx, cy};
  {
    std::lock_guard<std::mutex> guard(localLock);
    // The update region is one rectangle, so a second one enlarges it to cover both: (0, 0, 10,
    // 10) and (50, 50, 60, 60) become (0, 0, 60, 60).
    if (w->invalid) {
      w->update.left = std::min(w->update.left, r.left);
      w->update.top = std::min(w->update.top, r.top);
      w->update.right = std::max(w->update.right, r.right);
      w->update.bottom = std::max(w->update.bottom, r.bottom);
    } else {
      w->update = r;
    }
    w->invalid = true;
    // A request to erase stays in force until the update is taken or validated; a later call with
    // erase FALSE does not withdraw it.
    if (erase) w->erase = true;
  }
  WakePaint(hwnd);
  return TRUE;
}
BOOL WINAPI ValidateRect(HWND hwnd, const RECT*) {
  auto w = LocalWindowOf(hwnd);
  if (!w) return FALSE;
  std::lock_guard<std::mutex> guard(localLock);
  // The rectangle argument is not used: the whole update region is dropped, and the erase request
  // with it.
  w->invalid = false;
  w->erase = false;
  return TRUE;
}
BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  auto w = LocalWindowOf(hwnd);
  if (!w) return FALSE;
  std::lock_guard<std::mutex> guard(localLock);
  // Only looks at the region, where TakeUpdate also clears it, so the window stays due for
  // painting.
  if (rect) *rect = w->invalid ? w->update : RECT{0, 0, 0, 0};
  return w->invalid;
}
BOOL WINAPI UpdateWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  auto w = LocalWindowOf(hwnd);
  bool invalid = false;
  if (w) {
    std::lock_guard<std::mutex> guard(localLock);
    invalid = w->invalid;
  }
  // WM_PAINT is sent directly and does not wait for the message loop. The flag was copied first
  // because the handler needs localLock to take the update.
  if (invalid && IsWindowVisible(hwnd)) SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

static BOOL SetPropCore(HWND hwnd, std::u16string name, HANDLE data) {
  auto w = LocalWindowOf(hwnd);
  if (!w) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  std::lock_guard<std::mutex> guard(localLock);
  // Setting a name that is already present replaces its value.
  w->props[name] = data;
  return TRUE;
}
static HANDLE GetPropCore(HWND hwnd, const std::u16string& name, bool remove) {
  auto w = LocalWindowOf(hwnd);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> guard(localLock);
  auto it = w->props.find(name);
  if (it == w->props.end()) return nullptr;
  HANDLE h = it->second;
  if (remove) w->props.erase(it);
  return h;
}
static std::u16string PropName(const void* p, bool wide) {
  // An atom becomes "#" and its decimal number, so atom 123 is kept under "#123". Strings from the
  // A and W functions are brought to one form of key, so a property set through one is found
  // through the other.
  if (IsAtom(p)) return u"#" + Utf8ToUtf16(std::to_string(reinterpret_cast<uintptr_t>(p)));
  return Utf8ToUtf16(UpperName(wide ? WideToUtf8(static_cast<LPCWSTR>(p)) : AnsiToUtf8(static_cast<LPCSTR>(p))));
}
BOOL WINAPI SetPropA(HWND h, LPCSTR n, HANDLE d) { return SetPropCore(h, PropName(n, false), d); }
BOOL WINAPI SetPropW(HWND h, LPCWSTR n, HANDLE d) { return SetPropCore(h, PropName(n, true), d); }
HANDLE WINAPI GetPropA(HWND h, LPCSTR n) { return GetPropCore(h, PropName(n, false), false); }
HANDLE WINAPI GetPropW(HWND h, LPCWSTR n) { return GetPropCore(h, PropName(n, true), false); }
HANDLE WINAPI RemovePropA(HWND h, LPCSTR n) { return GetPropCore(h, PropName(n, false), true); }
HANDLE WINAPI RemovePropW(HWND h, LPCWSTR n) { return GetPropCore(h, PropName(n, true), true); }

BOOL WINAPI SetForegroundWindow(HWND hwnd) {
  WindowEntry e;
  if (!SnapshotOrFail(hwnd, &e)) return FALSE;
  // Found before the lock is taken, because GetAncestor locks the table itself. The top-level
  // window is recorded even when a child was passed.
  uint32_t root = HandleValue(GetAncestor(hwnd, GA_ROOT));
  Table* t = CurrentTable();
  {
    TableLock lock(t);
    t->foreground = root;
  }
  // The foreground window is one value for the whole machine, but activation is done only for a
  // window of this process.
  if (LocalWindowOf(hwnd)) SetActiveWindow(hwnd);
  return TRUE;
}
HWND WINAPI GetForegroundWindow(void) {
  Table* t = CurrentTable();
  if (!t) return nullptr;
  uint32_t h;
  {
    TableLock lock(t);
    h = t->foreground;
    // The window's process may have died without clearing this, so a handle that no longer
    // resolves is reset in the table and reported as null.
    if (h && !FindWindowEntry(t, h)) h = t->foreground = 0;
  }
  return ToHwnd(h);
}
// Nothing flashes headless; the window was never in the flashed state.
BOOL WINAPI FlashWindow(HWND, BOOL) { return FALSE; }

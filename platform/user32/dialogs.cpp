// Dialogs from templates: creation (DialogBox*, CreateDialog*), the modal loop, EndDialog,
// DefDlgProc, IsDialogMessage and the GetDlgItem family.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel32/path_map.h"
#include "kernel32/resources.h"
#include "kernel32/text.h"
#include "user32/dialog_internal.h"
#include "user32/window_manager.h"

namespace platform::user::dialogs {
namespace {

// Builds dialog windows from resource or in-memory templates and runs them, modeless or in a modal
// loop. The exported creation calls go through CreateCore or CreateIndirectCore to
// CreateFromTemplate, which makes the window, registers a DialogData record for it, adds the
// controls and sends WM_INITDIALOG. From then on DefDialogCore looks up that record for each
// message, offers the message to the program's procedure first and supplies the default behaviour
// after it. Modal dialogs pass on to RunModal, whose loop feeds input through DialogMessage until
// EndDialog sets `ended` in the record. The records sit in one map under dialogsLock, while the
// stack of modal dialogs is kept per thread.
struct DialogData {
  DLGPROC proc = nullptr;
  bool unicode = true;
  bool modal = false;
  // Set by EndDialog and polled by the modal loop. It may already be set while WM_INITDIALOG runs,
  // so creation checks it before focusing or showing the dialog.
  bool ended = false;
  INT_PTR result = 0;
  HFONT font = nullptr;
  int baseX = 8, baseY = 16;  // pixels of 4 horizontal and 8 vertical dialog units
  // The id given by DM_SETDEFID. Zero means none was set, and DM_GETDEFID then searches the
  // children for a default button.
  WORD defId = 0;
  HWND focus = nullptr;  // the control that had the focus when the dialog was deactivated
  std::u16string templateName;
  HINSTANCE instance = nullptr;
};

std::mutex dialogsLock;  // guards dialogs
// The map is allocated once and not freed, so a lookup made while static objects are being
// destroyed at process exit still finds a live map. Callers hold dialogsLock.
std::map<HWND, std::shared_ptr<DialogData>>& Dialogs() {
  static auto* map = new std::map<HWND, std::shared_ptr<DialogData>>;
  return *map;
}
// Returns shared ownership, so a caller can go on reading the record after the window is destroyed
// and its entry erased. RunModal depends on this to fetch the result. An entry whose window is
// gone is dropped here, which also covers dialogs of custom classes that do not pass WM_NCDESTROY
// to DefDlgProc.
std::shared_ptr<DialogData> DataOf(HWND hwnd) {
  std::lock_guard<std::mutex> guard(dialogsLock);
  auto it = Dialogs().find(hwnd);
  if (it == Dialogs().end()) return nullptr;
  if (!IsWindow(hwnd)) {
    Dialogs().erase(it);
    return nullptr;
  }
  return it->second;
}

// Innermost modal dialog last. RunModalLoop pushes on entry and pops on exit, so nested dialogs on
// one thread unwind in order and other threads are not affected.
thread_local std::vector<HWND> modalStack;

// Asks the control itself instead of comparing class names, so a custom button that reports either
// push button code counts. Check boxes and radio buttons report neither, and Enter on them goes to
// the dialog's default button.
bool IsPushButton(HWND hwnd) {
  UINT code = static_cast<UINT>(SendMessageW(hwnd, WM_GETDLGCODE, 0, 0));
  return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// The canonical names of the predefined classes, as GetClassName reports them.
std::u16string CanonicalClass(const TemplateName& cls) {
  if (cls.isOrdinal) {
    switch (cls.ordinal) {
      case 0x80: return u"Button";
      case 0x81: return u"Edit";
      case 0x82: return u"Static";
      case 0x83: return u"ListBox";
      case 0x84: return u"ScrollBar";
      case 0x85: return u"ComboBox";
      // An unknown ordinal yields an empty class name. Creating that control then fails, which
      // fails the whole dialog unless the template has DS_NOFAILCREATE.
      default: return u"";
    }
  }
  static constexpr const char16_t* kKnown[] = {u"Button",        u"Edit",           u"Static",
                                               u"ListBox",       u"ScrollBar",      u"ComboBox",
                                               u"SysListView32", u"SysTreeView32",  u"SysTabControl32",
                                               u"msctls_progress32", u"msctls_updown32", u"msctls_trackbar32"};
  // Returning the spelling from the table matters because CreateFromTemplate later compares the
  // result exactly with u"Static" and u"#32770". A name that is not listed passes through
  // unchanged.
  for (const char16_t* k : kKnown)
    if (NamesEqual(Utf16ToUtf8(k), Utf16ToUtf8(cls.name))) return k;
  return cls.name;
}

// Every descendant, in creation (tab) order of each level.
void Descendants(HWND parent, std::vector<HWND>& out) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    out.push_back(c);
    Descendants(c, out);
  }
}

// Tab order: the children in Z order from the top, which is creation order for dialogs; the
// controls of child dialogs (DS_CONTROL pages) take part as Windows' WS_EX_CONTROLPARENT does.
void TabOrder(HWND parent, std::vector<HWND>& out) {
  std::vector<HWND> children;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  for (HWND c : children) {
    // The window's own state: the dialog itself may not be shown yet.
    LONG style = GetWindowLongW(c, GWL_STYLE);
    // A hidden or disabled page is skipped together with everything below it, because the
    // recursion is not reached. This keeps the controls of inactive pages out of the Tab order.
    if (!(style & WS_VISIBLE) || (style & WS_DISABLED)) continue;
    LONG ex = GetWindowLongW(c, GWL_EXSTYLE);
    // A container is replaced by its contents at its own position and is not a stop itself, even
    // if it has WS_TABSTOP.
    if ((ex & WS_EX_CONTROLPARENT) || (IsDialogWindow(c) && (style & DS_CONTROL))) TabOrder(c, out);
    else if (style & WS_TABSTOP) out.push_back(c);
  }
}

// Direct children win over controls nested in pages when both have the same id. The WS_CHILD test
// is there because a window without that style keeps a menu, not an id, in the same slot.
HWND FindDescendantById(HWND dialog, int id) {
  if (HWND direct = GetDlgItem(dialog, id)) return direct;
  std::vector<HWND> all;
  Descendants(dialog, all);
  for (HWND h : all)
    if (GetDlgCtrlID(h) == id && (GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) return h;
  return nullptr;
}

LRESULT SendTo(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode) {
  return unicode ? SendMessageW(hwnd, message, wParam, lParam) : SendMessageA(hwnd, message, wParam, lParam);
}

// An answer without DC_HASDEFID in the high word means the dialog has no default button. IDOK is
// used then, so Enter still produces a command.
WORD DefaultId(HWND dialog) {
  LRESULT def = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  return HIWORD(def) == DC_HASDEFID ? LOWORD(def) : static_cast<WORD>(IDOK);
}

// The text of a control has `ch` as its mnemonic (the letter after a single '&').
bool HasMnemonic(HWND control, char16_t ch) {
  char16_t text[256] = {};
  GetWindowTextW(control, text, 256);
  for (size_t i = 0; text[i]; ++i) {
    if (text[i] != u'&') continue;
    // A doubled ampersand is a literal one, so both are stepped over. In "Save && E&xit" the pair
    // is skipped and the mnemonic is x.
    if (text[i + 1] == u'&') {
      ++i;
      continue;
    }
    char16_t m = text[i + 1];
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    // The first single ampersand decides, and later ones are not looked at. An ampersand at the
    // very end leaves m as zero and gives no match. Case is folded for A to Z only.
    return m && lower(m) == lower(ch);
  }
  return false;
}

// Acts on the first visible control whose text carries the mnemonic. Returns true when such a
// control exists, even if it is disabled or is a label with nothing to focus after it, so that the
// caller treats the character as used up.
bool Mnemonic(HWND dialog, char16_t ch) {
  std::vector<HWND> all;
  Descendants(dialog, all);
  for (size_t i = 0; i < all.size(); ++i) {
    HWND c = all[i];
    if (!IsWindowVisible(c) || !HasMnemonic(c, ch)) continue;
    UINT code = static_cast<UINT>(SendMessageW(c, WM_GETDLGCODE, 0, 0));
    if (code & DLGC_STATIC) {
      // A label gives the focus to the control after it.
      for (size_t j = i + 1; j < all.size(); ++j)
        if ((GetWindowLongW(all[j], GWL_STYLE) & WS_TABSTOP) && IsWindowEnabled(all[j])) {
          SetFocus(all[j]);
          return true;
        }
      return true;
    }
    if (!IsWindowEnabled(c)) return true;
    if (code & DLGC_BUTTON) {
      // Focus moves before the click, so the program's handler already finds the button focused
      // when its command arrives.
      SetFocus(c);
      SendMessageW(c, BM_CLICK, 0, 0);
    } else {
      SetFocus(c);
    }
    return true;
  }
  return false;
}

void MoveFocus(HWND dialog, bool previous) {
  std::vector<HWND> order;
  TabOrder(dialog, order);
  if (order.empty()) return;
  HWND focus = GetFocus();
  auto it = std::find(order.begin(), order.end(), focus);
  size_t index;
  // When the focus is on no tab stop, Tab starts at the first control and Shift+Tab at the last.
  // Otherwise the index wraps: with three stops, going back from index 0 gives (0 + 3 - 1) % 3 =
  // 2. Adding the size first keeps the unsigned value from going below zero.
  if (it == order.end()) index = previous ? order.size() - 1 : 0;
  else if (previous) index = (it - order.begin() + order.size() - 1) % order.size();
  else index = (it - order.begin() + 1) % order.size();
  HWND next = order[index];
  SetFocus(next);
  // Controls that report DLGC_HASSETSEL, such as edit fields, get their whole text selected, so
  // typing after Tab replaces it.
  if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(next, EM_SETSEL, 0, -1);
}

// Whether input for `target` may reach it: it and its ancestors up to the dialog are enabled and
// visible, as Windows gives no input to a disabled or hidden window.
bool InputAllowed(HWND dialog, HWND target) {
  for (HWND h = target; h; h = GetParent(h)) {
    LONG style = GetWindowLongW(h, GWL_STYLE);
    if (!(style & WS_VISIBLE) || (style & WS_DISABLED)) return false;
    if (h == dialog) break;
  }
  return true;
}

// Handles one message for a dialog. TRUE means the message is finished, either consumed here or
// already translated and dispatched, so the caller must not dispatch it again. FALSE means it
// belongs to no window of this dialog and the caller still has to deliver it. `unicode` selects
// only which dispatch function is used.
BOOL DialogMessage(HWND dialog, MSG* msg, bool unicode) {
  if (!dialog || !msg || !msg->hwnd) return FALSE;
  if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd)) return FALSE;
  bool key = msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST;
  bool mouse = msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST;
  if ((key || mouse) && !InputAllowed(dialog, msg->hwnd)) return TRUE;  // swallowed
  HWND target = msg->hwnd;
  // The control is shown the message itself, so it can claim a single key with DLGC_WANTMESSAGE.
  // The dialog window is not asked, and its code of 0 leaves all keys to the dialog handling.
  UINT code = target != dialog ? static_cast<UINT>(SendMessageW(target, WM_GETDLGCODE, msg->wParam,
                                                                reinterpret_cast<LPARAM>(msg)))
                               : 0;
  switch (msg->message) {
    case WM_KEYDOWN:
      // A control that wants all keys, or this one, gets the key before the dialog reads it as
      // Tab, Enter or Escape. This is how such a control can take Enter without triggering the
      // default button.
      if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) break;
      switch (msg->wParam) {
        case VK_TAB:
          if (code & DLGC_WANTTAB) break;
          MoveFocus(dialog, GetKeyState(VK_SHIFT) < 0);
          return TRUE;
        case VK_RETURN: {
          HWND focus = GetFocus();
          WORD id;
          HWND ctl;
          // An enabled push button with the focus takes Enter in place of the default button. In
          // the other cases the default id is used, and a disabled control with that id makes the
          // key do nothing.
          if (focus && (focus == dialog || IsChild(dialog, focus)) && IsPushButton(focus) && IsWindowEnabled(focus)) {
            id = static_cast<WORD>(GetDlgCtrlID(focus));
            ctl = focus;
          } else {
            id = DefaultId(dialog);
            ctl = FindDescendantById(dialog, id);
            if (ctl && !IsWindowEnabled(ctl)) return TRUE;
          }
          SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
          return TRUE;
        }
        case VK_ESCAPE: {
          HWND ctl = FindDescendantById(dialog, IDCANCEL);
          if (ctl && !IsWindowEnabled(ctl)) return TRUE;
          // The command is sent even when no control has IDCANCEL; the control handle is then
          // null. A disabled Cancel control blocks Escape, in line with WM_CLOSE in DefDialogCore.
          SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(ctl));
          return TRUE;
        }
        default: break;
      }
      break;
    case WM_CHAR:
      if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) break;
      // The keys handled at WM_KEYDOWN leave their characters behind.
      if ((msg->wParam == '\t' && !(code & DLGC_WANTTAB)) || msg->wParam == '\r' || msg->wParam == 27) return TRUE;
      // Without Alt, a plain letter works as a mnemonic only if the control does not take
      // characters. An edit field reports DLGC_WANTCHARS and keeps its typing. The WM_SYSCHAR case
      // below has no such test, so Alt with a letter works from there too.
      if (!(code & DLGC_WANTCHARS) && msg->wParam > ' ' && Mnemonic(dialog, static_cast<char16_t>(msg->wParam)))
        return TRUE;
      break;
    case WM_SYSCHAR:
      if (Mnemonic(dialog, static_cast<char16_t>(msg->wParam))) return TRUE;
      break;
    default: break;
  }
  TranslateMessage(msg);
  if (unicode) DispatchMessageW(msg);
  else DispatchMessageA(msg);
  return TRUE;
}

// Base units of a template's font: the height in pixels at 96 dots per inch with the leading,
// and the average width the built-in font has at that height.
void BaseUnits(const DialogTemplate& t, int* baseX, int* baseY) {
  // Templates without a usable point size get units of 8 by 16, the same pair that
  // GetDialogBaseUnits reports.
  if (!t.hasFont || t.pointSize == 0 || t.pointSize == 0x7FFF) {
    *baseX = 8;
    *baseY = 16;
    return;
  }
  // For 8 points this gives 8 * 96 / 72 rounded to 11, plus 2, so h is 13. The units become 13
  // high and 13 * 6 / 13 = 6 wide. A button of 50 by 14 dialog units is then 75 by 23 pixels.
  int h = MulDiv(t.pointSize, 96, 72) + 2;
  *baseY = std::max(h, 8);
  *baseX = std::max(h * 6 / 13, 4);
}

HFONT MakeFont(const DialogTemplate& t) {
  if (!t.hasFont) return nullptr;
  LOGFONTW lf{};
  // A negative height asks for the character height without leading, so 8 points gives -11.
  // BaseUnits adds the leading separately.
  lf.lfHeight = -MulDiv(t.pointSize == 0x7FFF ? 8 : t.pointSize, 96, 72);
  lf.lfWeight = t.weight ? t.weight : FW_NORMAL;
  lf.lfItalic = t.italic;
  lf.lfCharSet = t.charset;
  // At most LF_FACESIZE - 1 characters are copied. The structure was zeroed, so the last element
  // stays as the terminator.
  size_t n = std::min<size_t>(t.faceName.size(), LF_FACESIZE - 1);
  std::memcpy(lf.lfFaceName, t.faceName.data(), n * sizeof(WCHAR));
  return CreateFontIndirectW(&lf);
}

// An ordinal is passed as a small integer in place of a pointer, the form the resource functions
// accept. For a name the pointer refers to the string inside `n`, so it must not outlive that
// object.
LPCWSTR NamePointer(const TemplateName& n) {
  return n.isOrdinal ? reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(n.ordinal)) : n.name.c_str();
}

// A picture static's image from the template's text (an ordinal or a name of the module).
void LoadStaticImage(HWND control, HINSTANCE instance, const DialogItemTemplate& item) {
  DWORD type = item.style & SS_TYPEMASK;
  if (type != SS_ICON && type != SS_BITMAP) return;
  if (!item.text.present || (!item.text.isOrdinal && item.text.name.empty())) return;
  if (type == SS_ICON) {
    HICON icon = LoadIconW(instance, NamePointer(item.text));
    if (icon) SendMessageW(control, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
  } else {
    HBITMAP bitmap = LoadBitmapW(instance, NamePointer(item.text));
    if (bitmap) SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  }
}

// Creates the dialog; null with the error set. The dialog is left hidden.
HWND CreateFromTemplate(HINSTANCE instance, const DialogTemplate& t, const std::u16string& templateName,
                        LPCWSTR dlginitName, HWND parent, DLGPROC proc, LPARAM param, bool unicode, bool modal) {
  EnsureControlClasses();
  // A null parent is allowed, but a stale handle fails here, before anything has been created.
  if (parent && !IsWindow(parent)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  auto data = std::make_shared<DialogData>();
  data->proc = proc;
  data->unicode = unicode;
  data->modal = modal;
  data->templateName = templateName;
  data->instance = instance;
  BaseUnits(t, &data->baseX, &data->baseY);

  std::u16string cls = t.windowClass.present ? CanonicalClass(t.windowClass) : std::u16string(u"#32770");
  bool standardClass = cls == u"#32770";
  // The window starts hidden so that the controls can be added and WM_INITDIALOG can run before
  // anything is drawn. The template's own WS_VISIBLE is consulted again at the end.
  DWORD style = t.style & ~WS_VISIBLE;
  DWORD exStyle = t.exStyle | ((t.style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0);
  if (t.style & DS_CONTROL) {
    style &= ~(WS_CAPTION | WS_SYSMENU);
    exStyle |= WS_EX_CONTROLPARENT;
  }
  RECT rc{0, 0, MulDiv(t.cx, data->baseX, 4), MulDiv(t.cy, data->baseY, 8)};
  // The template gives the size of the client area, so the frame, caption and menu are added
  // around it. Child dialogs use the size as it is.
  if (!(style & WS_CHILD)) AdjustWindowRectEx(&rc, style, t.menu.present, exStyle);
  int x = MulDiv(t.x, data->baseX, 4), y = MulDiv(t.y, data->baseY, 8);
  int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
  HWND owner = parent;
  if (!(style & WS_CHILD) && owner) {
    // The owner is the top-level window, but the position is counted from the client area of the
    // parent that was passed in, which may be a control deep inside it. DS_ABSALIGN leaves the
    // coordinates relative to the screen.
    owner = GetAncestor(owner, GA_ROOT);
    if (!(t.style & DS_ABSALIGN)) {
      POINT origin{0, 0};
      ClientToScreen(parent, &origin);
      x += origin.x;
      y += origin.y;
    }
  }
  if (t.style & (DS_CENTER | DS_CENTERMOUSE)) {
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner && !(style & WS_CHILD)) GetWindowRect(owner, &area);
    // This replaces the position computed from the template. For an owner spanning 100 to 700 and
    // a dialog 200 wide, x is 100 + (600 - 200) / 2 = 300.
    x = area.left + ((area.right - area.left) - cx) / 2;
    y = area.top + ((area.bottom - area.top) - cy) / 2;
  }
  HMENU menu = nullptr;
  if (t.menu.present && !(style & WS_CHILD)) menu = LoadMenuW(instance, NamePointer(t.menu));

  HWND dialog = CreateWindowExW(exStyle, cls.c_str(), t.caption.c_str(), style, x, y, cx, cy,
                                (style & WS_CHILD) ? parent : owner, menu, instance, nullptr);
  if (!dialog) return nullptr;
  if (standardClass) {
    if (unicode) SetWindowLongPtrW(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefDlgProcW));
    else SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefDlgProcA));
  }
  {
    std::lock_guard<std::mutex> guard(dialogsLock);
    // The record is added only after CreateWindowExW returns. DefDialogCore therefore finds no
    // procedure for messages sent during creation, and the program's procedure sees nothing before
    // this point.
    Dialogs()[dialog] = data;
  }
  SetLastError(ERROR_SUCCESS);
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  SetLastError(ERROR_SUCCESS);

  data->font = MakeFont(t);
  // The record is in place by now, so with the standard class the program's procedure receives
  // WM_SETFONT before WM_INITDIALOG.
  if (data->font) SendTo(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(data->font), FALSE, unicode);

  for (const DialogItemTemplate& item : t.items) {
    std::u16string itemClass = CanonicalClass(item.windowClass);
    std::u16string text = item.text.present && !item.text.isOrdinal ? item.text.name : std::u16string();
    // Each item is forced to be a child window, because WS_POPUP together with WS_CHILD would
    // contradict its place inside the dialog.
    DWORD itemStyle = (item.style | WS_CHILD) & ~WS_POPUP;
    int ix = MulDiv(item.x, data->baseX, 4), iy = MulDiv(item.y, data->baseY, 8);
    int icx = MulDiv(item.cx, data->baseX, 4), icy = MulDiv(item.cy, data->baseY, 8);
    const void* creation = item.creationData.empty() ? nullptr : item.creationData.data();
    HWND control = CreateWindowExW(item.exStyle | WS_EX_NOPARENTNOTIFY, itemClass.c_str(), text.c_str(), itemStyle,
                                   ix, iy, icx, icy, dialog,
                                   reinterpret_cast<HMENU>(static_cast<uintptr_t>(item.id & 0xFFFF)), instance,
                                   const_cast<void*>(creation));
    if (!control) {
      if (t.style & DS_NOFAILCREATE) continue;
      // The error is saved first because DestroyWindow may change it. If the failed creation left
      // none, a missing class is reported, so the caller does not see a null result with an error
      // of zero.
      DWORD error = GetLastError();
      DestroyWindow(dialog);
      SetLastError(error ? error : ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    SetControlAnsi(control, !unicode);
    if (data->font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(data->font), FALSE);
    if (itemClass == u"Static") LoadStaticImage(control, instance, item);
  }
  // The lists are filled before WM_INITDIALOG, so the program can already select among the strings
  // there. The result is ignored, since a dialog need not have such a resource.
  if (dlginitName) ExecuteDialogInit(dialog, instance, dlginitName);

  std::vector<HWND> order;
  TabOrder(dialog, order);
  HWND first = order.empty() ? nullptr : order.front();
  LRESULT focusDefault = SendTo(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param, unicode);
  // The procedure may destroy the dialog during WM_INITDIALOG. The local `data` still keeps the
  // record alive for the checks below.
  if (!IsWindow(dialog)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  // A nonzero answer to WM_INITDIALOG asks for the default focus. Zero means that the program has
  // set the focus itself, and it is left alone.
  if (focusDefault && first && IsWindow(first) && !data->ended) {
    SetFocus(first);
    if (SendMessageW(first, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(first, EM_SETSEL, 0, -1);
  }
  // A modal dialog is shown even if its template lacks WS_VISIBLE, because its owner is about to
  // be disabled. If EndDialog was called in WM_INITDIALOG, the window stays hidden and does not
  // flash up.
  if (!data->ended && ((t.style & WS_VISIBLE) || modal)) ShowWindow(dialog, SW_SHOWNORMAL);
  if (!data->ended && (t.style & DS_SETFOREGROUND)) SetForegroundWindow(dialog);
  return dialog;
}

bool LoadTemplate(HINSTANCE instance, const ResourceKey& key, DialogTemplate* t) {
  if (!LoadDialogTemplate(instance, key, t)) return false;
  return true;
}

// Gives numeric names in the "#" form, so id 101 becomes "#101". TemplateNameOf returns this text.
std::u16string KeyText(const ResourceKey& key) {
  return key.isId ? u"#" + Utf8ToUtf16(std::to_string(key.id)) : key.name;
}

HWND CreateCore(HINSTANCE instance, const ResourceKey& key, HWND parent, DLGPROC proc, LPARAM param, bool unicode,
                bool modal) {
  DialogTemplate t;
  if (!LoadTemplate(instance, key, &t)) return nullptr;
  std::u16string name = KeyText(key);
  // This copy must live until CreateFromTemplate returns, because dlginitName points into it for
  // named templates. Numeric ids travel in the pointer value itself.
  std::u16string dlginit = key.isId ? std::u16string() : key.name;
  LPCWSTR dlginitName = key.isId ? reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(key.id)) : dlginit.c_str();
  return CreateFromTemplate(instance, t, name, dlginitName, parent, proc, param, unicode, modal);
}

HWND CreateIndirectCore(HINSTANCE instance, const DLGTEMPLATE* templ, HWND parent, DLGPROC proc, LPARAM param,
                        bool unicode, bool modal) {
  if (!templ) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  DialogTemplate t;
  // A template in memory carries no size: it ends where its last item does (at most 64 KB).
  if (!ParseDialogTemplate(templ, 0x10000, &t)) return nullptr;
  return CreateFromTemplate(instance, t, u"", nullptr, parent, proc, param, unicode, modal);
}

// A missing record counts as ended, so the loop also stops when the dialog was destroyed without
// EndDialog.
bool DialogEnded(HWND dialog, void*) {
  auto data = DataOf(dialog);
  return !data || data->ended;
}

// Disables the owner, runs the loop, then enables the owner and destroys the dialog. Returns -1
// when creation failed, otherwise the value given to EndDialog, or 0 if the dialog went away
// without one. The record fetched at the start is held throughout, so the result survives the
// window.
INT_PTR RunModal(HWND dialog, HWND parent) {
  if (!dialog) return -1;
  auto data = DataOf(dialog);
  HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
  // Only an owner that was enabled is disabled and later enabled again by this function. One
  // already disabled by an outer modal dialog is left as it was.
  bool ownerEnabled = owner && IsWindowEnabled(owner) && owner != dialog;
  if (ownerEnabled) EnableWindow(owner, FALSE);
  bool quit = false;
  if (data && !data->ended) RunModalLoop(dialog, &DialogEnded, nullptr, &quit);
  INT_PTR result = data ? data->result : 0;
  if (quit && data && !data->ended) result = 0;
  // The owner is enabled before the dialog is destroyed. With the order reversed, the system would
  // find it disabled and could activate a window of another program.
  if (ownerEnabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
  return result;
}

}  // namespace

HWND TopModalDialog() { return modalStack.empty() ? nullptr : modalStack.back(); }

bool IsDialogWindow(HWND hwnd) { return DataOf(hwnd) != nullptr; }

void DialogUnitsToPixels(HWND dialog, RECT* rect) {
  auto data = DataOf(dialog);
  int bx = data ? data->baseX : 8, by = data ? data->baseY : 16;
  rect->left = MulDiv(rect->left, bx, 4);
  rect->right = MulDiv(rect->right, bx, 4);
  rect->top = MulDiv(rect->top, by, 8);
  rect->bottom = MulDiv(rect->bottom, by, 8);
}

void RunModalLoop(HWND dialog, bool (*done)(HWND, void*), void* context, bool* quit) {
  *quit = false;
  modalStack.push_back(dialog);
  while (IsWindow(dialog) && !done(dialog, context)) {
    MSG m;
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      // Bounded, so that an EndDialog from another thread is seen.
      WaitForInput(200, QS_ALLINPUT);
      continue;
    }
    if (m.message == WM_QUIT) {
      *quit = true;
      // The quit message is posted again so that every enclosing loop on this thread sees it and
      // ends too.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (CallMsgFilterW(&m, MSGF_DIALOGBOX)) continue;
    auto data = DataOf(dialog);
    // The filter hook may have destroyed the dialog, so it is checked again. Messages for other
    // windows of the thread make DialogMessage return FALSE and are dispatched here, which keeps
    // modeless windows working during a modal dialog.
    if (!IsWindow(dialog) || !DialogMessage(dialog, &m, !data || data->unicode)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  modalStack.pop_back();
}

LRESULT DefDialogCore(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode) {
  auto data = DataOf(hwnd);
  DLGPROC proc = data ? data->proc : nullptr;
  if (proc) {
    // Cleared first so that a value left by an earlier message is not returned for this one. A
    // message sent to the dialog from within the procedure clears it as well, so a program must
    // store its result just before it returns.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
    INT_PTR handled = proc(hwnd, message, wParam, lParam);
    if (handled) {
      switch (message) {
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
        case WM_COMPAREITEM:
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
        case WM_QUERYDRAGICON:
        case WM_INITDIALOG:
          // For these messages the procedure's return value is itself the answer, such as a brush
          // handle or a comparison result. Other handled messages return what the procedure stored
          // in DWLP_MSGRESULT.
          return handled;
        default:
          return IsWindow(hwnd) ? GetWindowLongPtrW(hwnd, DWLP_MSGRESULT) : handled;
      }
    }
    // The procedure may have destroyed the window and still returned FALSE, and no default
    // handling may touch it then.
    if (!IsWindow(hwnd)) return 0;
  }
  // The second test matters if registering the message failed and gave 0, because WM_NULL would
  // then be taken for a query.
  if (message == QueryMessage() && message) {
    if (lParam == kQueryDialog) return WriteAnswer(wParam, DescribeDialog(hwnd)) ? 1 : 0;
    if (lParam == kQueryMarker) return WriteAnswer(wParam, "marker\t1\n") ? 1 : 0;
    return 0;
  }
  switch (message) {
    // Closing does not destroy the dialog. It posts the same command as the Cancel button, so the
    // program's IDCANCEL handler decides what happens. A disabled Cancel control makes the close
    // request do nothing.
    case WM_CLOSE: {
      HWND cancel = FindDescendantById(hwnd, IDCANCEL);
      if (!cancel || IsWindowEnabled(cancel))
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case DM_GETDEFID: {
      if (data && data->defId) return MAKELRESULT(data->defId, DC_HASDEFID);
      for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)
          return MAKELRESULT(GetDlgCtrlID(c), DC_HASDEFID);
      return 0;
    }
    case DM_SETDEFID: {
      WORD old = data ? data->defId : 0;
      // With no id set yet, the button that currently looks like the default is found through
      // DM_GETDEFID, so its heavy border can be taken away.
      if (!old) old = LOWORD(DefDialogCore(hwnd, DM_GETDEFID, 0, 0, unicode));
      if (HWND was = old ? GetDlgItem(hwnd, old) : nullptr)
        if (SendMessageW(was, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) SendMessageW(was, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
      if (HWND now = GetDlgItem(hwnd, static_cast<int>(wParam)))
        if (SendMessageW(now, WM_GETDLGCODE, 0, 0) & DLGC_UNDEFPUSHBUTTON)
          SendMessageW(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
      if (data) data->defId = static_cast<WORD>(wParam);
      return TRUE;
    }
    case WM_NEXTDLGCTL:
      // A nonzero low word of lParam means that wParam is the handle of the control to focus.
      // Otherwise wParam is a direction: zero moves forward, anything else back.
      if (LOWORD(lParam)) SetFocus(reinterpret_cast<HWND>(wParam));
      else MoveFocus(hwnd, wParam != 0);
      return 0;
    case WM_GETFONT: return data ? reinterpret_cast<LRESULT>(data->font) : 0;
    case WM_SETFONT:
      if (data) data->font = reinterpret_cast<HFONT>(wParam);
      return 0;
    case WM_ACTIVATE:
      if (data && LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // Remembered so that WM_SETFOCUS can return to the same control when the dialog is
        // activated again. A focus outside the dialog does not overwrite the earlier value.
        if (focus && IsChild(hwnd, focus)) data->focus = focus;
      }
      return 0;
    case WM_SETFOCUS: {
      HWND to = data && data->focus && IsWindow(data->focus) ? data->focus : nullptr;
      if (!to) {
        std::vector<HWND> order;
        TabOrder(hwnd, order);
        if (!order.empty()) to = order.front();
      }
      if (to) SetFocus(to);
      return 0;
    }
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      // The dialog sends the question to itself so that the program's procedure can answer
      // WM_CTLCOLORDLG with its own background brush.
      HBRUSH brush = reinterpret_cast<HBRUSH>(SendMessageW(hwnd, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hwnd)));
      if (!brush) brush = GetSysColorBrush(COLOR_BTNFACE);
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(dc, &rc, brush);
      return 1;
    }
    case WM_NCDESTROY: {
      // The braces end the lock before DefWindowProc runs below. The mutex is not recursive, so a
      // DataOf call made from there while it was still held would deadlock.
      std::lock_guard<std::mutex> guard(dialogsLock);
      Dialogs().erase(hwnd);
      break;
    }
    default: break;
  }
  return unicode ? DefWindowProcW(hwnd, message, wParam, lParam) : DefWindowProcA(hwnd, message, wParam, lParam);
}

bool SetEnded(HWND hwnd, INT_PTR result) {
  auto data = DataOf(hwnd);
  if (!data) return false;
  data->ended = true;
  data->result = result;
  return true;
}

}  // namespace platform::user::dialogs

using namespace platform;
using namespace platform::user;
using namespace platform::user::dialogs;

HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  return CreateCore(instance, KeyFromAnsi(name), parent, proc, param, false, false);
}
HWND WINAPI CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  return CreateCore(instance, KeyFromWide(name), parent, proc, param, true, false);
}
HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA t, HWND parent, DLGPROC proc, LPARAM param) {
  return CreateIndirectCore(instance, t, parent, proc, param, false, false);
}
HWND WINAPI CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW t, HWND parent, DLGPROC proc, LPARAM param) {
  return CreateIndirectCore(instance, t, parent, proc, param, true, false);
}
INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  return RunModal(CreateCore(instance, KeyFromAnsi(name), parent, proc, param, false, true), parent);
}
INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  return RunModal(CreateCore(instance, KeyFromWide(name), parent, proc, param, true, true), parent);
}
INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA t, HWND parent, DLGPROC proc, LPARAM param) {
  return RunModal(CreateIndirectCore(instance, t, parent, proc, param, false, true), parent);
}
INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW t, HWND parent, DLGPROC proc, LPARAM param) {
  return RunModal(CreateIndirectCore(instance, t, parent, proc, param, true, true), parent);
}

// Marks the dialog as ended, stores the result and hides the window, but does not destroy it. For
// a modal dialog RunModal does that once its loop notices the mark, so the procedure can safely
// keep using the handle until it returns. A modeless dialog stays hidden until the program
// destroys it.
BOOL WINAPI EndDialog(HWND hwnd, INT_PTR result) {
  if (!IsWindow(hwnd)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  if (!SetEnded(hwnd, result)) return SetLastError(ERROR_WINDOW_NOT_DIALOG), FALSE;
  // The owner is enabled before the dialog goes, so that the activation returns to it.
  HWND owner = GetWindow(hwnd, GW_OWNER);
  if (owner && !(GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) && TopModalDialog() == hwnd) EnableWindow(owner, TRUE);
  ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG msg) { return DialogMessage(dialog, msg, true); }
BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg) { return DialogMessage(dialog, msg, false); }

LRESULT WINAPI DefDlgProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefDialogCore(hwnd, message, wParam, lParam, true);
}
LRESULT WINAPI DefDlgProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefDialogCore(hwnd, message, wParam, lParam, false);
}

// Looks at direct children only and returns the first match in Z order when ids repeat. Controls
// inside child pages are not found here; FindDescendantById covers those.
HWND WINAPI GetDlgItem(HWND dialog, int id) {
  if (!IsWindow(dialog)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (GetDlgCtrlID(c) == id) return c;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextA(c, text) : FALSE;
}
BOOL WINAPI SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}
UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR text, int capacity) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    // A missing control leaves an empty string, so a caller that ignores the returned 0 does not
    // read stale text.
    if (text && capacity > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(c, text, capacity));
}
UINT WINAPI GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int capacity) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    if (text && capacity > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(c, text, capacity));
}

// Accepts blanks around one decimal number, with a sign only when isSigned is set. Empty text,
// other characters or a value out of range give 0 with *translated FALSE, which is how a caller
// tells failure from a real zero.
UINT WINAPI GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  char16_t text[64] = {};
  HWND c = GetDlgItem(dialog, id);
  if (!c) return 0;
  GetWindowTextW(c, text, 64);
  const char16_t* p = text;
  while (*p == u' ' || *p == u'\t') ++p;
  bool negative = false;
  if (isSigned && (*p == u'-' || *p == u'+')) negative = *p++ == u'-';
  if (*p < u'0' || *p > u'9') return 0;
  unsigned long long value = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - u'0');
    // Checked after each digit, so the 64-bit value stops just past the 32-bit range and cannot
    // overflow, however long the text is.
    if (value > 0xFFFFFFFFull) return 0;
  }
  while (*p == u' ' || *p == u'\t') ++p;
  if (*p) return 0;
  if (isSigned) {
    // The negative side reaches one further: "-2147483648" is accepted while "2147483648" is
    // refused. A signed "-5" is returned as 0xFFFFFFFB, which the caller casts back to int.
    if (negative ? value > 0x80000000ull : value > 0x7FFFFFFFull) return 0;
    if (translated) *translated = TRUE;
    return negative ? static_cast<UINT>(-static_cast<long long>(value)) : static_cast<UINT>(value);
  }
  if (translated) *translated = TRUE;
  return static_cast<UINT>(value);
}

BOOL WINAPI SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The same bits print differently: 0xFFFFFFFF becomes "-1" when signed and "4294967295" when
  // not.
  std::string text = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  std::u16string wide = Utf8ToUtf16(text);
  return SetDlgItemTextW(dialog, id, wide.c_str());
}

namespace {
// A count and not a flag, because handling one such send can trigger another on the same thread.
// The outer send must still count as active after the inner one returns.
thread_local int ansiSends = 0;
}

namespace platform::user::dialogs {
bool AnsiSendActive() { return ansiSends > 0; }
}  // namespace platform::user::dialogs

LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return 0;
  ++ansiSends;
  LRESULT r = SendMessageA(c, message, wParam, lParam);
  --ansiSends;
  return r;
}
LRESULT WINAPI SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageW(c, message, wParam, lParam) : 0;
}

BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}
UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}
BOOL WINAPI CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (!IsWindow(dialog)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  // Ids in the range without a control are skipped. If `check` lies outside the range, all the
  // buttons in it are cleared.
  for (int id = first; id <= last; ++id)
    if (HWND c = GetDlgItem(dialog, id)) SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> order;
  TabOrder(dialog, order);
  if (order.empty()) return nullptr;
  auto it = std::find(order.begin(), order.end(), control);
  if (it == order.end()) return previous ? order.back() : order.front();
  size_t i = static_cast<size_t>(it - order.begin());
  return order[previous ? (i + order.size() - 1) % order.size() : (i + 1) % order.size()];
}

HWND WINAPI GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  // The group runs from a WS_GROUP control to the next one.
  std::vector<HWND> children;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  auto it = std::find(children.begin(), children.end(), control);
  if (it == children.end()) return nullptr;
  size_t i = static_cast<size_t>(it - children.begin());
  // Walks back to the nearest WS_GROUP control, or to the first child if there is none. The search
  // for the end starts after the control itself, so a control that opens a group does not also
  // close it.
  size_t start = i;
  while (start > 0 && !(GetWindowLongW(children[start], GWL_STYLE) & WS_GROUP)) --start;
  size_t end = i + 1;
  while (end < children.size() && !(GetWindowLongW(children[end], GWL_STYLE) & WS_GROUP)) ++end;
  size_t n = end - start;
  for (size_t step = 1; step < n; ++step) {
    // Steps around the group with wrapping and passes over hidden or disabled members. In a group
    // of three starting at index 4, going back from index 4 gives 4 + (0 + 3 - 1) % 3 = 6. If no
    // other member qualifies, the control itself is returned.
    size_t j = previous ? start + (i - start + n - step) % n : start + (i - start + step) % n;
    LONG style = GetWindowLongW(children[j], GWL_STYLE);
    if ((style & WS_VISIBLE) && !(style & WS_DISABLED)) return children[j];
  }
  return control;
}

BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect) {
  if (!rect) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  if (!IsDialogWindow(dialog)) return SetLastError(ERROR_WINDOW_NOT_DIALOG), FALSE;
  DialogUnitsToPixels(dialog, rect);
  return TRUE;
}

LONG WINAPI GetDialogBaseUnits(void) { return MAKELONG(8, 16); }

namespace platform::user::dialogs {

std::u16string TemplateNameOf(HWND dialog) {
  auto data = DataOf(dialog);
  return data ? data->templateName : std::u16string();
}

bool DialogIsModal(HWND dialog) {
  auto data = DataOf(dialog);
  return data && data->modal;
}

// Returns false when the resource is missing or an entry is cut short. Strings added before a
// damaged entry remain in their lists.
bool ExecuteDialogInit(HWND dialog, HMODULE module, LPCWSTR templateName) {
  HRSRC found = FindResourceW(module, templateName, MAKEINTRESOURCEW(240));
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const BYTE* p = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  DWORD size = SizeofResource(module, found);
  if (!p) return false;
  // Entries of { WORD control, WORD message, DWORD length, length bytes }, ended by a zero id.
  // The messages are the 16-bit ones the resource format keeps (0x0403 CB_ADDSTRING, 0x0401
  // LB_ADDSTRING); the 32-bit numbers are taken too.
  size_t at = 0;
  while (at + 2 <= size) {
    // Numbers are put together byte by byte, low byte first, because the entries are packed and
    // need not be aligned. The bytes E8 03 give id 1000.
    WORD id = static_cast<WORD>(p[at] | (p[at + 1] << 8));
    if (id == 0) break;
    if (at + 8 > size) return false;
    WORD message = static_cast<WORD>(p[at + 2] | (p[at + 3] << 8));
    DWORD length = static_cast<DWORD>(p[at + 4] | (p[at + 5] << 8) | (p[at + 6] << 16) | (static_cast<DWORD>(p[at + 7]) << 24));
    at += 8;
    // Compared by subtraction, since at + length could wrap around for a huge length. `at` does
    // not exceed `size` here because the header was checked above.
    if (length > size - at) return false;
    std::string text(reinterpret_cast<const char*>(p + at), length);
    text = text.substr(0, text.find('\0'));
    // Advanced before the message and control are examined, so that skipping an entry below still
    // moves on to the next one.
    at += length;
    UINT send = message == 0x0403 || message == CB_ADDSTRING ? CB_ADDSTRING
                : message == 0x0401 || message == LB_ADDSTRING ? LB_ADDSTRING
                                                               : 0;
    HWND control = GetDlgItem(dialog, id);
    if (!send || !control) continue;
    std::u16string wide = Utf8ToUtf16(AnsiToUtf8(text));
    bool ansi = ControlAnsi(control);
    // The text has been converted to UTF-16, so an ANSI control must be switched for this one send
    // or it would read the pointer as an ANSI string. Its former setting is restored right after.
    SetControlAnsi(control, false);
    SendMessageW(control, send, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    SetControlAnsi(control, ansi);
  }
  return true;
}

}  // namespace platform::user::dialogs

namespace platform::user::dialogs {
namespace {
// A key takes precedence over a template in memory. The memory form has no known length, so
// parsing is limited to 64 KB.
bool ReadTemplate(HINSTANCE instance, const ResourceKey* key, const DLGTEMPLATE* resource, DialogTemplate* t) {
  if (key) return LoadDialogTemplate(instance, *key, t);
  if (!resource) return SetLastError(ERROR_INVALID_PARAMETER), false;
  return ParseDialogTemplate(resource, 0x10000, t);
}
}  // namespace

HWND CreateChildDialog(HINSTANCE instance, const ResourceKey* key, const DLGTEMPLATE* resource, HWND parent,
                       DLGPROC proc, LPARAM param, bool unicode, std::u16string* caption) {
  DialogTemplate t;
  if (!ReadTemplate(instance, key, resource, &t)) return nullptr;
  // Copied before it is cleared below. The page itself has no title, but the caller may want the
  // text, for example as a tab label.
  if (caption) *caption = t.caption;
  // Turns any template into an embedded page. Dropping DS_CENTER keeps CreateFromTemplate from
  // replacing the template's position with a centred one, and dropping WS_VISIBLE leaves the page
  // hidden until the caller shows it.
  t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_VISIBLE | DS_CENTER)) |
            WS_CHILD | DS_CONTROL;
  t.exStyle |= WS_EX_CONTROLPARENT;
  t.caption.clear();
  std::u16string name = key ? KeyText(*key) : std::u16string();
  std::u16string dlginit = key && !key->isId ? key->name : std::u16string();
  LPCWSTR dlginitName = !key ? nullptr
                        : key->isId ? reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(key->id))
                                    : dlginit.c_str();
  return CreateFromTemplate(instance, t, name, dlginitName, parent, proc, param, unicode, false);
}

bool TemplateSize(HINSTANCE instance, const ResourceKey* key, const DLGTEMPLATE* resource, short* cx, short* cy) {
  DialogTemplate t;
  if (!ReadTemplate(instance, key, resource, &t)) return false;
  *cx = t.cx;
  *cy = t.cy;
  return true;
}

}  // namespace platform::user::dialogs

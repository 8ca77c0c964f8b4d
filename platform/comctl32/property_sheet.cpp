// Property sheets and wizards: PropertySheet, its pages made on first use from their templates,
// the PSN_* notifications in Windows' order, the PSM_* messages, and the sheet's modal loop
// (shared with the dialogs, so that it nests and ends on WM_QUIT).
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "comctl32/common_internal.h"
#include "kernel32/resources.h"
#include "kernel32/text.h"
#include "user32/dialog_internal.h"

// Runs property sheets and wizards on top of the dialog manager. RunSheet copies or collects the
// pages, builds an empty dialog template sized to them, registers a Sheet for the new window and
// adds the buttons and the tab by hand. From then on SheetProc finds that Sheet by window, and
// button presses, tab changes and PSM_* messages lead to Activate, ChangeTo, ApplyAll or Cancel,
// which ask the pages through NotifyPage and act on their answers. End just marks the sheet as
// ended; a modal RunSheet sees the mark, destroys the window and then frees the pages. The Sheet
// must be registered before its messages can have an effect, and pageOrigin must be set before a
// page is made.
struct _PSP {
  std::vector<BYTE> data;  // the caller's PROPSHEETPAGE, its dwSize bytes
  bool ansi = false;
  HWND hwnd = nullptr;
  // Empty until EnsurePage has made the dialog, since without PSP_USETITLE the title comes from
  // the dialog's own caption.
  std::u16string title;
  bool failed = false;  // PSPCB_CREATE refused it, or its template was missing
};

namespace platform::comctl {
namespace {

using user::dialogs::AddField;

// The leading fields are the same in the A and W layouts; strings differ in their type only.
const PROPSHEETPAGEW& Fields(const _PSP* page) { return *reinterpret_cast<const PROPSHEETPAGEW*>(page->data.data()); }

// State of one sheet, shared between the map and the code now working on it, so it outlives its
// removal from the map. sheetsLock does not guard these fields.
struct Sheet {
  std::vector<HPROPSHEETPAGE> pages;
  bool ownPages = false;  // made from a PROPSHEETPAGE array: destroyed with the sheet
  // Index into pages of the page shown, -1 until the first Activate succeeds. Inserting and
  // removing pages must shift it so that it still names the same page.
  int current = -1;
  bool wizard = false;
  bool ansi = false;
  DWORD flags = 0;
  // Set by End. Code that has just notified a page checks it again, because the page's handler may
  // have ended the sheet.
  bool ended = false;
  INT_PTR result = 0;
  int restart = 0;
  DWORD wizButtons = PSWIZB_BACK | PSWIZB_NEXT;
  // Text from PSM_SETFINISHTEXT. While it is not empty, ApplyWizardButtons hides Back and Next and
  // leaves Finish enabled, whatever wizButtons says.
  std::u16string finishText;
  bool cancelToClose = false;
  std::u16string caption;
  // Null in a wizard, which has no tab; code shared by both kinds tests it first.
  HWND tab = nullptr;
  HINSTANCE instance = nullptr;
  // Top left corner of the pages, in pixels of the sheet's client area. RunSheet replaces the
  // default once it can map dialog units.
  POINT pageOrigin{7, 7};
};

std::mutex sheetsLock;  // guards Sheets()
// The map is allocated once and never deleted, so a lookup during process exit cannot meet a
// destroyed map.
std::map<HWND, std::shared_ptr<Sheet>>& Sheets() {
  static auto* map = new std::map<HWND, std::shared_ptr<Sheet>>;
  return *map;
}
// Hands out a shared_ptr and drops the lock before returning. The lock is thus not held while
// pages are sent messages, whose handlers may well come back here.
std::shared_ptr<Sheet> SheetOf(HWND hwnd) {
  std::lock_guard<std::mutex> guard(sheetsLock);
  auto it = Sheets().find(hwnd);
  return it == Sheets().end() ? nullptr : it->second;
}

// Tells a resource id from a pointer: an id fits in the low 16 bits. For example,
// MAKEINTRESOURCE(100) shifts to 0 and is an id, while 0x12340000 shifts to 0x1234 and is a
// pointer. Null passes as an id too, so callers that care test it first.
bool IsId(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }

// Resolves a text that may be null, a string resource id or a string. The buffer starts zeroed, so
// an id that cannot be loaded gives an empty string, and a loaded one is cut at 255 characters.
std::u16string StringOrResource(HINSTANCE instance, const void* text, bool ansi) {
  if (!text) return u"";
  if (IsId(text)) {
    char16_t buffer[256] = {};
    LoadStringW(instance, static_cast<UINT>(reinterpret_cast<uintptr_t>(text)), buffer, 256);
    return buffer;
  }
  if (ansi) return Utf8ToUtf16(AnsiToUtf8(static_cast<const char*>(text)));
  return static_cast<const char16_t*>(text);
}

// Gives 0 for a page that has no numeric template id, either because its template is in memory or
// because it is named by a string.
int ResourceIdOf(const _PSP* page) {
  const PROPSHEETPAGEW& f = Fields(page);
  if (f.dwFlags & PSP_DLGINDIRECT) return 0;
  return IsId(f.pszTemplate) ? static_cast<int>(reinterpret_cast<uintptr_t>(f.pszTemplate)) : 0;
}

int IndexOfId(Sheet& s, LRESULT id) {
  for (size_t i = 0; i < s.pages.size(); ++i)
    if (ResourceIdOf(s.pages[i]) == static_cast<int>(id)) return static_cast<int>(i);
  return -1;
}

// Without a callback the answer is 1, so that PSPCB_CREATE counts as accepted. The callback gets
// the page's own copy of the structure, and what it writes there is what later reads of Fields
// see.
UINT PageCallback(_PSP* page, HWND hwnd, UINT message) {
  const PROPSHEETPAGEW& f = Fields(page);
  if (!(f.dwFlags & PSP_USECALLBACK) || !f.pfnCallback) return 1;
  if (page->ansi)
    return reinterpret_cast<LPFNPSPCALLBACKA>(f.pfnCallback)(hwnd, message,
                                                             reinterpret_cast<PROPSHEETPAGEA*>(page->data.data()));
  return f.pfnCallback(hwnd, message, reinterpret_cast<PROPSHEETPAGEW*>(page->data.data()));
}

HPROPSHEETPAGE MakePage(const void* psp, bool ansi) {
  if (!psp) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  // dwSize is the first member in both layouts, so it can be read before the layout is known. It
  // decides how many bytes are copied.
  DWORD size = *static_cast<const DWORD*>(psp);
  size_t minimum = ansi ? PROPSHEETPAGEA_V1_SIZE : PROPSHEETPAGEW_V1_SIZE;
  // Larger layouts than ours are taken with their extra bytes, within reason.
  if (size < minimum || size > 4096) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  auto* page = new (std::nothrow) _PSP;
  if (!page) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
  page->data.assign(static_cast<const BYTE*>(psp), static_cast<const BYTE*>(psp) + size);
  // A caller with a shorter layout gives fewer bytes than PROPSHEETPAGEW has. Zero padding lets
  // Fields read every member, with the absent ones as 0 or null.
  page->data.resize(std::max<size_t>(size, sizeof(PROPSHEETPAGEW)), 0);
  page->ansi = ansi;
  PageCallback(page, nullptr, PSPCB_ADDREF);
  return page;
}

// Frees the page's data but not its window. The window must be destroyed first, because its
// WM_INITDIALOG was given a pointer into that data.
void FreePage(HPROPSHEETPAGE page) {
  if (!page) return;
  PageCallback(page, nullptr, PSPCB_RELEASE);
  delete page;
}

// Sends the notification and returns what the page's dialog procedure left in DWLP_MSGRESULT. A
// page with no window yet gives 0, the same as consent, so pages never visited cannot block an
// Apply or a Cancel and are not made just to be asked.
LRESULT NotifyPage(HWND sheet, _PSP* page, UINT code, LPARAM lParam = 0) {
  if (!page || !page->hwnd || !IsWindow(page->hwnd)) return 0;
  PSHNOTIFY n{};
  n.hdr.hwndFrom = sheet;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lParam = lParam;
  return SendMessageW(page->hwnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Makes a page's dialog the first time it is shown.
bool EnsurePage(HWND sheet, Sheet& s, _PSP* page) {
  // A page whose window was destroyed behind the sheet's back is not made a second time; it counts
  // as unavailable, and Activate passes over it.
  if (page->hwnd) return IsWindow(page->hwnd);
  if (page->failed) return false;
  if (!PageCallback(page, nullptr, PSPCB_CREATE)) {
    // The failure is remembered, so neither the callback nor the template is tried again on a
    // later visit.
    page->failed = true;
    return false;
  }
  const PROPSHEETPAGEW& f = Fields(page);
  std::u16string caption;
  HWND hwnd = nullptr;
  // The page's WM_INITDIALOG gets the address of the stored copy, not of the caller's structure.
  // It stays valid until FreePage, and data must not be resized after this point.
  LPARAM param = reinterpret_cast<LPARAM>(page->data.data());
  if (f.dwFlags & PSP_DLGINDIRECT) {
    hwnd = user::dialogs::CreateChildDialog(f.hInstance, nullptr, f.pResource, sheet, f.pfnDlgProc, param, !page->ansi,
                                            &caption);
  } else {
    ResourceKey key = page->ansi ? KeyFromAnsi(reinterpret_cast<LPCSTR>(f.pszTemplate)) : KeyFromWide(f.pszTemplate);
    hwnd = user::dialogs::CreateChildDialog(f.hInstance, &key, nullptr, sheet, f.pfnDlgProc, param, !page->ansi, &caption);
  }
  if (!hwnd) {
    page->failed = true;
    return false;
  }
  page->hwnd = hwnd;
  page->title = (f.dwFlags & PSP_USETITLE) ? StringOrResource(f.hInstance, f.pszTitle, page->ansi) : caption;
  // Moves the page into place without changing its size, its z-order or the active window.
  SetWindowPos(hwnd, nullptr, s.pageOrigin.x, s.pageOrigin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

HWND Button(HWND sheet, int id) { return GetDlgItem(sheet, id); }

// Brings Back, Next and Finish in line with wizButtons, finishText and the flags. With PSWIZB_BACK
// | PSWIZB_FINISH, for example, Back is enabled, Next is disabled and hidden, and Finish is
// enabled and shown. With PSWIZB_DISABLEDFINISH instead, Finish is shown but disabled. It must run
// after each change to wizButtons or finishText.
void ApplyWizardButtons(HWND sheet, Sheet& s) {
  if (!s.wizard) return;
  bool finish = (s.wizButtons & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0 || !s.finishText.empty();
  bool hasFinish = (s.flags & PSH_WIZARDHASFINISH) != 0;
  if (HWND back = Button(sheet, ID_WIZBACK)) {
    EnableWindow(back, (s.wizButtons & PSWIZB_BACK) != 0);
    ShowWindow(back, s.finishText.empty() ? SW_SHOW : SW_HIDE);
  }
  if (HWND next = Button(sheet, ID_WIZNEXT)) {
    EnableWindow(next, (s.wizButtons & PSWIZB_NEXT) != 0);
    ShowWindow(next, (finish && !hasFinish) || !s.finishText.empty() ? SW_HIDE : SW_SHOW);
  }
  if (HWND done = Button(sheet, ID_WIZFINISH)) {
    EnableWindow(done, !s.finishText.empty() || (s.wizButtons & PSWIZB_FINISH) ||
                           (hasFinish && !(s.wizButtons & PSWIZB_DISABLEDFINISH)));
    ShowWindow(done, finish || hasFinish ? SW_SHOW : SW_HIDE);
  }
}

// A wizard shows the current page's title when that page has PSP_USETITLE; in all other cases the
// sheet's caption is used.
void ShowTitle(HWND sheet, Sheet& s) {
  std::u16string title = s.caption;
  if (s.wizard && s.current >= 0) {
    _PSP* page = s.pages[static_cast<size_t>(s.current)];
    if (Fields(page).dwFlags & PSP_USETITLE) title = page->title;
  }
  SetWindowTextW(sheet, title.c_str());
}

// Activates page `index`: PSN_SETACTIVE may skip it (-1, onward in `direction`) or name another
// page by its resource id.
bool Activate(HWND sheet, Sheet& s, int index, int direction) {
  // Bounds the search, since pages could name each other in a circle for ever. Three pages allow 3
  // * 2 + 2 = 8, so nine tries, counting from 0.
  for (size_t guard = 0; guard <= s.pages.size() * 2 + 2; ++guard) {
    if (index < 0 || static_cast<size_t>(index) >= s.pages.size()) return false;
    _PSP* page = s.pages[static_cast<size_t>(index)];
    if (!EnsurePage(sheet, s, page)) {
      // A page that cannot be made is passed over in the direction of travel, forward when none is
      // given. Running off either end fails with s.current untouched.
      index += direction ? direction : 1;
      continue;
    }
    LRESULT r = NotifyPage(sheet, page, PSN_SETACTIVE);
    // The handler may have pressed Cancel or Finish, and an ended sheet must not show another
    // page.
    if (s.ended) return false;
    if (r == -1) {
      index += direction ? direction : 1;
      continue;
    }
    if (r != 0) {
      // Other values are template ids, not indexes. An id that no page has fails the change, and
      // the page's own id counts as acceptance and falls through to showing it.
      int to = IndexOfId(s, r);
      if (to < 0 || to == index) {
        if (to < 0) return false;
      } else {
        index = to;
        continue;
      }
    }
    // Changed only after the new page has accepted, so a refused or failed activation leaves the
    // old page current and visible.
    int old = s.current;
    s.current = index;
    if (old >= 0 && old != index && s.pages[static_cast<size_t>(old)]->hwnd)
      ShowWindow(s.pages[static_cast<size_t>(old)]->hwnd, SW_HIDE);
    ShowWindow(page->hwnd, SW_SHOW);
    // Keeps the tab in step when the change did not come from it, or when the page clicked was
    // skipped in favour of another.
    if (s.tab) SendMessageW(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    ShowTitle(sheet, s);
    if (HWND first = GetNextDlgTabItem(page->hwnd, nullptr, FALSE)) SetFocus(first);
    return true;
  }
  return false;
}

// Moves to another page after asking the current one. The range is checked before PSN_KILLACTIVE,
// so a bad index never disturbs the page, and asking for the current page succeeds without a
// notification. A direction of 0 is worked out from the indexes: from 2 to 0 it becomes -1.
bool ChangeTo(HWND sheet, Sheet& s, int index, int direction) {
  if (index == s.current) return true;
  if (index < 0 || static_cast<size_t>(index) >= s.pages.size()) return false;
  if (s.current >= 0 && NotifyPage(sheet, s.pages[static_cast<size_t>(s.current)], PSN_KILLACTIVE)) return false;
  if (!direction) direction = index > s.current ? 1 : -1;
  return Activate(sheet, s, index, direction);
}

_PSP* Current(Sheet& s) { return s.current >= 0 ? s.pages[static_cast<size_t>(s.current)] : nullptr; }

void End(HWND sheet, Sheet& s, INT_PTR result) {
  s.ended = true;
  s.result = result;
  // A modeless sheet is only hidden here, because its window belongs to the caller, who can learn
  // of the end through PSM_GETCURRENTPAGEHWND. A modal one is destroyed by RunSheet after its
  // loop.
  if (s.flags & PSH_MODELESS) ShowWindow(sheet, SW_HIDE);
}

void WizardStep(HWND sheet, Sheet& s, bool forward) {
  LRESULT r = NotifyPage(sheet, Current(s), forward ? PSN_WIZNEXT : PSN_WIZBACK);
  if (r == -1 || s.ended) return;  // the page stays
  // 0 means the neighbouring page and other values are a template id. Forward from page 1 gives 2;
  // an id of 103 gives the index of the page made from template 103. Back on page 0 gives -1,
  // which the next line drops.
  int target = r == 0 ? s.current + (forward ? 1 : -1) : IndexOfId(s, r);
  if (target < 0) return;
  ChangeTo(sheet, s, target, forward ? 1 : -1);
}

void Finish(HWND sheet, Sheet& s) {
  // A nonzero answer keeps the wizard open. PSN_KILLACTIVE is not sent on this path.
  if (NotifyPage(sheet, Current(s), PSN_WIZFINISH) || s.ended) return;
  End(sheet, s, 1 | s.restart);
}

// Validates the current page and then has the pages save in order. The first refusal stops the
// round, but pages before it have already applied. `closing` reaches the pages as lParam, so they
// can tell OK from Apply.
bool ApplyAll(HWND sheet, Sheet& s, bool closing) {
  if (NotifyPage(sheet, Current(s), PSN_KILLACTIVE)) return false;
  for (size_t i = 0; i < s.pages.size(); ++i) {
    LRESULT r = NotifyPage(sheet, s.pages[i], PSN_APPLY, closing ? TRUE : FALSE);
    if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
      // PSNRET_INVALID brings the refusing page to the front; PSNRET_INVALID_NOCHANGEPAGE leaves
      // the user where they are.
      if (r == PSNRET_INVALID) ChangeTo(sheet, s, static_cast<int>(i), 0);
      return false;
    }
  }
  if (HWND apply = Button(sheet, ID_APPLY_NOW)) EnableWindow(apply, FALSE);
  return true;
}

void Cancel(HWND sheet, Sheet& s) {
  HWND cancel = Button(sheet, IDCANCEL);
  // A disabled Cancel blocks cancelling, except after PSM_CANCELTOCLOSE, which disables the button
  // itself but must still let the sheet be closed.
  if (cancel && !IsWindowEnabled(cancel) && !s.cancelToClose) return;
  // A page may ask the user first, and keep the sheet open.
  if (NotifyPage(sheet, Current(s), PSN_QUERYCANCEL) || s.ended) return;
  // Only the current page is asked, but all pages that have a window are told to drop their
  // changes.
  for (HPROPSHEETPAGE page : s.pages) NotifyPage(sheet, page, PSN_RESET);
  End(sheet, s, 0);
}

// Common path for real clicks, which arrive as WM_COMMAND, and for PSM_PRESSBUTTON, so both obey
// the same checks.
void Press(HWND sheet, Sheet& s, int id) {
  HWND button = Button(sheet, id);
  // As a click: nothing for a hidden or disabled button.
  if (button && (!IsWindowVisible(button) || !IsWindowEnabled(button)) && !(id == IDCANCEL && s.cancelToClose)) return;
  switch (id) {
    case ID_WIZBACK: WizardStep(sheet, s, false); break;
    case ID_WIZNEXT: WizardStep(sheet, s, true); break;
    case ID_WIZFINISH: Finish(sheet, s); break;
    case IDOK:
      if (ApplyAll(sheet, s, true)) End(sheet, s, 1 | s.restart);
      break;
    case ID_APPLY_NOW: ApplyAll(sheet, s, false); break;
    case IDCANCEL: Cancel(sheet, s); break;
    case IDHELP: NotifyPage(sheet, Current(s), PSN_HELP); break;
    default: break;
  }
}

int HwndIndex(Sheet& s, HWND page) {
  for (size_t i = 0; i < s.pages.size(); ++i)
    if (s.pages[i]->hwnd == page) return static_cast<int>(i);
  return -1;
}

// A dialog procedure returns just whether it handled the message. The real result, such as an
// index or a window handle, has to go into DWLP_MSGRESULT, or the sender would not receive it.
INT_PTR Answer(HWND sheet, LRESULT value) {
  SetWindowLongPtrW(sheet, DWLP_MSGRESULT, value);
  return TRUE;
}

INT_PTR CALLBACK SheetProc(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam) {
  // The window is not in the map until RunSheet adds it, so messages sent during its creation get
  // the default handling. Holding the shared_ptr keeps the Sheet alive if a handler ends up
  // removing it from the map.
  auto sp = SheetOf(sheet);
  if (!sp) return FALSE;
  Sheet& s = *sp;
  switch (message) {
    case WM_INITDIALOG: return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case ID_WIZBACK:
        case ID_WIZNEXT:
        case ID_WIZFINISH:
        case IDOK:
        case IDCANCEL:
        case ID_APPLY_NOW:
        case IDHELP:
          Press(sheet, s, LOWORD(wParam));
          return TRUE;
        default: return FALSE;
      }
    case DM_GETDEFID: {
      WORD id = IDOK;
      if (s.wizard) {
        HWND finish = Button(sheet, ID_WIZFINISH), next = Button(sheet, ID_WIZNEXT);
        // Finish is preferred when it can be pressed, then Next. With neither the answer is 0, so
        // Enter finds no default button.
        id = finish && IsWindowVisible(finish) && IsWindowEnabled(finish) ? ID_WIZFINISH
             : next && IsWindowEnabled(next)                               ? ID_WIZNEXT
                                                                           : 0;
      }
      return Answer(sheet, id ? MAKELRESULT(id, DC_HASDEFID) : 0);
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      if (!hdr || hdr->hwndFrom != s.tab) return FALSE;
      // A nonzero PSN_KILLACTIVE answer goes back as TRUE, which makes the tab control keep its
      // selection.
      if (hdr->code == TCN_SELCHANGING)
        return Answer(sheet, s.current >= 0 && NotifyPage(sheet, Current(s), PSN_KILLACTIVE) ? TRUE : FALSE);
      if (hdr->code == TCN_SELCHANGE) {
        int index = static_cast<int>(SendMessageW(s.tab, TCM_GETCURSEL, 0, 0));
        // Calls Activate rather than ChangeTo, because PSN_KILLACTIVE was already sent for
        // TCN_SELCHANGING and must not go out twice.
        Activate(sheet, s, index, index > s.current ? 1 : -1);
      }
      return TRUE;
    }
    case PSM_SETCURSEL: {
      int index = static_cast<int>(wParam);
      if (lParam) {
        // A page handle in lParam takes precedence over the index in wParam.
        auto it = std::find(s.pages.begin(), s.pages.end(), reinterpret_cast<HPROPSHEETPAGE>(lParam));
        if (it == s.pages.end()) return Answer(sheet, FALSE);
        index = static_cast<int>(it - s.pages.begin());
      }
      return Answer(sheet, ChangeTo(sheet, s, index, 0));
    }
    case PSM_SETCURSELID: return Answer(sheet, ChangeTo(sheet, s, IndexOfId(s, lParam), 0));
    case PSM_SETWIZBUTTONS:
      s.wizButtons = static_cast<DWORD>(lParam);
      ApplyWizardButtons(sheet, s);
      return Answer(sheet, 0);
    case PSM_PRESSBUTTON: {
      // Indexed by the PSBTN_* values, so the order matters: PSBTN_OK is 3 and picks IDOK.
      static constexpr int kIds[] = {ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDOK, ID_APPLY_NOW, IDCANCEL, IDHELP};
      if (wParam <= PSBTN_MAX) Press(sheet, s, kIds[wParam]);
      return Answer(sheet, 0);
    }
    case PSM_SETFINISHTEXTA:
    case PSM_SETFINISHTEXTW: {
      s.finishText = StringOrResource(s.instance, reinterpret_cast<const void*>(lParam), message == PSM_SETFINISHTEXTA);
      if (HWND finish = Button(sheet, ID_WIZFINISH)) SetWindowTextW(finish, s.finishText.c_str());
      ApplyWizardButtons(sheet, s);
      return Answer(sheet, 0);
    }
    case PSM_CANCELTOCLOSE:
      s.cancelToClose = true;
      if (HWND cancel = Button(sheet, IDCANCEL)) EnableWindow(cancel, FALSE);
      if (HWND ok = Button(sheet, IDOK)) SetWindowTextW(ok, u"Close");
      return Answer(sheet, 0);
    case PSM_SETTITLEA:
    case PSM_SETTITLEW: {
      std::u16string text = StringOrResource(s.instance, reinterpret_cast<const void*>(lParam), message == PSM_SETTITLEA);
      s.caption = (wParam & PSH_PROPTITLE) ? u"Properties for " + text : text;
      ShowTitle(sheet, s);
      return Answer(sheet, 0);
    }
    case PSM_GETCURRENTPAGEHWND:
      // Gives null once the sheet has ended, which tells the message loop of a modeless sheet that
      // it may destroy the window.
      return Answer(sheet, s.ended || !Current(s) ? 0 : reinterpret_cast<LRESULT>(Current(s)->hwnd));
    case PSM_GETTABCONTROL: return Answer(sheet, reinterpret_cast<LRESULT>(s.tab));
    case PSM_ISDIALOGMESSAGE:
      return Answer(sheet, lParam ? IsDialogMessageW(sheet, reinterpret_cast<LPMSG>(lParam)) : FALSE);
    case PSM_CHANGED:
      if (HWND apply = Button(sheet, ID_APPLY_NOW)) EnableWindow(apply, TRUE);
      return Answer(sheet, 0);
    case PSM_UNCHANGED: return Answer(sheet, 0);
    case PSM_RESTARTWINDOWS: s.restart |= ID_PSRESTARTWINDOWS; return Answer(sheet, 0);
    case PSM_REBOOTSYSTEM: s.restart |= ID_PSREBOOTSYSTEM; return Answer(sheet, 0);
    case PSM_APPLY: return Answer(sheet, ApplyAll(sheet, s, false));
    case PSM_QUERYSIBLINGS:
      // Asks the pages that have windows, in order, and stops at the first nonzero answer; later
      // pages do not see the message.
      for (HPROPSHEETPAGE page : s.pages)
        if (page->hwnd && IsWindow(page->hwnd))
          if (LRESULT r = SendMessageW(page->hwnd, PSM_QUERYSIBLINGS, wParam, lParam)) return Answer(sheet, r);
      return Answer(sheet, 0);
    case PSM_HWNDTOINDEX: return Answer(sheet, HwndIndex(s, reinterpret_cast<HWND>(wParam)));
    case PSM_INDEXTOHWND:
      return Answer(sheet, wParam < s.pages.size() ? reinterpret_cast<LRESULT>(s.pages[wParam]->hwnd) : 0);
    case PSM_INDEXTOPAGE: return Answer(sheet, wParam < s.pages.size() ? reinterpret_cast<LRESULT>(s.pages[wParam]) : 0);
    case PSM_PAGETOINDEX: {
      auto it = std::find(s.pages.begin(), s.pages.end(), reinterpret_cast<HPROPSHEETPAGE>(lParam));
      return Answer(sheet, it == s.pages.end() ? -1 : it - s.pages.begin());
    }
    case PSM_IDTOINDEX: return Answer(sheet, IndexOfId(s, lParam));
    case PSM_INDEXTOID: return Answer(sheet, wParam < s.pages.size() ? ResourceIdOf(s.pages[wParam]) : 0);
    // -1 means the sheet is still running, since 0 is already the result of Cancel.
    case PSM_GETRESULT: return Answer(sheet, s.ended ? s.result : -1);
    case PSM_ADDPAGE:
    case PSM_INSERTPAGE: {
      auto page = reinterpret_cast<HPROPSHEETPAGE>(lParam);
      if (!page) return Answer(sheet, FALSE);
      size_t at = message == PSM_ADDPAGE ? s.pages.size() : std::min<size_t>(wParam, s.pages.size());
      s.pages.insert(s.pages.begin() + static_cast<long>(at), page);
      // An insertion at or before the current page pushes it one place on. With page 1 current,
      // inserting at 0 makes it 2, the same page as before.
      if (s.current >= static_cast<int>(at) && s.current >= 0 && message == PSM_INSERTPAGE) ++s.current;
      if (s.tab) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        std::u16string text = u"";
        item.pszText = text.data();
        SendMessageW(s.tab, TCM_INSERTITEMW, at, reinterpret_cast<LPARAM>(&item));
      }
      return Answer(sheet, TRUE);
    }
    case PSM_REMOVEPAGE: {
      int index = static_cast<int>(wParam);
      if (lParam) {
        auto it = std::find(s.pages.begin(), s.pages.end(), reinterpret_cast<HPROPSHEETPAGE>(lParam));
        index = it == s.pages.end() ? -1 : static_cast<int>(it - s.pages.begin());
      }
      if (index < 0 || static_cast<size_t>(index) >= s.pages.size()) return Answer(sheet, 0);
      _PSP* page = s.pages[static_cast<size_t>(index)];
      if (index == s.current) {
        // Prefers the following page and falls back to the one before. It is activated while the
        // old page is still in the list, so the indexes hold during the change.
        int other = index + 1 < static_cast<int>(s.pages.size()) ? index + 1 : index - 1;
        if (other >= 0) Activate(sheet, s, other, other > index ? 1 : -1);
      }
      s.pages.erase(s.pages.begin() + index);
      // Closes the gap. Removing current page 1 of three first activates 2, which then becomes 1;
      // removing the last one, 2, activates 1, which stays.
      if (s.current > index) --s.current;
      if (page->hwnd && IsWindow(page->hwnd)) DestroyWindow(page->hwnd);
      if (s.tab) SendMessageW(s.tab, TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
      FreePage(page);
      return Answer(sheet, 0);
    }
    default: return FALSE;
  }
}

// Adds the sheet's state to a dialog's description as named fields. A window that is not a sheet
// adds nothing.
void DescribeSheet(HWND hwnd, std::string& out) {
  auto sp = SheetOf(hwnd);
  if (!sp) return;
  AddField(out, "sheet", 1);
  AddField(out, "sheetwizard", sp->wizard ? 1 : 0);
  AddField(out, "sheetpage", sp->current);
  AddField(out, "sheetpages", static_cast<long long>(sp->pages.size()));
  AddField(out, "wizbuttons", static_cast<long long>(sp->wizButtons));
  AddField(out, "finishtext", Utf16ToUtf8(sp->finishText));
  AddField(out, "canceltoclose", sp->cancelToClose ? 1 : 0);
  AddField(out, "sheetended", sp->ended ? 1 : 0);
}

// The sheet's window template: a captioned popup the size of the largest page with a row of
// buttons below it; the tab of a property sheet goes above the pages.
std::vector<WORD> SheetTemplate(short cx, short cy) {
  // Nine words are the 18 bytes of a DLGTEMPLATE: style in 0 and 1, extended style in 2 and 3,
  // then the control count, x, y, cx and cy. The count stays 0 because RunSheet makes the controls
  // itself.
  std::vector<WORD> t(9, 0);
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK | DS_SETFONT | DS_CENTER;
  std::memcpy(&t[0], &style, 4);
  t[4] = 0;  // cdit
  t[5] = 0;
  t[6] = 0;
  t[7] = static_cast<WORD>(cx);
  t[8] = static_cast<WORD>(cy);
  t.push_back(0);  // no menu
  t.push_back(0);  // the dialog class
  t.push_back(0);  // no title
  // DS_SETFONT requires a point size and a zero-terminated face name right after the title.
  t.push_back(8);
  for (char16_t c : std::u16string(u"MS Shell Dlg")) t.push_back(c);
  t.push_back(0);
  return t;
}

template <class HEADER, class PAGE>
INT_PTR RunSheet(const HEADER* h, bool ansi) {
  if (!h || h->dwSize < (ansi ? PROPSHEETHEADERA_V1_SIZE : PROPSHEETHEADERW_V1_SIZE))
    return SetLastError(ERROR_INVALID_PARAMETER), -1;
  RegisterCommonClasses();
  auto s = std::make_shared<Sheet>();
  s->wizard = (h->dwFlags & (PSH_WIZARD | PSH_WIZARD97 | PSH_WIZARD_LITE)) != 0;
  s->ansi = ansi;
  s->flags = h->dwFlags;
  s->instance = h->hInstance;
  if (h->dwFlags & PSH_PROPSHEETPAGE) {
    s->ownPages = true;
    const BYTE* p = reinterpret_cast<const BYTE*>(h->ppsp);
    for (UINT i = 0; i < h->nPages && p; ++i) {
      HPROPSHEETPAGE page = MakePage(p, ansi);
      if (!page) break;
      s->pages.push_back(page);
      // Steps by the caller's own dwSize, not by the size of the copy, which may have been padded.
      p += page->data.size() > 0 ? *reinterpret_cast<const DWORD*>(p) : 0;  // the array is strided by each dwSize
    }
  } else if (h->phpage) {
    for (UINT i = 0; i < h->nPages; ++i)
      if (h->phpage[i]) s->pages.push_back(h->phpage[i]);
  }
  if (s->pages.empty()) return SetLastError(ERROR_INVALID_PARAMETER), -1;
  std::u16string caption = StringOrResource(h->hInstance, h->pszCaption, ansi);
  s->caption = (h->dwFlags & PSH_PROPTITLE) && !s->wizard ? u"Properties for " + caption : caption;

  short cx = 0, cy = 0;
  // The sheet is sized from the templates alone, in dialog units, so no page has to be made yet.
  for (HPROPSHEETPAGE page : s->pages) {
    const PROPSHEETPAGEW& f = Fields(page);
    short pcx = 0, pcy = 0;
    if (f.dwFlags & PSP_DLGINDIRECT) {
      user::dialogs::TemplateSize(f.hInstance, nullptr, f.pResource, &pcx, &pcy);
    } else {
      ResourceKey key = ansi ? KeyFromAnsi(reinterpret_cast<LPCSTR>(f.pszTemplate)) : KeyFromWide(f.pszTemplate);
      user::dialogs::TemplateSize(f.hInstance, &key, nullptr, &pcx, &pcy);
    }
    cx = std::max(cx, pcx);
    cy = std::max(cy, pcy);
  }
  int tabUnits = s->wizard ? 0 : 14;
  // A largest page of 200 by 100 gives a sheet of 214 by 149 with a tab: 100 + 14 + 7 + 7 + 14 +
  // 7. A wizard has no tab row and gets 135.
  std::vector<WORD> templ = SheetTemplate(static_cast<short>(cx + 14), static_cast<short>(cy + tabUnits + 7 + 7 + 14 + 7));
  if ((h->dwFlags & PSH_USECALLBACK) && h->pfnCallback)
    h->pfnCallback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(templ.data()));

  HWND owner = h->hwndParent;
  HWND sheet = CreateDialogIndirectParamW(h->hInstance, reinterpret_cast<const DLGTEMPLATE*>(templ.data()), owner,
                                          &SheetProc, 0);
  if (!sheet) {
    // Pages passed in as handles are left to the caller when the sheet cannot be created; only
    // those made here are freed.
    if (s->ownPages)
      for (HPROPSHEETPAGE page : s->pages) FreePage(page);
    return -1;
  }
  {
    std::lock_guard<std::mutex> guard(sheetsLock);
    Sheets()[sheet] = s;
  }
  SetWindowTextW(sheet, s->caption.c_str());
  // The mapping depends on the dialog's font and so needs the window. For a page height of 100
  // with a tab, top is 21 and bottom, where the buttons start, is 128 units before mapping.
  RECT units{7, 7 + tabUnits, 0, cy + 7 + tabUnits + 7};
  MapDialogRect(sheet, &units);
  s->pageOrigin = POINT{units.left, units.top};
  RECT client;
  GetClientRect(sheet, &client);
  int buttonTop = units.bottom, buttonW = 75, buttonH = 23, gap = 6;
  // Places buttons from the right edge in pixels. With a client width of 400, slot 0 starts at 400
  // - 7 - 75 = 318 and slot 1 at 237.
  auto make = [&](int id, const char16_t* text, int slot, DWORD extra) {
    int x = client.right - 7 - (slot + 1) * buttonW - slot * gap;
    CreateWindowExW(0, u"Button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | extra, x, buttonTop, buttonW, buttonH, sheet,
                    reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
  };
  int slot = 0;
  if (h->dwFlags & PSH_HASHELP) make(IDHELP, u"Help", slot++, BS_PUSHBUTTON);
  if (s->wizard) {
    make(IDCANCEL, u"Cancel", slot++, BS_PUSHBUTTON);
    // The slot is not advanced, so Finish takes the same place as Next and can stand in for it on
    // the last page.
    make(ID_WIZFINISH, u"Finish", slot, BS_PUSHBUTTON);
    make(ID_WIZNEXT, u"&Next >", slot++, BS_DEFPUSHBUTTON);
    make(ID_WIZBACK, u"< &Back", slot++, BS_PUSHBUTTON);
    ApplyWizardButtons(sheet, *s);
  } else {
    // Apply starts disabled and is enabled by PSM_CHANGED.
    if (!(h->dwFlags & PSH_NOAPPLYNOW)) make(ID_APPLY_NOW, u"&Apply", slot++, BS_PUSHBUTTON | WS_DISABLED);
    make(IDCANCEL, u"Cancel", slot++, BS_PUSHBUTTON);
    make(IDOK, u"OK", slot++, BS_DEFPUSHBUTTON);
    s->tab = CreateWindowExW(0, u"SysTabControl32", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, units.left, 7,
                             client.right - 2 * units.left, units.bottom - 7, sheet,
                             reinterpret_cast<HMENU>(static_cast<uintptr_t>(IDC_PROPSHEET_TAB)), nullptr, nullptr);
    for (size_t i = 0; i < s->pages.size(); ++i) {
      const PROPSHEETPAGEW& f = Fields(s->pages[i]);
      std::u16string title = (f.dwFlags & PSP_USETITLE) ? StringOrResource(f.hInstance, f.pszTitle, ansi) : u"";
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = title.data();
      SendMessageW(s->tab, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
  }
  if ((h->dwFlags & PSH_USECALLBACK) && h->pfnCallback) h->pfnCallback(sheet, PSCB_INITIALIZED, 0);

  UINT start = 0;
  if ((h->dwFlags & PSH_USEPSTARTPAGE) && h->pStartPage) {
    std::u16string want = StringOrResource(h->hInstance, h->pStartPage, ansi);
    for (size_t i = 0; i < s->pages.size(); ++i) {
      // A title may come from the dialog's caption, so all pages have to be made before they can
      // be compared. The last match wins, and without a match the sheet starts at page 0.
      EnsurePage(sheet, *s, s->pages[i]);
      if (s->pages[i]->title == want) start = static_cast<UINT>(i);
    }
  } else {
    start = h->nStartPage < s->pages.size() ? h->nStartPage : 0;
  }
  Activate(sheet, *s, static_cast<int>(start), 1);
  ShowWindow(sheet, SW_SHOW);
  if (h->dwFlags & PSH_MODELESS) return reinterpret_cast<INT_PTR>(sheet);

  HWND root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
  // Remembered so that an owner already disabled by someone else is not enabled when this sheet
  // ends.
  bool ownerEnabled = root && IsWindowEnabled(root);
  if (ownerEnabled) EnableWindow(root, FALSE);
  bool quit = false;
  user::dialogs::RunModalLoop(sheet, [](HWND hwnd, void*) {
    auto sp = SheetOf(hwnd);
    return !sp || sp->ended;
  }, nullptr, &quit);
  // The loop can also stop without End having run, as on WM_QUIT; that counts as a cancel.
  INT_PTR result = s->ended ? s->result : 0;
  // The owner is enabled before the sheet is destroyed, because Windows would otherwise have to
  // activate some other window.
  if (ownerEnabled && IsWindow(root)) EnableWindow(root, TRUE);
  if (IsWindow(sheet)) DestroyWindow(sheet);
  {
    std::lock_guard<std::mutex> guard(sheetsLock);
    Sheets().erase(sheet);
  }
  // Comes after DestroyWindow, which took the page dialogs with it, since they may use the page
  // data until their last message. Handles passed in by the caller are freed here too, and must
  // not be used after the call.
  for (HPROPSHEETPAGE page : s->pages) FreePage(page);
  if (root && IsWindow(root)) SetActiveWindow(root);
  return result;
}

// Its constructor runs during static initialisation and hooks DescribeSheet into the dialog code,
// so no start-up call is needed.
struct RegisterDescriber {
  RegisterDescriber() { user::dialogs::SetSheetDescriber(&DescribeSheet); }
} registerDescriber;

}  // namespace
}  // namespace platform::comctl

using namespace platform::comctl;

HPROPSHEETPAGE WINAPI CreatePropertySheetPageA(LPCPROPSHEETPAGEA page) { return MakePage(page, true); }
HPROPSHEETPAGE WINAPI CreatePropertySheetPageW(LPCPROPSHEETPAGEW page) { return MakePage(page, false); }
// For pages that were not handed to a modal sheet that ran, as RunSheet frees those itself. The
// window goes first because it refers to the page's data.
BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  if (!page) return FALSE;
  if (page->hwnd && IsWindow(page->hwnd)) DestroyWindow(page->hwnd);
  FreePage(page);
  return TRUE;
}
INT_PTR WINAPI PropertySheetA(LPCPROPSHEETHEADERA header) { return RunSheet<PROPSHEETHEADERA, PROPSHEETPAGEA>(header, true); }
INT_PTR WINAPI PropertySheetW(LPCPROPSHEETHEADERW header) { return RunSheet<PROPSHEETHEADERW, PROPSHEETPAGEW>(header, false); }

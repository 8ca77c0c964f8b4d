// Headless message boxes (scripted answers, machine-wide records) and WinHelp records.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "kernel32/machine.h"
#include "kernel32/named_objects.h"
#include "kernel32/text.h"
#include "user32/automation.h"
#include "user32/window_manager.h"

namespace platform::user {
namespace {

// How long a held box waits for the test before it takes its default button.
constexpr auto kHoldBound = std::chrono::seconds(30);

// State of one box, living on BoxCore's stack while the box is up. BoxProc stores the answer in
// result and sets done, which ends BoxCore's loop.
struct OpenBox {
  HWND hwnd = nullptr;
  std::vector<int> buttons;
  bool done = false;
  int result = 0;
  bool help = false;
  HWND owner = nullptr;
};
// Boxes open on this thread, a nested one after its outer one. BoxProc gets from a window to its
// OpenBox through this list. The entries point into stack frames, so BoxCore must remove its own
// before it returns.
thread_local std::vector<OpenBox*> openBoxes;

OpenBox* BoxOf(HWND hwnd) {
  for (OpenBox* b : openBoxes)
    if (b->hwnd == hwnd) return b;
  return nullptr;
}

// The order of the ids matters, because BoxCore counts its default button by it. False means the
// type names no known set of buttons.
bool Buttons(UINT type, std::vector<int>* out) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: *out = {IDOK}; return true;
    case MB_OKCANCEL: *out = {IDOK, IDCANCEL}; return true;
    case MB_ABORTRETRYIGNORE: *out = {IDABORT, IDRETRY, IDIGNORE}; return true;
    case MB_YESNOCANCEL: *out = {IDYES, IDNO, IDCANCEL}; return true;
    case MB_YESNO: *out = {IDYES, IDNO}; return true;
    case MB_RETRYCANCEL: *out = {IDRETRY, IDCANCEL}; return true;
    case MB_CANCELTRYCONTINUE: *out = {IDCANCEL, IDTRYAGAIN, IDCONTINUE}; return true;
    default: return false;
  }
}

// Turns commands and close requests into an answer. Messages for a window not in openBoxes, such
// as those sent while DestroyWindow runs, go to DefWindowProcW.
LRESULT CALLBACK BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  OpenBox* box = BoxOf(hwnd);
  if (box) {
    if (message == WM_COMMAND) {
      int id = LOWORD(wParam);
      // Help leaves the box open. The HELPINFO can live on this stack because SendMessageW does
      // not return while the owner is working on it.
      if (id == IDHELP && box->help) {
        if (box->owner) {
          HELPINFO info{sizeof(HELPINFO), HELPINFO_WINDOW, IDHELP, hwnd, 0, {0, 0}};
          SendMessageW(box->owner, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
        }
        return 0;
      }
      // An id that is not among the buttons is swallowed, so a scripted answer that does not fit
      // the style leaves the box waiting.
      if (std::find(box->buttons.begin(), box->buttons.end(), id) != box->buttons.end()) {
        box->result = id;
        box->done = true;
      }
      return 0;
    }
    if (message == WM_CLOSE || (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE)) {
      // The close box answers as Cancel; boxes without one (Yes/No) cannot be closed.
      auto& b = box->buttons;
      // A lone button serves as Cancel too, so closing an MB_OK box yields IDOK. WM_CLOSE must not
      // reach DefWindowProcW, which would destroy the window under the running loop.
      if (std::find(b.begin(), b.end(), IDCANCEL) != b.end()) box->result = IDCANCEL, box->done = true;
      else if (b.size() == 1) box->result = b[0], box->done = true;
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Copies what fits together with the terminator; capacity must be at least 1. A cut inside a UTF-8
// character moves back to its start: "aé" is three bytes, so with capacity 3 n starts at 2,
// from[2] is a continuation byte, n drops to 1 and "a" is stored.
void CopyTruncated(char* to, size_t capacity, const std::string& from) {
  size_t n = std::min(from.size(), capacity - 1);
  while (n > 0 && n < from.size() && (static_cast<unsigned char>(from[n]) & 0xC0) == 0x80) --n;
  std::memcpy(to, from.data(), n);
  to[n] = 0;
}

// Runs one box from start to end: takes a scripted answer, makes the window, records it in the
// shared table, loops until an answer, WM_QUIT or the time bound, then restores the owner and
// completes the record. Returns 0 when the style, owner, table or window fails.
int BoxCore(HWND owner, const std::u16string& text16, const std::u16string* caption16, UINT type) {
  OpenBox box;
  if (!Buttons(type, &box.buttons)) return SetLastError(ERROR_INVALID_MSGBOX_STYLE), 0;
  if (owner && !IsWindow(owner)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  box.help = (type & MB_HELP) != 0;
  box.owner = owner;
  // MB_DEFBUTTON2 is 0x100, so the shift gives index 1. An index past the last button falls back
  // to the first: MB_YESNO with MB_DEFBUTTON3 gives index 2 of two buttons, hence IDYES.
  size_t defIndex = (type & MB_DEFMASK) >> 8;
  int defaultButton = defIndex < box.buttons.size() ? box.buttons[defIndex] : box.buttons[0];
  std::string text = Utf16ToUtf8(text16);
  std::u16string shown = caption16 ? *caption16 : std::u16string(u"Error");
  Table* t = CurrentTable();
  if (!t) return 0;

  int answer = defaultButton;
  bool hold = false;
  {
    TableLock lock(t);
    // Of the entries whose match is empty or occurs in the text, the lowest order wins, so scripts
    // are used in the order they were added. Freeing the entry under the same lock keeps two boxes
    // from taking it.
    BoxScriptEntry* pick = nullptr;
    for (BoxScriptEntry& s : t->boxScript)
      if (s.used && (!s.match[0] || text.find(s.match) != std::string::npos) && (!pick || s.order < pick->order))
        pick = &s;
    if (pick) {
      answer = pick->answer;
      hold = pick->hold != 0;
      pick->used = 0;
    }
  }

  RegisterSystemClass(u"#32770", DefWindowProcW, DLGWINDOWEXTRA);
  DWORD exStyle = WS_EX_DLGMODALFRAME | ((type & (MB_TOPMOST | MB_SYSTEMMODAL)) ? WS_EX_TOPMOST : 0);
  HWND hwnd = CreateWindowExW(exStyle, u"#32770", shown.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, 300, 300, 320,
                              140, owner, nullptr, nullptr, nullptr);
  if (!hwnd) return 0;
  // Messages sent during creation have already gone to DefWindowProcW. The box must be in
  // openBoxes before the loop dispatches anything, or BoxProc would not find it.
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BoxProc));
  box.hwnd = hwnd;
  openBoxes.push_back(&box);

  size_t record = kMaxBoxes;
  uint64_t seq = 0;
  {
    TableLock lock(t);
    for (size_t i = 0; i < kMaxBoxes; ++i)
      if (!t->boxes[i].used) {
        record = i;
        break;
      }
    if (record == kMaxBoxes) {  // the oldest record makes room
      record = 0;
      for (size_t i = 1; i < kMaxBoxes; ++i)
        if (t->boxes[i].seq < t->boxes[record].seq) record = i;
    }
    BoxRecordEntry& r = t->boxes[record];
    std::memset(&r, 0, sizeof r);
    r.used = 1;
    r.pid = SelfProcess().pid;
    r.tid = CurrentTid();
    r.owner = HandleValue(owner);
    r.hwnd = HandleValue(hwnd);
    r.style = type;
    r.captionNull = caption16 ? 0 : 1;
    r.open = 1;
    // Identifies this record. If a newer box takes over the slot while this one is open, the check
    // after the loop finds another seq and leaves the slot alone.
    r.seq = seq = t->nextSeq++;
    CopyTruncated(r.text, sizeof r.text, text);
    CopyTruncated(r.caption, sizeof r.caption, Utf16ToUtf8(shown));
  }

  // An owner that was already disabled, for example by an outer box, must stay disabled
  // afterwards.
  bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, FALSE);
  ShowWindow(hwnd, SW_SHOW);
  if (type & MB_SETFOREGROUND) SetForegroundWindow(hwnd);
  // The scripted answer travels like a click, through the queue and BoxProc. A held box gets none
  // and waits for the test to act.
  if (!hold) PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(answer), 0), 0);

  bool quit = false;
  WPARAM quitCode = 0;
  auto bound = std::chrono::steady_clock::now() + kHoldBound;
  while (!box.done) {
    MSG m;
    while (!box.done && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      // The quit belongs to an outer loop. This box answers Cancel, else No, else its default, and
      // posts the quit again once it is gone.
      if (m.message == WM_QUIT) {
        quit = true;
        quitCode = m.wParam;
        break;
      }
      if (!CallMsgFilterW(&m, MSGF_MESSAGEBOX)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
    if (quit) {
      auto& b = box.buttons;
      box.result = std::find(b.begin(), b.end(), IDCANCEL) != b.end() ? IDCANCEL
                   : std::find(b.begin(), b.end(), IDNO) != b.end()   ? IDNO
                                                                       : defaultButton;
      break;
    }
    if (box.done) break;
    if (std::chrono::steady_clock::now() >= bound) {
      box.result = defaultButton;
      break;
    }
    // Sleeps at most 100 ms at a time, so the time bound is checked even when no input comes.
    WaitForInput(100, QS_ALLINPUT);
  }
  openBoxes.erase(std::find(openBoxes.begin(), openBoxes.end(), &box));
  // The owner is enabled before the box goes, so that it can take input again when it is
  // activated.
  if (ownerWasEnabled) EnableWindow(owner, TRUE);
  DestroyWindow(hwnd);
  if (owner && IsWindow(owner) && LocalWindowOf(owner)) SetActiveWindow(GetAncestor(owner, GA_ROOT));
  {
    TableLock lock(t);
    BoxRecordEntry& r = t->boxes[record];
    if (r.seq == seq) {
      r.open = 0;
      r.hwnd = 0;
      r.answer = box.result;
    }
  }
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  return box.result;
}

// Records the call in the first free slot or, when none is free, over the entry with the lowest
// seq.
BOOL HelpCore(HWND hwnd, const std::string& file, UINT command, ULONG_PTR data) {
  Table* t = CurrentTable();
  if (!t) return FALSE;
  TableLock lock(t);
  size_t slot = 0;
  for (size_t i = 0; i < kMaxHelpCalls; ++i) {
    if (!t->helpCalls[i].used) {
      slot = i;
      break;
    }
    if (t->helpCalls[i].seq < t->helpCalls[slot].seq) slot = i;
  }
  HelpCallEntry& e = t->helpCalls[slot];
  std::memset(&e, 0, sizeof e);
  e.used = 1;
  e.pid = SelfProcess().pid;
  e.hwnd = HandleValue(hwnd);
  e.command = command;
  e.data = data;
  e.seq = t->nextSeq++;
  CopyTruncated(e.file, sizeof e.file, file);
  // Here data points into the caller's memory, which another process could not read later, so the
  // pairs are copied now, at most 8. With {10, 100, 20, 200, 0} pairCount goes to 1, then 2, and
  // pairs[4] ends the loop.
  if ((command == HELP_WM_HELP || command == HELP_CONTEXTMENU) && data) {
    // The control / topic pairs end with a zero control id.
    const DWORD* pairs = reinterpret_cast<const DWORD*>(data);
    for (size_t i = 0; i + 1 < 16 && pairs[i]; i += 2) {
      e.pairs[i] = pairs[i];
      e.pairs[i + 1] = pairs[i + 1];
      e.pairCount = static_cast<uint32_t>(i / 2 + 1);
    }
  }
  return TRUE;
}

}  // namespace
}  // namespace platform::user

using namespace platform;
using namespace platform::user;

// A null caption stays null instead of becoming empty, because BoxCore then shows "Error" and sets
// captionNull.
int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::u16string c = caption ? std::u16string(caption) : std::u16string();
  return BoxCore(owner, text ? std::u16string(text) : std::u16string(), caption ? &c : nullptr, type);
}
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::u16string c = caption ? Utf8ToUtf16(AnsiToUtf8(caption)) : std::u16string();
  return BoxCore(owner, text ? Utf8ToUtf16(AnsiToUtf8(text)) : std::u16string(), caption ? &c : nullptr, type);
}
int WINAPI MessageBoxExA(HWND o, LPCSTR t, LPCSTR c, UINT u, WORD) { return MessageBoxA(o, t, c, u); }
int WINAPI MessageBoxExW(HWND o, LPCWSTR t, LPCWSTR c, UINT u, WORD) { return MessageBoxW(o, t, c, u); }

BOOL WINAPI WinHelpA(HWND hwnd, LPCSTR file, UINT command, ULONG_PTR data) {
  return HelpCore(hwnd, file ? AnsiToUtf8(file) : std::string(), command, data);
}
BOOL WINAPI WinHelpW(HWND hwnd, LPCWSTR file, UINT command, ULONG_PTR data) {
  return HelpCore(hwnd, file ? WideToUtf8(file) : std::string(), command, data);
}

namespace platform::user::automation {

// Slots are reused, so their order says nothing about age; the copies are sorted by seq, oldest
// first.
std::vector<BoxRecord> MessageBoxes() {
  std::vector<BoxRecord> out;
  Table* t = CurrentTable();
  if (!t) return out;
  TableLock lock(t);
  for (const BoxRecordEntry& r : t->boxes) {
    if (!r.used) continue;
    BoxRecord b;
    b.pid = static_cast<DWORD>(r.pid);
    b.tid = static_cast<DWORD>(r.tid);
    b.owner = ToHwnd(r.owner);
    b.box = ToHwnd(r.hwnd);
    b.style = r.style;
    b.captionNull = r.captionNull != 0;
    b.text = r.text;
    b.caption = r.caption;
    b.open = r.open != 0;
    b.answer = r.answer;
    b.seq = r.seq;
    out.push_back(std::move(b));
  }
  std::sort(out.begin(), out.end(), [](const BoxRecord& a, const BoxRecord& b) { return a.seq < b.seq; });
  return out;
}

// Records of open boxes stay, because BoxCore has yet to write their answer.
void ClearMessageBoxes() {
  Table* t = CurrentTable();
  if (!t) return;
  TableLock lock(t);
  for (BoxRecordEntry& r : t->boxes)
    if (!r.open) r.used = 0;
}

// False means that no script slot is free or there is no table. An empty match fits any box text.
bool ScriptMessageBox(int answer, const std::string& match, bool hold) {
  Table* t = CurrentTable();
  if (!t) return false;
  TableLock lock(t);
  for (BoxScriptEntry& s : t->boxScript)
    if (!s.used) {
      s.used = 1;
      s.answer = answer;
      s.hold = hold ? 1 : 0;
      s.order = t->nextOrder++;
      CopyTruncated(s.match, sizeof s.match, match);
      return true;
    }
  return false;
}

void ClearMessageBoxScript() {
  Table* t = CurrentTable();
  if (!t) return;
  TableLock lock(t);
  for (BoxScriptEntry& s : t->boxScript) s.used = 0;
}

size_t UnusedMessageBoxScripts() {
  Table* t = CurrentTable();
  if (!t) return 0;
  TableLock lock(t);
  size_t n = 0;
  for (const BoxScriptEntry& s : t->boxScript) n += s.used ? 1 : 0;
  return n;
}

std::vector<HelpCall> HelpCalls() {
  std::vector<std::pair<uint64_t, HelpCall>> calls;
  Table* t = CurrentTable();
  if (!t) return {};
  {
    TableLock lock(t);
    for (const HelpCallEntry& e : t->helpCalls) {
      if (!e.used) continue;
      HelpCall c;
      c.pid = static_cast<DWORD>(e.pid);
      c.hwnd = ToHwnd(e.hwnd);
      c.file = e.file;
      c.command = e.command;
      c.data = static_cast<ULONG_PTR>(e.data);
      c.pairs.assign(e.pairs, e.pairs + 2 * e.pairCount);
      calls.emplace_back(e.seq, std::move(c));
    }
  }
  std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<HelpCall> out;
  for (auto& [seq, c] : calls) out.push_back(std::move(c));
  return out;
}

void ClearHelpCalls() {
  Table* t = CurrentTable();
  if (!t) return;
  TableLock lock(t);
  for (HelpCallEntry& e : t->helpCalls) e.used = 0;
}

// Reading also tidies up: icons of ended processes are freed here. The start value tells the owner
// from a later process that was given the same pid.
std::vector<TrayIcon> TrayIcons() {
  std::vector<TrayIcon> out;
  Table* t = CurrentTable();
  if (!t) return out;
  TableLock lock(t);
  for (TrayIconEntry& e : t->tray) {
    if (!e.used) continue;
    if (!ProcessAlive(ProcessId{e.pid, e.start})) {
      e.used = 0;
      continue;
    }
    TrayIcon i;
    i.pid = static_cast<DWORD>(e.pid);
    i.hwnd = ToHwnd(e.hwnd);
    i.id = e.id;
    i.flags = e.flags;
    i.callbackMessage = e.callbackMessage;
    i.icon = reinterpret_cast<HICON>(static_cast<uintptr_t>(e.icon));
    i.tip = e.tip;
    out.push_back(std::move(i));
  }
  return out;
}

}  // namespace platform::user::automation

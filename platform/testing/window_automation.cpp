// The window system's test driver; see window_automation.h.
#include "testing/window_automation.h"

#include <algorithm>
#include <thread>

namespace testing_support {
namespace {

namespace automation = platform::user::automation;

std::string Narrow(const wchar_t*) = delete;

std::string ClassOf(HWND hwnd) {
  char buf[256] = {};
  GetClassNameA(hwnd, buf, sizeof buf);
  return buf;
}

std::string TitleOf(HWND hwnd) {
  char buf[512] = {};
  GetWindowTextA(hwnd, buf, sizeof buf);
  return buf;
}

// The sizes are compared first because std::equal reads as many characters from b as a has.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

BOOL CALLBACK Collect(HWND hwnd, LPARAM lParam) {
  reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
  return TRUE;
}

}  // namespace

// Handles are collected first and queried afterwards, so a window can be destroyed in between.
// GetWindowThreadProcessId then returns 0, and the entry is dropped instead of being returned half
// filled.
std::vector<WindowInfo> MachineWindows() {
  std::vector<HWND> handles;
  EnumWindows(&Collect, reinterpret_cast<LPARAM>(&handles));
  std::vector<WindowInfo> out;
  for (HWND h : handles) {
    WindowInfo i;
    i.hwnd = h;
    i.className = ClassOf(h);
    i.title = TitleOf(h);
    i.tid = GetWindowThreadProcessId(h, &i.pid);
    i.visible = IsWindowVisible(h) != FALSE;
    i.owner = GetWindow(h, GW_OWNER);
    if (i.tid) out.push_back(std::move(i));
  }
  return out;
}

// Takes a new snapshot of the windows on each poll and stops at the first one that passes every
// filter, so with several matches the earliest in enumeration order wins.
HWND WaitForWindow(const WindowQuery& q, std::chrono::milliseconds timeout) {
  HWND found = nullptr;
  PumpUntil(
      [&] {
        for (const WindowInfo& w : MachineWindows()) {
          if (!q.className.empty() && !SameText(q.className, w.className)) continue;
          if (!q.title.empty() && !SameText(q.title, w.title)) continue;
          if (q.pid && q.pid != w.pid) continue;
          if (q.visibleOnly && !w.visible) continue;
          found = w.hwnd;
          return true;
        }
        return false;
      },
      timeout);
  return found;
}

bool PumpMessages() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      // PeekMessage has removed WM_QUIT, so it is posted again with its exit code for an outer
      // message loop to see. Returning at once leaves any further messages to a later call.
      PostQuitMessage(static_cast<int>(m.wParam));
      return false;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return true;
}

// Each round pumps, then tests the condition, then looks at the deadline. The condition is
// therefore tested at least once even with a zero timeout, and once more after WM_QUIT arrives,
// before the wait gives up early.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool quit = !PumpMessages();
    if (condition()) return true;
    if (quit || std::chrono::steady_clock::now() >= deadline) return false;
    // Sleeps until a message arrives, but for 10 ms at most, because the condition may depend on
    // something that sends this thread no message, such as another process's window.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// Unlike PumpUntil, this ignores the result of PumpMessages: WM_QUIT does not end the wait, only
// the process's exit or the deadline does. A process that itself exits with 0xDEADBEEF cannot be
// told from a time-out.
DWORD PumpUntilExit(HANDLE process, std::chrono::milliseconds timeout) {
  DWORD code = 0xDEADBEEF;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    PumpMessages();
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process, &code);
      return code;
    }
    if (std::chrono::steady_clock::now() >= deadline) return code;
    // The process handle is part of the wait, so its exit wakes the loop at once instead of after
    // the 50 ms.
    MsgWaitForMultipleObjects(1, &process, FALSE, 50, QS_ALLINPUT);
  }
}

bool SendTo(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, std::chrono::milliseconds timeout) {
  DWORD_PTR r = 0;
  // The bound is host time: the machine's clock may run faster.
  auto ms = static_cast<UINT>(std::min<int64_t>(timeout.count(), 0x7FFFFFFF));
  LRESULT ok = SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_NORMAL, ms, &r);
  // Written whether or not the send succeeded, so the return value has to be checked before the
  // result is used.
  if (result) *result = static_cast<LRESULT>(r);
  return ok != 0;
}

bool PostTo(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageW(hwnd, message, wParam, lParam) != FALSE;
}

void ScriptMessageBox(int answer, const std::string& textContains, bool hold) {
  automation::ScriptMessageBox(answer, textContains, hold);
}
void ClearMessageBoxScript() { automation::ClearMessageBoxScript(); }
size_t UnusedMessageBoxScripts() { return automation::UnusedMessageBoxScripts(); }
std::vector<MessageBoxRecord> MessageBoxesShown() { return automation::MessageBoxes(); }
void ClearMessageBoxes() { automation::ClearMessageBoxes(); }

// An empty textContains matches any box, because find("") succeeds at position 0. The record is
// copied to out only on a match; after a time-out out is unchanged.
bool WaitForMessageBox(MessageBoxRecord* out, const std::string& textContains, bool openOnly,
                       std::chrono::milliseconds timeout) {
  return PumpUntil(
      [&] {
        for (const MessageBoxRecord& r : MessageBoxesShown()) {
          if (openOnly && !r.open) continue;
          if (r.text.find(textContains) == std::string::npos) continue;
          if (out) *out = r;
          return true;
        }
        return false;
      },
      timeout);
}

bool AnswerMessageBox(const MessageBoxRecord& box, int answer) {
  // The null check matters: PostMessage with a null window posts to the calling thread's own queue
  // and would report success. WM_COMMAND with the button's id is what a real click sends to the
  // box.
  return box.box && PostMessageW(box.box, WM_COMMAND, MAKEWPARAM(answer, 0), 0) != FALSE;
}

std::string MessageBoxIcon(UINT style) {
  switch (style & MB_ICONMASK) {
    case MB_ICONHAND: return "error";
    case MB_ICONQUESTION: return "question";
    case MB_ICONEXCLAMATION: return "warning";
    case MB_ICONASTERISK: return "information";
    default: return "";
  }
}

std::vector<int> MessageBoxButtons(UINT style) {
  switch (style & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default: return {};
  }
}

// The default-button bits count in steps of 0x100, so the shift gives an index: MB_YESNOCANCEL
// with MB_DEFBUTTON2 gives 1, hence IDNO. An index past the last button, such as MB_DEFBUTTON3
// with MB_YESNO, falls back to the first button, and an unknown button type gives 0.
int MessageBoxDefault(UINT style) {
  std::vector<int> b = MessageBoxButtons(style);
  size_t i = (style & MB_DEFMASK) >> 8;
  return b.empty() ? 0 : i < b.size() ? b[i] : b[0];
}

void ScriptPopupMenu(UINT id) { automation::ScriptPopupMenu(id); }

std::vector<automation::TrayIcon> TrayIcons() { return automation::TrayIcons(); }

// An icon is identified by its window and id together. One that registered no callback message is
// passed over, since there would be nothing to post, and the result is then false.
bool ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage) {
  for (const automation::TrayIcon& icon : TrayIcons())
    if (icon.hwnd == hwnd && icon.id == id && (icon.flags & 0x1 /* NIF_MESSAGE */))
      return PostMessageW(hwnd, icon.callbackMessage, id, static_cast<LPARAM>(mouseMessage)) != FALSE;
  return false;
}

std::vector<automation::HelpCall> WinHelpCalls() { return automation::HelpCalls(); }
void ClearWinHelpCalls() { automation::ClearHelpCalls(); }

COLORREF WindowPixel(HWND hwnd, int x, int y) {
  HDC dc = GetDC(hwnd);
  // Without a device context there is nothing to read or release, so the caller gets the same
  // value that GetPixel uses for a failure.
  if (!dc) return CLR_INVALID;
  COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(hwnd, dc);
  return c;
}

}  // namespace testing_support

// What tests use to drive the window system of their machine: find and wait for windows of any
// process, send and post to them, pump the calling thread's messages until a condition holds,
// script and read message boxes, answer popup menus, click tray icons, read WinHelp calls and the
// pixels a window painted. Every wait is bounded.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "user32/automation.h"

namespace testing_support {

struct WindowInfo {
  HWND hwnd = nullptr;
  std::string className;
  std::string title;
  DWORD pid = 0;
  DWORD tid = 0;
  bool visible = false;
  HWND owner = nullptr;
};

// The top-level windows of every process of the machine, hidden ones included, in Z order.
std::vector<WindowInfo> MachineWindows();

// A window is taken when every given part matches (class and title without case).
struct WindowQuery {
  std::string className;  // "" for any
  std::string title;      // "" for any
  DWORD pid = 0;          // 0 for any process
  bool visibleOnly = false;
};
// Waits (pumping the calling thread's messages) for a top-level window; NULL when none came.
HWND WaitForWindow(const WindowQuery& query, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Handles every message waiting for the calling thread; false when WM_QUIT was among them
// (it is posted again).
bool PumpMessages();
// Pumps the calling thread's messages until `condition` holds; false on time-out.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Pumps until the process ends; its exit code, or 0xDEADBEEF when it did not end in time.
DWORD PumpUntilExit(HANDLE process, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// SendMessageTimeout with a bound; false when it timed out or the window is gone.
bool SendTo(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result = nullptr,
            std::chrono::milliseconds timeout = std::chrono::seconds(20));
bool PostTo(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Message boxes of the machine (every process).
using MessageBoxRecord = platform::user::automation::BoxRecord;
// The next box whose text contains `textContains` answers `answer`; with `hold` it stays open
// until AnswerMessageBox (or 30 s).
void ScriptMessageBox(int answer, const std::string& textContains = "", bool hold = false);
void ClearMessageBoxScript();
// Scripted answers no box has taken yet.
size_t UnusedMessageBoxScripts();
std::vector<MessageBoxRecord> MessageBoxesShown();
void ClearMessageBoxes();
// Waits (pumping) for a box whose text contains `textContains`, open or (openOnly false) shown.
bool WaitForMessageBox(MessageBoxRecord* out, const std::string& textContains = "", bool openOnly = true,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Clicks a button of an open box (any process).
bool AnswerMessageBox(const MessageBoxRecord& box, int answer);
// "error", "question", "warning", "information" or "" for the MB_ICON* bits.
std::string MessageBoxIcon(UINT style);
// The buttons of a style ({IDOK, IDCANCEL} for MB_OKCANCEL) and the default one.
std::vector<int> MessageBoxButtons(UINT style);
int MessageBoxDefault(UINT style);

// The item the next TrackPopupMenu of the machine takes (0: dismissed).
void ScriptPopupMenu(UINT id);

// Tray icons, and the callback message a click on one delivers (posted as Windows does:
// wParam the icon's id, lParam the mouse message).
std::vector<platform::user::automation::TrayIcon> TrayIcons();
bool ClickTrayIcon(HWND hwnd, UINT id, UINT mouseMessage = WM_LBUTTONUP);

std::vector<platform::user::automation::HelpCall> WinHelpCalls();
void ClearWinHelpCalls();

// A pixel a window of this process painted (CLR_INVALID outside its client area).
COLORREF WindowPixel(HWND hwnd, int x, int y);

}  // namespace testing_support

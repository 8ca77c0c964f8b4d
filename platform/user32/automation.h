// What platform/testing reads and drives of the window system: message boxes shown on the machine
// and their scripted answers, WinHelp calls, tray icons and the items popup menus take. All of it
// is machine-wide, so a test sees what its child processes did.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "user32/window_table.h"

namespace platform::user::automation {

struct BoxRecord {
  DWORD pid = 0;
  DWORD tid = 0;
  HWND owner = nullptr;
  HWND box = nullptr;  // the box's window while it is open
  UINT style = 0;
  bool captionNull = false;
  std::string text;     // UTF-8
  std::string caption;  // what the box shows ("Error" when the caller gave none)
  bool open = false;
  int answer = 0;
  uint64_t seq = 0;
};
PLATFORM_USER_INTERNAL std::vector<BoxRecord> MessageBoxes();
PLATFORM_USER_INTERNAL void ClearMessageBoxes();
// The next box whose text contains `match` ("" for any) answers `answer`; with `hold` it stays
// open until the test answers it (it gives up after 30 s with its default button).
PLATFORM_USER_INTERNAL bool ScriptMessageBox(int answer, const std::string& match, bool hold);
PLATFORM_USER_INTERNAL void ClearMessageBoxScript();
PLATFORM_USER_INTERNAL size_t UnusedMessageBoxScripts();

struct HelpCall {
  DWORD pid = 0;
  HWND hwnd = nullptr;
  std::string file;
  UINT command = 0;
  ULONG_PTR data = 0;
  std::vector<DWORD> pairs;  // HELP_WM_HELP / HELP_CONTEXTMENU: control id, topic id, ...
};
PLATFORM_USER_INTERNAL std::vector<HelpCall> HelpCalls();
PLATFORM_USER_INTERNAL void ClearHelpCalls();

struct TrayIcon {
  DWORD pid = 0;
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT flags = 0;
  UINT callbackMessage = 0;
  HICON icon = nullptr;
  std::string tip;
};
PLATFORM_USER_INTERNAL std::vector<TrayIcon> TrayIcons();

// The item the next TrackPopupMenu of the machine takes (0: the menu is dismissed).
PLATFORM_USER_INTERNAL bool ScriptPopupMenu(UINT id);
PLATFORM_USER_INTERNAL void ClearPopupMenuScript();

}  // namespace platform::user::automation

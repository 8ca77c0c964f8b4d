// The process's side of the window system: the classes it registered and the windows its threads
// own (procedures, extra bytes, text, update state), and what the GDI and the shell need of them.
// The machine-wide part (handles, class names, titles, styles, positions, queues) is in
// window_table.h.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "user32/window_table.h"

namespace platform::user {

struct WindowClass {
  std::u16string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  bool unicode = false;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON iconSmall = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::u16string menuName;
  ULONG_PTR menuId = 0;  // a MAKEINTRESOURCE menu name
  std::vector<BYTE> extra;
  int windows = 0;  // live windows of the class
  bool system = false;
};

struct LocalWindow {
  uint32_t handle = 0;
  int32_t tid = 0;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  bool unicode = false;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  HMENU menu = nullptr;
  HMENU systemMenu = nullptr;
  std::vector<BYTE> extra;
  std::u16string text;
  bool invalid = false;  // has an update region (kept as one rectangle)
  bool erase = false;
  RECT update = {0, 0, 0, 0};
  HICON iconBig = nullptr;
  HICON iconSmall = nullptr;
  HFONT font = nullptr;
  std::map<std::u16string, HANDLE> props;
  bool destroying = false;
};

// The local record of a window of this process (null for windows of other processes).
PLATFORM_USER_INTERNAL std::shared_ptr<LocalWindow> LocalWindowOf(HWND hwnd);
// The client area's size (0 x 0 for an unknown window).
PLATFORM_USER_INTERNAL bool ClientSize(HWND hwnd, int* cx, int* cy);
// Takes the update rectangle of the window (validating it); false when nothing was invalid.
PLATFORM_USER_INTERNAL bool TakeUpdate(HWND hwnd, RECT* update, bool* erase);
// Calls the window's procedure (converting text messages between ANSI and wide as needed).
PLATFORM_USER_INTERNAL LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                             bool callerUnicode);
// The thread-ending cleanup of windows (no messages: the thread is gone).
void DropThreadWindows(int32_t tid);
// Wakes the owner thread of a window so that it sees new paint work.
void WakePaint(HWND hwnd);
// Windows of the calling thread with an update region, for WM_PAINT.
HWND FindPaintWindow(HWND filter);
// The window's timers and menus end with it.
void DropWindowTimers(HWND hwnd);
void DropWindowMenus(LocalWindow& window);
// Removes posted messages of a window that is gone from its thread's queue.
void DropWindowMessages(uint32_t handle);

}  // namespace platform::user

namespace platform::gdi {
// A brush the GDI owns and DeleteObject leaves alone (system colour brushes).
PLATFORM_USER_INTERNAL HBRUSH CreateStockBrush(COLORREF color);
// Frees the bitmap behind the window's DCs.
PLATFORM_USER_INTERNAL void ReleaseWindowSurface(HWND hwnd);
}  // namespace platform::gdi

namespace platform::user {
// Kept by windows.cpp for DefWindowProc and the message box.
void StoreWindowText(HWND hwnd, std::u16string text);
std::u16string WindowText(HWND hwnd);
bool SetWindowIcon(HWND hwnd, WPARAM which, HICON icon, HICON* old);
HICON WindowIcon(HWND hwnd, WPARAM which);
HFONT* WindowFontSlot(HWND hwnd);
HBRUSH ClassBackground(HWND hwnd);
void RegisterSystemClass(const char16_t* name, WNDPROC proc, int wndExtra);
std::vector<uint32_t> TopLevelWindows();
// The calling thread's queue in the current machine's table (made on first use), or null.
QueueEntry* CurrentQueue();
// Handles one message sent to the calling thread; false when none was waiting.
bool HandleOneSentMessage();
// Waits (host time, bounded by the next timer) until the thread's queue has input of `mask`.
void WaitForInput(DWORD realMs, DWORD mask);
// Posts at the head of the window's queue (WM_CHAR from TranslateMessage comes next).
BOOL PostFront(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
}  // namespace platform::user

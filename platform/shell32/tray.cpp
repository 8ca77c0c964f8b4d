// Tray icons, kept in the machine's window table so that tests see every process's icons.
#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "kernel32/named_objects.h"
#include "kernel32/text.h"
#include "user32/window_table.h"

namespace {

using namespace platform;
using namespace platform::user;

// Adds, changes and removes tray icons in the slots of the shared window table. The exported A and
// W calls convert the tip to UTF-8 and hand the fields to NotifyCore, which checks the arguments
// before it locks the table. One pass over the slots then finds both the icon, identified by
// window and id, and a free slot; adding needs the icon to be absent, the other operations need it
// to exist.
BOOL NotifyCore(DWORD message, DWORD cbSize, HWND hwnd, UINT id, UINT flags, UINT callback, HICON icon,
                const std::string* tip) {
  // Version 1 of the structure is the smallest a caller may pass.
  if (cbSize < offsetof(NOTIFYICONDATAA, szTip)) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  if (message == NIM_SETFOCUS || message == NIM_SETVERSION) return TRUE;
  if (message > NIM_DELETE) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  if (message != NIM_DELETE && !IsWindow(hwnd)) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  Table* t = CurrentTable();
  if (!t) return FALSE;
  TableLock lock(t);
  TrayIconEntry* found = nullptr;
  TrayIconEntry* free = nullptr;
  for (TrayIconEntry& e : t->tray) {
    // Frees slots of ended processes before the tests below, so their icons neither match nor fill
    // the table. The start value tells a process from a later one with the same pid.
    if (e.used && !ProcessAlive(ProcessId{e.pid, e.start})) e.used = 0;
    if (e.used && e.hwnd == HandleValue(hwnd) && e.id == id) found = &e;
    if (!e.used && !free) free = &e;
  }
  if (message == NIM_DELETE) {
    if (!found) return FALSE;
    found->used = 0;
    return TRUE;
  }
  if (message == NIM_ADD) {
    // A duplicate or a full table fails without setting an error code.
    if (found || !free) return FALSE;
    std::memset(free, 0, sizeof *free);
    free->used = 1;
    free->pid = SelfProcess().pid;
    free->start = SelfProcess().start;
    free->hwnd = HandleValue(hwnd);
    free->id = id;
    found = free;
  } else if (!found) {
    return FALSE;
  }
  // Flags accumulate: adding with NIF_MESSAGE and later modifying with NIF_TIP leaves both set.
  found->flags |= flags;
  if (flags & NIF_MESSAGE) found->callbackMessage = callback;
  if (flags & NIF_ICON) found->icon = reinterpret_cast<uintptr_t>(icon);
  if ((flags & NIF_TIP) && tip) {
    // Cut to leave one byte for the terminator.
    size_t n = std::min(tip->size(), sizeof found->tip - 1);
    std::memcpy(found->tip, tip->data(), n);
    found->tip[n] = 0;
  }
  return TRUE;
}

}  // namespace

BOOL WINAPI Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
  if (!data) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  std::string tip;
  // szTip is read only from a full-size structure, and strnlen allows for a tip without a
  // terminator.
  if (data->cbSize >= sizeof(NOTIFYICONDATAA) && (data->uFlags & NIF_TIP))
    tip = AnsiToUtf8(std::string(data->szTip, strnlen(data->szTip, sizeof data->szTip)));
  return NotifyCore(message, data->cbSize, data->hWnd, data->uID, data->uFlags, data->uCallbackMessage, data->hIcon,
                    &tip);
}
BOOL WINAPI Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  if (!data) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  std::string tip;
  if (data->cbSize >= sizeof(NOTIFYICONDATAW) && (data->uFlags & NIF_TIP)) {
    size_t n = 0;
    while (n < 64 && data->szTip[n]) ++n;
    tip = Utf16ToUtf8(std::u16string_view(data->szTip, n));
  }
  return NotifyCore(message, data->cbSize, data->hWnd, data->uID, data->uFlags, data->uCallbackMessage, data->hIcon,
                    &tip);
}

// What the system copies across processes for its messages with pointer parameters, and
// BroadcastSystemMessage.
#include "user32/marshal.h"

#include <dbt.h>

#include <cstring>

#include "user32/window_manager.h"

namespace platform::user {

CarriedBlock BlockOf(UINT message, WPARAM wParam, LPARAM lParam, const void** data, size_t* size) {
  if (message != WM_DEVICECHANGE) return CarriedBlock::kNone;
  // The events with the high bit set (arrival, removal, custom, user-defined, volume locks)
  // point to a block that starts with a DEV_BROADCAST_HDR giving its size; the others carry
  // nothing.
  if (!(wParam & 0x8000) || !lParam) return CarriedBlock::kNone;
  DEV_BROADCAST_HDR hdr;
  std::memcpy(&hdr, reinterpret_cast<const void*>(lParam), sizeof hdr);
  if (hdr.dbch_size < sizeof hdr || hdr.dbch_size > kSentPayloadBytes) return CarriedBlock::kBad;
  *data = reinterpret_cast<const void*>(lParam);
  *size = hdr.dbch_size;
  return CarriedBlock::kBlock;
}

}  // namespace platform::user

using namespace platform;
using namespace platform::user;

namespace {

long BroadcastCore(DWORD flags, LPDWORD info, UINT message, WPARAM wParam, LPARAM lParam, bool unicode) {
  if ((flags & BSF_QUERY) && (flags & (BSF_POSTMESSAGE | BSF_SENDNOTIFYMESSAGE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Applications are the only recipients this system has.
  DWORD wanted = info ? *info : BSM_ALLCOMPONENTS;
  if (wanted != BSM_ALLCOMPONENTS && !(wanted & BSM_APPLICATIONS)) {
    if (info) *info = 0;
    return 1;
  }
  if (info) *info = BSM_APPLICATIONS;
  DWORD self = GetCurrentProcessId();
  // A recipient gets the time a hung window gets before the broadcast goes on without it.
  constexpr UINT kPerWindowMs = 30000;
  for (uint32_t h : TopLevelWindows()) {
    HWND hwnd = ToHwnd(h);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if ((flags & BSF_IGNORECURRENTTASK) && pid == self) continue;
    if (flags & BSF_POSTMESSAGE) {
      if (!(unicode ? PostMessageW : PostMessageA)(hwnd, message, wParam, lParam) &&
          GetLastError() == ERROR_MESSAGE_SYNC_ONLY)
        return -1;
      continue;
    }
    if (flags & BSF_SENDNOTIFYMESSAGE) {
      if (!(unicode ? SendNotifyMessageW : SendNotifyMessageA)(hwnd, message, wParam, lParam) &&
          GetLastError() == ERROR_MESSAGE_SYNC_ONLY)
        return -1;
      continue;
    }
    UINT smto = (flags & BSF_NOTIMEOUTIFNOTHUNG) ? SMTO_NOTIMEOUTIFNOTHUNG : SMTO_NORMAL;
    DWORD_PTR result = 0;
    LRESULT sent = (unicode ? SendMessageTimeoutW : SendMessageTimeoutA)(hwnd, message, wParam, lParam, smto,
                                                                         kPerWindowMs, &result);
    if (!sent) {
      if (GetLastError() == ERROR_MESSAGE_SYNC_ONLY || GetLastError() == ERROR_INVALID_PARAMETER) return -1;
      // A recipient that timed out ends the broadcast unless it is to go on regardless.
      if (GetLastError() == ERROR_TIMEOUT && (flags & BSF_NOHANG) && !(flags & BSF_FORCEIFHUNG)) return 0;
      continue;
    }
    if ((flags & BSF_QUERY) && result == BROADCAST_QUERY_DENY) return 0;
  }
  return 1;
}

}  // namespace

long WINAPI BroadcastSystemMessageW(DWORD flags, LPDWORD lpInfo, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return BroadcastCore(flags, lpInfo, Msg, wParam, lParam, true);
}

long WINAPI BroadcastSystemMessageA(DWORD flags, LPDWORD lpInfo, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return BroadcastCore(flags, lpInfo, Msg, wParam, lParam, false);
}

// Components that deliver window messages (WinSock's WSAAsyncSelect notices, the PnP manager's
// device-change broadcasts) are pointed at the window system when the library starts.
#include <windows.h>
#include <dbt.h>

#include "setupapi/device_registry.h"
#include "ws2/async_select.h"

namespace {

void PostNotice(HWND window, UINT message, WPARAM wParam, LPARAM lParam) { PostMessageW(window, message, wParam, lParam); }

// How long one window may take over a device-change notice before the broadcast goes on.
constexpr UINT kDeviceChangeWaitMs = 30000;

// Device-change notices are sent, as Windows sends them: the block reaches a window of another
// process as a copy of its own. A notice for no window in particular goes to every top-level
// window.
void SendDeviceChange(HWND window, WPARAM event, const DEV_BROADCAST_HDR* payload, size_t) {
  LPARAM lParam = reinterpret_cast<LPARAM>(payload);
  if (window == HWND_BROADCAST) {
    DWORD recipients = BSM_APPLICATIONS;
    BroadcastSystemMessageW(BSF_FORCEIFHUNG | BSF_NOHANG, &recipients, WM_DEVICECHANGE, event, lParam);
    return;
  }
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, WM_DEVICECHANGE, event, lParam, SMTO_ABORTIFHUNG, kDeviceChangeWaitMs, &result);
}

struct Seams {
  Seams() {
    platform::ws2::SetAsyncSelectPoster(&PostNotice);
    platform::setupapi::SetDeviceChangePoster(&SendDeviceChange);
  }
} seams;

}  // namespace

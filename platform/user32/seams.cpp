// Components that deliver window messages (WinSock's WSAAsyncSelect notices) are pointed at the
// window system when the library starts.
#include <windows.h>

#include "ws2/async_select.h"

namespace {

void PostNotice(HWND window, UINT message, WPARAM wParam, LPARAM lParam) { PostMessageW(window, message, wParam, lParam); }

struct Seams {
  Seams() { platform::ws2::SetAsyncSelectPoster(&PostNotice); }
} seams;

}  // namespace

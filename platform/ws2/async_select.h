// Where WSAAsyncSelect's notices go. The window system sets the poster (to PostMessage) when it
// starts; until then readiness is still watched but nothing is posted.
#pragma once

#include <windef.h>

#include "kernel32/machine.h"

namespace platform::ws2 {

using AsyncSelectPoster = void (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Sets (or with nullptr clears) the function that delivers WSAAsyncSelect notices. It is called
// from the layer's watcher thread with no lock held.
PLATFORM_INTERNAL void SetAsyncSelectPoster(AsyncSelectPoster post);

}  // namespace platform::ws2

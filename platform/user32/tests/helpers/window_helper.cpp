// A program of the machine for the window tests. Its first argument picks what it does; what it
// answers is its exit code.
//
//   serve CLASS TITLE    a hidden window; WM_USER+1 returns wParam * 100 + lParam; a posted
//                        WM_USER+2 is acknowledged by posting WM_USER+3 (wParam + 1) to the window
//                        lParam names; WM_USER+4 ends the loop with exit code wParam;
//                        WM_DEVICECHANGE with a block returns a hash of the block's bytes
//                        (dbch_size of them), BROADCAST_QUERY_DENY for DBT_DEVICEQUERYREMOVE,
//                        and 7 for an event without a block
//   send HWND MSG W L    SendMessageA to the window and exit with the result
//   post HWND MSG W L    PostMessageA to the window (exit 1 when it failed)
//   box TEXT CAPTION STYLE
//                        MessageBoxA with no owner (CAPTION "-" for NULL); exit with its answer
//   regmsg NAME          exit with RegisterWindowMessageA(NAME)
//   tray                 a hidden window with a tray icon (id 7, callback WM_USER+300); a
//                        WM_LBUTTONUP callback ends it with exit code 42
#include <windows.h>
#include <dbt.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// FNV-1a over the block, kept positive so that it survives as an exit code's or result's value.
LRESULT BlockHash(const DEV_BROADCAST_HDR* block) {
  uint32_t h = 2166136261u;
  auto* p = reinterpret_cast<const unsigned char*>(block);
  for (DWORD i = 0; i < block->dbch_size; ++i) h = (h ^ p[i]) * 16777619u;
  return static_cast<LRESULT>(h & 0x7FFFFFFF);
}

LRESULT CALLBACK ServeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_USER + 1: return static_cast<LRESULT>(wParam * 100 + lParam);
    case WM_USER + 2: PostMessageA(reinterpret_cast<HWND>(lParam), WM_USER + 3, wParam + 1, 0); return 0;
    case WM_USER + 4: PostQuitMessage(static_cast<int>(wParam)); return 0;
    case WM_DEVICECHANGE:
      if (wParam == DBT_DEVICEQUERYREMOVE) return BROADCAST_QUERY_DENY;
      if (!lParam) return 7;
      return BlockHash(reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam));
    case WM_USER + 300:
      if (lParam == WM_LBUTTONUP) PostQuitMessage(42);
      return 0;
    default: return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

HWND Hidden(const char* cls, const char* title) {
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = ServeProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = cls;
  if (!RegisterClassA(&wc)) std::exit(100);
  HWND hwnd = CreateWindowA(cls, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 200, 150, nullptr, nullptr,
                            wc.hInstance, nullptr);
  if (!hwnd) std::exit(101);
  return hwnd;
}

int Loop() {
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return static_cast<int>(m.wParam);
}

HWND HandleArg(const char* s) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoul(s, nullptr, 0))); }

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc > 3) {
    Hidden(argv[2], argv[3]);
    return Loop();
  }
  if ((mode == "send" || mode == "post") && argc > 5) {
    HWND target = HandleArg(argv[2]);
    UINT msg = static_cast<UINT>(std::strtoul(argv[3], nullptr, 0));
    WPARAM w = std::strtoul(argv[4], nullptr, 0);
    LPARAM l = std::strtol(argv[5], nullptr, 0);
    if (mode == "send") return static_cast<int>(SendMessageA(target, msg, w, l));
    return PostMessageA(target, msg, w, l) ? 0 : 1;
  }
  if (mode == "box" && argc > 4) {
    const char* caption = std::strcmp(argv[3], "-") == 0 ? nullptr : argv[3];
    return MessageBoxA(nullptr, argv[2], caption, static_cast<UINT>(std::strtoul(argv[4], nullptr, 0)));
  }
  if (mode == "regmsg" && argc > 2) return static_cast<int>(RegisterWindowMessageA(argv[2]));
  if (mode == "tray") {
    HWND hwnd = Hidden("TrayHelper", "Tray Helper");
    NOTIFYICONDATAA nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = 7;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_USER + 300;
    nid.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    std::strcpy(nid.szTip, "Helper status");
    if (!Shell_NotifyIconA(NIM_ADD, &nid)) return 102;
    int code = Loop();
    Shell_NotifyIconA(NIM_DELETE, &nid);
    return code;
  }
  return 99;
}

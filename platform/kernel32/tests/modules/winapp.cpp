// A GUI program that reports what WinMain received.
#include <windows.h>

#include <cstdio>

// Handles are printed as words because their values vary between runs, which lets a test compare
// the whole line. A title that fails to load prints as "?".
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd) {
  char title[64];
  int n = LoadStringA(hInstance, 1, title, sizeof title);
  std::printf("instance=%s prev=%s show=%d title=%s cmdline=[%s]\n",
              hInstance == GetModuleHandleA(nullptr) ? "self" : "other", hPrevInstance ? "set" : "null",
              nShowCmd, n > 0 ? title : "?", lpCmdLine);
  return 0;
}

// The driver DLL's entry point: nothing to do at load or unload; the locks come with
// DrvEnableDriver.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}

// The DLL's entry point: nothing to do at load or unload; the locks come with DrvEnableDriver.
#include "lm74v_entries.h"

BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}

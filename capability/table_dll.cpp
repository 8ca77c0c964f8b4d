// The table-backed capability DLLs (LM74F, LMPRO2F of 2007 and of 2000): one source; the build's
// descriptor is named by CAPABILITY_BUILD. They load nothing and keep no state.
#include <windows.h>

#include "capability_front.h"
#include "table_provider.h"

#ifndef CAPABILITY_BUILD
#error "CAPABILITY_BUILD names the build's descriptor"
#endif

#ifndef CAPABILITY_NO_ENTRY
// TRUE for the process attach, FALSE for the other notifications, whose results the system
// ignores. Nothing is done at attach or detach.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return reason == DLL_PROCESS_ATTACH; }
#endif

// MyDeviceCapabilities: the model's answer to one capability index from the built-in tables,
// chosen by the caller's DEVMODE (dmYResolution, dmPrintQuality and the private ClassRequest
// word, read within the sizes the DEVMODE declares). The output is not size-checked: the caller
// gives count x record size bytes, as it asks with a NULL output first. Sets no last error.
DLLEXPORT LONG WINAPI MyDeviceCapabilities(LPCSTR pDevice, LPCSTR pPort, DWORD index, LPVOID pOutput,
                                           PDEVMODEA pDevMode) {
  (void)pPort;
  const capability::TableProvider provider(capability::CAPABILITY_BUILD);
  return capability::AnswerCapabilityQuery(provider, pDevice, index, pOutput, pDevMode);
}

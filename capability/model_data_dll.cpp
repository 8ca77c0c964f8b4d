// The model-data backed capability DLLs (LMVRWF, LMVR46F, LMDCL2F): one source; the build's
// descriptor is named by CAPABILITY_BUILD. The model data is read while the DLL attaches, so a
// model whose data cannot be read makes the DLL fail to load.
#include <windows.h>

#include "capability_front.h"
#include "model_data_attach.h"
#include "model_data_provider.h"

#ifndef CAPABILITY_BUILD
#error "CAPABILITY_BUILD names the build's descriptor"
#endif

namespace {

constexpr const capability::ModelDataBuild& kBuild = capability::CAPABILITY_BUILD;
capability::ModelDataState gState;

}  // namespace

// Process attach reads the model data (FALSE, and the DLL does not load, when it cannot be
// read); process detach frees the tables. Thread notifications do nothing.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      capability::CapabilityEnvironment env;
      return capability::AttachModelData(env, kBuild, &gState);
    }
    case DLL_PROCESS_DETACH:
      gState.tables.Free();
      return TRUE;
    default:
      return TRUE;
  }
}

// MyDeviceCapabilities: the model's answer to one capability index from the tables read at
// attach (see common/capability_interface.h). The port is never read; the device name only by a
// build with a device-name rule. Sets no last error. Takes no lock: the tables are read-only
// after attach.
DLLEXPORT LONG WINAPI MyDeviceCapabilities(LPCSTR pDevice, LPCSTR pPort, DWORD index, LPVOID pOutput,
                                           PDEVMODEA pDevMode) {
  (void)pPort;
  const capability::ModelDataProvider provider(kBuild, gState);
  return capability::AnswerCapabilityQuery(provider, pDevice, index, pOutput, pDevMode);
}

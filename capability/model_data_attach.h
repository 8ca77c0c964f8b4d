// The attach of a model-data backed capability DLL: the model-data library bound from the
// printer driver folder "3", the model record and the papers read, the library released.
#pragma once

#include <windows.h>

#include "model_data_provider.h"

namespace capability {

// What the attach needs of Windows; the DLL uses the layer's functions, tests replace a part.
class CapabilityEnvironment {
 public:
  virtual ~CapabilityEnvironment() = default;
  // GetPrinterDriverDirectoryA(NULL, NULL, 1, ...) into `buffer` of `size` bytes.
  virtual BOOL GetDriverDirectory(LPSTR buffer, DWORD size, DWORD* needed);
  virtual HMODULE LoadModule(LPCSTR path) { return LoadLibraryA(path); }
  virtual FARPROC ModuleProc(HMODULE module, LPCSTR name) { return GetProcAddress(module, name); }
  virtual BOOL FreeModule(HMODULE module) { return FreeLibrary(module); }
};

// The size of the buffer the driver directory is asked into.
inline constexpr DWORD kDriverDirectoryBufferSize = 244;

// Reads the model data of `build` into `state`. TRUE only when the library bound, the model
// record was read and at least one paper was listed; on FALSE the tables are freed. The library
// is loaded only for the time of the call.
BOOL AttachModelData(CapabilityEnvironment& env, const ModelDataBuild& build, ModelDataState* state);

}  // namespace capability

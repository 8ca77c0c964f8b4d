// A DLL whose entry point logs its calls to the file named by LOADER_TEST_LOG, refuses the
// attach when LOADER_TEST_REFUSE is set, and loads the DLL named by LOADER_TEST_NESTED from
// inside its attach.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

HMODULE nested = nullptr;
HINSTANCE self = nullptr;

void Log(const char* what) {
  const char* path = std::getenv("LOADER_TEST_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
  if (fdwReason == DLL_PROCESS_ATTACH) {
    self = hinstDLL;
    Log("attach");
    if (!DisableThreadLibraryCalls(hinstDLL)) Log("DisableThreadLibraryCalls failed");
    if (std::getenv("LOADER_TEST_REFUSE")) return FALSE;
    if (const char* name = std::getenv("LOADER_TEST_NESTED")) {
      nested = LoadLibraryA(name);
      Log(nested ? "nested loaded" : "nested failed");
    }
  } else if (fdwReason == DLL_PROCESS_DETACH) {
    Log("detach");
    if (nested) FreeLibrary(nested);
  }
  return TRUE;
}

DLLEXPORT HMODULE LifecycleNested(void) { return nested; }
DLLEXPORT HINSTANCE LifecycleInstance(void) { return self; }

// A console program that loads the DLL named on its command line and prints where it came from.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HMODULE module = LoadLibraryA(argv[1]);
  if (!module) {
    std::printf("error=%lu\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  char path[MAX_PATH];
  GetModuleFileNameA(module, path, sizeof path);
  char program[MAX_PATH];
  GetModuleFileNameA(nullptr, program, sizeof program);
  std::printf("module=%s\nprogram=%s\n", path, program);
  FreeLibrary(module);
  return 0;
}

// A DLL without an entry point and without a .def file: what it marks DLLEXPORT is its exports.
#include <windows.h>

DLLEXPORT int NoEntryAnswer(void) { return 42; }
int NoEntryInternal(void) { return 7; }

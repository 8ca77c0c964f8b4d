// A DLL that says which build it is; two builds of it export the same names.
#include <windows.h>

namespace {
const char* Identity() { return PROBE_ID; }
}  // namespace

extern "C" const char* ProbeName(void) { return Identity(); }
// Calls the exported ProbeName: each build must reach its own.
extern "C" const char* ProbeValue(void) { return ProbeName(); }
extern "C" int ProbeHidden(void) { return 3; }
// Marked for export but not in the .def file: stays invisible.
DLLEXPORT int NotListed(void) { return 4; }

// The tests' copy of the monitor's parts takes its dialog templates from the installed DLL.
#pragma once

#include <windows.h>

namespace cvnsmon {
void SetResourceModuleForTests(HINSTANCE module);
// How often the retry decision had an IPX server cancel its copy of the job.
int RetryPrintsForTests();
}

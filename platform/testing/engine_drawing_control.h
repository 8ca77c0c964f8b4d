// What tests read of the engine's drawing calls.
#pragma once

#include <windef.h>

// The mode the last EngStretchBlt of the process was called with (0 before any).
WINBASEAPI ULONG EngineLastStretchMode();

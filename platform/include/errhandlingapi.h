// The per-thread last-error value.
#pragma once
#include <windef.h>

// Returns the calling thread's last-error value.
WINBASEAPI DWORD WINAPI GetLastError(void);
// Sets the calling thread's last-error value; every module of the process shares it.
WINBASEAPI void WINAPI SetLastError(DWORD dwErrCode);

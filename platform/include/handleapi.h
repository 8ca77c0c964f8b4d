// Kernel object handles.
#pragma once
#include <windef.h>

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

// Closes a kernel object handle (file, event, mutex, mapping, process, thread, ...).
// FALSE with ERROR_INVALID_HANDLE for a handle that is not open.
WINBASEAPI BOOL WINAPI CloseHandle(HANDLE hObject);

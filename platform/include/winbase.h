// kernel32 and advapi32 base services, gathered as Windows' winbase.h gathers its api sets.
#pragma once

#include <windef.h>
#include <winerror.h>
#include <errhandlingapi.h>
#include <handleapi.h>
#include <sysinfoapi.h>
#include <heapapi.h>
#include <stringapiset.h>
#include <fileapi.h>
#include <ioapiset.h>
#include <profileapi.h>
#include <processthreadsapi.h>
#include <synchapi.h>
#include <memoryapi.h>
#include <libloaderapi.h>
#include <securitybaseapi.h>

// Time-outs of a communications device, in milliseconds (SetCommTimeouts, a port monitor's
// SetPortTimeOuts).
#ifndef WIN_COMMTIMEOUTS_DEFINED
#define WIN_COMMTIMEOUTS_DEFINED
typedef struct _COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;
#endif

// A GUI program's entry (one of the two), called by the platform's main() with the program's
// module handle, the command line after the program's name and the show command.
WIN_EXTERN_C int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);
WIN_EXTERN_C int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd);

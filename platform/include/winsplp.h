// The interface between the spooler and its monitors: the tables a port or language monitor
// hands back from its initialisation export, and what the spooler offers monitors in return.
//
// Two tables exist. Windows NT asks a monitor's InitializePrintMonitor for a MONITOREX whose
// MONITOR has up to 17 wide-character slots (dwMonitorSize says how many are filled). Windows 9x
// calls InitializeMonitorEx with a 13-slot table of ANSI entries that the monitor fills. Here the
// NT table is MONITOR and the 9x one MONITOR9X; a 9x build defines WINSPOOL_MONITOR_9X before
// including this header so that its MONITOR and LPMONITOR name the 9x table, as its own SDK did.
// A NULL slot means the entry is not supported.
#pragma once

#include <windows.h>
#include <winspool.h>

typedef struct _MONITOR {
  BOOL(WINAPI* pfnEnumPorts)(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                             LPDWORD pcReturned);
  BOOL(WINAPI* pfnOpenPort)(LPWSTR pName, PHANDLE pHandle);
  BOOL(WINAPI* pfnOpenPortEx)(LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle, struct _MONITOR* pMonitor);
  BOOL(WINAPI* pfnStartDocPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
  BOOL(WINAPI* pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
  BOOL(WINAPI* pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
  BOOL(WINAPI* pfnEndDocPort)(HANDLE hPort);
  BOOL(WINAPI* pfnClosePort)(HANDLE hPort);
  BOOL(WINAPI* pfnAddPort)(LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
  BOOL(WINAPI* pfnAddPortEx)(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
  BOOL(WINAPI* pfnConfigurePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  BOOL(WINAPI* pfnDeletePort)(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  BOOL(WINAPI* pfnGetPrinterDataFromPort)(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                          DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer,
                                          LPDWORD lpcbReturned);
  BOOL(WINAPI* pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
  BOOL(WINAPI* pfnXcvOpenPort)(LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
  DWORD(WINAPI* pfnXcvDataPort)(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData,
                                PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded);
  BOOL(WINAPI* pfnXcvClosePort)(HANDLE hXcv);
} MONITORNT, *LPMONITORNT;

// What InitializePrintMonitor returns: the table and the bytes of it the monitor filled.
typedef struct _MONITOREX {
  DWORD dwMonitorSize;
  MONITORNT Monitor;
} MONITOREX, *LPMONITOREX;

typedef struct _MONITOR9X {
  BOOL(WINAPI* pfnEnumPorts)(LPSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                             LPDWORD pcReturned);
  BOOL(WINAPI* pfnOpenPort)(LPSTR pName, PHANDLE pHandle);
  BOOL(WINAPI* pfnOpenPortEx)(LPSTR pPortName, LPSTR pPrinterName, PHANDLE pHandle, struct _MONITOR9X* pMonitor);
  BOOL(WINAPI* pfnStartDocPort)(HANDLE hPort, LPSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
  BOOL(WINAPI* pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
  BOOL(WINAPI* pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
  BOOL(WINAPI* pfnEndDocPort)(HANDLE hPort);
  BOOL(WINAPI* pfnClosePort)(HANDLE hPort);
  BOOL(WINAPI* pfnAddPort)(LPSTR pName, HWND hWnd, LPSTR pMonitorName);
  BOOL(WINAPI* pfnConfigurePort)(LPSTR pName, HWND hWnd, LPSTR pPortName);
  BOOL(WINAPI* pfnDeletePort)(LPSTR pName, HWND hWnd, LPSTR pPortName);
  BOOL(WINAPI* pfnGetPrinterDataFromPort)(HANDLE hPort, DWORD ControlID, LPSTR pValueName, LPSTR lpInBuffer,
                                          DWORD cbInBuffer, LPSTR lpOutBuffer, DWORD cbOutBuffer,
                                          LPDWORD lpcbReturned);
  BOOL(WINAPI* pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
} MONITOR9X, *LPMONITOR9X;

static_assert(sizeof(MONITORNT) == 17 * sizeof(void*), "the NT monitor table has 17 slots");
static_assert(sizeof(MONITOR9X) == 13 * sizeof(void*), "the 9x monitor table has 13 slots");

#ifdef WINSPOOL_MONITOR_9X
typedef MONITOR9X MONITOR;
typedef LPMONITOR9X LPMONITOR;
#else
typedef MONITORNT MONITOR;
typedef LPMONITORNT LPMONITOR;
#endif

// The exports the spooler looks for in a monitor DLL: NT, then 9x.
typedef LPMONITOREX(WINAPI* PFN_InitializePrintMonitor)(LPWSTR pRegistryRoot);
typedef BOOL(WINAPI* PFN_InitializeMonitorEx)(LPSTR pRegistryRoot, LPMONITOR9X pMonitor);

// What the spooler offers a monitor that runs inside it. Both are stand-ins for the switch of
// security context a monitor makes around work done for a client: RevertToPrinterSelf returns a
// token handle (never NULL) that ImpersonatePrinterClient takes back and closes.
WINBASEAPI HANDLE WINAPI RevertToPrinterSelf(VOID);
WINBASEAPI BOOL WINAPI ImpersonatePrinterClient(HANDLE hToken);

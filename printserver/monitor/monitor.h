// The monitor's port list and job state, shared by its entry points, the raw TCP transport, the
// status queries and the job watch.
#pragma once

#include <windows.h>
#include <winsock.h>
#include <wsipx.h>
#include <winspool.h>
#include <winsplp.h>

#include <atomic>
#include <cstdint>

namespace cvnsmon {

// PortState: how the last transport operation ended.
enum PortState : DWORD {
  kStateOk = 0,
  kStateSocketError = 1,
  kStateTimeout = 2,
  kStateServerBusyJob = 3,
  kStateNoConnect = 4,
  kStateLprSocket = 5,
  kStateTcpSocket = 100,
  kStateIpxSocket = 200,
  kStateIpxError = 201,
  kStateIpxBusy = 202,
  kStateLprNak = 300,
  kStateLprQueueRefused = 301,
  kStateLprStart = 302,
  kStateLprConnect = 303,
};

enum PortFlags : DWORD {
  kJobOpen = 0x1,
  kSpoolWriteFailed = 0x20,
  kErrorReported = 0x40,
  kWatchShouldRun = 0x80,
  kWatchRunning = 0x100,
  kJobStartedOnServer = 0x200,
};

struct TcpPortInfo {
  WCHAR HostName[65];
  BYTE Ethernet[6];
};

// HostName leads as in TcpPortInfo: the status queries read it from either record.
struct LprPortInfo {
  WCHAR HostName[65];
  WCHAR PortName[33];
  WORD statusPort;
  BYTE Ethernet[6];
  DWORD NonRFCPorts;
  DWORD dataEndPending;
  DWORD ctrlFilePending;
};

struct IpxPortInfo {
  SOCKADDR_IPX destination;
  DWORD network;  // host order; written into the destination before every request
  WORD ack;
  WORD seq;
  DWORD window;
  DWORD largest;
  DWORD offsetAtCall;
  DWORD tries;
  DWORD waitMs;
};

struct PortEntry;

// One row of port_func.
struct PortFunctions {
  BOOL (*CreatePortEntry)(PortEntry* entry, const void* initial);
  BOOL (*CreateRegPortEntry)(LPCWSTR portName);
  BOOL (*CreateRegPort)(HKEY key, const void* record);
  BOOL (*GetRegPort)(PortEntry* entry, HKEY key);
  BOOL (*DispConfigPort)(HWND window, LPCWSTR portName);
  BOOL (*Out)(PortEntry* entry, const BYTE* data, DWORD length, DWORD* sent);
  BOOL (*EndPrint)(PortEntry* entry);
};

inline constexpr DWORD kPortSignature = 0x5450;

struct PortEntry {
  DWORD signature;
  DWORD size;
  PortEntry* next;
  LPWSTR pName;
  SOCKET socket;
  DWORD flags;
  HANDLE hPrinter;
  DWORD jobId;
  HANDLE hSpoolFile;
  DWORD bytesSpooled;
  DWORD totalToSend;
  DWORD jobOffset;
  DWORD bytesSent;
  DWORD spoolMode;
  DWORD printerAttributes;
  DWORD timeout;
  DWORD state;
  DWORD jobStatus;
  DWORD printerStatus;
  HANDLE hWatchThread;
  HANDLE hWatchEvent;
  DWORD PrintMode;
  LPWSTR pUserName;
  LPWSTR pDocument;
  void* transport;
  HANDLE hRetryThread;
  std::atomic<BYTE> retryAnswer;
  std::atomic<BOOL> retryShown;
  DWORD retryMessageId;
  DWORD bytesWaiting;
};

extern CRITICAL_SECTION SpoolerSection;
inline void EnterSplSem() { EnterCriticalSection(&SpoolerSection); }
inline void LeaveSplSem() { LeaveCriticalSection(&SpoolerSection); }

// The module whose resources the monitor's dialogs and strings come from.
HINSTANCE MonitorInstance();

const PortFunctions* PortFunctionsFor(DWORD printMode);
// The rows of the IPX job protocol and of LPR.
extern const PortFunctions kIpxPortFunctions;
extern const PortFunctions kLprPortFunctions;
PortEntry* CreatePortEntry(const void* initial, LPCWSTR name, DWORD printMode);

// Stream helpers of the TCP and LPR transports.
BOOL QentroConnect(SOCKET s, const sockaddr_in* local, const sockaddr_in* remote);
BOOL QentroClosesocket(PortEntry* entry, BOOL abortive);
BOOL SendData(PortEntry* entry, SOCKET s, const BYTE* data, DWORD length, DWORD timeoutMs);
DWORD RecvPacket(PortEntry* entry, SOCKET s, BYTE* buffer, DWORD size, DWORD timeoutMs, BOOL checkJob,
                 DWORD* state);

// LPR: whether the job's data-file end or control file is still to be sent, and sending it.
bool LprEndPending(PortEntry* entry);
BOOL LprDataEndRetry(PortEntry* entry);
// IPX: cancels the server's copy of the job before the whole job goes again.
BOOL LMPRetryPrint(PortEntry* entry);

// Job status, status queries and retry.
void GetJobStatus(PortEntry* entry, DWORD* status);
BOOL ChkJobStopEx(PortEntry* entry);
BOOL ChkPrnStatus(PortEntry* entry);
BOOL RQPGetCBMStatus(PortEntry* entry, BYTE* buffer, DWORD size, DWORD* length, int mode);
BOOL SendLmReset(PortEntry* entry);
int ChkRetryFromError(PortEntry* entry);
// The retry dialog of a port: started on its own thread; the sender's wait for the decision
// (TRUE: go on); closing it once data flows again.
BOOL RetryCreateThread(PortEntry* entry);
BOOL GetRetryInfo(PortEntry* entry);
void RetryExitThread(PortEntry* entry);
void SendRetryDlgExt(PortEntry* entry);
void CreateChkJobThread(PortEntry* entry);
void ChkJobExitThread(PortEntry* entry);

// Spool mode: sends the spool file at the job's end, asking the user between failed passes; 1
// when all of it went out.
int QentroDataOut(PortEntry* entry);

// The pure part of CLMWritePort: the last error of a failed output by state and printer status;
// 0 means the call succeeds with the partial count.
DWORD WriteFailureError(DWORD state, DWORD printerStatus, DWORD bytesSent);

}  // namespace cvnsmon

// The job watch, the status queries of a port's server and the retry decisions.
#include <cstring>
#include <string>

#include "ini_text.h"
#include "monitor.h"
#include "status_query.h"

namespace cvnsmon {

namespace {

// Upper bound on each wait of the watch thread, and so roughly how old the status read by the IPX
// transport's Deleting can get.
constexpr DWORD kWatchPeriodMs = 15000;

// JOB_INFO_1 carries the status without a DEVMODE, sized by the spooler's needed count.
DWORD ReadJobStatus(HANDLE printer, DWORD jobId) {
  if (!printer) return 0;
  DWORD needed = 0;
  // The first call has no buffer and only fetches the size. Every failure here yields 0, which
  // callers read as a job that is not being deleted.
  GetJobW(printer, jobId, 1, nullptr, 0, &needed);
  if (!needed) return 0;
  BYTE* buffer = static_cast<BYTE*>(GlobalAlloc(GPTR, needed));
  if (!buffer) return 0;
  DWORD status = 0;
  if (GetJobW(printer, jobId, 1, buffer, needed, &needed)) status = reinterpret_cast<JOB_INFO_1W*>(buffer)->Status;
  GlobalFree(buffer);
  return status;
}

DWORD WINAPI ChkJobThread(LPVOID parameter) {
  auto* e = static_cast<PortEntry*>(parameter);
  EnterSplSem();
  bool run = e->flags & kWatchShouldRun;
  if (run) e->flags |= kWatchRunning;
  LeaveSplSem();
  while (run) {
    // ChkJobExitThread sets the event to cut the wait short. The result is not needed, since the
    // flags below decide whether to go on.
    WaitForSingleObject(e->hWatchEvent, kWatchPeriodMs);
    EnterSplSem();
    if (!(e->flags & kWatchShouldRun) || !(e->flags & kJobOpen)) {
      e->flags &= ~(kWatchShouldRun | kWatchRunning);
      LeaveSplSem();
      break;
    }
    // The spooler is asked only once the server has the job; the transports then read the stored
    // status.
    if (e->flags & kJobStartedOnServer) e->jobStatus = ReadJobStatus(e->hPrinter, e->jobId);
    LeaveSplSem();
  }
  return 0;
}

const char* ModeCommand(int mode) {
  static const char* const kCommands[] = {"GET STATUS:LM STAT", "GET STATUS:LM RESET", "GET STATUS:DEVICE ID",
                                          "GET STATUS:LM POWER"};
  return mode >= 0 && mode < 4 ? kCommands[mode] : nullptr;
}

// Status queries go to TCP and LPR ports only: an IPX port's record has no host name.
uint32_t ServerAddress(PortEntry* e) {
  // The cast below is valid only for modes 0 and 2; for the others address 0 makes the callers
  // give up without a query.
  if (e->PrintMode != 0 && e->PrintMode != 2) return 0;
  return ResolveHost(static_cast<TcpPortInfo*>(e->transport)->HostName);
}

int Box(LPCWSTR key, UINT style) {
  return MessageBoxFromIni(nullptr, u"Qenmes.ini", u"MESSAGE", key, u"TITLE", style, nullptr);
}

}  // namespace

void GetJobStatus(PortEntry* e, DWORD* status) {
  EnterSplSem();
  e->jobStatus = ReadJobStatus(e->hPrinter, e->jobId);
  *status = e->jobStatus;
  LeaveSplSem();
}

BOOL ChkJobStopEx(PortEntry* e) {
  DWORD status = 0;
  GetJobStatus(e, &status);
  return (status & JOB_STATUS_DELETING) != 0;
}

BOOL RQPGetCBMStatus(PortEntry* e, BYTE* buffer, DWORD size, DWORD* length, int mode) {
  *length = 0;
  uint32_t address = ServerAddress(e);
  const char* command = ModeCommand(mode);
  if (!address || !command || size == 0) return FALSE;
  // An answer may fill the whole buffer: the name and the three bytes dropped from its front
  // leave room for the terminating zero.
  int n = UDPGetStreamFromUDP(address, command, buffer, size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size));
  if (n <= 0) return FALSE;
  // For "GET STATUS:LM STAT" this is 7, the length of "LM STAT", the name StripModeAnswer is told
  // to drop.
  DWORD nameLength = static_cast<DWORD>(std::strlen(command) - std::strlen("GET STATUS:"));
  DWORD left = StripModeAnswer(buffer, static_cast<DWORD>(n), nameLength, mode == 2 ? 2 : 0);
  buffer[left] = 0;
  *length = left;
  return TRUE;
}

BOOL ChkPrnStatus(PortEntry* e) {
  // In these states no query is sent, and printerStatus keeps its last value.
  if (e->state == kStateNoConnect || e->state == kStateSocketError) return FALSE;
  uint8_t answer[64];
  uint32_t address = ServerAddress(e);
  int n = address ? UDPGetStreamFromUDP(address, "GET STATUS:prn1", answer, sizeof answer) : -1;
  e->printerStatus = n >= 2 ? PrnStatusFromByte(answer[1]) : 0;
  return n >= 2;
}

BOOL SendLmReset(PortEntry* e) {
  BYTE answer[64];
  DWORD length = 0;
  return RQPGetCBMStatus(e, answer, sizeof answer, &length, 1);
}

// Returns 1 to try again and 0 to give up, on which LMPOut cancels the job. It may change
// e->state, so callers have to read the state again afterwards.
int ChkRetryFromError(PortEntry* e) {
  switch (e->state) {
    case kStateTimeout:
    case kStateIpxBusy:
      e->retryMessageId = 409;
      // While the retry dialog is already up, the transport keeps trying without opening a second
      // one.
      if (e->retryShown.load()) return 1;
      e->retryShown = TRUE;
      if (!RetryCreateThread(e)) {
        e->retryShown = FALSE;
        return 1;
      }
      return GetRetryInfo(e) ? 1 : 0;
    case kStateServerBusyJob:
      // LMPOut continues after the bytes already counted only in this state.
      e->state = kStateIpxBusy;
      return 1;
    case kStateLprSocket:
      Box(u"IDS_WINSOCK_ERROR", MB_ICONEXCLAMATION);
      return 0;
    case kStateTcpSocket:
    case kStateIpxSocket:
    case kStateLprStart:
      return 1;
    default: {
      SendRetryDlgExt(e);
      // The job goes again from its first byte, so both counters are cleared before the user is
      // asked.
      e->jobOffset = 0;
      e->bytesSent = 0;
      int answer = Box(e->state == kStateNoConnect ? u"IDS_CONNECT_ERROR" : u"IDS_JOB_RETRY_TOP",
                       MB_RETRYCANCEL | MB_ICONEXCLAMATION);
      if (answer != IDRETRY) return 0;
      // The server still holds what it took of the job: it is cancelled there before the
      // whole job goes again.
      if (e->PrintMode == 1) LMPRetryPrint(e);
      return 1;
    }
  }
}

void CreateChkJobThread(PortEntry* e) {
  EnterSplSem();
  // The flag must be set before the thread exists: ChkJobThread reads it once at its start and
  // would end at once without it.
  e->flags |= kWatchShouldRun;
  LeaveSplSem();
  e->hWatchEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD id = 0;
  // Without an event no thread is started, and ChkJobExitThread copes with either handle being
  // null.
  e->hWatchThread = e->hWatchEvent ? CreateThread(nullptr, 0x4000, ChkJobThread, e, 0, &id) : nullptr;
  if (e->hWatchThread) SetThreadPriority(e->hWatchThread, THREAD_PRIORITY_LOWEST);
}

void ChkJobExitThread(PortEntry* e) {
  // The flag is cleared before the event is set, so the woken thread finds it cleared and ends.
  EnterSplSem();
  e->flags &= ~kWatchShouldRun;
  LeaveSplSem();
  if (e->hWatchEvent) SetEvent(e->hWatchEvent);
  if (e->hWatchThread) {
    // The thread uses the entry and the event until it ends, so the handles are closed only after
    // this wait. The caller must not hold the lock here, because the thread needs it to finish.
    WaitForSingleObject(e->hWatchThread, INFINITE);
    CloseHandle(e->hWatchThread);
  }
  if (e->hWatchEvent) CloseHandle(e->hWatchEvent);
  e->hWatchThread = e->hWatchEvent = nullptr;
}

}  // namespace cvnsmon

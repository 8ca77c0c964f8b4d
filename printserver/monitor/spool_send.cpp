// Spool mode: the whole job is copied to the spool file first and sent at its end, in pieces,
// with the user's retry decisions between passes (LPR needs the job's size before its data).
#include "monitor.h"

namespace cvnsmon {

namespace {

constexpr DWORD kPiece = 16384;
constexpr DWORD kPassPauseMs = 15000;

// One pass over the spool file from the job offset; 1 when all of it went out.
int QentroDataOutSub(PortEntry* e, BYTE* buffer, DWORD size) {
  // All data went and only the LPR job's end is missing: that is all this pass sends.
  if (e->jobOffset != 0 && LprEndPending(e)) return LprDataEndRetry(e) ? 1 : 0;
  if (SetFilePointer(e->hSpoolFile, static_cast<LONG>(e->jobOffset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
      GetLastError() != NO_ERROR)
    return 0;
  e->totalToSend = e->bytesSpooled;
  // Only the bytes this job spooled: whatever else the file holds is not the job's.
  DWORD left = e->bytesSpooled > e->jobOffset ? e->bytesSpooled - e->jobOffset : 0;
  while (left) {
    DWORD want = left < size ? left : size;
    DWORD got = 0;
    if (!ReadFile(e->hSpoolFile, buffer, want, &got, nullptr)) return 0;
    if (got == 0) return 0;  // the file is shorter than what was spooled into it
    DWORD sent = 0;
    e->state = kStateOk;
    if (!PortFunctionsFor(e->PrintMode)->Out(e, buffer, got, &sent)) return 0;
    left -= got;
  }
  return 1;
}

}  // namespace

int QentroDataOut(PortEntry* e) {
  if (e->hSpoolFile == INVALID_HANDLE_VALUE) return 0;
  BYTE* buffer = static_cast<BYTE*>(GlobalAlloc(GPTR, kPiece));
  if (!buffer) return 0;
  int result = 0;
  for (;;) {
    DWORD status = 0;
    GetJobStatus(e, &status);
    while ((status & JOB_STATUS_PAUSED) && !(status & JOB_STATUS_DELETING)) {
      Sleep(kPassPauseMs);
      GetJobStatus(e, &status);
    }
    if (status & JOB_STATUS_DELETING) break;
    if (e->flags & kErrorReported) {
      if (!ChkRetryFromError(e)) break;
      Sleep(kPassPauseMs);
    }
    if (QentroDataOutSub(e, buffer, kPiece) == 1) {
      result = 1;
      break;
    }
    EnterSplSem();
    e->flags |= kErrorReported;
    LeaveSplSem();
  }
  GlobalFree(buffer);
  return result;
}

}  // namespace cvnsmon

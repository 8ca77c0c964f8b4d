// Spool mode: a job spooled whole (LPR needs its exact size first) goes out at EndDocPort in
// 16384-byte pieces through the row's output, with the user's retry decisions between tries.
#include <new>

#include "monitor.h"

namespace cvnsmon {

namespace {

constexpr DWORD kPiece = 16384;
constexpr DWORD kWaitMs = 15000;

DWORD QentroDataOutSub(PortEntry* e, BYTE* buffer) {
  if (e->jobOffset == 0) {
    SetLastError(0);
    if (SetFilePointer(e->hSpoolFile, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError())
      return 0;
  } else {
    if (LprEndPending(e)) return LprDataEndRetry(e) ? 1 : 0;
    if (SetFilePointer(e->hSpoolFile, static_cast<LONG>(e->jobOffset), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER)
      return 0;
  }
  e->totalToSend = e->bytesSpooled;
  const PortFunctions* row = PortFunctionsFor(e->PrintMode);
  // Only the job's own bytes: whatever else the file holds is not part of it.
  while (e->jobOffset < e->totalToSend) {
    DWORD want = e->totalToSend - e->jobOffset < kPiece ? e->totalToSend - e->jobOffset : kPiece;
    DWORD got = 0;
    if (!ReadFile(e->hSpoolFile, buffer, want, &got, nullptr)) return 0;
    if (got == 0) return 0;  // the file is shorter than what was spooled into it
    DWORD sent = 0;
    DWORD before = e->jobOffset;
    if (!row->Out(e, buffer, got, &sent)) return 0;
    // A row that took less than the piece continues from what it took.
    if (e->jobOffset - before != got &&
        SetFilePointer(e->hSpoolFile, static_cast<LONG>(e->jobOffset), nullptr, FILE_BEGIN) ==
            INVALID_SET_FILE_POINTER)
      return 0;
  }
  return 1;
}

}  // namespace

DWORD QentroDataOut(PortEntry* e) {
  BYTE* buffer = new (std::nothrow) BYTE[kPiece];
  if (!buffer) return 0;
  DWORD result = 0;
  for (;;) {
    DWORD status = 0;
    GetJobStatus(e, &status);
    while ((status & JOB_STATUS_PAUSED) && !(status & JOB_STATUS_DELETING)) {
      Sleep(kWaitMs);
      GetJobStatus(e, &status);
    }
    if (status & JOB_STATUS_DELETING) break;
    if (e->flags & kErrorReported) {
      if (!ChkRetryFromError(e)) break;
      Sleep(kWaitMs);
      GetJobStatus(e, &status);
      if (status & JOB_STATUS_DELETING) break;
    }
    if (QentroDataOutSub(e, buffer) == 1) {
      result = 1;
      break;
    }
    EnterSplSem();
    e->flags |= kErrorReported;
    LeaveSplSem();
  }
  delete[] buffer;
  return result;
}

}  // namespace cvnsmon

// Row 0 of port_func: the job bytes unchanged over one TCP connection to port 9100, and the
// stream-socket helpers it shares with LPR.
#include <cstring>
#include <string>

#include "ini_text.h"
#include "monitor.h"
#include "port_registry.h"
#include "status_query.h"

namespace cvnsmon {

namespace {

// Connects at a job's first write, then pushes the data through a non-blocking socket, with select
// doing the waiting. TcpOut drives this: TcpWritePort opens or reuses the socket, SendData cuts
// the data into pieces and SendPacket sends each one. A failure comes back as FALSE, with the
// reason usually in e->state and the accepted bytes in e->bytesSent, and TcpOut then decides
// whether the connection survives. The socket handle and flags change under EnterSplSem. The
// registry functions carry the host name and Ethernet address between a port's key and its
// TcpPortInfo.
constexpr uint16_t kRawPort = 9100;
constexpr DWORD kPiece = 16384;

// FALSE covers both a time-out and a failed select, so callers ask PendingError which it was. The
// wait is split into seconds and microseconds: 100 ms becomes 0 and 100000.
BOOL CheckFor(SOCKET s, DWORD ms, bool write) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{static_cast<LONG>(ms / 1000), static_cast<LONG>((ms % 1000) * 1000)};
  return select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &tv) > 0;
}

// A socket error that select or send left behind; a time-out alone is none.
int PendingError(SOCKET s) {
  int error = 0;
  int length = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) return WSAGetLastError();
  return error;
}

// Returns TRUE only once all bytes are accepted. After a failure e->bytesSent still counts what
// went out, and a deleted job leaves e->state untouched.
BOOL SendPacket(PortEntry* e, SOCKET s, const BYTE* data, DWORD length, DWORD timeoutMs, BOOL checkJob) {
  DWORD progress = GetTickCount();
  while (length) {
    if (checkJob && (e->jobStatus & JOB_STATUS_DELETING)) return FALSE;
    int error = 0;
    if (CheckFor(s, 15000, true)) {
      int n = send(s, reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
      if (n > 0) {
        e->bytesSent += static_cast<DWORD>(n);
        data += n;
        length -= static_cast<DWORD>(n);
        // The time-out measures lack of progress, not total duration, so a slow printer that keeps
        // taking data does not trip it.
        progress = GetTickCount();
        continue;
      }
      if (n < 0) error = WSAGetLastError();
    } else {
      error = PendingError(s);
    }
    if (error && error != WSAEWOULDBLOCK) {
      e->state = kStateSocketError;
      return FALSE;
    }
    // Reached only after a wait or send that moved nothing, so the limit is coarse: with 20000 ms
    // and a full socket, the first 15 s wait passes and the second one trips it. 0xFFFFFFFF means
    // no limit, and the unsigned subtraction stays right when the tick count wraps.
    if (timeoutMs != 0xFFFFFFFF && GetTickCount() - progress >= timeoutMs) {
      e->state = kStateTimeout;
      return FALSE;
    }
  }
  return TRUE;
}

TcpPortInfo* Info(PortEntry* e) { return static_cast<TcpPortInfo*>(e->transport); }

BOOL TCPSocketOpen(PortEntry* e) {
  // A connection kept after a time-out is reused here when none of the job's bytes had gone out
  // yet.
  if (e->socket != INVALID_SOCKET) return TRUE;
  uint32_t address = ResolveHost(Info(e)->HostName);
  if (!address) return FALSE;  // state 0: mapped to "not ready"
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(kRawPort);
  remote.sin_addr.s_addr = address;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Only an address in use is retried, each time on a new socket and half a second apart. Running
  // out of tries leaves e->state as the caller set it.
  for (int tries = 0; tries < 10; ++tries) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
      e->state = kStateTcpSocket;
      return FALSE;
    }
    if (QentroConnect(s, &local, &remote)) {
      EnterSplSem();
      e->socket = s;
      LeaveSplSem();
      return TRUE;
    }
    // Read before closesocket, which could replace the thread's last error.
    int error = WSAGetLastError();
    closesocket(s);
    if (error != WSAEADDRINUSE) {
      e->state = kStateNoConnect;
      return FALSE;
    }
    Sleep(500);
  }
  return FALSE;
}

BOOL TcpWritePort(PortEntry* e, const BYTE* data, DWORD length) {
  e->state = kStateOk;
  if (e->jobOffset == 0) {
    if (!TCPSocketOpen(e)) {
      QentroClosesocket(e, FALSE);
      return FALSE;
    }
    EnterSplSem();
    e->flags |= kJobStartedOnServer;
    LeaveSplSem();
  } else if (e->socket == INVALID_SOCKET) {
    // A raw stream cannot be resumed on a new connection: the job fails honestly.
    e->state = kStateSocketError;
    return FALSE;
  }
  e->bytesSent = 0;
  BOOL ok = SendData(e, e->socket, data, length, e->timeout);
  // Advances on failure too. If 40000 of 65536 bytes went out, the offset is 40000 and the next
  // call must continue on the same socket.
  e->jobOffset += e->bytesSent;
  return ok;
}

BOOL TcpCreatePortEntry(PortEntry* e, const void* initial) {
  auto* info = static_cast<TcpPortInfo*>(GlobalAlloc(GPTR, sizeof(TcpPortInfo)));
  if (!info) return FALSE;
  if (initial) std::memcpy(info, initial, sizeof *info);
  // Keeps the name terminated whatever the initial record held; without a record, GPTR's zeroed
  // memory gives an empty name.
  info->HostName[64] = 0;
  e->transport = info;
  e->timeout = 0xFFFFFFFF;
  return TRUE;
}

// HostName of a port key, terminated; false when it is missing or does not fit its field.
bool ReadHostName(HKEY key, WCHAR (&out)[65]) {
  WCHAR buffer[66] = {};
  // Room for 65 characters, the last of the 66 staying zero. A 64-character name with its
  // terminator fits; 65 real characters can be read but are refused below.
  DWORD size = sizeof buffer - sizeof(WCHAR), type = 0;
  if (RegQueryValueExW(key, u"HostName", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  size_t chars = size / sizeof(WCHAR);
  while (chars && buffer[chars - 1] == 0) --chars;
  if (chars > 64) return false;
  std::memset(out, 0, sizeof out);
  std::memcpy(out, buffer, chars * sizeof(WCHAR));
  return true;
}

// Reads into a local buffer first, so a missing value or one of another length leaves the caller's
// address unchanged.
void ReadEthernet(HKEY key, BYTE (&out)[6]) {
  BYTE mac[6];
  DWORD size = 6, type = 0;
  if (RegQueryValueExW(key, u"Ethernet", nullptr, &type, mac, &size) == ERROR_SUCCESS && size == 6)
    std::memcpy(out, mac, 6);
}

// A missing key or unreadable value does not stop the entry: it is created with those fields zero.
BOOL TcpCreateRegPortEntry(LPCWSTR portName) {
  TcpPortInfo info{};
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorPortKey(portName).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    ReadHostName(key, info.HostName);
    ReadEthernet(key, info.Ethernet);
    RegCloseKey(key);
  }
  return CreatePortEntry(&info, portName, 0) != nullptr;
}

BOOL TcpCreateRegPort(HKEY key, const void* record) {
  TcpPortInfo info{};
  if (record) std::memcpy(&info, record, sizeof info);
  info.HostName[64] = 0;
  DWORD timeout = 0xFFFFFFFF;
  RegSetValueExW(key, u"Timeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
  DWORD bytes = static_cast<DWORD>((lstrlenW(info.HostName) + 1) * sizeof(WCHAR));
  RegSetValueExW(key, u"HostName", 0, REG_SZ, reinterpret_cast<const BYTE*>(info.HostName), bytes);
  RegSetValueExW(key, u"Ethernet", 0, REG_BINARY, info.Ethernet, 6);
  return TRUE;
}

BOOL TcpGetRegPort(PortEntry* e, HKEY key) {
  ReadHostName(key, Info(e)->HostName);
  ReadEthernet(key, Info(e)->Ethernet);
  return TRUE;
}

BOOL TcpDispConfigPort(HWND, LPCWSTR) {
  // The address dialog belongs to the add-port wizard's dialogs.
  return TRUE;
}

// On failure the caller still learns how many bytes were accepted, so it can offer just the rest
// next time.
BOOL TcpOut(PortEntry* e, const BYTE* data, DWORD length, DWORD* sent) {
  if (TcpWritePort(e, data, length)) {
    EnterSplSem();
    e->flags &= ~kErrorReported;
    LeaveSplSem();
    SendRetryDlgExt(e);
    *sent = length;
    return TRUE;
  }
  // A stopped job is reset at once so that the rest is dropped. Otherwise the printer's status is
  // checked, and only a socket error closes the connection; a time-out keeps it for the next
  // write.
  if (ChkJobStopEx(e)) {
    QentroClosesocket(e, TRUE);
  } else {
    EnterSplSem();
    e->flags |= kErrorReported;
    LeaveSplSem();
    ChkPrnStatus(e);
    if (e->state == kStateSocketError) QentroClosesocket(e, TRUE);
  }
  *sent = e->bytesSent;
  return FALSE;
}

// A job that was not stopped returns with its socket still open. For a stopped one the connection
// is reset before the server is told to reset.
BOOL TcpEndPrint(PortEntry* e) {
  if (!ChkJobStopEx(e)) return TRUE;
  QentroClosesocket(e, TRUE);
  return SendLmReset(e);
}

constexpr PortFunctions kTcpPortFunctions = {TcpCreatePortEntry, TcpCreateRegPortEntry, TcpCreateRegPort,
                                             TcpGetRegPort,      TcpDispConfigPort,     TcpOut,
                                             TcpEndPrint};

}  // namespace

// The transport table by PrintMode.
const PortFunctions* PortFunctionsFor(DWORD printMode) {
  // The order is the PrintMode value: 0 is TCP, 1 IPX, 2 LPR. A mode such as 5 gives null, which
  // callers must check.
  static const PortFunctions* const kPortFunc[] = {&kTcpPortFunctions, &kIpxPortFunctions, &kLprPortFunctions};
  return printMode < sizeof kPortFunc / sizeof kPortFunc[0] ? kPortFunc[printMode] : nullptr;
}

BOOL QentroConnect(SOCKET s, const sockaddr_in* local, const sockaddr_in* remote) {
  if (local && bind(s, reinterpret_cast<const sockaddr*>(local), sizeof *local) != 0) return FALSE;
  if (connect(s, reinterpret_cast<const sockaddr*>(remote), sizeof *remote) != 0) return FALSE;
  // Switched to non-blocking only after connect; earlier, connect would return WSAEWOULDBLOCK and
  // count as a failure here.
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

// Closing an already closed port succeeds. The section is held from the test until the handle is
// invalidated, so two callers cannot close the same socket twice.
BOOL QentroClosesocket(PortEntry* e, BOOL abortive) {
  EnterSplSem();
  if (e->socket == INVALID_SOCKET) {
    LeaveSplSem();
    return TRUE;
  }
  e->flags &= ~kJobStartedOnServer;
  BOOL ok = TRUE;
  if (abortive) {
    // Linger on with zero seconds makes closesocket discard unsent data and reset the connection,
    // so the peer does not take a cut-off job for a complete one.
    linger l{1, 0};
    ok = setsockopt(e->socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l) == 0;
  }
  if (closesocket(e->socket) != 0) ok = FALSE;
  e->socket = INVALID_SOCKET;
  LeaveSplSem();
  return ok;
}

BOOL SendData(PortEntry* e, SOCKET s, const BYTE* data, DWORD length, DWORD timeoutMs) {
  while (length) {
    // 40000 bytes go as 16384, 16384 and 7232. Each piece starts its own progress clock.
    DWORD piece = length < kPiece ? length : kPiece;
    if (!SendPacket(e, s, data, piece, timeoutMs, TRUE)) return FALSE;
    data += piece;
    length -= piece;
  }
  return TRUE;
}

// Returns the first bytes that arrive, not a full buffer; 0 means failure. *state is written on
// close, error or time-out, but not when the job is being deleted.
DWORD RecvPacket(PortEntry* e, SOCKET s, BYTE* buffer, DWORD size, DWORD timeoutMs, BOOL checkJob, DWORD* state) {
  DWORD start = GetTickCount();
  for (;;) {
    if (checkJob && (e->jobStatus & JOB_STATUS_DELETING)) return 0;
    int error = 0;
    // The short wait lets a deletion or the time-out be noticed within about 100 ms.
    if (CheckFor(s, 100, false)) {
      int n = recv(s, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
      if (n > 0) return static_cast<DWORD>(n);
      if (n == 0) {  // the peer closed: nothing more will come
        *state = kStateSocketError;
        return 0;
      }
      error = WSAGetLastError();
    } else {
      error = PendingError(s);
    }
    if (error && error != WSAEWOULDBLOCK) {
      *state = kStateSocketError;
      return 0;
    }
    if (timeoutMs != 0xFFFFFFFF && GetTickCount() - start >= timeoutMs) {
      *state = kStateTimeout;
      return 0;
    }
  }
}

}  // namespace cvnsmon

// Row 2 of port_func: the spooled job handed to the print server's line printer daemon (TCP 515)
// from a reserved source port: receive-job, the data file with its exact size, the control file.
#include <cstring>
#include <string>

#include "lpr_control.h"
#include "monitor.h"
#include "port_registry.h"
#include "status_query.h"

namespace cvnsmon {

namespace {

constexpr DWORD kLprTimeout = 900000;
constexpr WORD kStatusPort = 19541;
constexpr WORD kFirstReservedPort = 721;
constexpr WORD kLastReservedPort = 731;
constexpr int kReservedTries = 12;

// Shared by every LPR port of the monitor; advanced under SpoolerSection.
WORD nextReservedPort = kFirstReservedPort;

LprPortInfo* Info(PortEntry* e) { return static_cast<LprPortInfo*>(e->transport); }

// A text value of the port key into a field of `chars` characters with its terminator: false
// when the value is there but cannot be used (not text, or too long for the field), and then the
// field is left empty. A missing value keeps the field.
bool ReadText(HKEY key, LPCWSTR name, WCHAR* out, size_t chars) {
  WCHAR buffer[130] = {};
  DWORD size = sizeof buffer - sizeof(WCHAR), type = 0;
  LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  if (r == ERROR_FILE_NOT_FOUND) return true;
  std::memset(out, 0, chars * sizeof(WCHAR));
  if (r != ERROR_SUCCESS || type != REG_SZ) return false;
  size_t n = size / sizeof(WCHAR);
  while (n && buffer[n - 1] == 0) --n;
  if (n >= chars) return false;
  std::memcpy(out, buffer, n * sizeof(WCHAR));
  return true;
}

BOOL LprCreatePortEntry(PortEntry* e, const void* initial) {
  auto* info = static_cast<LprPortInfo*>(GlobalAlloc(GPTR, sizeof(LprPortInfo)));
  if (!info) return FALSE;
  if (initial) {
    auto* from = static_cast<const LprPortInfo*>(initial);
    std::memcpy(info->HostName, from->HostName, sizeof info->HostName);
    std::memcpy(info->PortName, from->PortName, sizeof info->PortName);
    std::memcpy(info->Ethernet, from->Ethernet, sizeof info->Ethernet);
    info->statusPort = from->statusPort;
  }
  info->HostName[64] = 0;
  info->PortName[32] = 0;
  info->NonRFCPorts = 0;
  e->transport = info;
  e->timeout = kLprTimeout;
  return TRUE;
}

BOOL LprCreateRegPortEntry(LPCWSTR portName) {
  LprPortInfo info{};
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorPortKey(portName).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    BYTE mac[6];
    DWORD size = 6, type = 0;
    if (RegQueryValueExW(key, u"Ethernet", nullptr, &type, mac, &size) == ERROR_SUCCESS && size == 6)
      std::memcpy(info.Ethernet, mac, 6);
    RegCloseKey(key);
  }
  return CreatePortEntry(&info, portName, 2) != nullptr;
}

BOOL LprCreateRegPort(HKEY key, const void* record) {
  LprPortInfo info{};
  if (record) std::memcpy(&info, record, sizeof info);
  info.HostName[64] = 0;
  info.PortName[32] = 0;
  DWORD timeout = kLprTimeout, nonRfc = 0;
  RegSetValueExW(key, u"Timeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
  RegSetValueExW(key, u"HostName", 0, REG_SZ, reinterpret_cast<const BYTE*>(info.HostName),
                 static_cast<DWORD>((lstrlenW(info.HostName) + 1) * sizeof(WCHAR)));
  RegSetValueExW(key, u"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(info.PortName),
                 static_cast<DWORD>((lstrlenW(info.PortName) + 1) * sizeof(WCHAR)));
  RegSetValueExW(key, u"Ethernet", 0, REG_BINARY, info.Ethernet, 6);
  RegSetValueExW(key, u"NonRFCPorts", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&nonRfc), 4);
  return TRUE;
}

BOOL LprGetRegPort(PortEntry* e, HKEY key) {
  LprPortInfo* info = Info(e);
  bool hostUsable = ReadText(key, u"HostName", info->HostName, 65);
  bool queueUsable = ReadText(key, u"PortName", info->PortName, 33);
  // A server or queue that does not fit its field is not reached at all, rather than a
  // shortened one: the empty host name makes the port unreachable.
  if (!hostUsable || !queueUsable) info->HostName[0] = 0;
  DWORD v = 0, size = 4, type = 0;
  if (RegQueryValueExW(key, u"NonRFCPorts", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
      size == 4)
    info->NonRFCPorts = v;
  info->statusPort = kStatusPort;
  return TRUE;
}

BOOL LprDispConfigPort(HWND, LPCWSTR) { return TRUE; }

WORD TakeReservedPort() {
  EnterSplSem();
  WORD port = nextReservedPort;
  nextReservedPort = port >= kLastReservedPort ? kFirstReservedPort : static_cast<WORD>(port + 1);
  LeaveSplSem();
  return port;
}

BOOL LprSocketOpen(PortEntry* e) {
  uint32_t address = ResolveHost(Info(e)->HostName);
  if (!address) return FALSE;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_addr.s_addr = address;
  servent* service = getservbyname("printer", "tcp");
  remote.sin_port = service ? service->s_port : htons(515);
  int tries = kReservedTries + (Info(e)->NonRFCPorts ? 1 : 0);
  for (int i = 0; i < tries; ++i) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = i < kReservedTries ? htons(TakeReservedPort()) : 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) {
      e->state = kStateLprSocket;
      return FALSE;
    }
    if (QentroConnect(s, &local, &remote)) {
      EnterSplSem();
      e->socket = s;
      LeaveSplSem();
      return TRUE;
    }
    int error = WSAGetLastError();
    if (closesocket(s) != 0) {
      if (error != WSAEADDRINUSE) e->state = kStateLprConnect;
      return FALSE;
    }
    if (error != WSAEADDRINUSE) {
      e->state = kStateLprConnect;
      return FALSE;
    }
    Sleep(100);
  }
  return FALSE;
}

// Sends bytes that are not job data: the job offset counts data bytes only.
BOOL SendCommandBytes(PortEntry* e, const std::string& bytes) {
  DWORD sent = e->bytesSent;
  BOOL ok = SendData(e, e->socket, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                     e->timeout);
  e->bytesSent = sent;
  return ok;
}

// One acknowledgement byte: 0 accepts, anything else refuses (state 300).
BOOL waitAck(PortEntry* e) {
  BYTE answer[64];
  DWORD n = RecvPacket(e, e->socket, answer, sizeof answer, e->timeout, TRUE, &e->state);
  if (n == 0) {
    if (e->state == kStateOk) e->state = kStateSocketError;  // the job was deleted under the wait
    return FALSE;
  }
  if (answer[0] != 0) {
    e->state = kStateLprNak;
    return FALSE;
  }
  return TRUE;
}

BOOL sendPacketWaitAck(PortEntry* e, const std::string& bytes) {
  return SendCommandBytes(e, bytes) && waitAck(e);
}

std::string OwnHost() {
  char name[65] = {};
  if (gethostname(name, 64) != 0) name[0] = 0;
  name[64] = 0;
  return LprHostText(name);
}

std::string QueueText(PortEntry* e) { return LprFieldText(Info(e)->PortName, 32); }

BOOL LprStart(PortEntry* e) {
  if (!sendPacketWaitAck(e, LprReceiveJobCommand(QueueText(e)))) {
    if (e->state == kStateLprNak) e->state = kStateLprQueueRefused;
    return FALSE;
  }
  return sendPacketWaitAck(e, LprFileCommand('\x03', e->totalToSend, LprFileName("dfA", e->jobId, OwnHost())));
}

BOOL LprStartPrintJob(PortEntry* e) {
  if (e->flags & kJobStartedOnServer) return TRUE;
  if (!LprSocketOpen(e)) {
    QentroClosesocket(e, FALSE);
  } else if (LprStart(e)) {
    EnterSplSem();
    e->flags |= kJobStartedOnServer;
    LeaveSplSem();
    return TRUE;
  }
  if (e->state != kStateLprQueueRefused && e->state != kStateLprConnect) e->state = kStateLprStart;
  return FALSE;
}

BOOL sendDataEnd(PortEntry* e) { return sendPacketWaitAck(e, std::string(1, '\0')); }

// The control file from the job's JOB_INFO_1 as it is now; empty names when it cannot be read.
std::string LprAllocCtrlFile(PortEntry* e, const std::string& host) {
  std::string user, document;
  DWORD needed = 0;
  if (e->hPrinter) GetJobW(e->hPrinter, e->jobId, 1, nullptr, 0, &needed);
  BYTE* buffer = needed ? static_cast<BYTE*>(GlobalAlloc(GPTR, needed)) : nullptr;
  if (buffer && GetJobW(e->hPrinter, e->jobId, 1, buffer, needed, &needed)) {
    auto* job = reinterpret_cast<JOB_INFO_1W*>(buffer);
    user = LprFieldText(job->pUserName, kLprShortField);
    document = LprFieldText(job->pDocument, kLprLongField);
  }
  if (buffer) GlobalFree(buffer);
  return LprControlFile(host, user, document, e->jobId);
}

BOOL sendCtrl(PortEntry* e) {
  std::string host = OwnHost();
  std::string control = LprAllocCtrlFile(e, host);
  if (!sendPacketWaitAck(e, LprFileCommand('\x02', static_cast<DWORD>(control.size()),
                                           LprFileName("cfA", e->jobId, host))))
    return FALSE;
  return sendPacketWaitAck(e, control + std::string(1, '\0'));
}

BOOL LprWritePort(PortEntry* e, const BYTE* data, DWORD length) {
  e->state = kStateOk;
  if (e->jobOffset == 0) {
    // The whole job goes (again) from its first command.
    Info(e)->dataEndPending = Info(e)->ctrlFilePending = 0;
    if (!LprStartPrintJob(e)) return FALSE;
  } else if (e->socket == INVALID_SOCKET) {
    e->state = kStateSocketError;
    return FALSE;
  }
  e->bytesSent = 0;
  BOOL ok = SendData(e, e->socket, data, length, e->timeout);
  e->jobOffset += e->bytesSent;
  if (!ok) return FALSE;
  if (e->jobOffset < e->totalToSend) return TRUE;
  if (!sendDataEnd(e)) {
    Info(e)->dataEndPending = 1;
    return FALSE;
  }
  if (!sendCtrl(e)) {
    Info(e)->ctrlFilePending = 1;
    return FALSE;
  }
  QentroClosesocket(e, FALSE);
  return TRUE;
}

// A failed output: a socket error asks for the whole job again (state 0); after a time-out the
// connection stays and the job continues where it stopped, otherwise it is reset.
void LprFailed(PortEntry* e) {
  if (e->state == kStateSocketError) e->state = kStateOk;
  if (e->state != kStateTimeout) QentroClosesocket(e, TRUE);
  EnterSplSem();
  e->flags |= kErrorReported;
  LeaveSplSem();
  e->spoolMode = 1;
}

BOOL LprOut(PortEntry* e, const BYTE* data, DWORD length, DWORD* sent) {
  if (LprWritePort(e, data, length)) {
    SendRetryDlgExt(e);
    *sent = length;
    return TRUE;
  }
  LprFailed(e);
  *sent = e->bytesSent;
  return FALSE;
}

BOOL LprEndPrint(PortEntry*) { return TRUE; }

}  // namespace

bool LprEndPending(PortEntry* e) {
  return e->PrintMode == 2 && (Info(e)->dataEndPending || Info(e)->ctrlFilePending);
}

BOOL LprDataEndRetry(PortEntry* e) {
  e->state = kStateOk;
  bool ok = e->socket != INVALID_SOCKET;
  if (!ok) e->state = kStateSocketError;
  if (ok && Info(e)->dataEndPending) {
    ok = sendDataEnd(e);
    // The control file follows a data file whose end was taken late, or the daemon never
    // prints the job.
    if (ok) Info(e)->dataEndPending = 0, Info(e)->ctrlFilePending = 1;
  }
  if (ok && Info(e)->ctrlFilePending) {
    ok = sendCtrl(e);
    if (ok) Info(e)->ctrlFilePending = 0;
  }
  if (!ok) {
    LprFailed(e);
    return FALSE;
  }
  QentroClosesocket(e, FALSE);
  SendRetryDlgExt(e);
  return TRUE;
}

const PortFunctions kLprPortFunctions = {LprCreatePortEntry, LprCreateRegPortEntry, LprCreateRegPort, LprGetRegPort,
                                         LprDispConfigPort,  LprOut,                LprEndPrint};

}  // namespace cvnsmon

// Row 1 of port_func: the print server's own job protocol over IPX datagrams. Requests and
// replies carry an LmpHeader; the server grants windows of bytes, names where the data is to
// continue after an error, and answers busy or wait when it cannot take more.
#include <cstring>
#include <string>
#include <vector>

#include "ini_text.h"
#include "ipx_reply.h"
#include "monitor.h"
#include "port_registry.h"

namespace cvnsmon {

namespace {

// Default of e->timeout in milliseconds; a timeout of 0xFFFFFFFF means waiting without a limit.
constexpr DWORD kIpxTimeout = 180000;
// End and cancel use this bound instead of the port's timeout, so closing a job does not wait
// forever on a port without a limit.
constexpr DWORD kEndDeadlineMs = 30000;
constexpr DWORD kDefaultTries = 10;
constexpr DWORD kDefaultWaitMs = 3000;
constexpr DWORD kBackoffStepMs = 100;
constexpr DWORD kBackoffMaxMs = 5000;
constexpr size_t kPacketSize = lmp::kHeaderSize + lmp::kMaxData;

using Reply = LmpReply;

IpxPortInfo* Info(PortEntry* e) { return static_cast<IpxPortInfo*>(e->transport); }

DWORD ReplyWord(const Reply& r, DWORD at) { return LmpReplyWord(r, at); }

// Reads the status last stored in the entry, which costs no spooler call; DeletingNow asks the
// spooler and refreshes that status.
bool Deleting(PortEntry* e) { return (e->jobStatus & JOB_STATUS_DELETING) != 0; }
bool DeletingNow(PortEntry* e) { return ChkJobStopEx(e) != FALSE; }

void SetErrorFlag(PortEntry* e) {
  EnterSplSem();
  e->flags |= kErrorReported;
  LeaveSplSem();
}

// ---- datagram helpers ----

int SendToPacket(SOCKET s, const BYTE* data, int length, int flags, const SOCKADDR_IPX* to) {
  // SendDataAndRecv sets its length to 0 to go on listening without resending, and this is where
  // that takes effect.
  if (length == 0) return 0;
  return sendto(s, reinterpret_cast<const char*>(data), length, flags, reinterpret_cast<const sockaddr*>(to),
                sizeof *to);
}

// A datagram within `ms`, with its sender; -1 when none came.
int RecvFromWait(SOCKET s, BYTE* buffer, int size, int flags, SOCKADDR_IPX* from, DWORD ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // 2500 ms becomes 2 seconds and 500000 microseconds.
  timeval tv{static_cast<LONG>(ms / 1000), static_cast<LONG>((ms % 1000) * 1000)};
  // Winsock ignores the first argument of select. A timeout and a failure both end as -1, so the
  // caller simply goes to its next try.
  if (select(0, &set, nullptr, nullptr, &tv) <= 0) return -1;
  int fromLength = sizeof *from;
  return recvfrom(s, reinterpret_cast<char*>(buffer), size, flags, reinterpret_cast<sockaddr*>(from), &fromLength);
}

// ---- the request engine ----

size_t CreateHeader(PortEntry* e, BYTE* packet, const BYTE* data, DWORD n, BYTE type) {
  IpxPortInfo* r = Info(e);
  lmp::LmpHeader h;
  h.type = type;
  switch (type) {
    case lmp::kStart:
      // A start restarts the numbering at 1; from then on LMPSendRequest takes both numbers over
      // from the acknowledged replies.
      r->seq = 1;
      h.seq = 1;
      break;
    case lmp::kData:
    case lmp::kDataReply:
      h.seq = r->seq;
      h.ack = r->ack;
      h.length = static_cast<uint16_t>(n);
      // The offset counts from the start of the job: with 8192 bytes from earlier calls and 1024
      // sent in this one, the packet is marked 9216.
      h.offset = e->jobOffset + e->bytesSent;
      break;
    case lmp::kEmpty:
    case lmp::kEnd:
    case lmp::kCancel:
      h.seq = r->seq;
      h.ack = r->ack;
      n = 0;
      break;
    default:  // status and search: outside the job's numbering
      h.length = static_cast<uint16_t>(n);
      break;
  }
  // The callers' packet buffers hold kPacketSize bytes, so the copy below must not exceed
  // kMaxData.
  if (n > lmp::kMaxData) n = lmp::kMaxData;
  lmp::Encode(h, packet);
  if (n) std::memcpy(packet + lmp::kHeaderSize, data, n);
  return lmp::kHeaderSize + n;
}

BOOL IPXSocketOpen(PortEntry* e) {
  // An open socket is kept, so callers may ask for it before each step without losing the
  // destination set up with it.
  if (e->socket != INVALID_SOCKET) return TRUE;
  SOCKET s = socket(AF_IPX, SOCK_DGRAM, NSPROTO_IPX + 4);
  // The zeroed address leaves the socket number at 0, which lets the system choose a free one.
  SOCKADDR_IPX local{};
  local.sa_family = AF_IPX;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    if (s != INVALID_SOCKET) closesocket(s);
    e->state = kStateIpxSocket;
    return FALSE;
  }
  EnterSplSem();
  e->socket = s;
  Info(e)->destination.sa_family = AF_IPX;
  Info(e)->destination.sa_socket = htons(lmp::kServerSocket);
  LeaveSplSem();
  return TRUE;
}

void IpxCloseSocket(PortEntry* e, BOOL abortive) { QentroClosesocket(e, abortive); }

// Only the port's own server answers: its node at the server socket. Anyone else on the
// network could otherwise take over the job's destination or feed it replies.
bool FromServer(const IpxPortInfo* r, const SOCKADDR_IPX& from) {
  // The network number is left out of the comparison because it may differ from the one sent to;
  // SendDataAndRecv learns it from the answer.
  return from.sa_family == AF_IPX && std::memcmp(from.sa_nodenum, r->destination.sa_nodenum, 6) == 0 &&
         from.sa_socket == htons(lmp::kServerSocket);
}

// One request and its reply. Every try resends and waits; the whole exchange is bounded by tries
// times the wait in elapsed time, whatever arrives in between.
BOOL SendDataAndRecv(PortEntry* e, const BYTE* data, DWORD n, BYTE type, Reply* reply) {
  IpxPortInfo* r = Info(e);
  BYTE packet[kPacketSize];
  int length = static_cast<int>(CreateHeader(e, packet, data, n, type));
  // r->network is held in host order and the address needs network order. It is written for every
  // request because LMPChkServer changes the network between probes.
  DWORD network = htonl(r->network);
  std::memcpy(r->destination.sa_netnum, &network, 4);
  SOCKET s = e->socket;
  // Plain data gets no reply, so the sequence number is advanced here rather than taken from an
  // answer. TRUE means only that the datagram was handed to the socket; the next kDataReply tells
  // whether the server has it.
  if (type == lmp::kData) {
    if (SendToPacket(s, packet, length, 0, &r->destination) != length) return FALSE;
    r->seq = lmp::NextSeq(r->seq);
    return TRUE;
  }
  const DWORD wait = r->waitMs ? r->waitMs : 1;
  // The defaults of 10 tries and 3000 ms give 30000 ms. The product is 64 bits wide so that large
  // registry values cannot overflow it, and a zero setting counts as one.
  const ULONGLONG budget = static_cast<ULONGLONG>(r->tries ? r->tries : 1) * wait;
  const DWORD start = GetTickCount();
  BYTE in[kPacketSize];
  for (DWORD tries = 0; tries < (r->tries ? r->tries : 1); ++tries) {
    // The unsigned difference stays right when the tick counter wraps.
    if (GetTickCount() - start >= budget) break;
    SendToPacket(s, packet, length, 0, &r->destination);
    const DWORD tryStart = GetTickCount();
    for (;;) {
      DWORD spent = GetTickCount() - tryStart, total = GetTickCount() - start;
      // Both limits are checked before each receive, so a stream of foreign datagrams can use up
      // the time but not extend it.
      if (spent >= wait || total >= budget) break;
      DWORD left = wait - spent;
      if (budget - total < left) left = static_cast<DWORD>(budget - total);
      SOCKADDR_IPX from{};
      int got = RecvFromWait(s, in, sizeof in, 0, &from, left);
      if (got < 0) break;
      // A foreign datagram does not cost a try: the loop listens on for what is left of this one.
      if (!FromServer(r, from)) continue;
      if (!ReadLmpReply(std::span<const uint8_t>(in, static_cast<size_t>(got)), reply)) break;
      // The network it answered on is kept; the node and socket stay the port's.
      DWORD answeredOn;
      std::memcpy(&answeredOn, from.sa_netnum, 4);
      r->network = ntohl(answeredOn);
      const lmp::LmpHeader& h = reply->header;
      // The reply has to match in type and in number, otherwise a late answer to an earlier
      // request would be taken for this one.
      if (h.type == type && LMPChkPacket(r->seq, h)) return TRUE;
      if (h.type != type && type == lmp::kDataReply) break;  // send the data again
      // A stale answer: stop resending and only listen; the tries start again, the time does not.
      length = 0;
      // The loop's increment turns the all-ones value into 0. This cannot run forever, because the
      // elapsed-time budget is not reset.
      tries = static_cast<DWORD>(-1);
      break;
    }
  }
  return FALSE;
}

// The reply to a start holds the window at byte 0 and the largest packet at byte 4. With either at
// 0, LmpNextRequest would yield only empty requests.
bool UsableStart(const Reply& reply) { return ReplyWord(reply, 0) != 0 && ReplyWord(reply, 4) != 0; }

// Starting from 0 the waits are 100, 200, 300 ms and so on, and stay at 5000 ms from the fiftieth.
DWORD NextBackoff(DWORD backoff) { return backoff + kBackoffStepMs <= kBackoffMaxMs ? backoff + kBackoffStepMs : kBackoffMaxMs; }

// Repeats a request until the server is done, reports an error or the deadline passes. On FALSE
// the caller has to look at e->state: kStateIpxError means an error reply whose offset is in
// `reply`, kStateIpxBusy a server still busy at the deadline, and kStateOk a missing answer, a
// deleted job or a closed socket.
BOOL LMPSendRequest(PortEntry* e, Reply* reply, const BYTE* data, DWORD n, BYTE type) {
  IpxPortInfo* r = Info(e);
  if (e->socket == INVALID_SOCKET) {
    e->state = kStateOk;
    return FALSE;
  }
  *reply = Reply{};
  const bool ending = type == lmp::kEnd || type == lmp::kCancel;
  const DWORD deadline = ending ? kEndDeadlineMs : e->timeout;
  const bool bounded = ending || e->timeout != 0xFFFFFFFF;
  const DWORD start = GetTickCount();
  DWORD backoff = 0;
  bool flagged = false;
  BYTE current = type;
  for (;;) {
    // End and cancel must still go out for a job being deleted, since that is when the cancel is
    // sent.
    if (!ending && Deleting(e)) {
      e->state = kStateOk;
      return FALSE;
    }
    // Once a busy reply has turned the request into kEmpty, neither the data nor its length goes
    // along.
    if (!SendDataAndRecv(e, current == type ? data : nullptr, current == type ? n : 0, current, reply)) {
      e->state = kStateOk;
      return FALSE;
    }
    // No reply was read for plain data, so the fields below would hold nothing.
    if (current == lmp::kData) return TRUE;
    // An unacknowledged reply leaves the numbering alone; otherwise the next request carries the
    // numbers the server gave.
    if (reply->header.ack != lmp::kNoAck) {
      r->seq = reply->header.seq;
      r->ack = reply->header.ack;
    }
    uint8_t result = reply->header.result;
    // A start without a window or a packet size would never send a byte: it is a busy server.
    if (result == lmp::kDone && current == lmp::kStart && !UsableStart(*reply)) result = lmp::kBusy;
    if (result == lmp::kDone) {
      e->state = kStateOk;
      return TRUE;
    }
    if (result == lmp::kError) {
      e->state = kStateIpxError;
      return FALSE;
    }
    if (result == lmp::kWait || result == lmp::kWaitMore) {
      // The flag makes LMPOut read the printer status again once the data is through; setting it
      // once per call is enough.
      if (!flagged) SetErrorFlag(e), flagged = true;
      Sleep(1000);
    } else if (result == lmp::kBusy) {
      e->state = kStateIpxBusy;
      // The old grant is void, and a zero window makes the next LmpNextRequest choose kEmpty.
      r->window = 0;
      backoff = NextBackoff(backoff);
      Sleep(backoff);
      // Data and empty requests ask for a new window; a start, end or cancel is asked again.
      if (current == lmp::kDataReply) current = lmp::kEmpty;
    }
    // The deadline is tested after an exchange, not during it, so the call can outlast it by the
    // time one exchange takes.
    if (bounded && GetTickCount() - start >= deadline) {
      if (e->state != kStateIpxBusy) e->state = kStateOk;
      return FALSE;
    }
  }
}

// Can be asked in the middle of a job, because CreateHeader neither uses nor moves the job's
// numbers for a status request. Without an answer the status becomes
// PRINTER_STATUS_USER_INTERVENTION.
BOOL LMPChkPrinter(PortEntry* e) {
  Reply reply{};
  if (e->socket == INVALID_SOCKET || !SendDataAndRecv(e, nullptr, 0, lmp::kStatus, &reply)) {
    e->printerStatus = PRINTER_STATUS_USER_INTERVENTION;
    return FALSE;
  }
  LMPGetStatus(&e->printerStatus, reply.data, reply.length);
  return TRUE;
}

// The networks to look on after the local one: the port's stored Number, then the listed ones.
std::vector<DWORD> CandidateNetworks(PortEntry* e) {
  std::vector<DWORD> networks;
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorPortKey(e->pName).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD v = 0, size = 4, type = 0;
    // A missing or wrongly sized Number is left out, and the search goes on with the list.
    if (RegQueryValueExW(key, u"Number", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
        size == 4)
      networks.push_back(v);
    RegCloseKey(key);
  }
  WCHAR ini[MAX_PATH];
  if (!GetIniFilePath(u"Ns5k.ini", ini, MAX_PATH)) return networks;
  UINT count = GetPrivateProfileIntW(u"UserDefined", u"IPXCount", 0, ini);
  // At most 16 entries are read, IPX00 to IPX15, whatever IPXCount says.
  for (UINT i = 0; i < count && i < 16; ++i) {
    WCHAR name[16], value[32] = {};
    wsprintfW(name, u"IPX%02d", static_cast<int>(i));
    GetPrivateProfileStringW(u"UserDefined", name, u"", value, 32, ini);
    char text[32] = {};
    // The loop leaves at least one zero at the end. A character outside ASCII becomes '?', which
    // is not hexadecimal, so ListNumber gives 0 for that entry.
    for (int k = 0; k < 31 && value[k]; ++k) text[k] = value[k] < 0x80 ? static_cast<char>(value[k]) : '?';
    networks.push_back(ListNumber(text));
  }
  return networks;
}

BOOL LMPChkServer(PortEntry* e) {
  // The network the entry holds now is tried first; only when it is silent are the candidates
  // probed one after another.
  bool found = LMPChkPrinter(e);
  if (!found) {
    for (DWORD network : CandidateNetworks(e)) {
      // A silent network costs a full exchange, 30 seconds by default, so a deleted job is noticed
      // between probes.
      if (DeletingNow(e)) return FALSE;
      EnterSplSem();
      Info(e)->network = network;
      LeaveSplSem();
      if (!LMPChkPrinter(e)) continue;
      HKEY key;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorPortKey(e->pName).c_str(), 0, KEY_WRITE, &key) ==
          ERROR_SUCCESS) {
        // The network that answered is stored in host order, so CandidateNetworks offers it first
        // the next time. Failing to open the key does not undo the find.
        RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&network), 4);
        RegCloseKey(key);
      }
      found = true;
      break;
    }
  }
  if (!found) {
    e->state = kStateNoConnect;
    return FALSE;
  }
  // A status of 1 means the server is printing another job, so LMPOut should refresh the status
  // afterwards.
  if (e->printerStatus == 1) SetErrorFlag(e);
  return TRUE;
}

void MarkStarted(PortEntry* e) {
  // The watch thread changes other bits of the same word, so the update needs the lock. This bit
  // is also what lets that thread start polling the job's status.
  EnterSplSem();
  e->flags |= kJobStartedOnServer;
  LeaveSplSem();
}

BOOL IpxStartPrintJob(PortEntry* e) {
  // A repeated write at job offset 0 comes through here again and must not start the job twice.
  if (e->flags & kJobStartedOnServer) return TRUE;
  IpxPortInfo* r = Info(e);
  r->ack = lmp::kNoAck;
  r->seq = 0;
  r->window = r->largest = 0;
  if (!IPXSocketOpen(e)) {
    IpxCloseSocket(e, FALSE);
    return FALSE;
  }
  // The server is looked for first because the start request goes to the network found here.
  if (!LMPChkServer(e)) return FALSE;
  Reply reply;
  if (!LMPSendRequest(e, &reply, nullptr, 0, lmp::kStart)) return FALSE;
  r->window = ReplyWord(reply, 0);
  DWORD largest = ReplyWord(reply, 4);
  // The server may accept more than our packet buffer holds; the smaller limit counts.
  r->largest = largest < lmp::kMaxData ? largest : static_cast<DWORD>(lmp::kMaxData);
  MarkStarted(e);
  return TRUE;
}

// A job whose socket was lost goes on where the server has it: a new socket, the server found
// again, and the data continues at the job offset (the server knows the job by our node).
BOOL IpxResumePrintJob(PortEntry* e) {
  // Unlike a start, this keeps seq, ack and the window as they are, so the numbering of the job
  // goes on.
  if (!IPXSocketOpen(e)) {
    IpxCloseSocket(e, FALSE);
    return FALSE;
  }
  if (!LMPChkServer(e)) return FALSE;
  MarkStarted(e);
  return TRUE;
}

BOOL IpxSendData(PortEntry* e, const BYTE* data, DWORD length) {
  IpxPortInfo* r = Info(e);
  DWORD windowCounter = 0;
  // safeSent and safeSeq mark the last point the server confirmed. Plain data moves bytesSent and
  // seq beyond it, and a failure falls back to it.
  DWORD safeSent = e->bytesSent;
  WORD safeSeq = r->seq;
  DWORD remaining = length - e->bytesSent;
  // Time of the last window that was not zero; the port's timeout is measured from here, not from
  // the start of the call.
  DWORD progress = GetTickCount();
  DWORD zeroBackoff = 0;
  const bool bounded = e->timeout != 0xFFFFFFFF;
  Reply reply;
  while (remaining) {
    DWORD chunk = 0;
    BYTE type = LmpNextRequest(remaining, r->window, r->largest, windowCounter, &chunk);
    BOOL ok = LMPSendRequest(e, &reply, data + e->bytesSent, chunk, type);
    // The counters move before the result is looked at, because the resume check below needs the
    // failed chunk to count as sent.
    e->bytesSent += chunk;
    windowCounter += chunk;
    remaining -= chunk;
    if (ok) {
      if (type == lmp::kData) continue;
      safeSent = e->bytesSent;
      safeSeq = r->seq;
      // The reply to a kDataReply or kEmpty request carries the next window in its first word. It
      // replaces the old one, so the counter starts again at 0.
      r->window = ReplyWord(reply, 0);
      windowCounter = 0;
      if (r->window) {
        zeroBackoff = 0;
        progress = GetTickCount();
        continue;
      }
      // A granted window of nothing: ask again, but not at once.
      if (bounded && GetTickCount() - progress >= e->timeout) {
        e->state = kStateIpxBusy;
        return FALSE;
      }
      zeroBackoff = NextBackoff(zeroBackoff);
      Sleep(zeroBackoff);
      continue;
    }
    if (e->state == kStateIpxError) {
      // Where the server wants the data to continue; it must lie within what this call sent.
      DWORD reached = e->bytesSent;
      DWORD resumeAt = 0;
      if (!LmpResumePoint(reply.header.offset, e->jobOffset, reached, &resumeAt) ||
          (bounded && GetTickCount() - progress >= e->timeout)) {
        e->state = kStateOk;
        e->bytesSent = safeSent;
        r->seq = safeSeq;
        return FALSE;
      }
      // With reached 3000 and resumeAt 2000, back is 1000: a window counter of 2500 falls to 1500,
      // and everything from byte 2000 on is sent again.
      DWORD back = reached - resumeAt;
      windowCounter = windowCounter > back ? windowCounter - back : 0;
      e->bytesSent = resumeAt;
      remaining = length - resumeAt;
      // The server asked for data before the confirmed point, so a later failure must not fall
      // back to a position beyond it.
      if (resumeAt < safeSent) safeSent = resumeAt;
      continue;
    }
    if (e->state == kStateIpxBusy) {
      // bytesSent is kept here, and IpxWritePort adds it to the job offset.
      r->window = 0;
      return FALSE;
    }
    e->bytesSent = safeSent;
    r->seq = safeSeq;
    return FALSE;
  }
  return TRUE;
}

BOOL IpxWritePort(PortEntry* e, const BYTE* data, DWORD length) {
  e->state = kStateOk;
  // Offset 0 means no byte of the job has been counted yet, so it is started; a later offset with
  // a closed socket means the connection was lost on the way.
  if (e->jobOffset == 0) {
    if (!IpxStartPrintJob(e)) return FALSE;
  } else if (e->socket == INVALID_SOCKET) {
    if (!IpxResumePrintJob(e)) return FALSE;
  }
  e->bytesSent = 0;
  BOOL ok = IpxSendData(e, data, length);
  // Success and busy move the job offset on. After other failures it stays, because the same bytes
  // are offered again.
  if (ok || e->state == kStateIpxBusy) e->jobOffset += e->bytesSent;
  return ok;
}

BOOL LMPOut(PortEntry* e, const BYTE* data, DWORD length, DWORD* sent) {
  IpxPortInfo* r = Info(e);
  // Remembered so that a failed call can put the job offset back to where its data began.
  r->offsetAtCall = e->jobOffset;
  DWORD done = 0;
  *sent = 0;
  while (!IpxWritePort(e, data + done, length - done)) {
    if (DeletingNow(e)) return FALSE;
    SetErrorFlag(e);
    if (e->state == kStateSocketError) IpxCloseSocket(e, TRUE);
    if (e->state != kStateIpxBusy) {
      IpxCloseSocket(e, FALSE);
      // The spooler offers this call's data again: the job offset goes back to where it began,
      // and what the server already has is overwritten with the same bytes.
      e->jobOffset = r->offsetAtCall;
      return FALSE;
    }
    // When another job is the reason for the wait, this state makes ChkRetryFromError return 1
    // without a dialog and set kStateIpxBusy again.
    if (LMPChkPrinter(e) && e->printerStatus == 1) e->state = kStateServerBusyJob;
    if (!ChkRetryFromError(e)) {
      SetJobW(e->hPrinter, e->jobId, 0, nullptr, JOB_CONTROL_CANCEL);
      e->jobOffset = r->offsetAtCall;
      return FALSE;
    }
    if (e->state == kStateIpxBusy) {
      // With offsetAtCall 10000 and jobOffset now 12000, the next round starts at byte 2000 of
      // this call's data. When all of it is already counted, there is nothing left to write.
      done = e->jobOffset - r->offsetAtCall;
      if (done >= length) break;
    }
  }
  if (e->flags & kErrorReported) {
    e->printerStatus = 0;
    LMPChkPrinter(e);
    EnterSplSem();
    e->flags &= ~kErrorReported;
    LeaveSplSem();
  }
  SendRetryDlgExt(e);
  *sent = length;
  return TRUE;
}

BOOL LMPEndPrint(PortEntry* e) {
  // Without a socket no end or cancel can be sent, and the call counts as done.
  if (e->socket == INVALID_SOCKET) return TRUE;
  Reply reply;
  return LMPSendRequest(e, &reply, nullptr, 0, DeletingNow(e) ? lmp::kCancel : lmp::kEnd);
}

// ---- the row's registry and entry ----

BOOL LMPCreatePortEntry(PortEntry* e, const void* initial) {
  // GPTR zeroes the record, so the network starts at 0. Only the destination is taken from
  // `initial`; the stored tries and wait come in through LMPGetRegPort.
  auto* info = static_cast<IpxPortInfo*>(GlobalAlloc(GPTR, sizeof(IpxPortInfo)));
  if (!info) return FALSE;
  if (initial) std::memcpy(&info->destination, &static_cast<const IpxPortInfo*>(initial)->destination,
                           sizeof info->destination);
  info->tries = kDefaultTries;
  info->waitMs = kDefaultWaitMs;
  e->transport = info;
  e->timeout = kIpxTimeout;
  return TRUE;
}

// `out` is written only on success, so callers set their default first and may ignore the result.
bool ReadDword(HKEY key, LPCWSTR name, DWORD* out) {
  DWORD v = 0, size = 4, type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS || size != 4)
    return false;
  *out = v;
  return true;
}

bool ReadNode(HKEY key, char (&node)[6]) {
  BYTE mac[6];
  DWORD size = 6, type = 0;
  if (RegQueryValueExW(key, u"Ethernet", nullptr, &type, mac, &size) != ERROR_SUCCESS || size != 6) return false;
  std::memcpy(node, mac, 6);
  return true;
}

BOOL LMPCreateRegPortEntry(LPCWSTR portName) {
  IpxPortInfo info{};
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorPortKey(portName).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    ReadNode(key, info.destination.sa_nodenum);
    DWORD network = 0;
    // The number is kept twice: in host order for r->network and in network order inside the
    // address.
    if (ReadDword(key, u"Number", &network)) {
      info.network = network;
      network = htonl(network);
      std::memcpy(info.destination.sa_netnum, &network, 4);
    }
    ReadDword(key, u"GetCmdRetry", &info.tries);
    ReadDword(key, u"GetCmdTmout", &info.waitMs);
    RegCloseKey(key);
  }
  // The entry is created even when the key cannot be opened, then with a zeroed record. The 1 is
  // this transport's row in port_func.
  return CreatePortEntry(&info, portName, 1) != nullptr;
}

BOOL LMPCreateRegPort(HKEY key, const void* record) {
  IpxPortInfo info{};
  if (record) std::memcpy(&info, record, sizeof info);
  DWORD timeout = kIpxTimeout, tries = kDefaultTries, wait = kDefaultWaitMs, network;
  std::memcpy(&network, info.destination.sa_netnum, 4);
  // The registry holds the number in host order, as LMPChkServer writes it and ReadDword's callers
  // expect it.
  network = ntohl(network);
  RegSetValueExW(key, u"Timeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
  RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&network), 4);
  RegSetValueExW(key, u"Ethernet", 0, REG_BINARY, reinterpret_cast<const BYTE*>(info.destination.sa_nodenum), 6);
  RegSetValueExW(key, u"GetCmdRetry", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&tries), 4);
  RegSetValueExW(key, u"GetCmdTmout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wait), 4);
  return TRUE;
}

BOOL LMPGetRegPort(PortEntry* e, HKEY key) {
  IpxPortInfo* r = Info(e);
  char node[6];
  bool haveNode = ReadNode(key, node);
  // The node is saved before the destination is cleared, so a key without a valid Ethernet value
  // keeps the node the entry had.
  if (!haveNode) std::memcpy(node, r->destination.sa_nodenum, 6);
  std::memset(&r->destination, 0, sizeof r->destination);
  std::memcpy(r->destination.sa_nodenum, node, 6);
  // Zero makes the first probe of LMPChkServer go to the local network; the stored Number follows
  // as the first candidate.
  r->network = 0;
  ReadDword(key, u"GetCmdRetry", &r->tries);
  ReadDword(key, u"GetCmdTmout", &r->waitMs);
  return TRUE;
}

BOOL LMPDispConfigPort(HWND window, LPCWSTR) {
  MessageBoxFromIni(window, u"Qenmes.ini", u"MESSAGE", u"IDS_NOTHING_TO_CONFIGURE", u"TITLE", MB_ICONINFORMATION,
                    nullptr);
  return TRUE;
}

}  // namespace

BOOL LMPRetryPrint(PortEntry* e) {
  if (!IPXSocketOpen(e)) return FALSE;
  Reply reply;
  BOOL ok = LMPSendRequest(e, &reply, nullptr, 0, lmp::kCancel);
  // The socket is closed whether or not the cancel was answered, so the next write has to open a
  // new one.
  IpxCloseSocket(e, FALSE);
  return ok;
}

// The functions are matched to the members of PortFunctions by position, so their order has to
// follow that struct.
const PortFunctions kIpxPortFunctions = {LMPCreatePortEntry, LMPCreateRegPortEntry, LMPCreateRegPort, LMPGetRegPort,
                                         LMPDispConfigPort,  LMPOut,                LMPEndPrint};

}  // namespace cvnsmon

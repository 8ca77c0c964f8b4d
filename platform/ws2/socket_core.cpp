/*
 * Carries WinSock-style socket calls out on Linux sockets, where a handle is the Linux descriptor
 * number and one process-wide table holds the state kept beside it. A call looks its record up,
 * checks it under the table's lock, makes the system call with addresses and ports translated
 * through the network map, and records the new state under the lock. Failures set a WinSock code.
 * For window notices, one background thread polls the sockets whose events are armed, disarms an
 * event as it posts it, and waits for the consuming call to arm it again. Until CountStartup has
 * run, the Core calls fail with WSANOTINITIALISED.
 */
#include "ws2/socket_core.h"

#include <errhandlingapi.h>
#include <winerror.h>

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel32/faults.h"
#include "ws2/async_select.h"
#include "ws2/transport.h"

namespace platform::ws2 {
namespace {

// WSAAsyncSelect event bits (winsock.h).
constexpr LONG kFdRead = 0x01, kFdWrite = 0x02, kFdOob = 0x04, kFdAccept = 0x08, kFdConnect = 0x10,
               kFdClose = 0x20;

// What WinSock has to remember about a socket beyond what Linux keeps. Callers hold it by
// shared_ptr, so the record stays valid after CoreClose or the last cleanup takes it out of the
// table.
struct Sock {
  int fd = -1;
  int family = 0;
  int type = 0;
  uint8_t packetType = 0;   // IPX: sent with every datagram
  int filterType = -1;      // IPX: only this packet type is received
  bool nonBlocking = false;
  bool broadcast = false;
  bool bound = false;
  WinAddress local;         // as bound (INADDR_ANY stays 0)
  bool connecting = false;
  bool connected = false;
  bool listening = false;
  // Set by CoreShutdown for the sending side; CoreSend then refuses stream data with WSAESHUTDOWN
  // before it reaches the kernel.
  bool shutSend = false;
  WinAddress peer;
  int pendingError = 0;     // a failed non-blocking connect, for SO_ERROR
  // In the machine's milliseconds, as the program gave them, so CoreGetOption returns the same
  // number; the kernel is given the scaled real time.
  DWORD rcvTimeo = 0, sndTimeo = 0;
  // -1 means the program never set a size, and CoreGetOption then asks the kernel.
  int sndBuf = -1, rcvBuf = -1;
  // WSAAsyncSelect
  HWND window = nullptr;
  UINT message = 0;
  LONG events = 0;
  // The events still due a notice, a subset of `events`. Posting clears a bit and Rearm sets it
  // again, so one condition does not flood the window with messages.
  LONG armed = 0;
  bool eof = false;    // the peer's end of stream was seen: POLLIN no longer means data
  bool quiet = false;  // nothing to watch until the socket's state changes
};

struct Table {
  std::mutex lock;  // guards socks and every Sock's fields
  std::map<uintptr_t, std::shared_ptr<Sock>> socks;
  // Startups not yet matched by a cleanup; sockets can be used only while this is above 0.
  int startCount = 0;
  // An eventfd that interrupts the watcher's poll; -1 until the first CoreAsyncSelect with events
  // creates it.
  int wakeFd = -1;
  bool watcherRunning = false;
};

Table& T() {
  static Table* t = new Table;  // used by the watcher thread until the process ends
  return *t;
}

// Atomic because the watcher reads it outside the table's lock just before posting.
std::atomic<AsyncSelectPoster> poster{nullptr};

// Returns -1 so that int calls can return it directly; calls that return a handle write
// `Fail(code), kNoSocket` to set the error and give back the other value.
int Fail(DWORD code) {
  SetLastError(code);
  return -1;
}

// Codes without a case of their own come out as WSAEINVAL, so an unexpected errno still gives a
// WinSock error.
DWORD WsaFromErrno(int e) {
  switch (e) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    // WinSock reports a non-blocking connect that has started as WSAEWOULDBLOCK, the code programs
    // test for before they wait for the result.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    // EPIPE comes from sending on a broken stream; MSG_NOSIGNAL in CoreSend makes it an error code
    // instead of a signal.
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    default: return WSAEINVAL;
  }
}

// A blocking call that ran into its SO_RCVTIMEO/SO_SNDTIMEO reports a time-out, not WOULDBLOCK.
int FailErrno(int e, bool nonBlocking) {
  // EAGAIN on a blocking socket can only mean its time-out ran out. Callers for which a time-out
  // makes no sense, such as bind or setsockopt, pass nonBlocking as true to get the plain
  // translation.
  if (e == EAGAIN && !nonBlocking) return Fail(WSAETIMEDOUT);
  return Fail(WsaFromErrno(e));
}

// Makes the watcher leave poll and build its list again. Does nothing while no watcher was ever
// started.
void Wake() {
  Table& t = T();
  if (t.wakeFd >= 0) {
    uint64_t one = 1;
    // The result can be ignored: the write fails with EAGAIN only when the counter is full, and
    // then the descriptor is readable and the watcher wakes anyway.
    [[maybe_unused]] ssize_t n = ::write(t.wakeFd, &one, sizeof one);
  }
}

// Re-enables notices after the call that consumes the event; the watcher sees the change.
void Rearm(uintptr_t s, LONG bits) {
  Table& t = T();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.socks.find(s);
    // Sockets without a window request leave here, so ordinary calls do not wake the watcher.
    if (it == t.socks.end() || !it->second->events) return;
    // Only requested events can be armed: with events 0x21 (read and close), arming 0x02 (write)
    // changes nothing.
    it->second->armed |= bits & it->second->events;
    // Cleared even when no bit was added, since the call may have changed the state that made the
    // socket quiet.
    it->second->quiet = false;
  }
  // Done after the guard is released, as the watcher's first step on waking is to take the same
  // lock.
  Wake();
}

// Arms nothing, but lifts `quiet` and wakes the watcher, for a state change that consumes no
// event.
void Touch(uintptr_t s) { Rearm(s, 0); }

// Looks up a socket; sets the error when WinSock is not started or s is no socket.
std::shared_ptr<Sock> Find(uintptr_t s) {
  // Started takes the table's lock itself, so it must be called before the guard below; the mutex
  // is not recursive.
  if (!Started()) return nullptr;
  Table& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.socks.find(s);
  if (it == t.socks.end()) {
    SetLastError(WSAENOTSOCK);
    return nullptr;
  }
  // The copy made here keeps the record alive after the lock is released.
  return it->second;
}

// A socket that sends before it was bound is bound to the machine's own carrier, as Windows binds
// it implicitly to the local address.
bool EnsureBound(Sock& k, const NetworkMap& map) {
  {
    std::lock_guard<std::mutex> guard(T().lock);
    if (k.bound) return true;
  }
  // The bind runs without the lock. When it fails, errno is left for the caller, which turns it
  // into a WinSock code.
  bool ok = k.family == kFamilyIpx ? BindIpx(k.fd, map, map.ipxAdapters[0].node, 0) : BindInet(k.fd, map, 0, 0);
  if (!ok) return false;
  std::lock_guard<std::mutex> guard(T().lock);
  // The port the kernel picked is not stored; CoreLocalAddress asks the descriptor for it.
  k.bound = true;
  k.local.family = k.family;
  if (k.family == kFamilyIpx) {
    // The source node has to be known from now on: SendDatagram picks the sending adapter by it.
    k.local.ipxNetwork = map.ipxAdapters[0].network;
    k.local.ipxNode = map.ipxAdapters[0].node;
  }
  return true;
}

// Gives each caller its own reference, so the map stays whole during the call even if the settings
// are reloaded. Without a map the machine counts as having no network.
std::shared_ptr<const NetworkMap> Map() {
  auto map = CurrentNetworkMap();
  if (!map) SetLastError(WSAENETDOWN);
  return map;
}

// The pointer leads into the map, so it is valid only while the caller holds the map.
const IpxAdapter* OwnAdapter(const NetworkMap& map, const IpxNode& node) {
  for (const IpxAdapter& a : map.ipxAdapters)
    if (a.node == node) return &a;
  return nullptr;
}

// The caller must hold t.lock, since this reads and sets watcherRunning and wakeFd. It is declared
// early because CoreAsyncSelect comes before the definition.
void StartWatcherLocked(Table& t);

}  // namespace

// ---- startup ----

void CountStartup() {
  std::lock_guard<std::mutex> guard(T().lock);
  ++T().startCount;
}

// Returns false when there is no startup left to undo. With two startups, the first cleanup only
// lowers the count to 1 and the second closes the sockets.
bool CountCleanup() {
  Table& t = T();
  // Takes the sockets over from the table, so the descriptors are closed after the lock is
  // released and no other call can find them any more.
  std::map<uintptr_t, std::shared_ptr<Sock>> closing;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.startCount == 0) return false;
    // The last cleanup of the process closes what is still open, as Windows does.
    if (--t.startCount == 0) closing.swap(t.socks);
  }
  for (auto& [s, k] : closing) ::close(k->fd);
  // The watcher may still be polling the closed descriptors; waking it makes it build a list
  // without them.
  if (!closing.empty()) Wake();
  return true;
}

// Also sets WSANOTINITIALISED, so callers only have to return their failure value. Must not be
// called with the table's lock held.
bool Started() {
  {
    std::lock_guard<std::mutex> guard(T().lock);
    if (T().startCount > 0) return true;
  }
  SetLastError(WSANOTINITIALISED);
  return false;
}

// ---- sockets ----

uintptr_t CoreSocket(int family, int type, int protocol) {
  if (!Started()) return kNoSocket;
  auto map = Map();
  if (!map) return kNoSocket;
  // Tests provoke what a loaded machine does rarely: no socket to be had.
  if (faults::ShouldFail("socket")) return Fail(WSAENOBUFS), kNoSocket;
  uint8_t packetType = 0;
  if (family == kFamilyInet) {
    if (type == kTypeStream) {
      // 0 asks for the type's default protocol; 6 is TCP's protocol number, and 17 below is UDP's.
      if (protocol != 0 && protocol != 6) return Fail(WSAEPROTONOSUPPORT), kNoSocket;
    } else if (type == kTypeDgram) {
      if (protocol != 0 && protocol != 17) return Fail(WSAEPROTONOSUPPORT), kNoSocket;
    } else {
      return Fail(WSAESOCKTNOSUPPORT), kNoSocket;
    }
  } else if (family == kFamilyIpx) {
    if (!map->ipxInstalled) return Fail(WSAEAFNOSUPPORT), kNoSocket;
    // NSPROTO_IPX + n: n is the packet type sent.
    if (type != kTypeDgram) return Fail(WSAESOCKTNOSUPPORT), kNoSocket;
    // The 256 accepted values leave a remainder that fits one byte: protocol 1004 gives packet
    // type 4, and 1255 gives 255.
    if (protocol < 1000 || protocol > 1255) return Fail(WSAEPROTONOSUPPORT), kNoSocket;
    packetType = static_cast<uint8_t>(protocol - 1000);
  } else {
    return Fail(WSAEAFNOSUPPORT), kNoSocket;
  }
  // IPX sockets are AF_INET datagram sockets too, because IPX travels inside UDP here.
  // SOCK_CLOEXEC keeps the descriptor out of programs the process starts.
  int fd = ::socket(AF_INET, (type == kTypeStream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return FailErrno(errno, true), kNoSocket;
  if (type == kTypeStream) {
    // Windows binds a port whose earlier connections linger in TIME_WAIT; Linux needs leave to.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  // The nothrow form turns a failed allocation into WSAENOBUFS instead of an exception, after the
  // descriptor is closed.
  auto k = std::shared_ptr<Sock>(new (std::nothrow) Sock);
  if (!k) {
    ::close(fd);
    return Fail(WSAENOBUFS), kNoSocket;
  }
  k->fd = fd;
  k->family = family;
  k->type = type;
  k->packetType = packetType;
  Table& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  // The number cannot clash with an entry already there: a record leaves the table before its
  // descriptor is closed, and Linux does not hand out a number still open.
  t.socks[static_cast<uintptr_t>(fd)] = k;
  return static_cast<uintptr_t>(fd);
}

// Returns 0 with the error set when the socket is not found.
int CoreFamily(uintptr_t s) {
  auto k = Find(s);
  return k ? k->family : 0;
}

int CoreBind(uintptr_t s, const WinAddress& address) {
  auto k = Find(s);
  if (!k) return -1;
  auto map = Map();
  if (!map) return -1;
  if (address.family != k->family) return Fail(WSAEAFNOSUPPORT);
  {
    std::lock_guard<std::mutex> guard(T().lock);
    // WinSock allows one bind per socket; an implicit bind by an earlier send or connect counts as
    // well.
    if (k->bound) return Fail(WSAEINVAL);
  }
  if (faults::ShouldFail("bind")) return Fail(WSAEADDRINUSE);
  WinAddress local = address;
  bool ok;
  if (k->family == kFamilyInet) {
    // Only this machine's addresses can be bound.
    if (address.ipv4 != 0 && address.ipv4 != map->ownAddress && (address.ipv4 >> 24) != 127)
      return Fail(WSAEADDRNOTAVAIL);
    ok = BindInet(k->fd, *map, address.ipv4, address.port);
  } else {
    // Null both for the zero node, which means any adapter, and for a node this machine does not
    // have; the next check tells the two apart.
    const IpxAdapter* adapter = OwnAdapter(*map, address.ipxNode);
    if (address.ipxNode != IpxNode{} && !adapter) return Fail(WSAEADDRNOTAVAIL);
    if (address.ipxNetwork != IpxNetwork{} && !IsLocalIpxNetwork(*map, address.ipxNetwork))
      return Fail(WSAEADDRNOTAVAIL);
    // Only the zero node gets here without an adapter, and it takes the first one.
    if (!adapter) adapter = &map->ipxAdapters[0];
    // Stores the adapter really used instead of the zeros asked for, so CoreLocalAddress and the
    // sender's address in datagrams name a real node.
    local.ipxNetwork = adapter->network;
    local.ipxNode = adapter->node;
    ok = BindIpx(k->fd, *map, adapter->node, address.port);
  }
  if (!ok) return FailErrno(errno, true);
  // The state changes only after the bind worked, so a failed bind can be tried again with another
  // address or port.
  std::lock_guard<std::mutex> guard(T().lock);
  k->bound = true;
  k->local = local;
  return 0;
}

int CoreConnect(uintptr_t s, const WinAddress& address) {
  auto k = Find(s);
  if (!k) return -1;
  auto map = Map();
  if (!map) return -1;
  if (address.family != k->family) return Fail(WSAEAFNOSUPPORT);
  // A source port still held elsewhere (the LPR ports 721-731 run out): tests provoke it here.
  if (faults::ShouldFail("connect")) return Fail(WSAEADDRINUSE);
  if (k->type == kTypeDgram) {
    // A datagram socket only remembers its default peer.
    if (!EnsureBound(*k, *map)) return FailErrno(errno, true);
    std::lock_guard<std::mutex> guard(T().lock);
    k->peer = address;
    // Connecting an IPv4 datagram socket to address 0 removes the default peer again; CoreSend
    // then fails with WSAENOTCONN.
    k->connected = address.ipv4 != 0 || address.family == kFamilyIpx;
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(T().lock);
    if (k->listening) return Fail(WSAEINVAL);
  }
  // PortUsable refuses a Windows port inside the machine's shifted range, where it would reach the
  // service of another port.
  if (address.ipv4 == 0 || address.port == 0 || !PortUsable(*map, address.port)) return Fail(WSAEADDRNOTAVAIL);
  // A stream needs a single peer, so a broadcast address cannot be connected to.
  if (IsBroadcast(*map, address.ipv4)) return Fail(WSAEADDRNOTAVAIL);
  if (!EnsureBound(*k, *map)) return FailErrno(errno, true);
  // Recorded before connecting, so the peer's carrier can be mapped back even if the host is not
  // listed in the map.
  NoteEmulatedAddress(*map, address.ipv4);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(InetCarrier(*map, address.ipv4));
  a.sin_port = htons(CarrierPort(*map, address.port));
  int rc = ::connect(k->fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Saved at once, because locking and the wake-up write below may overwrite errno.
  int e = errno;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    if (rc == 0) {
      k->connected = true;
      k->connecting = false;
      k->peer = address;
    } else if (e == EINPROGRESS) {
      // The connect goes on in the kernel. Whichever of CoreSelect and the watcher first sees it
      // end clears this and sets `connected` or `pendingError`.
      k->connecting = true;
      k->peer = address;
    }
  }
  // Both notices become due after a connect. It must follow the state update, because the watcher
  // decides from `connecting` what to poll for.
  Rearm(s, kFdConnect | kFdWrite);
  if (rc == 0) return 0;
  return Fail(WsaFromErrno(e));
}

int CoreListen(uintptr_t s, int backlog) {
  auto k = Find(s);
  if (!k) return -1;
  if (k->type != kTypeStream) return Fail(WSAEOPNOTSUPP);
  {
    std::lock_guard<std::mutex> guard(T().lock);
    // Linux would pick a port for an unbound socket by itself; WinSock wants the bind first and
    // reports WSAEINVAL.
    if (!k->bound) return Fail(WSAEINVAL);
    if (k->connected || k->connecting) return Fail(WSAEISCONN);
  }
  // Keeps the backlog between 1 and 128: 0 or a negative value becomes 1, and 500 becomes 128.
  if (::listen(k->fd, std::clamp(backlog, 1, 128)) != 0) return FailErrno(errno, true);
  {
    std::lock_guard<std::mutex> guard(T().lock);
    k->listening = true;
  }
  // The socket had nothing to watch before it listened; this lets the watcher start polling for
  // connections.
  Touch(s);
  return 0;
}

uintptr_t CoreAccept(uintptr_t s, WinAddress* peer) {
  auto k = Find(s);
  if (!k) return kNoSocket;
  auto map = Map();
  if (!map) return kNoSocket;
  // Copied under the lock and used after it, since accept may block for long and holding the lock
  // would stop every other socket call.
  bool nonBlocking;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    if (k->type != kTypeStream) return Fail(WSAEOPNOTSUPP), kNoSocket;
    if (!k->listening) return Fail(WSAEINVAL), kNoSocket;
    nonBlocking = k->nonBlocking;
  }
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int fd;
  do {
    fd = ::accept4(k->fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  int e = errno;
  // Accept is the call that re-enables FD_ACCEPT, and it does so on failure too; otherwise a
  // failed accept would end the notices.
  Rearm(s, kFdAccept);
  if (fd < 0) return FailErrno(e, nonBlocking), kNoSocket;
  auto c = std::shared_ptr<Sock>(new (std::nothrow) Sock);
  if (!c) {
    ::close(fd);
    return Fail(WSAENOBUFS), kNoSocket;
  }
  c->fd = fd;
  c->family = kFamilyInet;
  c->type = kTypeStream;
  // An accepted socket has its local address and its peer from the start, so it skips bind and
  // connect.
  c->bound = true;
  c->connected = true;
  c->local = k->local;
  c->peer.family = kFamilyInet;
  // The kernel reports the peer's loopback carrier and shifted port; programs must see the
  // emulated address and the Windows port.
  c->peer.ipv4 = InetEmulated(*map, ntohl(a.sin_addr.s_addr));
  c->peer.port = WindowsPort(*map, ntohs(a.sin_port));
  Table& t = T();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    // The accepted socket has the listening socket's WSAAsyncSelect events.
    c->window = k->window;
    c->message = k->message;
    c->events = k->events;
    c->armed = k->events;
    if (c->events) {
      // Linux does not pass O_NONBLOCK on from the listening socket, so it is set here to match
      // the window request.
      c->nonBlocking = true;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    t.socks[static_cast<uintptr_t>(fd)] = c;
  }
  if (peer) *peer = c->peer;
  // The watcher's current poll does not include the new socket yet.
  if (c->events) Wake();
  return static_cast<uintptr_t>(fd);
}

namespace {
// Shared by CoreSend, which passes the remembered peer, and CoreSendTo. Binds the socket if
// needed, then sends from a copy of its settings without holding the lock.
int SendDatagram(Sock& k, uintptr_t s, const NetworkMap& map, std::span<const uint8_t> data, int flags,
                 const WinAddress& to) {
  if (to.family != k.family) return Fail(WSAEAFNOSUPPORT);
  bool broadcast, nonBlocking;
  uint8_t packetType;
  WinAddress local;
  // Must come before the copy below, because binding fills in the local node the datagram is sent
  // from.
  if (!EnsureBound(k, map)) return FailErrno(errno, true);
  {
    std::lock_guard<std::mutex> guard(T().lock);
    broadcast = k.broadcast;
    nonBlocking = k.nonBlocking;
    packetType = k.packetType;
    local = k.local;
  }
  ssize_t n;
  if (k.family == kFamilyInet) {
    if (to.ipv4 == 0 || to.port == 0) return Fail(WSAEADDRNOTAVAIL);
    // Broadcasting has to be allowed first with the Broadcast option. CoreSetOption only stores
    // that flag, so this check is what enforces it.
    if (IsBroadcast(map, to.ipv4) && !broadcast) return Fail(WSAEACCES);
    n = SendInet(k.fd, map, to.ipv4, to.port, data, flags);
  } else {
    if (to.port == 0) return Fail(WSAEADDRNOTAVAIL);
    IpxAddress dest{to.ipxNetwork, to.ipxNode, to.port};
    if (IsIpxBroadcastNode(dest.node) && !broadcast) return Fail(WSAEACCES);
    const IpxAdapter* adapter = OwnAdapter(map, local.ipxNode);
    n = SendIpx(k.fd, map, adapter ? *adapter : map.ipxAdapters[0], packetType, dest, data, flags);
  }
  if (n < 0) {
    int e = errno;
    // FD_WRITE is armed again only after a send found no room, as WinSock does it; a successful
    // send brings no new notice.
    if (e == EAGAIN) Rearm(s, kFdWrite);
    return FailErrno(e, nonBlocking);
  }
  return static_cast<int>(n);
}

// Reads until a datagram is meant for the program, so one call may take several off the queue. On
// a non-blocking socket it ends with WSAEWOULDBLOCK when only skipped ones were waiting.
int ReceiveDatagram(Sock& k, uintptr_t s, const NetworkMap& map, std::span<uint8_t> buffer, int flags,
                    WinAddress* from) {
  bool nonBlocking;
  int filter;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    if (!k.bound) return Fail(WSAEINVAL);
    nonBlocking = k.nonBlocking;
    filter = k.filterType;
  }
  for (;;) {
    Received r = k.family == kFamilyIpx ? ReceiveIpx(k.fd, map, buffer, flags) : ReceiveInet(k.fd, map, buffer, flags);
    // Kept before Rearm, whose wake-up write may change errno.
    int e = errno;
    Rearm(s, kFdRead);
    if (r.length < 0) {
      if (e == EINTR) continue;
      return FailErrno(e, nonBlocking);
    }
    if (r.foreign) {
      // A peek leaves the datagram at the head of the queue, so without this read the loop would
      // meet the same one forever.
      if (flags & MSG_PEEK) ::recv(k.fd, nullptr, 0, MSG_DONTWAIT);  // drop it
      continue;
    }
    // With filter 4, a datagram of type 17 is dropped here; a filter of -1 lets each type through.
    if (k.family == kFamilyIpx && filter >= 0 && r.packetType != filter) {
      if (flags & MSG_PEEK) ::recv(k.fd, nullptr, 0, MSG_DONTWAIT);
      continue;
    }
    // Filled in before the length check, so the sender is known even when the call fails with
    // WSAEMSGSIZE.
    if (from) {
      from->family = k.family;
      if (k.family == kFamilyIpx) {
        from->ipxNetwork = r.fromIpx.network;
        from->ipxNode = r.fromIpx.node;
        from->port = r.fromIpx.socket;
      } else {
        from->ipv4 = r.fromAddress;
        from->port = r.fromPort;
      }
    }
    // WinSock cuts a datagram longer than the buffer and says so; the rest is lost.
    if (r.fullLength > buffer.size()) return Fail(WSAEMSGSIZE);
    return static_cast<int>(r.length);
  }
}
}  // namespace

int CoreSend(uintptr_t s, std::span<const uint8_t> data, int flags) {
  auto k = Find(s);
  if (!k) return -1;
  if (k->type == kTypeDgram) {
    auto map = Map();
    if (!map) return -1;
    WinAddress peer;
    {
      std::lock_guard<std::mutex> guard(T().lock);
      if (!k->connected) return Fail(WSAENOTCONN);
      peer = k->peer;
    }
    // The mask keeps the three low flags, MSG_OOB, MSG_PEEK and MSG_DONTROUTE, which have the same
    // values in WinSock and Linux. Higher bits differ and must not reach the kernel.
    return SendDatagram(*k, s, *map, data, flags & 7, peer);
  }
  bool nonBlocking, shutSend;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    if (!k->connected) return Fail(WSAENOTCONN);
    nonBlocking = k->nonBlocking;
    shutSend = k->shutSend;
  }
  if (shutSend) return Fail(WSAESHUTDOWN);
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and by default end the
    // process. The count returned may be less than asked on a non-blocking socket.
    n = ::send(k->fd, data.data(), data.size(), (flags & 7) | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    int e = errno;
    if (e == EAGAIN) Rearm(s, kFdWrite);
    return FailErrno(e, nonBlocking);
  }
  return static_cast<int>(n);
}

int CoreRecv(uintptr_t s, std::span<uint8_t> buffer, int flags) {
  auto k = Find(s);
  if (!k) return -1;
  if (k->type == kTypeDgram) {
    auto map = Map();
    if (!map) return -1;
    return ReceiveDatagram(*k, s, *map, buffer, flags & 7, nullptr);
  }
  bool nonBlocking;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    if (!k->connected) return Fail(WSAENOTCONN);
    nonBlocking = k->nonBlocking;
  }
  ssize_t n;
  do {
    n = ::recv(k->fd, buffer.data(), buffer.size(), flags & 7);
  } while (n < 0 && errno == EINTR);
  int e = errno;
  // Reading urgent data re-enables only its own notice, and an ordinary read only FD_READ. This
  // happens on errors and at the end of the stream too.
  Rearm(s, (flags & MSG_OOB) ? kFdOob : kFdRead);
  if (n < 0) return FailErrno(e, nonBlocking);
  // 0 means the peer has ended the stream, unless the buffer was empty.
  return static_cast<int>(n);
}

int CoreSendTo(uintptr_t s, std::span<const uint8_t> data, int flags, const WinAddress& to) {
  auto k = Find(s);
  if (!k) return -1;
  // A connected stream has a fixed peer, so `to` is ignored.
  if (k->type == kTypeStream) return CoreSend(s, data, flags);
  auto map = Map();
  if (!map) return -1;
  return SendDatagram(*k, s, *map, data, flags & 7, to);
}

int CoreRecvFrom(uintptr_t s, std::span<uint8_t> buffer, int flags, WinAddress* from) {
  auto k = Find(s);
  if (!k) return -1;
  if (k->type == kTypeStream) {
    int n = CoreRecv(s, buffer, flags);
    // The kernel gives no sender for stream data, so the stored peer is reported.
    if (n >= 0 && from) {
      std::lock_guard<std::mutex> guard(T().lock);
      *from = k->peer;
    }
    return n;
  }
  auto map = Map();
  if (!map) return -1;
  return ReceiveDatagram(*k, s, *map, buffer, flags & 7, from);
}

int CoreSelect(std::vector<uintptr_t>* read, std::vector<uintptr_t>* write, std::vector<uintptr_t>* except,
               long long timeoutMs) {
  if (!Started()) return -1;
  // WinSock refuses a select without sockets, so it cannot serve as a plain sleep the way it can
  // on Linux.
  if (read->empty() && write->empty() && except->empty()) return Fail(WSAEINVAL);
  struct Entry {
    uintptr_t s;
    std::shared_ptr<Sock> k;
    bool inRead = false, inWrite = false, inExcept = false;
  };
  std::vector<Entry> entries;
  // Gives one entry per socket, even when it is in several sets. The pointer is valid only until
  // the next add, which may move the vector's elements.
  auto add = [&](uintptr_t s) -> Entry* {
    for (Entry& e : entries)
      if (e.s == s) return &e;
    auto k = Find(s);
    if (!k) return nullptr;
    entries.push_back({s, k});
    return &entries.back();
  };
  for (uintptr_t s : *read) {
    Entry* e = add(s);
    // An unknown handle fails the whole call and leaves the caller's three lists as they were.
    if (!e) return -1;
    e->inRead = true;
  }
  for (uintptr_t s : *write) {
    Entry* e = add(s);
    if (!e) return -1;
    e->inWrite = true;
  }
  for (uintptr_t s : *except) {
    Entry* e = add(s);
    if (!e) return -1;
    e->inExcept = true;
  }

  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // A negative time-out waits without end. Others are scaled from machine time to real time,
  // except very large ones, which are capped at 0xFFFFFFFE to fit a DWORD.
  long long realMs = timeoutMs < 0 ? -1
                     : timeoutMs >= 0xFFFFFFFELL ? 0xFFFFFFFELL
                                                 : MachineToRealMs(static_cast<DWORD>(timeoutMs));
  std::vector<pollfd> fds(entries.size());
  std::vector<uintptr_t> r, w, x;
  // Each round derives the poll set from the current state, because a connect may have ended in
  // the round before.
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(T().lock);
      for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const Sock& k = *e.k;
        // Linux reports a fresh stream socket as hung up and writable; Windows as not ready.
        bool idle = k.type == kTypeStream && !k.connected && !k.connecting && !k.listening;
        short ev = 0;
        if (e.inRead) ev |= POLLIN;
        if (e.inWrite && !k.connecting) ev |= POLLOUT;
        if (e.inExcept) ev |= POLLPRI;
        // A connect in progress ends writable; a failed one shows in the except set.
        if (k.connecting) ev |= POLLOUT;
        // poll skips a negative descriptor and reports nothing for it, so an idle stream keeps its
        // place in the list but is never ready.
        fds[i] = {idle ? -1 : k.fd, ev, 0};
      }
    }
    long long wait = -1;
    if (realMs >= 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
      // Counts from the start of the call, so repeated rounds do not lengthen the time-out: with
      // 500 ms asked and 200 spent, 300 remain. The upper bound fits poll's int.
      wait = std::clamp(realMs - spent, 0LL, 0x7FFFFFFFLL);
    }
    int rc = ::poll(fds.data(), fds.size(), static_cast<int>(wait));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return FailErrno(errno, true);
    r.clear();
    w.clear();
    x.clear();
    for (size_t i = 0; i < entries.size(); ++i) {
      Entry& e = entries[i];
      short rev = fds[i].revents;
      if (!rev) continue;
      bool connectFailed = false;
      {
        std::lock_guard<std::mutex> guard(T().lock);
        // The end of a connect is recorded here whichever set the socket is in, since later sends
        // and receives depend on `connected`.
        if (e.k->connecting && (rev & (POLLOUT | POLLERR | POLLHUP))) {
          int err = 0;
          socklen_t len = sizeof err;
          ::getsockopt(e.k->fd, SOL_SOCKET, SO_ERROR, &err, &len);
          e.k->connecting = false;
          if (err) {
            // Reading SO_ERROR above cleared it in the kernel, so the code is kept for the
            // program's own query.
            e.k->pendingError = static_cast<int>(WsaFromErrno(err));
            connectFailed = true;
          } else {
            e.k->connected = true;
          }
        }
      }
      if (connectFailed) {
        // A failed connect shows only in the except set, never as writable, which is how WinSock
        // programs tell the two results apart.
        if (e.inExcept) x.push_back(e.s);
        continue;
      }
      // A hang-up or an error counts as readable, because a receive would return at once.
      if (e.inRead && (rev & (POLLIN | POLLHUP | POLLERR))) r.push_back(e.s);
      if (e.inWrite && (rev & POLLOUT)) w.push_back(e.s);
      if (e.inExcept && (rev & POLLPRI)) x.push_back(e.s);
    }
    // All three lists can be empty after a wake-up, for instance when a connect ended on a socket
    // asked about only for reading. A remaining wait of 0 ends the loop even then.
    size_t total = r.size() + w.size() + x.size();
    // Only a state change (a connect that ended) woke us: wait on with the new state.
    if (total == 0 && rc > 0 && wait != 0) continue;
    break;
  }
  *read = std::move(r);
  *write = std::move(w);
  *except = std::move(x);
  // A socket ready in two sets counts twice, as in WinSock.
  return static_cast<int>(read->size() + write->size() + except->size());
}

int CoreSetNonBlocking(uintptr_t s, bool on) {
  auto k = Find(s);
  if (!k) return -1;
  std::lock_guard<std::mutex> guard(T().lock);
  // A socket under WSAAsyncSelect stays non-blocking.
  if (!on && k->events) return Fail(WSAEINVAL);
  int fl = ::fcntl(k->fd, F_GETFL);
  ::fcntl(k->fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK));
  // Kept beside the kernel flag because FailErrno needs it to tell a time-out from WSAEWOULDBLOCK.
  k->nonBlocking = on;
  return 0;
}

int CoreBytesReadable(uintptr_t s, uint32_t* bytes) {
  auto k = Find(s);
  if (!k) return -1;
  int n = 0;
  // For a datagram socket, Linux gives the size of the next datagram only. An IPX datagram of 42
  // bytes on the wire thus reports 30 after its 12-byte header.
  if (::ioctl(k->fd, FIONREAD, &n) != 0) n = 0;
  if (k->family == kFamilyIpx) {
    // The next datagram's size, less the fabric's header.
    n = n >= static_cast<int>(kIpxHeaderSize) ? n - static_cast<int>(kIpxHeaderSize) : 0;
  }
  *bytes = static_cast<uint32_t>(std::max(n, 0));
  return 0;
}

int CoreSetOption(uintptr_t s, SocketOption option, int value) {
  auto k = Find(s);
  if (!k) return -1;
  int on = value != 0;
  // Held for the whole switch: these system calls do not block, and the stored values change
  // together with the kernel's.
  std::lock_guard<std::mutex> guard(T().lock);
  switch (option) {
    case SocketOption::Broadcast:
      if (k->type != kTypeDgram) return Fail(WSAENOPROTOOPT);
      // Only remembered here; SendDatagram checks it before it sends.
      k->broadcast = on;
      return 0;
    case SocketOption::ReuseAddr:
      return ::setsockopt(k->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : FailErrno(errno, true);
    case SocketOption::KeepAlive:
      if (k->type != kTypeStream) return Fail(WSAENOPROTOOPT);
      return ::setsockopt(k->fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 ? 0 : FailErrno(errno, true);
    case SocketOption::OobInline:
      return ::setsockopt(k->fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) == 0 ? 0 : FailErrno(errno, true);
    case SocketOption::Linger:
    case SocketOption::DontLinger: {
      if (k->type != kTypeStream) return Fail(WSAENOPROTOOPT);
      linger l{};
      if (option == SocketOption::Linger) {
        // The value packs the linger structure: the low word is the switch and the high word the
        // seconds. 0x00050001 means on, for 5 seconds.
        l.l_onoff = (value & 0xFFFF) != 0;
        l.l_linger = (value >> 16) & 0xFFFF;
      } else {
        // The option has the opposite sense: a non-zero value turns lingering off.
        l.l_onoff = !on;
      }
      return ::setsockopt(k->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : FailErrno(errno, true);
    }
    case SocketOption::RcvTimeo:
    case SocketOption::SndTimeo: {
      DWORD ms = static_cast<DWORD>(value);
      DWORD real = MachineToRealMs(ms);
      // Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 µs.
      timeval tv{static_cast<time_t>(real / 1000), static_cast<suseconds_t>((real % 1000) * 1000)};
      int name = option == SocketOption::RcvTimeo ? SO_RCVTIMEO : SO_SNDTIMEO;
      if (::setsockopt(k->fd, SOL_SOCKET, name, &tv, sizeof tv) != 0) return FailErrno(errno, true);
      (option == SocketOption::RcvTimeo ? k->rcvTimeo : k->sndTimeo) = ms;
      return 0;
    }
    case SocketOption::SndBuf:
    case SocketOption::RcvBuf: {
      if (value < 0) return Fail(WSAEINVAL);
      // After the kernel accepts it, the size is stored as asked, since Linux would report a
      // doubled one later.
      int name = option == SocketOption::SndBuf ? SO_SNDBUF : SO_RCVBUF;
      if (::setsockopt(k->fd, SOL_SOCKET, name, &value, sizeof value) != 0) return FailErrno(errno, true);
      (option == SocketOption::SndBuf ? k->sndBuf : k->rcvBuf) = value;
      return 0;
    }
    case SocketOption::NoDelay:
      if (k->type != kTypeStream) return Fail(WSAENOPROTOOPT);
      return ::setsockopt(k->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : FailErrno(errno, true);
    case SocketOption::IpxPacketType:
      if (k->family != kFamilyIpx) return Fail(WSAENOPROTOOPT);
      if (value < 0 || value > 255) return Fail(WSAEINVAL);
      k->packetType = static_cast<uint8_t>(value);
      return 0;
    case SocketOption::IpxFilterPacketType:
      if (k->family != kFamilyIpx) return Fail(WSAENOPROTOOPT);
      if (value < 0 || value > 255) return Fail(WSAEINVAL);
      k->filterType = value;
      return 0;
    case SocketOption::IpxStopFilter:
      if (k->family != kFamilyIpx) return Fail(WSAENOPROTOOPT);
      // -1 is outside the 0 to 255 a filter can have, so it safely stands for no filter.
      k->filterType = -1;
      return 0;
    default:
      return Fail(WSAENOPROTOOPT);
  }
}

int CoreGetOption(uintptr_t s, SocketOption option, int* value) {
  auto k = Find(s);
  if (!k) return -1;
  std::lock_guard<std::mutex> guard(T().lock);
  // For options that are on or off: any non-zero answer from the kernel becomes 1.
  auto sys = [&](int level, int name) -> int {
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(k->fd, level, name, &v, &len) != 0) return FailErrno(errno, true);
    *value = v != 0;
    return 0;
  };
  switch (option) {
    case SocketOption::Broadcast:
      if (k->type != kTypeDgram) return Fail(WSAENOPROTOOPT);
      *value = k->broadcast;
      return 0;
    case SocketOption::ReuseAddr: return sys(SOL_SOCKET, SO_REUSEADDR);
    case SocketOption::KeepAlive: return sys(SOL_SOCKET, SO_KEEPALIVE);
    case SocketOption::OobInline: return sys(SOL_SOCKET, SO_OOBINLINE);
    case SocketOption::NoDelay: return sys(IPPROTO_TCP, TCP_NODELAY);
    case SocketOption::Linger:
    case SocketOption::DontLinger: {
      if (k->type != kTypeStream) return Fail(WSAENOPROTOOPT);
      // Packed back the way CoreSetOption reads it, so on with 5 seconds gives 0x00050001;
      // DontLinger gives only the inverted switch.
      linger l{};
      socklen_t len = sizeof l;
      if (::getsockopt(k->fd, SOL_SOCKET, SO_LINGER, &l, &len) != 0) return FailErrno(errno, true);
      *value = option == SocketOption::Linger ? ((l.l_onoff ? 1 : 0) | ((l.l_linger & 0xFFFF) << 16)) : !l.l_onoff;
      return 0;
    }
    case SocketOption::RcvTimeo: *value = static_cast<int>(k->rcvTimeo); return 0;
    case SocketOption::SndTimeo: *value = static_cast<int>(k->sndTimeo); return 0;
    case SocketOption::SndBuf:
    case SocketOption::RcvBuf: {
      int stored = option == SocketOption::SndBuf ? k->sndBuf : k->rcvBuf;
      if (stored >= 0) {
        *value = stored;
        return 0;
      }
      // Linux reports twice what it grants for bookkeeping; Windows reports the size itself.
      int v = 0;
      socklen_t len = sizeof v;
      if (::getsockopt(k->fd, SOL_SOCKET, option == SocketOption::SndBuf ? SO_SNDBUF : SO_RCVBUF, &v, &len) != 0)
        return FailErrno(errno, true);
      *value = v / 2;
      return 0;
    }
    case SocketOption::Error: {
      // The stored connect error goes first, because reading SO_ERROR when the connect ended had
      // already cleared the kernel's copy. Reading resets it, so a second query does not repeat
      // it.
      int err = k->pendingError;
      k->pendingError = 0;
      if (!err) {
        int e = 0;
        socklen_t len = sizeof e;
        ::getsockopt(k->fd, SOL_SOCKET, SO_ERROR, &e, &len);
        if (e) err = static_cast<int>(WsaFromErrno(e));
      }
      *value = err;
      return 0;
    }
    case SocketOption::Type: *value = k->type; return 0;
    case SocketOption::AcceptConn: *value = k->listening; return 0;
    case SocketOption::IpxPacketType:
      if (k->family != kFamilyIpx) return Fail(WSAENOPROTOOPT);
      *value = k->packetType;
      return 0;
    case SocketOption::IpxFilterPacketType:
      if (k->family != kFamilyIpx) return Fail(WSAENOPROTOOPT);
      *value = k->filterType < 0 ? 0 : k->filterType;
      return 0;
    default:
      return Fail(WSAENOPROTOOPT);
  }
}

// Looks the socket up itself instead of using Find, so that lookup, removal and close happen in
// one hold of the lock and two threads cannot both close the same number.
int CoreClose(uintptr_t s) {
  if (!Started()) return -1;
  std::shared_ptr<Sock> k;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    auto it = T().socks.find(s);
    if (it == T().socks.end()) return Fail(WSAENOTSOCK);
    k = it->second;
    T().socks.erase(it);
    ::close(k->fd);  // under the lock, so the watcher never polls a number reused meanwhile
  }
  // The watcher may still be polling the closed descriptor and must build its list again.
  Wake();
  return 0;
}

int CoreShutdown(uintptr_t s, int how) {
  auto k = Find(s);
  if (!k) return -1;
  if (how < 0 || how > 2) return Fail(WSAEINVAL);
  {
    std::lock_guard<std::mutex> guard(T().lock);
    if (!k->connected) return Fail(WSAENOTCONN);
    // A datagram socket has no stream to end, so the kernel is not called and only the sending
    // side is noted.
    if (k->type == kTypeDgram) {
      if (how != 0) k->shutSend = true;
      return 0;
    }
  }
  // 0 ends receiving, 1 sending and 2 both, the same numbering WinSock uses.
  if (::shutdown(k->fd, how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR) != 0) return FailErrno(errno, true);
  std::lock_guard<std::mutex> guard(T().lock);
  if (how != 0) k->shutSend = true;
  return 0;
}

int CoreLocalAddress(uintptr_t s, WinAddress* address) {
  auto k = Find(s);
  if (!k) return -1;
  auto map = Map();
  if (!map) return -1;
  WinAddress a;
  {
    std::lock_guard<std::mutex> guard(T().lock);
    if (!k->bound) return Fail(WSAEINVAL);
    a = k->local;
    a.family = k->family;
    // A connected stream socket bound to INADDR_ANY reports the address it goes out on.
    if (k->family == kFamilyInet && k->type == kTypeStream && k->connected && a.ipv4 == 0) a.ipv4 = map->ownAddress;
    if (k->family == kFamilyInet && (a.ipv4 >> 24) == 127) a.ipv4 = 0x7F000001;
  }
  // Asked from the descriptor, because a bind to port 0 or an implicit bind leaves no port in
  // `local`.
  a.port = LocalWindowsPort(k->fd, *map);
  *address = a;
  return 0;
}

int CorePeerAddress(uintptr_t s, WinAddress* address) {
  auto k = Find(s);
  if (!k) return -1;
  std::lock_guard<std::mutex> guard(T().lock);
  if (!k->connected) return Fail(WSAENOTCONN);
  *address = k->peer;
  return 0;
}

// ---- WSAAsyncSelect ----

void SetAsyncSelectPoster(AsyncSelectPoster post) {
  poster.store(post);
  Table& t = T();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    // Sockets marked quiet get another look once the poster is changed.
    for (auto& [s, k] : t.socks) k->quiet = false;
  }
  // Without a poster the watcher polls no sockets at all, so it must be woken to start on them.
  Wake();
}

int CoreAsyncSelect(uintptr_t s, HWND window, UINT message, LONG events) {
  auto k = Find(s);
  if (!k) return -1;
  // 0x3F covers the six event bits; any other bit is refused.
  if (events & ~0x3F) return Fail(WSAEINVAL);
  Table& t = T();
  {
    std::lock_guard<std::mutex> guard(t.lock);
    // Events of 0 cancel the request and clear the window and message. The socket stays
    // non-blocking until CoreSetNonBlocking changes it.
    k->window = events ? window : nullptr;
    k->message = events ? message : 0;
    k->events = events;
    // Every event is due once at the start: data already waiting, a socket already writable.
    k->armed = events;
    k->quiet = false;
    ::fcntl(k->fd, F_SETFL, ::fcntl(k->fd, F_GETFL) | O_NONBLOCK);
    k->nonBlocking = true;
    // The thread starts with the first real request, so a program that uses no window notices
    // never has one.
    if (events) StartWatcherLocked(t);
  }
  Wake();
  return 0;
}

namespace {

// Notices are collected under the lock and posted after it is released, so each carries copies of
// all the poster needs.
struct Notice {
  HWND window;
  UINT message;
  WPARAM socket;
  LPARAM event;
};

// The event goes in the low word and the error in the high word, as WinSock programs unpack it:
// FD_CONNECT (0x10) with error 10061 (0x274D) gives 0x274D0010.
LPARAM Reply(LONG event, int error) {
  return static_cast<LPARAM>(static_cast<DWORD>((event & 0xFFFF) | ((static_cast<DWORD>(error) & 0xFFFF) << 16)));
}

// What a socket waits for, from its armed events and state; 0 when there is nothing to watch.
short WatchedEvents(const Sock& k) {
  // A socket that returns 0 is left out of the poll list entirely; poll would report hang-ups and
  // errors even for an empty event mask.
  if (!k.events || k.quiet) return 0;
  short ev = 0;
  if (k.type == kTypeStream) {
    if (k.listening) return (k.armed & kFdAccept) ? POLLIN : 0;
    // A connect, whether it works or fails, shows as writable.
    if (k.connecting) return (k.armed & (kFdConnect | kFdWrite)) ? POLLOUT : 0;
    if (!k.connected) return 0;
    // After the end of the stream POLLIN and POLLRDHUP stay set, so watching them further would
    // make poll return at once each time.
    if ((k.armed & (kFdRead | kFdOob | kFdClose)) && !k.eof) ev |= POLLIN | POLLRDHUP;
    if (k.armed & kFdOob) ev |= POLLPRI;
    if (k.armed & kFdWrite) ev |= POLLOUT;
  } else {
    // An unbound datagram socket cannot receive, and its first send binds it.
    if (!k.bound) return 0;
    if (k.armed & kFdRead) ev |= POLLIN;
    if (k.armed & kFdWrite) ev |= POLLOUT;
  }
  return ev;
}

// Turns what poll saw into notices; disarms each event until its re-enabling call.
void Evaluate(uintptr_t s, Sock& k, short rev, std::vector<Notice>* out) {
  // Disarms before it queues, so the same event is not posted again until the program answers it.
  // The lock must be held by the caller, as socket state changes here.
  auto post = [&](LONG event, int error) {
    k.armed &= ~event;
    out->push_back({k.window, k.message, static_cast<WPARAM>(s), Reply(event, error)});
  };
  // Compared at the end to see whether this round produced a notice.
  size_t before = out->size();
  if (k.type == kTypeStream && k.listening) {
    if ((rev & POLLIN) && (k.armed & kFdAccept)) post(kFdAccept, 0);
  } else if (k.type == kTypeStream && k.connecting) {
    if (rev & (POLLOUT | POLLERR | POLLHUP)) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(k.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      k.connecting = false;
      int wsa = err ? static_cast<int>(WsaFromErrno(err)) : 0;
      // The kernel's error was cleared by the query above, so a failure is kept for a later
      // SO_ERROR query.
      if (err) k.pendingError = wsa; else k.connected = true;
      if (k.armed & kFdConnect) post(kFdConnect, wsa);
      // Follows the connect notice, so the window learns of the connection before it is told it
      // can write.
      if (!err && (k.armed & kFdWrite)) post(kFdWrite, 0);
    }
  } else if (k.type == kTypeStream) {
    int avail = 0;
    // The byte count tells data from the end of the stream, since poll reports POLLIN for both: 0
    // bytes waiting means the end.
    if (::ioctl(k.fd, FIONREAD, &avail) != 0) avail = 0;
    if ((rev & POLLIN) && avail > 0 && (k.armed & kFdRead)) post(kFdRead, 0);
    if ((rev & POLLPRI) && (k.armed & kFdOob)) post(kFdOob, 0);
    if ((rev & POLLOUT) && (k.armed & kFdWrite)) post(kFdWrite, 0);
    if ((rev & (POLLRDHUP | POLLHUP | POLLERR)) || ((rev & POLLIN) && avail == 0)) {
      k.eof = true;
      // The close notice carries WSAECONNRESET when poll saw an error, and 0 for an orderly end.
      if (k.armed & kFdClose) post(kFdClose, (rev & POLLERR) ? static_cast<int>(WSAECONNRESET) : 0);
    }
  } else {
    if ((rev & POLLIN) && (k.armed & kFdRead)) post(kFdRead, 0);
    if ((rev & POLLOUT) && (k.armed & kFdWrite)) post(kFdWrite, 0);
  }
  // Nothing came of it (a state poll keeps reporting): stop watching until the socket changes.
  if (out->size() == before && rev) k.quiet = true;
}

void WatchLoop() {
  Table& t = T();
  std::vector<pollfd> fds;
  std::vector<uintptr_t> ids;
  for (;;) {
    fds.clear();
    ids.clear();
    // The wake descriptor has slot 0, so the socket in fds[i] belongs to ids[i - 1].
    fds.push_back({t.wakeFd, POLLIN, 0});
    {
      std::lock_guard<std::mutex> guard(t.lock);
      // Without a poster nobody could take a notice, so events stay armed and only the wake
      // descriptor is polled.
      if (poster.load()) {
        for (auto& [s, k] : t.socks) {
          short ev = WatchedEvents(*k);
          if (!ev) continue;
          fds.push_back({k->fd, ev, 0});
          ids.push_back(s);
        }
      }
    }
    // Waits without the lock and without a time-out; each change that matters to the list must
    // therefore call Wake.
    int rc = ::poll(fds.data(), fds.size(), -1);
    if (rc < 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      // Resets the counter, so any number of wake-ups since the last round cost one pass.
      [[maybe_unused]] ssize_t n = ::read(t.wakeFd, &v, sizeof v);
    }
    std::vector<Notice> notices;
    {
      std::lock_guard<std::mutex> guard(t.lock);
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        // The lock was free during poll, so the socket has to be looked up again before its state
        // is touched.
        auto it = t.socks.find(ids[i - 1]);
        // Closed (and maybe the number reused) while we polled: the next round sees it anew.
        if (it == t.socks.end() || it->second->fd != fds[i].fd || (fds[i].revents & POLLNVAL)) continue;
        Evaluate(it->first, *it->second, fds[i].revents, &notices);
      }
    }
    // Posting happens without the lock, so a poster that calls back into the socket functions does
    // not deadlock.
    AsyncSelectPoster post = poster.load();
    if (post)
      for (const Notice& n : notices) post(n.window, n.message, n.socket, n.event);
  }
}

void StartWatcherLocked(Table& t) {
  if (t.watcherRunning) return;
  // Non-blocking, so that a Wake call cannot hang in write.
  t.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // watcherRunning stays false, so the next CoreAsyncSelect with events tries again.
  if (t.wakeFd < 0) return;
  t.watcherRunning = true;
  // WatchLoop never returns, so there is nothing to join; the table it uses is never destroyed.
  std::thread(WatchLoop).detach();
}

}  // namespace

}  // namespace platform::ws2

/*
 * Holds an IPv4 or IPX address, converts it to and from text, and wraps a WinSock socket that
 * exchanges datagrams with such addresses. Numeric addresses and ports are passed in host byte
 * order and stored in network order. The text is cached and rebuilt when stale, and an address
 * whose text could not be parsed is marked invalid, which makes SendTo refuse it. The socket
 * remembers its last peer and last error, and reports a call that would block as 0 bytes, not as
 * an error. StartupWinsock has to succeed before sockets are opened or host names looked up.
 */
#include "sock_addr.h"

#include <cstdio>
#include <cstring>

#include "addr_text.h"

CSockAddr::CSockAddr() {
  std::memset(&addr_, 0, sizeof addr_);
  addr_.in.sin_family = AF_INET;
}

CSockAddr::CSockAddr(int family, uint32_t address, uint16_t port) {
  std::memset(&addr_, 0, sizeof addr_);
  // Any family but IPX becomes IPv4. It has to be set before the two calls below, which choose the
  // fields to write by it.
  addr_.sa.sa_family = static_cast<u_short>(family == AF_IPX ? AF_IPX : AF_INET);
  SetAddress(address);
  SetPort(port);
}

CSockAddr::CSockAddr(const CSockAddr& other) { *this = other; }

CSockAddr& CSockAddr::operator=(const CSockAddr& other) {
  if (this != &other) {
    std::memcpy(&addr_, &other.addr_, sizeof addr_);
    valid_ = other.valid_;
    // The cached text is not copied. A copy of an address entered as a host name therefore shows
    // the dotted number.
    textValid_ = false;
  }
  return *this;
}

// For IPX the low byte is repeated over all six node bytes and the network is set to 0: 0xFFFFFFFF
// gives the broadcast node FFFFFFFFFFFF, 0 gives a node of zeros.
void CSockAddr::SetAddress(uint32_t address) {
  if (IsIpx()) {
    std::memset(addr_.ipx.sa_netnum, 0, sizeof addr_.ipx.sa_netnum);
    std::memset(addr_.ipx.sa_nodenum, static_cast<int>(address & 0xFF), sizeof addr_.ipx.sa_nodenum);
  } else {
    addr_.in.sin_addr.s_addr = htonl(address);
  }
  Changed();
}

void CSockAddr::SetPort(uint16_t port) {
  if (IsIpx()) {
    addr_.ipx.sa_socket = htons(port);
  } else {
    addr_.in.sin_port = htons(port);
  }
  Changed();
}

// Takes the six bytes as they stand and does nothing on an IPv4 address or a null pointer.
void CSockAddr::SetIpxNode(const uint8_t node[6]) {
  if (!IsIpx() || !node) return;
  std::memcpy(addr_.ipx.sa_nodenum, node, 6);
  Changed();
}

void CSockAddr::SetIpxNetwork(const uint8_t network[4]) {
  if (!IsIpx() || !network) return;
  std::memcpy(addr_.ipx.sa_netnum, network, 4);
  Changed();
}

uint32_t CSockAddr::Address() const { return IsIpx() ? 0 : ntohl(addr_.in.sin_addr.s_addr); }

uint16_t CSockAddr::Port() const { return IsIpx() ? ntohs(addr_.ipx.sa_socket) : ntohs(addr_.in.sin_port); }

bool CSockAddr::IsBroadcast() const {
  if (IsIpx()) {
    for (int i = 0; i < 6; ++i)
      if (static_cast<uint8_t>(addr_.ipx.sa_nodenum[i]) != 0xFF) return false;
    return true;
  }
  return addr_.in.sin_addr.s_addr == INADDR_BROADCAST;
}

// Ignores the port, and for IPX the network number too, so a reply sent from another port of the
// same host still matches.
bool CSockAddr::SameHost(const CSockAddr& sender) const {
  if (sender.Family() != Family()) return false;
  if (IsIpx()) return std::memcmp(addr_.ipx.sa_nodenum, sender.addr_.ipx.sa_nodenum, 6) == 0;
  return addr_.in.sin_addr.s_addr == sender.addr_.in.sin_addr.s_addr;
}

// Takes over a system address only if `length` covers the whole structure of its family; otherwise
// the object stays as it was.
bool CSockAddr::Assign(const sockaddr* address, int length) {
  if (!address) return false;
  if (address->sa_family == AF_IPX && length >= static_cast<int>(sizeof(SOCKADDR_IPX))) {
    // The IPX structure is shorter than the storage, so bytes of an earlier address would stay
    // behind it without this.
    std::memset(&addr_, 0, sizeof addr_);
    std::memcpy(&addr_.ipx, address, sizeof(SOCKADDR_IPX));
  } else if (address->sa_family == AF_INET && length >= static_cast<int>(sizeof(sockaddr_in))) {
    std::memcpy(&addr_.in, address, sizeof(sockaddr_in));
  } else {
    return false;
  }
  Changed();
  return true;
}

// The family already set decides how the text is read, and the port is kept. IPX wants 8
// hexadecimal digits, one separator and 12 digits; IPv4 takes a dotted number or a host name. Null
// is treated as empty text, which fails.
bool CSockAddr::SetFromText(const char* text) {
  if (!text) text = "";
  if (IsIpx()) {
    bool whole = true;
    const char* p = text;
    if (rqp::CountHexDigits(p) >= 8) {
      uint8_t net[4];
      // Two digits make one byte: "0000001F" gives 00 00 00 1F, already in network order.
      for (int i = 0; i < 4; ++i) net[i] = static_cast<uint8_t>(rqp::HexDigitValue(p[2 * i]) * 16 + rqp::HexDigitValue(p[2 * i + 1]));
      std::memcpy(addr_.ipx.sa_netnum, net, 4);
      p += 8;
    } else {
      whole = false;
      // Skips a network part that is too short so that the node can still be read. The call fails
      // all the same, but a whole node has then been stored.
      p += rqp::CountHexDigits(p);
    }
    // Does not step over the terminating zero, so the next count stays inside the text.
    if (*p) ++p;  // the separator, whatever it is
    if (rqp::CountHexDigits(p) >= 12) {
      for (int i = 0; i < 6; ++i)
        addr_.ipx.sa_nodenum[i] = static_cast<char>(rqp::HexDigitValue(p[2 * i]) * 16 + rqp::HexDigitValue(p[2 * i + 1]));
    } else {
      whole = false;
    }
    Changed();
    if (!whole) {
      // Set after Changed(), so that the invalid mark is the last word on this address.
      valid_ = false;
      SetLastError(ERROR_INVALID_DATA);
      return false;
    }
  } else {
    uint32_t address = 0;
    bool found = rqp::ParseDottedIPv4(text, address);
    if (!found && *text) {
      // Reached only for text that is neither empty nor a dotted number; the lookup can block the
      // calling thread.
      hostent* host = gethostbyname(text);
      if (host && host->h_addrtype == AF_INET && host->h_length == 4 && host->h_addr_list && host->h_addr_list[0]) {
        uint32_t net = 0;
        // The resolver delivers network order. Converting to host order here lets both ways of
        // parsing share the one conversion back below.
        std::memcpy(&net, host->h_addr_list[0], 4);
        address = ntohl(net);
        found = true;
      }
    }
    if (!found) {
      // The caller meant one server; the broadcast address would reach every one.
      addr_.in.sin_addr.s_addr = 0;
      Changed();
      valid_ = false;
      SetLastError(WSAHOST_NOT_FOUND);
      return false;
    }
    addr_.in.sin_addr.s_addr = htonl(address);
    Changed();
  }
  // The text as typed stands for the address (IPX too, so its case is kept).
  std::snprintf(text_, sizeof text_, "%s", text);
  // Set after Changed(), so Text() returns what was typed, for example the host name, until the
  // address changes again.
  textValid_ = true;
  return true;
}

// Returns a pointer into this object, so it must not outlive it, and a later change of the address
// can alter the text behind it.
const char* CSockAddr::Text() {
  if (!textValid_) {
    if (Family() == AF_INET) {
      in_addr a = addr_.in.sin_addr;
      // inet_ntoa returns a buffer that its next call in the thread overwrites, hence the copy at
      // once.
      const char* t = inet_ntoa(a);
      std::snprintf(text_, sizeof text_, "%s", t ? t : "");
    } else if (IsIpx()) {
      const auto* n = reinterpret_cast<const uint8_t*>(addr_.ipx.sa_nodenum);
      const auto* w = reinterpret_cast<const uint8_t*>(addr_.ipx.sa_netnum);
      // The network number is one 32-bit number in network order.
      unsigned long net = (static_cast<unsigned long>(w[0]) << 24) | (w[1] << 16) | (w[2] << 8) | w[3];
      // Network 00 00 00 1F and node 00 11 22 AA BB CC give "0000001f:001122aabbcc", a form that
      // SetFromText reads back.
      std::snprintf(text_, sizeof text_, "%08lx:%02x%02x%02x%02x%02x%02x", net, n[0], n[1], n[2], n[3], n[4], n[5]);
    } else {
      text_[0] = '\0';
    }
    textValid_ = true;
  }
  return text_;
}

// Cannot return an error, so callers check IsOpen(). A failed option or bind leaves the socket
// open and shows only in the last error.
CDgramSocket::CDgramSocket(int type, const CSockAddr* peer, const CSockAddr* local) {
  if (peer) {
    peer_ = *peer;
    hasPeer_ = true;
  }
  bool ipx = peer && peer->IsIpx();
  // WinSock takes the IPX packet type as an offset to NSPROTO_IPX, so this opens a socket for
  // packet type 4.
  socket_ = ipx ? socket(AF_IPX, type, NSPROTO_IPX + 4) : socket(AF_INET, type, 0);
  if (socket_ == INVALID_SOCKET) {
    lastError_ = WSAGetLastError();
    return;
  }
  // Without this option WinSock refuses to send to a broadcast address. It is set only for the
  // peer given here, not for one passed to SendTo later.
  if (peer && peer->IsBroadcast()) SetOption(SOL_SOCKET, SO_BROADCAST, 1);
  if (local) Bind(*local);
}

CDgramSocket::~CDgramSocket() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

// Returns true when the call would merely have blocked, which the callers turn into 0; any other
// error is recorded. Must run directly after the failed call, before another one replaces the
// error code.
bool CDgramSocket::Failed() {
  int e = WSAGetLastError();
  if (e != WSAEWOULDBLOCK) lastError_ = e;
  return e == WSAEWOULDBLOCK;
}

// A given `to` becomes the peer for later sends without one. Returns the bytes sent, 0 when the
// send would block, and -1 on an error or without a valid peer.
int CDgramSocket::SendTo(const void* bytes, int count, int flags, const CSockAddr* to) {
  if (!IsOpen()) return -1;
  if (to) {
    peer_ = *to;
    hasPeer_ = true;
  }
  if (!hasPeer_ || !peer_.IsValid()) {
    lastError_ = WSAEDESTADDRREQ;
    return -1;
  }
  int n = sendto(socket_, static_cast<const char*>(bytes), count, flags, peer_.Sockaddr(), peer_.SendLength());
  if (n == SOCKET_ERROR) return Failed() ? 0 : -1;
  return n;
}

// A result of 0 can mean that nothing has arrived or that an empty datagram did. `sender` is left
// alone on both 0 by would-block and -1.
int CDgramSocket::RecvFrom(void* buffer, int size, int flags, CSockAddr* sender) {
  if (!IsOpen()) return -1;
  union {
    sockaddr sa;
    sockaddr_in in;
    SOCKADDR_IPX ipx;
  } from;
  std::memset(&from, 0, sizeof from);
  int fromLength = sizeof from;
  int n = recvfrom(socket_, static_cast<char*>(buffer), size, flags, &from.sa, &fromLength);
  if (n == SOCKET_ERROR) return Failed() ? 0 : -1;
  if (sender) sender->Assign(&from.sa, fromLength);
  return n;
}

// Waits for the conditions whose pointers are given, or for reading if none is. On a timeout the
// outputs are set to false; on an error they are not touched.
bool CDgramSocket::WaitReadable(bool* read, bool* write, bool* error, DWORD timeoutMs) {
  if (!IsOpen()) return false;
  fd_set rs, ws, es;
  FD_ZERO(&rs);
  FD_ZERO(&ws);
  FD_ZERO(&es);
  bool wantRead = read || (!write && !error);
  if (wantRead) FD_SET(socket_, &rs);
  if (write) FD_SET(socket_, &ws);
  if (error) FD_SET(socket_, &es);
  timeval tv;
  tv.tv_sec = static_cast<LONG>(timeoutMs / 1000);
  // The remainder goes in as microseconds: 2500 ms becomes 2 s and 500000 us.
  tv.tv_usec = static_cast<LONG>((timeoutMs % 1000) * 1000);
  // WinSock ignores the first argument. Sets not asked for are passed as null, since select fails
  // on an empty set only when no other holds a socket.
  int n = select(0, wantRead ? &rs : nullptr, write ? &ws : nullptr, error ? &es : nullptr, &tv);
  if (n == SOCKET_ERROR) {
    lastError_ = WSAGetLastError();
    return false;
  }
  bool r = wantRead && FD_ISSET(socket_, &rs);
  bool w = write && FD_ISSET(socket_, &ws);
  bool e = error && FD_ISSET(socket_, &es);
  if (read) *read = r;
  if (write) *write = w;
  if (error) *error = e;
  return r || w || e;
}

int CDgramSocket::AsyncSelect(HWND window, UINT message, LONG events) {
  if (!IsOpen()) return SOCKET_ERROR;
  // This also switches the socket to non-blocking mode, after which sends and receives can end in
  // would-block.
  int r = WSAAsyncSelect(socket_, window, message, events);
  if (r == SOCKET_ERROR) lastError_ = WSAGetLastError();
  return r;
}

bool CDgramSocket::Bind(const CSockAddr& local) {
  if (!IsOpen()) return false;
  // Both families bind with the full 16-byte length.
  if (bind(socket_, local.Sockaddr(), 16) == SOCKET_ERROR) {
    lastError_ = WSAGetLastError();
    return false;
  }
  return true;
}

bool CDgramSocket::SetOption(int level, int name, int value) {
  if (!IsOpen()) return false;
  if (setsockopt(socket_, level, name, reinterpret_cast<const char*>(&value), sizeof value) == SOCKET_ERROR) {
    lastError_ = WSAGetLastError();
    return false;
  }
  return true;
}

// Code 0 stands for the last error recorded by this socket.
size_t CDgramSocket::ErrorName(int code, char* out, size_t outSize) const {
  return WinsockErrorName(code ? code : lastError_, out, outSize);
}

// Asks for WinSock 1.1. Each success has to be matched by one CleanupWinsock.
bool StartupWinsock() {
  WSADATA data;
  return WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

void CleanupWinsock() { WSACleanup(); }

namespace {

struct ErrorName {
  int code;
  const char* name;
};

// The WinSock error codes by name.
constexpr ErrorName kWinsockErrorNames[] = {
    {WSAEINTR, "WSAEINTR"}, {WSAEBADF, "WSAEBADF"}, {WSAEACCES, "WSAEACCES"}, {WSAEFAULT, "WSAEFAULT"},
    {WSAEINVAL, "WSAEINVAL"}, {WSAEMFILE, "WSAEMFILE"}, {WSAEWOULDBLOCK, "WSAEWOULDBLOCK"},
    {WSAEINPROGRESS, "WSAEINPROGRESS"}, {WSAEALREADY, "WSAEALREADY"}, {WSAENOTSOCK, "WSAENOTSOCK"},
    {WSAEDESTADDRREQ, "WSAEDESTADDRREQ"}, {WSAEMSGSIZE, "WSAEMSGSIZE"}, {WSAEPROTOTYPE, "WSAEPROTOTYPE"},
    {WSAENOPROTOOPT, "WSAENOPROTOOPT"}, {WSAEPROTONOSUPPORT, "WSAEPROTONOSUPPORT"},
    {WSAESOCKTNOSUPPORT, "WSAESOCKTNOSUPPORT"}, {WSAEOPNOTSUPP, "WSAEOPNOTSUPP"},
    {WSAEPFNOSUPPORT, "WSAEPFNOSUPPORT"}, {WSAEAFNOSUPPORT, "WSAEAFNOSUPPORT"},
    {WSAEADDRINUSE, "WSAEADDRINUSE"}, {WSAEADDRNOTAVAIL, "WSAEADDRNOTAVAIL"}, {WSAENETDOWN, "WSAENETDOWN"},
    {WSAENETUNREACH, "WSAENETUNREACH"}, {WSAENETRESET, "WSAENETRESET"}, {WSAECONNABORTED, "WSAECONNABORTED"},
    {WSAECONNRESET, "WSAECONNRESET"}, {WSAENOBUFS, "WSAENOBUFS"}, {WSAEISCONN, "WSAEISCONN"},
    {WSAENOTCONN, "WSAENOTCONN"}, {WSAESHUTDOWN, "WSAESHUTDOWN"}, {WSAETOOMANYREFS, "WSAETOOMANYREFS"},
    {WSAETIMEDOUT, "WSAETIMEDOUT"}, {WSAECONNREFUSED, "WSAECONNREFUSED"}, {WSAELOOP, "WSAELOOP"},
    {WSAENAMETOOLONG, "WSAENAMETOOLONG"}, {WSAEHOSTDOWN, "WSAEHOSTDOWN"}, {WSAEHOSTUNREACH, "WSAEHOSTUNREACH"},
    {WSAENOTEMPTY, "WSAENOTEMPTY"}, {WSAEPROCLIM, "WSAEPROCLIM"}, {WSAEUSERS, "WSAEUSERS"},
    {WSAEDQUOT, "WSAEDQUOT"}, {WSAESTALE, "WSAESTALE"}, {WSAEREMOTE, "WSAEREMOTE"}, {WSAEDISCON, "WSAEDISCON"},
    {WSASYSNOTREADY, "WSASYSNOTREADY"}, {WSAVERNOTSUPPORTED, "WSAVERNOTSUPPORTED"},
    {WSANOTINITIALISED, "WSANOTINITIALISED"}, {WSAHOST_NOT_FOUND, "WSAHOST_NOT_FOUND"},
    {WSATRY_AGAIN, "WSATRY_AGAIN"}, {WSANO_RECOVERY, "WSANO_RECOVERY"}, {WSANO_DATA, "WSANO_DATA"},
};
// Catches an entry lost or added by accident; a deliberate change to the list has to change this
// number too.
static_assert(sizeof kWinsockErrorNames / sizeof kWinsockErrorNames[0] == 51);

}  // namespace

// Writes the name padded with spaces to 20 characters, so "WSAEINTR" is followed by 12 spaces. An
// unknown code gives empty text and 0.
size_t WinsockErrorName(int code, char* out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  out[0] = '\0';
  for (const ErrorName& e : kWinsockErrorNames) {
    if (e.code == code) {
      int n = std::snprintf(out, outSize, "%-20s", e.name);
      // snprintf returns the uncut length, so it is limited to what fits: with outSize 10 the
      // result is 9, not 20.
      return n < 0 ? 0 : (static_cast<size_t>(n) < outSize ? static_cast<size_t>(n) : outSize - 1);
    }
  }
  return 0;
}

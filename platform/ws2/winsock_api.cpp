// The WinSock exports: Windows structures in, plain addresses to the socket core, Windows
// structures out. Every C++ header comes before winsock.h, which renames fd_set and timeval.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ws2/export_names.h"
#include "ws2/network_map.h"
#include "ws2/socket_core.h"

#include <windows.h>
#include <winsock2.h>
#include <wsipx.h>
#include <wsnwlink.h>

using platform::ws2::WinAddress;
namespace ws2 = platform::ws2;

namespace {

// Stores the code where WSAGetLastError finds it and returns SOCKET_ERROR, so that an export can
// fail in one return statement. Functions returning a handle or pointer discard this result with a
// comma expression or call SetLastError themselves.
int Fail(DWORD code) {
  SetLastError(code);
  return SOCKET_ERROR;
}

// Reads a caller's address; returns 0 or the WSA error.
DWORD FromSockaddr(const struct sockaddr* name, int namelen, WinAddress* out) {
  // Only the family field has to be readable at this point; each branch then checks the full size
  // of its own structure. The cast keeps the comparison signed, so a negative length fails too.
  if (!name || namelen < static_cast<int>(sizeof(u_short))) return WSAEFAULT;
  u_short family;
  // The structures are copied out instead of being read through a cast pointer, because the
  // caller's buffer need not be aligned.
  std::memcpy(&family, name, sizeof family);
  if (family == AF_INET) {
    if (namelen < static_cast<int>(sizeof(sockaddr_in))) return WSAEFAULT;
    sockaddr_in in;
    std::memcpy(&in, name, sizeof in);
    out->family = AF_INET;
    // WinAddress carries addresses and ports in host order: the bytes 127, 0, 0, 1 become
    // 0x7F000001.
    out->ipv4 = ntohl(in.sin_addr.s_addr);
    out->port = ntohs(in.sin_port);
    return 0;
  }
  if (family == AF_IPX) {
    if (namelen < static_cast<int>(sizeof(SOCKADDR_IPX))) return WSAEFAULT;
    SOCKADDR_IPX ipx;
    std::memcpy(&ipx, name, sizeof ipx);
    out->family = AF_IPX;
    // The IPX network and node stay byte strings in the order the caller gave; only the socket
    // number is swapped to host order.
    std::memcpy(out->ipxNetwork.data(), ipx.sa_netnum, 4);
    std::memcpy(out->ipxNode.data(), ipx.sa_nodenum, 6);
    out->port = ntohs(ipx.sa_socket);
    return 0;
  }
  return WSAEAFNOSUPPORT;
}

// Any family but AF_IPX counts as IPv4, matching the else branch of ToSockaddr, so the size
// checked is the size written.
int NeededLength(int family) {
  return family == AF_IPX ? static_cast<int>(sizeof(SOCKADDR_IPX)) : static_cast<int>(sizeof(sockaddr_in));
}

// Writes the full structure without looking at the incoming *outlen. The caller must have passed
// OutAddressFits first, and both pointers must be non-null.
void ToSockaddr(const WinAddress& a, struct sockaddr* out, int* outlen) {
  if (a.family == AF_IPX) {
    SOCKADDR_IPX ipx{};
    ipx.sa_family = AF_IPX;
    std::memcpy(ipx.sa_netnum, a.ipxNetwork.data(), 4);
    std::memcpy(ipx.sa_nodenum, a.ipxNode.data(), 6);
    ipx.sa_socket = htons(a.port);
    std::memcpy(out, &ipx, sizeof ipx);
  } else {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(a.port);
    in.sin_addr.s_addr = htonl(a.ipv4);
    std::memcpy(out, &in, sizeof in);
  }
  *outlen = NeededLength(a.family);
}

// Whether an address out-parameter pair can take an address of the socket's family.
bool OutAddressFits(SOCKET s, const struct sockaddr* out, const int* outlen) {
  // A null address means that the caller does not want it, and the length pointer is then not
  // looked at.
  if (!out) return true;
  if (!outlen) return false;
  int family = ws2::CoreFamily(s);
  // Family 0 stands for a handle the core did not accept; the exports using this check have
  // already returned for it.
  return family == 0 || *outlen >= NeededLength(family);
}

// A null set leaves the list empty, and FromList skips the same null set on the way back.
bool ToList(const fd_set* set, std::vector<uintptr_t>* list) {
  if (!set) return true;
  // A larger count would make the copy below read past the end of fd_array.
  if (set->fd_count > FD_SETSIZE) return false;
  list->assign(set->fd_array, set->fd_array + set->fd_count);
  return true;
}

// Rewrites the caller's set with the handles left in the list. The count restarts at 0, so an
// empty list yields an empty set.
void FromList(const std::vector<uintptr_t>& list, fd_set* set) {
  if (!set) return;
  set->fd_count = 0;
  for (uintptr_t s : list)
    if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = s;
}

// The Windows "long" of the legacy parts: parse one part of an inet_addr text.
bool ParsePart(const char*& p, unsigned long long* value) {
  // On success p stands at the first character that is not part of the number and the caller
  // judges it; on failure p may stand anywhere inside the part.
  unsigned long long v = 0;
  int base = 10;
  if (*p == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
    // The prefix alone is no number: "0x" must be followed by at least one hexadecimal digit.
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  } else if (*p == '0') {
    // The leading zero is not skipped but read by the loop as a digit, so a lone "0" gives 0 and
    // "010" gives 8.
    base = 8;
  } else if (!std::isdigit(static_cast<unsigned char>(*p))) {
    return false;
  }
  for (;; ++p) {
    int c = static_cast<unsigned char>(*p), d;
    if (std::isdigit(c)) d = c - '0';
    else if (base == 16 && std::isxdigit(c)) d = std::tolower(c) - 'a' + 10;
    else break;
    // Reached by the digits 8 and 9 in an octal part, so "08" is refused rather than cut to 0.
    if (d >= base) return false;
    v = v * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(d);
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit arithmetic cannot wrap however long the text is.
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = v;
  return true;
}

// Keeps a hostent together with everything its pointers lead to. The single alias slot is the null
// end of an empty list, and the second address slot ends a list of one.
struct HostEntry {
  hostent h;
  char name[256];
  char* aliases[1];
  char* addresses[2];
  in_addr address;
};

// The result belongs to the calling thread's static entry: the next host lookup on that thread
// overwrites it, and the caller must not free it.
hostent* FillHost(std::string_view name, uint32_t address) {
  static thread_local HostEntry entry;
  std::memset(&entry, 0, sizeof entry);
  // Longer names are cut to 255 bytes, which leaves the last byte of the zeroed buffer as
  // terminator.
  size_t n = std::min(name.size(), sizeof entry.name - 1);
  std::memcpy(entry.name, name.data(), n);
  // The address arrives in host order, while a hostent holds it in network order.
  entry.address.s_addr = htonl(address);
  entry.addresses[0] = reinterpret_cast<char*>(&entry.address);
  entry.h.h_name = entry.name;
  entry.h.h_aliases = entry.aliases;
  entry.h.h_addrtype = AF_INET;
  entry.h.h_length = 4;
  entry.h.h_addr_list = entry.addresses;
  return &entry.h;
}

// One row per pair of service and protocol. The port is in host order, and alias is null for a
// service without a second name.
struct Service {
  const char* name;
  const char* alias;
  u_short port;
  const char* proto;  // "tcp", "udp"
};
// The services a Windows installation's services file names, as far as programs ask for them.
constexpr Service kServices[] = {
    {"echo", nullptr, 7, "tcp"},        {"echo", nullptr, 7, "udp"},
    {"discard", "sink", 9, "tcp"},      {"discard", "sink", 9, "udp"},
    {"daytime", nullptr, 13, "tcp"},    {"daytime", nullptr, 13, "udp"},
    {"ftp-data", nullptr, 20, "tcp"},   {"ftp", nullptr, 21, "tcp"},
    {"telnet", nullptr, 23, "tcp"},     {"smtp", "mail", 25, "tcp"},
    {"domain", nullptr, 53, "tcp"},     {"domain", nullptr, 53, "udp"},
    {"tftp", nullptr, 69, "udp"},       {"http", "www", 80, "tcp"},
    {"pop3", nullptr, 110, "tcp"},      {"nntp", "usenet", 119, "tcp"},
    {"ntp", nullptr, 123, "udp"},       {"snmp", nullptr, 161, "udp"},
    {"snmptrap", "snmp-trap", 162, "udp"}, {"printer", "spooler", 515, "tcp"},
};

// Compares without regard to case. Null on either side is no match, which lets getservbyname pass
// the alias of a row that has none.
bool SameText(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  // At least one text has ended here; they are equal only if both have, so "ftp" does not match
  // "ftp-data".
  return *a == *b;
}

// As with FillHost, the result lives in per-thread storage until the next service lookup. Its
// strings are the table's literals, so the const_casts give no right to write to them.
servent* FillService(const Service& s) {
  static thread_local servent entry;
  static thread_local char* aliases[2];
  aliases[0] = const_cast<char*>(s.alias);
  aliases[1] = nullptr;
  entry.s_name = const_cast<char*>(s.name);
  // Without an alias the list begins at the terminating null in the second slot, which makes it
  // empty.
  entry.s_aliases = s.alias ? aliases : aliases + 1;
  entry.s_proto = const_cast<char*>(s.proto);
  entry.s_port = static_cast<short>(htons(s.port));
  return &entry;
}

}  // namespace

int WSAAPI WSAStartup(WORD wVersionRequired, LPWSADATA lpWSAData) {
  // The major version is in the low byte: 0x0101 asks for 1.1 and 0x0002 for 2.0.
  BYTE major = LOBYTE(wVersionRequired), minor = HIBYTE(wVersionRequired);
  if (!lpWSAData) return WSAEFAULT;
  std::memset(lpWSAData, 0, sizeof *lpWSAData);
  lpWSAData->wHighVersion = MAKEWORD(2, 2);
  std::snprintf(lpWSAData->szDescription, sizeof lpWSAData->szDescription, "WinSock 2.0");
  // Versions 0.x and 1.0 are refused, but wVersion is still filled in. The call is not counted, so
  // no WSACleanup belongs to it.
  if (major < 1 || (major == 1 && minor < 1)) {
    lpWSAData->wVersion = MAKEWORD(2, 2);
    return WSAVERNOTSUPPORTED;
  }
  if (!ws2::CurrentNetworkMap()) {
    std::snprintf(lpWSAData->szSystemStatus, sizeof lpWSAData->szSystemStatus, "Not ready");
    return WSASYSNOTREADY;
  }
  // A request for any 1.x version from 1.1 up is answered with 1.1. The two limits are filled in
  // only here; for version 2 they stay zero from the memset.
  if (major == 1) {
    lpWSAData->wVersion = MAKEWORD(1, 1);
    lpWSAData->iMaxSockets = 32767;
    lpWSAData->iMaxUdpDg = 65467;
  } else {
    // 2.0 and 2.1 are granted as asked, while 2.2, 2.7 or 3.0 all get 2.2.
    lpWSAData->wVersion = major == 2 && minor < 2 ? MAKEWORD(2, minor) : MAKEWORD(2, 2);
  }
  std::snprintf(lpWSAData->szSystemStatus, sizeof lpWSAData->szSystemStatus, "Running");
  // Counting comes after the last failure return, so only a successful startup has to be balanced
  // by a WSACleanup.
  ws2::CountStartup();
  return 0;
}

// Undoes one counted WSAStartup; a call the core has no startup for fails with WSANOTINITIALISED.
int WSAAPI WSACleanup(void) {
  if (!ws2::CountCleanup()) return Fail(WSANOTINITIALISED);
  return 0;
}

// The WinSock error and the Win32 last error are one value, so a Win32 call made between a failure
// and WSAGetLastError may replace the code.
void WSAAPI WSASetLastError(int iError) { SetLastError(static_cast<DWORD>(iError)); }

int WSAAPI WSAGetLastError(void) { return static_cast<int>(GetLastError()); }

SOCKET WSAAPI socket(int af, int type, int protocol) { return ws2::CoreSocket(af, type, protocol); }

int WSAAPI bind(SOCKET s, const struct sockaddr* name, int namelen) {
  // Checking the handle first reports a bad socket ahead of a bad address. No error is set here
  // for family 0: the last error stays as the core left it. The other exports with this check work
  // the same way.
  if (!ws2::CoreFamily(s)) return SOCKET_ERROR;
  WinAddress a;
  if (DWORD e = FromSockaddr(name, namelen, &a)) return Fail(e);
  return ws2::CoreBind(s, a);
}

int WSAAPI connect(SOCKET s, const struct sockaddr* name, int namelen) {
  if (!ws2::CoreFamily(s)) return SOCKET_ERROR;
  WinAddress a;
  if (DWORD e = FromSockaddr(name, namelen, &a)) return Fail(e);
  return ws2::CoreConnect(s, a);
}

int WSAAPI listen(SOCKET s, int backlog) { return ws2::CoreListen(s, backlog); }

SOCKET WSAAPI accept(SOCKET s, struct sockaddr* addr, int* addrlen) {
  if (!ws2::CoreFamily(s)) return INVALID_SOCKET;
  // The address buffer is checked before CoreAccept takes a connection; failing afterwards would
  // leave the caller without the handle of a connection already accepted.
  if (!OutAddressFits(s, addr, addrlen)) return Fail(WSAEFAULT), INVALID_SOCKET;
  WinAddress peer;
  SOCKET c = ws2::CoreAccept(s, &peer);
  if (c != INVALID_SOCKET && addr) ToSockaddr(peer, addr, addrlen);
  return c;
}

int WSAAPI send(SOCKET s, const char* buf, int len, int flags) {
  if (!ws2::CoreFamily(s)) return SOCKET_ERROR;
  // A null buffer is accepted only with length 0. A negative length has to be stopped here, since
  // the cast to size_t would turn it into a huge one.
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  return ws2::CoreSend(s, {reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(len)}, flags);
}

int WSAAPI recv(SOCKET s, char* buf, int len, int flags) {
  if (!ws2::CoreFamily(s)) return SOCKET_ERROR;
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  return ws2::CoreRecv(s, {reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(len)}, flags);
}

int WSAAPI sendto(SOCKET s, const char* buf, int len, int flags, const struct sockaddr* to, int tolen) {
  if (!ws2::CoreFamily(s)) return SOCKET_ERROR;
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  std::span<const uint8_t> data{reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(len)};
  // Without a destination the call becomes a plain send, and tolen is ignored.
  if (!to) return ws2::CoreSend(s, data, flags);
  WinAddress a;
  if (DWORD e = FromSockaddr(to, tolen, &a)) return Fail(e);
  return ws2::CoreSendTo(s, data, flags, a);
}

int WSAAPI recvfrom(SOCKET s, char* buf, int len, int flags, struct sockaddr* from, int* fromlen) {
  if (!ws2::CoreFamily(s)) return SOCKET_ERROR;
  if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
  if (!OutAddressFits(s, from, fromlen)) return Fail(WSAEFAULT);
  WinAddress a;
  // ToSockaddr picks the layout by this field, so it starts as the socket's family, the one
  // OutAddressFits measured the buffer for.
  a.family = ws2::CoreFamily(s);
  int n = ws2::CoreRecvFrom(s, {reinterpret_cast<uint8_t*>(buf), static_cast<size_t>(len)}, flags, &a);
  // The sender is reported for a cut datagram too.
  if ((n >= 0 || WSAGetLastError() == WSAEMSGSIZE) && from) ToSockaddr(a, from, fromlen);
  return n;
}

int WSAAPI ws2_select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const struct ws2_timeval* timeout) {
  std::vector<uintptr_t> r, w, x;
  // The core works on copies. When it fails, the return below comes before FromList and the
  // caller's sets stay as they were.
  if (!ToList(readfds, &r) || !ToList(writefds, &w) || !ToList(exceptfds, &x)) return Fail(WSAEINVAL);
  // A null timeout is passed on as -1, which keeps it apart from the 0 of a poll.
  long long ms = -1;
  if (timeout) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(WSAEINVAL);
    // Microseconds are rounded up so that a short wait does not turn into a poll: 1 microsecond
    // gives 1 ms, and 1 s with 1500 microseconds gives 1002 ms.
    ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
  }
  int n = ws2::CoreSelect(&r, &w, &x, ms);
  if (n < 0) return SOCKET_ERROR;
  FromList(r, readfds);
  FromList(w, writefds);
  FromList(x, exceptfds);
  return n;
}

int WSAAPI __WSAFDIsSet(SOCKET fd, fd_set* set) {
  if (!set) return 0;
  // The count comes from the caller, so it is limited to the array's size before the search.
  u_int count = set->fd_count > FD_SETSIZE ? FD_SETSIZE : set->fd_count;
  for (u_int i = 0; i < count; ++i)
    if (set->fd_array[i] == fd) return 1;
  return 0;
}

int WSAAPI ioctlsocket(SOCKET s, LONG cmd, u_long* argp) {
  if (!ws2::CoreFamily(s)) return SOCKET_ERROR;
  if (!argp) return Fail(WSAEFAULT);
  if (cmd == FIONBIO) return ws2::CoreSetNonBlocking(s, *argp != 0);
  if (cmd == FIONREAD) {
    // The core fills a local first, so *argp keeps its value when the query fails.
    uint32_t bytes = 0;
    if (ws2::CoreBytesReadable(s, &bytes) != 0) return SOCKET_ERROR;
    *argp = bytes;
    return 0;
  }
  return Fail(WSAEINVAL);
}

namespace {

// Maps a Windows level and option number to the core's own option. The level is tested first
// because option numbers have a meaning only within their level; on false, *option is not written.
bool DecodeOption(int level, int optname, ws2::SocketOption* option) {
  using O = ws2::SocketOption;
  if (level == SOL_SOCKET) {
    switch (optname) {
      case SO_BROADCAST: *option = O::Broadcast; return true;
      case SO_REUSEADDR: *option = O::ReuseAddr; return true;
      case SO_KEEPALIVE: *option = O::KeepAlive; return true;
      case SO_OOBINLINE: *option = O::OobInline; return true;
      case SO_LINGER: *option = O::Linger; return true;
      case SO_DONTLINGER: *option = O::DontLinger; return true;
      case SO_RCVTIMEO: *option = O::RcvTimeo; return true;
      case SO_SNDTIMEO: *option = O::SndTimeo; return true;
      case SO_SNDBUF: *option = O::SndBuf; return true;
      case SO_RCVBUF: *option = O::RcvBuf; return true;
      case SO_ERROR: *option = O::Error; return true;
      case SO_TYPE: *option = O::Type; return true;
      case SO_ACCEPTCONN: *option = O::AcceptConn; return true;
      default: return false;
    }
  }
  if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
    *option = O::NoDelay;
    return true;
  }
  if (level == NSPROTO_IPX) {
    switch (optname) {
      case IPX_PTYPE: *option = O::IpxPacketType; return true;
      case IPX_FILTERPTYPE: *option = O::IpxFilterPacketType; return true;
      case IPX_STOPFILTERPTYPE: *option = O::IpxStopFilter; return true;
      default: return false;
    }
  }
  return false;
}

// Separates two errors: an unknown level is WSAEINVAL, an unknown option of a known level
// WSAENOPROTOOPT. IPPROTO_IP and IPPROTO_UDP are known levels for which DecodeOption has no
// option, so they end in the second.
bool KnownLevel(int level) {
  return level == SOL_SOCKET || level == IPPROTO_TCP || level == IPPROTO_IP || level == IPPROTO_UDP ||
         level == NSPROTO_IPX;
}

}  // namespace

int WSAAPI setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  if (!ws2::CoreFamily(s)) return SOCKET_ERROR;
  if (!optval || optlen <= 0) return Fail(WSAEFAULT);
  if (!KnownLevel(level)) return Fail(WSAEINVAL);
  ws2::SocketOption option;
  if (!DecodeOption(level, optname, &option)) return Fail(WSAENOPROTOOPT);
  using O = ws2::SocketOption;
  int value = 0;
  if (option == O::Linger) {
    if (optlen < static_cast<int>(sizeof(LINGER))) return Fail(WSAEFAULT);
    LINGER l;
    std::memcpy(&l, optval, sizeof l);
    // Packs the structure into the one int the core takes: bit 0 is the switch and the upper half
    // the seconds, so "on, 5 seconds" becomes 0x00050001. getsockopt unpacks the same form.
    value = (l.l_onoff ? 1 : 0) | (static_cast<int>(l.l_linger) << 16);
  } else if (option == O::Error || option == O::Type || option == O::AcceptConn) {
    return Fail(WSAENOPROTOOPT);  // read-only
  } else if (optlen >= static_cast<int>(sizeof(int))) {
    // Only the first int is read; further bytes are ignored.
    std::memcpy(&value, optval, sizeof value);
  } else if (option == O::RcvTimeo || option == O::SndTimeo || option == O::SndBuf || option == O::RcvBuf ||
             option == O::IpxPacketType || option == O::IpxFilterPacketType) {
    // Times, sizes and packet types need a whole int. Only the on/off options go on to the
    // one-byte form below.
    return Fail(WSAEFAULT);
  } else {
    value = static_cast<unsigned char>(optval[0]);  // a one-byte BOOL, as Windows takes it
  }
  return ws2::CoreSetOption(s, option, value);
}

int WSAAPI getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  int family = ws2::CoreFamily(s);
  if (!family) return SOCKET_ERROR;
  if (!optval || !optlen) return Fail(WSAEFAULT);
  if (!KnownLevel(level)) return Fail(WSAEINVAL);
  // These three queries are answered from the network map and not by the core. They must come
  // before DecodeOption, which does not know them and would end the call with WSAENOPROTOOPT.
  if (level == NSPROTO_IPX && (optname == IPX_MAX_ADAPTER_NUM || optname == IPX_ADDRESS || optname == IPX_MAXSIZE)) {
    if (family != AF_IPX) return Fail(WSAENOPROTOOPT);
    auto map = ws2::CurrentNetworkMap();
    if (!map) return Fail(WSAENETDOWN);
    if (optname == IPX_ADDRESS) {
      if (*optlen < static_cast<int>(sizeof(IPX_ADDRESS_DATA))) return Fail(WSAEFAULT);
      IPX_ADDRESS_DATA data;
      // The structure is input as well as output: adapternum says which adapter is asked for, so
      // it is read before the other fields are filled in.
      std::memcpy(&data, optval, sizeof data);
      if (data.adapternum < 0 || data.adapternum >= static_cast<int>(map->ipxAdapters.size())) return Fail(WSAEINVAL);
      const ws2::IpxAdapter& adapter = map->ipxAdapters[static_cast<size_t>(data.adapternum)];
      std::memcpy(data.netnum, adapter.network.data(), 4);
      std::memcpy(data.nodenum, adapter.node.data(), 6);
      data.wan = FALSE;
      data.status = FALSE;
      data.maxpkt = 1467;
      data.linkspeed = 100000;  // 10 Mbit/s in units of 100 bytes per second
      std::memcpy(optval, &data, sizeof data);
      *optlen = sizeof data;
      return 0;
    }
    if (*optlen < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
    // The adapter option yields the number of adapters, so the indexes valid for IPX_ADDRESS run
    // from 0 to one less. The size is the same as maxpkt above.
    int value = optname == IPX_MAX_ADAPTER_NUM ? static_cast<int>(map->ipxAdapters.size()) : 1467;
    std::memcpy(optval, &value, sizeof value);
    *optlen = sizeof value;
    return 0;
  }
  ws2::SocketOption option;
  if (!DecodeOption(level, optname, &option)) return Fail(WSAENOPROTOOPT);
  // DecodeOption knows this option for setsockopt's sake; it can be set but not read.
  if (option == ws2::SocketOption::IpxStopFilter) return Fail(WSAENOPROTOOPT);
  // On/off options are returned as a whole int too, so a one-byte buffer, which setsockopt takes
  // for them, is too small here.
  int needed = option == ws2::SocketOption::Linger ? static_cast<int>(sizeof(LINGER)) : static_cast<int>(sizeof(int));
  if (*optlen < needed) return Fail(WSAEFAULT);
  int value = 0;
  if (ws2::CoreGetOption(s, option, &value) != 0) return SOCKET_ERROR;
  if (option == ws2::SocketOption::Linger) {
    // Reverses the packing of setsockopt: 0x00050001 gives l_onoff 1 and l_linger 5. The mask
    // removes the sign bits that shifting a negative int brings in.
    LINGER l{static_cast<u_short>(value & 1), static_cast<u_short>((value >> 16) & 0xFFFF)};
    std::memcpy(optval, &l, sizeof l);
  } else {
    std::memcpy(optval, &value, sizeof value);
  }
  *optlen = needed;
  return 0;
}

int WSAAPI closesocket(SOCKET s) { return ws2::CoreClose(s); }

int WSAAPI shutdown(SOCKET s, int how) { return ws2::CoreShutdown(s, how); }

int WSAAPI getsockname(SOCKET s, struct sockaddr* name, int* namelen) {
  if (!ws2::CoreFamily(s)) return SOCKET_ERROR;
  // The name is tested separately because OutAddressFits accepts a null address, which is optional
  // elsewhere but required here.
  if (!name || !OutAddressFits(s, name, namelen)) return Fail(WSAEFAULT);
  WinAddress a;
  if (ws2::CoreLocalAddress(s, &a) != 0) return SOCKET_ERROR;
  ToSockaddr(a, name, namelen);
  return 0;
}

int WSAAPI getpeername(SOCKET s, struct sockaddr* name, int* namelen) {
  if (!ws2::CoreFamily(s)) return SOCKET_ERROR;
  if (!name || !OutAddressFits(s, name, namelen)) return Fail(WSAEFAULT);
  WinAddress a;
  // Filled into a local, so the caller's buffer and length are untouched when the core reports no
  // peer.
  if (ws2::CorePeerAddress(s, &a) != 0) return SOCKET_ERROR;
  ToSockaddr(a, name, namelen);
  return 0;
}

// These four swap unconditionally, which is right on a little-endian machine: 0x7F000001 becomes
// 0x0100007F. A swap is its own inverse, so each pair shares one body.
u_long WSAAPI htonl(u_long hostlong) { return __builtin_bswap32(hostlong); }
u_short WSAAPI htons(u_short hostshort) { return __builtin_bswap16(hostshort); }
u_long WSAAPI ntohl(u_long netlong) { return __builtin_bswap32(netlong); }
u_short WSAAPI ntohs(u_short netshort) { return __builtin_bswap16(netshort); }

// Reads one to four parts separated by dots, each decimal, octal or hexadecimal, and returns the
// address in network order. The last part fills all the bytes the earlier ones leave over.
u_long WSAAPI inet_addr(const char* cp) {
  if (!cp) return INADDR_NONE;
  if (*cp == '\0') {
    // Windows XP and earlier took the empty text as 0.0.0.0; later versions refuse it.
    return platform::Machine().version == platform::WindowsVersion::Vista ? INADDR_NONE : INADDR_ANY;
  }
  if (*cp == ' ') return INADDR_ANY;
  unsigned long long parts[4];
  int count = 0;
  const char* p = cp;
  for (;;) {
    // Refuses a fifth part, and also a trailing dot: after "1." ParsePart finds no digit, and
    // after "1.2.3.4." the count is already 4.
    if (count == 4 || !ParsePart(p, &parts[count])) return INADDR_NONE;
    ++count;
    if (*p == '.') {
      ++p;
      continue;
    }
    // The text ends at its end or at white space.
    if (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) return INADDR_NONE;
    break;
  }
  unsigned long long v;
  switch (count) {
    // A single part is the whole address: "2130706433" is 127.0.0.1. ParsePart has already limited
    // it to 32 bits.
    case 1: v = parts[0]; break;
    case 2:
      // The second part covers the lower three bytes, so "127.1" is 127.0.0.1.
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return INADDR_NONE;
      v = (parts[0] << 24) | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return INADDR_NONE;
      v = (parts[0] << 24) | (parts[1] << 16) | parts[2];
      break;
    default:
      for (unsigned long long part : parts)
        if (part > 0xFF) return INADDR_NONE;
      v = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
      break;
  }
  return htonl(static_cast<u_long>(v));
}

char* WSAAPI inet_ntoa(struct in_addr in) {
  static thread_local char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", in.S_un.S_un_b.s_b1, in.S_un.S_un_b.s_b2, in.S_un.S_un_b.s_b3,
                in.S_un.S_un_b.s_b4);
  return text;
}

struct hostent* WSAAPI gethostbyname(const char* name) {
  if (!ws2::Started()) return nullptr;
  auto map = ws2::CurrentNetworkMap();
  if (!map) return SetLastError(WSAENETDOWN), nullptr;
  std::string own = platform::Machine().computerName;
  // A null or empty name asks for the machine itself.
  if (!name || !*name) return FillHost(own, map->ownAddress);
  if (std::strlen(name) > 255) return SetLastError(WSAEFAULT), nullptr;
  uint32_t numeric = 0;
  // A numeric address is answered before any name lookup, with the text itself as host name.
  if (ws2::ParseDottedQuad(name, &numeric)) return FillHost(name, numeric);
  if (auto a = ws2::LookupHostName(*map, name)) return FillHost(name, *a);
  SetLastError(WSAHOST_NOT_FOUND);
  return nullptr;
}

struct hostent* WSAAPI gethostbyaddr(const char* addr, int len, int type) {
  if (!ws2::Started()) return nullptr;
  // Longer lengths are accepted, but only the first four bytes are used.
  if (!addr || len < 4) return SetLastError(WSAEFAULT), nullptr;
  if (type != AF_INET) return SetLastError(WSAEAFNOSUPPORT), nullptr;
  auto map = ws2::CurrentNetworkMap();
  if (!map) return SetLastError(WSAENETDOWN), nullptr;
  in_addr in;
  std::memcpy(&in, addr, sizeof in);
  uint32_t a = ntohl(in.s_addr);
  // The order decides the name: loopback first, then the machine's own address, then the emulated
  // hosts, of which the first match wins.
  if (a == 0x7F000001) return FillHost("localhost", a);
  if (a == map->ownAddress) return FillHost(platform::Machine().computerName, a);
  for (const ws2::EmulatedHost& h : map->hosts)
    if (h.address == a) return FillHost(h.name, a);
  SetLastError(WSAHOST_NOT_FOUND);
  return nullptr;
}

int WSAAPI gethostname(char* name, int namelen) {
  if (!ws2::Started()) return SOCKET_ERROR;
  const std::string& own = platform::Machine().computerName;
  // The terminator must fit too: a name of 8 characters needs a length of at least 9. A short
  // buffer is an error, and nothing is cut. The sign is tested before the cast to size_t.
  if (!name || namelen < 0 || static_cast<size_t>(namelen) <= own.size()) return Fail(WSAEFAULT);
  std::memcpy(name, own.c_str(), own.size() + 1);
  return 0;
}

struct servent* WSAAPI getservbyname(const char* name, const char* proto) {
  if (!ws2::Started()) return nullptr;
  if (!name) return SetLastError(WSAEFAULT), nullptr;
  // The first matching row wins, so without a protocol "echo" and "domain" give their tcp rows.
  for (const Service& s : kServices)
    if ((SameText(name, s.name) || SameText(name, s.alias)) && (!proto || SameText(proto, s.proto)))
      return FillService(s);
  SetLastError(WSANO_DATA);
  return nullptr;
}

struct servent* WSAAPI getservbyport(int port, const char* proto) {
  if (!ws2::Started()) return nullptr;
  // The port comes in network order in the low 16 bits: 80 arrives as 0x5000 and is swapped back
  // to compare with the table.
  u_short p = ntohs(static_cast<u_short>(port));
  for (const Service& s : kServices)
    if (s.port == p && (!proto || SameText(proto, s.proto))) return FillService(s);
  SetLastError(WSANO_DATA);
  return nullptr;
}

int WSAAPI WSAAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, LONG lEvent) {
  return ws2::CoreAsyncSelect(s, hWnd, wMsg, lEvent);
}

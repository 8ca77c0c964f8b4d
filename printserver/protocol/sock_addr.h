// Socket addresses with their text forms (IPv4 and IPX) and the datagram socket the protocol
// runs on, over WinSock 1.1.
#pragma once

#include <windows.h>
#include <winsock.h>
#include <wsipx.h>

#include <cstddef>
#include <cstdint>

// An IPv4 or IPX socket address with a cached text form.
class CSockAddr {
 public:
  // 0.0.0.0:0 (IPv4).
  CSockAddr();
  // `address` and `port` in host order. IPX: network 0, every node byte the address's low byte
  // (0xFF gives the broadcast node), the port as the socket number.
  CSockAddr(int family, uint32_t address, uint16_t port);
  CSockAddr(const CSockAddr& other);
  CSockAddr& operator=(const CSockAddr& other);

  void SetAddress(uint32_t address);
  void SetPort(uint16_t port);
  void SetIpxNode(const uint8_t node[6]);        // nothing for IPv4
  void SetIpxNetwork(const uint8_t network[4]);  // nothing for IPv4
  // IPv4: a dotted address, else a host name (gethostbyname). IPX: "8hex sep 12hex". The port is
  // kept. False, with the address marked invalid and last error WSAHOST_NOT_FOUND (IPv4) or
  // ERROR_INVALID_DATA (IPX), when the text is neither: an unknown name never becomes the
  // broadcast address.
  bool SetFromText(const char* text);
  // The cached text, formatted when the address changed (inet_ntoa, or
  // "%08x:%02x%02x%02x%02x%02x%02x" for IPX).
  const char* Text();

  int Family() const { return addr_.sa.sa_family; }
  bool IsIpx() const { return Family() == AF_IPX; }
  // False after a failed SetFromText, until the address is set again.
  bool IsValid() const { return valid_; }
  const sockaddr* Sockaddr() const { return &addr_.sa; }
  // What sendto takes: 14 for IPX, 16 for IPv4.
  int SendLength() const { return IsIpx() ? static_cast<int>(sizeof(SOCKADDR_IPX)) : static_cast<int>(sizeof(sockaddr_in)); }
  uint32_t Address() const;  // IPv4, host order
  uint16_t Port() const;     // host order; the socket number for IPX
  const uint8_t* IpxNode() const { return reinterpret_cast<const uint8_t*>(addr_.ipx.sa_nodenum); }
  const uint8_t* IpxNetwork() const { return reinterpret_cast<const uint8_t*>(addr_.ipx.sa_netnum); }
  // 255.255.255.255, or the IPX node FF:FF:FF:FF:FF:FF.
  bool IsBroadcast() const;
  // Whether `sender` is this host: the same IPv4 address, or the same IPX node (ports aside).
  bool SameHost(const CSockAddr& sender) const;
  // Takes a received address of `length` bytes; false when it is no IPv4 or IPX address.
  bool Assign(const sockaddr* address, int length);

 private:
  void Changed() { textValid_ = false; valid_ = true; }

  union {
    sockaddr sa;
    sockaddr_in in;
    SOCKADDR_IPX ipx;
    uint8_t bytes[16];
  } addr_;
  char text_[32] = {};
  bool textValid_ = false;
  bool valid_ = true;
};

// A datagram socket with a stored peer; IPX when the peer is an IPX address.
class CDgramSocket {
 public:
  // Opens the socket (switched to broadcast for a broadcast peer) and binds `local` when given.
  // A failed creation leaves the socket invalid with the WinSock error stored.
  CDgramSocket(int type, const CSockAddr* peer, const CSockAddr* local);
  ~CDgramSocket();
  CDgramSocket(const CDgramSocket&) = delete;
  CDgramSocket& operator=(const CDgramSocket&) = delete;

  bool IsOpen() const { return socket_ != INVALID_SOCKET; }
  SOCKET Handle() const { return socket_; }
  const CSockAddr* Peer() const { return hasPeer_ ? &peer_ : nullptr; }
  int LastError() const { return lastError_; }

  // Sends to `to` (which becomes the peer) or to the stored peer. The bytes sent; 0 for
  // WSAEWOULDBLOCK; -1 on an error, with no peer, or to an address marked invalid.
  int SendTo(const void* bytes, int count, int flags, const CSockAddr* to = nullptr);
  // One datagram. The bytes received; 0 when nothing waits (WSAEWOULDBLOCK); -1 on an error
  // (WSAEMSGSIZE for a datagram larger than the buffer). `sender`, when given, gets its address.
  int RecvFrom(void* buffer, int size, int flags, CSockAddr* sender = nullptr);
  // select on the socket for the conditions asked (read when none is), at most `timeoutMs`
  // (machine time). Each flag given is set to whether its condition holds.
  bool WaitReadable(bool* read, bool* write, bool* error, DWORD timeoutMs);
  int AsyncSelect(HWND window, UINT message, LONG events);
  bool Bind(const CSockAddr& local);
  bool SetOption(int level, int name, int value);
  // The name of a WinSock error code as WinsockErrorName gives it; code 0 names this socket's
  // last error.
  size_t ErrorName(int code, char* out, size_t outSize) const;

 private:
  bool Failed();

  SOCKET socket_ = INVALID_SOCKET;
  CSockAddr peer_;
  bool hasPeer_ = false;
  int lastError_ = 0;
};

// WSAStartup with version 1.1; true when WinSock is ready.
bool StartupWinsock();
void CleanupWinsock();

// The name of a WinSock error code, padded with blanks to 20 characters; empty for any other
// code. Returns the length written (cut to the buffer).
size_t WinsockErrorName(int code, char* out, size_t outSize);

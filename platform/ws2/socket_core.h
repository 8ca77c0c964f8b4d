// The sockets of the process behind the WinSock exports. This side speaks to Linux (it includes
// the C library's socket headers); the exports in winsock_api.cpp see only the Windows structures
// and meet it through the plain types here. Every function that fails sets the thread's last error
// to a WSA code and returns -1 (or kNoSocket).
#pragma once

#include <windef.h>

#include <cstdint>
#include <span>
#include <vector>

#include "ws2/network_map.h"

namespace platform::ws2 {

constexpr int kFamilyInet = 2;
constexpr int kFamilyIpx = 6;
constexpr int kTypeStream = 1;
constexpr int kTypeDgram = 2;
constexpr uintptr_t kNoSocket = ~static_cast<uintptr_t>(0);

// An address as WinSock callers see it (host byte order).
struct WinAddress {
  int family = 0;
  uint32_t ipv4 = 0;
  uint16_t port = 0;  // the port, or the IPX socket
  IpxNetwork ipxNetwork{};
  IpxNode ipxNode{};
};

// Options the exports decode from (level, name); values are plain integers.
enum class SocketOption {
  Broadcast, ReuseAddr, KeepAlive, OobInline, Linger /* on | seconds << 16 */, DontLinger,
  RcvTimeo, SndTimeo, SndBuf, RcvBuf, Error, Type, AcceptConn, NoDelay,
  IpxPacketType, IpxFilterPacketType, IpxStopFilter,
};

// WSAStartup / WSACleanup bookkeeping.
void CountStartup();
bool CountCleanup();  // false when not started
bool Started();       // sets WSANOTINITIALISED when not

uintptr_t CoreSocket(int family, int type, int protocol);
int CoreFamily(uintptr_t s);  // 0 (and WSAENOTSOCK) when s is no socket
int CoreBind(uintptr_t s, const WinAddress& address);
int CoreConnect(uintptr_t s, const WinAddress& address);
int CoreListen(uintptr_t s, int backlog);
uintptr_t CoreAccept(uintptr_t s, WinAddress* peer);
int CoreSend(uintptr_t s, std::span<const uint8_t> data, int flags);
int CoreRecv(uintptr_t s, std::span<uint8_t> buffer, int flags);
int CoreSendTo(uintptr_t s, std::span<const uint8_t> data, int flags, const WinAddress& to);
int CoreRecvFrom(uintptr_t s, std::span<uint8_t> buffer, int flags, WinAddress* from);
// The three lists are replaced by the ready sockets. timeoutMs is machine time, -1 for none.
int CoreSelect(std::vector<uintptr_t>* read, std::vector<uintptr_t>* write, std::vector<uintptr_t>* except,
               long long timeoutMs);
int CoreSetNonBlocking(uintptr_t s, bool on);
int CoreBytesReadable(uintptr_t s, uint32_t* bytes);
int CoreSetOption(uintptr_t s, SocketOption option, int value);
int CoreGetOption(uintptr_t s, SocketOption option, int* value);
int CoreClose(uintptr_t s);
int CoreShutdown(uintptr_t s, int how);
int CoreLocalAddress(uintptr_t s, WinAddress* address);
int CorePeerAddress(uintptr_t s, WinAddress* address);
int CoreAsyncSelect(uintptr_t s, HWND window, UINT message, LONG events);

}  // namespace platform::ws2

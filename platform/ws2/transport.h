// The datagram moves shared by WinSock and the peers' endpoints: one place knows how an emulated
// IPv4 or IPX destination becomes carrier sends, and how a carrier datagram becomes a sender.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "ws2/network_map.h"

namespace platform::ws2 {

// Sends to an emulated IPv4 address (a broadcast goes to every carrier of the machine).
// Returns the length sent or -1 with errno. flags are send(2) flags.
ssize_t SendInet(int fd, const NetworkMap& map, uint32_t address, uint16_t port,
                 std::span<const uint8_t> data, int flags);

// Sends an IPX datagram from `from` (network and node; the socket is the fd's port).
// A datagram to a network the machine does not reach is dropped as IPX would: it counts as sent.
ssize_t SendIpx(int fd, const NetworkMap& map, const IpxAdapter& from, uint8_t packetType,
                const IpxAddress& to, std::span<const uint8_t> data, int flags);

struct Received {
  ssize_t length = -1;     // bytes copied, -1 with errno on failure
  size_t fullLength = 0;   // the datagram's length (more than length when cut)
  bool foreign = false;    // not an IPX datagram of the fabric: to be skipped
  uint32_t fromAddress = 0;  // IPv4: emulated sender
  uint16_t fromPort = 0;     // Windows port / IPX socket
  IpxAddress fromIpx;
  uint8_t packetType = 0;
};

// One recvmsg(2): the carrier sender mapped back, MSG_TRUNC telling the datagram's full size.
Received ReceiveInet(int fd, const NetworkMap& map, std::span<uint8_t> buffer, int flags);
Received ReceiveIpx(int fd, const NetworkMap& map, std::span<uint8_t> buffer, int flags);

// Binds fd to the carrier of an emulated address (or IPX node) at a Windows port.
bool BindInet(int fd, const NetworkMap& map, uint32_t address, uint16_t port);
bool BindIpx(int fd, const NetworkMap& map, const IpxNode& node, uint16_t socket);
// The Windows port a bound fd has.
uint16_t LocalWindowsPort(int fd, const NetworkMap& map);

}  // namespace platform::ws2

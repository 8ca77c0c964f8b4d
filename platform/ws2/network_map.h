// The machine's emulated network: which IPv4 hosts exist, which loopback address carries each,
// how well-known ports are shifted, and how IPX addresses ride on UDP. WinSock (the deliverables'
// side) and the emulators and tests (the peers' side) both go through this map, so a peer sees
// a deliverable's datagrams at the Windows addresses and ports, and the other way round.
//
// Addresses and ports here are in host byte order; "Windows" ports are the ones code asks for,
// "carrier" addresses and ports are the real loopback ones. See platform/ws2/README.md.
// Internal to libplatform.so (PLATFORM_INTERNAL), for emulators and tests.
#pragma once

#include <windef.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kernel32/machine.h"

namespace platform::ws2 {

using IpxNetwork = std::array<uint8_t, 4>;
using IpxNode = std::array<uint8_t, 6>;

struct IpxAddress {
  IpxNetwork network{};  // 0 means the local network
  IpxNode node{};        // FF x 6 is a broadcast
  uint16_t socket = 0;   // host byte order
};

struct IpxAdapter {
  IpxNetwork network{};
  IpxNode node{};
};

struct EmulatedHost {
  std::string name;
  uint32_t address = 0;
};

// The map of the process's machine, read from machine.ini [network]; it follows the machine when
// the settings are reloaded.
struct NetworkMap {
  uint32_t ownAddress = 0;   // the machine's own IPv4 address
  uint32_t netmask = 0;
  std::vector<EmulatedHost> hosts;
  int slot = 0;              // this machine's slot among the machines of the computer
  uint16_t portBase = 0;     // where the shifted ports start (the "port offset")
  uint8_t inetBlock = 0;     // second byte of the loopback addresses carrying IPv4 hosts
  uint8_t ipxBlock = 0;      // second byte of the loopback addresses carrying IPX nodes
  std::vector<IpxAdapter> ipxAdapters;  // at least one
  bool ipxInstalled = true;  // [network] ipx=0: the machine has no IPX protocol
};

// The map, loaded (and the machine's slot claimed and stored) on first use. Returns nullptr when
// the process has no machine or no slot is free.
PLATFORM_INTERNAL std::shared_ptr<const NetworkMap> CurrentNetworkMap();

// Strict dotted a.b.c.d (decimal) to host order; false for anything else.
PLATFORM_INTERNAL bool ParseDottedQuad(std::string_view text, uint32_t* address);
PLATFORM_INTERNAL std::string DottedQuad(uint32_t address);

// The host table: an emulated host by name (case-insensitive), "localhost", the computer name.
PLATFORM_INTERNAL std::optional<uint32_t> LookupHostName(const NetworkMap& map, std::string_view name);

// Ports: Windows <-> carrier. Ports below 1024 and the well-known 9100 and 19541 are shifted into
// the machine's own range; every other port stays as it is.
PLATFORM_INTERNAL uint16_t CarrierPort(const NetworkMap& map, uint16_t windowsPort);
PLATFORM_INTERNAL uint16_t WindowsPort(const NetworkMap& map, uint16_t carrierPort);
// A Windows port that lies in the machine's own shifted range would be taken for the port shifted
// there; such ports are refused (bind: in use, send: not available) so that the map stays one to one.
PLATFORM_INTERNAL bool PortUsable(const NetworkMap& map, uint16_t windowsPort);

// IPv4: emulated address <-> carrier loopback address. 0.0.0.0 and 127/8 are the machine itself.
PLATFORM_INTERNAL uint32_t InetCarrier(const NetworkMap& map, uint32_t emulated);
PLATFORM_INTERNAL uint32_t InetEmulated(const NetworkMap& map, uint32_t carrier);
// Remembers that this process spoke to `emulated`, so replies from its carrier map back to it
// even when it is not listed in the map.
PLATFORM_INTERNAL void NoteEmulatedAddress(const NetworkMap& map, uint32_t emulated);
// 255.255.255.255 or the broadcast address of the machine's subnet.
PLATFORM_INTERNAL bool IsBroadcast(const NetworkMap& map, uint32_t address);
// The carriers a broadcast reaches: the machine's own and each emulated host's.
PLATFORM_INTERNAL std::vector<uint32_t> InetBroadcastCarriers(const NetworkMap& map);

// IPX: node <-> carrier loopback address (the machine's adapters share its own carrier).
PLATFORM_INTERNAL uint32_t IpxCarrier(const NetworkMap& map, const IpxNode& node);
PLATFORM_INTERNAL bool IsIpxBroadcastNode(const IpxNode& node);
// The node an emulated IPv4 host has on IPX: 00 00 followed by its address.
PLATFORM_INTERNAL IpxNode IpxNodeOf(uint32_t address);
// Whether a datagram to `network` reaches this machine's network (0, or one of its adapters').
PLATFORM_INTERNAL bool IsLocalIpxNetwork(const NetworkMap& map, const IpxNetwork& network);
PLATFORM_INTERNAL std::vector<uint32_t> IpxBroadcastCarriers(const NetworkMap& map);

// IPX datagrams travel in UDP with this header before the data: a marker, the packet type and
// the sender's network and node (the sender's socket is its carrier port).
constexpr size_t kIpxHeaderSize = 12;
constexpr uint8_t kIpxMarker = 0x1F;

// A UDP or IPX endpoint of an emulated host, for peers (emulators) and tests. Not thread-safe;
// one owner. Time-outs are real milliseconds (callers scale machine time themselves).
class PLATFORM_INTERNAL UdpEndpoint {
 public:
  UdpEndpoint() = default;
  ~UdpEndpoint();
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  // Opens at emulated `address`:`port` (Windows port; 0 picks one). false if the address is in use.
  bool Open(uint32_t address, uint16_t port);
  // Sends to an emulated address; a broadcast address reaches every host of the machine.
  bool SendTo(uint32_t address, uint16_t port, std::span<const uint8_t> data);
  // Waits up to timeoutMs for a datagram; returns its length (cut to the buffer) or -1.
  int RecvFrom(std::span<uint8_t> buffer, uint32_t* fromAddress, uint16_t* fromPort, int timeoutMs);
  uint32_t Address() const { return address_; }
  uint16_t Port() const { return port_; }  // the Windows port
  int Fd() const { return fd_; }
  void Close();

 private:
  int fd_ = -1;
  uint32_t address_ = 0;
  uint16_t port_ = 0;
  std::shared_ptr<const NetworkMap> map_;
};

class PLATFORM_INTERNAL IpxEndpoint {
 public:
  IpxEndpoint() = default;
  ~IpxEndpoint();
  IpxEndpoint(const IpxEndpoint&) = delete;
  IpxEndpoint& operator=(const IpxEndpoint&) = delete;

  // Opens at `node` on the machine's network, at IPX `socket` (0 picks one).
  bool Open(const IpxNode& node, uint16_t socket);
  // Sends one datagram of packet type `packetType`; node FF x 6 reaches every node of the network.
  bool SendTo(const IpxAddress& to, uint8_t packetType, std::span<const uint8_t> data);
  // Waits up to timeoutMs; returns the data length (cut to the buffer) or -1.
  int RecvFrom(std::span<uint8_t> buffer, IpxAddress* from, uint8_t* packetType, int timeoutMs);
  IpxAddress Address() const { return address_; }
  int Fd() const { return fd_; }
  void Close();

 private:
  int fd_ = -1;
  IpxAddress address_;
  std::shared_ptr<const NetworkMap> map_;
};

class PLATFORM_INTERNAL TcpConnection {
 public:
  explicit TcpConnection(int fd, uint32_t peerAddress, uint16_t peerPort)
      : fd_(fd), peerAddress_(peerAddress), peerPort_(peerPort) {}
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Connects from emulated host `from` to `address`:`port`; nullptr when refused.
  static std::unique_ptr<TcpConnection> Connect(uint32_t from, uint32_t address, uint16_t port);
  bool SendAll(std::span<const uint8_t> data);
  // Waits up to timeoutMs; returns bytes read, 0 at the end of the stream, -1 on time-out/error.
  int Recv(std::span<uint8_t> buffer, int timeoutMs);
  uint32_t PeerAddress() const { return peerAddress_; }
  uint16_t PeerPort() const { return peerPort_; }
  int Fd() const { return fd_; }
  void Close();

 private:
  int fd_ = -1;
  uint32_t peerAddress_ = 0;
  uint16_t peerPort_ = 0;
};

class PLATFORM_INTERNAL TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  bool Open(uint32_t address, uint16_t port);
  // Waits up to timeoutMs for a connection; the peer is reported at its emulated address.
  std::unique_ptr<TcpConnection> Accept(int timeoutMs);
  uint16_t Port() const { return port_; }
  int Fd() const { return fd_; }
  void Close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::shared_ptr<const NetworkMap> map_;
};

}  // namespace platform::ws2

/*
 * Exercises IPX datagram sockets through the WinSock calls, with IpxEndpoint objects playing the
 * other machines on the network. The tests cover adapter queries, a broadcast search with its
 * replies, packet types, address checks and the errors for refused sockets. Endpoints are opened
 * before anything is sent to them, because a datagram with no receiver is simply lost. Socket
 * numbers are in network byte order inside SOCKADDR_IPX and in host order on the endpoint side, so
 * comparisons convert with ntohs.
 */
#include <cstring>
#include <string>
#include <vector>

#include "ws2_fixture.h"

namespace {

using namespace ws2_test;
using platform::ws2::IpxAddress;
using platform::ws2::IpxEndpoint;
using platform::ws2::IpxNodeOf;

// Host byte order; Ipx swaps it when it fills an address.
constexpr u_short kServerSocket = 0x4C55;

// The array references fix the lengths at 4 and 6 bytes, so a caller can't pass a shorter array to
// the copies.
SOCKADDR_IPX Ipx(const uint8_t (&net)[4], const uint8_t (&node)[6], u_short socketNumber) {
  SOCKADDR_IPX a{};
  a.sa_family = AF_IPX;
  std::memcpy(a.sa_netnum, net, 4);
  std::memcpy(a.sa_nodenum, node, 6);
  a.sa_socket = htons(socketNumber);
  return a;
}

class IpxTest : public NetworkTest {
 protected:
  // An IPX socket as the search code makes it: packet type 4, broadcast on, bound to "any"
  // with the 16-byte length of a sockaddr.
  SOCKET OpenSearchSocket() {
    SOCKET s = Open(AF_IPX, SOCK_DGRAM, NSPROTO_IPX + 4);
    BOOL on = TRUE;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&on), sizeof on), 0);
    // All zero apart from the family: no network, node or socket number is chosen, so bind has to
    // assign the socket number.
    char any[16] = {};
    // Sets the low byte of the two-byte family field, which comes first in little-endian order.
    any[0] = AF_IPX;
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(any), sizeof any), 0) << WSAGetLastError();
    return s;
  }
};

TEST_F(IpxTest, AdaptersComeFromTheMachineSettings) {
  // The comma separates networks, and each gives one adapter, so this machine has two. The single
  // node setting serves both.
  Configure([](platform::MachineSettings& s) {
    s.raw["network"]["ipxnetwork"] = "0000ABCD,00001234";
    s.raw["network"]["ipxnode"] = "00:11:22:33:44:55";
  });
  SOCKET s = OpenSearchSocket();
  int count = 0;
  int len = sizeof count;
  ASSERT_EQ(getsockopt(s, NSPROTO_IPX, IPX_MAX_ADAPTER_NUM, reinterpret_cast<char*>(&count), &len), 0);
  EXPECT_EQ(count, 2);
  struct Case {
    int adapter;
    std::vector<uint8_t> network;
  };
  // The hex text maps to bytes from left to right: "0000ABCD" becomes 00 00 AB CD.
  const Case kCases[] = {{0, {0x00, 0x00, 0xAB, 0xCD}}, {1, {0x00, 0x00, 0x12, 0x34}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.adapter);
    IPX_ADDRESS_DATA data{};
    // The adapter number is the input; getsockopt fills in the other fields of the same structure.
    data.adapternum = c.adapter;
    // Set again for each call, because getsockopt takes the buffer size in len and may write the
    // result's size back.
    len = sizeof data;
    ASSERT_EQ(getsockopt(s, NSPROTO_IPX, IPX_ADDRESS, reinterpret_cast<char*>(&data), &len), 0);
    EXPECT_EQ(testing_support::Hex(data.netnum, 4), testing_support::Hex(c.network));
    EXPECT_EQ(data.nodenum[0], 0x00);
    EXPECT_EQ(data.nodenum[4], 0x44);
    EXPECT_GT(data.maxpkt, 546);
  }
  IPX_ADDRESS_DATA data{};
  // Adapters count from 0, so with two of them 2 is the first number past the end.
  data.adapternum = 2;
  len = sizeof data;
  EXPECT_EQ(getsockopt(s, NSPROTO_IPX, IPX_ADDRESS, reinterpret_cast<char*>(&data), &len), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  // IPX options on an IPv4 socket do not exist.
  SOCKET udp = Open(AF_INET, SOCK_DGRAM, 0);
  len = sizeof count;
  EXPECT_EQ(getsockopt(udp, NSPROTO_IPX, IPX_MAX_ADAPTER_NUM, reinterpret_cast<char*>(&count), &len), SOCKET_ERROR);
}

TEST_F(IpxTest, BroadcastSearchReachesEveryServerAndRepliesCarryTheirAddress) {
  IpxEndpoint a, b;
  ASSERT_TRUE(a.Open(IpxNodeOf(kHostA), kServerSocket));
  ASSERT_TRUE(b.Open(IpxNodeOf(kHostB), kServerSocket));
  SOCKET s = OpenSearchSocket();
  // Keeps the address the socket was given, to be compared with the sender address the servers
  // see.
  SOCKADDR_IPX local{};
  int len = sizeof local;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&local), &len), 0);
  EXPECT_EQ(len, 14);
  EXPECT_NE(local.sa_socket, 0);

  // Network zero stands for the local network in IPX, so the sender needn't know its number.
  const uint8_t kLocalNet[4] = {0, 0, 0, 0};
  const uint8_t kAllNodes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  SOCKADDR_IPX to = Ipx(kLocalNet, kAllNodes, kServerSocket);
  // 14 is the size of SOCKADDR_IPX: 2 bytes of family, 4 of network, 6 of node and 2 of socket.
  ASSERT_EQ(sendto(s, "search", 6, 0, reinterpret_cast<sockaddr*>(&to), 14), 6);

  for (IpxEndpoint* server : {&a, &b}) {
    uint8_t buf[32];
    IpxAddress from;
    uint8_t type = 0;
    ASSERT_EQ(server->RecvFrom(buf, &from, &type, 5000), 6);
    EXPECT_EQ(type, 4);  // NSPROTO_IPX + 4
    EXPECT_EQ(testing_support::Hex(from.node.data(), 6), testing_support::Hex(local.sa_nodenum, 6));
    EXPECT_EQ(testing_support::Hex(from.network.data(), 4), testing_support::Hex(local.sa_netnum, 4));
    EXPECT_EQ(from.socket, ntohs(local.sa_socket));
    // Answers to the address just received, so the reply only gets back if that address is
    // complete and usable.
    ASSERT_TRUE(server->SendTo(from, 4, Bytes(server == &a ? "reply-a" : "reply-b")));
  }
  for (int i = 0; i < 2; ++i) {
    char buf[32];
    SOCKADDR_IPX sender{};
    int senderLen = sizeof sender;
    // Built afresh on each pass, since select overwrites the set with the ready sockets.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    // Bounds the wait at 20 seconds, so a lost reply fails the test instead of hanging it in
    // recvfrom.
    timeval wait{20, 0};
    ASSERT_EQ(select(0, &readable, nullptr, nullptr, &wait), 1);
    int n = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sender), &senderLen);
    ASSERT_EQ(n, 7);
    EXPECT_EQ(senderLen, 14);
    EXPECT_EQ(sender.sa_family, AF_IPX);
    EXPECT_EQ(ntohs(sender.sa_socket), kServerSocket);
    // The replies may come in either order, so the text decides which node the sender must have.
    platform::ws2::IpxNode expected = IpxNodeOf(std::string(buf, n) == "reply-a" ? kHostA : kHostB);
    EXPECT_EQ(testing_support::Hex(sender.sa_nodenum, 6), testing_support::Hex(expected.data(), 6));
  }
}

TEST_F(IpxTest, UnicastKeepsThePacketTypeAndBroadcastNeedsSoBroadcast) {
  IpxEndpoint a;
  ASSERT_TRUE(a.Open(IpxNodeOf(kHostA), kServerSocket));
  // Opened without the fixture's helper, so that SO_BROADCAST stays off for the check further
  // down. The protocol carries no packet type offset; IPX_PTYPE sets the type instead.
  SOCKET s = Open(AF_IPX, SOCK_DGRAM, NSPROTO_IPX);
  int type = 17;
  ASSERT_EQ(setsockopt(s, NSPROTO_IPX, IPX_PTYPE, reinterpret_cast<char*>(&type), sizeof type), 0);
  const uint8_t kNet[4] = {0, 0, 0, 1};  // the machine's own network by number
  platform::ws2::IpxNode node = IpxNodeOf(kHostA);
  uint8_t nodeBytes[6];
  std::memcpy(nodeBytes, node.data(), 6);
  SOCKADDR_IPX to = Ipx(kNet, nodeBytes, kServerSocket);
  ASSERT_EQ(sendto(s, "job", 3, 0, reinterpret_cast<sockaddr*>(&to), 14), 3);
  uint8_t buf[8];
  uint8_t got = 0;
  ASSERT_EQ(a.RecvFrom(buf, nullptr, &got, 5000), 3);
  EXPECT_EQ(got, 17);

  const uint8_t kAllNodes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  SOCKADDR_IPX all = Ipx(kNet, kAllNodes, kServerSocket);
  // The same network and socket number as the send that worked; only the all-ones node makes it a
  // broadcast and gets it refused.
  EXPECT_EQ(sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&all), 14), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEACCES);
  // An address shorter than SOCKADDR_IPX is refused.
  EXPECT_EQ(sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), 12), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
  // A network the machine does not reach swallows the datagram, as a router without a route.
  const uint8_t kFarNet[4] = {0x12, 0x34, 0x56, 0x78};
  SOCKADDR_IPX far = Ipx(kFarNet, nodeBytes, kServerSocket);
  // The sender still gets the full count of 3, so the loss shows only on the receiving side.
  EXPECT_EQ(sendto(s, "far", 3, 0, reinterpret_cast<sockaddr*>(&far), 14), 3);
  EXPECT_EQ(a.RecvFrom(buf, nullptr, nullptr, 0), -1);
}

// Each call breaks one rule and expects its own error: a stream type, a protocol below the
// NSPROTO_IPX range, then an unsupported family.
TEST_F(IpxTest, SocketNeedsTheIpxProtocolRange) {
  EXPECT_EQ(socket(AF_IPX, SOCK_STREAM, NSPROTO_IPX), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAESOCKTNOSUPPORT);
  EXPECT_EQ(socket(AF_IPX, SOCK_DGRAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEPROTONOSUPPORT);
  EXPECT_EQ(socket(17, SOCK_DGRAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
}

// With IPX switched off, a request that is otherwise valid fails with the same error as an unknown
// family, so callers can take it as "no IPX here" and go on with UDP.
TEST_F(IpxTest, AMachineWithoutIpxRefusesTheFamilyAndKeepsUdp) {
  Configure([](platform::MachineSettings& s) { s.raw["network"]["ipx"] = "0"; });
  EXPECT_EQ(socket(AF_IPX, SOCK_DGRAM, NSPROTO_IPX + 4), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
  EXPECT_NE(Open(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
}

}  // namespace

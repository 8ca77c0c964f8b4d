/*
 * Checks how peer addresses are parsed and shown, how datagram sockets send, receive and report
 * errors, and how WinSock error codes become names. The fixture gives the machine an address and
 * the host name ns5000a, then starts WinSock for the sockets. An address is built first and handed
 * to a socket as its peer or its local address; the loopback test exchanges datagrams between two
 * such sockets. The error names are also tested without the fixture.
 */
#include "sock_addr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/machine_fixture.h"

namespace {

class SockAddrTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Configure([](platform::MachineSettings& s) {
      auto& n = s.raw["network"];
      n["address"] = "192.168.1.10";
      n["netmask"] = "255.255.255.0";
      n["ns5000a"] = "192.168.1.50";
      s.timeScale = 20;
    });
    ASSERT_TRUE(StartupWinsock());
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: WinSock is closed while the machine set up by the base
    // class still stands.
    CleanupWinsock();
    MachineTest::TearDown();
  }
};

TEST_F(SockAddrTest, BroadcastPeerSwitchesBroadcastOn) {
  CSockAddr b(AF_INET, 0xFFFFFFFF, 19541);
  EXPECT_STREQ(b.Text(), "255.255.255.255");
  EXPECT_EQ(b.Port(), 19541);
  EXPECT_TRUE(b.IsBroadcast());
  CDgramSocket s(SOCK_DGRAM, &b, nullptr);
  ASSERT_TRUE(s.IsOpen());
  int on = 0;
  int length = sizeof on;
  ASSERT_EQ(getsockopt(s.Handle(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&on), &length), 0);
  EXPECT_NE(on, 0);

  CSockAddr one(AF_INET, 0xC0A80132, 19541);
  CDgramSocket t(SOCK_DGRAM, &one, nullptr);
  // Preset to 1, so the 0 expected below must come from the socket.
  on = 1;
  ASSERT_EQ(getsockopt(t.Handle(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&on), &length), 0);
  EXPECT_EQ(on, 0);
}

TEST_F(SockAddrTest, TextForms) {
  CSockAddr ipx(AF_IPX, 0, 0x4C55);
  ASSERT_TRUE(ipx.SetFromText("0000ABCD:0A1B2C3D4E5F"));
  const uint8_t net[4] = {0x00, 0x00, 0xAB, 0xCD};
  const uint8_t node[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  EXPECT_EQ(std::memcmp(ipx.IpxNetwork(), net, 4), 0);
  EXPECT_EQ(std::memcmp(ipx.IpxNode(), node, 6), 0);
  EXPECT_STREQ(ipx.Text(), "0000ABCD:0A1B2C3D4E5F");  // the text as given stands for it
  CSockAddr copy(ipx);
  // A copy builds its text from the bytes, in lower case, instead of taking over the text as
  // given.
  EXPECT_STREQ(copy.Text(), "0000abcd:0a1b2c3d4e5f");
  // The network needs its eight digits, and a failed parse also makes an address invalid that was
  // valid before.
  EXPECT_FALSE(copy.SetFromText("ABCD:0A1B2C3D4E5F"));
  EXPECT_FALSE(copy.IsValid());

  CSockAddr ipxBroadcast(AF_IPX, 0xFF, 0x4C55);
  EXPECT_TRUE(ipxBroadcast.IsBroadcast());
  EXPECT_STREQ(ipxBroadcast.Text(), "00000000:ffffffffffff");

  CSockAddr a(AF_INET, 0, 19541);
  ASSERT_TRUE(a.SetFromText("ns5000a"));
  EXPECT_EQ(a.Address(), 0xC0A80132u);
  // The text sets only the address; the port stays as the constructor set it.
  EXPECT_EQ(a.Port(), 19541);
  ASSERT_TRUE(a.SetFromText("localhost"));
  EXPECT_EQ(a.Address(), 0x7F000001u);
  ASSERT_TRUE(a.SetFromText("10.1.2.3"));
  EXPECT_EQ(a.Address(), 0x0A010203u);
  // An unknown name is an error, never the broadcast address.
  EXPECT_FALSE(a.SetFromText("no-such-server"));
  EXPECT_FALSE(a.IsValid());
  EXPECT_FALSE(a.IsBroadcast());
  EXPECT_FALSE(a.SetFromText("10.1.2.300"));
  CDgramSocket s(SOCK_DGRAM, &a, nullptr);
  EXPECT_EQ(s.SendTo("x", 1, 0), -1);
}

TEST_F(SockAddrTest, DatagramsOnLoopback) {
  CSockAddr any(AF_INET, 0, 0);
  CSockAddr serverAt(AF_INET, 0, 19541);
  CDgramSocket server(SOCK_DGRAM, nullptr, &serverAt);
  ASSERT_TRUE(server.IsOpen());
  CSockAddr peer(AF_INET, 0x7F000001, 19541);
  CDgramSocket client(SOCK_DGRAM, &peer, &any);
  ASSERT_TRUE(client.IsOpen());

  // Starts as true, so that the timeout has to set it to false.
  bool readable = true;
  EXPECT_FALSE(server.WaitReadable(&readable, nullptr, nullptr, 100));
  EXPECT_FALSE(readable);
  u_long nonBlocking = 1;
  ASSERT_EQ(ioctlsocket(server.Handle(), FIONBIO, &nonBlocking), 0);
  char buffer[8];
  // 0 stands for nothing waiting on a non-blocking socket and is not kept as an error, which is
  // why the server still has no error name at the end.
  EXPECT_EQ(server.RecvFrom(buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(server.LastError(), 0);

  EXPECT_EQ(client.SendTo("hello", 5, 0), 5);
  ASSERT_TRUE(server.WaitReadable(nullptr, nullptr, nullptr, 5000));
  CSockAddr sender;
  ASSERT_EQ(server.RecvFrom(buffer, sizeof buffer, 0, &sender), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_NE(sender.Port(), 0);

  // Larger than the buffer: WinSock's WSAEMSGSIZE, not a silent cut.
  std::string big(100, 'b');
  // The server was built without a peer, so it answers to the address RecvFrom filled in.
  EXPECT_EQ(server.SendTo(big.data(), static_cast<int>(big.size()), 0, &sender), 100);
  ASSERT_TRUE(client.WaitReadable(nullptr, nullptr, nullptr, 5000));
  EXPECT_EQ(client.RecvFrom(buffer, sizeof buffer, 0), -1);
  EXPECT_EQ(client.LastError(), WSAEMSGSIZE);
  // Code 0 names the socket's own last error; any other code names itself.
  char name[32];
  EXPECT_EQ(client.ErrorName(0, name, sizeof name), 20u);
  EXPECT_STREQ(name, "WSAEMSGSIZE         ");
  EXPECT_EQ(client.ErrorName(WSAECONNRESET, name, sizeof name), 20u);
  EXPECT_STREQ(name, "WSAECONNRESET       ");
  EXPECT_EQ(server.ErrorName(0, name, sizeof name), 0u);  // no error yet: an empty text
  EXPECT_STREQ(name, "");
}

TEST(WinsockErrorNames, PaddedToTwentyOrEmpty) {
  char out[32];
  // The result counts the padding but not the ending zero: 14 letters and 6 spaces. An unknown
  // code gives 0 and an empty text.
  EXPECT_EQ(WinsockErrorName(WSAEWOULDBLOCK, out, sizeof out), 20u);
  EXPECT_STREQ(out, "WSAEWOULDBLOCK      ");
  EXPECT_EQ(WinsockErrorName(WSANO_DATA, out, sizeof out), 20u);
  EXPECT_STREQ(out, "WSANO_DATA          ");
  EXPECT_EQ(WinsockErrorName(12345, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
}

}  // namespace

/*
 * Exercises the WinSock calls from the Windows program's side, while UdpEndpoint, TcpListener and
 * TcpConnection play the emulated hosts at the other end. Traffic between the two passes through
 * the current network map, so the tests compare addresses and ports as both ends see them. Tests
 * that need WinSock unstarted use the bare fixture; the others get a started WinSock and a socket
 * list that is closed in TearDown. Error codes are read directly after the failing call, since a
 * later call may replace them.
 */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel32/faults.h"
#include "tools/machine_admin.h"
#include "ws2_fixture.h"

namespace {

using namespace ws2_test;
using platform::ws2::TcpConnection;
using platform::ws2::TcpListener;
using platform::ws2::UdpEndpoint;

// Provides a machine but no WSAStartup, so a test can see how calls fail before the first start
// and can count starts and cleanups itself.
class StartupTest : public testing_support::MachineTest {};

// Runs in stages that depend on the start count. Each stage brings the count back to zero before
// the next, since a leftover start would keep sockets open and hide the WSANOTINITIALISED and
// WSAENOTSOCK results.
TEST_F(StartupTest, VersionsAreNegotiatedAndCallsNeedStartup) {
  EXPECT_EQ(socket(AF_INET, SOCK_DGRAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(gethostbyname("localhost"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

  struct Case {
    WORD requested;
    int result;
    WORD version;
  };
  // A request above 2.2 succeeds and is lowered to 2.2, as 3.1 shows. One below 1.1 is refused,
  // yet the structure is still filled in, which is why the version checks below run for failed
  // starts as well.
  const Case kCases[] = {
      {MAKEWORD(1, 1), 0, MAKEWORD(1, 1)},
      {MAKEWORD(2, 2), 0, MAKEWORD(2, 2)},
      {MAKEWORD(2, 0), 0, MAKEWORD(2, 0)},
      {MAKEWORD(3, 1), 0, MAKEWORD(2, 2)},
      {MAKEWORD(1, 0), WSAVERNOTSUPPORTED, MAKEWORD(2, 2)},
      {MAKEWORD(0, 9), WSAVERNOTSUPPORTED, MAKEWORD(2, 2)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.requested);
    WSADATA data;
    EXPECT_EQ(WSAStartup(c.requested, &data), c.result);
    EXPECT_EQ(data.wVersion, c.version);
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    // A refused start is not counted, so a cleanup after it would itself fail.
    if (c.result == 0) {
      EXPECT_EQ(WSACleanup(), 0);
    }
  }
  // WSAStartup hands back its error code as the result, so WSAGetLastError is not consulted.
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), nullptr), WSAEFAULT);

  // Two starts need two cleanups; the last one closes what is open.
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(WSACleanup(), 0);
  u_long n = 0;
  // The first cleanup lowers the count from 2 to 1, so the socket must still work; the second
  // reaches 0 and closes it.
  EXPECT_EQ(ioctlsocket(s, FIONREAD, &n), 0);
  EXPECT_EQ(WSACleanup(), 0);
  // WinSock is started again before the old handle is tried. Without this the call would fail with
  // WSANOTINITIALISED and say nothing about whether the socket was closed.
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(ioctlsocket(s, FIONREAD, &n), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(WSACleanup(), 0);

  // WSAGetLastError is the thread's last error.
  SetLastError(1234);
  // Both names read one value, so an error set through either API is visible through the other.
  EXPECT_EQ(WSAGetLastError(), 1234);
  WSASetLastError(WSAEWOULDBLOCK);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSAEWOULDBLOCK));
}

// A Windows fd_set is a count followed by an array of handles, not a bitmap indexed by descriptor.
// Handle values may therefore exceed FD_SETSIZE, and order and duplicates matter.
TEST(WinsockHeaders, FdSetMacrosBehaveAsWindowsDefinesThem) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(5, &set);
  FD_SET(7, &set);
  FD_SET(5, &set);  // once only
  FD_SET(9, &set);
  EXPECT_EQ(set.fd_count, 3u);
  // Removal closes the gap: {5, 7, 9} becomes {5, 9}, with 9 moving from index 2 to index 1.
  FD_CLR(7, &set);  // the others keep their order
  ASSERT_EQ(set.fd_count, 2u);
  EXPECT_EQ(set.fd_array[0], 5u);
  EXPECT_EQ(set.fd_array[1], 9u);
  EXPECT_TRUE(FD_ISSET(9, &set));
  EXPECT_FALSE(FD_ISSET(7, &set));
  FD_ZERO(&set);
  // Offers FD_SETSIZE + 5 different handles; the last five must be dropped without writing past
  // the array.
  for (SOCKET s = 100; s < 100 + FD_SETSIZE + 5; ++s) FD_SET(s, &set);
  EXPECT_EQ(set.fd_count, static_cast<u_int>(FD_SETSIZE));  // a full set stays full
  EXPECT_EQ(htons(0x1234), 0x3412);
  EXPECT_EQ(ntohl(htonl(0x01020304u)), 0x01020304u);
  // On 64-bit Unix systems unsigned long has 8 bytes, so u_long must be a 32-bit type for
  // addresses and ioctlsocket values to keep their Windows size.
  EXPECT_EQ(sizeof(u_long), 4u);
}

TEST(WinsockText, InetAddrReadsTheDottedFormsAsWindowsDoes) {
  struct Case {
    const char* text;
    uint32_t hostOrder;
  };
  // Values are in host order. The last part fills the bytes that remain: in "128.10.300" the 300
  // is 0x012C and takes two bytes, giving 0x800A012C. In "10.16777216" the last part is 2^24, one
  // more than 24 bits hold, and "4294967296" is 2^32, one more than 32 bits hold.
  const Case kCases[] = {
      {"192.168.1.50", 0xC0A80132},
      {"4.3.2.16", 0x04030210},
      {"004.003.002.020", 0x04030210},   // octal parts
      {"0x4.0x3.0x2.0x10", 0x04030210},  // hex parts
      {"4.003.002.0x10", 0x04030210},    // mixed
      {"10.1", 0x0A000001},              // a.b: b fills 24 bits
      {"128.10.300", 0x800A012C},        // a.b.c: c fills 16 bits
      {"3232235826", 0xC0A80132},        // a alone
      {"0", 0},
      {"1.2.3.4 trailing", 0x01020304},  // the text ends at white space
      {" ", 0},
      {"255.255.255.255", INADDR_NONE},
      {"256.1.1.1", INADDR_NONE},
      {"1.2.3.4.5", INADDR_NONE},
      {"1.2.3.", INADDR_NONE},
      {"1..2.3", INADDR_NONE},
      {"1.2.3.4x", INADDR_NONE},
      {"08.1.1.1", INADDR_NONE},  // 8 is no octal digit
      {"0x", INADDR_NONE},
      {"4294967296", INADDR_NONE},
      {"hosta", INADDR_NONE},
      {"10.16777216", INADDR_NONE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    u_long got = inet_addr(c.text);
    EXPECT_EQ(got, c.hostOrder == INADDR_NONE ? INADDR_NONE : htonl(c.hostOrder));
  }
  EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
  in_addr a;
  a.s_addr = htonl(0xC0A80132);
  EXPECT_STREQ(inet_ntoa(a), "192.168.1.50");
  // All ones read the same in either byte order, so no htonl is needed here.
  a.s_addr = INADDR_BROADCAST;
  EXPECT_STREQ(inet_ntoa(a), "255.255.255.255");
}

// The version is changed between two calls in one process, so inet_addr has to follow the current
// setting and not one remembered from the first call. WinSock is not started here, and inet_addr
// works without it.
TEST_F(StartupTest, InetAddrOfEmptyTextFollowsTheWindowsVersion) {
  Configure([](platform::MachineSettings& s) { s.version = platform::WindowsVersion::Xp; });
  EXPECT_EQ(inet_addr(""), INADDR_ANY);
  Configure([](platform::MachineSettings& s) { s.version = platform::WindowsVersion::Vista; });
  EXPECT_EQ(inet_addr(""), INADDR_NONE);
}

TEST_F(NetworkTest, HostTableAnswersAndUnknownNamesFail) {
  struct Case {
    const char* name;
    uint32_t address;
  };
  const Case kCases[] = {
      {"hosta", kHostA}, {"HOSTB", kHostB}, {"localhost", 0x7F000001}, {"LABELPC", kOwn},
      {"labelpc", kOwn},   {"10.0.0.7", 0x0A000007},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    hostent* h = gethostbyname(c.name);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, AF_INET);
    EXPECT_EQ(h->h_length, 4);
    in_addr a;
    // h_addr is a char pointer to four bytes in network order, so they are copied out before ntohl
    // instead of being read through a cast pointer.
    std::memcpy(&a, h->h_addr, 4);
    EXPECT_EQ(ntohl(a.s_addr), c.address);
    EXPECT_EQ(h->h_addr_list[1], nullptr);
  }
  for (const char* unknown : {"www.example.com", "hostc", "printserver"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(gethostbyname(unknown), nullptr);
    EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  }
  char name[64];
  ASSERT_EQ(gethostname(name, sizeof name), 0);
  EXPECT_STREQ(name, "LABELPC");
  EXPECT_EQ(gethostname(name, 7), SOCKET_ERROR);  // no room for the terminator
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

  servent* printer = getservbyname("printer", "tcp");
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(ntohs(static_cast<u_short>(printer->s_port)), 515);
  EXPECT_STREQ(printer->s_proto, "tcp");
  // The protocol is part of the key: the same service name with "udp" finds nothing, and the error
  // is WSANO_DATA, unlike the WSAHOST_NOT_FOUND of host lookups.
  EXPECT_EQ(getservbyname("printer", "udp"), nullptr);
  EXPECT_EQ(WSAGetLastError(), WSANO_DATA);
  in_addr a;
  a.s_addr = htonl(kHostA);
  hostent* back = gethostbyaddr(reinterpret_cast<const char*>(&a), 4, AF_INET);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back->h_name, "hosta");
}

TEST_F(NetworkTest, UdpRoundTripThroughTheMap) {
  UdpEndpoint server;
  ASSERT_TRUE(server.Open(kHostA, 19541));
  EXPECT_EQ(server.Port(), 19541);

  SOCKET s = Open(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any = Inet(INADDR_ANY, 0);
  // Port 0 lets the system choose. getsockname must then report the chosen port as a Windows port,
  // and the address as INADDR_ANY, not as the loopback carrier behind it.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  sockaddr_in local{};
  int len = sizeof local;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&local), &len), 0);
  EXPECT_EQ(local.sin_addr.s_addr, INADDR_ANY);
  ASSERT_NE(local.sin_port, 0);

  sockaddr_in to = Inet(kHostA, 19541);
  ASSERT_EQ(sendto(s, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
  uint8_t buf[64];
  uint32_t from = 0;
  uint16_t fromPort = 0;
  ASSERT_EQ(server.RecvFrom(buf, &from, &fromPort, 5000), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "ping");
  EXPECT_EQ(from, kOwn);  // the peer sees the machine's own address and the Windows port
  EXPECT_EQ(fromPort, ntohs(local.sin_port));

  // The reply goes to exactly the address and port that the server was shown, so the translated
  // pair must lead back to the socket.
  ASSERT_TRUE(server.SendTo(from, fromPort, Bytes("pong!")));
  char reply[64];
  sockaddr_in sender{};
  int senderLen = sizeof sender;
  ASSERT_EQ(recvfrom(s, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&sender), &senderLen), 5);
  EXPECT_EQ(std::string(reply, 5), "pong!");
  EXPECT_EQ(senderLen, static_cast<int>(sizeof(sockaddr_in)));
  EXPECT_EQ(ntohl(sender.sin_addr.s_addr), kHostA);
  EXPECT_EQ(ntohs(sender.sin_port), 19541);
}

TEST_F(NetworkTest, EachEmulatedHostIsAddressedOnItsOwnAndMayReplyFromAnother) {
  UdpEndpoint a, b;
  ASSERT_TRUE(a.Open(kHostA, 19541));
  // Both opens can succeed only because the two hosts have different carriers; on a shared address
  // the second would collide with the first.
  ASSERT_TRUE(b.Open(kHostB, 19541));  // same port, another host

  // The socket stays unconnected. A connected datagram socket would accept data from its one peer
  // and drop the answer that comes from the other host.
  SOCKET s = Open(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in toB = Inet(kHostB, 19541);
  ASSERT_EQ(sendto(s, "to-b", 4, 0, reinterpret_cast<sockaddr*>(&toB), sizeof toB), 4);
  uint8_t buf[16];
  uint32_t from = 0;
  uint16_t fromPort = 0;
  ASSERT_EQ(b.RecvFrom(buf, &from, &fromPort, 5000), 4);
  // Checked after B has received the datagram, so a copy sent to A as well would have had its
  // chance to arrive.
  EXPECT_EQ(a.RecvFrom(buf, nullptr, nullptr, 0), -1);  // nothing reached the other host

  // The request went to B; the answer comes from A.
  ASSERT_TRUE(a.SendTo(from, fromPort, Bytes("from-a")));
  char reply[16];
  sockaddr_in sender{};
  int senderLen = sizeof sender;
  ASSERT_EQ(recvfrom(s, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&sender), &senderLen), 6);
  EXPECT_EQ(ntohl(sender.sin_addr.s_addr), kHostA);
}

TEST_F(NetworkTest, BroadcastReachesEveryHostOnlyWithSoBroadcast) {
  UdpEndpoint a, b;
  ASSERT_TRUE(a.Open(kHostA, 19541));
  ASSERT_TRUE(b.Open(kHostB, 19541));
  SOCKET s = Open(AF_INET, SOCK_DGRAM, 0);

  // Covers the limited broadcast and the subnet's own, 192.168.1.255. Both need the option, so a
  // plain sendto fails with WSAEACCES in each pass.
  for (uint32_t broadcast : {0xFFFFFFFFu, 0xC0A801FFu}) {
    SCOPED_TRACE(broadcast);
    sockaddr_in to = Inet(broadcast, 19541);
    EXPECT_EQ(sendto(s, "who", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEACCES);
  }
  BOOL on = TRUE;
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&on), sizeof on), 0);
  BOOL got = FALSE;
  int gotLen = sizeof got;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&got), &gotLen), 0);
  EXPECT_TRUE(got);

  for (uint32_t broadcast : {0xFFFFFFFFu, 0xC0A801FFu}) {
    SCOPED_TRACE(broadcast);
    sockaddr_in to = Inet(broadcast, 19541);
    // The result is the length of the datagram, 3, and not the total over the receivers.
    ASSERT_EQ(sendto(s, "who", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);
    uint8_t buf[16];
    uint32_t from = 0;
    // Both hosts are read in each pass. An unread copy would otherwise satisfy the second pass
    // even if its broadcast had gone nowhere.
    EXPECT_EQ(a.RecvFrom(buf, &from, nullptr, 5000), 3);
    EXPECT_EQ(from, kOwn);
    EXPECT_EQ(b.RecvFrom(buf, &from, nullptr, 5000), 3);
  }
}

TEST_F(NetworkTest, WellKnownPortsAreShiftedAndReportedUnshifted) {
  UdpEndpoint discard;
  ASSERT_TRUE(discard.Open(kHostA, 9));
  EXPECT_EQ(discard.Port(), 9);

  SOCKET s = Open(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in lpr = Inet(INADDR_ANY, 721);  // a privileged port, no root needed
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&lpr), sizeof lpr), 0);
  sockaddr_in local{};
  int len = sizeof local;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&local), &len), 0);
  EXPECT_EQ(ntohs(local.sin_port), 721);

  sockaddr_in to = Inet(kHostA, 9);
  // Both ends use shifted ports here: 9 as the destination and 721 as the source. The receiver
  // must still see 721, because the source port is mapped back before it is reported.
  ASSERT_EQ(sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
  uint8_t buf[4];
  uint16_t fromPort = 0;
  ASSERT_EQ(discard.RecvFrom(buf, nullptr, &fromPort, 5000), 1);
  EXPECT_EQ(fromPort, 721);

  // The offset is the machine's, stored for every process of it.
  auto map = platform::ws2::CurrentNetworkMap();
  ASSERT_NE(map, nullptr);
  EXPECT_GE(map->portBase, 1024);
  // The carrier is the offset plus the Windows port: with a portBase of 20000, port 721 would
  // travel as 20721.
  EXPECT_EQ(platform::ws2::CarrierPort(*map, 721), map->portBase + 721);
  std::ifstream ini(Root() / "machine.ini");
  std::stringstream text;
  text << ini.rdbuf();
  // The offset must be found in machine.ini, since a process that used a different one would look
  // for the same Windows port at another carrier.
  EXPECT_NE(text.str().find("portoffset=" + std::to_string(map->portBase)), std::string::npos);

  // A second socket on the same Windows port is refused as on Windows.
  SOCKET t = Open(AF_INET, SOCK_DGRAM, 0);
  // The failed bind leaves t unbound, so the same socket can be used for the next refusal.
  EXPECT_EQ(bind(t, reinterpret_cast<sockaddr*>(&lpr), sizeof lpr), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  // Only the machine's own addresses can be bound.
  sockaddr_in other = Inet(kHostA, 0);
  // Port 0 rules out a port conflict, so the address alone causes this error.
  EXPECT_EQ(bind(t, reinterpret_cast<sockaddr*>(&other), sizeof other), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
}

TEST_F(NetworkTest, SelectWaitsWithTimeOutAndFionreadCountsTheDatagram) {
  Configure([](platform::MachineSettings& s) { s.timeScale = 10; });
  SOCKET s = Open(AF_INET, SOCK_DGRAM, 0);
  // 1555 lies below every machine's shifted-port range, so no slot refuses it.
  sockaddr_in any = Inet(INADDR_ANY, 1555);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);

  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval wait{0, 300000};  // 300 ms of machine time
  // Windows ignores the first argument of select, so 0 is passed throughout. A timeout returns 0
  // and empties the set, which is why the socket has to be added again before the next wait.
  EXPECT_EQ(select(0, &readable, nullptr, nullptr, &wait), 0);
  EXPECT_EQ(readable.fd_count, 0u);

  UdpEndpoint peer;
  ASSERT_TRUE(peer.Open(kHostA, 0));
  ASSERT_TRUE(peer.SendTo(kOwn, 1555, Bytes("12345")));
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  fd_set writable;
  FD_ZERO(&writable);
  timeval longWait{100, 0};
  ASSERT_EQ(select(0, &readable, nullptr, nullptr, &longWait), 1);
  EXPECT_TRUE(FD_ISSET(s, &readable));
  u_long waiting = 0;
  ASSERT_EQ(ioctlsocket(s, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 5u);

  // A POSIX select without sets simply sleeps for the timeout; the Windows one must fail at once.
  EXPECT_EQ(select(0, nullptr, nullptr, nullptr, &wait), SOCKET_ERROR);  // nothing to wait for
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  fd_set bogus;
  FD_ZERO(&bogus);
  FD_SET(static_cast<SOCKET>(999999), &bogus);
  EXPECT_EQ(select(0, &bogus, nullptr, nullptr, &wait), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

  // A blocking receive with SO_RCVTIMEO ends with WSAETIMEDOUT; the option keeps machine time.
  char buf[16];
  // Takes the waiting datagram out first. Otherwise the later recv would return its 5 bytes and
  // never reach the timeout.
  ASSERT_EQ(recv(s, buf, sizeof buf, 0), 5);
  // Windows takes this timeout as a DWORD in milliseconds, where POSIX takes a timeval. It must
  // read back as 500, unaffected by the time scale of 10.
  DWORD timeout = 500;
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&timeout), sizeof timeout), 0);
  DWORD got = 0;
  int gotLen = sizeof got;
  ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&got), &gotLen), 0);
  EXPECT_EQ(got, 500u);
  EXPECT_EQ(recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
}

TEST_F(NetworkTest, ShortBufferCutsTheDatagramWithWsaemsgsize) {
  SOCKET s = Open(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any = Inet(INADDR_ANY, 0);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  sockaddr_in local{};
  int len = sizeof local;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&local), &len), 0);
  UdpEndpoint peer;
  ASSERT_TRUE(peer.Open(kHostA, 19541));
  // Two datagrams are queued before the first read: 16 bytes that do not fit the 10-byte buffer,
  // then a short one that shows where reading resumes.
  ASSERT_TRUE(peer.SendTo(kOwn, ntohs(local.sin_port), Bytes("0123456789ABCDEF")));
  ASSERT_TRUE(peer.SendTo(kOwn, ntohs(local.sin_port), Bytes("next")));

  char buf[10];
  sockaddr_in from{};
  int fromLen = sizeof from;
  // A POSIX recvfrom would return 10 and drop the remaining 6 bytes silently. Here the call
  // reports an error, yet the buffer and the sender's address are filled in all the same.
  EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), kHostA);
  // The rest of the cut datagram is gone; the next one comes whole.
  char next[16];
  EXPECT_EQ(recv(s, next, sizeof next, 0), 4);
  EXPECT_EQ(std::string(next, 4), "next");

  // The queue is empty now, so a blocking recv would hang; non-blocking mode turns the wait into
  // WSAEWOULDBLOCK.
  u_long on = 1;
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  EXPECT_EQ(recv(s, next, sizeof next, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // A sender address buffer that is too small is refused before anything is read.
  int tiny = 8;
  // A sockaddr_in needs 16 bytes, and 8 are offered. With the queue empty, WSAEFAULT instead of
  // WSAEWOULDBLOCK shows that the length is checked before the receive is tried.
  EXPECT_EQ(recvfrom(s, next, sizeof next, 0, reinterpret_cast<sockaddr*>(&from), &tiny), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
}

TEST_F(NetworkTest, TcpRoundTripsInBothDirections) {
  TcpListener printer;
  ASSERT_TRUE(printer.Open(kHostA, 9100));

  SOCKET s = Open(AF_INET, SOCK_STREAM, 0);
  // Linger on with zero seconds asks for a hard close: closesocket drops the connection without
  // waiting for unsent data.
  LINGER hard{1, 0};
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&hard), sizeof hard), 0);
  sockaddr_in to = Inet(kHostA, 9100);
  // The listener's queue completes the connection, so this blocking connect can return before
  // Accept is called on the same thread.
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << WSAGetLastError();
  auto conn = printer.Accept(5000);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->PeerAddress(), kOwn);

  ASSERT_EQ(send(s, "job data", 8, 0), 8);
  uint8_t buf[32];
  ASSERT_EQ(conn->Recv(buf, 5000), 8);
  ASSERT_TRUE(conn->SendAll(Bytes("ok")));
  char reply[8];
  ASSERT_EQ(recv(s, reply, sizeof reply, 0), 2);
  sockaddr_in peer{};
  int peerLen = sizeof peer;
  // The peer is reported as the emulated host with port 9100, although the connection really runs
  // to a loopback address and a shifted port.
  ASSERT_EQ(getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLen), 0);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), kHostA);
  EXPECT_EQ(ntohs(peer.sin_port), 9100);
  sockaddr_in local{};
  int localLen = sizeof local;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&local), &localLen), 0);
  // The socket was never bound; connecting gives it a local address, which must read as the
  // machine's own.
  EXPECT_EQ(ntohl(local.sin_addr.s_addr), kOwn);
  conn->Close();
  EXPECT_EQ(recv(s, reply, sizeof reply, 0), 0);  // the end of the stream

  // The other way: the machine listens, an emulated host connects.
  SOCKET l = Open(AF_INET, SOCK_STREAM, 0);
  sockaddr_in lprPort = Inet(INADDR_ANY, 515);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&lprPort), sizeof lprPort), 0);
  ASSERT_EQ(listen(l, SOMAXCONN), 0);
  // Needs the listen above: the connection waits in that queue until accept picks it up, so one
  // thread can play both sides.
  auto client = TcpConnection::Connect(kHostB, kOwn, 515);
  ASSERT_NE(client, nullptr);
  sockaddr_in from{};
  int fromLen = sizeof from;
  SOCKET a = accept(l, reinterpret_cast<sockaddr*>(&from), &fromLen);
  ASSERT_NE(a, INVALID_SOCKET);
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), kHostB);
  ASSERT_TRUE(client->SendAll(Bytes("\x02queue\n")));
  char cmd[16];
  // Seven bytes: the byte 2, the five letters of "queue" and the newline.
  EXPECT_EQ(recv(a, cmd, sizeof cmd, 0), 7);
  // This socket came from accept and not from Open, so the fixture's list does not hold it.
  EXPECT_EQ(closesocket(a), 0);
}

TEST_F(NetworkTest, NonBlockingConnectCompletesThroughSelect) {
  TcpListener printer;
  ASSERT_TRUE(printer.Open(kHostB, 9100));
  SOCKET s = Open(AF_INET, SOCK_STREAM, 0);
  u_long on = 1;
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  sockaddr_in to = Inet(kHostB, 9100);
  int rc = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // The connect may finish at once or still be in progress, and both are valid. In the second case
  // select reports the socket writable once the connection stands.
  if (rc == SOCKET_ERROR) {
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    timeval wait{20, 0};
    ASSERT_EQ(select(0, nullptr, &writable, nullptr, &wait), 1);
  }
  EXPECT_EQ(send(s, "x", 1, 0), 1);
  ASSERT_NE(printer.Accept(5000), nullptr);

  // Nobody listens at the other host: a blocking connect is refused.
  SOCKET t = Open(AF_INET, SOCK_STREAM, 0);
  sockaddr_in closed = Inet(kHostA, 9100);
  // Port 9100 is open at the other host at this moment, so the refusal also shows that the two
  // hosts' ports are kept apart.
  EXPECT_EQ(connect(t, reinterpret_cast<sockaddr*>(&closed), sizeof closed), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  char buf[4];
  SOCKET u = Open(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(recv(u, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
}

// Arming with 1 makes the next call of that name fail once. The call is then repeated on the same
// socket, so an injected failure must leave no half-finished state behind.
TEST_F(NetworkTest, FaultPointsFailSocketBindAndConnect) {
  platform::faults::Arm("socket", 1);
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
  SOCKET s = Open(AF_INET, SOCK_STREAM, 0);  // only the armed call failed

  TcpListener printer;
  ASSERT_TRUE(printer.Open(kHostA, 515));
  sockaddr_in source = Inet(INADDR_ANY, 721);
  platform::faults::Arm("bind", 1);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&source), sizeof source), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  // The same address works on the second try, so the injected WSAEADDRINUSE did not actually take
  // the port.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
  sockaddr_in to = Inet(kHostA, 515);
  platform::faults::Arm("connect", 1);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  auto conn = printer.Accept(5000);
  ASSERT_NE(conn, nullptr);
  // Also shows that the binding to 721 outlived the failed connect; a socket bound afresh would
  // have another source port.
  EXPECT_EQ(conn->PeerPort(), 721);  // the LPR source port as the server sees it
  platform::faults::DisarmAll();
}

TEST_F(NetworkTest, TwoMachinesOfTheComputerNeverMeet) {
  UdpEndpoint first;
  ASSERT_TRUE(first.Open(kHostA, 19541));
  // Taken before the switch, because CurrentNetworkMap answers for whichever machine is current.
  auto firstMap = platform::ws2::CurrentNetworkMap();
  ASSERT_NE(firstMap, nullptr);

  // A second machine with the same addresses.
  std::filesystem::path other = Root().string() + "-second";
  std::string error;
  ASSERT_TRUE(machine_admin::CreateMachine(other, platform::MachineSettings{}, &error)) << error;
  platform::MachineSettings s = platform::ReadMachineSettings(other);
  s.raw["network"]["address"] = "192.168.1.10";
  s.raw["network"]["hosta"] = "192.168.1.50";
  ASSERT_TRUE(machine_admin::ChangeSettings(s));
  // ChangeSettings has made the second machine current. Endpoints and sockets opened from here use
  // its map, while first stays bound to the carrier of the first machine.
  auto secondMap = platform::ws2::CurrentNetworkMap();
  ASSERT_NE(secondMap, nullptr);
  EXPECT_NE(secondMap->slot, firstMap->slot);
  EXPECT_NE(secondMap->portBase, firstMap->portBase);
  EXPECT_NE(secondMap->inetBlock, firstMap->inetBlock);

  UdpEndpoint second;
  EXPECT_TRUE(second.Open(kHostA, 19541));  // the same address and port is free there
  // Created directly, because sockets from Open are closed in TearDown, and this one has to go
  // before its machine is stopped.
  SOCKET sock = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_NE(sock, INVALID_SOCKET);
  BOOL on = TRUE;
  setsockopt(sock, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<char*>(&on), sizeof on);
  // Broadcast is tried as well as a direct send, since it goes to several carriers and could more
  // easily reach another machine's hosts.
  for (uint32_t to : {kHostA, 0xFFFFFFFFu}) {
    sockaddr_in dest = Inet(to, 19541);
    ASSERT_EQ(sendto(sock, "hi", 2, 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest), 2);
    uint8_t buf[4];
    EXPECT_EQ(second.RecvFrom(buf, nullptr, nullptr, 5000), 2);
  }
  closesocket(sock);
  uint8_t buf[4];
  EXPECT_EQ(first.RecvFrom(buf, nullptr, nullptr, 0), -1);  // nothing crossed over

  // The order matters: the endpoint is closed, the second machine stopped and the first made
  // current again before the directory goes, so that TearDown works on the fixture's own machine.
  second.Close();
  machine_admin::StopMachine(other);
  machine_admin::UseMachine(Root());
  std::error_code ec;
  // The error_code form does not throw, so a failed removal cannot abort the test.
  std::filesystem::remove_all(other, ec);
}

}  // namespace

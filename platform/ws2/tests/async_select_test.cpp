/*
 * Drives WSAAsyncSelect through real sockets and checks which window notices come out. A recording
 * poster takes the place of PostMessage and appends each notice to a shared list, while the tests
 * poll that list until the expected event shows up. Notices can arrive while a test is looking, so
 * the list is touched only under its mutex. The fixture detaches the poster and empties the list
 * before each test, and a test must install the recorder itself before it can see a notice.
 */
#include <mutex>
#include <vector>

#include "ws2/async_select.h"
#include "ws2_fixture.h"

namespace {

using namespace ws2_test;
using platform::ws2::UdpEndpoint;

struct Posted {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::mutex postedLock;  // guards posted
std::vector<Posted> posted;

// Has the poster's signature, so it can be handed to SetAsyncSelectPoster directly.
void RecordPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> guard(postedLock);
  posted.push_back({window, message, wParam, lParam});
}

// Takes postedLock itself, so it must not be called with the lock held: std::mutex is not
// recursive.
size_t PostedCount() {
  std::lock_guard<std::mutex> guard(postedLock);
  return posted.size();
}

class AsyncSelectTest : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    // The window system points the poster at PostMessage when the library starts; these tests
    // begin as if it were not up yet.
    platform::ws2::SetAsyncSelectPoster(nullptr);
    // Cleared only after the poster is detached; in the other order a notice could slip in between
    // the two steps.
    std::lock_guard<std::mutex> guard(postedLock);
    posted.clear();
  }
  void TearDown() override {
    platform::ws2::SetAsyncSelectPoster(nullptr);
    NetworkTest::TearDown();
  }
};

TEST_F(AsyncSelectTest, ReadNoticeComesAgainAfterRecv) {
  HWND window = reinterpret_cast<HWND>(0x1234);
  SOCKET s = Open(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any = Inet(INADDR_ANY, 19541);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(WSAAsyncSelect(s, window, 1074, FD_READ), 0);

  UdpEndpoint peer;
  ASSERT_TRUE(peer.Open(kHostA, 19541));
  ASSERT_TRUE(peer.SendTo(kOwn, 19541, Bytes("one")));
  // Both datagrams are sent before any recv, so the second is there to bring a notice once the
  // first is read.
  ASSERT_TRUE(peer.SendTo(kOwn, 19541, Bytes("two")));
  // No poster yet (the window system is not up): readiness stays pending, nothing is lost.
  platform::ws2::SetAsyncSelectPoster(RecordPost);
  ASSERT_TRUE(testing_support::WaitFor([] { return PostedCount() >= 1; }));
  {
    // The block ends the lock's life before PostedCount takes it again below.
    std::lock_guard<std::mutex> guard(postedLock);
    EXPECT_EQ(posted[0].window, window);
    EXPECT_EQ(posted[0].message, 1074u);
    EXPECT_EQ(posted[0].wParam, s);
    EXPECT_EQ(WSAGETSELECTEVENT(posted[0].lParam), FD_READ);
    EXPECT_EQ(WSAGETSELECTERROR(posted[0].lParam), 0);
  }
  // Until the data is read, the notice is not repeated; the recv re-enables it, and the second
  // datagram still waiting brings the next one.
  char buf[8];
  size_t before = PostedCount();
  EXPECT_EQ(before, 1u);
  ASSERT_EQ(recv(s, buf, sizeof buf, 0), 3);
  ASSERT_TRUE(testing_support::WaitFor([&] { return PostedCount() > before; }));
  // Empties the queue, so that the next recv has nothing to return and must fail at once.
  ASSERT_EQ(recv(s, buf, sizeof buf, 0), 3);
  // WSAAsyncSelect made the socket non-blocking.
  EXPECT_EQ(recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // Zero asks for blocking mode, which is refused while the socket has events selected.
  u_long blocking = 0;
  EXPECT_EQ(ioctlsocket(s, FIONBIO, &blocking), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

  ASSERT_TRUE(peer.SendTo(kOwn, 19541, Bytes("three")));
  // The third notice belongs to "three": one came for the first datagram and one after the first
  // recv.
  ASSERT_TRUE(testing_support::WaitFor([&] {
    std::lock_guard<std::mutex> guard(postedLock);
    return posted.size() >= 3 && WSAGETSELECTEVENT(posted.back().lParam) == FD_READ;
  }));
}

TEST_F(AsyncSelectTest, StreamSocketsGetAcceptConnectAndClose) {
  platform::ws2::SetAsyncSelectPoster(RecordPost);
  HWND window = reinterpret_cast<HWND>(0x99);
  SOCKET l = Open(AF_INET, SOCK_STREAM, 0);
  sockaddr_in port = Inet(INADDR_ANY, 9100);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&port), sizeof port), 0);
  ASSERT_EQ(listen(l, 5), 0);
  // The listener itself only reports FD_ACCEPT here; FD_READ and FD_CLOSE are asked for so that
  // the accepted socket takes them over.
  ASSERT_EQ(WSAAsyncSelect(l, window, 2000, FD_ACCEPT | FD_READ | FD_CLOSE), 0);

  auto client = platform::ws2::TcpConnection::Connect(kHostA, kOwn, 9100);
  ASSERT_NE(client, nullptr);
  // Searches the whole list, since notices for the listener and the accepted socket share it. It
  // locks for itself, so callers must not hold postedLock.
  auto has = [](WPARAM s, int event) {
    std::lock_guard<std::mutex> guard(postedLock);
    for (const Posted& p : posted)
      if (p.wParam == s && WSAGETSELECTEVENT(p.lParam) == event) return true;
    return false;
  };
  ASSERT_TRUE(testing_support::WaitFor([&] { return has(l, FD_ACCEPT); }));
  SOCKET a = accept(l, nullptr, nullptr);
  ASSERT_NE(a, INVALID_SOCKET);
  ASSERT_TRUE(client->SendAll(Bytes("data")));
  ASSERT_TRUE(testing_support::WaitFor([&] { return has(a, FD_READ); }));  // inherited events
  char buf[8];
  EXPECT_EQ(recv(a, buf, sizeof buf, 0), 4);
  client->Close();
  ASSERT_TRUE(testing_support::WaitFor([&] { return has(a, FD_CLOSE); }));
  closesocket(a);
}

}  // namespace

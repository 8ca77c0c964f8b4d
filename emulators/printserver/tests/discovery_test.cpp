// Print-server discovery against emulated print servers: broadcast, the second port, listed
// addresses, IP ranges, IPX and the scout, late, silent and malformed replies.
#include <filesystem>
#include <string>

#include "owner_window.h"

namespace {

using namespace owner_testing;
using testing_support::Hex;
namespace fs = std::filesystem;

constexpr uint32_t kA = 0xC0A80132;       // 192.168.1.50
constexpr uint32_t kB = 0xC0A80133;       // 192.168.1.51
constexpr uint32_t kC = 0xC0A80134;       // 192.168.1.52
constexpr uint32_t kRemote = 0xC0A80233;  // 192.168.2.51, outside the subnet
// This address and the next have the top bit set, so they are negative as signed 32-bit numbers.
// The range test relies on that.
constexpr uint32_t kHigh1 = 0x80000001;   // 128.0.0.1
constexpr uint32_t kHigh3 = 0x80000003;   // 128.0.0.3

// Each test follows the same order: write the search list, create servers, call StartSearch, then
// SendSearch, and pump messages until Record() shows the outcome. Replies and the 1076 message are
// counted separately, because the end of sending says nothing about answers still on their way.
class DiscoveryTest : public OwnerTest {
 protected:
  void SearchList(const std::string& ini) { WriteHostFile("C:\\Windows\\RQ-ADMIN32.INI", ini); }
  // Every server has answered as often as asked, and 1076 came.
  bool AllAnswered(int perServer) {
    // The reply counts are lower bounds, so an extra reply does not fail here; tests that need
    // exact numbers check Received() afterwards. The 1076 count runs on until a test sets it to
    // zero, so in a later round of the same test this condition may already hold.
    return Pump([&] {
      for (auto& s : servers_)
        if (FoundCountOf(*s) < perServer) return false;
      return Record().searchSent >= 1;
    });
  }
  // Counts by the MAC the emulator reports, so replies from one server add up whichever port or
  // network they came through.
  int FoundCountOf(psemu::PrintServerEmulator& s) {
    std::array<uint8_t, 6> mac{};
    s.WithCore([&](psemu::PrintServerCore& c) { mac = c.Mac(); });
    return FoundCount(mac);
  }
  // The server's own count of answers. It keeps growing through a test, even when Record().found
  // is cleared between rounds.
  int Answered(psemu::PrintServerEmulator& s) {
    int n = 0;
    s.WithCore([&](psemu::PrintServerCore& c) { n = c.SearchesAnswered(); });
    return n;
  }
};

TEST_F(DiscoveryTest, BroadcastFindsEveryServerOnceWithItsFields) {
  SearchList("");
  Server(kA, Mac(0x50), "VR-1180");
  // The second server gets a type name and request byte that differ from the other two, so a field
  // mixed up between replies shows in the table below.
  Server(kB, Mac(0x51), "VR-460TK").WithCore([](psemu::PrintServerCore& c) {
    c.Search().typeName = "NS-5000W";
    c.Search().descriptionRequest = 1;
  });
  Server(kC, Mac(0x52), "VR-72");
  ASSERT_TRUE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x13));
  ASSERT_TRUE(SendSearch(owner_, 0x13, 0));
  ASSERT_TRUE(AllAnswered(1));
  // Each server got the one broadcast, and nothing was listed.
  for (auto& s : servers_) EXPECT_EQ(s->Received(), 1);
  // Every server has at least one reply by now, so a total of exactly three leaves one for each.
  ASSERT_TRUE(Pump([&] { return Record().found.size() == 3; }));

  struct Case {
    std::array<uint8_t, 6> mac;
    const char* model;
    const char* type;
    int request;
    uint32_t address;
  };
  // NS-5000 and 0 are set nowhere in this test: they are what the emulator reports unless told
  // otherwise.
  const Case kCases[] = {
      {Mac(0x50), "VR-1180", "NS-5000", 0, kA},
      {Mac(0x51), "VR-460TK", "NS-5000W", 1, kB},
      {Mac(0x52), "VR-72", "NS-5000", 0, kC},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(FoundCount(c.mac), 1);
    const FoundServer* f = Found(c.mac);
    // An assertion that ends the test, since the lines below read through the pointer.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f->fields.modelName), c.model);
    EXPECT_EQ(std::string(f->fields.typeName), c.type);
    EXPECT_EQ(f->fields.descriptionRequest, c.request);
    EXPECT_EQ(f->fields.ipv4, c.address);
    EXPECT_EQ(f->sender.Address(), c.address);
    EXPECT_EQ(f->sender.Port(), 19541);
    EXPECT_EQ(f->length, 240);
  }
  EXPECT_EQ(Record().searchSent, 1);
  EXPECT_EQ(Record().rejected, 0);
}

TEST_F(DiscoveryTest, TheSecondPortAndListedAddressesAreSearchedToo) {
  // List entries are hexadecimal with the first octet in front: C0A80233 is kRemote. No server is
  // set up at 0A0A0A0A, so that entry adds no replies.
  SearchList("[UserDefined]\r\nUDPCount=2\r\nUDP00=C0A80233\r\nUDP01=0A0A0A0A\r\n");
  auto& a = Server(kA, Mac(0x50), "VR-1180");
  auto& remote = Server(kRemote, Mac(0x33), "VR-72");
  ASSERT_TRUE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x12));
  ASSERT_TRUE(SendSearch(owner_, 0x50, 0));
  // The broadcast reaches both, the listed address one of them; each on both ports.
  ASSERT_TRUE(Pump([&] { return FoundCountOf(a) == 2 && FoundCountOf(remote) == 4; }));
  // Server a hears the broadcast on two ports, which makes 2 requests with 1 on the second port.
  // The remote one hears broadcast and listed address on two ports, which makes 4 with 2 on the
  // second.
  EXPECT_EQ(a.SecondPortSearches(), 1);
  EXPECT_EQ(remote.SecondPortSearches(), 2);
  EXPECT_EQ(Answered(a), 2);
  EXPECT_EQ(Answered(remote), 4);
  int fromSecond = 0;
  // Replies to second-port searches have 9 as their sender port. The comparison adds 0 or 1: one
  // from a and two from remote make 3.
  for (const FoundServer& f : Record().found) fromSecond += f.sender.Port() == 9;
  EXPECT_EQ(fromSecond, 3);
  EXPECT_EQ(Record().searchSent, 1);

  // With 0x100 only the listed addresses, on the first port.
  Record().found.clear();
  Record().searchSent = 0;
  ASSERT_TRUE(SendSearch(owner_, 0x110, 0));
  ASSERT_TRUE(Pump([&] { return FoundCountOf(remote) == 1 && Record().searchSent == 1; }));
  // The emulators' counters were not cleared with the record: a stays at 2 because it is not
  // listed, and remote goes from 4 to 5.
  EXPECT_EQ(Answered(a), 2);
  EXPECT_EQ(Answered(remote), 5);
}

TEST_F(DiscoveryTest, ARangeAcross128IsWalkedAndThe1076ComesAtItsEnd) {
  // The first range runs from 7FFFFFFE to 80000004. Compared as signed numbers its start would lie
  // above its end, and it would look like the reversed range in IPR01.
  SearchList("[UserDefined]\r\nIPRCount=3\r\nIPR00=7FFFFFFE,80000004,01010101\r\n"
             "IPR01=C0A80134,C0A80132,00000001\r\nIPR02=\r\n");
  auto& high1 = Server(kHigh1, Mac(0x01), "VR-1180");
  auto& high3 = Server(kHigh3, Mac(0x03), "VR-72");
  auto& a = Server(kA, Mac(0x50), "VR-460TK");
  auto& c = Server(kC, Mac(0x52), "VR-460TK");
  ASSERT_TRUE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x90));
  ASSERT_TRUE(SendSearch(owner_, 0x190, 0));
  EXPECT_EQ(Record().searchSent, 0);  // not before the walk ends
  ASSERT_TRUE(Pump([&] { return Record().searchSent == 1; }));
  // A window of this class is how the tests see a running walk. It must be gone once 1076 has been
  // handled.
  EXPECT_EQ(FindWindowA(rqp::kSearchWindowClass, nullptr), nullptr);
  // The walk's end marks the last request sent, so the replies need their own wait.
  ASSERT_TRUE(Pump([&] { return FoundCountOf(high1) == 1 && FoundCountOf(high3) == 1; }));
  EXPECT_EQ(high1.Received(), 1);
  EXPECT_EQ(high3.Received(), 1);
  // The reset range (start above end) and the empty one send nothing, and nothing went out as a
  // broadcast.
  EXPECT_EQ(a.Received(), 0);
  // Servers a and c sit on the two ends of the reversed range, so a walk that swapped start and
  // end would reach them.
  EXPECT_EQ(c.Received(), 0);
}

TEST_F(DiscoveryTest, StoppingAWalkOrDestroyingTheOwnerWaitsForItsThread) {
  // 255 addresses, 50 ms apart: long enough to be stopped.
  SearchList("[UserDefined]\r\nIPRCount=1\r\nIPR00=C0A80101,C0A801FF,00000001\r\n");
  Server(kA, Mac(0x50), "VR-1180");
  ASSERT_TRUE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x90));
  ASSERT_TRUE(SendSearch(owner_, 0x190, 0));
  // Stopping has to hit a walk under way. Left alone, 255 steps of 50 ms would take about 12.75
  // seconds, so this one is still busy when its window shows up.
  ASSERT_TRUE(Pump([&] { return FindWindowA(rqp::kSearchWindowClass, nullptr) != nullptr; }));
  StopAllRangeWalks();
  // No messages are pumped between the stop and this check, so the window must already be gone
  // when StopAllRangeWalks returns.
  EXPECT_EQ(FindWindowA(rqp::kSearchWindowClass, nullptr), nullptr);
  // A stopped walk still reports its end with a 1076.
  ASSERT_TRUE(Pump([&] { return Record().searchSent == 1; }));

  // Two walks at once, then the owner goes: its owned windows go with it.
  ASSERT_TRUE(SendSearch(owner_, 0x190, 0));
  ASSERT_TRUE(SendSearch(owner_, 0x190, 0));
  ASSERT_TRUE(Pump([&] { return FindWindowA(rqp::kSearchWindowClass, nullptr) != nullptr; }));
  DestroyWindow(owner_);
  // The handle is dead after DestroyWindow, so the fixture must not keep it.
  owner_ = nullptr;
  EXPECT_EQ(FindWindowA(rqp::kSearchWindowClass, nullptr), nullptr);
  // Handles whatever is still queued now that the owner is gone.
  testing_support::PumpMessages();
}

TEST_F(DiscoveryTest, OneAddressOnlyGetsOneRequestAndNo1076) {
  SearchList("[UserDefined]\r\nUDPCount=1\r\nUDP00=C0A80133\r\n");
  auto& a = Server(kA, Mac(0x50), "VR-1180");
  auto& b = Server(kB, Mac(0x51), "VR-72");
  ASSERT_TRUE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x210));
  // The single address goes in network byte order, unlike the constants and the list file, hence
  // htonl.
  ASSERT_TRUE(SendSearch(owner_, 0x210, htonl(kA)));
  ASSERT_TRUE(Pump([&] { return FoundCountOf(a) == 1; }));
  EXPECT_EQ(a.Received(), 1);
  // Server b is in the list file, yet a search for one address must leave the list alone.
  EXPECT_EQ(b.Received(), 0);
  // A posted 1076 would still be waiting in the queue, so it is emptied before the count is
  // checked.
  testing_support::PumpMessages();
  EXPECT_EQ(Record().searchSent, 0);

  // Without a UDP socket the one send fails, and so does a lone UDP search.
  StopSearch();
  EXPECT_FALSE(SendSearch(owner_, 0x210, htonl(kA)));
  EXPECT_FALSE(SendSearch(owner_, 0x10, 0));
  EXPECT_TRUE(SendSearch(owner_, 0x90, 0));  // a walk was asked for
}

TEST_F(DiscoveryTest, LateAndSilentServers) {
  SearchList("");
  auto& prompt = Server(kA, Mac(0x50), "VR-1180");
  auto& late = Server(kB, Mac(0x51), "VR-72");
  auto& silent = Server(kC, Mac(0x52), "VR-460TK");
  late.AnswerLate(1, 3000);
  silent.WithCore([](psemu::PrintServerCore& c) { c.Search().answer = false; });
  ASSERT_TRUE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x10));
  ASSERT_TRUE(SendSearch(owner_, 0x10, 0));
  ASSERT_TRUE(Pump([&] { return FoundCountOf(prompt) == 1; }));
  // The prompt reply is in and the late one is not, which shows that the delay took effect before
  // the next wait.
  EXPECT_EQ(FoundCountOf(late), 0);
  ASSERT_TRUE(Pump([&] { return FoundCountOf(late) == 1; }));
  // The request did arrive, so the missing reply comes from the server's silence and not from a
  // lost search.
  EXPECT_EQ(silent.Received(), 1);
  EXPECT_EQ(FoundCountOf(silent), 0);
  EXPECT_EQ(Record().found.size(), 2u);
}

TEST_F(DiscoveryTest, MalformedShortAndForeignRepliesAreReadSafely) {
  SearchList("");
  struct Case {
    const char* name;
    std::vector<uint8_t> raw;
    bool accepted;
  };
  std::vector<uint8_t> unterminated(240, 'X');
  // Bytes 0 and 1 hold the reply type, 2, and bytes 2 and 3 the product id, high byte first. The
  // next two replies each change one of these.
  unterminated[0] = 0, unterminated[1] = 2, unterminated[2] = 0x95, unterminated[3] = 0x06;
  std::vector<uint8_t> wrongType = {0x00, 0x03, 0x95, 0x06, 'A', 0};
  std::vector<uint8_t> otherId = {0x00, 0x02, 0x12, 0x34, 'Z', 0};
  std::vector<uint8_t> oversized(600, 0);
  // The header is a valid one, so the size is the reason for refusal.
  oversized[1] = 2, oversized[2] = 0x95, oversized[3] = 0x06;
  const Case kCases[] = {
      {"three bytes", {0x00, 0x02, 0x95}, false},
      {"the header alone", {0x00, 0x02, 0x95, 0x06}, true},
      {"no terminator anywhere", unterminated, true},
      {"another type", wrongType, false},
      {"another product", otherId, false},
      {"more than 512 bytes", oversized, false},
  };
  auto& s = Server(kA, Mac(0x50), "");
  ASSERT_TRUE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x10));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both counters start from zero for each row, so the wait below sees this row's reply.
    Record().found.clear();
    Record().rejected = 0;
    s.WithCore([&](psemu::PrintServerCore& core) { core.Search().raw = c.raw; });
    ASSERT_TRUE(SendSearch(owner_, 0x10, 0));
    // Waits for either outcome; waiting for a found server alone would never end well on the
    // refused rows.
    ASSERT_TRUE(Pump([&] { return Record().found.size() + static_cast<size_t>(Record().rejected) >= 1; }));
    EXPECT_EQ(Record().found.size(), c.accepted ? 1u : 0u);
    if (c.accepted) {
      const rqp::SearchReplyFields& f = Record().found[0].fields;
      // The 240-byte reply holds no zero after its header, so these lengths hold only if the
      // reader ends each field itself.
      EXPECT_LE(std::strlen(f.modelName), 32u);
      EXPECT_LE(std::strlen(f.typeName), 16u);
      EXPECT_EQ(Record().found[0].length, static_cast<int>(c.raw.size()));
    }
  }
  // An extra accepted id lets the other product in.
  ASSERT_TRUE(rqp::AddAcceptedProductId(0x1234));
  Record().found.clear();
  s.WithCore([&](psemu::PrintServerCore& core) { core.Search().raw = otherId; });
  ASSERT_TRUE(SendSearch(owner_, 0x10, 0));
  ASSERT_TRUE(Pump([&] { return Record().found.size() == 1; }));
  // The name starts right behind the four header bytes, where the raw reply has its Z.
  EXPECT_EQ(std::string(Record().found[0].fields.modelName), "Z");
  // The accepted ids are not part of the fixture, so the added one is taken out again for the
  // tests that follow.
  rqp::RemoveAcceptedProductId(0x1234);
}

TEST_F(DiscoveryTest, RepliesCountOnlyForOurSocketsAndAReadEvent) {
  SearchList("");
  ASSERT_TRUE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x10));
  uint8_t reply[512];
  SOCKET udp = rqp::UdpSearchSocket();
  // Each of the three calls breaks one condition: an error in the high word of the message
  // parameter, an event other than FD_READ, and a socket the search did not open.
  EXPECT_FALSE(ReadSearchReply(owner_, udp, WSAMAKESELECTREPLY(FD_READ, WSAECONNRESET), reply, nullptr,
                               INVALID_SOCKET));
  EXPECT_FALSE(ReadSearchReply(owner_, udp, WSAMAKESELECTREPLY(FD_WRITE, 0), reply, nullptr, INVALID_SOCKET));
  SOCKET other = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_FALSE(ReadSearchReply(owner_, other, WSAMAKESELECTREPLY(FD_READ, 0), reply, nullptr, INVALID_SOCKET));
  closesocket(other);
}

TEST_F(DiscoveryTest, IpxSearchesTheLocalAndListedNetworksOnce) {
  SearchList("[UserDefined]\r\nIPXCount=2\r\nIPX00=00000001\r\nIPX01=0000D00D\r\n");
  Server(kA, Mac(0x50), "VR-1180");
  Server(kB, Mac(0x51), "VR-72");
  Server(kC, Mac(0x52), "VR-460TK");
  ASSERT_TRUE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x24));
  ASSERT_NE(rqp::IpxSearchSocket(), INVALID_SOCKET);
  ASSERT_TRUE(SendSearch(owner_, 0x20, 0));
  // Network 0 and the adapter's network 00000001 are both this network; the listed 00000001 is
  // not searched again, and D00D is elsewhere.
  ASSERT_TRUE(AllAnswered(2));
  // The exact count shows that the duplicate was dropped: network 0 and 00000001 give 2, and a
  // second search of 00000001 would give 3.
  for (auto& s : servers_) EXPECT_EQ(s->Received(), 2);
  const FoundServer* f = Found(Mac(0x51));
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->sender.IsIpx());
  // The node is two zero bytes and the server's IPv4 address, not the MAC that Found looks up.
  EXPECT_EQ(Hex(f->sender.IpxNode(), 6), "00 00 C0 A8 01 33");
  EXPECT_EQ(f->sender.Port(), 0x4C55);
  EXPECT_EQ(std::string(f->fields.modelName), "VR-72");

  // Without broadcasts only the listed networks: 00000001 once.
  Record().found.clear();
  ASSERT_TRUE(SendSearch(owner_, 0x120, 0));
  ASSERT_TRUE(AllAnswered(1));
  // One more than the 2 from the first round.
  for (auto& s : servers_) EXPECT_EQ(s->Received(), 3);
}

TEST_F(DiscoveryTest, TheScoutFillsTheNetworkListAndItsEndIsReported) {
  SearchList("[LanScout]\r\nFound=0000ABCD, 00000001\r\nDelayMs=200\r\n");
  fs::create_directories(Host("C:\\Program Files\\Lumaro"));
  fs::copy_file(testing_support::BuiltFile("LANSCOUT.EXE"), Host("C:\\Program Files\\Lumaro\\LANSCOUT.EXE"));
  // Must come before StartSearch, which launches the scout.
  rqp::SetScoutProgram("C:\\Program Files\\Lumaro\\LANSCOUT.EXE");
  Server(kA, Mac(0x50), "VR-1180");
  ASSERT_TRUE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x21));
  // The network list is read only after the scout has reported its end; before that it may not be
  // filled yet.
  ASSERT_TRUE(Pump([&] { return Record().scoutDone == 1; }));
  uint32_t nets[rqp::kSearchListMax];
  ASSERT_EQ(rqp::SearchIpxNetworks(nets, rqp::kSearchListMax), 2);
  EXPECT_EQ(nets[0], 0x0000ABCDu);
  EXPECT_EQ(nets[1], 1u);
  std::string ini = ReadHostFile("C:\\Windows\\RQ-ADMIN32.INI");
  EXPECT_NE(ini.find("NETCOUNT=2"), std::string::npos) << ini;
  // The scout's networks are searched after the local ones; 00000001 only once.
  ASSERT_TRUE(SendSearch(owner_, 0x20, 0));
  ASSERT_TRUE(Pump([&] { return Record().found.size() == 2; }));
  // Network 0 and 00000001 reach the server; 0000ABCD is searched too, but no server answers from
  // there.
  EXPECT_EQ(servers_[0]->Received(), 2);

  // A scout that cannot be started: the list is read again and 1075 comes all the same.
  rqp::SetScoutProgram("C:\\Program Files\\Lumaro\\MISSING.EXE");
  ASSERT_TRUE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x21));
  // The count was not cleared, so 2 means one report for each of the two starts.
  ASSERT_TRUE(Pump([&] { return Record().scoutDone == 2; }));
  // The program name outlives this test, so a plain name replaces the missing path.
  rqp::SetScoutProgram("LANSCOUT.EXE");
}

// Runs the same fixture on a network with IPX switched off, through the hook that edits the
// network settings.
class NoIpxTest : public DiscoveryTest {
  void ChangeNetwork(std::map<std::string, std::string>& n) override { n["ipx"] = "0"; }
};

TEST_F(NoIpxTest, WithoutIpxTheUdpSearchWorksAlone) {
  SearchList("");
  auto& a = Server(kA, Mac(0x50), "VR-1180", false);
  // Starting succeeds although one of the two transports asked for is missing, because UDP is
  // enough.
  ASSERT_TRUE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x30));
  EXPECT_EQ(rqp::IpxSearchSocket(), INVALID_SOCKET);
  EXPECT_TRUE(SendSearch(owner_, 0x30, 0));
  ASSERT_TRUE(Pump([&] { return FoundCountOf(a) == 1; }));
  // An IPX search alone reports its failure.
  EXPECT_FALSE(StartSearch(GetModuleHandleA(nullptr), owner_, 0x20));
  EXPECT_FALSE(SendSearch(owner_, 0x20, 0));
}

}  // namespace

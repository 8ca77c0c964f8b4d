/*
 * Tests the map that carries an emulated network over the computer's loopback addresses, and the
 * table that gives the WinSock layer's functions to the loader. The map tests translate ports and
 * addresses to carriers and back, then check that bind and sendto refuse what the map refuses. The
 * slot test prepares claim files and TMPDIR before WSAStartup, because the map it examines results
 * from that start.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <string>

#include "ws2/export_names.h"
#include "ws2_fixture.h"

namespace {

using namespace ws2_test;
namespace ws2 = platform::ws2;

TEST_F(NetworkTest, PortsMapBothWaysAndOnlyWellKnownOnesMove) {
  auto map = ws2::CurrentNetworkMap();
  ASSERT_NE(map, nullptr);
  struct Case {
    uint16_t windows;
    bool shifted;
  };
  const Case kCases[] = {{9, true},      {515, true},    {721, true},     {731, true},   {1023, true},
                         {9100, true},   {19541, true},  {1024, false},   {5000, false}, {40000, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.windows);
    // The shifted range depends on this run's portBase, so 5000 or 40000 may be unusable here. Six
    // of the shifted ports are required to be usable after the loop, so skipping cannot hide them.
    if (!ws2::PortUsable(*map, c.windows)) continue;  // inside this machine's own range
    uint16_t carrier = ws2::CarrierPort(*map, c.windows);
    EXPECT_EQ(carrier != c.windows, c.shifted);
    if (c.shifted) {
      EXPECT_GE(carrier, 1024);
    }
    EXPECT_EQ(ws2::WindowsPort(*map, carrier), c.windows);
  }
  // Port 0 asks the system to choose, so adding the offset would turn it into a request for one
  // fixed port.
  EXPECT_EQ(ws2::CarrierPort(*map, 0), 0);
  for (uint16_t wellKnown : {9, 515, 721, 731, 9100, 19541}) EXPECT_TRUE(ws2::PortUsable(*map, wellKnown)) << wellKnown;

  // A Windows port inside the shifted range would alias a shifted one: it is refused.
  u_short aliased = static_cast<u_short>(map->portBase + 9);
  // portBase + 9 is already the carrier of Windows port 9, so reading it back would give 9. bind
  // reports the port as in use, while sendto reports it as an unavailable destination.
  EXPECT_FALSE(ws2::PortUsable(*map, aliased));
  SOCKET s = Open(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at = Inet(INADDR_ANY, aliased);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  sockaddr_in to = Inet(kHostA, aliased);
  EXPECT_EQ(sendto(s, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
}

TEST_F(NetworkTest, EveryHostHasItsOwnCarrierAndComesBackUnchanged) {
  auto map = ws2::CurrentNetworkMap();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->ownAddress, kOwn);
  ASSERT_EQ(map->hosts.size(), 2u);
  uint32_t own = ws2::InetCarrier(*map, kOwn);
  uint32_t a = ws2::InetCarrier(*map, kHostA);
  uint32_t b = ws2::InetCarrier(*map, kHostB);
  EXPECT_NE(a, b);
  EXPECT_NE(a, own);
  // 127 in the top byte is the loopback network, so emulated traffic stays on this computer.
  for (uint32_t carrier : {own, a, b}) EXPECT_EQ(carrier >> 24, 127u);
  EXPECT_EQ(ws2::InetEmulated(*map, a), kHostA);
  EXPECT_EQ(ws2::InetEmulated(*map, b), kHostB);
  EXPECT_EQ(ws2::InetEmulated(*map, own), kOwn);
  EXPECT_EQ(ws2::InetCarrier(*map, 0), own);           // INADDR_ANY is the machine
  EXPECT_EQ(ws2::InetCarrier(*map, 0x7F000001), own);  // so is its loopback
  // An address outside the list, once spoken to, maps back to itself.
  uint32_t unlisted = 0x0A000063;  // 10.0.0.99
  ws2::NoteEmulatedAddress(*map, unlisted);
  EXPECT_EQ(ws2::InetEmulated(*map, ws2::InetCarrier(*map, unlisted)), unlisted);
  EXPECT_TRUE(ws2::IsBroadcast(*map, 0xFFFFFFFF));
  EXPECT_TRUE(ws2::IsBroadcast(*map, 0xC0A801FF));
  EXPECT_FALSE(ws2::IsBroadcast(*map, 0xC0A802FF));
  EXPECT_EQ(ws2::InetBroadcastCarriers(*map).size(), 3u);
}

TEST(NetworkMapText, DottedQuadIsStrict) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  };
  // Four parts of one to three digits are needed: "01" passes with its leading zero, "0004" fails
  // on length. inet_addr, by contrast, takes short forms such as "10.1".
  const Case kCases[] = {{"192.168.1.50", true, 0xC0A80132}, {"0.0.0.0", true, 0},
                         {"255.255.255.255", true, 0xFFFFFFFF}, {"256.0.0.1", false, 0},
                         {"1.2.3", false, 0},                    {"1.2.3.4.", false, 0},
                         {"01.2.3.4", true, 0x01020304},         {"1.2.3.0004", false, 0},
                         {"", false, 0},                         {"a.b.c.d", false, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    uint32_t v = 0;
    EXPECT_EQ(ws2::ParseDottedQuad(c.text, &v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
  EXPECT_EQ(ws2::DottedQuad(0xC0A80132), "192.168.1.50");
}

TEST(ExportNames, LoaderFindsTheLayersSymbols) {
  struct Case {
    const char* name;
    const char* symbol;
  };
  // "Socket" shows that case matters. malloc exists in the process, so its null result shows that
  // the lookup does not fall through to unrelated symbols.
  const Case kCases[] = {{"socket", "ws2_socket"},           {"select", "ws2_select"},
                         {"WSAStartup", "ws2_WSAStartup"},   {"__WSAFDIsSet", "ws2___WSAFDIsSet"},
                         {"WSAAsyncSelect", "ws2_WSAAsyncSelect"}, {"Socket", nullptr},
                         {"malloc", nullptr}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const char* got = ws2::ExportSymbolFor(c.name);
    if (c.symbol) {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.symbol);
      EXPECT_NE(dlsym(RTLD_DEFAULT, got), nullptr);  // libplatform really exports it
    } else {
      EXPECT_EQ(got, nullptr);
    }
  }
  EXPECT_STREQ(ws2::ExportSymbolForOrdinal(23), "ws2_socket");
  EXPECT_STREQ(ws2::ExportSymbolForOrdinal(115), "ws2_WSAStartup");
  EXPECT_EQ(ws2::ExportSymbolForOrdinal(0), nullptr);
}

TEST(ExportNames, GetProcAddressOfTheWinsockDllsGivesTheLayersFunctions) {
  for (const char* dll : {"ws2_32.dll", "WSOCK32.DLL"}) {
    SCOPED_TRACE(dll);
    HMODULE module = LoadLibraryA(dll);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "socket")), reinterpret_cast<void*>(&socket));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "select")), reinterpret_cast<void*>(&select));
    // MAKEINTRESOURCEA puts the number where a name pointer is expected, which makes
    // GetProcAddress look up ordinal 115.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(115))),
              reinterpret_cast<void*>(&WSAStartup));
    // The C library has a getaddrinfo of its own, and the lookup must not fall back to it. The
    // error is read before FreeLibrary can change it.
    EXPECT_EQ(GetProcAddress(module, "getaddrinfo"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    FreeLibrary(module);
  }
}


// The computer's slots: a claim whose machine still exists but which no live process holds (its
// processes ended, or its test was killed before deleting it) is taken again; one that a live
// process holds is not. The claims are a private set here, every one of them taken.
class SlotClaimTest : public testing_support::MachineTest {
 protected:
  // Runs after a failed ASSERT too, so held_ may still be -1 here.
  void TearDown() override {
    WSACleanup();
    if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
    else unsetenv("TMPDIR");
    if (held_ >= 0) close(held_);
    MachineTest::TearDown();
  }
  void UsePrivateClaims(const std::filesystem::path& tmp) {
    // The old value is copied because setenv may invalidate the pointer from getenv. hadTmp_ keeps
    // an unset variable apart from an empty one.
    if (const char* t = getenv("TMPDIR")) hadTmp_ = true, oldTmp_ = t;
    setenv("TMPDIR", tmp.c_str(), 1);
  }
  int held_ = -1;
  bool hadTmp_ = false;
  std::string oldTmp_;
};

TEST_F(SlotClaimTest, AClaimNoLiveProcessHoldsIsTakenAgain) {
  namespace fs = std::filesystem;
  const fs::path tmp = Root() / "tmp";
  const fs::path claims = tmp / ("winmachine-net-" + std::to_string(getuid()));
  fs::create_directories(claims);
  for (int s = 0; s < 64; ++s) {
    const fs::path other = Root() / ("other-" + std::to_string(s));
    // The directory must exist, or the claim would look abandoned for a different reason: its
    // machine being gone.
    fs::create_directories(other);
    std::ofstream(claims / ("slot-" + std::to_string(s))) << other.string() << "\n";
  }
  // Slot 0's machine has a process running.
  held_ = open((claims / "slot-0").c_str(), O_RDONLY);
  ASSERT_GE(held_, 0);
  // A flock belongs to the open file description, so this lock conflicts even with a claim attempt
  // in the same process that opens the file itself.
  ASSERT_EQ(flock(held_, LOCK_SH), 0);
  // Must precede Configure and WSAStartup, or the start would claim a slot in the computer's
  // shared set. NetworkTest is no base for this test because its SetUp already starts WinSock.
  UsePrivateClaims(tmp);
  Configure([](platform::MachineSettings& s) { s.raw["network"]["address"] = "192.168.1.10"; });
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  auto map = ws2::CurrentNetworkMap();
  ASSERT_NE(map, nullptr);
  // Slots 1 to 63 are equally good; the file must now name this machine instead of other-N.
  EXPECT_NE(map->slot, 0);
  std::ifstream claim(claims / ("slot-" + std::to_string(map->slot)));
  std::string owner;
  std::getline(claim, owner);
  EXPECT_EQ(owner, Root().string());
}

}  // namespace

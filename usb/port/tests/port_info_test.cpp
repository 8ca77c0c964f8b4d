/*
 * Checks how a list of ports is packed into the caller's buffer for the port enumeration call, in
 * wide and ANSI form. The structs stand at the front and their texts are filled in from the end
 * downwards, so one byte count covers both. Callers ask twice: a first call with no buffer fails
 * but reports the size, and a second call with that size succeeds. The tests work out that size on
 * their own and then try the exact fit, one byte less, and an odd length.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "kernel32/text.h"
#include "usb/port/port_info.h"

using namespace usbport;

namespace {

const std::vector<PortListing> kPorts = {
    {u"LMUSB(VR-1180-A12345678):", u"Lumaro USB PORT", u"Corvane USB Monitor"},
    {u"LMUSB(VR-300-B12345678):", u"Lumaro USB PORT", u"Corvane USB Monitor"},
};

// Recomputes the size independently of PackPorts: one struct per port plus each text with its
// terminator. For level 1 wide the two names take 2 * (26 + 25) = 102 bytes on top of two
// PORT_INFO_1W.
size_t Needed(DWORD level, bool wide) {
  size_t c = wide ? 2 : 1, n = 0;
  for (const PortListing& p : kPorts) {
    n += (level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W)) + c * (p.name.size() + 1);
    if (level == 2) n += c * (p.monitorName.size() + 1 + p.description.size() + 1);
  }
  return n;
}

}  // namespace

TEST(EnumPortsPacking, Levels) {
  // Both start at values no correct answer gives here, so a count of 2 shows that level 0 really
  // wrote it, even with no buffer.
  DWORD needed = 7, returned = 9;
  EXPECT_TRUE(PackPorts(kPorts, true, 0, nullptr, 0, &needed, &returned));
  EXPECT_EQ(returned, 2u);
  EXPECT_FALSE(PackPorts(kPorts, true, 3, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

TEST(EnumPortsPacking, ExactNeedAndShortBuffer) {
  for (bool wide : {true, false})
    for (DWORD level : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(level) + (wide ? " wide" : " ansi"));
      DWORD needed = 0, returned = 77;
      EXPECT_FALSE(PackPorts(kPorts, wide, level, nullptr, 0, &needed, &returned));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      EXPECT_EQ(needed, Needed(level, wide));
      std::vector<BYTE> buf(needed);
      // The short call must report the full size again, because the successful call below takes
      // its length from needed.
      EXPECT_FALSE(PackPorts(kPorts, wide, level, buf.data(), needed - 1, &needed, &returned));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      // A failed call leaves the count as it was, here the 77 set above.
      EXPECT_EQ(returned, 77u);
      ASSERT_TRUE(PackPorts(kPorts, wide, level, buf.data(), needed, &needed, &returned));
      EXPECT_EQ(returned, 2u);
    }
}

TEST(EnumPortsPacking, StringsFromTheEndAndLevelTwoTexts) {
  DWORD needed = 0, returned = 0;
  PackPorts(kPorts, true, 2, nullptr, 0, &needed, &returned);
  // An odd size: wide strings still land on even addresses inside the buffer.
  std::vector<BYTE> buf(needed + 3);
  ASSERT_TRUE(PackPorts(kPorts, true, 2, buf.data(), needed + 3, &needed, &returned));
  PORT_INFO_2W p[2];
  // Copying gives properly aligned structs, but their pointers still lead into buf, which has to
  // outlive p.
  std::memcpy(p, buf.data(), sizeof p);
  auto text = [](LPWSTR s) { return platform::WideToUtf8(reinterpret_cast<const char16_t*>(s)); };
  EXPECT_EQ(text(p[0].pPortName), "LMUSB(VR-1180-A12345678):");
  EXPECT_EQ(text(p[1].pPortName), "LMUSB(VR-300-B12345678):");
  EXPECT_EQ(text(p[0].pMonitorName), "Lumaro USB PORT");
  EXPECT_EQ(text(p[0].pDescription), "Corvane USB Monitor");
  EXPECT_EQ(p[0].fPortType, static_cast<DWORD>(PORT_TYPE_WRITE | PORT_TYPE_READ));
  // The first string sits at the very end, the later ones below it.
  auto at = [&](LPWSTR s) { return reinterpret_cast<BYTE*>(s) - buf.data(); };
  // needed is even, so needed + 3 is odd and rounds down to needed + 2. The first name, 25
  // characters and a terminator, takes 52 bytes and must end exactly there.
  EXPECT_EQ(at(p[0].pPortName) + 2 * 26, static_cast<long>((needed + 3) & ~1u));
  EXPECT_LT(at(p[1].pPortName), at(p[0].pDescription));
  EXPECT_EQ(at(p[0].pPortName) % 2, 0);
  // The texts grow down towards the structs; reaching below the second entry would overwrite the
  // array.
  EXPECT_GE(at(p[1].pDescription), static_cast<long>(2 * sizeof(PORT_INFO_2W)));

  std::vector<BYTE> ansi(Needed(1, false));
  ASSERT_TRUE(PackPorts(kPorts, false, 1, ansi.data(), static_cast<DWORD>(ansi.size()), &needed, &returned));
  PORT_INFO_1A a;
  std::memcpy(&a, ansi.data(), sizeof a);
  EXPECT_STREQ(a.pName, "LMUSB(VR-1180-A12345678):");
}

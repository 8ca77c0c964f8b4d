/*
 * Feeds literal texts and numbers to the parse and format helpers for MAC addresses, dotted IPv4
 * addresses and plain integers. The MAC and number parsers return a pointer past the last
 * character used, the dotted parser a bool. A refused address must leave the caller's output as it
 * was, so the address loops preset it to a marker value and check that afterwards.
 */
#include "addr_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AddrText, MacTexts) {
  struct Case {
    const char* text;
    bool ok;
    uint8_t mac[6];
    // Characters consumed, leading blanks included: two blanks and 13 characters make 15 in the
    // first row.
    size_t used;
  };
  // A group is bounded by its value, not its digit count: 0001 passes as 1, while 100 is 256 and
  // fails.
  const Case kCases[] = {
      {"  0a:1b:c:1:2:3", true, {0x0A, 0x1B, 0x0C, 0x01, 0x02, 0x03}, 15},
      {"00:80:92:AB:CD:EF rest", true, {0x00, 0x80, 0x92, 0xAB, 0xCD, 0xEF}, 17},
      {"00:80:92:AB:CD:100", false, {}, 0},
      {"00:80:92:AB:CD:0001", true, {0x00, 0x80, 0x92, 0xAB, 0xCD, 0x01}, 19},
      {"00:80::AB:CD:EF", false, {}, 0},
      {"00-80-92-AB-CD-EF", false, {}, 0},
      {"00:80:92:AB:CD", false, {}, 0},
      {"", false, {}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
    const char* end = rqp::ParseMacText(c.text, mac);
    ASSERT_EQ(end != nullptr, c.ok);
    if (c.ok) {
      EXPECT_EQ(static_cast<size_t>(end - c.text), c.used);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(mac[i], c.mac[i]);
    } else {
      for (int i = 0; i < 6; ++i) EXPECT_EQ(mac[i], 9);
    }
  }
}

TEST(AddrText, DottedIPv4) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t address;
  };
  // 65537 and 4294967297 become 1 when cut to 16 or 32 bits, so those rows catch a range check
  // made after narrowing.
  const Case kCases[] = {
      {"192.168.0.1", true, 0xC0A80001}, {"  10.0.0.255 ", true, 0x0A0000FF}, {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFF}, {"256.1.1.1", false, 0}, {"1.1.1.65537", false, 0},
      {"1.1.1.4294967297", false, 0}, {"1..1.1", false, 0}, {"1.1.1", false, 0}, {"1.1.1.1x", false, 0},
      {"host.example", false, 0}, {"001.002.003.004", true, 0x01020304},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    uint32_t a = 7;
    EXPECT_EQ(rqp::ParseDottedIPv4(c.text, a), c.ok);
    EXPECT_EQ(a, c.ok ? c.address : 7u);
  }
  char out[16];
  EXPECT_EQ(rqp::FormatDottedIPv4(0xC0A80A05, out, sizeof out), 12u);
  EXPECT_STREQ(out, "192.168.10.5");
}

TEST(AddrText, NumbersWrapAtTheirWidthAndFormat) {
  uint16_t v16 = 0;
  uint32_t v32 = 0;
  const char* t = "65537x";
  // 65537 is 0x10001, so 16 bits keep 1, yet the pointer still moves past the five digits.
  EXPECT_EQ(rqp::ParseDecimal16(t, v16), t + 5);
  EXPECT_EQ(v16, 1);
  EXPECT_EQ(*rqp::ParseDecimal32("4294967297", v32), '\0');
  EXPECT_EQ(v32, 1u);
  const char* h = "1fFg";
  EXPECT_EQ(rqp::ParseHex16(h, v16), h + 3);
  EXPECT_EQ(v16, 0x1FF);
  EXPECT_EQ(*rqp::ParseHex32("DEADBEEF", v32), '\0');
  EXPECT_EQ(v32, 0xDEADBEEFu);
  EXPECT_EQ(rqp::CountHexDigits("0aZ"), 2u);
  EXPECT_EQ(rqp::HexDigitValue('G'), -1);
  char out[8];
  EXPECT_EQ(rqp::FormatDecimal16(0, out, sizeof out), 1u);
  EXPECT_STREQ(out, "0");
  EXPECT_EQ(rqp::FormatDecimal16(65535, out, sizeof out), 5u);
  EXPECT_STREQ(out, "65535");
  EXPECT_EQ(rqp::FormatDecimal32(4294967295u, out, 4), 3u);  // cut to the buffer
  EXPECT_STREQ(out, "429");
}

}  // namespace

// The search request and reply, the range walk's addresses, and the search lists of the
// search-list file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rqp_search.h"
#include "testing/machine_fixture.h"

using testing_support::Hex;

namespace {

std::string Dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

// Every address a walk of `range` sends to, at most `limit`.
std::vector<std::string> Walk(const rqp::SearchRange& range, size_t limit = 600) {
  std::vector<std::string> out;
  if (!rqp::RangeIsWalked(range)) return out;
  uint32_t a = range.start;
  for (;;) {
    out.push_back(Dotted(a));
    uint32_t next;
    // next has no value until NextRangeAddress has returned true, so it is compared last. The
    // limit ends the loop even when a step never leaves the range.
    if (out.size() >= limit || !rqp::NextRangeAddress(a, range.step, next) || next > range.end) break;
    a = next;
  }
  return out;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

TEST(SearchRequest, IsTypeFourTheProductIdAndZeros) {
  uint8_t request[rqp::kSearchRequestSize];
  // A non-zero pattern, so that a byte BuildSearchRequest leaves unwritten shows up as AA against
  // an expected zero.
  std::memset(request, 0xAA, sizeof request);
  rqp::BuildSearchRequest(request, rqp::kSearchProductId);
  std::vector<uint8_t> expected(88, 0);
  // The product id goes out high byte first, 95 then 06; the reply test below reads the same two
  // bytes back as 0x9506.
  expected[1] = 0x04, expected[2] = 0x95, expected[3] = 0x06;
  EXPECT_EQ(Hex(request, sizeof request), Hex(expected));
}

TEST(SearchRange, TextsAndTheirRanges) {
  struct Case {
    const char* text;
    uint32_t start, end, step;
    bool walked;
  };
  const Case kCases[] = {
      {"C0A80101,C0A801FE,00000001", 0xC0A80101, 0xC0A801FE, 1, true},
      {"C0A80101,C0A801FE,", 0xC0A80101, 0xC0A801FE, 1, true},          // an empty step steps by one
      {"C0A80101,C0A801FE", 0xC0A80101, 0xC0A801FE, 1, true},
      {"7FFFFFFE,80000002,01010101", 0x7FFFFFFE, 0x80000002, 0x01010101, true},  // across 128.0.0.0
      {"C0A801FE,C0A80101,00000001", 0, 0, 1, false},                   // start above end: reset
      {"", 0, 0, 1, false},
      {",,", 0, 0, 1, false},
      {"0A000001,0A000005,00000000", 0x0A000001, 0x0A000005, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    rqp::SearchRange r = rqp::ParseSearchRange(c.text);
    EXPECT_EQ(r.start, c.start);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.step, c.step);
    EXPECT_EQ(rqp::RangeIsWalked(r), c.walked);
  }
}

TEST(SearchRange, WalksVisitTheAddressesInOrder) {
  struct Case {
    const char* text;
    size_t count;
    const char* first;
    const char* last;
  };
  const Case kCases[] = {
      {"C0A80101,C0A801FE,00000001", 254, "192.168.1.1", "192.168.1.254"},
      // The last octet passes 255, is cleared and the third octet steps.
      {"C0A800FE,C0A80105,00000101", 8, "192.168.0.254", "192.168.1.5"},
      // Step 1 alone: the walk ends at x.x.x.255, below the end.
      {"C0A800FE,C0A80105,00000001", 2, "192.168.0.254", "192.168.0.255"},
      {"7FFFFFFE,80000002,01010101", 5, "127.255.255.254", "128.0.0.2"},
      {"0A000001,0A000005,00000000", 1, "10.0.0.1", "10.0.0.1"},  // no step: the start alone
      {"0A0000FF,0A0000FF,00000001", 1, "10.0.0.255", "10.0.0.255"},
      {"FFFFFFFE,FFFFFFFF,00000001", 2, "255.255.255.254", "255.255.255.255"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto walk = Walk(rqp::ParseSearchRange(c.text));
    // An assertion, because front and back must not be called on an empty list.
    ASSERT_EQ(walk.size(), c.count) << Join(walk);
    EXPECT_EQ(walk.front(), c.first);
    EXPECT_EQ(walk.back(), c.last);
  }
  EXPECT_EQ(Join(Walk(rqp::ParseSearchRange("C0A800FE,C0A80105,00000101"))),
            "192.168.0.254 192.168.0.255 192.168.1.0 192.168.1.1 192.168.1.2 192.168.1.3 192.168.1.4 192.168.1.5");
  EXPECT_EQ(Join(Walk(rqp::ParseSearchRange("7FFFFFFE,80000002,01010101"))),
            "127.255.255.254 127.255.255.255 128.0.0.0 128.0.0.1 128.0.0.2");
  // Two octets stepping by 2 and 0x40.
  EXPECT_EQ(Join(Walk(rqp::ParseSearchRange("0A0000C0,0A0002FF,00000240"))),
            "10.0.0.192 10.0.2.0 10.0.2.64 10.0.2.128 10.0.2.192");
}

std::vector<uint8_t> ReplyBytes(size_t size) {
  std::vector<uint8_t> r(size, 0);
  if (size >= 4) r[1] = 2, r[2] = 0x95, r[3] = 0x06;
  return r;
}

// Writes no terminating zero, so a text ends only where the reply already holds one, and drops
// whatever would run past the end of the reply.
void Put(std::vector<uint8_t>& r, size_t at, const std::string& s) {
  for (size_t i = 0; i < s.size() && at + i < r.size(); ++i) r[at + i] = static_cast<uint8_t>(s[i]);
}

TEST(SearchReplyFields, EveryFieldIsReadWithinItsField) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    std::string model;
    bool terminated;
    std::string type;
    int request;
  };
  std::vector<uint8_t> full = ReplyBytes(240);
  Put(full, 4, "VR-1180");
  Put(full, 36, "NS-5000");
  // The request byte has no fixed place: it follows the zero that ends the type name. NS-5000
  // takes bytes 36 to 42 and its zero is at 43, so the byte is at 44.
  full[36 + 8] = 1;
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  Put(full, 52, std::string("\x00\x00\xAB\xCD", 4));
  Put(full, 56, std::string("\x00\x80\x92\x01\x02\x03", 6));
  Put(full, 66, std::string("\xC0\xA8\x01\x32", 4));

  std::vector<uint8_t> longModel = ReplyBytes(240);
  // Forty letters cover bytes 4 to 43. The model name takes the 32 up to byte 35 and counts as
  // unterminated, while the type name, starting at 36, sees the remaining eight.
  Put(longModel, 4, std::string(40, 'M'));  // runs into the type name field
  std::vector<uint8_t> longType = ReplyBytes(240);
  Put(longType, 36, std::string(15, 'T'));  // zero at 51: no room for the request byte
  // The type name field ends at 51, so this 1 belongs to the next field and must not be taken for
  // the request.
  longType[52] = 1;
  std::vector<uint8_t> typeAt50 = ReplyBytes(240);
  Put(typeAt50, 36, std::string(14, 'T'));  // zero at 50, request byte at 51
  typeAt50[51] = 1;

  const Case kCases[] = {
      {"full", full, "VR-1180", true, "NS-5000", 1},
      {"short: the rest reads as zeros", ReplyBytes(4), "", true, "", 0},
      {"shorter than the header", {0x00}, "", true, "", 0},
      {"model fills its field", longModel, std::string(32, 'M'), false, "MMMMMMMM", 0},
      {"type fills its field", longType, "", true, std::string(15, 'T'), 0},
      {"type zero at 50", typeAt50, "", true, std::string(14, 'T'), 1},
      {"512 bytes of 0xFF", std::vector<uint8_t>(512, 0xFF), std::string(32, '\xFF'), false, std::string(16, '\xFF'), 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    rqp::SearchReplyFields f;
    rqp::ReadSearchReplyFields(c.reply, f);
    EXPECT_EQ(std::string(f.modelName), c.model);
    EXPECT_EQ(f.modelNameTerminated, c.terminated);
    EXPECT_EQ(std::string(f.typeName), c.type);
    EXPECT_EQ(f.descriptionRequest, c.request);
  }
  rqp::SearchReplyFields f;
  rqp::ReadSearchReplyFields(full, f);
  EXPECT_EQ(f.type, 2);
  EXPECT_EQ(f.productId, 0x9506);
  EXPECT_EQ(Hex(f.ipxNetwork, 4), "00 00 AB CD");
  EXPECT_EQ(Hex(f.mac, 6), "00 80 92 01 02 03");
  EXPECT_EQ(f.ipv4, 0xC0A80132u);
}

// The accepted ids are kept outside any object, so the steps build on each other: ids 1 to 16 fill
// the list, and 17 gets in only once 5 has been removed.
TEST(ProductIds, ExtraIdsAreAcceptedOnceAndAtMostSixteen) {
  EXPECT_FALSE(rqp::AddAcceptedProductId(0));
  for (uint16_t id = 1; id <= 16; ++id) EXPECT_TRUE(rqp::AddAcceptedProductId(id)) << id;
  EXPECT_FALSE(rqp::AddAcceptedProductId(17));  // full
  EXPECT_FALSE(rqp::AddAcceptedProductId(5));   // a duplicate
  EXPECT_TRUE(rqp::IsAcceptedProductId(16));
  EXPECT_TRUE(rqp::RemoveAcceptedProductId(5));
  EXPECT_FALSE(rqp::IsAcceptedProductId(5));
  EXPECT_TRUE(rqp::AddAcceptedProductId(17));
  // Empties the list again, since it outlives this test; 5 is already gone, so the results are not
  // checked.
  for (uint16_t id = 1; id <= 17; ++id) rqp::RemoveAcceptedProductId(id);
  EXPECT_FALSE(rqp::IsAcceptedProductId(17));
}

class SearchListTest : public testing_support::MachineTest {};

TEST_F(SearchListTest, ListsAreReadFromTheSearchListFileInTheWindowsFolder) {
  std::string ini =
      "[IPXNetWorks]\r\nNETCOUNT=2\r\nNet00=0000CAFE\r\nNet01=\r\n"
      "[UserDefined]\r\nIPXCount=1\r\nIPX00=ABCD\r\n"
      "UDPCount=2\r\nUDP00=C0A80001\r\nUDP01=\r\n"
      "IPRCount=2\r\nIPR00=C0A801FE,C0A80101,1\r\nIPR01=7FFFFFFE,80000002,01010101\r\n";
  WriteHostFile("C:\\Windows\\RQ-ADMIN32.INI", ini);
  rqp::SetSearchIniName("RQ-ADMIN32.INI");
  rqp::ReadSearchLists(rqp::kSearchClearLists | rqp::kSearchScoutList | rqp::kSearchUdpList | rqp::kSearchIpxList |
                       rqp::kSearchRanges);
  uint32_t v[rqp::kSearchListMax];
  ASSERT_EQ(rqp::SearchIpxNetworks(v, 128), 2);
  EXPECT_EQ(v[0], 0x0000CAFEu);
  EXPECT_EQ(v[1], 0u);  // empty gives 0
  ASSERT_EQ(rqp::SearchUserIpxNetworks(v, 128), 1);
  EXPECT_EQ(v[0], 0xABCDu);
  ASSERT_EQ(rqp::SearchUdpAddresses(v, 128), 2);
  EXPECT_EQ(v[0], 0xC0A80001u);
  EXPECT_EQ(v[1], 0u);
  rqp::SearchRange r[rqp::kSearchListMax];
  ASSERT_EQ(rqp::SearchRanges(r, 128), 2);
  EXPECT_FALSE(rqp::RangeIsWalked(r[0]));  // start above end
  EXPECT_TRUE(rqp::RangeIsWalked(r[1]));
  EXPECT_EQ(r[1].start, 0x7FFFFFFEu);

  // Only what the flags name is read again; 0x08 empties everything first.
  rqp::ReadSearchLists(rqp::kSearchUdpList);
  EXPECT_EQ(rqp::SearchIpxNetworks(v, 128), 2);
  rqp::ReadSearchLists(rqp::kSearchClearLists);
  EXPECT_EQ(rqp::SearchIpxNetworks(v, 128), 0);
  EXPECT_EQ(rqp::SearchRanges(r, 128), 0);
}

TEST_F(SearchListTest, CountsAreCappedAt128) {
  std::string ini = "[UserDefined]\r\nUDPCount=300\r\n";
  // The count of 300 and the 130 entries present both exceed the cap, so neither explains the 128.
  // Index 127 is the last one kept, with the value 0x0A00007F.
  for (int i = 0; i < 130; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "UDP%02d=%08X\r\n", i, 0x0A000000 + i);
    ini += line;
  }
  WriteHostFile("C:\\Windows\\RQ-ADMIN32.INI", ini);
  rqp::SetSearchIniName("RQ-ADMIN32.INI");
  rqp::ReadSearchLists(rqp::kSearchClearLists | rqp::kSearchUdpList);
  uint32_t v[rqp::kSearchListMax];
  ASSERT_EQ(rqp::SearchUdpAddresses(v, 128), 128);
  EXPECT_EQ(v[127], 0x0A00007Fu);

  // The list set from an array never grows beyond 128 either.
  uint32_t more[3] = {htonl(1), htonl(2), htonl(3)};
  // True appends to the list, which is already full; false replaces it.
  EXPECT_EQ(rqp::SetUdpSearchList(more, 3, true), 128);
  EXPECT_EQ(rqp::SetUdpSearchList(more, 3, false), 3);
  ASSERT_EQ(rqp::SearchUdpAddresses(v, 128), 3);
  EXPECT_EQ(v[2], 3u);
}

}  // namespace

/*
 * Tests the status record code against bytes set by hand, so that field offsets and byte order are
 * checked independently of MakeStatusReply. The parsing cases start from one valid record, some
 * altering a few bytes first. The last case goes the other way and feeds a built record back
 * through the search and the accessors.
 */
#include "common/printer_status_reply.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using lumaro::PrinterStatusReply;

std::vector<uint8_t> Lm7400Reply() {
  std::vector<uint8_t> r(32, 0);
  r[0] = 0x80;
  r[1] = 0x20;
  r[2] = 0x42;
  r[3] = 0x30;
  r[4] = 0x4A;
  r[10] = 24;
  r[11] = 0x01;
  r[17] = 0;
  return r;
}

TEST(PrinterStatusReply, ModelCheckComparesByteThreeWithLowByteAndFourWithHighByte) {
  // Parse copies the 32 bytes, so the reply stays valid after the temporary vector is gone.
  auto reply = PrinterStatusReply::Parse(Lm7400Reply());
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->MatchesModel(0x4A30));
  EXPECT_FALSE(reply->MatchesModel(0x304A));  // bytes the other way round
  EXPECT_FALSE(reply->MatchesModel(0x5030));
  EXPECT_FALSE(reply->MatchesModel(0xFFFF));  // the code of a capability DLL that did not load
}

TEST(PrinterStatusReply, PhaseNumberIsHighByteFirst) {
  std::vector<uint8_t> r = Lm7400Reply();
  r[18] = 6;
  r[19] = 1;
  // 0x01 * 256 + 0x02 is 258; reading the low byte first would give 513.
  r[20] = 0x01;
  r[21] = 0x02;
  auto reply = PrinterStatusReply::Parse(r);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Type(), static_cast<uint8_t>(lumaro::StatusType::kPhaseChange));
  EXPECT_EQ(reply->PhaseType(), 1);
  EXPECT_EQ(reply->PhaseNumber(), 258);
}

TEST(PrinterStatusReply, MediaBytesZeroMeanNoMedia) {
  std::vector<uint8_t> r = Lm7400Reply();
  EXPECT_TRUE(PrinterStatusReply::Parse(r)->HasMedia());
  // Both bytes have to be cleared, because HasMedia is true when either is non-zero.
  r[10] = 0;
  r[11] = 0;
  EXPECT_FALSE(PrinterStatusReply::Parse(r)->HasMedia());
}

TEST(PrinterStatusReply, HeadSearchSkipsLeadingGarbageAndRefusesShortOrHeadless) {
  struct Case {
    const char* name;
    std::vector<uint8_t> prefix;
    size_t keep;  // bytes of the reply kept after the prefix
    bool found;
  };
  // The second prefix matches two of the head's three bytes and then fails; the third puts 0x80
  // right before the real head, so the search must resume one byte on, not past the mismatch.
  const Case kCases[] = {
      {"at start", {}, 32, true},
      {"after garbage", {0x00, 0x80, 0x20, 0x41, 0x1B}, 32, true},
      {"a lone 0x80 before", {0x80}, 32, true},
      {"cut short", {0x11}, 31, false},
      {"no head at all", {0x01, 0x02}, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = c.prefix;
    std::vector<uint8_t> reply = Lm7400Reply();
    data.insert(data.end(), reply.begin(), reply.begin() + c.keep);
    auto found = lumaro::FindStatusReply(data);
    ASSERT_EQ(found.has_value(), c.found);
    if (found) {
      EXPECT_EQ(std::vector<uint8_t>(found->bytes.begin(), found->bytes.end()), reply);
    }
  }
}

TEST(PrinterStatusReply, MadeReplyCarriesTheModelIdAndTheRequestIsEscIS) {
  PrinterStatusReply r = lumaro::MakeStatusReply(0x5130, 62, 0x0A, 100);
  EXPECT_TRUE(lumaro::FindStatusReply(r.bytes));
  EXPECT_TRUE(r.MatchesModel(0x5130));
  EXPECT_EQ(r.Type(), 0);
  EXPECT_EQ(r.MediaWidth(), 62);
  EXPECT_EQ(r.MediaLength(), 100);
  EXPECT_EQ(std::vector<uint8_t>(lumaro::kStatusRequest.begin(), lumaro::kStatusRequest.end()),
            (std::vector<uint8_t>{0x1B, 0x69, 0x53}));
}

}  // namespace

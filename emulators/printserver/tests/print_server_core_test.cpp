/*
 * Drives a print-server core in-process, handing it hand-built request packets and comparing the
 * reply bytes, with no socket in between. A transaction opens with op 1, continues with op 2 and
 * closes with op 3, under one client key throughout. Replies start with eight bytes: four
 * big-endian 16-bit values for op, more-to-come flag, offset and length, followed by the payload.
 * Each test makes its own core, so settings, run counters and open transactions do not carry over
 * between tests.
 */
#include "print_server_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rqp_commands.h"
#include "rqp_stream.h"
#include "settings_interpreter.h"
#include "testing/machine_fixture.h"

using testing_support::Hex;

namespace {

const psemu::ClientKey kClient{2, 0xC0A80064, 40000};

// Builds one request: header and text in the first 88 bytes, upload data from byte 88 on. The
// length argument goes into the header as given and is not checked against the data, which lets a
// test claim more bytes than it sends.
std::vector<uint8_t> Req(uint16_t op, const std::string& text, uint16_t offset, uint16_t length,
                         size_t size = 88, const std::vector<uint8_t>& data = {}) {
  // The larger size wins: 100 data bytes need 188, so a 510-byte start keeps 322 zero bytes of
  // padding, while a plain 88-byte request grows to fit its data.
  std::vector<uint8_t> r(std::max(size, 88 + data.size()), 0);
  rqp::BuildRequestHeader(r, op, 1, text, {}, offset, length);
  if (!data.empty()) std::memcpy(r.data() + 88, data.data(), data.size());
  return r;
}

TEST(PrintServerCore, TablesHaveEveryItemType) {
  psemu::PrintServerCore core;
  rqp::SettingsTables t;
  t.context = core.Tables().context;
  t.enumTable = core.Tables().enumTable;
  t.enumRecordSize = rqp::ComputeRecordSize(t.enumTable);
  t.menu = core.Tables().menu;
  t.menuRecordSize = rqp::ComputeRecordSize(t.menu);
  std::vector<uint8_t> eep = core.Eep();
  t.eep = eep;
  EXPECT_EQ(t.enumRecordSize, psemu::kEnumRecordSize);
  EXPECT_EQ(t.menuRecordSize, psemu::kMenuRecordSize);
  std::string types;
  // Context records are 16 bytes with the type letter first, and a 'z' record ends the table.
  // Testing off + 16 first keeps a table without that end mark from being read past its end.
  for (size_t off = 0; off + 16 <= t.context.size() && t.context[off] != 'z'; off += 16)
    types.push_back(static_cast<char>(t.context[off]));
  for (char c : std::string("BWLINPEFJX")) EXPECT_NE(types.find(c), std::string::npos) << c;
  struct Case {
    uint16_t id;
    const char* text;
  };
  // The quotes are part of the expected text for string items, and the password must come out
  // masked.
  const Case kCases[] = {
      {psemu::kItemTcpIpEnable, "ENABLE"}, {psemu::kItemSubnetMask, "255.255.255.0"},
      {psemu::kItemPassword, "\"******\""}, {psemu::kItemFrameType, "AUTO"}, {psemu::kItemPollInterval, "3"},
      {psemu::kItemPageCount, "1200"}, {psemu::kItemAppleTalkName, "\"NS-5000 Label\""},
      {psemu::kItemServerName, "\"NS5000_0001\""},
  };
  for (const Case& c : kCases) {
    char out[128];
    EXPECT_GE(rqp::GetItemTextById(t, c.id, out, sizeof out), 0);
    EXPECT_STREQ(out, c.text) << c.id;
  }
  EXPECT_EQ(rqp::GetMenuEntry(t, 3, 0), "AppleTalk");
}

TEST(PrintServerCore, DownloadChunksAndEnd) {
  psemu::PrintServerCore core;
  core.SetEepFirstOffset(32);
  const size_t size = core.Eep().size();
  // The start asks for offset 0, yet the reply begins at 32, the first offset set above, so the
  // next request is for 32 + 512 = 544.
  auto r1 = core.Handle(kClient, Req(1, "GET EEP_DATA", 0, 512, 510));
  ASSERT_TRUE(r1);
  EXPECT_EQ(Hex(std::vector<uint8_t>(r1->begin(), r1->begin() + 8)), Hex(std::vector<uint8_t>{0, 1, 0, 1, 0, 32, 2, 0}));
  EXPECT_EQ(r1->size(), 8u + 512);
  auto r2 = core.Handle(kClient, Req(2, "GET EEP_DATA", 544, 512));
  ASSERT_TRUE(r2);
  EXPECT_EQ((*r2)[1], 2);
  // Start of the final partial chunk: with a size of 1500, (1500 - 32) / 512 gives 2, so last is
  // 1056 and 444 bytes remain.
  size_t last = 32 + 512 * ((size - 32) / 512);
  auto r3 = core.Handle(kClient, Req(2, "GET EEP_DATA", static_cast<uint16_t>(last), 512));
  ASSERT_TRUE(r3);
  EXPECT_EQ((*r3)[3], 0);  // the last chunk
  EXPECT_EQ(r3->size(), 8 + (size - last));
  auto end = core.Handle(kClient, Req(3, "GET EEP_DATA", static_cast<uint16_t>(size), 512));
  ASSERT_TRUE(end);
  EXPECT_EQ(Hex(*end), Hex(std::vector<uint8_t>{0, 3, 0, 0, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 0, 0}));
  EXPECT_EQ(core.TransactionsOpen(), 0);
}

TEST(PrintServerCore, CommandsRunOnlyOnStartAndResentStartsAreAnsweredTheSame) {
  psemu::PrintServerCore core;
  auto param = rqp::MakeTargetParam(core.Mac().data(), 0xC0A80063);
  std::string text = std::string("SET IP_ADDR:") + std::string(param.begin(), param.end());
  // The same bytes are sent twice, as a client does when a reply is lost; the run counter must
  // stay at 1 although both get an answer.
  auto start = Req(1, text, 0, 512, 510);
  auto a = core.Handle(kClient, start);
  auto b = core.Handle(kClient, start);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(Hex(*a), Hex(*b));
  EXPECT_EQ(Hex(*a), Hex(std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 2, 'O', 'K'}));
  EXPECT_EQ(core.Runs(10), 1);
  EXPECT_EQ(core.IpAddress(), 0xC0A80063u);
  // The end request carries the same text: it does not run the command again.
  EXPECT_TRUE(core.Handle(kClient, Req(3, text, 2, 512)));
  EXPECT_EQ(core.Runs(10), 1);
  // Another server's MAC: silence, and nothing changes.
  uint8_t other[6] = {1, 2, 3, 4, 5, 6};
  auto otherParam = rqp::MakeTargetParam(other, 0x0A000001);
  EXPECT_FALSE(core.Handle({2, 1, 2}, Req(1, std::string("SET IP_ADDR:") + std::string(otherParam.begin(), otherParam.end()), 0, 512, 510)));
  EXPECT_EQ(core.IpAddress(), 0xC0A80063u);
  // Prefixes: the longest text wins.
  auto ex = core.Handle({2, 1, 3}, Req(1, "GET PORT_NAME_EX", 0, 512, 510));
  ASSERT_TRUE(ex);
  // Counter 4 belongs to a shorter command text that this one also begins with, so it must stay at
  // zero.
  EXPECT_EQ(core.Runs(23), 1);
  EXPECT_EQ(core.Runs(4), 0);
}

TEST(PrintServerCore, UploadStoresExactlyTheLengthAndCommitsOnEnd) {
  psemu::PrintServerCore core;
  std::vector<uint8_t> before = core.Eep();
  std::vector<uint8_t> chunk(100, 0xAB);
  // The reply's offset is where the next chunk belongs: 32 + 100 = 132. The header length, not the
  // padded packet size, decides how much is stored.
  auto r1 = core.Handle(kClient, Req(1, "SAVE EEP_DATA", 32, 100, 510, chunk));
  ASSERT_TRUE(r1);
  EXPECT_EQ(Hex(*r1), Hex(std::vector<uint8_t>{0, 1, 0, 0, 0, 132, 0, 0}));
  EXPECT_EQ(Hex(core.Eep()), Hex(before));  // nothing before the end request
  // A length that claims more than arrived is dropped.
  auto bad = Req(2, "SAVE EEP_DATA", 132, 50, 88);
  EXPECT_FALSE(core.Handle(kClient, bad));
  EXPECT_TRUE(core.Handle(kClient, Req(3, "SAVE EEP_DATA", 132, 0)));
  // Bytes 32 to 131 take the new value; the neighbours on both sides catch a store that is off by
  // one or includes the dropped chunk.
  EXPECT_EQ(core.Eep()[31], before[31]);
  EXPECT_EQ(core.Eep()[32], 0xAB);
  EXPECT_EQ(core.Eep()[131], 0xAB);
  EXPECT_EQ(core.Eep()[132], before[132]);
}

TEST(PrintServerCore, ModelDescriptionIsWalkedToItsEnd) {
  std::vector<uint8_t> good = {0, 0, 0, 0x1A, 0, 0, 0, 1, 0, 0, 0, 1,  // TYPE, LANG, one error
                               0, 0, 0, 5, 0, 0, 0, 6, 'M', 0, 'A', 0,  // ERR, STA, MSG, ADV
                               0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 2, 'T', 0};
  EXPECT_TRUE(psemu::ValidateModelDescription(good));
  // Every shorter prefix must be refused, so a cut inside a number, a text or a promised entry is
  // noticed. The first 24 bytes are the 12-byte head plus one 12-byte error entry.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    if (cut == 24) continue;  // the error list ends there: no label block is a whole description
    SCOPED_TRACE(cut);
    EXPECT_FALSE(psemu::ValidateModelDescription({good.begin(), good.begin() + static_cast<long>(cut)}));
  }
}

}  // namespace

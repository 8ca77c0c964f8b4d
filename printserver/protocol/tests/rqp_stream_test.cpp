/*
 * Runs the receiving and sending sides of the request protocol without a socket, with hand-built
 * replies in place of a server. Start builds the first request, ParseReply takes a reply and
 * builds the next request in the stream's send buffer, and the checks compare that buffer byte for
 * byte. ParseReply gives 0 when the exchange goes on, 1 when it is finished and a negative value
 * for a refused reply. Opcode 1 starts a transfer, 2 continues it and 3 ends it. Parameters, extra
 * bytes, buffers and offsets have to be set before Start, which puts them into the request.
 */
#include "rqp_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/machine_fixture.h"
#include "rqp_commands.h"

using testing_support::Hex;

namespace {

// Returns a copy, because a later Start or ParseReply rewrites the stream's buffer and several
// tests compare the request before and after a call.
std::vector<uint8_t> Sent(const CProtoBase& s) { return {s.SendData(), s.SendData() + s.SendLength()}; }

// Sized to exactly the 8-byte header plus the data, so BuildReply has room for the whole reply.
std::vector<uint8_t> Reply(uint16_t op, uint16_t more, uint16_t offset, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> r(8 + data.size());
  rqp::BuildReply(r, op, more, offset, data);
  return r;
}

// The expected request: header fields, the text field as given, data behind 88, `size` long.
std::vector<uint8_t> Request(uint16_t op, const std::string& textField, uint16_t offset, uint16_t length,
                             size_t size, const std::vector<uint8_t>& data = {}) {
  // Zero-filled, so a byte the stream should have left blank shows up as a difference. `size` must
  // cover 88 plus the data.
  std::vector<uint8_t> r(size, 0);
  r[0] = static_cast<uint8_t>(op >> 8);
  r[1] = static_cast<uint8_t>(op);
  r[2] = 0x00;
  r[3] = 0x01;
  // Copies no closing zero: the fill supplies it for a shorter text. The text must stay within 80
  // bytes, since the offset field starts at 84.
  std::memcpy(r.data() + 4, textField.data(), textField.size());
  r[84] = static_cast<uint8_t>(offset >> 8);
  r[85] = static_cast<uint8_t>(offset);
  r[86] = static_cast<uint8_t>(length >> 8);
  r[87] = static_cast<uint8_t>(length);
  // An empty vector may hand out a null pointer, which memcpy doesn't allow even for a count of
  // zero.
  if (!data.empty()) std::memcpy(r.data() + 88, data.data(), data.size());
  return r;
}

// Built from the iterators because the parameter is binary; a C string would end at its first zero
// byte, and the MAC used below starts with one.
std::string WithParam(const char* text, const rqp::RqpTargetParam& p) {
  return std::string(text) + std::string(p.begin(), p.end());
}

TEST(RqpStreamFraming, RequestsByteForByte) {
  const uint8_t mac[6] = {0x00, 0x80, 0x92, 0x12, 0x34, 0x56};
  const rqp::RqpTargetParam param = rqp::MakeTargetParam(mac, 0xC0A80005);
  const uint8_t selector = 2;
  struct Case {
    const char* name;
    int command;
    const uint8_t* params;
    size_t paramCount;
    const uint8_t* extra;
    size_t extraCount;
    uint32_t variant;
    std::vector<uint8_t> expected;
  };
  // The length field stays 512 although one byte is carried: on the receiving side it tells how
  // much is asked for, not how much is sent. The selector lies within the fixed 510 bytes of the
  // first request.
  std::vector<uint8_t> withSelector = Request(1, "WPA GET_CERT_DATA", 0, 512, 510, {2});
  std::vector<uint8_t> variantOne = Request(1, "GETP CONTEXT", 0, 512, 510);
  variantOne[2] = 0x01;  // ((1 * 16 + 0) * 16 + 1) = 0x0101
  const Case kCases[] = {
      {"GET CONTEXT", rqp::kCmdGetContext, nullptr, 0, nullptr, 0, 0, Request(1, "GET CONTEXT", 0, 512, 510)},
      {"parameter right behind the text", rqp::kCmdSetIpAddr, param.data(), param.size(), nullptr, 0, 0,
       Request(1, WithParam("SET IP_ADDR:", param), 0, 512, 510)},
      {"reboot with parameter", rqp::kCmdExecRebootSystem, param.data(), param.size(), nullptr, 0, 0,
       Request(1, WithParam("EXEC REBOOT SYSTEM:", param), 0, 512, 510)},
      {"selector at 88", rqp::kCmdWpaGetCertData, nullptr, 0, &selector, 1, 0, withSelector},
      {"variant in the mode word", rqp::kCmdGetpContext, nullptr, 0, nullptr, 0, 1, variantOne},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CRqpStreamRecv s(false);
    // Both setters come before Start because it is Start that writes the mode word and the bytes
    // at 88.
    s.SetHeaderParam(c.variant);
    s.SetExtraBytes(c.extra, c.extraCount);
    ASSERT_TRUE(s.Start(rqp::RqpCommandText(c.command), c.params, c.paramCount));
    EXPECT_EQ(Hex(Sent(s)), Hex(c.expected));
  }
}

TEST(RqpStreamFraming, TextThatDoesNotFitTheFieldIsRefused) {
  CRqpStreamRecv s(false);
  ASSERT_TRUE(s.Start("GET CONTEXT", nullptr, 0));
  // Kept to show that a refused Start leaves the previous request in place, with no half-written
  // text.
  const std::vector<uint8_t> before = Sent(s);
  // With "GET STATUS:" in front this makes 11 + 127 = 138 characters for a field of 80.
  std::string name(127, 'P');
  std::string status = "GET STATUS:" + name;
  SetLastError(0);
  EXPECT_FALSE(s.Start(status.c_str(), nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // 69 characters and a 12-byte parameter: one byte too many.
  std::string text69(69, 'A');
  const uint8_t param[12] = {};
  EXPECT_FALSE(s.Start(text69.c_str(), param, 12));
  EXPECT_FALSE(s.Start("", nullptr, 0));
  EXPECT_EQ(Hex(Sent(s)), Hex(before));

  // A text that fills the field exactly is ended by the field's end.
  std::string text80(80, 'B');
  ASSERT_TRUE(s.Start(text80.c_str(), nullptr, 0));
  EXPECT_EQ(Hex(Sent(s)), Hex(Request(1, text80, 0, 512, 510)));
}

TEST(RqpStreamFraming, ReusedStreamSendsNoStaleBytes) {
  CRqpStreamRecv s(false);
  // These bytes fill 88 to 387 of the first request. The second has nothing to put there, so they
  // must be cleared and not just left out of the count.
  std::vector<uint8_t> big(300, 0xAA);
  s.SetExtraBytes(big.data(), big.size());
  ASSERT_TRUE(s.Start("GET CONTEXT", nullptr, 0));
  s.SetExtraBytes(nullptr, 0);
  ASSERT_TRUE(s.Start("GET EEP_DATA", nullptr, 0));
  EXPECT_EQ(Hex(Sent(s)), Hex(Request(1, "GET EEP_DATA", 0, 512, 510)));
}

TEST(RqpStreamRecv, ContextOf48BytesEndsWithEndRequest) {
  std::vector<uint8_t> table(48);
  for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> buffer(65536);
  CRqpStreamRecv s(false);
  s.AttachData(buffer.data(), buffer.size());
  ASSERT_TRUE(s.Start("GET CONTEXT", nullptr, 0));

  auto r1 = Reply(1, 0, 0, table);
  // The more flag is 0, so these 48 bytes are the last and the next request is the end request at
  // offset 48. The result is still 0 because the server has yet to answer it; Done already reports
  // that the data is complete.
  EXPECT_EQ(s.ParseReply(r1.data(), r1.size()), 0);
  EXPECT_EQ(Hex(Sent(s)), Hex(Request(3, "GET CONTEXT", 48, 512, 88)));
  EXPECT_TRUE(s.Done());
  auto r2 = Reply(3, 0, 48, {});
  // The answer to the end request finishes the exchange and adds no data, so the transferred count
  // stays at 48.
  EXPECT_EQ(s.ParseReply(r2.data(), r2.size()), 1);
  EXPECT_EQ(s.Transferred(), 48u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), table.data(), table.size()));
}

TEST(RqpStreamRecv, MultiChunkDownloadAndStopOnLast) {
  // With stop on last, the final chunk itself gives 1 and no end reply is awaited. The end request
  // is built in both modes, so a caller can still send it.
  for (bool stopOnLast : {false, true}) {
    SCOPED_TRACE(stopOnLast ? "stop on last" : "end request");
    std::vector<uint8_t> buffer(2000);
    CRqpStreamRecv s(stopOnLast);
    s.AttachData(buffer.data(), buffer.size());
    ASSERT_TRUE(s.Start("GET EEP_DATA", nullptr, 0));
    std::vector<uint8_t> chunk(512, 0x11);
    auto r1 = Reply(1, 1, 0, chunk);
    // The more flag is 1, so the next request continues at 512, the first byte not yet received.
    // Follow-up requests without data are just the 88-byte header.
    EXPECT_EQ(s.ParseReply(r1.data(), r1.size()), 0);
    EXPECT_EQ(Hex(Sent(s)), Hex(Request(2, "GET EEP_DATA", 512, 512, 88)));
    std::vector<uint8_t> last(100, 0x22);
    auto r2 = Reply(2, 0, 512, last);
    EXPECT_EQ(s.ParseReply(r2.data(), r2.size()), stopOnLast ? 1 : 0);
    EXPECT_EQ(Hex(Sent(s)), Hex(Request(3, "GET EEP_DATA", 612, 512, 88)));
    EXPECT_EQ(s.Transferred(), 612u);
    // The last byte of 512 + 100: the second chunk was stored at its offset, behind the first.
    EXPECT_EQ(buffer[611], 0x22);
    if (!stopOnLast) {
      auto r3 = Reply(3, 0, 612, {});
      EXPECT_EQ(s.ParseReply(r3.data(), r3.size()), 1);
    }
  }
}

TEST(RqpStreamRecv, BadRepliesChangeNothing) {
  std::vector<uint8_t> fits(8, 0);
  // Builds a well-formed reply first and then overwrites bytes 6 and 7, the length field, so that
  // the claimed length can differ from the bytes that arrive.
  auto withLength = [](uint16_t op, uint16_t more, uint16_t off, uint16_t claimed, size_t actual) {
    std::vector<uint8_t> r(8 + actual, 0x33);
    rqp::BuildReply(r, op, more, off, std::vector<uint8_t>(actual, 0x33));
    r[6] = static_cast<uint8_t>(claimed >> 8);
    r[7] = static_cast<uint8_t>(claimed);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    int result;
  };
  // Replies that are malformed or don't match the request give -1; data that has no room in the
  // attached buffer gives -3. The buffer holds 64 bytes, so 8 bytes at offset 60 would end at 68.
  const Case kCases[] = {
      {"shorter than 8 bytes", {0, 1, 0, 0, 0, 0, 0}, -1},
      {"empty", {}, -1},
      {"wrong opcode", Reply(2, 0, 0, {1, 2, 3}), -1},
      {"end reply to a start", Reply(3, 0, 0, {}), -1},
      {"more flag 2", Reply(1, 2, 0, {1, 2, 3}), -1},
      {"length claims more than arrived", withLength(1, 0, 0, 100, 10), -1},
      {"chunk overflows the buffer", Reply(1, 1, 60, std::vector<uint8_t>(8, 1)), -3},
      {"offset beyond the buffer", Reply(1, 0, 0xFFFF, {1}), -3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The fill pattern reveals a partial copy: a chunk that doesn't fit must not be stored up to
    // the buffer's end.
    std::vector<uint8_t> buffer(64, 0x5A);
    CRqpStreamRecv s(false);
    s.AttachData(buffer.data(), buffer.size());
    ASSERT_TRUE(s.Start("GET CONTEXT", nullptr, 0));
    // A refused reply leaves the request as it was, so the same bytes can be sent again.
    const auto sentBefore = Sent(s);
    EXPECT_EQ(s.ParseReply(c.reply.data(), c.reply.size()), c.result);
    EXPECT_EQ(Hex(Sent(s)), Hex(sentBefore));
    EXPECT_EQ(s.Offset(), 0u);
    EXPECT_EQ(s.ReplyOffset(), 0u);
    EXPECT_EQ(s.ReplyLength(), 0u);
    EXPECT_EQ(s.Transferred(), 0u);
    EXPECT_FALSE(s.Done());
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0x5A));
  }
}

TEST(RqpStreamRecv, LateCopyOfAnEarlierChunkIsStale) {
  std::vector<uint8_t> buffer(2048);
  CRqpStreamRecv s(false);
  s.AttachData(buffer.data(), buffer.size());
  ASSERT_TRUE(s.Start("GET EEP_DATA", nullptr, 0));
  auto r1 = Reply(1, 1, 0, std::vector<uint8_t>(512, 1));
  ASSERT_EQ(s.ParseReply(r1.data(), r1.size()), 0);
  auto r2 = Reply(2, 1, 512, std::vector<uint8_t>(512, 2));
  ASSERT_EQ(s.ParseReply(r2.data(), r2.size()), 0);
  // The repeated reply has opcode 2, just like the one now awaited, so its offset of 512 against
  // the 1024 asked for is what gives it away. Accepting it would set the download back.
  const auto sent = Sent(s);
  // The answer to the request for 512 arrives a second time while 1024 is asked for.
  EXPECT_EQ(s.ParseReply(r2.data(), r2.size()), -1);
  EXPECT_EQ(Hex(Sent(s)), Hex(sent));
  EXPECT_EQ(s.Offset(), 1024u);
}

TEST(RqpStreamSend, UploadOf1000BytesInThreeChunks) {
  std::vector<uint8_t> data(1000);
  // A changing pattern, so that a chunk taken from the wrong place in the data shows up in the
  // comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  CRqpStreamSend s;
  s.AttachData(data.data(), data.size());
  s.SetTotal(data.size());
  ASSERT_TRUE(s.Start("SAVE EEP_DATA", nullptr, 0));
  // The first request is 510 bytes long, which leaves 510 - 88 = 422 for data. Here the length
  // field counts the bytes carried.
  EXPECT_EQ(Hex(Sent(s)), Hex(Request(1, "SAVE EEP_DATA", 0, 422, 510, {data.begin(), data.begin() + 422})));

  // In an upload the reply's offset says how far the server has got, and the next chunk starts
  // there: 422 now, with 578 bytes left and again 422 sent.
  auto r1 = Reply(1, 0, 422, {});
  EXPECT_EQ(s.ParseReply(r1.data(), r1.size()), 0);
  EXPECT_EQ(Hex(Sent(s)), Hex(Request(2, "SAVE EEP_DATA", 422, 422, 88 + 422,
                                      {data.begin() + 422, data.begin() + 844})));
  // The server took less than was sent: the data goes again from where it stands.
  auto short1 = Reply(2, 0, 600, {});
  EXPECT_EQ(s.ParseReply(short1.data(), short1.size()), 0);
  EXPECT_EQ(Hex(Sent(s)), Hex(Request(2, "SAVE EEP_DATA", 600, 400, 88 + 400, {data.begin() + 600, data.end()})));
  auto r2 = Reply(2, 0, 844, {});
  EXPECT_EQ(s.ParseReply(r2.data(), r2.size()), 0);
  EXPECT_EQ(Hex(Sent(s)), Hex(Request(2, "SAVE EEP_DATA", 844, 156, 88 + 156, {data.begin() + 844, data.end()})));
  // Offset 1000 equals the total, so nothing is left to send and the end request follows with
  // length 0.
  auto r3 = Reply(2, 0, 1000, {});
  EXPECT_EQ(s.ParseReply(r3.data(), r3.size()), 0);
  EXPECT_EQ(Hex(Sent(s)), Hex(Request(3, "SAVE EEP_DATA", 1000, 0, 88)));
  // The end reply is taken by its opcode; its offset of 0 doesn't start the upload again.
  auto r4 = Reply(3, 0, 0, {});
  EXPECT_EQ(s.ParseReply(r4.data(), r4.size()), 1);
}

TEST(RqpStreamSend, StartOffsetAndServerOffsetsAreBoundedByTheData) {
  std::vector<uint8_t> data(500, 0x44);
  CRqpStreamSend s;
  s.AttachData(data.data(), data.size());
  s.SetTotal(data.size());
  s.SetOffset(400);  // the table's first-reply offset
  ASSERT_TRUE(s.Start("SAVE EEP_DATA", nullptr, 0));
  // 500 - 400 leaves 100 bytes to send, yet the first request keeps its fixed length of 510 with
  // zeros behind the data.
  EXPECT_EQ(Hex(Sent(s)), Hex(Request(1, "SAVE EEP_DATA", 400, 100, 510, std::vector<uint8_t>(100, 0x44))));

  // An offset past the data ends the upload rather than reading beyond it.
  auto beyond = Reply(1, 0, 0xF000, {});
  // The server's 0xF000 is cut to the total, so the end request carries 500.
  EXPECT_EQ(s.ParseReply(beyond.data(), beyond.size()), 0);
  EXPECT_EQ(Hex(Sent(s)), Hex(Request(3, "SAVE EEP_DATA", 500, 0, 88)));

  // A start offset at or past the end sends no data at all.
  CRqpStreamSend t;
  t.AttachData(data.data(), data.size());
  t.SetTotal(data.size());
  t.SetOffset(700);
  ASSERT_TRUE(t.Start("SAVE EEP_DATA", nullptr, 0));
  // Unlike an offset from the server, the start offset goes out as it was set: 700 stays in the
  // header, with length 0.
  EXPECT_EQ(Hex(Sent(t)), Hex(Request(1, "SAVE EEP_DATA", 700, 0, 510)));
}

TEST(RqpStreamSend, UploadOfZeroBytes) {
  // No data is attached and no total set. The upload still goes through a start and an end
  // request, so the command itself reaches the server.
  CRqpStreamSend s;
  ASSERT_TRUE(s.Start("SET LABEL NAME", nullptr, 0));
  EXPECT_EQ(Hex(Sent(s)), Hex(Request(1, "SET LABEL NAME", 0, 0, 510)));
  auto r = Reply(1, 0, 0, {});
  EXPECT_EQ(s.ParseReply(r.data(), r.size()), 0);
  EXPECT_EQ(Hex(Sent(s)), Hex(Request(3, "SET LABEL NAME", 0, 0, 88)));
  auto e = Reply(3, 0, 0, {});
  EXPECT_EQ(s.ParseReply(e.data(), e.size()), 1);
  EXPECT_EQ(s.Transferred(), 0u);
}

TEST(RqpStreamSend, TotalBeyondSixteenBitOffsetsIsRefused) {
  // One byte more than a 16-bit offset can express: the final offset of 65536 would go out as 0.
  // Start refuses before it builds a request, hence the send length of 0.
  std::vector<uint8_t> data(65536);
  CRqpStreamSend s;
  s.AttachData(data.data(), data.size());
  s.SetTotal(data.size());
  EXPECT_FALSE(s.Start("SAVE EEP_DATA", nullptr, 0));
  EXPECT_EQ(s.SendLength(), 0u);
}

TEST(RqpFraming, ServerSideParsersCheckLengths) {
  rqp::RequestView req;
  // One byte short of the 88-byte header.
  std::vector<uint8_t> shortReq(87, 0);
  EXPECT_FALSE(rqp::ParseRequest(shortReq, req));
  // The length field says 6 but two bytes follow the header. The data view covers what arrived,
  // not what the field claims, so code that uses the length has to compare the two.
  std::vector<uint8_t> full = Request(1, std::string(80, 'Q'), 5, 6, 90, {9, 8});
  ASSERT_TRUE(rqp::ParseRequest(full, req));
  EXPECT_EQ(rqp::RequestText(req).size(), 80u);  // no zero: the field's end ends it
  EXPECT_EQ(req.offset, 5);
  EXPECT_EQ(req.length, 6);
  EXPECT_EQ(req.data.size(), 2u);

  std::vector<uint8_t> small(10);
  // 8 + 3 bytes don't fit in 10, and the 0 returned means no reply was built; 8 + 2 fill the
  // buffer exactly.
  EXPECT_EQ(rqp::BuildReply(small, 1, 0, 0, std::vector<uint8_t>(3)), 0u);
  EXPECT_EQ(rqp::BuildReply(small, 1, 0, 0, std::vector<uint8_t>(2)), 10u);
}

}  // namespace

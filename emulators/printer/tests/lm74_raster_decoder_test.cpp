// The LM-7400PC's reading of its stream: well-formed streams, and every malformed one stopping
// with its cause at its offset.
#include "lm74_raster_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Twenty-five bytes in five commands, which start at 0, 8, 12, 16 and 20. With kPacked behind it
// the first line command starts at 27, without it at 25. The offsets expected in MalformedStreams
// rest on these sums, so a change of length here moves them.
const Bytes kHeader = {0x1B, 0x69, 0x63, 0x84, 0x00, 0x18, 0x00, 0x00, 0x1B, 0x69, 0x61, 0x01, 0x1B,
                       0x69, 0x4D, 0x40, 0x1B, 0x69, 0x4B, 0x0C, 0x1B, 0x69, 0x64, 0x1C, 0x00};
const Bytes kPacked = {0x4D, 0x02};
// 20 zeros, 8 x FF, the fill of 20 zeros: a 64-dot line.
const Bytes kLine64 = {0x47, 0x06, 0x00, 0xED, 0x00, 0xF9, 0xFF, 0xED, 0x00};

TEST(Lm74Decoder, PlainStreamWithParts) {
  const Bytes s = Cat({{0x1B, 0x40}, kHeader, kPacked, kLine64, {0x5A, 0x0C}, kLine64, {0x0C, 0x1A}});
  printer::Lm74Stream out;
  ASSERT_TRUE(printer::DecodeLm74Stream(s, out)) << out.message;
  ASSERT_EQ(out.headers.size(), 1u);
  EXPECT_TRUE(out.headers[0].initialised);
  EXPECT_EQ(out.headers[0].mode, 0x40);
  EXPECT_EQ(out.headers[0].marginDots, 28);
  EXPECT_EQ(out.headers[0].printInfo[2], 24);
  ASSERT_EQ(out.parts.size(), 2u);
  EXPECT_EQ(out.parts[0].lines, 2u);
  EXPECT_EQ(out.parts[0].emptyLines, 1u);
  // Only one header came, so the second part refers back to index 0.
  EXPECT_EQ(out.parts[1].header, 0u);
  EXPECT_FALSE(out.parts[0].Dot(0, 159));
  // The 20 zero bytes cover dots 0 to 159, and the eight FF bytes after them cover 160 to 223.
  EXPECT_TRUE(out.parts[0].Dot(0, 160));
  EXPECT_TRUE(out.parts[0].Dot(0, 223));
  EXPECT_FALSE(out.parts[0].Dot(0, 224));
  EXPECT_EQ(out.endOfJobCount, 1u);
}

TEST(Lm74Decoder, PageRecord) {
  const Bytes data = Cat({kHeader, kPacked, kLine64, {0x0C}});
  Bytes rec(58, 0);
  rec[0] = 58;
  // One byte is enough for the total only while it stays below 256; here it is 58 + 25 + 2 + 9 + 1
  // = 95.
  rec[4] = static_cast<uint8_t>(58 + data.size());
  rec[8] = 0x05;
  rec[9] = 0x01;
  rec[11] = 1;
  rec[12] = 2;
  const char16_t name[] = u"lm74r.dll";
  for (size_t i = 0; name[i]; ++i) rec[16 + 2 * i] = static_cast<uint8_t>(name[i]);
  // Low byte first, D5 07 is 0x07D5, the 2005 expected in nameId.
  rec[48] = 0xD5;
  rec[49] = 0x07;
  rec[55] = 24;
  const Bytes s = Cat({rec, data});
  printer::Lm74Stream out;
  ASSERT_TRUE(printer::DecodeLm74Stream(s, out)) << out.message;
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].paperId, 261);
  EXPECT_EQ(out.records[0].copies, 2);
  EXPECT_EQ(out.records[0].nameId, 2005u);
  EXPECT_EQ(out.records[0].resourceLibrary, u"lm74r.dll");
  EXPECT_EQ(out.records[0].mediaWidth, 24);
  ASSERT_EQ(out.parts.size(), 1u);
  EXPECT_EQ(out.parts[0].record, 0);
}

TEST(Lm74Decoder, MalformedStreams) {
  struct Case { const char* name; Bytes stream; printer::DecodeError error; size_t offset; };
  // The offset is that of the faulty command, not of the place where the input ran out: the cut
  // line is reported at 27 although its bytes run on to 30. The wrong header form is reported at
  // 8, where its second command should start. In the 0C case the byte at 25 is accepted and the
  // second one, at 26, finds no part open.
  const Case kCases[] = {
      {"line before any header", Cat({kLine64}), printer::DecodeError::kOutsidePart, 0},
      {"truncated header", Bytes(kHeader.begin(), kHeader.begin() + 20), printer::DecodeError::kTruncated, 0},
      {"wrong header form", Cat({Bytes(kHeader.begin(), kHeader.begin() + 8), Bytes(17, 0x00)}),
       printer::DecodeError::kUnknownCommand, 8},
      {"line data past the end", Cat({kHeader, kPacked, {0x47, 0x10, 0x00, 0xED}}), printer::DecodeError::kTruncated, 27},
      {"packed line short of 48", Cat({kHeader, kPacked, {0x47, 0x02, 0x00, 0xF9, 0xFF}}),
       printer::DecodeError::kBadPackBits, 27},
      {"plain line over 48", Cat({kHeader, {0x47, 49, 0x00}, Bytes(49, 0)}), printer::DecodeError::kBadLine, 25},
      {"0C outside a part", Cat({kHeader, {0x0C, 0x0C}}), printer::DecodeError::kOutsidePart, 26},
      {"unknown byte", Cat({kHeader, {0x99}}), printer::DecodeError::kUnknownCommand, 25},
      {"record shorter than its header", Bytes{58, 0, 0, 0, 10}, printer::DecodeError::kBadRecord, 0},
      {"record length past the input", Cat({{58, 0, 0, 0, 200, 0, 0, 0}, Bytes(50, 0)}), printer::DecodeError::kBadRecord, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    printer::Lm74Stream out;
    EXPECT_FALSE(printer::DecodeLm74Stream(c.stream, out));
    EXPECT_EQ(out.error, c.error) << out.message;
    EXPECT_EQ(out.errorOffset, c.offset);
  }
}

TEST(Lm74Decoder, HeldDotsAreBounded) {
  Bytes s = Cat({kHeader, kPacked});
  // An empty line is one byte in the stream but 48 bytes once held, so the limit of 2400 admits 50
  // lines and refuses the next. The 50 already decoded stay in the part.
  s.insert(s.end(), 100, 0x5A);
  printer::Lm74Stream out;
  EXPECT_FALSE(printer::DecodeLm74Stream(s, out, 48 * 50));
  EXPECT_EQ(out.error, printer::DecodeError::kTooLarge);
  EXPECT_EQ(out.parts[0].lines, 50u);
}

}  // namespace

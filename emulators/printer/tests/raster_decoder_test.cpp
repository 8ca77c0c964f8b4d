/*
 * Builds raster streams byte by byte, decodes them and checks the parts, records and errors that
 * come out. Cat joins fragments made by Header and PlainLine, so a test can leave out or spoil one
 * command and keep the rest well formed. The default configuration expects lines of 162 bytes; the
 * tape tests set 48 instead. The PNG test carries a decoded part one step further, through the
 * encoder and back through libpng, to check dot order and colour.
 */
#include "raster_decoder.h"

#include <png.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "page_png.h"

namespace {

using printer::DecodedStream;
using printer::DecodeError;
using printer::DecoderConfig;
using printer::DecodeRasterStream;
using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Thirty bytes of header commands. The ten bytes after ESC i z are the print information: the line
// count goes low byte first into z5 and z6, with z7 and z8 left zero, so only counts up to 65535
// survive. The part flag is z9. The count must match the lines that follow unless a test means to
// provoke a mismatch or turns the check off.
Bytes Header(uint32_t lines, uint8_t partFlag) {
  return {0x1B, 'i', 'a', 0x01, 0x1B, 'i', 'z', 0x86, 0x0A, 0x3E, 0x00, static_cast<uint8_t>(lines),
          static_cast<uint8_t>(lines >> 8), 0, 0, partFlag, 0, 0x1B, 'i', 'M', 0x40, 0x1B, 'i', 'K', 0x08,
          0x1B, 'i', 'd', 0x47, 0x00};
}

// The size is written as a single byte, so it must lie between 1 and 255: 162 becomes 0xA2, and
// line[3] needs at least one data byte. All data after the first byte is zero, which leaves the
// rest of the line white.
Bytes PlainLine(uint8_t first, size_t size = 162) {
  Bytes line = {0x67, 0x00, static_cast<uint8_t>(size)};
  line.resize(3 + size, 0);
  line[3] = first;
  return line;
}

TEST(RasterDecoder, ReadsPlainAndPackedPartsWithTheirHeaders) {
  const Bytes stream = Cat({{0x1B, 0x40}, Header(2, 0), PlainLine(0x80), PlainLine(0x01), {0x0C},
                            Header(2, 1), {0x4D, 0x02, 0x67, 0x00, 0x04, 0x81, 0xFF, 0xDF, 0x0F, 0x5A}, {0x1A}});
  DecodedStream out;
  ASSERT_TRUE(DecodeRasterStream(stream, {}, out)) << out.message;
  EXPECT_EQ(out.initialiseCount, 1u);
  EXPECT_EQ(out.endOfJobCount, 1u);
  ASSERT_EQ(out.parts.size(), 2u);
  const auto& first = out.parts[0];
  EXPECT_EQ(first.lines, 2u);
  EXPECT_TRUE(first.endedByFormFeed);
  EXPECT_FALSE(first.packedMode);
  EXPECT_EQ(first.header.bytes, Header(2, 0));
  EXPECT_EQ(first.header.printInfo[0], 0x86);
  EXPECT_EQ(first.header.partFlag, 0);
  EXPECT_EQ(first.header.mode, 0x40);
  EXPECT_EQ(first.header.expanded, 0x08);
  EXPECT_EQ(first.header.marginDots, 0x47);
  EXPECT_FALSE(first.header.hasCutEvery);
  EXPECT_TRUE(first.Dot(0, 0));
  EXPECT_FALSE(first.Dot(0, 1));
  // The most significant bit is the leftmost dot, so 0x01 sets dot 7 and 0x80 sets dot 0.
  EXPECT_TRUE(first.Dot(1, 7));
  const auto& second = out.parts[1];
  EXPECT_EQ(second.header.partFlag, 1);
  EXPECT_TRUE(second.packedMode);
  EXPECT_FALSE(second.endedByFormFeed);  // closed by the end of job
  EXPECT_EQ(second.packedLines, 1u);
  EXPECT_EQ(second.emptyLines, 1u);
  // In PackBits a control byte n above 128 repeats the next byte 257 - n times. 0x81 gives 128
  // bytes of FF, which are these 1024 dots, and 0xDF gives 34 bytes of 0F, together exactly 162.
  for (uint32_t d = 0; d < 1024; ++d) EXPECT_TRUE(second.Dot(0, d));
  EXPECT_EQ(second.dots[128], 0x0F);
  EXPECT_EQ(second.dots[161], 0x0F);
  for (uint32_t d = 0; d < 1296; ++d) EXPECT_FALSE(second.Dot(1, d));
}

TEST(RasterDecoder, ReadsPageRecords) {
  Bytes data = Cat({Header(1, 0), PlainLine(0xFF), {0x0C}});
  Bytes record(58, 0);
  const uint32_t total = static_cast<uint32_t>(58 + data.size());
  record[0] = 58;
  // Copies the number in host byte order, which matches the record's low-byte-first field only on
  // a little-endian machine.
  std::memcpy(&record[4], &total, 4);
  record[8] = 0x6E; record[9] = 0x01;  // paper 366
  record[10] = 1;
  record[11] = 1;
  record[12] = 3;
  record[14] = 1;
  const char16_t name[] = u"lmvr11r.dll";
  for (size_t i = 0; name[i]; ++i) record[16 + 2 * i] = static_cast<uint8_t>(name[i]);
  record[55] = 62;
  record[56] = 10;
  // The same record comes twice so that the second one shows whether indexes run on over the
  // stream: its firstPart must be 1, and part 1 must name record 1.
  const Bytes stream = Cat({record, data, record, data});
  DecodedStream out;
  ASSERT_TRUE(DecodeRasterStream(stream, {}, out)) << out.message;
  ASSERT_EQ(out.records.size(), 2u);
  ASSERT_EQ(out.parts.size(), 2u);
  const auto& r = out.records[1];
  EXPECT_EQ(r.recordLength, total);
  EXPECT_EQ(r.paperId, 366);
  EXPECT_EQ(r.inchUnits, 1);
  EXPECT_EQ(r.fixed, 1);
  EXPECT_EQ(r.copies, 3);
  EXPECT_EQ(r.collate, 1);
  EXPECT_EQ(r.resourceLibrary, u"lmvr11r.dll");
  EXPECT_EQ(r.mediaWidth, 62);
  EXPECT_EQ(r.mediaType, 10);
  EXPECT_EQ(r.firstPart, 1u);
  EXPECT_EQ(r.partCount, 1u);
  EXPECT_EQ(out.parts[1].record, 1);
}

TEST(RasterDecoder, CountedLinesOfTheTapeForm) {
  // "G" lines: plain ones may stop before the head ends, packed ones fill all 48 bytes.
  const Bytes stream = {0x1B, 'i', 'M', 0x44, 0x1B, 'i', 'K', 0x08, 0x4D, 0x02, 0x47, 0x04, 0x00,
                        0x00, 0xF0, 0xD2, 0x00, 0x0C};
  // The header has no ESC i z, so there is no announced line count to compare, and the part passes
  // with checkLineCount at its default of true.
  DecoderConfig config;
  config.lineBytes = 48;
  DecodedStream out;
  ASSERT_TRUE(DecodeRasterStream(stream, config, out)) << out.message;
  ASSERT_EQ(out.parts.size(), 1u);
  EXPECT_EQ(out.parts[0].dots[0], 0xF0);
  for (size_t i = 1; i < 48; ++i) EXPECT_EQ(out.parts[0].dots[i], 0);
  EXPECT_FALSE(out.parts[0].header.hasPrintInfo);
}

// The tape form's lines on the 48-byte head: a plain "G" line is its count of bytes from the
// head's first dot, the rest white; a packed one must expand to exactly the 48 bytes.
TEST(RasterDecoder, CountedLinesAcceptedAndRefused) {
  const Bytes tapeHeader = {0x1B, 'i', 'M', 0x04, 0x1B, 'i', 'K', 0x04};
  Bytes full(48, 0xAA);
  struct Case {
    const char* name;
    Bytes lines;
    DecodeError error;
    uint8_t lastByte;  // of the decoded line when it decodes
  };
  // The packed cases differ only in the run after the one literal byte F0: 0xD2 repeats zero 47
  // times and makes 48 bytes, 0xD3 makes 47 and 0xD1 makes 49. In the padded case the control byte
  // 46 announces 47 literal bytes, and the closing pair 00 00 adds a single zero as a literal.
  const Case kCases[] = {
      {"plain, whole head", Cat({{0x47, 48, 0}, full}), DecodeError::kNone, 0xAA},
      {"plain, short: white to the end", {0x47, 2, 0, 0x00, 0xFF}, DecodeError::kNone, 0x00},
      {"plain, empty", {0x47, 0, 0}, DecodeError::kNone, 0x00},
      {"plain, past the head", Cat({{0x47, 49, 0}, full, {0}}), DecodeError::kBadLine, 0},
      {"packed to 48 with a zero run", {0x4D, 0x02, 0x47, 0x04, 0x00, 0x00, 0xF0, 0xD2, 0x00}, DecodeError::kNone, 0},
      {"packed, one byte padded as a literal", Cat({{0x4D, 0x02, 0x47, 50, 0, 46}, Bytes(47, 0x11), {0x00, 0x00}}),
       DecodeError::kNone, 0x00},
      {"packed to 47", {0x4D, 0x02, 0x47, 0x04, 0x00, 0x00, 0xF0, 0xD3, 0x00}, DecodeError::kBadPackBits, 0},
      {"packed to 49", {0x4D, 0x02, 0x47, 0x04, 0x00, 0x00, 0xF0, 0xD1, 0x00}, DecodeError::kBadPackBits, 0},
      {"count past the stream", {0x47, 0x10, 0x00, 0x01}, DecodeError::kTruncated, 0},
      {"count cut short", {0x47, 0x10}, DecodeError::kTruncated, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DecoderConfig config;
    config.lineBytes = 48;
    DecodedStream out;
    // The form feed added to every case closes the part. In the case "count cut short" it is taken
    // as the high byte of the count instead, giving 0x0C10 bytes that are not there, so the result
    // is still kTruncated.
    const bool ok = DecodeRasterStream(Cat({tapeHeader, c.lines, {0x0C}}), config, out);
    EXPECT_STREQ(printer::DecodeErrorName(out.error), printer::DecodeErrorName(c.error)) << out.message;
    ASSERT_EQ(ok, c.error == DecodeError::kNone);
    if (ok) {
      ASSERT_EQ(out.parts.size(), 1u);
      ASSERT_EQ(out.parts[0].lines, 1u);
      EXPECT_EQ(out.parts[0].dots.size(), 48u);
      EXPECT_EQ(out.parts[0].dots[47], c.lastByte);
    }
  }
}

TEST(RasterDecoder, RefusesMalformedStreamsWithAClearError) {
  struct Case {
    const char* name;
    Bytes stream;
    DecodeError error;
  };
  // Each stream has one fault, reached after commands that are well formed. The PackBits cases
  // expand to 384 and 128 bytes where 162 are due, or announce 128 literals with one present. A
  // part still open when the input ends counts as truncated. The byte 0x3A is both the ':' that
  // opens a record and the low byte of its header length 58, so 3A 01 reads as 314 and is refused.
  const Case cases[] = {
      {"cut header", {0x1B, 'i', 'z', 0x86}, DecodeError::kTruncated},
      {"unknown byte", {0x33}, DecodeError::kUnknownCommand},
      {"unknown ESC i", {0x1B, 'i', 'Q', 0}, DecodeError::kUnknownCommand},
      {"line outside part", PlainLine(0), DecodeError::kOutsidePart},
      {"short plain line", Cat({Header(1, 0), PlainLine(0, 161), {0x0C}}), DecodeError::kBadLine},
      {"line runs past end", Cat({Header(1, 0), {0x67, 0x00, 0xA2, 0x00}}), DecodeError::kTruncated},
      {"packbits too long", Cat({Header(1, 0), {0x4D, 0x02, 0x67, 0x00, 0x06, 0x81, 0, 0x81, 0, 0x81, 0}, {0x0C}}),
       DecodeError::kBadPackBits},
      {"packbits too short", Cat({Header(1, 0), {0x4D, 0x02, 0x67, 0x00, 0x02, 0x81, 0}, {0x0C}}),
       DecodeError::kBadPackBits},
      {"packbits literal past data", Cat({Header(1, 0), {0x4D, 0x02, 0x67, 0x00, 0x02, 0x7F, 0}, {0x0C}}),
       DecodeError::kBadPackBits},
      {"line count", Cat({Header(2, 0), PlainLine(0), {0x0C}}), DecodeError::kLineCountMismatch},
      {"form feed alone", {0x0C}, DecodeError::kOutsidePart},
      {"header amid lines", Cat({Header(1, 0), PlainLine(0), Header(1, 0)}), DecodeError::kOutsidePart},
      {"open at end", Cat({Header(1, 0), PlainLine(0)}), DecodeError::kTruncated},
      {"record too short", {0x3A, 0, 0, 0, 58, 0, 0, 0}, DecodeError::kBadRecord},
      {"record length past end", Cat({{0x3A, 0, 0, 0, 0xFF, 0, 0, 0}, Bytes(50, 0)}), DecodeError::kBadRecord},
      {"record header length", Cat({{0x3A, 1, 0, 0, 58, 0, 0, 0}, Bytes(50, 0)}), DecodeError::kBadRecord},
      {"bad mode", {0x4D, 0x07}, DecodeError::kUnknownCommand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedStream out;
    EXPECT_FALSE(DecodeRasterStream(c.stream, {}, out));
    EXPECT_STREQ(printer::DecodeErrorName(out.error), printer::DecodeErrorName(c.error)) << out.message;
    EXPECT_FALSE(out.message.empty());
  }
}

TEST(RasterDecoder, BoundsTheDotsItHolds) {
  Bytes stream = Header(0, 0);
  for (int i = 0; i < 100; ++i) stream.push_back(0x5A);
  stream.push_back(0x0C);
  DecoderConfig config;
  config.maxDotBytes = 162 * 50;
  // The header announces 0 lines and 100 follow. With the count check off, the limit of 8100
  // bytes, 50 lines of 162, is what stops the stream.
  config.checkLineCount = false;
  DecodedStream out;
  EXPECT_FALSE(DecodeRasterStream(stream, config, out));
  EXPECT_EQ(out.error, DecodeError::kTooLarge);
}

// Reads a PNG back with libpng so the test sees the picture a user would.
std::vector<Bytes> ReadPng(const Bytes& png, uint32_t& width, uint32_t& height) {
  // The simplified libpng API needs a zeroed structure with its version set before the first call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<Bytes> rows;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return rows;
  // The format must be chosen after the PNG header is read and before PNG_IMAGE_SIZE, which
  // computes the buffer from it. Grey takes one byte a pixel, so with a row stride of 0 row y
  // starts at y * width.
  image.format = PNG_FORMAT_GRAY;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return rows;
  width = image.width;
  height = image.height;
  for (uint32_t y = 0; y < height; ++y) rows.emplace_back(pixels.begin() + y * width, pixels.begin() + (y + 1) * width);
  return rows;
}

TEST(PagePng, DrawsDotsBlackOnWhite) {
  const Bytes stream = Cat({Header(2, 0), PlainLine(0xA0), PlainLine(0x01), {0x0C}});
  DecodedStream out;
  ASSERT_TRUE(DecodeRasterStream(stream, {}, out)) << out.message;
  Bytes png;
  std::string error;
  ASSERT_TRUE(printer::EncodePartPng(out.parts[0], png, &error)) << error;
  uint32_t width = 0, height = 0;
  const auto rows = ReadPng(png, width, height);
  ASSERT_EQ(width, 1296u);
  ASSERT_EQ(height, 2u);
  // 0xA0 is 1010 0000, so dots 0 and 2 are black (0) and dots 1 and 3 white (255).
  EXPECT_EQ(rows[0][0], 0);
  EXPECT_EQ(rows[0][1], 255);
  EXPECT_EQ(rows[0][2], 0);
  EXPECT_EQ(rows[0][3], 255);
  EXPECT_EQ(rows[1][7], 0);
  EXPECT_EQ(rows[1][6], 255);
  EXPECT_EQ(rows[1][1295], 255);

  // A default part has no lines and no line width, so there is no picture to encode; the call must
  // fail and set the error text.
  printer::DecodedPart empty;
  EXPECT_FALSE(printer::EncodePartPng(empty, png, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace

/*
 * Checks the line compression from both ends. A table compares EncodeCompressedLine byte for byte
 * with fixed expected encodings, and random lines go through EncodePackBits and
 * EncodeCompressedLine and back through the decoder's ExpandPackBits. Line supplies the output
 * buffer for EncodeCompressedLine in both tests, so its size formula has to keep up with the
 * encoder.
 */
#include "render/packbits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "testing/machine_fixture.h"
#include "raster_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::Hex;

Bytes Repeat(size_t n, uint8_t b) { return Bytes(n, b); }
Bytes Count(size_t n, uint8_t from = 0) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(from + i);
  return out;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Padding is encoded after the line, so the buffer gets two more bytes for each started block of
// 128 padding zeros on top of PackBitsBound: 46 bytes padded to 48 add 2 / 128 + 1 = 1 block. The
// vector is then cut to the length the encoder returns.
Bytes Line(const Bytes& in, size_t padTo = 0) {
  Bytes out(graphic::PackBitsBound(in.size()) + 2 * ((padTo > in.size() ? padTo - in.size() : 0) / 128 + 1));
  out.resize(graphic::EncodeCompressedLine(in, padTo, out.data()));
  return out;
}

TEST(PackBits, CompressedLineTable) {
  struct Case {
    const char* name;
    Bytes line;
    size_t padTo;
    Bytes encoded;
  };
  // A control byte below 0x80 announces that many bytes plus one as they stand; one above 0x80
  // repeats the next byte 257 minus its value times. So 162 equal bytes give 0x81 for 128 of them
  // and 0xDF for the other 34.
  const Case cases[] = {
      {"all equal 162", Repeat(162, 0x5A), 0, {0x81, 0x5A, 0xDF, 0x5A}},
      {"162 distinct falls back to literal blocks", Count(162), 0,
       Cat({{0x7F}, Count(128), {0x21}, Count(34, 128)})},
      {"129 equal then others", Cat({Repeat(129, 0xAA), Count(33, 1)}), 0,
       Cat({{0x81, 0xAA, 0x21, 0xAA}, Count(33, 1)})},
      {"single byte", {0x42}, 0, {0x00, 0x42}},
      {"runs of exactly two", {1, 1, 2, 2, 3, 3}, 0, {0xFF, 1, 0xFF, 2, 0xFF, 3}},
      {"a pair inside a literal is a run", Cat({{1, 2, 3, 3, 4}, Repeat(10, 9)}), 0,
       {0x01, 1, 2, 0xFF, 3, 0x00, 4, 0xF7, 9}},
      {"128 equal", Repeat(128, 7), 0, {0x81, 7}},
      {"130 equal", Repeat(130, 7), 0, {0x81, 7, 0xFF, 7}},
      {"literal of 128 then one", Cat({Count(128), {200, 201}}), 0, Cat({{0x7F}, Count(128), {0x01, 200, 201}})},
      // A greedy encoding just longer than the line: plain blocks, one byte more than the line.
      {"90 distinct", Count(90), 0, Cat({{89}, Count(90)})},
      {"pairs that cost more than they save", {1, 1, 2, 3, 3, 4}, 0, {0x05, 1, 1, 2, 3, 3, 4}},
      {"tape line of 46 padded", Cat({{0, 0}, Repeat(44, 0xFF)}), 48, {0xFF, 0, 0xD5, 0xFF, 0xFF, 0}},
      {"tape line of 47 padded", Cat({Repeat(47, 0x11)}), 48, {0xD2, 0x11, 0x00, 0x00}},
      {"tape literal fallback padded", Count(40, 1), 48, Cat({{39}, Count(40, 1), {0xF9, 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(Line(c.line, c.padTo)), Hex(c.encoded));
  }
}

TEST(PackBits, RandomLinesRoundTrip) {
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i) {
    const size_t n = 1 + rng() % 162;
    Bytes line(n);
    // About one line in four draws from all 256 byte values, the others from one to four values,
    // so that both literals and runs come up.
    const int alphabet = 1 + static_cast<int>(rng() % 4 == 0 ? 255 : rng() % 4);
    for (auto& b : line) b = static_cast<uint8_t>(rng() % alphabet);
    Bytes packed(graphic::PackBitsBound(n));
    packed.resize(graphic::EncodePackBits(line, packed.data()));
    Bytes back(n);
    ASSERT_TRUE(printer::ExpandPackBits(packed, back)) << Hex(line);
    ASSERT_EQ(back, line);
    const Bytes encoded = Line(line);
    ASSERT_LE(encoded.size(), n + (n + 127) / 128);  // never longer than literal blocks
    // The dearest pattern is a lone byte before a pair: three bytes a b b become 00 a FF b, which
    // is four.
    ASSERT_LE(packed.size(), 4 * n / 3 + 2);
    ASSERT_TRUE(printer::ExpandPackBits(encoded, back));
    ASSERT_EQ(back, line);
  }
}

}  // namespace

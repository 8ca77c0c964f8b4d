// The byte helpers every format goes through: byte order, and no access outside the buffer.
#include <gtest/gtest.h>

#include <vector>

#include "common/byte_io.h"

namespace {

// Checks the byte helpers at three levels: single reads and writes at a given offset, the bounds
// decision behind them, and the Reader and Writer cursors that advance through a buffer. The
// bounds cases run on a 4-byte buffer and include offsets close to SIZE_MAX. The cursor cases fail
// partway on purpose, because a failed cursor must refuse later calls that would fit.
TEST(ByteIoTest, ByteOrder) {
  const std::vector<uint8_t> b = {0x01, 0x02, 0x03, 0x04, 0xFF};
  EXPECT_EQ(byte_io::ReadLE<uint16_t>(b, 0), 0x0201);
  EXPECT_EQ(byte_io::ReadBE<uint16_t>(b, 0), 0x0102);
  EXPECT_EQ(byte_io::ReadLE<uint32_t>(b, 1), 0xFF040302u);
  EXPECT_EQ(byte_io::ReadBE<uint32_t>(b, 0), 0x01020304u);
  EXPECT_EQ(byte_io::ReadLE<int8_t>(b, 4), -1);
  EXPECT_EQ(byte_io::ReadLE<int32_t>(b, 1), static_cast<int32_t>(0xFF040302u));
  std::vector<uint8_t> out(6, 0);
  EXPECT_TRUE(byte_io::WriteLE<uint32_t>(out, 0, 0x11223344));
  EXPECT_TRUE(byte_io::WriteBE<uint16_t>(out, 4, 0xA1B2));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xA1, 0xB2}));
}

TEST(ByteIoTest, NothingOutsideTheBuffer) {
  std::vector<uint8_t> b(4, 0x55);
  struct Case {
    size_t offset;
    size_t width;
    bool fits;
  };
  // SIZE_MAX + 2 wraps to 1 and SIZE_MAX - 1 + 4 wraps to 2, so a plain offset + width <= size
  // test would accept both.
  const Case kCases[] = {{0, 4, true}, {1, 4, false}, {3, 1, true}, {4, 1, false},
                         {SIZE_MAX, 2, false}, {SIZE_MAX - 1, 4, false}, {2, 2, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(byte_io::Fits(b.size(), c.offset, c.width), c.fits);
    // Widths other than 4 and 2 are read as one byte, so a new width in the table needs its own
    // branch.
    bool read = c.width == 4 ? byte_io::ReadLE<uint32_t>(b, c.offset).has_value()
              : c.width == 2 ? byte_io::ReadLE<uint16_t>(b, c.offset).has_value()
                             : byte_io::ReadLE<uint8_t>(b, c.offset).has_value();
    EXPECT_EQ(read, c.fits);
  }
  EXPECT_FALSE(byte_io::WriteLE<uint32_t>(b, 1, 0));
  EXPECT_EQ(b, std::vector<uint8_t>(4, 0x55));  // a refused write writes nothing
  EXPECT_EQ(byte_io::GetLE<uint16_t>(b, 3, 0x7777), 0x7777);
  uint16_t v = 9;
  EXPECT_FALSE(byte_io::ReadU16LE(b, 3, v));
  EXPECT_EQ(v, 9);
  EXPECT_TRUE(byte_io::Slice(byte_io::Bytes(b), 2, 3).empty());
}

TEST(ByteIoTest, ReaderAndWriterStayFailed) {
  const std::vector<uint8_t> b = {1, 0, 2, 0, 0, 0, 3};
  byte_io::Reader r(b);
  EXPECT_EQ(r.LE<uint16_t>(), 1);
  EXPECT_EQ(r.LE<uint32_t>(), 2u);
  EXPECT_EQ(r.LE<uint16_t>(), 0);  // one byte left: fails
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.U8(), 0);  // stays failed, though a byte would fit
  EXPECT_EQ(r.remaining(), 0u);
  std::vector<uint8_t> out(3, 0);
  // The first write leaves one byte free; U8(9) would fit there but must not land, so the last
  // byte stays 0.
  byte_io::Writer w(out);
  EXPECT_TRUE(w.BE<uint16_t>(0x0102));
  EXPECT_FALSE(w.LE<uint16_t>(0x0304));
  EXPECT_FALSE(w.U8(9));
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 0}));
}

}  // namespace

// The printer-data record, its built default and the size/data blobs.
#include "lm74_printer_data.h"

#include <gtest/gtest.h>

#include "lm74_test_support.h"

namespace {

using lm74_test::Bytes;
using lm74_test::FakePrinterData;
using lm74_test::Hex;

// Lays out the expected 104 bytes by hand: version at offset 0, size at 2, memory at 4 and flags
// at 8, low byte first, so 0x500 becomes 00 05. The remaining bytes stay zero, so the comparison
// covers them too.
Bytes Record(uint16_t version, uint16_t size, uint32_t memory, uint32_t flags) {
  Bytes r(104, 0);
  r[0] = static_cast<uint8_t>(version);
  r[1] = static_cast<uint8_t>(version >> 8);
  r[2] = static_cast<uint8_t>(size);
  r[3] = static_cast<uint8_t>(size >> 8);
  for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<uint8_t>(memory >> (8 * i));
  for (int i = 0; i < 4; ++i) r[8 + i] = static_cast<uint8_t>(flags >> (8 * i));
  return r;
}

TEST(Lm74PrinterData, BuiltRecord) {
  // A -1 leaves the value out of the fake store; the fields are 64 bits wide so that 0xFFFFFFFF
  // still counts as present. FreeMem is in KB: 200 gives 204800, 10 would give 10240 and is raised
  // to 102400, and 0xFFFFFFFF is capped instead of wrapping.
  struct Case { const char* name; int64_t freeMem; int64_t printerHt; uint32_t codePage; uint32_t memory; uint32_t flags; };
  const Case kCases[] = {
      {"nothing set", -1, -1, 1252, 0, 0},
      {"FreeMem in KB", 512, -1, 1252, 512 * 1024, 0},
      {"FreeMem below the floor", 10, -1, 1252, 102400, 0},
      {"FreeMem too large for 32 bits", 0xFFFFFFFF, -1, 1252, 0xFFFFFFFF, 0},
      {"PrinterHT", -1, 1, 932, 0, 0x02},
      {"PrinterHT zero", -1, 0, 950, 0, 0},
      {"other code page", -1, -1, 437, 0, 0x04},
      {"both flags", 200, 7, 1251, 204800, 0x06},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakePrinterData data;
    data.codePage = c.codePage;
    if (c.freeMem >= 0) data.dwords[u"FreeMem"] = static_cast<uint32_t>(c.freeMem);
    if (c.printerHt >= 0) data.dwords[u"PrinterHT"] = static_cast<uint32_t>(c.printerHt);
    const lm74::PrinterDataRecord r = lm74::BuildDefaultPrinterData(data);
    EXPECT_EQ(Hex(r), Hex(Record(0x500, 104, c.memory, c.flags)));
  }
}

TEST(Lm74PrinterData, StoredRecordOnlyWhenItIsOne) {
  const Bytes stored = Record(0x500, 104, 777, 0x02);
  Bytes longer = stored;
  // The 0xAB tail must not show up in the result: only the first 104 bytes of a longer value are
  // the record.
  longer.resize(120, 0xAB);
  // sizeValue goes into PrinterDataSize. The record is taken only when that size is present,
  // reaches 104, stays within the data, and the record's own size field says 104.
  struct Case { const char* name; int64_t sizeValue; Bytes data; bool taken; };
  const Case kCases[] = {
      {"exact", 104, stored, true},
      {"longer, own size 104", 120, longer, true},
      {"too short", 50, Bytes(stored.begin(), stored.begin() + 50), false},
      {"own size wrong", 104, Record(0x500, 100, 777, 0x02), false},
      {"size value absent", -1, stored, false},
      {"size value zero", 0, stored, false},
      {"size value larger than the data", 200, stored, false},
      {"size value absurd", 0x7FFFFFFF, stored, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakePrinterData data;
    if (c.sizeValue >= 0) data.dwords[u"PrinterDataSize"] = static_cast<uint32_t>(c.sizeValue);
    data.binaries[u"PrinterData"] = c.data;
    const lm74::PrinterDataRecord r = lm74::LoadPrinterDataRecord(data);
    // A refused record is replaced as a whole by the built default; its 777 and 0x02 must not leak
    // through.
    EXPECT_EQ(Hex(r), Hex(c.taken ? stored : Record(0x500, 104, 0, 0)));
  }
}

TEST(Lm74PrinterData, BlobsByIndex) {
  FakePrinterData data;
  data.dwords[u"TrayFormSize"] = 3;
  data.binaries[u"TrayFormTable"] = {1, 2, 3};
  const lm74::Blob tray = lm74::GetPrinterDataBlob(data, lm74::BlobIndex::kTrayFormTable);
  ASSERT_EQ(tray.size, 3u);
  EXPECT_EQ(Hex({tray.data.get(), tray.size}), "01 02 03");
  EXPECT_EQ(lm74::GetPrinterDataBlob(data, lm74::BlobIndex::kTtFontSubTable).size, 0u);
  std::array<uint8_t, lm74::kCurDevHtInfoSize> ht{};
  EXPECT_FALSE(lm74::ReadCurDevHtInfo(data, ht));
  // CurDevHTInfo is read without a size value, so its own length decides: 131 bytes are one short
  // and are refused.
  data.binaries[u"CurDevHTInfo"] = Bytes(131, 1);
  EXPECT_FALSE(lm74::ReadCurDevHtInfo(data, ht));
  data.binaries[u"CurDevHTInfo"] = Bytes(132, 9);
  EXPECT_TRUE(lm74::ReadCurDevHtInfo(data, ht));
  EXPECT_EQ(ht[131], 9);
}

}  // namespace

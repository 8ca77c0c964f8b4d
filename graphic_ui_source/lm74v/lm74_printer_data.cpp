/*
 * Turns named spooler values into a fixed 104-byte record for the device. LoadPrinterDataRecord
 * first tries the stored blob through GetPrinterDataBlob and, if that is empty or malformed, has
 * BuildDefaultPrinterData assemble one from single values. No state is kept between calls, so each
 * call reads the source again.
 */
#include "lm74_printer_data.h"

#include <algorithm>
#include <new>

#include "common/byte_io.h"

namespace lm74 {

namespace {

struct BlobNames {
  std::u16string_view size;
  std::u16string_view data;
};
// Rows must stay in BlobIndex order, because the enumerator's value is the subscript.
constexpr BlobNames kBlobNames[] = {
    {u"TTFontSubTableSize", u"TTFontSubTable"},
    {u"TrayFormSize", u"TrayFormTable"},
    {u"PrinterDataSize", u"PrinterData"},
};

}  // namespace

bool IsDefaultCodePage(uint32_t codePage) {
  return codePage == 1252 || codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

Blob GetPrinterDataBlob(PrinterDataSource& source, BlobIndex index) {
  const BlobNames& names = kBlobNames[static_cast<size_t>(index)];
  Blob blob;
  uint32_t size = 0;
  // The bound is checked before allocating, so a damaged size cannot request a huge buffer;
  // exactly kMaxBlobSize still passes.
  if (!source.ReadDword(names.size, size) || size == 0 || size > kMaxBlobSize) return blob;
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
  if (!data) return blob;
  uint32_t got = 0;
  if (!source.ReadBinary(names.data, {data.get(), size}, got) || got != size) return blob;
  blob.data = std::move(data);
  blob.size = size;
  return blob;
}

PrinterDataRecord BuildDefaultPrinterData(PrinterDataSource& source) {
  // Zeroed first, so bytes 12 to 103, which nothing below writes, are zero.
  PrinterDataRecord record{};
  byte_io::WriteU16LE(record, kRecordVersionOffset, kRecordVersion);
  byte_io::WriteU16LE(record, kRecordSizeOffset, static_cast<uint16_t>(kPrinterDataRecordSize));
  uint32_t freeKb = 0;
  uint32_t memory = 0;
  if (source.ReadDword(u"FreeMem", freeKb)) {
    // Widened to 64 bits because the product can exceed 32: 50 gives 51200 and is raised to
    // 102400, while 4194304 gives 2^32 and is capped at UINT32_MAX.
    const uint64_t bytes = std::max<uint64_t>(uint64_t{freeKb} * 1024, 102400);
    memory = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
  }
  byte_io::WriteU32LE(record, kRecordMemoryOffset, memory);
  uint32_t flags = 0;
  uint32_t printerHt = 0;
  if (source.ReadDword(u"PrinterHT", printerHt) && printerHt != 0) flags |= kRecordFlagPrinterHt;
  if (!IsDefaultCodePage(source.AnsiCodePage())) flags |= kRecordFlagNonLatinCodePage;
  byte_io::WriteU32LE(record, kRecordFlagsOffset, flags);
  return record;
}

PrinterDataRecord LoadPrinterDataRecord(PrinterDataSource& source) {
  Blob blob = GetPrinterDataBlob(source, BlobIndex::kPrinterData);
  uint16_t ownSize = 0;
  // Testing the size first also keeps an empty blob's null data from being read. A longer blob is
  // accepted, but only its first 104 bytes are copied.
  if (blob.size >= kPrinterDataRecordSize &&
      byte_io::ReadU16LE({blob.data.get(), blob.size}, kRecordSizeOffset, ownSize) &&
      ownSize == kPrinterDataRecordSize) {
    PrinterDataRecord record;
    std::copy_n(blob.data.get(), kPrinterDataRecordSize, record.begin());
    return record;
  }
  return BuildDefaultPrinterData(source);
}

bool ReadCurDevHtInfo(PrinterDataSource& source, std::array<uint8_t, kCurDevHtInfoSize>& out) {
  uint32_t got = 0;
  return source.ReadBinary(u"CurDevHTInfo", out, got) && got == kCurDevHtInfoSize;
}

}  // namespace lm74

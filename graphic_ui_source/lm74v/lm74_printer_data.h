// The spooler printer data lm74v reads, through an interface the device shell fills with
// GetPrinterDataW on its printer handle and EngGetCurrentCodePage.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace lm74 {

class PrinterDataSource {
 public:
  // A REG_DWORD value; false when it is absent or cannot be read.
  virtual bool ReadDword(std::u16string_view name, uint32_t& value) = 0;
  // A binary value into out: true with got = its size when it fits; false when it is absent,
  // unreadable or larger than out (GetPrinterDataW's buffer protocol).
  virtual bool ReadBinary(std::u16string_view name, std::span<uint8_t> out, uint32_t& got) = 0;
  // The ANSI code page of the system (EngGetCurrentCodePage's second result).
  virtual uint32_t AnsiCodePage() = 0;

 protected:
  ~PrinterDataSource() = default;
};

inline constexpr size_t kPrinterDataRecordSize = 104;
inline constexpr size_t kCurDevHtInfoSize = 132;
// No printer-data blob of ours is near this; a size value beyond it is taken as damaged.
inline constexpr uint32_t kMaxBlobSize = 1u << 20;

using PrinterDataRecord = std::array<uint8_t, kPrinterDataRecordSize>;
// Our layout of the record: u16 version, u16 size, u32 printer memory in bytes, u32 flags.
inline constexpr size_t kRecordVersionOffset = 0;
inline constexpr size_t kRecordSizeOffset = 2;
inline constexpr size_t kRecordMemoryOffset = 4;
inline constexpr size_t kRecordFlagsOffset = 8;
inline constexpr uint16_t kRecordVersion = 0x500;
inline constexpr uint32_t kRecordFlagPrinterHt = 0x02;
inline constexpr uint32_t kRecordFlagNonLatinCodePage = 0x04;

// True for 1252 and the CJK code pages 932, 936, 949 and 950.
bool IsDefaultCodePage(uint32_t codePage);

struct Blob {
  std::unique_ptr<uint8_t[]> data;
  uint32_t size = 0;
};

enum class BlobIndex : uint8_t { kTtFontSubTable = 0, kTrayFormTable = 1, kPrinterData = 2 };

// Reads a size/data pair: the DWORD size must read and be non-zero (and below kMaxBlobSize),
// then exactly that many bytes must read. Any failure gives an empty blob.
Blob GetPrinterDataBlob(PrinterDataSource& source, BlobIndex index);

// The record built when "PrinterData" is missing: version, size, FreeMem (0 when absent, else
// value x 1024 and at least 102400), flag 0x02 for a non-zero "PrinterHT", flag 0x04 for a
// code page other than 1252 and the CJK ones.
PrinterDataRecord BuildDefaultPrinterData(PrinterDataSource& source);

// The device's record: "PrinterData" when it holds at least 104 bytes and its own size field
// says 104, else the built record.
PrinterDataRecord LoadPrinterDataRecord(PrinterDataSource& source);

// "CurDevHTInfo": true when the value reads as exactly 132 bytes.
bool ReadCurDevHtInfo(PrinterDataSource& source, std::array<uint8_t, kCurDevHtInfoSize>& out);

}  // namespace lm74

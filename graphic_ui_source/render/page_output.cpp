/*
 * Fills the fixed-size header that precedes a page's data, and sends finished page records to a
 * byte sink. With the monitor flag a record goes out whole; otherwise its header is skipped and
 * framing bytes go between pages and copies. Output passes through Put, which latches a failure,
 * and the count of written pages selects the bytes ahead of the next page, so EndJob must come
 * last.
 */
#include "render/page_output.h"

#include <cstring>

#include "common/byte_io.h"

namespace graphic {

bool BuildTransferPageHeader(const BuildDescriptor& desc, const RasterSettings& s, const RasterMedia& media,
                             uint32_t recordLength, std::span<uint8_t> out) {
  const RasterMediaEntry* sel = media.Selected();
  if (sel == nullptr || out.size() < kTransferPageHeaderSize) return false;
  uint8_t z2 = 0, z3 = 0, z4 = 0;
  GetPrintInfo(desc, s, media, nullptr, &z2, &z3, &z4);
  std::span<uint8_t> h = out.first(kTransferPageHeaderSize);
  std::memset(h.data(), 0, h.size());
  byte_io::WriteU32LE(h, 0, kTransferPageHeaderSize);
  byte_io::WriteU32LE(h, 4, recordLength);
  byte_io::WriteU16LE(h, 8, sel->paperId);
  byte_io::WriteU8(h, 10, s.InchUnits);
  byte_io::WriteU8(h, 11, 1);
  byte_io::WriteU16LE(h, 12, s.dmCopies);
  byte_io::WriteU8(h, 14, s.Collate);
  byte_io::WriteU8(h, 15, s.PageOrderFlag);
  // At most 15 units are copied, filling bytes 16 to 45, so the zeroed bytes 46 and 47 still end
  // the longest text.
  for (size_t i = 0; i < 15 && desc.resourceLibrary[i] != 0; ++i)
    byte_io::WriteU16LE(h, 16 + 2 * i, static_cast<uint16_t>(desc.resourceLibrary[i]));
  byte_io::WriteU8(h, 55, z3);
  if (desc.recordCarriesTypeAndLength) {
    byte_io::WriteU8(h, 56, z2 != 0 ? z2 : desc.recordTypeWhenOther);
    byte_io::WriteU8(h, 57, z4);
  }
  return true;
}

bool RasterJobWriter::Put(const uint8_t* data, size_t length) {
  if (failed_) return false;
  if (length == 0) return true;
  if (!sink_.Write(data, length)) failed_ = true;
  return !failed_;
}

bool RasterJobWriter::WritePage(uint8_t* record, size_t length, uint16_t copies) {
  if (failed_) return false;
  if (record == nullptr || length <= kTransferPageHeaderSize) return true;
  if (useMonitor_) {
    if (!Put(record, length)) return false;
    ++pagesWritten_;
    return true;
  }
  uint8_t* data = record + kTransferPageHeaderSize;
  const size_t dataLength = length - kTransferPageHeaderSize;
  // Copies before the last send this byte to end their page. The last copy leaves it out, and the
  // form feed before the next page or the final 0x1A takes its place.
  data[dataLength - 1] = 0x0C;
  static constexpr uint8_t kInit[2] = {0x1B, 0x40};
  static constexpr uint8_t kFormFeed[1] = {0x0C};
  if (!(pagesWritten_ == 0 ? Put(kInit, 2) : Put(kFormFeed, 1))) return false;
  const int flagAt = PartFlagOffset(desc_);
  auto markContinuation = [&] {
    if (flagAt >= 0 && static_cast<size_t>(flagAt) < dataLength) data[flagAt] = 1;
  };
  // Patches the caller's record in place; once set, the flag stays for the copies that follow.
  if (pagesWritten_ > 0) markContinuation();
  if (copies == 0) copies = 1;
  for (uint16_t c = 1; c < copies; ++c) {
    if (!Put(data, dataLength)) return false;
    markContinuation();
  }
  if (!Put(data, dataLength - 1)) return false;
  ++pagesWritten_;
  return true;
}

bool RasterJobWriter::EndJob() {
  if (useMonitor_) return !failed_;
  static constexpr uint8_t kEnd[1] = {0x1A};
  return Put(kEnd, 1);
}

}  // namespace graphic

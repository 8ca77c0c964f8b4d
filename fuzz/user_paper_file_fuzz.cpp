// A user paper file of any bytes, then a user paper selected from it.
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/byte_io.h"
#include "media_records.h"

// Parses the input as a user paper file and stops if it is refused. An accepted table is paired
// with a media table built from one paper record. Each user paper is then selected on a fresh
// default DEVMODE, and its printable area is computed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace graphic;
  // Sized to the input, so reading past a non-empty file leaves the allocation.
  std::unique_ptr<uint8_t[]> file(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(file.get(), data, size);
  UserPaperTable users;
  if (!ParseUserPaperFile(std::span<const uint8_t>(file.get(), size), &users)) return 0;
  if (users.count > kUserPaperSlots) __builtin_trap();
  std::array<uint8_t, lmd_paper::kSize> raw{};
  byte_io::WriteLE<uint16_t>(raw, lmd_paper::nPaperSize, 262);
  byte_io::WriteLE<uint16_t>(raw, lmd_paper::nPaperWidth, 620);
  byte_io::WriteLE<uint16_t>(raw, lmd_paper::nImageAreaWidthRes, 696);
  LmdPaper paper = DecodePaperRecord(raw);
  MediaTable table;
  BuildMediaTable(kLmvr11v, std::span<const LmdPaper>(&paper, 1), '0', &table);
  PaperContext ctx{kLmvr11v, table, &users, 262, nullptr};
  // Goes two past the count: with 3 papers, u runs 0 to 4, and the last two have no counted entry.
  for (uint32_t u = 0; u < users.count + 2; ++u) {
    Devmode device(kLmvr11v);
    SetDefaultDevmode(device, u"Fuzz", nullptr, nullptr);
    Devmode work = device;
    work.pub().dmPaperSize = static_cast<short>(kUserPaperIdBase + u);
    work.pub().dmFields = DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH;
    ApplyPaperSelection(device, work, ctx);
    LONG w = 0, h = 0;
    // A slot byte of 0 is passed as -1.
    GetPrintableArea(device, ctx, 0, static_cast<int32_t>(device.U8(&PrivateLayout::UserPaperSlot)) - 1, &w, &h);
  }
  return 0;
}

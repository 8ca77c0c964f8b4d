// An application's DEVMODE of any bytes merged into each build's defaults. The first byte picks
// the build, the rest is the caller's buffer, handed over at exactly its size.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/byte_io.h"
#include "media_records.h"
#include "settings_merge.h"

namespace {

using namespace graphic;

// Packs one paper into a raw record and decodes it, so the table gets its entries through the same
// decoder as stored records. The dot lengths come from length * 300 / 254, computed as int before
// the cast: 900 gives 1062, and 1032 for the image area.
graphic::LmdPaper Paper(uint16_t id, uint16_t type, uint16_t width, uint16_t length, uint16_t split) {
  std::array<uint8_t, lmd_paper::kSize> raw{};
  byte_io::WriteLE<uint16_t>(raw, lmd_paper::nType, type);
  byte_io::WriteLE<uint16_t>(raw, lmd_paper::nPaperSize, id);
  byte_io::WriteLE<uint16_t>(raw, lmd_paper::nPaperWidth, width);
  byte_io::WriteLE<uint16_t>(raw, lmd_paper::nImageAreaWidthRes, static_cast<uint16_t>(width - 20));
  byte_io::WriteLE<uint16_t>(raw, lmd_paper::nPaperLength, length);
  byte_io::WriteLE<uint16_t>(raw, lmd_paper::nPaperLengthRes, static_cast<uint16_t>(length * 300 / 254));
  byte_io::WriteLE<uint16_t>(raw, lmd_paper::nImageAreaLengthRes, static_cast<uint16_t>(length * 300 / 254 - 30));
  byte_io::WriteLE<uint16_t>(raw, lmd_paper::wSplit, split);
  return DecodePaperRecord(raw);
}

// Holds one build's media table and user papers. The build is kept by reference, so the descriptor
// must outlive the World.
struct World {
  explicit World(const BuildDescriptor& b) : build(b) {
    const LmdPaper papers[] = {Paper(257, 10, 120, 0, 0), Paper(262, 10, 620, 0, 0),
                               Paper(271, 11, 290, 900, 0), Paper(366, 11, 1020, 1520, 0),
                               Paper(284, 10, 540, 0, 2), Paper(380, 2, 620, 0, 0)};
    BuildMediaTable(b, papers, '0', &table);
    // Ten header bytes, then two records of 142 bytes starting at 10 and 152. Their ids, 262 and
    // 271, also occur in the paper list above.
    std::vector<uint8_t> file(10 + 2 * 142, 0);
    byte_io::WriteLE<uint16_t>(file, 4, 2);
    byte_io::WriteLE<uint32_t>(file, 10 + 130, 262);
    byte_io::WriteLE<uint32_t>(file, 10 + 134, 45000);
    byte_io::WriteLE<uint32_t>(file, 152 + 130, 271);
    ParseUserPaperFile(file, &users);
  }
  const BuildDescriptor& build;
  MediaTable table;
  UserPaperTable users;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Made on the first input and shared by later ones, so a change to a World would carry over
  // between inputs.
  static World worlds[] = {World(kLmvr11v), World(kLm72pcv), World(kLmvr46v), World(kLmvr3v)};
  World& w = worlds[data[0] % 4];
  std::unique_ptr<uint8_t[]> caller(new uint8_t[size - 1]);
  if (size > 1) std::memcpy(caller.get(), data + 1, size - 1);
  Devmode device(w.build);
  // The defaults go in first because the merge works on an already filled device.
  SetDefaultDevmode(device, u"Fuzz", nullptr, nullptr);
  PaperContext ctx{w.build, w.table, &w.users, w.build.defaultPaperId, nullptr};
  MergeDevmode(device, std::span<const uint8_t>(caller.get(), size - 1), ctx);
  // The sizes are not checked; the call exercises the lookup with the merged values. A slot of 0
  // is passed as -1, a slot of 1 as 0.
  LONG width = 0, height = 0;
  GetPrintableArea(device, ctx, device.U16(&PrivateLayout::MediaIndex),
                   static_cast<int32_t>(device.U8(&PrivateLayout::UserPaperSlot)) - 1, &width, &height);
  // Whatever the caller's bytes held, the merged index must name an entry of this build's table.
  if (device.U16(&PrivateLayout::MediaIndex) >= w.table.count) __builtin_trap();
  return 0;
}

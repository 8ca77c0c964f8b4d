// Building model papers, media tables, user paper files and DEVMODEs for the tests.
#pragma once

#include <vector>

#include "common/byte_io.h"
#include "driver_settings.h"
#include "media_records.h"
#include "model_data.h"

namespace graphic_test {

// With only an id given, the defaults describe a continuous 62 mm paper; a die-cut one needs its
// type, length and length dots set as well.
struct PaperSpec {
  uint16_t id;
  uint16_t nType = 10;
  uint16_t width = 620;       // 0.1 mm
  uint16_t widthRes = 732;
  uint16_t imageWidthRes = 696;
  uint16_t length = 0;        // 0.1 mm, 0 continuous
  uint16_t lengthRes = 0;
  uint16_t imageLengthRes = 0;
  uint16_t split = 0;
  bool rotated = false;
  uint16_t pin = 300;
};

// Writes the raw record and has DecodePaperRecord read it, so tests get papers in the decoder's
// own form. Fields not written here stay zero.
inline graphic::LmdPaper MakePaper(const PaperSpec& s) {
  namespace p = lmd_paper;
  std::array<uint8_t, p::kSize> raw{};
  byte_io::WriteLE<uint16_t>(raw, p::nType, s.nType);
  byte_io::WriteLE<uint16_t>(raw, p::nPaperSize, s.id);
  byte_io::WriteLE<uint16_t>(raw, p::nPaperWidth, s.width);
  // Width 620 gives an image area of 590. A width below 30 would wrap around in 16 bits.
  byte_io::WriteLE<uint16_t>(raw, p::nImageAreaWidth, static_cast<uint16_t>(s.width - 30));
  byte_io::WriteLE<uint16_t>(raw, p::nPaperWidthRes, s.widthRes);
  byte_io::WriteLE<uint16_t>(raw, p::nImageAreaWidthRes, s.imageWidthRes);
  byte_io::WriteLE<uint16_t>(raw, p::nPaperLength, s.length);
  // Length 0 means continuous and must stay 0; taking 30 off would store 65506.
  byte_io::WriteLE<uint16_t>(raw, p::nImageAreaLength, static_cast<uint16_t>(s.length ? s.length - 30 : 0));
  byte_io::WriteLE<uint16_t>(raw, p::nPaperLengthRes, s.lengthRes);
  byte_io::WriteLE<uint16_t>(raw, p::nImageAreaLengthRes, s.imageLengthRes);
  byte_io::WriteLE<uint16_t>(raw, p::wPinOffsetRight, s.pin);
  byte_io::WriteLE<uint16_t>(raw, p::wSplit, s.split);
  byte_io::WriteLE<uint32_t>(raw, p::dwPaperAbility01, s.rotated ? p::kAbilityRotated : 0);
  return graphic::DecodePaperRecord(raw);
}

inline std::vector<graphic::LmdPaper> MakePapers(const std::vector<PaperSpec>& specs) {
  std::vector<graphic::LmdPaper> out;
  for (const PaperSpec& s : specs) out.push_back(MakePaper(s));
  return out;
}

// The default series is the character '0', value 0x30, not the number zero.
inline graphic::MediaTable MakeTable(const graphic::BuildDescriptor& b,
                                     const std::vector<PaperSpec>& specs, uint8_t series = '0') {
  graphic::MediaTable t;
  auto papers = MakePapers(specs);
  graphic::BuildMediaTable(b, papers, series, &t);
  return t;
}

struct UserPaperSpec {
  uint16_t cls = 0;
  uint32_t base;
  uint32_t length;  // 0.01 mm
  uint32_t margin;  // 0.01 mm
};

// The bytes of a user paper file announcing `announced` records (default: as many as given).
inline std::vector<uint8_t> MakeUserPaperFile(const std::vector<UserPaperSpec>& users, int announced = -1) {
  // A header of 10 bytes, then 142 for each record: two users make 294 bytes and the second starts
  // at 152. The margin at offset 138 fills the last four bytes of a record.
  std::vector<uint8_t> f(10 + 142 * users.size(), 0);
  // Only the announced count changes, not the file size, so announcing 3 with two users makes a
  // file that ends too early.
  byte_io::WriteLE<uint16_t>(f, 4, static_cast<uint16_t>(announced < 0 ? users.size() : announced));
  for (size_t i = 0; i < users.size(); ++i) {
    size_t o = 10 + 142 * i;
    byte_io::WriteLE<uint16_t>(f, o + 128, users[i].cls);
    byte_io::WriteLE<uint32_t>(f, o + 130, users[i].base);
    byte_io::WriteLE<uint32_t>(f, o + 134, users[i].length);
    byte_io::WriteLE<uint32_t>(f, o + 138, users[i].margin);
  }
  return f;
}

// Goes through the file bytes and the parser, so the table holds what a real file of these records
// would give.
inline graphic::UserPaperTable MakeUsers(const std::vector<UserPaperSpec>& users) {
  graphic::UserPaperTable t;
  graphic::ParseUserPaperFile(MakeUserPaperFile(users), &t);
  return t;
}

// The build is fixed when the Devmode is constructed; the defaults are filled in afterwards on
// that object.
inline graphic::Devmode DefaultDevmode(const graphic::BuildDescriptor& b) {
  graphic::Devmode dm(b);
  graphic::SetDefaultDevmode(dm, u"Corvane Test", nullptr, nullptr);
  return dm;
}

}  // namespace graphic_test

// The table-backed capability DLLs (LM74F, LMPRO2F of 2007 and of 2000) as callers use them.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capability_test_support.h"

namespace capability_test {
namespace {

using testing_support::Hex;

// These are paths of the built files, handed to InstallBuilt as the source. The build of 2000 has
// the same file name as the later LMPRO2F, so only the folder tells the two apart.
const char kLm74f[] = "LM74F.dll";
const char kLmpro2f[] = "LMPRO2F.dll";
const char kLmpro2f2000[] = "LMPRO2F_2000/LMPRO2F.dll";

// Both names are written as escaped bytes, so the expectation does not depend on the encoding of
// this source. The two libraries answer different bytes, so the constants are not interchangeable.
const char kIronOnLm74f[] = "\x83\x41\x83\x43\x83\x8D\x83\x93\x93\x5D\x8E\xCA";
const char kIronOnLmpro2f[] = "\xB1\xB2\xDB\xDD\x93\x5D\x8E\xCA";

// Fixture that turns a build path into a callable MyDeviceCapabilities: the file is installed
// under the name from InstalledName, loaded by that same name, and its export is bound by Query.
class TableDllTest : public CapabilityDllTest {
 protected:
  // The two LMPRO2F builds share a file name; the build of 2000 goes to a folder of its own.
  static std::string InstalledName(const char* built) {
    // The std::string makes this a comparison of text; two const char pointers would be compared
    // by address.
    return std::string(built) == kLmpro2f2000 ? "2000\\LMPRO2F.dll" : built;
  }
  // Returns null when the load fails. The check is an EXPECT because a gtest ASSERT cannot be used
  // in a function that returns a value, so callers must ASSERT on the result before calling
  // through it.
  PFN_MyDeviceCapabilities LoadBuild(const char* built) {
    InstallBuilt(built, InstalledName(built));
    HMODULE m = Load(InstalledName(built));
    EXPECT_NE(m, nullptr) << built;
    return m ? Query(m) : nullptr;
  }
};

// One record to compare in full; index counts records from 0, not bytes.
struct Entry {
  size_t index;
  PaperValues values;
};

// One DEVMODE and the list it must produce. classRequest is the private word at offset 8 of the
// driver's part, so it counts only when driverExtra is at least 10. Only the records in entries
// are compared byte for byte; count covers the whole list.
struct PaperCase {
  const char* name;
  const char* build;
  short yResolution, printQuality;
  uint16_t classRequest;
  WORD driverExtra;
  bool japanese;
  LONG count;
  std::vector<Entry> entries;
};

TEST_F(TableDllTest, PaperListsByBuildAndDevmode) {
  // The values follow the field order of CapabilityPaperEntry, ending with flags, base paper id
  // and multiple. Across the head the margins are symmetric: 10 + 64 + 10 = 84 dots.
  const PaperValues s360First = {257, 2125, 1500, 57, 1417, 72, "6 mm", "1/4 \"", 84, 60, 10, 64, 45, 1000, 0, 257, 1};
  // Ids of multiples here fit 277 + (base - 257) + 6 * (multiple - 2): base 259 doubled gives 279,
  // base 262 times four gives 294. The tenths of a millimetre are cut, not rounded: 340 * 254 /
  // 360 = 239.9 gives 239.
  const PaperValues firstMultiple = {279, 2125, 1500, 57, 1417, 192, "12 mm x 2", "1/2 \" x 2", 340, 239, 0, 340, 239, 1000, 0, 259, 2};
  const PaperValues lastMultiple = {294, 2125, 1500, 57, 1417, 384, "36 mm x 4", "1 1/2 \" x 4", 1664, 1174, 64, 1536, 1083, 1000, 0, 262, 4};
  // At dmPrintQuality 720 the dots across the head double (84 to 168) while those along the feed
  // halve (2125 to 1063).
  const PaperValues s720First = {257, 1063, 1500, 28, 709, 144, "6 mm", "1/4 \"", 168, 120, 20, 128, 90, 1000, 0, 257, 1};
  // The divisor follows dmPrintQuality: 680 * 254 / 720 gives 239 again, the same width as at 360
  // with twice the dots.
  const PaperValues m720FirstMultiple = {279, 1063, 1500, 28, 709, 384, "12 mm x 2", "1/2 \" x 2", 680, 239, 0, 680, 239, 1000, 0, 259, 2};
  // Special media are laid out at 180 dots per inch: 127 * 254 / 180 = 179.
  const PaperValues ironOnLm74f = {260, 1063, 1500, 28, 709, 120, kIronOnLm74f, kIronOnLm74f, 127, 179, 5, 117, 165, 1000, 0, 260, 1};
  const PaperValues stampMedium = {267, 744, 105, 177, 390, 0, "Stamp Medium", "Stamp Medium", 86, 121, 11, 64, 90, 550, 0x08, 267, 1};
  const PaperValues lettering = {260, 1063, 1500, 28, 709, 120, "Lettering", "Lettering", 127, 179, 5, 117, 165, 1000, 0, 260, 1};
  const PaperValues ironOnLmpro2f = {260, 1063, 1500, 28, 709, 120, kIronOnLmpro2f, kIronOnLmpro2f, 127, 179, 5, 117, 165, 1000, 0, 260, 1};
  // The build of 2000 already starts its multiples at base 257, hence id 277 and six more records
  // than the 18 of the other lists: 6 singles and 18 multiples make 24.
  const PaperValues first2000Multiple = {277, 2125, 1500, 57, 1417, 96, "6 mm x 2", "1/4 \" x 2", 170, 119, 1, 168, 118, 1000, 0, 257, 2};
  const PaperValues last2000Multiple = lastMultiple;

  // The first two numbers of a case are dmYResolution and dmPrintQuality, in that order. A request
  // of 4 selects the special media; with dmDriverExtra 9 the word at bytes 8 and 9 is cut off, so
  // the ordinary list must come back.
  const PaperCase kCases[] = {
      {"LM74F 360/360", kLm74f, 360, 360, 0, 32, false, 18, {{0, s360First}, {6, firstMultiple}, {17, lastMultiple}}},
      {"LM74F dmYResolution 720 keeps row 0", kLm74f, 720, 360, 0, 32, false, 18, {{0, s360First}, {6, firstMultiple}}},
      {"LM74F dmPrintQuality 720", kLm74f, 360, 720, 0, 32, false, 18, {{0, s720First}, {6, m720FirstMultiple}}},
      {"LM74F dmPrintQuality 0 divides by 360", kLm74f, 360, 0, 0, 32, false, 18, {{6, firstMultiple}}},
      {"LM74F dmPrintQuality -4 divides by 360", kLm74f, 360, -4, 0, 32, false, 18, {{6, firstMultiple}, {17, lastMultiple}}},
      {"LM74F dmYResolution 180", kLm74f, 180, 360, 0, 32, false, 1, {{0, ironOnLm74f}}},
      {"LM74F special media", kLm74f, 360, 360, 4, 32, false, 1, {{0, ironOnLm74f}}},
      {"LM74F special media word beyond dmDriverExtra", kLm74f, 360, 360, 4, 9, false, 18, {{0, s360First}}},
      {"LMPRO2F 360/360", kLmpro2f, 360, 360, 0, 32, false, 18, {{0, s360First}, {6, firstMultiple}, {17, lastMultiple}}},
      {"LMPRO2F ignores dmYResolution 180", kLmpro2f, 180, 360, 0, 32, false, 18, {{0, s360First}}},
      {"LMPRO2F has no 720 tables", kLmpro2f, 360, 720, 0, 32, false, 18, {{0, s360First}}},
      {"LMPRO2F special media", kLmpro2f, 360, 360, 4, 32, false, 3, {{0, stampMedium}, {2, lettering}}},
      {"LMPRO2F special media, Japanese", kLmpro2f, 360, 360, 4, 32, true, 1, {{0, ironOnLmpro2f}}},
      {"LMPRO2F Japanese row 0", kLmpro2f, 360, 360, 0, 32, true, 18, {{0, s360First}}},
      {"LMPRO2F of 2000", kLmpro2f2000, 360, 360, 0, 32, false, 24, {{0, s360First}, {6, first2000Multiple}, {23, last2000Multiple}}},
      {"LMPRO2F of 2000 special media", kLmpro2f2000, 360, 360, 4, 32, false, 3, {{2, lettering}}},
  };
  for (const PaperCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The locale is set before the DLL is loaded, so it is in force whether the library reads it
    // at load or at each call. 0x0411 is Japanese, 0x0409 US English.
    Configure([&](platform::MachineSettings& s) { s.locale = c.japanese ? 0x0411 : 0x0409; });
    auto q = LoadBuild(c.build);
    ASSERT_NE(q, nullptr);
    CallerDevmode dm(c.yResolution, c.printQuality, c.classRequest, c.driverExtra);
    // The NULL-output call must agree with the filling call below. It is an ASSERT because the
    // buffer is sized from the same count.
    ASSERT_EQ(q("Printer", nullptr, DCAP_PAPERS, nullptr, dm.get()), c.count);
    // The 0xCC fill makes bytes the library leaves alone visible, and the 16 extra bytes act as a
    // guard behind the last record.
    std::vector<uint8_t> out(c.count * sizeof(CapabilityPaperEntry) + 16, 0xCC);
    ASSERT_EQ(q("Printer", nullptr, DCAP_PAPERS, out.data(), dm.get()), c.count);
    for (const Entry& e : c.entries) {
      SCOPED_TRACE(e.index);
      EXPECT_EQ(Hex(Slice(out, e.index, sizeof(CapabilityPaperEntry))), Hex(ExpectedEntry(e.values)));
    }
    // Nothing past the records.
    EXPECT_EQ(std::vector<uint8_t>(out.end() - 16, out.end()), std::vector<uint8_t>(16, 0xCC));
    // Ids in list order: singles 257..262 then the multiples' ids.
    for (LONG i = 1; i < c.count; ++i) {
      // Each id is the first WORD of a 138-byte packed record; memcpy reads it out of the byte
      // buffer without a struct cast.
      WORD previous, id;
      std::memcpy(&previous, out.data() + (i - 1) * sizeof(CapabilityPaperEntry), 2);
      std::memcpy(&id, out.data() + i * sizeof(CapabilityPaperEntry), 2);
      // The short special-media lists are exempt because they need not ascend: LMPRO2F puts id 267
      // first and 260 third.
      if (c.count >= 18) {
        EXPECT_LT(previous, id) << i;
      }
    }
  }
}

TEST_F(TableDllTest, SingleValuedIndicesByBuildAndRow) {
  // An empty devmode means the call passes NULL, for which DCAP_ABILITY still answers and the
  // other values in this struct are -1.
  struct Case {
    const char* name;
    const char* build;
    std::optional<CallerDevmode> devmode;
    LONG ability, valueAB, valueE, valueCD, multiples, lengths;
  };
  // Packed answers are written as (high << 16) | low. With LM74F, dmYResolution 720 doubles the
  // low half of AB (3600 to 7200) and the high half of CD (21 to 42); LMPRO2F keeps 3600 and 250
  // at 720. The ability values 0x20B8F077 and 0x20BCF077 differ in one bit, which tells the two
  // LMPRO2F builds apart.
  const Case kCases[] = {
      {"LM74F without DEVMODE", kLm74f, std::nullopt, 0x30D59073, -1, -1, -1, -1, -1},
      {"LM74F row 0", kLm74f, CallerDevmode(360, 360, 0), 0x30D59073, (92 << 16) | 3600, 3, (21 << 16) | 60, 4, 2},
      {"LM74F dmYResolution 720", kLm74f, CallerDevmode(720, 360, 0), 0x30D59073, (92 << 16) | 7200, 3, (42 << 16) | 60, 4, 2},
      {"LM74F row 2", kLm74f, CallerDevmode(180, 360, 0), 0x30951820, (13 << 16) | 1800, 1, (40 << 16) | 60, 1, 2},
      {"LM74F row 2 at 720", kLm74f, CallerDevmode(720, 360, 4), 0x30951820, (13 << 16) | 3600, 1, (80 << 16) | 60, 1, 2},
      {"LMPRO2F without DEVMODE", kLmpro2f, std::nullopt, 0x20B8F077, -1, -1, -1, -1, -1},
      {"LMPRO2F row 0", kLmpro2f, CallerDevmode(720, 360, 0), 0x20B8F077, (92 << 16) | 3600, 3, (250 << 16) | 60, 4, 4},
      {"LMPRO2F row 2", kLmpro2f, CallerDevmode(360, 360, 4), 0x20BC7827, (13 << 16) | 1800, 1, (250 << 16) | 60, 1, 1},
      {"LMPRO2F of 2000 without DEVMODE", kLmpro2f2000, std::nullopt, 0x20BCF077, -1, -1, -1, -1, -1},
      {"LMPRO2F of 2000 row 0", kLmpro2f2000, CallerDevmode(360, 360, 0), 0x20BCF077, (92 << 16) | 3600, 3, (250 << 16) | 60, 4, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto q = LoadBuild(c.build);
    ASSERT_NE(q, nullptr);
    // The DEVMODE pointer comes from this local copy, which therefore has to live until the last
    // query of the iteration.
    CallerDevmode copy = c.devmode.value_or(CallerDevmode());
    PDEVMODEA dm = c.devmode ? copy.get() : nullptr;
    const LONG modelId = std::string(c.build) == kLm74f ? 0x4A30 : 0x4330;
    EXPECT_EQ(q("Printer", nullptr, DCAP_MODELID, nullptr, dm), modelId);
    // 0x10116 is 278 (DCAP_MODELID) with a bit set above the low 16, so the answer shows that
    // upper bits are ignored. It also shows that the model id needs no device name and no DEVMODE.
    EXPECT_EQ(q(nullptr, nullptr, 0x10116, nullptr, nullptr), modelId);
    EXPECT_EQ(q("Printer", nullptr, DCAP_ABILITY, nullptr, dm), c.ability);
    EXPECT_EQ(q("Printer", nullptr, DCAP_VALUE_AB, nullptr, dm), c.valueAB);
    EXPECT_EQ(q("Printer", nullptr, DCAP_VALUE_E, nullptr, dm), c.valueE);
    EXPECT_EQ(q("Printer", nullptr, DCAP_VALUE_CD, nullptr, dm), c.valueCD);
    EXPECT_EQ(q("Printer", nullptr, DCAP_MULTIPLES, nullptr, dm), c.multiples);
    EXPECT_EQ(q("Printer", nullptr, DCAP_LENGTHS, nullptr, dm), c.lengths);
    // Even these constant answers depend on a DEVMODE: 0 with one, -1 without.
    EXPECT_EQ(q("Printer", nullptr, DCAP_ZERO_274, nullptr, dm), dm ? 0 : -1);
    EXPECT_EQ(q("Printer", nullptr, DCAP_ZERO_275, nullptr, dm), dm ? 0 : -1);
    // No margins from these libraries, with or without a DEVMODE.
    std::vector<uint8_t> out(64, 0xCC);
    EXPECT_EQ(q("Printer", nullptr, DCAP_MARGINS, out.data(), dm), -1);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xCC));
    // These are neighbours of answered indices and gaps between them, such as 272 between 271 and
    // 273, plus 0xFFFF, the largest value the 16-bit mask lets through.
    for (DWORD index : {0u, 256u, 258u, 267u, 272u, 277u, 280u, 0xFFFFu})
      EXPECT_EQ(q("Printer", nullptr, index, nullptr, dm), -1) << index;
  }
}

TEST_F(TableDllTest, LengthChoicesAtTheRowsResolution) {
  auto q = LoadBuild(kLm74f);
  ASSERT_NE(q, nullptr);
  // Builds the 103 bytes of one CapabilityLengthChoice: millimetres, dots with the low byte first
  // (382 becomes 7E 01), then the two texts at 3 and 53. Bytes behind each terminator stay 0xCC,
  // matching the fill of the output buffer, so a library that cleared them would fail the
  // comparison.
  auto expected = [](BYTE mm, WORD dots, const char* metric, const char* inch) {
    std::vector<uint8_t> e(sizeof(CapabilityLengthChoice), 0xCC);
    e[0] = mm;
    e[1] = dots & 0xFF;
    e[2] = dots >> 8;
    std::memcpy(e.data() + 3, metric, std::strlen(metric) + 1);
    std::memcpy(e.data() + 53, inch, std::strlen(inch) + 1);
    return e;
  };
  struct Case {
    short yResolution;
    std::vector<std::vector<uint8_t>> choices;
  };
  // The 720 dots are twice the 360 ones: 27 mm gives 382 and then 764, where a direct conversion
  // would give 765. The row for 180 has its own inch text without the space before the quote, and
  // the comparison is exact to the byte.
  const Case kCases[] = {
      {360, {expected(1, 14, "1 mm", "1/25 \""), expected(27, 382, "27 mm", "1 1/6 \"")}},
      {720, {expected(1, 28, "1 mm", "1/25 \""), expected(27, 764, "27 mm", "1 1/6 \"")}},
      {180, {expected(1, 7, "1 mm", "1/25 \""), expected(27, 191, "27 mm", "1 1/6\"")}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.yResolution);
    CallerDevmode dm(c.yResolution, 360, 0);
    std::vector<uint8_t> out(2 * sizeof(CapabilityLengthChoice), 0xCC);
    ASSERT_EQ(q("Printer", nullptr, DCAP_LENGTHS, out.data(), dm.get()), 2);
    for (size_t i = 0; i < 2; ++i)
      EXPECT_EQ(Hex(Slice(out, i, sizeof(CapabilityLengthChoice))), Hex(c.choices[i])) << i;
  }
  // LMPRO2F has four choices, of which the first and last are compared. 4 mm is 56.7 dots and
  // expected as 57, while LM74F has 382 for 382.7, so one rounding rule does not reproduce both
  // tables.
  auto pro = LoadBuild(kLmpro2f);
  ASSERT_NE(pro, nullptr);
  CallerDevmode dm(360, 360, 0);
  std::vector<uint8_t> out(4 * sizeof(CapabilityLengthChoice), 0xCC);
  ASSERT_EQ(pro("Printer", nullptr, DCAP_LENGTHS, out.data(), dm.get()), 4);
  EXPECT_EQ(Hex(Slice(out, 0, sizeof(CapabilityLengthChoice))), Hex(expected(4, 57, "4 mm", "1/6 \"")));
  EXPECT_EQ(Hex(Slice(out, 3, sizeof(CapabilityLengthChoice))), Hex(expected(25, 354, "25 mm", "1 \"")));
}

TEST_F(TableDllTest, DevmodesOfAnyDeclaredSizeAreReadWithinIt) {
  auto q = LoadBuild(kLm74f);
  ASSERT_NE(q, nullptr);
  // papers tells which list was chosen: 18 is the ordinary one, 1 the special media that private
  // word 4 selects.
  struct Case {
    const char* name;
    WORD dmSize, dmDriverExtra;
    LONG papers;
  };
  // Each DEVMODE lives in a heap block of exactly its declared size, so a read past it is caught
  // by the sanitizer build.
  const Case kCases[] = {
      {"header only", 40, 0, 18},
      {"public part without dmYResolution, private word 4", 64, 10, 1},
      {"private part too short for the word", 64, 9, 18},
      {"full public part, word 4", sizeof(DEVMODEA), 10, 1},
      {"dmSize 0: the private part starts at 0", 0, 10, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // At least 40 bytes are needed because dmSize and dmDriverExtra themselves lie at 36 and 38.
    // The block is zeroed, so any field not set below reads as 0.
    size_t size = std::max<size_t>(40, size_t{c.dmSize} + c.dmDriverExtra);
    std::unique_ptr<uint8_t[]> block(new uint8_t[size]());
    // The fields are copied to their offsets, since a block may be shorter than a DEVMODEA and
    // must not be written as a whole struct.
    std::memcpy(block.get() + 36, &c.dmSize, 2);
    std::memcpy(block.get() + 38, &c.dmDriverExtra, 2);
    const uint16_t word = 4;
    // The word sits 8 bytes into the private part, which starts at dmSize and not at
    // sizeof(DEVMODEA). With dmSize 0 it lands at byte 8, inside the device name, and must still
    // be found there.
    if (c.dmDriverExtra >= 10 && size_t{c.dmSize} + 10 <= size) std::memcpy(block.get() + c.dmSize + 8, &word, 2);
    auto* dm = reinterpret_cast<PDEVMODEA>(block.get());
    EXPECT_EQ(q("Printer", nullptr, DCAP_PAPERS, nullptr, dm), c.papers);
  }
}

TEST_F(TableDllTest, TheBuildOf2000LoadsWithoutAnEntryPoint) {
  // Installed and loaded directly rather than through LoadBuild, which returns only the function
  // and would leave no module handle to unload.
  InstallBuilt(kLmpro2f2000, "LMPRO2F.dll");
  HMODULE m = Load("LMPRO2F.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Query(m)(nullptr, nullptr, DCAP_MODELID, nullptr, nullptr), 0x4330);
  Unload(m);
  // A null handle proves the module really left the process; one reference still held would keep
  // it mapped and fail here.
  EXPECT_EQ(GetModuleHandleA("LMPRO2F.dll"), nullptr);
}

}  // namespace
}  // namespace capability_test

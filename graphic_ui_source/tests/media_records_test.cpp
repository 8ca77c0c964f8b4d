// The media table, the user paper file, paper matching and the printable area.
#include <gtest/gtest.h>

#include "kernel32/text.h"
#include "media_records.h"
#include "settings_merge.h"
#include "paper_fixture.h"
#include "test_environment.h"
#include "testing/machine_fixture.h"

namespace graphic {
namespace {

using graphic_test::DefaultDevmode;
using graphic_test::MakeTable;
using graphic_test::MakeUserPaperFile;
using graphic_test::MakeUsers;
using graphic_test::PaperSpec;
using graphic_test::TestEnvironment;
using graphic_test::UserPaperSpec;
using L = PrivateLayout;

// Checks the path from paper specs to a page size: building the media table, reading the user
// paper file, finding a record for a DEVMODE, writing the selection back and computing the
// printable area. Tests build small tables, join them with user papers, a saved default and
// sometimes an environment in a PaperContext, and run a search on a DEVMODE. Results are mostly
// record indexes, so the order of the specs is part of each expectation. Searches fall back step
// by step, and the ids 998 and 999, which no table here contains, are used to make the earlier
// steps fail.
TEST(MediaTableTest, ClassAndSubclassFollowSeriesAndType) {
  struct Case {
    uint8_t series;
    uint16_t nType;
    uint8_t cls, subclass;
  };
  const Case kCases[] = {{'0', 2, 1, 1}, {'0', 5, 1, 2}, {'3', 2, 1, 1}, {'3', 5, 1, 2},
                         {'1', 2, 0, 0}, {'2', 5, 0, 0}, {'0', 10, 0, 0}, {'0', 11, 0, 0},
                         {'0', 8, 0, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.series << " type " << c.nType);
    MediaTable t = MakeTable(kLmvr11v, {{.id = 300, .nType = c.nType}}, c.series);
    EXPECT_EQ(t.records[0].mediaClass, c.cls);
    EXPECT_EQ(t.records[0].subclass, c.subclass);
  }
}

TEST(MediaTableTest, RotatedPapersSwapOnlyWhereTheBuildSwaps) {
  PaperSpec rotated{.id = 370, .nType = 11, .width = 620, .widthRes = 732, .imageWidthRes = 697,
                    .length = 1000, .lengthRes = 1181, .imageLengthRes = 1146, .rotated = true};
  struct Case {
    const BuildDescriptor* build;
    int16_t word1, word4, word5, word8;
    uint16_t orientation;
    uint32_t pin;
  };
  // Words 1 and 4 normally hold the width and image width, and words 5 and 8 the length and image
  // length. Only lmvr11v exchanges the pairs for a rotated paper, and only there does the
  // orientation become 2.
  const Case kCases[] = {{&kLmvr11v, 1000, 1146, 620, 697, 2, 300},
                         {&kLm72pcv, 620, 697, 1000, 1146, 1, 0},
                         {&kLmvr46v, 620, 697, 1000, 1146, 1, 300},
                         {&kLmvr3v, 620, 697, 1000, 1146, 1, 300}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.build->name);
    MediaTable t = MakeTable(*c.build, {{.id = 257}, rotated});
    const MediaRecord& r = t.records[1];
    EXPECT_EQ(r.index, 1);
    EXPECT_EQ(r.paperId, 370);
    EXPECT_EQ(r.Word(1), c.word1);
    EXPECT_EQ(r.Word(4), c.word4);
    EXPECT_EQ(r.Word(5), c.word5);
    EXPECT_EQ(r.Word(8), c.word8);
    // Compared with the record's own words, so the margin has to follow the exchange as well.
    EXPECT_EQ(r.marginAcross, r.Word(3) - r.Word(4));
    EXPECT_EQ(r.orientation, c.orientation);
    EXPECT_EQ(r.pinOffset, c.pin);
    // The neighbour is not rotated and must keep orientation 1, also in the build that swaps.
    EXPECT_EQ(t.records[0].orientation, 1);
    // 370 % 256 is 114, the low byte of the paper id. Builds that carry the paper record must show
    // it at this offset, and the others must not.
    EXPECT_EQ(r.paperRecord[lmd_paper::nPaperSize] == 370 % 256, c.build->media.carriesPaperRecord);
    // The terminator after the last paper.
    const MediaRecord& end = t.records[2];
    // The table holds one record more than there are papers. Index, paper id and word 8 read as
    // all ones in both terminator forms; only a field such as parts tells the forms apart.
    EXPECT_EQ(end.index, 0xFFFF);
    EXPECT_EQ(end.paperId, 0xFFFF);
    EXPECT_EQ(end.Word(8), -1);
    EXPECT_EQ(end.parts, c.build->media.terminator == TerminatorForm::kAllOnes ? 0xFF : 0);
  }
}

TEST(UserPaperFileTest, SizesAndCountsAcceptedAndRefused) {
  struct Case {
    const char* name;
    size_t size;
    uint16_t announced;
    bool accepted;
    uint32_t count;
  };
  // Records of 142 bytes follow a 10-byte header, and the count is the smaller of the announced
  // number and the whole records present. At 3266 bytes that is (3266 - 10) / 142 = 22, although
  // 30 are announced. Six bytes are enough to be accepted, because the announced count sits in
  // bytes 4 and 5.
  const Case kCases[] = {
      {"largest accepted", 3266, 30, true, 22},
      {"one byte too large", 3267, 3, false, 0},
      {"much too large", 100000, 3, false, 0},
      {"five whole records of six", 10 + 5 * 142, 6, true, 5},
      {"a record cut short", 10 + 2 * 142 - 1, 2, true, 1},
      {"fewer announced than present", 10 + 4 * 142, 2, true, 2},
      {"empty table", 10, 0, true, 0},
      {"header only", 6, 5, true, 0},
      {"too short for the count", 5, 0, false, 0},
      {"empty file", 0, 0, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The filler 0x11 differs from the table's 0xFF, so a byte copied from a partial or refused
    // record can be seen.
    std::vector<uint8_t> file(c.size, 0x11);
    if (c.size >= 6) byte_io::WriteLE<uint16_t>(file, 4, c.announced);
    UserPaperTable t;
    EXPECT_EQ(ParseUserPaperFile(file, &t) != FALSE, c.accepted);
    EXPECT_EQ(t.count, c.count);
    // Records beyond the count stay 0xFF in the 3266-byte table.
    EXPECT_EQ(t.bytes[c.count * 142], c.count < 23 ? 0xFF : 0x11);
  }
}

TEST(UserPaperFileTest, FieldsAtTheirOffsets) {
  // Each entry gives class, base paper id, length and margin, the last two in hundredths of a
  // millimetre.
  UserPaperTable t = MakeUsers({{1, 366, 15240, 300}, {0, 271, 9000, 250}});
  EXPECT_EQ(t.count, 2u);
  EXPECT_EQ(t.Class(0), 1);
  EXPECT_EQ(t.BasePaperId(0), 366u);
  EXPECT_EQ(t.LengthHundredthMm(0), 15240u);
  EXPECT_EQ(t.MarginHundredthMm(1), 250u);
  // Index 2 lies behind the count but inside the table and reads the 0xFF fill. An index outside
  // the table gives all ones too, so callers see one value for both.
  EXPECT_EQ(t.Class(2), 0xFFFF);
  EXPECT_EQ(t.BasePaperId(40), 0xFFFFFFFFu);  // outside the table
}

TEST(UserPaperFileTest, NameReplacesOnlyTheFileNamesExtension) {
  struct Case {
    const char16_t* driver;
    const char16_t* expected;
  };
  // Only a dot after the last backslash starts an extension, so the one in dir.v2 is left alone.
  // In b.c.dll just the last part is replaced, and a name ending in a dot gets DAT directly after
  // it.
  const Case kCases[] = {
      {u"C:\\drivers\\3\\lmvr11v.dll", u"C:\\drivers\\3\\lmvr11v.DAT"},
      {u"C:\\drivers\\3\\lmvr11v", u"C:\\drivers\\3\\lmvr11v.DAT"},
      {u"C:\\dir.v2\\lmvr11v", u"C:\\dir.v2\\lmvr11v.DAT"},
      {u"C:\\a\\b.c.dll", u"C:\\a\\b.c.DAT"},
      {u"lmvr11v.", u"lmvr11v.DAT"},
  };
  for (const Case& c : kCases) {
    WCHAR out[MAX_PATH];
    ASSERT_TRUE(UserPaperFileName(c.driver, out, MAX_PATH));
    EXPECT_EQ(std::u16string(out), c.expected);
  }
  // Eight characters cannot hold the result, and the call has to report that instead of giving a
  // cut name.
  WCHAR small[8];
  EXPECT_FALSE(UserPaperFileName(u"C:\\long\\name.dll", small, 8));
}

TEST(UserPaperFileTest, ReadThroughTheEnvironment) {
  TestEnvironment env;
  UserPaperTable t;
  EXPECT_FALSE(ReadUserPaperFile(env, u"C:\\d\\lmvr11v.dll", &t));  // missing file
  env.files[u"C:\\d\\lmvr11v.DAT"] = MakeUserPaperFile({{0, 366, 15240, 300}});
  ASSERT_TRUE(ReadUserPaperFile(env, u"C:\\d\\lmvr11v.dll", &t));
  EXPECT_EQ(t.count, 1u);
  // 5000 bytes exceed the 3266 allowed, so a file that was read before is now refused.
  env.files[u"C:\\d\\lmvr11v.DAT"].resize(5000);
  EXPECT_FALSE(ReadUserPaperFile(env, u"C:\\d\\lmvr11v.dll", &t));
}

// A small table of the base build: continuous and die-cut papers, one of class 1.
std::vector<PaperSpec> BaseSpecs() {
  // Tests refer to these papers by position, so a new one belongs at the end. Papers without a
  // length are continuous. The last is in class 1 because of its type 2, which the plain searches
  // must pass over.
  return {
      {.id = 257, .width = 120, .widthRes = 142, .imageWidthRes = 106},             // 0
      {.id = 262, .width = 620, .widthRes = 732, .imageWidthRes = 696},             // 1
      {.id = 271, .nType = 11, .width = 290, .widthRes = 342, .imageWidthRes = 306,
       .length = 900, .lengthRes = 1063, .imageLengthRes = 1028},                   // 2
      {.id = 300, .nType = 11, .width = 630, .widthRes = 744, .imageWidthRes = 708,
       .length = 1007, .lengthRes = 1189, .imageLengthRes = 1154},                  // 3
      {.id = 366, .nType = 11, .width = 1020, .widthRes = 1205, .imageWidthRes = 1169,
       .length = 1520, .lengthRes = 1795, .imageLengthRes = 1760},                  // 4
      {.id = 380, .nType = 2, .width = 620, .widthRes = 732, .imageWidthRes = 696},  // 5, class 1
  };
}

std::vector<uint8_t> PerUser(const BuildDescriptor& b, int16_t paper, bool ours = true,
                             int32_t mediaBase = 0, uint16_t mediaIndex = 0) {
  Devmode dm = DefaultDevmode(b);
  dm.pub().dmPaperSize = paper;
  dm.SetI32(&L::MediaBase, mediaBase);
  dm.SetU16(&L::MediaIndex, mediaIndex);
  // Clears the four-byte mark at private offset 32, so the private part no longer counts as ours
  // while the public fields stay valid.
  if (!ours) std::memset(dm.priv().data() + 32, 0, 4);
  auto bytes = dm.Bytes();
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + dm.Size());
}

TEST(FindMediaIndexTest, SearchesInItsOrder) {
  struct Case {
    const char* name;
    int16_t paper;
    int16_t savedDefault;
    int16_t perUserPaper;  // 0: none
    bool withFallback;     // the table has paper 366
    uint8_t mediaClass;
    uint32_t index;
    int32_t user;
    MediaFound found;
  };
  // User paper ids start at 317, so 318 is user paper 1, whose base paper 300 is record 3; 319 is
  // past the two users and falls through to the saved default. The custom size of 1000 by 620
  // finds record 3 because 1007 by 630 is near enough. The class 1 search for 262 ends at index 0,
  // since the saved default is missing and paper 366 is of class 0.
  const Case kCases[] = {
      {"model paper", 271, 257, 0, true, 0, 2, -1, MediaFound::kModelPaper},
      {"custom size", 256, 257, 0, true, 0, 3, -1, MediaFound::kCustomSize},
      {"user paper 318 is user 1", 318, 257, 0, true, 0, 3, 1, MediaFound::kUserPaper},
      {"user paper beyond the count", 319, 257, 0, true, 0, 0, -1, MediaFound::kSavedDefault},
      {"per-user DEVMODE", 999, 257, 262, true, 0, 1, -1, MediaFound::kPerUser},
      {"per-user user paper", 999, 257, 317, true, 0, 2, 0, MediaFound::kPerUser},
      {"saved default", 999, 262, 0, true, 0, 1, -1, MediaFound::kSavedDefault},
      {"paper 366", 999, 998, 0, true, 0, 4, -1, MediaFound::kFallbackPaper},
      {"index 0", 999, 998, 0, false, 0, 0, -1, MediaFound::kFirstRecord},
      {"class 1 finds only class 1", 262, 998, 0, true, 1, 0, -1, MediaFound::kFirstRecord},
      {"class 1 paper", 380, 998, 0, true, 1, 5, -1, MediaFound::kModelPaper},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto specs = BaseSpecs();
    // Removes paper 366, the last named paper the search tries, so that only the first record is
    // left.
    if (!c.withFallback) specs.erase(specs.begin() + 4);
    MediaTable t = MakeTable(kLmvr11v, specs);
    UserPaperTable users = MakeUsers({{0, 271, 9000, 300}, {0, 300, 10070, 300}});
    TestEnvironment env;
    // Without a per-user paper the environment's DEVMODE stays unset and that step finds nothing.
    if (c.perUserPaper) env.perUserDevmode = PerUser(kLmvr11v, c.perUserPaper);
    PaperContext ctx{kLmvr11v, t, &users, c.savedDefault, &env};
    Devmode dm = DefaultDevmode(kLmvr11v);
    // The length and width below are set in each row but matter only for paper 256, the custom
    // size.
    dm.pub().dmPaperSize = c.paper;
    dm.pub().dmPaperLength = 1000;
    dm.pub().dmPaperWidth = 620;
    dm.SetU8(&L::MediaClass, c.mediaClass);
    MediaLookup r = FindMediaIndex(dm, ctx);
    EXPECT_EQ(r.index, c.index);
    EXPECT_EQ(r.userPaper, c.user);
    EXPECT_EQ(static_cast<int>(r.found), static_cast<int>(c.found));
  }
}

// The per-user DEVMODE is stored data: its private part counts only when it is ours, and its
// media index only when it points into the table.
TEST(FindMediaIndexTest, PerUserDevmodeIsCheckedBeforeUse) {
  MediaTable t = MakeTable(kLmvr11v, BaseSpecs());
  UserPaperTable users;
  struct Case {
    const char* name;
    std::vector<uint8_t> perUser;
    uint16_t expectMediaIndex;  // device MediaIndex after the selection
  };
  auto truncated = PerUser(kLmvr11v, 262, true, 0, 1);
  // The private part is cut to 100 bytes and its size at offset 70 is changed to match. The
  // DEVMODE is thus consistent in itself but may end before fields the driver would read.
  truncated.resize(220 + 100);
  byte_io::WriteLE<uint16_t>(truncated, 70, 100);
  // Paper 262 is record 1 and the fallback paper 366 is record 4, so the result shows whether the
  // per-user DEVMODE was used. A bad index, a missing mark or a short private part still leaves
  // its public paper id usable. A foreign MediaBase or a size that does not fit the buffer rejects
  // it altogether.
  const Case kCases[] = {
      {"ours", PerUser(kLmvr11v, 262, true, 0, 1), 1},
      {"index beyond the table", PerUser(kLmvr11v, 262, true, 0, 40), 1},
      {"foreign MediaBase", PerUser(kLmvr11v, 262, true, 7, 1), 4},
      {"not ours", PerUser(kLmvr11v, 262, false, 0, 1), 1},
      {"short private part", truncated, 1},
      {"dmSize past the buffer", std::vector<uint8_t>(100, 0xFF), 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestEnvironment env;
    env.perUserDevmode = c.perUser;
    PaperContext ctx{kLmvr11v, t, &users, 998, &env};
    Devmode device = DefaultDevmode(kLmvr11v);
    Devmode work = device;
    // No record has this paper and the context's saved default is missing too, which leads the
    // search to the per-user DEVMODE.
    work.pub().dmPaperSize = 999;
    ApplyPaperSelection(device, work, ctx);
    EXPECT_EQ(device.U16(&L::MediaIndex), c.expectMediaIndex);
    EXPECT_EQ(device.I32(&L::MediaBase), 0);
    // Whatever the stored data says, the index written to the device must point to a real record.
    EXPECT_LT(device.U16(&L::MediaIndex), t.count);
  }
}

TEST(MatchCustomPaperTest, LengthAndWidthTolerances) {
  struct Case {
    int16_t recordLength, recordWidth;
    bool match;
  };
  // The request is 1000 by 620. A record may differ by up to 7 in length and 10 in width, limits
  // included: 993 and 610 still match, while 992 and 609 do not.
  const Case kCases[] = {{1007, 630, true}, {993, 610, true}, {1008, 630, false},
                         {1007, 631, false}, {992, 620, false}, {1000, 609, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.recordLength << " x " << c.recordWidth);
    // The first record is far too wide to match, so a hit has to be index 1 and cannot be confused
    // with a default of 0.
    MediaTable t = MakeTable(kLmvr11v, {{.id = 257, .width = 1200},
                                        {.id = 300, .nType = 11, .width = static_cast<uint16_t>(c.recordWidth),
                                         .length = static_cast<uint16_t>(c.recordLength), .lengthRes = 1189}});
    PaperContext ctx{kLmvr11v, t, nullptr, 0, nullptr};
    Devmode dm = DefaultDevmode(kLmvr11v);
    dm.pub().dmPaperLength = 1000;
    dm.pub().dmPaperWidth = 620;
    // Both bits are needed for a comparison of both sizes; with the width bit alone the search
    // follows the different rules tested further down.
    dm.pub().dmFields = DM_PAPERLENGTH | DM_PAPERWIDTH;
    auto r = MatchCustomPaper(dm, ctx);
    EXPECT_EQ(r.has_value() && *r == 1, c.match);
  }
}

TEST(MatchCustomPaperTest, UserPapersMatchByBaseWidthAndTheirOwnLength) {
  MediaTable t = MakeTable(kLmvr11v, BaseSpecs());
  UserPaperTable users = MakeUsers({{0, 262, 45000, 300}});
  PaperContext ctx{kLmvr11v, t, &users, 0, nullptr};
  Devmode dm = DefaultDevmode(kLmvr11v);
  dm.pub().dmPaperLength = 4500;  // (45000 + 5) / 10
  dm.pub().dmPaperWidth = 625;
  dm.pub().dmFields = DM_PAPERLENGTH | DM_PAPERWIDTH;
  // Paper 262 is continuous and has no length of its own, so only the user paper's 4500 can match.
  // The result is the index of the base record, not of the user paper.
  EXPECT_EQ(MatchCustomPaper(dm, ctx), std::optional<uint32_t>(1));
}

// Width only: continuous plain records by width; split records only as whole multiples of the
// reference width (record 16 at first, then the widest plain record seen).
TEST(MatchCustomPaperTest, SplitRecordsCountOnlyAsMultiplesOfTheReference) {
  struct Case {
    const char* name;
    int16_t width;
    int tableSize;  // records before the split ones
    std::optional<uint32_t> expected;
  };
  // Records 0..16: plain continuous of 12 mm (image 106 dots); 17: 2 x 12 mm split;
  // 18: a split whose image is not a multiple; 19: 40 mm plain.
  auto specs = [](bool full) {
    std::vector<PaperSpec> s;
    // The full table puts 17 plain records first, so the splits are 17 and 18 and the wide plain
    // one is 19. The short table moves them to 2, 3 and 4 and has no record 16 to start from.
    int n = full ? 17 : 2;
    for (int i = 0; i < n; ++i)
      s.push_back({.id = static_cast<uint16_t>(400 + i), .width = 120, .widthRes = 142, .imageWidthRes = 106});
    s.push_back({.id = 277, .width = 240, .widthRes = 284, .imageWidthRes = 212, .split = 1});
    s.push_back({.id = 278, .width = 300, .widthRes = 354, .imageWidthRes = 300, .split = 1});
    s.push_back({.id = 263, .width = 400, .widthRes = 472, .imageWidthRes = 436});
    return s;
  };
  // The reference image is 106 dots wide. The 212 dots of record 17 are twice that, so it serves a
  // width of 200. The 300 dots of record 18 are no multiple, so a width of 290 passes over it,
  // although it is 300 wide, and takes record 19 with 400.
  const Case kCases[] = {
      {"near a plain record", 125, 17, 0},
      {"the split multiple is the smallest not below", 200, 17, 17},
      {"a split that is no multiple never counts", 290, 17, 19},
      {"nothing wide enough", 600, 17, std::nullopt},
      {"a table shorter than the first reference", 200, 2, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MediaTable t = MakeTable(kLmvr11v, specs(c.tableSize == 17));
    PaperContext ctx{kLmvr11v, t, nullptr, 0, nullptr};
    Devmode dm = DefaultDevmode(kLmvr11v);
    dm.pub().dmPaperWidth = c.width;
    // Only the width bit is set, so the length already present in the default DEVMODE plays no
    // part in the search.
    dm.pub().dmFields = DM_PAPERWIDTH;
    EXPECT_EQ(MatchCustomPaper(dm, ctx), c.expected);
  }
}

TEST(ApplyPaperSelectionTest, CustomLengthsAreClampedToTheBuildsLimits) {
  struct Case {
    const BuildDescriptor* build;
    int16_t length;
    uint32_t tenthMm;
  };
  // The limits in tenths of a millimetre depend on the build: 250 to 30000 in lmvr11v, 80 to 10000
  // in lm72pcv. The length field is signed, so -5 must end at the lower limit and not be taken as
  // a huge value.
  const Case kCases[] = {{&kLmvr11v, 200, 250},     {&kLmvr11v, 32767, 30000},
                         {&kLmvr11v, 30000, 30000}, {&kLmvr11v, 32000, 30000},
                         {&kLm72pcv, 50, 80},       {&kLm72pcv, 20000, 10000},
                         {&kLmvr46v, 20000, 10000}, {&kLmvr3v, 100, 250},
                         {&kLmvr11v, -5, 250},      {&kLmvr11v, 1500, 1500}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.build->name << " " << c.length);
    MediaTable t = MakeTable(*c.build, BaseSpecs());
    PaperContext ctx{*c.build, t, nullptr, 0, nullptr};
    Devmode device = DefaultDevmode(*c.build);
    Devmode work = device;
    work.pub().dmPaperSize = DMPAPER_USER;
    work.pub().dmPaperWidth = 620;
    work.pub().dmPaperLength = c.length;
    work.pub().dmFields = DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH;
    ApplyPaperSelection(device, work, ctx);
    EXPECT_EQ(device.pub().dmPaperSize, DMPAPER_USER);
    // Record 1 is the continuous paper 620 wide. The index comes from the search, while the paper
    // size stays the custom one.
    EXPECT_EQ(device.U16(&L::MediaIndex), 1);
    EXPECT_EQ(device.U32(&L::LengthTenthMm), c.tenthMm);
    EXPECT_EQ(device.pub().dmPaperLength, static_cast<short>(c.tenthMm));
    int yres = device.pub().dmYResolution;
    // Integer steps, with 5000 added for rounding. For 250 at 300 dpi: 250 * 10000 / 254 = 9842,
    // times 300 plus 5000 is 2957600, and divided by 10000 that gives 295 dots.
    EXPECT_EQ(device.I32(&L::LengthDots), (yres * (c.tenthMm * 10000 / 254) + 5000) / 10000);
  }
}

TEST(ApplyPaperSelectionTest, SelectionsSetTheMediaFields) {
  struct Case {
    const char* name;
    int16_t paper;
    int32_t blockLength;  // 0: no block length
    uint16_t mediaIndex;
    uint16_t plainIndex;
    uint8_t slot;
    int16_t dmPaperSize;
    uint32_t lengthTenthMm;
    int32_t lengthDots;
  };
  // The slot counts user papers from 1, so 318, user paper 1, gives slot 2, and 0 means no user
  // paper. Its 4500 tenths become 5315 dots. A block length goes the other way, from 1804 dots to
  // 1527 tenths, and is held between 295 and 35433 dots. The class 1 paper changes MediaIndex but
  // leaves the plain index at its default of 8. An unknown paper also has its dmPaperSize
  // rewritten, to 366.
  const Case kCases[] = {
      {"die-cut model paper", 271, 0, 2, 2, 0, 271, 900, 1063},
      {"user paper 318", 318, 0, 1, 1, 2, 318, 4500, 5315},
      {"continuous with a block length", 262, 1804, 1, 1, 0, 262, 1527, 1804},
      {"huge block length is clamped", 262, 0x7FFFFFFF, 1, 1, 0, 262, 30000, 35433},
      {"negative block length is clamped", 262, -400, 1, 1, 0, 262, 250, 295},
      {"class 1 paper keeps the plain index", 380, 0, 5, 8, 0, 380, 1528, 1804},
      {"unknown paper takes the fallback", 999, 0, 4, 4, 0, 366, 1520, 1795},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MediaTable t = MakeTable(kLmvr11v, BaseSpecs());
    UserPaperTable users = MakeUsers({{0, 257, 30000, 300}, {0, 262, 45000, 300}});
    // The saved default 998 is not in the table and there is no environment, so an unknown paper
    // can only reach the fallback paper.
    PaperContext ctx{kLmvr11v, t, &users, 998, nullptr};
    Devmode device = DefaultDevmode(kLmvr11v);
    Devmode work = device;
    work.pub().dmPaperSize = c.paper;
    work.pub().dmFields = DM_PAPERSIZE;
    // Paper 380 is a class 1 record and is found only when the DEVMODE asks for that class.
    if (c.paper == 380) work.SetU8(&L::MediaClass, 1);
    if (c.blockLength) {
      // The block is changed in a local copy and takes effect only through SetBlock. The length in
      // it counts because InFlags says so.
      OptionBlock b = work.Block();
      b.InFlags = kBlockLength;
      b.BlockLengthDots = c.blockLength;
      work.SetBlock(b);
    }
    ApplyPaperSelection(device, work, ctx);
    EXPECT_EQ(device.U16(&L::MediaIndex), c.mediaIndex);
    EXPECT_EQ(device.U16(&L::MediaIndexPlain), c.plainIndex);
    EXPECT_EQ(device.U8(&L::UserPaperSlot), c.slot);
    EXPECT_EQ(device.pub().dmPaperSize, c.dmPaperSize);
    EXPECT_EQ(device.U32(&L::LengthTenthMm), c.lengthTenthMm);
    EXPECT_EQ(device.I32(&L::LengthDots), c.lengthDots);
    EXPECT_EQ(device.pub().dmPaperLength, static_cast<short>(c.lengthTenthMm));
  }
}

TEST(GetPrintableAreaTest, PageInDots) {
  struct Case {
    const char* name;
    const BuildDescriptor* build;
    uint32_t index;
    int32_t user;
    int16_t orientation;
    int32_t lengthDots;
    uint16_t feedMargin;
    uint16_t blockFlagsOut, blockFlagsIn, blockMargin;
    int32_t blockLength;
    bool ok;
    LONG w, h;
  };
  // A continuous page is length - 2 * margin + 1 dots long: 1804 - 142 + 1 = 1663. The block's
  // margin replaces 71 only while OutFlags has 0x40: 1804 - 200 + 1 = 1605. A block length one dot
  // off is ignored, or 1805 would give 1664. The user paper's 3 mm are 35 dots, so 1735 remain. A
  // fixed-length paper uses its image size of 306 by 1028. A margin that leaves nothing to print
  // on makes the call fail, as does an index outside the table.
  const Case kCases[] = {
      {"continuous portrait", &kLmvr11v, 1, -1, 1, 1804, 71, 0x6F & ~0x40, 0, 0, 0, true, 696, 1663},
      {"continuous landscape", &kLmvr11v, 1, -1, 2, 1804, 71, 0x6F & ~0x40, 0, 0, 0, true, 1663, 696},
      {"block margin in dots", &kLmvr11v, 1, -1, 1, 1804, 71, 0x40, 0, 100, 0, true, 696, 1605},
      {"block length", &kLmvr11v, 1, -1, 1, 1804, 71, 0, kBlockLength, 0, 1000, true, 696, 859},
      {"block length within one dot", &kLmvr11v, 1, -1, 1, 1804, 71, 0, kBlockLength, 0, 1805, true, 696, 1663},
      {"user paper margin", &kLmvr11v, 1, 0, 1, 1804, 71, 0, 0, 0, 0, true, 696, 1735},
      {"fixed length", &kLmvr11v, 2, -1, 1, 1804, 71, 0, 0, 0, 0, true, 306, 1028},
      {"margin as large as the label", &kLmvr11v, 1, -1, 1, 100, 71, 0, 0, 0, 0, false, 0, 0},
      {"application margin beyond the label", &kLmvr11v, 1, -1, 1, 1804, 71, 0x40, 0, 60000, 0, false, 0, 0},
      {"index outside the table", &kLmvr11v, 40, -1, 1, 1804, 71, 0, 0, 0, 0, false, 0, 0},
      {"tape presets", &kLm72pcv, 1, -1, 1, 1417, 57, 0, 0, 0, 0, true, 696, 1304},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MediaTable t = MakeTable(*c.build, BaseSpecs());
    UserPaperTable users = MakeUsers({{0, 262, 45000, 300}});
    PaperContext ctx{*c.build, t, &users, 0, nullptr};
    Devmode dm = DefaultDevmode(*c.build);
    // The dot values of the base build rows assume 300 dpi in both fields; the tape row keeps its
    // build's own resolution.
    if (c.build == &kLmvr11v) {
      dm.pub().dmYResolution = 300;
      dm.pub().dmPrintQuality = 300;
    }
    dm.pub().dmOrientation = c.orientation;
    dm.SetI32(&L::LengthDots, c.lengthDots);
    dm.SetU16(&L::FeedMarginDots, c.feedMargin);
    OptionBlock b = dm.Block();
    b.OutFlags = c.blockFlagsOut;
    b.InFlags = c.blockFlagsIn;
    b.Margin = c.blockMargin;
    b.BlockLengthDots = c.blockLength;
    dm.SetBlock(b);
    LONG w = 0, h = 0;
    EXPECT_EQ(GetPrintableArea(dm, ctx, c.index, c.user, &w, &h) != FALSE, c.ok);
    // The sizes are compared only on success, so nothing is required of w and h after a failed
    // call.
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  }
}

}  // namespace
}  // namespace graphic

namespace graphic {
namespace {

// The VR-300 has no cutter: while SplitMediaAllowed is 0 no search selects a split record.
TEST(FindMediaIndexTest, SplitRecordsPassedOverWithoutACutter) {
  MediaTable t = MakeTable(kLmvr3v, {{.id = 257, .width = 120, .widthRes = 142, .imageWidthRes = 106},
                                     {.id = 271, .nType = 11, .width = 290, .length = 900, .lengthRes = 1063},
                                     {.id = 277, .width = 240, .widthRes = 284, .imageWidthRes = 212, .split = 1}});
  PaperContext ctx{kLmvr3v, t, nullptr, 271, nullptr};
  struct Case {
    const char16_t* device;
    uint32_t index;
  };
  // Both devices ask for split paper 277. The VR-350 gets it at index 2, while the VR-300 goes on
  // to the saved default 271 at index 1.
  for (Case c : {Case{u"Corvane VR-300", 1}, Case{u"Corvane VR-350", 2}}) {
    Devmode dm(kLmvr3v);
    // The device name decides whether SplitMediaAllowed is set, so the defaults must be made with
    // it before the search.
    SetDefaultDevmode(dm, c.device, nullptr, nullptr);
    dm.pub().dmPaperSize = 277;
    EXPECT_EQ(FindMediaIndex(dm, ctx).index, c.index);
  }
}

// When nothing is found, the last resort is the first record; on the VR-300 the first that is
// not split.
TEST(FindMediaIndexTest, LastResortIsTheFirstSingleLabelWithoutACutter) {
  // Two split records come before the plain one, so skipping just the first of them would give 1
  // instead of 2.
  MediaTable t = MakeTable(kLmvr3v, {{.id = 277, .width = 240, .widthRes = 284, .imageWidthRes = 212, .split = 1},
                                     {.id = 283, .width = 360, .widthRes = 426, .imageWidthRes = 318, .split = 2},
                                     {.id = 257, .width = 120, .widthRes = 142, .imageWidthRes = 106}});
  // The requested paper, the saved default and paper 366 are all missing from this table, which
  // leaves only the last resort.
  PaperContext ctx{kLmvr3v, t, nullptr, 999, nullptr};
  struct Case {
    const char16_t* device;
    uint32_t index;
  };
  for (Case c : {Case{u"Corvane VR-300", 2}, Case{u"Corvane VR-350", 0}}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.device));
    Devmode dm(kLmvr3v);
    SetDefaultDevmode(dm, c.device, nullptr, nullptr);
    dm.pub().dmPaperSize = 998;
    const MediaLookup found = FindMediaIndex(dm, ctx);
    EXPECT_EQ(found.index, c.index);
    EXPECT_EQ(found.found, MediaFound::kFirstRecord);
  }
}

// A valid block asking for a class (InFlags 0x04) makes the base builds search class 0; lmvr3v
// keeps comparing the private MediaClass.
TEST(FindMediaIndexTest, AClassRequestSearchesThePlainClassExceptOnTheVr300Build) {
  struct Case {
    const BuildDescriptor* build;
    uint16_t inFlags;
    uint32_t index;  // paper 380 is the class-1 record 5, paper 262 the class-0 record 1
  };
  // Without the class request both builds find the class 1 record 5. With it, lmvr11v, lm72pcv and
  // lmvr46v no longer see paper 380 and take 262 at index 1, while lmvr3v stays at 5.
  const Case kCases[] = {
      {&kLmvr11v, kBlockClass, 1}, {&kLm72pcv, kBlockClass, 1}, {&kLmvr46v, kBlockClass, 1},
      {&kLmvr3v, kBlockClass, 5},  {&kLmvr11v, 0, 5},           {&kLmvr3v, 0, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.build->name) + " InFlags " + std::to_string(c.inFlags));
    MediaTable t = MakeTable(*c.build, BaseSpecs());
    PaperContext ctx{*c.build, t, nullptr, 262, nullptr};
    Devmode dm(*c.build);
    SetDefaultDevmode(dm, u"Corvane VR-350", nullptr, nullptr);
    dm.pub().dmPaperSize = 380;
    // Set in each row, so a result of 1 can only come from the block's request overriding the
    // private class.
    dm.SetU8(&L::MediaClass, 1);
    OptionBlock block = dm.Block();
    block.InFlags = c.inFlags;
    dm.SetBlock(block);
    // In class 0 paper 380 is not found and the saved default 262 is taken.
    EXPECT_EQ(FindMediaIndex(dm, ctx).index, c.index);
  }
}

// The fixed default record (3 in lmvr3v) is a last resort too: on the VR-300 a split record there
// gives way to the first single label, for a custom size and for the device's own selection.
TEST(ApplyPaperSelectionTest, TheDefaultRecordIsNotSplitWithoutACutter) {
  // The split paper is placed at index 3 on purpose, because that is the fixed default record of
  // this build.
  MediaTable t = MakeTable(kLmvr3v, {{.id = 261, .nType = 11, .width = 540, .length = 290, .lengthRes = 343},
                                     {.id = 271, .nType = 11, .width = 290, .length = 900, .lengthRes = 1063},
                                     {.id = 262, .nType = 11, .width = 620, .length = 1000, .lengthRes = 1181},
                                     {.id = 277, .width = 240, .widthRes = 284, .imageWidthRes = 212, .split = 1}});
  PaperContext ctx{kLmvr3v, t, nullptr, 999, nullptr};
  struct Case {
    const char16_t* device;
    uint16_t custom;    // the custom size without a width
    uint16_t selected;  // the device's own selection, found again by its search (paper 271)
  };
  // The two paths give different answers on the VR-300: the custom size takes the first single
  // label at 0, while the kept selection ends on paper 271 at 1. The VR-350 may use split papers
  // and stays on record 3 in both.
  for (Case c : {Case{u"Corvane VR-300", 0, 1}, Case{u"Corvane VR-350", 3, 3}}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.device));
    Devmode device(kLmvr3v);
    SetDefaultDevmode(device, c.device, nullptr, nullptr);
    Devmode work = device;
    work.pub().dmPaperSize = DMPAPER_USER;
    work.pub().dmFields = DM_PAPERSIZE;  // no width: the default record
    ApplyPaperSelection(device, work, ctx);
    EXPECT_EQ(device.U16(&L::MediaIndex), c.custom);

    // A new DEVMODE is needed, because the selection above has already rewritten the media index
    // of the first one.
    Devmode fresh(kLmvr3v);
    SetDefaultDevmode(fresh, c.device, nullptr, nullptr);
    // No record has paper 998, so the selection cannot be settled by the paper id alone.
    fresh.pub().dmPaperSize = 998;
    KeepSelectionInTables(fresh, ctx);
    EXPECT_EQ(fresh.U16(&L::MediaIndex), c.selected);
  }
}

}  // namespace
}  // namespace graphic

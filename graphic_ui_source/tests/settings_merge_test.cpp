// Merging an application's DEVMODE, and the option block it exchanges with the driver.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "common/byte_io.h"
#include "paper_fixture.h"
#include "settings_merge.h"
#include "test_environment.h"
#include "testing/machine_fixture.h"

namespace graphic {
namespace {

using graphic_test::DefaultDevmode;
using graphic_test::MakeTable;
using graphic_test::MakeUsers;
using graphic_test::PaperSpec;
using graphic_test::TestEnvironment;
using L = PrivateLayout;

// The position in this list is the table index that the tests expect in MediaIndex, such as 2 for
// paper 271 and 5 for 284, so a new paper belongs at the end. Paper 284 is three times as wide as
// 258 and has split 2, which the split selection case relies on.
std::vector<PaperSpec> Specs() {
  return {
      {.id = 257, .width = 120, .widthRes = 142, .imageWidthRes = 106},             // 0
      {.id = 262, .width = 620, .widthRes = 732, .imageWidthRes = 696},             // 1
      {.id = 271, .nType = 11, .width = 290, .widthRes = 342, .imageWidthRes = 306,
       .length = 900, .lengthRes = 1063, .imageLengthRes = 1028},                   // 2
      {.id = 366, .nType = 11, .width = 1020, .widthRes = 1205, .imageWidthRes = 1169,
       .length = 1520, .lengthRes = 1795, .imageLengthRes = 1760},                  // 3
      {.id = 258, .width = 180, .widthRes = 213, .imageWidthRes = 177},             // 4
      {.id = 284, .width = 540, .widthRes = 639, .imageWidthRes = 531, .split = 2}, // 5
  };
}

// A caller's DEVMODE: the build's defaults, changed by `edit`, as the bytes it hands over.
std::vector<uint8_t> Caller(const BuildDescriptor& b, const std::function<void(Devmode&)>& edit) {
  // dmFields is cleared first, so a public field counts as set by the caller only if the edit
  // raises its bit. The edit may also change the private part, which does not depend on those
  // bits.
  Devmode dm = DefaultDevmode(b);
  dm.pub().dmFields = 0;
  edit(dm);
  auto bytes = dm.Bytes();
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + dm.Size());
}

// Everything one merge needs, with the device starting from the build's defaults. The single user
// paper is based on 262. Its 45000 shows up after a merge as LengthTenthMm 4500, and it takes slot
// 1.
struct MergeWorld {
  explicit MergeWorld(const BuildDescriptor& b = kLmvr11v)
      : build(b), table(MakeTable(b, Specs())), users(MakeUsers({{0, 262, 45000, 300}})),
        device(DefaultDevmode(b)) {}
  // The context points at this object's own users and env, so it must not be kept after the world
  // is gone. Changes a test makes to env before the merge are seen through it.
  PaperContext Context() { return PaperContext{build, table, &users, build.defaultPaperId, &env}; }
  // The device is changed in place, so tests read the outcome from device and only success or
  // refusal from the return value.
  BOOL Merge(const std::vector<uint8_t>& caller) { return MergeDevmode(device, caller, Context()); }

  const BuildDescriptor& build;
  MediaTable table;
  UserPaperTable users;
  TestEnvironment env;
  Devmode device;
};

// The result is the number of bytes taken, or -1 for a refusal. An accepted caller never passes on
// its own size words: the copy keeps the driver's 220, 276 and 0x401.
TEST(CopyDevmodeVersionedTest, SizesAcceptedAndRefused) {
  struct Case {
    const char* name;
    uint16_t dmSize;
    uint16_t specVersion;
    size_t buffer;
    int32_t copied;
  };
  // The count is dmSize plus the extra, cut at the end of the buffer: 100 + 276 gives 376 out of
  // 400 bytes, while 60 + 276 in a buffer of 100 gives 100. With dmSpecVersion 0 the sizes 212 and
  // 220 pass but 100 is refused, though the same 100 passes once a version is given.
  const Case kCases[] = {
      {"188 with dmSpecVersion 0x320", 188, 0x320, 188 + 276, 188 + 276},
      {"212 with dmSpecVersion 0", 212, 0, 212, 212},
      {"220 with dmSpecVersion 0", 220, 0, 220 + 276, 220 + 276},
      {"100 with dmSpecVersion 0", 100, 0, 400, -1},
      {"100 with a dmSpecVersion", 100, 0x401, 400, 100 + 276},
      {"smaller than dmFields", 60, 0x401, 100, 100},
      {"dmSize past the buffer", 220, 0x401, 150, 150},
      {"too short for the size words", 220, 0x401, 70, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> caller(c.buffer, 0x33);
    // The last size word ends at byte 72, so the 70-byte buffer gets no header and stays at the
    // filler value.
    if (c.buffer >= 72) {
      byte_io::WriteLE<uint16_t>(caller, 64, c.specVersion);
      byte_io::WriteLE<uint16_t>(caller, 68, c.dmSize);
      byte_io::WriteLE<uint16_t>(caller, 70, 276);
    }
    Devmode work = DefaultDevmode(kLmvr11v);
    EXPECT_EQ(CopyDevmodeVersioned(caller, work), c.copied);
    if (c.copied >= 0) {
      EXPECT_EQ(work.pub().dmSize, 220);
      EXPECT_EQ(work.pub().dmDriverExtra, 276);
      EXPECT_EQ(work.pub().dmSpecVersion, 0x401);
    }
  }
}

// The caller's private bytes start right after its own 188 public bytes, yet they must land at the
// start of the device's private part, which sits behind 220.
TEST(CopyDevmodeVersionedTest, PrivatePartUpToTheShorterExtra) {
  std::vector<uint8_t> caller(188 + 40, 0x44);
  byte_io::WriteLE<uint16_t>(caller, 64, 0x320);
  byte_io::WriteLE<uint16_t>(caller, 68, 188);
  // The extra says 10 although 40 bytes follow. The stated size wins, so private byte 9 is taken
  // and byte 10 keeps the device's value.
  byte_io::WriteLE<uint16_t>(caller, 70, 10);
  Devmode work = DefaultDevmode(kLmvr11v);
  Devmode before = work;
  EXPECT_EQ(CopyDevmodeVersioned(caller, work), 188 + 10);
  EXPECT_EQ(work.priv()[9], 0x44);
  EXPECT_EQ(work.priv()[10], before.priv()[10]);
  // The public part beyond the caller's 188 bytes keeps the device's values.
  EXPECT_EQ(work.pub().dmPanningWidth, before.pub().dmPanningWidth);
}

// Each case edits a default DEVMODE, merges it into a fresh device and checks the result. What
// matters is how a bad value is handled: some fall back, others are limited or overridden.
TEST(MergeDevmodeTest, PublicFieldsAreValidated) {
  struct Case {
    const char* name;
    const BuildDescriptor* build;
    std::function<void(Devmode&)> edit;
    std::function<void(const Devmode&)> check;
  };
  // Copies out of range fall back to 1 instead of being cut to the limit: 9999 stays, 10000
  // becomes 1, and the tape build already rejects 6000. Paper lengths are limited instead, -5 to
  // 250 and 32000 to 10000. Resolution is the build's own whatever the caller asks. The form name
  // case fills all 32 characters without a terminator, and 31 survive so that the last can end the
  // string.
  const Case kCases[] = {
      {"copies 0", &kLmvr11v, [](Devmode& d) { d.pub().dmFields = DM_COPIES; d.pub().dmCopies = 0; },
       [](const Devmode& d) { EXPECT_EQ(d.pub().dmCopies, 1); }},
      {"copies 10000", &kLmvr11v, [](Devmode& d) { d.pub().dmFields = DM_COPIES; d.pub().dmCopies = 10000; },
       [](const Devmode& d) { EXPECT_EQ(d.pub().dmCopies, 1); }},
      {"copies 9999", &kLmvr11v, [](Devmode& d) { d.pub().dmFields = DM_COPIES; d.pub().dmCopies = 9999; },
       [](const Devmode& d) { EXPECT_EQ(d.pub().dmCopies, 9999); }},
      {"tape copies 6000", &kLm72pcv, [](Devmode& d) { d.pub().dmFields = DM_COPIES; d.pub().dmCopies = 6000; },
       [](const Devmode& d) { EXPECT_EQ(d.pub().dmCopies, 1); }},
      {"copies without their bit", &kLmvr11v, [](Devmode& d) { d.pub().dmCopies = 77; },
       [](const Devmode& d) { EXPECT_EQ(d.pub().dmCopies, 1); }},
      {"orientation 3", &kLmvr11v, [](Devmode& d) { d.pub().dmFields = DM_ORIENTATION; d.pub().dmOrientation = 3; },
       [](const Devmode& d) { EXPECT_EQ(d.pub().dmOrientation, 2); }},
      {"orientation 1", &kLmvr11v, [](Devmode& d) { d.pub().dmFields = DM_ORIENTATION; d.pub().dmOrientation = 1; },
       [](const Devmode& d) { EXPECT_EQ(d.pub().dmOrientation, 1); }},
      {"resolution is forced", &kLmvr11v,
       [](Devmode& d) { d.pub().dmFields = DM_PRINTQUALITY | DM_YRESOLUTION; d.pub().dmPrintQuality = 600; d.pub().dmYResolution = 600; },
       [](const Devmode& d) { EXPECT_EQ(d.pub().dmPrintQuality, 300); EXPECT_EQ(d.pub().dmYResolution, 300); }},
      {"tape resolution is forced", &kLm72pcv,
       [](Devmode& d) { d.pub().dmFields = DM_YRESOLUTION; d.pub().dmYResolution = 180; },
       [](const Devmode& d) { EXPECT_EQ(d.pub().dmYResolution, 360); }},
      {"form name is cut", &kLmvr11v,
       [](Devmode& d) { d.pub().dmFields = DM_FORMNAME; for (auto& c : d.pub().dmFormName) c = u'F'; },
       [](const Devmode& d) { EXPECT_EQ(std::u16string(d.pub().dmFormName), std::u16string(31, u'F')); }},
      {"negative paper length is limited", &kLmvr11v,
       [](Devmode& d) { d.pub().dmFields = DM_PAPERLENGTH; d.pub().dmPaperLength = -5; },
       [](const Devmode& d) { EXPECT_EQ(d.pub().dmPaperLength, 250); EXPECT_EQ(d.U32(&L::LengthTenthMm), 250u); }},
      {"huge paper length is limited", &kLmvr46v,
       [](Devmode& d) { d.pub().dmFields = DM_PAPERLENGTH; d.pub().dmPaperLength = 32000; },
       [](const Devmode& d) { EXPECT_EQ(d.pub().dmPaperLength, 10000); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MergeWorld w(*c.build);
    ASSERT_TRUE(w.Merge(Caller(*c.build, c.edit)));
    c.check(w.device);
  }
}

// A refusal must set the error code and take nothing from the caller. Both callers ask for 5
// copies, which would show up in the byte comparison if a part of the merge had already run.
TEST(MergeDevmodeTest, RefusedCallersLeaveTheDefaults) {
  struct Case {
    const char* name;
    std::vector<uint8_t> caller;
  };
  auto badSize = Caller(kLmvr11v, [](Devmode& d) { d.pub().dmFields = DM_COPIES; d.pub().dmCopies = 5; });
  // The sizes are patched in the finished bytes, at offset 68 for dmSize and 64 for dmSpecVersion.
  // This is the pair of 100 and 0 that the versioned copy answers with -1.
  byte_io::WriteLE<uint16_t>(badSize, 68, 100);
  byte_io::WriteLE<uint16_t>(badSize, 64, 0);
  const Case kCases[] = {
      {"dmSize 100 without a dmSpecVersion", badSize},
      {"MediaBase not 0", Caller(kLmvr11v, [](Devmode& d) { d.pub().dmFields = DM_COPIES; d.pub().dmCopies = 5; d.SetI32(&L::MediaBase, 3); })},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MergeWorld w;
    Devmode expected = w.device;
    // Even a refused merge brings the device's table indices into range, so the same step is
    // applied to the expected copy before comparing.
    KeepSelectionInTables(expected, w.Context());  // only the defaults' indices are mended
    auto before = expected.Bytes();
    // Clearing the error first proves that the code read below was set by this merge and not left
    // by an earlier call.
    SetLastError(0);
    EXPECT_FALSE(w.Merge(c.caller));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(testing_support::Hex(w.device.Bytes()), testing_support::Hex(before));
  }
  // An empty caller is not an error: the merge succeeds.
  MergeWorld w;
  EXPECT_TRUE(w.Merge({}));  // nothing to merge
}

TEST(MergeDevmodeTest, PrivatePartAndOptionBlock) {
  // Turns a change to the option block into an edit of the DEVMODE: read the block, change it,
  // write it back, then run any further edit. Both functions are captured by value because the
  // returned lambda is called after this one has returned.
  auto withBlock = [](std::function<void(OptionBlock&)> f, std::function<void(Devmode&)> more = nullptr) {
    return [f, more](Devmode& d) {
      OptionBlock b = d.Block();
      f(b);
      d.SetBlock(b);
      if (more) more(d);
    };
  };
  struct Case {
    const char* name;
    std::function<void(Devmode&)> edit;
    std::function<void(MergeWorld&)> prepare;
    std::function<void(const Devmode&)> check;
  };
  // Block fields take effect only through their bit in InFlags, so each case raises the one it
  // tests. The huge margin shows why the conversion needs a wide type: 60000 mm at 300 dpi is
  // about 708661 dots, which is held at 0xFFFF because the field has 16 bits.
  const Case kCases[] = {
      {"format 31 with PRIV keeps 31 and is not synced",
       withBlock([](OptionBlock& b) { b.Format = 31; b.InFlags = kBlockOptions; b.OptionFlags = kOptMirror; }),
       nullptr,
       [](const Devmode& d) {
         // The block asks for mirroring with its options bit set, but with format 31 Mirror stays
         // 0. The format number itself is kept, not replaced by 30.
         EXPECT_EQ(d.Block().Format, 31);
         EXPECT_EQ(d.U8(&L::Mirror), 0);
         EXPECT_EQ(d.Block().OutFlags, 0x6F);
       }},
      {"paper 258 with split type 2 selects 284",
       withBlock([](OptionBlock& b) { b.InFlags = kBlockPaperId; b.PaperId = 258; },
                 [](Devmode& d) { d.SetU8(&L::SplitType, 2); d.pub().dmFields = DM_PAPERSIZE; }),
       nullptr,
       [](const Devmode& d) {
         // The split type turns the request for 258 into the wider record 284 at index 5. The
         // block still reports 258, so the caller finds the paper it asked for, while dmPaperSize
         // names the record in use.
         EXPECT_EQ(d.pub().dmPaperSize, 284);
         EXPECT_EQ(d.U16(&L::MediaIndex), 5);
         EXPECT_EQ(d.Block().PaperId, 258);
         EXPECT_EQ(d.Block().InFlags, kBlockPaperId);
       }},
      {"margin 6 mm",
       withBlock([](OptionBlock& b) { b.InFlags = kBlockMarginMm; b.Margin = 6; }),
       nullptr,
       [](const Devmode& d) {
         // 6 mm at 300 dpi is 70.87 dots, rounded to 71, and converting 71 back gives 6 again.
         EXPECT_EQ(d.U16(&L::FeedMarginDots), 71);
         EXPECT_EQ(d.U8(&L::MarginInDots), 0);
         EXPECT_EQ(d.Block().Margin, 6);
         // Only one of the two margin bits is reported, so the caller can tell the unit of Margin.
         EXPECT_EQ(d.Block().OutFlags & (kBlockMarginMm | kBlockMarginDots), kBlockMarginMm);
       }},
      {"margin in dots",
       withBlock([](OptionBlock& b) { b.InFlags = kBlockMarginDots; b.Margin = 90; }),
       nullptr,
       [](const Devmode& d) {
         // A margin given in dots is taken unconverted, and MarginInDots records the unit for
         // later reads of the block.
         EXPECT_EQ(d.U16(&L::FeedMarginDots), 90);
         EXPECT_EQ(d.Block().Margin, 90);
         EXPECT_EQ(d.U8(&L::MarginInDots), 1);
       }},
      {"huge margin in mm does not overflow",
       withBlock([](OptionBlock& b) { b.InFlags = kBlockMarginMm; b.Margin = 60000; }),
       nullptr,
       [](const Devmode& d) { EXPECT_EQ(d.U16(&L::FeedMarginDots), 0xFFFF); }},
      {"options from the block",
       withBlock([](OptionBlock& b) { b.InFlags = kBlockOptions; b.OptionFlags = kOptMirror | kOptExpandBit3Off | kOptExpandBit5; }),
       nullptr,
       [](const Devmode& d) {
         // Options whose bits are absent are switched off, as AutoCut shows. The bit 3 option
         // works the other way round: its flag being present turns the option off.
         EXPECT_EQ(d.U8(&L::Mirror), 1);
         EXPECT_EQ(d.U8(&L::AutoCut), 0);
         EXPECT_EQ(d.U8(&L::ExpandBit3Option), 0);
         EXPECT_EQ(d.U8(&L::ExpandBit5Option), 1);
         EXPECT_EQ(d.Block().OptionFlags, 0xC04u);
       }},
      {"use monitor from printer data with PRIV",
       [](Devmode&) {},
       [](MergeWorld& w) { w.env.printerData[u"UseMonitor"] = {0, 0, 0, 0}; },
       [](const Devmode& d) { EXPECT_EQ(d.U8(&L::UseMonitor), 0); }},
      {"use monitor ignored without PRIV",
       [](Devmode& d) { std::memset(d.priv().data() + 32, 0, 4); },
       [](MergeWorld& w) { w.env.printerData[u"UseMonitor"] = {0, 0, 0, 0}; },
       [](const Devmode& d) { EXPECT_EQ(d.U8(&L::UseMonitor), 1); }},
      {"locale checked once",
       [](Devmode&) {},
       [](MergeWorld& w) { w.env.measure = u"1"; },
       [](const Devmode& d) { EXPECT_EQ(d.U8(&L::InchUnits), 1); EXPECT_EQ(d.U8(&L::LocaleChecked), 1); }},
      {"locale already checked",
       [](Devmode& d) { d.SetU8(&L::LocaleChecked, 1); },
       [](MergeWorld& w) { w.env.measure = u"1"; },
       [](const Devmode& d) { EXPECT_EQ(d.U8(&L::InchUnits), 0); }},
      {"caller media fields are kept inside the tables",
       [](Devmode& d) { d.SetU16(&L::MediaIndex, 40); d.SetU16(&L::MediaIndexPlain, 41); d.SetU8(&L::UserPaperSlot, 9); d.SetU8(&L::HalftoneMode, 7); d.SetU8(&L::MediaClass, 1); },
       nullptr,
       [](const Devmode& d) {
         // The table has six papers and there is one user paper, so indices 40 and 41 and slot 9
         // lie outside. The indices must come back below 6, while the slot and halftone mode 7
         // fall back to 0.
         EXPECT_LT(d.U16(&L::MediaIndex), 6);
         EXPECT_LT(d.U16(&L::MediaIndexPlain), 6);
         EXPECT_EQ(d.U8(&L::UserPaperSlot), 0);
         EXPECT_EQ(d.U8(&L::HalftoneMode), 0);
       }},
      {"caller feed margin kept at 300 dpi",
       [](Devmode& d) { d.SetU16(&L::FeedMarginDots, 90); d.pub().dmFields = DM_YRESOLUTION; },
       nullptr,
       [](const Devmode& d) { EXPECT_EQ(d.U16(&L::FeedMarginDots), 90); }},
      {"caller feed margin needs DM_YRESOLUTION",
       [](Devmode& d) { d.SetU16(&L::FeedMarginDots, 90); },
       nullptr,
       [](const Devmode& d) { EXPECT_EQ(d.U16(&L::FeedMarginDots), 71); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MergeWorld w;
    // This must come before the merge, which reads printer data and locale through env. UseMonitor
    // from printer data is taken only when the caller carries PRIV, and the measure setting only
    // while LocaleChecked is still 0. Cases that need neither pass an empty function.
    if (c.prepare) c.prepare(w);
    ASSERT_TRUE(w.Merge(Caller(kLmvr11v, c.edit)));
    c.check(w.device);
  }
}

// The order of the merge: the paper selection writes the device's private part, and a caller
// with "PRIV" then replaces it whole, its lengths recomputed from dmPaperLength.
TEST(MergeDevmodeTest, PaperSelectionWithAndWithoutPriv) {
  // The expected values cover both the selection (index, slot) and the lengths derived from it,
  // because the takeover of the private part can change one and keep the other.
  struct Case {
    const char* name;
    bool priv;
    int16_t paper;
    uint16_t mediaIndex;
    uint8_t slot;
    uint32_t lengthTenthMm;
    int32_t lengthDots;
    uint16_t blockPaperId;
  };
  // Lengths in dots follow from tenths of a millimetre at 300 dpi: 900 is 90 mm, or 1063 dots, and
  // 4500 is 450 mm, or 5315 dots. Paper 317 is the user paper. It resolves to index 1, its base
  // 262, which is also the number the option block reports.
  const Case kCases[] = {
      {"die-cut, PRIV", true, 271, 2, 0, 900, 1063, 271},
      {"die-cut, not PRIV", false, 271, 2, 0, 900, 1063, 271},
      {"user paper, not PRIV", false, 317, 1, 1, 4500, 5315, 262},
      // The PRIV takeover drops the slot but keeps the user paper's length through dmPaperLength.
      {"user paper, PRIV", true, 317, 1, 0, 4500, 5315, 262},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MergeWorld w;
    ASSERT_TRUE(w.Merge(Caller(kLmvr11v, [&](Devmode& d) {
      d.pub().dmFields = DM_PAPERSIZE;
      d.pub().dmPaperSize = c.paper;
      // Zeroing the four bytes at private offset 32 removes the PRIV mark. The merge then leaves
      // the caller's private part aside and uses only its public fields.
      if (!c.priv) std::memset(d.priv().data() + 32, 0, 4);
    })));
    EXPECT_EQ(w.device.U16(&L::MediaIndex), c.mediaIndex);
    EXPECT_EQ(w.device.U8(&L::UserPaperSlot), c.slot);
    EXPECT_EQ(w.device.U32(&L::LengthTenthMm), c.lengthTenthMm);
    EXPECT_EQ(w.device.I32(&L::LengthDots), c.lengthDots);
    EXPECT_EQ(w.device.Block().PaperId, c.blockPaperId);
  }
}

// lmvr46v keeps a caller's margin at 300 dpi whether or not DM_YRESOLUTION is set.
TEST(MergeDevmodeTest, FeedMarginRuleOfEachBuild) {
  struct Case {
    const BuildDescriptor* build;
    DWORD fields;
    uint16_t margin;
  };
  // The caller offers 90 dots each time, so any other result is the build's own margin: 71 dots (6
  // mm) for lmvr11v and 35 dots (3 mm) for lmvr3v.
  const Case kCases[] = {{&kLmvr11v, 0, 71}, {&kLmvr11v, DM_YRESOLUTION, 90},
                         {&kLmvr46v, 0, 90}, {&kLmvr46v, DM_YRESOLUTION, 90},
                         {&kLmvr3v, 0, 35}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.build->name << " " << c.fields);
    MergeWorld w(*c.build);
    ASSERT_TRUE(w.Merge(Caller(*c.build, [&](Devmode& d) {
      d.SetU16(&L::FeedMarginDots, 90);
      d.pub().dmFields = c.fields;
    })));
    EXPECT_EQ(w.device.U16(&L::FeedMarginDots), c.margin);
  }
}

// Calls the media update directly, without a merge around it, to check which flags the device's
// block ends up with for each kind of request.
TEST(UpdatePrivateMediaTest, InAndOutFlags) {
  struct Case {
    uint16_t inFlags;
    uint8_t marginInDots;
    uint16_t deviceIn;
    uint16_t deviceOut;
  };
  // InFlags come back unchanged except for the dots margin bit: 0x107F returns as 0x103F, so that
  // bit is 0x40. OutFlags follow the margin unit, 0x6F with dots and 0x3F with millimetres. In the
  // last case the unit is dots but the caller also raised the millimetre bit 0x10, and both are
  // reported as 0x7F.
  const Case kCases[] = {
      {0, 1, 0, 0x6F},
      {kBlockPaperId, 1, kBlockPaperId, 0x6F},
      {kBlockLength, 1, kBlockLength, 0x6F},
      {kBlockClass, 1, kBlockClass, 0x6F},
      {kBlockOptions, 1, kBlockOptions, 0x6F},
      {kBlockMarginMm, 0, kBlockMarginMm, 0x3F},
      {kBlockSplit, 1, kBlockSplit, 0x6F},
      {kBlockMarginDots, 1, 0, 0x6F},
      {kBlockPassThrough, 1, kBlockPassThrough, 0x6F},
      {0, 0, 0, 0x3F},
      {0x107F, 1, 0x103F, 0x7F},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.inFlags);
    MediaTable t = MakeTable(kLmvr11v, Specs());
    // Neither user papers nor an environment are given, so this path has to work with null for
    // both.
    PaperContext ctx{kLmvr11v, t, nullptr, 366, nullptr};
    Devmode work = DefaultDevmode(kLmvr11v);
    // The device is copied before the block is edited, so flags found there afterwards can only
    // come from the call or from the defaults.
    Devmode device = work;
    OptionBlock b = work.Block();
    b.InFlags = c.inFlags;
    b.Margin = 5;
    b.SplitSel = 1;
    work.SetBlock(b);
    work.SetU8(&L::MarginInDots, c.marginInDots);
    UpdatePrivateMedia(work, device, ctx);
    EXPECT_EQ(device.Block().Format, 30);
    EXPECT_EQ(device.Block().InFlags, c.deviceIn);
    EXPECT_EQ(device.Block().OutFlags, c.deviceOut);
  }
}

// Margins convert to millimetres by rounding to the nearest: 71 dots at 300 dpi are 6.01 mm and 35
// are 2.96. The tape build allows only four preset margins, so its values are snapped to one of
// them.
TEST(MarginTest, MillimetresAndPresets) {
  EXPECT_EQ(MarginMillimetres(71, 300), 6);
  EXPECT_EQ(MarginMillimetres(35, 300), 3);
  struct Preset {
    uint16_t dots;
    uint16_t mm;
  };
  // These are the four presets at 360 dpi. For example, 113 dots are 7.97 mm and count as 8.
  for (Preset p : {Preset{57, 4}, Preset{113, 8}, Preset{170, 12}, Preset{354, 25}})
    EXPECT_EQ(MarginMillimetres(p.dots, 360), p.mm);
  // Snapping goes down to the largest preset that fits: 10 mm gives the 8 mm preset of 113 dots,
  // and 24 mm still gives 170. Below the smallest preset it goes up instead, so 30 dots become 57.
  EXPECT_EQ(PresetMarginFromMm(10), 113);
  EXPECT_EQ(PresetMarginFromMm(7), 57);
  EXPECT_EQ(PresetMarginFromMm(24), 170);
  EXPECT_EQ(PresetMarginFromMm(25), 354);
  EXPECT_EQ(PresetMarginFromDots(30), 57);
  EXPECT_EQ(PresetMarginFromDots(113), 113);
  EXPECT_EQ(PresetMarginFromDots(353), 170);
  // The whole path on the tape build: the caller asks for 10 mm, the device stores 113 dots, and
  // the block reports the 8 mm really in use, not the 10 requested.
  MergeWorld w(kLm72pcv);
  ASSERT_TRUE(w.Merge(Caller(kLm72pcv, [](Devmode& d) {
    OptionBlock b = d.Block();
    b.InFlags = kBlockMarginMm;
    b.Margin = 10;
    d.SetBlock(b);
  })));
  EXPECT_EQ(w.device.U16(&L::FeedMarginDots), 113);
  EXPECT_EQ(w.device.Block().Margin, 8);
}

// An application's DEVMODE of any bytes, any dmSize and dmDriverExtra, in a buffer of exactly
// its size: the merge reads nothing outside it and leaves the device's indices in range.
TEST(MergeDevmodeTest, AnyCallerBytesAreBounded) {
  // The seed is fixed, so a failing build and step can be run again with the same bytes.
  std::mt19937 rng(11);
  for (const BuildDescriptor* b : kAllBuilds) {
    SCOPED_TRACE(b->name);
    for (int i = 0; i < 400; ++i) {
      MergeWorld w(*b);
      // Sizes run from 0 to 599, covering empty callers, ones too short for the size words, and
      // ones longer than the full 220 + 276 bytes.
      size_t size = rng() % 600;
      std::vector<uint8_t> caller(size);
      for (auto& x : caller) x = static_cast<uint8_t>(rng());
      // Purely random size words are mostly far beyond the buffer. Every third caller gets
      // plausible ones, with dmSize 220 about half the time, so that the copy of the private part
      // is reached too.
      if (size >= 72 && (i % 3) == 0) {
        byte_io::WriteLE<uint16_t>(caller, 68, static_cast<uint16_t>(rng() % 2 ? 220 : rng() % 300));
        byte_io::WriteLE<uint16_t>(caller, 70, static_cast<uint16_t>(rng() % 400));
      }
      // The mark sits at private offset 32, which is 252 in a caller with 220 public bytes, and
      // ends at 256. That is why smaller callers are left out.
      if (size >= 256 && (i % 2) == 0) std::memcpy(caller.data() + 220 + 32, "PRIV", 4);
      // A random MediaBase would nearly always lead to a refusal. Writing 0 there, and 30 in the
      // first private word, lets some callers through to the later steps. Where the three
      // conditions meet, at every twelfth step, a large enough caller gets all of it.
      if (size >= 256 && (i % 4) == 0) {
        byte_io::WriteLE<uint16_t>(caller, 220, 30);
        byte_io::WriteLE<int32_t>(caller, 220 + b->priv.MediaBase, 0);
      }
      std::vector<uint8_t> exact(caller);  // an allocation of exactly the caller's size
      // The return value is ignored on purpose: refused and accepted callers must both leave a
      // device that meets the limits below.
      w.Merge(exact);
      const Devmode& d = w.device;
      // The two limits differ because the index counts from 0 and must stay below the count, while
      // slot 0 means no user paper and the real slots run from 1 up to the count.
      EXPECT_LT(d.U16(&L::MediaIndex), w.table.count);
      EXPECT_LE(d.U8(&L::UserPaperSlot), w.users.count);
      EXPECT_LE(d.U8(&L::HalftoneMode), 3);
      EXPECT_EQ(d.I32(&L::MediaBase), 0);
      // Copies stay between 1 and the limit of the build under test, which is not the same for all
      // builds.
      EXPECT_GE(d.pub().dmCopies, 1);
      EXPECT_LE(d.pub().dmCopies, b->copiesMax);
      EXPECT_GE(d.I32(&L::LengthDots), 0);
      EXPECT_EQ(d.pub().dmYResolution, b->resolution);
    }
  }
}

}  // namespace
}  // namespace graphic

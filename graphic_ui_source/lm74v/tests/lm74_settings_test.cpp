// Defaults, the built-in table read back through the public interface, the merge of callers'
// DEVMODEs, the option-block handshake, media selection and page geometry.
#include "lm74_settings.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lm74_test_support.h"

namespace {

using lm74::Devmode;
using lm74::GetMediaEntry;
using lm74_test::Bytes;
using lm74_test::Defaults;
using lm74_test::FakePrinterData;
using lm74_test::Hex;
using lm74_test::ToBytes;

// Drops the user paper index; tests that care about it call FindMediaIndex themselves.
uint32_t Row(const Devmode& dm) {
  int32_t user = -1;
  return lm74::FindMediaIndex(dm, user);
}

// The default DEVMODE as bytes: every listed field at its offset, every other byte zero.
Bytes GoldenDefaults(uint16_t privFlags) {
  // 3480 bytes are the 220 of the public part plus the 3260 private bytes given in dmDriverExtra.
  Bytes g(3480, 0);
  auto put = [&](size_t off, std::initializer_list<uint8_t> v) { std::copy(v.begin(), v.end(), g.begin() + off); };
  const char16_t name[] = u"LM-7400PC";
  // The name is stored as 16-bit characters, low byte first. The loop stops at the terminator, and
  // the zero fill supplies the rest.
  for (size_t i = 0; name[i]; ++i) put(2 * i, {static_cast<uint8_t>(name[i]), 0});
  put(64, {0x01, 0x04, 0x00, 0x05, 220, 0, 0xBC, 0x0C});  // dmSpecVersion, driver version, size, extra 3260
  put(72, {0x0F, 0x65, 0x01, 0x00});                       // dmFields 0x1650F
  // 16-bit values, low byte first: landscape, paper 262, length 1000 and width 360 in tenths of a
  // millimetre, scale 100, one copy, default source 0, print quality 360.
  put(76, {2, 0, 0x06, 0x01, 0xE8, 0x03, 0x68, 0x01, 100, 0, 1, 0, 0, 0, 0x68, 0x01});
  put(92, {1, 0, 1, 0, 0x68, 0x01, 3, 0, 0, 0});
  // Private offsets below count from the end of the public part, so a change to the public size
  // would move them all.
  const size_t p = 220;
  put(p + 0, {30, 0, 0, 0, 0x6F, 0, 0x06, 0x01, 0, 0, 28, 0, 1, 0, 0, 0, 0, 0, 0x87, 0x05, 0, 0, 0x00, 0x02, 0, 0});
  put(p + 26, {'C', 'V', 'L', 'M'});
  put(p + 32, {'P', 'R', 'I', 'V', static_cast<uint8_t>(privFlags), static_cast<uint8_t>(privFlags >> 8)});
  put(p + 120, {24, 0, 0, 0, 0, 0, 0x10, 0x27, 0x10, 0x27, 0x10, 0x27, 0, 0, 0x10, 0x27});
  put(p + 210, {5, 0, 5, 0});
  put(p + 222, {3});
  put(p + 228, {0x86, 0x05, 0, 0, 0xE8, 0x03, 0, 0});
  put(p + 251, {1});
  put(p + 259, {1, 1});
  put(p + 265, {1, 28, 0});
  return g;
}

TEST(Lm74Defaults, GoldenImageByCodePage) {
  struct Case { uint32_t codePage; uint16_t privFlags; };
  // The code page changes only the private flags word: 1252 and 932 give 0x30A0, 437 and 1251 give
  // 0x3000. All other bytes must be identical.
  for (const Case c : {Case{1252, 0x30A0}, Case{437, 0x3000}, Case{932, 0x30A0}, Case{1251, 0x3000}}) {
    SCOPED_TRACE(c.codePage);
    const Bytes got = ToBytes(Defaults(c.codePage));
    const Bytes want = GoldenDefaults(c.privFlags);
    // Comparing 16 bytes at a time makes a failure name its offset instead of printing the whole
    // structure. The last piece has 8 bytes, as 3480 = 217 * 16 + 8.
    for (size_t i = 0; i < got.size(); i += 16) {
      const size_t n = std::min<size_t>(16, got.size() - i);
      ASSERT_EQ(Hex({got.data() + i, n}), Hex({want.data() + i, n})) << "at offset " << i;
    }
  }
}

TEST(Lm74Defaults, DeviceNameCutTo31Characters) {
  Devmode dm;
  // The 40 characters repeat every ten, so index 30 holds '0' and index 31 must be the terminator
  // of the 32-character field.
  lm74::SetDefaultDevmode(dm, u"0123456789012345678901234567890123456789", 1252);
  EXPECT_EQ(dm.Public.dmDeviceName[30], u'0');
  EXPECT_EQ(dm.Public.dmDeviceName[31], 0);
}

TEST(Lm74MediaTable, RowsReadBackAsTheTableGives) {
  struct Case {
    uint32_t group, row;
    uint16_t index, paperId;
    uint8_t cls, kind;
    int32_t width, imageWidth, widthDots, imageWidthDots;
    uint32_t margin, m, metric, inch;
    int32_t length, imageLength, lengthDots, imageLengthDots;
  };
  // Rows 0 to 23 are tapes, 24 to 26 iron-on and 27 to 28 stamps, and the index restarts at 0 for
  // each of these. Only the stamps listed here have a fixed length; elsewhere the length fields
  // are 0. The special rows read through group 1 keep their 180-dpi dots: 18.0 mm gives 127.
  const Case kCases[] = {
      {0, 0, 0, 257, 0, 0, 60, 45, 84, 64, 20, 0, 2001, 2026, 0, 0, 0, 0},
      {1, 0, 0, 257, 0, 0, 60, 45, 168, 128, 40, 0, 2001, 2026, 0, 0, 0, 0},
      {0, 5, 5, 262, 0, 0, 360, 271, 512, 384, 128, 0, 2006, 2031, 0, 0, 0, 0},
      {0, 8, 8, 279, 0, 0, 240, 240, 340, 340, 0, 1, 2009, 2034, 0, 0, 0, 0},
      {1, 17, 17, 288, 0, 0, 1080, 813, 2560, 2308, 256, 2, 2018, 2043, 0, 0, 0, 0},
      {0, 18, 18, 289, 0, 0, 240, 237, 338, 336, 2, 3, 2020, 2044, 0, 0, 0, 0},
      {1, 23, 23, 294, 0, 0, 1440, 1084, 3328, 3072, 256, 3, 2025, 2049, 0, 0, 0, 0},
      {0, 24, 0, 260, 1, 1, 179, 165, 127, 117, 10, 0, 2050, 2050, 0, 0, 0, 0},
      {1, 25, 1, 307, 1, 1, 180, 165, 127, 117, 10, 0, 1940, 1940, 0, 0, 0, 0},
      {0, 26, 2, 308, 1, 1, 240, 226, 170, 160, 10, 0, 1990, 1990, 0, 0, 0, 0},
      {1, 27, 0, 267, 1, 2, 130, 90, 86, 64, 22, 0, 2051, 2051, 1050, 550, 744, 390},
      {0, 28, 1, 268, 1, 2, 181, 135, 128, 96, 32, 0, 2052, 2052, 1150, 650, 814, 460},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "group " << c.group << " row " << c.row);
    const lm74::MediaEntry e = GetMediaEntry(c.group, c.row);
    EXPECT_EQ(e.indexInClass, c.index);
    EXPECT_EQ(e.paperId, c.paperId);
    EXPECT_EQ(e.mediaClass, c.cls);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.widthTenthMm, c.width);
    EXPECT_EQ(e.imageWidthTenthMm, c.imageWidth);
    EXPECT_EQ(e.widthDots, c.widthDots);
    EXPECT_EQ(e.imageWidthDots, c.imageWidthDots);
    EXPECT_EQ(e.marginDots, c.margin);
    EXPECT_EQ(e.multipleIndex, c.m);
    EXPECT_EQ(e.metricNameId, c.metric);
    EXPECT_EQ(e.inchNameId, c.inch);
    EXPECT_EQ(e.lengthTenthMm, c.length);
    EXPECT_EQ(e.imageLengthTenthMm, c.imageLength);
    EXPECT_EQ(e.lengthDots, c.lengthDots);
    EXPECT_EQ(e.imageLengthDots, c.imageLengthDots);
  }
}

TEST(Lm74MediaTable, MultiplesAreSingleTapesPlusSplitOffsets) {
  // Added to the id of the single tape, one entry per number of tapes less one. Row 14 is single
  // row 14 % 6 = 2, paper 259, with offset 26 for 14 / 6 = 2, which gives 285.
  const uint16_t offsets[] = {0, 20, 26, 32};
  for (uint32_t row = 0; row < 24; ++row) {
    SCOPED_TRACE(row);
    const auto e = GetMediaEntry(0, row);
    const auto single = GetMediaEntry(0, row % 6);
    EXPECT_EQ(e.multipleIndex, row / 6);
    EXPECT_EQ(e.paperId, single.paperId + offsets[row / 6]);
    const auto g1 = GetMediaEntry(1, row);
    EXPECT_EQ(g1.widthDots, 2 * e.widthDots);
    // Row 17 is left out of the doubling rule for the image width; the table test above pins its
    // group 1 value at 2308.
    if (row != 17) {
      EXPECT_EQ(g1.imageWidthDots, 2 * e.imageWidthDots);
    }
  }
  // A terminator row follows the last real one, at index kMediaCount, so a scan can stop on its
  // paper id.
  EXPECT_EQ(lm74::kMediaRows[lm74::kMediaCount].paperId, lm74::kTerminatorPaperId);
  EXPECT_EQ(lm74::kMediaRows[lm74::kMediaCount].marginDots[0], 0xFFFFFFFFu);
  // Rows past the table never index outside it.
  EXPECT_EQ(GetMediaEntry(7, 999).paperId, 257);
}

// A caller DEVMODE built from the defaults and then edited.
struct Caller {
  Devmode dm = Defaults();
  Caller& Fields(DWORD f) { dm.Public.dmFields = f; return *this; }
};

// edit changes a caller that starts from the defaults. The fields after smallChar are what the
// device DEVMODE must hold once the merge is done, not what the caller asked for.
struct MergeCase {
  const char* name;
  void (*edit)(Devmode&);
  uint32_t smallChar;  // printer data; ~0u absent
  int16_t paperSize, paperWidth, yRes, quality, copies;
  uint32_t row, mediaGroup;
};

TEST(Lm74Merge, TableOfCallerRequests) {
  // Paper size 256 is Windows' DMPAPER_USER. The merge leaves that id in place and chooses the
  // medium by size, so these cases expect 256 together with the row found.
  const MergeCase kCases[] = {
      {"custom width 125: first of the 18 mm ties",
       [](Devmode& d) { d.Public.dmFields = DM_PAPERSIZE | DM_PAPERWIDTH; d.Public.dmPaperSize = 256; d.Public.dmPaperWidth = 125; },
       ~0u, 256, 180, 360, 360, 1, 3, 0},
      {"custom width 120 length 1000: no fixed tape, the width rule",
       [](Devmode& d) { d.Public.dmFields = DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH; d.Public.dmPaperSize = 256;
                        // A length is given too, but 1000 is not near a stamp's fixed length, so
                        // the width alone decides and 120 picks row 2.
                        d.Public.dmPaperWidth = 120; d.Public.dmPaperLength = 1000; },
       ~0u, 256, 120, 360, 360, 1, 2, 0},
      {"custom length of the small stamp within 10",
       [](Devmode& d) { d.Public.dmFields = DM_PAPERSIZE | DM_PAPERLENGTH; d.Public.dmPaperSize = 256;
                        // The small stamp is 1050 long, so 1060 is just within the tolerance. The
                        // device then gets the stamp's own width, 130.
                        d.Public.dmPaperLength = 1060; d.Private.SpecialMedia = 1; },
       ~0u, 256, 130, 180, 180, 1, 27, 0},
      {"small characters at 720 with PRIV: group 1",
       [](Devmode& d) { d.Public.dmFields = DM_YRESOLUTION | DM_PRINTQUALITY; d.Public.dmYResolution = 720; d.Public.dmPrintQuality = 720; },
       1, 262, 360, 720, 360, 1, 5, 1},
      {"720 without small characters: group 0",
       [](Devmode& d) { d.Public.dmFields = DM_YRESOLUTION; d.Public.dmYResolution = 720; },
       0, 262, 360, 720, 360, 1, 5, 0},
      {"special media forces 180 (iron-on: the default kind)",
       [](Devmode& d) { d.Public.dmFields = DM_YRESOLUTION | DM_PRINTQUALITY; d.Public.dmYResolution = 720; d.Public.dmPrintQuality = 720;
                        // Class request 4 selects special media. Its resolution overrides the 720
                        // asked for, and with that the small-character setting no longer leads to
                        // group 1.
                        d.Private.Block.InFlags = lm74::kFlagClass; d.Private.Block.ClassRequest = 4; },
       1, 260, 179, 180, 180, 1, 24, 0},
      {"copies 5001 give 1", [](Devmode& d) { d.Public.dmFields = DM_COPIES; d.Public.dmCopies = 5001; }, ~0u, 262, 360, 360, 360, 1, 5, 0},
      {"copies 5000 stay", [](Devmode& d) { d.Public.dmFields = DM_COPIES; d.Public.dmCopies = 5000; }, ~0u, 262, 360, 360, 360, 5000, 5, 0},
      {"copies 0 give 1", [](Devmode& d) { d.Public.dmFields = DM_COPIES; d.Public.dmCopies = 0; }, ~0u, 262, 360, 360, 360, 1, 5, 0},
      {"class 4 with iron-on option: iron-on group",
       [](Devmode& d) { d.Public.dmFields = 0; d.Private.Block.InFlags = lm74::kFlagClass | lm74::kFlagOptions;
                        // With class 4 the iron-on option decides between the two kinds: set, it
                        // gives row 24, the first iron-on; clear, as in the next case, row 27, the
                        // first stamp.
                        d.Private.Block.ClassRequest = 4; d.Private.Block.OptionFlags = lm74::kOptIronOn; },
       ~0u, 260, 179, 180, 180, 1, 24, 0},
      {"class 4 without iron-on option: stamps",
       [](Devmode& d) { d.Public.dmFields = 0; d.Private.Block.InFlags = lm74::kFlagClass | lm74::kFlagOptions;
                        d.Private.Block.ClassRequest = 4; d.Private.Block.OptionFlags = 0; },
       ~0u, 267, 130, 180, 180, 1, 27, 0},
      {"split 3 with paper 259: 12 mm over three tapes",
       [](Devmode& d) { d.Public.dmFields = 0; d.Private.Block.InFlags = lm74::kFlagSplit | lm74::kFlagPaper;
                        // SplitSel counts tapes and PaperId names the single tape, so 3 and 259
                        // combine to 259 + 26 = 285.
                        d.Private.Block.SplitSel = 3; d.Private.Block.PaperId = 259; },
       ~0u, 285, 360, 360, 360, 1, 14, 0},
      {"paper id of a multiple by DM_PAPERSIZE",
       [](Devmode& d) { d.Public.dmFields = DM_PAPERSIZE; d.Public.dmPaperSize = 279; },
       ~0u, 279, 240, 360, 360, 1, 8, 0},
  };
  for (const MergeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Devmode device = Defaults();
    Devmode caller = Defaults();
    c.edit(caller);
    FakePrinterData data;
    // ~0u leaves the value out altogether, so those cases also cover a printer without a stored
    // setting.
    if (c.smallChar != ~0u) data.dwords[u"SmallChar"] = c.smallChar;
    const Bytes bytes = ToBytes(caller);
    ASSERT_TRUE(lm74::MergeDevmode(device, bytes, &data));
    EXPECT_EQ(device.Public.dmPaperSize, c.paperSize);
    EXPECT_EQ(device.Public.dmPaperWidth, c.paperWidth);
    EXPECT_EQ(device.Public.dmYResolution, c.yRes);
    EXPECT_EQ(device.Public.dmPrintQuality, c.quality);
    EXPECT_EQ(device.Public.dmCopies, c.copies);
    // The row is searched again from the merged result, so the stored paper size, class and block
    // must agree with each other and not just each look right.
    EXPECT_EQ(Row(device), c.row);
    EXPECT_EQ(lm74_test::Val(device.Private.MediaGroup), c.mediaGroup);
    EXPECT_EQ(device.Private.MediaIndex, GetMediaEntry(0, c.row).indexInClass);
    EXPECT_EQ(device.Private.MultipleIndex, GetMediaEntry(0, c.row).multipleIndex);
  }
}

TEST(Lm74Merge, SmallCharacterGroupUsesDoubledDots) {
  Devmode device = Defaults();
  Devmode caller = Defaults();
  caller.Public.dmFields = DM_YRESOLUTION | DM_PAPERSIZE;
  caller.Public.dmYResolution = 720;
  caller.Public.dmPaperSize = 257;
  FakePrinterData data;
  data.dwords[u"SmallChar"] = 1;
  ASSERT_TRUE(lm74::MergeDevmode(device, ToBytes(caller), &data));
  // Row 0 has 84 dots in group 0 and 168 in group 1, so this fails if either the 720 dpi or the
  // stored SmallChar is lost on the way.
  EXPECT_EQ(GetMediaEntry(device.Private.MediaGroup, Row(device)).widthDots, 168);
}

TEST(Lm74Merge, FeedMarginScalesBetweenResolutions) {
  struct Case { int16_t callerY; DWORD fields; uint16_t callerDots; uint16_t want; };
  // The caller's dots count at the caller's own resolution, so 20 at 180 dpi become 40 at 360. The
  // default of 2 mm is 2 * 360 / 25.4 = 28.3, hence 28 dots.
  const Case kCases[] = {
      {360, DM_YRESOLUTION, 40, 40},      // 360 -> 360
      {180, DM_YRESOLUTION, 20, 40},      // 180 -> 360
      {720, DM_YRESOLUTION, 80, 80},      // 720 asked: stays 720
      {300, DM_YRESOLUTION, 40, 28},      // not one of ours: the 2 mm default
      {360, 0, 40, 28},                   // no DM_YRESOLUTION: the default
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.callerY << " " << c.callerDots);
    Devmode device = Defaults();
    Devmode caller = Defaults();
    caller.Public.dmFields = c.fields;
    caller.Public.dmYResolution = c.callerY;
    caller.Private.FeedMarginDots = c.callerDots;
    // Printer data is optional; with a null pointer the merge works from the two DEVMODEs alone.
    ASSERT_TRUE(lm74::MergeDevmode(device, ToBytes(caller), nullptr));
    EXPECT_EQ(device.Private.FeedMarginDots, c.want);
  }
}

TEST(Lm74Merge, WithoutPrivTheDeviceKeepsItsPartAndReadsNoPrinterData) {
  Devmode device = Defaults();
  Devmode caller = Defaults();
  // The signature decides whether the private part counts. Without PRIV, the caller's halftone
  // mode 1 must not replace the default 3.
  std::memcpy(caller.Private.Signature, "XXXX", 4);
  caller.Private.HalftoneMode = 1;
  caller.Public.dmFields = 0;
  FakePrinterData data;
  // Both stored values differ from what the device must end with in the first half, so using them
  // by mistake would show.
  data.dwords[u"MonitorEnable"] = 0;
  data.dwords[u"SmallChar"] = 1;
  ASSERT_TRUE(lm74::MergeDevmode(device, ToBytes(caller), &data));
  EXPECT_EQ(device.Private.HalftoneMode, 3);
  EXPECT_EQ(device.Private.MonitorEnable, 1);
  EXPECT_FALSE(data.Read(u"MonitorEnable"));
  EXPECT_FALSE(data.Read(u"SmallChar"));

  // The same caller and printer data, with only the signature restored, now take full effect. This
  // shows that the signature alone made the difference above.
  Devmode taken = Defaults();
  std::memcpy(caller.Private.Signature, "PRIV", 4);
  ASSERT_TRUE(lm74::MergeDevmode(taken, ToBytes(caller), &data));
  EXPECT_EQ(taken.Private.HalftoneMode, 1);
  EXPECT_EQ(taken.Private.MonitorEnable, 0);
  EXPECT_EQ(taken.Private.SmallChar, 1);
}

TEST(Lm74Merge, ForeignBlockFormatIsNotSynchronised) {
  Devmode device = Defaults();
  Devmode caller = Defaults();
  caller.Public.dmFields = 0;
  // The defaults use format 30. With 31 the block is carried over as it is but not acted on: the
  // same split and paper request gave 285 in the table above, and here the paper stays 262.
  caller.Private.Block.Format = 31;
  caller.Private.Block.InFlags = lm74::kFlagSplit | lm74::kFlagPaper;
  caller.Private.Block.SplitSel = 3;
  caller.Private.Block.PaperId = 259;
  caller.Private.Block.OutFlags = 0x1234;
  ASSERT_TRUE(lm74::MergeDevmode(device, ToBytes(caller), nullptr));
  EXPECT_EQ(device.Public.dmPaperSize, 262);
  EXPECT_EQ(device.Private.Block.Format, 31);
  EXPECT_EQ(device.Private.Block.OutFlags, 0x1234);  // neither synchronised nor written back
}

TEST(Lm74Merge, RefusedCallersLeaveTheDefaults) {
  const Devmode defaults = Defaults();
  Devmode caller = Defaults();
  // A small dmSize together with a dmSpecVersion of 0 is refused. The byte comparison then proves
  // that the device was not partly overwritten before the refusal.
  caller.Public.dmSize = 100;
  caller.Public.dmSpecVersion = 0;
  Devmode device = defaults;
  EXPECT_FALSE(lm74::MergeDevmode(device, ToBytes(caller), nullptr));
  EXPECT_EQ(Hex(ToBytes(device)), Hex(ToBytes(defaults)));
  // A buffer too short to hold the size fields.
  const Bytes tiny(40, 0xFF);
  EXPECT_FALSE(lm74::MergeDevmode(device, tiny, nullptr));
  // An empty buffer is no error: it means that the caller asks for nothing.
  EXPECT_TRUE(lm74::MergeDevmode(device, {}, nullptr));
}

TEST(Lm74Merge, CopyIsBoundedByTheCallersBuffer) {
  struct Case { const char* name; uint16_t size; uint16_t extra; size_t buffer; int copied; };
  // The public part is limited to 220 bytes, the private part to 3260, and the sum to the buffer.
  // So 220 + 65535 in a buffer of 400 copies 400, and 220 + 5000 in one of 6000 copies 3480.
  const Case kCases[] = {
      {"188 bytes, short extra", 188, 10, 198, 198},
      {"212 bytes", 212, 0, 212, 212},
      {"huge size with a dmSpecVersion", 60000, 0, 300, 220},
      {"huge extra", 220, 65535, 400, 400},
      {"extra past our private part", 220, 5000, 6000, 3480},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The filler is not zero, so fields beyond the header hold odd values and the merge below has
    // to cope with them.
    Bytes caller(c.buffer, 0x11);
    // Bytes 64 and 65 hold dmSpecVersion, 0x0401 here; 68 and 70 hold dmSize and dmDriverExtra.
    caller[64] = 0x01;
    caller[65] = 0x04;
    std::memcpy(&caller[68], &c.size, 2);
    std::memcpy(&caller[70], &c.extra, 2);
    Devmode work = Defaults();
    EXPECT_EQ(lm74::CopyDevmodeVersioned(caller, work), c.copied);
    // The copy restores the driver's own sizes whatever the caller claimed, so later code can rely
    // on them.
    EXPECT_EQ(work.Public.dmSize, 220);
    EXPECT_EQ(work.Public.dmDriverExtra, 3260);
    Devmode device = Defaults();
    EXPECT_TRUE(lm74::MergeDevmode(device, caller, nullptr));
  }
}

TEST(Lm74Merge, UserPaperCountBeyondTheSlotsIsCapped) {
  Devmode device = Defaults();
  Devmode caller = Defaults();
  caller.Private.UserPaperCount = 60000;
  caller.Public.dmFields = DM_PAPERSIZE;
  // User papers start at id 317, so 20 slots end at 336 and 342 lies outside, although the claimed
  // count of 60000 would include it.
  caller.Public.dmPaperSize = 317 + 25;  // beyond the 20 slots: not a user paper
  ASSERT_TRUE(lm74::MergeDevmode(device, ToBytes(caller), nullptr));
  EXPECT_EQ(device.Private.UserPaperCount, 20);
  EXPECT_EQ(device.Private.UserPaperSlot, 0);
  // Starts at 0, a valid slot, so the test passes only if FindMediaIndex itself writes -1.
  int32_t user = 0;
  lm74::FindMediaIndex(device, user);
  EXPECT_EQ(user, -1);
}

TEST(Lm74Merge, UserPaperSelectsItsBaseAndLength) {
  struct Case {
    const char* name;
    void (*edit)(Devmode&);
    uint32_t row;
    uint16_t blockPaperId;
    uint32_t wantTenthMm, wantDots;
  };
  // 50.04 mm becomes 500 tenths. That is 500 * 360 / 254 = 708.7, or 709 dots, on tape, and 354 on
  // the stamp at 180 dpi. In the last case the conversion goes the other way: 2000 dots are 1411
  // tenths.
  const Case kCases[] = {
      {"on a tape: the record's length", [](Devmode&) {}, 2, 259, 500, 709},
      // The record's length stands over the stamp's own fixed length.
      {"on a stamp of fixed length: still the record's length",
       [](Devmode& d) {
         d.Private.SpecialMedia = 1;
         d.Private.SpecialKind = 2;
         d.Private.UserPapers[1].Class = 1;
         d.Private.UserPapers[1].BasePaperId = 267;
       },
       27, 267, 500, 354},
      {"a block length wins over the record's",
       [](Devmode& d) {
         d.Private.Block.InFlags = lm74::kFlagLength;
         d.Private.Block.BlockLengthDots = 2000;
       },
       2, 259, 1411, 2000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Devmode device = Defaults();
    Devmode caller = Defaults();
    caller.Private.UserPaperCount = 2;
    caller.Private.UserPapers[1].BasePaperId = 259;
    caller.Private.UserPapers[1].LengthHundredthMm = 5004;
    caller.Private.UserPapers[1].MarginHundredthMm = 200;
    caller.Public.dmFields = DM_PAPERSIZE;
    // Id 318 is 317 + 1, the second record, which is why the test fills UserPapers[1].
    caller.Public.dmPaperSize = 318;
    c.edit(caller);
    ASSERT_TRUE(lm74::MergeDevmode(device, ToBytes(caller), nullptr));
    EXPECT_EQ(device.Public.dmPaperSize, 318);
    // The stored slot counts from 1, with 0 for no user paper, while FindMediaIndex reports an
    // index from 0. The same paper is therefore 2 here and 1 below.
    EXPECT_EQ(device.Private.UserPaperSlot, 2);
    EXPECT_EQ(lm74_test::Val(device.Private.LengthTenthMm), c.wantTenthMm);
    EXPECT_EQ(device.Public.dmPaperLength, static_cast<int16_t>(c.wantTenthMm));
    EXPECT_EQ(lm74_test::Val(device.Private.LengthDots), c.wantDots);
    int32_t user = -1;
    EXPECT_EQ(lm74::FindMediaIndex(device, user), c.row);
    EXPECT_EQ(user, 1);
    // The block reports the tape or stamp underneath, not the user paper id 318.
    EXPECT_EQ(device.Private.Block.PaperId, c.blockPaperId);
  }
}

TEST(Lm74Merge, UnusableLengthsKeepThePreviousLength) {
  struct Case { const char* name; int16_t length; uint32_t wantTenthMm; uint32_t wantDots; };
  // A length of 30 tenths is about 43 dots, less than the two default margins of 28, so nothing
  // could be printed. 60 tenths give 85 dots and leave room.
  const Case kCases[] = {
      // The kept 1000 is taken over with the private part, so its dots follow the formula.
      {"zero", 0, 1000, 1417},
      {"negative", -50, 1000, 1417},
      {"shorter than the margins", 30, 1000, 1417},
      {"short but printable stays", 60, 60, 85},
      {"long stays", 30000, 30000, 42520},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Devmode device = Defaults();
    Devmode caller = Defaults();
    caller.Public.dmFields = DM_PAPERLENGTH | DM_PAPERSIZE;
    caller.Public.dmPaperLength = c.length;
    ASSERT_TRUE(lm74::MergeDevmode(device, ToBytes(caller), nullptr));
    EXPECT_EQ(lm74_test::Val(device.Private.LengthTenthMm), c.wantTenthMm);
    EXPECT_EQ(lm74_test::Val(device.Private.LengthDots), c.wantDots);
    EXPECT_EQ(device.Public.dmPaperLength, static_cast<int16_t>(c.wantTenthMm));
    int32_t x = 0, y = 0;
    // Whatever length was asked for, the merged DEVMODE must still describe a page with at least
    // one printable dot.
    EXPECT_TRUE(lm74::GetPrintableArea(device, Row(device), -1, x, y));
    EXPECT_GE(x, 1);
  }
}

TEST(Lm74Sync, MarginHandshakeAndReport) {
  struct Case { const char* name; uint16_t in; uint16_t margin; uint8_t option; uint16_t dots; uint16_t out; uint16_t reported; };
  // 3 mm are 42.5 dots at 360 dpi, rounded to 43. The largest margin is held at 65535 dots and so
  // comes back as 65535 * 25.4 / 360 = 4624 mm. In the third case the 999 is ignored because no
  // flag announces it.
  const Case kCases[] = {
      {"mm", lm74::kFlagMarginMm, 3, 0, 43, lm74::kFlagMarginMm, 3},
      {"dots", lm74::kFlagMarginDots, 50, 1, 50, lm74::kFlagMarginDots, 50},
      {"none: the dots are reported", 0, 999, 1, 28, lm74::kFlagMarginDots, 28},
      {"mm of the largest margin does not wrap", lm74::kFlagMarginMm, 65535, 0, 65535, lm74::kFlagMarginMm, 4624},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Devmode work = Defaults();
    work.Private.Block.InFlags = c.in;
    // The defaults already report flags, so they are cleared first; any bit found later was set by
    // this call.
    work.Private.Block.OutFlags = 0;
    work.Private.Block.Margin = c.margin;
    lm74::SyncPrivateOptions(work);
    EXPECT_EQ(work.Private.FeedMarginOption, c.option);
    EXPECT_EQ(work.Private.FeedMarginDots, c.dots);
    // For a margin given in dots only the values taken over are checked, not the report.
    if (!(c.in & lm74::kFlagMarginDots)) {
      EXPECT_EQ(work.Private.Block.OutFlags & (lm74::kFlagMarginMm | lm74::kFlagMarginDots), c.out);
      EXPECT_EQ(work.Private.Block.Margin, c.reported);
    }
  }
}

TEST(Lm74Sync, OptionsBothWays) {
  Devmode work = Defaults();
  work.Private.Block.InFlags = lm74::kFlagOptions;
  // Flags go from the block into the fields here. A flag left out turns its field off: bit 2 is
  // missing, so ExpandBit2Option must become 0.
  work.Private.Block.OptionFlags = lm74::kOptAutoCut | lm74::kOptMirror | lm74::kOptExpandBit3Off | lm74::kOptExpandBit5;
  lm74::SyncPrivateOptions(work);
  EXPECT_EQ(work.Private.AutoCut, 1);
  EXPECT_EQ(work.Private.Mirror, 1);
  EXPECT_EQ(work.Private.ExpandBit2Option, 0);
  EXPECT_EQ(work.Private.ExpandBit3Off, 1);
  EXPECT_EQ(work.Private.ExpandBit5Option, 1);
  EXPECT_EQ(work.Private.SpecialKind, 0);

  // Without any input flag the direction turns round, and the block is filled from the fields. Bit
  // 2 appears in the report although this test does not set it, because it is on by default.
  Devmode out = Defaults();
  out.Private.SpecialMedia = 1;
  out.Private.SpecialKind = 1;
  out.Private.AutoCut = 1;
  out.Public.dmPaperSize = 307;
  lm74::SyncPrivateOptions(out);
  EXPECT_EQ(lm74_test::Val(out.Private.Block.OptionFlags), lm74::kOptAutoCut | lm74::kOptExpandBit2 | lm74::kOptIronOn);
  EXPECT_EQ(out.Private.Block.ClassRequest, 4);
  EXPECT_EQ(out.Private.Block.PaperId, 307);
  EXPECT_EQ(out.Private.MediaIndex, 1);
  // The chosen iron-on row is also kept in a field of its own, next to the general media index.
  EXPECT_EQ(out.Private.MediaIndexIron, 1);
}

TEST(Lm74UpdatePrivateMedia, DeviceBlockReportsTheResult) {
  Devmode device = Defaults();
  Devmode caller = Defaults();
  caller.Public.dmFields = DM_PAPERSIZE;
  // The block describes a multiple by its parts: 284 is reported as single tape 258 with SplitSel
  // 3. SplitSel counts tapes, whereas MultipleIndex counts from 0 and is 2.
  caller.Public.dmPaperSize = 284;  // 9 mm over three tapes
  caller.Private.Block.InFlags = lm74::kFlagPassThrough;
  caller.Private.AutoCut = 1;
  ASSERT_TRUE(lm74::MergeDevmode(device, ToBytes(caller), nullptr));
  const lm74::OptionBlock& b = device.Private.Block;
  EXPECT_EQ(b.Format, 30);
  // The caller's input flags must survive the merge; what the driver filled in is announced
  // separately in OutFlags.
  EXPECT_EQ(b.InFlags, lm74::kFlagPassThrough);
  EXPECT_EQ(b.OutFlags, 0x6F);
  EXPECT_EQ(b.PaperId, 258);
  EXPECT_EQ(b.ClassRequest, 0);
  EXPECT_EQ(b.Margin, 28);
  EXPECT_EQ(b.SplitSel, 3);
  EXPECT_EQ(lm74_test::Val(b.BlockLengthDots), 1417);
  EXPECT_EQ(lm74_test::Val(b.OptionFlags), lm74::kOptAutoCut | lm74::kOptExpandBit2);
  EXPECT_EQ(device.Private.MultipleIndex, 2);
}

TEST(Lm74FindMediaIndex, FallbackChain) {
  struct Case { const char* name; void (*edit)(Devmode&); uint32_t row; };
  // The cases go from an exact match down to the last resort. Where dmPaperSize is 1 or 999 there
  // is no exact match, which forces the search on to the block or to a default row.
  const Case kCases[] = {
      {"exact tape id", [](Devmode& d) { d.Public.dmPaperSize = 259; }, 2},
      {"invalid block: class-0 entry of the id", [](Devmode& d) { d.Private.Block.Format = 0; d.Private.SpecialMedia = 1; d.Public.dmPaperSize = 258; }, 1},
      {"invalid block, unknown id: 36 mm", [](Devmode& d) { d.Private.Block.Format = 0; d.Public.dmPaperSize = 999; }, 5},
      {"block paper id of the class and kind",
       [](Devmode& d) { d.Private.Block.InFlags = lm74::kFlagPaper | lm74::kFlagClass; d.Private.Block.ClassRequest = 4;
                        d.Private.SpecialKind = 1; d.Private.Block.PaperId = 308; d.Public.dmPaperSize = 1; }, 26},
      {"block options: first of the class and kind",
       [](Devmode& d) { d.Private.Block.InFlags = lm74::kFlagOptions | lm74::kFlagClass; d.Private.Block.ClassRequest = 4;
                        // Without the iron-on option the kind is taken as stamp, so the first
                        // stamp row is chosen.
                        d.Private.Block.OptionFlags = 0; d.Public.dmPaperSize = 1; }, 27},
      {"block paper id of the class, other kind",
       [](Devmode& d) { d.Private.Block.InFlags = lm74::kFlagPaper | lm74::kFlagClass; d.Private.Block.ClassRequest = 4;
                        // 268 is a stamp while the kind says iron-on. The id still wins within the
                        // special class, giving row 28.
                        d.Private.SpecialKind = 1; d.Private.Block.PaperId = 268; d.Public.dmPaperSize = 1; }, 28},
      {"special class of no kind: the iron-on 260",
       [](Devmode& d) { d.Private.Block.InFlags = lm74::kFlagClass; d.Private.Block.ClassRequest = 4;
                        d.Private.SpecialKind = 0; d.Public.dmPaperSize = 1; }, 24},
      {"valid block, unknown tape id: first tape", [](Devmode& d) { d.Public.dmPaperSize = 999; }, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Devmode dm = Defaults();
    // No merge runs, so the search sees the edited fields as they are, including combinations that
    // a merge would have tidied up.
    c.edit(dm);
    EXPECT_EQ(Row(dm), c.row);
  }
}

TEST(Lm74PrintableArea, GeometryTable) {
  struct Case { const char* name; void (*edit)(Devmode&); int32_t user; BOOL ok; int32_t x, y; };
  // On media without a fixed length the expected result is the length less both margins plus 1:
  // the default 1414 - 2 * 28 + 1 = 1359. A block length of 2000 gives 1945. The user paper's 5 mm
  // are 71 dots, giving 1414 - 142 + 1 = 1273. Portrait only swaps x and y.
  const Case kCases[] = {
      {"default 36 mm landscape", [](Devmode&) {}, -1, TRUE, 1359, 384},
      {"portrait", [](Devmode& d) { d.Public.dmOrientation = 1; }, -1, TRUE, 384, 1359},
      {"margin option 1 without the block report",
       [](Devmode& d) { d.Private.Block.OutFlags = 0; d.Private.FeedMarginDots = 30; }, -1, TRUE, 1355, 384},
      {"margin option 0 tape",
       [](Devmode& d) { d.Private.Block.OutFlags = 0; d.Private.FeedMarginOption = 0; }, -1, TRUE, 1387, 384},
      {"margin option 0 tape at 720/360",
       [](Devmode& d) { d.Private.Block.OutFlags = 0; d.Private.FeedMarginOption = 0; d.Public.dmYResolution = 720; }, -1, TRUE, 1359, 384},
      {"special margin 14",
       [](Devmode& d) { d.Private.Block.OutFlags = 0; d.Private.FeedMarginOption = 0; d.Private.SpecialMedia = 1;
                        // With margin option 0 both margins together take 28 dots at 360 dpi, 56
                        // at 720 and 14 here at 180, so 1414 - 14 + 1 = 1401.
                        d.Public.dmPaperSize = 260; d.Public.dmYResolution = 180; d.Public.dmPrintQuality = 180; }, -1, TRUE, 1401, 117},
      {"stamp: fixed length", [](Devmode& d) { d.Private.SpecialMedia = 1; d.Private.SpecialKind = 2; d.Public.dmPaperSize = 267;
                                               // A stamp has a fixed image length, so the 390 dots
                                               // come from its table row and neither the length nor
                                               // the margins play a part.
                                               d.Public.dmYResolution = 180; d.Public.dmPrintQuality = 180; }, -1, TRUE, 390, 64},
      {"block length within 1", [](Devmode& d) { d.Private.Block.InFlags = lm74::kFlagLength; d.Private.Block.BlockLengthDots = 1415; }, -1, TRUE, 1359, 384},
      {"block length replaces", [](Devmode& d) { d.Private.Block.InFlags = lm74::kFlagLength; d.Private.Block.BlockLengthDots = 2000; }, -1, TRUE, 1945, 384},
      {"block length below the margins is ignored", [](Devmode& d) { d.Private.Block.InFlags = lm74::kFlagLength; d.Private.Block.BlockLengthDots = 40; }, -1, TRUE, 1359, 384},
      {"user paper margin",
       [](Devmode& d) { d.Private.UserPaperCount = 1; d.Private.UserPapers[0].MarginHundredthMm = 500; }, 0, TRUE, 1273, 384},
      {"zero resolution refused", [](Devmode& d) { d.Public.dmYResolution = 0; }, -1, FALSE, 0, 0},
      {"zero print quality refused", [](Devmode& d) { d.Public.dmPrintQuality = 0; }, -1, FALSE, 0, 0},
      {"zero scale refused", [](Devmode& d) { d.Public.dmScale = 0; }, -1, FALSE, 0, 0},
      {"nothing printable refused", [](Devmode& d) { d.Private.LengthDots = 10; }, -1, FALSE, 0, 0},
      {"huge margin does not wrap", [](Devmode& d) { d.Private.Block.Margin = 65535; d.Private.LengthDots = 0xFFFFFFFF; }, -1, TRUE, 2147483647, 384},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Devmode dm = Defaults();
    c.edit(dm);
    int32_t x = 0, y = 0;
    int32_t user = -1;
    const uint32_t row = lm74::FindMediaIndex(dm, user);
    // The table's user index is passed on, not the one just found, so the user paper's margin is
    // tested without selecting that paper. In the last case the result exceeds a signed 32-bit
    // value and must stop at 2147483647.
    ASSERT_EQ(lm74::GetPrintableArea(dm, row, c.user, x, y), c.ok);
    if (c.ok) {
      EXPECT_EQ(x, c.x);
      EXPECT_EQ(y, c.y);
    }
  }
}

}  // namespace

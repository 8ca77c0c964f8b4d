// The default DEVMODE, the model defaults and the stored default options.
#include <gtest/gtest.h>

#include <random>

#include "common/byte_io.h"
#include "driver_settings.h"
#include "paper_fixture.h"
#include "test_environment.h"
#include "testing/machine_fixture.h"

namespace graphic {
namespace {

using graphic_test::PaperSpec;
using graphic_test::TestEnvironment;
using testing_support::Hex;
using L = PrivateLayout;

// Checks how a default DEVMODE is built and then changed by model data and by the stored default
// options. One group compares whole DEVMODEs byte for byte with an image assembled here from the
// build descriptor. The next applies paper and model records on top of those defaults, and the
// last applies stored option records, first directly and then through a fake environment that
// plays registry, printer data and resource library. The order matters throughout:
// SetDefaultDevmode runs first, and the expected values are its defaults plus the named changes.
std::vector<uint8_t> Le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Gives exactly chars * 2 bytes in little-endian order: shorter text is padded with zeros, longer
// text is cut without a terminator.
std::vector<uint8_t> Wide(std::u16string_view s, size_t chars) {
  std::vector<uint8_t> out(chars * 2, 0);
  for (size_t i = 0; i < s.size() && i < chars; ++i) {
    out[2 * i] = uint8_t(s[i]);
    out[2 * i + 1] = uint8_t(s[i] >> 8);
  }
  return out;
}

// The expected bytes of a default DEVMODE, field by field.
std::vector<uint8_t> ExpectedDefault(const BuildDescriptor& b, std::u16string_view name, bool inch,
                                     uint32_t privFlags) {
  // Everything starts at zero, so an offset that no put below touches is still checked: the driver
  // must leave it zero.
  std::vector<uint8_t> e(b.DevmodeSize(), 0);
  // Copies without a bounds check, so off plus the length must stay within DevmodeSize().
  auto put = [&](size_t off, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), e.begin() + off);
  };
  // 31 characters fill bytes 0 to 61 and leave 62 and 63 as the terminator of the 32-character
  // name field.
  put(0, Wide(name, 31));
  put(64, Le16(0x401));
  put(66, Le16(0x500));
  put(68, Le16(220));
  put(70, Le16(b.priv.size));
  put(72, Le32(0x1650F));
  put(76, Le16(2));
  put(78, Le16(b.defaultPaperId));
  put(80, Le16(b.defaultPaperLength));
  put(82, Le16(b.defaultPaperWidth));
  put(84, Le16(100));
  put(86, Le16(1));
  put(90, Le16(b.resolution));
  put(92, Le16(1));
  put(94, Le16(1));
  put(96, Le16(b.resolution));
  put(98, Le16(3));
  put(102, Wide(b.defaultFormName, 32));
  // The public DEVMODEW takes 220 bytes, the value also stored at offset 68; the private part
  // follows directly, and the offsets below count from its start.
  const size_t p = 220;
  put(p + 0, Le16(30));
  put(p + 4, Le16(b.defaultOutFlags));
  put(p + 6, Le16(b.defaultPaperId));
  put(p + 10, Le16(b.defaultMargin));
  put(p + 12, Le16(1));
  put(p + 18, Le32(b.defaultLengthDots));
  put(p + 22, Le32(b.defaultOptionFlags));
  put(p + 26, {'C', 'V', 'L', 'M'});
  // These four bytes mark the private part as the driver's own. The media tests zero them to make
  // a DEVMODE that is not ours.
  put(p + 32, {'P', 'R', 'I', 'V'});
  put(p + 36, Le32(privFlags));
  // Twelve 16-bit words; the first, 24, equals the size of the whole group in bytes.
  const uint16_t colour[12] = {24, 0, 0, 10000, 10000, 10000, 0, 10000, 0, 0, 0, 0};
  for (size_t i = 0; i < 12; ++i) put(p + 120 + 2 * i, Le16(colour[i]));
  // Private field offsets differ between builds, so they come from the descriptor and are moved
  // behind the public part here.
  auto at = [&](uint16_t off) { return p + off; };
  put(at(b.priv.MediaIndex), Le16(b.defaultMediaIndex));
  put(at(b.priv.MediaIndexPlain), Le16(b.defaultMediaIndex));
  put(at(b.priv.HalftoneMode), {3});
  put(at(b.priv.LengthDots), Le32(b.defaultLengthDots));
  put(at(b.priv.LengthTenthMm), Le32(b.defaultLengthTenthMm));
  put(at(b.priv.InchUnits), {uint8_t(inch ? 1 : 0)});
  put(at(b.priv.MarginInDots), {1});
  // The block margin at p + 10 keeps the descriptor's value, but a default of 72 is stored as 71
  // in this field. The other defaults go in unchanged.
  put(at(b.priv.FeedMarginDots), Le16(b.defaultMargin == 72 ? 71 : b.defaultMargin));
  put(at(b.priv.UseMonitor), {1});
  put(at(b.priv.AutoCut), {b.defaultAutoCut});
  // A build may lack the fields from here on, and Has must be asked before such an offset is used.
  if (b.Has(b.priv.ExpandBit3Option)) put(at(b.priv.ExpandBit3Option), {1});
  if (b.Has(b.priv.CutEveryNum)) put(at(b.priv.CutEveryNum), Le32(1));
  if (b.Has(b.priv.TapeCutOption)) put(at(b.priv.TapeCutOption), {1});
  if (b.Has(b.priv.AutoCutAllowed)) put(at(b.priv.AutoCutAllowed), {1});
  if (b.Has(b.priv.SplitMediaAllowed)) put(at(b.priv.SplitMediaAllowed), {1});
  return e;
}

// Takes only the first Size() bytes, so storage behind the DEVMODE's own length does not enter the
// comparison. As hex text, a mismatch shows both images.
std::string DevmodeHex(const Devmode& dm) {
  auto bytes = dm.Bytes();
  return Hex(std::vector<uint8_t>(bytes.begin(), bytes.begin() + dm.Size()));
}

// Without model data the expected bytes come from the build descriptor alone, so a changed default
// has to agree with its descriptor here.
TEST(DefaultDevmodeTest, BytesOfEveryBuild) {
  for (const BuildDescriptor* b : kAllBuilds) {
    SCOPED_TRACE(b->name);
    TestEnvironment env;
    Devmode dm(*b);
    ASSERT_TRUE(SetDefaultDevmode(dm, u"Corvane Test Printer", nullptr, &env));
    EXPECT_EQ(DevmodeHex(dm), Hex(ExpectedDefault(*b, u"Corvane Test Printer", false, 0x30A0)));
  }
  EXPECT_EQ(DefaultFeedMarginDots(kLmvr11v, 300), 71);
  EXPECT_EQ(DefaultFeedMarginDots(kLm72pcv, 360), 57);
  EXPECT_EQ(DefaultFeedMarginDots(kLmvr46v, 300), 35);
}

TEST(DefaultDevmodeTest, LocaleAndCodePage) {
  struct Case {
    std::u16string measure;
    UINT codePage;
    bool inch;
    uint32_t privFlags;
  };
  // The measure text decides only the inch flag and the code page only the private flags. "01"
  // counts as inches like "1", while "10", "2" and an empty text do not. Code pages 1250 and 1251
  // drop the 0xA0 bits; the other code pages listed keep them.
  const Case kCases[] = {{u"0", 1252, false, 0x30A0}, {u"1", 1250, true, 0x3000},
                         {u"1", 932, true, 0x30A0},   {u"01", 936, true, 0x30A0},
                         {u"2", 949, false, 0x30A0},  {u"", 950, false, 0x30A0},
                         {u"10", 1251, false, 0x3000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.codePage);
    TestEnvironment env;
    env.measure = c.measure;
    env.codePage = c.codePage;
    Devmode dm(kLmvr11v);
    SetDefaultDevmode(dm, u"X", nullptr, &env);
    EXPECT_EQ(dm.U8(&L::InchUnits), c.inch ? 1 : 0);
    EXPECT_EQ(dm.PrivFlags(), c.privFlags);
  }
}

// A 40-character name keeps its characters 0 to 30, and index 31 must hold the terminator.
TEST(DefaultDevmodeTest, NamesAreCutToThirtyOneCharacters) {
  Devmode dm(kLmvr11v);
  std::u16string longName(40, u'N');
  SetDefaultDevmode(dm, longName.c_str(), nullptr, nullptr);
  EXPECT_EQ(dm.pub().dmDeviceName[30], u'N');
  EXPECT_EQ(dm.pub().dmDeviceName[31], 0);
  // The VR-300 has no cutter: its split papers and auto cut are not allowed.
  for (const char16_t* name : {u"Corvane VR-300", u"corvane vr-300", u""}) {
    // The name is matched without regard to case, and an empty name is treated like the model
    // without a cutter.
    Devmode vr3(kLmvr3v);
    SetDefaultDevmode(vr3, name, nullptr, nullptr);
    EXPECT_EQ(vr3.U8(&L::AutoCutAllowed), 0);
    EXPECT_EQ(vr3.U8(&L::SplitMediaAllowed), 0);
  }
}

// Builds model data whose default paper is the last spec, or 0 when there are none. Callers
// therefore put the paper they want selected at the end.
ModelData MakeModel(uint8_t series, std::vector<PaperSpec> specs) {
  ModelData md;
  md.model.seriesCode = series;
  // With all 32 characters used, code that looks for a terminator would run past the field;
  // readers have to stop at its size.
  std::u16string name(32, u'M');  // a full name without a terminator
  std::copy(name.begin(), name.end(), md.model.name.begin());
  md.model.defaultPaperId = specs.empty() ? 0 : specs.back().id;
  md.model.defaultLength = 1000;
  md.model.defaultLengthDots = 1181;
  md.model.resolution1 = 300;
  md.model.resolution2 = 300;
  auto papers = graphic_test::MakePapers(specs);
  // The array carries no length of its own, so paperCount below must match what is allocated and
  // copied here.
  md.papers.reset(new LmdPaper[papers.size()]);
  std::copy(papers.begin(), papers.end(), md.papers.get());
  md.paperCount = static_cast<uint32_t>(papers.size());
  return md;
}

TEST(ModelDefaultsTest, PaperRecordLengthRule) {
  struct Case {
    const char* name;
    const BuildDescriptor* build;
    uint8_t series;
    uint16_t nType;
    uint16_t length;
    bool lengthTaken;
    uint16_t margin;
  };
  // A length is taken only when the record has one and the series and type allow it: series '0'
  // refuses type 10, while series '1' takes the same type. The margin of 18 is half the gap
  // between label and image length, (1063 - 1028) / 2 = 17.5, rounded up.
  const Case kCases[] = {
      {"label series die-cut", &kLmvr11v, '0', 11, 900, true, 18},
      {"label series continuous type", &kLmvr11v, '0', 10, 900, false, 0},
      {"tape series any type", &kLmvr11v, '1', 10, 900, true, 18},
      {"series 2", &kLmvr11v, '2', 3, 900, true, 18},
      {"type 5", &kLmvr11v, '0', 5, 900, true, 18},
      {"type 8", &kLmvr11v, '3', 8, 900, true, 18},
      {"continuous paper", &kLmvr11v, '1', 11, 0, false, 0},
      {"margin from 0.1 mm values", &kLmvr46v, '0', 11, 900, true, 18},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PaperSpec s{.id = 271, .nType = c.nType, .width = 290, .length = c.length,
                .lengthRes = static_cast<uint16_t>(c.length ? 1063 : 0),
                .imageLengthRes = static_cast<uint16_t>(c.length ? 1028 : 0), .split = 2};
    // Paper 257 stands in front so that the paper under test has index 1, which a media index left
    // at 0 cannot imitate.
    ModelData md = MakeModel(c.series, {{.id = 257}, s});
    Devmode dm(*c.build);
    SetDefaultDevmode(dm, u"X", nullptr, nullptr);
    // Taken after the defaults and before the record, because a refused length must leave exactly
    // this value.
    uint32_t lengthBefore = dm.U32(&L::LengthTenthMm);
    ApplyPaperRecord(dm, md.papers[1], 1, c.series);
    EXPECT_EQ(dm.pub().dmPaperSize, 271);
    EXPECT_EQ(dm.pub().dmPaperWidth, 290);
    EXPECT_EQ(dm.U16(&L::MediaIndex), 1);
    EXPECT_EQ(dm.U16(&L::MediaIndexPlain), 1);
    EXPECT_EQ(dm.U8(&L::SplitType), 2);
    // The record's split value 2 appears unchanged in SplitType but as 3 in the option block.
    EXPECT_EQ(dm.Block().SplitSel, 3);
    EXPECT_EQ(dm.Block().PaperId, 271);
    if (c.lengthTaken) {
      EXPECT_EQ(dm.U32(&L::LengthTenthMm), c.length);
      EXPECT_EQ(dm.I32(&L::LengthDots), 1063);
      EXPECT_EQ(dm.Block().BlockLengthDots, 1063);
      EXPECT_EQ(dm.U16(&L::FeedMarginDots), c.margin);
      EXPECT_EQ(dm.Block().Margin, c.margin);
    } else {
      EXPECT_EQ(dm.U32(&L::LengthTenthMm), lengthBefore);
    }
  }
}

// The selected paper's length of 1520 must win over the model's own defaultLength of 1000. The
// form name is built from the paper's tenths of a millimetre, so 1020 by 1520 reads 102mm x 152mm.
TEST(ModelDefaultsTest, ModelRecordGivesNameLengthsAndPaper) {
  ModelData md = MakeModel('0', {{.id = 257}, {.id = 366, .nType = 11, .width = 1020, .length = 1520,
                                               .lengthRes = 1795, .imageLengthRes = 1760}});
  md.model.resolution2 = 300;
  Devmode dm(kLmvr11v);
  SetDefaultDevmode(dm, u"Device", &md, nullptr);
  // The model's name replaces the name passed in and loses its 32nd character to the terminator.
  EXPECT_EQ(std::u16string(dm.pub().dmDeviceName), std::u16string(31, u'M'));
  EXPECT_EQ(dm.pub().dmPaperSize, 366);
  EXPECT_EQ(dm.pub().dmPaperLength, 1520);
  EXPECT_EQ(dm.U16(&L::MediaIndex), 1);
  EXPECT_EQ(dm.U16(&L::FeedMarginDots), 18);
  EXPECT_EQ(std::u16string(dm.pub().dmFormName), u"102mm x 152mm");
}

std::vector<uint8_t> Record(const BuildDescriptor& b, uint32_t flags,
                            std::initializer_list<std::pair<size_t, uint32_t>> bytes,
                            uint32_t lengthDots = 0, uint16_t paper = 0, uint32_t cutEvery = 0) {
  // The record has the size of its build and is zero wherever nothing is given. The WriteLE calls
  // refuse a field that does not fit, but the r[off] loop has no such check, so its offsets must
  // be below stored.size.
  std::vector<uint8_t> r(b.stored.size, 0);
  byte_io::WriteLE<uint32_t>(r, 0, b.stored.size);
  byte_io::WriteLE<uint32_t>(r, 4, flags);
  byte_io::WriteLE<uint32_t>(r, 12, lengthDots);
  byte_io::WriteLE<uint16_t>(r, 16, paper);
  // The cut count occupies bytes 32 to 35 and exists only in records of at least 36 bytes.
  if (b.stored.size >= 36) byte_io::WriteLE<uint32_t>(r, 32, cutEvery);
  for (auto [off, v] : bytes) r[off] = static_cast<uint8_t>(v);
  return r;
}

TEST(StoredOptionsTest, AppliedByFlagBits) {
  ModelData md = MakeModel('0', {{.id = 257},
                                 {.id = 271, .nType = 11, .width = 290, .length = 900, .lengthRes = 1063,
                                  .imageLengthRes = 1028}});
  // The field is a pointer to the PrivateLayout member that holds an offset, so one table can name
  // fields of different widths.
  struct Change {
    uint16_t PrivateLayout::*field;
    uint32_t value;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    std::vector<Change> changes;
    uint32_t optionFlags;
    int16_t dmPaperLength;
    int16_t dmCollate;
  };
  const BuildDescriptor& b = kLmvr11v;
  // Row "length": 1804 dots at 300 dpi are 1804 * 254 / 300 = 1527.4 tenths of a millimetre, so
  // the 1527 proves a recalculation, since the default is 1528 for the same 1804 dots. The limit
  // works the same way: 35433 dots are 30000 tenths. With both length and paper flagged, the paper
  // comes last and its 1063 dots remain. The expanded bit 3 is inverted: turning the option off
  // sets 0x400 in OptionFlags. A stored collate value of 5 is kept privately but becomes 1 in
  // dmCollate.
  const Case kCases[] = {
      {"mirror on, auto cut off", Record(b, 0x20004, {{18, 1}, {28, 0}}),
       {{&L::Mirror, 1}, {&L::AutoCut, 0}}, 0x005, 1528, 0},
      {"no flags at all", Record(b, 0, {{18, 1}}), {}, 0x001, 1528, 0},
      {"flags2 alone applies nothing", [&] { auto r = Record(b, 0, {{18, 1}}); r[8] = 1; return r; }(),
       {}, 0x001, 1528, 0},
      {"length", Record(b, 0x2, {}, 1804), {{&L::LengthDots, 1804}}, 0x001, 1527, 0},
      {"length is limited", Record(b, 0x2, {}, 0xFFFFFFFF), {{&L::LengthDots, 35433}}, 0x001, 30000, 0},
      {"paper after length", Record(b, 0x3, {}, 1804, 271),
       {{&L::LengthDots, 1063}, {&L::MediaIndex, 1}, {&L::FeedMarginDots, 18}}, 0x001, 900, 0},
      {"unknown paper leaves the paper", Record(b, 0x1, {}, 0, 999), {{&L::MediaIndex, 8}}, 0x001, 1528, 0},
      {"collate", Record(b, 0x8, {{19, 5}}), {{&L::Collate, 5}}, 0x001, 1528, 1},
      {"halftone, contrast, brightness", Record(b, 0x70, {{20, 1}, {21, 0x80}, {22, 0x7F}}),
       {{&L::HalftoneMode, 1}, {&L::Contrast, 0x80}, {&L::Brightness, 0x7F}}, 0x001, 1528, 0},
      {"halftone mode out of range is 0", Record(b, 0x10, {{20, 9}}), {{&L::HalftoneMode, 0}}, 0x001, 1528, 0},
      {"page order, use monitor, info bit 6", Record(b, 0x8500, {{23, 1}, {25, 0}, {26, 1}}),
       {{&L::PageOrderFlag, 1}, {&L::UseMonitor, 0}, {&L::InfoBit6Option, 1}}, 0x001, 1528, 0},
      {"expanded bit 5", Record(b, 0x1000, {{24, 1}}), {{&L::ExpandBit5Option, 1}}, 0x801, 1528, 0},
      {"expanded bit 3 off", Record(b, 0x10000, {{27, 0}}), {{&L::ExpandBit3Option, 0}}, 0x401, 1528, 0},
      {"expanded bit 3 on", Record(b, 0x10000, {{27, 1}}), {{&L::ExpandBit3Option, 1}}, 0x001, 1528, 0},
      {"cut every", Record(b, 0x40000, {}, 0, 0, 7), {{&L::CutEveryNum, 7}}, 0x001, 1528, 0},
      {"bits without effect", Record(b, 0xFFF86A80u, {{18, 1}, {28, 0}}), {}, 0x001, 1528, 0},
      {"size 28 in the base build", [&] { auto r = Record(b, 0x4, {{18, 1}}); r[0] = 28; return r; }(),
       {}, 0x001, 1528, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Devmode dm(b);
    SetDefaultDevmode(dm, u"X", nullptr, nullptr);
    // A copy of the defaults from before the record is applied. Only the listed changes are made
    // to it, so a field altered by mistake shows up as a difference.
    Devmode expected = dm;
    ApplyRegDefaultOptions(dm, &md, c.record);
    for (const Change& ch : c.changes) {
      // The setter has to match the width of the field: two are 16-bit, two are 32-bit and the
      // rest are single bytes. A new wider field must be added here and to the matching comparison
      // loop below.
      if (ch.field == &L::MediaIndex || ch.field == &L::FeedMarginDots) {
        expected.SetU16(ch.field, static_cast<uint16_t>(ch.value));
      } else if (ch.field == &L::LengthDots || ch.field == &L::CutEveryNum) {
        expected.SetU32(ch.field, ch.value);
      } else {
        expected.SetU8(ch.field, static_cast<uint8_t>(ch.value));
      }
    }
    EXPECT_EQ(dm.Block().OptionFlags, c.optionFlags);
    EXPECT_EQ(dm.pub().dmPaperLength, c.dmPaperLength);
    EXPECT_EQ(dm.pub().dmCollate, c.dmCollate);
    // Nothing else of the private part changes (the block and paper fields are checked above).
    for (auto f : {&L::Mirror, &L::AutoCut, &L::Collate, &L::HalftoneMode, &L::Contrast,
                   &L::Brightness, &L::PageOrderFlag, &L::UseMonitor, &L::InfoBit6Option,
                   &L::ExpandBit3Option, &L::ExpandBit5Option})
      EXPECT_EQ(dm.U8(f), expected.U8(f));
    for (auto f : {&L::LengthDots, &L::CutEveryNum}) EXPECT_EQ(dm.U32(f), expected.U32(f));
    for (auto f : {&L::MediaIndex, &L::FeedMarginDots}) EXPECT_EQ(dm.U16(f), expected.U16(f));
  }
}

TEST(StoredOptionsTest, TapeBuildsKeepTheirOptionFlagsInStep) {
  ModelData md = MakeModel('2', {{.id = 262}});
  for (const BuildDescriptor* b : {&kLm72pcv, &kLmvr3v}) {
    SCOPED_TRACE(b->name);
    Devmode dm(*b);
    SetDefaultDevmode(dm, u"X", nullptr, nullptr);
    // Bits 0x80 and 0x200 have no effect in the base build, as its "bits without effect" row
    // shows, but they count in the tape builds.
    ApplyRegDefaultOptions(dm, &md, Record(*b, 0x0284, {{18, 1}, {23, 0}, {25, 0}}));
    EXPECT_EQ(dm.U8(&L::Mirror), 1);
    EXPECT_EQ(dm.U8(&L::AutoCut), 0);
    // Auto cut (and the tape cut of lm72pcv) cleared their bits; mirror set its bit.
    if (b == &kLm72pcv) {
      EXPECT_EQ(dm.U8(&L::TapeCutOption), 0);
    }
    // The whole word is compared, so a default bit left behind after its option was cleared also
    // fails.
    EXPECT_EQ(dm.Block().OptionFlags, kOptMirror);
  }
}

// Gives each test model data and a fake environment whose registry and printer data start without
// stored options. Tests store records there and read them back through Read.
class StoredOptionsReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    md = MakeModel('0', {{.id = 257}});
    const std::u16string model = u"Corvane VR-1180";
    // MakeModel fills the name with 32 letters, so it must be cleared before the copy; otherwise
    // the remaining letters would become part of the lookup key.
    md.model.name.fill(0);
    std::copy(model.begin(), model.end(), md.model.name.begin());
    env.modulesFromMachine = false;
  }
  // The mirror byte serves as a marker: sources filled with different values show which one was
  // read.
  std::vector<uint8_t> Valid(uint8_t mirror) { return Record(kLmvr11v, 0x4, {{18, mirror}}); }
  BOOL Read(const BuildDescriptor& b, StoredOptions* out) {
    // The buffer is cleared for each call, so a byte from an earlier read cannot pass for a
    // result. The record size then goes into the first field, as the reader is handed it.
    out->fill(0);
    byte_io::WriteLE<uint32_t>(*out, 0, b.stored.size);
    return ReadRegDefaultOptions(&env, b, u"Corvane VR-1180", &md, out);
  }

  // The resource library "loads" when LoadModule is asked for it: a fake that answers for it.
  struct ResourceEnv : graphic_test::TestEnvironment {
    bool resourcePresent = true;
    HMODULE LoadModule(LPCWSTR path) override {
      // The path is recorded before the outcome is decided, but loads counts successes only, so
      // loads and frees can be compared directly.
      loadedPaths.push_back(path);
      if (!resourcePresent) return nullptr;
      ++loads;
      // Any non-null value would do as a handle, because FreeModule here ignores its argument.
      return reinterpret_cast<HMODULE>(this);
    }
    BOOL FreeModule(HMODULE) override {
      ++frees;
      return TRUE;
    }
  };
  ResourceEnv env;
  ModelData md;
};

TEST_F(StoredOptionsReadTest, RegistryFirstThenPrinterData) {
  StoredOptions out;
  EXPECT_FALSE(Read(kLmvr11v, &out));  // neither source
  env.printerData[u"RegDefaultOptions"] = Valid(2);
  ASSERT_TRUE(Read(kLmvr11v, &out));
  EXPECT_EQ(out[18], 2);
  env.registry[u"Corvane VR-1180|RegDefaultOptions"] = Valid(1);
  // Both sources are now filled, with 1 in the registry and 2 in the printer data, so reading 1
  // shows that the registry goes first.
  ASSERT_TRUE(Read(kLmvr11v, &out));
  EXPECT_EQ(out[18], 1);
  EXPECT_EQ(env.loadedPaths.back(), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\lmvr11r.dll");
  EXPECT_EQ(env.loads, env.frees);
}

TEST_F(StoredOptionsReadTest, OnlyWholeRecordsOfTheBuildsSize) {
  struct Case {
    const char* name;
    std::vector<uint8_t> value;
    bool taken;
  };
  // Shortening after the record is built leaves its size field at 40 over only 30 bytes. The
  // longer record keeps 40 in the same way, so the real length must be checked as well as the
  // field.
  auto shortForged = Valid(1);
  shortForged.resize(30);
  auto longer = Valid(1);
  longer.resize(44);
  auto wrongSize = Valid(1);
  wrongSize[0] = 36;
  const Case kCases[] = {{"whole", Valid(1), true},
                         {"short with a forged size field", shortForged, false},
                         {"longer than the record", longer, false},
                         {"size field not 40", wrongSize, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    env.printerData[u"RegDefaultOptions"] = c.value;
    StoredOptions out;
    EXPECT_EQ(Read(kLmvr11v, &out) != FALSE, c.taken);
  }
}

TEST_F(StoredOptionsReadTest, WithoutTheResourceLibraryNothingIsRead) {
  env.resourcePresent = false;
  env.registry[u"Corvane VR-1180|RegDefaultOptions"] = Valid(1);
  env.printerData[u"RegDefaultOptions"] = Valid(1);
  StoredOptions out;
  EXPECT_FALSE(Read(kLmvr11v, &out));
  // Both sources hold a good record, so empty query lists show that the read stopped before asking
  // either one.
  EXPECT_TRUE(env.registryQueries.empty());
  EXPECT_TRUE(env.printerDataQueries.empty());
  // lm72pcv needs no resource library; lmvr46v reads no stored options at all.
  env.printerData[u"RegDefaultOptions"] = Record(kLm72pcv, 0x4, {{18, 1}});
  EXPECT_TRUE(Read(kLm72pcv, &out));
  EXPECT_FALSE(Read(kLmvr46v, &out));
}

TEST_F(StoredOptionsReadTest, SetDefaultDevmodeAppliesTheStoredRecord) {
  env.registry[u"Corvane VR-1180|RegDefaultOptions"] = Record(kLmvr11v, 0x20004, {{18, 1}, {28, 0}});
  Devmode dm(kLmvr11v);
  SetDefaultDevmode(dm, u"Corvane VR-1180", &md, &env);
  EXPECT_EQ(dm.U8(&L::Mirror), 1);
  EXPECT_EQ(dm.U8(&L::AutoCut), 0);
}

// The key is the model's name, which the model defaults have put into the DEVMODE, not the name
// the printer was installed under.
TEST_F(StoredOptionsReadTest, TheStoredRecordIsReadUnderTheModelsName) {
  const std::u16string model = u"Corvane VR-1180";
  env.registry[u"Front desk labels|RegDefaultOptions"] = Record(kLmvr11v, 0x4, {{18, 1}});
  // The two keys hold mirror values 1 and 2, so the value in the DEVMODE tells which name was used
  // for the lookup.
  env.registry[model + u"|RegDefaultOptions"] = Record(kLmvr11v, 0x4, {{18, 2}});
  Devmode dm(kLmvr11v);
  SetDefaultDevmode(dm, u"Front desk labels", &md, &env);
  EXPECT_EQ(dm.U8(&L::Mirror), 2);
  ASSERT_FALSE(env.registryQueries.empty());
  EXPECT_EQ(env.registryQueries.back(), model + u"|RegDefaultOptions");

  // Cleared so that the final check sees only queries made for the DEVMODE without model data.
  env.registryQueries.clear();
  Devmode bare(kLmvr11v);
  SetDefaultDevmode(bare, u"Front desk labels", nullptr, &env);
  EXPECT_TRUE(env.registryQueries.empty());  // no model data: nothing is read at all
}

// Stored options are outside input: any bytes are applied without reading past the record.
TEST(StoredOptionsTest, AnyRecordIsAppliedSafely) {
  ModelData md = MakeModel('0', {{.id = 257}, {.id = 0xFFFF}});
  // The fixed seed repeats the same records in each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (const BuildDescriptor* b : kAllBuilds) {
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> r(rng() % 48);
      for (auto& x : r) x = static_cast<uint8_t>(rng());
      // Random bytes would almost never form the right size field. Setting it on odd rounds lets
      // records of the matching length get past the size check, while even rounds leave it random.
      if (r.size() >= 4 && (i & 1)) byte_io::WriteLE<uint32_t>(r, 0, b->stored.size);
      Devmode dm(*b);
      SetDefaultDevmode(dm, u"X", nullptr, nullptr);
      ApplyRegDefaultOptions(dm, &md, r);
      EXPECT_LE(dm.U8(&L::HalftoneMode), 3);
      EXPECT_GT(dm.pub().dmPaperLength, 0);
    }
  }
}

}  // namespace
}  // namespace graphic

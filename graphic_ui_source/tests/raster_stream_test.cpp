/*
 * Checks the raster stream from page header to finished page. Header tests compare exact bytes for
 * each build, and line tests look at bit placement, padding and blank lines in pages made by
 * Assemble, which works out the layout, reserves a PageBuffer and then fills it. Compression is
 * checked along two paths that must agree: lines compressed while the page is built, and plain
 * lines compressed afterwards by CompressRasterLines. Several pages are also read back by the
 * printer-side decoder, so counts and flags have to match the data they announce.
 */
#include "render/raster_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "raster_decoder.h"
#include "render_test_support.h"
#include "testing/machine_fixture.h"

namespace {

using graphic::AssemblyForm;
using graphic::BuildDescriptor;
using graphic::PageBuffer;
using graphic::RasterMedia;
using graphic::RasterMediaEntry;
using graphic::RasterSettings;
using render_test::Grey;
using render_test::UniformPage;
using testing_support::Hex;
using Bytes = std::vector<uint8_t>;

// Spaces are only there to separate the commands in the expected strings. Digits are taken in
// pairs, and an odd last digit is dropped.
Bytes FromHex(std::string text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits.push_back(c);
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes Header(const BuildDescriptor& desc, const RasterSettings& s, const RasterMediaEntry& e, uint32_t lines,
             uint8_t flag = 0) {
  const RasterMediaEntry records[] = {e};
  Bytes out(graphic::kMaxPageHeader);
  // The buffer starts at the largest header size and is cut to the length BuildPageHeader returns,
  // which is 0 when it refuses.
  out.resize(graphic::BuildPageHeader(desc, s, RasterMedia{records, 0}, lines, flag, out));
  return out;
}

TEST(PageHeader, BaseBuildOverTheSettingsThatChangeIt) {
  struct Case {
    const char* name;
    void (*change)(RasterSettings&, RasterMediaEntry&);
    uint8_t flag;
    const char* expected;
  };
  // The default header has 34 bytes: ESC i a, ESC i z with ten arguments, then ESC i M, A, K and
  // d. ESC i A appears only with auto cut, so the header shrinks to 30 without it, even if a media
  // class still sets 0x40 in ESC i M. In ESC i z come the flags, media type, width and length in
  // mm, the line count in four bytes and the part flag. Cut every 0x103 keeps only its low byte,
  // 3.
  const Case cases[] = {
      {"defaults", [](RasterSettings&, RasterMediaEntry&) {}, 0,
       "1b696101 1b697a 860a3e00 02010000 0000 1b694d40 1b694101 1b694b08 1b69644700"},
      {"no auto cut: 30 bytes", [](RasterSettings& s, RasterMediaEntry&) { s.AutoCut = 0; }, 0,
       "1b696101 1b697a 860a3e00 02010000 0000 1b694d00 1b694b08 1b69644700"},
      {"cut every 3", [](RasterSettings& s, RasterMediaEntry&) { s.CutEveryNum = 0x103; }, 0,
       "1b696101 1b697a 860a3e00 02010000 0000 1b694d40 1b694103 1b694b08 1b69644700"},
      {"mirror", [](RasterSettings& s, RasterMediaEntry&) { s.Mirror = 1; }, 0,
       "1b696101 1b697a 860a3e00 02010000 0000 1b694dc0 1b694101 1b694b08 1b69644700"},
      {"media class wins over mirror", [](RasterSettings& s, RasterMediaEntry&) { s.MediaClass = 1; s.Mirror = 1; }, 0,
       "1b696101 1b697a 860a3e00 02010000 0000 1b694d40 1b694101 1b694b08 1b69644700"},
      {"media class without auto cut", [](RasterSettings& s, RasterMediaEntry&) { s.MediaClass = 2; s.AutoCut = 0; }, 0,
       "1b696101 1b697a 860a3e00 02010000 0000 1b694d40 1b694b08 1b69644700"},
      {"info bit 6", [](RasterSettings& s, RasterMediaEntry&) { s.InfoBit6Option = 1; }, 0,
       "1b696101 1b697a c60a3e00 02010000 0000 1b694d40 1b694101 1b694b08 1b69644700"},
      {"expanded bit 5 only", [](RasterSettings& s, RasterMediaEntry&) { s.ExpandBit3Option = 0; s.ExpandBit5Option = 1; }, 0,
       "1b696101 1b697a 860a3e00 02010000 0000 1b694d40 1b694101 1b694b20 1b69644700"},
      {"expanded bits 3 and 5", [](RasterSettings& s, RasterMediaEntry&) { s.ExpandBit5Option = 1; }, 0,
       "1b696101 1b697a 860a3e00 02010000 0000 1b694d40 1b694101 1b694b28 1b69644700"},
      {"die-cut", [](RasterSettings&, RasterMediaEntry& e) { e = render_test::DieCut(620, 1004); }, 0,
       "1b696101 1b697a 8e0b3e64 02010000 0000 1b694d40 1b694101 1b694b08 1b69640000"},
      {"die-cut length rounds up", [](RasterSettings&, RasterMediaEntry& e) { e = render_test::DieCut(620, 1005); }, 0,
       "1b696101 1b697a 8e0b3e65 02010000 0000 1b694d40 1b694101 1b694b08 1b69640000"},
      {"other media", [](RasterSettings&, RasterMediaEntry& e) { e.nType = 2; }, 0,
       "1b696101 1b697a 84003e00 02010000 0000 1b694d40 1b694101 1b694b08 1b69644700"},
      {"type bit 7 ignored", [](RasterSettings&, RasterMediaEntry& e) { e.nType = 0x8A; }, 0,
       "1b696101 1b697a 860a3e00 02010000 0000 1b694d40 1b694101 1b694b08 1b69644700"},
      {"paper 263 is 4 mm", [](RasterSettings&, RasterMediaEntry& e) { e.paperId = 263; }, 0,
       "1b696101 1b697a 860a0400 02010000 0000 1b694d40 1b694101 1b694b08 1b69644700"},
      {"later part", [](RasterSettings&, RasterMediaEntry&) {}, 1,
       "1b696101 1b697a 860a3e00 02010000 0100 1b694d40 1b694101 1b694b08 1b69644700"},
      {"feed margin 300", [](RasterSettings& s, RasterMediaEntry&) { s.FeedMarginDots = 300; }, 0,
       "1b696101 1b697a 860a3e00 02010000 0000 1b694d40 1b694101 1b694b08 1b6964 2c01"},
      {"rotated paper takes the width from word 5",
       [](RasterSettings&, RasterMediaEntry& e) { e.orientation = 2; e.words = {1000, 960, 1181, 1134, 500, 460, 590, 543}; }, 0,
       "1b696101 1b697a 860a3200 02010000 0000 1b694d40 1b694101 1b694b08 1b69644700"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RasterSettings s;
    RasterMediaEntry e = render_test::Continuous62();
    c.change(s, e);
    // The line count 0x102 shows the byte order: it must appear as 02 01 00 00. Settings and media
    // are made anew for each case, so no change leaks into the next.
    EXPECT_EQ(Hex(Header(graphic::kLmvr11v, s, e, 0x102, c.flag)), Hex(FromHex(c.expected)));
  }
}

TEST(PageHeader, OtherBuilds) {
  struct Case {
    const char* name;
    const BuildDescriptor* desc;
    void (*change)(RasterSettings&, RasterMediaEntry&);
    const char* expected;
  };
  // The tape build sends only ESC i M and K, 8 bytes. Its tape cut option sets 0x08 in K with auto
  // cut and 0x04 without, and a media class cancels it. vr46 leaves out ESC i A in all cases,
  // giving 30 bytes, and vr3 also drops ESC i a and K, giving 22. On vr3 paper 362 a feed margin
  // of 70 goes out as 35 (0x23).
  const Case cases[] = {
      {"tape: margin class, cut and mirror", &graphic::kLm72pcv,
       [](RasterSettings& s, RasterMediaEntry&) { s.FeedMarginDots = 57; s.Mirror = 1; }, "1b694dc4 1b694b00"},
      {"tape cut with auto cut", &graphic::kLm72pcv,
       [](RasterSettings& s, RasterMediaEntry&) { s.FeedMarginDots = 113; s.TapeCutOption = 1; }, "1b694d48 1b694b08"},
      {"tape cut without auto cut", &graphic::kLm72pcv,
       [](RasterSettings& s, RasterMediaEntry&) { s.FeedMarginDots = 353; s.TapeCutOption = 1; s.AutoCut = 0; s.ExpandBit5Option = 1; },
       "1b694d0c 1b694b24"},
      {"tape media class", &graphic::kLm72pcv,
       [](RasterSettings& s, RasterMediaEntry&) { s.FeedMarginDots = 354; s.TapeCutOption = 1; s.MediaClass = 1; s.Mirror = 1; },
       "1b694d59 1b694b00"},
      {"vr46: no cut every", &graphic::kLmvr46v, [](RasterSettings& s, RasterMediaEntry&) { s.FeedMarginDots = 35; },
       "1b696101 1b697a 860a3e00 02010000 0000 1b694d40 1b694b08 1b69642300"},
      {"vr46: mirror", &graphic::kLmvr46v, [](RasterSettings& s, RasterMediaEntry&) { s.Mirror = 1; s.AutoCut = 0; },
       "1b696101 1b697a 860a3e00 02010000 0000 1b694d80 1b694b08 1b69644700"},
      {"vr46: media class", &graphic::kLmvr46v, [](RasterSettings& s, RasterMediaEntry&) { s.MediaClass = 1; s.Mirror = 1; },
       "1b696101 1b697a 860a3e00 02010000 0000 1b694d40 1b694b08 1b69644700"},
      {"vr3: 22 bytes", &graphic::kLmvr3v, [](RasterSettings& s, RasterMediaEntry&) { s.FeedMarginDots = 35; },
       "1b697a 860a3e00 02010000 0000 1b694d40 1b69642300"},
      {"vr3: no cutter", &graphic::kLmvr3v, [](RasterSettings& s, RasterMediaEntry&) { s.AutoCutAllowed = 0; s.Mirror = 1; },
       "1b697a 860a3e00 02010000 0000 1b694d80 1b69644700"},
      {"vr3: paper 362 margin", &graphic::kLmvr3v,
       [](RasterSettings& s, RasterMediaEntry& e) { e = render_test::DieCut(290, 900); e.paperId = 362; s.FeedMarginDots = 70; },
       "1b697a 8e0b1d5a 02010000 0000 1b694d40 1b69642300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RasterSettings s;
    RasterMediaEntry e = render_test::Continuous62();
    c.change(s, e);
    EXPECT_EQ(Hex(Header(*c.desc, s, e, 0x102)), Hex(FromHex(c.expected)));
  }
}

TEST(PageHeader, NoMediaRecordWritesNothing) {
  // The fill shows that a refused header leaves the output as it was, so a caller must go by the
  // returned length of 0.
  Bytes out(graphic::kMaxPageHeader, 0xEE);
  EXPECT_EQ(graphic::BuildPageHeader(graphic::kLmvr11v, {}, RasterMedia{}, 1, 0, out), 0u);
  EXPECT_EQ(out, Bytes(graphic::kMaxPageHeader, 0xEE));
  uint8_t z3 = 0x55;
  // Index 3 in an empty table must be caught before the record is read. The null pointers mark
  // results that are not wanted.
  EXPECT_FALSE(graphic::GetPrintInfo(graphic::kLmvr11v, {}, RasterMedia{{}, 3}, nullptr, nullptr, &z3, nullptr));
  EXPECT_EQ(z3, 0x55);
  Bytes tiny(10);
  const RasterMediaEntry records[] = {render_test::Continuous62()};
  // Ten bytes cannot hold the 34-byte header, and the answer is again 0.
  EXPECT_EQ(graphic::BuildPageHeader(graphic::kLmvr11v, {}, RasterMedia{records, 0}, 1, 0, tiny), 0u);
}

TEST(PrintInfo, WidthOfASplitRecordComesFromItsWholeLabel) {
  std::vector<RasterMediaEntry> table(6, render_test::Continuous62());
  table[1].words[0] = 1000;
  table[2].words[0] = 800;
  table[2].parts = 1;
  table[5].words[0] = 500;
  table[5].parts = 1;
  struct Case { const BuildDescriptor* desc; uint32_t index; uint8_t z3; };
  // A record with parts set takes its width from the whole label stored a fixed distance before
  // it: index 5 looks at record 1 (1000, so 100 mm) on the base build and at record 2 (800, so 80
  // mm) on vr3. Index 2 is less than four records from the start; an unsigned 2 - 4 would wrap, so
  // the record's own width is used.
  const Case cases[] = {
      {&graphic::kLmvr11v, 5, 100},  // four records back
      {&graphic::kLmvr3v, 5, 80},    // three records back
      {&graphic::kLmvr11v, 2, 80},   // too near the start: the record itself
      {&graphic::kLmvr11v, 0, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.desc->name << " " << c.index);
    uint8_t z3 = 0;
    ASSERT_TRUE(graphic::GetPrintInfo(*c.desc, {}, RasterMedia{table, c.index}, nullptr, nullptr, &z3, nullptr));
    EXPECT_EQ(z3, c.z3);
  }
}

TEST(Compression, DecidedByPortAndOption) {
  struct Case { const BuildDescriptor* desc; const char16_t* port; bool havePrinter; uint8_t option; bool on; };
  // The base build compresses for names that begin with COM in either case, or when the option is
  // set; LMCOM1: does not count because COM is not at its start. vr46 works the other way round:
  // compression is on unless the port is one of the USB, LMUSB, ZORIZ or FILE: names, and it is on
  // without a printer. The tape build compresses even on USB, and vr3 does not even with a COM
  // port and the option.
  const Case cases[] = {
      {&graphic::kLmvr11v, u"COM1:", true, 0, true},     {&graphic::kLmvr11v, u"com3:", true, 0, true},
      {&graphic::kLmvr11v, u"LMCOM1:", true, 0, false},  {&graphic::kLmvr11v, u"LMUSB(x):", true, 0, false},
      {&graphic::kLmvr11v, u"LMUSB(x):", true, 1, true}, {&graphic::kLmvr11v, u"", true, 0, false},
      {&graphic::kLmvr46v, u"USB001", true, 0, false},   {&graphic::kLmvr46v, u"LMUSB(a-1):", true, 0, false},
      {&graphic::kLmvr46v, u"ZORIZ_1", true, 0, false},  {&graphic::kLmvr46v, u"COM2:", true, 0, true},
      {&graphic::kLmvr46v, u"lmcom1:", true, 0, true},   {&graphic::kLmvr46v, u"LPT1:", true, 0, true},
      {&graphic::kLmvr46v, u"CVSPL1", true, 0, true},    {&graphic::kLmvr46v, u"FILE:", true, 0, false},
      {&graphic::kLmvr46v, u"", true, 0, true},          {&graphic::kLmvr46v, u"USB001", false, 0, true},
      {&graphic::kLm72pcv, u"USB001", true, 0, true},    {&graphic::kLmvr3v, u"COM1:", true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.desc->name);
    EXPECT_EQ(graphic::DecideCompression(*c.desc, c.port, c.havePrinter, c.option), c.on);
  }
}

// Assembles one page with the given settings; mode 1 makes every pixel below 128 a dot.
Bytes Assemble(const BuildDescriptor& desc, RasterSettings s, const std::vector<RasterMediaEntry>& table, uint32_t index,
               Grey& page, AssemblyForm form = AssemblyForm::kFinal, uint8_t mode = 1) {
  PageBuffer out;
  const RasterMedia media{table, index};
  const auto layout = graphic::ComputePageLayout(desc, s, media, page.Image());
  // Space has to be reserved before assembling, because a PageBuffer refuses bytes beyond its
  // reservation and then stays failed.
  EXPECT_TRUE(out.Reserve(graphic::WorstCasePageBytes(desc, layout, page.Image(), graphic::CompressionOn(desc, s))));
  EXPECT_TRUE(graphic::AssemblePage(desc, s, media, page.Image(), graphic::ThresholdMatrix(mode), out, form));
  return Bytes(out.bytes().begin(), out.bytes().end());
}

TEST(RasterLine, BitPlacementAtThePinOffset) {
  struct Case { uint32_t pin; uint32_t width; std::vector<std::pair<size_t, uint8_t>> bytes; };
  std::vector<std::pair<size_t, uint8_t>> full;
  for (size_t i = 0; i < 162; ++i) full.push_back({i, 0xFF});
  auto fullFrom4 = full;
  fullFrom4[0].second = 0x0F;
  // The head has 1296 dots in 162 bytes, leftmost dot in the top bit. Offset 3 with 10 dots covers
  // dots 3 to 12: five low bits of byte 0 (0x1F) and five high bits of byte 1 (0xF8). Images past
  // the end are cut, so offset 1290 keeps 6 of its 10 dots (0x3F), and an offset of 1296 or more
  // leaves the line blank but still sent.
  const Case cases[] = {
      {0, 8, {{0, 0xFF}}},       {3, 10, {{0, 0x1F}, {1, 0xF8}}}, {12, 1, {{1, 0x08}}},
      {1290, 10, {{161, 0x3F}}}, {1296, 5, {}},                  {5000, 5, {}},
      {0, 1296, full},           {4, 1300, fullFrom4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pin << "/" << c.width);
    RasterSettings s;
    s.AutoCut = 0;
    std::vector<RasterMediaEntry> table = {render_test::Continuous62()};
    table[0].pinOffset = c.pin;
    Grey page = UniformPage(c.width, 1, 0);
    const Bytes data = Assemble(graphic::kLmvr11v, s, table, 0, page);
    // Without auto cut the header is 30 bytes. The line adds three command bytes and 162 data
    // bytes, and the form feed one more, so the dots start at byte 33.
    ASSERT_EQ(data.size(), 30u + 165u + 1u);
    Bytes expected(162, 0);
    for (const auto& [at, v] : c.bytes) expected[at] = v;
    EXPECT_EQ(Hex(Bytes(data.begin() + 30, data.begin() + 33)), "67 00 A2");
    EXPECT_EQ(Hex(Bytes(data.begin() + 33, data.begin() + 195)), Hex(expected));
    EXPECT_EQ(data.back(), 0x0C);
  }
}

TEST(RasterLine, RowsReadRightToLeftColumnsTopToBottom) {
  RasterSettings s;
  s.AutoCut = 0;
  std::vector<RasterMediaEntry> table = {render_test::Continuous62()};
  table[0].pinOffset = 0;
  Grey row = UniformPage(8, 1, 255);
  row.pixels[0] = 0;  // column 0 is the last dot of the line
  Bytes data = Assemble(graphic::kLmvr11v, s, table, 0, row);
  EXPECT_EQ(data[33], 0x01);
  s.dmOrientation = 2;  // against the record's orientation: one line a column
  Grey column = UniformPage(1, 8, 255);
  column.pixels[0] = 0;  // row 0 is the first dot
  data = Assemble(graphic::kLmvr11v, s, table, 0, column);
  EXPECT_EQ(data[33], 0x80);
}

TEST(RasterLine, EmptyLinesByBuild) {
  struct Case { const BuildDescriptor* desc; bool compress; const char* line; };
  const std::string zeros90(180, '0');
  const std::string zeros162(324, '0');
  // A compressed blank line is the single byte 5A. The tape build writes it with the setting off
  // as well, since its rule is to compress in any case; the base build without compression sends
  // all 162 zeros.
  const Case cases[] = {
      {&graphic::kLmvr11v, true, "5a"},
      {&graphic::kLmvr11v, false, nullptr},
      {&graphic::kLmvr46v, true, "5a"},
      {&graphic::kLm72pcv, false, "5a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.desc->name << " " << c.compress);
    RasterSettings s;
    s.compress = c.compress;
    std::vector<RasterMediaEntry> table = {render_test::Continuous62()};
    Grey page = UniformPage(100, 1, 255);
    const Bytes data = Assemble(*c.desc, s, table, 0, page);
    const Bytes header = Header(*c.desc, s, table[0], 1);
    // Compressed pages carry the two bytes 4D 02 between header and lines, which have to be
    // skipped along with the form feed at the end to isolate the line.
    const size_t mode = c.compress || c.desc->compression == graphic::CompressionRule::kAlways ? 2 : 0;
    const Bytes line(data.begin() + header.size() + mode, data.end() - 1);
    EXPECT_EQ(Hex(line), Hex(FromHex(c.line ? c.line : "6700a2" + zeros162)));
  }
  // These two builds send 90-byte lines. The 5a in the expected string is the count 90 here, not
  // the blank-line byte.
  for (const BuildDescriptor* desc : {&graphic::kLmvr46v, &graphic::kLmvr3v}) {
    SCOPED_TRACE(desc->name);
    RasterSettings s;
    std::vector<RasterMediaEntry> table = {render_test::Continuous62()};
    Grey page = UniformPage(100, 1, 255);
    const Bytes data = Assemble(*desc, s, table, 0, page);
    const Bytes header = Header(*desc, s, table[0], 1);
    EXPECT_EQ(Hex(Bytes(data.begin() + header.size(), data.end())), Hex(FromHex("67005a" + zeros90 + "0c")));
  }
}

TEST(RasterLine, TapeLinesAreCentredAndPadded) {
  RasterSettings s;
  s.FeedMarginDots = 57;
  std::vector<RasterMediaEntry> table = {render_test::Continuous62()};
  // 340 dots on a head of 384 leave 22 free on the left. The first dot is therefore bit 6 of byte
  // 2 (0x03), 42 full bytes follow, and the last two dots end byte 45 as 0xC0, which makes 46
  // (0x2E) bytes.
  Grey page = UniformPage(340, 1, 0);
  // kForPass leaves lines plain and omits 4D 02 even on this build, because the later pass adds
  // both.
  const Bytes plain = Assemble(graphic::kLm72pcv, s, table, 0, page, AssemblyForm::kForPass);
  std::string ff84;
  for (int i = 0; i < 42; ++i) ff84 += "ff";
  EXPECT_EQ(Hex(plain), Hex(FromHex("1b694d44 1b694b00 472e00 000003" + ff84 + "c0 0c")));
  // The packed line is filled up to 48 bytes, so a run FF 00 for the two missing zeros follows the
  // image. The count 0A 00 is that of the packed bytes, low byte first, whereas plain lines of the
  // other builds have it in the second count byte.
  const Bytes packed = Assemble(graphic::kLm72pcv, s, table, 0, page);
  EXPECT_EQ(Hex(packed), Hex(FromHex("1b694d44 1b694b00 4d02 470a00 ff00 0003 d7ff 00c0 ff00 0c")));
}

// A tape line holds the zero bytes before the centred image and the image dots, and ends with
// the byte of the last dot, whatever the width: wider images are cut to the head, and a count
// always matches the data it announces. Compressed, every line expands to the whole head.
TEST(RasterLine, TapeLineCountsFollowTheImage) {
  struct Case {
    uint32_t width;
    uint32_t offset;  // first image dot on the head
    uint16_t count;
  };
  const Case kCases[] = {
      {340, 22, 46},   // (391 - 22) div 8
      {384, 0, 48},    // the whole head, nothing to pad
      {298, 43, 43},
      {213, 85, 38},   // odd 384 - W: one dot left of centre
      {369, 7, 47},    // odd, m mod 8 = 7: the formula would announce a byte more than the image
      {500, 0, 48},    // wider than the head: cut to it
      {1, 191, 24},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(graphic::LineDataBytes(graphic::kLm72pcv, c.width), c.count);
    EXPECT_EQ(graphic::LineDotOffset(graphic::kLm72pcv, render_test::Continuous62(), c.width), c.offset);
    RasterSettings s;
    std::vector<RasterMediaEntry> table = {render_test::Continuous62()};
    Grey page = UniformPage(c.width, 1, 0);
    const Bytes plain = Assemble(graphic::kLm72pcv, s, table, 0, page, AssemblyForm::kForPass);
    const Bytes header = Header(graphic::kLm72pcv, s, table[0], 1);
    // The size is checked before the bytes are indexed, so a line that is too short stops the test
    // instead of reading past the vector.
    ASSERT_GE(plain.size(), header.size() + 3 + c.count + 1);
    const size_t at = header.size();
    EXPECT_EQ(plain[at], 0x47);
    EXPECT_EQ(plain[at + 1] | plain[at + 2] << 8, c.count);
    EXPECT_EQ(plain.size(), header.size() + 3 + c.count + 1);
    const uint32_t onHead = std::min<uint32_t>(c.width, 384);
    EXPECT_NE(plain[at + 3 + c.count - 1], 0);  // the last byte holds the last dot
    // The count reaches from dot 0 of the head to the last image dot, rounded up to bytes: (22 +
    // 340 + 7) / 8 = 46. Leaving out the offset would give 43 and cut the right edge.
    EXPECT_EQ((c.offset + onHead + 7) / 8, c.count);
    // The printer reads both forms back to the same dots.
    for (AssemblyForm form : {AssemblyForm::kForPass, AssemblyForm::kFinal}) {
      const Bytes data = Assemble(graphic::kLm72pcv, s, table, 0, page, form);
      printer::DecoderConfig config;
      // The decoder must be told the tape head's 48 bytes; the other builds' tests here run it
      // with its default settings.
      config.lineBytes = 48;
      printer::DecodedStream decoded;
      ASSERT_TRUE(printer::DecodeRasterStream(data, config, decoded)) << decoded.message;
      ASSERT_EQ(decoded.parts.size(), 1u);
      size_t dots = 0;
      // Starts one past the last dot, so a line without dots cannot pass for one that begins on
      // the head.
      uint32_t first = 384;
      for (uint32_t d = 0; d < 384; ++d)
        if (decoded.parts[0].Dot(0, d)) {
          ++dots;
          first = std::min(first, d);
        }
      EXPECT_EQ(dots, onHead);
      EXPECT_EQ(first, c.offset);
    }
  }
}

// The margin class in ESC i M at the preset boundaries, with the auto cut, mirror and media
// class bits set by OR (auto cut and a media class together still give one 0x40).
TEST(PageHeader, TapeMarginClassesAndModeBits) {
  struct Case {
    uint16_t margin;
    uint8_t autoCut, mirror, mediaClass;
    uint8_t mode;
  };
  // The classes change at 113, 170 and 354 dots, so each boundary is tried on both sides; a margin
  // of 0 falls in the lowest class. A media class also suppresses the mirror bit: 354 with mirror
  // and class 2 gives 0x19 | 0x40 = 0x59, not 0xD9.
  const Case kCases[] = {
      {57, 0, 0, 0, 0x04},  {112, 0, 0, 0, 0x04}, {113, 0, 0, 0, 0x08}, {169, 0, 0, 0, 0x08},
      {170, 0, 0, 0, 0x0C}, {353, 0, 0, 0, 0x0C}, {354, 0, 0, 0, 0x19}, {708, 0, 0, 0, 0x19},
      {57, 1, 1, 0, 0xC4},  {57, 1, 0, 0, 0x44},  {113, 0, 1, 0, 0x88}, {170, 1, 1, 1, 0x4C},
      {354, 0, 1, 2, 0x59}, {0, 0, 0, 0, 0x04},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.margin << " cut " << int(c.autoCut) << " mirror " << int(c.mirror)
                                    << " class " << int(c.mediaClass));
    RasterSettings s;
    s.FeedMarginDots = c.margin;
    s.AutoCut = c.autoCut;
    s.Mirror = c.mirror;
    s.MediaClass = c.mediaClass;
    const Bytes h = Header(graphic::kLm72pcv, s, render_test::Continuous62(), 1);
    // Eight bytes are ESC i M and ESC i K with one argument each, so byte 3 is the mode argument.
    ASSERT_EQ(h.size(), 8u);
    EXPECT_EQ(h[3], c.mode);
  }
}

TEST(PageParts, StructureAndPartFlags) {
  for (const bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    RasterSettings s;
    s.compress = compress;
    std::vector<RasterMediaEntry> table = {render_test::Continuous62()};
    // A parts value of 1 yields two printed parts, each with its own header, lines and form feed.
    // Only the part flag in the header tells them apart.
    table[0].parts = 1;
    table[0].words[3] = 20;
    Grey page = UniformPage(20, 3, 255);
    const Bytes data = Assemble(graphic::kLmvr11v, s, table, 0, page);
    printer::DecodedStream decoded;
    ASSERT_TRUE(printer::DecodeRasterStream(data, {}, decoded)) << decoded.message;
    ASSERT_EQ(decoded.parts.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(decoded.parts[k].header.partFlag, k);
      EXPECT_EQ(decoded.parts[k].lines, 3u);
      EXPECT_EQ(decoded.parts[k].header.lineCount, 3u);
      EXPECT_TRUE(decoded.parts[k].endedByFormFeed);
    }
    if (compress) {
      // header, M 02, Z Z Z, 0C, header, M 02, Z Z Z, 0C
      ASSERT_EQ(data.size(), 2u * (34 + 2 + 3 + 1));
      EXPECT_EQ(Hex(Bytes(data.begin() + 34, data.begin() + 40)), "4D 02 5A 5A 5A 0C");
      EXPECT_EQ(Hex(Bytes(data.begin() + 74, data.begin() + 80)), "4D 02 5A 5A 5A 0C");
    } else {
      const size_t part = 34 + 3 * 165 + 1;
      // The two extra bytes are 4D 00, sent after the second header but not the first when
      // compression is off. Code that steps from part to part cannot assume equal lengths.
      ASSERT_EQ(data.size(), 2 * part + 2);
      EXPECT_EQ(data[34], 0x67);  // no "M" in the first part
      EXPECT_EQ(Hex(Bytes(data.begin() + part + 34, data.begin() + part + 36)), "4D 00");
    }
  }
}

TEST(PageParts, SplitShiftBeyondTheRowReadsWhite) {
  RasterSettings s;
  s.AutoCut = 0;
  std::vector<RasterMediaEntry> table = {render_test::Continuous62()};
  table[0].parts = 1;
  // With no pin offset a part's dots start at head dot 0, so the decoded dots can be checked
  // directly.
  table[0].pinOffset = 0;
  table[0].words[3] = 300;  // parts 150 columns apart on a 100-column page
  Grey page = UniformPage(100, 2, 0);
  const Bytes data = Assemble(graphic::kLmvr11v, s, table, 0, page);
  printer::DecodedStream decoded;
  ASSERT_TRUE(printer::DecodeRasterStream(data, {}, decoded)) << decoded.message;
  ASSERT_EQ(decoded.parts.size(), 2u);
  for (uint32_t d = 0; d < 50; ++d) EXPECT_TRUE(decoded.parts[0].Dot(1, d));
  // The second part begins 150 columns in, beyond the 100-column page. It must still be sent with
  // both lines, all 2 * 162 bytes zero, and must not pick up pixels of the next row.
  EXPECT_EQ(decoded.parts[1].dots, Bytes(2 * 162, 0));
}

TEST(CompressionPass, MatchesLinesCompressedWhileBuilt) {
  std::mt19937 rng(5);
  for (const BuildDescriptor* desc : {&graphic::kLmvr11v, &graphic::kLm72pcv, &graphic::kLmvr46v}) {
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(testing::Message() << desc->name << " " << round);
      RasterSettings s;
      s.compress = true;
      // The round number steps through both orientations, 0 to 2 extra parts and all four halftone
      // modes, so the pass meets different header positions and line lengths.
      s.dmOrientation = round % 2 ? 2 : 1;
      std::vector<RasterMediaEntry> table = {render_test::Continuous62()};
      table[0].parts = static_cast<uint8_t>(round % 3);
      table[0].pinOffset = static_cast<uint32_t>(rng() % 40);
      Grey page = render_test::RandomPage(rng, 20 + rng() % 60, 10 + rng() % 50);
      const Bytes direct = Assemble(*desc, s, table, 0, page, AssemblyForm::kFinal, static_cast<uint8_t>(round % 4));
      // Same page and settings as the direct build, but with plain lines; the pass must turn them
      // into the same bytes, including the 4D 02 after each header.
      Bytes staged = Assemble(*desc, s, table, 0, page, AssemblyForm::kForPass, static_cast<uint8_t>(round % 4));
      const size_t headerLength = Header(*desc, s, table[0], 1).size();
      const size_t used = staged.size();
      // The pass works in place and its result may be longer than the plain lines, so the buffer
      // needs spare room. The used length is kept apart from the capacity because the call needs
      // both.
      staged.resize(std::max(used, direct.size()) + 256);
      const size_t total = graphic::CompressRasterLines(*desc, staged.data(), headerLength, used, staged.size());
      // Zero is the failure value and must be ruled out before the vector is resized to it.
      ASSERT_NE(total, 0u);
      staged.resize(total);
      EXPECT_EQ(Hex(staged), Hex(direct));
    }
  }
}

TEST(CompressionPass, HeaderBytesThatLookLikeALine) {
  // 103 lines (0x67), a 103 mm label (z3 0x67) and a margin of 0x67 dots.
  RasterSettings s;
  s.compress = true;
  s.FeedMarginDots = 0x67;
  std::vector<RasterMediaEntry> table = {render_test::Continuous62()};
  table[0].words[0] = 1030;
  // The second part matters here: its header lies in the middle of the data, where the pass has to
  // step over it by its structure. Searching for 0x67 would take the width, line count or margin
  // for the start of a line.
  table[0].parts = 1;
  table[0].words[3] = 40;
  std::mt19937 rng(3);
  Grey page = render_test::RandomPage(rng, 40, 103);
  const Bytes direct = Assemble(graphic::kLmvr11v, s, table, 0, page);
  Bytes staged = Assemble(graphic::kLmvr11v, s, table, 0, page, AssemblyForm::kForPass);
  const size_t used = staged.size();
  staged.resize(used * 2);
  // 34 is the length of the first header with auto cut; the pass starts behind it.
  const size_t total = graphic::CompressRasterLines(graphic::kLmvr11v, staged.data(), 34, used, staged.size());
  ASSERT_NE(total, 0u);
  staged.resize(total);
  EXPECT_EQ(Hex(staged), Hex(direct));
  // These are the flags, the media type, the width 0x67, the length 0 and the line count 0x67 in
  // four bytes.
  EXPECT_EQ(Hex(Bytes(direct.begin() + 7, direct.begin() + 15)), "86 0A 67 00 67 00 00 00");
  printer::DecodedStream decoded;
  ASSERT_TRUE(printer::DecodeRasterStream(direct, {}, decoded)) << decoded.message;
  ASSERT_EQ(decoded.parts.size(), 2u);
  // A second header damaged by the pass would show up as a wrong count or margin when decoded.
  EXPECT_EQ(decoded.parts[1].header.lineCount, 103u);
  EXPECT_EQ(decoded.parts[1].header.marginDots, 0x67);
}

TEST(CompressionPass, FailsCleanly) {
  RasterSettings s;
  std::vector<RasterMediaEntry> table = {render_test::Continuous62()};
  table[0].pinOffset = 0;
  s.compress = true;
  // Noise across the whole head: every line grows when encoded.
  std::mt19937 rng(9);
  // 1296 columns with no pin offset fill the 162 bytes exactly, so no blank edge is left that
  // could shrink.
  Grey page = UniformPage(1296, 20, 0);
  for (auto& v : page.pixels) v = static_cast<uint8_t>(rng());
  const Bytes staged = Assemble(graphic::kLmvr11v, s, table, 0, page, AssemblyForm::kForPass);
  struct Case { const char* name; Bytes data; size_t start; size_t capacity; };
  Bytes garbage = staged;
  // The first line takes 165 bytes after the 34-byte header. The pass therefore gets through one
  // good line before it meets the bad byte.
  garbage[34 + 165] = 0x33;  // where the second line begins
  // Since the lines grow, a capacity equal to the used length is too small for the result. The cut
  // line announces 162 bytes, but only 63 follow its three command bytes within the 100.
  const Case cases[] = {
      {"capacity below the used length", staged, 34, staged.size() - 1},
      {"result does not fit", staged, 34, staged.size()},
      {"start past the end", staged, staged.size() + 1, staged.size() * 2},
      {"a byte that starts no command", garbage, 34, garbage.size() * 2},
      {"a line cut short", Bytes(staged.begin(), staged.begin() + 100), 34, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer = c.data;
    // The real buffer is at least as large as the data even when a smaller capacity is passed in,
    // so the comparison afterwards covers all of it.
    buffer.resize(std::max(c.capacity, buffer.size()));
    const Bytes before = buffer;
    EXPECT_EQ(graphic::CompressRasterLines(graphic::kLmvr11v, buffer.data(), c.start, c.data.size(), c.capacity), 0u);
    // A refusal must come before anything is written; the caller then still holds the complete
    // plain lines.
    EXPECT_EQ(buffer, before);
  }
}

TEST(PageBuffer, WorstCaseByBuild) {
  Grey page = UniformPage(100, 40, 255);
  struct Case { const BuildDescriptor* desc; bool columnWise; uint32_t parts; bool compress; size_t bytes; };
  // The 58 bytes of the page record count once, the rest once for each part: the first case is 58
  // + 2 * (41 * 170 + 256) = 14510. The base build allows one line more than the layout's 40; the
  // others use the exact count, which for the column-wise tape page is its width of 100.
  const Case cases[] = {
      {&graphic::kLmvr11v, false, 2, true, 58 + 2 * (41 * 170 + 256)},
      {&graphic::kLmvr11v, false, 1, false, 58 + 41 * 167 + 256},
      {&graphic::kLmvr46v, false, 1, true, 58 + 40 * 97 + 256},
      {&graphic::kLmvr3v, false, 2, false, 58 + 2 * (40 * 95 + 351)},
      {&graphic::kLm72pcv, true, 1, true, 58 + 100 * 55 + 311},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc->name);
    graphic::PageLayout layout;
    layout.columnWise = c.columnWise;
    layout.parts = c.parts;
    layout.lines = c.columnWise ? 100 : 40;
    EXPECT_EQ(graphic::WorstCasePageBytes(*c.desc, layout, page.Image(), c.compress), c.bytes);
  }
  PageBuffer buffer;
  ASSERT_TRUE(buffer.Reserve(4));
  EXPECT_TRUE(buffer.Put(1));
  // One of four bytes is taken, so four more do not fit. The request is refused as a whole rather
  // than cut to the three that are left.
  EXPECT_EQ(buffer.Extend(4), nullptr);
  EXPECT_TRUE(buffer.overflowed());
  // A single byte would still fit, but the failure is kept, so a page with a gap cannot pass as
  // complete. Clear removes the failure and keeps the reservation usable.
  EXPECT_FALSE(buffer.Put(2));  // stays failed until cleared
  buffer.Clear();
  EXPECT_TRUE(buffer.Put(2));
}

}  // namespace

// Page headers, line form, compression, thinning, reduction, the tone curve, special-media
// doubling and the two output modes, byte for byte.
#include "lm74_raster.h"

#include <gtest/gtest.h>

#include <cstring>

#include "lm74_raster_decoder.h"
#include "lm74_test_support.h"
#include "lm74_tone_t720.h"

namespace {

using lm74::Devmode;
using lm74_test::Bytes;
using lm74_test::Defaults;
using lm74_test::Hex;

// A page of a tape: stride = the image width, every pixel white except the black rows given.
struct Page {
  // The pixel buffer is owned here and Image() only points into it, so the Page has to outlive the
  // image and the vector must not be resized meanwhile.
  uint32_t width, height;
  std::vector<uint8_t> pixels;
  graphic::PageImage Image() { return {pixels.data(), width, height, width}; }
};
// The size is multiplied as size_t so that a large page does not wrap at 32 bits.
Page White(uint32_t width, uint32_t height) { return {width, height, std::vector<uint8_t>(size_t{width} * height, 255)}; }

// Mode 1 thresholds the pixels and needs no diffusion state, so black and white input reaches the
// output unchanged and the expected bytes can be worked out by hand.
Devmode Tape(int16_t paperSize) {
  Devmode dm = Defaults();
  dm.Public.dmPaperSize = paperSize;
  dm.Private.HalftoneMode = 1;
  return dm;
}

// Kind 1 is iron-on and kind 2 is stamp. Both resolutions go to 180 together, the setting the
// special-media cases below rely on.
Devmode Special(int16_t paperSize, uint8_t kind) {
  Devmode dm = Tape(paperSize);
  dm.Private.SpecialMedia = 1;
  dm.Private.SpecialKind = kind;
  dm.Public.dmYResolution = 180;
  dm.Public.dmPrintQuality = 180;
  return dm;
}

// Looks the medium up the way the settings code does, group first and then the row within it. The
// user paper number is required by the call but not used here.
lm74::MediaEntry Selected(const Devmode& dm) {
  int32_t user = -1;
  return lm74::GetMediaEntry(dm.Private.MediaGroup, lm74::FindMediaIndex(dm, user));
}

// Returns just the bytes written, so a header of the wrong length fails the comparison as well.
Bytes Header(const Devmode& dm) {
  uint8_t out[lm74::kMaxPageHeader];
  const size_t n = lm74::BuildPageHeader(out, dm, Selected(dm));
  return Bytes(out, out + n);
}

// The header is a chain of ESC i commands. In the 1B 69 63 block the third value is the tape width
// in mm (18 is 24), and 1B 69 64 ends it with the feed margin in dots, low byte first: 1C 00 is
// 28, 62 01 is 354.
TEST(Lm74PageHeader, TableOfSettings) {
  struct Case { const char* name; Devmode dm; const char* header; };
  std::vector<Case> cases;
  cases.push_back({"24 mm defaults", Tape(261),
                   "1B 69 63 84 00 18 00 00 1B 69 61 01 1B 69 4D 00 1B 69 4B 0C 1B 69 64 1C 00"});
  {
    Devmode d = Tape(261);
    // Option 0 replaces the default 28 dots by 14 (0E) at 360 dpi.
    d.Private.FeedMarginOption = 0;
    cases.push_back({"margin option 0", d, "1B 69 63 84 00 18 00 00 1B 69 61 01 1B 69 4D 00 1B 69 4B 0C 1B 69 64 0E 00"});
  }
  {
    Devmode d = Tape(261);
    // Without the monitor the header starts with the reset 1B 40 and is two bytes longer; the rest
    // is unchanged.
    d.Private.MonitorEnable = 0;
    cases.push_back({"plain mode adds ESC @", d,
                     "1B 40 1B 69 63 84 00 18 00 00 1B 69 61 01 1B 69 4D 00 1B 69 4B 0C 1B 69 64 1C 00"});
  }
  {
    Devmode d = Tape(261);
    d.Public.dmYResolution = 720;
    d.Private.HalftoneMode = 3;
    cases.push_back({"720 dpi", d, "1B 69 63 86 09 18 00 01 1B 69 61 01 1B 69 4D 00 1B 69 4B 4C 1B 69 64 1C 00"});
  }
  {
    Devmode d = Tape(261);
    d.Public.dmYResolution = 720;
    // At 720 dpi option 0 gives 28 dots, the same length on the tape as 14 dots at 360 dpi.
    d.Private.FeedMarginOption = 0;
    cases.push_back({"720 dpi, threshold mode, margin option 0", d,
                     "1B 69 63 86 09 18 00 00 1B 69 61 01 1B 69 4D 00 1B 69 4B 4C 1B 69 64 1C 00"});
  }
  {
    Devmode d = Special(260, 1);
    // Iron-on doubles the stored margin: 14 becomes 1C (28). The iron-on cases that keep the
    // default 28 end in 38 (56).
    d.Private.FeedMarginDots = 14;
    cases.push_back({"iron-on 260", d, "1B 69 63 86 02 12 00 00 1B 69 61 01 1B 69 4D 40 1B 69 4B 08 1B 69 64 1C 00"});
  }
  {
    Devmode d = Special(307, 1);
    // This medium already carries the cut bit 0x40 in its mode byte 60. The bit has to be set, not
    // added: 60 + 40 would give A0, which has the mirror bit 0x80 and no cut bit.
    d.Private.AutoCut = 1;
    cases.push_back({"iron-on 307 with auto cut: the cut bit once", d,
                     "1B 69 63 86 05 0C 00 00 1B 69 61 01 1B 69 4D 60 1B 69 4B 08 1B 69 64 38 00"});
  }
  cases.push_back({"stamp 267", Special(267, 2),
                   "1B 69 63 86 05 0C 00 00 1B 69 61 01 1B 69 4D 60 1B 69 4B 08 1B 69 64 62 01"});
  cases.push_back({"stamp 268", Special(268, 2),
                   "1B 69 63 86 05 12 00 00 1B 69 61 01 1B 69 4D 60 1B 69 4B 08 1B 69 64 62 01"});
  {
    Devmode d = Tape(261);
    // Mirror (80) and cut (40) share the 1B 69 4D byte and give C0. In the 1B 69 4B byte the
    // default 0C loses bits 2 and 3 and gains bit 5, which leaves 20.
    d.Private.Mirror = 1;
    d.Private.AutoCut = 1;
    d.Private.ExpandBit2Option = 0;
    d.Private.ExpandBit3Off = 1;
    d.Private.ExpandBit5Option = 1;
    cases.push_back({"mirror, cut and expanded bits", d,
                     "1B 69 63 84 00 18 00 00 1B 69 61 01 1B 69 4D C0 1B 69 4B 20 1B 69 64 1C 00"});
  }
  {
    Devmode d = Special(260, 1);
    // The mode byte stays 40, where a tape with mirror and cut has C0.
    d.Private.Mirror = 1;
    cases.push_back({"no mirror bit for special media", d,
                     "1B 69 63 86 02 12 00 00 1B 69 61 01 1B 69 4D 40 1B 69 4B 08 1B 69 64 38 00"});
  }
  // For a medium laid over several tapes the header holds the width of one tape, here 0C (12 mm),
  // since that is what is loaded in the printer.
  cases.push_back({"12 mm over 3 tapes", Tape(285),
                   "1B 69 63 84 00 0C 00 00 1B 69 61 01 1B 69 4D 00 1B 69 4B 0C 1B 69 64 1C 00"});
  cases.push_back({"12 mm over 2 tapes", Tape(279),
                   "1B 69 63 84 00 0C 00 00 1B 69 61 01 1B 69 4D 00 1B 69 4B 0C 1B 69 64 1C 00"});
  cases.push_back({"6 mm over 4 tapes", Tape(289),
                   "1B 69 63 84 00 06 00 00 1B 69 61 01 1B 69 4D 00 1B 69 4B 0C 1B 69 64 1C 00"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(Header(c.dm)), c.header);
  }
  // The header takes 25 bytes, so 24 is one too few. The builder must return 0 rather than leave a
  // cut-off command behind.
  uint8_t shortBuffer[24];
  EXPECT_EQ(lm74::BuildPageHeader(shortBuffer, Tape(261), Selected(Tape(261))), 0u);
}

// The dots are centred on the 384-dot head: 64 dots leave (384 - 64) / 2 = 160 in front, and 160 +
// 64 = 224 dots fill 28 bytes. For 106 dots the lead is 139, and 245 dots round up to 31 bytes. A
// width above the head is cut to 384, so the lead cannot go negative.
TEST(Lm74Line, GeometryOfTheHead) {
  struct Case { uint32_t dots, lead, bytes; };
  for (const Case c : {Case{384, 0, 48}, Case{64, 160, 28}, Case{106, 139, 31}, Case{383, 0, 48}, Case{1, 191, 25},
                       Case{5000, 0, 48}}) {
    SCOPED_TRACE(c.dots);
    const lm74::LineGeometry g = lm74::GetLineGeometry(c.dots);
    EXPECT_EQ(g.lead, c.lead);
    EXPECT_EQ(g.bytes, c.bytes);
    EXPECT_LE(g.dots, lm74::kHeadDots);
  }
}

// Input lines are 47, a 16-bit byte count and the data. Packed lines carry the packed length
// instead and always unpack to 48 bytes. The packing is PackBits: FE AA repeats AA three times, 02
// announces three literal bytes, and D4 00 adds the 45 zero bytes missing from a 3-byte line.
TEST(Lm74Compression, ExactEncodings) {
  struct Case { const char* name; Bytes plain; const char* packed; };
  const Case kCases[] = {
      {"run", {0x47, 3, 0, 0xAA, 0xAA, 0xAA}, "4D 02 47 04 00 FE AA D4 00"},
      {"literal longer than the line: one literal block", {0x47, 3, 0, 0x01, 0x01, 0x02}, "4D 02 47 06 00 02 01 01 02 D4 00"},
      {"one byte", {0x47, 1, 0, 0x7F}, "4D 02 47 04 00 00 7F D2 00"},
      {"empty line and part end copied", {0x5A, 0x0C}, "4D 02 5A 0C"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The buffer is sized for the worst case first and cut to the returned length afterwards.
    Bytes out(lm74::CompressBound(c.plain.size()));
    const size_t n = lm74::CompressRasterLines(c.plain, 0, out);
    out.resize(n);
    EXPECT_EQ(Hex(out), c.packed);
  }
  // F = 1: the fill is the literal 00 00; a full line has no fill.
  Bytes l47 = {0x47, 47, 0};
  l47.resize(3 + 47, 0x00);
  Bytes out(lm74::CompressBound(l47.size()));
  out.resize(lm74::CompressRasterLines(l47, 0, out));
  // D2 00 stands for the 47 data bytes. The one missing byte cannot be a run, so it follows as the
  // literal 00 00, and the packed length is 4.
  EXPECT_EQ(Hex(out), "4D 02 47 04 00 D2 00 00 00");
  Bytes l48 = {0x47, 48, 0};
  l48.resize(3 + 48, 0x55);
  out.assign(lm74::CompressBound(l48.size()), 0);
  out.resize(lm74::CompressRasterLines(l48, 0, out));
  // D1 repeats 55 for 48 bytes, which fills the head and leaves nothing to add.
  EXPECT_EQ(Hex(out), "4D 02 47 02 00 D1 55");
  // Lines that run past the data or past the head are refused, never read beyond.
  for (const Bytes& bad : {Bytes{0x47, 5, 0, 1, 2}, Bytes{0x47, 1}, Bytes{0x47, 49, 0}}) {
    // The extra 200 bytes rule out a lack of room as the reason for the 0.
    Bytes o(lm74::CompressBound(bad.size()) + 200);
    EXPECT_EQ(lm74::CompressRasterLines(bad, 0, o), 0u);
  }
}

// Lines are counted from 0, and an odd line between two even ones loses the dots that both
// neighbours have: line AND NOT (previous AND next). With F0 before and 30 after, FF becomes CF.
// Even lines stay as they are, so the result does not depend on lines thinned earlier.
TEST(Lm74Thinning, HandBuiltLines) {
  // Builds one raster line. The count's high byte is fixed at 0, which is enough for these short
  // lines.
  auto G = [](std::initializer_list<uint8_t> d) {
    Bytes b{0x47, static_cast<uint8_t>(d.size()), 0};
    b.insert(b.end(), d);
    return b;
  };
  // Puts lines and single-byte codes together into one stream, in the order given.
  auto Join = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  struct Case { const char* name; Bytes in; Bytes out; };
  const Case kCases[] = {
      {"triple", Join({G({0xFF, 0x0F}), G({0xFF, 0xFF}), G({0xF0, 0xFF})}),
       Join({G({0xFF, 0x0F}), G({0x0F, 0xF0}), G({0xF0, 0xFF})})},
      {"a Z breaks the chain", Join({G({0xFF}), Bytes{0x5A}, G({0xFF})}), Join({G({0xFF}), Bytes{0x5A}, G({0xFF})})},
      {"a Z counts: the next even line starts a chain", Join({G({0xFF}), Bytes{0x5A}, G({0xF0}), G({0xFF}), G({0x30})}),
       Join({G({0xFF}), Bytes{0x5A}, G({0xF0}), G({0xCF}), G({0x30})})},
      {"odd line first after a Z is not thinned", Join({Bytes{0x5A}, G({0xFF}), G({0xFF}), G({0xFF})}),
       Join({Bytes{0x5A}, G({0xFF}), G({0xFF}), G({0xFF})})},
      {"0C resets to even", Join({G({0xFF}), Bytes{0x0C}, G({0x81}), G({0xFF}), G({0x01})}),
       Join({G({0xFF}), Bytes{0x0C}, G({0x81}), G({0xFE}), G({0x01})})},
      {"long chain", Join({G({0x0F}), G({0xFF}), G({0x0F}), G({0xFF}), G({0x03})}),
       Join({G({0x0F}), G({0xF0}), G({0x0F}), G({0xFC}), G({0x03})})},
      {"counts differ: only the shortest", Join({G({0xFF}), G({0xFF, 0xFF, 0xFF}), G({0xFF, 0xFF})}),
       Join({G({0xFF}), G({0x00, 0xFF, 0xFF}), G({0xFF, 0xFF})})},
      {"truncated line ends the walk", Join({G({0xFF}), G({0xFF}), Bytes{0x47, 9, 0, 0xFF}}),
       Join({G({0xFF}), G({0xFF}), Bytes{0x47, 9, 0, 0xFF}})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Thinning works in place and keeps the length, so it runs on a copy and the table stays
    // intact.
    Bytes data = c.in;
    lm74::ThinRasterLines(data);
    EXPECT_EQ(Hex(data), Hex(c.out));
  }
}

// Each pair of pixels becomes one. The first is taken until a darker second one moves the
// selector: (200, 100) gives 100, and the selector then stays, so (50, 200) gives 200. It is not
// reset at a row's end, which is why (0, 255) gives 255 after such a row but 0 on a fresh page.
TEST(Lm74Reduction, SelectorCarriesAcrossRows) {
  struct Case { const char* name; uint32_t stride; Bytes in; Bytes out; };
  const Case kCases[] = {
      {"dark second pixel selects it", 4, {200, 100, 50, 200, 255, 10, 255, 255}, {100, 200, 10, 255}},
      {"carry from the row before", 2, {255, 0, 0, 255}, {0, 255}},
      {"fresh row keeps the first", 2, {0, 255}, {0}},
      {"odd stride drops the last pixel", 3, {10, 20, 30, 40, 50, 60}, {10, 40}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes p = c.in;
    const size_t rows = p.size() / c.stride;
    const size_t half = lm74::ReducePage(p.data(), c.stride, static_cast<uint32_t>(rows));
    EXPECT_EQ(half, c.stride / 2);
    // The reduced rows lie packed at the front of the same buffer, half a stride apart; what
    // follows them is left over from the input.
    p.resize(half * rows);
    EXPECT_EQ(Hex(p), Hex(c.out));
  }
}

TEST(Lm74ToneCurve, TableReadsBack) {
  EXPECT_EQ(lm74::kToneT720[0], 0);
  EXPECT_EQ(lm74::kToneT720[1], 8);
  EXPECT_EQ(lm74::kToneT720[31], 133);
  EXPECT_EQ(lm74::kToneT720[128], 187);
  EXPECT_EQ(lm74::kToneT720[255], 255);
  // The curve must not fall anywhere, or a lighter input could print darker than its neighbour. It
  // starts at 1 because each entry is compared with the one before.
  for (size_t i = 1; i < 256; ++i) EXPECT_LE(lm74::kToneT720[i - 1], lm74::kToneT720[i]);
}

class RecordingSink : public graphic::ByteSink {
 public:
  // One entry for each successful write, so the tests can check how the output is split and not
  // just its bytes.
  std::vector<Bytes> writes;
  // Counted from 0; -1 matches no call, so by default nothing fails.
  int failAt = -1;  // the write that fails
  int calls = 0;
  bool Write(const uint8_t* data, size_t length) override {
    // The call is counted before the failure returns, so calls includes the failed write while
    // writes does not.
    if (calls++ == failAt) return false;
    writes.emplace_back(data, data + length);
    return true;
  }
};

bool NeverCancelled(void*) { return false; }
bool AlwaysCancelled(void*) { return true; }

// Runs the page through to the finished record without a spooler. A failed build is reported but
// does not stop the test, and the record is returned as it is.
lm74::PageRecord Build(const Devmode& dm, Page& page, bool rotated = false) {
  lm74::RenderInput in;
  in.devmode = &dm;
  lm74::PageRecord record;
  EXPECT_TRUE(lm74::BuildPageRecord(in, page.Image(), rotated, record));
  return record;
}

TEST(Lm74PageRecord, LinesOfA6mmTape) {
  Devmode dm = Tape(257);
  Page page = White(64, 3);
  std::fill_n(page.pixels.begin() + 64, 64, 0);  // the middle row black
  lm74::PageRecord record = Build(dm, page);
  const Bytes data(record.PageData().begin(), record.PageData().end());
  // Header, "M" 02, Z, the black line (20 zero bytes, 8 x FF, the fill ED 00), Z, 0C.
  const Bytes tail(data.begin() + 25, data.end());
  // The 64 dots start at dot 160, which is byte 20. ED repeats the next byte 20 times and F9
  // repeats it 8 times, so 20 + 8 + 20 gives the 48 bytes of the head. The packed length is 6.
  EXPECT_EQ(Hex(tail), "4D 02 5A 47 06 00 ED 00 F9 FF ED 00 5A 0C");
}

TEST(Lm74PageRecord, FullHeadLine) {
  Devmode dm = Tape(262);
  Page page = White(384, 1);
  std::fill(page.pixels.begin(), page.pixels.end(), 0);
  lm74::PageRecord record = Build(dm, page);
  const Bytes data(record.PageData().begin(), record.PageData().end());
  // 384 black dots are 48 bytes of FF, one run with no lead and no fill.
  EXPECT_EQ(Hex({data.data() + 25, data.size() - 25}), "4D 02 47 02 00 D1 FF 0C");
}

// The transfer header is 58 bytes (3A) in front of the page data: header size, total length,
// settings with the copy count 3 as 16 bits, the UTF-16 name from offset 16 and the medium's name
// id at 48.
TEST(Lm74PageRecord, TransferPageHeader) {
  Devmode dm = Tape(261);
  dm.Public.dmCopies = 3;
  dm.Private.InchUnits = 1;
  dm.Private.Collate = 1;
  dm.Private.PageOrderFlag = 1;
  Page page = White(320, 2);
  lm74::PageRecord record = Build(dm, page);
  const Bytes h(record.bytes.get(), record.bytes.get() + 58);
  Bytes want = {0x3A, 0, 0, 0};
  const uint32_t len = static_cast<uint32_t>(record.length);
  // The upper two length bytes are written as 0, which holds only while the record stays below
  // 65536 bytes.
  want.insert(want.end(), {static_cast<uint8_t>(len), static_cast<uint8_t>(len >> 8), 0, 0});
  want.insert(want.end(), {0x05, 0x01, 1, 1, 3, 0, 1, 1});
  for (char c : std::string("lm74r.dll")) want.insert(want.end(), {static_cast<uint8_t>(c), 0});
  // The name field is zero-filled up to offset 48, whatever the length of the name.
  want.resize(48, 0);
  want.insert(want.end(), {0xEE, 0x07, 0, 0, 0, 0, 0, 0x18, 0x00, 0x00});  // inch name 2030
  EXPECT_EQ(Hex(h), Hex(want));
  // Metric name for metric units.
  dm.Private.InchUnits = 0;
  lm74::PageRecord metric = Build(dm, page);
  // The unit setting changes the id only, from 07EE (2030) to 07D5 (2005); the medium is the same.
  EXPECT_EQ(metric.bytes[48], 0xD5);  // 2005
  EXPECT_EQ(metric.bytes[49], 0x07);
}

TEST(Lm74PageRecord, ThreePartsOneHeader) {
  Devmode dm = Tape(285);  // 12 mm over three tapes: image 510 dots, S = 170
  Page page = White(510, 2);
  // Only the first row is black, so each of the three parts must hold one printed and one empty
  // line.
  for (uint32_t x = 0; x < 510; ++x) page.pixels[x] = 0;
  lm74::PageRecord record = Build(dm, page);
  printer::Lm74Stream s;
  ASSERT_TRUE(printer::DecodeLm74Stream(record.Record(), s)) << s.message;
  ASSERT_EQ(s.headers.size(), 1u);
  ASSERT_EQ(s.parts.size(), 3u);
  EXPECT_EQ(s.headers[0].printInfo[2], 12);
  for (const auto& part : s.parts) {
    EXPECT_EQ(part.lines, 2u);
    EXPECT_EQ(part.emptyLines, 1u);
  }
}

TEST(Lm74PageRecord, SmallCharacterPartsComeFromTheReducedPage) {
  // Small characters at 720: the page is 720-dpi wide and halved before the parts are cut, so
  // the step between parts is half the medium's image width too.
  struct Case { const char* name; int16_t paper; uint32_t width, parts, dotsPerPart; };
  // dotsPerPart is half the width divided by the parts: 1020 / 2 / 3 = 170 and 672 / 2 / 4 = 84.
  const Case kCases[] = {
      {"36 mm over 2 tapes", 282, 1536, 2, 384},
      {"12 mm over 3 tapes", 285, 1020, 3, 170},
      {"6 mm over 4 tapes", 289, 672, 4, 84},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Devmode dm = Tape(c.paper);
    dm.Public.dmYResolution = 720;
    dm.Private.SmallChar = 1;
    dm.Private.MediaGroup = 1;
    // Checks the medium first: if the table's image width differed from the page, the counts below
    // would mean nothing.
    ASSERT_EQ(static_cast<uint32_t>(Selected(dm).imageWidthDots), c.width);
    Page page = White(c.width, 1);
    std::fill(page.pixels.begin(), page.pixels.end(), 0);
    lm74::PageRecord record = Build(dm, page);
    printer::Lm74Stream s;
    ASSERT_TRUE(printer::DecodeLm74Stream(record.Record(), s)) << s.message;
    ASSERT_EQ(s.parts.size(), c.parts);
    // Each part is centred on the head by itself: 84 dots start at (384 - 84) / 2 = 150.
    const uint32_t lead = (lm74::kHeadDots - c.dotsPerPart) / 2;
    for (size_t k = 0; k < s.parts.size(); ++k) {
      SCOPED_TRACE(k);
      const auto& part = s.parts[k];
      ASSERT_EQ(part.lines, 1u);
      EXPECT_EQ(part.emptyLines, 0u);
      uint32_t dots = 0;
      // The count and the two end dots work together: a part cut at the wrong step would run off
      // the black page or leave one end white.
      for (uint32_t d = 0; d < lm74::kHeadDots; ++d) dots += part.Dot(0, d) ? 1 : 0;
      EXPECT_EQ(dots, c.dotsPerPart);
      EXPECT_TRUE(part.Dot(0, lead));
      EXPECT_TRUE(part.Dot(0, lead + c.dotsPerPart - 1));
    }
  }
}

TEST(Lm74PageRecord, SpecialMediaDoubling) {
  struct Case { const char* name; int16_t paper; uint8_t kind; const char* tail; };
  // Iron-on 260, 117 dots: W = 234, M = 75, n = 40 (9 zero bytes, the first dot at bit 3).
  const Case kCases[] = {
      {"260: both positions, every line twice", 260, 1, nullptr},
      {"307: first position only, line then Z", 307, 1, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Devmode dm = Special(c.paper, c.kind);
    Page page = White(117, 2);
    // With lines running right to left, the last pixel of the row lands on the first printed dot,
    // 75.
    page.pixels[116] = 0;  // the first pixel of the line (lines run right to left)
    lm74::PageRecord record = Build(dm, page);
    printer::Lm74Stream s;
    ASSERT_TRUE(printer::DecodeLm74Stream(record.Record(), s)) << s.message;
    ASSERT_EQ(s.parts.size(), 1u);
    const auto& part = s.parts[0];
    // Paper 260 prints each pixel as two dots on two lines. Paper 307 prints one dot and puts an
    // empty line where the second would be, so both give four lines, but 307 has three empty ones
    // instead of two.
    ASSERT_EQ(part.lines, 4u);  // two rows, each doubled
    EXPECT_TRUE(part.Dot(0, 75));
    EXPECT_EQ(part.Dot(0, 76), c.paper == 260);
    EXPECT_EQ(part.Dot(1, 75), c.paper == 260);  // the duplicate, or a Z
    EXPECT_EQ(part.emptyLines, c.paper == 260 ? 2u : 3u);  // the blank row is Z Z
  }
}

TEST(Lm74Output, ModesAndCopies) {
  Page page = White(320, 2);
  std::fill_n(page.pixels.begin(), 320, 0);
  {
    Devmode dm = Tape(261);
    dm.Public.dmCopies = 3;
    lm74::PageRecord record = Build(dm, page);
    RecordingSink sink;
    lm74::SpoolWriter spool(sink);
    EXPECT_TRUE(lm74::WritePageOutput(spool, dm, record));
    // With the monitor on, the record goes out in one write whatever the copies, because the count
    // travels in its header.
    ASSERT_EQ(sink.writes.size(), 1u);
    EXPECT_EQ(sink.writes[0].size(), record.length);
    EXPECT_EQ(sink.writes[0][0], 0x3A);
  }
  {
    Devmode dm = Tape(261);
    dm.Public.dmCopies = 2;
    dm.Private.MonitorEnable = 0;
    lm74::PageRecord record = Build(dm, page);
    const Bytes data(record.PageData().begin(), record.PageData().end());
    RecordingSink sink;
    lm74::SpoolWriter spool(sink);
    EXPECT_TRUE(lm74::WritePageOutput(spool, dm, record));
    ASSERT_EQ(sink.writes.size(), 2u);
    EXPECT_EQ(Hex(sink.writes[0]), Hex(data));
    EXPECT_EQ(sink.writes[0].back(), 0x0C);
    // In plain mode each copy is written separately. The last one goes without its 0C, as the
    // job's end code closes that page.
    EXPECT_EQ(Hex(sink.writes[1]), Hex({data.data(), data.size() - 1}));
    for (const Bytes& w : sink.writes) EXPECT_EQ(Hex({w.data(), 2}), "1B 40");
    // The plain stream with the job's end reads back as two copies.
    Bytes stream = sink.writes[0];
    stream.insert(stream.end(), sink.writes[1].begin(), sink.writes[1].end());
    // Writing a page does not write the job's end, so the test adds 1A to give the decoder a
    // complete stream.
    stream.push_back(0x1A);
    printer::Lm74Stream s;
    ASSERT_TRUE(printer::DecodeLm74Stream(stream, s)) << s.message;
    EXPECT_EQ(s.headers.size(), 2u);
    EXPECT_TRUE(s.headers[1].initialised);
    EXPECT_EQ(s.endOfJobCount, 1u);
  }
}

TEST(Lm74Output, LatchAfterAFailedWrite) {
  Page page = White(320, 1);
  Devmode dm = Tape(261);
  dm.Public.dmCopies = 3;
  // Plain mode matters here: three copies would mean three writes, so a single call proves that
  // the loop stopped.
  dm.Private.MonitorEnable = 0;
  lm74::PageRecord record = Build(dm, page);
  RecordingSink sink;
  sink.failAt = 0;
  lm74::SpoolWriter spool(sink);
  EXPECT_FALSE(lm74::WritePageOutput(spool, dm, record));
  EXPECT_TRUE(spool.Latched());
  EXPECT_EQ(sink.calls, 1);  // nothing after the failure reached the spooler
  const uint8_t b = 0x0C;
  // The latch stays set: later writes fail at once without asking the sink again.
  EXPECT_FALSE(spool.WriteSpool(&b, 1));
  EXPECT_EQ(sink.calls, 1);
  RecordingSink fresh;
  lm74::SpoolWriter other(fresh);
  // An empty write on a working writer succeeds without reaching the sink.
  EXPECT_TRUE(other.WriteSpool(&b, 0));
  EXPECT_EQ(fresh.calls, 0);
}

TEST(Lm74Render, RefusalsWriteNothing) {
  Devmode dm = Tape(261);
  RecordingSink sink;
  lm74::SpoolWriter spool(sink);
  Page page = White(320, 150);
  // The devmode is held by pointer, so the later changes to dm reach the renderer. Each refusal's
  // cause is put right before the next one is tried, which leaves one cause at a time.
  lm74::RenderInput in;
  in.devmode = &dm;
  in.abort = {AlwaysCancelled, nullptr};
  EXPECT_FALSE(lm74::RenderPage(in, page.Image(), spool));
  in.abort = {NeverCancelled, nullptr};
  in.bitmapFormat = 4;
  EXPECT_FALSE(lm74::RenderPage(in, page.Image(), spool));
  in.bitmapFormat = lm74::kBmf8Bpp;
  dm.Private.HalftoneMode = 3;  // diffusion without its state
  EXPECT_FALSE(lm74::RenderPage(in, page.Image(), spool));
  EXPECT_TRUE(sink.writes.empty());
  dm.Private.HalftoneMode = 1;
  // Uses the same spool writer as the refusals, so it also shows that a refused page does not
  // latch it.
  EXPECT_TRUE(lm74::RenderPageRotated(in, page.Image(), spool));
  EXPECT_EQ(sink.writes.size(), 1u);
}

// The 1000-pixel surface must be cut to the 384 dots of the head and stay one part, with no dots
// wrapping into a further line or tape.
TEST(Lm74Render, SurfaceWiderThanTheHeadIsClamped) {
  Devmode dm = Tape(262);
  Page page = White(1000, 2);
  std::fill(page.pixels.begin(), page.pixels.end(), 0);
  lm74::PageRecord record = Build(dm, page);
  printer::Lm74Stream s;
  ASSERT_TRUE(printer::DecodeLm74Stream(record.Record(), s)) << s.message;
  ASSERT_EQ(s.parts.size(), 1u);
  // Both rows must still arrive as packed lines; the cut applies to the width and not to the
  // number of rows.
  EXPECT_EQ(s.parts[0].packedLines, 2u);
  for (uint32_t d = 0; d < 384; ++d) EXPECT_TRUE(s.parts[0].Dot(0, d));
}

}  // namespace

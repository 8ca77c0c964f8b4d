// Every build of the one shell driven in GDI's order: the same document, and the bytes in which
// the builds differ (line form and head, page header, compression by port, mirroring, the
// framing after a write error, the VR-300 told from the VR-350 by the printer's name).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "ddi/pdev.h"
#include "ddi_harness.h"
#include "kernel32/faults.h"
#include "raster_decoder.h"

namespace {

using ddi_test::Bytes;
using graphic::BuildDescriptor;
using graphic::PrivateLayout;
using platform::engine::DrawTarget;

struct BuildCase {
  const char* name;
  const BuildDescriptor* build;
  const char16_t* deviceName;
  short paper;             // a label of the build's model data
  uint8_t lineCommand;     // "g" 0x67 or "G" 0x47
  bool compressed;         // on FILE:
  uint32_t firstDot;       // head dots of the drawn box's columns 119 and 20 (rows read from the right)
  uint32_t lastDot;
  // The page header; LLLLLLLL stands for the part's line count (little-endian), PP for the part
  // flag (1 on a page after the first).
  const char* header;
};

// One label each: the 17 x 54 mm die-cut label, and on the tape printer 24 mm tape (298 image
// dots centred on the 384-dot head: 43 dots in).
const BuildCase kBuilds[] = {
    {"lmvr11v", &graphic::kLmvr11v, u"Corvane VR-1180", 269, 0x67, false, 565 + 164 - 119, 565 + 164 - 20,
     "1b696101" "1b697a8e0b1136LLLLLLLLPP00" "1b694d40" "1b694101" "1b694b08" "1b69640000"},
    {"lm72pcv", &graphic::kLm72pcv, u"Corvane LM-7200PC", 261, 0x47, true, 43 + 297 - 119, 43 + 297 - 20,
     "1b694d04" "1b694b04"},
    {"lmvr46v", &graphic::kLmvr46v, u"Corvane VR-460TK", 269, 0x67, false, 277 + 164 - 119, 277 + 164 - 20,
     "1b696101" "1b697a8e0b1136LLLLLLLLPP00" "1b694d40" "1b694b08" "1b69640000"},
    {"lmvr3v VR-350", &graphic::kLmvr3v, u"Corvane VR-350", 269, 0x67, false, 277 + 164 - 119, 277 + 164 - 20,
     "1b697a8e0b1136LLLLLLLLPP00" "1b694d40" "1b69640000"},
    {"lmvr3v VR-300", &graphic::kLmvr3v, u"Corvane VR-300", 269, 0x67, false, 277 + 164 - 119, 277 + 164 - 20,
     "1b697a8e0b1136LLLLLLLLPP00" "1b694d00" "1b69640000"},
};

// Bytes from hex digits, blanks allowed.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char ch : hex)
    if (ch != ' ') digits += ch;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

std::string HeaderWithLines(const char* pattern, uint32_t lines, bool continuation) {
  std::string s = pattern;
  const size_t flag = s.find("PP");
  if (flag != std::string::npos) s.replace(flag, 2, continuation ? "01" : "00");
  const size_t at = s.find("LLLLLLLL");
  if (at != std::string::npos) {
    char count[9];
    std::snprintf(count, sizeof count, "%02x%02x%02x%02x", lines & 0xFF, (lines >> 8) & 0xFF, (lines >> 16) & 0xFF,
                  lines >> 24);
    s.replace(at, 8, count);
  }
  return testing_support::Hex(FromHex(s));
}

struct DotSpan {
  size_t dots = 0;
  uint32_t first = UINT32_MAX;
  uint32_t last = 0;
};

DotSpan SpanOf(const printer::DecodedPart& part) {
  DotSpan s;
  for (uint32_t line = 0; line < part.lines; ++line)
    for (uint32_t d = 0; d < part.lineBytes * 8; ++d)
      if (part.Dot(line, d)) {
        ++s.dots;
        s.first = std::min(s.first, d);
        s.last = std::max(s.last, d);
      }
  return s;
}

class BuildTest : public ddi_test::DriverTest {
 protected:
  // Opens a device of the build for the plain printer stream on the case's label, portrait.
  bool Open(const BuildCase& c, const std::function<void(graphic::Devmode&)>& change = nullptr) {
    UseBuild(*c.build);
    spooler.printerName = c.deviceName;
    gdi.deviceName = c.deviceName;
    graphic::Devmode dm = ddi_test::CallerDevmode(*c.build);
    dm.pub().dmFields = DM_ORIENTATION | DM_PAPERSIZE;
    dm.pub().dmPaperSize = c.paper;
    dm.pub().dmOrientation = DMORIENT_PORTRAIT;
    dm.SetU8(&PrivateLayout::UseMonitor, 0);
    if (change) change(dm);
    return gdi.Enable(&dm);
  }
  // A document of `pages` pages with the same box on each, decoded as the build's printer reads it.
  bool PrintBoxes(int pages, printer::DecodedStream* decoded) {
    if (!gdi.StartDoc()) return false;
    for (int p = 0; p < pages; ++p)
      if (!gdi.Page(Box)) return false;
    if (!gdi.EndDoc()) return false;
    gdi.Disable();
    printer::DecoderConfig config;
    config.lineBytes = graphic::ddi::ThisBuild().lineBytes;
    if (!printer::DecodeRasterStream(spooler.Stream(), config, *decoded)) {
      ADD_FAILURE() << decoded->message << " at " << decoded->errorOffset;
      return false;
    }
    return true;
  }
  static void Box(const DrawTarget& t) { platform::engine::FillRectGrey(t, RECTL{20, 30, 120, 80}, 0); }
};

class BuildOrderTest : public BuildTest, public testing::WithParamInterface<BuildCase> {};

TEST_P(BuildOrderTest, OneDocumentInGdisOrder) {
  const BuildCase& c = GetParam();
  {
    ASSERT_TRUE(Open(c));
    printer::DecodedStream decoded;
    ASSERT_TRUE(PrintBoxes(2, &decoded));
    const std::vector<std::string> kOrder = {
        "EnableDriver", "EnablePDEV", "CompletePDEV", "EnableSurface", "StartDoc",    "StartPage",  "SendPage",
        "StartPage",    "SendPage",   "EndDoc",       "DisableSurface", "DisablePDEV", "DisableDriver"};
    EXPECT_EQ(gdi.calls, kOrder);
    EXPECT_EQ(EngineLiveSurfaces(), 0u);

    const Bytes stream = spooler.Stream();
    ASSERT_GT(stream.size(), 4u);
    EXPECT_EQ(stream[0], 0x1B);
    EXPECT_EQ(stream[1], 0x40);
    EXPECT_EQ(stream.back(), 0x1A);
    EXPECT_EQ(decoded.initialiseCount, 1u);
    EXPECT_EQ(decoded.endOfJobCount, 1u);
    ASSERT_EQ(decoded.parts.size(), 2u);
    for (const printer::DecodedPart& part : decoded.parts) {
      EXPECT_EQ(part.lineBytes, c.build->headDots / 8u);
      EXPECT_EQ(testing_support::Hex(part.header.bytes),
                HeaderWithLines(c.header, part.lines, &part != &decoded.parts[0]));
      // The compressing build sends empty lines as "Z" and packs the rest; the others send every
      // line whole.
      EXPECT_EQ(part.packedMode, c.compressed);
      if (c.compressed) {
        EXPECT_EQ(part.plainLines, 0u);
        EXPECT_GT(part.emptyLines, 0u);
        EXPECT_EQ(part.packedLines + part.emptyLines, part.lines);
      } else {
        EXPECT_EQ(part.packedLines + part.emptyLines, 0u);
        EXPECT_EQ(part.plainLines, part.lines);
      }
      const DotSpan span = SpanOf(part);
      EXPECT_EQ(span.dots, 100u * 50u);
      EXPECT_EQ(span.first, c.firstDot);
      EXPECT_EQ(span.last, c.lastDot);
    }
    // What follows the first header: "M" 02 where lines are compressed, else the first line.
    const size_t afterHeader = 2 + decoded.parts[0].header.bytes.size();
    ASSERT_LT(afterHeader + 2, stream.size());
    if (c.compressed) {
      EXPECT_EQ(stream[afterHeader], 0x4D);
      EXPECT_EQ(stream[afterHeader + 1], 0x02);
      const uint8_t first = stream[afterHeader + 2];
      EXPECT_TRUE(first == c.lineCommand || first == 0x5A) << int(first);
    } else {
      EXPECT_EQ(stream[afterHeader], c.lineCommand);
      // Nothing but whole lines: ESC @, per page its header and its lines, the 0x0C between the
      // pages and the final 0x1A. No "M", no "Z".
      size_t expected = 2 + 1 + 1;
      for (const printer::DecodedPart& part : decoded.parts)
        expected += part.header.bytes.size() + part.lines * (3u + part.lineBytes);
      EXPECT_EQ(stream.size(), expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, BuildOrderTest, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<BuildCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// Mirroring: the label printers mirror the image themselves and ask for nothing; the tape
// printer's driver leaves the image as drawn and asks the printer with the ESC i M bit.
TEST_F(BuildTest, MirrorByBuild) {
  struct Case {
    const BuildCase* build;
    uint8_t mode;          // ESC i M with Mirror 1
    uint32_t firstDot;     // of the box
  };
  const Case kCases[] = {
      {&kBuilds[1], 0x84, 43 + 297 - 119},  // as drawn
      {&kBuilds[2], 0xC0, 277 + 20},        // mirrored
      {&kBuilds[3], 0xC0, 277 + 20},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.build->name);
    spooler.writes.clear();
    ASSERT_TRUE(Open(*c.build, [](graphic::Devmode& dm) { dm.SetU8(&PrivateLayout::Mirror, 1); }));
    printer::DecodedStream decoded;
    ASSERT_TRUE(PrintBoxes(1, &decoded));
    ASSERT_EQ(decoded.parts.size(), 1u);
    const printer::PartHeader& h = decoded.parts[0].header;
    ASSERT_TRUE(h.hasMode);
    EXPECT_EQ(h.mode, c.mode);
    const DotSpan span = SpanOf(decoded.parts[0]);
    EXPECT_EQ(span.dots, 100u * 50u);
    EXPECT_EQ(span.first, c.firstDot);
    EXPECT_EQ(span.last, c.firstDot + 99);
  }
}

// The tape printer's mode byte: the margin class, 0x40 for auto cut or a media class (never
// 0x80 from both), 0x80 for mirroring only without a media class; ESC i K from the tape cut rule.
TEST_F(BuildTest, TapeModeAndCutBytes) {
  struct Case {
    const char* name;
    uint8_t autoCut, mirror, mediaClass, tapeCut;
    const char* header;
  };
  const Case kCases[] = {
      {"defaults", 0, 0, 0, 1, "1b694d041b694b04"},
      {"auto cut and mirror", 1, 1, 0, 1, "1b694d c4 1b694b08"},
      {"no tape cut", 1, 0, 0, 0, "1b694d441b694b00"},
      {"media class: no mirror, one 0x40", 1, 1, 1, 1, "1b694d441b694b00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    spooler.writes.clear();
    ASSERT_TRUE(Open(kBuilds[1], [&](graphic::Devmode& dm) {
      dm.SetU8(&PrivateLayout::AutoCut, c.autoCut);
      dm.SetU8(&PrivateLayout::Mirror, c.mirror);
      dm.SetU8(&PrivateLayout::MediaClass, c.mediaClass);
      dm.SetU8(&PrivateLayout::TapeCutOption, c.tapeCut);
    }));
    printer::DecodedStream decoded;
    ASSERT_TRUE(PrintBoxes(1, &decoded));
    ASSERT_EQ(decoded.parts.size(), 1u);
    EXPECT_EQ(testing_support::Hex(decoded.parts[0].header.bytes), testing_support::Hex(FromHex(c.header)));
  }
}

// Whether lines are compressed is the build's rule over the printer's port.
TEST_F(BuildTest, CompressionByPortKind) {
  struct Case {
    const BuildCase* build;
    const char16_t* port;
    bool compressed;
  };
  const Case kCases[] = {
      {&kBuilds[2], u"USB001", false},     {&kBuilds[2], u"LMUSB(VR-460TK-1):", false},
      {&kBuilds[2], u"ZORIZ_10.0.0.5", false}, {&kBuilds[2], u"FILE:", false},
      {&kBuilds[2], u"COM1:", true},       {&kBuilds[2], u"LMCOM2:", true},
      {&kBuilds[2], u"lpt1:", true},       {&kBuilds[2], u"CVSPL_1", true},
      {&kBuilds[2], u"", true},            // no port known
      {&kBuilds[0], u"COM1:", true},       {&kBuilds[0], u"USB001", false},
      {&kBuilds[1], u"USB001", true},      {&kBuilds[3], u"COM1:", false},
      {&kBuilds[3], u"LPT1:", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.build->name + (" on " + platform::Utf16ToUtf8(c.port)));
    spooler.writes.clear();
    spooler.port = c.port;
    ASSERT_TRUE(Open(*c.build));
    printer::DecodedStream decoded;
    ASSERT_TRUE(PrintBoxes(1, &decoded));
    ASSERT_EQ(decoded.parts.size(), 1u);
    const printer::DecodedPart& part = decoded.parts[0];
    EXPECT_EQ(part.packedMode, c.compressed);
    EXPECT_EQ(part.emptyLines > 0, c.compressed);
    EXPECT_EQ(SpanOf(part).dots, 100u * 50u);
  }
}

// After a failed write the VR-460TK's driver sends neither the 0x0C before the next page nor
// the final 0x1A; the other builds still end the job with 0x1A.
TEST_F(BuildTest, FramingAfterAWriteError) {
  for (const BuildCase* c : {&kBuilds[0], &kBuilds[2], &kBuilds[3]}) {
    SCOPED_TRACE(c->name);
    spooler.writes.clear();
    spooler.failWrite = 1;  // the first page
    ASSERT_TRUE(Open(*c));
    ASSERT_TRUE(gdi.StartDoc());
    EXPECT_FALSE(gdi.Page(BuildTest::Box));
    EXPECT_FALSE(gdi.EndDoc());
    gdi.Disable();
    spooler.failWrite = -1;
    const bool latched = c->build->framingLatched;
    ASSERT_EQ(spooler.writes.size(), latched ? 2u : 3u);
    EXPECT_EQ(spooler.writes[0], Bytes({0x1B, 0x40}));
    if (!latched) {
      EXPECT_EQ(spooler.writes[2], Bytes{0x1A});
    }
  }
}

// The VR-300 is told by the name GDI passes for the printer, whatever DEVMODE the application
// hands over: no auto cut, and split labels are never chosen. A VR-300 installed under another
// name is taken for the VR-350.
TEST_F(BuildTest, Vr300ByTheDeviceName) {
  struct Case {
    const char16_t* deviceName;
    uint8_t mode;    // ESC i M with AutoCut 1
    size_t parts;    // of a page on the two-label paper 277
  };
  const Case kCases[] = {
      {u"Corvane VR-300", 0x00, 1},
      {u"CORVANE vr-300", 0x00, 1},
      {u"Corvane VR-350", 0x40, 2},
      {u"VR-300 in the stock room", 0x40, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.deviceName));
    spooler.writes.clear();
    BuildCase build = kBuilds[3];
    build.deviceName = c.deviceName;
    build.paper = 277;
    ASSERT_TRUE(Open(build, [](graphic::Devmode& dm) {
      // A DEVMODE made for a printer with a cutter.
      dm.SetU8(&PrivateLayout::AutoCutAllowed, 1);
      dm.SetU8(&PrivateLayout::SplitMediaAllowed, 1);
      dm.SetU8(&PrivateLayout::AutoCut, 1);
    }));
    printer::DecodedStream decoded;
    ASSERT_TRUE(PrintBoxes(1, &decoded));
    ASSERT_EQ(decoded.parts.size(), c.parts);
    ASSERT_TRUE(decoded.parts[0].header.hasMode);
    EXPECT_EQ(decoded.parts[0].header.mode, c.mode);
  }
}

// A lock that cannot be made leaves the driver disabled, the locks made before it deleted; the
// next enable succeeds.
TEST_F(BuildTest, EnableFailsWhenALockCannotBeMade) {
  DRVENABLEDATA ded{};
  platform::faults::Arm("critsec", 3);
  EXPECT_FALSE(DrvEnableDriver(0x20000, sizeof ded, &ded));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  platform::faults::DisarmAll();
  ASSERT_TRUE(gdi.Enable(nullptr));
}

// Each driver DLL is its own deliverable with the same three exports.
TEST_F(BuildTest, EveryDriverDllExportsTheEntries) {
  for (const BuildCase& c : kBuilds) {
    SCOPED_TRACE(c.name);
    UseBuild(*c.build);
    const std::u16string path = platform::Utf8ToUtf16(ddi_test::kDriverFolder3) + c.build->driverFile;
    HMODULE dll = LoadLibraryW(path.c_str());
    ASSERT_NE(dll, nullptr) << GetLastError();
    for (const char* name : {"DllMain", "DrvQueryDriverInfo", "DrvEnableDriver", "DrvDisableDriver"})
      EXPECT_NE(GetProcAddress(dll, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(dll, "DrvEnablePDEV"), nullptr);
    FreeLibrary(dll);
  }
}

}  // namespace

// Every x64 driver build installed from its manifest and printed to by an application through a
// printer DC: the job reaches the FILE: port and the printer side decodes it into pictures.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>


#include "ddi_harness.h"
#include "gdi32/printer_dc.h"
#include "page_png.h"
#include "raster_decoder.h"

namespace {

using ddi_test::Bytes;

struct PrintCase {
  const char* manifest;
  const char16_t* printer;
  const graphic::BuildDescriptor* build;
  short paper;
  int width;              // HORZRES on the paper, portrait
  bool defaultsPlain;     // without an application DEVMODE: the plain stream (else page records)
};

const PrintCase kPrintCases[] = {
    {"lmvr11v.manifest", u"Corvane VR-1180", &graphic::kLmvr11v, 269, 165, true},
    {"lm72pcv.manifest", u"Corvane LM-7200PC", &graphic::kLm72pcv, 261, 298, true},
    {"lmvr46v.manifest", u"Corvane VR-460TK", &graphic::kLmvr46v, 269, 165, false},
    {"lmvr3v.manifest", u"Corvane VR-300", &graphic::kLmvr3v, 269, 165, true},
    {"lmvr3v.manifest", u"Corvane VR-350", &graphic::kLmvr3v, 269, 165, true},
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << platform::Utf16ToUtf8(c.printer); }

class BuildPrintTest : public driver_testing::PrintFixture, public testing::WithParamInterface<PrintCase> {
 protected:
  void SetUp() override {
    PrintFixture::SetUp();
    InstallDriver(GetParam().manifest);
  }
  // Prints `pages` labels, each a black box and a line of text, to the file.
  void PrintLabels(const DEVMODEW* dm, const std::string& output, int pages) {
    HDC hdc = platform::gdi::CreatePrinterDc(GetParam().printer, dm);
    ASSERT_NE(hdc, nullptr) << GetLastError();
    EXPECT_EQ(platform::gdi::PrinterDeviceCaps(hdc, LOGPIXELSX), GetParam().build->resolution);
    if (dm) {
      EXPECT_EQ(platform::gdi::PrinterDeviceCaps(hdc, HORZRES), GetParam().width);
    }
    const std::u16string wideOutput = platform::Utf8ToUtf16(output);
    DOCINFOW doc{sizeof doc, u"Label", wideOutput.c_str(), nullptr, 0};
    ASSERT_GT(StartDocW(hdc, &doc), 0) << GetLastError();
    for (int page = 0; page < pages; ++page) {
      ASSERT_GT(StartPage(hdc), 0);
      ASSERT_TRUE(platform::gdi::PrinterFillRect(hdc, RECT{20, 20, 120, 70}, 0));
      ASSERT_TRUE(platform::gdi::PrinterText(hdc, 20, 90, page == 0 ? u"PAGE 1" : u"PAGE 2", 0, 2));
      ASSERT_GT(EndPage(hdc), 0);
    }
    ASSERT_GT(EndDoc(hdc), 0);
    ASSERT_TRUE(platform::gdi::DeletePrinterDc(hdc));
    EXPECT_EQ(EngineLiveSurfaces(), 0u);
  }
  printer::DecoderConfig Config() const {
    printer::DecoderConfig config;
    config.lineBytes = GetParam().build->lineBytes;
    return config;
  }
};

using driver_testing::DotsOf;

TEST_P(BuildPrintTest, AnApplicationPrintsToAFilePort) {
  const PrintCase& c = GetParam();
  graphic::Devmode dm = ddi_test::CallerDevmode(*c.build);
  dm.pub().dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES;
  dm.pub().dmPaperSize = c.paper;
  dm.pub().dmOrientation = DMORIENT_PORTRAIT;
  dm.pub().dmCopies = 2;
  dm.SetU8(&graphic::PrivateLayout::UseMonitor, 0);
  auto bytes = dm.Bytes();
  ASSERT_NO_FATAL_FAILURE(PrintLabels(reinterpret_cast<const DEVMODEW*>(bytes.data()), "C:\\Output\\label.prn", 2));
  const Bytes stream = ReadOutput("C:\\Output\\label.prn");
  ASSERT_GT(stream.size(), 2u);
  EXPECT_EQ(stream[0], 0x1B);
  EXPECT_EQ(stream[1], 0x40);
  EXPECT_EQ(stream.back(), 0x1A);
  printer::DecodedStream decoded;
  ASSERT_TRUE(printer::DecodeRasterStream(stream, Config(), decoded)) << decoded.message;
  ASSERT_EQ(decoded.parts.size(), 4u);  // two pages of two copies
  EXPECT_EQ(DotsOf(decoded.parts[0]), DotsOf(decoded.parts[1]));
  const size_t boxDots = 100 * 50;
  EXPECT_GT(DotsOf(decoded.parts[0]), boxDots);
  EXPECT_LT(DotsOf(decoded.parts[0]), boxDots + 2000);
  // Each printed label becomes a picture of the head's width.
  for (const printer::DecodedPart& part : decoded.parts) {
    Bytes png;
    std::string error;
    ASSERT_TRUE(printer::EncodePartPng(part, png, &error)) << error;
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    const uint32_t pngWidth = png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19];
    EXPECT_EQ(pngWidth, c.build->headDots);
  }
}

// Without a DEVMODE of the application's the printer's defaults hold: the stored default options
// of the manifest turn UseMonitor off; the VR-460TK keeps none and writes page records.
TEST_P(BuildPrintTest, ThePrintersDefaults) {
  ASSERT_NO_FATAL_FAILURE(PrintLabels(nullptr, "C:\\Output\\default.prn", 1));
  const Bytes stream = ReadOutput("C:\\Output\\default.prn");
  ASSERT_GT(stream.size(), 2u);
  EXPECT_EQ(stream[0], GetParam().defaultsPlain ? 0x1B : 0x3A);
  printer::DecodedStream decoded;
  ASSERT_TRUE(printer::DecodeRasterStream(stream, Config(), decoded)) << decoded.message;
  EXPECT_EQ(decoded.records.size(), GetParam().defaultsPlain ? 0u : 1u);
  ASSERT_FALSE(decoded.parts.empty());
  EXPECT_GT(DotsOf(decoded.parts[0]), 100u * 50u);
}

INSTANTIATE_TEST_SUITE_P(Builds, BuildPrintTest, testing::ValuesIn(kPrintCases),
                         [](const testing::TestParamInfo<PrintCase>& info) {
                           std::string name;
                           for (char16_t ch : std::u16string(info.param.printer))
                             if ((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z'))
                               name += static_cast<char>(ch);
                           return name;
                         });

}  // namespace

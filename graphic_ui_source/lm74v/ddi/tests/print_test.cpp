// An application prints on the LM-7400PC through a printer DC: the spooler loads lm74v from its
// install manifest, the job goes to a FILE: port, and the printer side decodes the file back
// into the dots that were drawn.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>


#include "kernel32/text.h"
#include "lm74_raster_decoder.h"
#include "lm74v_harness.h"

namespace {

using lm74v_test::Bytes;

constexpr char16_t kPrinterName[] = u"LM-7400PC";

class PrintTest : public driver_testing::PrintFixture {
 protected:
  void SetUp() override {
    PrintFixture::SetUp();
    InstallDriver("lm74v.manifest");
  }
};

using driver_testing::DotsOf;

TEST_F(PrintTest, AnApplicationPrintsALabelToAFilePort) {
  struct Case {
    const char* name;
    DWORD monitor;  // the printer's "MonitorEnable"
    size_t bitmapLimit;
  };
  const Case kCases[] = {
      {"plain stream, whole page", 0, 0},
      {"plain stream, banded", 0, 100000},
      {"page records", 1, 0},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(SetPrinterDword(kPrinterName, u"MonitorEnable", c.monitor));
    EngineSetBitmapLimit(c.bitmapLimit);
    // 24 mm tape, upright, two copies.
    lm74::Devmode dm = lm74v_test::CallerDevmode();
    dm.Public.dmFields |= DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES;
    dm.Public.dmPaperSize = 261;
    dm.Public.dmOrientation = DMORIENT_PORTRAIT;
    dm.Public.dmCopies = 2;
    HDC hdc = CreateDCW(u"WINSPOOL", kPrinterName, nullptr, reinterpret_cast<const DEVMODEW*>(&dm));
    ASSERT_NE(hdc, nullptr) << GetLastError();
    EXPECT_EQ(GetDeviceCaps(hdc, HORZRES), 320);
    EXPECT_EQ(GetDeviceCaps(hdc, LOGPIXELSX), 360);
    EXPECT_EQ(GetDeviceCaps(hdc, PHYSICALOFFSETX), 10);
    const int length = GetDeviceCaps(hdc, VERTRES);
    EXPECT_GT(length, 1000);
    const std::string output = "C:\\Output\\tape" + std::to_string(n++) + ".prn";
    const std::u16string wideOutput = platform::Utf8ToUtf16(output);
    DOCINFOW doc{sizeof doc, u"Label", wideOutput.c_str(), nullptr, 0};
    ASSERT_GT(StartDocW(hdc, &doc), 0) << GetLastError();
    ASSERT_GT(StartPage(hdc), 0);
    // A 2 x 2 checker, bottom row first, stretched to 100 x 100, and a 10 x 10 bar.
    const uint8_t pixels[] = {0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = 2;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    EXPECT_EQ(StretchDIBits(hdc, 0, 0, 100, 100, 0, 0, 2, 2, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_TRUE(PatBlt(hdc, 200, 300, 10, 10, BLACKNESS));
    ASSERT_GT(EndPage(hdc), 0);
    ASSERT_GT(EndDoc(hdc), 0);
    ASSERT_TRUE(DeleteDC(hdc));
    EXPECT_EQ(EngineLiveSurfaces(), 0u);

    const Bytes stream = ReadOutput(output);
    ASSERT_FALSE(stream.empty());
    printer::Lm74Stream decoded;
    ASSERT_TRUE(printer::DecodeLm74Stream(stream, decoded)) << decoded.message;
    if (c.monitor) {
      ASSERT_EQ(decoded.records.size(), 1u);
      EXPECT_EQ(decoded.records[0].copies, 2u);
      ASSERT_EQ(decoded.parts.size(), 1u);
      EXPECT_EQ(decoded.endOfJobCount, 0u);
    } else {
      EXPECT_EQ(stream[0], 0x1B);
      EXPECT_EQ(stream[1], 0x40);
      EXPECT_EQ(stream.back(), 0x1A);
      EXPECT_TRUE(decoded.records.empty());
      ASSERT_EQ(decoded.parts.size(), 2u);  // the two copies, each with its header
      EXPECT_EQ(decoded.headers.size(), 2u);
      EXPECT_EQ(decoded.parts[0].dots, decoded.parts[1].dots);
    }
    const printer::Lm74Part& part = decoded.parts[0];
    EXPECT_EQ(part.lines, static_cast<uint32_t>(length));
    EXPECT_EQ(DotsOf(part), 2u * 50u * 50u + 100u);
    // Column x of the page is head dot 32 + 319 - x. The DIB's top row is white, black: the
    // top-right and bottom-left quarters are black.
    EXPECT_FALSE(part.Dot(0, 32 + 319));
    EXPECT_TRUE(part.Dot(0, 32 + 319 - 50));
    EXPECT_TRUE(part.Dot(49, 32 + 319 - 99));
    EXPECT_TRUE(part.Dot(50, 32 + 319));
    EXPECT_FALSE(part.Dot(50, 32 + 319 - 50));
    EXPECT_TRUE(part.Dot(305, 32 + 319 - 205));
  }
}

}  // namespace

// An application prints through a printer DC: the spooler loads the installed driver, the job
// goes to a FILE: port, and the printer side decodes the file back into the drawn pages.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <algorithm>

#include "ddi_harness.h"
#include "gdi32/printer_dc.h"
#include "raster_decoder.h"

namespace {

using ddi_test::Bytes;

constexpr char16_t kPrinterName[] = u"Corvane VR-1180";

class PrintTest : public driver_testing::PrintFixture {
 protected:
  // Installed as a setup would: through the driver's install manifest.
  void SetUp() override {
    PrintFixture::SetUp();
    InstallDriver("lmvr11v.manifest");
    // Installing again changes nothing and does not fail.
    InstallDriver("lmvr11v.manifest");
  }
  void SetUseMonitor(DWORD v) { SetPrinterDword(kPrinterName, u"UseMonitor", v); }
};

constexpr COLORREF kBlack = 0x000000;

// The application's DEVMODE for a portrait label of paper 269 and the plain printer stream.
auto PlainPortraitDevmode() {
  graphic::Devmode dm = ddi_test::CallerDevmode();
  dm.pub().dmFields = DM_ORIENTATION | DM_PAPERSIZE;
  dm.pub().dmPaperSize = 269;
  dm.pub().dmOrientation = DMORIENT_PORTRAIT;
  dm.SetU8(&graphic::PrivateLayout::UseMonitor, 0);
  return dm.Bytes();
}

// Pages of a label: a black box and a line of text, and a picture stretched from 8 x 2 pixels.
void DrawPage(HDC dc, int page) {
  ASSERT_TRUE(platform::gdi::PrinterFillRect(dc, RECT{20, 20, 120, 70}, kBlack));
  ASSERT_TRUE(platform::gdi::PrinterText(dc, 20, 130, page == 0 ? u"PAGE 1" : u"PAGE 2", kBlack, 2));
  static const uint8_t kPicture[] = {0, 255, 0, 255, 0, 255, 0, 255, 255, 0, 255, 0, 255, 0, 255, 0};
  platform::engine::SourceImage src{kPicture, 8, 2, 8, 8, nullptr, 0};
  ASSERT_TRUE(platform::gdi::PrinterStretchPicture(dc, RECT{20, 90, 148, 122}, src, RECT{0, 0, 8, 2},
                                                   platform::engine::BlitOp::kCopy));
}

using driver_testing::DotsOf;

TEST_F(PrintTest, AnApplicationPrintsToAFilePort) {
  struct Case {
    const char* name;
    DWORD useMonitor;
    short orientation;
    size_t bitmapLimit;
  };
  const Case kCases[] = {
      {"plain stream, portrait, whole page", 0, DMORIENT_PORTRAIT, 0},
      {"plain stream, portrait, banded", 0, DMORIENT_PORTRAIT, 166 * 100},
      {"plain stream, landscape, banded", 0, DMORIENT_LANDSCAPE, 165 * 100},
      {"page records, portrait", 1, DMORIENT_PORTRAIT, 0},
  };
  std::map<short, Bytes> plainWhole;
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUseMonitor(c.useMonitor);
    EngineSetBitmapLimit(c.bitmapLimit);
    graphic::Devmode dm = ddi_test::CallerDevmode();
    dm.pub().dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES;
    dm.pub().dmPaperSize = 269;
    dm.pub().dmOrientation = c.orientation;
    dm.pub().dmCopies = 2;
    auto bytes = dm.Bytes();
    HDC hdc = platform::gdi::CreatePrinterDc(kPrinterName, reinterpret_cast<const DEVMODEW*>(bytes.data()));
    ASSERT_NE(hdc, nullptr) << GetLastError();
    EXPECT_EQ(platform::gdi::PrinterDeviceCaps(hdc, LOGPIXELSX), 300);
    const int width = platform::gdi::PrinterDeviceCaps(hdc, HORZRES);
    EXPECT_EQ(width, c.orientation == DMORIENT_PORTRAIT ? 165 : 602);
    const std::string output = "C:\\Output\\label" + std::to_string(n++) + ".prn";
    const std::u16string wideOutput = platform::Utf8ToUtf16(output);
    DOCINFOW doc{sizeof doc, u"Label", wideOutput.c_str(), nullptr, 0};
    ASSERT_GT(StartDocW(hdc, &doc), 0) << GetLastError();
    for (int page = 0; page < 2; ++page) {
      ASSERT_GT(StartPage(hdc), 0);
      DrawPage(hdc, page);
      ASSERT_GT(EndPage(hdc), 0);
    }
    ASSERT_GT(EndDoc(hdc), 0);
    ASSERT_TRUE(platform::gdi::DeletePrinterDc(hdc));
    EXPECT_EQ(EngineLiveSurfaces(), 0u);
    const Bytes stream = ReadOutput(output);
    ASSERT_FALSE(stream.empty());
    printer::DecodedStream decoded;
    ASSERT_TRUE(printer::DecodeRasterStream(stream, {}, decoded)) << decoded.message;
    if (c.useMonitor) {
      EXPECT_EQ(stream[0], 0x3A);
      ASSERT_EQ(decoded.records.size(), 2u);
      EXPECT_EQ(decoded.records[0].copies, 2);
      ASSERT_EQ(decoded.parts.size(), 2u);
    } else {
      EXPECT_EQ(stream[0], 0x1B);
      EXPECT_EQ(stream.back(), 0x1A);
      EXPECT_EQ(decoded.initialiseCount, 1u);
      ASSERT_EQ(decoded.parts.size(), 4u);  // two pages of two copies
      EXPECT_EQ(decoded.parts[0].header.partFlag, 0);
      for (size_t i = 1; i < 4; ++i) EXPECT_EQ(decoded.parts[i].header.partFlag, 1) << i;
      EXPECT_EQ(DotsOf(decoded.parts[0]), DotsOf(decoded.parts[1]));
      if (!plainWhole.count(c.orientation)) {
        plainWhole[c.orientation] = stream;
      } else {
        EXPECT_EQ(testing_support::Hex(stream), testing_support::Hex(plainWhole[c.orientation]));
      }
    }
    // The box, the text and the checkered picture are black, nothing else.
    const size_t boxDots = 100 * 50, pictureDots = 128 * 32 / 2;
    EXPECT_GT(DotsOf(decoded.parts[0]), boxDots + pictureDots);
    EXPECT_LT(DotsOf(decoded.parts[0]), boxDots + pictureDots + 2000);
  }
}

// Without a DEVMODE of the application's, the printer's stored default options hold: the manifest
// turns UseMonitor off, so the plain stream reaches the port.
TEST_F(PrintTest, StoredDefaultOptionsGiveThePlainStream) {
  HDC hdc = platform::gdi::CreatePrinterDc(kPrinterName, nullptr);
  ASSERT_NE(hdc, nullptr) << GetLastError();
  DOCINFOW doc{sizeof doc, u"Label", u"C:\\Output\\default.prn", nullptr, 0};
  ASSERT_GT(StartDocW(hdc, &doc), 0);
  ASSERT_GT(StartPage(hdc), 0);
  ASSERT_TRUE(platform::gdi::PrinterFillRect(hdc, RECT{100, 100, 300, 200}, kBlack));
  ASSERT_GT(EndPage(hdc), 0);
  ASSERT_GT(EndDoc(hdc), 0);
  ASSERT_TRUE(platform::gdi::DeletePrinterDc(hdc));
  const Bytes stream = ReadOutput("C:\\Output\\default.prn");
  ASSERT_GT(stream.size(), 2u);
  EXPECT_EQ(stream[0], 0x1B);
  EXPECT_EQ(stream[1], 0x40);
  EXPECT_EQ(stream.back(), 0x1A);
  printer::DecodedStream decoded;
  ASSERT_TRUE(printer::DecodeRasterStream(stream, {}, decoded)) << decoded.message;
  ASSERT_EQ(decoded.parts.size(), 1u);
  EXPECT_EQ(DotsOf(decoded.parts[0]), 200u * 100u);
}

// ResetDC between two pages: the new device goes on with the document (one ESC @, the second
// page a continuation) and may have another orientation.
TEST_F(PrintTest, ResetBetweenPages) {
  HDC hdc = platform::gdi::CreatePrinterDc(kPrinterName, nullptr);
  ASSERT_NE(hdc, nullptr) << GetLastError();
  DOCINFOW doc{sizeof doc, u"Label", u"C:\\Output\\reset.prn", nullptr, 0};
  ASSERT_GT(StartDocW(hdc, &doc), 0);
  ASSERT_GT(StartPage(hdc), 0);
  ASSERT_TRUE(platform::gdi::PrinterFillRect(hdc, RECT{10, 10, 20, 20}, kBlack));
  ASSERT_GT(EndPage(hdc), 0);
  auto bytes = PlainPortraitDevmode();
  ASSERT_TRUE(platform::gdi::ResetPrinterDc(hdc, reinterpret_cast<const DEVMODEW*>(bytes.data())));
  EXPECT_EQ(platform::gdi::PrinterDeviceCaps(hdc, HORZRES), 165);
  ASSERT_GT(StartPage(hdc), 0);
  ASSERT_TRUE(platform::gdi::PrinterFillRect(hdc, RECT{10, 10, 20, 20}, kBlack));
  ASSERT_GT(EndPage(hdc), 0);
  ASSERT_GT(EndDoc(hdc), 0);
  ASSERT_TRUE(platform::gdi::DeletePrinterDc(hdc));
  printer::DecodedStream decoded;
  ASSERT_TRUE(printer::DecodeRasterStream(ReadOutput("C:\\Output\\reset.prn"), {}, decoded)) << decoded.message;
  EXPECT_EQ(decoded.initialiseCount, 1u);
  EXPECT_EQ(decoded.endOfJobCount, 1u);
  ASSERT_EQ(decoded.parts.size(), 2u);
  EXPECT_EQ(decoded.parts[1].header.partFlag, 1);
  EXPECT_EQ(DotsOf(decoded.parts[0]), 100u);
  EXPECT_EQ(DotsOf(decoded.parts[1]), 100u);
}

// Two DCs of one driver at once: the driver is enabled once and stays enabled until the last DC
// goes, so the second still prints after the first was deleted.
TEST_F(PrintTest, TwoDcsShareTheDriver) {
  HDC first = platform::gdi::CreatePrinterDc(kPrinterName, nullptr);
  HDC second = platform::gdi::CreatePrinterDc(kPrinterName, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(platform::gdi::DeletePrinterDc(first));
  // A new device of the driver still finds its locks.
  ASSERT_TRUE(platform::gdi::ResetPrinterDc(second, nullptr)) << GetLastError();
  DOCINFOW doc{sizeof doc, u"Label", u"C:\\Output\\second.prn", nullptr, 0};
  ASSERT_GT(StartDocW(second, &doc), 0);
  ASSERT_GT(StartPage(second), 0);
  ASSERT_TRUE(platform::gdi::PrinterFillRect(second, RECT{0, 0, 10, 10}, kBlack));
  ASSERT_GT(EndPage(second), 0);
  ASSERT_GT(EndDoc(second), 0);
  ASSERT_TRUE(platform::gdi::DeletePrinterDc(second));
  EXPECT_FALSE(platform::gdi::DeletePrinterDc(second));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  printer::DecodedStream decoded;
  ASSERT_TRUE(printer::DecodeRasterStream(ReadOutput("C:\\Output\\second.prn"), {}, decoded)) << decoded.message;
  ASSERT_EQ(decoded.parts.size(), 1u);
  EXPECT_EQ(DotsOf(decoded.parts[0]), 100u);
}

// The application's own calls: CreateDC on the printer, a bottom-up 24-bit DIB stretched with
// StretchDIBits, PatBlt, GetDeviceCaps, DeleteDC.
TEST_F(PrintTest, Win32CallsOnAPrinterDc) {
  auto bytes = PlainPortraitDevmode();
  HDC hdc = CreateDCW(u"WINSPOOL", kPrinterName, nullptr, bytes.data());
  ASSERT_NE(hdc, nullptr) << GetLastError();
  EXPECT_EQ(GetDeviceCaps(hdc, HORZRES), 165);
  EXPECT_EQ(GetDeviceCaps(hdc, VERTRES), 602);
  EXPECT_EQ(GetDeviceCaps(hdc, LOGPIXELSY), 300);
  DOCINFOW doc{sizeof doc, u"Label", u"C:\\Output\\win32.prn", nullptr, 0};
  ASSERT_GT(StartDocW(hdc, &doc), 0);
  ASSERT_GT(StartPage(hdc), 0);
  // 2 x 2 pixels, bottom row first: black, white / white, black (rows padded to 8 bytes).
  const uint8_t pixels[] = {0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = 2;
  info.bmiHeader.biHeight = 2;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  EXPECT_EQ(StretchDIBits(hdc, 0, 0, 100, 100, 0, 0, 2, 2, pixels, &info, DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_TRUE(PatBlt(hdc, 0, 200, 10, 10, BLACKNESS));
  EXPECT_FALSE(PatBlt(hdc, 0, 200, 10, 10, PATINVERT));
  ASSERT_GT(EndPage(hdc), 0);
  ASSERT_GT(EndDoc(hdc), 0);
  ASSERT_TRUE(DeleteDC(hdc));
  printer::DecodedStream decoded;
  ASSERT_TRUE(printer::DecodeRasterStream(ReadOutput("C:\\Output\\win32.prn"), {}, decoded)) << decoded.message;
  ASSERT_EQ(decoded.parts.size(), 1u);
  // Two black quarters of the 100 x 100 square and the 10 x 10 bar.
  EXPECT_EQ(DotsOf(decoded.parts[0]), 2u * 50u * 50u + 100u);
}

TEST_F(PrintTest, EscapesReachTheDriver) {
  HDC hdc = platform::gdi::CreatePrinterDc(kPrinterName, nullptr);
  ASSERT_NE(hdc, nullptr) << GetLastError();
  const uint16_t eps = ENCAPSULATED_POSTSCRIPT;
  EXPECT_EQ(DrawEscape(hdc, QUERYESCSUPPORT, 2, reinterpret_cast<LPCSTR>(&eps)), 1);
  EXPECT_EQ(ExtEscape(hdc, QUERYESCSUPPORT, 2, reinterpret_cast<LPCSTR>(&eps), 0, nullptr), 0);
  EXPECT_TRUE(platform::gdi::DeletePrinterDc(hdc));
  EXPECT_EQ(platform::gdi::CreatePrinterDc(u"No Such Printer", nullptr), nullptr);
}

// What an application draws with the ordinary DC functions (pens, brushes, a font, a bitmap of
// its own) prints as it draws on a bitmap: the same drawing made on a memory DC and on the
// printer DC gives the same dots, row for row.
TEST_F(PrintTest, TheDcFunctionsPrintWhatTheyDrawOnABitmap) {
  auto bytes = PlainPortraitDevmode();
  HDC printerDc = CreateDCW(u"WINSPOOL", kPrinterName, nullptr, bytes.data());
  ASSERT_NE(printerDc, nullptr) << GetLastError();
  const int width = GetDeviceCaps(printerDc, HORZRES), height = GetDeviceCaps(printerDc, VERTRES);
  ASSERT_GT(width, 150);
  ASSERT_GT(height, 400);

  // A monochrome 4 x 4 checker of the application's, blitted from a memory DC.
  const uint16_t checker[] = {0x5000, 0xA000, 0x5000, 0xA000};
  HBITMAP picture = CreateBitmap(4, 4, 1, 1, checker);
  HDC pictureDc = CreateCompatibleDC(printerDc);
  ASSERT_NE(pictureDc, nullptr);
  HGDIOBJ oldPicture = SelectObject(pictureDc, picture);
  HPEN pen = CreatePen(PS_SOLID, 3, kBlack);
  HFONT font = CreateFontW(-24, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
  HBRUSH black = CreateSolidBrush(kBlack);
  auto draw = [&](HDC dc) {
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
    HGDIOBJ oldFont = SelectObject(dc, font);
    EXPECT_TRUE(Rectangle(dc, 10, 10, 150, 90));
    EXPECT_TRUE(MoveToEx(dc, 20, 100, nullptr));
    EXPECT_TRUE(LineTo(dc, 140, 180));
    EXPECT_TRUE(LineTo(dc, 140, 100));
    SelectObject(dc, black);
    EXPECT_TRUE(Ellipse(dc, 30, 190, 130, 260));
    RECT bar{10, 270, 150, 280};
    EXPECT_EQ(FillRect(dc, &bar, black), 1);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kBlack);
    EXPECT_TRUE(TextOutW(dc, 14, 30, u"VR 42", 5));
    EXPECT_TRUE(StretchBlt(dc, 10, 300, 80, 80, pictureDc, 0, 0, 4, 4, SRCCOPY));
    EXPECT_TRUE(PatBlt(dc, 100, 300, 40, 20, BLACKNESS));
    EXPECT_NE(SetPixel(dc, 120, 350, kBlack), CLR_INVALID);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
  };

  HDC memoryDc = CreateCompatibleDC(printerDc);
  HBITMAP page = CreateCompatibleBitmap(printerDc, width, height);
  HGDIOBJ oldPage = SelectObject(memoryDc, page);
  ASSERT_TRUE(PatBlt(memoryDc, 0, 0, width, height, WHITENESS));
  draw(memoryDc);
  std::vector<size_t> expectedRows;
  for (int y = 0; y < height; ++y) {
    size_t dots = 0;
    for (int x = 0; x < width; ++x) dots += GetPixel(memoryDc, x, y) == kBlack;
    if (dots) expectedRows.push_back(dots);
  }

  DOCINFOW doc{sizeof doc, u"Label", u"C:\\Output\\drawn.prn", nullptr, 0};
  ASSERT_GT(StartDocW(printerDc, &doc), 0);
  ASSERT_GT(StartPage(printerDc), 0);
  draw(printerDc);
  ASSERT_GT(EndPage(printerDc), 0);
  ASSERT_GT(EndDoc(printerDc), 0);
  // A bitmap does not go into a printer DC; the DC's own objects go with it.
  EXPECT_EQ(SelectObject(printerDc, page), nullptr);
  ASSERT_TRUE(DeleteDC(printerDc));
  EXPECT_EQ(SelectObject(printerDc, pen), nullptr);

  SelectObject(memoryDc, oldPage);
  SelectObject(pictureDc, oldPicture);
  DeleteDC(memoryDc);
  DeleteDC(pictureDc);
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(page), static_cast<HGDIOBJ>(picture), static_cast<HGDIOBJ>(pen),
                    static_cast<HGDIOBJ>(font), static_cast<HGDIOBJ>(black)})
    EXPECT_TRUE(DeleteObject(o));

  printer::DecodedStream decoded;
  ASSERT_TRUE(printer::DecodeRasterStream(ReadOutput("C:\\Output\\drawn.prn"), {}, decoded)) << decoded.message;
  ASSERT_EQ(decoded.parts.size(), 1u);
  const printer::DecodedPart& part = decoded.parts[0];
  std::vector<size_t> printedRows;
  for (uint32_t line = 0; line < part.lines; ++line) {
    size_t dots = 0;
    for (uint32_t d = 0; d < part.lineBytes * 8; ++d) dots += part.Dot(line, d);
    if (dots) printedRows.push_back(dots);
  }
  // The stream may run the page from its other end; the rows are the same either way.
  if (printedRows.size() == expectedRows.size() && printedRows != expectedRows)
    std::reverse(printedRows.begin(), printedRows.end());
  EXPECT_EQ(printedRows, expectedRows);
}

}  // namespace

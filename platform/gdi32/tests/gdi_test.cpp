// The GDI draws for real into memory bitmaps: raster operations, colour and monochrome
// conversion, stretching, DIBs, text in the built-in font, objects, and what a window painted.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include "testing/machine_fixture.h"
#include "testing/window_automation.h"

namespace {

using testing_support::Hex;

// A memory DC with a colour bitmap of w x h selected.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  // The bitmap the DC was created with. It has to go back in before our own bitmap can be deleted,
  // so it is kept for the destructor.
  HGDIOBJ old = nullptr;
  // The colour bitmap is made compatible with the screen DC and not with the new memory DC,
  // because a fresh memory DC holds a 1 x 1 monochrome bitmap and would give a monochrome result.
  Canvas(int w, int h, bool mono = false) {
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    bitmap = mono ? CreateBitmap(w, h, 1, 1, nullptr) : CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    old = SelectObject(dc, bitmap);
  }
  ~Canvas() {
    // Deselect first: a bitmap that is still selected into a DC cannot be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // The rectangle is larger than the canvases used here and relies on clipping to the bitmap. A
  // canvas wider or taller than 1000 would be filled only in part.
  void Fill(COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    RECT r{0, 0, 1000, 1000};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
};

TEST(Blit, RasterOperations) {
  struct Case {
    const char* name;
    DWORD rop;
    COLORREF src, dst, expected;
  };
  // Each operation works bit by bit on each channel. For SRCAND red is F0 & 3C = 30 and green is
  // 0F & 3C = 0C; for SRCINVERT blue is AA ^ FF = 55. DSTINVERT, BLACKNESS and WHITENESS ignore
  // the source, which still gets a colour so that a leak would show.
  const Case kCases[] = {
      {"SRCCOPY", SRCCOPY, RGB(10, 20, 30), RGB(200, 200, 200), RGB(10, 20, 30)},
      {"SRCAND", SRCAND, RGB(0xF0, 0x0F, 0xFF), RGB(0x3C, 0x3C, 0x00), RGB(0x30, 0x0C, 0x00)},
      {"SRCPAINT", SRCPAINT, RGB(0xF0, 0x0F, 0x00), RGB(0x0C, 0x30, 0x01), RGB(0xFC, 0x3F, 0x01)},
      {"SRCINVERT", SRCINVERT, RGB(0xFF, 0x00, 0xAA), RGB(0x0F, 0x0F, 0xFF), RGB(0xF0, 0x0F, 0x55)},
      {"NOTSRCCOPY", NOTSRCCOPY, RGB(0xFF, 0x00, 0x80), RGB(1, 2, 3), RGB(0x00, 0xFF, 0x7F)},
      {"DSTINVERT", DSTINVERT, RGB(9, 9, 9), RGB(0xFF, 0x00, 0x0F), RGB(0x00, 0xFF, 0xF0)},
      {"BLACKNESS", BLACKNESS, RGB(9, 9, 9), RGB(50, 60, 70), RGB(0, 0, 0)},
      {"WHITENESS", WHITENESS, RGB(9, 9, 9), RGB(50, 60, 70), RGB(255, 255, 255)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Canvas src(4, 4), dst(4, 4);
    src.Fill(c.src);
    dst.Fill(c.dst);
    // The 2 x 2 block at (1,1) covers (1,1) to (2,2) and leaves a border one pixel wide, so both
    // corners of the block and both sides of its edge can be checked.
    ASSERT_TRUE(BitBlt(dst.dc, 1, 1, 2, 2, src.dc, 0, 0, c.rop));
    EXPECT_EQ(GetPixel(dst.dc, 1, 1), c.expected);
    EXPECT_EQ(GetPixel(dst.dc, 2, 2), c.expected);
    EXPECT_EQ(GetPixel(dst.dc, 0, 0), c.dst);  // outside the blit
    EXPECT_EQ(GetPixel(dst.dc, 3, 3), c.dst);
  }
}

TEST(Blit, MaskMakesAColourTransparent) {
  // The classic two-pass transparency: a mask made from the key colour, SRCINVERT / SRCAND.
  const COLORREF key = RGB(128, 128, 0), ink = RGB(0, 0, 255), back = RGB(0, 255, 0);
  Canvas image(2, 1), mask(2, 1, true), dst(2, 1);
  SetPixel(image.dc, 0, 0, key);
  SetPixel(image.dc, 1, 0, ink);
  // Colour to monochrome turns pixels equal to the source DC's background colour white and the
  // others black, so the key must be set on image.dc before the blit.
  SetBkColor(image.dc, key);
  BitBlt(mask.dc, 0, 0, 2, 1, image.dc, 0, 0, SRCCOPY);  // key -> white, the rest black
  EXPECT_EQ(GetPixel(mask.dc, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(mask.dc, 1, 0), RGB(0, 0, 0));
  dst.Fill(back);
  // Monochrome to colour uses the destination DC's colours: 1 bits take the background colour and
  // 0 bits the text colour. White and black make the mask all ones or all zeros for SRCAND.
  SetBkColor(dst.dc, RGB(255, 255, 255));
  SetTextColor(dst.dc, RGB(0, 0, 0));
  // Pixel 0 goes back ^ key, is kept by the white mask, and ^ key restores back. Pixel 1 goes back
  // ^ ink, is cleared to 0 by the black mask, and 0 ^ ink leaves ink.
  BitBlt(dst.dc, 0, 0, 2, 1, image.dc, 0, 0, SRCINVERT);
  BitBlt(dst.dc, 0, 0, 2, 1, mask.dc, 0, 0, SRCAND);
  BitBlt(dst.dc, 0, 0, 2, 1, image.dc, 0, 0, SRCINVERT);
  EXPECT_EQ(GetPixel(dst.dc, 0, 0), back);
  EXPECT_EQ(GetPixel(dst.dc, 1, 0), ink);
  // TransparentBlt does it in one call.
  dst.Fill(back);
  // The canvas was filled again just before, since the three blits had already left the expected
  // pixels there.
  EXPECT_TRUE(TransparentBlt(dst.dc, 0, 0, 2, 1, image.dc, 0, 0, 2, 1, key));
  EXPECT_EQ(GetPixel(dst.dc, 0, 0), back);
  EXPECT_EQ(GetPixel(dst.dc, 1, 0), ink);
}

TEST(Blit, StretchAndMirror) {
  Canvas src(2, 1), dst(4, 2);
  SetPixel(src.dc, 0, 0, RGB(255, 0, 0));
  SetPixel(src.dc, 1, 0, RGB(0, 0, 255));
  // Each source pixel grows to a 2 x 2 block: red fills columns 0 and 1, blue columns 2 and 3.
  ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 2, src.dc, 0, 0, 2, 1, SRCCOPY));
  struct Case {
    int x, y;
    COLORREF c;
  };
  for (const Case& c : {Case{0, 0, RGB(255, 0, 0)}, Case{1, 1, RGB(255, 0, 0)}, Case{2, 0, RGB(0, 0, 255)},
                        Case{3, 1, RGB(0, 0, 255)}})
    EXPECT_EQ(GetPixel(dst.dc, c.x, c.y), c.c) << c.x << "," << c.y;
  // A negative width runs leftwards from x = 4, over columns 3 down to 0, so the red source pixel
  // lands on the right and the blue one on the left.
  ASSERT_TRUE(StretchBlt(dst.dc, 4, 0, -4, 1, src.dc, 0, 0, 2, 1, SRCCOPY));
  EXPECT_EQ(GetPixel(dst.dc, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dst.dc, 3, 0), RGB(255, 0, 0));
}

TEST(Objects, BitmapsBrushesStockAndSelection) {
  HBITMAP mask = CreateBitmap(10, 3, 1, 1, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(mask, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 10);
  EXPECT_EQ(bm.bmHeight, 3);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  // Ten pixels at one bit each need 10 bits, and rows are padded to 16-bit words, which makes 2
  // bytes.
  EXPECT_EQ(bm.bmWidthBytes, 2);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, mask);
  ASSERT_NE(old, nullptr);
  EXPECT_FALSE(DeleteObject(mask));  // still selected
  HDC second = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(second, mask), nullptr);  // one DC at a time
  // Putting the old bitmap back releases the mask, so the delete that failed above now succeeds
  // and the handle stops naming an object.
  SelectObject(dc, old);
  EXPECT_TRUE(DeleteObject(mask));
  EXPECT_EQ(GetObjectType(mask), 0u);
  EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
  EXPECT_EQ(GetStockObject(WHITE_BRUSH), GetStockObject(WHITE_BRUSH));
  // Deleting a stock object reports success but leaves it alive, as the type check on the next
  // line shows.
  EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), static_cast<DWORD>(OBJ_BRUSH));
  LOGBRUSH lb{};
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  ASSERT_EQ(GetObjectA(brush, sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbColor, RGB(1, 2, 3));
  DeleteObject(brush);
  LOGFONTA lf{};
  lf.lfHeight = -16;
  lf.lfWeight = FW_BOLD;
  lf.lfCharSet = SHIFTJIS_CHARSET;
  std::strcpy(lf.lfFaceName, "MS UI Gothic");
  HFONT font = CreateFontIndirectA(&lf);
  LOGFONTA back{};
  ASSERT_EQ(GetObjectA(font, sizeof back, &back), static_cast<int>(sizeof back));
  EXPECT_EQ(back.lfHeight, -16);
  EXPECT_EQ(back.lfCharSet, SHIFTJIS_CHARSET);
  EXPECT_STREQ(back.lfFaceName, "MS UI Gothic");
  SelectObject(dc, font);
  char face[40] = {};
  GetTextFaceA(dc, sizeof face, face);
  EXPECT_STREQ(face, "MS UI Gothic");
  DeleteDC(second);
  // The font is still selected into this DC, so the DC goes first and the font after it.
  DeleteDC(dc);
  DeleteObject(font);
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(0x1234)));
}

TEST(Objects, CreateBitmapReadsDeviceRows) {
  // Two rows of a 12-pixel mask: WORD-aligned rows, the top row first, 1 is white.
  const BYTE bits[] = {0xA0, 0x10, 0xFF, 0xF0};
  // 0xA0 is 1010 0000, so pixels 0 and 2 are white and pixel 1 is black. 0x10 is 0001 0000, which
  // sets pixel 8 + 3 = 11. The low four bits of each second byte are padding.
  HBITMAP mask = CreateBitmap(12, 2, 1, 1, bits);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, mask);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 2, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 11, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 11, 1), RGB(255, 255, 255));
  // Column 12 exists as a padding bit in the row but lies outside the bitmap's width.
  EXPECT_EQ(GetPixel(dc, 12, 1), CLR_INVALID);
  BYTE back[4] = {};
  EXPECT_EQ(GetBitmapBits(mask, sizeof back, back), 4);
  EXPECT_EQ(Hex(back, 4), Hex(bits, 4));
  SelectObject(dc, old);
  DeleteObject(mask);
  DeleteDC(dc);
}

TEST(Dib, StretchDIBitsDecodesBottomUpAndPaletteDibs) {
  // BITMAPINFO declares a single palette entry, so a two-colour DIB needs its own struct with the
  // palette directly after the header.
  struct Info {
    BITMAPINFOHEADER h;
    RGBQUAD colors[2];
  } info{};
  info.h = {40, 2, 2, 1, 1, BI_RGB, 0, 0, 0, 2, 0};
  info.colors[0] = {0, 0, 255, 0};  // red
  info.colors[1] = {255, 0, 0, 0};  // blue
  // Bottom-up: the first row in memory is the bottom one. Rows are DWORD-aligned.
  const BYTE bits[] = {0x40, 0, 0, 0, 0x80, 0, 0, 0};
  Canvas dst(2, 2);
  // 0x40 starts with bits 0 1, so the bottom row is red, blue. 0x80 starts with 1 0, so the top
  // row is blue, red. The result is the number of scan lines, 2.
  EXPECT_EQ(StretchDIBits(dst.dc, 0, 0, 2, 2, 0, 0, 2, 2, bits, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                          SRCCOPY),
            2);
  EXPECT_EQ(GetPixel(dst.dc, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dst.dc, 1, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dst.dc, 0, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dst.dc, 1, 1), RGB(0, 0, 255));
  // A depth DIBs do not have is refused.
  info.h.biBitCount = 7;
  EXPECT_EQ(StretchDIBits(dst.dc, 0, 0, 2, 2, 0, 0, 2, 2, bits, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                          SRCCOPY),
            0);
}

TEST(Dib, DibSectionBitsAreTheBitmap) {
  BITMAPINFO info{};
  // The negative height makes the section top-down: row 0 comes first in memory. At 32 bits a
  // pixel the rows need no padding, so pixel (x, y) is at index y * 3 + x.
  info.bmiHeader = {40, 3, -2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(section, nullptr);
  ASSERT_NE(bits, nullptr);
  // A 32-bit DIB pixel has blue in the low byte and red in the third, the reverse of a COLORREF,
  // so 0x00112233 reads back as RGB(0x11, 0x22, 0x33).
  static_cast<uint32_t*>(bits)[4] = 0x00112233;  // x 1, y 1
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, section);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0x11, 0x22, 0x33));
  SetPixel(dc, 0, 0, RGB(0xAA, 0xBB, 0xCC));
  EXPECT_EQ(static_cast<uint32_t*>(bits)[0], 0x00AABBCCu);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(section);
}

class LoadImageTest : public testing_support::MachineTest {};

TEST_F(LoadImageTest, BmpFileWithThreeDColoursMapped) {
  // A 2 x 1 24-bit file: light grey and pure red.
  std::vector<BYTE> file = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  // The file header above gives 62 = 14 + 40 + 8 bytes in total and the pixels at offset 54 = 14 +
  // 40. The 8 here is one row: two pixels of 3 bytes, padded to a multiple of 4.
  BITMAPINFOHEADER h{40, 2, 1, 1, 24, BI_RGB, 8, 0, 0, 0, 0};
  const BYTE* hp = reinterpret_cast<const BYTE*>(&h);
  file.insert(file.end(), hp, hp + 40);
  // Pixels are stored blue, green, red, so 0, 0, 255 is pure red. The last two bytes are row
  // padding.
  const BYTE pixels[] = {192, 192, 192, 0, 0, 255, 0, 0};
  file.insert(file.end(), pixels, pixels + 8);
  WriteHostFile("C:\\Pictures\\two.bmp", std::string(file.begin(), file.end()));
  struct Case {
    UINT flags;
    COLORREF first;
  };
  // The second case maps light grey to the system's 3D face colour. Red is not one of the mapped
  // greys and must come through both loads unchanged.
  for (const Case& c : {Case{LR_LOADFROMFILE, RGB(192, 192, 192)},
                        Case{LR_LOADFROMFILE | LR_LOADMAP3DCOLORS, GetSysColor(COLOR_3DFACE)}}) {
    HBITMAP bmp = static_cast<HBITMAP>(LoadImageA(nullptr, "C:\\Pictures\\two.bmp", IMAGE_BITMAP, 0, 0, c.flags));
    ASSERT_NE(bmp, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    EXPECT_EQ(GetPixel(dc, 0, 0), c.first);
    EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 0, 0));
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  // The right two-byte signature is not enough: with no valid headers behind it the load must
  // fail, just as for a file that does not exist.
  WriteHostFile("C:\\Pictures\\bad.bmp", "BM not really");
  EXPECT_EQ(LoadImageA(nullptr, "C:\\Pictures\\bad.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
  EXPECT_EQ(LoadImageA(nullptr, "C:\\Pictures\\none.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
}

TEST(Text, BuiltInFontDrawsAndMeasures) {
  Canvas c(64, 16);
  c.Fill(RGB(255, 255, 255));
  // The GUI font is the one-to-one cell; the system font a DC starts with is twice as tall.
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "Hi", 2, &size));
  EXPECT_EQ(size.cy, 16);
  SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
  ASSERT_TRUE(GetTextExtentPoint32A(c.dc, "Hi", 2, &size));
  EXPECT_EQ(size.cx, 12);
  EXPECT_EQ(size.cy, 8);
  SetTextColor(c.dc, RGB(255, 0, 0));
  SetBkMode(c.dc, TRANSPARENT);
  ASSERT_TRUE(TextOutA(c.dc, 0, 0, "I", 1));
  // 'I': a bar across the top row at columns 1..3, the stem in column 2.
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(c.dc, 1, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 2, 3), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 1, 3), RGB(255, 255, 255));
  // Opaque mode fills the cell with the background colour.
  SetBkMode(c.dc, OPAQUE);
  SetBkColor(c.dc, RGB(0, 0, 0));
  // A blank has no ink, so black at (8,4) can come only from the cell fill, which covers x 6 to 11
  // and y 0 to 7.
  TextOutA(c.dc, 6, 0, " ", 1);
  EXPECT_EQ(GetPixel(c.dc, 8, 4), RGB(0, 0, 0));
  // A larger font scales the cell.
  HFONT big = CreateFontA(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                          DEFAULT_QUALITY, DEFAULT_PITCH, "Arial");
  HGDIOBJ oldFont = SelectObject(c.dc, big);
  GetTextExtentPoint32W(c.dc, u"abc", 3, &size);
  // Height 16 gives scale 2, so each cell is 12 x 16 and three characters are 36 wide.
  EXPECT_EQ(size.cx, 36);
  EXPECT_EQ(size.cy, 16);
  RECT r{0, 0, 100, 0};
  EXPECT_EQ(DrawTextA(c.dc, "One\nTwo lines", -1, &r, DT_CALCRECT), 32);
  // The longest line has 9 characters, 108 pixels. That is wider than the 100 passed in, and
  // without DT_WORDBREAK the rectangle grows instead of the text wrapping.
  EXPECT_EQ(r.right, 9 * 12);
  RECT box{0, 0, 64, 16};
  EXPECT_EQ(DrawTextA(c.dc, "&Help", -1, &box, DT_CALCRECT | DT_SINGLELINE), 16);
  EXPECT_EQ(box.right, 4 * 12);  // the prefix is not drawn
  SelectObject(c.dc, oldFont);
  DeleteObject(big);
}

TEST(Misc, MulDivRoundsAndRefusesOverflow) {
  struct Case {
    int a, b, c, expected;
  };
  // Halves round away from zero: 10 / 4 = 2.5 gives 3 and -2.5 gives -3. 8 * -96 / 72 = -10.67
  // gives -11. A zero divisor and a result beyond 32 bits both give -1.
  const Case kCases[] = {{9, 96, 72, 12}, {-9, 96, 72, -12}, {10, 1, 4, 3}, {-10, 1, 4, -3}, {1, 1, 0, -1},
                         {0x7FFFFFFF, 2, 1, -1}, {8, -96, 72, -11}};
  for (const Case& c : kCases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 1024);
  ReleaseDC(nullptr, screen);
}

// A window that paints a small bitmap of its own on WM_PAINT.
HBITMAP picture = nullptr;
int paints = 0;
LRESULT CALLBACK PaintProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint validate the update region. Without them WM_PAINT would keep coming
    // and the count in the test would not stay at 1.
    HDC dc = BeginPaint(hwnd, &ps);
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, picture);
    BITMAP bm;
    GetObjectA(picture, sizeof bm, &bm);
    BitBlt(dc, 10, 5, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    EndPaint(hwnd, &ps);
    // Counted after EndPaint, so a test waiting on the counter finds the picture already drawn.
    ++paints;
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

class PaintTest : public testing_support::MachineTest {};

TEST_F(PaintTest, ABitmapPaintedIntoAWindowIsReadBack) {
  HDC screen = GetDC(nullptr);
  picture = CreateCompatibleBitmap(screen, 3, 2);
  ReleaseDC(nullptr, screen);
  {
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, picture);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) SetPixel(mem, x, y, RGB(40 * x, 100 * y, 7));
    // The picture can be in one DC at a time, so it must be released here before PaintProc selects
    // it.
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  // Removes a class left behind by an earlier run in this process, which would make RegisterClassA
  // fail. The result is ignored because usually there is none.
  UnregisterClassA("PaintWindow", GetModuleHandleA(nullptr));
  WNDCLASSA wc{};
  wc.lpfnWndProc = PaintProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  // A system colour index plus one stands for a brush here; the one is added so that index 0 does
  // not look like a null brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = "PaintWindow";
  ASSERT_NE(RegisterClassA(&wc), 0);
  paints = 0;
  HWND hwnd = CreateWindowA("PaintWindow", "Picture", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 120, 100, nullptr,
                            nullptr, wc.hInstance, nullptr);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(testing_support::PumpUntil([] { return paints == 1; }));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(testing_support::WindowPixel(hwnd, 10 + x, 5 + y), RGB(40 * x, 100 * y, 7)) << x << "," << y;
  // The background was erased with the class brush; outside the client area there is nothing.
  EXPECT_EQ(testing_support::WindowPixel(hwnd, 0, 0), GetSysColor(COLOR_WINDOW));
  EXPECT_EQ(testing_support::WindowPixel(hwnd, 500, 0), CLR_INVALID);
  // Painting again only when invalidated.
  EXPECT_TRUE(testing_support::PumpMessages());
  EXPECT_EQ(paints, 1);
  // UpdateWindow sends WM_PAINT straight to the window procedure, so the count is 2 at once,
  // without pumping messages.
  InvalidateRect(hwnd, nullptr, FALSE);
  UpdateWindow(hwnd);
  EXPECT_EQ(paints, 2);
  // The window goes before its class, which cannot be unregistered while a window uses it, and the
  // picture goes last because PaintProc reads it.
  DestroyWindow(hwnd);
  UnregisterClassA("PaintWindow", wc.hInstance);
  DeleteObject(picture);
}

}  // namespace

// Text in the built-in bitmap font: 5 x 7 glyphs in 6 x 8 cells, scaled by the font's height.
#include <algorithm>
#include <cstring>

#include "gdi32/gdi_objects.h"
#include "kernel32/text.h"

namespace platform::gdi {
namespace {

// The glyphs of U+0020..U+007E, seven rows each, bit 4 the leftmost column.
constexpr uint8_t kGlyphs[95][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00}, {0x00, 0x00, 0x04, 0x00, 0x04, 0x04, 0x08},
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11},
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E},
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11},
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}, {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01},
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E},
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A},
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E},
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00}};
// What characters outside the table look like: an empty box.
constexpr uint8_t kBox[7] = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

// What drawing needs to know about a font. Sizes are whole multiples of the 6 x 8 cell, so widths
// and heights follow from the scale alone and every character is equally wide.
struct Metrics {
  int scale = 1;
  bool bold = false;
  bool underline = false;
  int cellWidth() const { return 6 * scale; }
  int cellHeight() const { return 8 * scale; }
};

// Reads the DC's font into a Metrics, or leaves scale 1, plain, when the DC has no font object.
// Callers hold gdiLock.
Metrics MetricsOf(Dc& dc) {
  Metrics m;
  if (auto f = FindObject(dc.state.font)) {
    // Windows uses the sign of lfHeight to tell cell height from character height. Here both signs
    // give the same size.
    int h = std::abs(static_cast<int>(f->font.lfHeight));
    // Adding 4 rounds to the nearest multiple of 8: 11 gives 15 / 8 = 1, 12 gives 16 / 8 = 2, 16
    // gives 2. A height of 0 is raised to scale 1.
    m.scale = std::max(1, (h + 4) / 8);
    m.bold = f->font.lfWeight >= FW_BOLD;
    m.underline = f->font.lfUnderline != 0;
  }
  return m;
}

// Works on single UTF-16 units, so a character stored as a surrogate pair draws two boxes.
const uint8_t* GlyphOf(char16_t c) { return (c >= 0x20 && c <= 0x7E) ? kGlyphs[c - 0x20] : kBox; }

// Draws one line with its top left at (x, y); alignment has been applied by the caller, which also
// holds gdiLock. A null clip means no extra clipping, dx needs one advance per UTF-16 unit when
// given, and underlineAt is -1 for no marked character.
void DrawGlyphs(Dc& dc, int x, int y, std::u16string_view text, const Metrics& m, const RECT* clip,
                const INT* dx, int underlineAt) {
  uint32_t ink = PixelOf(&dc, dc.state.text);
  uint32_t paper = PixelOf(&dc, dc.state.background);
  std::shared_ptr<Object> none;
  int penX = x;
  for (size_t i = 0; i < text.size(); ++i) {
    int advance = dx ? dx[i] : m.cellWidth();
    if (dc.state.bkMode == OPAQUE) {
      // The background is as wide as the advance, not the glyph, so custom spacing leaves no
      // unpainted gaps between characters.
      RECT cell{penX, y, penX + advance, y + m.cellHeight()};
      if (clip) IntersectRect(&cell, &cell, clip);
      FillPixels(dc, cell, paper, none);
    }
    const uint8_t* g = GlyphOf(text[i]);
    bool under = m.underline || static_cast<int>(i) == underlineAt;
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 6; ++col) {
        // Row 7 and column 5 are the spacing between cells. The bounds are tested before g[row] is
        // read, because a glyph has only seven rows. Column 0 is bit 4, column 4 is bit 0.
        bool on = row < 7 && col < 5 && ((g[row] >> (4 - col)) & 1);
        // Bold also sets a pixel whose left neighbour is set: bit 5 - col is the bit of column col
        // - 1. The top bar of 'I', columns 1 to 3, becomes 1 to 4, and a stroke in column 4 spills
        // into the spacing column.
        if (m.bold && !on && col > 0 && col < 6 && row < 7) on = (g[row] >> (5 - col)) & 1;
        // The underline fills all six columns of the bottom row, so neighbouring characters join
        // into one line at the normal advance.
        if (row == 7 && under) on = true;
        if (!on) continue;
        // One fill per font pixel: a printer's page gets a few hundred fills for a line of text.
        RECT dot{penX + col * m.scale, y + row * m.scale, penX + (col + 1) * m.scale, y + (row + 1) * m.scale};
        if (clip && !IntersectRect(&dot, &dot, clip)) continue;
        FillPixels(dc, dot, ink, none);
      }
    penX += advance;
  }
}

// Shared by the TextOut and ExtTextOut calls: measures the text, moves the origin by the DC's
// alignment, paints the optional rectangle, then the glyphs. The lock is held throughout and is
// not recursive, so nothing called from here may take it again.
BOOL TextOutCore(HDC hdc, int x, int y, UINT options, const RECT* rect, std::u16string_view text, const INT* dx) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  Metrics m = MetricsOf(*dc);
  int width = 0;
  for (size_t i = 0; i < text.size(); ++i) width += dx ? dx[i] : m.cellWidth();
  UINT align = dc->state.align;
  // With TA_UPDATECP the caller's x and y are ignored and the DC's current position is used
  // instead.
  if (align & TA_UPDATECP) x = dc->state.position.x, y = dc->state.position.y;
  // TA_CENTER contains the TA_RIGHT bit, so the full value is compared first; testing for a single
  // bit would take right-aligned text for centred. TA_BASELINE and TA_BOTTOM below are related in
  // the same way.
  if ((align & TA_CENTER) == TA_CENTER) x -= width / 2;
  else if (align & TA_RIGHT) x -= width;
  // The baseline lies below the seven glyph rows, the same distance that MetricsCore reports as
  // the ascent.
  if ((align & TA_BASELINE) == TA_BASELINE) y -= 7 * m.scale;
  else if (align & TA_BOTTOM) y -= m.cellHeight();
  // Painted before the glyphs so that it does not cover them, and independent of the DC's
  // background mode.
  if ((options & ETO_OPAQUE) && rect) {
    std::shared_ptr<Object> none;
    FillPixels(*dc, *rect, PixelOf(dc.get(), dc->state.background), none);
  }
  DrawGlyphs(*dc, x, y, text, m, (options & ETO_CLIPPED) ? rect : nullptr, dx, -1);
  if (align & TA_UPDATECP) dc->state.position.x = x + width;
  return TRUE;
}

struct Line {
  // The text after the '&' prefixes are removed; the underline index below counts in this string.
  std::u16string text;
  int underline = -1;  // the character an '&' marks
};

// Splits into lines (at line ends, and at blanks to fit `width` with DT_WORDBREAK) and takes out
// the '&' prefixes.
std::vector<Line> Layout(std::u16string_view text, UINT format, int width, int cell) {
  // Starting with one line means that empty text still takes up one line of height.
  std::vector<Line> lines(1);
  bool prefix = !(format & DT_NOPREFIX);
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (!(format & DT_SINGLELINE) && (c == u'\n' || c == u'\r')) {
      // CR LF counts as one line end, and a lone CR or LF ends a line too.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      lines.emplace_back();
      continue;
    }
    // "&&" gives a literal '&'. A single one is dropped and marks the character that follows:
    // "&Help" becomes "Help" with underline 0. If a line has several, the last one wins.
    if (prefix && c == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        lines.back().text += u'&';
        ++i;
      } else {
        lines.back().underline = static_cast<int>(lines.back().text.size());
      }
      continue;
    }
    if (c == u'\t') c = u' ';
    lines.back().text += c;
  }
  if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE) || width <= 0) return lines;
  std::vector<Line> wrapped;
  // At least one character a line, even in a box narrower than a cell; otherwise the loop below
  // could not make progress.
  size_t perLine = static_cast<size_t>(std::max(1, width / cell));
  for (Line& l : lines) {
    std::u16string rest = l.text;
    int underline = l.underline;
    while (rest.size() > perLine) {
      // The search includes position perLine itself, because a blank just past the edge still lets
      // the word before it fit. With perLine 5, "hello world" is cut at 5 into "hello" and
      // "world".
      size_t cut = rest.rfind(u' ', perLine);
      // A word longer than the line is split at the edge. A blank at position 0 is treated the
      // same way, since cutting there would give an empty piece.
      if (cut == std::u16string::npos || cut == 0) cut = perLine;
      Line piece{rest.substr(0, cut), underline < static_cast<int>(cut) ? underline : -1};
      wrapped.push_back(piece);
      size_t skip = cut < rest.size() && rest[cut] == u' ' ? cut + 1 : cut;
      // The mark moves with the text: index 6 in "hello world" becomes 0 once "hello" and its
      // blank are taken off. If the mark was in the piece already cut, the rest has none.
      underline = underline >= static_cast<int>(skip) ? underline - static_cast<int>(skip) : -1;
      rest.erase(0, skip);
    }
    // The remainder is added even when empty, so blank lines keep their height.
    wrapped.push_back(Line{rest, underline});
  }
  return wrapped;
}

// Lays the text out, then either measures it or draws it. Returns the height of all lines in both
// cases, including lines that clipping hides, and 0 on failure.
int DrawTextCore(HDC hdc, std::u16string_view text, LPRECT rect, UINT format) {
  if (!rect) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) return SetLastError(ERROR_INVALID_HANDLE), 0;
  Metrics m = MetricsOf(*dc);
  int boxWidth = rect->right - rect->left;
  std::vector<Line> lines = Layout(text, format, boxWidth, m.cellWidth());
  int height = static_cast<int>(lines.size()) * m.cellHeight();
  // Measuring changes only the right and bottom edges and draws nothing. The width is that of the
  // widest line, which may be more than the box had.
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const Line& l : lines) widest = std::max(widest, static_cast<int>(l.text.size()) * m.cellWidth());
    rect->right = rect->left + widest;
    rect->bottom = rect->top + height;
    return height;
  }
  int y = rect->top;
  // Vertical placement applies to single-line text only; other text starts at the top.
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - m.cellHeight()) / 2;
    else if (format & DT_BOTTOM) y = rect->bottom - m.cellHeight();
  }
  const RECT* clip = (format & DT_NOCLIP) ? nullptr : rect;
  for (const Line& l : lines) {
    int w = static_cast<int>(l.text.size()) * m.cellWidth();
    int x = rect->left;
    if (format & DT_CENTER) x = rect->left + (boxWidth - w) / 2;
    else if (format & DT_RIGHT) x = rect->right - w;
    DrawGlyphs(*dc, x, y, l.text, m, clip, nullptr, l.underline);
    y += m.cellHeight();
  }
  return height;
}

// A negative count means zero-terminated, and a null pointer gives empty text. The result can be
// shorter than the byte count, because a double-byte character becomes one unit.
std::u16string FromAnsi(LPCSTR s, int n) {
  if (!s) return {};
  std::string a = n < 0 ? std::string(s) : std::string(s, static_cast<size_t>(n));
  return Utf8ToUtf16(AnsiToUtf8(a));
}
// Returns a view into the caller's buffer, not a copy, so it is good only for the duration of the
// call.
std::u16string_view FromWide(LPCWSTR s, int n) {
  if (!s) return {};
  return n < 0 ? std::u16string_view(s) : std::u16string_view(s, static_cast<size_t>(n));
}

// The font has a fixed width, so the character count is enough and the text itself is not needed.
BOOL ExtentCore(HDC hdc, size_t count, LPSIZE size) {
  if (!size) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  Metrics m = MetricsOf(*dc);
  size->cx = static_cast<LONG>(count) * m.cellWidth();
  size->cy = m.cellHeight();
  return TRUE;
}

// One body for the A and W structures, which share field names and differ in the character type.
template <class TM>
BOOL MetricsCore(HDC hdc, TM* tm) {
  if (!tm) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
  Metrics m = MetricsOf(*dc);
  auto f = FindObject(dc->state.font);
  std::memset(tm, 0, sizeof *tm);
  tm->tmHeight = m.cellHeight();
  // Ascent and descent add up to the cell height, 7 + 1 parts of the scale.
  tm->tmAscent = 7 * m.scale;
  tm->tmDescent = m.scale;
  tm->tmAveCharWidth = tm->tmMaxCharWidth = m.cellWidth();
  // A logical font may leave its weight at 0, meaning no preference; it is reported as normal.
  tm->tmWeight = f && f->font.lfWeight ? f->font.lfWeight : FW_NORMAL;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0x7E;
  tm->tmDefaultChar = '?';
  tm->tmBreakChar = ' ';
  tm->tmPitchAndFamily = f ? f->font.lfPitchAndFamily : 0;
  tm->tmCharSet = f ? f->font.lfCharSet : DEFAULT_CHARSET;
  tm->tmUnderlined = m.underline;
  return TRUE;
}

// Takes gdiLock itself, so it must not be called with the lock held. Gives an empty name for an
// unknown DC and "System" when the font is missing or nameless.
std::u16string FaceOf(HDC hdc) {
  std::lock_guard<std::mutex> guard(gdiLock);
  auto dc = FindDc(hdc);
  if (!dc) return {};
  auto f = FindObject(dc->state.font);
  return f && f->font.lfFaceName[0] ? std::u16string(f->font.lfFaceName) : std::u16string(u"System");
}

}  // namespace
}  // namespace platform::gdi

using namespace platform;
using namespace platform::gdi;

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR s, int c) {
  if (c < 0) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  return TextOutCore(hdc, x, y, 0, nullptr, FromAnsi(s, c), nullptr);
}
BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR s, int c) {
  if (c < 0) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  return TextOutCore(hdc, x, y, 0, nullptr, FromWide(s, c), nullptr);
}
BOOL WINAPI ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR s, UINT c, const INT* dx) {
  std::u16string text = FromAnsi(s, static_cast<int>(c));
  // Per-character advances belong to the ANSI bytes; with double-byte text they are not used.
  return TextOutCore(hdc, x, y, options, rect, text, text.size() == c ? dx : nullptr);
}
BOOL WINAPI ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR s, UINT c, const INT* dx) {
  return TextOutCore(hdc, x, y, options, rect, FromWide(s, static_cast<int>(c)), dx);
}
int WINAPI DrawTextA(HDC hdc, LPCSTR s, int c, LPRECT rect, UINT format) {
  return DrawTextCore(hdc, FromAnsi(s, c), rect, format);
}
int WINAPI DrawTextW(HDC hdc, LPCWSTR s, int c, LPRECT rect, UINT format) {
  return DrawTextCore(hdc, FromWide(s, c), rect, format);
}
// The text is converted before counting, so a double-byte character measures as one cell and not
// two.
BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR s, int c, LPSIZE size) {
  if (c < 0) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  return ExtentCore(hdc, FromAnsi(s, c).size(), size);
}
BOOL WINAPI GetTextExtentPoint32W(HDC hdc, LPCWSTR s, int c, LPSIZE size) {
  if (c < 0) return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
  return ExtentCore(hdc, FromWide(s, c).size(), size);
}
BOOL WINAPI GetTextMetricsA(HDC hdc, LPTEXTMETRICA tm) { return MetricsCore(hdc, tm); }
BOOL WINAPI GetTextMetricsW(HDC hdc, LPTEXTMETRICW tm) { return MetricsCore(hdc, tm); }
int WINAPI GetTextFaceA(HDC hdc, int c, LPSTR name) {
  std::string a = Utf8ToAnsi(Utf16ToUtf8(FaceOf(hdc)));
  // Without a buffer the result is the size needed, terminator included. With one it is the number
  // of bytes copied, terminator not counted.
  if (!name) return static_cast<int>(a.size()) + 1;
  if (c <= 0) return 0;
  // Leaves room for the terminator: with c = 4, "Arial" becomes "Ari" and 3 is returned.
  size_t n = std::min(a.size(), static_cast<size_t>(c - 1));
  std::memcpy(name, a.data(), n);
  name[n] = 0;
  return static_cast<int>(n);
}
int WINAPI GetTextFaceW(HDC hdc, int c, LPWSTR name) {
  std::u16string f = FaceOf(hdc);
  if (!name) return static_cast<int>(f.size()) + 1;
  if (c <= 0) return 0;
  size_t n = std::min(f.size(), static_cast<size_t>(c - 1));
  // The count is in 16-bit units, hence the doubling for memcpy.
  std::memcpy(name, f.data(), n * 2);
  name[n] = 0;
  return static_cast<int>(n);
}

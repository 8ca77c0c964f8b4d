/*
 * Turns values of ini files into display strings, message boxes and fonts. For texts, the file
 * name is joined to the install path, the value is read, its escapes are expanded and an optional
 * argument is put in, in that order. Fonts take a complete path instead, and their value is split
 * at commas and looked up in the two name tables. No state is kept between calls, so each call
 * reads its file again.
 */
#include "ini_text.h"

#include <array>
#include <cstring>

#include "port_registry.h"

namespace cvnsmon {

// Replaces the two-character sequences for line break and tab in one pass from the left. A
// backslash before any other character, or at the end, stays as it is, and the backslash itself
// has no escape.
void SetControlcode(std::u16string& text) {
  std::u16string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'n') {
      out += u"\r\n";
      ++i;
    } else if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u't') {
      out += u'\t';
      ++i;
    } else {
      out += text[i];
    }
  }
  text.swap(out);
}

// This is plain replacement, not printf: only the first %s is replaced, and other percent signs
// stay in the text.
std::u16string FormatFirstArgument(const std::u16string& text, const std::u16string& argument) {
  size_t at = text.find(u"%s");
  if (at == std::u16string::npos) return text;
  return text.substr(0, at) + argument + text.substr(at + 2);
}

// Returns -1 for null, a bad base, a character that is no hexadecimal digit, or a value above
// 0x7FFFFFFF. A digit too large for the base merely ends the number: in base 10 "12a" gives 12 but
// "12x" gives -1. Empty text gives 0.
long Myatol(const char* text, int base) {
  if (base <= 0 || !text) return -1;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      digit = *p - 'a' + 10;
    } else if (*p >= 'A' && *p <= 'F') {
      digit = *p - 'A' + 10;
    } else {
      return -1;
    }
    if (digit >= base) break;
    // The limit is rearranged so that it is tested before the multiplication, which could
    // otherwise overflow a 32-bit long.
    if (value > (0x7FFFFFFFL - digit) / base) return -1;  // an overlong number is not a height
    value = value * base + digit;
  }
  return value;
}

// Reads hexadecimal without a prefix: "1A0" gives 416. Null, empty and malformed text all give 0,
// and beyond eight digits only the low 32 bits remain.
DWORD ListNumber(const char* text) {
  DWORD value = 0;
  for (const char* p = text ? text : ""; *p; ++p) {
    char c = *p;
    DWORD digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<DWORD>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<DWORD>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<DWORD>(c - 'A' + 10);
    } else {
      return 0;
    }
    value = value * 16 + digit;
  }
  return value;
}

namespace {

struct Named {
  const char* name;
  int value;
};

// The charset names of the font description and their Windows character-set numbers.
constexpr std::array<Named, 19> kCharsets{{{"DEFAULT", 1},     {"ANSI", 0},         {"SYMBOL", 2},
                                           {"SHIFTJIS", 128},  {"HANGEUL", 129},    {"GB2312", 134},
                                           {"CHINESEBIG5", 136}, {"OEM", 255},      {"JOHAB", 130},
                                           {"HEBREW", 177},    {"ARABIC", 178},     {"GREEK", 161},
                                           {"TURKISH", 162},   {"VIETNAMESE", 163}, {"THAI", 222},
                                           {"EASTEUROPE", 238}, {"RUSSIAN", 204},   {"MAC", 77},
                                           {"BALTIC", 186}}};
// The weight names of the font description and their Windows weights.
constexpr std::array<Named, 15> kWeights{{{"DONTCARE", 0},   {"THIN", 100},      {"EXTRALIGHT", 200},
                                          {"ULTRALIGHT", 200}, {"LIGHT", 300},   {"NORMAL", 400},
                                          {"REGULAR", 400},  {"MEDIUM", 500},    {"SEMIBOLD", 600},
                                          {"DEMIBOLD", 600}, {"BOLD", 700},      {"EXTRABOLD", 800},
                                          {"ULTRABOLD", 800}, {"HEAVY", 900},    {"BLACK", 900}}};

// The match is exact, with case and spaces counting, so " BOLD" is not found. Null tells the
// caller to use its default.
template <size_t N>
const Named* Find(const std::array<Named, N>& table, std::string_view name) {
  for (const Named& n : table)
    if (name == n.name) return &n;
  return nullptr;
}

std::u16string ReadIni(LPCWSTR path, LPCWSTR section, LPCWSTR key, DWORD max, LPCWSTR fallback = u"") {
  // max counts characters without the terminator, hence the extra one. A longer value is cut to
  // max, and the resize drops the unused rest.
  std::u16string buffer(max + 1, u'\0');
  DWORD n = GetPrivateProfileStringW(section, key, fallback, buffer.data(), max + 1, path);
  buffer.resize(n);
  return buffer;
}

}  // namespace

// Splits "face,height,charset,weight", the weight being optional: "Arial,12,ANSI,BOLD" gives
// height 12, charset 0 and weight 700.
bool ParseFontDescription(std::string_view text, FontDescription* font) {
  std::string_view fields[4];
  size_t count = 0;
  // Stops after four fields; anything behind a fourth comma is ignored.
  while (count < 4) {
    size_t comma = text.find(',');
    fields[count++] = text.substr(0, comma);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Tested before the first write, so a refused description leaves *font unchanged.
  if (count < 3 || fields[0].empty() || fields[1].empty() || fields[2].empty()) return false;
  font->face.assign(fields[0]);
  std::string height(fields[1]);
  font->height = Myatol(height.c_str(), 10);
  const Named* charset = Find(kCharsets, fields[2]);
  // An unknown charset or weight is no error: they fall back to DEFAULT_CHARSET and to 0, which
  // leaves the weight open.
  font->charset = charset ? charset->value : DEFAULT_CHARSET;
  const Named* weight = count > 3 ? Find(kWeights, fields[3]) : nullptr;
  font->weight = weight ? weight->value : 0;
  return true;
}

BOOL GetIniFilePath(LPCWSTR fileName, LPWSTR out, DWORD size) {
  std::u16string path = GetInstallPath();
  if (path.empty()) return FALSE;
  if (path.back() != u'\\') path += u'\\';
  path += fileName;
  // size counts characters with the terminator. A path that does not fit is refused whole, and out
  // is not written.
  if (path.size() + 1 > size) return FALSE;
  std::memcpy(out, path.c_str(), (path.size() + 1) * sizeof(char16_t));
  return TRUE;
}

std::u16string LoadStringIni(LPCWSTR fileName, LPCWSTR section, LPCWSTR key, LPCWSTR argument) {
  WCHAR path[MAX_PATH];
  if (!GetIniFilePath(fileName, path, MAX_PATH)) return u"";
  std::u16string text = ReadIni(path, section, key, 1024);
  // Escapes are expanded before the argument goes in, so backslashes in an argument, such as a
  // path, stay untouched.
  SetControlcode(text);
  if (argument) text = FormatFirstArgument(text, argument);
  return text;
}

int MessageBoxFromIni(HWND owner, LPCWSTR fileName, LPCWSTR section, LPCWSTR key, LPCWSTR titleKey, UINT style,
                      LPCWSTR argument) {
  WCHAR path[MAX_PATH];
  // The defaults stand in for a missing file or key; a key that is there keeps its text, empty
  // or not.
  std::u16string title = kDefaultTitle, text = u"ERROR";
  if (GetIniFilePath(fileName, path, MAX_PATH)) {
    // The title is shown as read; only the text gets escapes and the argument.
    title = ReadIni(path, section, titleKey, 512, kDefaultTitle);
    text = ReadIni(path, section, key, 1024, u"ERROR");
  }
  SetControlcode(text);
  if (argument) text = FormatFirstArgument(text, argument);
  return MessageBoxW(owner, text.c_str(), title.c_str(), style | MB_SETFOREGROUND);
}

// Returns null if the key is missing or its description is refused. The caller owns the font and
// releases it with DeleteObject.
HFONT CreateFontIni(LPCWSTR key, LPCWSTR iniPath) {
  std::u16string wide = ReadIni(iniPath, u"FONT", key, 256);
  if (wide.empty()) return nullptr;
  char narrow[600];
  // The length -1 includes the terminator in the conversion, so narrow can be read as a C string
  // afterwards.
  int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
  if (n <= 0) return nullptr;
  FontDescription font;
  if (!ParseFontDescription(narrow, &font)) return nullptr;
  WCHAR face[LF_FACESIZE] = {};
  // Leaving out the last element keeps its zero as terminator.
  MultiByteToWideChar(CP_ACP, 0, font.face.c_str(), -1, face, LF_FACESIZE - 1);
  // A negative height makes CreateFontW match the character height instead of the cell height, so
  // 12 is passed as -12.
  return CreateFontW(static_cast<int>(-font.height), 0, 0, 0, font.weight, FALSE, FALSE, FALSE,
                     static_cast<DWORD>(font.charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH, face);
}

}  // namespace cvnsmon

// The monitor's texts, messages and dialog font from Qenmes.ini and Qendlg.ini in its InstallPath
// folder: the escape rules, the one-argument format, the number parser and the font description.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace cvnsmon {

// "\n" becomes CR LF and "\t" a TAB, on the wide text so a double-byte trail byte is never
// taken for a backslash; other backslashes stay.
void SetControlcode(std::u16string& text);
// The text with its first "%s" replaced by the argument; every other '%' stays literal, so a
// file's text is never a format.
std::u16string FormatFirstArgument(const std::u16string& text, const std::u16string& argument);
// Digits 0-9, a-f, A-F in `base`; a digit not below the base ends the number; any other
// character, or a base of 0 or below: -1.
long Myatol(const char* text, int base);

// A value of Ns5k.ini's search lists: hexadecimal text, eight digits filling the 32 bits (IPX
// networks from 80000000 up included); text that is not hexadecimal counts as 0.
DWORD ListNumber(const char* text);

struct FontDescription {
  std::string face;
  long height = 0;
  int charset = DEFAULT_CHARSET;
  int weight = 0;
};
// "face,height,charset[,weight]"; false without a face, a height or a charset field. An invalid
// height is Myatol's -1; a charset the field does not name is DEFAULT_CHARSET.
bool ParseFontDescription(std::string_view text, FontDescription* font);

// InstallPath of the monitor's key, "\" and the file name; false without InstallPath.
BOOL GetIniFilePath(LPCWSTR fileName, LPWSTR out, DWORD size);
// [section] key of the file (at most 1024 characters), escapes applied, the argument put in.
std::u16string LoadStringIni(LPCWSTR fileName, LPCWSTR section, LPCWSTR key, LPCWSTR argument);
// A message box with the title [section] titleKey and the text [section] key of the file.
int MessageBoxFromIni(HWND owner, LPCWSTR fileName, LPCWSTR section, LPCWSTR key, LPCWSTR titleKey, UINT style,
                      LPCWSTR argument);
// The font of [FONT] key in the ini file at iniPath; NULL when the key gives none.
HFONT CreateFontIni(LPCWSTR key, LPCWSTR iniPath);

inline constexpr char16_t kDefaultTitle[] = u"Corvane NS-5000 Port \u30A8\u30E9\u30FC\u30E1\u30C3\u30BB\u30FC\u30B8";

}  // namespace cvnsmon

// Conversions between the layer's internal text (UTF-8 std::string), Windows' wide text
// (UTF-16) and the machine's ANSI code page. The layer's A and W functions meet here.
#pragma once

#include <windef.h>

#include <string>
#include <string_view>

namespace platform {

#define PLATFORM_TEXT_API __attribute__((visibility("default")))

PLATFORM_TEXT_API std::string Utf16ToUtf8(std::u16string_view text);
PLATFORM_TEXT_API std::u16string Utf8ToUtf16(std::string_view text);
// Text in code page `codePage` (CP_ACP = 0 and CP_OEMCP = 1 resolve to the machine's).
// Unmappable characters become '?', as Windows' default character does.
PLATFORM_TEXT_API std::string CodePageToUtf8(std::string_view text, UINT codePage);
PLATFORM_TEXT_API std::string Utf8ToCodePage(std::string_view text, UINT codePage);
// The machine's ANSI code page and the shortcuts over it used by every A function.
PLATFORM_TEXT_API UINT ResolveCodePage(UINT codePage);
inline std::string AnsiToUtf8(std::string_view text) { return CodePageToUtf8(text, 0); }
inline std::string Utf8ToAnsi(std::string_view text) { return Utf8ToCodePage(text, 0); }
// NULL-safe views of C strings.
inline std::string_view View(const char* s) { return s ? std::string_view(s) : std::string_view(); }
inline std::u16string_view View(const char16_t* s) {
  return s ? std::u16string_view(s) : std::u16string_view();
}
inline std::string WideToUtf8(const char16_t* s) { return Utf16ToUtf8(View(s)); }
inline std::string AnsiToUtf8(const char* s) { return AnsiToUtf8(View(s)); }

}  // namespace platform

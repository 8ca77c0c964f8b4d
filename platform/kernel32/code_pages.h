// The code-page engine behind MultiByteToWideChar, WideCharToMultiByte, the A string functions
// and text.h: 1252 and UTF-8 by table and rule, other single-byte pages through a table built
// from iconv, 932 through iconv.
#pragma once

#include <windef.h>

#include <string>
#include <string_view>

#define PLATFORM_CODE_PAGES_API __attribute__((visibility("default")))

namespace platform {

// Whether `codePage` (already resolved: no CP_ACP) can be converted.
PLATFORM_CODE_PAGES_API bool KnownCodePage(UINT codePage);
// Whether `b` starts a double-byte character of `codePage` (resolved).
PLATFORM_CODE_PAGES_API bool IsLeadByteOf(UINT codePage, BYTE b);
// Appends the UTF-16 of `in` to `out`. An undecodable byte becomes the code page's default
// character, or, when `strict`, makes it return false. May throw std::bad_alloc.
PLATFORM_CODE_PAGES_API bool DecodeText(UINT codePage, std::string_view in, bool strict,
                                        std::u16string& out);
// Appends `in` in `codePage` to `out`. A character the page lacks becomes `defaultChar` (1 or 2
// bytes; empty: '?') and sets *usedDefault. For UTF-8 an unpaired surrogate becomes U+FFFD, or,
// when `strict`, makes it return false. May throw std::bad_alloc.
PLATFORM_CODE_PAGES_API bool EncodeText(UINT codePage, std::u16string_view in, bool strict,
                                        std::string_view defaultChar, bool* usedDefault,
                                        std::string& out);

}  // namespace platform

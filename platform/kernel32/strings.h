// Case mapping and ordering of UTF-16 text shared by the lstr*, Char* and CompareString exports.
#pragma once

#include <windef.h>

#include <string_view>

#define PLATFORM_STRINGS_API __attribute__((visibility("default")))

namespace platform {

// Upper and lower case of one UTF-16 unit: ASCII, Latin-1, Latin Extended-A, basic Greek and
// Cyrillic and the full-width Latin letters; anything else is its own case.
PLATFORM_STRINGS_API char16_t UpperChar(char16_t c);
PLATFORM_STRINGS_API char16_t LowerChar(char16_t c);
// The order of lstrcmpW (ignoreCase: lstrcmpiW): <0, 0 or >0.
PLATFORM_STRINGS_API int CompareText(std::u16string_view a, std::u16string_view b, bool ignoreCase);

}  // namespace platform

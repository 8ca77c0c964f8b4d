// The text of an initialization file and the operations the profile functions make on it, as
// plain functions over UTF-8 lines. Windows' rules: section and key names compare without
// regard to case, names and values lose surrounding blanks, a value loses one matched pair of
// surrounding quotes, a line starting with ';' is a comment, the first section or key of a name
// wins, and every other line is kept as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define PLATFORM_INI_API __attribute__((visibility("default")))

namespace platform {

struct IniText {
  std::vector<std::string> lines;  // without line ends
};

PLATFORM_INI_API IniText ParseIni(std::string_view text);
// The file's text: every line ended by CRLF.
PLATFORM_INI_API std::string SerializeIni(const IniText& ini);

// The value of `key` in `section` (blanks trimmed, quotes removed); nullopt when either is missing.
PLATFORM_INI_API std::optional<std::string> IniGetString(const IniText& ini, std::string_view section,
                                        std::string_view key);
// The names of the sections, in file order, each once.
PLATFORM_INI_API std::vector<std::string> IniSectionNames(const IniText& ini);
// The key names of `section` in file order (empty when it is missing).
PLATFORM_INI_API std::vector<std::string> IniKeyNames(const IniText& ini, std::string_view section);
// The entries of `section` as "key=value" (blanks around the '=' trimmed, quotes kept; a line
// without '=' as it stands, trimmed). nullopt when the section is missing.
PLATFORM_INI_API std::optional<std::vector<std::string>> IniSectionLines(const IniText& ini,
                                                        std::string_view section);

// Sets `key` in `section`: replaced in place, or added after the section's last entry, the section
// added at the end of the file when missing.
PLATFORM_INI_API void IniSetString(IniText* ini, std::string_view section, std::string_view key,
                  std::string_view value);
// Removes `key` from `section`; false when there was nothing to remove.
PLATFORM_INI_API bool IniDeleteKey(IniText* ini, std::string_view section, std::string_view key);
// Removes the section with everything in it.
PLATFORM_INI_API bool IniDeleteSection(IniText* ini, std::string_view section);
// Replaces the entries of `section` with `entries` ("key=value" lines, duplicates kept), adding
// the section at the end when missing.
PLATFORM_INI_API void IniReplaceSection(IniText* ini, std::string_view section,
                       const std::vector<std::string>& entries);

// GetPrivateProfileInt's reading of a value: optional sign, then "0x" hex or decimal digits up to
// the first other character; 0 when there are none.
PLATFORM_INI_API long long IniParseInt(std::string_view value);

}  // namespace platform

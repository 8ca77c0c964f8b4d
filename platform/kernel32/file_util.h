// What the file, folder, search and profile functions share: attributes kept on host files,
// Windows' wildcard rule, and the string-copy size protocol of the path functions.
#pragma once

#include <sys/stat.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The Windows error for a host errno.
DWORD ErrorOfErrno(int err);

// The error a lookup of the missing `host` gives: ERROR_FILE_NOT_FOUND when its folder exists,
// ERROR_PATH_NOT_FOUND when the folder is missing too.
DWORD MissingError(const std::filesystem::path& host);

// Maps a Windows path (UTF-8) for a function that works on files, not devices: last error set
// and nullopt when it cannot name a file of the machine.
std::optional<std::filesystem::path> MapFilePath(std::string_view path);

// The attributes Windows would report. READONLY of files is the host's write permission; the
// other attributes Windows keeps (HIDDEN, SYSTEM, ARCHIVE, TEMPORARY, ...) live in an extended
// attribute of the host file; files without one are ARCHIVE, as Windows makes new files.
DWORD AttributesOf(const std::filesystem::path& host, const struct stat& st);
// Stores `attributes` (FILE_ATTRIBUTE_NORMAL clears them all; DIRECTORY is ignored).
bool StoreAttributes(const std::filesystem::path& host, DWORD attributes);
bool IsReadOnly(const std::filesystem::path& host, const struct stat& st);

// FILETIME (100 ns since 1601) of a host time.
FILETIME FileTimeOf(const struct timespec& ts);

// Whether `name` matches `pattern` as FindFirstFile matches: '*' any run, '?' one character (or
// nothing at the end of the name or before a dot), a pattern ending in ".*" or "." also matches
// names without a dot, case ignored.
__attribute__((visibility("default"))) bool WildcardMatch(std::string_view pattern, std::string_view name);

// Copies `text` (UTF-8) to a caller's buffer of `size` characters in the A or W form. Returns the
// characters copied without the terminator, or, when it does not fit, the size needed with it
// (and leaves the buffer alone).
DWORD CopyOutA(std::string_view text, LPSTR buffer, DWORD size);
DWORD CopyOutW(std::string_view text, LPWSTR buffer, DWORD size);

}  // namespace platform

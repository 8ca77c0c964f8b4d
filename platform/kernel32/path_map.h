// Windows paths inside the machine root. "C:\Program Files\X" lives in root/drive_c/...; every
// component is found without regard to case, as Windows finds it, and ".." never climbs out of
// the root. All paths here are UTF-8.
#pragma once

#include <windef.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

#define PLATFORM_PATH_API __attribute__((visibility("default")))

enum class PathKind {
  File,        // a drive path: maps to a host file
  Device,      // "\\.\NAME" or "\\?\" followed by something that is not a drive path
  Invalid,     // empty, a bad drive, a UNC share, characters Windows refuses
};

struct WindowsPath {
  PathKind kind = PathKind::Invalid;
  std::string full;  // "C:\DIR\FILE" with "." and ".." folded, or the device name for Device
};

// Folds `path` against the process's current directory into a full Windows path.
PLATFORM_PATH_API WindowsPath ParseWindowsPath(std::string_view path);
// The host path of a full Windows path (from ParseWindowsPath). Existing components are matched
// without regard to case; missing ones keep the spelling given. nullopt (and last error
// ERROR_PATH_NOT_FOUND or ERROR_INVALID_NAME) when the path cannot be on the machine.
PLATFORM_PATH_API std::optional<std::filesystem::path> HostPathOf(const WindowsPath& path);
// Both steps at once; sets last error and returns nullopt for device or invalid paths.
PLATFORM_PATH_API std::optional<std::filesystem::path> MapWindowsPath(std::string_view path);
// The Windows path of a host path inside the root ("" when it lies outside).
PLATFORM_PATH_API std::string WindowsPathOfHost(const std::filesystem::path& host);

// The process's current directory (a full Windows path, no trailing backslash except "C:\").
PLATFORM_PATH_API std::string CurrentDirectory();
PLATFORM_PATH_API void SetCurrentDirectoryPath(std::string full);

// Case-insensitive comparison of names as the file system and the registry compare them.
PLATFORM_PATH_API bool NamesEqual(std::string_view a, std::string_view b);
PLATFORM_PATH_API std::string UpperName(std::string_view name);

// Well-known folders of the machine.
PLATFORM_PATH_API std::string WindowsDirectory();  // "C:\Windows"
PLATFORM_PATH_API std::string SystemDirectory();   // "C:\Windows\System32"

}  // namespace platform

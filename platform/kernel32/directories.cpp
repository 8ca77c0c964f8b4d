// Folders, the current directory, full path names and the machine's well-known folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "kernel32/file_util.h"
#include "kernel32/machine.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Wildcards are no part of a path, but GetFullPathName folds patterns too: they travel through
// the path parser as private-use characters.
constexpr const char* kStarStandIn = "\xEF\x80\x81";  // U+F001
constexpr const char* kQmStandIn = "\xEF\x80\x82";    // U+F002

// Continues after the inserted text, so a replacement that contains from is not replaced again.
// from must not be empty, since find would then match at every position.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

// The full path GetFullPathName reports; false with last error set.
bool FullPathOf(const std::string& path, std::string* full) {
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // After this, '*' and '?' reach ParseWindowsPath as ordinary characters; the reverse replacement
  // below puts them back in the parsed result.
  std::string masked = ReplaceAll(ReplaceAll(path, "*", kStarStandIn), "?", kQmStandIn);
  // Taken from the text itself, because a path starting with two separators may come back from the
  // parser as Invalid and is still to be reported as it stands.
  bool uncOrDevice = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
  WindowsPath parsed = ParseWindowsPath(masked);
  if (parsed.kind == PathKind::Device || (parsed.kind == PathKind::Invalid && uncOrDevice)) {
    *full = ReplaceAll(path, "/", "\\");  // devices and shares are already full paths
    return true;
  }
  if (parsed.kind == PathKind::Invalid) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::string out = ReplaceAll(ReplaceAll(parsed.full, kStarStandIn, "*"), kQmStandIn, "?");
  // A trailing separator stays: it names the folder, with no file part.
  if (IsSeparator(path.back()) && out.back() != '\\') out += '\\';
  *full = out;
  return true;
}

// Points into buffer at the text after the last backslash: "b.txt" in "C:\a\b.txt". A path without
// a backslash, or ending in one as "C:\a\" does, has no file part and gives null.
template <class Char>
Char* FilePartOf(Char* buffer) {
  Char* last = nullptr;
  for (Char* p = buffer; *p; ++p)
    if (*p == '\\') last = p;
  if (!last || !last[1]) return nullptr;
  return last + 1;
}

BOOL CreateDirectoryUtf8(const std::string& path) {
  std::optional<fs::path> host = MapFilePath(path);
  if (!host) return FALSE;
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as an existing name.
  if (lstat(host->c_str(), &st) == 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  std::error_code ec;
  // Checked before mkdir so that a missing parent, or one that is a file, is reported as
  // ERROR_PATH_NOT_FOUND. The error_code overload keeps the check from throwing.
  if (!fs::is_directory(host->parent_path(), ec)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (mkdir(host->c_str(), 0777) != 0) {
    // EEXIST can still occur here if the name appears between the lstat above and this call.
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorOfErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryUtf8(const std::string& path) {
  std::optional<fs::path> host = MapFilePath(path);
  if (!host) return FALSE;
  struct stat st;
  // Because lstat looks at the link itself, a link to a folder fails the S_ISDIR test below and is
  // refused with ERROR_DIRECTORY.
  if (lstat(host->c_str(), &st) != 0) {
    SetLastError(MissingError(*host));
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  std::string full = ParseWindowsPath(path).full;
  // A drive root such as "C:\" has three characters, so any full path no longer than that is
  // refused.
  if (full.size() <= 3 || IsReadOnly(*host, st)) {
    SetLastError(ERROR_ACCESS_DENIED);  // a drive root, or a read-only folder
    return FALSE;
  }
  if (NamesEqual(full, CurrentDirectory())) {
    SetLastError(ERROR_SHARING_VIOLATION);  // the process holds its current directory open
    return FALSE;
  }
  if (rmdir(host->c_str()) != 0) {
    // POSIX lets rmdir report a folder that is not empty with either of these two codes.
    SetLastError(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorOfErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL SetCurrentDirectoryUtf8(const std::string& path) {
  std::optional<fs::path> host = MapFilePath(path);
  if (!host) return FALSE;
  struct stat st;
  // stat follows links, unlike the lstat used for creating and removing, so a link to a folder can
  // become the current directory.
  if (stat(host->c_str(), &st) != 0) {
    SetLastError(MissingError(*host));
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // What is stored is the full Windows path, not the host path, and only after the folder has been
  // found to exist.
  SetCurrentDirectoryPath(ParseWindowsPath(path).full);
  return TRUE;
}

// Each way out returns a path that ends in a backslash, so a file name can be added directly. The
// folder named by a variable is not checked for existence.
std::string TempPath() {
  // Windows takes TMP, then TEMP, then USERPROFILE from the environment, as full paths.
  for (const char16_t* name : {u"TMP", u"TEMP", u"USERPROFILE"}) {
    char16_t value[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
    std::string full;
    // On success n is the length without the terminator, at most MAX_PATH here. A value that is
    // too long returns the size it needs, which is larger, so n > MAX_PATH means value holds
    // nothing usable. An unset variable gives 0, and the next name is tried.
    if (n == 0 || n > MAX_PATH || !FullPathOf(Utf16ToUtf8(std::u16string_view(value, n)), &full))
      continue;
    if (full.back() != '\\') full += '\\';
    return full;
  }
  std::string user = "C:\\Documents and Settings\\" + Machine().userName + "\\Local Settings\\Temp";
  std::optional<fs::path> host = MapWindowsPath(user);
  std::error_code ec;
  if (host && fs::is_directory(*host, ec)) {
    // Prefers the path as WindowsPathOfHost spells it, and falls back to the one built above if
    // that comes back empty.
    std::string spelled = WindowsPathOfHost(*host);
    return (spelled.empty() ? user : spelled) + "\\";
  }
  return WindowsDirectory() + "\\Temp\\";
}

// Builds "<path>\<pre><uuuu>.tmp"; with unique 0 it picks a number whose file does not exist
// yet and creates the file. Returns the number, or 0 with last error set.
UINT TempFileName(const std::string& path, const std::string& prefix, UINT unique,
                  std::string* name) {
  std::string folder = path;
  if (folder.empty() || !IsSeparator(folder.back())) folder += '\\';
  std::u16string wide = Utf8ToUtf16(prefix);
  // Keeps at most three UTF-16 units of the prefix. The cut is made on the wide form, because
  // three bytes of UTF-8 could end inside a character.
  std::string pre = Utf16ToUtf8(wide.substr(0, 3));
  auto nameOf = [&](UINT n) {
    char hex[16];
    // The number is not padded: prefix "abc" with 0x1A2 gives "abc1A2.tmp".
    snprintf(hex, sizeof hex, "%X", n & 0xFFFF);
    return folder + pre + hex + ".tmp";
  };
  // A number given by the caller only shapes the name: no file is created and the folder is not
  // checked.
  if (unique != 0) {
    *name = nameOf(unique);
    return unique & 0xFFFF;
  }
  std::optional<fs::path> host = MapFilePath(path.empty() ? "." : path);
  std::error_code ec;
  if (!host || !fs::is_directory(*host, ec)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  // Makes calls within the same clock tick start at different numbers; the process id does the
  // same for separate processes.
  static std::atomic<UINT> salt{0};
  UINT start = static_cast<UINT>(
      (std::chrono::steady_clock::now().time_since_epoch().count() / 1000 + getpid() + salt++) &
      0xFFFF);
  // Starting anywhere, the masked sum visits each 16-bit number once, so the search ends after one
  // full round.
  for (UINT i = 0; i < 0x10000; ++i) {
    UINT n = (start + i) & 0xFFFF;
    // 0 is the failure result and cannot be handed out as a number.
    if (n == 0) continue;
    std::string candidate = nameOf(n);
    // CREATE_NEW tests and creates in one step, so two callers cannot both obtain the same name.
    // The file is closed again at once and stays as the claim on it.
    HANDLE h = CreateFileW(Utf8ToUtf16(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      *name = candidate;
      // Clears the error left by candidates that were already taken.
      SetLastError(ERROR_SUCCESS);
      return n;
    }
    DWORD error = GetLastError();
    // These errors may concern just this one name, so the next number is tried. Any other error
    // ends the search and stays set for the caller.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ACCESS_DENIED &&
        error != ERROR_SHARING_VIOLATION)
      return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

// Accepts "C:" and "C:\" in either letter case, while "C:\dir" gives DRIVE_NO_ROOT_DIR. An empty
// root stands for the drive of the current directory. A drive exists if the machine root has its
// folder, drive_c for C, and is then reported as fixed.
UINT DriveType(const std::string& root) {
  std::string r = root.empty() ? CurrentDirectory().substr(0, 3) : root;
  if (r.size() < 2 || !std::isalpha(static_cast<unsigned char>(r[0])) || r[1] != ':' ||
      (r.size() > 3) || (r.size() == 3 && !IsSeparator(r[2])))
    return DRIVE_NO_ROOT_DIR;
  if (MachineRoot().empty()) return DRIVE_NO_ROOT_DIR;
  std::error_code ec;
  fs::path drive = MachineRoot() / (std::string("drive_") +
                                    static_cast<char>(std::tolower(static_cast<unsigned char>(r[0]))));
  return fs::is_directory(drive, ec) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

// Only tests that the path exists, with last error set by MissingError if it does not; the callers
// return their own text.
bool ShortPathOf(const std::string& path) {
  std::optional<fs::path> host = MapFilePath(path);
  if (!host) return false;
  struct stat st;
  if (stat(host->c_str(), &st) != 0) {
    SetLastError(MissingError(*host));
    return false;
  }
  return true;
}

}  // namespace
}  // namespace platform

using namespace platform;

// The A and W forms differ only in how they convert the name to UTF-8; the work and the other
// errors come from the shared Utf8 function. The security attributes are not used.
BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return CreateDirectoryUtf8(AnsiToUtf8(lpPathName));
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return CreateDirectoryUtf8(WideToUtf8(lpPathName));
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return RemoveDirectoryUtf8(AnsiToUtf8(lpPathName));
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return RemoveDirectoryUtf8(WideToUtf8(lpPathName));
}

DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                              LPSTR* lpFilePart) {
  // Cleared first, so that a failure or a buffer that is too small leaves no stale pointer behind.
  if (lpFilePart) *lpFilePart = nullptr;
  std::string full;
  if (!lpFileName || !FullPathOf(AnsiToUtf8(lpFileName), &full)) {
    // FullPathOf has already set last error for a bad path; a null name did not reach it and needs
    // its own.
    if (!lpFileName) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD n = CopyOutA(full, lpBuffer, nBufferLength);
  // The file part points into the caller's buffer, so it is looked up after the copy, and only
  // when the returned count shows that the path fitted.
  if (lpBuffer && n < nBufferLength && lpFilePart) *lpFilePart = FilePartOf(lpBuffer);
  return n;
}

DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                              LPWSTR* lpFilePart) {
  if (lpFilePart) *lpFilePart = nullptr;
  std::string full;
  if (!lpFileName || !FullPathOf(WideToUtf8(lpFileName), &full)) {
    if (!lpFileName) SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD n = CopyOutW(full, lpBuffer, nBufferLength);
  if (lpBuffer && n < nBufferLength && lpFilePart) *lpFilePart = FilePartOf(lpBuffer);
  return n;
}

// The machine has no 8.3 names: the short name of an existing path is the path itself.
DWORD WINAPI GetShortPathNameA(LPCSTR lpszLongPath, LPSTR lpszShortPath, DWORD cchBuffer) {
  if (!lpszLongPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path = AnsiToUtf8(lpszLongPath);
  // The path goes back as the caller wrote it, so a relative path stays relative.
  if (!ShortPathOf(path)) return 0;
  return CopyOutA(path, lpszShortPath, cchBuffer);
}

DWORD WINAPI GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer) {
  if (!lpszLongPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path = WideToUtf8(lpszLongPath);
  if (!ShortPathOf(path)) return 0;
  return CopyOutW(path, lpszShortPath, cchBuffer);
}

// With no separate short names, both directions are the same existence check and copy.
DWORD WINAPI GetLongPathNameA(LPCSTR lpszShortPath, LPSTR lpszLongPath, DWORD cchBuffer) {
  return GetShortPathNameA(lpszShortPath, lpszLongPath, cchBuffer);
}

DWORD WINAPI GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) {
  return GetShortPathNameW(lpszShortPath, lpszLongPath, cchBuffer);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  return CopyOutA(CurrentDirectory(), lpBuffer, nBufferLength);
}

DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return CopyOutW(CurrentDirectory(), lpBuffer, nBufferLength);
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetCurrentDirectoryUtf8(AnsiToUtf8(lpPathName));
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetCurrentDirectoryUtf8(WideToUtf8(lpPathName));
}

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  return CopyOutA(TempPath(), lpBuffer, nBufferLength);
}

DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return CopyOutW(TempPath(), lpBuffer, nBufferLength);
}

UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                             LPSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path = AnsiToUtf8(lpPathName);
  // 246 units of path, a separator, three of prefix, four digits, ".tmp" and the terminator make
  // 259, which fits in MAX_PATH. The path is measured in ANSI bytes, the form in which it is
  // written out.
  if (Utf8ToAnsi(path).size() > MAX_PATH - 14) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  std::string name;
  UINT n = TempFileName(path, lpPrefixString ? AnsiToUtf8(lpPrefixString) : std::string(), uUnique,
                        &name);
  if (n == 0) return 0;
  // The check is still needed after the one above, since three prefix characters can take six
  // bytes in a double-byte code page. The function has no size parameter, so the caller's buffer
  // must hold MAX_PATH characters.
  if (CopyOutA(name, lpTempFileName, MAX_PATH) >= MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  return n;
}

UINT WINAPI GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique,
                             LPWSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path = WideToUtf8(lpPathName);
  // The same limit as in GetTempFileNameA, counted in UTF-16 units.
  if (Utf8ToUtf16(path).size() > MAX_PATH - 14) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  std::string name;
  UINT n = TempFileName(path, WideToUtf8(lpPrefixString), uUnique, &name);
  if (n == 0) return 0;
  if (CopyOutW(name, lpTempFileName, MAX_PATH) >= MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  return n;
}

UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return CopyOutA(WindowsDirectory(), lpBuffer, uSize);
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  return CopyOutW(WindowsDirectory(), lpBuffer, uSize);
}

UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return CopyOutA(SystemDirectory(), lpBuffer, uSize);
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  return CopyOutW(SystemDirectory(), lpBuffer, uSize);
}

// A null root becomes an empty string, which DriveType reads as the drive of the current
// directory.
UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName) {
  return DriveType(lpRootPathName ? AnsiToUtf8(lpRootPathName) : std::string());
}

UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName) {
  return DriveType(lpRootPathName ? WideToUtf8(lpRootPathName) : std::string());
}

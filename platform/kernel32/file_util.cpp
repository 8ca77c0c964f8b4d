/*
 * Translates between host files and the Windows view of them: errno values to Windows errors, host
 * times to FILETIME, mode bits and an extended attribute to file attributes. A file's read-only
 * state is its write bits; the rest, with a folder's read-only flag, is decimal text in the
 * extended attribute, which StoreAttributes writes and AttributesOf and IsReadOnly read back.
 * WildcardMatch rewrites a pattern into tokens and lets the recursive Match compare them with the
 * upper-cased name.
 */
#include "kernel32/file_util.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kernel32/path_map.h"
#include "kernel32/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAttributesName = "user.win.attributes";
// Attributes kept in the extended attribute (READONLY of files is the permission bits).
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                  FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Returns false for a missing or empty attribute, and for one longer than 31 bytes, which getxattr
// refuses for this buffer. One byte is held back for the terminator that strtoul needs.
bool StoredAttributes(const fs::path& host, DWORD* out) {
  char buf[32];
  ssize_t n = getxattr(host.c_str(), kAttributesName, buf, sizeof buf - 1);
  if (n <= 0) return false;
  buf[n] = 0;
  *out = static_cast<DWORD>(strtoul(buf, nullptr, 10));
  return true;
}

// Code units from Unicode's private-use area, so wildcards and literal characters fit in one
// string and Match can switch on either.
enum Token : char16_t {
  kStar = 0xF001,
  kDosStar = 0xF002,
  kDosQm = 0xF003,
  kDosDot = 0xF004,
};

// Matches the tokens from pi on against the name from ni on; both must end together. A star tries
// its longest run first and recurses for the rest, while other tokens advance in the loop. lastDot
// is a position in the whole name and stays the same through the recursion.
bool Match(const std::u16string& p, size_t pi, const std::u16string& n, size_t ni, size_t lastDot) {
  while (pi < p.size()) {
    char16_t t = p[pi];
    switch (t) {
      case kStar:
        for (size_t k = n.size() + 1; k-- > ni;)
          if (Match(p, pi + 1, n, k, lastDot)) return true;
        return false;
      case kDosStar: {
        // Any run that does not pass the name's last dot.
        size_t limit = (lastDot != std::u16string::npos && lastDot >= ni) ? lastDot : n.size();
        for (size_t k = limit + 1; k-- > ni;)
          if (Match(p, pi + 1, n, k, lastDot)) return true;
        return false;
      }
      case kDosQm:
        if (ni < n.size() && n[ni] != u'.') {
          ++ni;
        }
        ++pi;
        break;
      case kDosDot:
        if (ni < n.size() && n[ni] == u'.') {
          ++ni;
        } else if (ni != n.size()) {
          return false;
        }
        ++pi;
        break;
      default:
        if (ni >= n.size() || n[ni] != t) return false;
        ++pi;
        ++ni;
    }
  }
  return ni == n.size();
}

}  // namespace

// ENOENT gives ERROR_FILE_NOT_FOUND without a look at the folder; MissingError is there for
// callers that must tell a missing folder apart.
DWORD ErrorOfErrno(int err) {
  switch (err) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_GEN_FAILURE;
  }
}

DWORD MissingError(const fs::path& host) {
  std::error_code ec;
  return fs::is_directory(host.parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

std::optional<fs::path> MapFilePath(std::string_view path) {
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
    WindowsPath p = ParseWindowsPath(path);
    if (p.kind == PathKind::Invalid) {
      SetLastError(ERROR_BAD_NETPATH);  // a share of a network the machine does not have
      return std::nullopt;
    }
    if (p.kind == PathKind::Device) {
      SetLastError(ERROR_INVALID_NAME);
      return std::nullopt;
    }
  }
  return MapWindowsPath(path);
}

// A file is read-only when nobody may write it: 0444 is, 0644 is not. A folder's write bits govern
// creating and deleting entries, so its flag is kept in the extended attribute instead.
bool IsReadOnly(const fs::path& host, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    DWORD stored;
    return StoredAttributes(host, &stored) && (stored & FILE_ATTRIBUTE_READONLY);
  }
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

DWORD AttributesOf(const fs::path& host, const struct stat& st) {
  DWORD stored = 0;
  bool has = StoredAttributes(host, &stored);
  DWORD attributes;
  if (S_ISDIR(st.st_mode)) {
    attributes = FILE_ATTRIBUTE_DIRECTORY | (has ? (stored & (kKeptAttributes | FILE_ATTRIBUTE_READONLY)) : 0);
  } else {
    attributes = has ? (stored & kKeptAttributes) : FILE_ATTRIBUTE_ARCHIVE;
    if (IsReadOnly(host, st)) attributes |= FILE_ATTRIBUTE_READONLY;
    // NORMAL stands for the absence of other attributes. A stored 0 gets here; a file with no
    // stored value does not, since it counts as ARCHIVE.
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  }
  return attributes;
}

bool StoreAttributes(const fs::path& host, DWORD attributes) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return false;
  if (attributes == FILE_ATTRIBUTE_NORMAL) attributes = 0;
  DWORD kept = attributes & kKeptAttributes;
  if (S_ISDIR(st.st_mode)) {
    kept |= attributes & FILE_ATTRIBUTE_READONLY;
  } else {
    mode_t mode = st.st_mode & 07777;
    // Setting the flag turns 0644 into 0444. Clearing it gives write permission back to the owner
    // alone, so 0444 becomes 0644.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH))
                                                  : (mode | S_IWUSR);
    if (chmod(host.c_str(), mode) != 0) return false;
  }
  // A 0 is written as well: without the attribute, the file would read as ARCHIVE again.
  std::string text = std::to_string(kept);
  // File systems without extended attributes keep only READONLY; that is all they lose.
  setxattr(host.c_str(), kAttributesName, text.data(), text.size(), 0);
  return true;
}

// 1 second and 500 ns after the start of 1970 gives 116444736010000005; fractions below 100 ns are
// dropped.
FILETIME FileTimeOf(const struct timespec& ts) {
  // 11644473600 seconds lie between 1601-01-01 and 1970-01-01.
  ULONGLONG t = (static_cast<ULONGLONG>(ts.tv_sec) + 11644473600ULL) * 10000000ULL +
                static_cast<ULONGLONG>(ts.tv_nsec) / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// *.* is cut to *, so it also finds names without a dot. A dot before a wildcard or at the end may
// match the end of the name, so REPORT.* finds REPORT. In "*." the star stops at the last dot and
// nothing may follow it, so A.TXT does not match.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  std::u16string p = Utf8ToUtf16(UpperName(pattern));
  std::u16string n = Utf8ToUtf16(UpperName(name));
  if (p.size() == 3 && p[0] == u'*' && p[1] == u'.' && p[2] == u'*') p.resize(1);
  std::u16string tokens(p.size(), u'\0');
  for (size_t i = 0; i < p.size(); ++i) {
    char16_t c = p[i];
    char16_t next = i + 1 < p.size() ? p[i + 1] : 0;
    if (c == u'*') {
      tokens[i] = next == u'.' ? kDosStar : kStar;
    } else if (c == u'?') {
      tokens[i] = kDosQm;
    } else if (c == u'.' && (next == u'?' || next == u'*' || next == 0)) {
      tokens[i] = kDosDot;
    } else {
      tokens[i] = c;
    }
  }
  return Match(tokens, 0, n, 0, n.rfind(u'.'));
}

// "abc" needs a size of 4 and returns 3; with a size of 3 it returns 4. A result below size
// therefore means success. The length is measured after the conversion to ANSI.
DWORD CopyOutA(std::string_view text, LPSTR buffer, DWORD size) {
  std::string ansi = Utf8ToAnsi(text);
  if (!buffer || size <= ansi.size()) return static_cast<DWORD>(ansi.size() + 1);
  memcpy(buffer, ansi.data(), ansi.size());
  buffer[ansi.size()] = 0;
  return static_cast<DWORD>(ansi.size());
}

DWORD CopyOutW(std::string_view text, LPWSTR buffer, DWORD size) {
  std::u16string wide = Utf8ToUtf16(text);
  if (!buffer || size <= wide.size()) return static_cast<DWORD>(wide.size() + 1);
  // Relies on WCHAR being as wide as char16_t; sizes and results count these units, not bytes.
  memcpy(buffer, wide.data(), wide.size() * sizeof(WCHAR));
  buffer[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

}  // namespace platform

// The profile functions over ini files of the machine. Reads take the file as it is on disk;
// writes lock the file's entry in run/ini-locks, read it, change it, write a new file beside it
// and rename that over the old one, so two processes never tear a file nor lose each other's
// change, and a reader sees the old text or the new.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "kernel32/file_util.h"
#include "kernel32/ini_text.h"
#include "kernel32/machine.h"
#include "kernel32/path_map.h"
#include "kernel32/share_table.h"
#include "kernel32/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// DecodeText notes which form a file had, so a rewrite can put back the same encoding and byte
// order mark. Ansi stands for a file without a mark.
enum class Encoding { Ansi, Utf8Bom, Utf16Bom };

struct LoadedIni {
  bool exists = false;
  Encoding encoding = Encoding::Ansi;
  IniText ini;
};

// A name without a folder lives in the Windows folder.
std::string ProfilePath(const std::string& name) {
  // Any backslash, slash or colon makes the name a path and leaves it alone: "app.ini" goes to the
  // Windows folder, ".\app.ini" stays as given.
  if (name.find_first_of("\\/:") == std::string::npos) return WindowsDirectory() + "\\" + name;
  return name;
}

// Tells the encoding by the byte order mark alone and returns UTF-8 without that mark. Unmarked
// text counts as ANSI even if its bytes would form valid UTF-8.
std::string DecodeText(const std::string& bytes, Encoding* encoding) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    *encoding = Encoding::Utf16Bom;
    // Integer division drops an odd last byte: a 7-byte file gives (7 - 2) / 2 = 2 units. memcpy
    // is used because the bytes after the mark need not be aligned for 16-bit access.
    std::u16string wide((bytes.size() - 2) / 2, u'\0');
    memcpy(wide.data(), bytes.data() + 2, wide.size() * 2);
    return Utf16ToUtf8(wide);
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    *encoding = Encoding::Utf8Bom;
    return bytes.substr(3);
  }
  *encoding = Encoding::Ansi;
  return AnsiToUtf8(bytes);
}

std::string EncodeText(const std::string& text, Encoding encoding) {
  switch (encoding) {
    case Encoding::Utf16Bom: {
      std::u16string wide = Utf8ToUtf16(text);
      std::string out = "\xFF\xFE";
      out.append(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
      return out;
    }
    case Encoding::Utf8Bom:
      return "\xEF\xBB\xBF" + text;
    case Encoding::Ansi:
      break;
  }
  return Utf8ToAnsi(text);
}

bool ReadAll(const fs::path& host, std::string* bytes) {
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

LoadedIni Load(const std::optional<fs::path>& host) {
  LoadedIni loaded;
  std::string bytes;
  if (!host || !ReadAll(*host, &bytes)) return loaded;
  loaded.exists = true;
  loaded.ini = ParseIni(DecodeText(bytes, &loaded.encoding));
  return loaded;
}

// Reads the ini file named by the caller; last error ERROR_FILE_NOT_FOUND when it is missing.
LoadedIni LoadProfile(const std::string& fileName) {
  std::optional<fs::path> host = MapWindowsPath(ProfilePath(fileName));
  LoadedIni loaded = Load(host);
  // Success is set as well, so a caller with an empty result can tell an empty value from a
  // missing file.
  SetLastError(loaded.exists ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  return loaded;
}

// Holds the machine-wide lock of one ini file.
class IniLock {
 public:
  // Blocks until the current holder lets go; without a machine root nothing is locked. The lock
  // sits on an entry of its own because a write replaces the ini file by rename, and a lock on the
  // ini itself would stay with the old inode.
  explicit IniLock(const fs::path& host) {
    if (MachineRoot().empty()) return;
    fs::path run = MachineRunDir();
    std::error_code ec;
    fs::create_directories(run / "ini-locks", ec);
    char name[32];
    // Upper-casing first brings spellings that differ only in case to one lock. The hash turns a
    // path with slashes into a plain file name; two paths with equal hashes would merely wait for
    // each other.
    snprintf(name, sizeof name, "%016zx", std::hash<std::string>()(UpperName(host.string())));
    fd_ = open((run / "ini-locks" / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~IniLock() {
    if (fd_ >= 0) close(fd_);
  }
  IniLock(const IniLock&) = delete;
  IniLock& operator=(const IniLock&) = delete;

 private:
  int fd_ = -1;
};

// Builds the complete file under a temporary name and renames it last, so a failure on the way
// leaves the old file as it was. `old` is the stat of the file to replace, or null for a new one.
bool WriteReplacing(const fs::path& host, const std::string& bytes, const struct stat* old) {
  // The temporary file goes into the target's own folder because rename cannot cross file systems.
  std::string tmpl = (host.parent_path() / ".ini-XXXXXX").string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    SetLastError(ErrorOfErrno(errno));
    return false;
  }
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  bool ok = off == bytes.size();
  // errno is read here, before fchmod and close can overwrite it.
  DWORD error = ok ? 0 : ErrorOfErrno(errno);
  // mkstemp gives access to the owner alone. The old file's permission bits are put back; a new
  // file gets 0666 & ~0022 = 0644.
  fchmod(fd, old ? (old->st_mode & 07777) : 0666 & ~0022);
  close(fd);
  if (old) {
    // After the rename the name leads to a different inode, so the attribute stored on the old
    // file would be lost if it were not copied to the new one first.
    char attrs[32];
    ssize_t n = getxattr(host.c_str(), "user.win.attributes", attrs, sizeof attrs);
    if (n > 0) setxattr(tmpl.c_str(), "user.win.attributes", attrs, static_cast<size_t>(n), 0);
  }
  if (ok && rename(tmpl.c_str(), host.c_str()) != 0) {
    ok = false;
    error = ErrorOfErrno(errno);
  }
  if (!ok) {
    unlink(tmpl.c_str());
    SetLastError(error);
  }
  return ok;
}

// Applies `change` to the ini file under its lock. `creates` says whether a missing file is made
// (a deletion from a missing file changes nothing and succeeds).
BOOL ModifyProfile(const std::string& fileName, bool creates,
                   const std::function<void(IniText*)>& change) {
  std::optional<fs::path> host = MapWindowsPath(ProfilePath(fileName));
  if (!host) return FALSE;
  // Taken before the stat and held until return. If the file were read outside the lock, another
  // process could write in between and its change would be overwritten with older text.
  IniLock lock(*host);
  struct stat st;
  bool exists = stat(host->c_str(), &st) == 0;
  if (exists) {
    // Rename asks for permission on the folder, not on the file it replaces, so a read-only file
    // would be overwritten if it were not refused here.
    if (S_ISDIR(st.st_mode) || IsReadOnly(*host, st)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // An open handle that does not share writing, or one that holds delete access, stops the
    // change.
    if (!CheckShare(*host, kShareWriteAccess, FILE_SHARE_READ | FILE_SHARE_WRITE)) return FALSE;
  } else {
    if (!creates) return TRUE;
    std::error_code ec;
    if (!fs::is_directory(host->parent_path(), ec)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
  }
  LoadedIni loaded = Load(exists ? host : std::nullopt);
  change(&loaded.ini);
  if (!WriteReplacing(*host, EncodeText(SerializeIni(loaded.ini), loaded.encoding),
                      exists ? &st : nullptr))
    return FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// What a read asks for, in the caller's character type.
template <class Char>
struct Out {
  static std::basic_string<Char> Encode(std::string_view utf8);
};
template <>
std::string Out<char>::Encode(std::string_view utf8) {
  return Utf8ToAnsi(utf8);
}
template <>
std::u16string Out<char16_t>::Encode(std::string_view utf8) {
  return Utf8ToUtf16(utf8);
}

// One string: truncated to nSize - 1 characters when it does not fit.
template <class Char>
DWORD CopyValue(const std::string& utf8, Char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::basic_string<Char> s = Out<Char>::Encode(utf8);
  // A string of exactly `size` characters does not fit, because the NUL needs a place: "abcd" with
  // size 4 gives "abc" and the result 3.
  size_t n = s.size() < size ? s.size() : size - 1;
  memcpy(buffer, s.data(), n * sizeof(Char));
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

// A list of strings, each ended by NUL and the list by a second NUL; when it does not fit, the
// last string is cut and the result is nSize - 2.
template <class Char>
DWORD CopyList(const std::vector<std::string>& items, Char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::basic_string<Char> all;
  for (const std::string& item : items) {
    all += Out<Char>::Encode(item);
    all += Char(0);
  }
  // The items already carry their own NULs, so the list needs one place more. "ab" and "cd" make 6
  // characters: size 7 holds them and returns 6, size 6 falls through to the cut below.
  if (all.size() + 1 <= size) {
    memcpy(buffer, all.data(), all.size() * sizeof(Char));
    buffer[all.size()] = 0;
    // An empty list has no item NUL, so the second one is written separately if there is room.
    if (all.empty() && size >= 2) buffer[1] = 0;
    return static_cast<DWORD>(all.size());
  }
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  // For "ab", "cd" and size 6, the 4 characters "ab", NUL and "c" are kept, two NULs follow, and
  // the result is 4.
  memcpy(buffer, all.data(), (size - 2) * sizeof(Char));
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

// Serves the string reads and the section name functions: a null section lists the sections, a
// null key lists the keys of a section, otherwise one value is looked up. A missing file is no
// early exit; the lookup then runs on an empty ini.
template <class Char>
DWORD GetString(const char* section, const char* key, const std::string& def, Char* buffer,
                DWORD size, const std::string& file) {
  if (!buffer || size == 0) return 0;
  LoadedIni loaded = LoadProfile(file);
  if (!section) return CopyList(IniSectionNames(loaded.ini), buffer, size);
  if (!key) return CopyList(IniKeyNames(loaded.ini, section), buffer, size);
  std::optional<std::string> value = IniGetString(loaded.ini, section, key);
  if (value) return CopyValue(*value, buffer, size);
  // LoadProfile reported success because the file is there, so a missing section or key is
  // reported here. For a missing file the error is already set.
  if (loaded.exists) SetLastError(ERROR_FILE_NOT_FOUND);
  // Windows drops the trailing blanks of the default.
  std::string d = def;
  while (!d.empty() && (d.back() == ' ' || d.back() == '\t')) d.pop_back();
  return CopyValue(d, buffer, size);
}

// A null name, a missing key and an empty value all give the default. The result is unsigned, so a
// default of -1 comes back as 4294967295.
UINT GetInt(const char* section, const char* key, INT def, const std::string& file) {
  if (!section || !key) return static_cast<UINT>(def);
  LoadedIni loaded = LoadProfile(file);
  std::optional<std::string> value = IniGetString(loaded.ini, section, key);
  if (!value || value->empty()) return static_cast<UINT>(def);
  return static_cast<UINT>(IniParseInt(*value));
}

// A null section and one that does not exist both give an empty list and the result 0; for the
// null one the file is not even read.
template <class Char>
DWORD GetSection(const char* section, Char* buffer, DWORD size, const std::string& file) {
  if (!buffer || size == 0) return 0;
  if (!section) return CopyList(std::vector<std::string>(), buffer, size);
  LoadedIni loaded = LoadProfile(file);
  std::optional<std::vector<std::string>> lines = IniSectionLines(loaded.ini, section);
  return CopyList(lines ? *lines : std::vector<std::string>(), buffer, size);
}

// The nulls choose the operation and the order of the tests matters: a null key deletes the
// section whatever `value` is, then a null value deletes the key. Only storing a value may create
// the file. An empty string is not a null and is stored.
BOOL WriteString(const char* section, const char* key, const char* value, const std::string& file) {
  if (!section && !key && !value) return TRUE;  // a cache flush: nothing is cached
  if (!section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string s = section;
  if (!key) return ModifyProfile(file, false, [&](IniText* ini) { IniDeleteSection(ini, s); });
  std::string k = key;
  if (!value) return ModifyProfile(file, false, [&](IniText* ini) { IniDeleteKey(ini, s, k); });
  std::string v = value;
  return ModifyProfile(file, true, [&](IniText* ini) { IniSetString(ini, s, k, v); });
}

// A null `entries` deletes the section, while an empty list replaces it with no lines and may
// create the file.
BOOL WriteSection(const char* section, const std::vector<std::string>* entries,
                  const std::string& file) {
  if (!section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string s = section;
  if (!entries) return ModifyProfile(file, false, [&](IniText* ini) { IniDeleteSection(ini, s); });
  return ModifyProfile(file, true, [&](IniText* ini) { IniReplaceSection(ini, s, *entries); });
}

// A caller's double-NUL list, bounded by the documented 65,535 characters.
template <class Char>
std::vector<std::string> ReadList(const Char* list, std::string (*toUtf8)(const Char*, size_t)) {
  std::vector<std::string> out;
  size_t total = 0;
  const Char* p = list;
  // An empty string ends the list. For "a=1", "b=2" the first round finds n = 3, adds 4 to `total`
  // and moves `p` by 4; after the second, `total` is 8 and `p` is at the closing NUL.
  while (*p && total < 65535) {
    size_t n = 0;
    while (p[n] && total + n < 65535) ++n;
    out.push_back(toUtf8(p, n));
    total += n + 1;
    // A run that stopped without a NUL was cut by the limit; the part read is kept and the list
    // ends there.
    if (!p[n]) p += n + 1;
    else break;
  }
  return out;
}

std::string AnsiRun(const char* p, size_t n) { return AnsiToUtf8(std::string_view(p, n)); }
std::string WideRun(const char16_t* p, size_t n) { return Utf16ToUtf8(std::u16string_view(p, n)); }

// Text arguments of the A and W forms, converted once; a NULL stays NULL.
class Arg {
 public:
  explicit Arg(const char* s) : null_(!s) {
    if (s) text_ = AnsiToUtf8(s);
  }
  explicit Arg(const char16_t* s) : null_(!s) {
    if (s) text_ = WideToUtf8(s);
  }
  // Points into `text_`, so it is valid only as long as this object lives.
  const char* get() const { return null_ ? nullptr : text_.c_str(); }
  const std::string& str() const { return text_; }

 private:
  // Kept apart from the text because NULL and an empty string mean different things: a NULL key
  // lists or deletes, an empty one is looked up as a name.
  bool null_;
  std::string text_;
};

const char kWinIni[] = "win.ini";

// The fallback has no folder part, so ProfilePath places it in the Windows folder.
std::string FileArg(const Arg& file) { return file.get() ? file.str() : std::string(kWinIni); }

}  // namespace
}  // namespace platform

using namespace platform;

DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                      LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
  Arg app(lpAppName), key(lpKeyName), def(lpDefault), file(lpFileName);
  return GetString(app.get(), key.get(), def.str(), lpReturnedString, nSize, FileArg(file));
}

DWORD WINAPI GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                      LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
  Arg app(lpAppName), key(lpKeyName), def(lpDefault), file(lpFileName);
  return GetString(app.get(), key.get(), def.str(), lpReturnedString, nSize, FileArg(file));
}

UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                                  LPCSTR lpFileName) {
  Arg app(lpAppName), key(lpKeyName), file(lpFileName);
  return GetInt(app.get(), key.get(), nDefault, FileArg(file));
}

UINT WINAPI GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault,
                                  LPCWSTR lpFileName) {
  Arg app(lpAppName), key(lpKeyName), file(lpFileName);
  return GetInt(app.get(), key.get(), nDefault, FileArg(file));
}

DWORD WINAPI GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize,
                                       LPCSTR lpFileName) {
  Arg app(lpAppName), file(lpFileName);
  return GetSection(app.get(), lpReturnedString, nSize, FileArg(file));
}

DWORD WINAPI GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize,
                                       LPCWSTR lpFileName) {
  Arg app(lpAppName), file(lpFileName);
  return GetSection(app.get(), lpReturnedString, nSize, FileArg(file));
}

// The null section makes GetString list section names; key and default play no part then.
DWORD WINAPI GetPrivateProfileSectionNamesA(LPSTR lpszReturnBuffer, DWORD nSize,
                                            LPCSTR lpFileName) {
  Arg file(lpFileName);
  return GetString<char>(nullptr, nullptr, std::string(), lpszReturnBuffer, nSize, FileArg(file));
}

DWORD WINAPI GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize,
                                            LPCWSTR lpFileName) {
  Arg file(lpFileName);
  return GetString<char16_t>(nullptr, nullptr, std::string(), lpszReturnBuffer, nSize,
                             FileArg(file));
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                       LPCSTR lpFileName) {
  Arg app(lpAppName), key(lpKeyName), value(lpString), file(lpFileName);
  return WriteString(app.get(), key.get(), value.get(), FileArg(file));
}

BOOL WINAPI WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString,
                                       LPCWSTR lpFileName) {
  Arg app(lpAppName), key(lpKeyName), value(lpString), file(lpFileName);
  return WriteString(app.get(), key.get(), value.get(), FileArg(file));
}

// NULL is tested before ReadList, which would dereference it, and asks for deletion of the
// section.
BOOL WINAPI WritePrivateProfileSectionA(LPCSTR lpAppName, LPCSTR lpString, LPCSTR lpFileName) {
  Arg app(lpAppName), file(lpFileName);
  if (!lpString) return WriteSection(app.get(), nullptr, FileArg(file));
  std::vector<std::string> entries = ReadList<char>(lpString, AnsiRun);
  return WriteSection(app.get(), &entries, FileArg(file));
}

BOOL WINAPI WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName) {
  Arg app(lpAppName), file(lpFileName);
  if (!lpString) return WriteSection(app.get(), nullptr, FileArg(file));
  std::vector<std::string> entries = ReadList<char16_t>(lpString, WideRun);
  return WriteSection(app.get(), &entries, FileArg(file));
}

// Passing the file name on to the private form gives both the same rules for nulls, defaults and
// cutting.
DWORD WINAPI GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize) {
  return GetPrivateProfileStringA(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize,
                                  kWinIni);
}

DWORD WINAPI GetProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                               LPWSTR lpReturnedString, DWORD nSize) {
  return GetPrivateProfileStringW(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize,
                                  u"win.ini");
}

UINT WINAPI GetProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault) {
  return GetPrivateProfileIntA(lpAppName, lpKeyName, nDefault, kWinIni);
}

UINT WINAPI GetProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault) {
  return GetPrivateProfileIntW(lpAppName, lpKeyName, nDefault, u"win.ini");
}

BOOL WINAPI WriteProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString) {
  return WritePrivateProfileStringA(lpAppName, lpKeyName, lpString, kWinIni);
}

BOOL WINAPI WriteProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString) {
  return WritePrivateProfileStringW(lpAppName, lpKeyName, lpString, u"win.ini");
}

DWORD WINAPI GetProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize) {
  return GetPrivateProfileSectionA(lpAppName, lpReturnedString, nSize, kWinIni);
}

DWORD WINAPI GetProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize) {
  return GetPrivateProfileSectionW(lpAppName, lpReturnedString, nSize, u"win.ini");
}

BOOL WINAPI WriteProfileSectionA(LPCSTR lpAppName, LPCSTR lpString) {
  return WritePrivateProfileSectionA(lpAppName, lpString, kWinIni);
}

BOOL WINAPI WriteProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString) {
  return WritePrivateProfileSectionW(lpAppName, lpString, u"win.ini");
}

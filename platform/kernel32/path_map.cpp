/*
 * Translates between Windows paths and host paths under the machine's root, where drive C: is the
 * directory drive_c. ParseWindowsPath makes a path absolute and folds it, then HostPathOf walks it
 * through the host directories, matching names without regard to case; MapWindowsPath chains the
 * two and reports failures as last errors. WindowsPathOfHost goes the other way. The one piece of
 * shared state is the current directory, guarded by a mutex and filled from WINCWD, or C:\, on
 * first use.
 */
#include "kernel32/path_map.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "kernel32/machine.h"
#include "kernel32/text.h"

namespace platform {
namespace {

std::mutex cwdLock;  // guards cwd
std::string cwd;     // empty until first use

// Maps one UTF-16 unit to one unit, so surrogate pairs pass through unchanged.
char16_t UpperUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - 32;
  // Latin-1 and Latin Extended letters that Windows' upper-case table folds.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;
  // The capital of this letter lies outside Latin-1; subtracting 32 would give 0xDF, the sharp s.
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F && (c & 1) && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F)
    return c - 1;
  // Final sigma, 0x3C2, is left out because 32 below it there is no letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;  // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 32;                // Cyrillic
  // These capitals lie 80 below, not 32: 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;  // full-width Latin
  return c;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Empty components vanish, so "\a\\b/" gives "a" and "b", and leading or doubled separators need
// no care from callers.
std::vector<std::string> SplitComponents(std::string_view s) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : s) {
    if (IsSeparator(c)) {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

// Windows drops trailing dots and spaces of a component ("a.txt." names "a.txt").
std::string StripTrailing(std::string s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ') && s != "." && s != "..") s.pop_back();
  return s;
}

bool HasBadChars(std::string_view component) {
  for (unsigned char c : component) {
    // The drive's colon has been removed before this check, so a colon here means a name such as
    // "a.txt:s", which is refused.
    if (c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*')
      return true;
  }
  return false;
}

// Folds "." and ".." of `parts` under a drive root; ".." at the root stays at the root.
std::string Fold(char drive, const std::vector<std::string>& parts) {
  // For drive 'c' and the parts "a", "..", "b." the result is "C:\b"; without parts it is "C:\",
  // the one case that ends in a backslash.
  std::vector<std::string> out;
  for (const std::string& raw : parts) {
    if (raw == ".") continue;
    if (raw == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    std::string p = StripTrailing(raw);
    if (p.empty()) continue;
    out.push_back(std::move(p));
  }
  std::string full;
  full += static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
  full += ":\\";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) full += '\\';
    full += out[i];
  }
  return full;
}

std::string DefaultCurrentDirectory() {
  if (const char* env = std::getenv("WINCWD"); env && *env) {
    WindowsPath p;
    std::string s = env;
    // Only a value with a drive and a separator, such as "D:\work", is accepted; otherwise the
    // default below applies.
    if (s.size() >= 3 && s[1] == ':' && IsSeparator(s[2])) return Fold(s[0], SplitComponents(s.substr(2)));
  }
  return "C:\\";
}

}  // namespace

std::string UpperName(std::string_view name) {
  // Registry and file names are nearly always ASCII: fold those without a round trip.
  bool ascii = true;
  for (unsigned char c : name) ascii &= c < 0x80;
  if (ascii) {
    std::string out(name);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
  }
  std::u16string w = Utf8ToUtf16(name);
  for (char16_t& c : w) c = UpperUnit(c);
  return Utf16ToUtf8(w);
}

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    bool ascii = true, same = true;
    for (size_t i = 0; i < a.size(); ++i) {
      unsigned char x = a[i], y = b[i];
      if (x >= 0x80 || y >= 0x80) {
        ascii = false;
        break;
      }
      if (std::toupper(x) != std::toupper(y)) {
        same = false;
        break;
      }
    }
    // A difference between two ASCII bytes, with only ASCII before it, settles the answer. Once a
    // byte of 0x80 or more turns up, or the lengths differ, the names are folded in full and
    // compared.
    if (ascii) return same;
  }
  return UpperName(a) == UpperName(b);
}

std::string CurrentDirectory() {
  std::lock_guard<std::mutex> guard(cwdLock);
  // Empty means not set, so storing an empty path makes the next read return to the default.
  if (cwd.empty()) cwd = DefaultCurrentDirectory();
  return cwd;
}

// The path is stored unchecked and must be absolute with a drive: ParseWindowsPath takes its first
// character as the drive and skips two.
void SetCurrentDirectoryPath(std::string full) {
  std::lock_guard<std::mutex> guard(cwdLock);
  cwd = std::move(full);
}

WindowsPath ParseWindowsPath(std::string_view path) {
  WindowsPath result;
  if (path.empty()) return result;
  std::string s(path);
  // "\\?\C:\x" and "\\.\C:\x" are drive paths; "\\.\COM1", "\\?\usb#..." are devices.
  if (s.size() >= 4 && IsSeparator(s[0]) && IsSeparator(s[1]) && (s[2] == '?' || s[2] == '.') &&
      IsSeparator(s[3])) {
    std::string rest = s.substr(4);
    // The character after the colon decides: "\\?\C:" and "\\?\C:\x" go on as drive paths, while
    // "\\?\C:x" stays a device name.
    if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':' &&
        (rest.size() == 2 || IsSeparator(rest[2]))) {
      s = rest;
    } else {
      result.kind = PathKind::Device;
      result.full = rest;
      return result;
    }
  } else if (s.size() >= 2 && IsSeparator(s[0]) && IsSeparator(s[1])) {
    return result;  // a UNC share: no network file system on the machine
  }
  char drive;
  std::string rest;
  if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
    drive = s[0];
    rest = s.substr(2);
    // There is one current directory, not one per drive. With C:\Work current, "C:a.txt" becomes
    // \Work\a.txt, while "D:a.txt" starts at the root of D:.
    if (rest.empty() || !IsSeparator(rest[0])) {
      // "C:name" is relative to the current directory when it is on that drive.
      std::string current = CurrentDirectory();
      if (std::toupper(static_cast<unsigned char>(current[0])) ==
          std::toupper(static_cast<unsigned char>(drive)))
        rest = current.substr(2) + "\\" + rest;
      else
        rest = "\\" + rest;
    }
  } else {
    std::string current = CurrentDirectory();
    drive = current[0];
    // A leading separator means the root of the current drive; other paths are appended to the
    // current directory.
    rest = IsSeparator(s[0]) ? s : current.substr(2) + "\\" + s;
  }
  std::vector<std::string> parts = SplitComponents(rest);
  // Checked before folding, so "a?\..\b" is refused although ".." would remove the bad component.
  for (const std::string& p : parts) {
    if (HasBadChars(p)) return result;
  }
  result.kind = PathKind::File;
  result.full = Fold(drive, parts);
  return result;
}

std::optional<std::filesystem::path> HostPathOf(const WindowsPath& path) {
  if (path.kind != PathKind::File) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  const std::filesystem::path& root = MachineRoot();
  if (root.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  std::filesystem::path host = root / (std::string("drive_") + static_cast<char>(std::tolower(
                                           static_cast<unsigned char>(path.full[0]))));
  std::error_code ec;
  // A drive exists exactly when its directory does.
  if (!std::filesystem::is_directory(host, ec)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  bool exists = true;  // every component so far exists on the host
  for (const std::string& part : SplitComponents(std::string_view(path.full).substr(2))) {
    if (exists) {
      std::filesystem::path exact = host / part;
      // The link itself is examined, not its target, so a dangling symlink still counts as an
      // existing entry.
      if (std::filesystem::symlink_status(exact, ec).type() != std::filesystem::file_type::not_found &&
          !ec) {
        // The exact spelling exists; it is the right entry unless the directory also holds a
        // differently-cased twin, which the machine never makes.
        host = exact;
        continue;
      }
      bool found = false;
      // Only a name without an exact match costs a directory scan. The entry's own spelling goes
      // into the result, so "README" finds "readme".
      for (const auto& entry : std::filesystem::directory_iterator(host, ec)) {
        if (NamesEqual(entry.path().filename().string(), part)) {
          host = entry.path();
          found = true;
          break;
        }
      }
      if (found) continue;
      // From the first missing component on, the rest is appended as written without looking at
      // the disk. The result may thus name a file yet to be created, and success does not mean
      // that it exists.
      exists = false;
    }
    host /= part;
  }
  return host;
}

std::optional<std::filesystem::path> MapWindowsPath(std::string_view path) {
  WindowsPath p = ParseWindowsPath(path);
  if (p.kind == PathKind::Invalid) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  if (p.kind == PathKind::Device) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  return HostPathOf(p);
}

std::string WindowsPathOfHost(const std::filesystem::path& host) {
  const std::filesystem::path& root = MachineRoot();
  if (root.empty()) return {};
  std::error_code ec;
  // Resolves symlinks in the part that exists and accepts a missing tail, so files not yet created
  // can be translated too.
  std::filesystem::path abs = std::filesystem::weakly_canonical(host, ec);
  if (ec) abs = host;
  std::filesystem::path rel = abs.lexically_relative(root);
  // A leading ".." means the path lies outside the machine's root and has no Windows name.
  if (rel.empty() || *rel.begin() == "..") return {};
  auto it = rel.begin();
  std::string first = it->string();
  // Seven characters are "drive_" and one letter, so the root itself and its other directories
  // give an empty result.
  if (first.size() != 7 || first.compare(0, 6, "drive_") != 0) return {};
  std::string out;
  out += static_cast<char>(std::toupper(static_cast<unsigned char>(first[6])));
  out += ":";
  ++it;
  // A bare drive needs its backslash, since "C:" alone would mean the current directory on that
  // drive.
  if (it == rel.end()) return out + "\\";
  for (; it != rel.end(); ++it) {
    if (it->empty()) continue;
    out += "\\";
    out += it->string();
  }
  return out;
}

std::string WindowsDirectory() { return "C:\\Windows"; }
std::string SystemDirectory() { return "C:\\Windows\\System32"; }

}  // namespace platform

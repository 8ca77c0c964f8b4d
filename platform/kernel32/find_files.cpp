// FindFirstFile / FindNextFile / FindClose over a snapshot of the folder taken by FindFirstFile.
#include <dirent.h>
#include <sys/stat.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "kernel32/file_util.h"
#include "kernel32/handles.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// One directory entry captured at search time; later calls answer from it and do not go back to
// the disk.
struct Found {
  std::string name;  // UTF-8, as the host spells it
  DWORD attributes = 0;
  FILETIME created{}, accessed{}, written{};
  ULONGLONG size = 0;
};

// State behind one search handle. First fills entries once, and next is the index of the entry to
// try next, so it never exceeds entries.size().
class FindObject : public KernelObject {
 public:
  std::vector<Found> entries;
  size_t next = 0;
};

Found Describe(const std::string& name, const fs::path& host, const struct stat& st) {
  Found f;
  f.name = name;
  f.attributes = AttributesOf(host, st);
  f.created = FileTimeOf(st.st_ctim);
  f.accessed = FileTimeOf(st.st_atim);
  f.written = FileTimeOf(st.st_mtim);
  // Directories report size 0 whatever the host stores for them.
  f.size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
  return f;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Names the layer keeps beside files while it writes them.
bool IsWorkFile(const std::string& name) {
  return name.compare(0, 6, ".copy-") == 0 || name.compare(0, 5, ".ini-") == 0;
}

// Fills a snapshot of what `spec` ("C:\dir\*.txt") names; false with last error set.
bool Search(const std::string& spec, std::vector<Found>* out) {
  // A trailing separator leaves no pattern, so "C:\dir\" fails here rather than listing the
  // folder.
  if (spec.empty() || IsSeparator(spec.back())) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  size_t cut = spec.find_last_of("\\/");
  std::string folder(1, '.');  // a bare pattern searches the current directory
  std::string pattern = spec;
  if (cut == std::string::npos) {
    if (spec.size() >= 2 && spec[1] == ':') {
      folder = spec.substr(0, 2);
      pattern = spec.substr(2);
    }
  } else {
    // The separator stays on the folder: "C:\*.txt" gives "C:\" and "*.txt". Cutting it off would
    // leave "C:", which the drive-relative step below would turn into "C:.".
    folder = spec.substr(0, cut + 1);
    pattern = spec.substr(cut + 1);
  }
  // "C:*.txt" has no separator and splits into "C:" and "*.txt"; the added dot makes the folder
  // "C:.", the current directory on that drive.
  if (folder.size() == 2 && folder[1] == ':') folder += ".";
  std::optional<fs::path> dir = MapFilePath(folder);
  if (!dir) return false;
  struct stat st;
  // A missing folder gives ERROR_PATH_NOT_FOUND, while a missing entry in an existing folder gives
  // ERROR_FILE_NOT_FOUND.
  if (stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // A full path of at most three characters, such as "C:\", counts as a drive root.
  bool atRoot = ParseWindowsPath(folder).full.size() <= 3;
  bool wild = pattern.find_first_of("*?") != std::string::npos;
  if (!wild) {
    // A plain name: the one entry, spelled as the folder has it.
    std::optional<fs::path> host = MapFilePath(spec);
    struct stat fst;
    if (!host || pattern == "." || pattern == ".." || lstat(host->c_str(), &fst) != 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    out->push_back(Describe(host->filename().string(), *host, fst));
    return true;
  }
  DIR* d = opendir(dir->c_str());
  if (!d) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::vector<Found> found;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    bool dots = name == "." || name == "..";
    if (dots && atRoot) continue;  // drive roots have no "." and ".."
    if (!dots && IsWorkFile(name)) continue;
    if (!WildcardMatch(pattern, name)) continue;
    fs::path host = *dir / name;
    struct stat est;
    // An entry that vanished since readdir, or a link whose target is gone, is left out without
    // failing the search.
    if (stat(host.c_str(), &est) != 0) continue;
    found.push_back(Describe(name, host, est));
  }
  closedir(d);
  // Gives a stable order independent of readdir: "." then "..", then names compared by their
  // uppercased form. Names differing only in case, such as "a.txt" and "A.txt", tie there and are
  // ordered by their raw bytes.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    bool ad = a.name == "." || a.name == "..", bd = b.name == "." || b.name == "..";
    if (ad != bd) return ad;
    if (ad) return a.name.size() < b.name.size();
    std::string ua = UpperName(a.name), ub = UpperName(b.name);
    return ua != ub ? ua < ub : a.name < b.name;
  });
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  *out = std::move(found);
  return true;
}

template <class Data>
void FillCommon(const Found& f, Data* data) {
  // Clearing the whole structure also leaves the reserved fields zero and the alternate name
  // empty.
  memset(data, 0, sizeof *data);
  data->dwFileAttributes = f.attributes;
  data->ftCreationTime = f.created;
  data->ftLastAccessTime = f.accessed;
  data->ftLastWriteTime = f.written;
  // The 64-bit size is split in two: 0x100000005 gives high 1 and low 5.
  data->nFileSizeHigh = static_cast<DWORD>(f.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(f.size);
}

// False when the name does not fit cFileName (such entries are passed over).
bool Fill(const Found& f, WIN32_FIND_DATAA* data) {
  std::string ansi = Utf8ToAnsi(f.name);
  // MAX_PATH includes the terminator, so 259 converted bytes is the longest name that fits.
  // Checking before FillCommon leaves the caller's data untouched for a rejected entry.
  if (ansi.size() >= MAX_PATH) return false;
  FillCommon(f, data);
  memcpy(data->cFileName, ansi.c_str(), ansi.size() + 1);
  return true;
}

bool Fill(const Found& f, WIN32_FIND_DATAW* data) {
  std::u16string wide = Utf8ToUtf16(f.name);
  // The limit counts UTF-16 units, so a character outside the basic plane uses two.
  if (wide.size() >= MAX_PATH) return false;
  FillCommon(f, data);
  memcpy(data->cFileName, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return true;
}

// Advances the cursor before trying each entry, so one that does not fit is skipped for good. At
// the end the cursor stays put and further calls keep failing with ERROR_NO_MORE_FILES.
template <class Data>
BOOL NextOf(FindObject* find, Data* data) {
  while (find->next < find->entries.size()) {
    if (Fill(find->entries[find->next++], data)) return TRUE;
  }
  SetLastError(ERROR_NO_MORE_FILES);
  return FALSE;
}

// Takes the snapshot and delivers its first entry before a handle exists, so a failed search
// leaves the caller nothing to close.
template <class Data>
HANDLE First(const std::string& spec, Data* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::shared_ptr<FindObject>(new (std::nothrow) FindObject);
  if (!find) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  if (!Search(spec, &find->entries)) return INVALID_HANDLE_VALUE;
  if (!NextOf(find.get(), data)) {
    // Replaces the ERROR_NO_MORE_FILES set by NextOf: a first call with no deliverable entry
    // reports that nothing was found.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = InsertHandle(find);
  if (!h) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return h;
}

// Data selects the Fill overload on each call. The snapshot keeps names in UTF-8, so a search
// begun through the A function can continue through the W one.
template <class Data>
BOOL Next(HANDLE h, Data* data) {
  std::shared_ptr<FindObject> find = LookupHandleAs<FindObject>(h);
  if (!find) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return NextOf(find.get(), data);
}

}  // namespace
}  // namespace platform

using namespace platform;

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return First(AnsiToUtf8(lpFileName), lpFindFileData);
}

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (!lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return First(WideToUtf8(lpFileName), lpFindFileData);
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  return Next(hFindFile, lpFindFileData);
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  return Next(hFindFile, lpFindFileData);
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
  // The typed lookup comes first so that TakeHandle runs only on a handle that refers to a search.
  if (!LookupHandleAs<FindObject>(hFindFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  TakeHandle(hFindFile);
  return TRUE;
}

// Our stand-in of the model-data library. One source builds every library name: the 64-bit
// libraries export LMD_InitializeW (wide file names), the 32-bit ones LMD_InitializeA.
//
// A model-data file may name entries that fail on demand ("fail <entry>", README.md), and so
// may the environment variable LMD_STANDIN_FAIL (a comma-separated list), which also reaches the
// initialiser.
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "common/lmd_interface.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"
#include "lmd_format.h"

namespace {

using lmd_standin::DataSet;

// Set by DllMain when the process loads the library; OwnFolder needs it to ask for this module's
// path and not the program's.
HMODULE gModule = nullptr;

// Compares whole names, case and blanks included, so "Open, GetModel" does not match GetModel. The
// variable is read again on every call, so a test can change it between calls.
bool EnvFails(const char* entry) {
  char list[256];
  DWORD n = GetEnvironmentVariableA("LMD_STANDIN_FAIL", list, sizeof list);
  // For a list that does not fit, the call returns the size needed, so a list of 256 characters or
  // more counts as no list.
  if (n == 0 || n >= sizeof list) return false;
  std::string_view s(list, n);
  while (!s.empty()) {
    size_t comma = s.find(',');
    if (s.substr(0, comma) == entry) return true;
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return false;
}

// What a handle points to. OpenUtf8 allocates it and LMD_Close deletes it.
struct OpenData {
  uint32_t magic = 0x31444D4C;  // "LMD1"
  DataSet data;
  bool Fails(const char* entry) const { return data.failures.count(entry) != 0 || EnvFails(entry); }
};

// Null and INVALID_HANDLE_VALUE are ruled out before the magic is read, since reading it
// dereferences the pointer.
OpenData* FromHandle(HANDLE h) {
  auto* d = static_cast<OpenData*>(h);
  if (d == nullptr || h == INVALID_HANDLE_VALUE || d->magic != 0x31444D4C) return nullptr;
  return d;
}

// Where a bare file name is looked for: the folder the library itself was loaded from.
std::string OwnFolder() {
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(gModule, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut off, so it is treated like a failure and gives an
  // empty folder.
  if (n == 0 || n >= MAX_PATH) return {};
  std::string full = platform::Utf16ToUtf8(std::u16string_view(path, n));
  size_t slash = full.find_last_of('\\');
  // Keeps the backslash, so that a file name can be appended directly: C:\a\b.dll gives C:\a\.
  return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

bool ReadAll(const std::filesystem::path& host, std::string* out) {
  std::ifstream in(host, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// On success *out owns a new OpenData; on failure it is null, and the last error tells a missing
// file from a malformed one.
BOOL OpenUtf8(HANDLE* out, const std::string& name) {
  if (out == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *out = nullptr;
  try {
    // The environment can fail the call before the file is touched. A "fail Open" line in the file
    // is known only after parsing, hence the second test below.
    if (EnvFails("Open")) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    std::optional<std::filesystem::path> host;
    // A slash, backslash or colon makes the name a path, which is mapped as given; other names are
    // looked for beside the library.
    bool bare = name.find_first_of("\\/:") == std::string::npos;
    host = platform::MapWindowsPath(bare ? OwnFolder() + name : name);
    std::string text;
    if (!host || !ReadAll(*host, &text)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    std::string error;
    auto data = lmd_standin::ParseDataFile(text, &error);
    if (!data) {
      // The parser's message is not passed on; the caller sees just this code.
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
    auto* d = new (std::nothrow) OpenData;
    if (d == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    d->data = std::move(*data);
    if (d->Fails("Open")) {
      delete d;
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    *out = d;
    return TRUE;
  } catch (...) {
    // Exceptions must not cross into the caller through the exported function table, so they end
    // here as an out-of-memory error.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

#ifdef LMD_WIDE
BOOL WINAPI LMD_OpenW(HANDLE* out, LPCWSTR file) {
  // Checked first because building the string view reads through the pointer.
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string_view name(file);
  return OpenUtf8(out, platform::Utf16ToUtf8(name));
}
#else
BOOL WINAPI LMD_OpenA(HANDLE* out, LPCSTR file) {
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return OpenUtf8(out, platform::AnsiToUtf8(std::string_view(file)));
}
#endif

// For a null handle FromHandle returns null, and deleting null does nothing.
void WINAPI LMD_Close(HANDLE h) { delete FromHandle(h); }

BOOL WINAPI LMD_GetModel(HANDLE h, DWORD kind, LPVOID buffer, DWORD size, LPDWORD needed) {
  OpenData* d = FromHandle(h);
  if (d == nullptr || kind != kLmdKindModel || d->Fails("GetModel")) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Set before the buffer is checked, so a call with a null buffer serves to ask for the size.
  if (needed) *needed = lmd_model::kSize;
  if (buffer == nullptr || size < lmd_model::kSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, d->data.model.data(), lmd_model::kSize);
  return TRUE;
}

// Meant to be called twice: first for the size and count, then with a buffer of that size. Unlike
// in LMD_GetModel, both result pointers are required.
BOOL WINAPI LMD_EnumPapers(HANDLE h, DWORD kind, LPVOID buffer, DWORD size, LPDWORD needed,
                           LPDWORD count) {
  OpenData* d = FromHandle(h);
  if (d == nullptr || (kind != kLmdKindPaper && kind != kLmdKindPaperExt) || needed == nullptr ||
      count == nullptr || d->Fails("EnumPapers")) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t recordSize = kind == kLmdKindPaper ? lmd_paper::kSize : lmd_paper::kExtSize;
  const DWORD n = static_cast<DWORD>(d->data.papers.size());
  const DWORD total = static_cast<DWORD>(n * recordSize);
  // With no papers the total is 0, yet a null buffer still takes this branch and returns the
  // insufficient-buffer error unless told to succeed.
  if (buffer == nullptr || size < total) {
    // Faults a broken library could show in its size answer.
    *needed = total;
    *count = n;
    if (d->Fails("EnumPapersSizeOdd")) *needed = total + 1;
    if (d->Fails("EnumPapersCountHigh")) *count = n + 1;
    if (d->Fails("EnumPapersSizeSucceeds")) return TRUE;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (d->Fails("EnumPapersFill")) {
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  for (DWORD i = 0; i < n; ++i) {
    // Indexing extended by the paper's number relies on ParseDataFile adding one ext record per
    // paper.
    const uint8_t* rec = kind == kLmdKindPaper ? d->data.papers[i].data() : d->data.extended[i].data();
    std::memcpy(out + i * recordSize, rec, recordSize);
  }
  *needed = total;
  *count = n;
  if (d->Fails("EnumPapersCountHigh")) *count = n + 1;
  return TRUE;
}

// A template because the wide and narrow tables differ in the type of LMD_Open. The size must
// match exactly, and on FALSE the table is left untouched.
template <typename Table, typename Open>
BOOL Initialize(Table* table, Open open) {
  if (table == nullptr || table->size != sizeof(Table) || EnvFails("Initialize")) return FALSE;
  table->LMD_Open = open;
  table->LMD_Close = &LMD_Close;
  table->LMD_GetModel = &LMD_GetModel;
  // No file is open yet, so the environment alone can ask for this. The call still returns TRUE,
  // with one entry missing.
  table->LMD_EnumPapers = EnvFails("InitializeEmpty") ? nullptr : &LMD_EnumPapers;
  return TRUE;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) gModule = instance;
  return TRUE;
}

#ifdef LMD_WIDE
// Fills the caller's function table (its size preset to sizeof the table) with the four entry
// points; FALSE when the size is not ours.
DLLEXPORT BOOL WINAPI LMD_InitializeW(LmdFunctionTableW* table) {
  return Initialize(table, &LMD_OpenW);
}
#else
DLLEXPORT BOOL WINAPI LMD_InitializeA(LmdFunctionTableA* table) {
  return Initialize(table, &LMD_OpenA);
}
#endif

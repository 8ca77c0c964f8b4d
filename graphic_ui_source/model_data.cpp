/*
 * Reads one device's model record and paper records from a data file through a library loaded at
 * run time. ReadModelData drives the whole path: it binds the library, opens the file, fetches the
 * model bytes, asks how large the papers are, fetches them and decodes both kinds of record. The
 * caller's ModelData is written only after the last check, so a failed read leaves it as it was.
 * The decoded records own copies of their bytes, so nothing handed back depends on the library,
 * which is unloaded before the function returns.
 */
#include "model_data.h"

#include <new>

#include "common/byte_io.h"
#include "wide_text.h"

namespace graphic {

using byte_io::GetLE;

LmdModel DecodeModelRecord(std::span<const uint8_t, lmd_model::kSize> bytes) {
  byte_io::Bytes b(bytes);
  LmdModel m;
  m.seriesCode = b[lmd_model::kSeriesCode];
  m.modelCode = b[lmd_model::kModelCode];
  // Two bytes per character, so character 3 is read at kModelName + 6. No terminator is added, so
  // readers must stop at the array's end.
  for (size_t i = 0; i < lmd_model::kModelNameChars; ++i)
    m.name[i] = static_cast<char16_t>(GetLE<uint16_t>(b, lmd_model::kModelName + 2 * i));
  m.defaultPaperId = GetLE<uint16_t>(b, lmd_model::kDefaultPaperId);
  m.defaultLength = GetLE<uint16_t>(b, lmd_model::kDefaultLength);
  m.defaultLengthDots = GetLE<uint16_t>(b, lmd_model::kDefaultLengthDots);
  m.resolution1 = GetLE<uint16_t>(b, lmd_model::kResolution1);
  m.resolution2 = GetLE<uint16_t>(b, lmd_model::kResolution2);
  std::copy(bytes.begin(), bytes.end(), m.raw.begin());
  return m;
}

LmdPaper DecodePaperRecord(std::span<const uint8_t, lmd_paper::kSize> bytes) {
  namespace p = lmd_paper;
  byte_io::Bytes b(bytes);
  LmdPaper r;
  r.nType = GetLE<uint16_t>(b, p::nType);
  r.nPaperSize = GetLE<uint16_t>(b, p::nPaperSize);
  r.nPaperWidth = GetLE<uint16_t>(b, p::nPaperWidth);
  r.nImageAreaWidth = GetLE<uint16_t>(b, p::nImageAreaWidth);
  r.nPaperWidthRes = GetLE<uint16_t>(b, p::nPaperWidthRes);
  r.nImageAreaWidthRes = GetLE<uint16_t>(b, p::nImageAreaWidthRes);
  r.nPaperLength = GetLE<uint16_t>(b, p::nPaperLength);
  r.nImageAreaLength = GetLE<uint16_t>(b, p::nImageAreaLength);
  r.nPaperLengthRes = GetLE<uint16_t>(b, p::nPaperLengthRes);
  r.nImageAreaLengthRes = GetLE<uint16_t>(b, p::nImageAreaLengthRes);
  r.wPinOffsetRight = GetLE<uint16_t>(b, p::wPinOffsetRight);
  r.wSplit = GetLE<uint16_t>(b, p::wSplit);
  r.dwPaperAbility01 = GetLE<uint32_t>(b, p::dwPaperAbility01);
  r.dwPaperAbility02 = GetLE<uint32_t>(b, p::dwPaperAbility02);
  std::copy(bytes.begin(), bytes.end(), r.raw.begin());
  return r;
}

// A linear search in record order, so duplicates resolve to the lowest position. On a miss *index
// keeps its old value; test the returned pointer first. That pointer leads into papers and dies
// with the array.
const LmdPaper* ModelData::FindPaper(uint16_t paperSize, uint32_t* index) const {
  for (uint32_t i = 0; i < paperCount; ++i) {
    if (papers[i].nPaperSize == paperSize) {
      if (index) *index = i;
      return &papers[i];
    }
  }
  return nullptr;
}

// Clears out before anything can fail, so after a FALSE return it holds an empty binding that
// FreeModelDataLibrary accepts. On success pathBuffer holds the full library path and the caller
// owns the module.
BOOL LoadModelDataLibrary(DriverEnvironment& env, const BuildDescriptor& build, LmdBinding* out,
                          LPWSTR pathBuffer, DWORD cchPath) {
  *out = LmdBinding{};
  WCHAR dir[MAX_PATH];
  if (!env.GetDriverDirectory(dir, MAX_PATH)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  WideBuilder path(pathBuffer, cchPath);
  path.Append(std::u16string_view(dir, WideLength(dir, MAX_PATH)));
  path.Append(u"\\3\\");
  path.Append(build.lmdLibrary);
  // The appends are checked together here, so a path that did not fit is never loaded.
  if (!path.ok()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  HMODULE module = env.LoadModule(pathBuffer);
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // GetProcAddress hands back a generic function pointer; the export has this signature.
  auto init = reinterpret_cast<PFN_LMD_INITIALIZEW>(
      reinterpret_cast<void*>(env.ModuleProc(module, "LMD_InitializeW")));
  if (init == nullptr) {
    // Freed before the error is set, because freeing may itself change the last error.
    env.FreeModule(module);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  LmdFunctionTable table{};
  // The rest of the table is zero, so an entry the initialiser leaves unset shows up as null in
  // the check below.
  table.size = sizeof(LmdFunctionTable);
  if (!init(&table) || table.LMD_Open == nullptr || table.LMD_Close == nullptr ||
      table.LMD_GetModel == nullptr || table.LMD_EnumPapers == nullptr) {
    env.FreeModule(module);
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  out->module = module;
  out->table = table;
  return TRUE;
}

// Clearing the binding makes a second call do nothing and drops the function pointers into the
// unloaded module.
void FreeModelDataLibrary(DriverEnvironment& env, LmdBinding* binding) {
  if (binding->module != nullptr) env.FreeModule(binding->module);
  *binding = LmdBinding{};
}

namespace {

// Closes the data handle when its scope ends, on success and failure alike. It keeps a reference
// to the table, so the binding must outlive it.
struct OpenData {
  const LmdFunctionTable& table;
  HANDLE handle = nullptr;
  ~OpenData() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) table.LMD_Close(handle);
  }
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL ReadModelData(DriverEnvironment& env, const BuildDescriptor& build, LPCWSTR dataFile,
                   ModelData* out) {
  if (dataFile == nullptr || out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  LmdBinding binding;
  WCHAR libraryPath[MAX_PATH];
  if (!LoadModelDataLibrary(env, build, &binding, libraryPath, MAX_PATH)) return FALSE;

  BOOL ok = FALSE;
  // The cause is kept in a local until cleanup is over, since closing the data and freeing the
  // library may overwrite the last error.
  DWORD error = ERROR_INVALID_DATA;
  {
    // The inner scope makes LMD_Close run before the library that contains it is unloaded below.
    OpenData data{binding.table};
    std::array<uint8_t, lmd_model::kSize> modelBytes{};
    DWORD needed = 0;
    DWORD count = 0;
    std::unique_ptr<uint8_t[]> paperBytes;
    std::unique_ptr<LmdPaper[]> papers;
    if (!binding.table.LMD_Open(&data.handle, dataFile)) {
      error = ERROR_FILE_NOT_FOUND;
    } else if (!binding.table.LMD_GetModel(data.handle, kLmdKindModel, modelBytes.data(),
                                           lmd_model::kSize, &needed)) {
      error = ERROR_INVALID_DATA;
    } else {
      // The size query must fail with ERROR_INSUFFICIENT_BUFFER and report whole records that
      // cover the count: the library is outside our control, so its answer is checked before
      // a byte is allocated or read.
      needed = 0;
      // Without this, an ERROR_INSUFFICIENT_BUFFER left by an earlier call could pass for this
      // query's answer.
      SetLastError(ERROR_SUCCESS);
      BOOL queried = binding.table.LMD_EnumPapers(data.handle, kLmdKindPaper, nullptr, 0, &needed,
                                                  &count);
      if (queried || GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0 ||
          needed % lmd_paper::kSize != 0 || needed / lmd_paper::kSize > kMaxModelPapers) {
        error = ERROR_INVALID_DATA;
      } else {
        // Zero-filled, so bytes the library reports but does not write decode as zeros.
        paperBytes.reset(new (std::nothrow) uint8_t[needed]());
        DWORD got = 0;
        DWORD filledCount = 0;
        if (!paperBytes) {
          error = ERROR_NOT_ENOUGH_MEMORY;
        } else if (!binding.table.LMD_EnumPapers(data.handle, kLmdKindPaper, paperBytes.get(),
                                                 needed, &got, &filledCount)) {
          // The fill may return fewer records than the query sized, but not more: with room for
          // 10, a count of 8 is taken and 11 is refused. The 64-bit product keeps a huge count
          // from wrapping round to a small size.
          error = ERROR_INVALID_DATA;
        } else if (filledCount == 0 ||
                   static_cast<uint64_t>(filledCount) * lmd_paper::kSize > needed) {
          error = ERROR_INVALID_DATA;
        } else {
          papers.reset(new (std::nothrow) LmdPaper[filledCount]);
          if (!papers) {
            error = ERROR_NOT_ENOUGH_MEMORY;
          } else {
            for (DWORD i = 0; i < filledCount; ++i) {
              papers[i] = DecodePaperRecord(std::span<const uint8_t, lmd_paper::kSize>(
                  paperBytes.get() + static_cast<size_t>(i) * lmd_paper::kSize, lmd_paper::kSize));
            }
            LmdModel model = DecodeModelRecord(modelBytes);
            // A zero resolution would divide by zero in every length and area formula.
            if (model.seriesCode == 0xFF || model.resolution1 == 0 || model.resolution2 == 0) {
              error = ERROR_INVALID_DATA;
            } else {
              out->model = model;
              out->papers = std::move(papers);
              out->paperCount = filledCount;
              ok = TRUE;
            }
          }
        }
      }
    }
  }
  FreeModelDataLibrary(env, &binding);
  if (!ok) return Fail(error);
  // The size query's expected failure set ERROR_INSUFFICIENT_BUFFER, which must not linger after a
  // successful read.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace graphic

#include "model_data_attach.h"

#include <cstring>
#include <memory>

#include "common/lmd_interface.h"

namespace capability {

namespace {

// The model-data library while it is bound.
struct LmdSession {
  CapabilityEnvironment& env;
  HMODULE module = nullptr;
  LmdFunctionTableA table{};
  HANDLE data = nullptr;

  ~LmdSession() { Close(); }

  // OpenLmdLibrary: "<driver directory>\3\<library>", its initialiser, LMD_Open of the file.
  BOOL Open(const ModelDataBuild& build) {
    char dir[kDriverDirectoryBufferSize] = {};
    DWORD needed = 0;
    if (!env.GetDriverDirectory(dir, sizeof dir, &needed)) return FALSE;
    dir[sizeof dir - 1] = 0;
    char path[MAX_PATH];
    // The full path must fit MAX_PATH; a longer one fails the attach instead of overrunning.
    const size_t dirLength = strnlen(dir, sizeof dir);
    const size_t need = dirLength + 3 + std::strlen(build.lmdLibrary) + 1;
    if (need > sizeof path) return FALSE;
    std::memcpy(path, dir, dirLength);
    std::memcpy(path + dirLength, "\\3\\", 3);
    std::memcpy(path + dirLength + 3, build.lmdLibrary, std::strlen(build.lmdLibrary) + 1);

    module = env.LoadModule(path);
    if (module == nullptr) return FALSE;
    // The field is pointer-wide; the library checks it against its own table's size.
    table.size = sizeof table;
    auto init = reinterpret_cast<PFN_LMD_INITIALIZEA>(
        reinterpret_cast<void*>(env.ModuleProc(module, "LMD_InitializeA")));
    if (init == nullptr || !init(&table) || table.LMD_Open == nullptr || table.LMD_Close == nullptr ||
        table.LMD_GetModel == nullptr || table.LMD_EnumPapers == nullptr) {
      Close();
      return FALSE;
    }
    if (!table.LMD_Open(&data, build.lmdFile)) {
      data = nullptr;
      Close();
      return FALSE;
    }
    return TRUE;
  }

  // CloseLmdLibrary.
  void Close() {
    if (data != nullptr && data != INVALID_HANDLE_VALUE && table.LMD_Close != nullptr) table.LMD_Close(data);
    data = nullptr;
    table = LmdFunctionTableA{};
    if (module != nullptr) env.FreeModule(module);
    module = nullptr;
  }
};

struct HeapBlock {
  void* p = nullptr;
  ~HeapBlock() {
    if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
  }
};

// GetModelInfo.
BOOL ReadModelRecord(LmdSession& lmd, ModelRow* row) {
  uint8_t record[lmd_model::kSize] = {};
  DWORD needed = 0;
  if (!lmd.table.LMD_GetModel(lmd.data, kLmdKindModel, record, sizeof record, &needed)) return FALSE;
  ApplyModelRecord(record, row);
  return TRUE;
}

// The most papers a model may announce: far above any model, it bounds what a broken library can
// make us allocate.
constexpr DWORD kMaxPapers = 4096;

// GetLMDInfo.
BOOL ReadPapers(LmdSession& lmd, const ModelRow& row, PaperGrouping grouping, PaperTables* tables) {
  DWORD needed = 0, count = 0;
  lmd.table.LMD_EnumPapers(lmd.data, kLmdKindPaper, nullptr, 0, &needed, &count);
  if (needed == 0 || count == 0) return FALSE;
  if (needed > kMaxPapers * lmd_paper::kSize) return FALSE;
  HeapBlock buffer;
  buffer.p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed);
  if (buffer.p == nullptr) return FALSE;
  DWORD returned = needed;
  if (!lmd.table.LMD_EnumPapers(lmd.data, kLmdKindPaper, buffer.p, needed, &returned, &count)) return FALSE;
  // Convert no more records than the bytes the library filled hold.
  const DWORD filled = returned < needed ? returned : needed;
  return tables->Build({static_cast<const uint8_t*>(buffer.p), filled}, count, row, grouping);
}

}  // namespace

BOOL AttachModelData(CapabilityEnvironment& env, const ModelDataBuild& build, ModelDataState* state) {
  state->tables.Free();
  state->row = build.row;
  LmdSession lmd{env};
  if (!lmd.Open(build)) return FALSE;
  // Both reads run even when the first fails; only both together make an attach.
  const BOOL model = ReadModelRecord(lmd, &state->row);
  const BOOL papers = ReadPapers(lmd, state->row, build.grouping, &state->tables);
  lmd.Close();
  if (!model || !papers) {
    state->tables.Free();
    return FALSE;
  }
  return TRUE;
}

}  // namespace capability

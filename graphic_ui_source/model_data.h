// The model data of a device: the model record and the paper records read once through the
// model-data library when the device is created.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "build_descriptor.h"
#include "common/lmd_interface.h"
#include "driver_environment.h"

namespace graphic {

// LmdModelRecord, decoded. raw keeps the library's bytes.
struct LmdModel {
  uint8_t seriesCode = 0;
  uint8_t modelCode = 0;
  std::array<char16_t, 32> name{};  // as stored; may lack a terminator
  uint16_t defaultPaperId = 0;
  uint16_t defaultLength = 0;      // 0.1 mm
  uint16_t defaultLengthDots = 0;
  uint16_t resolution1 = 0;        // dmPrintQuality
  uint16_t resolution2 = 0;        // dmYResolution
  std::array<uint8_t, lmd_model::kSize> raw{};
};

// LmdPaperRecord, decoded. raw keeps the library's bytes.
struct LmdPaper {
  uint16_t nType = 0;
  uint16_t nPaperSize = 0;
  uint16_t nPaperWidth = 0;
  uint16_t nImageAreaWidth = 0;
  uint16_t nPaperWidthRes = 0;
  uint16_t nImageAreaWidthRes = 0;
  uint16_t nPaperLength = 0;
  uint16_t nImageAreaLength = 0;
  uint16_t nPaperLengthRes = 0;
  uint16_t nImageAreaLengthRes = 0;
  uint16_t wPinOffsetRight = 0;
  uint16_t wSplit = 0;
  uint32_t dwPaperAbility01 = 0;
  uint32_t dwPaperAbility02 = 0;
  std::array<uint8_t, lmd_paper::kSize> raw{};

  bool Rotated() const { return (dwPaperAbility01 & lmd_paper::kAbilityRotated) != 0; }
};

LmdModel DecodeModelRecord(std::span<const uint8_t, lmd_model::kSize> bytes);
LmdPaper DecodePaperRecord(std::span<const uint8_t, lmd_paper::kSize> bytes);

// A bound model-data library: the module and the table its initialiser filled.
struct LmdBinding {
  HMODULE module = nullptr;
  LmdFunctionTable table{};
};

// LoadModelDataLibrary: "<driver directory>\3\<build's library>", LoadLibraryW, LMD_InitializeW
// with a table whose size is sizeof(LmdFunctionTable). Any failure frees the library and
// returns FALSE with the cause as last error (ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND,
// ERROR_INVALID_DATA when the initialiser refused or left an entry empty).
BOOL LoadModelDataLibrary(DriverEnvironment& env, const BuildDescriptor& build, LmdBinding* out,
                          LPWSTR pathBuffer, DWORD cchPath);
void FreeModelDataLibrary(DriverEnvironment& env, LmdBinding* binding);

// Everything ReadModelData hands back. papers has paperCount entries.
struct ModelData {
  LmdModel model;
  std::unique_ptr<LmdPaper[]> papers;
  uint32_t paperCount = 0;

  std::span<const LmdPaper> Papers() const { return {papers.get(), paperCount}; }
  // The first paper with this nPaperSize, or nullptr; *index gets its position.
  const LmdPaper* FindPaper(uint16_t paperSize, uint32_t* index) const;
};

// The most papers a model may announce; far above any real model, it bounds the allocation a
// broken library could ask for.
inline constexpr uint32_t kMaxModelPapers = 4096;

// ReadModelData: binds the library, opens dataFile, reads the model record and the papers (size
// query, then fill), closes and frees. Refuses a model record with series code 0xFF or a zero
// resolution, no papers, a size query that does not fail with ERROR_INSUFFICIENT_BUFFER, and
// sizes that are not whole records or do not cover the count. FALSE with last error set.
// The caller holds the process-wide model-data lock.
BOOL ReadModelData(DriverEnvironment& env, const BuildDescriptor& build, LPCWSTR dataFile,
                   ModelData* out);

}  // namespace graphic

// The model-data backed provider: the papers of the model data converted into tables once, at
// attach, and every answer made from those tables. One source, three builds; a build's
// differences (file names, built-in model row, how papers are grouped, the device-name rule) are
// its descriptor.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <span>

#include "capability_front.h"
#include "capability_records.h"

namespace capability {

// The model's fixed values; four of them come from the model record at attach.
struct ModelRow {
  uint8_t modelCode;
  uint16_t verticalResolution;
  uint16_t defaultLengthDots;
  uint16_t defaultLengthTenthMm;
  uint16_t valueA;
  uint16_t valueB;
  uint16_t valueC;
  uint16_t valueD;
  uint16_t valueE;
  uint16_t lengthChoiceCount;
  uint32_t ability;
  uint16_t multiples;
  // Kept from the model record; no answer uses them.
  uint16_t firstResolution;
  uint16_t defaultPaperId;
};

enum class PaperGrouping : uint8_t {
  // nType 138/139 first, then 8/11, then the rest; margins per group.
  kThreeGroups,
  // The older revision: nType 8/11, then the rest (138 and 139 included, flag word 0); margins in
  // one table in model-data order.
  kTwoGroups,
};

struct ModelDataBuild {
  const char* dllName;
  const char* lmdLibrary;  // in "<driver directory>\3\"
  const char* lmdFile;     // a bare name, found by the library
  PaperGrouping grouping;
  ModelRow row;
  // A device of this name (compared case-sensitively) answers multiples count 1 and the ability
  // flags without 0x10, for every index; nullptr when the build has no such rule.
  const char* singleMultipleDevice;
};

inline constexpr uint32_t kAbilityMultipleBit = 0x10;

inline constexpr ModelDataBuild kLmvrwfBuild = {
    "LMVRWF.dll", "lmvr11i3.dll", "lmvr11ad.lmd", PaperGrouping::kThreeGroups,
    {0x50, 300, 1181, 1000, 3600, 92, 250, 120, 3, 2, 0x369120F3, 4, 0, 0}, nullptr};
inline constexpr ModelDataBuild kLmvr46fBuild = {
    "LMVR46F.dll", "lmvr46i3.dll", "lmvr46ad.lmd", PaperGrouping::kTwoGroups,
    {0x51, 300, 1181, 1000, 3600, 92, 320, 120, 3, 2, 0x349120F3, 4, 0, 0}, nullptr};
inline constexpr ModelDataBuild kLmdcl2fBuild = {
    "LMDCL2F.dll", "lmvr3i3.dll", "lmvr3ad.lmd", PaperGrouping::kTwoGroups,
    {0x4F, 300, 1181, 1000, 3600, 92, 320, 120, 3, 2, 0x309100F3, 4, 0, 0}, "Corvane VR-300"};

// The two length choices of every model-data build.
extern const std::array<LengthChoiceRow, 2> kModelDataLengthChoices;

// Copies the model record's model code, default lengths and resolutions into the row.
void ApplyModelRecord(std::span<const uint8_t> record, ModelRow* row);

// Converts one LmdPaperRecord (252 bytes) with the model row's defaults; flags by the grouping.
CapabilityPaper ConvertPaperRecord(std::span<const uint8_t> record, const ModelRow& row,
                                   PaperGrouping grouping);
CapabilityMargin ConvertPaperMargins(std::span<const uint8_t> record);

// The converted papers by group, from the process heap, zeroed. Group 0 is empty in the older
// revision; `ordered` (the older revision's margin table) has every listed paper in model-data
// order.
class PaperTables {
 public:
  PaperTables() = default;
  ~PaperTables() { Free(); }
  PaperTables(const PaperTables&) = delete;
  PaperTables& operator=(const PaperTables&) = delete;

  // Builds the tables from `count` records of 252 bytes in `records` (no more than the bytes
  // hold). Records with wSplit not 0 are left out. FALSE (tables freed) when out of memory or
  // when no paper is listed.
  BOOL Build(std::span<const uint8_t> records, uint32_t count, const ModelRow& row,
             PaperGrouping grouping);
  void Free();

  struct Group {
    CapabilityPaper* papers = nullptr;
    CapabilityMargin* margins = nullptr;
    uint32_t count = 0;
  };
  const Group& group(int i) const { return groups_[i]; }
  std::span<const CapabilityMargin> ordered() const { return {ordered_, orderedCount_}; }

 private:
  std::array<Group, 3> groups_{};
  CapabilityMargin* ordered_ = nullptr;
  uint32_t orderedCount_ = 0;
};

// The data read at attach.
struct ModelDataState {
  ModelRow row{};
  PaperTables tables;
};

class ModelDataProvider final : public CapabilityProvider {
 public:
  ModelDataProvider(const ModelDataBuild& build, const ModelDataState& state)
      : build_(build), state_(state) {}
  LONG ModelId() const override { return MakeDcapModelId(state_.row.modelCode); }
  CapabilityValues Values(const CapabilityCall& call) const override;
  LONG Papers(const CapabilityCall& call) const override;
  LONG Lengths(const CapabilityCall& call) const override;
  LONG Margins(const CapabilityCall& call) const override;

 private:
  bool SingleMultipleDevice(LPCSTR device) const;
  const ModelDataBuild& build_;
  const ModelDataState& state_;
};

}  // namespace capability

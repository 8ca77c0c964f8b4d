// The table-backed provider of the tape printers (LM74F, LMPRO2F): every answer a function of
// the index, the output and three fields of the caller's DEVMODE, from constant tables. Three
// builds, one descriptor each.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "capability_front.h"
#include "capability_records.h"

namespace capability {

// One paper of a built-in table. The 720-dpi tables leave the names empty and take them (and
// the flags) from the 360-dpi table's record at the same place.
struct TablePaper {
  uint16_t id;
  uint16_t xDots;
  uint16_t yDots;
  uint16_t xTenthMm;
  uint16_t yTenthMm;
  uint16_t offsetXDots;
  uint16_t offsetYDots;
  uint16_t imageXDots;
  uint16_t imageYDots;
  uint16_t imageXTenthMm;
  uint16_t imageYTenthMm;
  uint16_t auxiliary;
  std::string_view metricName;
  std::string_view inchName;
  uint32_t flags;
};

struct TableRow {
  uint16_t resolution;
  uint16_t valueA;
  uint16_t valueB;
  uint16_t valueC;
  uint16_t valueD;
  uint16_t valueE;
  uint32_t ability;
  uint16_t multiples;
  std::span<const LengthChoiceRow> lengths;
  std::span<const TablePaper> papers;  // row 2's own table; row 0 uses the S and M tables
};

struct TableBuild {
  const char* dllName;
  LONG modelId;
  TableRow row0;
  TableRow row2;
  bool row2ByYResolution;       // dmYResolution 180 selects row 2 too
  bool highQualityTables;       // dmPrintQuality 720 selects S720/M720, dmYResolution 720 c = 2
  bool multiplesOfEveryPaper;   // the multiples include the 6 mm and 9 mm tapes
  bool japaneseIronOnOnly;      // on a Japanese system row 2 lists only the paper 260
};

extern const TableBuild kLm74fBuild;
extern const TableBuild kLmpro2f2007Build;
extern const TableBuild kLmpro2f2000Build;

// The ClassRequest value with which the tape driver asks for its special media.
inline constexpr uint16_t kClassRequestSpecialMedia = 4;

class TableProvider final : public CapabilityProvider {
 public:
  explicit TableProvider(const TableBuild& build) : build_(build) {}
  LONG ModelId() const override { return build_.modelId; }
  CapabilityValues Values(const CapabilityCall& call) const override;
  LONG Papers(const CapabilityCall& call) const override;
  LONG Lengths(const CapabilityCall& call) const override;
  LONG Margins(const CapabilityCall& call) const override;

  // The row a DEVMODE selects (0 or 2); row 0 without one.
  int SelectRow(const DevmodeFields& devmode) const;

 private:
  const TableRow& Row(const DevmodeFields& devmode) const {
    return SelectRow(devmode) == 2 ? build_.row2 : build_.row0;
  }
  uint16_t Factor(const DevmodeFields& devmode) const;
  const TableBuild& build_;
};

// Whether the system's default locale is Japanese, as the LMPRO2F builds test it.
bool JapaneseSystem();

}  // namespace capability

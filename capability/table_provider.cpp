/*
 * Answers capability queries from constant tables and keeps nothing between calls. The caller's
 * DEVMODE fields first select row 0 or row 2. Row 2 has its own paper list, while row 0 takes
 * single papers from shared 360 or 720 tables and computes the multiples from a second pair.
 * dmYResolution affects the row and the scale factor, whereas dmPrintQuality chooses the paper
 * tables and converts dots to tenths of a millimetre.
 */
#include "table_provider.h"

#include "tables/table_lengths.h"
#include "tables/table_m360.h"
#include "tables/table_m720.h"
#include "tables/table_row2.h"
#include "tables/table_s360.h"
#include "tables/table_s720.h"

namespace capability {

// The four closing flags are positional, in the order of TableBuild. Row 0 has an empty paper list
// because Papers does not read it for that row.
const TableBuild kLm74fBuild = {
    "LM74F.dll",
    MakeDcapModelId(0x4A),
    {360, 3600, 92, 21, 60, 3, 0x30D59073, 4, kLengthsLm74fRow0, {}},
    {180, 1800, 13, 40, 60, 1, 0x30951820, 1, kLengthsLm74fRow2, kTableLm74fRow2},
    true, true, false, false};
const TableBuild kLmpro2f2007Build = {
    "LMPRO2F.dll",
    MakeDcapModelId(0x43),
    {360, 3600, 92, 250, 60, 3, 0x20B8F077, 4, kLengthsLmpro2fRow0, {}},
    {180, 1800, 13, 250, 60, 1, 0x20BC7827, 1, kLengthsLmpro2fRow2, kTableLmpro2fRow2},
    false, false, false, true};
// Differs from the 2007 build in two places: row 0's ability word has 0x00040000 added, and
// multiplesOfEveryPaper is set.
const TableBuild kLmpro2f2000Build = {
    "LMPRO2F.dll",
    MakeDcapModelId(0x43),
    {360, 3600, 92, 250, 60, 3, 0x20BCF077, 4, kLengthsLmpro2fRow0, {}},
    {180, 1800, 13, 250, 60, 1, 0x20BC7827, 1, kLengthsLmpro2fRow2, kTableLmpro2fRow2},
    false, false, true, true};

namespace {

constexpr int16_t kDefaultPrintQuality = 360;

// Sizes come from the first record, names and flags from the second. Row 0 passes records at the
// same index of two tables, so those tables must keep the same paper order.
CapabilityPaper FromTable(const TablePaper& t, const TablePaper& names) {
  CapabilityPaper p;
  p.paperId = t.id;
  p.xDots = t.xDots;
  p.yDots = t.yDots;
  p.xTenthMm = t.xTenthMm;
  p.yTenthMm = t.yTenthMm;
  p.offsetXDots = t.offsetXDots;
  p.offsetYDots = t.offsetYDots;
  p.imageXDots = t.imageXDots;
  p.imageYDots = t.imageYDots;
  p.imageXTenthMm = t.imageXTenthMm;
  p.imageYTenthMm = t.imageYTenthMm;
  p.auxiliary = t.auxiliary;
  SetName(p.metricName, names.metricName);
  SetName(p.inchName, names.inchName);
  p.flags = names.flags;
  return p;
}

}  // namespace

bool JapaneseSystem() {
  // 0x0400 as the library has always passed it; the layer answers it with the default locale.
  char language[15] = {};
  // A failed call returns 0 and counts as not Japanese, as does a language name too long for the
  // buffer.
  return GetLocaleInfoA(0x0400, LOCALE_SENGLANGUAGE, language, sizeof language) > 0 &&
         lstrcmpA(language, "Japanese") == 0;
}

int TableProvider::SelectRow(const DevmodeFields& d) const {
  if (!d.present) return 0;
  // The class request is tested before the resolution, so it selects row 2 in every build and at
  // any dmYResolution.
  if (d.classRequest == kClassRequestSpecialMedia) return 2;
  if (build_.row2ByYResolution && d.dmYResolution == 180) return 2;
  return 0;
}

uint16_t TableProvider::Factor(const DevmodeFields& d) const {
  return build_.highQualityTables && d.present && d.dmYResolution == 720 ? 2 : 1;
}

CapabilityValues TableProvider::Values(const CapabilityCall& call) const {
  const TableRow& r = Row(call.devmode);
  // The factor does not depend on the row. For LM74F at 720, row 0 gives 7200 and 42 in place of
  // 3600 and 21.
  const uint16_t c = Factor(call.devmode);
  return {static_cast<uint16_t>(r.valueA * c), r.valueB, static_cast<uint16_t>(r.valueC * c), r.valueD,
          r.valueE, r.ability, r.multiples};
}

LONG TableProvider::Lengths(const CapabilityCall& call) const {
  const TableRow& r = Row(call.devmode);
  if (call.output != nullptr) {
    const uint16_t c = Factor(call.devmode);
    for (size_t i = 0; i < r.lengths.size(); ++i)
      WriteLengthChoice(call.output + i * sizeof(CapabilityLengthChoice), r.lengths[i], c);
  }
  return static_cast<LONG>(r.lengths.size());
}

LONG TableProvider::Margins(const CapabilityCall&) const { return -1; }

LONG TableProvider::Papers(const CapabilityCall& call) const {
  uint8_t* out = call.output;
  auto put = [&](const CapabilityPaper& p, uint16_t base, uint8_t multiple) {
    if (out == nullptr) return;
    WritePaperEntry(out, p, base, multiple);
    out += sizeof(CapabilityPaperEntry);
  };

  if (SelectRow(call.devmode) == 2) {
    const TableRow& r = build_.row2;
    if (build_.japaneseIronOnOnly && JapaneseSystem()) {
      for (const TablePaper& t : r.papers) {
        if (t.id != 260) continue;
        CapabilityPaper p = FromTable(t, t);
        // Both names are the metric one here; the branch for other systems below uses the inch
        // name for both.
        SetName(p.inchName, t.metricName);
        put(p, p.paperId, 1);
        return 1;
      }
      return 0;
    }
    LONG count = 0;
    for (uint16_t n = 0; n < r.multiples; ++n) {
      for (const TablePaper& t : r.papers) {
        CapabilityPaper p = FromTable(t, t);
        SetName(p.metricName, t.inchName);
        put(p, p.paperId, 1);
        ++count;
      }
    }
    return count;
  }

  const TableRow& r = build_.row0;
  const bool high = build_.highQualityTables && call.devmode.dmPrintQuality == 720;
  std::span<const TablePaper> singles = high ? std::span<const TablePaper>(kTableS720) : kTableS360;
  std::span<const TablePaper> bases = high ? std::span<const TablePaper>(kTableM720) : kTableM360;
  const uint32_t paperCount = static_cast<uint32_t>(singles.size());
  // Starting at 2 leaves out the first two papers of the table. P papers with 4 multiples then
  // give P + 3(P - 2) entries instead of 4P.
  const uint32_t firstMultiple = build_.multiplesOfEveryPaper ? 0 : 2;
  // A zero or negative (device-independent) print quality has no dots per inch to divide by.
  const int quality = call.devmode.dmPrintQuality > 0 ? call.devmode.dmPrintQuality : kDefaultPrintQuality;

  LONG count = 0;
  for (uint32_t k = 0; k < paperCount; ++k, ++count) put(FromTable(singles[k], kTableS360[k]), singles[k].id, 1);
  for (int n = 2; n <= r.multiples; ++n) {
    for (uint32_t k = firstMultiple; k < paperCount; ++k, ++count) {
      // The loop header still counts the entry, so a query without output returns the same number
      // as one that writes.
      if (out == nullptr) continue;
      CapabilityPaper p = FromTable(bases[k], kTableM360[k]);
      // Ids advance by the full paper count even when two papers are skipped, so a paper's id is
      // the same under either setting.
      p.paperId = static_cast<uint16_t>(bases[k].id + (n - 2) * paperCount);
      const int imageX = n * bases[k].imageXDots;
      p.xDots = static_cast<uint16_t>(imageX + 2 * bases[k].offsetXDots);
      // The divisor is the caller's print quality, not the table's resolution: 380 dots at 360
      // give 268.
      p.xTenthMm = static_cast<uint16_t>(p.xDots * 254 / quality);
      p.imageXDots = static_cast<uint16_t>(imageX);
      p.imageXTenthMm = static_cast<uint16_t>(imageX * 254 / quality);
      char number[12];
      wsprintfA(number, "%d", n);
      AppendToName(p.metricName, number);
      AppendToName(p.inchName, number);
      put(p, kTableS360[k].id, static_cast<uint8_t>(n));
    }
  }
  return count;
}

}  // namespace capability

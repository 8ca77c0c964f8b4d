/*
 * Converts the fixed-size paper records of a model data file into heap tables and answers
 * capability queries from those tables. The conversion takes its default length and its resolution
 * from the ModelRow, so ApplyModelRecord belongs before PaperTables::Build; a row changed later
 * does not reach the tables. Build sorts the listed papers into groups by nType, and the provider
 * afterwards only reads the groups and the row. Papers and Margins count the groups alike and
 * repeat the third one by the same multiples, so both report the same number of entries.
 */
#include "model_data_provider.h"

#include <cstring>

#include "common/byte_io.h"
#include "common/lmd_interface.h"
#include "model_data.h"

namespace capability {

using byte_io::GetLE;

// The dot figures fit 300 dots per inch: 127 mm is 5 inches, so 1500 dots, and 3 mm is 35.4 dots,
// cut to 35. They are constants and do not follow a resolution read from the model record.
const std::array<LengthChoiceRow, 2> kModelDataLengthChoices = {{
    {3, 35, "3 mm", "0.1 \""},
    {127, 1500, "127 mm", "5 \""},
}};

namespace {

// Which table a paper of this nType goes to; -1 for none.
int GroupOf(uint16_t nType, PaperGrouping grouping) {
  const bool firstGroup = nType == 138 || nType == 139;
  const bool secondGroup = nType == 8 || nType == 11;
  // With kTwoGroups, types 138 and 139 fall through to group 2 and group 0 stays empty. The result
  // is 0, 1 or 2 for every type, which matters because Build uses it as an array index without a
  // check.
  if (grouping == PaperGrouping::kThreeGroups && firstGroup) return 0;
  return secondGroup ? 1 : 2;
}

// With three groups, type 8 gives 0x10, 138 gives 0x40 and 139 gives both, 0x50. With two groups,
// 138 and 139 give 0.
uint32_t FlagWord(uint16_t nType, PaperGrouping grouping) {
  if (grouping == PaperGrouping::kTwoGroups) return (nType == 8 || nType == 11) ? 0x10 : 0;
  uint32_t flags = (nType == 8 || nType == 11 || nType == 139) ? 0x10 : 0;
  if (nType == 138 || nType == 139) flags += 0x40;
  return flags;
}

// The conversions are C arithmetic on 16-bit fields: int intermediates (image dots x 254 does
// not fit 16 bits), results kept to 16 bits.
uint16_t Short(int v) { return static_cast<uint16_t>(static_cast<int16_t>(v)); }
// An inch is 254 tenths of a millimetre. The product is formed before the division to keep
// precision, and the quotient is truncated: 1181 dots at 300 per inch give 999, not 1000.
int TenthMm(int dots, int resolution) { return resolution == 0 ? 0 : dots * 254 / resolution; }

template <typename T>
T* AllocZeroed(uint32_t count) {
  return static_cast<T*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size_t{count} * sizeof(T)));
}

// Null is accepted so that PaperTables::Free can run over tables that were only partly allocated.
void FreeHeap(void* p) {
  if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
}

}  // namespace

void ApplyModelRecord(std::span<const uint8_t> record, ModelRow* row) {
  // A record that is too short leaves the row as it was, so the values already in it stay in use.
  // The caller gets no sign of this.
  if (record.size() < lmd_model::kSize) return;
  graphic::LmdModel m = graphic::DecodeModelRecord(record.first<lmd_model::kSize>());
  row->modelCode = m.modelCode;
  row->defaultLengthDots = m.defaultLengthDots;
  row->defaultLengthTenthMm = m.defaultLength;
  row->verticalResolution = m.resolution2;
  row->firstResolution = m.resolution1;
  row->defaultPaperId = m.defaultPaperId;
}

CapabilityPaper ConvertPaperRecord(std::span<const uint8_t> record, const ModelRow& row,
                                   PaperGrouping grouping) {
  namespace p = lmd_paper;
  CapabilityPaper c;
  if (record.size() < p::kSize) return c;
  const graphic::LmdPaper r = graphic::DecodePaperRecord(record.first<p::kSize>());
  // Lengths and offsets are read as signed, because they enter subtractions below: an offset of
  // 0xFFFB counts as -5 and makes a derived image area longer, not shorter.
  auto s16 = [&](size_t offset) -> int { return GetLE<int16_t>(record, offset); };
  const int vres = static_cast<int16_t>(row.verticalResolution);
  const int defaultDots = static_cast<int16_t>(row.defaultLengthDots);
  const int defaultTenthMm = static_cast<int16_t>(row.defaultLengthTenthMm);
  // A zero length in the record means the model's default length. Dots and tenths of a millimetre
  // are replaced independently, so a record may supply one and take the other from the row.
  const int lengthDots = s16(p::nPaperLengthRes) != 0 ? s16(p::nPaperLengthRes) : defaultDots;
  const int lengthTenthMm = s16(p::nPaperLength) != 0 ? s16(p::nPaperLength) : defaultTenthMm;

  c.paperId = r.nPaperSize;
  if (!r.Rotated()) {
    c.xDots = r.nPaperWidthRes;
    c.yDots = Short(lengthDots);
    c.xTenthMm = r.nPaperWidth;
    c.yTenthMm = Short(lengthTenthMm);
    c.offsetXDots = Short(s16(p::nPhysicalOffsetX));
    c.offsetYDots = Short(s16(p::nPhysicalOffsetY));
    c.imageXDots = r.nImageAreaWidthRes;
    int imageY = s16(p::nImageAreaLengthRes);
    // A missing image length is the paper length less the offset at both ends: 1181 dots with an
    // offset of 35 give 1111. The offset must therefore be stored before this line.
    if (imageY == 0) imageY = static_cast<int16_t>(c.yDots) - 2 * static_cast<int16_t>(c.offsetYDots);
    c.imageYDots = Short(imageY);
    c.imageXTenthMm = r.nImageAreaWidth;
    int imageYMm = s16(p::nImageAreaLength);
    // Derived from the final dot count, so it also covers an image length that was itself derived:
    // 1111 dots at 300 per inch give 940.
    if (imageYMm == 0) imageYMm = TenthMm(static_cast<int16_t>(c.imageYDots), vres);
    c.imageYTenthMm = Short(imageYMm);
  } else {
    // The length runs across the head.
    c.xDots = Short(lengthDots);
    // Width fields go to Y and length fields to X here, and the two offsets change places with
    // them. The zero-length fallbacks therefore work on X in this branch.
    c.yDots = r.nPaperWidthRes;
    c.xTenthMm = Short(lengthTenthMm);
    c.yTenthMm = r.nPaperWidth;
    c.offsetXDots = Short(s16(p::nPhysicalOffsetY));
    c.offsetYDots = Short(s16(p::nPhysicalOffsetX));
    int imageX = s16(p::nImageAreaLengthRes);
    if (imageX == 0) imageX = static_cast<int16_t>(c.xDots) - 2 * static_cast<int16_t>(c.offsetXDots);
    c.imageXDots = Short(imageX);
    c.imageYDots = r.nImageAreaWidthRes;
    int imageXMm = s16(p::nImageAreaLength);
    // A zero resolution gives 0 here as in the other two conversions.
    if (imageXMm == 0) imageXMm = TenthMm(static_cast<int16_t>(c.imageXDots), vres);
    c.imageXTenthMm = Short(imageXMm);
    c.imageYTenthMm = r.nImageAreaWidth;
  }
  c.auxiliary = 0;
  // Each name is 32 UTF-16 units, assembled from bytes so that the record needs no alignment. The
  // count is passed along because a name filling all units has no terminating zero.
  auto name = [&](size_t offset, char (&field)[kCapabilityNameBytes]) {
    char16_t wide[32];
    for (size_t i = 0; i < 32; ++i) wide[i] = static_cast<char16_t>(GetLE<uint16_t>(record, offset + 2 * i));
    ConvertNameToAnsi(field, wide, 32);
  };
  name(p::szPaperName_mm, c.metricName);
  name(p::szPaperName_inch, c.inchName);
  c.flags = FlagWord(r.nType, grouping);
  c.pinOffsetRight = r.wPinOffsetRight;
  return c;
}

CapabilityMargin ConvertPaperMargins(std::span<const uint8_t> record) {
  namespace p = lmd_paper;
  CapabilityMargin m;
  const bool marginFlag = (GetLE<uint32_t>(record, p::dwPaperAbility01) & p::kAbilityMarginFlag) != 0;
  m.left = GetLE<int16_t>(record, p::nClipInfoLeft);
  m.right = GetLE<int16_t>(record, p::nClipInfoRight);
  m.top = GetLE<int16_t>(record, p::nClipInfoTop);
  m.bottom = GetLE<int16_t>(record, p::nClipInfoBottom);
  const bool clipped = m.left != 0 || m.right != 0 || m.top != 0 || m.bottom != 0;
  if (marginFlag) m.flags |= kMarginFlagMarginPaper;
  if (clipped) m.flags |= kMarginFlagClipped;
  // This flag is added to the other two and does not replace them. Any side that is not zero,
  // negative ones included, counts as clipped.
  if (clipped && marginFlag) m.flags |= kMarginFlagClippedMargin;
  return m;
}

// Pointers and counts are reset along with the memory, so a repeated call does nothing. That is
// needed because the DLL frees the tables at process detach and the destructor calls this again.
void PaperTables::Free() {
  for (Group& g : groups_) {
    FreeHeap(g.papers);
    FreeHeap(g.margins);
    g = Group{};
  }
  FreeHeap(ordered_);
  ordered_ = nullptr;
  orderedCount_ = 0;
}

BOOL PaperTables::Build(std::span<const uint8_t> records, uint32_t count, const ModelRow& row,
                        PaperGrouping grouping) {
  // Releases the tables of an earlier call, which would otherwise leak, and leaves everything
  // empty for the early FALSE returns below.
  Free();
  // An outside library's count is trusted no further than the bytes it returned.
  const uint32_t whole = static_cast<uint32_t>(records.size() / lmd_paper::kSize);
  // Only whole records count: 1000 bytes hold three records of 252, and the last 244 bytes are
  // ignored.
  if (count > whole) count = whole;
  auto record = [&](uint32_t i) { return records.subspan(size_t{i} * lmd_paper::kSize, lmd_paper::kSize); };
  auto listed = [&](uint32_t i) { return GetLE<uint16_t>(record(i), lmd_paper::wSplit) == 0; };

  // The first pass only counts, so that each group can be allocated at its exact size. The filling
  // pass must apply the same listed and GroupOf tests, or it would write past an allocation.
  std::array<uint32_t, 3> counts{};
  for (uint32_t i = 0; i < count; ++i)
    if (listed(i)) ++counts[GroupOf(GetLE<uint16_t>(record(i), lmd_paper::nType), grouping)];
  const uint32_t total = counts[0] + counts[1] + counts[2];
  if (total == 0) return FALSE;
  for (int g = 0; g < 3; ++g) {
    if (counts[g] == 0) continue;
    groups_[g].papers = AllocZeroed<CapabilityPaper>(counts[g]);
    groups_[g].margins = AllocZeroed<CapabilityMargin>(counts[g]);
    if (groups_[g].papers == nullptr || groups_[g].margins == nullptr) {
      Free();
      return FALSE;
    }
  }
  if (grouping == PaperGrouping::kTwoGroups) {
    ordered_ = AllocZeroed<CapabilityMargin>(total);
    if (ordered_ == nullptr) {
      Free();
      return FALSE;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!listed(i)) continue;
    Group& g = groups_[GroupOf(GetLE<uint16_t>(record(i), lmd_paper::nType), grouping)];
    g.papers[g.count] = ConvertPaperRecord(record(i), row, grouping);
    g.margins[g.count] = ConvertPaperMargins(record(i));
    // Entries go in by record order across both groups, which the groups themselves lose: types 8,
    // 0, 11 stay in that order here, while group 1 holds the first and third.
    if (ordered_ != nullptr) ordered_[orderedCount_++] = g.margins[g.count];
    ++g.count;
  }
  return TRUE;
}

bool ModelDataProvider::SingleMultipleDevice(LPCSTR device) const {
  return build_.singleMultipleDevice != nullptr && device != nullptr &&
         lstrcmpA(device, build_.singleMultipleDevice) == 0;
}

CapabilityValues ModelDataProvider::Values(const CapabilityCall& call) const {
  const ModelRow& r = state_.row;
  CapabilityValues v{r.valueA, r.valueB, r.valueC, r.valueD, r.valueE, r.ability, r.multiples};
  // The rule changes only the returned copy. Papers and Margins take their multiples from here and
  // not from the row, so their counts follow the rule too.
  if (SingleMultipleDevice(call.device)) {
    v.multiples = 1;
    v.ability &= ~kAbilityMultipleBit;
  }
  return v;
}

LONG ModelDataProvider::Papers(const CapabilityCall& call) const {
  const PaperTables& t = state_.tables;
  const uint32_t multiples = Values(call).multiples;
  const int firstGroup = build_.grouping == PaperGrouping::kThreeGroups ? 0 : 1;
  uint32_t count = 0;
  for (int g = firstGroup; g < 2; ++g) count += t.group(g).count;
  // Only the third group is repeated: groups of 2, 3 and 5 papers with 4 multiples give 2 + 3 + 20
  // = 25 entries.
  count += multiples * t.group(2).count;
  if (call.output == nullptr) return static_cast<LONG>(count);

  uint8_t* out = call.output;
  auto put = [&](const CapabilityPaper& p, uint16_t base, uint8_t multiple) {
    WritePaperEntry(out, p, base, multiple);
    out += sizeof(CapabilityPaperEntry);
  };
  for (int g = firstGroup; g < 2; ++g)
    for (uint32_t k = 0; k < t.group(g).count; ++k) put(t.group(g).papers[k], t.group(g).papers[k].paperId, 1);
  const PaperTables::Group& third = t.group(2);
  const int vres = static_cast<int16_t>(state_.row.verticalResolution);
  for (uint32_t i = 0; i < multiples; ++i) {
    const int n = static_cast<int>(i) + 1;
    for (uint32_t k = 0; k < third.count; ++k) {
      const CapabilityPaper& single = third.papers[k];
      if (n == 1) {
        put(single, single.paperId, 1);
        continue;
      }
      // The ids of multiple n count from 271 + 6 (n - 1): a third group of more than six papers
      // makes them run into the next multiple's, which callers have always been given.
      CapabilityPaper m = single;
      // Here i is n - 1, so multiple 2 starts at 277 and multiple 3 at 283. A seventh paper of
      // multiple 2 would also get 283.
      m.paperId = static_cast<uint16_t>(271 + 6 * i + k);
      // The image area is repeated n times but the offset is added only once per side: 900 image
      // dots with an offset of 30 give 2700 and 2760 for n = 3. Y values stay those of the single
      // paper.
      const int imageX = n * static_cast<int16_t>(single.imageXDots);
      m.xDots = Short(imageX + 2 * static_cast<int16_t>(single.offsetXDots));
      m.xTenthMm = Short(TenthMm(static_cast<int16_t>(m.xDots), vres));
      m.imageXDots = Short(imageX);
      m.imageXTenthMm = Short(TenthMm(static_cast<int16_t>(m.imageXDots), vres));
      char suffix[16];
      wsprintfA(suffix, " x %d", n);
      AppendToName(m.metricName, suffix);
      AppendToName(m.inchName, suffix);
      // The entry carries its own id in m and the single paper's id as base, which ties a multiple
      // to the paper it is made from.
      put(m, single.paperId, static_cast<uint8_t>(n));
    }
  }
  return static_cast<LONG>(count);
}

LONG ModelDataProvider::Lengths(const CapabilityCall& call) const {
  const uint32_t count = state_.row.lengthChoiceCount < kModelDataLengthChoices.size()
                             ? state_.row.lengthChoiceCount
                             : static_cast<uint32_t>(kModelDataLengthChoices.size());
  if (call.output != nullptr)
    for (uint32_t i = 0; i < count; ++i)
      WriteLengthChoice(call.output + i * sizeof(CapabilityLengthChoice), kModelDataLengthChoices[i], 1);
  return static_cast<LONG>(count);
}

LONG ModelDataProvider::Margins(const CapabilityCall& call) const {
  const PaperTables& t = state_.tables;
  const uint32_t multiples = Values(call).multiples;
  const bool threeGroups = build_.grouping == PaperGrouping::kThreeGroups;
  const uint32_t count = (threeGroups ? t.group(0).count : 0) + t.group(1).count + multiples * t.group(2).count;
  if (call.output == nullptr) return static_cast<LONG>(count);
  uint8_t* out = call.output;
  auto put = [&](const CapabilityMargin& m) {
    WriteMarginEntry(out, m);
    out += sizeof(CapabilityMarginEntry);
  };
  if (threeGroups) {
    // An empty third group has a null margins pointer; the loop bound after this one is then 0, so
    // entry 0 is not read.
    for (int g = 0; g < 2; ++g)
      for (uint32_t k = 0; k < t.group(g).count; ++k) put(t.group(g).margins[k]);
    // Every paper and multiple of the third group reports the group's first margin entry. That
    // is what callers have always been given, so it is kept.
    for (uint32_t j = 0; j < multiples * t.group(2).count; ++j) put(t.group(2).margins[0]);
    return static_cast<LONG>(count);
  }
  // The older revision walks its model-data-order table while within the second group's count
  // and repeats the entry reached after that; kept for the same reason.
  std::span<const CapabilityMargin> ordered = t.ordered();
  const uint32_t second = t.group(1).count;
  for (uint32_t j = 0; j < count; ++j) {
    // With 2 papers in the second group, 3 in the third and 4 multiples, entries 0 and 1 are
    // followed by entry 2 twelve times.
    size_t at = j < second ? j : second;
    if (at >= ordered.size()) at = ordered.size() - 1;
    put(ordered[at]);
  }
  return static_cast<LONG>(count);
}

}  // namespace capability

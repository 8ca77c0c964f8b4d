// One constant descriptor per graphics-driver build. The four x64 drivers share one source; what
// differs between them (head width, line and header forms, the compression rule, the private
// DEVMODE layout, the media record, the stored options, defaults, limits and file names) is data
// here, so that all builds can be compiled into one test binary and the code reads the descriptor
// instead of testing the build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace graphic {

// Size of the public DEVMODEW part every private part follows.
inline constexpr uint16_t kPublicDevmodeSize = 220;
// Largest private part of any build; work buffers are sized with this.
inline constexpr uint16_t kMaxPrivateSize = 276;
inline constexpr uint16_t kMaxDevmodeSize = kPublicDevmodeSize + kMaxPrivateSize;
// Offset of a field a build does not have.
inline constexpr uint16_t kAbsent = 0xFFFF;

// How a raster line is written.
enum class LineForm : uint8_t {
  kFixed,    // "g" 67 00 n: always the whole head, the image at the pin offset
  kCounted,  // "G" 47 lo hi: the image centred on the head, the line ends with its last dot
};

// When the compression pass runs.
enum class CompressionRule : uint8_t {
  kComPortOrOption,  // port name starts "COM" (any case), or the private CompressOption is 1
  kPortClass,        // serial, serial monitor, parallel, redirected or unknown ports compress
  kAlways,
  kNever,
};

// Which commands make up the page header.
enum class HeaderForm : uint8_t {
  kFull,            // ESC i a, ESC i z, ESC i M, [ESC i A], ESC i K, ESC i d (30 or 34 bytes)
  kNoCutEvery,      // ESC i a, ESC i z, ESC i M, ESC i K, ESC i d (30 bytes)
  kModeExpand,      // ESC i M, ESC i K (8 bytes, every part)
  kInfoModeMargin,  // ESC i z, ESC i M, ESC i d (22 bytes)
};

// Which rule makes a page column-wise.
enum class OrientationRule : uint8_t {
  kMediaWord,      // column-wise when the media record's orientation word differs from dmOrientation
  kLandscapeOnly,  // column-wise when dmOrientation is 2
};

// Offsets of the private DEVMODE fields, from the start of the private part; kAbsent where a
// build has no such field. The option block (0..31), "PRIV" (32), PrivFlags (36) and the colour
// adjustment (120) sit at the same place in every build and are not listed.
struct PrivateLayout {
  uint16_t size;
  uint16_t MediaIndex;
  uint16_t MediaIndexPlain;
  uint16_t UserPaperSlot;
  uint16_t Mirror;
  uint16_t Collate;
  uint16_t SplitType;
  uint16_t HalftoneMode;
  uint16_t Contrast;
  uint16_t Brightness;
  uint16_t LengthDots;      // u32
  uint16_t LengthTenthMm;   // u32
  uint16_t PageOrderFlag;
  uint16_t InchUnits;
  uint16_t MediaClass;
  uint16_t LocaleChecked;
  uint16_t ExpandBit5Option;
  uint16_t MarginInDots;
  uint16_t FeedMarginDots;  // u16
  uint16_t MediaBase;       // i32
  uint16_t UseMonitor;
  uint16_t InfoBit6Option;
  uint16_t ExpandBit3Option;
  uint16_t AutoCut;
  uint16_t CutEveryNum;     // u32
  uint16_t CompressOption;
  uint16_t TapeCutOption;
  uint16_t AutoCutAllowed;
  uint16_t SplitMediaAllowed;
};

// The in-memory media record (MediaRecord in media_records.h) holds every field of every build;
// this says which of them a build fills and how big its record was, for buffer sizing.
enum class TerminatorForm : uint8_t {
  kAllOnes,          // every field all bits set
  kIndexPaperWords,  // index, paper id and the geometry words 0xFFFF
};

struct MediaRecordLayout {
  uint16_t recordSize;        // 48, 292, 296, 44
  bool hasPinOffset;
  bool hasOrientation;
  bool carriesPaperRecord;    // a copy of the whole LmdPaperRecord
  bool swapsRotated;          // rotated papers get the length group first
  TerminatorForm terminator;
};

// One field of the stored default options (RegDefaultOptions).
enum class StoredOption : uint8_t {
  LengthDots,    // u32
  PaperId,       // u16
  Mirror,
  Collate,
  HalftoneMode,
  Contrast,
  Brightness,
  PageOrder,
  ExpandBit5,
  UseMonitor,
  InfoBit6,
  ExpandBit3,
  AutoCut,
  AutoCutWithFlag,  // AutoCut, and OptionFlags 0x001 follows it
  CutEvery,         // u32
  TapeCut,          // TapeCutOption, and OptionFlags 0x200 follows it
};

struct StoredOptionField {
  StoredOption option;
  uint8_t offset;
  uint8_t flagBit;  // applied when flags has 1 << flagBit
};

struct StoredOptionsLayout {
  uint8_t size;                  // also the required size field; 0 when the build reads none
  bool needsResourceLibrary;     // read only when the resource library loads
  uint8_t fieldCount;
  std::array<StoredOptionField, 15> fields;
};

// Bits of OptionBlock.OptionFlags.
inline constexpr uint32_t kOptAutoCut = 0x001;
inline constexpr uint32_t kOptMirror = 0x004;
inline constexpr uint32_t kOptTapeCut = 0x200;
inline constexpr uint32_t kOptExpandBit3Off = 0x400;
inline constexpr uint32_t kOptExpandBit5 = 0x800;

struct BuildDescriptor {
  const char* name;                  // "lmvr11v"
  // Files
  const char16_t* driverFile;        // u"lmvr11v.dll"
  const char16_t* lmdLibrary;        // 64-bit model-data library in folder "3"
  const char16_t* resourceLibrary;   // also the name in the TransferPageHeader
  const char* modelDataFile;         // bare model-data file name the 32-bit callers pass
  // Head and stream
  uint16_t headDots;
  uint16_t lineBytes;                // head bytes of a full line
  LineForm lineForm;
  CompressionRule compression;
  HeaderForm headerForm;
  OrientationRule orientation;
  bool mirrorsImage;                 // false: mirroring is only asked of the printer
  bool framingLatched;               // the 0x0C between pages and the final 0x1A go through the
                                     // write latch, so none follows a failed write
  uint8_t widthRecordStep;           // the width byte comes from the record step × parts before
  // TransferPageHeader
  uint8_t recordTypeWhenOther;       // media type byte when z2 is 0
  bool recordCarriesTypeAndLength;   // false: media type and length bytes are 0
  uint16_t fixedMarginPaperId;       // a paper whose ESC i d is always fixedMarginDots (0: none)
  uint16_t fixedMarginDots;
  // Worst-case page buffer: per part (lines + extraLines) × bytes a line + partReserve.
  uint16_t lineReserveCompressed;
  uint16_t lineReservePlain;
  uint8_t extraLines;
  uint16_t partReserve;
  // Resolution and limits
  int16_t resolution;                // dmPrintQuality and dmYResolution are forced to this
  int16_t copiesMax;                 // dmCopies 1..copiesMax, else 1
  int32_t lengthMin;                 // custom and user-paper length limits, 0.1 mm
  int32_t lengthMax;
  uint32_t feedMarginFactor;         // default FeedMarginDots = (dmYResolution × f + 5000) / 10000
  bool feedMarginPresets;            // margins snap to 4/8/12/25 mm presets
  bool paperFeedMarginFromTenthMm;   // ApplyPaperRecord computes the margin from 0.1 mm values
  bool mergeKeepsMarginWithoutYResBit;  // merge keeps the caller's margin at 300 dpi without DM_YRESOLUTION
  // Paper defaults
  int16_t defaultPaperId;            // dmPaperSize and OptionBlock.PaperId
  int16_t defaultPaperWidth;         // 0.1 mm
  int16_t defaultPaperLength;        // 0.1 mm
  const char16_t* defaultFormName;
  int16_t fallbackPaperId;           // the last paper FindMediaIndex tries
  uint16_t defaultMediaIndex;        // MediaIndex and MediaIndexPlain, and the custom fallback record
  uint16_t firstWidthReference;      // first reference record of the split-width rule
  bool classRequestSearchesPlain;    // a valid block with InFlags 0x04 makes searches use class 0
  // Option block and length defaults
  uint16_t defaultOutFlags;
  uint16_t defaultMargin;
  int32_t defaultLengthDots;         // LengthDots and BlockLengthDots
  uint32_t defaultLengthTenthMm;
  uint32_t defaultOptionFlags;
  uint8_t defaultAutoCut;
  // Layouts
  PrivateLayout priv;
  MediaRecordLayout media;
  StoredOptionsLayout stored;

  constexpr uint16_t DevmodeSize() const { return kPublicDevmodeSize + priv.size; }
  constexpr bool Has(uint16_t offset) const { return offset != kAbsent; }
};

// ---- lmvr11v: VR-1180, 1296-dot head at 300 dpi -------------------------------------------

inline constexpr BuildDescriptor kLmvr11v = {
    .name = "lmvr11v",
    .driverFile = u"lmvr11v.dll",
    .lmdLibrary = u"LMVR11i6.dll",
    .resourceLibrary = u"lmvr11r.dll",
    .modelDataFile = "lmvr11ad.lmd",
    .headDots = 1296,
    .lineBytes = 162,
    .lineForm = LineForm::kFixed,
    .compression = CompressionRule::kComPortOrOption,
    .headerForm = HeaderForm::kFull,
    .orientation = OrientationRule::kMediaWord,
    .mirrorsImage = true,
    .framingLatched = false,
    .widthRecordStep = 4,
    .recordTypeWhenOther = 0,
    .recordCarriesTypeAndLength = true,
    .fixedMarginPaperId = 0,
    .fixedMarginDots = 0,
    .lineReserveCompressed = 170,
    .lineReservePlain = 167,
    .extraLines = 1,
    .partReserve = 256,
    .resolution = 300,
    .copiesMax = 9999,
    .lengthMin = 250,
    .lengthMax = 30000,
    .feedMarginFactor = 2362,
    .feedMarginPresets = false,
    .paperFeedMarginFromTenthMm = false,
    .mergeKeepsMarginWithoutYResBit = false,
    .defaultPaperId = 366,
    .defaultPaperWidth = 1016,
    .defaultPaperLength = 1528,
    .defaultFormName = u"102mm x 152mm",
    .fallbackPaperId = 366,
    .defaultMediaIndex = 8,
    .firstWidthReference = 16,
    .classRequestSearchesPlain = true,
    .defaultOutFlags = 0x6F,
    .defaultMargin = 72,
    .defaultLengthDots = 1804,
    .defaultLengthTenthMm = 1528,
    .defaultOptionFlags = kOptAutoCut,
    .defaultAutoCut = 1,
    .priv = {.size = 276,
             .MediaIndex = 210, .MediaIndexPlain = 212, .UserPaperSlot = 214, .Mirror = 215,
             .Collate = 216, .SplitType = 217, .HalftoneMode = 218, .Contrast = 219,
             .Brightness = 220, .LengthDots = 224, .LengthTenthMm = 228, .PageOrderFlag = 244,
             .InchUnits = 245, .MediaClass = 246, .LocaleChecked = 254, .ExpandBit5Option = 255,
             .MarginInDots = 256, .FeedMarginDots = 258, .MediaBase = 260, .UseMonitor = 264,
             .InfoBit6Option = 265, .ExpandBit3Option = 266, .AutoCut = 267, .CutEveryNum = 268,
             .CompressOption = 272, .TapeCutOption = kAbsent, .AutoCutAllowed = kAbsent,
             .SplitMediaAllowed = kAbsent},
    .media = {.recordSize = 48, .hasPinOffset = true, .hasOrientation = true,
              .carriesPaperRecord = false, .swapsRotated = true,
              .terminator = TerminatorForm::kAllOnes},
    .stored = {.size = 40, .needsResourceLibrary = true, .fieldCount = 14,
               .fields = {{{StoredOption::LengthDots, 12, 1},
                           {StoredOption::PaperId, 16, 0},
                           {StoredOption::Mirror, 18, 2},
                           {StoredOption::Collate, 19, 3},
                           {StoredOption::HalftoneMode, 20, 4},
                           {StoredOption::Contrast, 21, 5},
                           {StoredOption::Brightness, 22, 6},
                           {StoredOption::PageOrder, 23, 8},
                           {StoredOption::ExpandBit5, 24, 12},
                           {StoredOption::UseMonitor, 25, 10},
                           {StoredOption::InfoBit6, 26, 15},
                           {StoredOption::ExpandBit3, 27, 16},
                           {StoredOption::AutoCut, 28, 17},
                           {StoredOption::CutEvery, 32, 18}}}},
};

// ---- lm72pcv: LM-7200PC, 384-dot tape head at 360 dpi ---------------------------------------

inline constexpr BuildDescriptor kLm72pcv = {
    .name = "lm72pcv",
    .driverFile = u"lm72pcv.dll",
    .lmdLibrary = u"LM72PCi6.dll",
    .resourceLibrary = u"LM72PCr.dll",
    .modelDataFile = "lm72pcad.lmd",
    .headDots = 384,
    .lineBytes = 48,
    .lineForm = LineForm::kCounted,
    .compression = CompressionRule::kAlways,
    .headerForm = HeaderForm::kModeExpand,
    .orientation = OrientationRule::kLandscapeOnly,
    .mirrorsImage = false,
    .framingLatched = false,
    .widthRecordStep = 4,
    .recordTypeWhenOther = 0,
    .recordCarriesTypeAndLength = false,
    .fixedMarginPaperId = 0,
    .fixedMarginDots = 0,
    .lineReserveCompressed = 55,
    .lineReservePlain = 55,
    .extraLines = 0,
    .partReserve = 311,
    .resolution = 360,
    .copiesMax = 5000,
    .lengthMin = 80,
    .lengthMax = 10000,
    .feedMarginFactor = 1574,
    .feedMarginPresets = true,
    .paperFeedMarginFromTenthMm = false,
    .mergeKeepsMarginWithoutYResBit = false,
    .defaultPaperId = 262,
    .defaultPaperWidth = 360,
    .defaultPaperLength = 1000,
    .defaultFormName = u"36mm",
    .fallbackPaperId = 262,
    .defaultMediaIndex = 5,
    .firstWidthReference = 6,
    .classRequestSearchesPlain = true,
    .defaultOutFlags = 0x3F,
    .defaultMargin = 57,
    .defaultLengthDots = 1417,
    .defaultLengthTenthMm = 1000,
    .defaultOptionFlags = kOptAutoCut | kOptTapeCut,
    .defaultAutoCut = 0,
    .priv = {.size = 272,
             .MediaIndex = 210, .MediaIndexPlain = 212, .UserPaperSlot = 214, .Mirror = 215,
             .Collate = 216, .SplitType = 217, .HalftoneMode = 218, .Contrast = 219,
             .Brightness = 220, .LengthDots = 224, .LengthTenthMm = 228, .PageOrderFlag = 245,
             .InchUnits = 246, .MediaClass = 248, .LocaleChecked = 256, .ExpandBit5Option = 257,
             .MarginInDots = 258, .FeedMarginDots = 260, .MediaBase = 264, .UseMonitor = 268,
             .InfoBit6Option = kAbsent, .ExpandBit3Option = kAbsent, .AutoCut = 244,
             .CutEveryNum = kAbsent, .CompressOption = kAbsent, .TapeCutOption = 247,
             .AutoCutAllowed = kAbsent, .SplitMediaAllowed = kAbsent},
    .media = {.recordSize = 292, .hasPinOffset = false, .hasOrientation = false,
              .carriesPaperRecord = true, .swapsRotated = false,
              .terminator = TerminatorForm::kAllOnes},
    .stored = {.size = 28, .needsResourceLibrary = false, .fieldCount = 12,
               .fields = {{{StoredOption::LengthDots, 12, 1},
                           {StoredOption::PaperId, 16, 0},
                           {StoredOption::Mirror, 18, 2},
                           {StoredOption::Collate, 19, 3},
                           {StoredOption::HalftoneMode, 20, 4},
                           {StoredOption::Contrast, 21, 5},
                           {StoredOption::Brightness, 22, 6},
                           {StoredOption::AutoCutWithFlag, 23, 7},
                           {StoredOption::PageOrder, 24, 8},
                           {StoredOption::TapeCut, 25, 9},
                           {StoredOption::ExpandBit5, 26, 12},
                           {StoredOption::UseMonitor, 27, 10}}}},
};

// ---- lmvr46v: VR-460TK, 720-dot head at 300 dpi, compression by port ------------------------

inline constexpr BuildDescriptor kLmvr46v = {
    .name = "lmvr46v",
    .driverFile = u"lmvr46v.dll",
    .lmdLibrary = u"LMVR46i6.dll",
    .resourceLibrary = u"LMVR46r.dll",
    .modelDataFile = "lmvr46ad.lmd",
    .headDots = 720,
    .lineBytes = 90,
    .lineForm = LineForm::kFixed,
    .compression = CompressionRule::kPortClass,
    .headerForm = HeaderForm::kNoCutEvery,
    .orientation = OrientationRule::kLandscapeOnly,
    .mirrorsImage = true,
    .framingLatched = true,
    .widthRecordStep = 4,
    .recordTypeWhenOther = 1,
    .recordCarriesTypeAndLength = true,
    .fixedMarginPaperId = 0,
    .fixedMarginDots = 0,
    .lineReserveCompressed = 97,
    .lineReservePlain = 95,
    .extraLines = 0,
    .partReserve = 256,
    .resolution = 300,
    .copiesMax = 9999,
    .lengthMin = 250,
    .lengthMax = 10000,
    .feedMarginFactor = 1181,
    .feedMarginPresets = false,
    .paperFeedMarginFromTenthMm = true,
    .mergeKeepsMarginWithoutYResBit = true,
    .defaultPaperId = 271,
    .defaultPaperWidth = 290,
    .defaultPaperLength = 900,
    .defaultFormName = u"29mm x 90mm",
    .fallbackPaperId = 271,
    .defaultMediaIndex = 3,
    .firstWidthReference = 13,
    .classRequestSearchesPlain = true,
    .defaultOutFlags = 0x6F,
    .defaultMargin = 35,
    .defaultLengthDots = 1061,
    .defaultLengthTenthMm = 900,
    .defaultOptionFlags = kOptAutoCut,
    .defaultAutoCut = 1,
    .priv = {.size = 268,
             .MediaIndex = 210, .MediaIndexPlain = 212, .UserPaperSlot = 214, .Mirror = 215,
             .Collate = 216, .SplitType = 217, .HalftoneMode = 218, .Contrast = 219,
             .Brightness = 220, .LengthDots = 224, .LengthTenthMm = 228, .PageOrderFlag = 245,
             .InchUnits = 246, .MediaClass = 247, .LocaleChecked = 255, .ExpandBit5Option = 256,
             .MarginInDots = 257, .FeedMarginDots = 258, .MediaBase = 260, .UseMonitor = 264,
             .InfoBit6Option = 265, .ExpandBit3Option = 266, .AutoCut = 244,
             .CutEveryNum = kAbsent, .CompressOption = kAbsent, .TapeCutOption = kAbsent,
             .AutoCutAllowed = kAbsent, .SplitMediaAllowed = kAbsent},
    .media = {.recordSize = 296, .hasPinOffset = true, .hasOrientation = false,
              .carriesPaperRecord = true, .swapsRotated = false,
              .terminator = TerminatorForm::kAllOnes},
    .stored = {.size = 0, .needsResourceLibrary = false, .fieldCount = 0, .fields = {}},
};

// ---- lmvr3v: VR-300 and VR-350, 720-dot head at 300 dpi, no compression ---------------------

inline constexpr BuildDescriptor kLmvr3v = {
    .name = "lmvr3v",
    .driverFile = u"lmvr3v.dll",
    .lmdLibrary = u"lmdif64.dll",
    .resourceLibrary = u"lmvr3r.dll",
    .modelDataFile = "lmvr3ad.lmd",
    .headDots = 720,
    .lineBytes = 90,
    .lineForm = LineForm::kFixed,
    .compression = CompressionRule::kNever,
    .headerForm = HeaderForm::kInfoModeMargin,
    .orientation = OrientationRule::kLandscapeOnly,
    .mirrorsImage = true,
    .framingLatched = false,
    .widthRecordStep = 3,
    .recordTypeWhenOther = 0,
    .recordCarriesTypeAndLength = true,
    .fixedMarginPaperId = 362,
    .fixedMarginDots = 35,
    .lineReserveCompressed = 95,
    .lineReservePlain = 95,
    .extraLines = 0,
    .partReserve = 351,
    .resolution = 300,
    .copiesMax = 9999,
    .lengthMin = 250,
    .lengthMax = 10000,
    .feedMarginFactor = 1181,
    .feedMarginPresets = false,
    .paperFeedMarginFromTenthMm = false,
    .mergeKeepsMarginWithoutYResBit = false,
    .defaultPaperId = 271,
    .defaultPaperWidth = 290,
    .defaultPaperLength = 900,
    .defaultFormName = u"29mm x 90mm",
    .fallbackPaperId = 271,
    .defaultMediaIndex = 3,
    .firstWidthReference = 12,
    .classRequestSearchesPlain = false,
    .defaultOutFlags = 0x6F,
    .defaultMargin = 35,
    .defaultLengthDots = 1061,
    .defaultLengthTenthMm = 900,
    .defaultOptionFlags = kOptAutoCut,
    .defaultAutoCut = 1,
    .priv = {.size = 272,
             .MediaIndex = 210, .MediaIndexPlain = 212, .UserPaperSlot = 214, .Mirror = 215,
             .Collate = 216, .SplitType = 217, .HalftoneMode = 218, .Contrast = 219,
             .Brightness = 220, .LengthDots = 224, .LengthTenthMm = 228, .PageOrderFlag = 247,
             .InchUnits = 248, .MediaClass = 249, .LocaleChecked = 257, .ExpandBit5Option = 258,
             .MarginInDots = 259, .FeedMarginDots = 260, .MediaBase = 264, .UseMonitor = 268,
             .InfoBit6Option = 269, .ExpandBit3Option = kAbsent, .AutoCut = 244,
             .CutEveryNum = kAbsent, .CompressOption = kAbsent, .TapeCutOption = kAbsent,
             .AutoCutAllowed = 245, .SplitMediaAllowed = 246},
    .media = {.recordSize = 44, .hasPinOffset = true, .hasOrientation = false,
              .carriesPaperRecord = false, .swapsRotated = false,
              .terminator = TerminatorForm::kIndexPaperWords},
    .stored = {.size = 28, .needsResourceLibrary = true, .fieldCount = 12,
               .fields = {{{StoredOption::LengthDots, 12, 1},
                           {StoredOption::PaperId, 16, 0},
                           {StoredOption::Mirror, 18, 2},
                           {StoredOption::Collate, 19, 3},
                           {StoredOption::HalftoneMode, 20, 4},
                           {StoredOption::Contrast, 21, 5},
                           {StoredOption::Brightness, 22, 6},
                           {StoredOption::AutoCutWithFlag, 23, 7},
                           {StoredOption::PageOrder, 24, 8},
                           {StoredOption::ExpandBit5, 25, 12},
                           {StoredOption::UseMonitor, 26, 10},
                           {StoredOption::InfoBit6, 27, 15}}}},
};

inline constexpr std::array<const BuildDescriptor*, 4> kAllBuilds = {&kLmvr11v, &kLm72pcv,
                                                                     &kLmvr46v, &kLmvr3v};

// Layout facts the formats depend on.
static_assert(kLmvr11v.DevmodeSize() == 496);
static_assert(kLm72pcv.DevmodeSize() == 492);
static_assert(kLmvr46v.DevmodeSize() == 488);
static_assert(kLmvr3v.DevmodeSize() == 492);
static_assert(kLmvr11v.priv.CompressOption + 1 <= kLmvr11v.priv.size);
static_assert(kLm72pcv.priv.UseMonitor < kLm72pcv.priv.size);
static_assert(kLmvr46v.priv.ExpandBit3Option < kLmvr46v.priv.size);
static_assert(kLmvr3v.priv.InfoBit6Option < kLmvr3v.priv.size);

}  // namespace graphic

// The media table a device builds from its paper records, the user paper file beside the
// driver, how a DEVMODE's paper is matched to a media record, and the printable page in dots.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "build_descriptor.h"
#include "driver_environment.h"
#include "driver_settings.h"
#include "model_data.h"

namespace graphic {

// One media record. The in-memory record holds the fields of every build; the descriptor's
// MediaRecordLayout tells which a build fills (pin offset, orientation, the paper copy).
struct MediaRecord {
  uint16_t index = 0;
  uint8_t mediaClass = 0;
  uint8_t subclass = 0;
  uint16_t paperId = 0;
  // Words 1-4 the width as applications see it in portrait (0.1 mm, 0.1 mm, dots, dots),
  // words 5-8 the height; word 5 is 0 on continuous media.
  std::array<int16_t, 8> words{};
  int32_t marginAcross = 0;  // word 3 - word 4
  uint32_t pinOffset = 0;    // wPinOffsetRight
  uint8_t parts = 0;         // wSplit: a page prints as parts + 1 labels
  std::array<uint32_t, 2> reserved{};
  uint16_t orientation = 1;  // 1 normal, 2 rotated
  uint16_t nType = 0;        // of the paper record, for the print information
  std::array<uint8_t, lmd_paper::kSize> paperRecord{};  // copy, for builds that carry it

  int16_t Word(int n) const { return words[static_cast<size_t>(n - 1)]; }  // 1-based as named
  bool IsTerminator() const { return index == 0xFFFF || paperId == 0xFFFF; }
  bool Continuous() const { return words[4] == 0; }
};

// The media table: count records and the terminator behind them.
struct MediaTable {
  std::unique_ptr<MediaRecord[]> records;
  uint32_t count = 0;

  // The record at base + index, or nullptr outside the table (the terminator excluded).
  const MediaRecord* At(int64_t base, int64_t index) const {
    int64_t i = base + index;
    return (records && i >= 0 && i < static_cast<int64_t>(count)) ? &records[i] : nullptr;
  }
  std::span<const MediaRecord> Records() const { return {records.get(), count}; }
};

// BuildMediaTable: one record per paper in the same order, then the terminator.
BOOL BuildMediaTable(const BuildDescriptor& build, std::span<const LmdPaper> papers,
                     uint8_t seriesCode, MediaTable* out);

// ---- User paper file -------------------------------------------------------------------------

inline constexpr size_t kUserPaperRecordSize = 142;
inline constexpr size_t kUserPaperSlots = 23;
inline constexpr size_t kUserPaperTableSize = kUserPaperSlots * kUserPaperRecordSize;  // 3266
inline constexpr size_t kUserPaperFileLimit = 3267;  // files this large or larger are refused
inline constexpr size_t kUserPaperHeader = 10;
inline constexpr uint16_t kUserPaperIdBase = 317;   // paper id of user paper 0

struct UserPaperTable {
  std::array<uint8_t, kUserPaperTableSize> bytes;  // records in order, the rest 0xFF
  uint32_t count = 0;

  UserPaperTable() { bytes.fill(0xFF); }
  uint16_t Class(uint32_t i) const;
  uint32_t BasePaperId(uint32_t i) const;
  uint32_t LengthHundredthMm(uint32_t i) const;
  uint32_t MarginHundredthMm(uint32_t i) const;
};

// Fills the table from the bytes of a user paper file. FALSE (ERROR_INVALID_DATA) when the file
// is kUserPaperFileLimit bytes or larger or too short for its header; otherwise every announced
// record that lies wholly inside the file, up to 23, is taken.
BOOL ParseUserPaperFile(std::span<const uint8_t> file, UserPaperTable* out);

// The user paper file's name: the driver path with the extension of its file name replaced by
// "DAT" (".DAT" appended when the file name has none). FALSE when it does not fit.
BOOL UserPaperFileName(LPCWSTR driverPath, LPWSTR out, DWORD cch);

// ReadUserPaperFile: reads and parses the file beside driverPath. FALSE when it is missing,
// unreadable or too large (the device is then not created). The caller holds the user-paper lock.
BOOL ReadUserPaperFile(DriverEnvironment& env, LPCWSTR driverPath, UserPaperTable* out);

// ---- Paper matching --------------------------------------------------------------------------

// Which step of FindMediaIndex found the record.
enum class MediaFound : uint8_t {
  kModelPaper,   // a record with the DEVMODE's paper id
  kCustomSize,   // paper 256 matched by size
  kUserPaper,    // a user paper's base paper
  kPerUser,      // through the printer's per-user DEVMODE
  kSavedDefault, // the device's saved default paper id
  kFallbackPaper,// the build's last fallback paper id
  kFirstRecord,  // index 0
};

struct MediaLookup {
  uint32_t index = 0;      // relative to MediaBase (always 0 for valid settings)
  int32_t userPaper = -1;  // user paper number, or -1
  MediaFound found = MediaFound::kFirstRecord;
};

// What paper matching needs besides the DEVMODE.
struct PaperContext {
  const BuildDescriptor& build;
  const MediaTable& media;
  const UserPaperTable* users = nullptr;  // may be null (no user papers)
  int16_t defaultPaperId = 0;             // the saved default DEVMODE's dmPaperSize
  DriverEnvironment* env = nullptr;       // for the per-user DEVMODE; may be null

  uint32_t UserCount() const { return users ? users->count : 0; }
};

// The per-user DEVMODE of the printer (GetPrinterW level 9), bounded into a Devmode of the
// build: its public part up to its dmSize, its private part only when it is ours (dmDriverExtra
// at least the build's private size, "PRIV", Format 30). nullopt when the printer has none.
struct PerUserDevmode {
  Devmode dm;
  bool privateValid = false;
};
std::optional<PerUserDevmode> GetPerUserDevmode(DriverEnvironment* env, const BuildDescriptor& build);

// Whether a search of this DEVMODE may select the record: lmvr3v on a model without a cutter
// (SplitMediaAllowed 0) passes over split records.
bool MediaRecordAllowed(const Devmode& dm, const MediaRecord& r);

// MatchCustomPaper: the record for a custom size (dmPaperLength, dmPaperWidth) of the class the
// DEVMODE selects. nullopt when nothing matches.
std::optional<uint32_t> MatchCustomPaper(const Devmode& dm, const PaperContext& ctx);

// FindMediaIndex: the seven-step search for the DEVMODE's paper.
MediaLookup FindMediaIndex(const Devmode& dm, const PaperContext& ctx);

// ApplyPaperSelection: the DM_PAPERSIZE step of the merge; writes the device's paper fields and
// private media fields from the work copy's request.
void ApplyPaperSelection(Devmode& device, const Devmode& work, const PaperContext& ctx);

// GetPrintableArea: the page in dots for media index (relative to MediaBase) and user paper
// (-1 for none), exchanged for landscape. FALSE when the record is missing or either extent
// would not be positive.
BOOL GetPrintableArea(const Devmode& dm, const PaperContext& ctx, uint32_t mediaIndex,
                      int32_t userPaper, LONG* width, LONG* height);

// The split offset added to block paper ids 257..262: 0, 20, 26, 32 by SplitType; 0 beyond 3.
inline uint16_t SplitOffset(uint32_t splitType) {
  constexpr uint16_t kOffsets[4] = {0, 20, 26, 32};
  return splitType < 4 ? kOffsets[splitType] : 0;
}

// A length in 0.1 mm limited to the build's custom/user-paper limits.
int32_t ClampLength(const BuildDescriptor& build, int64_t tenthMm);

}  // namespace graphic

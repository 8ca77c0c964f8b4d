// lm74v's settings: the default DEVMODE, the merge of a caller's DEVMODE, the option-block
// handshake, media selection from the built-in table and the page geometry that follows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "lm74_devmode.h"
#include "lm74_media_table.h"
#include "lm74_printer_data.h"

namespace lm74 {

// The media entry of a row in a media group (0: 360 dpi, 1: 720-dpi small characters).
struct MediaEntry {
  uint32_t row = 0;  // 0..28 in the table
  uint16_t indexInClass = 0;
  uint8_t mediaClass = 0;
  uint8_t kind = 0;
  uint16_t paperId = 0;
  int32_t widthTenthMm = 0;
  int32_t imageWidthTenthMm = 0;
  int32_t widthDots = 0;
  int32_t imageWidthDots = 0;
  int32_t lengthTenthMm = 0;
  int32_t imageLengthTenthMm = 0;
  int32_t lengthDots = 0;
  int32_t imageLengthDots = 0;
  uint32_t marginDots = 0;
  uint32_t multipleIndex = 0;
  uint32_t metricNameId = 0;
  uint32_t inchNameId = 0;
  bool FixedLength() const { return lengthDots > 0; }
};
// Row 0..28 of a group; a row outside the table gives row 0 of group 0, a group above 1 group 0.
MediaEntry GetMediaEntry(uint32_t group, uint32_t row);

// Builds the default DEVMODE for a device: public defaults, "PRIV" private part, PrivFlags
// 0x30A0 for code pages 1252 and CJK (else 0x3000). deviceName is cut to 31 characters.
void SetDefaultDevmode(Devmode& dm, std::u16string_view deviceName, uint32_t ansiCodePage);

// Copies a caller's DEVMODE (caller holds the bytes the caller passed; dmSize and dmDriverExtra
// are bounded by it) over work. Accepts dmSize 188, 212 or 220, or any dmSize with a non-zero
// dmSpecVersion; restores work's own version and size fields. Returns the bytes copied, or -1
// when the caller is refused (work unchanged).
int CopyDevmodeVersioned(std::span<const uint8_t> caller, Devmode& work);

// Merges a caller's DEVMODE into the device's. data may be null (no printer data). Returns
// TRUE when there was nothing to merge or the merge ran, FALSE when the caller's DEVMODE was
// refused; in both cases device holds a valid DEVMODE.
BOOL MergeDevmode(Devmode& device, std::span<const uint8_t> caller, PrinterDataSource* data);

// Brings the option block of work and its private bytes into step (Format 30 only).
void SyncPrivateOptions(Devmode& work);
// Rebuilds the device's option block after the merge from the work block and the result.
void UpdatePrivateMedia(const Devmode& work, Devmode& device);
// DM_PAPERSIZE: selects the medium work asks for into device (and work's private part, so a
// taken-over private part keeps it). callerFields are the caller's dmFields.
void ApplyPaperSelection(Devmode& device, Devmode& work, DWORD callerFields);

// The table row (0..28) of the medium dm selects, within its media group; userPaper gets the
// user paper number or -1.
uint32_t FindMediaIndex(const Devmode& dm, int32_t& userPaper);

// The page in dots, (across, along) in portrait and (along, across) otherwise. FALSE when a
// resolution or the scale is not positive or the printable length would be below one dot.
BOOL GetPrintableArea(const Devmode& dm, uint32_t row, int32_t userPaper, int32_t& sizeX, int32_t& sizeY);

// The feed margins of both ends together in dots, as GetPrintableArea subtracts them.
int64_t FeedMarginsDots(const Devmode& dm, const MediaEntry& entry, int32_t userPaper);

// Length in dots of a length in 0.1 mm at a resolution: (len x 10000 / 254 x res + 5000) / 10000.
int64_t TenthMmToDots(int64_t tenthMm, int64_t resolution);

}  // namespace lm74

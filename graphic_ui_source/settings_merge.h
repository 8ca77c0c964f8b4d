// Merging an application's DEVMODE into the device's at device creation, and bringing the
// option block at the head of the private part into step with the internal option bytes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

#include "driver_settings.h"
#include "media_records.h"

namespace graphic {

// CopyDevmodeVersioned: copies the caller's DEVMODE (caller holds exactly the bytes the caller
// handed over; nothing beyond it is read) over the work copy: the public part up to the smaller
// size, the work copy's version and size words restored, then the caller's private part (behind
// its dmSize) up to the smaller dmDriverExtra. Refused (-1) unless dmSize is 188, 212 or 220 or
// dmSpecVersion is not 0, or when the buffer does not even hold the size words. Returns the
// bytes copied.
int32_t CopyDevmodeVersioned(std::span<const uint8_t> caller, Devmode& work);

// SyncPrivateOptions: when the block is valid, each InFlags group makes the block or the
// internal bytes win, then the media record for the settings is looked up.
void SyncPrivateOptions(Devmode& work, const PaperContext& ctx);

// UpdatePrivateMedia: rebuilds the device's option block from the work copy's request and the
// selected media record, so the application can read the resolved values back.
void UpdatePrivateMedia(const Devmode& work, Devmode& device, const PaperContext& ctx);

// MergeDevmode: validates the caller's DEVMODE field by field into the device's. TRUE when there
// was nothing to merge or the merge ran; FALSE (ERROR_INVALID_PARAMETER) when the caller's
// DEVMODE was refused and the device keeps its defaults. After the merge, the device's media
// index, user paper slot and halftone mode always lie within their tables.
BOOL MergeDevmode(Devmode& device, std::span<const uint8_t> caller, const PaperContext& ctx);

// Keeps the device's media index (on a record the model may take), plain index and user paper
// slot inside the tables (falling back to the FindMediaIndex result), MediaBase 0 and
// HalftoneMode 0..3.
void KeepSelectionInTables(Devmode& device, const PaperContext& ctx);

// The feed margin reported in whole millimetres, rounded.
uint16_t MarginMillimetres(uint16_t feedMarginDots, int32_t yResolution);

// lm72pcv's four margin presets, from an application margin in mm or in dots.
uint16_t PresetMarginFromMm(uint32_t mm);
uint16_t PresetMarginFromDots(uint32_t dots);

}  // namespace graphic

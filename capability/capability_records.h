// The converted paper every provider keeps, and the writers of the interface's records into a
// caller's buffer. The writers touch only the bytes a record defines: the seven bytes behind a
// paper entry's multiple and the bytes behind each name's terminator keep the caller's values.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "common/capability_interface.h"

namespace capability {

// A paper as the lists answer it (x across the head, y along the feed).
struct CapabilityPaper {
  uint16_t paperId = 0;
  uint16_t xDots = 0;
  uint16_t yDots = 0;
  uint16_t xTenthMm = 0;
  uint16_t yTenthMm = 0;
  uint16_t offsetXDots = 0;
  uint16_t offsetYDots = 0;
  uint16_t imageXDots = 0;
  uint16_t imageYDots = 0;
  uint16_t imageXTenthMm = 0;
  uint16_t imageYTenthMm = 0;
  uint16_t auxiliary = 0;
  char metricName[kCapabilityNameBytes] = {};  // terminated ANSI text, at most 49 bytes
  char inchName[kCapabilityNameBytes] = {};
  uint32_t flags = 0;
  uint16_t pinOffsetRight = 0;  // kept, never answered
};

// A margin record as DCAP_MARGINS answers it.
struct CapabilityMargin {
  uint32_t flags = 0;
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};

// A built-in length choice.
struct LengthChoiceRow {
  uint8_t lengthMm;
  uint16_t lengthDots;
  std::string_view metricText;
  std::string_view inchText;
};

// Writes one 138-byte CapabilityPaperEntry at `record`.
void WritePaperEntry(uint8_t* record, const CapabilityPaper& paper, uint16_t basePaperId,
                     uint8_t multiple);
// Writes one 20-byte CapabilityMarginEntry at `record`.
void WriteMarginEntry(uint8_t* record, const CapabilityMargin& margin);
// Writes one 103-byte CapabilityLengthChoice at `record`, its dots multiplied by `factor` (the
// result kept to 16 bits).
void WriteLengthChoice(uint8_t* record, const LengthChoiceRow& choice, uint16_t factor);

// Copies `text` into a 50-byte name field as a terminated text of at most 49 bytes.
void SetName(char (&field)[kCapabilityNameBytes], std::string_view text);
// Appends `suffix` to a name, cutting the name first where the whole of suffix and the
// terminator would not fit. The name is cut at a whole character of the ANSI code page.
void AppendToName(char (&field)[kCapabilityNameBytes], std::string_view suffix);

// Converts a UTF-16 name (up to `cch` characters, ending at a terminator) to the ANSI code page
// into a name field: as many whole characters as fit in `limit` bytes (at most 49), then the
// terminator. A character the code page lacks becomes its default character.
void ConvertNameToAnsi(char (&field)[kCapabilityNameBytes], const char16_t* name, size_t cch,
                       size_t limit = kCapabilityNameBytes - 1);

}  // namespace capability

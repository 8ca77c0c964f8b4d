// The settings-table interpreter: reads an item's value out of the server's settings image (the
// EEP table) as a number, a field or a display text, and writes user text back with range and
// syntax checks. Every table is server data: every offset, length and record is bounded by the
// table it indexes, and no output is written past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace rqp {

// The four tables as one view. The record sizes are those computed after the downloads.
struct SettingsTables {
  std::span<const uint8_t> context;
  std::span<const uint8_t> enumTable;
  size_t enumRecordSize = 0;
  std::span<const uint8_t> menu;
  size_t menuRecordSize = 0;
  std::span<uint8_t> eep;
};

// One 16-byte CONTEXT record, decoded (numbers big-endian on the wire).
struct SettingsItem {
  char type = 0;
  uint16_t eepOffset = 0;
  uint16_t id = 0;
  uint16_t menuIndex = 0;
  uint16_t minimum = 0;
  uint16_t maximum = 0;
  char shortName[5] = {};
  size_t recordOffset = 0;  // where the record sits in the CONTEXT table
};

constexpr size_t kSettingsItemSize = 16;
constexpr size_t kMaxRecordSize = 64;

// Error codes of SetItemFromText.
constexpr int kItemStored = 0;
constexpr int kItemSyntax = 1;       // "Syntax Error." (I)
constexpr int kItemOutOfRange = 2;   // "Out of range." (also "Syntax error." for P)
constexpr int kItemTooLong = 3;      // "String too long."
constexpr int kItemNoSelection = 4;  // "No such selection"

// The record size of an ENUM or MENU table: the distance from the start to the first non-zero
// byte after the first text, at most `limit`; min(size, limit) when no such byte follows; 0 for
// an empty table.
size_t ComputeRecordSize(std::span<const uint8_t> table, size_t limit = kMaxRecordSize);

// The first record with this id, walking whole records only, ending at 'z' or the table's end.
bool FindItemById(const SettingsTables& t, uint16_t id, SettingsItem& item);
// The record at `recordOffset` (false when it is not a whole record before the end).
bool ReadItemAt(const SettingsTables& t, size_t recordOffset, SettingsItem& item);

// The EEP bytes an item's value occupies; empty when the item has no value or it does not lie
// wholly inside the EEP table.
std::span<uint8_t> ItemField(const SettingsTables& t, const SettingsItem& item);

// B and N the byte; W the number; I and L the four stored bytes as they stand (first byte in the
// lowest address of the result); texts and other types 0. Use ItemField for text fields.
uint32_t GetItemValue(const SettingsTables& t, const SettingsItem& item);

// The display text, cut to the output (always zero-terminated when outSize > 0). Returns its
// length.
size_t GetItemText(const SettingsTables& t, const SettingsItem& item, char* out, size_t outSize);

// Parses `text` into the EEP table. Returns the error code; the error text goes into `error`
// (cut to its size). The EEP table is unchanged on every error.
int SetItemFromText(const SettingsTables& t, const SettingsItem& item, const char* text, char* error,
                    size_t errorSize);

// By id; -1 when no record has it.
int GetItemTextById(const SettingsTables& t, uint16_t id, char* out, size_t outSize);
int SetItemTextById(const SettingsTables& t, uint16_t id, const char* text, char* error, size_t errorSize);

// ENUM record n (from 1); empty when there is none or it is empty.
std::string_view GetEnumEntry(const SettingsTables& t, int n);
// The first number from `first` on whose text equals `text` (ASCII case-insensitive), or -1 at an
// empty record or the table's end.
int FindEnumIndex(const SettingsTables& t, std::string_view text, int first);
// MENU text `which` (0 or 1) of menu index m (from 1); empty when there is none.
std::string_view GetMenuEntry(const SettingsTables& t, int menuIndex, int which);

// An optional '-', then "0x" or '$' and hexadecimal digits, or decimal digits. Wraps at 32 bits.
int32_t ParseNumberText(const char* text, const char** end = nullptr);
// One input character, with its escapes; returns how many characters it took (0 at the end).
size_t ParseEscapedChar(const char* text, uint8_t& out);
// One byte as display text (at most 4 characters plus a zero); returns its length.
size_t FormatEscapedChar(uint8_t c, char out[5]);

}  // namespace rqp

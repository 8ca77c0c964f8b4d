/*
 * Turns papers, margins and length choices into the byte records callers receive, and prepares the
 * fixed-size ANSI names those records carry. Names are filled in first by SetName, AppendToName or
 * ConvertNameToAnsi, which leave a terminated field with zeros behind the text; the record writers
 * later copy just the text and its terminator. Numbers are stored field by field at the record's
 * offsets, so the caller's buffer needs no alignment.
 */
#include "capability_records.h"

#include <cstddef>
#include <cstring>

#include "common/byte_io.h"

namespace capability {

using byte_io::StoreLE;

namespace {

// Stops at 49 even if the field has no terminator, so the zero written after the text still lands
// inside the 50 bytes.
size_t NameLength(const char (&field)[kCapabilityNameBytes]) {
  return strnlen(field, kCapabilityNameBytes - 1);
}

// A name goes out up to and including its terminator, nothing behind it.
void WriteName(uint8_t* to, const char (&field)[kCapabilityNameBytes]) {
  size_t n = NameLength(field);
  std::memcpy(to, field, n);
  to[n] = 0;
}

// The length comes from the view, as its text need not be terminated; the last byte of the field
// is kept for the zero.
void WriteText(uint8_t* to, std::string_view text) {
  size_t n = text.size() < kCapabilityNameBytes - 1 ? text.size() : kCapabilityNameBytes - 1;
  std::memcpy(to, text.data(), n);
  to[n] = 0;
}

// Whether byte c starts a double-byte character in the ANSI code page.
bool LeadByte(char c) { return IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE; }

// The longest prefix of a name, no longer than limit bytes, that ends at a character boundary.
size_t WholeCharacters(const char* text, size_t length, size_t limit) {
  // Walks from the start because a trail byte can't be told from an ordinary one by itself. For
  // two double-byte characters and a limit of 3, the second would reach 4, so 2 is returned. A
  // lead byte at the very end counts as one byte.
  size_t at = 0;
  while (at < length) {
    size_t step = (LeadByte(text[at]) && at + 1 < length) ? 2 : 1;
    if (at + step > limit) break;
    at += step;
  }
  return at;
}

}  // namespace

// The base id and the multiple come from the caller rather than from the paper, so one stored
// paper can be written as several entries.
void WritePaperEntry(uint8_t* r, const CapabilityPaper& p, uint16_t basePaperId, uint8_t multiple) {
  StoreLE<uint16_t>(r + offsetof(CapabilityPaperEntry, paperId), p.paperId);
  StoreLE<uint16_t>(r + offsetof(CapabilityPaperEntry, yDots), p.yDots);
  StoreLE<uint16_t>(r + offsetof(CapabilityPaperEntry, yTenthMm), p.yTenthMm);
  StoreLE<uint16_t>(r + offsetof(CapabilityPaperEntry, offsetYDots), p.offsetYDots);
  StoreLE<uint16_t>(r + offsetof(CapabilityPaperEntry, imageYDots), p.imageYDots);
  StoreLE<uint16_t>(r + offsetof(CapabilityPaperEntry, auxiliary), p.auxiliary);
  WriteName(r + offsetof(CapabilityPaperEntry, metricName), p.metricName);
  WriteName(r + offsetof(CapabilityPaperEntry, inchName), p.inchName);
  StoreLE<uint16_t>(r + offsetof(CapabilityPaperEntry, xDots), p.xDots);
  StoreLE<uint16_t>(r + offsetof(CapabilityPaperEntry, xTenthMm), p.xTenthMm);
  StoreLE<uint16_t>(r + offsetof(CapabilityPaperEntry, offsetXDots), p.offsetXDots);
  StoreLE<uint16_t>(r + offsetof(CapabilityPaperEntry, imageXDots), p.imageXDots);
  StoreLE<uint16_t>(r + offsetof(CapabilityPaperEntry, imageXTenthMm), p.imageXTenthMm);
  StoreLE<uint16_t>(r + offsetof(CapabilityPaperEntry, imageYTenthMm), p.imageYTenthMm);
  StoreLE<uint32_t>(r + offsetof(CapabilityPaperEntry, flags), p.flags);
  StoreLE<uint16_t>(r + offsetof(CapabilityPaperEntry, basePaperId), basePaperId);
  r[offsetof(CapabilityPaperEntry, multiple)] = multiple;
}

void WriteMarginEntry(uint8_t* r, const CapabilityMargin& m) {
  StoreLE<uint32_t>(r + offsetof(CapabilityMarginEntry, flags), m.flags);
  StoreLE<int32_t>(r + offsetof(CapabilityMarginEntry, left), m.left);
  StoreLE<int32_t>(r + offsetof(CapabilityMarginEntry, right), m.right);
  StoreLE<int32_t>(r + offsetof(CapabilityMarginEntry, top), m.top);
  StoreLE<int32_t>(r + offsetof(CapabilityMarginEntry, bottom), m.bottom);
}

void WriteLengthChoice(uint8_t* r, const LengthChoiceRow& c, uint16_t factor) {
  r[offsetof(CapabilityLengthChoice, lengthMm)] = c.lengthMm;
  // The product wraps: 40000 dots with a factor of 2 is 80000 and is stored as 14464.
  StoreLE<uint16_t>(r + offsetof(CapabilityLengthChoice, lengthDots),
                    static_cast<uint16_t>(c.lengthDots * factor));
  WriteText(r + offsetof(CapabilityLengthChoice, metricText), c.metricText);
  WriteText(r + offsetof(CapabilityLengthChoice, inchText), c.inchText);
}

void SetName(char (&field)[kCapabilityNameBytes], std::string_view text) {
  size_t n = WholeCharacters(text.data(), text.size(), kCapabilityNameBytes - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, kCapabilityNameBytes - n);
}

void AppendToName(char (&field)[kCapabilityNameBytes], std::string_view suffix) {
  constexpr size_t kRoom = kCapabilityNameBytes - 1;
  if (suffix.size() > kRoom) suffix = suffix.substr(0, kRoom);
  // The suffix has priority and the name gives way. A 45-byte single-byte name with an 8-byte
  // suffix keeps 49 - 8 = 41 bytes, making 49 in all and leaving one byte for the terminator.
  size_t keep = WholeCharacters(field, NameLength(field), kRoom - suffix.size());
  std::memcpy(field + keep, suffix.data(), suffix.size());
  std::memset(field + keep + suffix.size(), 0, kCapabilityNameBytes - keep - suffix.size());
}

void ConvertNameToAnsi(char (&field)[kCapabilityNameBytes], const char16_t* name, size_t cch,
                       size_t limit) {
  std::memset(field, 0, kCapabilityNameBytes);
  if (limit > kCapabilityNameBytes - 1) limit = kCapabilityNameBytes - 1;
  size_t length = 0;
  while (length < cch && name[length] != 0) ++length;
  // The longest run of whole UTF-16 characters whose ANSI form fits: a double-byte character or
  // a surrogate pair is never cut in half.
  int best = 0;
  // Tries the longest prefix first and only measures it, so the first one that fits is the longest
  // possible. Lengths in UTF-16 units can't be compared with the limit directly, as one unit may
  // become two bytes.
  for (size_t take = length; take > 0; --take) {
    // A cut just before a low surrogate would split its pair. Testing take < length first keeps
    // the read inside the name.
    if (take < length && name[take] >= 0xDC00 && name[take] <= 0xDFFF) continue;
    int bytes = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(name), static_cast<int>(take),
                                    nullptr, 0, nullptr, nullptr);
    if (bytes > 0 && static_cast<size_t>(bytes) <= limit) {
      // An explicit length is passed, so the result counts no terminator and none is written by
      // the call.
      best = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(name), static_cast<int>(take),
                                 field, static_cast<int>(limit), nullptr, nullptr);
      break;
    }
  }
  // An empty name, a prefix that never fits and a failed conversion all end as an empty text;
  // otherwise best is at most 49, so the terminator stays in the field.
  if (best <= 0) best = 0;
  field[best] = 0;
}

}  // namespace capability

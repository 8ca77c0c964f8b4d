/*
 * Turns the typed settings held in a binary image into text and back. An id leads through the
 * context records to a descriptor, ItemField maps that descriptor onto bytes of the image, and the
 * item's type letter picks the conversion. The text parser and formatter at the end serve both
 * directions, and enum items take their wording from a separate table. All state comes in through
 * SettingsTables, whose record sizes must be set before enum or menu names resolve. A setter
 * checks the complete input before its first write, so a refused text leaves the image as it was.
 */
#include "settings_interpreter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "addr_text.h"
#include "common/byte_io.h"

namespace rqp {
namespace {

constexpr const char kSyntaxErrorI[] = "Syntax Error.";
constexpr const char kOutOfRange[] = "Out of range.";
constexpr const char kSyntaxErrorP[] = "Syntax error.";
constexpr const char kTooLong[] = "String too long.";
constexpr const char kNoSelection[] = "No such selection";

// Cuts the message to the caller's buffer and still terminates it: with errorSize 5, "Syntax
// Error." arrives as "Synt". A null or zero-sized buffer loses only the text, not the code.
int Fail(int code, const char* text, char* error, size_t errorSize) {
  if (error && errorSize) {
    size_t n = std::min(std::strlen(text), errorSize - 1);
    std::memcpy(error, text, n);
    error[n] = '\0';
  }
  return code;
}

// Empties the error text as well, so a message from an earlier failed call does not outlive a
// success.
int Stored(char* error, size_t errorSize) {
  if (error && errorSize) error[0] = '\0';
  return kItemStored;
}

bool IsTextType(char type) { return type == 'E' || type == 'F' || type == 'J' || type == 'X'; }

// The length of a zero-terminated text within a field that may hold no zero.
size_t BoundedLength(std::span<const uint8_t> field) {
  auto zero = std::find(field.begin(), field.end(), uint8_t{0});
  return static_cast<size_t>(zero - field.begin());
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// The index counts from 0. Dividing first keeps index * recordSize from overflowing. An index
// equal to the quotient must pass, because it can be a shorter last record: with 10 bytes and size
// 4, index 2 yields the bytes at 8 and 9. With 8 bytes the same index is stopped by the offset
// check below.
std::string_view Record(std::span<const uint8_t> table, size_t recordSize, size_t index) {
  if (recordSize == 0 || index > table.size() / recordSize) return {};
  size_t offset = index * recordSize;
  if (offset >= table.size()) return {};
  auto record = table.subspan(offset, std::min(recordSize, table.size() - offset));
  return {reinterpret_cast<const char*>(record.data()), BoundedLength(record)};
}

// Writes whole pieces only, so a cut text never ends in half an escape.
class OutText {
 public:
  OutText(char* out, size_t size) : out_(out), size_(size) {
    if (out_ && size_) out_[0] = '\0';
  }
  void Put(std::string_view piece) {
    if (full_ || !out_ || size_ == 0 || piece.empty()) return;
    // Cannot underflow, since length_ never exceeds size_ - 1; that one byte is kept for the
    // terminator.
    if (piece.size() > size_ - 1 - length_) {
      // Stays set, so a shorter piece cannot slip in behind a dropped one. With size 4 and "ab"
      // written, a two-character escape is dropped, and so is the closing quote after it.
      full_ = true;
      return;
    }
    std::memcpy(out_ + length_, piece.data(), piece.size());
    length_ += piece.size();
    out_[length_] = '\0';
  }
  size_t Length() const { return length_; }

 private:
  char* out_;
  size_t size_;
  size_t length_ = 0;
  bool full_ = false;
};

void PutDecimal(OutText& out, uint32_t value) {
  // The largest value, 4294967295, needs 10 digits and the terminator.
  char text[12];
  int n = std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  out.Put({text, static_cast<size_t>(n)});
}

void PutQuotedEscaped(OutText& out, std::span<const uint8_t> chars) {
  out.Put("\"");
  char piece[5];
  for (uint8_t c : chars) out.Put({piece, FormatEscapedChar(c, piece)});
  out.Put("\"");
}

}  // namespace

// Takes the distance from the first text to the next non-zero byte as the record size: "ON", two
// zeros, then "OFF" gives 4. This relies on the second record starting with a character. A table
// without a second text counts as one record, and the limit caps either result.
size_t ComputeRecordSize(std::span<const uint8_t> table, size_t limit) {
  if (table.empty() || limit == 0) return 0;
  size_t i = BoundedLength(table);
  while (i < table.size() && table[i] == 0) ++i;
  size_t size = i < table.size() ? i : table.size();
  return std::min(size, limit);
}

bool ReadItemAt(const SettingsTables& t, size_t recordOffset, SettingsItem& item) {
  // Checked before any read; on failure the caller's item stays untouched.
  if (!byte_io::Fits(t.context.size(), recordOffset, kSettingsItemSize)) return false;
  auto r = t.context.subspan(recordOffset, kSettingsItemSize);
  SettingsItem v;
  v.type = static_cast<char>(r[0]);
  v.eepOffset = byte_io::GetBE<uint16_t>(r, 2);
  v.id = byte_io::GetBE<uint16_t>(r, 4);
  v.menuIndex = byte_io::GetBE<uint16_t>(r, 6);
  v.minimum = byte_io::GetBE<uint16_t>(r, 8);
  v.maximum = byte_io::GetBE<uint16_t>(r, 10);
  // The four name bytes need not hold a zero, hence the terminator added behind them.
  std::memcpy(v.shortName, r.data() + 12, 4);
  v.shortName[4] = '\0';
  v.recordOffset = recordOffset;
  item = v;
  return true;
}

bool FindItemById(const SettingsTables& t, uint16_t id, SettingsItem& item) {
  // A partial record at the end is no record.
  for (size_t off = 0; byte_io::Fits(t.context.size(), off, kSettingsItemSize); off += kSettingsItemSize) {
    SettingsItem v;
    ReadItemAt(t, off, v);
    // The end mark is tested before the id, so the id bytes of the 'z' record can never match.
    // Among records with the same id the first one wins.
    if (v.type == 'z') return false;
    if (v.id == id) {
      item = v;
      return true;
    }
  }
  return false;
}

// The result is a view into the image, so writing through it changes the setting itself. An empty
// span covers an unknown type, a zero width and a field reaching past the image; callers test only
// for that.
std::span<uint8_t> ItemField(const SettingsTables& t, const SettingsItem& item) {
  size_t size = 0;
  switch (item.type) {
    case 'B':
    case 'N': size = 1; break;
    case 'W': size = 2; break;
    case 'L':
    case 'I': size = 4; break;
    case 'P':
    case 'E':
    case 'F':
    case 'J':
    // For the text types the maximum is not a value limit but the field width in bytes, including
    // the length byte of 'P' or the closing zero of the others.
    case 'X': size = item.maximum; break;
    default: return {};
  }
  if (size == 0 || !byte_io::Fits(t.eep.size(), item.eepOffset, size)) return {};
  return t.eep.subspan(item.eepOffset, size);
}

// Returns 0 for text types and for a missing field too, so 0 alone does not prove a stored zero.
// For 'I', the octets 192, 168, 0, 1 come back as 0x0100A8C0.
uint32_t GetItemValue(const SettingsTables& t, const SettingsItem& item) {
  auto f = ItemField(t, item);
  if (f.empty()) return 0;
  switch (item.type) {
    case 'B':
    case 'N': return f[0];
    case 'W': return byte_io::LoadBE<uint16_t>(f.data());
    // As they stand in memory: the first octet in the lowest address.
    case 'L':
    case 'I': return byte_io::LoadLE<uint32_t>(f.data());
    default: return 0;
  }
}

size_t GetItemText(const SettingsTables& t, const SettingsItem& item, char* out, size_t outSize) {
  OutText text(out, outSize);
  auto f = ItemField(t, item);
  if (f.empty()) return 0;
  switch (item.type) {
    case 'B': PutDecimal(text, f[0]); break;
    case 'W': PutDecimal(text, byte_io::LoadBE<uint16_t>(f.data())); break;
    case 'L': PutDecimal(text, byte_io::LoadBE<uint32_t>(f.data())); break;
    case 'I':
      for (int i = 0; i < 4; ++i) {
        if (i) text.Put(".");
        PutDecimal(text, f[i]);
      }
      break;
    // The byte counts from the item's minimum: with minimum 5, a stored 2 shows enum entry 7.
    case 'N': text.Put(GetEnumEntry(t, int{f[0]} + item.minimum)); break;
    case 'P': {
      size_t length = f[0];
      // A length the field cannot hold is no text, whatever the byte says.
      if (length == 0 || length > 127 || length > f.size() - 1) break;
      PutQuotedEscaped(text, f.subspan(1, length));
      break;
    }
    case 'E':
    case 'F':
    case 'J': PutQuotedEscaped(text, f.first(BoundedLength(f))); break;
    case 'X': {
      text.Put("\"");
      // One star per stored character; the characters themselves are not put out.
      for (size_t i = BoundedLength(f); i > 0; --i) text.Put("*");
      text.Put("\"");
      break;
    }
    default: break;
  }
  return text.Length();
}

int SetItemFromText(const SettingsTables& t, const SettingsItem& item, const char* text, char* error,
                    size_t errorSize) {
  if (!text) text = "";
  char type = item.type;
  bool known = type == 'B' || type == 'W' || type == 'L' || type == 'I' || type == 'N' || type == 'P' ||
               IsTextType(type);
  if (!known) return Stored(error, errorSize);
  // Must come before the ItemField check: a zero width gives an empty field there, which would be
  // reported as out of range instead of too long.
  if ((type == 'P' || IsTextType(type)) && item.maximum == 0) return Fail(kItemTooLong, kTooLong, error, errorSize);
  auto f = ItemField(t, item);
  // An item whose value lies outside the image cannot be stored; saying so beats a false success.
  if (f.empty()) return Fail(kItemOutOfRange, kOutOfRange, error, errorSize);

  switch (type) {
    case 'B':
    case 'W':
    case 'L': {
      int64_t typeMax = type == 'B' ? 0xFF : 0xFFFF;
      int64_t n = ParseNumberText(text);
      // The narrower of the item's maximum and the type's capacity applies. A 'B' item with
      // maximum 300 stops at 255, so "256" is refused instead of being cut to 0.
      int64_t hi = std::min<int64_t>(item.maximum, typeMax);
      if (n < item.minimum || n > hi) return Fail(kItemOutOfRange, kOutOfRange, error, errorSize);
      if (type == 'B') f[0] = static_cast<uint8_t>(n);
      if (type == 'W') byte_io::StoreBE<uint16_t>(f.data(), static_cast<uint16_t>(n));
      if (type == 'L') byte_io::StoreBE<uint32_t>(f.data(), static_cast<uint32_t>(n));
      return Stored(error, errorSize);
    }
    case 'I': {
      // Collected here first, so an error in a later octet does not leave half an address in the
      // image.
      uint8_t octets[4];
      const char* p = text;
      for (int i = 0; i < 4; ++i) {
        int32_t n = ParseNumberText(p, &p);
        if (n < 0 || n > 255) return Fail(kItemOutOfRange, kOutOfRange, error, errorSize);
        octets[i] = static_cast<uint8_t>(n);
        if (i < 3) {
          if (*p != '.') return Fail(kItemSyntax, kSyntaxErrorI, error, errorSize);
          ++p;
        }
      }
      std::memcpy(f.data(), octets, 4);
      return Stored(error, errorSize);
    }
    case 'N': {
      std::string_view wanted(text);
      int n = 0;
      // The same wording may occur in the table below this item's range. With minimum 5 and the
      // text at entries 2 and 7, the first search finds 2, the next starts at 3 and finds 7.
      do {
        n = FindEnumIndex(t, wanted, n + 1);
      } while (n != -1 && n < item.minimum);
      // The distance from the minimum has to fit the single stored byte.
      if (n == -1 || n > item.maximum || n - item.minimum > 255)
        return Fail(kItemNoSelection, kNoSelection, error, errorSize);
      f[0] = static_cast<uint8_t>(n - item.minimum);
      return Stored(error, errorSize);
    }
    case 'P': {
      // One byte of the field goes to the length, and that byte counts to 255 at most. A field of
      // 4 therefore takes three characters, counted after escapes are resolved.
      size_t room = std::min<size_t>(f.size() - 1, 255);
      uint8_t scratch[256];
      size_t count = 0;
      const char* p = text;
      bool quoted = *p == '"';
      if (quoted) ++p;
      bool closed = false;
      while (*p) {
        // The end is the first quote that is not itself part of an escape, so that what display
        // writes as \" comes back as a quote.
        if (quoted && *p == '"') {
          closed = true;
          break;
        }
        uint8_t c = 0;
        // Consumes at least one character here because *p is not zero, which guarantees that the
        // loop ends.
        p += ParseEscapedChar(p, c);
        if (count >= room) return Fail(kItemTooLong, kTooLong, error, errorSize);
        scratch[count++] = c;
      }
      if (quoted && !closed) return Fail(kItemOutOfRange, kSyntaxErrorP, error, errorSize);
      f[0] = static_cast<uint8_t>(count);
      if (count) std::memcpy(f.data() + 1, scratch, count);
      return Stored(error, errorSize);
    }
    default: {  // E, F, J, X: stored as typed, cut to the field
      // Keeps the last byte for the zero: a field of 8 stores "abcdefghij" as "abcdefg".
      size_t n = strnlen(text, f.size() - 1);
      std::memcpy(f.data(), text, n);
      f[n] = 0;
      return Stored(error, errorSize);
    }
  }
}

int GetItemTextById(const SettingsTables& t, uint16_t id, char* out, size_t outSize) {
  SettingsItem item;
  // -1 means the id is unknown, while 0 means the item exists but gives no text.
  if (!FindItemById(t, id, item)) return -1;
  return static_cast<int>(GetItemText(t, item, out, outSize));
}

int SetItemTextById(const SettingsTables& t, uint16_t id, const char* text, char* error, size_t errorSize) {
  SettingsItem item;
  if (!FindItemById(t, id, item)) return -1;
  return SetItemFromText(t, item, text, error, errorSize);
}

// Entries count from 1, which leaves 0 and below free to mean no entry.
std::string_view GetEnumEntry(const SettingsTables& t, int n) {
  if (n < 1) return {};
  return Record(t.enumTable, t.enumRecordSize, static_cast<size_t>(n) - 1);
}

int FindEnumIndex(const SettingsTables& t, std::string_view text, int first) {
  for (int n = std::max(first, 1); n > 0; ++n) {
    std::string_view entry = GetEnumEntry(t, n);
    // The first empty entry ends the table, so entries behind a gap are not found and an empty
    // search text matches nothing.
    if (entry.empty()) return -1;
    if (EqualsNoCase(entry, text)) return n;
  }
  return -1;
}

std::string_view GetMenuEntry(const SettingsTables& t, int menuIndex, int which) {
  if (menuIndex < 1 || which < 0 || which > 1) return {};
  // Menu texts lie in pairs: menuIndex 3 uses records 4 and 5, chosen by which.
  return Record(t.menu, t.menuRecordSize, (static_cast<size_t>(menuIndex) - 1) * 2 + static_cast<size_t>(which));
}

// Reads an optional minus, an optional hex prefix and then digits, with no skipping of blanks:
// "-0x10" gives -16 and "$1F" gives 31. Without digits the value is 0. The end pointer shows the
// first character not used, which is how the address parser finds its dots.
int32_t ParseNumberText(const char* text, const char** end) {
  const char* p = text ? text : "";
  bool negative = *p == '-';
  if (negative) ++p;
  uint32_t v = 0;
  unsigned base = 10;
  // Lower-case "0x" only: "0X1F" is the decimal 0 followed by text.
  if (p[0] == '0' && p[1] == 'x') {
    base = 16;
    p += 2;
  } else if (p[0] == '$') {
    base = 16;
    p += 1;
  }
  for (;; ++p) {
    int d = -1;
    char c = *p;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) break;
    v = v * base + static_cast<uint32_t>(d);  // unsigned: wraps, never undefined
  }
  if (negative) v = 0u - v;
  if (end) *end = p;
  return static_cast<int32_t>(v);
}

// Returns how many characters were consumed, and 0 only at the end of the text.
size_t ParseEscapedChar(const char* text, uint8_t& out) {
  if (!text || text[0] == '\0') return 0;
  char c = text[0];
  if (c == '\\') {
    char e = text[1];
    if (e == '\0') {  // a lone backslash at the end stands for itself
      out = '\\';
      return 1;
    }
    switch (e) {
      case 'b': out = 8; return 2;
      case 't': out = 9; return 2;
      case 'n': out = 10; return 2;
      case 'v': out = 11; return 2;
      case 'f': out = 12; return 2;
      case 'r': out = 13; return 2;
      default: break;
    }
    if (e == 'x') {
      int hi = HexDigitValue(text[2]);
      // The fourth character is read only when the third is a hex digit, so a text ending early is
      // not read past its zero. Without two digits the escape falls through: "\x4" gives 'x', and
      // the '4' follows as an ordinary character.
      int lo = hi >= 0 ? HexDigitValue(text[3]) : -1;
      if (hi >= 0 && lo >= 0) {
        out = static_cast<uint8_t>(hi * 16 + lo);
        return 4;
      }
    }
    out = static_cast<uint8_t>(e);
    return 2;
  }
  if (c == '^' && text[1] != '\0') {
    // Maps the letter to its control code: "^A" is 65 - 64 = 1.
    out = static_cast<uint8_t>(static_cast<uint8_t>(text[1]) - 64);
    return 2;
  }
  out = static_cast<uint8_t>(c);
  return 1;
}

// Returns the length without the terminator. The longest form, such as \x7F, fills all five bytes
// of out.
size_t FormatEscapedChar(uint8_t c, char out[5]) {
  static constexpr char kControl[] = "btnvfr";
  // '^' is escaped too: input reads ^c as a control character, so a bare '^' would not come back.
  if (c == '"' || c == '\\' || c == '^') {
    out[0] = '\\';
    out[1] = static_cast<char>(c);
    out[2] = '\0';
    return 2;
  }
  if (c >= 32 && c <= 126) {
    out[0] = static_cast<char>(c);
    out[1] = '\0';
    return 1;
  }
  if (c >= 8 && c <= 13) {
    out[0] = '\\';
    // The letters stand in code order from 8 to 13, so 10 picks index 2, 'n'; ParseEscapedChar
    // must keep the same pairs.
    out[1] = kControl[c - 8];
    out[2] = '\0';
    return 2;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kHex[c >> 4];
  out[3] = kHex[c & 15];
  out[4] = '\0';
  return 4;
}

}  // namespace rqp

/*
 * Converts data sets between a line-based text and fixed-size binary records, in both directions.
 * Reading goes line by line through ParseDataFile, which splits a line into key=value pairs and
 * hands them to SetField to store at the offset the field tables give. Writing goes through
 * WriteFields, which walks the same tables, so a table entry changes what is read and what is
 * written together. Bytes outside the tables travel as "@offset=hex" pairs. Numbers are stored
 * little-endian, and strings are UTF-8 in the text but UTF-16 in the records.
 */
#include "lmd_format.h"

#include <cstdio>
#include <cstring>

#include "common/byte_io.h"

namespace lmd_standin {

namespace {

namespace p = lmd_paper;
namespace m = lmd_model;

// The lead byte decides how many bytes are consumed, and the continuation bytes are masked, not
// checked. A sequence that the end of the input cuts short becomes a single unit holding the
// byte's own value. For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
std::u16string FromUtf8(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = static_cast<uint8_t>(s[i]);
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < s.size() + 0) {
      c = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      c = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      c = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      n = 2;
    }
    i += n;
    if (c >= 0x10000) {
      // Values past 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D
      // give 0xD83D and whose lower ten bits 0x200 give 0xDE00. SetField therefore counts such a
      // character as two units.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A high surrogate also consumes the unit after it: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. One in last place has no partner and goes through the three-byte branch below as it
    // stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Accepts a quoted character, a decimal number or 0x hex, the last two with an optional minus. The
// magnitude must fit 32 bits; a negative result is returned as its 64-bit two's complement, so
// that narrowing to a field's width keeps the expected bits.
bool ParseNumber(std::string_view v, uint64_t* out) {
  // Tested before the digits, so '5' in quotes gives the character code 53 and not the number 5.
  if (v.size() == 3 && v[0] == '\'' && v[2] == '\'') {
    *out = static_cast<uint8_t>(v[1]);
    return true;
  }
  if (v.empty()) return false;
  bool neg = v[0] == '-';
  if (neg) v.remove_prefix(1);
  int base = 10;
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  // Catches a lone "-". A bare "0x" is not taken as a prefix above and fails at the 'x' in the
  // loop instead.
  if (v.empty()) return false;
  uint64_t n = 0;
  for (char c : v) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    n = n * base + d;
    // Checking after each digit keeps n below 2^32 before the next multiplication, so the 64-bit
    // arithmetic cannot wrap however long the input is.
    if (n > 0xFFFFFFFFull) return false;
  }
  *out = neg ? static_cast<uint64_t>(-static_cast<int64_t>(n)) : n;
  return true;
}

// Here size is the room at out, not the length expected: shorter input leaves the remaining bytes
// as they were, and an empty value succeeds without writing. Bytes before a bad pair have already
// been stored when it returns false.
bool ParseHex(std::string_view v, uint8_t* out, size_t size) {
  if (v.size() % 2 != 0 || v.size() / 2 > size) return false;
  for (size_t i = 0; i < v.size() / 2; ++i) {
    uint64_t b;
    // The prefix makes ParseNumber read the pair in base 16. With it the string has four
    // characters, so it cannot be mistaken for a quoted character.
    std::string byte = "0x" + std::string(v.substr(2 * i, 2));
    if (!ParseNumber(byte, &b)) return false;
    out[i] = static_cast<uint8_t>(b);
  }
  return true;
}

// Splits "key=value key="quoted value"" into pairs; the quotes allow \" and \\.
bool SplitPairs(std::string_view line, std::vector<std::pair<std::string, std::string>>* out) {
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t eq = line.find('=', i);
    // Text left over without a '=' makes the whole line malformed. Pairs found before it stay in
    // *out, so a caller must look at the result first.
    if (eq == std::string_view::npos) return false;
    std::string key(line.substr(i, eq - i));
    i = eq + 1;
    std::string value;
    if (i < line.size() && line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        // A backslash takes the next character literally, whatever it is; this is how a quote gets
        // into a value without ending it.
        if (c == '\\' && i < line.size()) {
          value.push_back(line[i++]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value.push_back(c);
        }
      }
      if (!closed) return false;
    } else {
      size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
      value = std::string(line.substr(i, end - i));
      i = end;
    }
    out->emplace_back(std::move(key), std::move(value));
  }
  return true;
}

// The inverse of the quoted branch in SplitPairs: a"b is written as "a\"b" and reads back as a"b.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

// An entry gives the name, the byte offset, the number width and the string length. The table
// order is also the order in which WriteFields prints the fields.
const std::vector<FieldSpec>& ModelFields() {
  static const std::vector<FieldSpec> kFields = {
      {"series", m::kSeriesCode, 1, 0},
      {"model", m::kModelCode, 1, 0},
      {"name", m::kModelName, 0, 32},
      {"defaultPaperId", m::kDefaultPaperId, 2, 0},
      {"defaultLength", m::kDefaultLength, 2, 0},
      {"defaultLengthDots", m::kDefaultLengthDots, 2, 0},
      {"resolution1", m::kResolution1, 2, 0},
      {"resolution2", m::kResolution2, 2, 0},
  };
  return kFields;
}

// A width of 0 marks a string, whose size in the record is two bytes per character: 32 characters
// take 64 bytes. WriteFields relies on offsets and widths lying inside the record.
const std::vector<FieldSpec>& PaperFields() {
  static const std::vector<FieldSpec> kFields = {
      {"szPaperName_mm", p::szPaperName_mm, 0, 32},
      {"szPaperName_inch", p::szPaperName_inch, 0, 32},
      {"szPaperWidthString_inch", p::szPaperWidthString_inch, 0, 16},
      {"szPaperLengthString_inch", p::szPaperLengthString_inch, 0, 16},
      {"nType", p::nType, 2, 0},
      {"nPaperSize", p::nPaperSize, 2, 0},
      {"nPaperWidth", p::nPaperWidth, 2, 0},
      {"nImageAreaWidth", p::nImageAreaWidth, 2, 0},
      {"nPaperWidthRes", p::nPaperWidthRes, 2, 0},
      {"nImageAreaWidthRes", p::nImageAreaWidthRes, 2, 0},
      {"nPaperLength", p::nPaperLength, 2, 0},
      {"nImageAreaLength", p::nImageAreaLength, 2, 0},
      {"nPaperLengthRes", p::nPaperLengthRes, 2, 0},
      {"nImageAreaLengthRes", p::nImageAreaLengthRes, 2, 0},
      {"nPhysicalOffsetX", p::nPhysicalOffsetX, 2, 0},
      {"nPhysicalOffsetY", p::nPhysicalOffsetY, 2, 0},
      {"wPinOffsetLeft", p::wPinOffsetLeft, 2, 0},
      {"wPinOffsetRight", p::wPinOffsetRight, 2, 0},
      {"nMaxFeed", p::nMaxFeed, 2, 0},
      {"nMaxLength", p::nMaxLength, 2, 0},
      {"nMinLength", p::nMinLength, 2, 0},
      {"wSplit", p::wSplit, 2, 0},
      {"nClipInfoLeft", p::nClipInfoLeft, 2, 0},
      {"nClipInfoRight", p::nClipInfoRight, 2, 0},
      {"nClipInfoTop", p::nClipInfoTop, 2, 0},
      {"nClipInfoBottom", p::nClipInfoBottom, 2, 0},
      {"dwPaperAbility01", p::dwPaperAbility01, 4, 0},
      {"dwPaperAbility02", p::dwPaperAbility02, 4, 0},
  };
  return kFields;
}

bool SetField(const std::vector<FieldSpec>& fields, std::string_view name, std::string_view value,
              uint8_t* record, size_t size) {
  std::span<uint8_t> rec(record, size);
  for (const FieldSpec& f : fields) {
    if (name != f.name) continue;
    if (f.width == 0) {
      std::u16string text = FromUtf8(value);
      // The limit counts UTF-16 units. Text that fills the field exactly is accepted and leaves no
      // terminating zero, which is why WriteFields also stops at f.chars.
      if (text.size() > f.chars) return false;
      // Writes the whole field, zeros after the text, so a shorter value leaves nothing of an
      // earlier one behind.
      for (size_t i = 0; i < f.chars; ++i)
        byte_io::WriteLE<uint16_t>(rec, f.offset + 2 * i, i < text.size() ? text[i] : 0);
      return true;
    }
    uint64_t n;
    if (!ParseNumber(value, &n)) return false;
    // Narrowing keeps the low bits: -1 becomes 0xFF, 0xFFFF or 0xFFFFFFFF according to the field's
    // width.
    if (f.width == 1) return byte_io::WriteLE<uint8_t>(rec, f.offset, static_cast<uint8_t>(n));
    if (f.width == 2) return byte_io::WriteLE<uint16_t>(rec, f.offset, static_cast<uint16_t>(n));
    return byte_io::WriteLE<uint32_t>(rec, f.offset, static_cast<uint32_t>(n));
  }
  return false;
}

std::optional<DataSet> ParseDataFile(std::string_view text, std::string* error) {
  DataSet data;
  bool header = false;
  size_t lineNo = 0;
  // Returns nullopt so that a caller can report and leave in one statement; a null error pointer
  // just drops the message.
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return std::nullopt;
  };
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t start = line.find_first_not_of(" \t");
    // Blank and comment lines may come before the header too. They have been counted already, so
    // the line numbers in messages match the file.
    if (start == std::string_view::npos || line[start] == '#') continue;
    line.remove_prefix(start);
    size_t sp = line.find_first_of(" \t");
    std::string_view word = line.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    if (!header) {
      if (word != "lmd" || rest.find_first_not_of(" \t") == std::string_view::npos ||
          rest.substr(rest.find_first_not_of(" \t")).substr(0, 1) != "1")
        return fail("expected \"lmd 1\"");
      header = true;
      continue;
    }
    // Handled before SplitPairs, which would reject an entry name for having no '='.
    if (word == "fail") {
      size_t b = rest.find_first_not_of(" \t");
      if (b == std::string_view::npos) return fail("fail needs an entry name");
      size_t e = rest.find_first_of(" \t", b);
      data.failures.insert(std::string(rest.substr(b, e == std::string_view::npos ? e : e - b)));
      continue;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!SplitPairs(rest, &pairs)) return fail("malformed fields");
    // Model lines write into the one record of the data set, so several of them add up and a later
    // value replaces an earlier one.
    if (word == "model") {
      for (auto& [k, v] : pairs) {
        if (k.size() > 1 && k[0] == '@') {
          uint64_t off;
          // The offset test must come first, because it keeps the subtraction for the remaining
          // room from wrapping. It also turns away negative offsets, which arrive as huge unsigned
          // numbers. For example @12=0aff stores 0x0A at 12 and 0xFF at 13.
          if (!ParseNumber(k.substr(1), &off) || off >= data.model.size() ||
              !ParseHex(v, data.model.data() + off, data.model.size() - off))
            return fail("bad raw bytes " + k);
        } else if (!SetField(ModelFields(), k, v, data.model.data(), data.model.size())) {
          return fail("bad model field " + k);
        }
      }
    } else if (word == "paper") {
      // Both records start zeroed for each paper line, which lets the writer leave out zero bytes.
      PaperBytes paper{};
      PaperExtBytes ext{};
      for (auto& [k, v] : pairs) {
        if (k == "ext") {
          if (!ParseHex(v, ext.data(), ext.size())) return fail("bad ext bytes");
        } else if (k.size() > 1 && k[0] == '@') {
          uint64_t off;
          if (!ParseNumber(k.substr(1), &off) || off >= paper.size() ||
              !ParseHex(v, paper.data() + off, paper.size() - off))
            return fail("bad raw bytes " + k);
        } else if (!SetField(PaperFields(), k, v, paper.data(), paper.size())) {
          return fail("bad paper field " + k);
        }
      }
      // The two vectors grow together, even without an ext value, because LMD_EnumPapers uses one
      // index for both.
      data.papers.push_back(paper);
      data.extended.push_back(ext);
    } else {
      return fail("unknown line " + std::string(word));
    }
  }
  // Reached for a file with nothing but blanks and comments as well. A header alone is enough for
  // a valid set with a zeroed model and no papers.
  if (!header) {
    lineNo = 0;
    return fail("empty file");
  }
  return data;
}

namespace {

void WriteFields(std::string& out, const std::vector<FieldSpec>& fields, const uint8_t* rec,
                 size_t size) {
  std::span<const uint8_t> r(rec, size);
  for (const FieldSpec& f : fields) {
    out += ' ';
    out += f.name;
    out += '=';
    if (f.width == 0) {
      std::u16string s;
      for (size_t i = 0; i < f.chars; ++i) {
        char16_t c = static_cast<char16_t>(byte_io::GetLE<uint16_t>(r, f.offset + 2 * i));
        if (c == 0) break;
        s.push_back(c);
      }
      out += Quote(ToUtf8(s));
    } else {
      // Numbers are printed unsigned, so a 16-bit -1 comes out as 65535, which reads back to the
      // same two bytes.
      uint32_t v = f.width == 1   ? byte_io::GetLE<uint8_t>(r, f.offset)
                   : f.width == 2 ? byte_io::GetLE<uint16_t>(r, f.offset)
                                  : byte_io::GetLE<uint32_t>(r, f.offset);
      out += std::to_string(v);
    }
  }
  // Bytes no field names (and string tails) as raw runs, so any record round-trips exactly.
  std::vector<bool> named(size, false);
  for (const FieldSpec& f : fields) {
    if (f.width != 0) {
      for (size_t i = 0; i < f.width; ++i) named[f.offset + i] = true;
    } else {
      size_t i = 0;
      for (; i < f.chars; ++i) {
        named[f.offset + 2 * i] = named[f.offset + 2 * i + 1] = true;
        // Marks the units up to and including the terminator. Whatever follows it in the field
        // stays unmarked and is saved as raw bytes. These pairs must come after the named fields,
        // since SetField zeroes the rest of a string and would wipe them.
        if (byte_io::GetLE<uint16_t>(r, f.offset + 2 * i) == 0) break;
      }
    }
  }
  for (size_t i = 0; i < size;) {
    // Zero bytes can be skipped because the parser starts from zeroed records. Unnamed bytes 0a 00
    // ff at 40 become "@40=0a @42=ff".
    if (named[i] || rec[i] == 0) {
      ++i;
      continue;
    }
    size_t j = i;
    std::string hex;
    while (j < size && !named[j] && rec[j] != 0) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02x", rec[j]);
      hex += buf;
      ++j;
    }
    out += " @" + std::to_string(i) + "=" + hex;
    i = j;
  }
}

}  // namespace

std::string WriteDataFile(const DataSet& data) {
  std::string out = "lmd 1\nmodel";
  WriteFields(out, ModelFields(), data.model.data(), data.model.size());
  out += '\n';
  for (size_t i = 0; i < data.papers.size(); ++i) {
    out += "paper";
    WriteFields(out, PaperFields(), data.papers[i].data(), data.papers[i].size());
    if (i < data.extended.size()) {
      const PaperExtBytes& e = data.extended[i];
      // Trailing zeros are dropped and come back from the zeroed record, while inner ones are
      // kept: 01 00 02 00 is written as 010002.
      size_t last = e.size();
      while (last > 0 && e[last - 1] == 0) --last;
      if (last > 0) {
        out += " ext=";
        for (size_t k = 0; k < last; ++k) {
          char buf[3];
          std::snprintf(buf, sizeof buf, "%02x", e[k]);
          out += buf;
        }
      }
    }
    out += '\n';
  }
  // The set iterates in sorted order, so equal data sets give equal text whatever order the names
  // were added in.
  for (const std::string& f : data.failures) out += "fail " + f + "\n";
  return out;
}

}  // namespace lmd_standin

/*
 * Edits and queries initialization text held as a list of raw lines. ParseIni splits the text, the
 * other functions find a section's line range and interpret its lines on demand, and SerializeIni
 * joins them again. Since no parsed model is kept, comments, blank lines and odd spacing survive
 * edits that do not touch them. Every lookup inside a section goes through FindSection, then
 * EntryOf for each line.
 */
#include "kernel32/ini_text.h"

#include <cctype>

#include "kernel32/path_map.h"

namespace platform {
namespace {

// The result is a view into the caller's text, so it is valid only while that text lives
// unchanged.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool IsComment(std::string_view line) {
  std::string_view t = Trim(line);
  return !t.empty() && t.front() == ';';
}

// "[name]" (the name trimmed); a header without its ']' runs to the end of the line.
bool SectionOf(std::string_view line, std::string_view* name) {
  // Whatever follows the bracket is ignored: "[ a ] x" names section "a".
  std::string_view t = Trim(line);
  if (t.empty() || t.front() != '[') return false;
  t.remove_prefix(1);
  size_t close = t.find(']');
  if (close != std::string_view::npos) t = t.substr(0, close);
  *name = Trim(t);
  return true;
}

// An entry line of a section: "key=value", or a bare word that is a key without a value.
bool EntryOf(std::string_view line, std::string_view* key, std::string_view* value) {
  std::string_view t = Trim(line);
  if (t.empty() || IsComment(t)) return false;
  // The first '=' splits the line, so "a=b=c" has key "a" and value "b=c", and "=x" has an empty
  // key.
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) {
    *key = t;
    *value = {};
  } else {
    *key = Trim(t.substr(0, eq));
    *value = Trim(t.substr(eq + 1));
  }
  return true;
}

std::string Unquote(std::string_view v) {
  // The length test keeps a lone quote as it is. Just one pair is removed, and both ends must be
  // the same quote character.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// The range of lines of the first section called `section`: [header, end).
bool FindSection(const IniText& ini, std::string_view section, size_t* header, size_t* end) {
  // The range ends at the next header of whatever name, or at the last line. Later sections of the
  // same name are not merged in, and the outputs are set only on success.
  std::string_view want = Trim(section);
  for (size_t i = 0; i < ini.lines.size(); ++i) {
    std::string_view name;
    if (!SectionOf(ini.lines[i], &name) || !NamesEqual(name, want)) continue;
    *header = i;
    size_t j = i + 1;
    std::string_view other;
    while (j < ini.lines.size() && !SectionOf(ini.lines[j], &other)) ++j;
    *end = j;
    return true;
  }
  return false;
}

}  // namespace

IniText ParseIni(std::string_view text) {
  IniText ini;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      ini.lines.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is cleared before the next line is
      // collected.
      cur.clear();
      // Skips the second half of a CRLF pair, which would otherwise add an empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  // Keeps a last line that has no line end; text that ends in a line end gains no extra empty
  // line.
  if (!cur.empty()) ini.lines.push_back(std::move(cur));
  return ini;
}

std::string SerializeIni(const IniText& ini) {
  std::string out;
  for (const std::string& line : ini.lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

std::optional<std::string> IniGetString(const IniText& ini, std::string_view section,
                                        std::string_view key) {
  size_t header, end;
  if (!FindSection(ini, section, &header, &end)) return std::nullopt;
  std::string_view want = Trim(key);
  for (size_t i = header + 1; i < end; ++i) {
    std::string_view k, v;
    // A bare word counts as found and gives an empty string, which callers can tell from a missing
    // key.
    if (EntryOf(ini.lines[i], &k, &v) && NamesEqual(k, want)) return Unquote(v);
  }
  return std::nullopt;
}

std::vector<std::string> IniSectionNames(const IniText& ini) {
  std::vector<std::string> names;
  for (const std::string& line : ini.lines) {
    std::string_view name;
    if (!SectionOf(line, &name)) continue;
    bool seen = false;
    // Names that differ only in case are one section, listed in the spelling that came first.
    for (const std::string& n : names) seen = seen || NamesEqual(n, name);
    if (!seen) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> IniKeyNames(const IniText& ini, std::string_view section) {
  std::vector<std::string> keys;
  size_t header, end;
  if (!FindSection(ini, section, &header, &end)) return keys;
  for (size_t i = header + 1; i < end; ++i) {
    std::string_view k, v;
    // Repeated keys are listed each time they occur; entries with nothing before the '=' are left
    // out.
    if (EntryOf(ini.lines[i], &k, &v) && !k.empty()) keys.emplace_back(k);
  }
  return keys;
}

std::optional<std::vector<std::string>> IniSectionLines(const IniText& ini,
                                                        std::string_view section) {
  size_t header, end;
  if (!FindSection(ini, section, &header, &end)) return std::nullopt;
  std::vector<std::string> entries;
  for (size_t i = header + 1; i < end; ++i) {
    std::string_view k, v;
    if (!EntryOf(ini.lines[i], &k, &v)) continue;
    // EntryOf reports an empty value for both "key" and "key=", so the raw line decides which form
    // is returned.
    if (ini.lines[i].find('=') == std::string::npos)
      entries.emplace_back(k);
    else
      entries.push_back(std::string(k) + "=" + std::string(v));
  }
  return entries;
}

void IniSetString(IniText* ini, std::string_view section, std::string_view key,
                  std::string_view value) {
  std::string_view s = Trim(section), k = Trim(key);
  // The value is stored exactly as given, neither trimmed nor quoted, although reading it back
  // does both trimming and unquoting.
  std::string line = std::string(k) + "=" + std::string(value);
  size_t header, end;
  if (!FindSection(*ini, s, &header, &end)) {
    ini->lines.push_back("[" + std::string(s) + "]");
    ini->lines.push_back(line);
    return;
  }
  // Starting at the header puts the first key of an empty section directly below it. Blank and
  // comment lines do not advance this, so with the header at 0, an entry at 1 and a blank at 2,
  // the new key goes in at 2, ahead of the blank.
  size_t lastEntry = header;
  for (size_t i = header + 1; i < end; ++i) {
    std::string_view ek, ev;
    if (!EntryOf(ini->lines[i], &ek, &ev)) continue;
    // The key view points into the line being replaced; the new string is complete before the
    // assignment overwrites it.
    if (NamesEqual(ek, k)) {
      // The key keeps the spelling it has in the file.
      ini->lines[i] = std::string(ek) + "=" + std::string(value);
      return;
    }
    lastEntry = i;
  }
  ini->lines.insert(ini->lines.begin() + static_cast<std::ptrdiff_t>(lastEntry + 1), line);
}

bool IniDeleteKey(IniText* ini, std::string_view section, std::string_view key) {
  size_t header, end;
  if (!FindSection(*ini, section, &header, &end)) return false;
  std::string_view want = Trim(key);
  bool removed = false;
  // Going backwards keeps the indices still to be visited valid after an erase. The loop does not
  // stop at the first match, so duplicates of the key go too.
  for (size_t i = end; i-- > header + 1;) {
    std::string_view k, v;
    if (EntryOf(ini->lines[i], &k, &v) && NamesEqual(k, want)) {
      ini->lines.erase(ini->lines.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  return removed;
}

bool IniDeleteSection(IniText* ini, std::string_view section) {
  size_t header, end;
  if (!FindSection(*ini, section, &header, &end)) return false;
  // Comments and blank lines up to the next header go with the section; a second section of the
  // same name stays and becomes the one found.
  ini->lines.erase(ini->lines.begin() + static_cast<std::ptrdiff_t>(header),
                   ini->lines.begin() + static_cast<std::ptrdiff_t>(end));
  return true;
}

void IniReplaceSection(IniText* ini, std::string_view section,
                       const std::vector<std::string>& entries) {
  size_t header, end;
  if (!FindSection(*ini, section, &header, &end)) {
    ini->lines.push_back("[" + std::string(Trim(section)) + "]");
    for (const std::string& e : entries) ini->lines.push_back(e);
    return;
  }
  // Blank lines after the last entry stay, so the gap before the next section remains.
  size_t tail = end;
  while (tail > header + 1 && Trim(ini->lines[tail - 1]).empty()) --tail;
  // Copied before the erase, which would destroy these lines. Comments above the last entry are
  // not kept.
  std::vector<std::string> kept(ini->lines.begin() + static_cast<std::ptrdiff_t>(tail),
                                ini->lines.begin() + static_cast<std::ptrdiff_t>(end));
  ini->lines.erase(ini->lines.begin() + static_cast<std::ptrdiff_t>(header + 1),
                   ini->lines.begin() + static_cast<std::ptrdiff_t>(end));
  std::vector<std::string> body = entries;
  body.insert(body.end(), kept.begin(), kept.end());
  ini->lines.insert(ini->lines.begin() + static_cast<std::ptrdiff_t>(header + 1), body.begin(),
                    body.end());
}

long long IniParseInt(std::string_view value) {
  std::string_view v = Trim(value);
  bool negative = false;
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  unsigned long long n = 0;
  // Requires a hex digit after the "0x"; without one the decimal branch reads the "0" and stops at
  // the 'x', giving 0.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(v[2]))) {
    for (size_t i = 2; i < v.size() && std::isxdigit(static_cast<unsigned char>(v[i])); ++i) {
      int d = std::isdigit(static_cast<unsigned char>(v[i]))
                  ? v[i] - '0'
                  : std::tolower(static_cast<unsigned char>(v[i])) - 'a' + 10;
      n = (n << 4) | static_cast<unsigned>(d);
      n &= 0xFFFFFFFFULL;  // the result is 32 bits wide; longer numbers wrap as they do there
    }
  } else {
    for (size_t i = 0; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) {
      n = n * 10 + static_cast<unsigned>(v[i] - '0');
      // Masking at each step gives the same low 32 bits as masking once at the end, and keeps n
      // from overflowing however long the number is: 4294967296 gives 0.
      n &= 0xFFFFFFFFULL;
    }
  }
  long long result = static_cast<long long>(n);
  // The sign is applied after the wrap, so "-0x10" gives -16 and the result can lie below the
  // range of a 32-bit int.
  return negative ? -result : result;
}

}  // namespace platform

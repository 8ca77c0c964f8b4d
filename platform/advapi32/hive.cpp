/*
 * Keeps a registry-like tree of keys and values in memory and converts it to and from a line-based
 * text form. Parents own their subkeys, while an id index holds plain pointers to the same keys,
 * so adding and removing must update both. Serialize writes each parent before its children, and
 * Parse relies on that order to attach every key. Parse fills a separate tree and moves it in only
 * after the last line is accepted, so a bad file leaves the current tree as it was.
 */
#include "advapi32/hive.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kernel32/path_map.h"
#include "kernel32/text.h"

namespace platform::hive {

// This name becomes part of saved paths. If it changes, Parse rejects files saved under the old
// one, because their key line carries an id that the new base key already holds.
const char* const kUserKeyName = "S-1-5-21-1844237615-1957994488-725345543-1000";

namespace {

constexpr char kMagic[] = "WINHIVE 1";
// Counted in UTF-16 units, not in UTF-8 bytes.
constexpr size_t kMaxKeyNameChars = 255;

// Escaping control characters keeps a string on one line, which Parse needs since it splits at
// newlines first; a newline becomes \x0a. The loop uses unsigned char so that UTF-8 bytes from
// 0x80 up pass through instead of comparing as negative.
void AppendQuoted(std::string* out, std::string_view s) {
  out->push_back('"');
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out->append(buf);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted string at the front of *in and advances past it.
bool ReadQuoted(std::string_view* in, std::string* out) {
  // Scans a copy, so a failure leaves *in where it was, though *out may hold part of the text.
  std::string_view s = *in;
  if (s.empty() || s[0] != '"') return false;
  out->clear();
  size_t i = 1;
  while (i < s.size() && s[i] != '"') {
    if (s[i] != '\\') {
      out->push_back(s[i++]);
      continue;
    }
    if (i + 1 >= s.size()) return false;
    char e = s[i + 1];
    if (e == '\\' || e == '"') {
      out->push_back(e);
      i += 2;
    } else if (e == 'x' && i + 3 < s.size() && HexDigit(s[i + 2]) >= 0 && HexDigit(s[i + 3]) >= 0) {
      out->push_back(static_cast<char>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3])));
      i += 4;
    } else {
      return false;
    }
  }
  if (i >= s.size()) return false;
  // i stands on the closing quote, so one more character goes with it.
  in->remove_prefix(i + 1);
  return true;
}

bool ReadNumber(std::string_view* in, int base, uint64_t* out) {
  std::string_view s = *in;
  size_t i = 0;
  uint64_t v = 0;
  while (i < s.size()) {
    int d = HexDigit(s[i]);
    if (d < 0 || d >= base) break;
    // Tests for overflow before multiplying. In base 10 with v at 1844674407370955161, a next
    // digit 5 still fits and gives UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / base) return false;
    v = v * base + d;
    ++i;
  }
  if (i == 0) return false;
  *out = v;
  in->remove_prefix(i);
  return true;
}

bool Eat(std::string_view* in, std::string_view prefix) {
  // substr clamps to the remaining text, so input shorter than the prefix just compares unequal
  // and nothing is consumed.
  if (in->substr(0, prefix.size()) != prefix) return false;
  in->remove_prefix(prefix.size());
  return true;
}

// The readable form of a string value: its UTF-16 text without the one terminator, when that
// text converts back to exactly the stored bytes.
bool ReadableString(const std::vector<BYTE>& data, std::string* out) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  size_t units = data.size() / 2;
  std::u16string w(units, u'\0');
  for (size_t i = 0; i < units; ++i)
    w[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  // Data without a terminator is refused because StringBytes would add one on loading. Bytes 41 00
  // 00 00 read as "A"; 41 00 alone must go out as hex.
  if (w.back() != 0) return false;
  w.pop_back();
  if (w.find(u'\0') != std::u16string::npos) return false;
  *out = Utf16ToUtf8(w);
  return Utf8ToUtf16(*out) == w;
}

std::vector<BYTE> StringBytes(std::string_view utf8) {
  std::u16string w = Utf8ToUtf16(utf8);
  std::vector<BYTE> data;
  data.reserve(w.size() * 2 + 2);
  for (char16_t c : w) {
    data.push_back(static_cast<BYTE>(c & 0xff));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

void AppendValue(std::string* out, const Value& v) {
  out->append("  ");
  AppendQuoted(out, v.name);
  out->push_back(' ');
  std::string text;
  char buf[32];
  // A readable form is chosen only if loading it restores the same bytes. A REG_DWORD holding just
  // 01 00 therefore falls through to hex(4):01,00.
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && ReadableString(v.data, &text)) {
    out->append(v.type == REG_SZ ? "sz:" : "expand_sz:");
    AppendQuoted(out, text);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    // The top byte is widened before the shift, since shifting a value of 0x80 or more by 24 would
    // not fit in a signed int. Bytes 01 00 00 80 give 80000001.
    uint32_t d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (uint32_t(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08" PRIx32, d);
    out->append(buf);
  } else {
    std::snprintf(buf, sizeof buf, "hex(%" PRIx32 "):", static_cast<uint32_t>(v.type));
    out->append(buf);
    for (size_t i = 0; i < v.data.size(); ++i) {
      std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.data[i]);
      out->append(buf);
    }
  }
  out->push_back('\n');
}

// Expects the line without its two-space indent and must consume all of it. On failure *v may be
// partly filled, so the caller has to discard it.
bool ParseValue(std::string_view line, Value* v) {
  if (!ReadQuoted(&line, &v->name) || !Eat(&line, " ")) return false;
  std::string text;
  uint64_t n = 0;
  if (Eat(&line, "sz:")) {
    if (!ReadQuoted(&line, &text)) return false;
    v->type = REG_SZ;
    v->data = StringBytes(text);
  } else if (Eat(&line, "expand_sz:")) {
    if (!ReadQuoted(&line, &text)) return false;
    v->type = REG_EXPAND_SZ;
    v->data = StringBytes(text);
  } else if (Eat(&line, "dword:")) {
    // ReadNumber accepts 64 bits, so the 32-bit limit needs its own test.
    if (!ReadNumber(&line, 16, &n) || n > 0xffffffffu) return false;
    v->type = REG_DWORD;
    v->data = {BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)};
  } else if (Eat(&line, "hex(")) {
    if (!ReadNumber(&line, 16, &n) || n > 0xffffffffu || !Eat(&line, "):")) return false;
    v->type = static_cast<DWORD>(n);
    v->data.clear();
    while (!line.empty()) {
      // The comma is required before every byte but the first; a trailing one fails at the next
      // test, which wants two hex digits. An empty list is valid and gives empty data.
      if (!v->data.empty() && !Eat(&line, ",")) return false;
      if (line.size() < 2 || HexDigit(line[0]) < 0 || HexDigit(line[1]) < 0) return false;
      v->data.push_back(static_cast<BYTE>(HexDigit(line[0]) * 16 + HexDigit(line[1])));
      line.remove_prefix(2);
    }
  } else {
    return false;
  }
  return line.empty();
}

}  // namespace

Key* Key::FindSubkey(std::string_view n) const {
  for (const auto& k : subkeys)
    if (NamesEqual(k->name, n)) return k.get();
  return nullptr;
}

Value* Key::FindValue(std::string_view n) {
  for (Value& v : values)
    if (NamesEqual(v.name, n)) return &v;
  return nullptr;
}

const Value* Key::FindValue(std::string_view n) const {
  return const_cast<Key*>(this)->FindValue(n);
}

// Drops empty parts, so "A\\B\" gives A and B, and an empty path gives an empty list. A leading
// backslash or an overlong part fails, possibly leaving earlier parts in *out.
bool SplitKeyPath(std::string_view path, std::vector<std::string>* out) {
  out->clear();
  if (!path.empty() && path[0] == '\\') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty()) {
      // UTF-8 never takes fewer bytes than UTF-16 takes units, so only parts above 255 bytes need
      // converting. A part of 200 two-byte characters has 400 bytes but 200 units and passes.
      if (part.size() > kMaxKeyNameChars && Utf8ToUtf16(part).size() > kMaxKeyNameChars)
        return false;
      out->emplace_back(part);
    }
    start = end + 1;
  }
  return true;
}

Tree::Tree() { Reset(); }

// Destroys every key, so Key pointers obtained earlier become invalid. The base keys get fixed
// ids, which Parse later checks against the file.
void Tree::Reset() {
  tops_.clear();
  byId_.clear();
  nextId_ = kFirstFreeId;
  auto top = [&](const char* name, uint64_t id) {
    auto k = std::make_unique<Key>();
    k->id = id;
    k->name = name;
    byId_[id] = k.get();
    tops_.push_back(std::move(k));
    return tops_.back().get();
  };
  Key* hklm = top("HKEY_LOCAL_MACHINE", kLocalMachine);
  Key* hku = top("HKEY_USERS", kUsers);
  Key* software = AddChild(hklm, "SOFTWARE", kSoftware, 0);
  AddChild(software, "Classes", kClasses, 0);
  Key* system = AddChild(hklm, "SYSTEM", kSystem, 0);
  Key* ccs = AddChild(system, "CurrentControlSet", kControlSet, 0);
  Key* profiles = AddChild(ccs, "Hardware Profiles", kHardwareProfiles, 0);
  AddChild(profiles, "Current", kCurrentConfig, 0);
  AddChild(hku, ".DEFAULT", kDefaultUser, 0);
  AddChild(hku, kUserKeyName, kCurrentUser, 0);
}

// Checks neither name nor id for duplicates; Create and Parse do that before calling.
Key* Tree::AddChild(Key* parent, std::string name, uint64_t id, uint64_t now) {
  auto k = std::make_unique<Key>();
  k->id = id;
  k->name = std::move(name);
  k->parent = parent;
  k->lastWrite = now;
  Key* raw = k.get();
  parent->subkeys.push_back(std::move(k));
  byId_[id] = raw;
  // Keeps nextId_ above every id in use: adding a loaded key with id 500 moves it to at least 501.
  if (id >= nextId_) nextId_ = id + 1;
  return raw;
}

Key* Tree::ById(uint64_t id) const {
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

Key* Tree::Top(std::string_view name) const {
  for (const auto& t : tops_)
    if (NamesEqual(t->name, name)) return t.get();
  return nullptr;
}

Key* Tree::Find(Key* from, const std::vector<std::string>& path) const {
  Key* k = from;
  for (const std::string& part : path) {
    if (!k) return nullptr;
    k = k->FindSubkey(part);
  }
  return k;
}

// from must not be null. *created ends up describing the last part of the path: with only A
// present, A\B\C sets it false at A, then true at B and C.
Key* Tree::Create(Key* from, const std::vector<std::string>& path, uint64_t now, bool* created) {
  Key* k = from;
  *created = false;
  for (const std::string& part : path) {
    Key* next = k->FindSubkey(part);
    if (!next) {
      // Only a key that gains a subkey gets the new time; existing keys merely passed through keep
      // theirs.
      k->lastWrite = now;
      next = AddChild(k, part, nextId_, now);
      *created = true;
    } else {
      *created = false;
    }
    k = next;
  }
  return k;
}

bool Tree::Remove(Key* key) {
  if (IsBase(key) || !key->subkeys.empty() || !key->parent) return false;
  Key* parent = key->parent;
  for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
    if (it->get() == key) {
      // The index entry goes first, because erasing the owning pointer destroys key and its id
      // could no longer be read.
      byId_.erase(key->id);
      parent->subkeys.erase(it);
      return true;
    }
  }
  return false;
}

void Tree::SetValue(Key* key, std::string_view name, DWORD type, std::vector<BYTE> data,
                    uint64_t now) {
  key->lastWrite = now;
  // An existing value keeps its place and the spelling of its name; only type and data are
  // replaced.
  if (Value* v = key->FindValue(name)) {
    v->type = type;
    v->data = std::move(data);
    return;
  }
  key->values.push_back(Value{std::string(name), type, std::move(data)});
}

bool Tree::DeleteValue(Key* key, std::string_view name, uint64_t now) {
  for (auto it = key->values.begin(); it != key->values.end(); ++it) {
    if (NamesEqual(it->name, name)) {
      key->values.erase(it);
      key->lastWrite = now;
      return true;
    }
  }
  return false;
}

std::string Tree::PathOf(const Key* key) {
  std::vector<const Key*> chain;
  for (const Key* k = key; k; k = k->parent) chain.push_back(k);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path.push_back('\\');
    path += (*it)->name;
  }
  return path;
}

std::string Tree::Serialize() const {
  std::string out = kMagic;
  char buf[64];
  // Saving the next id keeps ids of removed keys from being handed out again after a reload, even
  // when no remaining key is that high.
  std::snprintf(buf, sizeof buf, "\nnext %" PRIu64 "\n", nextId_);
  out += buf;
  std::vector<const Key*> stack;
  for (auto it = tops_.rbegin(); it != tops_.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    const Key* k = stack.back();
    stack.pop_back();
    std::snprintf(buf, sizeof buf, "key %" PRIu64 " %016" PRIx64 " ", k->id, k->lastWrite);
    out += buf;
    AppendQuoted(&out, PathOf(k));
    out.push_back('\n');
    for (const Value& v : k->values) AppendValue(&out, v);
    // Pushed in reverse because the stack pops the last one first, so subkeys come out in their
    // stored order.
    for (auto it = k->subkeys.rbegin(); it != k->subkeys.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

bool Tree::Parse(std::string_view text, std::string* error) {
  Tree fresh;
  Key* current = nullptr;
  uint64_t next = kFirstFreeId;
  size_t lineNo = 0;
  auto fail = [&](const char* why) {
    *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lineNo == 1) {
      if (line != kMagic) return fail("not a hive file");
      continue;
    }
    if (line.empty()) continue;
    if (Eat(&line, "next ")) {
      if (!ReadNumber(&line, 10, &next) || !line.empty()) return fail("bad next id");
      continue;
    }
    if (Eat(&line, "key ")) {
      uint64_t id = 0, stamp = 0;
      std::string path;
      if (!ReadNumber(&line, 10, &id) || !Eat(&line, " ") || !ReadNumber(&line, 16, &stamp) ||
          !Eat(&line, " ") || !ReadQuoted(&line, &path) || !line.empty())
        return fail("bad key line");
      size_t cut = path.rfind('\\');
      if (cut == std::string::npos) {
        current = fresh.Top(path);
        // Top keys are never created from the file; they must exist already and carry the same id.
        if (!current || current->id != id) return fail("unknown top key");
      } else {
        std::vector<std::string> parts;
        std::string_view parentPath = std::string_view(path).substr(0, cut);
        std::string name = path.substr(cut + 1);
        size_t topCut = parentPath.find('\\');
        // For HKEY_LOCAL_MACHINE\SOFTWARE\Foo, name is Foo, the top is HKEY_LOCAL_MACHINE and
        // parts holds SOFTWARE. Without a second backslash topCut is npos and the whole parent
        // path names the top key.
        Key* parent = fresh.Top(parentPath.substr(0, topCut));
        if (topCut != std::string_view::npos) {
          if (!SplitKeyPath(parentPath.substr(topCut + 1), &parts)) return fail("bad key path");
          parent = fresh.Find(parent, parts);
        }
        if (!parent || name.empty()) return fail("key before its parent");
        Key* existing = parent->FindSubkey(name);
        if (existing) {
          // Only the base keys exist before their line; any other repeat is a corrupt file.
          if (existing->id != id || !IsBase(existing)) return fail("duplicate key");
          current = existing;
        } else {
          if (id < kFirstFreeId || fresh.ById(id)) return fail("duplicate key id");
          current = fresh.AddChild(parent, name, id, stamp);
        }
      }
      // Base keys need this too, since Reset made them with time 0.
      current->lastWrite = stamp;
      continue;
    }
    if (!current) return fail("value outside a key");
    if (!Eat(&line, "  ")) return fail("unknown line");
    Value v;
    if (!ParseValue(line, &v)) return fail("bad value");
    if (current->FindValue(v.name)) return fail("duplicate value");
    // Added directly rather than through SetValue, which would overwrite the time just read from
    // the key line.
    current->values.push_back(std::move(v));
  }
  if (lineNo == 0) return fail("empty file");
  // Takes the larger of the two, so a missing or too small "next" line cannot cause an id in use
  // to be given out.
  if (next > fresh.nextId_) fresh.nextId_ = next;
  // Moving the owning pointers leaves the keys at their addresses, so the pointers in byId_ stay
  // valid. Pointers into the previous tree do not.
  tops_ = std::move(fresh.tops_);
  byId_ = std::move(fresh.byId_);
  nextId_ = fresh.nextId_;
  return true;
}

}  // namespace platform::hive

/*
 * Turns a resource script into a sorted list of Windows resources in their binary layouts. Compile
 * runs winuser_styles.h and then the script through one Preprocessor, so what the header defines
 * is in force for the script, and hands the script's tokens to a Parser. The Parser walks them
 * once with a cursor, collects a statement's fields, lays them out with a Writer and stores the
 * bytes through Add. Strings instead gather per language until the script ends, since one block
 * may draw on several tables. The first ScriptError stops the run and becomes the result's error
 * text.
 */
#include "rc/rc_compiler.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "rc/rc_tokens.h"

namespace rc {
namespace {

namespace fs = std::filesystem;

// Resource type ids (RT_*).
enum : uint16_t {
  kRtCursor = 1, kRtBitmap = 2, kRtIcon = 3, kRtMenu = 4, kRtDialog = 5, kRtString = 6,
  kRtAccelerator = 9, kRtRcdata = 10, kRtMessageTable = 11, kRtGroupCursor = 12,
  kRtGroupIcon = 14, kRtVersion = 16, kRtHtml = 23, kRtManifest = 24, kRtDlgInit = 240,
  kRtToolbar = 241,
};

constexpr uint32_t kWsChild = 0x40000000, kWsVisible = 0x10000000, kWsTabstop = 0x00010000,
                   kWsGroup = 0x00020000, kWsBorder = 0x00800000, kWsPopup = 0x80000000,
                   kWsSysmenu = 0x00080000, kWsCaption = 0x00C00000, kDsSetfont = 0x40;

std::string Upper(std::string s) {
  // The cast to unsigned char matters because toupper is undefined for a negative char other than
  // EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Folds a to z only and leaves other characters as they are, so the result does not depend on the
// locale.
std::u16string UpperWide(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return s;
}

// Copies one char to one UTF-16 unit with no decoding, so the result is right only for ASCII
// input.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Grows a little-endian byte buffer. Offsets and alignment count from the start of this buffer, so
// a resource has to be built in a single Writer for its padding to come out right.
class Writer {
 public:
  void Byte(uint8_t v) { b_.push_back(v); }
  // Keeps the low 16 bits and silently drops the rest, so a caller that cares about the range must
  // check it first.
  void Word(uint32_t v) {
    b_.push_back(static_cast<uint8_t>(v));
    b_.push_back(static_cast<uint8_t>(v >> 8));
  }
  void Dword(uint32_t v) {
    Word(v & 0xFFFF);
    Word(v >> 16);
  }
  // Pass false for terminate where the format stores a length in front of the text, as string
  // blocks do.
  void Text(const std::u16string& s, bool terminate = true) {
    for (char16_t c : s) Word(c);
    if (terminate) Word(0);
  }
  void Bytes(const std::vector<uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); }
  // Pads with zeros to the next multiple of 4 and adds nothing when already there: 38 bytes become
  // 40, and 40 stay 40.
  void Align4() {
    while (b_.size() % 4) b_.push_back(0);
  }
  // Overwrites two bytes already written, so at + 1 must lie inside the buffer. It serves length
  // fields whose value is known only once the contents are out.
  void PatchWord(size_t at, uint32_t v) {
    b_[at] = static_cast<uint8_t>(v);
    b_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  size_t Size() const { return b_.size(); }
  // Moves the buffer out, so the Writer should not be used afterwards.
  std::vector<uint8_t> Take() { return std::move(b_); }

 private:
  std::vector<uint8_t> b_;
};

// A string or an ordinal where a template allows either (sz_Or_Ord).
struct NameOrOrdinal {
  enum Kind { None, Ordinal, Name } kind = None;
  uint16_t ordinal = 0;
  std::u16string name;
  // An ordinal is marked by a leading 0xFFFF, a name is zero-terminated UTF-16, and None is a
  // single zero word. An empty name therefore yields the same bytes as None.
  void Write(Writer& w) const {
    if (kind == Ordinal) {
      w.Word(0xFFFF);
      w.Word(ordinal);
    } else if (kind == Name) {
      w.Text(name);
    } else {
      w.Word(0);
    }
  }
};

// One control as parsed, held in a form that suits both dialog layouts. The controls are collected
// before any output because the template's header carries their count.
struct DialogControl {
  uint32_t style = 0, exStyle = 0, helpId = 0, id = 0;
  int32_t x = 0, y = 0, cx = 0, cy = 0;
  NameOrOrdinal cls, text;
  std::vector<uint8_t> creationData;
};

// One menu entry and, for a popup, its submenu. The plain writer uses options and id, while the
// MENUEX writer uses type, state, id and helpId.
struct MenuItem {
  bool popup = false, separator = false;
  std::u16string text;
  uint32_t id = 0, type = 0, state = 0, helpId = 0, options = 0;
  std::vector<MenuItem> children;
};

// One node of the version tree: a header, a key, an optional value and nested nodes.
struct VersionNode {
  std::u16string key;
  bool text = false;
  bool block = false;
  std::vector<uint8_t> value;
  // Counted in UTF-16 units, terminators included, for text, but in bytes for binary values.
  uint16_t valueLength = 0;
  std::vector<VersionNode> children;
};

// A recursive descent parser over tokens that are already preprocessed. Its methods share the
// cursor pos_ and report trouble by throwing ScriptError, so there is no recovery after a bad
// statement.
class Parser {
 public:
  Parser(std::vector<Token> tokens, Preprocessor& pp, const Options& options)
      : t_(std::move(tokens)), pp_(pp), language_(options.defaultLanguage) {}

  std::vector<Resource> Run() {
    while (!AtEnd()) TopLevel();
    // Has to wait until all tables are read, and has to come before the sort so that string blocks
    // take their place among the other resources.
    EmitStrings();
    // Orders by type, then name, then language, which makes the output independent of the order of
    // statements in the script.
    std::sort(out_.begin(), out_.end(), [](const Resource& a, const Resource& b) {
      if (!(a.type == b.type)) return a.type < b.type;
      if (!(a.name == b.name)) return a.name < b.name;
      return a.language < b.language;
    });
    // Empties out_, so Run is good for one call. files_ stays behind for Compile to read.
    return std::move(out_);
  }

 private:
  // ---- tokens
  bool AtEnd() const { return pos_ >= t_.size(); }
  // Looking past the end gives a shared default token instead of failing, so lookahead needs no
  // bounds check of its own.
  const Token& Peek(size_t ahead = 0) const {
    static const Token kEnd;
    return pos_ + ahead < t_.size() ? t_[pos_ + ahead] : kEnd;
  }
  // At the next token; a script that ends early is reported at its last line.
  [[noreturn]] void Error(const std::string& message) const {
    if (AtEnd()) ErrorAt(t_.empty() ? Peek() : t_.back(), "unexpected end of file");
    ErrorAt(Peek(), message);
  }
  [[noreturn]] static void ErrorAt(const Token& t, const std::string& message) {
    // A token without a file is reported under the placeholder name.
    throw ScriptError{t.file ? *t.file : std::string("<script>"), t.line, message};
  }
  // The reference stays valid while parsing goes on, because t_ is not changed after construction.
  // Callers rely on this to keep a token for a later error position.
  const Token& Next() {
    if (AtEnd()) Error("unexpected end of file");
    return t_[pos_++];
  }
  // Ignores the case of the script's word, but the word passed in must already be upper case. A
  // quoted string never counts as a keyword, even with the same spelling.
  bool IsWord(const char* word, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind == TokenKind::Identifier && Upper(t.text) == word;
  }
  bool IsPunct(const char* p, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind == TokenKind::Punct && t.text == p;
  }
  // Steps forward only on a match, so callers can try one keyword after another without undoing
  // anything.
  bool AcceptWord(const char* word) {
    if (!IsWord(word)) return false;
    ++pos_;
    return true;
  }
  bool AcceptPunct(const char* p) {
    if (!IsPunct(p)) return false;
    ++pos_;
    return true;
  }
  void ExpectComma() {
    if (!AcceptPunct(",")) Error("expected ','");
  }
  // BEGIN and an opening brace mean the same, as do END and a closing brace, and the two styles
  // are not matched against each other.
  bool IsBegin() const { return IsWord("BEGIN") || IsPunct("{"); }
  bool IsEnd() const { return IsWord("END") || IsPunct("}"); }
  void ExpectBegin() {
    if (!IsBegin()) Error("expected BEGIN");
    ++pos_;
  }
  bool AcceptEnd() {
    if (!IsEnd()) return false;
    ++pos_;
    return true;
  }
  // Returns the whole token, so the caller can pick the narrow or wide text and still point an
  // error at it.
  const Token& ExpectString() {
    if (Peek().kind != TokenKind::String) Error("expected a string");
    return Next();
  }

  // ---- numbers: C's operators without precedence surprises; names left over are undefined.
  uint32_t Expr() { return OrExpr(); }
  uint32_t OrExpr() {
    uint32_t v = AndExpr();
    while (AcceptPunct("|")) v |= AndExpr();
    return v;
  }
  uint32_t AndExpr() {
    uint32_t v = AddExpr();
    while (AcceptPunct("&")) v &= AddExpr();
    return v;
  }
  uint32_t AddExpr() {
    uint32_t v = MulExpr();
    // Looping here instead of recursing makes the operators group from the left: 10 - 4 - 3 is 3,
    // not 9.
    for (;;) {
      if (AcceptPunct("+")) v += MulExpr();
      else if (AcceptPunct("-")) v -= MulExpr();
      else return v;
    }
  }
  uint32_t MulExpr() {
    uint32_t v = Unary();
    for (;;) {
      if (AcceptPunct("*")) {
        v *= Unary();
      } else if (IsPunct("/") || IsPunct("%")) {
        // Note the operator before stepping over it, since the operand is parsed before the
        // division takes place.
        bool div = IsPunct("/");
        ++pos_;
        uint32_t d = Unary();
        if (d == 0) Error("division by zero");
        v = div ? v / d : v % d;
      } else {
        return v;
      }
    }
  }
  uint32_t Unary() {
    // Wraps on purpose: -1 becomes 0xFFFFFFFF, which Coord and Word16 later read back as a signed
    // value.
    if (AcceptPunct("-")) return 0u - Unary();
    if (AcceptPunct("+")) return Unary();
    if (AcceptPunct("~")) return ~Unary();
    if (AcceptPunct("!")) return Unary() == 0;
    if (AcceptPunct("(")) {
      uint32_t v = Expr();
      if (!AcceptPunct(")")) Error("expected ')'");
      return v;
    }
    const Token& t = Peek();
    if (t.kind == TokenKind::Number) {
      // Sticky, so one L suffix anywhere makes the whole expression long. Whoever needs the answer
      // must clear the flag before calling Expr.
      lastLong_ = lastLong_ || t.longSuffix;
      ++pos_;
      return t.value;
    }
    if (t.kind == TokenKind::Identifier) Error("undefined symbol '" + t.text + "'");
    if (AtEnd()) Error("expected a number");
    Error("expected a number, found '" + (t.kind == TokenKind::String ? "\"" + t.text + "\"" : t.text) + "'");
  }
  // Tells an empty field from a filled one without consuming anything. Identifiers do not count,
  // so a keyword that follows a comma is left for the caller.
  bool StartsExpr() const {
    const Token& t = Peek();
    return t.kind == TokenKind::Number ||
           (t.kind == TokenKind::Punct && (t.text == "(" || t.text == "-" || t.text == "~" ||
                                           t.text == "+" || t.text == "!"));
  }
  // A style: the default bits, then terms ORed in, and "NOT x" clearing bits.
  uint32_t Style(uint32_t initial) {
    uint32_t v = initial;
    for (;;) {
      // NOT takes only a unary operand, and the other terms stop before |, so this loop sees each
      // | itself. Starting from 0x50000000, "NOT 0x10000000 | 0x00010000" clears one bit, sets
      // another and gives 0x40010000.
      if (AcceptWord("NOT")) v &= ~Unary();
      else v |= AndExpr();
      if (!AcceptPunct("|")) return v;
    }
  }
  // Accepts the range of a signed 16-bit field, so the later cast to uint16_t keeps the value: -1
  // is stored as 0xFFFF.
  int32_t Coord() {
    uint32_t v = Expr();
    int32_t s = static_cast<int32_t>(v);
    if (s < -32768 || s > 32767) Error("coordinate out of range");
    return s;
  }
  // Accepts both signed and unsigned 16-bit values, that is -32768 to 65535. -1 arrives as
  // 0xFFFFFFFF and becomes 0xFFFF, while 65536 is an error.
  uint16_t Word16(uint32_t v) {
    int32_t s = static_cast<int32_t>(v);
    if (s < -32768 || v > 0xFFFF) {
      if (s >= -32768 && s < 0) return static_cast<uint16_t>(v);
      Error("value does not fit in 16 bits");
    }
    return static_cast<uint16_t>(v);
  }

  // A resource name, type, or a template's menu or class: names are upper-cased.
  ResourceId NameOrId() {
    ResourceId id;
    const Token& t = Peek();
    if (t.kind == TokenKind::String) {
      ++pos_;
      id.isName = true;
      id.name = UpperWide(t.wide);
    } else if (t.kind == TokenKind::Identifier) {
      ++pos_;
      id.isName = true;
      // Upper-casing makes names that differ only in ASCII case the same resource, for the
      // duplicate check as well as for the sort.
      id.name = Widen(Upper(t.text));
    } else {
      id.id = Word16(Expr());
      // Zero is refused after the 16-bit check.
      if (id.id == 0) Error("a resource id cannot be 0");
    }
    return id;
  }

  void SkipMemoryOptions() {
    static const char* const kOptions[] = {"PRELOAD", "LOADONCALL", "FIXED",  "MOVEABLE", "DISCARDABLE",
                                           "PURE",    "IMPURE",     "SHARED", "NONSHARED"};
    // Repeats until a full pass takes nothing, so the words may come in any order and more than
    // once.
    for (;;) {
      bool any = false;
      for (const char* o : kOptions)
        if (AcceptWord(o)) any = true;
      if (!any) return;
    }
  }
  // LANGUAGE, CHARACTERISTICS and VERSION before a resource's body; returns its language.
  uint16_t CommonStatements(uint16_t lang) {
    for (;;) {
      if (AcceptWord("LANGUAGE")) {
        lang = LanguagePair();
      } else if (AcceptWord("CHARACTERISTICS") || AcceptWord("VERSION")) {
        // The value is parsed to move past it and then dropped, as the resource carries neither
        // field.
        Expr();
      } else {
        return lang;
      }
    }
  }
  uint16_t LanguagePair() {
    uint32_t primary = Expr();
    ExpectComma();
    uint32_t sub = Expr();
    // The primary language has 10 bits and the sublanguage the 6 above them. Primary 9 with
    // sublanguage 1 gives (1 << 10) | 9, which is 0x409. Larger values would run into each other's
    // bits.
    if (primary > 0x3FF || sub > 0x3F) Error("bad LANGUAGE");
    return static_cast<uint16_t>((sub << 10) | primary);
  }

  // The same name may occur again under another type or another language, and only a match on all
  // three is a duplicate. Each call scans everything stored so far.
  void Add(ResourceId type, ResourceId name, uint16_t lang, std::vector<uint8_t> data) {
    for (const Resource& r : out_) {
      if (r.type == type && r.name == name && r.language == lang) Error("duplicate resource");
    }
    out_.push_back(Resource{std::move(type), std::move(name), lang, std::move(data)});
  }
  static ResourceId TypeId(uint16_t id) {
    ResourceId r;
    r.id = id;
    return r;
  }

  std::vector<uint8_t> ReadFileData(const Token& nameToken) {
    std::string name = nameToken.text;
    // Lets scripts with Windows-style paths work on hosts where the backslash is not a separator.
    for (char& c : name)
      if (c == '\\') c = '/';
    // The folder of the file that holds the token goes along with the lookup, so a name in an
    // included script can be resolved relative to that script.
    fs::path dir = nameToken.file ? fs::path(*nameToken.file).parent_path() : fs::path();
    fs::path found = pp_.FindFile(name, dir);
    if (found.empty()) ErrorAt(nameToken, "cannot find file '" + nameToken.text + "'");
    std::ifstream in(found, std::ios::binary);
    if (!in) ErrorAt(nameToken, "cannot read file '" + nameToken.text + "'");
    // Recorded once the file has opened, for the dependency list. A file used twice is listed
    // twice.
    files_.push_back(found);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // ---- top level
  void TopLevel() {
    // This and STRINGTABLE start a statement without a resource name. They must be tested before
    // NameOrId, which would take either word as a name.
    if (AcceptWord("LANGUAGE")) {
      // Applies to the resources that follow, until the next top-level LANGUAGE. A LANGUAGE inside
      // a resource changes only that resource.
      language_ = LanguagePair();
      return;
    }
    if (AcceptWord("STRINGTABLE")) {
      StringTable();
      return;
    }
    ResourceId name = NameOrId();
    const Token& typeToken = Peek();
    if (AtEnd()) Error("expected a resource type");
    // Stays empty for a number or a string, so such types skip the keyword tests and reach
    // NameOrId below. A script line with type 24 takes that path.
    std::string type = typeToken.kind == TokenKind::Identifier ? Upper(typeToken.text) : std::string();
    if (type == "DIALOG" || type == "DIALOGEX") {
      ++pos_;
      Dialog(name, type == "DIALOGEX");
    } else if (type == "MENU" || type == "MENUEX") {
      ++pos_;
      Menu(name, type == "MENUEX");
    } else if (type == "ACCELERATORS") {
      ++pos_;
      Accelerators(name);
    } else if (type == "BITMAP") {
      ++pos_;
      Bitmap(name);
    } else if (type == "ICON" || type == "CURSOR") {
      ++pos_;
      IconOrCursor(name, type == "CURSOR");
    } else if (type == "VERSIONINFO") {
      ++pos_;
      VersionInfo(name);
    } else if (type == "TOOLBAR") {
      ++pos_;
      Toolbar(name);
    } else {
      ResourceId typeId;
      if (type == "RCDATA") {
        ++pos_;
        typeId = TypeId(kRtRcdata);
      } else if (type == "DLGINIT") {
        ++pos_;
        typeId = TypeId(kRtDlgInit);
      } else if (type == "HTML") {
        ++pos_;
        typeId = TypeId(kRtHtml);
      } else if (type == "MESSAGETABLE") {
        ++pos_;
        typeId = TypeId(kRtMessageTable);
      } else if (type == "STRINGTABLE" || type == "LANGUAGE") {
        // Without this, the keyword would be accepted as the name of a custom type.
        Error("unexpected " + type);
      } else {
        typeId = NameOrId();  // a type of the program's own
        if (!typeId.isName && typeId.id == kRtManifest) typeId = TypeId(kRtManifest);
      }
      SkipMemoryOptions();
      // Begins with the language in force and returns it unchanged if the resource names none.
      uint16_t lang = CommonStatements(language_);
      std::vector<uint8_t> data;
      // A string here names a file to embed. Otherwise the data must be written out between BEGIN
      // and END.
      if (Peek().kind == TokenKind::String && !IsBegin()) data = ReadFileData(Next());
      else data = RawData();
      Add(typeId, name, lang, std::move(data));
    }
  }

  // Raw data: numbers as WORDs (DWORDs with an L), strings as their bytes, without terminators.
  std::vector<uint8_t> RawData() {
    ExpectBegin();
    Writer w;
    while (!AcceptEnd()) {
      if (Peek().kind == TokenKind::String) {
        const Token& s = Next();
        // Goes through the narrow text, so a literal adds one byte per char and no terminator. The
        // body 1, 2L, "ab" yields the bytes 01 00 02 00 00 00 61 62.
        for (char c : s.text) w.Byte(static_cast<uint8_t>(c));
      } else {
        // Cleared for each value, or one long number would widen all that follow.
        lastLong_ = false;
        uint32_t v = Expr();
        if (lastLong_) w.Dword(v);
        else w.Word(v & 0xFFFF);
      }
      // Commas between items are optional.
      AcceptPunct(",");
    }
    return w.Take();
  }

  // ---- string tables
  void StringTable() {
    SkipMemoryOptions();
    uint16_t lang = CommonStatements(language_);
    ExpectBegin();
    while (!AcceptEnd()) {
      // Kept so that a range or duplicate error points at the id and not at whatever follows the
      // text.
      const Token& idToken = Peek();
      uint32_t id = Expr();
      if (id > 0xFFFF) ErrorAt(idToken, "string id out of range");
      AcceptPunct(",");
      std::u16string text = ExpectString().wide;
      while (Peek().kind == TokenKind::String) text += Next().wide;  // adjacent literals join
      auto& table = strings_[lang];
      if (table.count(static_cast<uint16_t>(id))) ErrorAt(idToken, "duplicate string id " + std::to_string(id));
      table[static_cast<uint16_t>(id)] = text;
    }
  }
  void EmitStrings() {
    // Windows keeps strings in blocks of 16: block n holds ids (n-1)*16 .. (n-1)*16+15.
    for (const auto& [lang, table] : strings_) {
      std::map<uint16_t, std::vector<const std::u16string*>> blocks;
      for (const auto& [id, text] : table) {
        // Block numbers start at 1 because a resource id cannot be 0. String 17 goes to block (17
        // >> 4) + 1 = 2, slot 17 & 15 = 1. The largest id, 65535, lands in block 4096.
        auto& block = blocks[static_cast<uint16_t>((id >> 4) + 1)];
        block.resize(16, nullptr);
        // The pointer refers into strings_, which is not modified while the blocks are written.
        block[id & 15] = &text;
      }
      for (const auto& [blockId, block] : blocks) {
        Writer w;
        for (const std::u16string* s : block) {
          if (!s) {
            // An unused slot still needs its zero length, since a string is found by walking past
            // those before it.
            w.Word(0);
            continue;
          }
          // The length in UTF-16 units stands in for a terminator, so the text is written without
          // one.
          w.Word(static_cast<uint32_t>(s->size()));
          w.Text(*s, false);
        }
        ResourceId name;
        name.id = blockId;
        // Bypasses Add, since the map keys already make each block unique within its language.
        out_.push_back(Resource{TypeId(kRtString), name, lang, w.Take()});
      }
    }
  }

  // ---- dialogs
  NameOrOrdinal ControlText() {
    NameOrOrdinal n;
    if (Peek().kind == TokenKind::String) {
      n.kind = NameOrOrdinal::Name;
      n.name = Next().wide;
    } else if (Peek().kind == TokenKind::Identifier) {
      n.kind = NameOrOrdinal::Name;  // an icon named by an undefined symbol: its name
      n.name = Widen(Upper(Next().text));
    } else {
      n.kind = NameOrOrdinal::Ordinal;
      n.ordinal = Word16(Expr());
    }
    return n;
  }
  static NameOrOrdinal ClassAtom(uint16_t atom) {
    NameOrOrdinal n;
    n.kind = NameOrOrdinal::Ordinal;
    n.ordinal = atom;
    return n;
  }
  // The standard classes become their predefined atoms whether quoted or not, in any case. Another
  // class must be quoted and keeps its spelling, or be given as a number.
  NameOrOrdinal ControlClass() {
    static const std::pair<const char*, uint16_t> kAtoms[] = {
        {"BUTTON", 0x80}, {"EDIT", 0x81},      {"STATIC", 0x82},
        {"LISTBOX", 0x83}, {"SCROLLBAR", 0x84}, {"COMBOBOX", 0x85}};
    std::string key;
    const Token& t = Peek();
    if (t.kind == TokenKind::String || t.kind == TokenKind::Identifier) {
      key = Upper(t.kind == TokenKind::String ? t.text : t.text);
      for (const auto& [name, atom] : kAtoms) {
        if (key == name) {
          ++pos_;
          return ClassAtom(atom);
        }
      }
      if (t.kind == TokenKind::Identifier) Error("unknown control class '" + t.text + "'");
      NameOrOrdinal n;
      n.kind = NameOrOrdinal::Name;
      n.name = Next().wide;
      return n;
    }
    return ClassAtom(Word16(Expr()));
  }

  void Dialog(const ResourceId& name, bool ex) {
    SkipMemoryOptions();
    int32_t x = Coord();
    ExpectComma();
    int32_t y = Coord();
    ExpectComma();
    int32_t cx = Coord();
    ExpectComma();
    int32_t cy = Coord();
    uint32_t helpId = 0;
    // A fifth number is a help id, which only the extended layout can store.
    if (ex && AcceptPunct(",")) helpId = Expr();
    bool haveStyle = false, haveFont = false, haveCaption = false;
    uint32_t style = 0, exStyle = 0;
    uint16_t lang = language_;
    NameOrOrdinal menu, cls;
    std::u16string caption, face;
    uint32_t pointSize = 0, weight = 0, italic = 0, charset = 1;
    // The optional statements may come in any order, and a repeated one replaces the earlier
    // value. The first token that is none of them ends the list.
    for (;;) {
      if (AcceptWord("STYLE")) {
        style = Style(0);
        haveStyle = true;
      } else if (AcceptWord("EXSTYLE")) {
        exStyle = Style(0);
      } else if (AcceptWord("CAPTION")) {
        caption = ExpectString().wide;
        haveCaption = true;
      } else if (AcceptWord("FONT")) {
        pointSize = Word16(Expr());
        ExpectComma();
        face = ExpectString().wide;
        haveFont = true;
        if (AcceptPunct(",")) {
          weight = Word16(Expr());
          if (AcceptPunct(",")) {
            italic = Expr() ? 1 : 0;
            if (AcceptPunct(",")) charset = Expr() & 0xFF;
          }
        }
      } else if (AcceptWord("MENU")) {
        ResourceId m = NameOrId();
        // NameOrId fills only one of the two fields, and kind tells Write which of them counts.
        menu.kind = m.isName ? NameOrOrdinal::Name : NameOrOrdinal::Ordinal;
        menu.name = m.name;
        menu.ordinal = m.id;
      } else if (AcceptWord("CLASS")) {
        if (Peek().kind == TokenKind::String) {
          cls.kind = NameOrOrdinal::Name;
          cls.name = Next().wide;
        } else {
          cls.kind = NameOrOrdinal::Ordinal;
          cls.ordinal = Word16(Expr());
        }
      } else if (AcceptWord("LANGUAGE")) {
        lang = LanguagePair();
      } else if (AcceptWord("CHARACTERISTICS") || AcceptWord("VERSION")) {
        Expr();
      } else {
        break;
      }
    }
    // The defaults apply only when STYLE is absent, while the caption and font bits below are
    // added to an explicit style too.
    if (!haveStyle) style = kWsPopup | kWsBorder | kWsSysmenu;
    if (haveCaption) style |= kWsCaption;
    // The bit and the font fields must agree: a reader that sees DS_SETFONT expects a font after
    // the caption, and without the bit it would take those bytes for the first control.
    if (haveFont) style |= kDsSetfont;
    else if (style & kDsSetfont) Error("DS_SETFONT without a FONT statement");

    std::vector<DialogControl> controls;
    ExpectBegin();
    while (!AcceptEnd()) controls.push_back(Control(ex));
    // The count is stored in 16 bits.
    if (controls.size() > 0xFFFF) Error("too many controls");

    Writer w;
    // The extended header opens with version 1 and the marker 0xFFFF, by which a reader tells the
    // two layouts apart. It also puts the extended style before the style, the reverse of the
    // plain one.
    if (ex) {
      w.Word(1);
      w.Word(0xFFFF);
      w.Dword(helpId);
      w.Dword(exStyle);
      w.Dword(style);
    } else {
      w.Dword(style);
      w.Dword(exStyle);
    }
    w.Word(static_cast<uint32_t>(controls.size()));
    w.Word(static_cast<uint16_t>(x));
    w.Word(static_cast<uint16_t>(y));
    w.Word(static_cast<uint16_t>(cx));
    w.Word(static_cast<uint16_t>(cy));
    menu.Write(w);
    cls.Write(w);
    w.Text(caption);
    if (haveFont) {
      w.Word(pointSize);
      // Weight, italic and charset exist only in the extended layout. In a plain dialog they are
      // parsed but not written.
      if (ex) {
        w.Word(weight);
        w.Byte(static_cast<uint8_t>(italic));
        w.Byte(static_cast<uint8_t>(charset));
      }
      w.Text(face);
    }
    for (const DialogControl& c : controls) {
      // Each control must start on a 4-byte boundary. The names before it have varying lengths, so
      // the padding is worked out anew each time.
      w.Align4();
      if (ex) {
        w.Dword(c.helpId);
        w.Dword(c.exStyle);
        w.Dword(c.style);
      } else {
        w.Dword(c.style);
        w.Dword(c.exStyle);
      }
      w.Word(static_cast<uint16_t>(c.x));
      w.Word(static_cast<uint16_t>(c.y));
      w.Word(static_cast<uint16_t>(c.cx));
      w.Word(static_cast<uint16_t>(c.cy));
      // The extended layout has a 32-bit control id, the plain one only 16 bits.
      if (ex) w.Dword(c.id);
      else w.Word(c.id & 0xFFFF);
      c.cls.Write(w);
      c.text.Write(w);
      // Written even when there is no creation data, as the reader uses this size to find the next
      // control.
      w.Word(static_cast<uint32_t>(c.creationData.size()));
      w.Bytes(c.creationData);
    }
    Add(TypeId(kRtDialog), name, lang, w.Take());
  }

  // Reads one control statement into a struct. The keyword selects a class, a default style and
  // the order of the fields, and ex permits the help id and creation data.
  DialogControl Control(bool ex) {
    // The shape says which fields a statement has: a leading text or none, an icon with an
    // optional size, or the general form that spells out its class and style.
    struct Kind {
      const char* keyword;
      uint16_t atom;
      uint32_t style;
      enum { Text, NoText, Icon, Generic } shape;
    };
    static const Kind kKinds[] = {
        {"LTEXT", 0x82, 0x0 | kWsGroup, Kind::Text},
        {"RTEXT", 0x82, 0x2 | kWsGroup, Kind::Text},
        {"CTEXT", 0x82, 0x1 | kWsGroup, Kind::Text},
        {"PUSHBUTTON", 0x80, 0x0 | kWsTabstop, Kind::Text},
        {"DEFPUSHBUTTON", 0x80, 0x1 | kWsTabstop, Kind::Text},
        {"PUSHBOX", 0x80, 0xA | kWsTabstop, Kind::Text},
        {"CHECKBOX", 0x80, 0x2 | kWsTabstop, Kind::Text},
        {"AUTOCHECKBOX", 0x80, 0x3 | kWsTabstop, Kind::Text},
        {"RADIOBUTTON", 0x80, 0x4 | kWsTabstop, Kind::Text},
        {"AUTORADIOBUTTON", 0x80, 0x9 | kWsTabstop, Kind::Text},
        {"STATE3", 0x80, 0x5 | kWsTabstop, Kind::Text},
        {"AUTO3STATE", 0x80, 0x6 | kWsTabstop, Kind::Text},
        {"GROUPBOX", 0x80, 0x7, Kind::Text},
        {"EDITTEXT", 0x81, 0x0 | kWsBorder | kWsTabstop, Kind::NoText},
        {"COMBOBOX", 0x85, 0x1 | kWsTabstop, Kind::NoText},
        {"LISTBOX", 0x83, 0x1 | kWsBorder, Kind::NoText},
        {"SCROLLBAR", 0x84, 0x0, Kind::NoText},
        {"ICON", 0x82, 0x3, Kind::Icon},
        {"CONTROL", 0, 0, Kind::Generic},
    };
    // Still null after the search if the word is not a control keyword, and the cursor has not
    // moved, so the error can quote it.
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
      if (IsWord(k.keyword)) kind = &k;
    if (!kind) {
      if (AtEnd()) Error("expected END");
      Error("unknown control statement '" + Peek().text + "'");
    }
    ++pos_;
    DialogControl c;
    // Bits that every control starts with, whichever keyword is used. A NOT in the script can
    // still clear them.
    const uint32_t base = kWsChild | kWsVisible;
    if (kind->shape == Kind::Generic) {
      c.text = ControlText();
      ExpectComma();
      c.id = Expr();
      ExpectComma();
      c.cls = ControlClass();
      ExpectComma();
      // This form puts the style before the coordinates and gets no class-specific defaults such
      // as a tab stop.
      c.style = Style(base);
      ExpectComma();
      c.x = Coord();
      ExpectComma();
      c.y = Coord();
      ExpectComma();
      c.cx = Coord();
      ExpectComma();
      c.cy = Coord();
      if (AcceptPunct(",")) {
        c.exStyle = Style(0);
        if (ex && AcceptPunct(",")) c.helpId = Expr();
      }
    } else {
      c.cls = ClassAtom(kind->atom);
      if (kind->shape != Kind::NoText) {
        c.text = ControlText();
        ExpectComma();
      } else {
        // Marks the title as an empty string, which is written as one zero word.
        c.text.kind = NameOrOrdinal::Name;  // an empty title
      }
      c.id = Expr();
      ExpectComma();
      c.x = Coord();
      ExpectComma();
      c.y = Coord();
      c.style = base | kind->style;
      // An icon may omit its size, leaving width and height at 0. The other keywords require both.
      if (kind->shape == Kind::Icon) {
        if (AcceptPunct(",")) {
          c.cx = Coord();
          ExpectComma();
          c.cy = Coord();
          if (AcceptPunct(",")) {
            c.style = Style(c.style);
            if (AcceptPunct(",")) c.exStyle = Style(0);
          }
        }
      } else {
        ExpectComma();
        c.cx = Coord();
        ExpectComma();
        c.cy = Coord();
        if (AcceptPunct(",")) {
          // Passes the defaults as the starting value, so the script can add to them or remove
          // from them. A PUSHBUTTON starts at 0x50010000, and NOT 0x00010000 leaves 0x50000000.
          c.style = Style(c.style);
          if (AcceptPunct(",")) {
            c.exStyle = Style(0);
            if (ex && AcceptPunct(",")) c.helpId = Expr();
          }
        }
      }
    }
    if (ex && IsBegin()) c.creationData = RawData();
    // The size goes into a 16-bit field.
    if (c.creationData.size() > 0xFFFF) Error("creation data too long");
    return c;
  }

  // ---- menus
  void MenuOptions(MenuItem& item) {
    static const std::pair<const char*, uint32_t> kOptions[] = {
        {"CHECKED", 0x8},       {"GRAYED", 0x1},      {"INACTIVE", 0x2},
        {"MENUBARBREAK", 0x20}, {"MENUBREAK", 0x40},  {"HELP", 0x4000}};
    for (;;) {
      bool comma = AcceptPunct(",");
      bool found = false;
      for (const auto& [word, flag] : kOptions) {
        if (AcceptWord(word)) {
          item.options |= flag;
          found = true;
        }
      }
      if (!found) {
        if (comma) Error("expected a menu option");
        return;
      }
    }
  }
  // MENUEX fields: each may be left empty between commas.
  bool OptionalField(uint32_t* value) {
    // Returns false only when the comma is missing. The callers chain on that, so a field can be
    // skipped with ",," and keeps its 0, and the first missing comma ends the list.
    if (!AcceptPunct(",")) return false;
    if (StartsExpr()) *value = Expr();
    return true;
  }
  // Reads one level of the menu and calls itself for each popup, so nesting in the script becomes
  // nesting in children.
  void MenuItems(bool ex, std::vector<MenuItem>* items) {
    ExpectBegin();
    while (!AcceptEnd()) {
      MenuItem item;
      if (AcceptWord("MENUITEM")) {
        if (AcceptWord("SEPARATOR")) {
          item.separator = true;
          // MENUEX marks a separator by its type bits. In the plain layout a separator is an entry
          // with no text, id 0 and no option flags.
          if (ex) item.type = 0x800;
        } else {
          item.text = ExpectString().wide;
          if (ex) {
            if (OptionalField(&item.id) && OptionalField(&item.type)) OptionalField(&item.state);
          } else {
            ExpectComma();
            item.id = Expr();
            MenuOptions(item);
          }
        }
      } else if (AcceptWord("POPUP")) {
        item.popup = true;
        item.text = ExpectString().wide;
        if (ex) {
          if (OptionalField(&item.id) && OptionalField(&item.type) && OptionalField(&item.state))
            OptionalField(&item.helpId);
        } else {
          MenuOptions(item);
        }
        MenuItems(ex, &item.children);
      } else {
        Error("expected MENUITEM or POPUP");
      }
      items->push_back(std::move(item));
    }
  }
  // Writes depth first, so a popup's children follow it directly. No counts are stored: 0x80 on
  // the last entry of a level tells the reader to go back up. A popup that is last in its level
  // gets 0x10 | 0x80 = 0x90.
  static void WriteMenu(Writer& w, const std::vector<MenuItem>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
      const MenuItem& m = items[i];
      uint32_t flags = m.options | (m.popup ? 0x10 : 0) | (i + 1 == items.size() ? 0x80 : 0);
      w.Word(flags);
      // A popup has no id field in this layout. Writing one would shift everything after it.
      if (!m.popup) w.Word(m.id & 0xFFFF);
      w.Text(m.text);
      if (m.popup) WriteMenu(w, m.children);
    }
  }
  // The same depth-first walk for MENUEX, where entries begin on 4-byte boundaries and a popup
  // does have an id. Here 0x01 marks a popup and 0x80 the last entry of a level.
  static void WriteMenuEx(Writer& w, const std::vector<MenuItem>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
      const MenuItem& m = items[i];
      w.Align4();
      w.Dword(m.type);
      w.Dword(m.state);
      w.Dword(m.id);
      w.Word((m.popup ? 0x01 : 0) | (i + 1 == items.size() ? 0x80 : 0));
      w.Text(m.text);
      w.Align4();
      if (m.popup) {
        // Present only for popups, between the padded text and the children.
        w.Dword(m.helpId);
        WriteMenuEx(w, m.children);
      }
    }
  }
  void Menu(const ResourceId& name, bool ex) {
    SkipMemoryOptions();
    uint16_t lang = CommonStatements(language_);
    std::vector<MenuItem> items;
    MenuItems(ex, &items);
    Writer w;
    if (ex) {
      w.Word(1);
      // The offset from the end of this field to the first item. The 4 covers the zero DWORD that
      // follows.
      w.Word(4);
      w.Dword(0);
      WriteMenuEx(w, items);
    } else {
      w.Word(0);
      w.Word(0);
      WriteMenu(w, items);
    }
    Add(TypeId(kRtMenu), name, lang, w.Take());
  }

  // ---- accelerators
  void Accelerators(const ResourceId& name) {
    SkipMemoryOptions();
    uint16_t lang = CommonStatements(language_);
    ExpectBegin();
    struct Entry {
      uint16_t flags, key, id;
    };
    std::vector<Entry> entries;
    while (!AcceptEnd()) {
      bool isText = Peek().kind == TokenKind::String;
      std::string text;
      uint32_t key = 0;
      if (isText) {
        text = Next().text;
        // A caret and a letter mean the control character: ^C gives 'C' - 'A' + 1 = 3. A caret
        // alone is an ordinary character and falls to the next case.
        if (text.size() == 2 && text[0] == '^') {
          char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
          if (c < 'A' || c > 'Z') Error("bad control character in accelerator");
          key = static_cast<uint32_t>(c - 'A' + 1);
        } else if (text.size() == 1) {
          key = static_cast<uint8_t>(text[0]);
        } else {
          Error("accelerator text must be one character or ^ and a letter");
        }
      } else {
        key = Expr();
      }
      ExpectComma();
      uint32_t id = Expr();
      uint16_t flags = 0;
      bool ascii = false;
      while (AcceptPunct(",")) {
        if (AcceptWord("VIRTKEY")) flags |= 0x01;
        else if (AcceptWord("ASCII")) ascii = true;
        else if (AcceptWord("NOINVERT")) flags |= 0x02;
        else if (AcceptWord("SHIFT")) flags |= 0x04;
        else if (AcceptWord("CONTROL")) flags |= 0x08;
        else if (AcceptWord("ALT")) flags |= 0x10;
        else Error("expected an accelerator option");
      }
      if (ascii && (flags & 0x01)) Error("accelerator cannot be both ASCII and VIRTKEY");
      // Virtual key codes for letters equal their upper-case characters, so "a" with VIRTKEY
      // becomes 0x41. Without VIRTKEY the case is kept.
      if ((flags & 0x01) && isText) {
        if (text[0] == '^') Error("a VIRTKEY accelerator cannot be a control character");
        key = static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(text[0])));
      }
      entries.push_back({flags, static_cast<uint16_t>(key), Word16(id)});
    }
    Writer w;
    for (size_t i = 0; i < entries.size(); ++i) {
      // Each entry takes four words, 8 bytes, the last word being padding. The 0x80 flag ends the
      // table, which stores no count.
      w.Word(entries[i].flags | (i + 1 == entries.size() ? 0x80 : 0));
      w.Word(entries[i].key);
      w.Word(entries[i].id);
      w.Word(0);
    }
    Add(TypeId(kRtAccelerator), name, lang, w.Take());
  }

  // ---- bitmaps, icons, cursors
  void Bitmap(const ResourceId& name) {
    SkipMemoryOptions();
    uint16_t lang = CommonStatements(language_);
    const Token& fileToken = ExpectString();
    std::vector<uint8_t> file = ReadFileData(fileToken);
    // A .bmp file is a BITMAPFILEHEADER (14 bytes) and the DIB that Windows keeps as the resource.
    if (file.size() < 14 + 12 || file[0] != 'B' || file[1] != 'M') ErrorAt(fileToken, "not a bitmap file");
    // The DIB starts with its own header size, little-endian. The top byte is widened first so
    // that its shift happens in unsigned arithmetic.
    uint32_t headerSize = file[14] | (file[15] << 8) | (file[16] << 16) | (uint32_t(file[17]) << 24);
    if (headerSize < 12 || 14 + headerSize > file.size()) ErrorAt(fileToken, "not a bitmap file");
    Add(TypeId(kRtBitmap), name, lang, std::vector<uint8_t>(file.begin() + 14, file.end()));
  }
  // Both readers are unchecked, so callers must first make sure that the bytes from at onwards
  // exist.
  static uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
  static uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return Le16(b, at) | (Le16(b, at + 2) << 16);
  }
  // Splits one file into several resources: each image is stored under a number of its own, and a
  // group resource with the given name lists those numbers along with size and depth.
  void IconOrCursor(const ResourceId& name, bool cursor) {
    SkipMemoryOptions();
    uint16_t lang = CommonStatements(language_);
    const Token& fileToken = ExpectString();
    std::vector<uint8_t> file = ReadFileData(fileToken);
    const char* what = cursor ? "not a cursor file" : "not an icon file";
    // The file header is three words: 0, then 1 for icons or 2 for cursors, then the number of
    // images.
    if (file.size() < 6 || Le16(file, 0) != 0 || Le16(file, 2) != (cursor ? 2u : 1u)) ErrorAt(fileToken, what);
    uint32_t count = Le16(file, 4);
    // Each directory entry takes 16 bytes. This check makes the entry reads in the loop below stay
    // inside the file.
    if (count == 0 || 6 + 16 * static_cast<size_t>(count) > file.size()) ErrorAt(fileToken, what);
    Writer group;
    group.Word(0);
    group.Word(cursor ? 2 : 1);
    group.Word(count);
    for (uint32_t i = 0; i < count; ++i) {
      size_t e = 6 + 16 * i;
      uint32_t width = file[e], height = file[e + 1], colors = file[e + 2];
      uint32_t planesOrHotX = Le16(file, e + 4), bitsOrHotY = Le16(file, e + 6);
      uint32_t bytes = Le32(file, e + 8), offset = Le32(file, e + 12);
      // Comparing the offset first keeps the subtraction from wrapping. Adding offset and bytes
      // instead could overflow 32 bits and let a bad entry through.
      if (offset > file.size() || bytes > file.size() - offset || bytes < 4) ErrorAt(fileToken, what);
      std::vector<uint8_t> image(file.begin() + offset, file.begin() + offset + bytes);
      // Planes and bit count come from the image's BITMAPINFOHEADER when the directory lacks them.
      uint32_t planes = cursor ? 1 : planesOrHotX, bits = cursor ? 0 : bitsOrHotY;
      // A first DWORD of 40 is the size of a BITMAPINFOHEADER. Images with another header, such as
      // PNG, keep the values set above.
      if (image.size() >= 16 && Le32(image, 0) == 40) {
        // A cursor's directory entry holds the hot spot in these two fields, so its planes and
        // depth have to come from the image.
        if (cursor || planes == 0) planes = Le16(image, 12);
        if (cursor || bits == 0) bits = Le16(image, 14);
      }
      // Counts across the whole script and is shared by icons and cursors, so images from
      // different files do not collide.
      uint16_t imageId = nextImageId_++;
      ResourceId imageName;
      imageName.id = imageId;
      if (cursor) {
        Writer data;
        // A cursor resource begins with its hot spot, which the group entry has no room for.
        data.Word(planesOrHotX);
        data.Word(bitsOrHotY);
        data.Bytes(image);
        Add(TypeId(kRtCursor), imageName, lang, data.Take());
        // The file's directory has one byte per dimension and stores 256 as 0. The cursor group
        // has words, so the real number is written.
        group.Word(width == 0 ? 256 : width);
        group.Word((height == 0 ? 256 : height) * 2);  // the XOR and AND masks
        group.Word(planes);
        group.Word(bits);
        // Includes the 4 bytes of hot spot put in front of the image.
        group.Dword(bytes + 4);
      } else {
        Add(TypeId(kRtIcon), imageName, lang, std::move(image));
        // Icon groups keep the byte-sized fields of the file, so 0 still stands for 256 here.
        group.Byte(static_cast<uint8_t>(width));
        group.Byte(static_cast<uint8_t>(height));
        group.Byte(static_cast<uint8_t>(colors));
        group.Byte(0);
        group.Word(planes);
        group.Word(bits);
        group.Dword(bytes);
      }
      // Takes the place of the file offset, which makes a group entry 14 bytes where the file's
      // entry has 16.
      group.Word(imageId);
    }
    Add(TypeId(cursor ? kRtGroupCursor : kRtGroupIcon), name, lang, group.Take());
  }

  // ---- toolbars (the framework's button layout)
  void Toolbar(const ResourceId& name) {
    SkipMemoryOptions();
    uint32_t width = Expr();
    ExpectComma();
    uint32_t height = Expr();
    uint16_t lang = CommonStatements(language_);
    ExpectBegin();
    std::vector<uint16_t> ids;
    while (!AcceptEnd()) {
      if (AcceptWord("SEPARATOR")) {
        // Id 0 stands for a separator, which also counts as an entry.
        ids.push_back(0);
      } else if (AcceptWord("BUTTON")) {
        ids.push_back(Word16(Expr()));
      } else {
        Error("expected BUTTON or SEPARATOR");
      }
    }
    Writer w;
    w.Word(1);
    w.Word(width);
    w.Word(height);
    w.Word(static_cast<uint32_t>(ids.size()));
    for (uint16_t id : ids) w.Word(id);
    Add(TypeId(kRtToolbar), name, lang, w.Take());
  }

  // ---- version information
  void VersionInfo(const ResourceId& name) {
    // The 13 DWORDs of VS_FIXEDFILEINFO: signature and structure version first, then the fields
    // the statements below fill by index. Those not given stay 0, including the last two.
    uint32_t fixed[13] = {0xFEEF04BD, 0x00010000};
    uint16_t lang = language_;
    for (;;) {
      // Packs up to four 16-bit parts into two DWORDs, with missing parts as 0. "1,2" gives
      // 0x00010002 and 0, and "1,2,3,4" gives 0x00010002 and 0x00030004.
      auto quad = [&](int at) {
        uint32_t v[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
          v[i] = Expr() & 0xFFFF;
          // The comma is tested only between parts, so one after the fourth is left unread.
          if (i < 3 && !AcceptPunct(",")) break;
        }
        fixed[at] = (v[0] << 16) | v[1];
        fixed[at + 1] = (v[2] << 16) | v[3];
      };
      if (AcceptWord("FILEVERSION")) quad(2);
      else if (AcceptWord("PRODUCTVERSION")) quad(4);
      else if (AcceptWord("FILEFLAGSMASK")) fixed[6] = Expr();
      else if (AcceptWord("FILEFLAGS")) fixed[7] = Expr();
      else if (AcceptWord("FILEOS")) fixed[8] = Expr();
      else if (AcceptWord("FILETYPE")) fixed[9] = Expr();
      else if (AcceptWord("FILESUBTYPE")) fixed[10] = Expr();
      else if (AcceptWord("LANGUAGE")) lang = LanguagePair();
      else break;
    }
    VersionNode root;
    root.key = u"VS_VERSION_INFO";
    Writer fixedBytes;
    for (uint32_t v : fixed) fixedBytes.Dword(v);
    root.value = fixedBytes.Take();
    // Thirteen DWORDs make 52. The root's value is binary, so this length is in bytes.
    root.valueLength = static_cast<uint16_t>(root.value.size());
    VersionBlock(&root.children);
    Writer w;
    WriteVersion(w, root);
    Add(TypeId(kRtVersion), name, lang, w.Take());
  }
  // Reads one BEGIN to END level and recurses for each BLOCK, while VALUE nodes are leaves.
  void VersionBlock(std::vector<VersionNode>* children) {
    ExpectBegin();
    while (!AcceptEnd()) {
      VersionNode node;
      if (AcceptWord("BLOCK")) {
        node.block = true;
        node.text = true;
        node.key = ExpectString().wide;
        VersionBlock(&node.children);
      } else if (AcceptWord("VALUE")) {
        node.key = ExpectString().wide;
        Writer v;
        bool first = true;
        while (AcceptPunct(",")) {
          if (Peek().kind == TokenKind::String) {
            std::u16string s = Next().wide;
            // Each string keeps its terminator, and the length counts it: "abc" adds 4 units to
            // valueLength but 8 bytes to the value.
            v.Text(s);
            node.text = true;
            node.valueLength = static_cast<uint16_t>(node.valueLength + s.size() + 1);
          } else {
            lastLong_ = false;
            uint32_t n = Expr();
            if (lastLong_) v.Dword(n);
            else v.Word(n & 0xFFFF);
          }
          first = false;
        }
        (void)first;
        node.value = v.Take();
        // A value of numbers only is measured in bytes: 0x409, 1200 makes two words and a length
        // of 4.
        if (!node.text) node.valueLength = static_cast<uint16_t>(node.value.size());
      } else {
        Error("expected BLOCK or VALUE");
      }
      children->push_back(std::move(node));
    }
  }
  static void WriteVersion(Writer& w, const VersionNode& node) {
    w.Align4();
    // Taken after the alignment, so padding in front of a node counts toward its parent's length
    // and not its own.
    size_t start = w.Size();
    w.Word(0);  // wLength, patched below
    w.Word(node.valueLength);
    w.Word(node.text ? 1 : 0);
    w.Text(node.key);
    // The value must start on a 4-byte boundary. The root has 6 bytes of header and 32 of key, so
    // 38 is padded to 40.
    w.Align4();
    w.Bytes(node.value);
    for (const VersionNode& child : node.children) WriteVersion(w, child);
    // Done after the children, because a node's length covers its whole subtree. A reader skips a
    // node by this length.
    w.PatchWord(start, static_cast<uint32_t>(w.Size() - start));
  }

  std::vector<Token> t_;
  size_t pos_ = 0;
  // Not owned, and used for every file lookup, so the Preprocessor must outlive the Parser.
  Preprocessor& pp_;
  uint16_t language_;
  // Set by Unary when a number has an L suffix. RawData and VersionBlock clear it before an
  // expression and use it to choose between WORD and DWORD.
  bool lastLong_ = false;
  uint16_t nextImageId_ = 1;
  // Language, then string id, then text. Being ordered maps, they also give the blocks a fixed
  // order.
  std::map<uint16_t, std::map<uint16_t, std::u16string>> strings_;
  std::vector<Resource> out_;

 public:
  // Files read for resource data, public so that Compile can add them to the dependencies after
  // Run.
  std::vector<fs::path> files_;
};

// Does the work shared by both entry points, with run supplying the script's tokens from a file or
// from memory. Only ScriptError is turned into a result, and other exceptions pass to the caller.
CompileResult Compile(const std::function<void(Preprocessor&, std::vector<Token>*)>& run,
                      const Options& options) {
  CompileResult result;
  try {
    Preprocessor pp(options);
    // The header is run for its effect on pp alone. Its tokens are kept apart so that they do not
    // reach the parser as part of the script.
    std::vector<Token> ignored;
    fs::path styles = pp.FindFile("winuser_styles.h", fs::path());
    if (styles.empty()) {
      result.error = "winuser_styles.h not found in the include folders";
      return result;
    }
    pp.RunFile(styles, &ignored);
    std::vector<Token> tokens;
    run(pp, &tokens);
    Parser parser(std::move(tokens), pp, options);
    result.resources = parser.Run();
    result.dependencies = pp.Dependencies();
    // Must follow Run, which fills files_ while it reads resource data.
    result.dependencies.insert(result.dependencies.end(), parser.files_.begin(), parser.files_.end());
    // Reached only when nothing has thrown, so a script that fails partway delivers no resources.
    result.ok = true;
  } catch (const ScriptError& e) {
    result.error = e.file + ":" + std::to_string(e.line) + ": error: " + e.message;
  }
  return result;
}

}  // namespace

// Names sort before numbers, the order a Windows resource directory needs. Names compare by UTF-16
// unit and numbers by value.
bool ResourceId::operator<(const ResourceId& o) const {
  if (isName != o.isName) return isName;
  return isName ? name < o.name : id < o.id;
}

CompileResult CompileFile(const fs::path& script, const Options& options) {
  return Compile([&](Preprocessor& pp, std::vector<Token>* out) { pp.RunFile(script, out); }, options);
}

CompileResult CompileText(const std::string& text, const std::string& name, const Options& options) {
  return Compile(
      [&](Preprocessor& pp, std::vector<Token>* out) {
        // The name need not exist on disk, but its parent folder is passed along as the script's
        // location.
        pp.RunText(text, name, fs::path(name).parent_path(), out, false);
      },
      options);
}

}  // namespace rc

/*
 * Turns a resource script into one flat run of tokens, obeying C-style directives on the way. A
 * file's text is cut into logical lines; a line starting with '#' goes to the directive handler,
 * and the rest is lexed, macro-expanded and appended to the caller's list. An included file takes
 * the same path recursively at the point of its #include, so macros, the stack of open
 * conditionals, the block comment flag and the code page are shared state that depends on reading
 * order. Errors are thrown as ScriptError with file and line, which ends the run.
 */
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "rc/rc_tokens.h"

namespace rc {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& file, int line, const std::string& message) {
  throw ScriptError{file, line, message};
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Headers of the Windows SDK that scripts include for the constants winuser_styles.h provides.
bool IsSystemHeader(const std::string& name) {
  // Entries must be lower case, because the name looked up is lowered before the comparison.
  static const char* const kNames[] = {
      "windows.h", "winres.h", "afxres.h", "winresrc.h", "winuser.h", "winuser.rh", "commctrl.h",
      "winver.h",  "dlgs.h",   "richedit.h", "winnt.h",  "winnt.rh",   "prsht.h",    "afxres.rh",
      "ntverp.h",  "common.ver", "windef.h", "winbase.h", "shellapi.h", "winnls.h",  "ddeml.h"};
  // Only the last path component counts, so "sdk/WinUser.h" matches "winuser.h". Backslashes must
  // already be slashes here, which the #include handling sees to.
  std::string lower = Lower(fs::path(name).filename().string());
  for (const char* n : kNames)
    if (lower == n) return true;
  return false;
}

// The cast matters: the <cctype> functions are undefined for negative values, which a plain char
// above 0x7F can be.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Gives -1 for anything that is no hex digit, so callers use ">= 0" as the digit test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 65001 is Windows' number for UTF-8; other numbers become names such as "CP1252".
std::string IconvName(unsigned codePage) {
  if (codePage == 65001) return "UTF-8";
  return "CP" + std::to_string(codePage);
}

}  // namespace

// Returns false when iconv does not know the code page or the bytes are not valid in it; out is
// then left empty, since it is cleared first and filled only after a successful conversion.
bool CodePageToUtf16(const std::string& bytes, unsigned codePage, std::u16string* out) {
  out->clear();
  if (bytes.empty()) return true;
  // Seven-bit text is widened unit for unit and needs no converter.
  bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) {
    for (char c : bytes) out->push_back(static_cast<char16_t>(c));
    return true;
  }
  // The byte order is named explicitly because plain "UTF-16" may put a byte order mark in front
  // of the text.
  iconv_t cd = iconv_open("UTF-16LE", IconvName(codePage).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = bytes;
  // Four output bytes for each input byte, plus a little slack: 10 bytes of input get a 48-byte
  // buffer. Running out of room would show up as a failed conversion, not as an overrun.
  std::vector<char> buf(bytes.size() * 4 + 8);
  char* inPtr = in.data();
  size_t inLeft = in.size();
  char* outPtr = buf.data();
  size_t outLeft = buf.size();
  size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  // iconv reports a multibyte character cut off at the end as an error too, so a partial character
  // fails the whole string.
  if (r == static_cast<size_t>(-1)) return false;
  size_t n = (buf.size() - outLeft) / 2;
  // Units are put together low byte first, independent of the host's byte order: bytes AC 20 give
  // 0x20AC.
  for (size_t i = 0; i < n; ++i)
    out->push_back(static_cast<char16_t>(static_cast<uint8_t>(buf[2 * i]) |
                                         (static_cast<uint8_t>(buf[2 * i + 1]) << 8)));
  return true;
}

Preprocessor::Preprocessor(const Options& options) : options_(options) {
  auto definedName = std::make_shared<const std::string>("<command line>");
  auto predefine = [&](const std::string& name, const std::string& value) {
    Macro m;
    // With an empty value the macro still counts as defined for #ifdef but expands to nothing.
    if (!value.empty()) m.body = Lex(value, 0, definedName);
    macros_[name] = std::move(m);
  };
  predefine("RC_INVOKED", "1");
  predefine("_WIN32", "1");
  predefine("_WIN64", "1");
  // Comes after the built-in symbols, so a definition from the options replaces a built-in one of
  // the same name.
  for (const auto& [name, value] : options.defines) predefine(name, value);
}

// Looking at the innermost conditional is enough, because each entry is set active only if its
// surroundings were active when it was opened.
bool Preprocessor::Active() const { return conditionals_.empty() || conditionals_.back().active; }

// Tries dir first, unless it is empty, then the include directories in their order; the first hit
// wins. An empty path means not found. An absolute name is checked as it stands and never searched
// for.
fs::path Preprocessor::FindFile(const std::string& name, const fs::path& dir) const {
  fs::path p(name);
  // The error_code overload of exists does not throw, so a directory that cannot be examined
  // counts as a miss.
  std::error_code ec;
  if (p.is_absolute()) return fs::exists(p, ec) ? p : fs::path();
  std::vector<fs::path> dirs;
  if (!dir.empty()) dirs.push_back(dir);
  dirs.insert(dirs.end(), options_.includeDirs.begin(), options_.includeDirs.end());
  for (const fs::path& d : dirs) {
    if (fs::exists(d / p, ec)) return d / p;
  }
  return {};
}

void Preprocessor::RunFile(const fs::path& path, std::vector<Token>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path.string(), 0, "cannot open " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  // Recorded on each read, so a file included twice is listed twice.
  deps_.push_back(path);
  std::string ext = Lower(path.extension().string());
  // Headers and C sources are read for their directives alone; their other text yields no tokens.
  // The extension is lowered first, so "RESOURCE.H" is treated the same way.
  bool headerOnly = ext == ".h" || ext == ".hpp" || ext == ".c" || ext == ".cpp";
  RunText(s.str(), path.string(), path.parent_path(), out, headerOnly);
}

void Preprocessor::RunText(const std::string& text, const std::string& name, const fs::path& dir,
                           std::vector<Token>* out, bool headerOnly) {
  auto file = std::make_shared<const std::string>(name);
  // Conditionals already open belong to the including files. The count is compared at the end, so
  // an #if must be closed in the file that opened it.
  size_t depth = conditionals_.size();
  bool savedComment = inComment_;
  // Each text starts outside any comment, and the includer's state is put back afterwards.
  inComment_ = false;
  unsigned savedCodePage = codePage_;
  size_t pos = 0;
  int lineNo = 0;
  while (pos < text.size()) {
    // A logical line: physical lines joined where one ends in a backslash.
    std::string line;
    int firstLine = lineNo + 1;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string part = text.substr(pos, end - pos);
      // Without a final newline this steps one past the end of the text, which the loop conditions
      // treat as finished.
      pos = end + 1;
      ++lineNo;
      // The carriage return must go before the backslash test, or continued lines in files with
      // CRLF endings would not join.
      if (!part.empty() && part.back() == '\r') part.pop_back();
      if (!part.empty() && part.back() == '\\' && !inComment_) {
        part.pop_back();
        line += part;
        continue;
      }
      line += part;
      break;
    }
    Line(line, firstLine, file, dir, out, headerOnly);
  }
  if (conditionals_.size() != depth) Fail(name, lineNo, "#if without #endif");
  inComment_ = savedComment;
  // A code page pragma of an included header does not leak into the script that includes it.
  if (headerOnly) codePage_ = savedCodePage;
}

void Preprocessor::Line(const std::string& line, int lineNo,
                        const std::shared_ptr<const std::string>& file, const fs::path& dir,
                        std::vector<Token>* out, bool headerOnly) {
  // Inside a block comment a leading '#' is plain comment text, not a directive.
  if (!inComment_) {
    size_t i = line.find_first_not_of(" \t\f\v");
    if (i != std::string::npos && line[i] == '#') {
      Directive(line.substr(i + 1), lineNo, file, dir, out);
      return;
    }
  }
  if (!Active() || headerOnly) {
    // Dropped text is still scanned, because a block comment opened in it may run over several
    // lines and hide an #endif or other directive.
    SkipLine(line);
    return;
  }
  Expand(Lex(line, lineNo, file), out, 0);
}

// Follows comments only and produces nothing, so skipped text may hold characters that Lex would
// reject.
void Preprocessor::SkipLine(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (inComment_) {
      size_t end = line.find("*/", i);
      if (end == std::string::npos) return;
      inComment_ = false;
      // end is at the '*', so end + 1 is the '/', and the loop's own increment steps past it.
      i = end + 1;
      continue;
    }
    if (line.compare(i, 2, "//") == 0) return;
    if (line.compare(i, 2, "/*") == 0) {
      inComment_ = true;
      ++i;
      continue;
    }
    if (line[i] == '"' || line[i] == '\'') {
      size_t end = line.find(line[i], i + 1);
      if (end == std::string::npos) return;
      i = end;
    }
  }
}

std::vector<Token> Preprocessor::Lex(const std::string& text, int lineNo,
                                     const std::shared_ptr<const std::string>& file) {
  std::vector<Token> tokens;
  size_t i = 0;
  auto make = [&](TokenKind kind) {
    Token t;
    t.kind = kind;
    t.file = file;
    t.line = lineNo;
    return t;
  };
  while (i < text.size()) {
    if (inComment_) {
      size_t end = text.find("*/", i);
      if (end == std::string::npos) return tokens;
      i = end + 2;
      inComment_ = false;
      continue;
    }
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') break;
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      inComment_ = true;
      i += 2;
      continue;
    }
    // The prefix counts only when the quote follows directly; otherwise the letter begins an
    // ordinary identifier.
    bool wide = (c == 'L' || c == 'l') && i + 1 < text.size() && text[i + 1] == '"';
    if (c == '"' || wide) {
      Token t = make(TokenKind::String);
      t.wideLiteral = wide;
      i += wide ? 2 : 1;
      std::string raw;        // bytes in the code page not yet converted
      std::u16string units;   // wide literal: text so far
      // Converts the bytes gathered so far and appends them to a wide literal. Narrow literals are
      // converted in one go at the end, so nothing happens for them here.
      auto flush = [&]() {
        if (!wide) return;
        std::u16string part;
        if (!CodePageToUtf16(raw, codePage_, &part))
          Fail(*file, lineNo, "text is not valid in code page " + std::to_string(codePage_));
        units += part;
        raw.clear();
      };
      bool closed = false;
      while (i < text.size()) {
        char d = text[i];
        if (d == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {  // "" stands for one quote
            raw += '"';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        if (d == '\\' && i + 1 < text.size()) {
          char e = text[i + 1];
          // Steps past the backslash and the letter at once, so the digit loops below start at the
          // first character after the escape letter.
          i += 2;
          uint32_t v = 0;
          bool isUnit = false;  // a value that is a code unit rather than a byte of text
          switch (e) {
            case 'n': v = '\n'; break;
            case 'r': v = '\r'; break;
            case 't': v = '\t'; break;
            case 'a': v = 0x08; break;  // rc reads \a as a backspace-like control code
            case 'b': v = '\b'; break;
            case 'f': v = '\f'; break;
            case 'v': v = '\v'; break;
            case '\\': v = '\\'; break;
            case '"': v = '"'; break;
            case '\'': v = '\''; break;
            case 'x':
            case 'X': {
              // A wide literal takes up to four hex digits, a narrow one two: "\x416" is the byte
              // 0x41 followed by the character 6.
              int digits = 0, maxDigits = wide ? 4 : 2;
              while (i < text.size() && digits < maxDigits && HexValue(text[i]) >= 0) {
                v = v * 16 + HexValue(text[i++]);
                ++digits;
              }
              isUnit = true;
              break;
            }
            default:
              if (e >= '0' && e <= '7') {
                v = e - '0';
                // The first digit is already in v, so it counts towards the limit. For "\101" v
                // goes 1, 8, 65, which is 'A'.
                int digits = 1;
                while (i < text.size() && digits < (wide ? 6 : 3) && text[i] >= '0' && text[i] <= '7') {
                  v = v * 8 + (text[i++] - '0');
                  ++digits;
                }
                isUnit = true;
              } else {  // an unknown escape keeps the backslash, as rc does
                raw += '\\';
                raw += e;
                continue;
              }
          }
          // A numeric escape in a wide literal is a finished UTF-16 unit and must not pass through
          // the code page. Flushing first keeps it behind the text that precedes it.
          if (wide && isUnit) {
            flush();
            units += static_cast<char16_t>(v);
          } else {
            raw += static_cast<char>(v);
          }
          continue;
        }
        raw += d;
        ++i;
      }
      if (!closed) Fail(*file, lineNo, "unterminated string");
      if (wide) {
        flush();
        t.wide = units;
        // For a wide literal the byte form is its UTF-16 units, low byte first: L"A" gives the
        // bytes 41 00.
        for (char16_t u : units) {
          t.text += static_cast<char>(u & 0xFF);
          t.text += static_cast<char>(u >> 8);
        }
      } else {
        // A narrow literal keeps its bytes and also gets a UTF-16 form, so bytes written as
        // numeric escapes must be valid in the code page as well.
        t.text = raw;
        if (!CodePageToUtf16(raw, codePage_, &t.wide))
          Fail(*file, lineNo, "text is not valid in code page " + std::to_string(codePage_));
      }
      tokens.push_back(std::move(t));
      continue;
    }
    if (IsIdentStart(c)) {
      Token t = make(TokenKind::Identifier);
      size_t start = i;
      while (i < text.size() && IsIdentChar(text[i])) ++i;
      t.text = text.substr(start, i - start);
      tokens.push_back(std::move(t));
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      Token t = make(TokenKind::Number);
      size_t start = i;
      uint64_t v = 0;
      if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        i += 2;
        // At least one digit has to follow the 0x.
        if (i >= text.size() || HexValue(text[i]) < 0) Fail(*file, lineNo, "bad number");
        while (i < text.size() && HexValue(text[i]) >= 0) v = v * 16 + HexValue(text[i++]);
      } else {
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
          v = v * 10 + (text[i++] - '0');
      }
      // Suffix letters may come in any mix; only an L is remembered, a U is just passed over.
      while (i < text.size() && (text[i] == 'L' || text[i] == 'l' || text[i] == 'U' || text[i] == 'u')) {
        if (text[i] == 'L' || text[i] == 'l') t.longSuffix = true;
        ++i;
      }
      // Text such as 12ab is refused rather than split into a number and a name.
      if (i < text.size() && IsIdentChar(text[i])) Fail(*file, lineNo, "bad number");
      // Only the low 32 bits are kept, so 4294967297 becomes 1.
      t.value = static_cast<uint32_t>(v);
      t.text = text.substr(start, i - start);
      tokens.push_back(std::move(t));
      continue;
    }
    // Tried before the single characters, or "<<" would come out as two "<" tokens.
    static const char* const kTwo[] = {"&&", "||", "==", "!=", "<=", ">=", "<<", ">>"};
    bool matched = false;
    for (const char* two : kTwo) {
      if (text.compare(i, 2, two) == 0) {
        Token t = make(TokenKind::Punct);
        t.text = two;
        tokens.push_back(std::move(t));
        i += 2;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (std::strchr(",|&()+-~!*/%<>={}^?:#", c)) {
      Token t = make(TokenKind::Punct);
      t.text = std::string(1, c);
      tokens.push_back(std::move(t));
      ++i;
      continue;
    }
    // A character such as ';' or '.' ends up here. For the body of a #define the throw is caught
    // in Directive, so C declarations in headers do no harm.
    Fail(*file, lineNo, std::string("unexpected character '") + c + "'");
  }
  return tokens;
}

// Appends the tokens to out, replacing each macro name with its body and expanding that body in
// turn.
void Preprocessor::Expand(const std::vector<Token>& in, std::vector<Token>* out, int depth) const {
  // Stops macros that name each other in a circle, such as A as B and B as A, which the
  // self-reference test below does not see.
  if (depth > 64) {
    Fail(in.empty() ? std::string() : *in[0].file, in.empty() ? 0 : in[0].line,
         "macro expansion too deep");
  }
  for (const Token& t : in) {
    if (t.kind == TokenKind::Identifier) {
      auto it = macros_.find(t.text);
      if (it != macros_.end()) {
        // Such a macro may be defined freely; it is an error only once script text uses it.
        if (it->second.functionLike)
          Fail(*t.file, t.line, "function-like macro '" + t.text + "' is not supported here");
        // Works on a copy whose tokens take the place of use, so later errors point at the line
        // that used the macro and not at its definition.
        std::vector<Token> body = it->second.body;
        for (Token& b : body) {
          b.file = t.file;
          b.line = t.line;
        }
        // A macro naming itself stays as it is (C's rule against endless expansion).
        std::vector<Token> expanded;
        bool self = false;
        for (const Token& b : body)
          if (b.kind == TokenKind::Identifier && b.text == t.text) self = true;
        // The whole body goes out unexpanded in this case, so other macros named in it stay as
        // names too.
        if (self) {
          out->insert(out->end(), body.begin(), body.end());
        } else {
          Expand(body, out, depth + 1);
        }
        continue;
      }
    }
    out->push_back(t);
  }
}

namespace {

// #if expressions: C's operators over 64-bit integers; names left after expansion are 0.
class ConditionParser {
 public:
  // The token list is held by reference and must outlive the parser.
  ConditionParser(const std::vector<Token>& t, std::string file, int line)
      : t_(t), file_(std::move(file)), line_(line) {}
  // Every token must be used up; "1 2" parses the 1 and then fails on what is left.
  int64_t Parse() {
    int64_t v = Ternary();
    if (pos_ != t_.size()) Fail(file_, line_, "bad #if expression");
    return v;
  }

 private:
  bool Is(const char* p) const {
    return pos_ < t_.size() && t_[pos_].kind == TokenKind::Punct && t_[pos_].text == p;
  }
  int64_t Ternary() {
    int64_t c = Binary(0);
    if (Is("?")) {
      ++pos_;
      // Both branches recurse into Ternary, which makes chained conditionals group to the right: a
      // ? b : c ? d : e reads as a ? b : (c ? d : e).
      int64_t a = Ternary();
      if (!Is(":")) Fail(file_, line_, "bad #if expression");
      ++pos_;
      int64_t b = Ternary();
      return c ? a : b;
    }
    return c;
  }
  // A higher number binds tighter. The -1 for other tokens, such as ")" or "?", ends the loop in
  // Binary and leaves the token to the caller.
  static int Precedence(const std::string& op) {
    static const std::pair<const char*, int> kOps[] = {
        {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5},  {"==", 6}, {"!=", 6},
        {"<", 7},  {">", 7},  {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9},
        {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10}};
    for (const auto& [o, p] : kOps)
      if (op == o) return p;
    return -1;
  }
  // Precedence climbing: takes one operand, then each operator that binds at least as tightly as
  // minPrec.
  int64_t Binary(int minPrec) {
    int64_t lhs = Unary();
    while (pos_ < t_.size() && t_[pos_].kind == TokenKind::Punct) {
      std::string op = t_[pos_].text;
      int p = Precedence(op);
      if (p < 0 || p <= minPrec - 1 || p < minPrec) break;
      ++pos_;
      // Asking for p + 1 makes equal operators group to the left: in 10 - 4 - 3 the right side is
      // just 4, giving 6 and then 3. In 1 + 2 * 3 the right side is parsed at level 10 and takes 2
      // * 3 whole, giving 7.
      int64_t rhs = Binary(p + 1);
      if (op == "||") lhs = lhs || rhs;
      else if (op == "&&") lhs = lhs && rhs;
      else if (op == "|") lhs |= rhs;
      else if (op == "^") lhs ^= rhs;
      else if (op == "&") lhs &= rhs;
      else if (op == "==") lhs = lhs == rhs;
      else if (op == "!=") lhs = lhs != rhs;
      else if (op == "<") lhs = lhs < rhs;
      else if (op == ">") lhs = lhs > rhs;
      else if (op == "<=") lhs = lhs <= rhs;
      else if (op == ">=") lhs = lhs >= rhs;
      else if (op == "<<") lhs = (rhs >= 0 && rhs < 64) ? lhs << rhs : 0;
      else if (op == ">>") lhs = (rhs >= 0 && rhs < 64) ? lhs >> rhs : 0;
      else if (op == "+") lhs += rhs;
      else if (op == "-") lhs -= rhs;
      else if (op == "*") lhs *= rhs;
      else {
        // Only "/" and "%" are left at this point, and both need a divisor other than zero.
        if (rhs == 0) Fail(file_, line_, "division by zero in #if");
        lhs = op == "/" ? lhs / rhs : lhs % rhs;
      }
    }
    return lhs;
  }
  int64_t Unary() {
    // Reached when an operand is missing, as in an empty #if or after a trailing operator.
    if (pos_ >= t_.size()) Fail(file_, line_, "bad #if expression");
    const Token& t = t_[pos_];
    if (t.kind == TokenKind::Punct) {
      if (t.text == "!") { ++pos_; return !Unary(); }
      if (t.text == "-") { ++pos_; return -Unary(); }
      if (t.text == "+") { ++pos_; return Unary(); }
      if (t.text == "~") { ++pos_; return ~Unary(); }
      if (t.text == "(") {
        ++pos_;
        int64_t v = Ternary();
        if (!Is(")")) Fail(file_, line_, "missing ')' in #if");
        ++pos_;
        return v;
      }
      Fail(file_, line_, "bad #if expression");
    }
    ++pos_;
    if (t.kind == TokenKind::Number) return t.value;
    if (t.kind == TokenKind::Identifier) return 0;
    Fail(file_, line_, "bad #if expression");
  }
  const std::vector<Token>& t_;
  std::string file_;
  int line_;
  size_t pos_ = 0;
};

}  // namespace

int64_t Preprocessor::EvalCondition(std::vector<Token> tokens, const std::string& file, int line) {
  // "defined X" and "defined(X)" are answered before macros expand.
  std::vector<Token> resolved;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == TokenKind::Identifier && tokens[i].text == "defined") {
      size_t j = i + 1;
      bool paren = j < tokens.size() && tokens[j].kind == TokenKind::Punct && tokens[j].text == "(";
      if (paren) ++j;
      if (j >= tokens.size() || tokens[j].kind != TokenKind::Identifier)
        Fail(file, line, "bad use of defined");
      // The copy keeps its file and line and turns into the number 1 or 0. Were the name left in
      // place, expansion would replace it and the question could no longer be answered.
      Token n = tokens[j];
      n.kind = TokenKind::Number;
      n.value = macros_.count(tokens[j].text) ? 1 : 0;
      resolved.push_back(n);
      if (paren) {
        ++j;
        if (j >= tokens.size() || tokens[j].text != ")") Fail(file, line, "bad use of defined");
      }
      i = j;
      continue;
    }
    resolved.push_back(tokens[i]);
  }
  std::vector<Token> expanded;
  for (Token& t : resolved) {
    if (t.kind == TokenKind::Identifier) {
      auto it = macros_.find(t.text);
      if (it != macros_.end() && it->second.functionLike) {
        // A function-like macro call in a condition counts as 0 with its arguments.
        t.kind = TokenKind::Number;
        t.value = 0;
      }
    }
  }
  Expand(resolved, &expanded, 0);
  for (const Token& t : expanded)
    if (t.kind == TokenKind::String) Fail(file, line, "string in #if expression");
  return ConditionParser(expanded, file, line).Parse();
}

void Preprocessor::Directive(const std::string& rest, int lineNo,
                             const std::shared_ptr<const std::string>& file, const fs::path& dir,
                             std::vector<Token>* out) {
  size_t i = rest.find_first_not_of(" \t");
  if (i == std::string::npos) return;  // a lone '#'
  size_t e = i;
  while (e < rest.size() && IsIdentChar(rest[e])) ++e;
  std::string name = rest.substr(i, e - i);
  std::string args = rest.substr(e);
  const std::string& f = *file;

  // Conditionals are handled before the test for skipped text further down, since nesting has to
  // be followed inside skipped parts as well.
  if (name == "ifdef" || name == "ifndef" || name == "if") {
    bool parent = Active();
    bool value = false;
    // Within skipped text the condition is neither lexed nor evaluated, so a malformed one there
    // raises no error.
    if (parent) {
      std::vector<Token> t = Lex(args, lineNo, file);
      if (name == "if") {
        value = EvalCondition(t, f, lineNo) != 0;
      } else {
        if (t.empty() || t[0].kind != TokenKind::Identifier) Fail(f, lineNo, "#" + name + " needs a name");
        value = macros_.count(t[0].text) != 0;
        if (name == "ifndef") value = !value;
      }
    }
    // Pushed even in skipped text, so that its #endif closes this entry and not an outer one.
    conditionals_.push_back({parent && value, parent && value, parent});
    return;
  }
  if (name == "elif") {
    if (conditionals_.empty()) Fail(f, lineNo, "#elif without #if");
    Conditional& c = conditionals_.back();
    // Evaluated only while no earlier branch was chosen: with #if 0, #elif 1, #elif 1, the first
    // #elif is active and the second is passed over unevaluated.
    if (c.parentActive && !c.taken) {
      c.active = EvalCondition(Lex(args, lineNo, file), f, lineNo) != 0;
      c.taken = c.active;
    } else {
      c.active = false;
    }
    return;
  }
  if (name == "else") {
    if (conditionals_.empty()) Fail(f, lineNo, "#else without #if");
    Conditional& c = conditionals_.back();
    // Active only if the surroundings are and no branch before it was chosen.
    c.active = c.parentActive && !c.taken;
    c.taken = true;
    return;
  }
  if (name == "endif") {
    if (conditionals_.empty()) Fail(f, lineNo, "#endif without #if");
    conditionals_.pop_back();
    return;
  }
  // The directives below change macros, read files or raise errors, so they take effect in active
  // text only.
  if (!Active()) return;

  if (name == "define") {
    size_t s = args.find_first_not_of(" \t");
    if (s == std::string::npos || !IsIdentStart(args[s])) Fail(f, lineNo, "#define needs a name");
    size_t ne = s;
    while (ne < args.size() && IsIdentChar(args[ne])) ++ne;
    std::string macroName = args.substr(s, ne - s);
    Macro m;
    std::string body = args.substr(ne);
    // The bracket must touch the name. "#define A (1)" has a space there and stays an ordinary
    // macro with the body (1). The parameter list itself is dropped.
    if (!body.empty() && body[0] == '(') {
      m.functionLike = true;
      size_t close = body.find(')');
      body = close == std::string::npos ? std::string() : body.substr(close + 1);
    }
    try {
      m.body = Lex(body, lineNo, file);
    } catch (const ScriptError&) {
      // C that is no resource expression (a declaration, token pasting): unusable in a script.
      m.functionLike = true;
      m.body.clear();
    }
    // A later definition silently replaces an earlier one.
    macros_[macroName] = std::move(m);
    return;
  }
  if (name == "undef") {
    std::vector<Token> t = Lex(args, lineNo, file);
    if (!t.empty()) macros_.erase(t[0].text);
    return;
  }
  if (name == "include") {
    size_t s = args.find_first_not_of(" \t");
    if (s == std::string::npos) Fail(f, lineNo, "#include needs a file name");
    char open = args[s];
    char close = open == '<' ? '>' : '"';
    if (open != '<' && open != '"') Fail(f, lineNo, "#include needs a file name");
    size_t end = args.find(close, s + 1);
    if (end == std::string::npos) Fail(f, lineNo, "#include needs a file name");
    std::string target = args.substr(s + 1, end - s - 1);
    // Has to come before the system header test, which splits the path at slashes.
    for (char& c : target)
      if (c == '\\') c = '/';
    // The SDK's headers are C; their constants come from winuser_styles.h, read beforehand.
    if (IsSystemHeader(target)) return;
    // The including file's own directory is searched for the quoted form only.
    fs::path found = FindFile(target, open == '"' ? dir : fs::path());
    if (found.empty()) {
      // A missing header in angle brackets is skipped without a word, while a missing quoted one
      // is an error.
      if (open == '<') return;
      Fail(f, lineNo, "cannot open include file '" + target + "'");
    }
    // Ends a file that includes itself without a guard, which would otherwise recurse without end.
    if (++includeDepth_ > 32) Fail(f, lineNo, "#include nested too deeply");
    RunFile(found, out);
    --includeDepth_;
    return;
  }
  if (name == "pragma") {
    std::vector<Token> t = Lex(args, lineNo, file);
    if (!t.empty() && t[0].kind == TokenKind::Identifier && t[0].text == "code_page") {
      if (t.size() < 4 || t[1].text != "(" || t[3].text != ")")
        Fail(f, lineNo, "bad #pragma code_page");
      if (t[2].kind == TokenKind::Identifier && t[2].text == "DEFAULT") {
        codePage_ = 1252;
      } else if (t[2].kind == TokenKind::Number) {
        std::u16string probe;
        if (!CodePageToUtf16("A", t[2].value, &probe))
          Fail(f, lineNo, "unknown code page " + std::to_string(t[2].value));
        codePage_ = t[2].value;
      } else {
        Fail(f, lineNo, "bad #pragma code_page");
      }
    }
    return;
  }
  // args still begins with the space after the directive's name, so the message reads as it was
  // written in the script.
  if (name == "error") Fail(f, lineNo, "#error" + args);
  // #line, #warning and anything else a header may carry are of no consequence to resources.
}

}  // namespace rc

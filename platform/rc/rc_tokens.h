// Tokens of a preprocessed resource script and the preprocessor that makes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rc/rc_compiler.h"

namespace rc {

enum class TokenKind { Identifier, Number, String, Punct, End };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;     // identifier or punctuator spelling; for strings the bytes in the code page
  std::u16string wide;  // strings: the text as UTF-16
  bool wideLiteral = false;  // L"..."
  uint32_t value = 0;        // numbers
  bool longSuffix = false;   // 12L: a DWORD in raw data
  std::shared_ptr<const std::string> file;
  int line = 0;
};

// Raised for a script error; the compiler turns it into "file:line: error: message".
struct ScriptError {
  std::string file;
  int line;
  std::string message;
};

struct Macro {
  bool functionLike = false;
  std::vector<Token> body;
};

class Preprocessor {
 public:
  explicit Preprocessor(const Options& options);
  // Preprocesses a file (or text standing for it) into tokens appended to `out`.
  void RunFile(const std::filesystem::path& path, std::vector<Token>* out);
  void RunText(const std::string& text, const std::string& name, const std::filesystem::path& dir,
               std::vector<Token>* out, bool headerOnly);
  // Looks a file up as the script names it: beside the current file, then the include folders.
  std::filesystem::path FindFile(const std::string& name, const std::filesystem::path& dir) const;
  const std::vector<std::filesystem::path>& Dependencies() const { return deps_; }
  const std::map<std::string, Macro>& Macros() const { return macros_; }

 private:
  struct Conditional {
    bool active;      // this branch is taken
    bool taken;       // some branch of the group was taken
    bool parentActive;
  };
  void Line(const std::string& line, int lineNo, const std::shared_ptr<const std::string>& file,
            const std::filesystem::path& dir, std::vector<Token>* out, bool headerOnly);
  void Directive(const std::string& rest, int lineNo, const std::shared_ptr<const std::string>& file,
                 const std::filesystem::path& dir, std::vector<Token>* out);
  std::vector<Token> Lex(const std::string& text, int lineNo,
                         const std::shared_ptr<const std::string>& file);
  // Follows block comments through a line that is not compiled (skipped or C code of a header).
  void SkipLine(const std::string& line);
  void Expand(const std::vector<Token>& in, std::vector<Token>* out, int depth) const;
  bool Active() const;
  int64_t EvalCondition(std::vector<Token> tokens, const std::string& file, int line);

  Options options_;
  std::map<std::string, Macro> macros_;
  std::vector<Conditional> conditionals_;
  std::vector<std::filesystem::path> deps_;
  unsigned codePage_ = 1252;
  bool inComment_ = false;
  int includeDepth_ = 0;
};

// Text in a Windows code page (1252, 932, 65001, ...) as UTF-16; false when it does not convert.
bool CodePageToUtf16(const std::string& bytes, unsigned codePage, std::u16string* out);

}  // namespace rc

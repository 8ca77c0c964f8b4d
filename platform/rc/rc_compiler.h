// The resource compiler: .rc scripts (with the C preprocessor subset resource scripts use) into
// resources in Windows' binary formats, and module descriptors (export table from a .def file,
// entry point, resource table) as C++ source linked into a module. Host-side: it runs at build
// time and does not use the platform layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace rc {

// A resource type or name: an id, or a name (stored upper-case, as Windows looks names up).
struct ResourceId {
  bool isName = false;
  uint16_t id = 0;
  std::u16string name;
  bool operator<(const ResourceId& o) const;  // names before ids, as Windows orders them
  bool operator==(const ResourceId& o) const {
    return isName == o.isName && id == o.id && name == o.name;
  }
};

struct Resource {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  std::vector<uint8_t> data;
};

struct Options {
  std::vector<std::filesystem::path> includeDirs;
  std::map<std::string, std::string> defines;  // -D NAME=VALUE
  uint16_t defaultLanguage = 0x0409;
};

struct CompileResult {
  bool ok = false;
  std::string error;  // "file:line: error: message"
  std::vector<Resource> resources;  // sorted by type, name, language
  std::vector<std::filesystem::path> dependencies;  // every file read
};

// Compiles the script at `script`. The predefined symbols come from winuser_styles.h, found in
// the include directories.
CompileResult CompileFile(const std::filesystem::path& script, const Options& options);
// Compiles script text (as if it were the file `name`); files it names are looked up relative to
// the include directories.
CompileResult CompileText(const std::string& text, const std::string& name, const Options& options);

// One export of a .def file.
struct Export {
  std::string name;      // the name callers use
  std::string internal;  // the symbol in the module (same as name unless "name=internal")
  uint16_t ordinal = 0;
  bool noName = false;
  bool data = false;
};

struct DefResult {
  bool ok = false;
  std::string error;
  std::vector<Export> exports;  // ordinals assigned
};

DefResult ParseDefFile(const std::string& text, const std::string& fileName);

enum class ModuleKind { Dll, Program, ResourceDll };

struct ModuleSpec {
  ModuleKind kind = ModuleKind::Dll;
  std::string fileName;
  std::string entry = "DllMain";  // empty: none
  bool entryRequired = false;     // named explicitly: a missing one fails the link
  bool hasExportList = false;
  std::vector<Export> exports;
  std::vector<Resource> resources;
};

// The C++ source of the module descriptor and its tables.
std::string ModuleSource(const ModuleSpec& spec, const std::string& origin);
// A linker version script that keeps the exports and the descriptor global, the rest local.
std::string VersionScript(const ModuleSpec& spec);

}  // namespace rc

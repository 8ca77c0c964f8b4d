// winrc: compiles a module's resource script and export list into the C++ source of its module
// descriptor, plus the linker version script and a depfile for the build.
//
//   winrc --name FILE --kind dll|exe|resdll [--rc SCRIPT] [--def EXPORTS] [--entry NAME]
//         [-I DIR]... [-D NAME[=VALUE]]... -o OUT.cpp [--version-script OUT.map] [--depfile OUT.d]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "rc/rc_compiler.h"

namespace {

namespace fs = std::filesystem;

// The result is the exit code for a bad command line; main returns it directly, while compile and
// write failures exit with 1. A build can therefore tell a wrong call (2) from a wrong script (1).
int Usage() {
  std::fprintf(stderr,
               "usage: winrc --name FILE --kind dll|exe|resdll [--rc SCRIPT] [--def EXPORTS]\n"
               "             [--entry NAME] [-I DIR]... [-D NAME[=VALUE]]... -o OUT.cpp\n"
               "             [--version-script OUT.map] [--depfile OUT.d]\n");
  return 2;
}

// An output whose bytes already match is left untouched, so its modification time stays old and a
// timestamp-based build does not recompile what depends on it. A file that cannot be opened for
// reading, such as one not made yet, falls through to the write.
bool WriteIfChanged(const fs::path& path, const std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream s;
    s << in.rdbuf();
    if (s.str() == content) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

std::string DepEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  rc::Options options;
  rc::ModuleSpec spec;
  std::string kind = "dll", script, def, output, versionScript, depfile;
  bool entryGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the current option and advances i past it, so the loop's own ++i
    // lands on the next option. A missing value ends the process with 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "winrc: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--name") spec.fileName = value();
    else if (a == "--kind") kind = value();
    else if (a == "--rc") script = value();
    else if (a == "--def") def = value();
    else if (a == "--entry") {
      spec.entry = value();
      entryGiven = true;
    } else if (a == "-o") output = value();
    else if (a == "--version-script") versionScript = value();
    else if (a == "--depfile") depfile = value();
    else if (a == "-I") options.includeDirs.push_back(value());
    else if (a.rfind("-I", 0) == 0) options.includeDirs.push_back(a.substr(2));
    else if (a == "-D" || a.rfind("-D", 0) == 0) {
      // Both "-D NAME" and "-DNAME" arrive here. Only the first = splits: "A=b=c" defines A as
      // "b=c", "A=" defines it as empty, and "A" alone gives "1". A repeated name keeps its last
      // value.
      std::string d = a == "-D" ? value() : a.substr(2);
      size_t eq = d.find('=');
      options.defines[d.substr(0, eq)] = eq == std::string::npos ? "1" : d.substr(eq + 1);
    } else {
      return Usage();
    }
  }
  if (output.empty() || spec.fileName.empty()) return Usage();
  if (kind == "dll") spec.kind = rc::ModuleKind::Dll;
  else if (kind == "exe") spec.kind = rc::ModuleKind::Program;
  else if (kind == "resdll") spec.kind = rc::ModuleKind::ResourceDll;
  else return Usage();
  // Without --entry the default of ModuleSpec stands and is not marked required. "none" or an
  // empty value removes the entry; another name makes it required.
  if (entryGiven && (spec.entry == "none" || spec.entry.empty())) spec.entry.clear();
  else if (entryGiven) spec.entryRequired = true;
  // This runs after the whole command line is read, so --kind and --entry may come in either
  // order.
  if (spec.kind != rc::ModuleKind::Dll) spec.entry.clear();

  std::vector<fs::path> deps;
  if (!script.empty()) {
    rc::CompileResult r = rc::CompileFile(script, options);
    if (!r.ok) {
      std::fprintf(stderr, "%s\n", r.error.c_str());
      return 1;
    }
    spec.resources = std::move(r.resources);
    deps = std::move(r.dependencies);
  }
  if (!def.empty()) {
    std::ifstream in(def, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s:0: error: cannot open the export list\n", def.c_str());
      return 1;
    }
    std::ostringstream s;
    s << in.rdbuf();
    rc::DefResult d = rc::ParseDefFile(s.str(), def);
    if (!d.ok) {
      std::fprintf(stderr, "%s\n", d.error.c_str());
      return 1;
    }
    spec.exports = std::move(d.exports);
    // Set even when the list holds no exports, which keeps an empty export list distinct from
    // having none.
    spec.hasExportList = true;
    // This must follow the script step, whose move assignment replaces the whole of deps.
    deps.push_back(def);
  }
  std::string origin = script.empty() ? spec.fileName : fs::path(script).filename().string();
  if (!WriteIfChanged(output, rc::ModuleSource(spec, origin))) {
    std::fprintf(stderr, "winrc: cannot write %s\n", output.c_str());
    return 1;
  }
  if (!versionScript.empty() && !WriteIfChanged(versionScript, rc::VersionScript(spec))) {
    std::fprintf(stderr, "winrc: cannot write %s\n", versionScript.c_str());
    return 1;
  }
  // The target is spelled just as -o gave it, because the build matches it by name, while the
  // prerequisites are made absolute. With -o out.cpp and a script the line reads "out.cpp:
  // /src/m.rc" plus whatever the script included.
  if (!depfile.empty()) {
    std::string d = DepEscape(output) + ":";
    for (const fs::path& p : deps) d += " " + DepEscape(fs::absolute(p).string());
    d += "\n";
    if (!WriteIfChanged(depfile, d)) return 1;
  }
  return 0;
}

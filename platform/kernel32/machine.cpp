/*
 * Finds the root folder that WINROOT names, parses its machine.ini into typed settings, and scales
 * waits and tick counts by the machine's time scale. The first accessor call loads one shared
 * state under a mutex, and later calls return references into it. Reading and writing the ini file
 * take an explicit root and leave that state alone, so settings written to disk reach this
 * process's accessors only through a first load or a reload.
 */
#include "kernel32/machine.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace platform {
namespace {

struct MachineState {
  std::filesystem::path root;
  MachineSettings settings;
  std::string tag;
};

std::mutex machineLock;  // guards state during (re)load
// Null until the first State() call; a reload swaps the pointer and never edits the old object in
// place.
MachineState* state = nullptr;

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Blank input gives an empty string. Stripping \r lets files with CRLF line ends parse like the
// others.
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Indexed by the numeric value of WindowsVersion, so the order must match the enum.
const char* const kVersionNames[] = {"95", "98", "ME", "NT4", "2000", "XP", "VISTA"};

bool ParseBool(const std::string& v, bool fallback) {
  std::string l = Lower(v);
  if (l == "1" || l == "yes" || l == "true" || l == "on") return true;
  if (l == "0" || l == "no" || l == "false" || l == "off") return false;
  return fallback;
}

// Base 0 accepts decimal, 0x hex and leading-zero octal: "0x0411" gives 1041, "010" gives 8.
// Trailing characters, as in "932x", give the fallback.
DWORD ParseNumber(const std::string& v, DWORD fallback) {
  if (v.empty()) return fallback;
  char* end = nullptr;
  unsigned long n = std::strtoul(v.c_str(), &end, 0);
  return (end && *end == '\0') ? static_cast<DWORD>(n) : fallback;
}

// FNV-1a of the root path, so every machine root gets its own names in /dev/shm and for sockets.
std::string TagOf(const std::filesystem::path& root) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : root.string()) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return std::string("w") + buf;
}

// Without WINROOT, or with an empty one, the result has default settings, an empty root and an
// empty tag.
MachineState* Load() {
  auto* s = new MachineState;
  if (const char* env = std::getenv("WINROOT"); env && *env) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(env, ec);
    // Resolving links and dots gives different spellings of one folder the same tag. On failure
    // the merely absolute path is used.
    s->root = std::filesystem::weakly_canonical(p, ec);
    if (ec) s->root = p;
    s->settings = ReadMachineSettings(s->root);
    s->tag = TagOf(s->root);
  }
  return s;
}

// The lock covers only the load and the pointer read. Callers use the reference after it is
// released, which works because ReloadMachine deletes no state.
MachineState& State() {
  std::lock_guard<std::mutex> guard(machineLock);
  if (!state) state = Load();
  return *state;
}

}  // namespace

std::string VersionName(WindowsVersion v) { return kVersionNames[static_cast<int>(v)]; }

// Ignores case, and leaves `out` untouched when nothing matches, so ReadMachineSettings keeps its
// default version.
bool ParseVersionName(std::string_view text, WindowsVersion* out) {
  std::string up(text);
  std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
  if (up == "NT" || up == "NT4.0" || up == "NT 4.0") up = "NT4";
  for (int i = 0; i < 7; ++i) {
    if (up == kVersionNames[i]) {
      *out = static_cast<WindowsVersion>(i);
      return true;
    }
  }
  return false;
}

// A file that cannot be opened yields no lines, so every field keeps its default. A repeated key
// takes its last value.
MachineSettings ReadMachineSettings(const std::filesystem::path& root) {
  MachineSettings s;
  std::ifstream in(root / "machine.ini");
  std::string line, section;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      section = Lower(Trim(std::string_view(t).substr(1, t.size() - 2)));
      continue;
    }
    // Only the first '=' separates, so a value may itself contain one.
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    s.raw[section][Lower(Trim(std::string_view(t).substr(0, eq)))] = Trim(std::string_view(t).substr(eq + 1));
  }
  // A missing key and an empty value both come back empty, which the code below treats as not set.
  auto get = [&](const char* key) -> std::string {
    auto sec = s.raw.find("machine");
    if (sec == s.raw.end()) return {};
    auto it = sec->second.find(key);
    return it == sec->second.end() ? std::string() : it->second;
  };
  ParseVersionName(get("version"), &s.version);
  s.is64Bit = ParseBool(get("64bit"), s.is64Bit);
  s.wow64 = ParseBool(get("wow64"), s.wow64);
  s.ansiCodePage = ParseNumber(get("acp"), s.ansiCodePage);
  // The ANSI code page must be parsed first because it picks the defaults here: acp=932 alone also
  // gives OEM page 932 and locale 0x0411.
  s.oemCodePage = ParseNumber(get("oemcp"), s.ansiCodePage == 932 ? 932 : s.oemCodePage);
  s.locale = ParseNumber(get("locale"), s.ansiCodePage == 932 ? 0x0411 : s.locale);
  s.isAdmin = ParseBool(get("admin"), s.isAdmin);
  if (std::string ts = get("timescale"); !ts.empty()) {
    double v = std::strtod(ts.c_str(), nullptr);
    // MachineToRealMs divides by the scale, so zero, negative or non-numeric text leaves the
    // default.
    if (v > 0) s.timeScale = v;
  }
  s.spoolerRetrySeconds = ParseNumber(get("spoolerretry"), s.spoolerRetrySeconds);
  if (std::string v = get("fileoutput"); !v.empty()) s.fileOutputDir = v;
  if (std::string v = get("measure"); !v.empty()) s.measure = v;
  if (std::string v = get("username"); !v.empty()) s.userName = v;
  if (std::string v = get("computername"); !v.empty()) s.computerName = v;
  return s;
}

bool WriteMachineSettings(const std::filesystem::path& root, const MachineSettings& s) {
  // Starting from a copy of the raw entries preserves unknown keys and sections; typed fields then
  // overwrite their own keys.
  std::map<std::string, std::map<std::string, std::string>> raw = s.raw;
  auto& m = raw["machine"];
  char buf[32];
  m["version"] = VersionName(s.version);
  m["64bit"] = s.is64Bit ? "1" : "0";
  m["wow64"] = s.wow64 ? "1" : "0";
  m["acp"] = std::to_string(s.ansiCodePage);
  m["oemcp"] = std::to_string(s.oemCodePage);
  std::snprintf(buf, sizeof buf, "0x%04x", static_cast<unsigned>(s.locale));
  m["locale"] = buf;
  m["admin"] = s.isAdmin ? "1" : "0";
  std::snprintf(buf, sizeof buf, "%g", s.timeScale);
  m["timescale"] = buf;
  m["spoolerretry"] = std::to_string(s.spoolerRetrySeconds);
  m["fileoutput"] = s.fileOutputDir;
  m["measure"] = s.measure;
  m["username"] = s.userName;
  m["computername"] = s.computerName;
  // Writing beside the target and renaming over it means readers never see a half-written
  // machine.ini. The inner scope closes the stream before the rename.
  std::filesystem::path tmp = root / "machine.ini.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << "; The settings of this simulated Windows PC.\n";
    // [machine] first: it is the one a person edits.
    for (const char* first : {"machine"}) {
      out << "[" << first << "]\n";
      for (auto& [k, v] : raw[first]) out << k << "=" << v << "\n";
    }
    for (auto& [sec, keys] : raw) {
      if (sec == "machine") continue;
      out << "\n[" << sec << "]\n";
      for (auto& [k, v] : keys) out << k << "=" << v << "\n";
    }
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, root / "machine.ini", ec);
  return !ec;
}

const std::filesystem::path& MachineRoot() { return State().root; }
const MachineSettings& Machine() { return State().settings; }
const std::string& MachineTag() { return State().tag; }
std::filesystem::path MachineRunDir() { return State().root / "run"; }

void ReloadMachine() {
  // Loading happens before the lock is taken, so other threads can keep using the old state during
  // file access.
  MachineState* fresh = Load();
  std::lock_guard<std::mutex> guard(machineLock);
  // The old state is kept on purpose: references handed out earlier stay valid. It stays
  // reachable, so leak checkers do not report it.
  static std::vector<MachineState*>* retired = new std::vector<MachineState*>;
  if (state) retired->push_back(state);
  state = fresh;
}

DWORD MachineToRealMs(DWORD machineMs) {
  if (machineMs == 0xFFFFFFFF) return machineMs;
  double scale = Machine().timeScale;
  double real = machineMs / scale;
  // Caps long finite waits one below INFINITE, so a scale under 1 cannot turn them into endless
  // ones.
  if (real >= 4294967294.0) return 0xFFFFFFFE;
  DWORD r = static_cast<DWORD>(real + 0.5);
  // Rounds to nearest, but a nonzero wait stays at least 1 ms: at scale 10, 1000 becomes 100,
  // while 3 would round to 0 and becomes 1.
  return (r == 0 && machineMs != 0) ? 1 : r;
}

ULONGLONG MachineTickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, 2 s and 500000000 ns make 2500 real ms, or 5000 machine ms at scale 2.
  double realMs = ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
  return static_cast<ULONGLONG>(realMs * Machine().timeScale);
}

}  // namespace platform

// Install manifests (see README.md): parsed here, then carried out through the machine's own
// Win32 and printing functions, as a setup program running on the machine would.
#include "tools/manifest.h"

#include <windows.h>
#include <winspool.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <fstream>
#include <set>
#include <sstream>

#include "advapi32/registry.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"
#include "tools/machine_admin.h"

namespace machine_admin {

namespace fs = std::filesystem;

namespace {

// A string of blanks only gives an empty one: b runs up to e and the second loop has nothing left.
// The casts matter because isspace is undefined for negative char values, which UTF-8 bytes can
// be.
std::string Blanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Takes off one pair of quotes after the outer blanks, so blanks inside the quotes survive. A lone
// quote is kept, since the size test asks for two characters.
std::string Trim(const std::string& s) {
  std::string t = Blanks(s);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return t;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::u16string W(const std::string& s) { return platform::Utf8ToUtf16(s); }
// Points into the string's own buffer, so the string must be a named local that outlives the call
// and isn't changed meanwhile. That is why the callers below keep each converted text in a
// variable.
LPWSTR Wp(std::u16string& s) { return reinterpret_cast<LPWSTR>(s.data()); }

// A zero file stands for an empty settings file; anything larger is a mistake in the manifest.
constexpr unsigned long long kMaxZeroFile = 16ull << 20;

std::string ErrorText(DWORD e) { return "error " + std::to_string(e); }

// The printer attributes a manifest may name instead of giving a number.
struct AttributeName {
  // Spelled without the PRINTER_ATTRIBUTE_ prefix, because ParseAttributes strips it before
  // comparing.
  const char* name;
  DWORD value;
};
constexpr AttributeName kAttributes[] = {
    {"QUEUED", PRINTER_ATTRIBUTE_QUEUED},         {"DIRECT", PRINTER_ATTRIBUTE_DIRECT},
    {"DEFAULT", PRINTER_ATTRIBUTE_DEFAULT},       {"SHARED", PRINTER_ATTRIBUTE_SHARED},
    {"NETWORK", PRINTER_ATTRIBUTE_NETWORK},       {"HIDDEN", PRINTER_ATTRIBUTE_HIDDEN},
    {"LOCAL", PRINTER_ATTRIBUTE_LOCAL},           {"ENABLE_DEVQ", PRINTER_ATTRIBUTE_ENABLE_DEVQ},
    {"KEEPPRINTEDJOBS", PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS},
    {"DO_COMPLETE_FIRST", PRINTER_ATTRIBUTE_DO_COMPLETE_FIRST},
    {"WORK_OFFLINE", PRINTER_ATTRIBUTE_WORK_OFFLINE}, {"ENABLE_BIDI", PRINTER_ATTRIBUTE_ENABLE_BIDI},
    {"RAW_ONLY", PRINTER_ATTRIBUTE_RAW_ONLY},
};

// Combines parts separated by "|", each a name or a number: "SHARED|0x40" gives the SHARED bit
// or'ed with 64. Empty parts are skipped, so an empty text succeeds with 0. An unknown name
// returns false, with the bits gathered so far left in *out.
bool ParseAttributes(const std::string& text, DWORD* out) {
  *out = 0;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, '|')) {
    part = Trim(part);
    if (part.empty()) continue;
    char* end = nullptr;
    // Base 0 takes decimal, 0x hex and octal with a leading 0. Only a part consumed to its end
    // counts as a number; anything else is looked up as a name.
    unsigned long v = std::strtoul(part.c_str(), &end, 0);
    if (end && !*end) {
      *out |= static_cast<DWORD>(v);
      continue;
    }
    std::string upper = platform::UpperName(part);
    // 18 is the length of the prefix, so the long and the short spelling meet the same table
    // entry.
    if (upper.rfind("PRINTER_ATTRIBUTE_", 0) == 0) upper = upper.substr(18);
    bool known = false;
    for (const AttributeName& a : kAttributes)
      if (upper == a.name) *out |= a.value, known = true;
    if (!known) return false;
  }
  return true;
}

// Carries out one manifest and its includes. Run parses and dispatches, and each section kind has
// a method that returns false through Fail, which ends the whole run; what earlier sections
// installed stays in place. Source and Fail read where_, so it has to name the manifest whose
// sections are being worked on.
class Installer {
 public:
  Installer(fs::path binDir, std::string* log, std::string* error) : bin_(std::move(binDir)), log_(log), error_(error) {}

  bool Run(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    // The path is recorded before its includes are followed, so two manifests that include each
    // other end: the second visit returns true at once. The canonical form lets different
    // spellings of one path count as the same file, and a driver manifest shared by several
    // printers runs once.
    if (!done_.insert(canonical.string()).second) return true;
    Manifest m;
    if (!ParseManifest(path, &m, error_)) return false;
    where_ = &m;
    // Included manifests first: a printer's manifest builds on its driver's and monitor's.
    for (const ManifestSection& s : m.sections)
      if (s.kind == "manifest")
        for (const auto& [k, v] : s.entries)
          if (Lower(k) == "include") {
            // The nested Run points where_ at its own local Manifest, which is gone when it
            // returns. Without putting it back, later errors and file lookups would use a dangling
            // pointer. After a failure nothing reads it again, so that path can return directly.
            const Manifest* self = &m;
            if (!Run(path.parent_path() / v)) return false;
            where_ = self;
          }
    // Files, then registry values (a monitor's settings and ports may be there before it loads),
    // then monitors, drivers and printers, in that order whatever the file's order.
    static const char* const kOrder[] = {"files", "zerofile", "registry", "monitor", "driver", "printer", "printerdata"};
    // Kinds are the outer loop and sections the inner one, so sections of the same kind keep their
    // order in the file. "manifest" is absent from the list because its includes are already done.
    for (const char* kind : kOrder)
      for (const ManifestSection& s : m.sections) {
        if (s.kind != kind) continue;
        bool ok = s.kind == "files"         ? Files(s)
                  : s.kind == "zerofile"    ? ZeroFile(s)
                  : s.kind == "registry"    ? Registry(s)
                  : s.kind == "monitor"     ? Monitor(s)
                  : s.kind == "driver"      ? Driver(s)
                  : s.kind == "printer"     ? Printer(s)
                                            : PrinterData(s);
        if (!ok) return false;
      }
    return true;
  }

 private:
  // Gives messages such as "setup/a.ini:12: [driver Foo] reason", where the line is that of the
  // section header, not of the entry. It always returns false so that callers can return it
  // directly.
  bool Fail(const ManifestSection& s, const std::string& why) {
    *error_ = where_->path.string() + ":" + std::to_string(s.line) + ": [" + s.kind +
              (s.name.empty() ? "" : " " + s.name) + "] " + why;
    return false;
  }
  void Log(const std::string& line) { *log_ += line + "\n"; }

  // Where a built or shipped file is on the host: a bare name in the build folder (or beside the
  // manifest), a name with a folder relative to the manifest.
  std::optional<fs::path> Source(const std::string& name) {
    // Manifests may use Windows separators; the host needs slashes. This also decides whether the
    // name counts as bare: "x64\a.dll" has a folder and isn't looked for in the build folder.
    std::string n = name;
    for (char& c : n)
      if (c == '\\') c = '/';
    std::error_code ec;
    std::vector<fs::path> tries;
    // The build folder is tried first, so a freshly built file wins over one of the same name
    // beside the manifest.
    if (n.find('/') == std::string::npos) tries.push_back(bin_ / n);
    tries.push_back(where_->path.parent_path() / n);
    for (const fs::path& p : tries)
      if (fs::is_regular_file(p, ec)) return p;
    return std::nullopt;
  }

  // Falls back to the usual folder when the key can't be opened, or when the value is missing, too
  // long or not a plain REG_SZ. A REG_EXPAND_SZ is refused because nothing here would expand it.
  std::string ProgramFiles() {
    HKEY k;
    char buf[MAX_PATH] = "C:\\Program Files";
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &k) ==
        ERROR_SUCCESS) {
      // One byte is held back so that the buffer can be terminated below even when the stored
      // value fills it and has no final zero.
      DWORD size = sizeof buf - 1, type = 0;
      if (RegQueryValueExA(k, "ProgramFilesDir", nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size) !=
              ERROR_SUCCESS ||
          type != REG_SZ)
        std::strcpy(buf, "C:\\Program Files");
      buf[sizeof buf - 1] = '\0';
      RegCloseKey(k);
    }
    return platform::AnsiToUtf8(buf);
  }

  // Empty on failure. Driver tests for that and reports GetLastError; in Folder the empty value
  // leaves a text without a drive, which is rejected there.
  std::string DriverFolder() {
    WCHAR dir[MAX_PATH];
    DWORD needed = 0;
    if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed))
      return {};
    return platform::WideToUtf8(reinterpret_cast<const char16_t*>(dir));
  }

  // A folder with its well-known part spelled as %System%, %SystemRoot% (or %WinDir%),
  // %PrinterDrivers%, %ProgramFiles%.
  bool Folder(const std::string& text, std::string* out) {
    std::string t = text;
    struct Token {
      const char* name;
      std::string value;
    };
    const Token tokens[] = {{"%System%", platform::SystemDirectory()},
                            {"%SystemRoot%", platform::WindowsDirectory()},
                            {"%WinDir%", platform::WindowsDirectory()},
                            {"%PrinterDrivers%", DriverFolder()},
                            {"%ProgramFiles%", ProgramFiles()}};
    // A token counts only at the start of the text, and the loop stops at the first match, so the
    // result isn't expanded again. With a system directory of C:\Windows\System32,
    // "%System%\spool" becomes "C:\Windows\System32\spool".
    for (const Token& tok : tokens) {
      size_t n = std::strlen(tok.name);
      if (t.size() >= n && platform::NamesEqual(t.substr(0, n), tok.name)) {
        t = tok.value + t.substr(n);
        break;
      }
    }
    // Only a full path with a drive passes. Trailing backslashes go because Place adds its own,
    // but "C:\" keeps its last one, as "C:" alone would no longer mean the root.
    if (t.size() < 3 || t[1] != ':' || t[2] != '\\') return false;
    while (t.size() > 3 && t.back() == '\\') t.pop_back();
    *out = t;
    return true;
  }

  // Writes a machine file through `write` under a temporary name, then renames it over the old
  // one: a module of the old one that a process has loaded keeps its pages, as Windows keeps a
  // file in use.
  template <typename WriteTemp>
  bool Replace(const ManifestSection& s, const std::string& target, WriteTemp write) {
    auto host = platform::MapWindowsPath(target);
    if (!host) return Fail(s, target + ": not a path of the machine");
    std::error_code ec;
    fs::create_directories(host->parent_path(), ec);
    // The temporary file sits in the target's folder, so the rename stays within one file system
    // and swaps the file in one step. "a.dll" is written as "a.dll.installing".
    fs::path temp = *host;
    temp += ".installing";
    write(temp, ec);
    // The old file is replaced only once the new one was written without error; until then it is
    // untouched.
    if (!ec) fs::rename(temp, *host, ec);
    if (ec) {
      fs::remove(temp, ec);
      return Fail(s, target + ": " + ec.message());
    }
    Log("file " + target);
    return true;
  }

  // Source is asked again here although Monitor and Driver have already tested it: they skip files
  // it can't find, while for a [files] entry a missing file is an error.
  bool Place(const ManifestSection& s, const std::string& source, const std::string& folder, const std::string& as) {
    std::optional<fs::path> from = Source(source);
    if (!from) return Fail(s, source + ": no such built or shipped file");
    return Replace(s, folder + "\\" + (as.empty() ? from->filename().string() : as),
                   [&](const fs::path& temp, std::error_code& ec) {
                     // Overwriting lets the copy succeed when an interrupted install left its
                     // temporary file behind.
                     fs::copy_file(*from, temp, fs::copy_options::overwrite_existing, ec);
                   });
  }

  bool Files(const ManifestSection& s) {
    // The key is the source and the value its folder, with an optional new name after the first
    // comma: "a.dll = %System%, b.dll" installs a.dll as b.dll. Without the comma the file keeps
    // its own name.
    for (const auto& [source, value] : s.entries) {
      std::string folderText = value, as;
      if (size_t comma = value.find(','); comma != std::string::npos) {
        folderText = Trim(value.substr(0, comma));
        as = Trim(value.substr(comma + 1));
      }
      std::string folder;
      if (!Folder(folderText, &folder)) return Fail(s, folderText + ": not a folder of the machine");
      if (!Place(s, source, folder, as)) return false;
    }
    return true;
  }

  // A file of zero bytes that setup creates rather than ships (an empty settings file).
  bool ZeroFile(const ManifestSection& s) {
    // The section name is the path of the file itself, but Folder can expand it, as it only looks
    // at the start and at trailing backslashes.
    std::string path;
    if (!Folder(s.name, &path)) return Fail(s, s.name + ": not a path of the machine");
    const std::string* sizeText = s.Find("size");
    // Stays null unless the size starts with a digit, so the check below also catches a missing or
    // empty size. The digit test keeps out "-1", which strtoull would turn into a huge number.
    char* end = nullptr;
    const unsigned long long size =
        sizeText && !sizeText->empty() && std::isdigit(static_cast<unsigned char>((*sizeText)[0]))
            ? std::strtoull(sizeText->c_str(), &end, 0)
            : 0;
    // Text after the number fails as well: "10k" stops at the k. The largest size accepted is
    // 16777216, so the conversion to size_t and the buffer stay small.
    if (!end || *end || size > kMaxZeroFile) return Fail(s, "a zero file needs size= bytes, up to 16 MiB");
    return Replace(s, path, [&](const fs::path& temp, std::error_code& ec) {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      const std::vector<char> zeros(static_cast<size_t>(size), '\0');
      out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
      // Closed before the test, since buffered bytes may fail to reach the disk only at this
      // point.
      out.close();
      if (!out) ec = std::make_error_code(std::errc::io_error);
    });
  }

  // "TYPE:VALUE" as the machine tool's reg set takes it; hex of binary values may be spaced.
  bool Split(const ManifestSection& s, const std::string& name, const std::string& text, std::string* typeName,
             std::string* value) {
    // Only the first colon separates, so "REG_SZ:C:\Temp" has the value "C:\Temp". The type is
    // trimmed but the value isn't, because blanks may belong to it.
    size_t colon = text.find(':');
    if (colon == std::string::npos) return Fail(s, name + ": expected TYPE:VALUE");
    *typeName = Trim(text.substr(0, colon));
    *value = text.substr(colon + 1);
    // Binary data written as "de ad be ef" is passed on as "deadbeef".
    if (Lower(*typeName) == "reg_binary" || Lower(*typeName) == "reg_none") {
      std::string packed;
      for (char c : *value)
        if (!std::isspace(static_cast<unsigned char>(c))) packed += c;
      *value = packed;
    }
    return true;
  }

  // Gives PrinterData the bytes it must hand to SetPrinterData. Registry stops after Split
  // instead, because RegSet takes the type and value as text.
  bool Value(const ManifestSection& s, const std::string& name, const std::string& text, DWORD* type,
             std::vector<BYTE>* data) {
    std::string typeName, value, why;
    if (!Split(s, name, text, &typeName, &value)) return false;
    if (!ParseRegData(typeName, value, type, data, &why)) return Fail(s, name + ": " + Trim(why));
    return true;
  }

  bool Registry(const ManifestSection& s) {
    if (s.name.empty()) return Fail(s, "no key");
    std::string out;
    // RegSet can only create a key together with a value, hence the detour. RegDelete gets the
    // value's name, as without one it would delete the key and everything below it.
    if (s.entries.empty()) {
      // A key without values: made through a value that goes again at once.
      std::string scratch = "manifest-key";
      if (RegSet(s.name, scratch, "REG_SZ", "", &out) != 0) return Fail(s, Trim(out));
      RegDelete(s.name, &scratch, &out);
      platform::SetRegistryAdministrator(true);
    }
    for (const auto& [name, text] : s.entries) {
      std::string typeName, value;
      if (!Split(s, name, text, &typeName, &value)) return false;
      // "@" stands for the key's default value, which RegSet expects as an empty name. The result
      // is kept in rc so that the administrator right is back before either way out.
      int rc = RegSet(s.name, name == "@" ? "" : name, typeName, value, &out);
      platform::SetRegistryAdministrator(true);  // RegSet drops the right when it is done
      if (rc != 0) return Fail(s, Trim(out));
    }
    Log("registry " + s.name);
    return true;
  }

  // A DLL that Source can't find isn't an error here: it may already be on the machine, and
  // AddMonitorW decides. One that is found but can't be copied does fail.
  bool Monitor(const ManifestSection& s) {
    const std::string* dll = s.Find("dll");
    if (s.name.empty() || !dll) return Fail(s, "a monitor needs a name and dll=");
    // The DLL goes where Windows looks for monitors, when the build has it.
    if (Source(*dll) && !Place(s, *dll, platform::SystemDirectory(), "")) return false;
    std::u16string name = W(s.name), env = W(s.Find("environment") ? *s.Find("environment") : ""),
                   file = W(fs::path(*dll).filename().string());
    MONITOR_INFO_2W info{Wp(name), env.empty() ? nullptr : Wp(env), Wp(file)};
    if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) {
      DWORD e = GetLastError();
      // Counts as success so that a manifest can be installed twice. The DLL has already been
      // replaced by then.
      if (e != ERROR_PRINT_MONITOR_ALREADY_INSTALLED) return Fail(s, "AddMonitor: " + ErrorText(e));
      Log("monitor " + s.name + " (already installed)");
      return true;
    }
    Log("monitor " + s.name);
    return true;
  }

  bool Driver(const ManifestSection& s) {
    const std::string* driver = s.Find("driver");
    if (s.name.empty() || !driver) return Fail(s, "a driver needs a name and driver=");
    std::string folder = DriverFolder();
    if (folder.empty()) return Fail(s, "no printer driver folder: " + ErrorText(GetLastError()));
    // Every file of the driver goes into the driver folder, from where AddPrinterDriver takes it.
    std::vector<std::string> dependents;
    // Find would return only the first match, so the entries are walked here: dependent= may
    // appear several times, and each may list several files separated by commas.
    for (const auto& [k, v] : s.entries)
      if (Lower(k) == "dependent") {
        std::istringstream in(v);
        std::string part;
        while (std::getline(in, part, ','))
          if (!Trim(part).empty()) dependents.push_back(Trim(part));
      }
    auto file = [&](const char* key) { return s.Find(key) ? *s.Find(key) : std::string(); };
    std::vector<std::string> all = {*driver, file("data"), file("config"), file("help")};
    all.insert(all.end(), dependents.begin(), dependents.end());
    // Files that Source doesn't find are passed over, leaving it to AddPrinterDriverW to judge
    // whether they are in the driver folder already.
    for (const std::string& f : all)
      if (!f.empty() && Source(f) && !Place(s, f, folder, "")) return false;
    auto base = [](const std::string& f) { return f.empty() ? f : fs::path(f).filename().string(); };
    std::u16string name = W(s.name), env = W(file("environment")), drv = W(base(*driver)), data = W(base(file("data"))),
                   config = W(base(file("config"))), help = W(base(file("help"))), monitor = W(file("monitor")),
                   datatype = W(file("datatype"));
    // A list of strings that each end in a zero, with one more zero to close it: a.dll and b.dll
    // give "a.dll\0b.dll\0\0". Without dependents only the closing zero remains, followed by the
    // string's own terminator.
    std::u16string deps;
    for (const std::string& d : dependents) deps += W(base(d)) + u'\0';
    deps += u'\0';
    // The structure holds pointers into the strings above, which live until the method returns.
    // Optional members that the manifest leaves out become null rather than an empty string.
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = Wp(name);
    info.pEnvironment = env.empty() ? nullptr : Wp(env);
    info.pDriverPath = Wp(drv);
    info.pDataFile = data.empty() ? nullptr : Wp(data);
    info.pConfigFile = config.empty() ? nullptr : Wp(config);
    info.pHelpFile = help.empty() ? nullptr : Wp(help);
    info.pDependentFiles = Wp(deps);
    info.pMonitorName = monitor.empty() ? nullptr : Wp(monitor);
    info.pDefaultDataType = datatype.empty() ? nullptr : Wp(datatype);
    if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)))
      return Fail(s, "AddPrinterDriver: " + ErrorText(GetLastError()));
    Log("driver " + s.name);
    return true;
  }

  // Whether the printer can be opened decides between updating it and adding it. The comment,
  // location and datatype are used only for a new printer; an update leaves them as they are.
  bool Printer(const ManifestSection& s) {
    const std::string* port = s.Find("port");
    const std::string* driver = s.Find("driver");
    if (s.name.empty() || !port || !driver) return Fail(s, "a printer needs a name, port= and driver=");
    DWORD attributes = 0;
    if (const std::string* a = s.Find("attributes"); a && !ParseAttributes(*a, &attributes))
      return Fail(s, *a + ": unknown attribute");
    auto text = [&](const char* key) { return W(s.Find(key) ? *s.Find(key) : std::string()); };
    std::u16string name = W(s.name), wport = W(*port), wdriver = W(*driver), comment = text("comment"),
                   location = text("location"), datatype = text("datatype");
    HANDLE h = nullptr;
    if (OpenPrinterW(Wp(name), &h, nullptr)) {
      // Installing again moves the printer to the manifest's port and driver.
      DWORD needed = 0;
      // The first call has no buffer and only reports the size needed. The buffer then holds the
      // structure and the strings it points to, so it must outlive SetPrinterW.
      GetPrinterW(h, 2, nullptr, 0, &needed);
      std::vector<BYTE> buf(needed);
      if (needed && GetPrinterW(h, 2, buf.data(), needed, &needed)) {
        // Changing the structure just read, instead of filling a new one, carries the printer's
        // other settings through SetPrinterW unchanged.
        auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(buf.data());
        p2->pPortName = Wp(wport);
        p2->pDriverName = Wp(wdriver);
        // Without attributes= the printer keeps those it has, rather than being reset to 0.
        if (s.Find("attributes")) p2->Attributes = attributes | PRINTER_ATTRIBUTE_LOCAL;
        if (!SetPrinterW(h, 2, buf.data(), 0)) {
          // Saved before ClosePrinter, which could overwrite the last error.
          DWORD e = GetLastError();
          ClosePrinter(h);
          return Fail(s, "SetPrinter: " + ErrorText(e));
        }
      }
      ClosePrinter(h);
      Log("printer " + s.name + " (updated)");
      return true;
    }
    PRINTER_INFO_2W p{};
    p.pPrinterName = Wp(name);
    p.pPortName = Wp(wport);
    p.pDriverName = Wp(wdriver);
    p.pComment = Wp(comment);
    p.pLocation = Wp(location);
    p.pDatatype = datatype.empty() ? nullptr : Wp(datatype);
    p.Attributes = attributes;
    h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    if (!h) return Fail(s, "AddPrinter: " + ErrorText(GetLastError()));
    // AddPrinterW returns an open handle, which nothing further needs.
    ClosePrinter(h);
    Log("printer " + s.name + " on " + *port);
    return true;
  }

  // Printer sections have all run by now, so a printer from the same manifest can be opened.
  // Entries are written one at a time, and those before a failing one stay set.
  bool PrinterData(const ManifestSection& s) {
    std::u16string name = W(s.name);
    HANDLE h = nullptr;
    if (!OpenPrinterW(Wp(name), &h, nullptr)) return Fail(s, "no such printer: " + ErrorText(GetLastError()));
    for (const auto& [value, text] : s.entries) {
      DWORD type = 0;
      std::vector<BYTE> data;
      // Value has already put the reason in *error_, so only the handle is left to close.
      if (!Value(s, value, text, &type, &data)) {
        ClosePrinter(h);
        return false;
      }
      std::u16string wv = W(value);
      // Returns its error code directly, unlike the calls above that need GetLastError.
      DWORD rc = SetPrinterDataW(h, Wp(wv), type, data.data(), static_cast<DWORD>(data.size()));
      if (rc != ERROR_SUCCESS) {
        ClosePrinter(h);
        return Fail(s, value + ": SetPrinterData: " + ErrorText(rc));
      }
    }
    ClosePrinter(h);
    Log("printer data " + s.name);
    return true;
  }

  fs::path bin_;
  // Both strings belong to the caller and must outlive the installer. They are written without a
  // null check.
  std::string* log_;
  std::string* error_;
  // Canonical paths of the manifests already started, shared by the nested runs.
  std::set<std::string> done_;
  // Borrowed from the Run in progress and null until the first manifest is parsed, so Fail and
  // Source can't be used before that.
  const Manifest* where_ = nullptr;
};

}  // namespace

// The first match wins when a key is repeated. The pointer leads into entries and holds only while
// the section is unchanged; null tells a missing key from one with an empty value.
const std::string* ManifestSection::Find(const std::string& key) const {
  for (const auto& [k, v] : entries)
    if (platform::NamesEqual(k, key)) return &v;
  return nullptr;
}

// Only reads the text: includes are followed later by Run, and keys and required entries are
// checked by the method for each kind. On failure *out keeps the sections read up to the bad line.
bool ParseManifest(const fs::path& path, Manifest* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path.string() + ": cannot read";
    return false;
  }
  out->path = path;
  out->sections.clear();
  std::string line;
  int number = 0;
  static const std::set<std::string> kKinds = {"manifest", "files",   "zerofile", "registry",
                                               "monitor",  "driver",  "printer",  "printerdata"};
  while (std::getline(in, line)) {
    // Counted before blank lines and comments are skipped, so that messages give the line as an
    // editor shows it.
    ++number;
    std::string t = Blanks(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      // A lone "[" fails here too, so a header that passes has both brackets and the subtraction
      // below can't go under zero.
      if (t.back() != ']') {
        *error = path.string() + ":" + std::to_string(number) + ": unclosed section";
        return false;
      }
      std::string header = Trim(t.substr(1, t.size() - 2));
      // The first blank ends the kind and the rest is the name, blanks included: "[printer Office
      // Laser]" has the kind "printer" and the name "Office Laser".
      size_t space = header.find_first_of(" \t");
      ManifestSection s;
      s.kind = Lower(space == std::string::npos ? header : header.substr(0, space));
      s.name = space == std::string::npos ? "" : Trim(header.substr(space + 1));
      s.line = number;
      if (!kKinds.count(s.kind)) {
        *error = path.string() + ":" + std::to_string(number) + ": unknown section kind " + s.kind;
        return false;
      }
      out->sections.push_back(std::move(s));
      continue;
    }
    size_t eq = t.find('=');
    // Without a section there would be no back() to add the entry to.
    if (eq == std::string::npos || out->sections.empty()) {
      *error = path.string() + ":" + std::to_string(number) + ": expected KEY = VALUE inside a section";
      if (out->sections.empty()) *error += " (a manifest is an ini file of [kind name] sections)";
      return false;
    }
    // A comment may follow a value after a blank; a quoted value keeps everything.
    std::string value = Blanks(t.substr(eq + 1));
    if (value.empty() || value[0] != '"') {
      // Starts at 1 because it looks at the character before. In "a;b ; note" the first semicolon
      // follows a letter and stays, the second follows a blank, and the value is "a;b".
      for (size_t i = 1; i < value.size(); ++i)
        if (value[i] == ';' && std::isspace(static_cast<unsigned char>(value[i - 1]))) {
          value = Trim(value.substr(0, i));
          break;
        }
    } else {
      // Everything after the closing quote is dropped, so "a ; b" in quotes keeps its semicolon
      // even with a comment behind it. A value whose quote isn't closed is kept whole, with the
      // opening quote.
      size_t close = value.find('"', 1);
      if (close != std::string::npos) value = value.substr(1, close - 1);
    }
    // Repeated keys are all kept in file order, which include= and dependent= rely on.
    out->sections.back().entries.emplace_back(Trim(t.substr(0, eq)), value);
  }
  return true;
}

bool InstallManifest(const fs::path& manifest, const fs::path& binDir, std::string* log, std::string* error) {
  // Setup runs as the machine's administrator.
  platform::SetRegistryAdministrator(true);
  // One installer serves the whole tree of includes, so that its record of finished manifests
  // covers all of them.
  Installer installer(binDir, log, error);
  bool ok = installer.Run(manifest);
  // Run reports failure by its result, so the right is taken back after a failed install as well.
  platform::SetRegistryAdministrator(false);
  return ok;
}

}  // namespace machine_admin

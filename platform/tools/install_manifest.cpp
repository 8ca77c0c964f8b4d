// The install manifest interpreter: files, printer drivers, registry values, printers and their
// printer data, through the layer's own Win32 and spooler functions.
#include "tools/install_manifest.h"

#include <windows.h>
#include <winspool.h>

#include <fstream>
#include <map>
#include <vector>

#include "kernel32/path_map.h"
#include "kernel32/text.h"
#include "tools/machine_admin.h"

namespace machine_admin {
namespace {

using Fields = std::map<std::string, std::string>;

// Splits a line such as: printer name="My Printer" port=LPT1: into the verb "printer" and the
// fields name and port. verb is appended to, so it must come in empty. If a key is repeated, the
// last value wins. A backslash is an ordinary character, so Windows paths need no doubling, and a
// quoted value cannot contain a quote.
bool Split(const std::string& line, std::string* verb, Fields* fields, std::string* error) {
  size_t i = 0;
  auto skip = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  skip();
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') *verb += line[i++];
  for (;;) {
    skip();
    if (i >= line.size()) return true;
    std::string key, value;
    while (i < line.size() && line[i] != '=' && line[i] != ' ') key += line[i++];
    // The key stops at a space as well as at '=', so "name = x" is refused: no space may stand
    // before the equals sign.
    if (i >= line.size() || line[i] != '=') {
      *error = "expected key=value at \"" + key + "\"";
      return false;
    }
    ++i;
    if (i < line.size() && line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') value += line[i++];
      // Running off the end means the closing quote never came; otherwise the step below moves
      // past it.
      if (i >= line.size()) {
        *error = "unterminated quote";
        return false;
      }
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') value += line[i++];
    }
    (*fields)[key] = value;
  }
}

std::string DriverFolder() {
  char dir[MAX_PATH] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof dir, &needed)) return {};
  return dir;
}

// Puts the driver folder in place of each %DRIVERS%, as in "%DRIVERS%\\3". The folder is asked for
// only when the token occurs, so other paths do not involve the spooler. If the query fails, the
// token is replaced by nothing.
std::string Expand(std::string s) {
  const std::string token = "%DRIVERS%";
  for (size_t at; (at = s.find(token)) != std::string::npos;) s.replace(at, token.size(), DriverFolder());
  return s;
}

std::u16string W(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Checks presence only; a key with an empty value passes. The directives call it first so that
// their at() lookups of required keys cannot throw.
bool Need(const Fields& f, std::initializer_list<const char*> keys, std::string* error) {
  for (const char* k : keys)
    if (!f.count(k)) {
      *error = std::string("missing ") + k;
      return false;
    }
  return true;
}

bool CopyIn(const Fields& f, const std::filesystem::path& sourceDir, std::string* error) {
  if (!Need(f, {"from", "to"}, error)) return false;
  const std::filesystem::path source = sourceDir / f.at("from");
  const std::string to = Expand(f.at("to"));
  // The file keeps the relative name given in from, both below the source folder and below the
  // target folder.
  const auto mapped = platform::MapWindowsPath(to + "\\" + f.at("from"));
  if (!mapped) {
    *error = "no such folder " + to;
    return false;
  }
  const std::filesystem::path target = *mapped;
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  // Sets ec again, so an error from creating the folders is not reported by itself; it shows up as
  // the copy failing.
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) *error = "cannot copy " + source.string() + ": " + ec.message();
  return !ec;
}

bool ZeroFile(const Fields& f, std::string* error) {
  if (!Need(f, {"to", "size"}, error)) return false;
  const auto mapped = platform::MapWindowsPath(Expand(f.at("to")));
  if (!mapped) {
    *error = "no such path " + f.at("to");
    return false;
  }
  const std::filesystem::path target = *mapped;
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  // An existing file is emptied first, so the result holds just the requested number of zero
  // bytes.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << std::string(std::stoul(f.at("size")), '\0');
  if (!out) *error = "cannot write " + target.string();
  return static_cast<bool>(out);
}

bool Driver(const Fields& f, std::string* error) {
  if (!Need(f, {"name", "path"}, error)) return false;
  // A missing optional key gives an empty string, which is passed on below as a null pointer where
  // the field is optional.
  auto get = [&](const char* k) { return f.count(k) ? W(f.at(k)) : std::u16string(); };
  std::u16string name = get("name"), path = get("path"), data = get("data"), config = get("config"),
                 monitor = get("monitor");
  std::u16string depends = get("depends");
  // The spooler wants a list of null-terminated names closed by an extra null: "a.dll;b.dll"
  // becomes a.dll, null, b.dll, null, null. Without the key only the nulls remain, which is an
  // empty list.
  for (char16_t& c : depends)
    if (c == u';') c = 0;
  depends.push_back(0);
  depends.push_back(0);
  // The structure only points into the strings above, so they must stay alive and unchanged until
  // AddPrinterDriverW returns. Fields not set here remain null.
  DRIVER_INFO_3W d{};
  d.cVersion = 3;
  d.pName = name.data();
  d.pDriverPath = path.data();
  d.pDataFile = data.empty() ? nullptr : data.data();
  d.pConfigFile = config.empty() ? nullptr : config.data();
  d.pDependentFiles = depends.data();
  d.pMonitorName = monitor.empty() ? nullptr : monitor.data();
  if (!AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&d))) {
    *error = "AddPrinterDriver failed, error " + std::to_string(GetLastError());
    return false;
  }
  return true;
}

bool Printer(const Fields& f, std::string* error) {
  if (!Need(f, {"name", "port", "driver"}, error)) return false;
  std::u16string name = W(f.at("name")), port = W(f.at("port")), driver = W(f.at("driver"));
  HANDLE existing = nullptr;
  // A printer that already exists counts as success and is left as it is, even if its port or
  // driver differs from the manifest. This lets a manifest be installed again.
  if (OpenPrinterW(name.data(), &existing, nullptr)) {
    ClosePrinter(existing);
    return true;
  }
  PRINTER_INFO_2W p{};
  p.pPrinterName = name.data();
  p.pPortName = port.data();
  p.pDriverName = driver.data();
  HANDLE h = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
  if (!h) {
    *error = "AddPrinter failed, error " + std::to_string(GetLastError());
    return false;
  }
  ClosePrinter(h);
  return true;
}

bool PrinterData(const Fields& f, std::string* error) {
  if (!Need(f, {"printer", "name", "dword"}, error)) return false;
  std::u16string printer = W(f.at("printer")), name = W(f.at("name"));
  HANDLE h = nullptr;
  if (!OpenPrinterW(printer.data(), &h, nullptr)) {
    *error = "no printer " + f.at("printer");
    return false;
  }
  // Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16, while "010" is octal
  // and gives 8.
  DWORD v = static_cast<DWORD>(std::stoul(f.at("dword"), nullptr, 0));
  // This function returns its error code directly, so rc is kept while the handle is closed and
  // GetLastError is not needed.
  const DWORD rc = SetPrinterDataW(h, name.data(), REG_DWORD, reinterpret_cast<LPBYTE>(&v), sizeof v);
  ClosePrinter(h);
  if (rc != ERROR_SUCCESS) *error = "SetPrinterData failed, error " + std::to_string(rc);
  return rc == ERROR_SUCCESS;
}

}  // namespace

// Runs the manifest from top to bottom and stops at the first line that fails; what earlier lines
// did is not undone. The order of the lines therefore matters: a printerdata line needs its
// printer to exist already, and a printer line needs its driver.
bool InstallManifest(const std::filesystem::path& manifest, const std::filesystem::path& sourceDir,
                     std::string* error) {
  std::ifstream in(manifest);
  if (!in) {
    *error = "cannot read " + manifest.string();
    return false;
  }
  std::string line;
  // Blank and comment lines are counted too, because continue still runs the increment, so the
  // number in an error message is the one an editor shows.
  for (int number = 1; std::getline(in, line); ++number) {
    // Removes the carriage return of a file with Windows line ends; it would otherwise become part
    // of the last value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string verb, reason;
    Fields f;
    bool ok = true;
    if (!Split(line, &verb, &f, &reason)) {
      ok = false;
    } else if (verb == "file") {
      ok = CopyIn(f, sourceDir, &reason);
    } else if (verb == "zerofile") {
      ok = ZeroFile(f, &reason);
    } else if (verb == "driver") {
      ok = Driver(f, &reason);
    } else if (verb == "regvalue") {
      std::string out;
      // Need runs first, and && skips RegSet when a field is missing, so the at() calls are
      // reached only with all the fields present. RegSet signals success with 0.
      ok = Need(f, {"key", "name", "type", "value"}, &reason) &&
           RegSet(f.at("key"), f.at("name"), f.at("type"), f.at("value"), &out) == 0;
      // A missing field has already filled reason; only a failure of RegSet itself takes its
      // output as the explanation.
      if (!ok && reason.empty()) reason = out;
    } else if (verb == "printer") {
      ok = Printer(f, &reason);
    } else if (verb == "printerdata") {
      ok = PrinterData(f, &reason);
    } else {
      ok = false;
      reason = "unknown directive " + verb;
    }
    if (!ok) {
      *error = manifest.string() + ":" + std::to_string(number) + ": " + reason;
      return false;
    }
  }
  return true;
}

}  // namespace machine_admin

// The spooler's machine-wide state: printers and drivers in the registry under the keys Windows
// keeps them in, jobs as files in the machine's run/spool folder, and the packing of info
// structures into a caller's buffer.
#include <sys/file.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kernel32/machine.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"
#include "winspool/spooler.h"

namespace spooler {

namespace fs = std::filesystem;

// Relative to HKEY_LOCAL_MACHINE and without a trailing backslash; the code that builds longer
// paths adds its own separator.
const char kPrintKey[] = "System\\CurrentControlSet\\Control\\Print";

// ---- Registry ----------------------------------------------------------------------------------

namespace {

// Owns one registry handle for the length of a scope. h stays null until OpenKey fills it in
// place, so a Key whose open failed closes nothing.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// With create set, the key and its missing parents are made, an existing key is simply opened, and
// the handle gets full access. Without it the handle is read-only and a missing key is a failure,
// so lookups never leave new keys behind.
bool OpenKey(const std::string& key, bool create, Key* out) {
  std::u16string wide = platform::Utf8ToUtf16(key);
  LSTATUS rc = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(wide.c_str()), 0, nullptr, 0,
                                        KEY_ALL_ACCESS, nullptr, &out->h, nullptr)
                      : RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(wide.c_str()), 0,
                                      KEY_READ, &out->h);
  return rc == ERROR_SUCCESS;
}

// Asks twice: first with no buffer to learn the size, then for the data. A missing key or value
// gives nullopt, while a value that exists but is empty gives an empty vector. The type is stored
// only on success, and type may be null.
std::optional<std::vector<BYTE>> QueryValue(const std::string& key, const std::string& name, DWORD* type) {
  Key k;
  if (!OpenKey(key, false, &k)) return std::nullopt;
  std::u16string wname = platform::Utf8ToUtf16(name);
  DWORD t = 0, size = 0;
  auto wn = reinterpret_cast<LPCWSTR>(wname.c_str());
  if (RegQueryValueExW(k.h, wn, nullptr, &t, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<BYTE> data(size);
  if (RegQueryValueExW(k.h, wn, nullptr, &t, data.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  // The second call reports how many bytes it really stored, which may be fewer than the first one
  // announced.
  data.resize(size);
  if (type) *type = t;
  return data;
}

// Registry strings may be stored with or without their terminator, so trailing zeros are cut here:
// the bytes 41 00 00 00 become two units and then "A". An odd last byte is dropped by the
// division.
std::string WideBytesToUtf8(const std::vector<BYTE>& data) {
  std::u16string w(data.size() / 2, u'\0');
  std::memcpy(w.data(), data.data(), w.size() * 2);
  while (!w.empty() && w.back() == u'\0') w.pop_back();
  return platform::Utf16ToUtf8(w);
}

}  // namespace

// Gives nullopt for values of any non-string type, so a caller's value_or default covers a wrong
// type as well as a missing value. For a multi-string only the zeros at the end go: "a\0b\0\0"
// comes back as the three characters "a\0b", the form RegPutString takes.
std::optional<std::string> RegString(const std::string& key, const std::string& name) {
  DWORD type = 0;
  auto data = QueryValue(key, name, &type);
  if (!data || (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)) return std::nullopt;
  if (type != REG_MULTI_SZ) return WideBytesToUtf8(*data);
  std::u16string w(data->size() / 2, u'\0');
  std::memcpy(w.data(), data->data(), w.size() * 2);
  while (!w.empty() && w.back() == u'\0') w.pop_back();
  return platform::Utf16ToUtf8(w);  // strings kept apart by '\0'
}

// Both the type and the size must fit before the four bytes are copied; a binary value that
// happens to be four bytes long is refused.
std::optional<DWORD> RegDword(const std::string& key, const std::string& name) {
  DWORD type = 0;
  auto data = QueryValue(key, name, &type);
  if (!data || type != REG_DWORD || data->size() != 4) return std::nullopt;
  DWORD v;
  std::memcpy(&v, data->data(), 4);
  return v;
}

std::optional<std::vector<BYTE>> RegBinary(const std::string& key, const std::string& name, DWORD* type) {
  return QueryValue(key, name, type);
}

// Creates the key when it is missing, so writing the first value of a printer also creates the
// printer's key. size counts bytes, including any terminator the caller wants stored.
bool RegPut(const std::string& key, const std::string& name, DWORD type, const void* data, DWORD size) {
  Key k;
  if (!OpenKey(key, true, &k)) return false;
  std::u16string wname = platform::Utf8ToUtf16(name);
  return RegSetValueExW(k.h, reinterpret_cast<LPCWSTR>(wname.c_str()), 0, type, static_cast<const BYTE*>(data),
                        size) == ERROR_SUCCESS;
}

// The value itself chooses the type: an embedded '\0' makes it a multi-string, which ends in two
// terminators. "a\0b" is stored as 3 + 2 = 5 units, 10 bytes. A list of one entry has no separator
// and is stored as REG_SZ, which RegString reads back just as well.
bool RegPutString(const std::string& key, const std::string& name, const std::string& value) {
  std::u16string w = platform::Utf8ToUtf16(value);
  bool multi = value.find('\0') != std::string::npos;
  w.push_back(u'\0');
  if (multi) w.push_back(u'\0');
  return RegPut(key, name, multi ? REG_MULTI_SZ : REG_SZ, w.data(), static_cast<DWORD>(w.size() * 2));
}

bool RegPutDword(const std::string& key, const std::string& name, DWORD value) {
  return RegPut(key, name, REG_DWORD, &value, 4);
}

// A missing key looks the same as one without subkeys: both give an empty list.
std::vector<std::string> RegSubkeys(const std::string& key) {
  std::vector<std::string> names;
  Key k;
  if (!OpenKey(key, false, &k)) return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // Goes in as the buffer's capacity and comes out as the name's length, so it must be reset for
    // each key. Key names have at most 255 characters, which leaves room for the terminator.
    DWORD n = 256;
    if (RegEnumKeyExW(k.h, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(platform::Utf16ToUtf8(std::u16string_view(name, n)));
  }
  return names;
}

bool RegKeyExists(const std::string& key) {
  Key k;
  return OpenKey(key, false, &k);
}

// Works from the leaves up, because RegDeleteKeyW refuses a key that still has subkeys. RegSubkeys
// has collected the names before the first deletion, so removing keys does not shift the
// enumeration. The results for subkeys are not looked at: one that could not be removed makes the
// deletion of its parent fail in turn.
bool RegDeleteTree(const std::string& key) {
  for (const std::string& sub : RegSubkeys(key)) RegDeleteTree(key + "\\" + sub);
  std::u16string w = platform::Utf8ToUtf16(key);
  return RegDeleteKeyW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(w.c_str())) == ERROR_SUCCESS;
}

// The result is the content itself, not a hash, and is meant only to be compared with an earlier
// one. A REG_SZ value Port adds "Port=1:", its raw bytes and ";", and each subkey adds its name in
// brackets followed by its own fingerprint. A missing key gives "-", which tells it apart from an
// existing empty key, whose fingerprint is "".
std::string RegFingerprint(const std::string& key) {
  std::string out;
  Key k;
  if (!OpenKey(key, false, &k)) return "-";
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD n = 256, type = 0, size = 0;
    if (RegEnumValueW(k.h, i, name, &n, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size);
    // The first call has overwritten n with the name's length, so the second needs a fresh
    // capacity or the name would not fit with its terminator.
    DWORD n2 = 256;
    RegEnumValueW(k.h, i, name, &n2, nullptr, &type, data.data(), &size);
    out += platform::Utf16ToUtf8(std::u16string_view(name, n2)) + "=" + std::to_string(type) + ":";
    out.append(reinterpret_cast<const char*>(data.data()), size);
    out += ";";
  }
  for (const std::string& sub : RegSubkeys(key)) out += "[" + sub + "]" + RegFingerprint(key + "\\" + sub);
  return out;
}

// ---- Packing -----------------------------------------------------------------------------------

void Record::OptionalText(size_t offset, const std::optional<std::string>& text) {
  // Missing and empty text differ for the caller: nullopt leaves the field NULL, while "" makes it
  // point at a lone terminator.
  if (text) {
    Text(offset, *text);
  } else {
    Tail t;
    t.offset = offset;
    t.null = true;
    tails.push_back(std::move(t));
  }
}

// The text carries only the separators between its entries; Encode adds the two terminators.
void Record::Multi(size_t offset, const std::string& text) {
  Tail t;
  t.offset = offset;
  t.text = text;
  t.multi = true;
  tails.push_back(std::move(t));
}

void Record::Bytes(size_t offset, std::vector<BYTE> bytes) {
  Tail t;
  t.offset = offset;
  t.isText = false;
  // Has to be worked out before the move on the next line empties the vector. No bytes means a
  // NULL field.
  t.null = bytes.empty();
  t.bytes = std::move(bytes);
  tails.push_back(std::move(t));
}

namespace {

// Gives the exact bytes that go into the caller's buffer, terminators included, so the size of the
// result is the size to reserve. "RAW" takes 8 bytes wide and 4 in ANSI.
std::vector<BYTE> Encode(const Record::Tail& t, bool wide) {
  std::vector<BYTE> out;
  if (!t.isText) return t.bytes;
  if (wide) {
    std::u16string w = platform::Utf8ToUtf16(t.text);
    w.push_back(u'\0');
    if (t.multi) w.push_back(u'\0');
    out.resize(w.size() * 2);
    std::memcpy(out.data(), w.data(), out.size());
  } else {
    std::string a = platform::Utf8ToAnsi(t.text);
    a.push_back('\0');
    if (t.multi) a.push_back('\0');
    out.assign(a.begin(), a.end());
  }
  return out;
}

}  // namespace

bool StartEnum(DWORD Level, std::initializer_list<DWORD> levels, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (!pcbNeeded || !pcReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *pcReturned = 0;
  // The count is already 0 here, so a caller that ignores the failure still loops over nothing. An
  // empty list of levels accepts every Level.
  if (levels.size() && std::find(levels.begin(), levels.end(), Level) == levels.end()) {
    SetLastError(ERROR_INVALID_LEVEL);
    return false;
  }
  return true;
}

// Runs in two passes: the first encodes every tail and adds up the sizes, the second copies.
// Nothing is written to buf until the whole result is known to fit, so a short buffer is left as
// it was. One 16-byte structure with the wide strings "RAW" (8 bytes) and "LPT1:" (12, rounded up
// to 16) needs 16 + 8 + 16 = 40 bytes.
BOOL PackRecords(const std::vector<Record>& records, bool wide, LPBYTE buf, DWORD cb, LPDWORD needed,
                 LPDWORD returned) {
  if (returned) *returned = 0;
  size_t fixedSize = 0;
  size_t total = 0;
  std::vector<std::vector<std::vector<BYTE>>> encoded(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    fixedSize += records[i].fixed.size();
    for (const Record::Tail& t : records[i].tails) {
      // A NULL tail still gets an empty entry, so that encoded[i][j] belongs to
      // records[i].tails[j] in the second pass.
      encoded[i].push_back(t.null ? std::vector<BYTE>() : Encode(t, wide));
      // Device modes and wide strings stay aligned to their element sizes.
      total += (encoded[i].back().size() + 7) & ~size_t(7);
    }
  }
  total += fixedSize;
  if (total > 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Set before the size check, so a caller whose buffer is too short learns what to allocate for
  // its next try.
  if (needed) *needed = static_cast<DWORD>(total);
  if (!buf || cb < total) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Structures from the start, their data from the end of the buffer backwards, as Windows packs.
  size_t front = 0;
  // Counts down from the end of the buffer the caller gave, not from the size needed; any spare
  // room ends up between the structures and their data. In the 40-byte example with cb = 40, "RAW"
  // lands at 32, "LPT1:" at 16 and the structure fills 0 to 15.
  size_t back = cb;
  for (size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    // The pointers are filled in on a copy, because the records are const and know nothing of the
    // buffer's address.
    std::vector<BYTE> image = r.fixed;
    for (size_t j = 0; j < r.tails.size(); ++j) {
      void* ptr = nullptr;
      if (!r.tails[j].null) {
        const std::vector<BYTE>& data = encoded[i][j];
        back -= (data.size() + 7) & ~size_t(7);
        std::memcpy(buf + back, data.data(), data.size());
        ptr = buf + back;
      }
      // Written for NULL tails too, which clears whatever the fixed part held there. The copy goes
      // byte by byte because the field is only an offset into a byte array.
      std::memcpy(image.data() + r.tails[j].offset, &ptr, sizeof ptr);
    }
    std::memcpy(buf + front, image.data(), image.size());
    front += image.size();
  }
  if (returned) *returned = static_cast<DWORD>(records.size());
  return TRUE;
}

// ---- Text --------------------------------------------------------------------------------------

std::optional<std::string> FromA(const char* s) {
  // A null pointer stays distinct from an empty string, so callers can tell an argument left out
  // from a blank one.
  if (!s) return std::nullopt;
  return platform::AnsiToUtf8(s);
}
std::optional<std::string> FromW(const char16_t* s) {
  if (!s) return std::nullopt;
  return platform::WideToUtf8(s);
}
std::string Upper(const std::string& s) { return platform::UpperName(s); }
bool SameName(const std::string& a, const std::string& b) { return platform::NamesEqual(a, b); }

// ---- Printers ----------------------------------------------------------------------------------

std::string PrinterKey(const std::string& name) { return std::string(kPrintKey) + "\\Printers\\" + name; }

std::vector<std::string> PrinterNames() { return RegSubkeys(std::string(kPrintKey) + "\\Printers"); }

// Returns the name as the registry spells it, which is the form ReadPrinter and PrinterKey expect.
// Callers holding a name typed by a user go through here first.
std::optional<std::string> FindPrinterName(const std::string& name) {
  for (const std::string& n : PrinterNames())
    if (SameName(n, name)) return n;
  return std::nullopt;
}

std::optional<PrinterRecord> ReadPrinter(const std::string& name) {
  std::string key = PrinterKey(name);
  // Every value below has a default, so without this check an unknown printer would come back as a
  // plausible record instead of nullopt.
  if (!RegKeyExists(key)) return std::nullopt;
  PrinterRecord p;
  p.name = RegString(key, "Name").value_or(name);
  p.port = RegString(key, "Port").value_or("");
  p.driver = RegString(key, "Printer Driver").value_or("");
  p.comment = RegString(key, "Description").value_or("");
  p.location = RegString(key, "Location").value_or("");
  p.shareName = RegString(key, "Share Name").value_or("");
  p.sepFile = RegString(key, "Separator File").value_or("");
  p.printProcessor = RegString(key, "Print Processor").value_or("WinPrint");
  p.datatype = RegString(key, "Datatype").value_or("RAW");
  p.parameters = RegString(key, "Parameters").value_or("");
  p.attributes = RegDword(key, "Attributes").value_or(PRINTER_ATTRIBUTE_LOCAL);
  p.priority = RegDword(key, "Priority").value_or(1);
  p.defaultPriority = RegDword(key, "Default Priority").value_or(0);
  p.startTime = RegDword(key, "StartTime").value_or(0);
  p.untilTime = RegDword(key, "UntilTime").value_or(0);
  p.status = RegDword(key, "Status").value_or(0);
  // The registry holds both timeouts in milliseconds and the record in seconds: 15000 becomes 15,
  // and a rest below a full second is dropped. WritePrinterRecord multiplies by 1000 again.
  p.dnsTimeout = RegDword(key, "dnsTimeout").value_or(15000) / 1000;
  p.txTimeout = RegDword(key, "txTimeout").value_or(45000) / 1000;
  DWORD type = 0;
  if (auto dm = RegBinary(key, "Default DevMode", &type)) p.devMode = *dm;
  return p;
}

// The first write creates the printer's key. The chain stops at the first value that fails, and
// the values written before it stay in place, so false can mean a partly updated printer.
bool WritePrinterRecord(const PrinterRecord& p) {
  std::string key = PrinterKey(p.name);
  bool ok = RegPutString(key, "Name", p.name) && RegPutString(key, "Port", p.port) &&
            RegPutString(key, "Printer Driver", p.driver) && RegPutString(key, "Description", p.comment) &&
            RegPutString(key, "Location", p.location) && RegPutString(key, "Share Name", p.shareName) &&
            RegPutString(key, "Separator File", p.sepFile) && RegPutString(key, "Print Processor", p.printProcessor) &&
            RegPutString(key, "Datatype", p.datatype) && RegPutString(key, "Parameters", p.parameters) &&
            RegPutDword(key, "Attributes", p.attributes) && RegPutDword(key, "Priority", p.priority) &&
            RegPutDword(key, "Default Priority", p.defaultPriority) && RegPutDword(key, "StartTime", p.startTime) &&
            RegPutDword(key, "UntilTime", p.untilTime) && RegPutDword(key, "Status", p.status) &&
            RegPutDword(key, "dnsTimeout", p.dnsTimeout * 1000) && RegPutDword(key, "txTimeout", p.txTimeout * 1000);
  // An empty device mode writes nothing, so a default stored earlier is kept.
  if (ok && !p.devMode.empty())
    ok = RegPut(key, "Default DevMode", REG_BINARY, p.devMode.data(), static_cast<DWORD>(p.devMode.size()));
  // Opened only to make sure the subkey exists; the handle is closed again on return. Skipped when
  // an earlier write failed.
  Key k;
  return ok && OpenKey(key + "\\PrinterDriverData", true, &k);
}

// ---- Drivers -----------------------------------------------------------------------------------

std::string Environment() {
  const platform::MachineSettings& m = platform::Machine();
  // The 9x family has one environment whatever is64Bit says; every other version is told apart by
  // that flag alone.
  switch (m.version) {
    case platform::WindowsVersion::Win95:
    case platform::WindowsVersion::Win98:
    case platform::WindowsVersion::WinMe:
      return "Windows 4.0";
    default:
      return m.is64Bit ? "Windows x64" : "Windows NT x86";
  }
}

namespace {
bool Is9x() { return Environment() == "Windows 4.0"; }
}  // namespace

std::string DriverDirectory(const std::string& environment) {
  // Windows 9x keeps its printer drivers in the system folder itself.
  if (Is9x()) return platform::SystemDirectory();
  // The last folder comes from the environment's own Directory value, because it differs from the
  // environment's name: x64 for "Windows x64", for instance.
  std::string dir = RegString(std::string(kPrintKey) + "\\Environments\\" + environment, "Directory").value_or("");
  return platform::SystemDirectory() + "\\spool\\DRIVERS\\" + dir;
}

// Each driver version has its own subfolder, such as ...\x64\3, except on 9x, where all versions
// share the system folder.
std::string DriverVersionDirectory(const std::string& environment, DWORD version) {
  if (Is9x()) return DriverDirectory(environment);
  return DriverDirectory(environment) + "\\" + std::to_string(version);
}

namespace {
std::string DriversKey(const std::string& environment, DWORD version) {
  return std::string(kPrintKey) + "\\Environments\\" + environment + "\\Drivers\\Version-" + std::to_string(version);
}
}  // namespace

// Looks through the versions from 3 down to 0 and returns the first match, so a name installed
// under several versions resolves to the newest. The name matches without regard to case, and the
// record carries the registry's spelling.
std::optional<DriverRecord> ReadDriver(const std::string& environment, const std::string& name) {
  for (DWORD version : {3u, 2u, 0u}) {
    std::string base = DriversKey(environment, version);
    for (const std::string& sub : RegSubkeys(base)) {
      if (!SameName(sub, name)) continue;
      std::string key = base + "\\" + sub;
      DriverRecord d;
      d.name = sub;
      d.environment = environment;
      d.version = RegDword(key, "Version").value_or(version);
      std::string dir = DriverVersionDirectory(environment, version) + "\\";
      // The registry holds bare file names and the record full paths. An empty name stays empty;
      // with the folder put in front, it would look like a file that is there.
      auto file = [&](const char* value) {
        std::string f = RegString(key, value).value_or("");
        return f.empty() ? f : dir + f;
      };
      d.driverPath = file("Driver");
      d.dataFile = file("Data File");
      d.configFile = file("Configuration File");
      d.helpFile = file("Help File");
      std::string deps = RegString(key, "Dependent Files").value_or("");
      std::string full;
      size_t start = 0;
      // Puts the folder in front of each entry and joins them again with '\0'. With dir as D\,
      // "a.dll\0b.dll" has its first entry end at 5, the second start at 6 and end at the string's
      // size 11, giving "D\a.dll\0D\b.dll". Empty entries are skipped, and the separator goes in
      // only between entries, so the result never starts or ends with one.
      while (start < deps.size()) {
        size_t end = deps.find('\0', start);
        if (end == std::string::npos) end = deps.size();
        if (end > start) {
          if (!full.empty()) full.push_back('\0');
          full += dir + deps.substr(start, end - start);
        }
        start = end + 1;
      }
      d.dependentFiles = full;
      d.monitorName = RegString(key, "Monitor").value_or("");
      d.defaultDataType = RegString(key, "Datatype").value_or("");
      return d;
    }
  }
  return std::nullopt;
}

std::vector<DriverRecord> Drivers(const std::string& environment) {
  std::vector<DriverRecord> out;
  for (DWORD version : {3u, 2u, 0u})
    for (const std::string& sub : RegSubkeys(DriversKey(environment, version)))
      if (auto d = ReadDriver(environment, sub)) out.push_back(*d);
  return out;
}

// ---- Jobs --------------------------------------------------------------------------------------

namespace {

// Creates the folder on every call, which does nothing when it is there. An error is not reported
// here; it shows when a file in the folder cannot be opened.
fs::path SpoolDir() {
  fs::path dir = platform::MachineRunDir() / "spool";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

// The store's lock: every process of the machine changes job records under it.
class StoreLock {
 public:
  StoreLock() {
    // A file of its own is locked because job files are replaced by renaming, which would leave a
    // lock on a file no longer in use. Each StoreLock opens its own descriptor, so flock also
    // keeps the threads of one process apart. For the same reason it does not nest: a thread that
    // takes a second one waits for itself forever. O_CLOEXEC keeps a started program from
    // inheriting the descriptor and holding the lock on.
    fd_ = ::open((SpoolDir() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Blocks until the lock is free; a signal can interrupt the wait, which is then simply
    // resumed.
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~StoreLock() {
    // Closing the descriptor releases the lock, as does the death of the process, so a killed one
    // does not block the others. The lock file itself stays.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice and could hit one opened by somebody else in
  // between.
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  int fd_ = -1;
};

// The id is written without padding, and Jobs reads it back from the file name.
fs::path JobFile(DWORD id) { return SpoolDir() / (std::to_string(id) + ".job"); }

// Values are kept one per line; text values cannot hold line breaks, so those are escaped.
std::string Escape(const std::string& s) {
  // The backslash is escaped too, or text that holds one before an n would come back with a line
  // break: C:\new is stored as C:\\new. An '=' needs no escape, since the reader splits each line
  // at the first one.
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}
// Goes through once from left to right, so the second character of a pair is never taken for the
// start of another. Any character but n and r after a backslash stands for itself, which covers
// the doubled backslash; a single one at the very end is kept.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The caller must hold the StoreLock, as the temporary name is the same for every writer of a job.
// The record is written beside the old one and then renamed over it, so the job's file is never
// seen half written, and a failure before the rename leaves the old record in place.
bool WriteJobUnlocked(const JobRecord& j) {
  fs::path tmp = JobFile(j.id);
  // Makes 7.job.tmp of 7.job; its extension is .tmp, so Jobs passes over a leftover.
  tmp += ".tmp";
  {
    // Lives in a block of its own so that the stream is flushed and closed before the rename.
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    const SYSTEMTIME& t = j.submitted;
    // The names before each '=' must match those in ReadJobUnlocked, and so must the order of the
    // numbers in submitted. The reader skips names it does not know and leaves the defaults for
    // those it does not find, so a field can be added without breaking records already on disk.
    out << "id=" << j.id << "\nprinter=" << Escape(j.printer) << "\ndocument=" << Escape(j.document)
        << "\nuser=" << Escape(j.user) << "\nmachine=" << Escape(j.machine) << "\ndatatype=" << Escape(j.datatype)
        << "\noutput=" << Escape(j.outputFile) << "\nstatustext=" << Escape(j.statusText) << "\nstatus=" << j.status
        << "\npriority=" << j.priority << "\ntotalpages=" << j.totalPages << "\npagesprinted=" << j.pagesPrinted
        << "\nsize=" << j.size << "\nsent=" << j.sent << "\nowner=" << j.ownerPid << "\nlasterror=" << j.lastError
        << "\nstate=" << j.state << "\nsubmitted=" << t.wYear << " " << t.wMonth << " " << t.wDayOfWeek << " "
        << t.wDay << " " << t.wHour << " " << t.wMinute << " " << t.wSecond << " " << t.wMilliseconds << "\n";
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, JobFile(j.id), ec);
  return !ec;
}

// The caller must hold the StoreLock. Public functions that already hold it use this and
// WriteJobUnlocked, since calling ReadJob or WriteJob there would lock a second time.
std::optional<JobRecord> ReadJobUnlocked(DWORD id) {
  std::ifstream in(JobFile(id));
  if (!in) return std::nullopt;
  JobRecord j;
  std::string line;
  auto num = [](const std::string& v) { return static_cast<DWORD>(std::strtoul(v.c_str(), nullptr, 10)); };
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so a document name may contain more of them.
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "id") j.id = num(v);
    else if (k == "printer") j.printer = Unescape(v);
    else if (k == "document") j.document = Unescape(v);
    else if (k == "user") j.user = Unescape(v);
    else if (k == "machine") j.machine = Unescape(v);
    else if (k == "datatype") j.datatype = Unescape(v);
    else if (k == "output") j.outputFile = Unescape(v);
    else if (k == "statustext") j.statusText = Unescape(v);
    else if (k == "status") j.status = num(v);
    else if (k == "priority") j.priority = num(v);
    else if (k == "totalpages") j.totalPages = num(v);
    else if (k == "pagesprinted") j.pagesPrinted = num(v);
    else if (k == "size") j.size = num(v);
    else if (k == "sent") j.sent = num(v);
    else if (k == "owner") j.ownerPid = num(v);
    else if (k == "lasterror") j.lastError = num(v);
    else if (k == "state") j.state = v;
    else if (k == "submitted") {
      // Starts as zeros, so a line cut short gives zero for the numbers it lacks.
      unsigned f[8] = {};
      std::istringstream s(v);
      for (unsigned& x : f) s >> x;
      SYSTEMTIME& t = j.submitted;
      t.wYear = WORD(f[0]), t.wMonth = WORD(f[1]), t.wDayOfWeek = WORD(f[2]), t.wDay = WORD(f[3]);
      t.wHour = WORD(f[4]), t.wMinute = WORD(f[5]), t.wSecond = WORD(f[6]), t.wMilliseconds = WORD(f[7]);
    }
  }
  // An empty or damaged file leaves the id at 0 and is treated as no job at all, as is a record
  // whose id differs from its file name.
  if (j.id != id) return std::nullopt;
  return j;
}

}  // namespace

// Pads the id to at least five digits: 7 gives 00007.SPL and 123456 gives 123456.SPL. Only the
// path is built here; NewJob creates the file.
std::string SpoolFile(DWORD id) {
  char name[32];
  std::snprintf(name, sizeof name, "%05u.SPL", static_cast<unsigned>(id));
  return (SpoolDir() / name).string();
}

DWORD NewJob(JobRecord* job) {
  StoreLock lock;
  fs::path counter = SpoolDir() / "next";
  DWORD id = 1;
  {
    std::ifstream in(counter);
    if (in) in >> id;
  }
  // 0 reports failure to the caller, so it is never given out as an id. A counter file whose text
  // is not a number also reads as 0 and starts again at 1.
  if (id == 0) id = 1;
  while (fs::exists(JobFile(id))) ++id;
  {
    // The counter moves on even if the steps below fail, and it keeps the id of a removed job from
    // being handed out again right away.
    std::ofstream out(counter, std::ios::trunc);
    out << (id + 1);
  }
  job->id = id;
  // Creates the data file empty, clearing anything left under the same id, before the record makes
  // the job visible to Jobs.
  std::ofstream data(SpoolFile(id), std::ios::trunc | std::ios::binary);
  if (!data || !WriteJobUnlocked(*job)) return 0;
  return id;
}

std::optional<JobRecord> ReadJob(DWORD id) {
  StoreLock lock;
  return ReadJobUnlocked(id);
}

// Replaces the whole record, including fields another process has changed since the caller read
// it. UpdateJob is the way to change single fields.
bool WriteJob(const JobRecord& job) {
  StoreLock lock;
  return WriteJobUnlocked(job);
}

// Reading, changing and writing happen under one lock, so changes by other processes are not lost
// in between. The callback runs with that lock held: it must not call ReadJob, UpdateJob or any
// other function that takes it, or the thread waits for itself, and it should be short, since
// every process using the store waits meanwhile.
bool UpdateJob(DWORD id, const std::function<void(JobRecord&)>& change) {
  StoreLock lock;
  auto j = ReadJobUnlocked(id);
  if (!j) return false;
  change(*j);
  return WriteJobUnlocked(*j);
}

void RemoveJob(DWORD id) {
  StoreLock lock;
  // Errors are collected and ignored, so removing a job that is already gone does nothing.
  std::error_code ec;
  fs::remove(JobFile(id), ec);
  fs::remove(SpoolFile(id), ec);
}

std::vector<JobRecord> Jobs(const std::string& printer) {
  StoreLock lock;
  std::vector<DWORD> ids;
  std::error_code ec;
  // A folder that cannot be read gives no entries and thus an empty list, not an exception.
  for (const auto& e : fs::directory_iterator(SpoolDir(), ec))
    if (e.path().extension() == ".job") ids.push_back(static_cast<DWORD>(std::strtoul(e.path().stem().c_str(), nullptr, 10)));
  // The folder lists its files in no fixed order. Sorting the numbers, not the names, puts job 9
  // before job 10.
  std::sort(ids.begin(), ids.end());
  std::vector<JobRecord> jobs;
  // Records that cannot be read are left out. The lock is held for the whole loop, so the list
  // shows the store at one moment.
  for (DWORD id : ids)
    if (auto j = ReadJobUnlocked(id))
      if (printer.empty() || SameName(j->printer, printer)) jobs.push_back(*j);
  return jobs;
}

bool ProcessAlive(DWORD pid) {
  // Signal 0 delivers nothing and only checks that the process exists; EPERM means it does, under
  // another user. 0 is the ownerPid of a job without an owner, and kill would take it for the
  // caller's own process group, so it is ruled out first.
  if (pid == 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) return false;
  // A killed process that its parent has not reaped yet sends nothing any more.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses, so
  // the last ')' is the one that counts. In "42 (a) b) Z 1" the state two places after it is Z.
  size_t paren = text.rfind(')');
  // Without a readable state the answer of kill stands, and the process counts as alive.
  if (paren == std::string::npos || paren + 2 >= text.size()) return true;
  char state = text[paren + 2];
  // Z is a process that has ended but was not reaped yet, X one that is dead.
  return state != 'Z' && state != 'X';
}

}  // namespace spooler

// The registry of a fresh Windows installation, as far as programs and installers read it: the
// version keys, the program folders, the serial ports, the spooler's keys and the shell folders.
#include <windows.h>

#include <string>
#include <vector>

#include "advapi32/registry.h"
#include "kernel32/machine.h"
#include "kernel32/text.h"
#include "tools/machine_admin.h"

namespace machine_admin {
namespace {

namespace fs = std::filesystem;
using platform::WindowsVersion;

// One registry value to write. Write reads number for REG_DWORD and text for the other types, so
// string entries can leave number out and DWORD entries pass an empty text to reach it.
struct Entry {
  std::string name;
  DWORD type;  // REG_SZ, REG_EXPAND_SZ or REG_DWORD
  std::string text;
  DWORD number = 0;
};

// Opens the key or creates it with any missing parents, then sets the values. An empty list is
// useful too: it leaves a key that merely exists. When one value fails the others are still
// attempted, and the result is true only if the key and all its values succeeded.
bool Write(HKEY root, const std::string& path, const std::vector<Entry>& entries) {
  HKEY key;
  std::u16string wpath = platform::Utf8ToUtf16(path);
  if (RegCreateKeyExW(root, wpath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = true;
  for (const Entry& e : entries) {
    std::u16string name = platform::Utf8ToUtf16(e.name);
    LONG rc;
    if (e.type == REG_DWORD) {
      rc = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&e.number),
                          sizeof(DWORD));
    } else {
      std::u16string text = platform::Utf8ToUtf16(e.text);
      // The size is in bytes and includes the terminating null, as the registry expects for string
      // types: "x64" is stored as (3 + 1) * 2 = 8 bytes.
      rc = RegSetValueExW(key, name.c_str(), 0, e.type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    }
    ok = ok && rc == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}

// Defined by exclusion, so a version added to the enum counts as NT unless it is listed here.
bool IsNt(WindowsVersion v) {
  return v != WindowsVersion::Win95 && v != WindowsVersion::Win98 && v != WindowsVersion::WinMe;
}

struct VersionKeys {
  const char* currentVersion;
  const char* build;
  const char* productName;
};

VersionKeys VersionOf(WindowsVersion v) {
  switch (v) {
    case WindowsVersion::Win95:
      return {"4.0", "950", "Microsoft Windows 95"};
    case WindowsVersion::Win98:
      return {"4.10", "1998", "Microsoft Windows 98"};
    case WindowsVersion::WinMe:
      return {"4.90", "3000", "Microsoft Windows ME"};
    case WindowsVersion::Nt4:
      return {"4.0", "1381", "Microsoft Windows NT"};
    case WindowsVersion::Win2000:
      return {"5.0", "2195", "Microsoft Windows 2000"};
    case WindowsVersion::Xp:
      return {"5.1", "2600", "Microsoft Windows XP"};
    case WindowsVersion::Vista:
      return {"6.0", "6000", "Windows Vista (TM) Business"};
  }
  // Reached only for a value outside the enumerators above; it is then treated as XP. With no
  // default label in the switch, a compiler can still warn about an enumerator that has no case.
  return {"5.1", "2600", "Microsoft Windows XP"};
}

// The serial ports the machine maps (section [com] of machine.ini), COM1 when it maps none.
std::vector<std::string> ComPorts(const platform::MachineSettings& s) {
  std::vector<std::string> ports;
  // Only names that start with lower-case "com" and have something after it count: "com3" becomes
  // "COM3", while a bare "com" is skipped. What the port is mapped to plays no part here.
  auto it = s.raw.find("com");
  if (it != s.raw.end())
    for (const auto& [name, target] : it->second)
      if (name.size() > 3 && name.compare(0, 3, "com") == 0)
        ports.push_back("COM" + name.substr(3));
  if (ports.empty()) ports.push_back("COM1");
  return ports;
}

}  // namespace

// Works on the machine the process is currently using, since both the settings and the root come
// from platform calls without arguments. It carries on after a failed write, so false means that
// at least one key or value is absent, not that nothing was written.
bool WriteDefaultRegistry() {
  const platform::MachineSettings& s = platform::Machine();
  const fs::path& root = platform::MachineRoot();
  // Receives the errors of the folder creation so that it does not throw. It is not looked at, so
  // a folder that could not be made does not change the return value.
  std::error_code ec;
  // Folders the shell keys name that the folder list lacks.
  for (const char* folder :
       {"Documents and Settings/User/My Documents",
        "Documents and Settings/User/Start Menu/Programs/Startup",
        "Documents and Settings/User/Favorites", "Documents and Settings/User/Templates",
        "Documents and Settings/All Users/Documents",
        "Documents and Settings/All Users/Start Menu/Programs/Startup"})
    fs::create_directories(DriveC(root) / folder, ec);

  // Stays on for all the writes below and is turned off just before the return. An early return
  // added in between would leave the process with administrator access to the registry.
  platform::SetRegistryAdministrator(true);
  bool ok = true;
  auto put = [&](HKEY k, const std::string& path, const std::vector<Entry>& entries) {
    // Write stands on the left of && so that it runs even after an earlier failure; the other way
    // round, the first failure would skip every later key.
    ok = Write(k, path, entries) && ok;
  };
  VersionKeys version = VersionOf(s.version);

  std::vector<Entry> windows = {
      {"ProgramFilesDir", REG_SZ, "C:\\Program Files"},
      {"CommonFilesDir", REG_SZ, "C:\\Program Files\\Common Files"},
      {"SystemRoot", REG_SZ, "C:\\Windows"},
      {"MediaPath", REG_EXPAND_SZ, "%SystemRoot%\\Media"},
  };
  // The (x86) folders are written only for a 64-bit machine, so a 32-bit one shows programs just a
  // single Program Files folder.
  if (s.is64Bit) {
    windows.push_back({"ProgramFilesDir (x86)", REG_SZ, "C:\\Program Files (x86)"});
    windows.push_back({"CommonFilesDir (x86)", REG_SZ, "C:\\Program Files (x86)\\Common Files"});
  }
  // The 95, 98 and ME family keeps its version under this key, while NT versions use the "Windows
  // NT" key further down. For Windows 98 the number becomes "4.10" + "." + "1998" = "4.10.1998".
  if (!IsNt(s.version)) {
    windows.push_back({"Version", REG_SZ, version.productName});
    windows.push_back(
        {"VersionNumber", REG_SZ, std::string(version.currentVersion) + "." + version.build});
  }
  put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", windows);
  // The empty list creates the key without values, so that programs which open or enumerate it
  // find it there.
  put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", {});
  put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", {});

  // Used twice, for the spooler's port list and for the serial device map, so that both name the
  // same ports.
  const std::vector<std::string> comPorts = ComPorts(s);
  std::vector<Entry> ports;
  // The port names in this list carry a colon, "COM1:", unlike those in SERIALCOMM below. The text
  // holds the line settings: 9600 baud, no parity, 8 data bits, 1 stop bit.
  for (const std::string& com : comPorts) ports.push_back({com + ":", REG_SZ, "9600,n,8,1"});
  ports.push_back({"LPT1:", REG_SZ, ""});
  ports.push_back({"FILE:", REG_SZ, ""});
  // For the 95, 98 and ME family the whole block is skipped and the port list built above is not
  // used.
  if (IsNt(s.version)) {
    put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
        {{"CurrentVersion", REG_SZ, version.currentVersion},
         {"CurrentBuildNumber", REG_SZ, version.build},
         {"ProductName", REG_SZ, version.productName},
         {"SystemRoot", REG_SZ, "C:\\Windows"},
         {"RegisteredOwner", REG_SZ, s.userName}});
    put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports", ports);
    put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
        {{"Device", REG_SZ, ""}});
  }

  const std::string print = "SYSTEM\\CurrentControlSet\\Control\\Print";
  // The empty string fills the unused text field so that the 0 lands in number.
  put(HKEY_LOCAL_MACHINE, print, {{"BeepEnabled", REG_DWORD, "", 0}});
  put(HKEY_LOCAL_MACHINE, print + "\\Monitors", {});
  put(HKEY_LOCAL_MACHINE, print + "\\Monitors\\Local Port", {{"Driver", REG_SZ, "localspl.dll"}});
  put(HKEY_LOCAL_MACHINE, print + "\\Printers",
      {{"DefaultSpoolDirectory", REG_SZ, "C:\\Windows\\System32\\spool\\PRINTERS"}});
  // Each environment names its driver subfolder in Directory and has a key for each driver version
  // below Drivers. The Drivers key itself needs no call, because creating Version-3 creates its
  // parents.
  put(HKEY_LOCAL_MACHINE, print + "\\Environments\\Windows x64", {{"Directory", REG_SZ, "x64"}});
  put(HKEY_LOCAL_MACHINE, print + "\\Environments\\Windows x64\\Drivers\\Version-3", {});
  put(HKEY_LOCAL_MACHINE, print + "\\Environments\\Windows NT x86",
      {{"Directory", REG_SZ, "W32X86"}});
  put(HKEY_LOCAL_MACHINE, print + "\\Environments\\Windows NT x86\\Drivers\\Version-2", {});
  put(HKEY_LOCAL_MACHINE, print + "\\Environments\\Windows NT x86\\Drivers\\Version-3", {});
  put(HKEY_LOCAL_MACHINE, print + "\\Environments\\Windows 4.0", {{"Directory", REG_SZ, "WIN40"}});
  put(HKEY_LOCAL_MACHINE, print + "\\Environments\\Windows 4.0\\Drivers\\Version-0", {});
  put(HKEY_LOCAL_MACHINE, print + "\\Ports", {});

  std::vector<Entry> serial;
  for (size_t i = 0; i < comPorts.size(); ++i)
    serial.push_back({"\\Device\\Serial" + std::to_string(i), REG_SZ, comPorts[i]});
  put(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", serial);
  put(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USB", {});
  put(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
      {{"ComputerName", REG_SZ, s.computerName}});

  const std::string profile = "C:\\Documents and Settings\\User";
  const std::string common = "C:\\Documents and Settings\\All Users";
  const std::string shell = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
  // A registry value name paired with a path relative to a profile folder. The tables leave the
  // profile out so that each row can be written both as a full path and behind an environment
  // variable.
  struct Folder {
    const char* name;
    const char* under;  // below the profile folder
  };
  const Folder userFolders[] = {
      {"Desktop", "Desktop"},          {"Programs", "Start Menu\\Programs"},
      {"Start Menu", "Start Menu"},    {"Startup", "Start Menu\\Programs\\Startup"},
      {"AppData", "Application Data"}, {"Local AppData", "Local Settings\\Application Data"},
      {"Personal", "My Documents"},    {"Favorites", "Favorites"},
      {"Templates", "Templates"},
  };
  std::vector<Entry> shellFolders, userShellFolders;
  // Each row feeds two keys. Startup gives "C:\\Documents and Settings\\User\\Start
  // Menu\\Programs\\Startup" for Shell Folders and "%USERPROFILE%\\Start Menu\\Programs\\Startup"
  // for User Shell Folders. The second must be REG_EXPAND_SZ, or readers would take the variable
  // literally.
  for (const Folder& f : userFolders) {
    shellFolders.push_back({f.name, REG_SZ, profile + "\\" + f.under});
    userShellFolders.push_back({f.name, REG_EXPAND_SZ, std::string("%USERPROFILE%\\") + f.under});
  }
  // Added after the loop because it does not lie below the profile; it goes into the list of full
  // paths only.
  shellFolders.push_back({"Fonts", REG_SZ, "C:\\Windows\\Fonts"});
  put(HKEY_CURRENT_USER, shell + "Shell Folders", shellFolders);
  put(HKEY_CURRENT_USER, shell + "User Shell Folders", userShellFolders);
  // Written for every version, unlike the machine-wide key of the same name above, which depends
  // on IsNt. The empty Device value stands for no default printer.
  put(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
      {{"Device", REG_SZ, ""}});
  put(HKEY_CURRENT_USER, "Environment",
      {{"TEMP", REG_EXPAND_SZ, "%USERPROFILE%\\Local Settings\\Temp"},
       {"TMP", REG_EXPAND_SZ, "%USERPROFILE%\\Local Settings\\Temp"}});

  // The same scheme for the folders shared by all users, based on %ALLUSERSPROFILE% and stored
  // under HKEY_LOCAL_MACHINE instead of the current user.
  const Folder commonFolders[] = {
      {"Common Desktop", "Desktop"},          {"Common Programs", "Start Menu\\Programs"},
      {"Common Start Menu", "Start Menu"},    {"Common Startup", "Start Menu\\Programs\\Startup"},
      {"Common AppData", "Application Data"}, {"Common Documents", "Documents"},
  };
  std::vector<Entry> commonShell, commonUserShell;
  for (const Folder& f : commonFolders) {
    commonShell.push_back({f.name, REG_SZ, common + "\\" + f.under});
    commonUserShell.push_back(
        {f.name, REG_EXPAND_SZ, std::string("%ALLUSERSPROFILE%\\") + f.under});
  }
  put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
      commonShell);
  put(HKEY_LOCAL_MACHINE,
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
      commonUserShell);
  put(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", {});
  platform::SetRegistryAdministrator(false);
  return ok;
}

}  // namespace machine_admin

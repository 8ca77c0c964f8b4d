/*
 * Lays out a machine as a host folder holding drive_c, registry and run, and works on it from
 * there. CreateMachine goes from folders to settings to win.ini, then makes the machine current
 * through UseMachine, and writes the registry last, because the registry functions take no root
 * and act on the current machine. StopMachine needs only the files under run, so the machine need
 * not be current. Summary reads settings and folders by root but switches the process to that
 * machine before it queries the registry.
 */
#include "tools/machine_admin.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kernel32/machine.h"

namespace machine_admin {
namespace {

namespace fs = std::filesystem;

// Folders every installation has that the package's programs and installers reach.
const char* const kFolders[] = {
    "Windows",
    "Windows/System32",
    "Windows/System32/spool",
    "Windows/System32/spool/drivers",
    "Windows/System32/spool/drivers/x64",
    "Windows/System32/spool/drivers/x64/3",
    "Windows/System32/spool/drivers/w32x86",
    "Windows/System32/spool/drivers/w32x86/3",
    "Windows/System32/spool/PRINTERS",
    "Windows/System32/drivers",
    "Windows/Temp",
    "Windows/Fonts",
    "Windows/inf",
    "Program Files",
    "Program Files/Common Files",
    "Program Files (x86)",
    "Documents and Settings/User/Desktop",
    "Documents and Settings/User/Start Menu/Programs",
    "Documents and Settings/User/Local Settings/Application Data",
    "Documents and Settings/User/Local Settings/Temp",
    "Documents and Settings/User/Application Data",
    "Documents and Settings/All Users/Desktop",
    "Documents and Settings/All Users/Start Menu/Programs",
    "Documents and Settings/All Users/Application Data",
    "Output",
};

}  // namespace

fs::path DriveC(const fs::path& root) { return root / "drive_c"; }

// The root is made absolute first, so a later change of working directory cannot alter what
// WINROOT means. It is set before ReloadMachine, which would otherwise reload the previous
// machine.
void UseMachine(const fs::path& root) {
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec);
  setenv("WINROOT", abs.c_str(), 1);
  platform::ReloadMachine();
}

bool CreateMachine(const fs::path& root, const platform::MachineSettings& settings,
                   std::string* error) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    *error = "cannot create " + root.string() + ": " + ec.message();
    return false;
  }
  // Missing parents are made too, so "Documents and Settings/User" needs no entry of its own.
  // Folders that exist already are no error.
  for (const char* folder : kFolders) {
    fs::create_directories(DriveC(root) / folder, ec);
    if (ec) {
      *error = "cannot create folder " + std::string(folder) + ": " + ec.message();
      return false;
    }
  }
  fs::create_directories(root / "registry", ec);
  fs::create_directories(root / "run" / "objects", ec);
  fs::create_directories(root / "run" / "processes", ec);
  if (!platform::WriteMachineSettings(root, settings)) {
    *error = "cannot write machine.ini";
    return false;
  }
  {
    // The enclosing block closes the stream, so win.ini is complete on disk before the machine
    // becomes current.
    std::ofstream winIni(DriveC(root) / "Windows" / "win.ini");
    winIni << "[windows]\r\nDevice=\r\nTransmissionRetryTimeout=45\r\n\r\n[Devices]\r\n\r\n"
              "[PrinterPorts]\r\n\r\n[Ports]\r\nLPT1:=\r\nCOM1:=9600,n,8,1\r\nFILE:=\r\n";
  }
  UseMachine(root);
  if (!WriteDefaultRegistry()) {
    *error = "cannot write the default registry";
    return false;
  }
  return true;
}

// When the write fails there is no reload, so the process keeps the settings it had.
bool ChangeSettings(const platform::MachineSettings& settings) {
  if (!platform::WriteMachineSettings(platform::MachineRoot(), settings)) return false;
  platform::ReloadMachine();
  return true;
}

// If the run folders don't exist, the iterators start at their end and nothing happens.
void StopMachine(const fs::path& root) {
  std::error_code ec;
  // Processes of the machine leave a file named by their pid while they run.
  for (const auto& entry : fs::directory_iterator(root / "run" / "processes", ec)) {
    // A name that isn't a number gives 0, which the next line rejects: kill with 0 would hit the
    // caller's own process group, and with -1 every process it may signal. The caller's own pid is
    // left out so that it can finish the cleanup.
    pid_t pid = static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
    if (pid > 1 && pid != getpid()) kill(pid, SIGKILL);
    fs::remove(entry.path(), ec);
  }
  // Host objects (shared memory) are listed by their names.
  for (const auto& entry : fs::directory_iterator(root / "run" / "objects", ec)) {
    // POSIX shared memory names start with a slash, which a file name can't hold, so the file
    // "abc" stands for the object "/abc".
    std::string name = "/" + entry.path().filename().string();
    shm_unlink(name.c_str());
    fs::remove(entry.path(), ec);
  }
}

std::string Summary(const fs::path& root) {
  std::ostringstream out;
  platform::MachineSettings s = platform::ReadMachineSettings(root);
  out << "Machine at " << root.string() << "\n";
  out << "  Windows " << platform::VersionName(s.version) << (s.is64Bit ? " (64-bit)" : " (32-bit)")
      << ", code page " << s.ansiCodePage << ", locale 0x" << std::hex << s.locale << std::dec
      << ", user " << s.userName << (s.isAdmin ? " (administrator)" : " (standard user)")
      << ", time scale " << s.timeScale << "\n";
  out << "  Folders:\n";
  std::error_code ec;
  for (const char* folder : {"Windows", "Windows/System32", "Windows/System32/spool/drivers/x64/3",
                             "Program Files"}) {
    fs::path p = DriveC(root) / folder;
    std::string win = "C:\\" + std::string(folder);
    for (char& c : win)
      if (c == '/') c = '\\';
    out << "    " << win << (fs::is_directory(p, ec) ? "" : "  (missing)") << "\n";
  }
  // RegQuery has no root parameter. The process stays on this machine after the summary is
  // returned.
  if (fs::absolute(root, ec) != platform::MachineRoot()) UseMachine(root);
  out << "  Registry:\n";
  for (const char* key : {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                          "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports",
                          "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors",
                          "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"}) {
    std::string text;
    // The result isn't checked, because on failure the text holds the reason, which then shows in
    // the summary in place of the key.
    RegQuery(key, false, &text);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out << "    " << line << "\n";
  }
  return out.str();
}

}  // namespace machine_admin

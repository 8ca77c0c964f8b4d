// The simulated Windows PC a process runs in: its root folder (WINROOT) and machine.ini.
// Internal to libplatform.so; the machine tool and the test fixture reach it through
// platform/tools/machine_admin.h.
#pragma once

#include <windef.h>

#include <filesystem>
#include <map>
#include <string>

#define PLATFORM_INTERNAL __attribute__((visibility("default")))

namespace platform {

enum class WindowsVersion { Win95, Win98, WinMe, Nt4, Win2000, Xp, Vista };

struct MachineSettings {
  WindowsVersion version = WindowsVersion::Xp;
  bool is64Bit = true;       // a 64-bit edition of Windows
  bool wow64 = false;        // the calling programs run as 32-bit builds on a 64-bit machine
  UINT ansiCodePage = 1252;  // 1252, 932 or 65001
  UINT oemCodePage = 437;
  LCID locale = 0x0409;
  bool isAdmin = true;
  double timeScale = 1.0;         // machine milliseconds per real millisecond
  DWORD spoolerRetrySeconds = 5;  // how long the spooler waits before it retries a port
  std::string fileOutputDir = "C:\\Output";  // where "FILE:" puts jobs that name no file
  std::string measure = "0";                 // LOCALE_IMEASURE: "0" metric, "1" U.S.
  std::string userName = "User";
  std::string computerName = "LABELPC";
  // The whole file, for settings owned by later layers (COM map, network map, ...):
  // section (lower case) -> key (lower case) -> value.
  std::map<std::string, std::map<std::string, std::string>> raw;
};

// The machine root of this process (from WINROOT); empty when the process has no machine.
PLATFORM_INTERNAL const std::filesystem::path& MachineRoot();
// The settings of this process's machine, read once from machine.ini.
PLATFORM_INTERNAL const MachineSettings& Machine();
// Points the process at another machine root (the test fixture does this after setenv).
PLATFORM_INTERNAL void ReloadMachine();
// Reads machine.ini of `root` (defaults for what it lacks).
PLATFORM_INTERNAL MachineSettings ReadMachineSettings(const std::filesystem::path& root);
// Writes `settings` as root/machine.ini, keeping raw entries that have no typed field.
PLATFORM_INTERNAL bool WriteMachineSettings(const std::filesystem::path& root,
                                            const MachineSettings& settings);
// root/run: what lives only while the machine's processes run.
PLATFORM_INTERNAL std::filesystem::path MachineRunDir();
// A short tag unique to the machine root, for names of host objects (shm, sockets).
PLATFORM_INTERNAL const std::string& MachineTag();

// Machine time: every wait and time-out of the layer goes through these.
// Real milliseconds to wait for `machineMs` of machine time (INFINITE stays INFINITE).
PLATFORM_INTERNAL DWORD MachineToRealMs(DWORD machineMs);
PLATFORM_INTERNAL ULONGLONG MachineTickCount64();

PLATFORM_INTERNAL std::string VersionName(WindowsVersion v);
PLATFORM_INTERNAL bool ParseVersionName(std::string_view text, WindowsVersion* out);

}  // namespace platform

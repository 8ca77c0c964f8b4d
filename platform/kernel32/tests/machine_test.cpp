/*
 * Checks what the simulated machine tells a program about itself and how Windows paths turn into
 * host paths. The version tests change the machine's settings through Configure and then ask the
 * ordinary Win32 calls, so a setting has to show up in their answers. The path tests call the
 * platform functions directly: ParseWindowsPath is checked on text alone, MapWindowsPath against
 * files under the fixture's root. Relative paths depend on the current directory, so it has to be
 * set before they are parsed.
 */
#include <windows.h>

#include "kernel32/path_map.h"
#include "testing/machine_fixture.h"

namespace {

using testing_support::MachineTest;

class VersionTest : public MachineTest {};

TEST_F(VersionTest, ReportsTheMachinesWindows) {
  struct Case {
    platform::WindowsVersion version;
    bool is64;
    DWORD major, minor, platformId;
  };
  // The number depends on both fields: Xp is 5.1 as a 32-bit machine and 5.2 as a 64-bit one.
  const Case kCases[] = {
      {platform::WindowsVersion::Win98, false, 4, 10, VER_PLATFORM_WIN32_WINDOWS},
      {platform::WindowsVersion::WinMe, false, 4, 90, VER_PLATFORM_WIN32_WINDOWS},
      {platform::WindowsVersion::Nt4, false, 4, 0, VER_PLATFORM_WIN32_NT},
      {platform::WindowsVersion::Win2000, false, 5, 0, VER_PLATFORM_WIN32_NT},
      {platform::WindowsVersion::Xp, false, 5, 1, VER_PLATFORM_WIN32_NT},
      {platform::WindowsVersion::Xp, true, 5, 2, VER_PLATFORM_WIN32_NT},
      {platform::WindowsVersion::Vista, true, 6, 0, VER_PLATFORM_WIN32_NT},
  };
  for (const Case& c : kCases) {
    Configure([&](platform::MachineSettings& s) {
      s.version = c.version;
      s.is64Bit = c.is64;
    });
    SCOPED_TRACE(platform::VersionName(c.version));
    OSVERSIONINFOW w = {};
    // The size must be filled in before the call; RefusesAWrongStructureSize shows what a wrong
    // one gives.
    w.dwOSVersionInfoSize = sizeof w;
    ASSERT_TRUE(GetVersionExW(&w));
    EXPECT_EQ(w.dwMajorVersion, c.major);
    EXPECT_EQ(w.dwMinorVersion, c.minor);
    EXPECT_EQ(w.dwPlatformId, c.platformId);
    OSVERSIONINFOEXA a = {};
    a.dwOSVersionInfoSize = sizeof a;
    // The EX structure begins with the same fields as the plain one, so the cast is valid, and its
    // larger size must be accepted too.
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&a)));
    EXPECT_EQ(a.dwMajorVersion, c.major);
    SYSTEM_INFO si;
    GetNativeSystemInfo(&si);
    EXPECT_EQ(si.u.s.wProcessorArchitecture, c.is64 ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL);
  }
}

TEST_F(VersionTest, RefusesAWrongStructureSize) {
  OSVERSIONINFOW w = {};
  w.dwOSVersionInfoSize = sizeof w - 4;
  // Cleared first, so that the error read below can only come from this call.
  SetLastError(0);
  EXPECT_FALSE(GetVersionExW(&w));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(VersionTest, TickCountFollowsTheTimeScale) {
  Configure([](platform::MachineSettings& s) { s.timeScale = 50; });
  DWORD start = GetTickCount();
  Sleep(2000);  // 40 ms of real time at scale 50
  // Unsigned subtraction gives the right span even if the counter wraps between the two reads.
  DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 1900u);
  // 60000 ticks are 1.2 s of real time at scale 50, which leaves room for a slow host.
  EXPECT_LT(elapsed, 60000u);
}

class PathMapTest : public MachineTest {};

TEST_F(PathMapTest, FoldsPathsAsWindowsDoes) {
  // The base for the rows without a root: "spool\..\..\win.ini" goes to System32\spool, back to
  // System32, up to C:\Windows, and ends as C:\Windows\win.ini. "C:drivers" has a drive but no
  // root, so it starts here as well.
  platform::SetCurrentDirectoryPath("C:\\Windows\\System32");
  struct Case {
    const char* in;
    platform::PathKind kind;
    const char* full;
  };
  const Case kCases[] = {
      {"C:\\Windows\\win.ini", platform::PathKind::File, "C:\\Windows\\win.ini"},
      {"c:/windows//WIN.INI", platform::PathKind::File, "C:\\windows\\WIN.INI"},
      {"C:\\..\\..\\..\\etc\\passwd", platform::PathKind::File, "C:\\etc\\passwd"},
      {"spool\\..\\..\\win.ini", platform::PathKind::File, "C:\\Windows\\win.ini"},
      {"\\Program Files", platform::PathKind::File, "C:\\Program Files"},
      {"C:drivers", platform::PathKind::File, "C:\\Windows\\System32\\drivers"},
      {".\\a.txt.", platform::PathKind::File, "C:\\Windows\\System32\\a.txt"},
      {"\\\\?\\C:\\Temp\\x", platform::PathKind::File, "C:\\Temp\\x"},
      {"\\\\.\\COM1", platform::PathKind::Device, "COM1"},
      {"\\\\server\\share\\x", platform::PathKind::Invalid, ""},
      {"C:\\a<b", platform::PathKind::Invalid, ""},
      {"", platform::PathKind::Invalid, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    platform::WindowsPath p = platform::ParseWindowsPath(c.in);
    EXPECT_EQ(p.kind, c.kind);
    // For an Invalid path only the kind is promised; full is not compared.
    if (c.kind != platform::PathKind::Invalid) {
      EXPECT_EQ(p.full, c.full);
    }
  }
}

TEST_F(PathMapTest, FindsFilesWithoutRegardToCaseAndStaysInTheRoot) {
  WriteHostFile("C:\\Data\\A.TXT", "x");
  auto host = platform::MapWindowsPath("c:\\DATA\\a.txt");
  ASSERT_TRUE(host.has_value());
  // The result carries the spelling stored on the host, not the one asked for, since the host may
  // tell cases apart.
  EXPECT_EQ(*host, Host("C:\\Data\\A.TXT"));
  auto escaped = platform::MapWindowsPath("C:\\..\\..\\..\\..\\tmp");
  ASSERT_TRUE(escaped.has_value());
  // Surplus ".." steps stop at the drive's root, so the path ends in drive_c and not in the host's
  // own /tmp.
  EXPECT_EQ(*escaped, Root() / "drive_c" / "tmp");
  EXPECT_FALSE(platform::MapWindowsPath("Q:\\x").has_value());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(platform::WindowsPathOfHost(Host("C:\\Data\\A.TXT")), "C:\\Data\\A.TXT");
}

}  // namespace

// Version, system information and time of the machine.
#include <windows.h>

#include <time.h>

#include <cstring>
#include <thread>

#include "kernel32/machine.h"
#include "kernel32/text.h"

namespace {

// Facts that a version query reports. servicePack is copied as it stands into szCSDVersion, and
// FillVersion also reads the service pack number out of it, so the "Pack N" wording matters.
struct VersionFacts {
  DWORD major, minor, build, platformId;
  const char* servicePack;
};

VersionFacts FactsOf(const platform::MachineSettings& m) {
  using platform::WindowsVersion;
  switch (m.version) {
    case WindowsVersion::Win95: return {4, 0, 950, VER_PLATFORM_WIN32_WINDOWS, ""};
    case WindowsVersion::Win98: return {4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, " A "};
    case WindowsVersion::WinMe: return {4, 90, 3000, VER_PLATFORM_WIN32_WINDOWS, " "};
    case WindowsVersion::Nt4: return {4, 0, 1381, VER_PLATFORM_WIN32_NT, "Service Pack 6"};
    case WindowsVersion::Win2000: return {5, 0, 2195, VER_PLATFORM_WIN32_NT, "Service Pack 4"};
    case WindowsVersion::Xp:
      // The x64 edition of XP carries the server kernel's version.
      return m.is64Bit ? VersionFacts{5, 2, 3790, VER_PLATFORM_WIN32_NT, "Service Pack 2"}
                       : VersionFacts{5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 3"};
    case WindowsVersion::Vista: return {6, 0, 6002, VER_PLATFORM_WIN32_NT, "Service Pack 2"};
  }
  return {5, 1, 2600, VER_PLATFORM_WIN32_NT, ""};
}

template <class Info, class Char>
BOOL FillVersion(Info* info, DWORD plainSize, DWORD exSize, void (*copy)(Char*, const char*)) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD size = info->dwOSVersionInfoSize;
  // The caller's size field picks the structure: only the exact plain or EX size is accepted, and
  // it also bounds how much is written below.
  if (size != plainSize && size != exSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  VersionFacts f = FactsOf(platform::Machine());
  // Clears everything after the size field, so that members not set below read as 0 and the size
  // the caller passed survives.
  std::memset(reinterpret_cast<BYTE*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
  info->dwMajorVersion = f.major;
  info->dwMinorVersion = f.minor;
  // The 9x line keeps the version in the high word of the build number.
  info->dwBuildNumber = f.platformId == VER_PLATFORM_WIN32_WINDOWS
                            ? (f.major << 24) | (f.minor << 16) | f.build
                            : f.build;
  info->dwPlatformId = f.platformId;
  copy(info->szCSDVersion, f.servicePack);
  if (size == exSize) {
    // The EX tail (service pack, suite, product type) has one layout in A and W.
    BYTE* tail = reinterpret_cast<BYTE*>(info) + plainSize;
    WORD spMajor = 0;
    // In "Service Pack 6", sp points at the P, so sp[5] is '6' and spMajor is 6. The 9x strings
    // have no "Pack " and leave 0. Only one digit is read.
    if (const char* sp = std::strstr(f.servicePack, "Pack ")) spMajor = static_cast<WORD>(sp[5] - '0');
    std::memcpy(tail, &spMajor, sizeof spMajor);
    // Offset 6 lies past three WORDs; of those, only the first is filled and the others stay 0.
    tail[6] = VER_NT_WORKSTATION;  // wProductType
  }
  return TRUE;
}

void CopyA(CHAR* dst, const char* src) {
  // szCSDVersion has 128 units; strncpy adds no terminator when src fills all 127, so the last one
  // is set by hand.
  std::strncpy(dst, src, 127);
  dst[127] = 0;
}

void CopyW(WCHAR* dst, const char* src) {
  size_t i = 0;
  for (; src[i] && i < 127; ++i) dst[i] = static_cast<WCHAR>(static_cast<unsigned char>(src[i]));
  dst[i] = 0;
}

}  // namespace

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  return FillVersion<OSVERSIONINFOA, CHAR>(info, sizeof(OSVERSIONINFOA), sizeof(OSVERSIONINFOEXA),
                                           CopyA);
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW info) {
  return FillVersion<OSVERSIONINFOW, WCHAR>(info, sizeof(OSVERSIONINFOW), sizeof(OSVERSIONINFOEXW),
                                            CopyW);
}

DWORD WINAPI GetVersion(void) {
  VersionFacts f = FactsOf(platform::Machine());
  DWORD v = f.major | (f.minor << 8);
  // The top bit marks the 9x line, and the build is left out there: Windows 98 gives 0x80000A04.
  // An NT version puts the build in the high word, so XP 5.1.2600 gives 0x0A280105.
  if (f.platformId == VER_PLATFORM_WIN32_WINDOWS) return v | 0x80000000u;
  return v | (f.build << 16);
}

static void FillSystemInfo(LPSYSTEM_INFO info, bool native) {
  std::memset(info, 0, sizeof *info);
  const platform::MachineSettings& m = platform::Machine();
  // A 32-bit program on a 64-bit machine sees an Intel processor and the 32-bit address limit
  // through GetSystemInfo, but the 64-bit values through GetNativeSystemInfo.
  bool x64 = native ? m.is64Bit : (m.is64Bit && !m.wow64);
  info->u.s.wProcessorArchitecture = x64 ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL;
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(x64 ? 0x7FFFFFFEFFFFull : 0x7FFEFFFFull);
  info->dwActiveProcessorMask = 1;
  info->dwNumberOfProcessors = 1;
  info->dwProcessorType = x64 ? 8664 : 586;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO info) { FillSystemInfo(info, false); }
void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info) { FillSystemInfo(info, true); }

BOOL WINAPI IsWow64Process(HANDLE, PBOOL wow64) {
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const platform::MachineSettings& m = platform::Machine();
  *wow64 = (m.is64Bit && m.wow64) ? TRUE : FALSE;
  return TRUE;
}

// The cast keeps the low 32 bits, so the count wraps to 0 after 2^32 ms, about 49.7 days; unsigned
// differences across the wrap still come out right.
DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(platform::MachineTickCount64()); }
ULONGLONG WINAPI GetTickCount64(void) { return platform::MachineTickCount64(); }

void WINAPI Sleep(DWORD ms) {
  if (ms == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  DWORD real = platform::MachineToRealMs(ms);
  // Tested on the converted time, so a non-zero ms that converts to 0 also just yields.
  if (real == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(real));
}

static void ToSystemTime(const timespec& ts, bool local, LPSYSTEMTIME out) {
  tm parts;
  if (local)
    localtime_r(&ts.tv_sec, &parts);
  else
    gmtime_r(&ts.tv_sec, &parts);
  // tm counts years from 1900 and months from 0, so 108 and 0 become 2008 and 1; the weekday
  // starts at Sunday as 0 in both and needs no shift.
  out->wYear = static_cast<WORD>(parts.tm_year + 1900);
  out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  out->wDay = static_cast<WORD>(parts.tm_mday);
  out->wHour = static_cast<WORD>(parts.tm_hour);
  out->wMinute = static_cast<WORD>(parts.tm_min);
  out->wSecond = static_cast<WORD>(parts.tm_sec);
  out->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

void WINAPI GetLocalTime(LPSYSTEMTIME t) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ToSystemTime(ts, true, t);
}

void WINAPI GetSystemTime(LPSYSTEMTIME t) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ToSystemTime(ts, false, t);
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME ft) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // 100 ns intervals since 1601-01-01.
  ULONGLONG v = (static_cast<ULONGLONG>(ts.tv_sec) + 11644473600ull) * 10000000ull + ts.tv_nsec / 100;
  ft->dwLowDateTime = static_cast<DWORD>(v);
  ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  // Milliseconds times 1000 gives microseconds, which must match the frequency below: 1500 ms give
  // 1500000 counts, and dividing by 1000000 gives 1.5 s. The counter moves in steps of 1000.
  count->QuadPart = static_cast<LONGLONG>(platform::MachineTickCount64() * 1000);
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* freq) {
  freq->QuadPart = 1000000;
  return TRUE;
}

// Which Windows the monitor runs on, and the names of its add-port and configure mutexes, which
// other programs test for.
#pragma once

#include <windows.h>

#include <string>

namespace cvnsmon {

// 1 Windows 95, 2 Windows 98 or Me, 3 NT 4.0, 4 2000, 5 XP or Server 2003; 0 anything else
// (Vista and later, or a failed query).
int WindowsVersionFrom(DWORD platformId, DWORD major, DWORD minor);
int GetWindowsVersion();

// "Add %s" / "Configure %s" with the monitor name, under "Global\" except on NT 4.0, where
// the kernel has no such namespace.
std::u16string OperationMutexName(const char16_t* operation, int windowsVersion);

}  // namespace cvnsmon

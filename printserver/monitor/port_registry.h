// The monitor's registry layout: MonitorKey and one MonitorPortKey per port.
#pragma once

#include <windows.h>

#include <string>

namespace cvnsmon {

inline constexpr char16_t kMonitorName[] = u"Corvane NS-5000 Port";
inline constexpr char16_t kMonitorKey[] = u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Corvane NS-5000 Port";

// MonitorKey\Ports\<port name>.
std::u16string MonitorPortKey(LPCWSTR portName);
// InstallPath of MonitorKey; empty when it is missing.
std::u16string GetInstallPath();

}  // namespace cvnsmon

// What the tests' copy of the monitor's parts takes from monitor.cpp: the monitor's key read as
// the DLL reads it, the lock of the port list, and the module with the dialog templates; and from
// the IPX transport, its cancel of the server's copy, counted.
#include <windows.h>

#include <string>

#include "monitor.h"
#include "port_registry.h"
#include "test_hooks.h"

namespace cvnsmon {

CRITICAL_SECTION SpoolerSection;

namespace {
HINSTANCE resourceModule = nullptr;
int retryPrints = 0;
struct SectionInit {
  SectionInit() { InitializeCriticalSection(&SpoolerSection); }
} sectionInit;
}  // namespace

HINSTANCE MonitorInstance() { return resourceModule; }
void SetResourceModuleForTests(HINSTANCE module) { resourceModule = module; }

BOOL LMPRetryPrint(PortEntry*) {
  ++retryPrints;
  return TRUE;
}
int RetryPrintsForTests() { return retryPrints; }

std::u16string GetInstallPath() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMonitorKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"";
  WCHAR buffer[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH * sizeof(WCHAR), type = 0;
  LONG r = RegQueryValueExW(key, u"InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_SZ ? std::u16string(buffer) : std::u16string();
}

}  // namespace cvnsmon

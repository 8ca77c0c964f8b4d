// The port and monitor exports: forwarded to the monitors on every call, with no lock held
// around a monitor, so that a monitor's AddPort may enumerate ports through the router.
#include "kernel32/text.h"
#include "winspool/spooler.h"

using namespace spooler;

namespace {

// Lists, adds, configures and removes printer ports and port monitors for callers in either
// character set. The A and W forms of a call share one template, whose character type picks the
// structure layout and the text form of the answer. A call first passes LocalServer, which refuses
// a named server; its arguments then go through From and are checked before a monitor function is
// called. The two list calls instead gather one Record per item and leave the caller's buffer to
// PackRecords. The token exports at the end stand apart and share one static object.
template <class C>
constexpr bool kWide = sizeof(C) == 2;

// A null or empty server name means this machine. Every other name, even the machine's own, sets
// ERROR_INVALID_NAME, so a caller can return FALSE at once with the error already in place.
template <class C>
bool LocalServer(const C* name) {
  if (!name || !name[0]) return true;
  SetLastError(ERROR_INVALID_NAME);
  return false;
}

// Each port becomes a Record as large as the fixed structure, with its texts attached at the
// offsets of their pointer fields. The whole list is gathered before PackRecords is given the
// caller's buffer.
template <class C>
BOOL EnumPortsT(C* pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (!LocalServer(pName)) return FALSE;
  // The branch below treats every level other than 1 as level 2, so a level outside this list has
  // to be turned away here.
  if (!StartEnum(Level, {1, 2}, pcbNeeded, pcReturned)) return FALSE;
  using P1 = std::conditional_t<kWide<C>, PORT_INFO_1W, PORT_INFO_1A>;
  using P2 = std::conditional_t<kWide<C>, PORT_INFO_2W, PORT_INFO_2A>;
  std::vector<Record> records;
  for (const PortInfo& p : AllPorts()) {
    if (Level == 1) {
      Record r(sizeof(P1));
      r.Text(offsetof(P1, pName), p.name);
      records.push_back(std::move(r));
    } else {
      Record r(sizeof(P2));
      r.Text(offsetof(P2, pPortName), p.name);
      r.Text(offsetof(P2, pMonitorName), p.monitor);
      r.Text(offsetof(P2, pDescription), p.description);
      r.Set<DWORD>(offsetof(P2, fPortType), p.type);
      records.push_back(std::move(r));
    }
  }
  return PackRecords(records, kWide<C>, pPorts, cbBuf, pcbNeeded, pcReturned);
}

template <class C>
BOOL AddPortT(C* pName, HWND hWnd, C* pMonitorName) {
  if (!LocalServer(pName)) return FALSE;
  auto m = From(pMonitorName);
  if (!m) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return MonitorAddPort(*m, hWnd);
}

// The A form cannot hand its buffer on as it is, because the name inside is narrow text; it builds
// a wide PORT_INFO_1W first. The W form passes the caller's own buffer through.
template <class C>
BOOL AddPortExT(C* pName, DWORD Level, LPBYTE lpBuffer, C* lpMonitorName) {
  if (!LocalServer(pName)) return FALSE;
  auto m = From(lpMonitorName);
  if (!m || !lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // Monitors take the wide form.
  std::u16string wide;
  // Both this structure and the string above are declared outside the branch because lpBuffer may
  // point at them until MonitorAddPortEx returns. Inside the branch they would be gone before the
  // call.
  PORT_INFO_1W info{};
  if constexpr (!kWide<C>) {
    auto name = From(reinterpret_cast<PORT_INFO_1A*>(lpBuffer)->pName);
    if (!name) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    wide = platform::Utf8ToUtf16(*name);
    // The structure borrows the string's storage, so wide must not be changed after this line.
    info.pName = reinterpret_cast<LPWSTR>(wide.data());
    lpBuffer = reinterpret_cast<LPBYTE>(&info);
  }
  return MonitorAddPortEx(*m, Level, lpBuffer);
}

template <class C>
BOOL ConfigurePortT(C* pName, HWND hWnd, C* pPortName) {
  if (!LocalServer(pName)) return FALSE;
  auto port = From(pPortName);
  if (!port) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return MonitorConfigurePort(*port, hWnd);
}

// A port that a printer still names is refused with ERROR_BUSY before the monitor is asked, so the
// monitor never starts deleting a port that was found in use.
template <class C>
BOOL DeletePortT(C* pName, HWND hWnd, C* pPortName) {
  if (!LocalServer(pName)) return FALSE;
  auto port = From(pPortName);
  if (!port) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (const std::string& name : PrinterNames()) {
    auto p = ReadPrinter(name);
    // A printer whose record cannot be read is passed over and does not hold the port.
    if (p && SameName(p->port, *port)) {
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
  }
  return MonitorDeletePort(*port, hWnd);
}

template <class C>
BOOL AddMonitorT(C* pName, DWORD Level, LPBYTE pMonitors) {
  if (!LocalServer(pName)) return FALSE;
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  using M2 = std::conditional_t<kWide<C>, MONITOR_INFO_2W, MONITOR_INFO_2A>;
  const M2* m = reinterpret_cast<const M2*>(pMonitors);
  if (!m) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only a null structure is refused here. Text fields without a value go on as empty strings, and
  // judging them is left to InstallMonitor.
  return InstallMonitor(From(m->pName).value_or(""), From(m->pEnvironment).value_or(""), From(m->pDLLName).value_or(""));
}

template <class C>
BOOL DeleteMonitorT(C* pName, C* pEnvironment, C* pMonitorName) {
  if (!LocalServer(pName)) return FALSE;
  auto env = From(pEnvironment);
  // An environment without a value or an empty one stands for this machine's. Any other must match
  // it by SameName, since RemoveMonitor is given the monitor name alone.
  if (env && !env->empty() && !SameName(*env, Environment())) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  auto m = From(pMonitorName);
  if (!m) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return RemoveMonitor(*m);
}

// Works as EnumPortsT does, but starts from names only: level 1 needs nothing more, while level 2
// adds the environment and one registry read for each monitor.
template <class C>
BOOL EnumMonitorsT(C* pName, DWORD Level, LPBYTE pMonitors, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (!LocalServer(pName)) return FALSE;
  if (!StartEnum(Level, {1, 2}, pcbNeeded, pcReturned)) return FALSE;
  using M1 = std::conditional_t<kWide<C>, MONITOR_INFO_1W, MONITOR_INFO_1A>;
  using M2 = std::conditional_t<kWide<C>, MONITOR_INFO_2W, MONITOR_INFO_2A>;
  std::vector<Record> records;
  for (const std::string& name : MonitorNames()) {
    if (Level == 1) {
      Record r(sizeof(M1));
      r.Text(offsetof(M1, pName), name);
      records.push_back(std::move(r));
    } else {
      Record r(sizeof(M2));
      r.Text(offsetof(M2, pName), name);
      r.Text(offsetof(M2, pEnvironment), Environment());
      // The DLL name comes from the monitor's own key under Monitors. A missing Driver value gives
      // an empty string, so the monitor is still listed.
      r.Text(offsetof(M2, pDLLName),
             RegString(std::string(kPrintKey) + "\\Monitors\\" + name, "Driver").value_or(""));
      records.push_back(std::move(r));
    }
  }
  return PackRecords(records, kWide<C>, pMonitors, cbBuf, pcbNeeded, pcReturned);
}

}  // namespace

BOOL WINAPI EnumPortsA(LPSTR n, DWORD l, LPBYTE p, DWORD cb, LPDWORD need, LPDWORD ret) {
  return EnumPortsT(n, l, p, cb, need, ret);
}
BOOL WINAPI EnumPortsW(LPWSTR n, DWORD l, LPBYTE p, DWORD cb, LPDWORD need, LPDWORD ret) {
  return EnumPortsT(n, l, p, cb, need, ret);
}
BOOL WINAPI AddPortA(LPSTR n, HWND w, LPSTR m) { return AddPortT(n, w, m); }
BOOL WINAPI AddPortW(LPWSTR n, HWND w, LPWSTR m) { return AddPortT(n, w, m); }
BOOL WINAPI AddPortExA(LPSTR n, DWORD l, LPBYTE b, LPSTR m) { return AddPortExT(n, l, b, m); }
BOOL WINAPI AddPortExW(LPWSTR n, DWORD l, LPBYTE b, LPWSTR m) { return AddPortExT(n, l, b, m); }
BOOL WINAPI ConfigurePortA(LPSTR n, HWND w, LPSTR p) { return ConfigurePortT(n, w, p); }
BOOL WINAPI ConfigurePortW(LPWSTR n, HWND w, LPWSTR p) { return ConfigurePortT(n, w, p); }
BOOL WINAPI DeletePortA(LPSTR n, HWND w, LPSTR p) { return DeletePortT(n, w, p); }
BOOL WINAPI DeletePortW(LPWSTR n, HWND w, LPWSTR p) { return DeletePortT(n, w, p); }
BOOL WINAPI SetPortA(LPSTR n, LPSTR, DWORD, LPBYTE) { return LocalServer(n); }
BOOL WINAPI SetPortW(LPWSTR n, LPWSTR, DWORD, LPBYTE) { return LocalServer(n); }
BOOL WINAPI AddMonitorA(LPSTR n, DWORD l, LPBYTE m) { return AddMonitorT(n, l, m); }
BOOL WINAPI AddMonitorW(LPWSTR n, DWORD l, LPBYTE m) { return AddMonitorT(n, l, m); }
BOOL WINAPI DeleteMonitorA(LPSTR n, LPSTR e, LPSTR m) { return DeleteMonitorT(n, e, m); }
BOOL WINAPI DeleteMonitorW(LPWSTR n, LPWSTR e, LPWSTR m) { return DeleteMonitorT(n, e, m); }
BOOL WINAPI EnumMonitorsA(LPSTR n, DWORD l, LPBYTE p, DWORD cb, LPDWORD need, LPDWORD ret) {
  return EnumMonitorsT(n, l, p, cb, need, ret);
}
BOOL WINAPI EnumMonitorsW(LPWSTR n, DWORD l, LPBYTE p, DWORD cb, LPDWORD need, LPDWORD ret) {
  return EnumMonitorsT(n, l, p, cb, need, ret);
}

namespace {
// Only the address of this object matters: it is a unique non-null value to serve as the token,
// and its content is never read.
int printerSelfToken;
}  // namespace

HANDLE WINAPI RevertToPrinterSelf(VOID) { return &printerSelfToken; }
// Accepts just the token that RevertToPrinterSelf hands out. No identity changes in either call,
// so the pair can be used in any order.
BOOL WINAPI ImpersonatePrinterClient(HANDLE hToken) {
  if (hToken != &printerSelfToken) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

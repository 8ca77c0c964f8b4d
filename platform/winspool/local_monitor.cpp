// The spooler's own local monitor. It serves "FILE:": a job goes to the file its DOC_INFO_1
// names, or, when it names none (where Windows would ask the user for one), to a file named
// after the job in the machine's folder for such output. It lists the machine's other local
// ports too (Windows NT's Ports key), which later parts of the layer open.
#include <new>

#include "kernel32/machine.h"
#include "kernel32/text.h"
#include "winspool/spooler.h"

namespace spooler {
namespace {

struct LocalPort {
  std::string name;
  HANDLE file = INVALID_HANDLE_VALUE;
};

const char kPortsKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports";

std::vector<std::string> LocalPortNames() {
  std::vector<std::string> names{"FILE:"};
  // The Ports key holds values, not subkeys: read them through the registry directly.
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPortsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD n = sizeof name;
      if (RegEnumValueA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      std::string s = platform::AnsiToUtf8(std::string_view(name, n));
      if (!SameName(s, "FILE:")) names.push_back(s);
    }
    RegCloseKey(key);
  }
  return names;
}

BOOL WINAPI LocalEnumPorts(LPWSTR, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  if (Level != 1 && Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  std::vector<Record> records;
  for (const std::string& name : LocalPortNames()) {
    if (Level == 1) {
      Record r(sizeof(PORT_INFO_1W));
      r.Text(offsetof(PORT_INFO_1W, pName), name);
      records.push_back(std::move(r));
    } else {
      Record r(sizeof(PORT_INFO_2W));
      r.Text(offsetof(PORT_INFO_2W, pPortName), name);
      r.Text(offsetof(PORT_INFO_2W, pMonitorName), "Local Port");
      r.Text(offsetof(PORT_INFO_2W, pDescription), "Local Port");
      r.Set<DWORD>(offsetof(PORT_INFO_2W, fPortType), PORT_TYPE_WRITE);
      records.push_back(std::move(r));
    }
  }
  return PackRecords(records, true, pPorts, cbBuf, pcbNeeded, pcReturned);
}

BOOL WINAPI LocalOpenPort(LPWSTR pName, PHANDLE pHandle) {
  if (!pName || !pHandle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name = platform::WideToUtf8(pName);
  if (!SameName(name, "FILE:")) {
    // The serial and parallel ports are opened by the layer's serial code, not yet here.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  auto* port = new (std::nothrow) LocalPort{name};
  if (!port) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *pHandle = port;
  return TRUE;
}

BOOL WINAPI LocalStartDocPort(HANDLE hPort, LPWSTR, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
  auto* port = static_cast<LocalPort*>(hPort);
  if (!port || (Level != 1 && Level != 2)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path;
  if (pDocInfo) {
    auto* di = reinterpret_cast<DOC_INFO_1W*>(pDocInfo);
    if (di->pOutputFile && di->pOutputFile[0]) path = platform::WideToUtf8(di->pOutputFile);
  }
  if (path.empty()) {
    std::string dir = platform::Machine().fileOutputDir;
    std::u16string wdir = platform::Utf8ToUtf16(dir);
    CreateDirectoryW(reinterpret_cast<LPCWSTR>(wdir.c_str()), nullptr);
    path = dir + "\\Job" + std::to_string(JobId) + ".prn";
  }
  std::u16string wpath = platform::Utf8ToUtf16(path);
  port->file = CreateFileW(reinterpret_cast<LPCWSTR>(wpath.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  return port->file != INVALID_HANDLE_VALUE;
}

BOOL WINAPI LocalWritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
  auto* port = static_cast<LocalPort*>(hPort);
  if (!port || port->file == INVALID_HANDLE_VALUE || !pcbWritten) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return WriteFile(port->file, pBuffer, cbBuf, pcbWritten, nullptr);
}

BOOL WINAPI LocalEndDocPort(HANDLE hPort) {
  auto* port = static_cast<LocalPort*>(hPort);
  if (!port) return FALSE;
  if (port->file != INVALID_HANDLE_VALUE) CloseHandle(port->file);
  port->file = INVALID_HANDLE_VALUE;
  return TRUE;
}

BOOL WINAPI LocalClosePort(HANDLE hPort) {
  auto* port = static_cast<LocalPort*>(hPort);
  if (!port) return FALSE;
  LocalEndDocPort(hPort);
  delete port;
  return TRUE;
}

}  // namespace

LPMONITOREX LocalMonitorTable() {
  static MONITOREX table = [] {
    MONITOREX t{};
    t.dwMonitorSize = sizeof(MONITORNT);
    t.Monitor.pfnEnumPorts = LocalEnumPorts;
    t.Monitor.pfnOpenPort = LocalOpenPort;
    t.Monitor.pfnStartDocPort = LocalStartDocPort;
    t.Monitor.pfnWritePort = LocalWritePort;
    t.Monitor.pfnEndDocPort = LocalEndDocPort;
    t.Monitor.pfnClosePort = LocalClosePort;
    return t;
  }();
  return &table;
}

}  // namespace spooler

// A scriptable port and language monitor for tests, with the NT and the 9x entry points.
//
// Installed under a name N (Monitors\N), it records every call as a line of C:\fakemon\N.log
// ("<pid> <Call> <details>") and appends the bytes its WritePort takes to C:\fakemon\N.data, so
// a test in another process reads what happened. Its ports are the values of its own key's
// "Ports" subkey; AddPort adds "FAKEn:" and, as some monitors do, enumerates the router's ports
// from inside. Opened through OpenPortEx it acts as a language monitor: it opens the port with
// the port monitor's table it was given and passes the job through.
//
// C:\fakemon\N.script scripts faults, one per line: "<Call> <n> fail <error>" fails the n-th
// call of that entry in the process with last error <error> (hex or decimal); "WritePort <n>
// short <bytes>" takes only <bytes> on the n-th WritePort; "WritePort <n> stall <bytes>" takes
// <bytes> and then fails with ERROR_TIMEOUT, as a port whose printer stopped in the middle; "EndDocPort <n> setjob <command>" calls
// SetJob with that command on the port's job from inside the n-th EndDocPort. GetPrinterDataFromPort
// with control id 0 answers "port:<value name>".
#include <windows.h>
#include <winsplp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::string monitorName;
std::string registryRoot;
std::mutex fakeLock;  // guards the call counters and the log
std::map<std::string, unsigned> calls;

std::string Narrow(const char* s) { return s ? s : ""; }
std::string Narrow(const char16_t* s) {
  std::string out;
  if (!s) return out;
  char buf[1024];
  int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(s), -1, buf, sizeof buf, nullptr, nullptr);
  if (n > 0) out.assign(buf, n - 1);
  return out;
}

std::string Path(const char* ext) { return "C:\\fakemon\\" + monitorName + ext; }

void Append(const std::string& path, const void* data, DWORD size) {
  CreateDirectoryA("C:\\fakemon", nullptr);
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  SetFilePointer(f, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(f, data, size, &written, nullptr);
  CloseHandle(f);
}

void Log(const std::string& line) {
  std::string text = std::to_string(GetCurrentProcessId()) + " " + line + "\n";
  Append(Path(".log"), text.data(), static_cast<DWORD>(text.size()));
}

// The scripted fault of this call of `entry`, if any: "fail" or "short" and its number.
bool Scripted(const std::string& entry, std::string* action, DWORD* value) {
  unsigned n;
  {
    std::lock_guard<std::mutex> g(fakeLock);
    n = ++calls[entry];
  }
  HANDLE f = CreateFileA(Path(".script").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  char buf[4096];
  DWORD got = 0;
  ReadFile(f, buf, sizeof buf - 1, &got, nullptr);
  CloseHandle(f);
  buf[got] = '\0';
  char* save = nullptr;
  for (char* line = strtok_r(buf, "\r\n", &save); line; line = strtok_r(nullptr, "\r\n", &save)) {
    char name[64], act[16];
    unsigned which = 0;
    char number[32];
    if (std::sscanf(line, "%63s %u %15s %31s", name, &which, act, number) != 4) continue;
    if (entry == name && which == n) {
      *action = act;
      *value = static_cast<DWORD>(std::strtoul(number, nullptr, 0));
      return true;
    }
  }
  return false;
}

bool Fails(const std::string& entry) {
  std::string action;
  DWORD value = 0;
  if (Scripted(entry, &action, &value) && action == "fail") {
    Log(entry + " fails " + std::to_string(value));
    SetLastError(value);
    return true;
  }
  return false;
}

std::string PortsKey() { return registryRoot + "\\Ports"; }

std::vector<std::string> Ports() {
  std::vector<std::string> ports;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PortsKey().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return ports;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD n = sizeof name;
    if (RegEnumValueA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ports.emplace_back(name, n);
  }
  RegCloseKey(key);
  return ports;
}

// The monitor name its level-2 entries show: the REG_SZ "Shown Name" of its key when set (a
// monitor may show a text of its own there), else the name it was registered under.
std::string ShownName() {
  char text[256] = {};
  DWORD type = 0, size = sizeof text - 1;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, registryRoot.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return monitorName;
  LSTATUS st = RegQueryValueExA(key, "Shown Name", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
  RegCloseKey(key);
  return st == ERROR_SUCCESS && type == REG_SZ && text[0] ? std::string(text) : monitorName;
}

struct Port {
  std::string name;
  bool language = false;
  HANDLE below = nullptr;
  MONITORNT* nt = nullptr;  // the port monitor's table, when a language monitor
  MONITOR9X* x = nullptr;
  std::string printer;  // of the open document
  DWORD job = 0;
};

template <class C>
std::basic_string<C> Text(const std::string& s) {
  if constexpr (sizeof(C) == 1) {
    return s;
  } else {
    std::basic_string<C> out(s.size() + 1, C(0));
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, reinterpret_cast<LPWSTR>(out.data()),
                                static_cast<int>(out.size()));
    out.resize(n > 0 ? n - 1 : 0);
    return out;
  }
}

template <class C>
BOOL WINAPI FakeEnumPorts(C*, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
  Log("EnumPorts " + std::to_string(Level) + " " + std::to_string(cbBuf));
  if (Fails("EnumPorts")) return FALSE;
  if (Level != 1 && Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  std::vector<std::string> ports = Ports();
  size_t each = Level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
  std::string description = "Fake Port", shown = ShownName();
  size_t need = 0;
  for (const std::string& p : ports)
    need += each + (Text<C>(p).size() + 1) * sizeof(C) +
            (Level == 2 ? (shown.size() + description.size() + 2) * sizeof(C) * 2 : 0);
  *pcbNeeded = static_cast<DWORD>(need);
  *pcReturned = 0;
  if (cbBuf < need || !pPorts) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  LPBYTE tail = pPorts + ports.size() * each;
  auto put = [&](const std::string& s) {
    std::basic_string<C> t = Text<C>(s);
    C* at = reinterpret_cast<C*>(tail);
    std::memcpy(at, t.c_str(), (t.size() + 1) * sizeof(C));
    tail += (t.size() + 1) * sizeof(C);
    return at;
  };
  for (size_t i = 0; i < ports.size(); ++i) {
    if (Level == 1) {
      C* name = put(ports[i]);
      std::memcpy(pPorts + i * each, &name, sizeof name);
    } else {
      struct {
        C* port;
        C* monitor;
        C* description;
        DWORD type;
        DWORD reserved;
      } info{put(ports[i]), put(shown), put(description), PORT_TYPE_WRITE | PORT_TYPE_READ, 0};
      static_assert(sizeof info == sizeof(PORT_INFO_2W));
      std::memcpy(pPorts + i * each, &info, sizeof info);
    }
  }
  *pcReturned = static_cast<DWORD>(ports.size());
  return TRUE;
}

template <class C>
BOOL WINAPI FakeOpenPort(C* pName, PHANDLE pHandle) {
  Log("OpenPort " + Narrow(pName));
  if (Fails("OpenPort")) return FALSE;
  *pHandle = new Port{Narrow(pName), false, nullptr, nullptr, nullptr, {}, 0};
  return TRUE;
}

BOOL WINAPI FakeOpenPortExW(LPWSTR pPortName, LPWSTR pPrinterName, PHANDLE pHandle, MONITORNT* pMonitor) {
  size_t slots = 0;
  for (size_t i = 0; i < sizeof(MONITORNT) / sizeof(void*); ++i)
    if (reinterpret_cast<void**>(pMonitor)[i]) ++slots;
  Log("OpenPortEx " + Narrow(pPortName) + " " + Narrow(pPrinterName) + " slots=" + std::to_string(slots));
  HANDLE below = nullptr;
  if (!pMonitor || !pMonitor->pfnOpenPort || !pMonitor->pfnOpenPort(pPortName, &below)) return FALSE;
  *pHandle = new Port{Narrow(pPortName), true, below, pMonitor, nullptr, {}, 0};
  return TRUE;
}

BOOL WINAPI FakeOpenPortExA(LPSTR pPortName, LPSTR pPrinterName, PHANDLE pHandle, MONITOR9X* pMonitor) {
  size_t slots = 0;
  for (size_t i = 0; i < sizeof(MONITOR9X) / sizeof(void*); ++i)
    if (reinterpret_cast<void**>(pMonitor)[i]) ++slots;
  Log("OpenPortEx " + Narrow(pPortName) + " " + Narrow(pPrinterName) + " slots=" + std::to_string(slots));
  HANDLE below = nullptr;
  if (!pMonitor || !pMonitor->pfnOpenPort || !pMonitor->pfnOpenPort(pPortName, &below)) return FALSE;
  *pHandle = new Port{Narrow(pPortName), true, below, nullptr, pMonitor, {}, 0};
  return TRUE;
}

template <class C>
BOOL WINAPI FakeStartDocPort(HANDLE hPort, C* pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
  auto* port = static_cast<Port*>(hPort);
  std::string doc;
  if (pDocInfo) doc = Narrow(*reinterpret_cast<C**>(pDocInfo));
  Log("StartDocPort " + port->name + " " + Narrow(pPrinterName) + " " + std::to_string(JobId) + " " +
      std::to_string(Level) + " " + doc);
  if (Fails("StartDocPort")) return FALSE;
  port->printer = Narrow(pPrinterName);
  port->job = JobId;
  if (port->language)
    return port->nt ? port->nt->pfnStartDocPort(port->below, reinterpret_cast<LPWSTR>(pPrinterName), JobId, Level, pDocInfo)
                    : port->x->pfnStartDocPort(port->below, reinterpret_cast<LPSTR>(pPrinterName), JobId, Level, pDocInfo);
  return TRUE;
}

BOOL WINAPI FakeWritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
  auto* port = static_cast<Port*>(hPort);
  *pcbWritten = 0;
  if (port->language) {
    Log("WritePort(lm) " + std::to_string(cbBuf));
    return port->nt ? port->nt->pfnWritePort(port->below, pBuffer, cbBuf, pcbWritten)
                    : port->x->pfnWritePort(port->below, pBuffer, cbBuf, pcbWritten);
  }
  std::string action;
  DWORD value = 0;
  DWORD take = cbBuf;
  if (Scripted("WritePort", &action, &value)) {
    if (action == "fail") {
      Log("WritePort " + std::to_string(cbBuf) + " fails " + std::to_string(value));
      SetLastError(value);
      return FALSE;
    }
    if (action == "short" && value < cbBuf) take = value;
    if (action == "stall") {
      // Some bytes went before the printer stopped taking them: counted, and a failure.
      take = std::min<DWORD>(value, cbBuf);
      Append(Path(".data"), pBuffer, take);
      *pcbWritten = take;
      Log("WritePort " + std::to_string(cbBuf) + " stalls after " + std::to_string(take));
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
  }
  Append(Path(".data"), pBuffer, take);
  *pcbWritten = take;
  Log("WritePort " + std::to_string(cbBuf) + " took " + std::to_string(take));
  return TRUE;
}

BOOL WINAPI FakeReadPort(HANDLE hPort, LPBYTE, DWORD cbBuffer, LPDWORD pcbRead) {
  Log("ReadPort " + static_cast<Port*>(hPort)->name + " " + std::to_string(cbBuffer));
  *pcbRead = 0;
  return TRUE;
}

BOOL WINAPI FakeEndDocPort(HANDLE hPort) {
  auto* port = static_cast<Port*>(hPort);
  Log("EndDocPort " + port->name);
  if (port->language) return port->nt ? port->nt->pfnEndDocPort(port->below) : port->x->pfnEndDocPort(port->below);
  // "EndDocPort <n> setjob <command>": as some monitors do, tell the spooler about the job from
  // inside EndDocPort through the router (JOB_CONTROL_SENT_TO_PRINTER, PAUSE, RESUME, ...).
  std::string action;
  DWORD value = 0;
  if (Scripted("EndDocPort", &action, &value) && action == "setjob") {
    HANDLE printer = nullptr;
    std::string name = port->printer;
    BOOL ok = OpenPrinterA(name.data(), &printer, nullptr) && SetJobA(printer, port->job, 0, nullptr, value);
    DWORD error = ok ? 0 : GetLastError();
    if (printer) ClosePrinter(printer);
    Log("EndDocPort setjob " + std::to_string(value) + (ok ? " ok" : " failed " + std::to_string(error)));
  }
  return TRUE;
}

BOOL WINAPI FakeClosePort(HANDLE hPort) {
  auto* port = static_cast<Port*>(hPort);
  Log("ClosePort " + port->name);
  if (port->language) port->nt ? port->nt->pfnClosePort(port->below) : port->x->pfnClosePort(port->below);
  delete port;
  return TRUE;
}

template <class C>
BOOL WINAPI FakeAddPort(C*, HWND hWnd, C* pMonitorName) {
  Log("AddPort " + Narrow(pMonitorName) + (hWnd ? " hwnd" : " nohwnd"));
  if (Fails("AddPort")) return FALSE;
  std::string name = "FAKE" + std::to_string(Ports().size() + 1) + ":";
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, PortsKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return FALSE;
  RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
  RegCloseKey(key);
  // Re-entered from inside the monitor entry, as some monitors check the spooler's list.
  DWORD needed = 0, returned = 0;
  EnumPortsW(nullptr, 1, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buf(needed);
  BOOL ok = EnumPortsW(nullptr, 1, buf.data(), needed, &needed, &returned);
  Log("AddPort added " + name + " router-enum " + (ok ? std::to_string(returned) : "failed"));
  return TRUE;
}

template <class C>
BOOL WINAPI FakeConfigurePort(C*, HWND, C* pPortName) {
  Log("ConfigurePort " + Narrow(pPortName));
  return !Fails("ConfigurePort");
}

template <class C>
BOOL WINAPI FakeDeletePort(C*, HWND, C* pPortName) {
  Log("DeletePort " + Narrow(pPortName));
  if (Fails("DeletePort")) return FALSE;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PortsKey().c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return FALSE;
  LONG rc = RegDeleteValueA(key, Narrow(pPortName).c_str());
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

template <class C>
BOOL WINAPI FakeGetPrinterDataFromPort(HANDLE hPort, DWORD ControlID, C* pValueName, C*, DWORD, C* lpOutBuffer,
                                       DWORD cbOutBuffer, LPDWORD lpcbReturned) {
  auto* port = static_cast<Port*>(hPort);
  Log("GetPrinterDataFromPort " + port->name + " " + std::to_string(ControlID) + " " + Narrow(pValueName));
  if (Fails("GetPrinterDataFromPort")) return FALSE;
  if (port->language) {
    // A language monitor passes what it does not answer itself down to the port monitor.
    if (port->nt)
      return port->nt->pfnGetPrinterDataFromPort &&
             port->nt->pfnGetPrinterDataFromPort(port->below, ControlID, reinterpret_cast<LPWSTR>(pValueName), nullptr,
                                                 0, reinterpret_cast<LPWSTR>(lpOutBuffer), cbOutBuffer, lpcbReturned);
    return port->x->pfnGetPrinterDataFromPort &&
           port->x->pfnGetPrinterDataFromPort(port->below, ControlID, reinterpret_cast<LPSTR>(pValueName), nullptr, 0,
                                              reinterpret_cast<LPSTR>(lpOutBuffer), cbOutBuffer, lpcbReturned);
  }
  if (ControlID == 0) {
    // A value by name: "<name>" from the port, or too big a buffer asked for.
    std::string answer = "port:" + Narrow(pValueName);
    *lpcbReturned = static_cast<DWORD>(answer.size());
    if (!lpOutBuffer || cbOutBuffer < answer.size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(lpOutBuffer, answer.data(), answer.size());
    return TRUE;
  }
  if (cbOutBuffer >= 4 && lpOutBuffer) {
    DWORD v = ControlID;
    std::memcpy(lpOutBuffer, &v, 4);
    *lpcbReturned = 4;
  }
  return TRUE;
}

BOOL WINAPI FakeSetPortTimeOuts(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD) {
  Log("SetPortTimeOuts " + static_cast<Port*>(hPort)->name + " " +
      std::to_string(lpCTO ? lpCTO->WriteTotalTimeoutConstant : 0));
  return TRUE;
}

BOOL WINAPI FakeAddPortEx(LPWSTR, DWORD Level, LPBYTE lpBuffer, LPWSTR pMonitorName) {
  std::string name = Level == 1 && lpBuffer ? Narrow(reinterpret_cast<PORT_INFO_1W*>(lpBuffer)->pName) : "";
  Log("AddPortEx " + std::to_string(Level) + " " + name + " " + Narrow(pMonitorName));
  if (Fails("AddPortEx")) return FALSE;
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, PortsKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return FALSE;
  RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
  RegCloseKey(key);
  return TRUE;
}

void Named(const std::string& root) {
  registryRoot = root;
  size_t slash = root.find_last_of('\\');
  monitorName = slash == std::string::npos ? root : root.substr(slash + 1);
}

}  // namespace

// The spooler frees its monitors at exit after closing their ports; the log shows the order.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH && !monitorName.empty()) Log("Detach");
  return TRUE;
}

extern "C" LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR pRegistryRoot) {
  static MONITOREX table;
  Named(Narrow(pRegistryRoot));
  Log("InitializePrintMonitor " + registryRoot);
  table.dwMonitorSize = sizeof(MONITORNT);
  MONITORNT& m = table.Monitor;
  m.pfnEnumPorts = FakeEnumPorts<WCHAR>;
  m.pfnOpenPort = FakeOpenPort<WCHAR>;
  m.pfnOpenPortEx = FakeOpenPortExW;
  m.pfnStartDocPort = FakeStartDocPort<WCHAR>;
  m.pfnWritePort = FakeWritePort;
  m.pfnReadPort = FakeReadPort;
  m.pfnEndDocPort = FakeEndDocPort;
  m.pfnClosePort = FakeClosePort;
  m.pfnAddPort = FakeAddPort<WCHAR>;
  m.pfnAddPortEx = FakeAddPortEx;
  m.pfnConfigurePort = FakeConfigurePort<WCHAR>;
  m.pfnDeletePort = FakeDeletePort<WCHAR>;
  m.pfnGetPrinterDataFromPort = FakeGetPrinterDataFromPort<WCHAR>;
  m.pfnSetPortTimeOuts = FakeSetPortTimeOuts;
  return &table;
}

extern "C" BOOL WINAPI InitializeMonitorEx(LPSTR pRegistryRoot, MONITOR9X* m) {
  Named(Narrow(pRegistryRoot));
  Log("InitializeMonitorEx " + registryRoot);
  if (!m) return FALSE;
  m->pfnEnumPorts = FakeEnumPorts<CHAR>;
  m->pfnOpenPort = FakeOpenPort<CHAR>;
  m->pfnOpenPortEx = FakeOpenPortExA;
  m->pfnStartDocPort = FakeStartDocPort<CHAR>;
  m->pfnWritePort = FakeWritePort;
  m->pfnReadPort = FakeReadPort;
  m->pfnEndDocPort = FakeEndDocPort;
  m->pfnClosePort = FakeClosePort;
  m->pfnAddPort = FakeAddPort<CHAR>;
  m->pfnConfigurePort = FakeConfigurePort<CHAR>;
  m->pfnDeletePort = FakeDeletePort<CHAR>;
  m->pfnGetPrinterDataFromPort = FakeGetPrinterDataFromPort<CHAR>;
  m->pfnSetPortTimeOuts = FakeSetPortTimeOuts;
  return TRUE;
}

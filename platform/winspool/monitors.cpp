// The monitor host: loads each installed monitor once per process the way the spooler of the
// machine's Windows version does (NT: InitializePrintMonitor and its MONITOREX; 9x:
// InitializeMonitorEx filling a 13-slot table), forwards the management calls on every client
// call, and opens ports for the despool threads, through a language monitor when the printer's
// driver names one. No lock is held while a monitor runs, so a monitor may call back into the
// router (an AddPort that enumerates ports) from the same or another thread.
#include <mutex>

#include "kernel32/machine.h"
#include "kernel32/text.h"
#include "winspool/spooler.h"

namespace spooler {

// Turns the monitor names found in the registry into loaded DLLs and sends every port operation
// through one of two function tables, NT or 9x, chosen by `nt`. GetMonitor is the way in: it
// returns the loaded entry or calls Load, and keeps the result in a list shared by the process.
// The management functions look up a monitor, or a port's owner, and then run the slot through
// Call, which renews the stored fingerprint. PortSession::Open holds references to its monitors
// and raises their open counts, and the destructor closes the port and lowers them. A Monitor, and
// with it its DLL, lives until the last reference is dropped, so a session outlives the entry's
// removal from the list.
struct Monitor {
  std::string name, dll;
  HMODULE module = nullptr;
  bool nt = true;
  MONITORNT table{};              // the slots the monitor filled (NT), the rest NULL
  LPMONITORNT ntOwn = nullptr;    // the monitor's own table, handed to language monitors
  MONITOR9X table9x{};            // 9x: the table we own and the monitor filled
  // State of the monitor's registry key when it was loaded or last called. GetMonitor compares it
  // with the present state to decide on a reload; it is read and written with loadedLock held.
  std::string fingerprint;
  std::mutex openLock;
  // Counts sessions in this process that use the monitor, whether as port monitor or as language
  // monitor. Above zero it blocks both a reload and RemoveMonitor.
  int openPorts = 0;  // guarded by openLock
  // Runs when the last reference goes. `module` is null for the built-in local monitor and after a
  // failed Load, which has already freed the library itself.
  ~Monitor() {
    if (module) FreeLibrary(module);
  }
};

namespace {

std::string MonitorsKey() { return std::string(kPrintKey) + "\\Monitors"; }
std::string MonitorKey(const std::string& name) { return MonitorsKey() + "\\" + name; }

// Decides which entry point and which character set a DLL monitor gets: any environment other than
// this one counts as NT.
bool IsNtMachine() { return Environment() != "Windows 4.0"; }

// Loaded monitors of this process, by name; guarded by loadedLock (recursive: a monitor's
// initialisation may enumerate ports).
std::recursive_mutex loadedLock;
// Allocated once and never destroyed, so no static destructor can free monitors at an arbitrary
// point of exit; UnloadMonitors empties the list instead, after the despool threads have been
// joined.
std::vector<MonitorRef>& Loaded() {
  static auto* loaded = new std::vector<MonitorRef>;
  return *loaded;
}

std::u16string W(const std::string& s) { return platform::Utf8ToUtf16(s); }
// Points into the string's own buffer, because the monitor slots take non-const pointers. The
// string must be a named variable that stays alive and unchanged until the call returns.
LPWSTR Wp(std::u16string& s) { return reinterpret_cast<LPWSTR>(s.data()); }
std::string A(const std::string& s) { return platform::Utf8ToAnsi(s); }

// Builds a Monitor from its registry key but does not add it to the list; GetMonitor does that,
// and holds loadedLock throughout. On failure the result is null, `*error` says why, and the
// library is no longer held.
MonitorRef Load(const std::string& name, DWORD* error) {
  std::string key = MonitorKey(name);
  auto dll = RegString(key, "Driver");
  if (!dll || dll->empty()) {
    *error = ERROR_UNKNOWN_PRINT_MONITOR;
    return nullptr;
  }
  auto m = std::make_shared<Monitor>();
  m->name = name;
  m->dll = *dll;
  m->nt = IsNtMachine();
  if (SameName(*dll, "localspl.dll")) {
    // The local monitor is part of the spooler itself.
    LPMONITOREX ex = LocalMonitorTable();
    // The built-in table has the NT layout, so this is set even on a 9x machine. From here on code
    // must test `m->nt`, not IsNtMachine, to pick the table and the text encoding.
    m->nt = true;
    m->ntOwn = &ex->Monitor;
    m->table = ex->Monitor;
  } else {
    std::u16string wdll = W(*dll);
    HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(wdll.c_str()));
    if (!module) {
      *error = GetLastError();
      return nullptr;
    }
    std::string root = key;
    if (m->nt) {
      auto init = reinterpret_cast<PFN_InitializePrintMonitor>(reinterpret_cast<void*>(GetProcAddress(module, "InitializePrintMonitor")));
      std::u16string wroot = W(root);
      // A DLL without the export takes the same failure path as one whose initialisation returns
      // null.
      LPMONITOREX ex = init ? init(Wp(wroot)) : nullptr;
      if (!ex) {
        FreeLibrary(module);
        *error = ERROR_INVALID_PRINT_MONITOR;
        return nullptr;
      }
      // The monitor says how much of the table it filled; anything beyond stays unsupported.
      size_t size = std::min<size_t>(ex->dwMonitorSize, sizeof(MONITORNT));
      // Rounds down to whole slots so that half a pointer is never copied. With 8-byte pointers a
      // reported size of 20 becomes 16: two slots are copied and the others stay null, which the
      // callers' slot checks rely on.
      size -= size % sizeof(void*);
      std::memcpy(&m->table, &ex->Monitor, size);
      m->ntOwn = &ex->Monitor;
    } else {
      auto init = reinterpret_cast<PFN_InitializeMonitorEx>(reinterpret_cast<void*>(GetProcAddress(module, "InitializeMonitorEx")));
      std::string aroot = A(root);
      // The monitor fills the table in place, inside the Monitor object. Open later hands out the
      // address of this same table, so the object must not be copied or moved.
      if (!init || !init(aroot.data(), &m->table9x)) {
        FreeLibrary(module);
        *error = ERROR_INVALID_PRINT_MONITOR;
        return nullptr;
      }
    }
    // Stored only once initialisation has succeeded: the failure paths above free the library
    // themselves, and the destructor would otherwise free it a second time.
    m->module = module;
  }
  // Taken after initialisation, so settings the monitor writes to its own key while starting do
  // not look like a change made elsewhere.
  m->fingerprint = RegFingerprint(key);
  return m;
}

// GetMonitor calls this with loadedLock held, so the order is loadedLock first, then openLock.
// Taking loadedLock while holding an openLock could deadlock.
bool PortsOpen(Monitor& m) {
  std::lock_guard<std::mutex> g(m.openLock);
  return m.openPorts > 0;
}

// Calls into a monitor keep the monitor's registry fingerprint current, so that only another
// process's changes make it reload.
void Refresh(Monitor& m) { m.fingerprint = RegFingerprint(MonitorKey(m.name)); }

// Runs `f` before taking the lock, then records the key as the monitor left it. Without that, a
// port added by AddPort and written to the monitor's key would make the next GetMonitor load the
// DLL again.
template <class F>
auto Call(const MonitorRef& m, F f) {
  auto result = f();
  std::lock_guard<std::recursive_mutex> g(loadedLock);
  Refresh(*m);
  return result;
}

// Unpacks a monitor's EnumPorts answer (level 2, or level 1 from monitors that have only that).
std::vector<PortInfo> EnumMonitorPorts(const MonitorRef& m) {
  std::vector<PortInfo> ports;
  bool hasEnum = m->nt ? m->table.pfnEnumPorts != nullptr : m->table9x.pfnEnumPorts != nullptr;
  if (!hasEnum) return ports;
  // Level 1 is tried only when level 2 fails. The first level that succeeds ends the search, even
  // if it lists no ports.
  for (DWORD level : {2u, 1u}) {
    DWORD needed = 0, returned = 0;
    auto enumerate = [&](LPBYTE buf, DWORD cb) {
      return Call(m, [&] {
        return m->nt ? m->table.pfnEnumPorts(nullptr, level, buf, cb, &needed, &returned)
                     : m->table9x.pfnEnumPorts(nullptr, level, buf, cb, &needed, &returned);
      });
    };
    // Asks for the size first. Success with no buffer means there is nothing to list: `buf` stays
    // empty and the count is cut to 0 below.
    BOOL ok = enumerate(nullptr, 0);
    std::vector<BYTE> buf;
    if (!ok) {
      // Any error other than a short buffer, a size of zero, or one above 64 MiB (67,108,864
      // bytes) gives up on this level.
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0 || needed > (64u << 20)) continue;
      buf.resize(needed);
      ok = enumerate(buf.data(), needed);
      // The list can grow between the two calls, so the second may fail too; that also moves on to
      // the next level.
      if (!ok) continue;
    }
    size_t each = level == 2 ? (m->nt ? sizeof(PORT_INFO_2W) : sizeof(PORT_INFO_2A))
                             : (m->nt ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_1A));
    // The count comes from the monitor and must not lead the loop past the buffer. With 32-byte
    // records and a 100-byte buffer, a count of 5 would need 160 bytes, so it is cut to 3.
    if (static_cast<size_t>(returned) * each > buf.size()) returned = static_cast<DWORD>(buf.size() / each);
    auto text = [&](const void* p) -> std::string {
      if (!p) return {};
      return m->nt ? platform::WideToUtf8(static_cast<const char16_t*>(p))
                   : platform::AnsiToUtf8(static_cast<const char*>(p));
    };
    for (DWORD i = 0; i < returned; ++i) {
      PortInfo info;
      info.owner = m->name;
      const BYTE* at = buf.data() + i * each;
      if (level == 2) {
        // The W and A level-2 structures have the same shape.
        PORT_INFO_2W p;
        // Copied out because a byte buffer promises no alignment for the structure. The string
        // pointers inside still refer to the monitor's answer, so `text` must copy them while
        // `buf` exists.
        std::memcpy(&p, at, sizeof p);
        info.name = text(p.pPortName);
        // `monitor` is only the name the monitor reports for itself and may be missing or empty.
        // `owner`, set above, is the registered name, and it is the one OwnerOf uses to find the
        // monitor again.
        info.monitor = p.pMonitorName ? text(p.pMonitorName) : m->name;
        if (info.monitor.empty()) info.monitor = m->name;
        info.description = text(p.pDescription);
        info.type = p.fPortType;
      } else {
        PORT_INFO_1W p;
        std::memcpy(&p, at, sizeof p);
        info.name = text(p.pName);
        info.monitor = m->name;
      }
      if (!info.name.empty()) ports.push_back(info);
    }
    return ports;
  }
  return ports;
}

}  // namespace

std::vector<std::string> MonitorNames() {
  // A subkey without a Driver value is a monitor's own settings, not a monitor.
  std::vector<std::string> names;
  for (const std::string& n : RegSubkeys(MonitorsKey()))
    if (RegString(MonitorKey(n), "Driver")) names.push_back(n);
  return names;
}

// Finds or loads a monitor, ignoring case. `*error` is written only on failure, so callers must
// not read it after a success.
MonitorRef GetMonitor(const std::string& name, DWORD* error) {
  std::lock_guard<std::recursive_mutex> g(loadedLock);
  auto& loaded = Loaded();
  for (auto it = loaded.begin(); it != loaded.end(); ++it) {
    if (!SameName((*it)->name, name)) continue;
    // Another process changed the monitor's keys (a port added there): load it afresh, unless a
    // port of it is open here.
    if ((*it)->fingerprint == RegFingerprint(MonitorKey((*it)->name)) || PortsOpen(**it)) return *it;
    // Drops only the list's reference. A caller still holding the old Monitor keeps its DLL loaded
    // until it lets go.
    loaded.erase(it);
    break;
  }
  // Takes the registry's own spelling, so that `m->name` and the keys built from it match the
  // installed entry whatever case the caller used.
  std::string exact;
  for (const std::string& n : MonitorNames())
    if (SameName(n, name)) exact = n;
  if (exact.empty()) {
    *error = ERROR_UNKNOWN_PRINT_MONITOR;
    return nullptr;
  }
  MonitorRef m = Load(exact, error);
  if (m) {
    // Registers the exit handler that stops the despool threads and then calls UnloadMonitors. It
    // is needed here as well as in QueueJob, since a process may load monitors without ever
    // printing.
    AtExitStopSpooler();
    loaded.push_back(m);
  }
  return m;
}

void UnloadMonitors() {
  std::vector<MonitorRef> gone;
  {
    std::lock_guard<std::recursive_mutex> g(loadedLock);
    // Swapping empties the shared list under the lock and leaves the releasing to the local
    // vector.
    gone.swap(Loaded());
  }
  // Outside the lock: a monitor's detach may still call the router from its threads as they stop.
  gone.clear();
}

std::vector<PortInfo> AllPorts() {
  std::vector<PortInfo> all;
  for (const std::string& name : MonitorNames()) {
    DWORD error = 0;
    MonitorRef m = GetMonitor(name, &error);
    // A monitor that fails to load is left out, so one broken DLL does not hide the ports of the
    // others.
    if (!m) continue;
    for (PortInfo& p : EnumMonitorPorts(m)) all.push_back(std::move(p));
  }
  return all;
}

std::optional<PortInfo> FindPort(const std::string& name) {
  // Asks each monitor again on every call. If two monitors offer the same port name, the first in
  // MonitorNames order wins.
  for (PortInfo& p : AllPorts())
    if (SameName(p.name, name)) return p;
  return std::nullopt;
}

BOOL MonitorAddPort(const std::string& monitor, HWND hwnd) {
  DWORD error = 0;
  MonitorRef m = GetMonitor(monitor, &error);
  if (!m) {
    SetLastError(error);
    return FALSE;
  }
  std::u16string wname = W(m->name);
  std::string aname = A(m->name);
  if (m->nt ? !m->table.pfnAddPort : !m->table9x.pfnAddPort) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return Call(m, [&] {
    return m->nt ? m->table.pfnAddPort(nullptr, hwnd, Wp(wname)) : m->table9x.pfnAddPort(nullptr, hwnd, aname.data());
  });
}

BOOL MonitorAddPortEx(const std::string& monitor, DWORD level, LPBYTE buffer) {
  DWORD error = 0;
  MonitorRef m = GetMonitor(monitor, &error);
  if (!m) {
    SetLastError(error);
    return FALSE;
  }
  // The 9x table is not consulted for this call. `level` and `buffer` go to the monitor as they
  // came.
  if (!m->nt || !m->table.pfnAddPortEx) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::u16string wname = W(m->name);
  return Call(m, [&] { return m->table.pfnAddPortEx(nullptr, level, buffer, Wp(wname)); });
}

namespace {
// Finds the monitor behind a port and the port's name as that monitor spells it. Null means either
// an unknown port or an owner that would not load; the load error is dropped, so callers report an
// unknown port for both.
MonitorRef OwnerOf(const std::string& port, std::string* exactPort) {
  std::optional<PortInfo> p = FindPort(port);
  if (!p) return nullptr;
  *exactPort = p->name;
  DWORD error = 0;
  return GetMonitor(p->owner, &error);
}
}  // namespace

BOOL MonitorConfigurePort(const std::string& port, HWND hwnd) {
  std::string exact;
  MonitorRef m = OwnerOf(port, &exact);
  if (!m) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  if (m->nt ? !m->table.pfnConfigurePort : !m->table9x.pfnConfigurePort) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::u16string wport = W(exact);
  std::string aport = A(exact);
  return Call(m, [&] {
    return m->nt ? m->table.pfnConfigurePort(nullptr, hwnd, Wp(wport))
                 : m->table9x.pfnConfigurePort(nullptr, hwnd, aport.data());
  });
}

BOOL MonitorDeletePort(const std::string& port, HWND hwnd) {
  std::string exact;
  MonitorRef m = OwnerOf(port, &exact);
  if (!m) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  if (m->nt ? !m->table.pfnDeletePort : !m->table9x.pfnDeletePort) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::u16string wport = W(exact);
  std::string aport = A(exact);
  return Call(m, [&] {
    return m->nt ? m->table.pfnDeletePort(nullptr, hwnd, Wp(wport))
                 : m->table9x.pfnDeletePort(nullptr, hwnd, aport.data());
  });
}

BOOL InstallMonitor(const std::string& name, const std::string& environment, const std::string& dll) {
  if (name.empty() || dll.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!environment.empty() && !SameName(environment, Environment())) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  for (const std::string& n : MonitorNames())
    if (SameName(n, name)) {
      SetLastError(ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
      return FALSE;
    }
  // Setup may have written the monitor's settings below its key before adding it.
  bool hadKey = RegKeyExists(MonitorKey(name));
  // Has to come before the trial load below, because GetMonitor accepts only names whose key has a
  // Driver value.
  if (!RegPutString(MonitorKey(name), "Driver", dll)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD error = 0;
  if (!GetMonitor(name, &error)) {
    // Windows leaves no key behind for a DLL that is not a monitor.
    if (hadKey) {
      HKEY k = nullptr;
      std::u16string wkey = W(MonitorKey(name));
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(wkey.c_str()), 0, KEY_ALL_ACCESS, &k) ==
          ERROR_SUCCESS) {
        // Removes only the value written above, so the settings that were there before survive;
        // without Driver the key no longer counts as a monitor.
        RegDeleteValueW(k, reinterpret_cast<LPCWSTR>(u"Driver"));
        RegCloseKey(k);
      }
    } else {
      RegDeleteTree(MonitorKey(name));
    }
    // The caller is installing this monitor, so "unknown monitor" would mislead; it is reported as
    // an invalid one instead.
    SetLastError(error == ERROR_UNKNOWN_PRINT_MONITOR ? ERROR_INVALID_PRINT_MONITOR : error);
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveMonitor(const std::string& name) {
  std::string exact;
  for (const std::string& n : MonitorNames())
    if (SameName(n, name)) exact = n;
  if (exact.empty()) {
    SetLastError(ERROR_UNKNOWN_PRINT_MONITOR);
    return FALSE;
  }
  // A monitor whose ports printers use stays.
  DWORD error = 0;
  // A monitor that cannot be loaded skips the in-use checks, so a broken installation can still be
  // removed.
  if (MonitorRef m = GetMonitor(exact, &error)) {
    std::vector<PortInfo> ports = EnumMonitorPorts(m);
    for (const std::string& printer : PrinterNames()) {
      auto p = ReadPrinter(printer);
      if (!p) continue;
      for (const PortInfo& port : ports)
        if (SameName(port.name, p->port)) {
          SetLastError(ERROR_PRINT_MONITOR_IN_USE);
          return FALSE;
        }
    }
    // Catches sessions open in this process even when no printer is set to the port any more, such
    // as one kept open between jobs.
    if (PortsOpen(*m)) {
      SetLastError(ERROR_PRINT_MONITOR_IN_USE);
      return FALSE;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> g(loadedLock);
    auto& loaded = Loaded();
    for (auto it = loaded.begin(); it != loaded.end(); ++it)
      if (SameName((*it)->name, exact)) {
        loaded.erase(it);
        break;
      }
  }
  RegDeleteTree(MonitorKey(exact));
  return TRUE;
}

// ---- Port sessions -----------------------------------------------------------------------------

std::unique_ptr<PortSession> PortSession::Open(const std::string& port, const std::string& printer,
                                               const std::string& languageMonitor, DWORD* error) {
  // Resolves the port's owner and, if named, the language monitor, opens the port through the
  // upper of the two, then counts the session on both. The port's exact spelling is kept, since
  // RunJob compares it to see whether a session still fits the printer.
  std::string exact;
  MonitorRef pm = OwnerOf(port, &exact);
  if (!pm) {
    *error = ERROR_UNKNOWN_PORT;
    return nullptr;
  }
  MonitorRef lm;
  if (!languageMonitor.empty()) {
    lm = GetMonitor(languageMonitor, error);
    if (!lm) return nullptr;
  }
  std::unique_ptr<PortSession> s(new (std::nothrow) PortSession);
  if (!s) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  s->port_ = exact;
  s->portMonitor_ = pm;
  s->languageMonitor_ = lm;
  std::u16string wport = W(exact), wprinter = W(printer);
  std::string aport = A(exact), aprinter = A(printer);
  BOOL ok = FALSE;
  if (lm) {
    // The language monitor gets the port monitor's own table and opens the port through it.
    if (lm->nt ? !lm->table.pfnOpenPortEx : !lm->table9x.pfnOpenPortEx) {
      *error = ERROR_INVALID_PRINT_MONITOR;
      return nullptr;
    }
    ok = lm->nt ? lm->table.pfnOpenPortEx(Wp(wport), Wp(wprinter), &s->handle_, pm->ntOwn)
                : lm->table9x.pfnOpenPortEx(aport.data(), aprinter.data(), &s->handle_, &pm->table9x);
  } else {
    // A missing OpenPort slot makes the whole expression false, so it is handled below like a
    // failed open.
    ok = pm->nt ? pm->table.pfnOpenPort && pm->table.pfnOpenPort(Wp(wport), &s->handle_)
                : pm->table9x.pfnOpenPort && pm->table9x.pfnOpenPort(aport.data(), &s->handle_);
  }
  if (!ok) {
    *error = GetLastError() ? GetLastError() : ERROR_OPEN_FAILED;
    // The destructor returns at once when it finds no monitor. Clearing both references here keeps
    // it from closing a handle that was never opened and from lowering counts that were not
    // raised.
    s->portMonitor_.reset();
    s->languageMonitor_.reset();
    return nullptr;
  }
  for (Monitor* m : {pm.get(), lm.get()})
    if (m) {
      std::lock_guard<std::mutex> g(m->openLock);
      ++m->openPorts;
    }
  // The port's write time-out follows the printer's transmission retry time, as for a local port.
  DWORD retry = 45;
  // The 45 seconds stay in force only when the printer's record cannot be read.
  if (auto p = ReadPrinter(FindPrinterName(printer).value_or(printer))) retry = p->txTimeout;
  COMMTIMEOUTS timeouts{};
  // Seconds to milliseconds: 45 becomes 45000.
  timeouts.WriteTotalTimeoutConstant = retry * 1000;
  Monitor* top = lm ? lm.get() : pm.get();
  // The slot is optional and its result is ignored; a monitor without it keeps its own time-outs.
  if (top->nt ? top->table.pfnSetPortTimeOuts != nullptr : top->table9x.pfnSetPortTimeOuts != nullptr)
    top->nt ? top->table.pfnSetPortTimeOuts(s->handle_, &timeouts, 0)
            : top->table9x.pfnSetPortTimeOuts(s->handle_, &timeouts, 0);
  return s;
}

PortSession::~PortSession() {
  Monitor* top = languageMonitor_ ? languageMonitor_.get() : portMonitor_.get();
  if (!top) return;
  // Goes to the same monitor that supplied `handle_`: the language monitor if there is one,
  // otherwise the port monitor.
  if (top->nt ? top->table.pfnClosePort != nullptr : top->table9x.pfnClosePort != nullptr)
    top->nt ? top->table.pfnClosePort(handle_) : top->table9x.pfnClosePort(handle_);
  // The counts fall only after ClosePort has returned, so the monitor still counts as in use while
  // it closes.
  for (Monitor* m : {portMonitor_.get(), languageMonitor_.get()})
    if (m) {
      std::lock_guard<std::mutex> g(m->openLock);
      --m->openPorts;
    }
}

BOOL PortSession::StartDoc(const std::string& printer, DWORD jobId, const std::string& document,
                           const std::string& outputFile, const std::string& datatype) {
  Monitor* top = languageMonitor_ ? languageMonitor_.get() : portMonitor_.get();
  if (top->nt) {
    // A monitor without this slot needs no document start, so the job goes straight on to writing.
    if (!top->table.pfnStartDocPort) return TRUE;
    std::u16string wp = W(printer), wd = W(document), wo = W(outputFile), wt = W(datatype);
    // An empty file name is passed as null. The local monitor then builds a name from the job
    // number. The strings are locals because the structure only points at them during the call.
    DOC_INFO_1W di{Wp(wd), outputFile.empty() ? nullptr : Wp(wo), Wp(wt)};
    return top->table.pfnStartDocPort(handle_, Wp(wp), jobId, 1, reinterpret_cast<LPBYTE>(&di));
  }
  if (!top->table9x.pfnStartDocPort) return TRUE;
  std::string ap = A(printer), ad = A(document), ao = A(outputFile), at = A(datatype);
  DOC_INFO_1A di{ad.data(), outputFile.empty() ? nullptr : ao.data(), at.data()};
  return top->table9x.pfnStartDocPort(handle_, ap.data(), jobId, 1, reinterpret_cast<LPBYTE>(&di));
}

BOOL PortSession::Write(const BYTE* data, DWORD cb, DWORD* written) {
  Monitor* top = languageMonitor_ ? languageMonitor_.get() : portMonitor_.get();
  *written = 0;
  auto buf = const_cast<LPBYTE>(data);
  // Unlike the document calls, a missing WritePort is a failure, since no byte would reach the
  // port. RunJob clears the last error beforehand, so it sees this as ERROR_WRITE_FAULT and goes
  // through its retries.
  if (top->nt) return top->table.pfnWritePort ? top->table.pfnWritePort(handle_, buf, cb, written) : FALSE;
  return top->table9x.pfnWritePort ? top->table9x.pfnWritePort(handle_, buf, cb, written) : FALSE;
}

BOOL PortSession::EndDoc() {
  Monitor* top = languageMonitor_ ? languageMonitor_.get() : portMonitor_.get();
  // A missing slot counts as success. RunJob also ends the document when a started job is
  // cancelled or left queued, not just after the last byte.
  if (top->nt) return top->table.pfnEndDocPort ? top->table.pfnEndDocPort(handle_) : TRUE;
  return top->table9x.pfnEndDocPort ? top->table9x.pfnEndDocPort(handle_) : TRUE;
}

// Asks the monitor for a named value and sends no input data. The answer is not converted: `out`
// receives whatever the monitor writes, through a wide pointer for NT and a narrow one for 9x, and
// `cbOut` is passed on unchanged.
BOOL PortSession::GetDataFromPort(DWORD control, const std::string& valueName, LPBYTE out, DWORD cbOut,
                                  DWORD* returned) {
  Monitor* top = languageMonitor_ ? languageMonitor_.get() : portMonitor_.get();
  if (top->nt) {
    if (!top->table.pfnGetPrinterDataFromPort) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    std::u16string wv = W(valueName);
    return top->table.pfnGetPrinterDataFromPort(handle_, control, Wp(wv), nullptr, 0, reinterpret_cast<LPWSTR>(out),
                                                cbOut, returned);
  }
  if (!top->table9x.pfnGetPrinterDataFromPort) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::string av = A(valueName);
  return top->table9x.pfnGetPrinterDataFromPort(handle_, control, av.data(), nullptr, 0, reinterpret_cast<LPSTR>(out),
                                                cbOut, returned);
}

}  // namespace spooler

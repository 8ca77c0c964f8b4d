// The port list, its registry record and the management entries of the USB port monitors.
#include "usb/port/port_monitor.h"

#include <algorithm>
#include <new>

namespace usbport {

// The initialisers are positional, in the field order of MonitorBuild: the two keys,
// deleteEmptyPortsKey, nineX, the read chunks of 16 and 64 bytes, then the poll range 80 to 800. A
// DWORD field inserted in the struct shifts the numbers here without a type error.
const MonitorBuild kNtBuild = {
    u"System\\CurrentControlSet\\control\\Print\\Monitors\\Corvane LM/DQ USB Port",
    u"System\\CurrentControlSet\\control\\Print\\Monitors\\LM/DQ USB Interface",
    true, false, 16, 64, 80, 800};

// deleteEmptyPortsKey is false because this ports key does not carry the monitor's name. Other
// subkeys may lie in it, and LoadPorts passes over those without the port prefix.
const MonitorBuild k9xBuild = {
    u"System\\CurrentControlSet\\control\\Print\\Monitors\\Corvane Lumaro USB Port",
    u"System\\CurrentControlSet\\control\\Print\\Ports",
    false, true, 16, 16, 80, 500};

namespace {

// char16_t and wchar_t are both 16 bits wide on Windows, so only the pointer type changes. The
// result points into s and must not outlive it.
LPCWSTR W(const Text& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }
LPCWSTR W(const char16_t* s) { return reinterpret_cast<LPCWSTR>(s); }

struct KeyCloser {
  void operator()(HKEY k) const {
    if (k) RegCloseKey(k);
  }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

Key OpenKey(const Text& path, REGSAM access) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(path), 0, access, &k) != ERROR_SUCCESS) return nullptr;
  return Key(k);
}

// Writes to *value only when the entry is a REG_DWORD of four bytes. Callers rely on this: they
// put the default into the variable first and ignore the result.
bool ReadDword(HKEY k, const char16_t* name, DWORD* value) {
  DWORD type = 0, v = 0, size = sizeof v;
  if (RegQueryValueExW(k, W(name), nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof v)
    return false;
  *value = v;
  return true;
}

// A REG_SZ read into a buffer of `bytes`; a longer value is not read and the field stays empty.
Text ReadString(HKEY k, const char16_t* name, DWORD bytes) {
  // One character more than the read can fill leaves room for a terminator that the stored data
  // may lack. With bytes = 100 the buffer has 51 characters, and a full 100-byte value is ended at
  // index 50.
  std::vector<char16_t> buf(bytes / 2 + 1, u'\0');
  DWORD type = 0, size = bytes;
  if (RegQueryValueExW(k, W(name), nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  buf[std::min<size_t>(size / 2, buf.size() - 1)] = u'\0';
  return Text(buf.data());
}

void WriteString(HKEY k, const char16_t* name, const Text& value) {
  // REG_SZ data is counted in bytes and includes the terminator: five characters are stored as 12
  // bytes.
  RegSetValueExW(k, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

void WriteDword(HKEY k, const char16_t* name, DWORD value) {
  RegSetValueExW(k, W(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

}  // namespace

UsbMonitor::UsbMonitor(const MonitorBuild& build, std::unique_ptr<UsbDeviceSource> source,
                       std::unique_ptr<UsbDeviceOpener> opener, MonitorUi* ui, MonitorTexts texts, bool hasResources)
    : build_(build),
      source_(std::move(source)),
      opener_(std::move(opener)),
      ui_(ui),
      texts_(std::move(texts)),
      hasResources_(hasResources) {
  InitializeCriticalSection(&portLock_);
  deviceMutex_ = CreateMutexW(nullptr, FALSE, nullptr);
}

// The threads end first because they use the lock, the mutex and both lists. The inner scope
// releases the port lock before the critical section is deleted.
UsbMonitor::~UsbMonitor() {
  StopThreads();
  {
    PortLock g(&portLock_);
    for (UsbPortRecord* r : ports_) Save(*r);
    for (UsbPortRecord* r : ports_) FreeRecord(r);
    ports_.clear();
  }
  devices_.clear();
  if (deviceMutex_) CloseHandle(deviceMutex_);
  DeleteCriticalSection(&portLock_);
}

bool UsbMonitor::Lock(HANDLE mutex, DWORD ms) {
  // An abandoned mutex still passes to the waiter, so it counts as held and must be released like
  // any other. After false, on a time-out or an error, the caller must not release it.
  DWORD w = WaitForSingleObject(mutex, ms);
  return w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
}

// Does not touch ports_, so a listed record must be taken out by the caller. Null handles are
// skipped, which lets FindOrCreate use this for a half-built record.
void UsbMonitor::FreeRecord(UsbPortRecord* r) {
  if (r->readThread) CloseHandle(r->readThread);
  if (r->ioMutex) CloseHandle(r->ioMutex);
  if (r->pollMutex) CloseHandle(r->pollMutex);
  delete r;
}

// The bytes a buffer of `bytes` holds in this build's characters: the 8-bit build reads its
// strings into buffers of that many 8-bit characters, so one more than half that many wide ones.
DWORD UsbMonitor::TextBytes(DWORD bytes) const { return build_.nineX ? bytes * sizeof(char16_t) : bytes; }

void UsbMonitor::LoadSettings() {
  Key k = OpenKey(build_.monitorKey, KEY_READ);
  if (!k) return;
  // 100 bytes on NT; on 9x TextBytes doubles this to 200, room for 100 wide characters.
  driver_ = ReadString(k.get(), u"Driver", TextBytes(100));
  ReadDword(k.get(), u"dwDefaultTimeOut", &defaultTimeout_);
  ReadDword(k.get(), u"dwPreNullData", &preNullData_);
  DWORD noRead = 0;
  if (ReadDword(k.get(), u"DebugNoRead", &noRead)) debugNoRead_ = noRead != 0;
}

UsbPortRecord* UsbMonitor::Find(TextView name) {
  for (UsbPortRecord* r : ports_)
    if (r->name == name) return r;
  return nullptr;
}

// Looks for the exact name, then for the name with its final colon toggled, so that "LMUSB(A-1)"
// and "LMUSB(A-1):" share one record, which keeps the spelling it was created with. The caller
// holds portLock_. Null means that the record or one of its mutexes could not be created.
UsbPortRecord* UsbMonitor::FindOrCreate(TextView name) {
  if (UsbPortRecord* r = Find(name)) return r;
  if (UsbPortRecord* r = Find(ToggleTrailingColon(name))) return r;
  auto* r = new (std::nothrow) UsbPortRecord;
  if (!r) return nullptr;
  r->name = Text(name);
  // Copied once, at creation: LoadSettings must have run before, and a later change of the default
  // does not reach existing records.
  r->writeTimeout = defaultTimeout_;
  r->monitor = this;
  r->ioMutex = CreateMutexW(nullptr, FALSE, nullptr);
  r->pollMutex = CreateMutexW(nullptr, FALSE, nullptr);
  if (!r->ioMutex || !r->pollMutex) {
    FreeRecord(r);
    return nullptr;
  }
  ports_.push_back(r);
  return r;
}

void UsbMonitor::LoadPorts() {
  PortLock g(&portLock_);
  // Made before the registry is read, so the install port exists even without a ports key and
  // comes first in the list.
  if (build_.nineX) {
    UsbPortRecord* install = FindOrCreate(InstallPortName());
    if (install) install->isInstallPort = true;
  }
  Key ports = OpenKey(build_.portsKey, KEY_READ);
  if (!ports) return;
  for (DWORD i = 0;; ++i) {
    char16_t name[260];
    // RegEnumKeyExW replaces the capacity with the length of the name found, so it must be set
    // anew for each key.
    DWORD chars = 260;
    LSTATUS st = RegEnumKeyExW(ports.get(), i, reinterpret_cast<LPWSTR>(name), &chars, nullptr, nullptr, nullptr,
                               nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    if (st != ERROR_SUCCESS) continue;
    Text portName(name, chars);
    // The 9x install port is made above and never comes from the registry.
    if (!IsPortKeyName(portName) || (build_.nineX && portName == InstallPortName())) continue;
    Key sub = OpenKey(Text(build_.portsKey) + u'\\' + portName, KEY_READ);
    if (!sub) continue;
    UsbPortRecord* r = FindOrCreate(portName);
    if (!r) break;
    r->product = ReadString(sub.get(), u"pProductName", TextBytes(100));
    r->serial = ReadString(sub.get(), u"pSerialNumber", TextBytes(100));
    r->path = ReadString(sub.get(), u"pInterface", TextBytes(260));
    r->readWait = 500;
    if (build_.nineX) {
      // A missing value leaves the default timeout that FindOrCreate gave a new record. The read
      // wait below works the same way, with 80 as its 9x default.
      ReadDword(sub.get(), u"dwTimeOut", &r->writeTimeout);
      ReadDword(sub.get(), u"dwExclusiveReadWrite", &r->exclusiveReadWrite);
      r->readWait = 80;
      ReadDword(sub.get(), u"dwReadWaitTimeout", &r->readWait);
    }
  }
}

// Callers hold portLock_. Writes only marked records, so a change to a stored field needs dirty
// set before the call. The install port is never written.
void UsbMonitor::Save(UsbPortRecord& r) {
  if (!r.dirty || r.isInstallPort) return;
  // A failed write is not tried again: the port works on, unmarked, and is written at its next
  // binding.
  r.dirty = false;
  HKEY k = nullptr;
  Text path = Text(build_.portsKey) + u'\\' + r.name;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(path), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return;
  // Takes ownership of k, which stays usable below until key goes out of scope.
  Key key(k);
  // Empty strings are skipped, not written as empty, so a value already in the key survives when
  // the device did not give a new one.
  if (!r.product.empty()) WriteString(k, u"pProductName", r.product);
  if (!r.serial.empty()) WriteString(k, u"pSerialNumber", r.serial);
  if (!r.path.empty()) WriteString(k, u"pInterface", r.path);
  if (build_.nineX) {
    WriteDword(k, u"dwTimeOut", r.writeTimeout);
    WriteDword(k, u"dwExclusiveReadWrite", r.exclusiveReadWrite);
    WriteDword(k, u"dwReadWaitTimeout", r.readWait);
  }
}

// The stored ports are loaded before any device is bound, so that an attached device finds its old
// record by name, with its saved timeout, and does not get a fresh one.
void UsbMonitor::Start() {
  LoadSettings();
  LoadPorts();
  if (!Lock(deviceMutex_, INFINITE)) return;
  devices_ = source_->Enumerate();
  for (DeviceNode& node : devices_)
    if (node.active && !node.hasPort) Bind(node);
  ReleaseMutex(deviceMutex_);
}

// Gives a device its port: asks for its strings, builds the name, finds or creates the record and
// stores it. Callers hold deviceMutex_; portLock_ is taken only after the device has been queried.
void UsbMonitor::Bind(DeviceNode& node) {
  source_->QueryNames(node);
  if (build_.nineX) {
    // The 8-bit build keeps the low bytes; a printer without a serial number gets no port.
    node.product = LowBytes(node.product);
    node.serial = LowBytes(node.serial);
    if (node.serial.empty()) return;
  } else if (node.serial.empty()) {
    // A device that could not be asked: named by its instance, as one without a serial string.
    node.serial = SerialFromPath(node.path);
  }
  // Product "LM 5" with serial "A1" gives "LMUSB(LM 5-A1):". The cleaned strings serve the name
  // only; the record keeps the uncleaned ones.
  Text name = BuildPortName(CleanDeviceText(node.product), CleanDeviceText(node.serial));
  PortLock g(&portLock_);
  // If no record can be had, or it is busy, hasPort stays false. CompareDeviceLists then answers
  // Bind again at the next rescan, so the binding is retried while the device is active.
  UsbPortRecord* r = FindOrCreate(name);
  if (!r) return;
  // A started port keeps the device its job has.
  if (r->started || r->inUse) return;
  r->path = node.path;
  if (!node.product.empty()) r->product = node.product;
  if (!node.serial.empty()) r->serial = node.serial;
  r->readWait = 500;
  r->interfaceClass = node.interfaceClass;
  // The next comparison reads this flag from the old list. Without it the device would be bound
  // again at every rescan.
  node.hasPort = true;
  r->dirty = true;
  Save(*r);
}

// The caller holds deviceMutex_. Ports are not removed here: a device missing from the new list
// just drops out of devices_, and when it returns it is bound to the same record by name.
void UsbMonitor::Rescan() {
  std::vector<DeviceNode> fresh = source_->Enumerate();
  // The actions run parallel to fresh, one per node. The comparison also carries hasPort and the
  // strings of known devices over into fresh.
  std::vector<RescanAction> actions = CompareDeviceLists(devices_, fresh);
  for (size_t i = 0; i < fresh.size(); ++i) {
    switch (actions[i]) {
      case RescanAction::Bind:
        Bind(fresh[i]);
        break;
      case RescanAction::KeepGone: {
        PortLock g(&portLock_);
        for (UsbPortRecord* r : ports_)
          if (r->started && r->path == fresh[i].path) r->deviceGone = true;
        break;
      }
      default:
        break;
    }
  }
  // Replaced last, since the comparison needs the old list and Bind marks the nodes of the new
  // one.
  devices_ = std::move(fresh);
}

void UsbMonitor::RescanNow() {
  if (!Lock(deviceMutex_, INFINITE)) return;
  // Cleared before the scan, not after it: a notice that arrives while the devices are being
  // listed sets the flag again and leads to another rescan.
  rescanWanted_.store(false);
  Rescan();
  ReleaseMutex(deviceMutex_);
}

DWORD WINAPI RescanThreadProc(LPVOID param) {
  auto* m = static_cast<UsbMonitor*>(param);
  for (;;) {
    // The wait is limited so that a stop request is noticed even while another thread holds the
    // mutex; the test after this block covers that case.
    if (m->Lock(m->deviceMutex_, 500)) {
      if (m->stop_.load()) {
        ReleaseMutex(m->deviceMutex_);
        return 0;
      }
      if (m->rescanWanted_.exchange(false)) m->Rescan();
      ReleaseMutex(m->deviceMutex_);
    }
    if (m->stop_.load()) return 0;
    // Sleeps without the mutex, so other callers can take it between polls. A device change is
    // therefore picked up after about 200 ms when nothing blocks.
    Sleep(200);
  }
}

BOOL UsbMonitor::StartThreads(std::unique_ptr<DeviceNotices> notices) {
  rescanThread_ = CreateThread(nullptr, 0, RescanThreadProc, this, 0, nullptr);
  if (!rescanThread_) return FALSE;
  notices_ = std::move(notices);
  // Failing notices do not fail the start: AddPort still rescans on demand.
  if (notices_ && !notices_->Start(this)) notices_.reset();
  return TRUE;
}

// A second call finds both pointers null and does nothing more, so the destructor may follow an
// explicit stop. stop_ is not reset, so a rescan thread started afterwards would end at once.
void UsbMonitor::StopThreads() {
  stop_.store(true);
  if (notices_) {
    notices_->Stop();
    notices_.reset();
  }
  // The shared state is freed only after the thread has left it.
  if (rescanThread_) {
    // The wait has no limit, and a rescan in progress may need portLock_ to finish. The caller
    // must not hold that lock here.
    WaitForSingleObject(rescanThread_, INFINITE);
    CloseHandle(rescanThread_);
    rescanThread_ = nullptr;
  }
}

BOOL UsbMonitor::EnumPorts(DWORD level, bool wide, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  if (level > 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  PortLock g(&portLock_);
  // portLock_ is already held, while a rescan elsewhere takes the two in the opposite order. The
  // bounded wait keeps the threads from blocking each other for good. On a time-out the ports
  // known so far are listed and the flag stays set.
  if (Lock(deviceMutex_, 500)) {
    if (rescanWanted_.exchange(false)) Rescan();
    ReleaseMutex(deviceMutex_);
  }
  std::vector<PortListing> list;
  for (const UsbPortRecord* r : ports_) {
    if (r->deletePending) continue;
    list.push_back({r->name, texts_.monitorName,
                    r->isInstallPort ? texts_.installDescription : texts_.description});
  }
  return PackPorts(list, wide, level, buffer, size, needed, returned);
}

BOOL UsbMonitor::AddPort(HWND owner) {
  if (build_.nineX && ui_ && !texts_.addPort.empty())
    ui_->ShowMessage(owner, texts_.addPort, texts_.monitorName, MB_ICONINFORMATION);
  RescanNow();
  return TRUE;
}

BOOL UsbMonitor::ConfigurePort(HWND owner, const Text& portName) {
  if (!build_.nineX) {
    if (ui_ && !texts_.configure.empty()) ui_->ShowMessage(owner, texts_.configure, portName, MB_ICONINFORMATION);
    return FALSE;
  }
  if (!hasResources_ || !ui_) return FALSE;
  MonitorUi::ConfigureFields fields;
  {
    PortLock g(&portLock_);
    UsbPortRecord* r = Find(portName);
    if (!r) {
      SetLastError(ERROR_UNKNOWN_PORT);
      return FALSE;
    }
    fields.title = r->name;
    if (r->isInstallPort) {
      fields.product = texts_.installDescription;
      fields.readOnly = true;
    } else {
      fields.product = r->product;
      fields.serial = r->serial;
    }
    // Whole seconds, rounded down: 5500 ms is shown as 5.
    fields.seconds = r->writeTimeout / 1000;
  }
  // No lock is held while the dialog runs.
  int answer = ui_->ConfigureDialog(owner, fields);
  if (answer < 0) return FALSE;
  if (answer == IDOK && !fields.readOnly) {
    // Limits the answer whatever the dialog returned: 3 becomes 5 and is stored as 5000 ms, 90
    // becomes 60 and is stored as 60000 ms.
    DWORD seconds = std::clamp<DWORD>(fields.seconds, 5, 60);
    PortLock g(&portLock_);
    // Looked up again by name, because the record may have been deleted while the dialog was open
    // and no lock was held.
    if (UsbPortRecord* r = Find(portName)) {
      r->writeTimeout = seconds * 1000;
      r->dirty = true;
      Save(*r);
    }
  }
  return TRUE;
}

BOOL UsbMonitor::DeletePort(HWND owner, const Text& portName) {
  if (build_.nineX) {
    // Filled under the lock but shown after its release, so the wait for the user's answer does
    // not hold up the other entries.
    Text question;
    {
      PortLock g(&portLock_);
      UsbPortRecord* r = Find(portName);
      if (!r || r->deletePending) return TRUE;
      if (r->isInstallPort) return FALSE;
      if (r->started) {
        if (ui_ && !texts_.startedWarning.empty())
          ui_->ShowMessage(owner, texts_.startedWarning, portName, MB_ICONWARNING | MB_OKCANCEL);
        return FALSE;
      }
      if (r->path.empty()) {
        // Removed from the list only; its key stays. An open handle keeps the record until closed.
        ports_.erase(std::find(ports_.begin(), ports_.end(), r));
        if (r->openCount > 0)
          r->deletePending = true;
        else
          FreeRecord(r);
        return TRUE;
      }
      question = texts_.deleteQuestion;
    }
    // The 9x spooler of the time expects TRUE after OK although the record and its key stay.
    if (!ui_ || question.empty()) return FALSE;
    return ui_->ShowMessage(owner, question, portName, MB_OKCANCEL) == IDOK;
  }
  // The device-list mutex first, then the port-list lock, as a rescan takes them: the rescan
  // thread never walks a device list that is being forgotten.
  bool devicesHeld = Lock(deviceMutex_, INFINITE);
  PortLock g(&portLock_);
  UsbPortRecord* r = Find(portName);
  BOOL ok = TRUE;
  if (!r || r->deletePending) {
    SetLastError(ERROR_UNKNOWN_PORT);
    ok = FALSE;
  } else if (r->started) {
    ok = FALSE;
  } else {
    // The next rescan treats every attached device as new.
    devices_.clear();
  }
  // The port lock stays held to the end, so r remains valid for the removal below.
  if (devicesHeld) ReleaseMutex(deviceMutex_);
  if (!ok) return FALSE;
  ports_.erase(std::find(ports_.begin(), ports_.end(), r));
  // Copied because FreeRecord may destroy the record before its registry key is deleted.
  Text key = r->name;
  if (r->openCount > 0)
    r->deletePending = true;
  else
    FreeRecord(r);
  // The result does not depend on the registry: if the key cannot be opened or deleted, the port
  // is gone from the list but is loaded again at the next start.
  Key ports = OpenKey(build_.portsKey, KEY_ALL_ACCESS);
  if (ports) {
    RegDeleteKeyW(ports.get(), W(key));
    DWORD subkeys = 0;
    // Counted after the deletion, so removing the last port gives 0.
    if (RegQueryInfoKeyW(ports.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        subkeys == 0 && build_.deleteEmptyPortsKey) {
      // A deleted key lingers until its last handle is closed, so this handle goes first.
      ports.reset();
      RegDeleteKeyW(HKEY_LOCAL_MACHINE, W(build_.portsKey));
    }
  }
  return TRUE;
}

BOOL UsbMonitor::OpenPort(const Text& portName, PHANDLE handle) {
  if (!handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PortLock g(&portLock_);
  UsbPortRecord* r = Find(portName);
  if (!r || r->deletePending) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  // The handle is the record's own address. The count keeps DeletePort from freeing the record
  // while the spooler still holds it.
  ++r->openCount;
  *handle = r;
  return TRUE;
}

bool UsbMonitor::HasOpenPorts() {
  PortLock g(&portLock_);
  for (const UsbPortRecord* r : ports_)
    if (r->openCount > 0) return true;
  return false;
}

BOOL UsbMonitor::ClosePort(HANDLE port) {
  auto* r = static_cast<UsbPortRecord*>(port);
  if (!r) return TRUE;
  PortLock g(&portLock_);
  if (r->openCount > 0) --r->openCount;
  // Such a record has already left ports_, so the last close frees it. While a job is started it
  // is left alone here.
  if (r->deletePending && r->openCount == 0 && !r->started) FreeRecord(r);
  return TRUE;
}

std::vector<Text> UsbMonitor::PortNames() {
  PortLock g(&portLock_);
  std::vector<Text> names;
  for (const UsbPortRecord* r : ports_) names.push_back(r->name);
  return names;
}

// 0 stands for an unknown port, here and in the two getters below.
DWORD UsbMonitor::ReadWaitOf(const Text& portName) {
  PortLock g(&portLock_);
  UsbPortRecord* r = Find(portName);
  return r ? r->readWait : 0;
}

DWORD UsbMonitor::PollIntervalOf(const Text& portName) {
  PortLock g(&portLock_);
  UsbPortRecord* r = Find(portName);
  return r ? r->pollInterval : 0;
}

DWORD UsbMonitor::WriteTimeoutOf(const Text& portName) {
  PortLock g(&portLock_);
  UsbPortRecord* r = Find(portName);
  return r ? r->writeTimeout : 0;
}

}  // namespace usbport

// The PnP manager and the power manager: drivers bound and loaded for reported devices, the IRP
// sequences of arrival, rebalance, orderly and surprise removal and of system sleep, device
// interfaces and their machine-wide publication, and the kernel's worker thread.
#include <wdm.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "kernel32/machine.h"
#include "kernel32/path_map.h"
#include "kernel32/modules.h"
#include "kernel32/text.h"
#include "ntoskrnl/kernel_internal.h"

namespace platform::kernel {

// A registration is tied to its device by the text of instancePath and not by a pointer, so it
// outlives the node and can be rebuilt from the published file. An entry is announced only while
// it is active: whatever clears active clears announced too.
struct Interface {
  GUID guid{};
  std::string userPath;  // lower case, with the "\\?\" prefix
  bool active = false;
  bool announced = false;  // the arrival broadcast went out
  // Compared exactly with DeviceNode::instancePath. It stays empty for raw interfaces, which
  // therefore match no node, since a node's path contains at least a backslash.
  std::string instancePath;
};

// DeviceArrived creates the node and takes a reference on the PDO for it; ForgetDevice deletes the
// node and gives the reference back. A node can outlast its driver: after a disable or a failed
// start it stays listed, so EnableDevice can start it again.
struct DeviceNode {
  PDEVICE_OBJECT pdo = nullptr;
  DeviceIdentity identity;
  std::string instancePath;
  // Null until StartNode binds a driver and null again after SendRemove. DeviceGone reads a
  // non-null value as "there is a driver stack to tell about the unplugging".
  PDRIVER_OBJECT driver = nullptr;
  DeviceState state = DeviceState::Added;
  // Guarded by gPnpLock. A count above zero vetoes DisableDevice and delays the REMOVE_DEVICE of
  // an unplugged device until the last close.
  int openFiles = 0;
  bool gone = false;  // unplugged: the node ends with REMOVE_DEVICE
  DEVICE_POWER_STATE power = PowerDeviceD0;
  // The PnP and power IRPs that completed, in order of completion, guarded by gPnpLock. An IRP
  // that SendAndWait gave up on leaves no entry.
  std::vector<PnpEvent> events;
};

namespace {

constexpr DWORD kIrpWaitMs = 30000;  // a driver that never completes a PnP IRP is reported, not waited for

// The DRIVER_OBJECT is embedded so that RecordOfDriver can find the record from the pointer
// drivers hold. The record must not move or be copied once set up: the object points into
// extension and into the buffer of name.
struct DriverRecord {
  DRIVER_OBJECT object{};
  DRIVER_EXTENSION extension{};
  std::u16string name;
  std::u16string registryPath;
  std::string service;
  // Null for built-in drivers. For a loaded image UnloadDriver frees it, after DriverUnload has
  // run.
  HMODULE module = nullptr;
};

// The PnP state: nodes, drivers, bindings and interfaces. Never held across a call into a driver.
std::mutex gPnpLock;
// The tables are allocated on first use and not destroyed at exit, so code that still runs during
// static destruction finds them intact.
std::vector<DeviceNode*>& Nodes() {
  static auto* v = new std::vector<DeviceNode*>;
  return *v;
}
std::vector<DriverRecord*>& Drivers() {
  static auto* v = new std::vector<DriverRecord*>;
  return *v;
}
std::vector<DriverBinding>& Bindings() {
  static auto* v = new std::vector<DriverBinding>;
  return *v;
}
std::vector<Interface>& Interfaces() {
  static auto* v = new std::vector<Interface>;
  return *v;
}
std::atomic<InterfaceChangeHook> gInterfaceHook{nullptr};
std::atomic<DeviceArrivalHook> gArrivalHook{nullptr};
std::atomic<DeviceTreeHook> gTreeHook{nullptr};

void TreeChanged() {
  // The hook is loaded once into a local, so that a hook cleared by another thread between the
  // test and the call cannot turn into a call through null.
  if (DeviceTreeHook hook = gTreeHook.load()) hook();
}
std::atomic<long> gStartNextPowerCalls{0};

// The kernel's worker thread.
std::mutex gWorkLock;
// Serves two kinds of waiter: the worker waits for work or for the stop flag, DrainWork for an
// empty queue and an idle worker. Both sides therefore use notify_all; waking a single waiter
// could pick the wrong one.
std::condition_variable gWorkChanged;
std::deque<std::function<void()>>* gWork = new std::deque<std::function<void()>>;
std::thread* gWorker = nullptr;
bool gWorkerStop = false;
// True while an item taken off the queue is running. Without it DrainWork would see an empty queue
// and return before the last item had finished.
bool gWorkerBusy = false;
std::atomic<bool> gRunning{false};

// Changes ASCII letters alone, so the bytes of multi-byte UTF-8 characters pass through whatever
// the locale.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

DriverRecord* RecordOfDriver(PDRIVER_OBJECT driver) {
  // Steps back from the embedded object to its record. This holds only for driver objects made by
  // CreateDriver.
  return reinterpret_cast<DriverRecord*>(reinterpret_cast<char*>(driver) - offsetof(DriverRecord, object));
}

std::filesystem::path InterfacesFile() {
  // Without a machine root there is no shared directory: the empty path makes publishing and
  // reading do nothing.
  if (MachineRoot().empty()) return {};
  return MachineRunDir() / "devices" / "interfaces";
}

// Writes the interface table for SetupAPI of every process (called with gPnpLock held).
void PublishLocked() {
  std::filesystem::path file = InterfacesFile();
  if (file.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // The table is written to a temporary file and renamed over the old one, so a reader in another
  // process finds either the old table or the new one and no half-written one. The process id
  // keeps two writers from sharing a temporary file.
  std::filesystem::path temp = file;
  temp += ".new." + std::to_string(getpid());
  {
    // The stream lives in its own block so that it is flushed and closed before the rename.
    std::ofstream out(temp, std::ios::trunc);
    for (const Interface& i : Interfaces())
      out << GuidString(i.guid) << '\t' << (i.active ? 1 : 0) << '\t' << i.userPath << '\n';
  }
  std::filesystem::rename(temp, file, ec);
}

std::vector<InterfaceRecord> ReadPublished() {
  std::vector<InterfaceRecord> out;
  std::filesystem::path file = InterfacesFile();
  if (file.empty()) return out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    size_t a = line.find('\t');
    // A missing first tab makes b npos as well, so the one test below catches lines with no tab
    // and lines with one. Such lines, and those with a malformed GUID, are skipped and the rest is
    // still read.
    size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    InterfaceRecord r;
    if (!ParseGuid(line.substr(0, a), &r.classGuid)) continue;
    r.active = line.substr(a + 1, b - a - 1) == "1";
    r.userPath = line.substr(b + 1);
    out.push_back(r);
  }
  return out;
}

void Record(DeviceNode* node, const PnpEvent& e) {
  std::lock_guard<std::mutex> lock(gPnpLock);
  node->events.push_back(e);
}

// The meeting point of SendAndWait and the completion callback. The result is copied here, so the
// waiter does not touch the IRP after sending it.
struct IrpWait {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  IO_STATUS_BLOCK status{};
};

// Sends an IRP the kernel builds to the top of `pdo`'s stack and waits, bounded, for it.
NTSTATUS SendAndWait(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor, const IO_STACK_LOCATION* params,
                     ULONG_PTR* information) {
  PDEVICE_OBJECT top = TopOfStack(pdo);
  // Shared ownership matters on a timeout: SendAndWait returns while the driver may still complete
  // the IRP later, and the callback's own reference keeps the lock and the condition variable
  // alive until then.
  auto wait = std::make_shared<IrpWait>();
  PIRP irp = AllocateKernelIrp(top->StackSize, [wait](PIRP done) {
    std::lock_guard<std::mutex> lock(wait->lock);
    wait->status = done->IoStatus;
    wait->done = true;
    wait->changed.notify_all();
  });
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;  // what a PnP IRP carries until a driver handles it
  // The next location is the one the top driver will see as its current one, so the request has to
  // be filled in there before IoCallDriver.
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  if (params) sp->Parameters = params->Parameters;
  sp->MajorFunction = major;
  sp->MinorFunction = minor;
  // The return value is not used: whether the driver completes at once or returns pending, the
  // final status arrives through the callback.
  IoCallDriver(top, irp);
  std::unique_lock<std::mutex> lock(wait->lock);
  // The predicate covers an IRP completed before the wait began, when the notification has already
  // passed. On a timeout `information` is left untouched.
  if (!wait->changed.wait_for(lock, std::chrono::milliseconds(kIrpWaitMs), [&] { return wait->done; })) {
    fprintf(stderr, "kernel: IRP %02X/%02X was not completed\n", major, minor);
    return STATUS_IO_TIMEOUT;
  }
  if (information) *information = wait->status.Information;
  NTSTATUS status = wait->status.Status;
  lock.unlock();
  if (DeviceNode* node = NodeOf(pdo)) {
    PnpEvent e{major, minor, status};
    // Only power IRPs carry a type and state. SendAndWait is used here for system power; device
    // power requests are recorded by PoRequestPowerIrp.
    if (major == IRP_MJ_POWER && params) {
      e.powerType = params->Parameters.Power.Type;
      e.powerState = params->Parameters.Power.State.SystemState;
    }
    Record(node, e);
  }
  return status;
}

NTSTATUS Pnp(DeviceNode* node, UCHAR minor, ULONG_PTR* information = nullptr,
             const IO_STACK_LOCATION* params = nullptr) {
  return SendAndWait(node->pdo, IRP_MJ_PNP, minor, params, information);
}

// Returns the first string of the answer, or an empty one if the query fails. With `multi` the
// answer is read as a list of strings closed by an empty one, which is right for hardware IDs but
// would run past the end of a single-string answer.
std::string QueryId(PDEVICE_OBJECT pdo, BUS_QUERY_ID_TYPE type, std::vector<std::string>* multi) {
  IO_STACK_LOCATION params{};
  params.Parameters.QueryId.IdType = type;
  ULONG_PTR info = 0;
  NTSTATUS status = SendAndWait(pdo, IRP_MJ_PNP, IRP_MN_QUERY_ID, &params, &info);
  if (!NT_SUCCESS(status) || !info) return {};
  auto* text = reinterpret_cast<const char16_t*>(info);
  std::string first = WideToUtf8(text);
  if (multi) {
    // For "AB", NUL, "C", NUL, NUL the pointer moves by 3, then by 2, and stops at the closing
    // NUL.
    for (const char16_t* p = text; *p;) {
      std::u16string_view s(p);
      multi->push_back(Utf16ToUtf8(s));
      p += s.size() + 1;
    }
  }
  // The driver hands over a pool block with its answer, and freeing it falls to the sender of the
  // query.
  ExFreePool(reinterpret_cast<PVOID>(info));
  return first;
}

void Announce(ULONG event, const Interface& i) {
  // Callers release gPnpLock first and pass a copy of the entry, so the hook may call back into
  // the interface functions, which take that lock.
  if (InterfaceChangeHook hook = gInterfaceHook.load()) hook(event, i.guid, i.userPath);
}

// Sets the interfaces of `node` inactive and announces their removal.
void DeactivateInterfaces(DeviceNode* node) {
  std::vector<Interface> gone;
  {
    std::lock_guard<std::mutex> lock(gPnpLock);
    for (Interface& i : Interfaces()) {
      if (i.instancePath == node->instancePath && i.active) {
        i.active = false;
        // An interface whose arrival was not broadcast, for example because the device failed to
        // start, disappears without a removal broadcast.
        if (i.announced) gone.push_back(i);
        i.announced = false;
      }
    }
    PublishLocked();
  }
  for (const Interface& i : gone) Announce(0x8004, i);  // DBT_DEVICEREMOVECOMPLETE
}

// The interfaces a driver enabled before its device started are announced once START succeeded,
// so no one opens a device that cannot take I/O yet.
void AnnounceEnabled(DeviceNode* node) {
  std::vector<Interface> arrived;
  {
    std::lock_guard<std::mutex> lock(gPnpLock);
    for (Interface& i : Interfaces()) {
      if (i.instancePath == node->instancePath && i.active && !i.announced) {
        i.announced = true;
        arrived.push_back(i);
      }
    }
  }
  for (const Interface& i : arrived) Announce(0x8000, i);  // DBT_DEVICEARRIVAL
}

PDRIVER_OBJECT DriverFor(DeviceNode* node, NTSTATUS* status) {
  DriverBinding binding;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(gPnpLock);
    // The device's ID order decides, not the order of the bindings. With IDs X, Y and bindings Y
    // to s1, X to s2, the outer loop tries X first and picks s2.
    for (const std::string& id : node->identity.hardwareIds) {
      for (const DriverBinding& b : Bindings())
        if (NamesEqual(b.hardwareId, id)) {
          binding = b;
          found = true;
          break;
        }
      if (found) break;
    }
    if (!found) {
      *status = STATUS_NO_SUCH_DEVICE;
      return nullptr;
    }
    // Drivers are shared by service name: a second device of the same service gets the driver
    // object already loaded. The lock ends with this block because CreateDriver runs DriverEntry
    // and then takes gPnpLock itself.
    for (DriverRecord* d : Drivers())
      if (NamesEqual(d->service, binding.service)) return &d->object;
  }
  node->identity.service = binding.service;
  // DriverEntry runs once, for the first device bound to the driver.
  if (binding.builtin) return CreateDriver(binding.service, binding.builtin, status);
  return LoadDriverImage(binding.service, binding.image, status);
}

void MaybeUnload(PDRIVER_OBJECT driver) {
  // DeviceObject heads the driver's list of devices, so null means that no device needs the driver
  // any more.
  if (driver && !driver->DeviceObject) UnloadDriver(driver);
}

// REMOVE_DEVICE: the driver detaches and deletes its device; an unplugged node ends here.
// Returns true when the node ended with it (the device was unplugged): the caller must not
// touch it again.
bool SendRemove(DeviceNode* node) {
  // The status is not checked, because a removal cannot be refused: the node gives up its driver
  // whatever the stack answers.
  Pnp(node, IRP_MN_REMOVE_DEVICE);
  PDRIVER_OBJECT driver = node->driver;
  // The node lets go of the driver before MaybeUnload, which may delete the driver object.
  node->driver = nullptr;
  node->state = DeviceState::Removed;
  MaybeUnload(driver);
  if (!node->gone) return false;
  ForgetDevice(node->pdo);
  return true;
}

NTSTATUS StartNode(DeviceNode* node) {
  NTSTATUS status = STATUS_SUCCESS;
  // A node that still has a driver keeps it; otherwise DriverFor finds or loads one and reports
  // through status why it could not.
  PDRIVER_OBJECT driver = node->driver ? node->driver : DriverFor(node, &status);
  if (!driver) {
    node->state = DeviceState::Failed;
    return status;
  }
  node->driver = driver;
  if (driver->DriverExtension->AddDevice) {
    status = driver->DriverExtension->AddDevice(driver, node->pdo);
    if (!NT_SUCCESS(status)) {
      node->state = DeviceState::Failed;
      node->driver = nullptr;
      // If this was the driver's first device, the failed AddDevice leaves it without any, and it
      // is unloaded again.
      MaybeUnload(driver);
      return status;
    }
  }
  status = Pnp(node, IRP_MN_START_DEVICE);
  if (!NT_SUCCESS(status)) {
    // A device that fails to start is removed again, as Windows does.
    DeactivateInterfaces(node);
    // SendRemove leaves the state at Removed, which is replaced by Failed so that the outcome
    // stays visible. If it returns true the node is already deleted and must not be written to.
    if (!SendRemove(node)) node->state = DeviceState::Failed;
    return status;
  }
  // From here on NodeOpenFile accepts files and IoSetDeviceInterfaceState broadcasts by itself.
  // AnnounceEnabled at the end catches the interfaces that were enabled earlier.
  node->state = DeviceState::Started;
  DEVICE_CAPABILITIES caps{};
  caps.Size = sizeof caps;
  caps.Version = 1;
  // All ones means "not known" for both fields, unless a driver in the stack fills them in.
  caps.Address = caps.UINumber = 0xFFFFFFFF;
  IO_STACK_LOCATION params{};
  params.Parameters.DeviceCapabilities.Capabilities = &caps;
  Pnp(node, IRP_MN_QUERY_CAPABILITIES, nullptr, &params);
  Pnp(node, IRP_MN_QUERY_PNP_DEVICE_STATE);
  // Parameters is a union, so the capabilities pointer is cleared before the same structure is
  // used for the relations query.
  params = {};
  params.Parameters.QueryDeviceRelations.Type = BusRelations;
  ULONG_PTR relations = 0;
  NTSTATUS rs = Pnp(node, IRP_MN_QUERY_DEVICE_RELATIONS, &relations, &params);
  // The driver allocates the relations list from pool and leaves it to the sender to free, as with
  // the ID strings.
  if (NT_SUCCESS(rs) && relations) ExFreePool(reinterpret_cast<PVOID>(relations));
  AnnounceEnabled(node);
  return STATUS_SUCCESS;
}

// The pointer leads into the vector, so it is valid only while gPnpLock is held and no interface
// is added.
Interface* FindInterfaceLocked(const std::string& userPath) {
  for (Interface& i : Interfaces())
    if (NamesEqual(i.userPath, userPath)) return &i;
  return nullptr;
}

// "\??\USB#..." (the kernel's form) and "\\?\usb#..." (SetupAPI's) name the same interface.
std::string UserPathOfLink(const std::string& link) {
  std::string rest = link;
  if (rest.rfind("\\??\\", 0) == 0 || rest.rfind("\\\\?\\", 0) == 0) rest = rest.substr(4);
  return "\\\\?\\" + Lower(rest);
}

}  // namespace

// ---- Drivers ----
PDRIVER_OBJECT CreateDriver(const std::string& serviceName, PDRIVER_INITIALIZE entry, NTSTATUS* status) {
  auto* rec = new (std::nothrow) DriverRecord;
  if (!rec) {
    *status = STATUS_INSUFFICIENT_RESOURCES;
    return nullptr;
  }
  rec->service = serviceName;
  rec->name = Utf8ToUtf16("\\Driver\\" + serviceName);
  rec->registryPath =
      Utf8ToUtf16("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName);
  rec->object.Type = 4;
  rec->object.Size = sizeof(DRIVER_OBJECT);
  rec->object.DriverExtension = &rec->extension;
  rec->extension.DriverObject = &rec->object;
  // RtlInitUnicodeString stores a pointer and does not copy, so the text must already be in the
  // record, where it lives as long as the driver object.
  RtlInitUnicodeString(&rec->object.DriverName, rec->name.c_str());
  rec->object.DriverInit = entry;
  // Filled in before DriverEntry runs, so that the driver overwrites just the entries it handles.
  for (PDRIVER_DISPATCH& d : rec->object.MajorFunction) d = InvalidDeviceRequest;
  UNICODE_STRING registryPath;
  RtlInitUnicodeString(&registryPath, rec->registryPath.c_str());
  *status = entry(&rec->object, &registryPath);
  if (!NT_SUCCESS(*status)) {
    // A failed DriverEntry leaves no trace: the record has not been listed yet, and DriverUnload
    // is not called.
    delete rec;
    return nullptr;
  }
  // Taken only after DriverEntry has returned, since the driver may call kernel functions that
  // need this lock.
  std::lock_guard<std::mutex> lock(gPnpLock);
  Drivers().push_back(rec);
  return &rec->object;
}

PDRIVER_OBJECT LoadDriverImage(const std::string& serviceName, const std::string& image, NTSTATUS* status) {
  std::u16string path = Utf8ToUtf16(image);
  // With this flag the loader maps the image without running its DllMain; its first code to run is
  // the entry point called by CreateDriver.
  HMODULE module = LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr,
                                  DONT_RESOLVE_DLL_REFERENCES);
  if (!module) {
    *status = STATUS_OBJECT_NAME_NOT_FOUND;
    return nullptr;
  }
  auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(
      reinterpret_cast<void*>(GetProcAddress(module, "DriverEntry")));
  // An image that does not export DriverEntry can still name its entry point in its module
  // descriptor.
  const ModuleDescriptor* descriptor = nullptr;
  if (!entry && LookupModuleDescriptor(module, &descriptor) && descriptor && descriptor->entry)
    entry = reinterpret_cast<PDRIVER_INITIALIZE>(reinterpret_cast<void*>(descriptor->entry));
  if (!entry) {
    FreeLibrary(module);
    *status = STATUS_INVALID_PARAMETER;  // an image without DriverEntry is no driver
    return nullptr;
  }
  PDRIVER_OBJECT driver = CreateDriver(serviceName, entry, status);
  // CreateDriver has already set the status and deleted its record, so just the module is left to
  // release.
  if (!driver) {
    FreeLibrary(module);
    return nullptr;
  }
  RecordOfDriver(driver)->module = module;
  return driver;
}

void UnloadDriver(PDRIVER_OBJECT driver) {
  DriverRecord* rec = RecordOfDriver(driver);
  {
    std::lock_guard<std::mutex> lock(gPnpLock);
    // Unlisted first, so that DriverFor cannot hand the driver to another device while it unloads.
    // Then the order is fixed: DriverUnload needs the image mapped and the driver object alive, so
    // the library and the record go after it.
    auto& d = Drivers();
    d.erase(std::remove(d.begin(), d.end(), rec), d.end());
  }
  if (driver->DriverUnload) driver->DriverUnload(driver);
  if (rec->module) FreeLibrary(rec->module);
  delete rec;
}

void AddDriverBinding(const DriverBinding& binding) {
  std::lock_guard<std::mutex> lock(gPnpLock);
  // Each hardware ID has at most one binding, and the latest one wins. A driver already attached
  // to a device is not affected.
  for (DriverBinding& b : Bindings())
    if (NamesEqual(b.hardwareId, binding.hardwareId)) {
      b = binding;
      return;
    }
  Bindings().push_back(binding);
}

void ClearDriverBindings() {
  std::lock_guard<std::mutex> lock(gPnpLock);
  Bindings().clear();
}

// ---- The PnP manager ----
NTSTATUS DeviceArrived(PDEVICE_OBJECT pdo) {
  auto* node = new (std::nothrow) DeviceNode;
  if (!node) return STATUS_INSUFFICIENT_RESOURCES;
  node->pdo = pdo;
  // Keeps the device object alive for as long as the node points to it; ForgetDevice releases it.
  ReferenceDevice(pdo);
  // Linked before the first query, because SendAndWait looks the node up through the PDO to record
  // each IRP.
  SetNode(pdo, node);
  {
    std::lock_guard<std::mutex> lock(gPnpLock);
    Nodes().push_back(node);
  }
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  node->identity.deviceId = QueryId(pdo, BusQueryDeviceID, nullptr);
  node->identity.instanceId = QueryId(pdo, BusQueryInstanceID, nullptr);
  QueryId(pdo, BusQueryHardwareIDs, &node->identity.hardwareIds);
  // Device ID "USB\A" and instance ID "1" give "USB\A\1", the key that ties interfaces to this
  // node.
  node->instancePath = node->identity.deviceId + "\\" + node->identity.instanceId;
  NTSTATUS status = STATUS_SUCCESS;
  // Without hardware IDs no driver can be matched. The arrival hook is still called and the node
  // stays listed as Failed.
  if (node->identity.hardwareIds.empty()) status = STATUS_NO_SUCH_DEVICE;
  DriverBinding bound;
  {
    std::lock_guard<std::mutex> lock(gPnpLock);
    // Fills in the service name for the arrival hook; the first match stays, because later ones
    // find the name set. StartNode looks the binding up again after the hook, so a binding added
    // by the hook still counts.
    for (const std::string& id : node->identity.hardwareIds)
      for (const DriverBinding& b : Bindings())
        if (NamesEqual(b.hardwareId, id) && node->identity.service.empty())
          node->identity.service = b.service;
  }
  if (DeviceArrivalHook hook = gArrivalHook.load()) hook(node->identity);
  if (!NT_SUCCESS(status)) {
    node->state = DeviceState::Failed;
    TreeChanged();
    return status;
  }
  status = StartNode(node);
  TreeChanged();
  return status;
}

void DeviceGone(PDEVICE_OBJECT pdo) {
  DeviceNode* node = NodeOf(pdo);
  if (!node) return;
  // Set first: NodeOfLink stops resolving names to this node, and the next SendRemove will delete
  // it instead of keeping it for EnableDevice.
  node->gone = true;
  bool hadStack = node->driver != nullptr;
  if (hadStack) {
    // The state changes before the IRP is sent, so NodeOpenFile refuses new files while the driver
    // handles the surprise removal.
    node->state = DeviceState::SurpriseRemoved;
    DeactivateInterfaces(node);
    Pnp(node, IRP_MN_SURPRISE_REMOVAL);
  }
  int open;
  {
    std::lock_guard<std::mutex> lock(gPnpLock);
    open = node->openFiles;
  }
  // With files still open nothing more is sent here; NodeCloseFile sends REMOVE_DEVICE when the
  // last one closes.
  if (open == 0) {
    if (hadStack) {
      SendRemove(node);
    } else {
      Pnp(node, IRP_MN_REMOVE_DEVICE);  // the PDO alone (no driver bound, or disabled)
      ForgetDevice(pdo);
    }
  }
}

NTSTATUS Rebalance(PDEVICE_OBJECT pdo) {
  DeviceNode* node = NodeOf(pdo);
  if (!node || node->state != DeviceState::Started) return STATUS_INVALID_DEVICE_STATE;
  NTSTATUS status = Pnp(node, IRP_MN_QUERY_STOP_DEVICE);
  if (!NT_SUCCESS(status)) {
    // Drivers above the one that refused may already have prepared for the stop, so the whole
    // stack is told that it is off. The device stays Started.
    Pnp(node, IRP_MN_CANCEL_STOP_DEVICE);
    return status;
  }
  Pnp(node, IRP_MN_STOP_DEVICE);
  // While the device is stopped new files are refused, but open ones stay counted and the
  // interfaces stay active: the stack is kept and started again without AddDevice.
  node->state = DeviceState::Stopped;
  status = Pnp(node, IRP_MN_START_DEVICE);
  node->state = NT_SUCCESS(status) ? DeviceState::Started : DeviceState::Failed;
  return status;
}

NTSTATUS DisableDevice(PDEVICE_OBJECT pdo) {
  DeviceNode* node = NodeOf(pdo);
  if (!node || node->state != DeviceState::Started) return STATUS_INVALID_DEVICE_STATE;
  {
    // Windows asks the owners of open handles to close them first; with no one to ask, an open
    // handle vetoes the removal.
    std::lock_guard<std::mutex> lock(gPnpLock);
    if (node->openFiles > 0) return STATUS_ACCESS_DENIED;
  }
  NTSTATUS status = Pnp(node, IRP_MN_QUERY_REMOVE_DEVICE);
  if (!NT_SUCCESS(status)) {
    Pnp(node, IRP_MN_CANCEL_REMOVE_DEVICE);
    return status;
  }
  // Listeners hear that the interfaces are gone before the driver receives REMOVE_DEVICE.
  DeactivateInterfaces(node);
  SendRemove(node);
  return STATUS_SUCCESS;
}

NTSTATUS EnableDevice(PDEVICE_OBJECT pdo) {
  DeviceNode* node = NodeOf(pdo);
  // Failed is accepted as well as Removed, so a device whose start failed, for example for lack of
  // a binding, can be tried again.
  if (!node || node->gone || (node->state != DeviceState::Removed && node->state != DeviceState::Failed))
    return STATUS_INVALID_DEVICE_STATE;
  return StartNode(node);
}

DeviceState StateOf(PDEVICE_OBJECT pdo) {
  DeviceNode* node = NodeOf(pdo);
  // A PDO without a node counts as removed, which is also the answer after ForgetDevice.
  return node ? node->state : DeviceState::Removed;
}

std::string InstancePathOf(PDEVICE_OBJECT pdo) {
  DeviceNode* node = NodeOf(pdo);
  return node ? node->instancePath : std::string();
}

int OpenFilesOf(PDEVICE_OBJECT pdo) {
  DeviceNode* node = NodeOf(pdo);
  std::lock_guard<std::mutex> lock(gPnpLock);
  return node ? node->openFiles : 0;
}

std::vector<PnpEvent> EventsOf(PDEVICE_OBJECT pdo) {
  DeviceNode* node = NodeOf(pdo);
  std::lock_guard<std::mutex> lock(gPnpLock);
  return node ? node->events : std::vector<PnpEvent>{};
}

void ClearEvents(PDEVICE_OBJECT pdo) {
  DeviceNode* node = NodeOf(pdo);
  std::lock_guard<std::mutex> lock(gPnpLock);
  if (node) node->events.clear();
}

bool IsRemoved(PDEVICE_OBJECT pdo) {
  DeviceNode* node = NodeOf(pdo);
  return !node || node->state == DeviceState::Removed;
}

void ForgetDevice(PDEVICE_OBJECT pdo) {
  DeviceNode* node = NodeOf(pdo);
  // A second call finds no node and does nothing, so the reference taken in DeviceArrived is given
  // back once.
  if (!node) return;
  {
    std::lock_guard<std::mutex> lock(gPnpLock);
    auto& n = Nodes();
    n.erase(std::remove(n.begin(), n.end(), node), n.end());
  }
  SetNode(pdo, nullptr);
  delete node;
  // May free the device object, so `pdo` must not be used after this. The tree hook runs last,
  // when the node is out of every list.
  ReleaseDevice(pdo);
  TreeChanged();
}

// Called by the file code as files of a node open and close.
bool NodeOpenFile(DeviceNode* node) {
  // The state test and the count share one hold of the lock, so DisableDevice and DeviceGone see
  // the file either counted or refused. After false the caller must not call NodeCloseFile.
  std::lock_guard<std::mutex> lock(gPnpLock);
  if (node->state != DeviceState::Started) return false;
  ++node->openFiles;
  return true;
}

void NodeCloseFile(DeviceNode* node) {
  bool removeNow;
  {
    std::lock_guard<std::mutex> lock(gPnpLock);
    // Decided under the lock, so exactly one closing thread sees the count reach zero; the IRP is
    // sent after the lock is released.
    removeNow = --node->openFiles == 0 && node->state == DeviceState::SurpriseRemoved;
  }
  // The last handle of a surprise-removed device lets its stack go.
  if (removeNow) SendRemove(node);
}

// `name` comes without the "\\?\" prefix. `found` tells whether an active interface matched; it
// can be true with a null result, when no present device stands behind the interface.
DeviceNode* NodeOfLink(const std::string& name, std::u16string* fileName, bool* found) {
  std::lock_guard<std::mutex> lock(gPnpLock);
  const Interface* best = nullptr;
  std::string wanted = "\\\\?\\" + name;
  for (const Interface& i : Interfaces()) {
    if (!i.active || i.userPath.size() > wanted.size()) continue;
    if (!NamesEqual(std::string_view(wanted).substr(0, i.userPath.size()), i.userPath)) continue;
    // The match must end at a path boundary: an interface ending in "#{g}" accepts "#{g}" and
    // "#{g}\pipe0" but not "#{g}x".
    if (wanted.size() > i.userPath.size() && wanted[i.userPath.size()] != '\\') continue;
    // The longest match wins, because an interface with a reference string extends the path of the
    // one without. If both "#{g}" and "#{g}\ref" are registered, "#{g}\ref\pipe0" belongs to the
    // second and leaves "\pipe0" as the file name.
    if (!best || i.userPath.size() > best->userPath.size()) best = &i;
  }
  *found = best != nullptr;
  if (!best) return nullptr;
  *fileName = Utf8ToUtf16(wanted.substr(best->userPath.size()));
  for (DeviceNode* n : Nodes())
    if (n->instancePath == best->instancePath && !n->gone) return n;
  return nullptr;
}

// ---- Device interfaces ----
bool ParseGuid(const std::string& text, GUID* guid) {
  unsigned long d1;
  unsigned d2, d3, b[8];
  char tail;
  // 32 digits, 4 hyphens and 2 braces make 38 characters.
  if (text.size() != 38) return false;
  // Exactly 11 conversions are wanted; a twelfth would mean that a character follows the closing
  // brace. `guid` is written only after the text has passed.
  if (sscanf(text.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%c", &d1, &d2, &d3, &b[0], &b[1],
             &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &tail) != 11)
    return false;
  guid->Data1 = static_cast<ULONG>(d1);
  guid->Data2 = static_cast<USHORT>(d2);
  guid->Data3 = static_cast<USHORT>(d3);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<UCHAR>(b[i]);
  return true;
}

std::string GuidString(const GUID& g) {
  // Room for the 38 characters and the terminator.
  char s[40];
  snprintf(s, sizeof s, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2,
           g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
           g.Data4[6], g.Data4[7]);
  return s;
}

std::vector<InterfaceRecord> PublishedInterfaces() {
  // A process that does not run the kernel has no table of its own and reads the published file
  // instead.
  if (!KernelRunning()) return ReadPublished();
  std::lock_guard<std::mutex> lock(gPnpLock);
  std::vector<InterfaceRecord> out;
  for (const Interface& i : Interfaces()) out.push_back({i.guid, i.userPath, i.active});
  return out;
}

void RegisterRawInterface(const GUID& classGuid, const std::string& userPath, bool active) {
  std::lock_guard<std::mutex> lock(gPnpLock);
  // The path is stored as given, with no check for duplicates, no owning device and no broadcast.
  Interface i;
  i.guid = classGuid;
  i.userPath = userPath;
  i.active = active;
  Interfaces().push_back(i);
  PublishLocked();
}

void SetInterfaceChangeHook(InterfaceChangeHook hook) { gInterfaceHook = hook; }
void SetDeviceArrivalHook(DeviceArrivalHook hook) { gArrivalHook = hook; }
void SetDeviceTreeHook(DeviceTreeHook hook) { gTreeHook = hook; }

// ---- The worker ----
bool KernelRunning() { return gRunning; }

void StartKernel() {
  std::lock_guard<std::mutex> lock(gWorkLock);
  // A second start while the worker exists changes nothing.
  if (gWorker) return;
  gWorkerStop = false;
  gWorker = new std::thread([] {
    // The new thread waits here until StartKernel returns, because the caller holds gWorkLock
    // throughout.
    std::unique_lock<std::mutex> lock(gWorkLock);
    for (;;) {
      gWorkChanged.wait(lock, [] { return gWorkerStop || !gWork->empty(); });
      // Tests the queue and not the stop flag, so work queued before the stop is still carried
      // out.
      if (gWork->empty()) break;
      std::function<void()> work = std::move(gWork->front());
      gWork->pop_front();
      gWorkerBusy = true;
      // Released while the item runs, so that the item itself can queue more work.
      lock.unlock();
      work();
      lock.lock();
      gWorkerBusy = false;
      gWorkChanged.notify_all();
    }
  });
  {
    const auto& raw = Machine().raw;
    auto section = raw.find("kernel");
    if (section != raw.end()) {
      auto fill = section->second.find("poolfill");
      // Base 0 lets the setting be decimal or hexadecimal: "0x10" and "16" give the same value.
      if (fill != section->second.end()) SetPoolFill(static_cast<int>(strtol(fill->second.c_str(), nullptr, 0)));
    }
  }
  // Registrations persist while the machine lives: a restarted kernel lists them as inactive.
  std::vector<InterfaceRecord> earlier = ReadPublished();
  {
    // Taken while gWorkLock is held, which fixes the lock order: code that holds gPnpLock must not
    // call QueueWork or DrainWork.
    std::lock_guard<std::mutex> pnp(gPnpLock);
    if (Interfaces().empty())
      for (const InterfaceRecord& r : earlier) {
        Interface i;
        i.guid = r.classGuid;
        i.userPath = r.userPath;
        std::string rest = r.userPath.substr(std::min<size_t>(4, r.userPath.size()));
        size_t brace = rest.rfind("#{");
        if (brace != std::string::npos) rest = rest.substr(0, brace);
        std::replace(rest.begin(), rest.end(), '#', '\\');
        i.instancePath = UpperName(rest);
        Interfaces().push_back(i);
      }
    PublishLocked();
  }
  // Set last: until then PublishedInterfaces reads the file and not the half-filled table.
  gRunning = true;
}

void StopKernel() {
  std::thread* worker;
  {
    std::lock_guard<std::mutex> lock(gWorkLock);
    // The pointer is taken over under the lock, so of two concurrent calls just one joins and
    // deletes the thread.
    worker = gWorker;
    gWorker = nullptr;
    gWorkerStop = true;
    gWorkChanged.notify_all();
  }
  if (worker) {
    // Joined without gWorkLock, which the worker needs to finish the queue and leave its loop.
    worker->join();
    delete worker;
  }
  gRunning = false;
  std::lock_guard<std::mutex> pnp(gPnpLock);
  // The table is cleared without publishing, so the file keeps the registrations for the next
  // StartKernel to read.
  Interfaces().clear();
}

void QueueWork(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(gWorkLock);
  // Work queued while no worker exists stays in the queue until StartKernel creates one.
  gWork->push_back(std::move(work));
  gWorkChanged.notify_all();
}

bool DrainWork(DWORD realMs) {
  std::unique_lock<std::mutex> lock(gWorkLock);
  // False means the time ran out. A work item must not call this: gWorkerBusy is true while it
  // runs, so the wait could only time out.
  return gWorkChanged.wait_for(lock, std::chrono::milliseconds(realMs),
                               [] { return gWork->empty() && !gWorkerBusy; });
}

NTSTATUS SendPnpIrp(PDEVICE_OBJECT pdo, UCHAR minor, PIO_STACK_LOCATION parameters,
                    ULONG_PTR* information) {
  return SendAndWait(pdo, IRP_MJ_PNP, minor, parameters, information);
}

bool MakePoolString(const std::string& text, PUNICODE_STRING out) {
  std::u16string w = Utf8ToUtf16(text);
  // Lengths are 16-bit byte counts. 0x7FFE characters plus the terminator take 0xFFFE bytes, which
  // still fits; one more character would need 0x10000 and wrap to 0.
  if (w.size() > 0x7FFE) return false;
  auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (w.size() + 1) * sizeof(WCHAR), 0x55537472));
  if (!buffer) return false;
  memcpy(buffer, w.c_str(), (w.size() + 1) * sizeof(WCHAR));
  // The caller owns the buffer and frees it to the pool. When the function returns false, `out` is
  // unchanged.
  out->Buffer = buffer;
  out->Length = static_cast<USHORT>(w.size() * sizeof(WCHAR));
  out->MaximumLength = static_cast<USHORT>(out->Length + sizeof(WCHAR));
  return true;
}

std::string FromUnicodeString(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  // Length counts bytes, so it is halved, and the text need not end in a NUL.
  return Utf16ToUtf8(std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR)));
}

// ---- The power manager ----
NTSTATUS SetSystemPower(SYSTEM_POWER_STATE state) {
  // Copied under the lock because the IRPs below must be sent without it. Devices that are not
  // started get no power IRP.
  std::vector<DeviceNode*> started;
  {
    std::lock_guard<std::mutex> lock(gPnpLock);
    for (DeviceNode* n : Nodes())
      if (n->state == DeviceState::Started) started.push_back(n);
  }
  IO_STACK_LOCATION params{};
  params.Parameters.Power.Type = SystemPowerState;
  params.Parameters.Power.State.SystemState = state;
  params.Parameters.Power.ShutdownType =
      state == PowerSystemWorking ? PowerActionNone
      : state == PowerSystemHibernate ? PowerActionHibernate
      : state == PowerSystemShutdown ? PowerActionShutdown : PowerActionSleep;
  // Going back to the working state is not put to the drivers as a question; they get SET_POWER
  // directly.
  if (state != PowerSystemWorking) {
    for (DeviceNode* n : started) {
      NTSTATUS status = SendAndWait(n->pdo, IRP_MJ_POWER, IRP_MN_QUERY_POWER, &params, nullptr);
      // The first refusal ends the call before any SET_POWER is sent, so no device has been told
      // to change its state.
      if (!NT_SUCCESS(status)) return status;
    }
  }
  for (DeviceNode* n : started) SendAndWait(n->pdo, IRP_MJ_POWER, IRP_MN_SET_POWER, &params, nullptr);
  return STATUS_SUCCESS;
}

DEVICE_POWER_STATE DevicePowerOf(PDEVICE_OBJECT pdo) {
  DeviceNode* node = NodeOf(pdo);
  std::lock_guard<std::mutex> lock(gPnpLock);
  return node ? node->power : PowerDeviceUnspecified;
}

long StartNextPowerIrpCalls() { return gStartNextPowerCalls; }

}  // namespace platform::kernel

using namespace platform::kernel;

extern "C" {

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName) {
  DeviceNode* node = NodeOf(PhysicalDeviceObject);
  if (!node || !InterfaceClassGuid) return STATUS_INVALID_DEVICE_REQUEST;
  std::string link = "\\??\\" + node->instancePath + "\\" + GuidString(*InterfaceClassGuid);
  std::replace(link.begin() + 4, link.end(), '\\', '#');
  // Appended after the replacement, so its backslash survives as the separator NodeOfLink looks
  // for.
  if (ReferenceString && ReferenceString->Length) link += "\\" + FromUnicodeString(ReferenceString);
  // Done before the table is touched, so running out of memory leaves no registration behind. The
  // caller frees the string.
  if (!MakePoolString(link, SymbolicLinkName)) return STATUS_INSUFFICIENT_RESOURCES;
  std::string userPath = UserPathOfLink(link);
  std::lock_guard<std::mutex> lock(gPnpLock);
  if (!FindInterfaceLocked(userPath)) {
    Interface i;
    i.guid = *InterfaceClassGuid;
    i.userPath = userPath;
    i.instancePath = node->instancePath;
    Interfaces().push_back(i);
    PublishLocked();
  } else {
    // Registering again keeps the active state. An entry restored by StartKernel holds an
    // upper-case path worked out from the link, and this replaces it with the node's own spelling,
    // which the exact comparisons need.
    FindInterfaceLocked(userPath)->instancePath = node->instancePath;
  }
  return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable) {
  std::string userPath = UserPathOfLink(FromUnicodeString(SymbolicLinkName));
  Interface copy;
  bool announce = false;
  ULONG event = 0;
  {
    std::lock_guard<std::mutex> lock(gPnpLock);
    Interface* i = FindInterfaceLocked(userPath);
    if (!i) return STATUS_OBJECT_NAME_NOT_FOUND;
    // Repeating the current state succeeds without a second broadcast.
    if (bool(i->active) == bool(Enable)) return STATUS_SUCCESS;
    i->active = Enable;
    DeviceNode* node = nullptr;
    for (DeviceNode* n : Nodes())
      if (n->instancePath == i->instancePath && !n->gone) node = n;
    // Enabling before the device has started just marks the interface active; AnnounceEnabled
    // sends the broadcast after START succeeds.
    if (Enable && node && node->state == DeviceState::Started) {
      i->announced = announce = true;
      event = 0x8000;
    } else if (!Enable && i->announced) {
      i->announced = false;
      announce = true;
      event = 0x8004;
    }
    // The pointer into the table is not valid once the lock is released, so the broadcast works on
    // a copy.
    copy = *i;
    PublishLocked();
  }
  if (announce) Announce(event, copy);
  return STATUS_SUCCESS;
}

VOID IoInvalidateDeviceState(PDEVICE_OBJECT PhysicalDeviceObject) {
  DeviceNode* node = NodeOf(PhysicalDeviceObject);
  if (!node) return;
  // The query waits for its IRP, so it is made on the worker and the calling driver is not held
  // up. The state is tested when the item runs, because it may have changed since the call.
  QueueWork([node] {
    if (node->state == DeviceState::Started) Pnp(node, IRP_MN_QUERY_PNP_DEVICE_STATE);
  });
}

VOID IoInvalidateDeviceRelations(PDEVICE_OBJECT, DEVICE_RELATION_TYPE) {}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IoCallDriver(DeviceObject, Irp); }

// Power IRPs are not queued one behind another here, so there is no next one to start; the calls
// are merely counted.
VOID PoStartNextPowerIrp(PIRP) { ++gStartNextPowerCalls; }

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
  POWER_STATE previous{};
  // The state is recorded on the stack's PDO, whichever device of the stack reports it.
  PDEVICE_OBJECT pdo = DeviceObject;
  while (PDEVICE_OBJECT lower = LowerDevice(pdo)) pdo = lower;
  DeviceNode* node = NodeOf(pdo);
  // Without a node, or for a system power type, nothing is recorded and the returned state is all
  // zero.
  if (!node || Type != DevicePowerState) return previous;
  std::lock_guard<std::mutex> lock(gPnpLock);
  previous.DeviceState = node->power;
  node->power = State.DeviceState;
  return previous;
}

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp) {
  if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER &&
      MinorFunction != IRP_MN_WAIT_WAKE)
    return STATUS_INVALID_PARAMETER_2;
  PDEVICE_OBJECT top = TopOfStack(DeviceObject);
  DeviceNode* node = NodeOf(DeviceObject);
  // Everything is captured by value, because the IRP can complete long after this function has
  // returned. The event is recorded before the driver's own completion function runs.
  PIRP irp = AllocateKernelIrp(top->StackSize, [=](PIRP done) {
    if (node) {
      PnpEvent e{IRP_MJ_POWER, MinorFunction, done->IoStatus.Status, DevicePowerState,
                 static_cast<ULONG>(PowerState.DeviceState)};
      Record(node, e);
    }
    if (CompletionFunction)
      CompletionFunction(DeviceObject, MinorFunction, PowerState, Context, &done->IoStatus);
  });
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = IRP_MJ_POWER;
  sp->MinorFunction = MinorFunction;
  // A wake request carries a system state and the others a device state, and the two use different
  // members of the parameter union.
  if (MinorFunction == IRP_MN_WAIT_WAKE) {
    sp->Parameters.WaitWake.PowerState = PowerState.SystemState;
  } else {
    sp->Parameters.Power.Type = DevicePowerState;
    sp->Parameters.Power.State = PowerState;
  }
  // The pointer is stored and the IRP tracked before it is sent, because a driver may complete it
  // inside the call, after which it must not be touched.
  if (Irp) *Irp = irp;
  TrackIrp(irp);
  PoCallDriver(top, irp);
  // Returned even when the IRP has already completed; the real status goes to CompletionFunction.
  return STATUS_PENDING;
}

}  // extern "C"

namespace platform::kernel {
PDEVICE_OBJECT PdoOfNode(DeviceNode* node) { return node->pdo; }
}  // namespace platform::kernel

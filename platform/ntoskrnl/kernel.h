// The kernel's own interface inside libplatform: what the bus driver, the device host, SetupAPI
// and the tests use to drive the I/O manager, the PnP manager and the power manager. Drivers see
// only wdm.h.
//
// One kernel runs per process that starts it: the machine's device host, or a test of a driver
// alone. Device interfaces are published machine-wide (run/devices/interfaces) so SetupAPI of any
// process lists them.
#pragma once

#include <wdm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#define KERNEL_API __attribute__((visibility("default")))

struct _DEVOBJ_EXTENSION;

namespace platform::kernel {

// ---- Accounting: what is still allocated (the leak check at teardown) ----
struct Census {
  long irps = 0;
  long mdls = 0;
  long poolBlocks = 0;
  long fileObjects = 0;
  long devices = 0;
  bool operator==(const Census&) const = default;
};
KERNEL_API Census Outstanding();
// One line per outstanding object (pool blocks with their tags), for a failed leak check.
KERNEL_API std::string DescribeOutstanding();

// ---- Drivers ----
// Makes a driver object for `serviceName` and calls `entry` (DriverEntry) with its registry path
// "\Registry\Machine\System\CurrentControlSet\Services\<serviceName>". Null when DriverEntry
// failed (its status in *status).
KERNEL_API PDRIVER_OBJECT CreateDriver(const std::string& serviceName, PDRIVER_INITIALIZE entry,
                                       NTSTATUS* status);
// Loads a driver image (a Windows path of the machine, or a host path) and calls its DriverEntry.
KERNEL_API PDRIVER_OBJECT LoadDriverImage(const std::string& serviceName, const std::string& image,
                                          NTSTATUS* status);
// Calls DriverUnload (when set) and frees the driver object and its image. The driver must have
// deleted its devices.
KERNEL_API void UnloadDriver(PDRIVER_OBJECT driver);

// Binds a hardware id ("USB\Vid_f0e1&Pid_2001", compared without case) to a driver: its service
// name and image path, or a driver built into the layer (`builtin` non-null).
struct DriverBinding {
  std::string hardwareId;
  std::string service;
  std::string image;
  PDRIVER_INITIALIZE builtin = nullptr;
};
KERNEL_API void AddDriverBinding(const DriverBinding& binding);
KERNEL_API void ClearDriverBindings();

// ---- The PnP manager ----
enum class DeviceState { Added, Started, Stopped, SurpriseRemoved, Removed, Failed };

// Records of what the PnP and power managers sent, for tests of the sequences.
struct PnpEvent {
  UCHAR major;
  UCHAR minor;
  NTSTATUS status;
  ULONG powerType = 0;   // for power IRPs
  ULONG powerState = 0;
};

// A bus reports a new child (its PDO). The manager asks the PDO for its ids (IRP_MN_QUERY_ID),
// binds and loads the driver, calls AddDevice, sends START_DEVICE and the queries that follow,
// and announces the interfaces the driver enabled. Returns the START status (or why no driver
// could be bound: STATUS_NO_SUCH_DEVICE).
KERNEL_API NTSTATUS DeviceArrived(PDEVICE_OBJECT pdo);
// The bus reports that the child is gone (unplugged): interfaces go inactive and their removal is
// announced, SURPRISE_REMOVAL goes to the stack, REMOVE_DEVICE once the last open file closes.
KERNEL_API void DeviceGone(PDEVICE_OBJECT pdo);
// QUERY_STOP, then STOP and START, or CANCEL_STOP when a driver vetoes. Returns the veto status
// or the new START status.
KERNEL_API NTSTATUS Rebalance(PDEVICE_OBJECT pdo);
// Orderly removal (disable): refused with STATUS_ACCESS_DENIED while a handle is open; then
// QUERY_REMOVE, and REMOVE or CANCEL_REMOVE after a veto.
KERNEL_API NTSTATUS DisableDevice(PDEVICE_OBJECT pdo);
// Starts a disabled device again (AddDevice, START).
KERNEL_API NTSTATUS EnableDevice(PDEVICE_OBJECT pdo);
KERNEL_API DeviceState StateOf(PDEVICE_OBJECT pdo);
// The instance path the PDO reported ("USB\Vid_f0e1&Pid_2001\SN0001").
KERNEL_API std::string InstancePathOf(PDEVICE_OBJECT pdo);
// How many file objects of the device are open.
KERNEL_API int OpenFilesOf(PDEVICE_OBJECT pdo);
// The PnP and power IRPs sent to the stack of `pdo` so far (cleared by ClearEvents).
KERNEL_API std::vector<PnpEvent> EventsOf(PDEVICE_OBJECT pdo);
KERNEL_API void ClearEvents(PDEVICE_OBJECT pdo);
// Whether REMOVE_DEVICE has been sent and the PDO may be deleted by its bus.
KERNEL_API bool IsRemoved(PDEVICE_OBJECT pdo);
// Called by the bus when it deletes a PDO the manager knows.
KERNEL_API void ForgetDevice(PDEVICE_OBJECT pdo);

// ---- The power manager ----
// System sleep: QUERY_POWER(state) to every started stack, then SET_POWER(state). A veto of the
// query leaves the machine working (the veto status is returned).
KERNEL_API NTSTATUS SetSystemPower(SYSTEM_POWER_STATE state);
// The device power state a driver last reported with PoSetPowerState.
KERNEL_API DEVICE_POWER_STATE DevicePowerOf(PDEVICE_OBJECT pdo);
// How many PoStartNextPowerIrp calls the drivers made (every power IRP needs one).
KERNEL_API long StartNextPowerIrpCalls();

// ---- Device interfaces ----
struct InterfaceRecord {
  GUID classGuid{};
  std::string userPath;  // "\\?\usb#vid_f0e1&pid_2001#sn0001#{...}", lower case
  bool active = false;
};
// The interfaces registered with the kernel of this machine (this process's, or the one the
// device host last published), in registration order.
KERNEL_API std::vector<InterfaceRecord> PublishedInterfaces();
// Registers `userPath` verbatim (a test hook: a path with odd case or characters).
KERNEL_API void RegisterRawInterface(const GUID& classGuid, const std::string& userPath, bool active);
// The NTSTATUS of a GUID string "{xxxxxxxx-...}" parse; false when malformed.
KERNEL_API bool ParseGuid(const std::string& text, GUID* guid);
KERNEL_API std::string GuidString(const GUID& guid);  // "{3ae89dc1-d2e6-11d2-8541-00e0290c0d32}"
// Called with (DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE, class, user path) as interfaces go
// active or inactive. SetupAPI installs its broadcaster here.
using InterfaceChangeHook = void (*)(ULONG event, const GUID& classGuid, const std::string& userPath);
KERNEL_API void SetInterfaceChangeHook(InterfaceChangeHook hook);

// What a PDO reported about itself when it arrived; SetupAPI writes the Enum keys from it.
struct DeviceIdentity {
  std::string deviceId;                  // "USB\Vid_f0e1&Pid_2001"
  std::string instanceId;                // "SN0001", or a generated "5&1a2b3c4d&0&1"
  std::vector<std::string> hardwareIds;  // most specific first
  std::string location;                  // "Port_#0001.Hub_#0001"
  std::string service;                   // the bound driver's service name, if any
};
using DeviceArrivalHook = void (*)(const DeviceIdentity& identity);
KERNEL_API void SetDeviceArrivalHook(DeviceArrivalHook hook);
// Called after a device node joined the tree (started or not) and after one left it.
using DeviceTreeHook = void (*)();
KERNEL_API void SetDeviceTreeHook(DeviceTreeHook hook);

// ---- The user-mode entry: open files and requests on them ----
using IoDone = std::function<void(NTSTATUS status, ULONG_PTR information)>;

class KernelFile {
 public:
  virtual ~KernelFile() = default;
  // Each request calls `done` exactly once when its IRP completes (possibly before the call
  // returns). The call returns what the dispatch routine returned: STATUS_PENDING when the
  // request is still in flight. `buffer` must stay valid until `done`. `thread` tags the request
  // for Cancel.
  virtual NTSTATUS Read(void* buffer, ULONG length, ULONG thread, IoDone done) = 0;
  virtual NTSTATUS Write(const void* buffer, ULONG length, ULONG thread, IoDone done) = 0;
  virtual NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out,
                                 ULONG outLength, ULONG thread, IoDone done) = 0;
  // IoCancelIrp on the pending requests of `thread` (0: all of them).
  virtual void Cancel(ULONG thread) = 0;
  // CLEANUP now; CLOSE once no request is pending. The object may be destroyed afterwards.
  virtual void Close() = 0;
  virtual size_t PendingCount() const = 0;
};

// Resolves `name` (the path without "\\?\" or "\\.\") against the enabled interface links: the
// longest link that prefixes it wins and the rest becomes FileObject->FileName. Sends CREATE.
// STATUS_OBJECT_NAME_NOT_FOUND for an unknown or disabled link, STATUS_DELETE_PENDING for a device
// that is not started or is being removed.
KERNEL_API NTSTATUS OpenDeviceFile(const std::string& name, bool overlapped,
                                   std::unique_ptr<KernelFile>* file);
// Whether a kernel runs in this process (the device host, or a test running its own).
KERNEL_API bool KernelRunning();
// Starts the kernel's worker; StopKernel ends it (drivers must be unloaded first).
KERNEL_API void StartKernel();
KERNEL_API void StopKernel();
// Runs `work` on the kernel's worker thread (as Windows' system worker threads do) and returns
// at once.
KERNEL_API void QueueWork(std::function<void()> work);
// Waits until the worker has run everything queued so far (bounded: false on time-out).
KERNEL_API bool DrainWork(DWORD realMs = 20000);

// ---- Helpers for the bus and the kernel's own code ----
// Sends a PnP IRP of `minor` to the top of the stack of `pdo` and waits for it (bounded).
KERNEL_API NTSTATUS SendPnpIrp(PDEVICE_OBJECT pdo, UCHAR minor, PIO_STACK_LOCATION parameters,
                               ULONG_PTR* information);
// The top of the stack `device` is part of.
KERNEL_API PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT device);
// The device below `device` in its stack (what it attached to), or null.
KERNEL_API PDEVICE_OBJECT LowerDevice(PDEVICE_OBJECT device);
// Fills every pool block with `byte` when it is allocated (-1: leave it as malloc gives it), so
// that a test can tell memory a driver never wrote from the device's bytes. StartKernel takes
// the machine's setting "poolfill" of [kernel] (a byte, e.g. 0xA7) when it has one.
KERNEL_API void SetPoolFill(int byte);
KERNEL_API int PoolFill();

// Pool text: a UNICODE_STRING in pool from UTF-8 (RtlFreeUnicodeString frees it).
KERNEL_API bool MakePoolString(const std::string& text, PUNICODE_STRING out);
KERNEL_API std::string FromUnicodeString(PCUNICODE_STRING s);
// Allocates an IRP that the kernel completes and frees itself; `done` runs after the completion
// routines, before the IRP is freed.
KERNEL_API PIRP AllocateKernelIrp(CCHAR stackSize, std::function<void(PIRP)> done);

}  // namespace platform::kernel

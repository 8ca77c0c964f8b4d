// What the kernel's own files share: the I/O manager's record of a device object and of an IRP.
#pragma once

#include <wdm.h>

#include <atomic>
#include <functional>
#include <string>

#include "ntoskrnl/kernel.h"

namespace platform::kernel {

struct DeviceNode;

extern std::atomic<long> gIrpCount;
extern std::atomic<long> gMdlCount;
extern std::atomic<long> gFileCount;
extern std::atomic<long> gDeviceCount;
long PoolBlocks();
std::string DescribePool();

// The default dispatch of every major function a driver leaves unset.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT device, PIRP irp);

// The PnP node of a PDO (null for other devices).
DeviceNode* NodeOf(PDEVICE_OBJECT device);
void SetNode(PDEVICE_OBJECT pdo, DeviceNode* node);

// Takes a reference on the device object: IoDeleteDevice frees it only after the last release.
void ReferenceDevice(PDEVICE_OBJECT device);
void ReleaseDevice(PDEVICE_OBJECT device);

// Cancels `irp` if the kernel still tracks it as pending (a request of the user-mode entry); the
// check and the cancel happen under the cancel lock, so an IRP completing at the same time is not
// touched after it was freed.
void CancelTrackedIrp(PIRP irp);
// Records the IRP as one that CancelTrackedIrp may cancel, until it completes.
void TrackIrp(PIRP irp);

}  // namespace platform::kernel

struct _DEVOBJ_EXTENSION {
  PDEVICE_OBJECT device;
  PDEVICE_OBJECT attachedTo;  // the device below in the stack
  platform::kernel::DeviceNode* node;
  std::atomic<long> references;
  bool deletePending;
  std::string name;
};

// The I/O manager: driver and device objects, device stacks, IRPs and their stack locations,
// completion, cancel and MDLs.
#include <wdm.h>

#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <new>
#include <unordered_set>

#include "kernel32/faults.h"
#include "ntoskrnl/kernel_internal.h"

namespace platform::kernel {

namespace {

// Marks memory in front of an IRP as an IrpRecord; RecordOf() checks it before any other field is
// trusted.
constexpr uint32_t kIrpMagic = 0x50524949;  // "IIRP"

// What the kernel keeps in front of every IRP it allocates.
struct alignas(16) IrpRecord {
  // The 16-byte alignment also makes the record's size a multiple of 16, so the IRP right behind
  // it stays aligned.
  uint32_t magic;
  bool kernelOwned;  // completed and freed by the kernel itself
  std::function<void(PIRP)>* done;
};

// Steps back from the IRP to its record. An IRP that a driver set up in its own memory with
// IoInitializeIrp() has no record, so it must not reach IoFreeIrp() or the end of
// IofCompleteRequest().
IrpRecord* RecordOf(PIRP irp) {
  auto* rec = reinterpret_cast<IrpRecord*>(irp) - 1;
  if (rec->magic != kIrpMagic) KeBugCheckEx(0x44, reinterpret_cast<ULONG_PTR>(irp), 0xBAD, 0, 0);
  return rec;
}

// The cancel spin lock. It guards Irp->CancelRoutine hand-offs and the set of IRPs the user-mode
// entry may cancel.
std::mutex gCancelLock;
std::unordered_set<PIRP>* gTracked = new std::unordered_set<PIRP>;  // kept for the process's life

std::mutex gDeviceLock;  // the drivers' device lists and the attachment links

}  // namespace

// Stands in for a missing dispatch routine. It returns the constant, not the status stored in the
// IRP, because completion may already have freed the IRP.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

DeviceNode* NodeOf(PDEVICE_OBJECT device) {
  return device && device->DeviceObjectExtension ? device->DeviceObjectExtension->node : nullptr;
}

void SetNode(PDEVICE_OBJECT pdo, DeviceNode* node) { pdo->DeviceObjectExtension->node = node; }

// The extension was built by placement new inside the device's own block, so its destructor is
// called by hand and a single free() releases everything.
static void FreeDevice(PDEVICE_OBJECT device) {
  device->DeviceObjectExtension->~_DEVOBJ_EXTENSION();
  free(device);
  --gDeviceCount;
}

void ReferenceDevice(PDEVICE_OBJECT device) { ++device->DeviceObjectExtension->references; }

// Frees the device only if IoDeleteDevice() has also been called. A device starts with 0
// references, so one ReferenceDevice() followed by one ReleaseDevice() leaves an undeleted device
// in place.
void ReleaseDevice(PDEVICE_OBJECT device) {
  if (--device->DeviceObjectExtension->references == 0 && device->DeviceObjectExtension->deletePending)
    FreeDevice(device);
}

// Takes no reference on the device it returns; IoGetAttachedDeviceReference() is the variant that
// does.
PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> lock(gDeviceLock);
  while (device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

PDEVICE_OBJECT LowerDevice(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> lock(gDeviceLock);
  return device->DeviceObjectExtension->attachedTo;
}

// Makes an IRP that IofCompleteRequest() frees by itself after running `done`. On failure, and
// when the IRP is released with IoFreeIrp() instead of being completed, `done` never runs, so the
// caller must clean up what it would have released.
PIRP AllocateKernelIrp(CCHAR stackSize, std::function<void(PIRP)> done) {
  PIRP irp = IoAllocateIrp(stackSize, FALSE);
  if (!irp) return nullptr;
  IrpRecord* rec = RecordOf(irp);
  rec->kernelOwned = true;
  rec->done = new (std::nothrow) std::function<void(PIRP)>(std::move(done));
  if (!rec->done) {
    IoFreeIrp(irp);
    return nullptr;
  }
  return irp;
}

void TrackIrp(PIRP irp) {
  std::lock_guard<std::mutex> lock(gCancelLock);
  gTracked->insert(irp);
}

void CancelTrackedIrp(PIRP irp) {
  gCancelLock.lock();
  // The lookup compares the pointer without following it, so a caller may pass an IRP that has
  // completed and been freed in the meantime.
  if (!gTracked->count(irp)) {
    gCancelLock.unlock();
    return;
  }
  // Set even when no routine is installed, so a driver that looks at the flag later learns of the
  // cancel.
  irp->Cancel = TRUE;
  // The atomic exchange hands the routine to one side only: if the driver has already taken it
  // back to complete the IRP, null comes out here and the driver goes on alone.
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (!routine) {
    gCancelLock.unlock();
    return;
  }
  irp->CancelIrql = PASSIVE_LEVEL;
  // The routine releases the cancel lock (IoReleaseCancelSpinLock) and completes the IRP.
  routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
}

// The counters are read one after another without a common lock, so the figures belong together
// only while no I/O is running.
Census Outstanding() {
  Census c;
  c.irps = gIrpCount;
  c.mdls = gMdlCount;
  c.poolBlocks = PoolBlocks();
  c.fileObjects = gFileCount;
  c.devices = gDeviceCount;
  return c;
}

std::string DescribeOutstanding() {
  Census c = Outstanding();
  // The fixed text takes 52 characters and five 64-bit numbers at most 100, so the line fits in
  // 160.
  char line[160];
  snprintf(line, sizeof line, "%ld IRPs, %ld MDLs, %ld pool blocks, %ld file objects, %ld devices\n",
           c.irps, c.mdls, c.poolBlocks, c.fileObjects, c.devices);
  return line + DescribePool();
}

}  // namespace platform::kernel

using namespace platform::kernel;

extern "C" {

// ---- Device objects and stacks ----
NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                        PUNICODE_STRING DeviceName, ULONG DeviceType, ULONG DeviceCharacteristics,
                        BOOLEAN Exclusive, PDEVICE_OBJECT* DeviceObject) {
  *DeviceObject = nullptr;
  if (platform::faults::ShouldFail("pool")) return STATUS_INSUFFICIENT_RESOURCES;
  // One block holds the device object, its kernel extension and the driver's extension in that
  // order. Rounding up to 16 keeps each part aligned: a size of 328 would become 336.
  size_t head = (sizeof(DEVICE_OBJECT) + 15) & ~size_t(15);
  size_t ext = (sizeof(_DEVOBJ_EXTENSION) + 15) & ~size_t(15);
  auto* mem = static_cast<char*>(calloc(1, head + ext + DeviceExtensionSize));
  if (!mem) return STATUS_INSUFFICIENT_RESOURCES;
  auto* dev = reinterpret_cast<PDEVICE_OBJECT>(mem);
  // The extension has C++ members such as `name`, so it needs real construction; zeroed memory
  // alone would not do.
  auto* devExt = new (mem + head) _DEVOBJ_EXTENSION();
  devExt->device = dev;
  devExt->references = 0;
  if (DeviceName && DeviceName->Length) devExt->name = FromUnicodeString(DeviceName);
  static std::atomic<unsigned> counter{0};
  // An unnamed device gets a generated name from a counter shared by the whole process; the first
  // is \Device\00000001.
  if (devExt->name.empty()) {
    char name[32];
    snprintf(name, sizeof name, "\\Device\\%08X", ++counter);
    devExt->name = name;
  }
  dev->Type = 3;
  dev->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + DeviceExtensionSize);
  dev->DriverObject = DriverObject;
  // The initializing flag is set here and not cleared by this function.
  dev->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
  dev->Characteristics = DeviceCharacteristics;
  dev->DeviceType = DeviceType;
  dev->StackSize = 1;
  // Null when the driver asked for no extension, so it never points past the end of the block.
  dev->DeviceExtension = DeviceExtensionSize ? mem + head + ext : nullptr;
  dev->DeviceObjectExtension = devExt;
  KeInitializeEvent(&dev->DeviceLock, SynchronizationEvent, TRUE);
  {
    std::lock_guard<std::mutex> lock(gDeviceLock);
    // New devices go to the head of the driver's list, so walking it meets the newest first.
    dev->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = dev;
  }
  ++gDeviceCount;
  *DeviceObject = dev;
  return STATUS_SUCCESS;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
  {
    std::lock_guard<std::mutex> lock(gDeviceLock);
    // Walking the links, not the devices, lets the same assignment remove the head or a later
    // entry.
    PDEVICE_OBJECT* link = &DeviceObject->DriverObject->DeviceObject;
    while (*link && *link != DeviceObject) link = &(*link)->NextDevice;
    if (*link) *link = DeviceObject->NextDevice;
    // A device still attached above is a driver bug on Windows too; unlink it so nothing walks
    // into freed memory.
    if (DeviceObject->AttachedDevice)
      DeviceObject->AttachedDevice->DeviceObjectExtension->attachedTo = nullptr;
    if (PDEVICE_OBJECT below = DeviceObject->DeviceObjectExtension->attachedTo)
      if (below->AttachedDevice == DeviceObject) below->AttachedDevice = nullptr;
  }
  // With references left, the memory stays until the last ReleaseDevice(). The device is already
  // out of its driver's list and its stack by then.
  DeviceObject->DeviceObjectExtension->deletePending = true;
  if (DeviceObject->DeviceObjectExtension->references == 0) FreeDevice(DeviceObject);
}

// Attaches above the current top of the stack, which may be a device other than TargetDevice. The
// return value is the device that ended up directly below; null means that nothing was attached.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
  std::lock_guard<std::mutex> lock(gDeviceLock);
  if (!TargetDevice || TargetDevice->DeviceObjectExtension->deletePending) return nullptr;
  PDEVICE_OBJECT top = TargetDevice;
  while (top->AttachedDevice) top = top->AttachedDevice;
  top->AttachedDevice = SourceDevice;
  SourceDevice->DeviceObjectExtension->attachedTo = top;
  // An IRP needs one stack location per driver it passes: a filter over a device of stack size 1
  // gets 2.
  SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
  return top;
}

// Takes the lower device of the pair, the one IoAttachDeviceToDeviceStack() returned, and cuts the
// link in both directions.
VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
  std::lock_guard<std::mutex> lock(gDeviceLock);
  if (PDEVICE_OBJECT above = TargetDevice->AttachedDevice)
    above->DeviceObjectExtension->attachedTo = nullptr;
  TargetDevice->AttachedDevice = nullptr;
}

// The caller owes one ObDereferenceObject() for the device it gets; without it a deleted device
// would never be freed.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
  PDEVICE_OBJECT top = TopOfStack(DeviceObject);
  ReferenceDevice(top);
  return top;
}

// Both calls cast the pointer straight to a device object, so no other kind of object may be
// passed.
VOID ObReferenceObject(PVOID Object) { ReferenceDevice(static_cast<PDEVICE_OBJECT>(Object)); }
VOID ObDereferenceObject(PVOID Object) { ReleaseDevice(static_cast<PDEVICE_OBJECT>(Object)); }

// ---- IRPs ----
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
  if (StackSize < 1 || platform::faults::ShouldFail("irp")) return nullptr;
  size_t size = sizeof(IrpRecord) + IoSizeOfIrp(StackSize);
  // The size is rounded up because aligned_alloc() expects a multiple of the alignment. The memory
  // is not zeroed: the record is filled field by field and IoInitializeIrp() clears the rest.
  auto* rec = static_cast<IrpRecord*>(aligned_alloc(16, (size + 15) & ~size_t(15)));
  if (!rec) return nullptr;
  rec->magic = kIrpMagic;
  rec->kernelOwned = false;
  rec->done = nullptr;
  auto* irp = reinterpret_cast<PIRP>(rec + 1);
  IoInitializeIrp(irp, IoSizeOfIrp(StackSize), StackSize);
  ++gIrpCount;
  return irp;
}

VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
  memset(Irp, 0, PacketSize);
  Irp->Type = 6;
  Irp->Size = PacketSize;
  Irp->StackCount = StackSize;
  // Starts one past the last location, as no driver owns the IRP yet. With a stack size of 2 this
  // is 3, and the pointer below refers to index 2; the first IofCallDriver() moves them to 2 and
  // index 1.
  Irp->CurrentLocation = static_cast<CHAR>(StackSize + 1);
  Irp->Tail.Overlay.CurrentStackLocation =
      reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + StackSize;
  InitializeListHead(&Irp->ThreadListEntry);
}

VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus) {
  UCHAR flags = Irp->AllocationFlags;
  // Clears the whole IRP, including MdlAddress, so an MDL still attached must be freed or saved
  // first. The record in front, with its callback and owner flag, is left alone.
  IoInitializeIrp(Irp, Irp->Size, Irp->StackCount);
  Irp->AllocationFlags = flags;
  Irp->IoStatus.Status = Iostatus;
}

VOID IoFreeIrp(PIRP Irp) {
  IrpRecord* rec = RecordOf(Irp);
  {
    std::lock_guard<std::mutex> lock(gCancelLock);
    // Must happen before the memory goes: a later allocation could reuse the address and be taken
    // for this IRP.
    gTracked->erase(Irp);
  }
  delete rec->done;
  rec->magic = 0;
  free(rec);
  --gIrpCount;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  IoSetNextIrpStackLocation(Irp);
  // Checked before the location is touched. With one location, the first call moves
  // CurrentLocation from 2 to 1; passing the IRP on again without skipping would give 0 and stop
  // here.
  if (Irp->CurrentLocation <= 0)
    KeBugCheckEx(0x35, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0);  // NO_MORE_IRP_STACK_LOCATIONS
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
  sp->DeviceObject = DeviceObject;
  PDRIVER_DISPATCH dispatch = DeviceObject->DriverObject->MajorFunction[sp->MajorFunction];
  if (!dispatch) dispatch = InvalidDeviceRequest;
  // The driver may complete and free the IRP inside this call, so only the returned status may be
  // used afterwards.
  return dispatch(DeviceObject, Irp);
}

VOID IofCompleteRequest(PIRP Irp, CCHAR) {
  if (Irp->CurrentLocation > Irp->StackCount + 1)
    KeBugCheckEx(0x44, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0);  // MULTIPLE_IRP_COMPLETE_REQUESTS
  // Pending is not a final result; a driver has to store the real status before it completes the
  // IRP.
  if (Irp->IoStatus.Status == STATUS_PENDING)
    KeBugCheckEx(0x44, reinterpret_cast<ULONG_PTR>(Irp), STATUS_PENDING, 0, 0);
  // Walk up the stack: each location's routine was set by the driver above it and runs with that
  // driver's device object, as the IRP returns to it.
  while (Irp->CurrentLocation <= Irp->StackCount) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    // Tells the routine about to run whether the driver below marked the IRP pending. Read before
    // Control is cleared further down.
    Irp->PendingReturned = (sp->Control & SL_PENDING_RETURNED) != 0;
    PIO_COMPLETION_ROUTINE routine = sp->CompletionRoutine;
    PVOID context = sp->Context;
    UCHAR control = sp->Control;
    NTSTATUS status = Irp->IoStatus.Status;
    // Warnings fail NT_SUCCESS, so a routine sees them only if it asked for errors, or for cancels
    // on a cancelled IRP.
    bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                              (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                              (Irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    // Cleared before the routine runs, so that a resumed or resent IRP does not run a stale one.
    // The local copies taken above are used from here on.
    sp->CompletionRoutine = nullptr;
    sp->Context = nullptr;
    sp->Control = 0;
    // Moves up first, so the routine finds its own driver's location current. With two locations,
    // completion at 1 runs the upper driver's routine at 2; the sender's routine then runs at 3,
    // where there is no location and the device is null.
    IoSkipCurrentIrpStackLocation(Irp);
    if (invoke) {
      PDEVICE_OBJECT device = Irp->CurrentLocation <= Irp->StackCount
                                  ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject
                                  : nullptr;
      // The routine has taken the IRP back and may even have freed it, so it must not be touched
      // here. If the driver completes it again, the walk resumes from CurrentLocation.
      if (routine(device, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
      // With no routine to pass the pending mark upward, it is copied to the next location here; a
      // routine that does run has to do this itself.
      IoMarkIrpPending(Irp);
    }
  }
  IrpRecord* rec = RecordOf(Irp);
  if (!rec->kernelOwned) {
    // A driver's own IRP that no completion routine reclaimed: Windows would treat it as a
    // threaded IRP of no thread. Leave it to the driver (the leak check reports it).
    return;
  }
  {
    std::lock_guard<std::mutex> lock(gCancelLock);
    // Removed before the callback runs, so CancelTrackedIrp() no longer picks up an IRP that is
    // about to be freed.
    gTracked->erase(Irp);
  }
  // The callback still has a live IRP to read status and MDL from, and must not free it: the next
  // line does.
  if (rec->done && *rec->done) (*rec->done)(Irp);
  IoFreeIrp(Irp);
}

// The caller sends the result with IoCallDriver() and must not free it, as completion does so.
// OutputBuffer, Event and IoStatusBlock are used at completion and must stay valid until then.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                   PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                   ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
                                   PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  ULONG method = METHOD_FROM_CTL_CODE(IoControlCode);
  PVOID systemBuffer = nullptr;
  ULONG bufferLength = std::max(InputBufferLength, OutputBufferLength);
  if (method == METHOD_BUFFERED && bufferLength) {
    systemBuffer = ExAllocatePoolWithTag(NonPagedPool, bufferLength, 0x496F4266);
    if (!systemBuffer) return nullptr;
    if (InputBuffer && InputBufferLength) memcpy(systemBuffer, InputBuffer, InputBufferLength);
  }
  PIRP irp = AllocateKernelIrp(DeviceObject->StackSize, [=](PIRP done) {
    if (systemBuffer) {
      // Warnings still deliver data, as NT_ERROR is true for errors only. The copy is capped: if
      // 40 bytes are reported for a 16-byte output buffer, 16 are copied.
      if (!NT_ERROR(done->IoStatus.Status) && OutputBuffer)
        memcpy(OutputBuffer, systemBuffer,
               std::min<ULONG_PTR>(done->IoStatus.Information, OutputBufferLength));
      ExFreePool(systemBuffer);
    }
    if (done->MdlAddress) {
      IoFreeMdl(done->MdlAddress);
      done->MdlAddress = nullptr;
    }
    if (IoStatusBlock) *IoStatusBlock = done->IoStatus;
    // Signalled last, so whoever wakes on the event finds the output and the status block already
    // filled.
    if (Event) KeSetEvent(Event, IO_NO_INCREMENT, FALSE);
  });
  if (!irp) {
    if (systemBuffer) ExFreePool(systemBuffer);
    return nullptr;
  }
  irp->AssociatedIrp.SystemBuffer = systemBuffer;
  irp->UserBuffer = OutputBuffer;
  irp->UserIosb = IoStatusBlock;
  irp->UserEvent = Event;
  if ((method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) && OutputBuffer &&
      OutputBufferLength) {
    if (!IoAllocateMdl(OutputBuffer, OutputBufferLength, FALSE, FALSE, irp)) {
      // No system buffer can be lost here, since one is allocated only for METHOD_BUFFERED. The
      // callback does not run, so the event stays unsignalled and the null return is the only
      // report.
      IoFreeIrp(irp);
      return nullptr;
    }
  }
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  sp->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
  sp->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
  sp->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
  if (method == METHOD_NEITHER) sp->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
  TrackIrp(irp);
  return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer,
                                  ULONG Length, PLARGE_INTEGER StartingOffset, PKEVENT Event,
                                  PIO_STATUS_BLOCK IoStatusBlock) {
  PIRP irp = AllocateKernelIrp(DeviceObject->StackSize, [=](PIRP done) {
    if (done->MdlAddress) {
      IoFreeMdl(done->MdlAddress);
      done->MdlAddress = nullptr;
    }
    if (IoStatusBlock) *IoStatusBlock = done->IoStatus;
    if (Event) KeSetEvent(Event, IO_NO_INCREMENT, FALSE);
  });
  if (!irp) return nullptr;
  irp->UserBuffer = Buffer;
  // Only a device with DO_DIRECT_IO gets an MDL, and only for a buffer that is not empty.
  if (Buffer && Length && (DeviceObject->Flags & DO_DIRECT_IO) &&
      !IoAllocateMdl(Buffer, Length, FALSE, FALSE, irp)) {
    IoFreeIrp(irp);
    return nullptr;
  }
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = static_cast<UCHAR>(MajorFunction);
  // Other major functions carry no length or offset. Without a StartingOffset the offset stays
  // zero.
  if (MajorFunction == IRP_MJ_READ || MajorFunction == IRP_MJ_WRITE) {
    sp->Parameters.Read.Length = Length;
    if (StartingOffset) sp->Parameters.Read.ByteOffset = *StartingOffset;
  }
  TrackIrp(irp);
  return irp;
}

// ---- Cancel ----
BOOLEAN IoCancelIrp(PIRP Irp) {
  gCancelLock.lock();
  Irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
  if (!routine) {
    gCancelLock.unlock();
    return FALSE;
  }
  Irp->CancelIrql = PASSIVE_LEVEL;
  // Called with the cancel lock held. The routine must release it before it completes the IRP,
  // because completion of a kernel-owned IRP takes the same lock.
  routine(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);
  return TRUE;
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql) {
  gCancelLock.lock();
  if (Irql) *Irql = PASSIVE_LEVEL;
}

// Has to run on the thread that took the lock, as a std::mutex requires.
VOID IoReleaseCancelSpinLock(KIRQL) { gCancelLock.unlock(); }

// Returns the previous routine. A driver that gets null after having set one knows that a cancel
// has claimed the IRP, and leaves completing it to the cancel routine.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
  return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_SEQ_CST);
}

// ---- MDLs ----
PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN, PIRP Irp) {
  if (platform::faults::ShouldFail("mdl")) return nullptr;
  auto* mdl = static_cast<PMDL>(calloc(1, sizeof(MDL)));
  if (!mdl) return nullptr;
  auto va = reinterpret_cast<ULONG_PTR>(VirtualAddress);
  mdl->Size = sizeof(MDL);
  // Splits the address into page start and offset: with 4096-byte pages, 0x12345 gives 0x12000 and
  // 0x345.
  mdl->StartVa = reinterpret_cast<PVOID>(va & ~ULONG_PTR(PAGE_SIZE - 1));
  mdl->ByteOffset = static_cast<ULONG>(va & (PAGE_SIZE - 1));
  mdl->ByteCount = Length;
  // The caller's address serves as the system mapping too, so a driver reads the same memory
  // through the MDL.
  mdl->MappedSystemVa = VirtualAddress;
  mdl->MdlFlags = MDL_MAPPED_TO_SYSTEM_VA;
  if (Irp) {
    if (!SecondaryBuffer || !Irp->MdlAddress) {
      // A primary MDL replaces what the IRP pointed to without freeing it; a secondary one goes to
      // the end of the chain.
      Irp->MdlAddress = mdl;
    } else {
      PMDL last = Irp->MdlAddress;
      while (last->Next) last = last->Next;
      last->Next = mdl;
    }
  }
  ++gMdlCount;
  return mdl;
}

VOID IoBuildPartialMdl(PMDL SourceMdl, PMDL TargetMdl, PVOID VirtualAddress, ULONG Length) {
  auto base = reinterpret_cast<ULONG_PTR>(MmGetMdlVirtualAddress(SourceMdl));
  auto va = reinterpret_cast<ULONG_PTR>(VirtualAddress);
  // Windows requires the range to lie inside the source; a range outside it is a driver bug.
  if (va < base || va > base + SourceMdl->ByteCount)
    KeBugCheckEx(0x41, reinterpret_cast<ULONG_PTR>(SourceMdl), va, 0, 0);  // MUST_SUCCEED...
  // With a source of 100 bytes and a start 40 bytes in, 60 are available. A Length of 0 means all
  // 60, and a Length of 80 is cut to 60.
  ULONG available = static_cast<ULONG>(base + SourceMdl->ByteCount - va);
  if (Length == 0 || Length > available) Length = available;
  TargetMdl->StartVa = reinterpret_cast<PVOID>(va & ~ULONG_PTR(PAGE_SIZE - 1));
  TargetMdl->ByteOffset = static_cast<ULONG>(va & (PAGE_SIZE - 1));
  TargetMdl->ByteCount = Length;
  TargetMdl->MappedSystemVa = VirtualAddress;
  TargetMdl->MdlFlags = MDL_PARTIAL | MDL_MAPPED_TO_SYSTEM_VA;
}

// Frees this one MDL without following Next, and leaves any IRP pointing at it; the completion
// callbacks therefore reset MdlAddress themselves.
VOID IoFreeMdl(PMDL Mdl) {
  free(Mdl);
  --gMdlCount;
}

// Only the flag is needed, because IoAllocateMdl() has already set the mapped address.
VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
  MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}
// Neither checks the address nor pins pages: it just records the locked state, which
// MmUnlockPages() clears again.
VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE, int) {
  MemoryDescriptorList->MdlFlags |= MDL_PAGES_LOCKED;
}
VOID MmUnlockPages(PMDL MemoryDescriptorList) { MemoryDescriptorList->MdlFlags &= ~MDL_PAGES_LOCKED; }

}  // extern "C"

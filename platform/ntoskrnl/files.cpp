// The user-mode entry into the I/O manager: file objects of devices opened through their
// interface links, and the read, write, control, cancel, cleanup and close IRPs built for them.
#include <wdm.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "kernel32/text.h"
#include "ntoskrnl/kernel_internal.h"

namespace platform::kernel {

// A successful NodeOpenFile() must be matched by one NodeCloseFile(). OpenDeviceFile() makes that
// call itself when it fails later on; for a file that opened, FinishClose() does.
bool NodeOpenFile(DeviceNode* node);
void NodeCloseFile(DeviceNode* node);
DeviceNode* NodeOfLink(const std::string& name, std::u16string* fileName, bool* found);
PDEVICE_OBJECT PdoOfNode(DeviceNode* node);

namespace {

// Bounds how long SendFileIrp() waits for a driver that never completes a CREATE, CLEANUP or
// CLOSE.
constexpr DWORD kSyncIrpWaitMs = 30000;

// Shared by the FileImpl and the completion callbacks of its IRPs, so it outlives the handle while
// requests are pending. `closing` means Close() has begun; `closed` means that the final CLOSE has
// been claimed.
struct FileState {
  FILE_OBJECT object{};
  std::u16string fileName;
  DeviceNode* node = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  std::set<std::pair<PIRP, ULONG>> pending;  // IRP and the thread that started it
  bool closing = false;
  bool closed = false;
};

// Sends an IRP of `major` for the file and waits (CREATE, CLEANUP, CLOSE).
NTSTATUS SendFileIrp(const std::shared_ptr<FileState>& f, UCHAR major) {
  PDEVICE_OBJECT top = TopOfStack(f->pdo);
  struct Wait {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    NTSTATUS status = STATUS_SUCCESS;
  };
  // Shared with the callback, because a driver may complete the IRP after the wait below has timed
  // out and this function has returned.
  auto wait = std::make_shared<Wait>();
  PIRP irp = AllocateKernelIrp(top->StackSize, [wait](PIRP done) {
    std::lock_guard<std::mutex> lock(wait->lock);
    wait->status = done->IoStatus.Status;
    wait->done = true;
    wait->changed.notify_all();
  });
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->Tail.Overlay.OriginalFileObject = &f->object;
  PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
  sp->MajorFunction = major;
  sp->FileObject = &f->object;
  // The return value is not needed: the callback records the final status, whether the driver
  // completes the IRP inside this call or later from another thread.
  IoCallDriver(top, irp);
  std::unique_lock<std::mutex> lock(wait->lock);
  if (!wait->changed.wait_for(lock, std::chrono::milliseconds(kSyncIrpWaitMs), [&] { return wait->done; }))
    return STATUS_IO_TIMEOUT;
  return wait->status;
}

void FinishClose(const std::shared_ptr<FileState>& f) {
  {
    std::lock_guard<std::mutex> lock(f->lock);
    // Close() and the last completion can both find the file idle and come here. Whoever sets
    // `closed` first sends CLOSE and drops the references; the other leaves.
    if (f->closed) return;
    f->closed = true;
  }
  SendFileIrp(f, IRP_MJ_CLOSE);
  DeviceNode* node = f->node;
  ReleaseDevice(f->pdo);
  --gFileCount;
  NodeCloseFile(node);
}

class FileImpl : public KernelFile {
 public:
  explicit FileImpl(std::shared_ptr<FileState> state) : f_(std::move(state)) {}
  // An explicit Close() leaves `closing` set, so destroying the object afterwards does not start a
  // second close.
  ~FileImpl() override {
    if (!f_->closing) Close();
  }

  NTSTATUS Read(void* buffer, ULONG length, ULONG thread, IoDone done) override {
    return Submit(IRP_MJ_READ, buffer, length, 0, nullptr, 0, buffer, length, thread, std::move(done));
  }
  NTSTATUS Write(const void* buffer, ULONG length, ULONG thread, IoDone done) override {
    // The null output buffer keeps the completion callback from copying the system buffer back
    // over the caller's const data.
    return Submit(IRP_MJ_WRITE, const_cast<void*>(buffer), length, 0, nullptr, 0, nullptr, 0, thread,
                  std::move(done));
  }
  NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                         ULONG thread, IoDone done) override {
    return Submit(IRP_MJ_DEVICE_CONTROL, nullptr, 0, code, in, inLength, out, outLength, thread,
                  std::move(done));
  }

  void Cancel(ULONG thread) override {
    // The IRPs are collected under the lock but cancelled outside it: a cancel routine may
    // complete its IRP at once, and the completion callback takes the same lock. An IRP that
    // completes in between has left the tracked set, so CancelTrackedIrp() ignores it.
    std::vector<PIRP> victims;
    {
      std::lock_guard<std::mutex> lock(f_->lock);
      for (const auto& [irp, owner] : f_->pending)
        if (thread == 0 || owner == thread) victims.push_back(irp);
    }
    for (PIRP irp : victims) CancelTrackedIrp(irp);
  }

  void Close() override {
    {
      std::lock_guard<std::mutex> lock(f_->lock);
      if (f_->closing) return;
      // Set before CLEANUP is sent. Submit() refuses requests once it sees this, and a completion
      // that empties `pending` knows it has to finish the close.
      f_->closing = true;
    }
    PDEVICE_OBJECT top = TopOfStack(f_->pdo);
    // A driver that left the default handler in place would just fail the request, so the round
    // trip is skipped. Only the top driver of the stack is asked.
    if (top->DriverObject->MajorFunction[IRP_MJ_CLEANUP] != InvalidDeviceRequest)
      SendFileIrp(f_, IRP_MJ_CLEANUP);
    // The handle is gone: what it left pending can no longer be waited for by anyone.
    Cancel(0);
    bool idle;
    {
      std::lock_guard<std::mutex> lock(f_->lock);
      idle = f_->pending.empty();
    }
    // Otherwise CLOSE follows when the last pending IRP of the file completes.
    if (idle) FinishClose(f_);
  }

  size_t PendingCount() const override {
    std::lock_guard<std::mutex> lock(f_->lock);
    return f_->pending.size();
  }

 private:
  NTSTATUS Submit(UCHAR major, void* data, ULONG length, ULONG code, const void* in, ULONG inLength,
                  void* out, ULONG outLength, ULONG thread, IoDone done) {
    {
      std::lock_guard<std::mutex> lock(f_->lock);
      if (f_->closing) {
        done(STATUS_INVALID_HANDLE, 0);
        return STATUS_INVALID_HANDLE;
      }
    }
    PDEVICE_OBJECT top = TopOfStack(f_->pdo);
    // Control requests take their buffering method from the control code; reads and writes take it
    // from the flags of the top device.
    bool buffered = major == IRP_MJ_DEVICE_CONTROL ? METHOD_FROM_CTL_CODE(code) == METHOD_BUFFERED
                                                    : (top->Flags & DO_BUFFERED_IO) != 0;
    bool direct = major != IRP_MJ_DEVICE_CONTROL ? (top->Flags & DO_DIRECT_IO) != 0
                                                 : METHOD_FROM_CTL_CODE(code) == METHOD_IN_DIRECT ||
                                                       METHOD_FROM_CTL_CODE(code) == METHOD_OUT_DIRECT;
    PVOID systemBuffer = nullptr;
    // One buffer carries both input and output of a buffered control request, so it must fit the
    // larger. With 64 bytes in and 16 out, 64 are allocated and at most 16 are copied back.
    ULONG systemLength = major == IRP_MJ_DEVICE_CONTROL ? std::max(inLength, outLength) : length;
    if (buffered && systemLength) {
      systemBuffer = ExAllocatePoolWithTag(NonPagedPool, systemLength, 0x496F4266);
      if (!systemBuffer) {
        done(STATUS_INSUFFICIENT_RESOURCES, 0);
        return STATUS_INSUFFICIENT_RESOURCES;
      }
      if (major == IRP_MJ_DEVICE_CONTROL && inLength) memcpy(systemBuffer, in, inLength);
      if (major == IRP_MJ_WRITE) memcpy(systemBuffer, data, length);
    }
    std::shared_ptr<FileState> f = f_;
    void* copyTo = major == IRP_MJ_READ ? data : out;
    ULONG copyMax = major == IRP_MJ_READ ? length : outLength;
    // `done` is copied into the callback, not moved, because the failure paths below still have to
    // call it. The callback holds `f`, which keeps the file state alive until the IRP completes.
    PIRP irp = AllocateKernelIrp(top->StackSize, [f, done, systemBuffer, copyTo, copyMax, buffered](PIRP irp) {
      ULONG_PTR info = irp->IoStatus.Information;
      // Output is copied back for success and warnings alike, at most what the caller asked for.
      if (buffered && systemBuffer && copyTo && !NT_ERROR(irp->IoStatus.Status)) {
        // A driver may report more than the caller has room for: with room for 16 bytes and a
        // reported 40, 16 are copied and 16 reported.
        info = std::min<ULONG_PTR>(info, copyMax);
        memcpy(copyTo, systemBuffer, info);
      } else if (NT_ERROR(irp->IoStatus.Status)) {
        if (buffered) info = 0;
      }
      if (systemBuffer) ExFreePool(systemBuffer);
      // IoFreeIrp() does not release MDLs, so the one attached by Submit() has to go here, before
      // the IRP does.
      if (irp->MdlAddress) {
        IoFreeMdl(irp->MdlAddress);
        irp->MdlAddress = nullptr;
      }
      NTSTATUS status = irp->IoStatus.Status;
      bool finish = false;
      {
        std::lock_guard<std::mutex> lock(f->lock);
        // Searched by IRP alone, since the callback does not know the thread that forms the other
        // half of the key.
        for (auto it = f->pending.begin(); it != f->pending.end(); ++it)
          if (it->first == irp) {
            f->pending.erase(it);
            break;
          }
        finish = f->closing && f->pending.empty();
        f->changed.notify_all();
      }
      // Called after the IRP has left `pending` and with the lock released, so the caller's code
      // may use the file again from here.
      done(status, info);
      // FinishClose() sends another IRP and waits for it, up to kSyncIrpWaitMs. Queued as work, it
      // does not hold up the driver thread that is completing this one.
      if (finish) QueueWork([f] { FinishClose(f); });
    });
    if (!irp) {
      if (systemBuffer) ExFreePool(systemBuffer);
      done(STATUS_INSUFFICIENT_RESOURCES, 0);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->AssociatedIrp.SystemBuffer = systemBuffer;
    irp->UserBuffer = major == IRP_MJ_DEVICE_CONTROL ? out : data;
    irp->Tail.Overlay.OriginalFileObject = &f_->object;
    irp->RequestorMode = UserMode;
    if (direct) {
      void* va = major == IRP_MJ_DEVICE_CONTROL ? out : data;
      ULONG n = major == IRP_MJ_DEVICE_CONTROL ? outLength : length;
      if (va && n && !IoAllocateMdl(va, n, FALSE, FALSE, irp)) {
        // Freeing the IRP directly does not run its completion callback, so the system buffer and
        // `done` must be dealt with here.
        IoFreeIrp(irp);
        if (systemBuffer) ExFreePool(systemBuffer);
        done(STATUS_INSUFFICIENT_RESOURCES, 0);
        return STATUS_INSUFFICIENT_RESOURCES;
      }
    }
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = major;
    sp->FileObject = &f_->object;
    if (major == IRP_MJ_DEVICE_CONTROL) {
      sp->Parameters.DeviceIoControl.IoControlCode = code;
      sp->Parameters.DeviceIoControl.InputBufferLength = inLength;
      sp->Parameters.DeviceIoControl.OutputBufferLength = outLength;
      if (METHOD_FROM_CTL_CODE(code) == METHOD_NEITHER)
        sp->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(in);
    } else {
      // Serves writes too: the Read and Write parameters share one layout. The byte offset stays
      // zero from the IRP's initialization.
      sp->Parameters.Read.Length = length;
    }
    {
      // Registered before the IRP is sent, because the driver may complete it inside
      // IoCallDriver() and the callback must find the entry to remove. By the time that call
      // returns the IRP may be freed, so nothing may touch it afterwards.
      std::lock_guard<std::mutex> lock(f_->lock);
      f_->pending.insert({irp, thread});
    }
    TrackIrp(irp);
    return IoCallDriver(top, irp);
  }

  std::shared_ptr<FileState> f_;
};

}  // namespace

NTSTATUS OpenDeviceFile(const std::string& name, bool overlapped, std::unique_ptr<KernelFile>* file) {
  file->reset();
  std::u16string fileName;
  bool found = false;
  DeviceNode* node = NodeOfLink(name, &fileName, &found);
  if (!found) return STATUS_OBJECT_NAME_NOT_FOUND;
  // A link that is known but has no node, or whose node refuses another file, reports a device on
  // its way out, not a missing name.
  if (!node || !NodeOpenFile(node)) return STATUS_DELETE_PENDING;
  auto f = std::make_shared<FileState>();
  f->node = node;
  f->pdo = PdoOfNode(node);
  ReferenceDevice(f->pdo);
  f->fileName = fileName;
  f->object.Type = 5;
  f->object.Size = sizeof(FILE_OBJECT);
  f->object.DeviceObject = f->pdo;
  f->object.Flags = overlapped ? 0 : FO_SYNCHRONOUS_IO;
  f->object.ReadAccess = f->object.WriteAccess = TRUE;
  // The UNICODE_STRING points into f->fileName without copying it, so that string must not change
  // while the file object is in use.
  RtlInitUnicodeString(&f->object.FileName, f->fileName.c_str());
  KeInitializeEvent(&f->object.Event, NotificationEvent, FALSE);
  KeInitializeEvent(&f->object.Lock, SynchronizationEvent, TRUE);
  ++gFileCount;
  NTSTATUS status = SendFileIrp(f, IRP_MJ_CREATE);
  // A failed CREATE means the file was never opened: no CLEANUP or CLOSE follows, and the steps
  // above are undone by hand.
  if (!NT_SUCCESS(status)) {
    f->closing = f->closed = true;
    ReleaseDevice(f->pdo);
    --gFileCount;
    NodeCloseFile(node);
    return status;
  }
  file->reset(new (std::nothrow) FileImpl(f));
  if (!*file) {
    // The driver has already accepted CREATE, so it must see CLOSE even though no handle object
    // could be made.
    SendFileIrp(f, IRP_MJ_CLOSE);
    f->closing = f->closed = true;
    ReleaseDevice(f->pdo);
    --gFileCount;
    NodeCloseFile(node);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

}  // namespace platform::kernel

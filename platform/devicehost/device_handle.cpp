// CreateFile on a device-interface path ("\\?\usb#vid_...#{class}\PIPE00"): a handle whose
// ReadFile, WriteFile, DeviceIoControl, CancelIo and CloseHandle become IRPs in the machine's
// kernel. In the device host itself (or a test running its own kernel) the file object is made
// here; every other process reaches the host over its socket.
#include <windows.h>

#include "devicehost/client.h"
#include "kernel32/io_object.h"
#include "ntoskrnl/kernel.h"

namespace platform::devicehost {

namespace {

// Turns Win32 handle calls into device requests and their NTSTATUS results back into return
// values, last errors and OVERLAPPED completions. OpenInterface picks a LocalHandle when the
// kernel runs in this process and a RemoteHandle otherwise. Both start a request with a completion
// callback, then pass through their own Finish to the shared Conclude, which either reports the
// request as pending or waits for its result. The callback, not the calling thread, completes the
// OVERLAPPED, and it does so before a waiter is released.
void FailWith(NTSTATUS status) { SetLastError(RtlNtStatusToDosError(status)); }

// What the caller sees once a request was dispatched: ERROR_IO_PENDING on an overlapped handle
// when the driver left it pending, otherwise the outcome (waiting for it on a synchronous handle).
BOOL Conclude(bool overlappedHandle, bool pending, const std::function<bool()>& waitDone, NTSTATUS* status,
              ULONG_PTR* information, DWORD* done) {
  // The driver's return value decides, not whether the request has finished since: a request left
  // pending reports ERROR_IO_PENDING even if its completion has already arrived. The byte count is
  // not written on this path.
  if (overlappedHandle && pending) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  // The callback fills in the variables behind status and information, which hold nothing before
  // it has run. They must not be read above this point.
  waitDone();
  *done = static_cast<DWORD>(*information);
  // The byte count has been stored by now, so a failed request reports it too. done must point to
  // a variable, as it is written without a test.
  if (!NT_SUCCESS(*status)) {
    FailWith(*status);
    return FALSE;
  }
  return TRUE;
}

class RemoteHandle : public IoObject {
 public:
  explicit RemoteHandle(std::unique_ptr<HostFile> file) : file_(std::move(file)) {}

  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    auto req = file_->Read(size, GetCurrentThreadId(), [buffer, size, overlapped](HostFile::Request& r) {
      // Runs on the connection's receiver thread, so for a pending request the caller's buffer has
      // to stay valid until completion. The copy is bounded by both sizes: 10 bytes received for a
      // 64-byte read copy 10. It comes before CompleteOverlapped so that whoever waits on the
      // OVERLAPPED finds the data in place.
      memcpy(buffer, r.data.data(), std::min<size_t>(r.data.size(), size));
      CompleteOverlapped(overlapped, static_cast<ULONG>(r.status), static_cast<DWORD>(r.information));
    });
    return Finish(req, done, overlapped);
  }

  BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    auto req = file_->Write(buffer, size, GetCurrentThreadId(), [overlapped](HostFile::Request& r) {
      CompleteOverlapped(overlapped, static_cast<ULONG>(r.status), static_cast<DWORD>(r.information));
    });
    return Finish(req, done, overlapped);
  }

  BOOL DeviceIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                       OVERLAPPED* overlapped) override {
    auto req = file_->Control(code, in, inSize, outSize, GetCurrentThreadId(),
                              [out, outSize, overlapped](HostFile::Request& r) {
                                // A control call without an output buffer passes null here, and
                                // only its status and byte count are delivered.
                                if (out) memcpy(out, r.data.data(), std::min<size_t>(r.data.size(), outSize));
                                CompleteOverlapped(overlapped, static_cast<ULONG>(r.status),
                                                   static_cast<DWORD>(r.information));
                              });
    return Finish(req, returned, overlapped);
  }

  BOOL CancelIo() override {
    // The thread id sent with each request is what the host matches, so this reaches requests
    // issued by the calling thread and leaves those of other threads on the same handle alone.
    file_->Cancel(GetCurrentThreadId());
    return TRUE;
  }

 private:
  BOOL Finish(const std::shared_ptr<HostFile::Request>& req, DWORD* done, OVERLAPPED* overlapped) {
    if (!req) {
      CompleteOverlapped(overlapped, static_cast<ULONG>(STATUS_DEVICE_NOT_CONNECTED), 0);
      FailWith(STATUS_DEVICE_NOT_CONNECTED);
      return FALSE;
    }
    bool pending;
    {
      // The receiver thread writes pending under this same lock. The flag is settled by now,
      // because the host sends kPending ahead of kDone and Start returns only after one of them.
      std::lock_guard<std::mutex> lock(req->lock);
      pending = req->pending;
    }
    req->WaitDone(0);  // settles `done` for a request that finished at once
    NTSTATUS status;
    ULONG_PTR information;
    auto wait = [&] {
      req->WaitDone(INFINITE);
      // WaitDone has released the lock on return, so it is taken again to read the result.
      std::lock_guard<std::mutex> lock(req->lock);
      status = req->status;
      information = req->information;
      return true;
    };
    // A call that passes no OVERLAPPED waits here even on an overlapped handle, since there is
    // nothing through which a later completion could be reported.
    return Conclude(IsOverlapped() && overlapped, pending, wait, &status, &information, done);
  }

  std::unique_ptr<HostFile> file_;
};

// The same over a file object of this process's own kernel.
class LocalHandle : public IoObject {
 public:
  explicit LocalHandle(std::unique_ptr<kernel::KernelFile> file) : file_(std::move(file)) {}
  // The body runs before the members are destroyed, so the kernel file is closed while file_ still
  // owns it.
  ~LocalHandle() override { file_->Close(); }

  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    auto s = std::make_shared<State>(overlapped);
    NTSTATUS r = file_->Read(buffer, size, GetCurrentThreadId(), s->Callback());
    return Finish(s, r, done, overlapped);
  }
  BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    auto s = std::make_shared<State>(overlapped);
    NTSTATUS r = file_->Write(buffer, size, GetCurrentThreadId(), s->Callback());
    return Finish(s, r, done, overlapped);
  }
  BOOL DeviceIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                       OVERLAPPED* overlapped) override {
    auto s = std::make_shared<State>(overlapped);
    NTSTATUS r = file_->DeviceControl(code, in, inSize, out, outSize, GetCurrentThreadId(), s->Callback());
    return Finish(s, r, returned, overlapped);
  }
  BOOL CancelIo() override {
    file_->Cancel(GetCurrentThreadId());
    return TRUE;
  }

 private:
  // The outcome of one request, filled in by the kernel's completion callback and read by Finish.
  // It plays the part that HostFile::Request plays for a remote handle.
  struct State {
    explicit State(OVERLAPPED* o) : overlapped(o) {}
    OVERLAPPED* overlapped;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
    kernel::IoDone Callback() {
      return [this](NTSTATUS st, ULONG_PTR info) {
        // The OVERLAPPED is completed before done is set, so a synchronous caller does not return
        // while its OVERLAPPED is still being written.
        CompleteOverlapped(overlapped, static_cast<ULONG>(st), static_cast<DWORD>(info));
        std::lock_guard<std::mutex> l(lock);
        status = st;
        information = info;
        done = true;
        changed.notify_all();
      };
    }
  };
  BOOL Finish(const std::shared_ptr<State>& s, NTSTATUS returned, DWORD* done, OVERLAPPED* overlapped) {
    NTSTATUS status;
    ULONG_PTR information;
    auto wait = [&] {
      std::unique_lock<std::mutex> l(s->lock);
      // Finish waits for done even when the driver returned a final status, so it relies on the
      // kernel invoking the callback for requests that finish at once as well.
      s->changed.wait(l, [&] { return s->done; });
      status = s->status;
      information = s->information;
      return true;
    };
    return Conclude(IsOverlapped() && overlapped, returned == STATUS_PENDING, wait, &status, &information, done);
  }
  std::unique_ptr<kernel::KernelFile> file_;
};

bool IsInterfacePath(std::string_view name) { return name.find("#{") != std::string_view::npos; }

std::shared_ptr<IoObject> OpenInterface(const DeviceOpenRequest& request) {
  bool overlapped = (request.flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
  std::shared_ptr<IoObject> object;
  // Testing for a kernel in this process first keeps the device host from connecting to its own
  // socket.
  if (kernel::KernelRunning()) {
    std::unique_ptr<kernel::KernelFile> file;
    NTSTATUS status = kernel::OpenDeviceFile(request.name, overlapped, &file);
    if (!NT_SUCCESS(status)) {
      FailWith(status);
      return nullptr;
    }
    // When the allocation returns null the constructor does not run and the move does not happen,
    // so file still owns the open device and releases it on return.
    object = std::shared_ptr<IoObject>(new (std::nothrow) LocalHandle(std::move(file)));
  } else {
    std::unique_ptr<HostFile> file;
    NTSTATUS status = HostFile::Open(request.name, overlapped, &file);
    if (!NT_SUCCESS(status)) {
      // Without a device host there is no such device.
      FailWith(status == STATUS_DEVICE_NOT_CONNECTED ? STATUS_OBJECT_NAME_NOT_FOUND : status);
      return nullptr;
    }
    object = std::shared_ptr<IoObject>(new (std::nothrow) RemoteHandle(std::move(file)));
  }
  if (!object) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Finish consults IsOverlapped, so the mode is set before the object is handed to anyone who
  // could issue a request.
  object->SetOverlappedMode(overlapped);
  return object;
}

// Registered at load, after the files component's opener table (earlier in the library's link).
const int kInterfaceOpener = RegisterDeviceOpener(IsInterfacePath, OpenInterface);

}  // namespace

}  // namespace platform::devicehost

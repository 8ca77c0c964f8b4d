// Handles that ReadFile, WriteFile, FlushFileBuffers, SetFilePointer, GetFileSize, SetEndOfFile
// and DeviceIoControl work on. Host files are FileObjects; serial lines, device interfaces and
// pipes bring their own IoObject and reach CreateFile through RegisterDeviceOpener.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kernel32/handles.h"

#define PLATFORM_IO_API __attribute__((visibility("default")))

namespace platform {

// NTSTATUS values that an OVERLAPPED's Internal carries.
constexpr ULONG_PTR kStatusSuccess = 0x00000000;
constexpr ULONG_PTR kStatusPending = 0x00000103;
constexpr ULONG_PTR kStatusEndOfFile = 0xC0000011;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;
constexpr ULONG_PTR kStatusUnsuccessful = 0xC0000001;

// The Win32 error of an NTSTATUS that an OVERLAPPED's Internal carries.
PLATFORM_IO_API DWORD ErrorOfStatus(ULONG_PTR status);

// Signals the event handle of a finished overlapped request. The synchronisation code installs
// it; until then completion only fills in the OVERLAPPED.
PLATFORM_IO_API extern void (*SignalEventHook)(HANDLE event);

class PLATFORM_IO_API IoObject : public KernelObject {
 public:
  // Every hook returns TRUE, or FALSE with last error set. `overlapped` is the caller's OVERLAPPED
  // (null for plain calls); ReadFile, WriteFile and DeviceIoControl have already set its Internal
  // to kStatusPending and reset its event. An object that finishes at once calls
  // CompleteOverlapped and returns its result; one that finishes later returns FALSE with
  // ERROR_IO_PENDING and calls CompleteOverlapped from wherever the request ends (any thread).
  // `done` is never null.
  virtual BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
  virtual BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);
  virtual BOOL Flush();
  // `method` is FILE_BEGIN, FILE_CURRENT or FILE_END; `newPosition` may be null.
  virtual BOOL SetPointer(LONGLONG distance, DWORD method, LONGLONG* newPosition);
  virtual BOOL GetSize(LONGLONG* size);
  virtual BOOL SetEnd();
  // `in`/`out` may be null with a size of 0; `returned` is never null.
  virtual BOOL DeviceIoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                               DWORD* returned, OVERLAPPED* overlapped);
  // Ends the pending requests the calling thread started on this object (ERROR_OPERATION_ABORTED).
  virtual BOOL CancelIo();
  virtual DWORD FileType() const { return FILE_TYPE_CHAR; }

  // Whether CreateFile got FILE_FLAG_OVERLAPPED.
  bool IsOverlapped() const { return overlappedMode_; }
  void SetOverlappedMode(bool on) { overlappedMode_ = on; }

  // Records the outcome in `overlapped` (Internal = status, InternalHigh = bytes) and signals its
  // event. Null `overlapped` is allowed.
  static void CompleteOverlapped(OVERLAPPED* overlapped, ULONG_PTR status, DWORD bytes);

 private:
  bool overlappedMode_ = false;
};

// A file of the machine's drives, opened on the host.
class PLATFORM_IO_API FileObject : public IoObject {
 public:
  // Takes `fd`. `access` holds the FILE_* rights CreateFile derived from its GENERIC_* request.
  FileObject(int fd, std::filesystem::path host, DWORD access);
  ~FileObject() override;

  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
  BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override;
  BOOL Flush() override;
  BOOL SetPointer(LONGLONG distance, DWORD method, LONGLONG* newPosition) override;
  BOOL GetSize(LONGLONG* size) override;
  BOOL SetEnd() override;
  DWORD FileType() const override { return FILE_TYPE_DISK; }

  // The host descriptor (file mappings map it); it stays open as long as the object lives.
  int Fd() const { return fd_; }
  const std::filesystem::path& HostPath() const { return host_; }
  bool CanRead() const { return (access_ & FILE_READ_DATA) != 0; }
  bool CanWrite() const { return (access_ & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0; }

  // Set by CreateFile: the entry of the machine's table of open files this handle holds, and
  // whether closing it deletes the file.
  void SetShareEntry(std::string key, std::string entry) {
    shareKey_ = std::move(key);
    shareEntry_ = std::move(entry);
  }
  void SetDeleteOnClose(bool on) { deleteOnClose_ = on; }

 private:
  BOOL Transfer(bool write, void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped);

  int fd_;
  std::filesystem::path host_;
  DWORD access_;
  std::string shareKey_;
  std::string shareEntry_;
  bool deleteOnClose_ = false;
  int ownerPid_;  // a forked child that ends before exec must not close the parent's opens
};

// What CreateFile hands to a device opener.
struct DeviceOpenRequest {
  std::string name;      // "COM1", "NONSPOOLED_COM2", "usb#vid_...#{...}\PIPE00" (UTF-8)
  std::string path;      // the path as the caller gave it
  DWORD access = 0;      // dwDesiredAccess as given
  DWORD share = 0;
  DWORD disposition = 0;
  DWORD flagsAndAttributes = 0;
};
using DeviceMatcher = std::function<bool(std::string_view name)>;
// Returns the opened object, or null with last error set.
using DeviceFactory = std::function<std::shared_ptr<IoObject>(const DeviceOpenRequest& request)>;

// CreateFile of a device path ("\\.\NAME", "\\?\NAME", or a DOS device name such as "COM1:")
// goes to the most recently registered opener whose matcher accepts the name. Returns an id for
// UnregisterDeviceOpener.
PLATFORM_IO_API int RegisterDeviceOpener(DeviceMatcher matcher, DeviceFactory factory);
PLATFORM_IO_API void UnregisterDeviceOpener(int id);
// A matcher that accepts names starting with `prefix`, compared without regard to case.
PLATFORM_IO_API DeviceMatcher MatchPrefix(std::string prefix);
// Opens a device through the registered openers; null with ERROR_FILE_NOT_FOUND when none takes it.
PLATFORM_IO_API std::shared_ptr<IoObject> OpenDevice(const DeviceOpenRequest& request);

}  // namespace platform

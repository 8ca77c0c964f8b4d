/*
 * Carries out reads, writes, seeks and sizing for objects behind handles. IoObject supplies the
 * answers for operations a kind does not support, and FileObject overrides them with POSIX calls
 * on a descriptor it owns. Requests with an OVERLAPPED are finished through CompleteOverlapped,
 * which publishes the result and signals the event. Separately, a locked list of openers lets
 * OpenDevice turn a device name into an object made by the matching factory.
 */
#include "kernel32/io_object.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "kernel32/file_util.h"
#include "kernel32/path_map.h"
#include "kernel32/share_table.h"

namespace platform {

namespace {
// Stands in until a real hook is set, so that completing a request can call the hook without a
// check.
void NoSignal(HANDLE) {}

struct Opener {
  int id;
  DeviceMatcher matcher;
  DeviceFactory factory;
};
std::mutex openersLock;  // guards openers and nextOpenerId
// Order matters: OpenDevice searches from the back.
std::vector<Opener> openers;
int nextOpenerId = 1;

}  // namespace

// Must never be set to null, because CompleteOverlapped calls it unchecked.
void (*SignalEventHook)(HANDLE event) = NoSignal;

DWORD ErrorOfStatus(ULONG_PTR status) {
  // Only the low 32 bits are compared, so a status that was sign-extended to 64 bits still
  // matches. Codes not listed, even informational ones, become ERROR_GEN_FAILURE.
  switch (static_cast<uint32_t>(status)) {
    case 0x00000000: return ERROR_SUCCESS;
    case 0x00000103: return ERROR_IO_PENDING;
    case 0x80000005: return ERROR_MORE_DATA;           // STATUS_BUFFER_OVERFLOW
    case 0xC0000001: return ERROR_GEN_FAILURE;         // STATUS_UNSUCCESSFUL
    case 0xC0000002: return ERROR_INVALID_FUNCTION;    // STATUS_NOT_IMPLEMENTED
    case 0xC0000008: return ERROR_INVALID_HANDLE;      // STATUS_INVALID_HANDLE
    case 0xC000000D: return ERROR_INVALID_PARAMETER;   // STATUS_INVALID_PARAMETER
    case 0xC000000E: return ERROR_FILE_NOT_FOUND;      // STATUS_NO_SUCH_DEVICE
    case 0xC0000010: return ERROR_INVALID_FUNCTION;    // STATUS_INVALID_DEVICE_REQUEST
    case 0xC0000011: return ERROR_HANDLE_EOF;          // STATUS_END_OF_FILE
    case 0xC0000017: return ERROR_NOT_ENOUGH_MEMORY;   // STATUS_NO_MEMORY
    case 0xC0000022: return ERROR_ACCESS_DENIED;       // STATUS_ACCESS_DENIED
    case 0xC0000023: return ERROR_INSUFFICIENT_BUFFER; // STATUS_BUFFER_TOO_SMALL
    case 0xC000009A: return ERROR_NO_SYSTEM_RESOURCES; // STATUS_INSUFFICIENT_RESOURCES
    case 0xC000009D: return ERROR_GEN_FAILURE;         // STATUS_DEVICE_NOT_CONNECTED
    case 0xC00000A3: return ERROR_NOT_READY;           // STATUS_DEVICE_NOT_READY
    case 0xC00000B5: return ERROR_SEM_TIMEOUT;         // STATUS_IO_TIMEOUT
    case 0xC00000BB: return ERROR_NOT_SUPPORTED;       // STATUS_NOT_SUPPORTED
    case 0xC0000120: return ERROR_OPERATION_ABORTED;   // STATUS_CANCELLED
    case 0xC0000185: return ERROR_IO_DEVICE;           // STATUS_IO_DEVICE_ERROR
    case 0xC00000B0: return ERROR_BROKEN_PIPE;         // STATUS_PIPE_DISCONNECTED
    case 0xC0000034: return ERROR_FILE_NOT_FOUND;      // STATUS_OBJECT_NAME_NOT_FOUND
    case 0xC0000056: return ERROR_ACCESS_DENIED;       // STATUS_DELETE_PENDING
    case 0xC000009C: return ERROR_CRC;                 // STATUS_DEVICE_DATA_ERROR
    case 0xC0000184: return ERROR_BAD_COMMAND;         // STATUS_INVALID_DEVICE_STATE
    default: return ERROR_GEN_FAILURE;
  }
}

// The fallback for kinds that cannot read. The count is written even on failure, so done must not
// be null; the OVERLAPPED is left untouched.
BOOL IoObject::Read(void*, DWORD, DWORD* done, OVERLAPPED*) {
  *done = 0;
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

BOOL IoObject::Write(const void*, DWORD, DWORD* done, OVERLAPPED*) {
  *done = 0;
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

BOOL IoObject::Flush() { return TRUE; }

BOOL IoObject::SetPointer(LONGLONG, DWORD, LONGLONG* newPosition) {
  // Windows lets a program move the pointer of a character device; it means nothing there.
  if (newPosition) *newPosition = 0;
  return TRUE;
}

BOOL IoObject::GetSize(LONGLONG*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

BOOL IoObject::SetEnd() {
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

BOOL IoObject::DeviceIoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned,
                               OVERLAPPED*) {
  *returned = 0;
  SetLastError(ERROR_INVALID_FUNCTION);
  return FALSE;
}

BOOL IoObject::CancelIo() { return TRUE; }

void IoObject::CompleteOverlapped(OVERLAPPED* overlapped, ULONG_PTR status, DWORD bytes) {
  // Lets callers pass their pointer on without asking whether the request had one.
  if (!overlapped) return;
  // The count first: GetOverlappedResult reads it once it sees the status leave STATUS_PENDING.
  overlapped->InternalHigh = bytes;
  // The release order makes the count visible to a thread that reads the new status with acquire
  // order. The event comes last, so a woken waiter finds both in place.
  __atomic_store_n(&overlapped->Internal, status, __ATOMIC_RELEASE);
  if (overlapped->hEvent) SignalEventHook(overlapped->hEvent);
}

// Takes over the descriptor, which the destructor closes. The process id is kept to recognize a
// forked copy later.
FileObject::FileObject(int fd, std::filesystem::path host, DWORD access)
    : fd_(fd), host_(std::move(host)), access_(access), ownerPid_(getpid()) {}

FileObject::~FileObject() {
  if (fd_ >= 0) close(fd_);
  // A forked child inherits a copy of this object. It closes its own descriptor but must leave the
  // share entry and the deletion to the process that opened the file.
  if (getpid() != ownerPid_) return;
  if (!shareKey_.empty() || deleteOnClose_) ReleaseShare(shareKey_, shareEntry_, deleteOnClose_, host_);
}

// Shared by Read and Write. It repeats system calls until size bytes are done, the file ends or an
// error occurs, so a short transfer by the kernel is not passed on as the result.
BOOL FileObject::Transfer(bool write, void* buffer, DWORD size, DWORD* done,
                          OVERLAPPED* overlapped) {
  *done = 0;
  if (write ? !CanWrite() : !CanRead()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // An OVERLAPPED names the offset; a handle opened without FILE_FLAG_OVERLAPPED also moves its
  // pointer past what it transferred, as Windows does.
  off_t start = 0;
  bool positioned = overlapped != nullptr;
  if (positioned) {
    // OffsetHigh 1 with Offset 16 means byte 4294967312. A set top bit makes the value negative,
    // which is refused below.
    start = static_cast<off_t>((static_cast<ULONGLONG>(overlapped->OffsetHigh) << 32) |
                               overlapped->Offset);
    if (start < 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      CompleteOverlapped(overlapped, kStatusUnsuccessful, 0);
      return FALSE;
    }
  }
  char* p = static_cast<char*>(buffer);
  DWORD total = 0;
  while (total < size) {
    ssize_t n;
    // pread and pwrite leave the file pointer alone, so positioned transfers on one descriptor do
    // not disturb each other's place.
    if (positioned)
      n = write ? pwrite(fd_, p + total, size - total, start + total)
                : pread(fd_, p + total, size - total, start + total);
    else
      n = write ? ::write(fd_, p + total, size - total) : ::read(fd_, p + total, size - total);
    if (n < 0) {
      // A signal arrived before anything was transferred; the same piece is tried again.
      if (errno == EINTR) continue;
      // Saved at once, because completing the request may signal an event and change errno. The
      // last error is set after that call for the same reason.
      DWORD error = ErrorOfErrno(errno);
      *done = total;
      CompleteOverlapped(overlapped, kStatusUnsuccessful, total);
      SetLastError(error);
      return FALSE;
    }
    if (n == 0) break;  // end of file
    total += static_cast<DWORD>(n);
  }
  // Positioned calls did not move the pointer, so it is set here: start 100 and 20 bytes leave it
  // at 120.
  if (positioned && !IsOverlapped()) lseek(fd_, start + total, SEEK_SET);
  *done = total;
  // A request for zero bytes at the end still succeeds. Without an OVERLAPPED, the end shows as
  // TRUE with a count of 0.
  if (overlapped && !write && total == 0 && size > 0) {
    // Reading at the end through an OVERLAPPED reports the end instead of an empty success.
    CompleteOverlapped(overlapped, kStatusEndOfFile, 0);
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  CompleteOverlapped(overlapped, kStatusSuccess, total);
  return TRUE;
}

BOOL FileObject::Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
  return Transfer(false, buffer, size, done, overlapped);
}

BOOL FileObject::Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
  // Casting const away is sound because the write path only reads from the buffer.
  return Transfer(true, const_cast<void*>(buffer), size, done, overlapped);
}

BOOL FileObject::Flush() {
  if (!CanWrite()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  fdatasync(fd_);
  return TRUE;
}

// Works out the absolute target first and moves the pointer only once it has passed the checks, so
// a refused request leaves the position as it was.
BOOL FileObject::SetPointer(LONGLONG distance, DWORD method, LONGLONG* newPosition) {
  LONGLONG base;
  switch (method) {
    case FILE_BEGIN:
      base = 0;
      break;
    case FILE_CURRENT:
      // On a descriptor that cannot seek this is -1, which the range check below turns into a
      // failure.
      base = lseek(fd_, 0, SEEK_CUR);
      break;
    case FILE_END: {
      struct stat st;
      if (fstat(fd_, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
      base = st.st_size;
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  // From position 10, a distance of -10 reaches 0 and -11 is refused. The upper test subtracts
  // from the maximum so that it cannot overflow itself. Targets past the end of the file are
  // allowed.
  if (base < 0 || (distance < 0 && base < -distance) ||
      (distance > 0 && base > INT64_MAX - distance)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  LONGLONG target = base + distance;
  if (lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (newPosition) *newPosition = target;
  return TRUE;
}

BOOL FileObject::GetSize(LONGLONG* size) {
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *size = st.st_size;
  return TRUE;
}

BOOL FileObject::SetEnd() {
  if (!CanWrite()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The current pointer becomes the file's length: data beyond it is dropped, and a file that was
  // shorter grows with zero bytes. The pointer itself stays.
  off_t at = lseek(fd_, 0, SEEK_CUR);
  if (at < 0 || ftruncate(fd_, at) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return FALSE;
  }
  return TRUE;
}

int RegisterDeviceOpener(DeviceMatcher matcher, DeviceFactory factory) {
  std::lock_guard<std::mutex> guard(openersLock);
  // Ids are not handed out again after removal, so an old id cannot remove a newer opener.
  int id = nextOpenerId++;
  openers.push_back({id, std::move(matcher), std::move(factory)});
  return id;
}

void UnregisterDeviceOpener(int id) {
  std::lock_guard<std::mutex> guard(openersLock);
  for (auto it = openers.begin(); it != openers.end(); ++it) {
    if (it->id == id) {
      openers.erase(it);
      return;
    }
  }
}

DeviceMatcher MatchPrefix(std::string prefix) {
  // The lambda owns its copy of the prefix, so it can outlive the caller. The length test comes
  // first because substr would otherwise compare a shorter piece.
  return [prefix = std::move(prefix)](std::string_view name) {
    return name.size() >= prefix.size() && NamesEqual(name.substr(0, prefix.size()), prefix);
  };
}

std::shared_ptr<IoObject> OpenDevice(const DeviceOpenRequest& request) {
  DeviceFactory factory;
  {
    std::lock_guard<std::mutex> guard(openersLock);
    // The newest opener wins, so a later registration can take over names an earlier one also
    // matches. Matchers run under the lock and must not register or unregister openers, which
    // would lock the mutex twice.
    for (auto it = openers.rbegin(); it != openers.rend(); ++it) {
      if (it->matcher(request.name)) {
        // Copied, so the factory stays usable even if its opener is unregistered before it runs.
        factory = it->factory;
        break;
      }
    }
  }
  if (!factory) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // The factory runs unlocked: it may block on its device or register further openers.
  return factory(request);
}

}  // namespace platform

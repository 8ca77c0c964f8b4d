// File mappings and virtual memory. A named paging-file mapping of a machine is a POSIX shared
// memory object ("/<tag>.m<slot>.<generation>", listed in run/objects) whose size and name sit in
// the machine's object table; it is unlinked with the object's last reference. An unnamed one is
// a memfd of the process.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "kernel32/machine.h"
#include "kernel32/named_objects.h"
#include "kernel32/text.h"

// Files come with their own component; until it is there only paging-file mappings exist.
#if __has_include("kernel32/io_object.h")
#include <sys/stat.h>

#include "kernel32/io_object.h"
#define PLATFORM_HAS_FILE_OBJECTS 1
#endif

namespace platform {
namespace {

// View offsets must be multiples of 64 KiB. That is also a multiple of the usual host page sizes,
// so an offset that passes the check in MapViewOfFileEx suits mmap as well.
constexpr uint64_t kAllocationGranularity = 65536;

// A mapping behind a handle: a descriptor for the bytes and, for a named mapping, one reference on
// its slot in the machine's table. Handles and views share it through shared_ptr, and dropping the
// last reference closes the descriptor and gives the slot back.
class MappingObject : public KernelObject {
 public:
  // Takes over fd and, with a non-null arena, a slot reference the caller already holds. A caller
  // that cannot construct the object has to undo both itself.
  MappingObject(int fd, uint64_t size, DWORD protect, Arena* arena, int index)
      : fd_(fd), size_(size), protect_(protect), arena_(arena), index_(index) {}
  ~MappingObject() override {
    if (fd_ >= 0) close(fd_);
    if (arena_) ReleaseSlot(arena_, index_);
  }
  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  DWORD protect() const { return protect_; }

 private:
  int fd_;
  uint64_t size_;
  DWORD protect_;
  Arena* arena_;  // null for an unnamed mapping
  int index_;
};

// One mapped view, keyed by its base address. munmap needs the length, which UnmapViewOfFile is
// not given. The shared_ptr lets a program close the mapping handle while views remain; a named
// mapping then keeps its slot reference until the last view goes.
struct MappedView {
  size_t length;
  std::shared_ptr<MappingObject> mapping;  // a view keeps its mapping alive
};

std::mutex viewsLock;  // guards views
// Made when the first view is recorded and not freed afterwards, so readers have to allow for
// null.
std::map<uintptr_t, MappedView>* views = nullptr;

// What CreateMapping hands to InitMapping through the untyped context pointer, and the way the
// result comes back. ok starts true and changes only if InitMapping runs, so opening an existing
// name passes the check that follows. filePath is borrowed from a string that must outlive the
// CreateOrOpenSlot call.
struct MappingInit {
  Arena* arena;
  uint64_t size;
  DWORD protect;
  bool ok;
  int fileFd;            // the file behind a file-backed mapping, or -1
  const char* filePath;  // its host path
};

// Whether views may write through to the shared memory or file. The copy-on-write protections are
// left out because their writes stay private. The mask drops modifier bits above the low byte:
// 0x08000004 (SEC_COMMIT with PAGE_READWRITE) is tested as 0x04.
bool Writable(DWORD protect) {
  DWORD p = protect & 0xFF;
  return p == PAGE_READWRITE || p == PAGE_EXECUTE_READWRITE;
}

// PAGE_NOACCESS fails, and so does a low byte with two protections set. SEC_ flags pass
// unexamined, because only the low byte is compared.
bool ValidProtect(DWORD protect) {
  DWORD p = protect & 0xFF;
  return p == PAGE_READONLY || p == PAGE_READWRITE || p == PAGE_WRITECOPY || p == PAGE_EXECUTE_READ ||
         p == PAGE_EXECUTE_READWRITE || p == PAGE_EXECUTE_WRITECOPY;
}

// Returns zero-filled memory of the given size, or -1. A memfd starts empty, and touching a mapped
// page beyond its end raises SIGBUS, so a failed ftruncate counts as having no memory at all.
int NewMemory(uint64_t size) {
  int fd = memfd_create("mapping", MFD_CLOEXEC);
  if (fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// Runs under the object lock when the name is new: the memory is made with the slot, so that a
// second process never finds the slot without its memory.
void InitMapping(Slot& s, const void* context) {
  // The callback receives a const context, but this one reports through init->ok, hence the cast.
  // The object behind it is a non-const local of CreateMapping, which keeps the write legal.
  auto* init = const_cast<MappingInit*>(static_cast<const MappingInit*>(context));
  s.size = init->size;
  s.protect = init->protect;
  const std::string& tag = MachineTag();
  if (init->fileFd >= 0) {
    // Other processes open the file by its host path; without a machine only this one can.
    size_t length = std::strlen(init->filePath);
    // The comparison is strict to leave room for the terminator, which the copy of length + 1
    // bytes includes.
    if (!tag.empty() && length < sizeof s.filePath) {
      std::memcpy(s.filePath, init->filePath, length + 1);
    } else {
      // A duplicate, because the program may close its file handle while the slot still needs the
      // file.
      s.localFd = fcntl(init->fileFd, F_DUPFD_CLOEXEC, 0);
    }
    init->ok = s.filePath[0] || s.localFd >= 0;
    return;
  }
  if (tag.empty()) {
    s.localFd = NewMemory(init->size);
    init->ok = s.localFd >= 0;
    return;
  }
  // Slot 3 at generation 7 under the tag abc gives "/abc.m3.7". Subtracting the start of the slots
  // array from the slot's address yields its index.
  std::snprintf(s.dataName, sizeof s.dataName, "/%s.m%u.%u", tag.c_str(),
                static_cast<unsigned>(&s - init->arena->slots), static_cast<unsigned>(s.generation));
  // Listed before it is created, so there is no moment at which the object exists without being in
  // the list.
  ListObject(s.dataName);
  int fd = shm_open(s.dataName, O_RDWR | O_CREAT | O_TRUNC, 0600);
  init->ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(init->size)) == 0;
  // The descriptor is not kept: OpenSlotMapping opens the object again by name, in the creating
  // process too. A failure is only noted in init->ok, and CreateMapping then releases the slot.
  if (fd >= 0) close(fd);
}

// A handle to the mapping in slot `index` (this process already counted as a holder).
HANDLE OpenSlotMapping(Arena* arena, int index, bool existed) {
  int fd = -1;
  uint64_t size;
  DWORD protect;
  {
    // The guard covers both reading the slot and opening what it names; its block ends before
    // ReleaseSlot can be called below.
    ArenaGuard guard(arena);
    Slot& s = arena->slots[index];
    size = s.size;
    protect = s.protect;
    if (s.dataName[0]) {
      fd = shm_open(s.dataName, O_RDWR, 0600);
    } else if (s.filePath[0]) {
      fd = open(s.filePath, (Writable(protect) ? O_RDWR : O_RDONLY) | O_CLOEXEC);
      // When write access to the file is refused, a read-only descriptor still serves read and
      // copy-on-write views; a shared writable mmap on it fails.
      if (fd < 0 && Writable(protect)) fd = open(s.filePath, O_RDONLY | O_CLOEXEC);
    } else if (s.localFd > 0) {
      fd = fcntl(s.localFd, F_DUPFD_CLOEXEC, 0);
    }
  }
  std::shared_ptr<MappingObject> mapping;
  if (fd >= 0) mapping.reset(new (std::nothrow) MappingObject(fd, size, protect, arena, index));
  if (!mapping) {
    if (fd >= 0) close(fd);
    // No object took over the reference, so no destructor will release the slot.
    ReleaseSlot(arena, index);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE h = InsertHandle(mapping);
  // The handle is valid either way; ERROR_ALREADY_EXISTS is how a creator learns that it got an
  // existing mapping. With a null handle the last error is left alone.
  if (h) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// Validates the request, settles the size, then takes one of two routes. Without a name the
// mapping is just a descriptor of this process. With one, CreateOrOpenSlot finds or makes the
// slot, InitMapping fills a new one, and OpenSlotMapping makes the handle. A size of 0 means the
// whole file, and is an error when there is no file or the file is empty.
HANDLE CreateMapping(HANDLE hFile, DWORD protect, uint64_t size, const std::string* name) {
  if (!ValidProtect(protect)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int fileFd = -1;
  std::string filePath;
  if (hFile != INVALID_HANDLE_VALUE) {
#ifdef PLATFORM_HAS_FILE_OBJECTS
    auto file = LookupHandleAs<FileObject>(hFile);
    if (!file) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // The file must be open for what the mapping allows.
    if (!file->CanRead() || (Writable(protect) && !file->CanWrite())) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    struct stat st;
    if (fstat(file->Fd(), &st) != 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (size == 0) {
      if (fileSize == 0) {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
      }
      size = fileSize;
    } else if (size > fileSize) {
      // A mapping larger than its file extends the file, which needs write access.
      if (!Writable(protect)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      // Extended now because touching mapped pages beyond the end of a file raises SIGBUS. Asking
      // for 8192 bytes of a 100-byte file makes the file 8192 bytes long.
      if (ftruncate(file->Fd(), static_cast<off_t>(size)) != 0) {
        SetLastError(ERROR_DISK_FULL);
        return nullptr;
      }
    }
    fileFd = file->Fd();
    filePath = file->HostPath().string();
#else
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
#endif
  }
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string normalized;
  if (name && !NormalizeObjectName(*name, &normalized)) return nullptr;
  // An empty name counts as no name here, whereas OpenMapping rejects it.
  if (normalized.empty()) {
    // The duplicate gives the mapping a descriptor of its own, so closing the file handle does not
    // end it.
    int fd = fileFd >= 0 ? fcntl(fileFd, F_DUPFD_CLOEXEC, 0) : NewMemory(size);
    if (fd < 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    std::shared_ptr<MappingObject> mapping(new (std::nothrow) MappingObject(fd, size, protect, nullptr, 0));
    if (!mapping) {
      close(fd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    HANDLE h = InsertHandle(mapping);
    if (h) SetLastError(ERROR_SUCCESS);
    return h;
  }
  Arena* arena = CurrentArena();
  if (!arena) return nullptr;
  MappingInit init{arena, size, protect, true, fileFd, filePath.c_str()};
  bool existed = false;
  int index = CreateOrOpenSlot(arena, ObjectKind::Mapping, normalized, false, InitMapping, &init, &existed);
  if (index < 0) return nullptr;
  // The slot exists even though its memory could not be made, so the reference must be given back.
  if (!init.ok) {
    ReleaseSlot(arena, index);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return OpenSlotMapping(arena, index, existed);
}

HANDLE OpenMapping(const std::string& name) {
  std::string normalized;
  if (!NormalizeObjectName(name, &normalized)) return nullptr;
  if (normalized.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Arena* arena = CurrentArena();
  if (!arena) return nullptr;
  bool existed = false;
  int index = CreateOrOpenSlot(arena, ObjectKind::Mapping, normalized, true, nullptr, nullptr, &existed);
  if (index < 0) return nullptr;
  // Passing false for existed leaves ERROR_SUCCESS: for an open, finding the name is the expected
  // result.
  HANDLE h = OpenSlotMapping(arena, index, false);
  return h;
}

int ProtectionOf(DWORD protect) {
  switch (protect & 0xFF) {
    case PAGE_NOACCESS: return PROT_NONE;
    case PAGE_READONLY: return PROT_READ;
    case PAGE_EXECUTE_READ: return PROT_READ | PROT_EXEC;
    case PAGE_EXECUTE_READWRITE: return PROT_READ | PROT_WRITE | PROT_EXEC;
    default: return PROT_READ | PROT_WRITE;
  }
}

// The view that starts at `base` (exact) or contains it.
std::map<uintptr_t, MappedView>::iterator FindView(uintptr_t address, bool exact) {
  if (!views || views->empty()) return std::map<uintptr_t, MappedView>::iterator();
  // upper_bound gives the first view starting after the address, so its predecessor is the one
  // candidate. With views at 0x10000 and 0x40000, each 0x1000 long, 0x10800 steps back to the
  // first and lies inside it, while 0x20000 steps back to the same view but is past its end.
  auto it = views->upper_bound(address);
  if (it == views->begin()) return views->end();
  --it;
  if (exact ? it->first != address : address >= it->first + it->second.length) return views->end();
  return it;
}

// Private memory of VirtualAlloc: base -> reserved size.
std::mutex regionsLock;  // guards regions
// Holds whole reservations. Committing or decommitting pages changes their protection but not the
// entry.
std::map<uintptr_t, size_t>* regions = nullptr;

}  // namespace
}  // namespace platform

using platform::MappingObject;

// The security attributes are ignored. The two halves form one 64-bit size: high 1 and low 0x1000
// give 0x100001000.
HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                                 DWORD dwMaximumSizeLow, LPCSTR lpName) {
  std::string name = lpName ? platform::AnsiToUtf8(lpName) : std::string();
  return platform::CreateMapping(hFile, flProtect,
                                 (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow,
                                 lpName ? &name : nullptr);
}

HANDLE WINAPI CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                                 DWORD dwMaximumSizeLow, LPCWSTR lpName) {
  std::string name = lpName ? platform::WideToUtf8(lpName) : std::string();
  return platform::CreateMapping(hFile, flProtect,
                                 (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow,
                                 lpName ? &name : nullptr);
}

// The access and inherit arguments are ignored; access is checked against the mapping's protection
// when a view is made.
HANDLE WINAPI OpenFileMappingA(DWORD, BOOL, LPCSTR lpName) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return platform::OpenMapping(platform::AnsiToUtf8(lpName));
}

HANDLE WINAPI OpenFileMappingW(DWORD, BOOL, LPCWSTR lpName) {
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return platform::OpenMapping(platform::WideToUtf8(lpName));
}

// Checks the request against the mapping, maps it and records the view so that UnmapViewOfFile can
// find its length. A non-null base address is a demand, not a hint: the view goes exactly there or
// the call fails.
LPVOID WINAPI MapViewOfFileEx(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                              DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap, LPVOID lpBaseAddress) {
  auto mapping = platform::LookupHandleAs<MappingObject>(hFileMappingObject);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % platform::kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  // The offset is tested first so that the subtraction cannot wrap. In a mapping of 0x30000 bytes,
  // offset 0x20000 leaves at most 0x10000 bytes, and a length of 0 maps exactly those.
  if (offset >= mapping->size() || dwNumberOfBytesToMap > mapping->size() - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : static_cast<size_t>(mapping->size() - offset);
  bool wantsWrite = (dwDesiredAccess & (FILE_MAP_WRITE | FILE_MAP_COPY)) != 0 ||
                    dwDesiredAccess == FILE_MAP_ALL_ACCESS;
  // An exact FILE_MAP_COPY gives private pages. These may be written even over a read-only
  // mapping, so the protection check below skips them.
  bool copy = dwDesiredAccess == FILE_MAP_COPY;
  if (wantsWrite && !copy && !platform::Writable(mapping->protect())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int prot = PROT_READ | (wantsWrite ? PROT_WRITE : 0) | ((dwDesiredAccess & FILE_MAP_EXECUTE) ? PROT_EXEC : 0);
  int flags = (copy ? MAP_PRIVATE : MAP_SHARED) | (lpBaseAddress ? MAP_FIXED_NOREPLACE : 0);
  void* p = mmap(lpBaseAddress, length, prot, flags, mapping->fd(), static_cast<off_t>(offset));
  // Kernels that do not know MAP_FIXED_NOREPLACE treat the address as a hint and may map
  // elsewhere; such a mapping is undone and reported as a failure.
  if (p == MAP_FAILED || (lpBaseAddress && p != lpBaseAddress)) {
    if (p != MAP_FAILED) munmap(p, length);
    SetLastError(lpBaseAddress ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(platform::viewsLock);
  if (!platform::views) platform::views = new (std::nothrow) std::map<uintptr_t, platform::MappedView>;
  if (!platform::views) {
    munmap(p, length);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  (*platform::views)[reinterpret_cast<uintptr_t>(p)] = platform::MappedView{length, mapping};
  return p;
}

LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
  return MapViewOfFileEx(hFileMappingObject, dwDesiredAccess, dwFileOffsetHigh, dwFileOffsetLow,
                         dwNumberOfBytesToMap, nullptr);
}

BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  // Declared before the guard and so destroyed after it: if this is the last reference, closing
  // the descriptor and ReleaseSlot run without viewsLock held.
  std::shared_ptr<MappingObject> keep;  // released after the lock
  std::lock_guard<std::mutex> guard(platform::viewsLock);
  auto it = platform::FindView(reinterpret_cast<uintptr_t>(lpBaseAddress), true);
  if (!platform::views || it == platform::views->end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  // munmap and the erase below share one hold of the lock. Another thread's mmap may be given this
  // address at once, but it can record its view only after the old entry is gone, so the erase
  // cannot remove the new one.
  munmap(const_cast<void*>(lpBaseAddress), it->second.length);
  keep = std::move(it->second.mapping);
  platform::views->erase(it);
  return TRUE;
}

BOOL WINAPI FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
  std::lock_guard<std::mutex> guard(platform::viewsLock);
  auto address = reinterpret_cast<uintptr_t>(lpBaseAddress);
  auto it = platform::FindView(address, false);
  if (!platform::views || it == platform::views->end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  uintptr_t end = it->first + it->second.length;
  // Comparing with end - address avoids computing address + count, which could overflow for a huge
  // count.
  uintptr_t last = dwNumberOfBytesToFlush == 0 || dwNumberOfBytesToFlush > end - address
                       ? end
                       : address + dwNumberOfBytesToFlush;
  // msync needs a page-aligned start, so the address is rounded down and the length grows to
  // match. With 4096-byte pages, 100 bytes at 0x10234 become 0x298 bytes from 0x10000.
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t first = address & ~(page - 1);
  if (msync(reinterpret_cast<void*>(first), last - first, MS_SYNC) != 0) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  return TRUE;
}

// A reserve alone maps pages without access, a reserve with commit (or a commit without an
// address) maps usable ones, and a commit with an address but no reserve changes the protection
// inside an earlier region.
LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
  if (dwSize == 0 || !(flAllocationType & (MEM_COMMIT | MEM_RESERVE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int prot = platform::ProtectionOf(flProtect);
  std::lock_guard<std::mutex> guard(platform::regionsLock);
  if (!platform::regions) platform::regions = new (std::nothrow) std::map<uintptr_t, size_t>;
  if (!platform::regions) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (lpAddress && !(flAllocationType & MEM_RESERVE)) {
    // Committing pages of a reserved region.
    auto address = reinterpret_cast<uintptr_t>(lpAddress);
    auto it = platform::regions->upper_bound(address);
    // Once begin() is ruled out, the comma expression steps back to the region starting at or
    // before the address; the requested range must end inside that region.
    if (it == platform::regions->begin() || (--it, address + dwSize > it->first + it->second)) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t first = address & ~(page - 1);
    if (mprotect(reinterpret_cast<void*>(first), address + dwSize - first, prot) != 0) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return nullptr;
    }
    return lpAddress;
  }
  int mapProt = (flAllocationType & MEM_COMMIT) ? prot : PROT_NONE;
  void* p = mmap(lpAddress, dwSize, mapProt, MAP_PRIVATE | MAP_ANONYMOUS | (lpAddress ? MAP_FIXED_NOREPLACE : 0),
                 -1, 0);
  if (p == MAP_FAILED || (lpAddress && p != lpAddress)) {
    if (p != MAP_FAILED) munmap(p, dwSize);
    SetLastError(lpAddress ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  (*platform::regions)[reinterpret_cast<uintptr_t>(p)] = dwSize;
  return p;
}

// MEM_RELEASE takes the exact base with size 0 and drops the whole region. MEM_DECOMMIT works on
// part of a region and keeps its entry, so the range can be committed again.
BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
  std::lock_guard<std::mutex> guard(platform::regionsLock);
  auto address = reinterpret_cast<uintptr_t>(lpAddress);
  if (dwFreeType == MEM_RELEASE) {
    // The empty iterator only fills the other branch; the test below checks regions for null
    // before it compares.
    auto it = platform::regions ? platform::regions->find(address) : decltype(platform::regions->end()){};
    if (dwSize != 0 || !platform::regions || it == platform::regions->end()) {
      SetLastError(dwSize != 0 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    munmap(lpAddress, it->second);
    platform::regions->erase(it);
    return TRUE;
  }
  if (dwFreeType == MEM_DECOMMIT && platform::regions) {
    auto it = platform::regions->upper_bound(address);
    if (it != platform::regions->begin()) {
      --it;
      size_t length = dwSize ? dwSize : it->second - (address - it->first);
      if (address + length <= it->first + it->second) {
        // For private anonymous memory this discards the contents, so pages committed again read
        // as zero. PROT_NONE then makes access fault until that happens.
        madvise(lpAddress, length, MADV_DONTNEED);
        mprotect(lpAddress, length, PROT_NONE);
        return TRUE;
      }
    }
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

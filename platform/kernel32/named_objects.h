// The machine's object table: the state of events, mutexes, semaphores, threads and file
// mappings, and the exit records of the machine's processes, in one POSIX shared memory segment
// per machine ("/<tag>.objects", listed in run/objects so that stopping the machine removes it).
// A process without a machine keeps the same table in private memory.
//
// The table is guarded by one robust process-shared mutex (a process that dies holding it leaves
// it usable). Each slot counts its references per holding process; a holder that is no longer
// alive is dropped whenever the slot is looked up by name or the table runs full, so an object
// lives while a handle to it is open in a living process. Names are stored without their
// "Global\" or "Local\" prefix and compared with regard to case.
//
// Limits: kSlotCount objects per machine (unnamed events, mutexes, semaphores and threads count
// too; a full table first drops the references of dead processes), kMaxHolders processes counted
// per object (references of further processes are kept but never collected when those die),
// kProcessRecordCount exit records (the oldest of ended processes are reused).
#pragma once

#include <windef.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel32/waitable.h"

namespace platform {

enum class ObjectKind : uint32_t { Free = 0, Event, Mutex, Semaphore, Thread, Mapping };

// A process is known by its pid and its start time (clock ticks after boot), so a reused pid is
// not taken for the process that had it before.
struct ProcessId {
  int32_t pid = 0;
  uint64_t start = 0;
};

PLATFORM_INTERNAL_WAIT ProcessId SelfProcess();
// The start time of a living process (0 when it is gone, or a zombie unless includeZombie).
PLATFORM_INTERNAL_WAIT uint64_t ProcessStartTime(int32_t pid, bool includeZombie = false);
PLATFORM_INTERNAL_WAIT bool ProcessAlive(const ProcessId& id);
PLATFORM_INTERNAL_WAIT int32_t CurrentTid();

constexpr size_t kMaxObjectName = 264;  // UTF-8 bytes with the terminator
constexpr size_t kMaxHolders = 16;
constexpr size_t kSlotCount = 2048;
constexpr size_t kProcessRecordCount = 1024;

struct Holder {
  int32_t pid;
  int32_t count;
  uint64_t start;
};

struct Slot {
  ObjectKind kind;
  uint32_t generation;
  uint32_t nameHash;
  int32_t waiters;
  char name[kMaxObjectName];  // "" for an unnamed object
  Holder holders[kMaxHolders];
  int32_t uncountedRefs;  // references of holders beyond kMaxHolders (never collected)
  // Events and threads.
  int32_t signaled;
  int32_t manualReset;
  int32_t pulseRemaining;  // waiters a PulseEvent of a manual-reset event still releases
  // Semaphores; mutexes keep their recursion depth in count.
  int32_t count;
  int32_t maximum;
  // Mutexes.
  int32_t ownerPid;
  int32_t ownerTid;
  int32_t abandoned;
  uint64_t ownerStart;
  // Threads.
  uint32_t exitCode;
  // Mappings: the data lives in its own shared memory object (or in a file).
  uint32_t protect;
  uint64_t size;
  char dataName[64];    // shm name of a named paging-file mapping of a machine
  int32_t localFd;      // without a machine: the memfd of a named mapping (this process only)
  char filePath[1024];  // host path of the file behind a file-backed mapping
};

struct ProcessRecord {
  int32_t pid;
  int32_t exited;  // 1 when exitCode is final
  uint64_t start;
  uint32_t exitCode;
  int32_t used;
};

struct Arena {
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> sequence;  // the signal sequence: a futex word bumped by every signal
  uint32_t nextData;               // numbers the data objects of mappings
  uint32_t pad;
  alignas(64) unsigned char lock[64];  // pthread_mutex_t, robust and process-shared
  ProcessRecord processes[kProcessRecordCount];
  Slot slots[kSlotCount];
};

// The table of the current machine (created on first use), or null with last error set.
PLATFORM_INTERNAL_WAIT Arena* CurrentArena();
PLATFORM_INTERNAL_WAIT void LockArena(Arena* arena);
PLATFORM_INTERNAL_WAIT void UnlockArena(Arena* arena);
// Bumps the arena's sequence and wakes its waiters.
PLATFORM_INTERNAL_WAIT void SignalArena(Arena* arena);

class ArenaGuard {
 public:
  explicit ArenaGuard(Arena* arena) : arena_(arena) { LockArena(arena_); }
  ~ArenaGuard() { UnlockArena(arena_); }
  ArenaGuard(const ArenaGuard&) = delete;
  ArenaGuard& operator=(const ArenaGuard&) = delete;

 private:
  Arena* arena_;
};

// Lists a host shm object of the machine ("/name") in run/objects before it is created.
PLATFORM_INTERNAL_WAIT void ListObject(const std::string& shmName);

// Maps the machine's host shm object shmName ("/name", listed first) of `size` bytes, creating it
// when no process has yet; *creator says whether this call did, and so must initialise it. One
// that opens it waits up to about 2 s for the creator to size it. nullptr when it cannot be
// opened, sized or mapped.
PLATFORM_INTERNAL_WAIT void* MapMachineShared(const std::string& shmName, size_t size, bool* creator);

// Strips "Global\" or "Local\"; false (ERROR_FILENAME_EXCED_RANGE) when the name is too long.
PLATFORM_INTERNAL_WAIT bool NormalizeObjectName(std::string_view name, std::string* out);

// Creates a slot of `kind`, or with a name finds the machine's object of that name. `init` fills
// a new slot's state (called with the lock held). Returns the slot index with this process
// counted as a holder; -1 with last error: ERROR_INVALID_HANDLE (the name is another kind's),
// ERROR_FILE_NOT_FOUND (openOnly and no such object), ERROR_NO_SYSTEM_RESOURCES (table full).
// *existed tells whether the named object was there before.
using SlotInit = void (*)(Slot& slot, const void* context);
PLATFORM_INTERNAL_WAIT int CreateOrOpenSlot(Arena* arena, ObjectKind kind, const std::string& name,
                                            bool openOnly, SlotInit init, const void* context,
                                            bool* existed);
// Drops one reference of this process; the object ends with its last reference.
PLATFORM_INTERNAL_WAIT void ReleaseSlot(Arena* arena, int index);
// Adds a reference of this process to a slot it already holds.
PLATFORM_INTERNAL_WAIT void RetainSlot(Arena* arena, int index);

// A handle to a slot of the table: every sync kind derives from it.
class SlotObject : public Waitable {
 public:
  SlotObject(Arena* arena, int index) : arena_(arena), index_(index) {}
  ~SlotObject() override;
  Arena* arena() const { return arena_; }
  Slot& slot() const { return arena_->slots[index_]; }
  int index() const { return index_; }
  void BeginWait() override { slot().waiters++; }
  void EndWait() override {
    if (slot().waiters > 0) slot().waiters--;
  }

 private:
  Arena* arena_;
  int index_;
};

// Exit records of the machine's processes (lock held by the caller).
PLATFORM_INTERNAL_WAIT ProcessRecord* FindProcessRecord(Arena* arena, const ProcessId& id, bool create);

// Called when the process ends: every mutex a thread of it owns becomes abandoned.
PLATFORM_INTERNAL_WAIT void AbandonMutexesOfProcess(Arena* arena);
// Called when a thread ends: mutexes it still owns become abandoned.
PLATFORM_INTERNAL_WAIT void AbandonMutexesOfThread();
// Counts mutexes owned by the calling thread, so that its end looks for them only when needed.
PLATFORM_INTERNAL_WAIT void NoteMutexOwned(int delta);

// ResumeThread on the main-thread handle of a process this one started (*previous gets the
// suspend count before); false when `handle` is not one.
PLATFORM_INTERNAL_WAIT bool ResumeProcessMainThread(HANDLE handle, DWORD* previous);

}  // namespace platform

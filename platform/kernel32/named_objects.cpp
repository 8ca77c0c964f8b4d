// The machine's object table in shared memory; see named_objects.h.
#include "kernel32/named_objects.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "kernel32/machine.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMagic = 0x4B333231;  // set when the creator has initialised the table

// The mutex is built in place inside the raw bytes of Arena::lock, so a pthread_mutex_t larger
// than that has to stop the build; otherwise it would run over the process records that follow.
static_assert(sizeof(pthread_mutex_t) <= sizeof(Arena::lock), "lock storage");

std::mutex arenasLock;  // guards arenas and privateArena
// Each SlotObject keeps a bare Arena pointer, so a mapped arena has to outlive the handles into
// it.
std::map<std::string, Arena*>* arenas = nullptr;  // by machine tag; never unmapped
Arena* privateArena = nullptr;

pthread_mutex_t* LockOf(Arena* arena) { return reinterpret_cast<pthread_mutex_t*>(arena->lock); }

// Runs once per arena, before kMagic is stored. Process sharing lets the mutex work through
// separate mappings, and the robust attribute makes the next locker get EOWNERDEAD instead of
// hanging when an owner dies.
void InitLock(Arena* arena) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(LockOf(arena), &attr);
  pthread_mutexattr_destroy(&attr);
}

// Records a host object in run/objects before it exists, so that a process dying right after
// creating it still leaves it for StopMachine to remove.
}  // namespace

// Expects the leading slash of a shm name and drops it for the file name: "/m.objects" is listed
// as run/objects/m.objects. Errors are ignored, so a failed listing does not stop the mapping.
void ListObject(const std::string& shmName) {
  std::error_code ec;
  fs::path dir = MachineRunDir() / "objects";
  fs::create_directories(dir, ec);
  std::ofstream(dir / shmName.substr(1));
}

void* MapMachineShared(const std::string& shmName, size_t size, bool* creator) {
  ListObject(shmName);
  *creator = true;
  // O_EXCL lets exactly one process create the object; the others get EEXIST and open what is
  // there.
  int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    *creator = false;
    fd = shm_open(shmName.c_str(), O_RDWR, 0600);
  }
  if (fd < 0) return nullptr;
  if (*creator) {
    // A new shm object has length zero. Growing it fills it with zero bytes, which the arena
    // relies on: zero is ObjectKind::Free and an unused process record.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      close(fd);
      return nullptr;
    }
  } else {
    // The creator may still be sizing it.
    for (int i = 0; i < 2000; ++i) {
      struct stat st;
      // Touching pages past the end of a shared object raises SIGBUS, hence the wait for the full
      // size, 2000 rounds of 1 ms.
      if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= size) break;
      usleep(1000);
    }
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // The mapping keeps the object alive without the descriptor.
  close(fd);
  return p == MAP_FAILED ? nullptr : p;
}

namespace {

Arena* MapMachineArena(const std::string& tag) {
  bool creator = false;
  void* p = MapMachineShared("/" + tag + ".objects", sizeof(Arena), &creator);
  if (!p) return nullptr;
  auto* arena = static_cast<Arena*>(p);
  if (creator) {
    InitLock(arena);
    // The release store pairs with the acquire loads below: a process that sees kMagic also sees
    // the finished mutex. Storing it before InitLock would let others lock uninitialised memory.
    arena->magic.store(kMagic, std::memory_order_release);
  } else {
    for (int i = 0; i < 2000 && arena->magic.load(std::memory_order_acquire) != kMagic; ++i)
      usleep(1000);
    if (arena->magic.load(std::memory_order_acquire) != kMagic) return nullptr;
  }
  return arena;
}

// Anonymous memory also starts zeroed, so the slots are free and the table behaves like a
// machine's without any name in the system.
Arena* MapPrivateArena() {
  void* p = mmap(nullptr, sizeof(Arena), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* arena = static_cast<Arena*>(p);
  InitLock(arena);
  arena->magic.store(kMagic);
  return arena;
}

// 32-bit FNV-1a. It only filters: CreateOrOpenSlot still compares the full name when hashes agree.
// The values are stored in shared memory, so all processes on a machine must compute them alike.
uint32_t HashName(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Uncounted references are included, so an object that has some does not end when its listed
// holders die.
int TotalRefs(const Slot& s) {
  int n = s.uncountedRefs;
  for (const Holder& h : s.holders) n += h.count;
  return n;
}

// Needs the arena lock. A named mapping's data object loses its name and its run/objects entry
// here; processes that still map it keep their memory.
void DestroySlot(Slot& s) {
  if (s.kind == ObjectKind::Mapping && s.dataName[0]) {
    shm_unlink(s.dataName);
    std::error_code ec;
    fs::remove(MachineRunDir() / "objects" / (s.dataName + 1), ec);
  } else if (s.kind == ObjectKind::Mapping && s.localFd > 0) {
    close(s.localFd);
  }
  // The generation survives the wipe and goes up by one, so the next object at this index can be
  // told from the one that ended. The zero fill itself marks the slot Free.
  uint32_t generation = s.generation + 1;
  std::memset(&s, 0, sizeof s);
  s.generation = generation;
}

// Drops the references of holders that died; true when the slot ended.
bool CollectDeadHolders(Slot& s) {
  bool changed = false;
  for (Holder& h : s.holders) {
    if (h.count > 0 && !ProcessAlive({h.pid, h.start})) {
      h = Holder{};
      changed = true;
    }
  }
  if (changed && TotalRefs(s) == 0) {
    DestroySlot(s);
    return true;
  }
  return false;
}

// Needs the arena lock. A process opening the same object twice has one entry with count 2; when
// all 16 entries belong to other processes, the reference goes to uncountedRefs.
void AddHolder(Slot& s) {
  ProcessId self = SelfProcess();
  Holder* empty = nullptr;
  for (Holder& h : s.holders) {
    if (h.count > 0 && h.pid == self.pid && h.start == self.start) {
      h.count++;
      return;
    }
    // The scan goes on after an empty entry, since this process's own entry may come later and
    // must not be doubled.
    if (h.count == 0 && !empty) empty = &h;
  }
  if (empty) {
    *empty = Holder{self.pid, 1, self.start};
  } else {
    s.uncountedRefs++;
  }
}

int FindFree(Arena* arena) {
  for (size_t i = 0; i < kSlotCount; ++i)
    if (arena->slots[i].kind == ObjectKind::Free) return static_cast<int>(i);
  return -1;
}

// Returns 0 on failure, possibly without setting *zombie, so the caller initialises it.
uint64_t ReadStartTime(int32_t pid, bool* zombie) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return 0;
  buf[n] = 0;
  // The command name may hold spaces and parentheses: fields resume after the last ')'.
  char* p = std::strrchr(buf, ')');
  if (!p || p[1] != ' ') return 0;
  p += 2;
  char state = *p;
  *zombie = state == 'Z' || state == 'X' || state == 'x';
  // Field 3 is the state; the start time is field 22.
  for (int field = 3; field < 22 && *p; ++field) {
    p = std::strchr(p, ' ');
    if (!p) return 0;
    ++p;
  }
  return std::strtoull(p, nullptr, 10);
}

}  // namespace

int32_t CurrentTid() {
  static thread_local int32_t tid = static_cast<int32_t>(syscall(SYS_gettid));
  return tid;
}

uint64_t ProcessStartTime(int32_t pid, bool includeZombie) {
  bool zombie = false;
  uint64_t start = ReadStartTime(pid, &zombie);
  return zombie && !includeZombie ? 0 : start;
}

ProcessId SelfProcess() {
  static const ProcessId self{static_cast<int32_t>(getpid()), ProcessStartTime(getpid())};
  return self;
}

bool ProcessAlive(const ProcessId& id) {
  if (id.pid <= 0) return false;
  // The calling process is recognised without reading /proc.
  if (id.pid == SelfProcess().pid && id.start == SelfProcess().start) return true;
  uint64_t start = ProcessStartTime(id.pid);
  // A start time of 0 in id matches whichever process now has the pid. A zombie reads as 0 here
  // and so counts as dead.
  return start != 0 && (id.start == 0 || start == id.start);
}

// arenasLock stays held while mapping, so two threads cannot map the same tag twice. A failure is
// not remembered: the next call tries again.
Arena* CurrentArena() {
  const std::string& tag = MachineTag();
  std::lock_guard<std::mutex> guard(arenasLock);
  if (tag.empty()) {
    if (!privateArena) privateArena = MapPrivateArena();
    if (!privateArena) SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return privateArena;
  }
  if (!arenas) arenas = new std::map<std::string, Arena*>;
  auto it = arenas->find(tag);
  if (it != arenas->end()) return it->second;
  Arena* arena = MapMachineArena(tag);
  if (!arena) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  (*arenas)[tag] = arena;
  return arena;
}

// A robust mutex must be marked consistent before it is unlocked, or it becomes unusable for every
// process.
void LockArena(Arena* arena) {
  int rc = pthread_mutex_lock(LockOf(arena));
  // The previous holder died inside; the table's invariants are kept by single stores, so
  // the state is taken as it is.
  if (rc == EOWNERDEAD) pthread_mutex_consistent(LockOf(arena));
}

void UnlockArena(Arena* arena) { pthread_mutex_unlock(LockOf(arena)); }

void SignalArena(Arena* arena) {
  // The sequence moves before the wake: a waiter that read the old value and is about to sleep
  // finds the word changed and returns at once, so the signal is not lost. All objects share this
  // word, hence INT_MAX wakes every waiter, and the futex is not the private kind because waiters
  // may be in other processes.
  arena->sequence.fetch_add(1, std::memory_order_acq_rel);
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&arena->sequence), FUTEX_WAKE, INT_MAX, nullptr,
          nullptr, 0);
}

void SignalWaiters() {
  if (Arena* arena = CurrentArena()) SignalArena(arena);
}

// The arena is looked up once and kept, so the destructor unlocks the same one. Without an arena
// no lock is taken.
ObjectLock::ObjectLock() : arena_(CurrentArena()) {
  if (arena_) LockArena(static_cast<Arena*>(arena_));
}

ObjectLock::~ObjectLock() {
  if (arena_) UnlockArena(static_cast<Arena*>(arena_));
}

// Only one prefix is removed, in any letter case: "global\Local\x" becomes "Local\x". The limit
// counts the terminator, so 263 bytes is the longest name; on failure *out is left as it was.
bool NormalizeObjectName(std::string_view name, std::string* out) {
  for (std::string_view prefix : {std::string_view("Global\\"), std::string_view("Local\\")}) {
    if (name.size() >= prefix.size()) {
      bool same = true;
      for (size_t i = 0; i < prefix.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(name[i])) ==
               std::tolower(static_cast<unsigned char>(prefix[i]));
      if (same) {
        name.remove_prefix(prefix.size());
        break;
      }
    }
  }
  if (name.size() >= kMaxObjectName) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  out->assign(name);
  return true;
}

int CreateOrOpenSlot(Arena* arena, ObjectKind kind, const std::string& name, bool openOnly,
                     SlotInit init, const void* context, bool* existed) {
  *existed = false;
  ArenaGuard guard(arena);
  if (!name.empty()) {
    uint32_t hash = HashName(name);
    for (size_t i = 0; i < kSlotCount; ++i) {
      Slot& s = arena->slots[i];
      if (s.kind == ObjectKind::Free || s.nameHash != hash || name != s.name) continue;
      // When the dead processes were the last holders, the slot is gone and the name counts as
      // new. A name has at most one slot, so the search can end here.
      if (CollectDeadHolders(s)) break;
      // All kinds share one set of names, so an event and a mutex cannot have the same one.
      if (s.kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
      }
      AddHolder(s);
      *existed = true;
      return static_cast<int>(i);
    }
    if (openOnly) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return -1;
    }
  }
  int index = FindFree(arena);
  // Probing every holder of every slot reads /proc many times, so it is done only when the table
  // is full.
  if (index < 0) {
    for (Slot& s : arena->slots)
      if (s.kind != ObjectKind::Free) CollectDeadHolders(s);
    index = FindFree(arena);
  }
  if (index < 0) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return -1;
  }
  Slot& s = arena->slots[index];
  uint32_t generation = s.generation;
  std::memset(&s, 0, sizeof s);
  s.generation = generation;
  s.kind = kind;
  // The zero fill above supplies the terminator, provided the name is shorter than kMaxObjectName,
  // as NormalizeObjectName ensures.
  std::memcpy(s.name, name.data(), name.size());
  s.nameHash = name.empty() ? 0 : HashName(name);
  AddHolder(s);
  // Runs under the arena lock, so init must not take it again.
  if (init) init(s, context);
  return index;
}

void RetainSlot(Arena* arena, int index) {
  ArenaGuard guard(arena);
  AddHolder(arena->slots[index]);
}

void ReleaseSlot(Arena* arena, int index) {
  ArenaGuard guard(arena);
  Slot& s = arena->slots[index];
  if (s.kind == ObjectKind::Free) return;
  ProcessId self = SelfProcess();
  bool dropped = false;
  for (Holder& h : s.holders) {
    if (h.count > 0 && h.pid == self.pid && h.start == self.start) {
      if (--h.count == 0) h = Holder{};
      dropped = true;
      break;
    }
  }
  // A process without an entry of its own took its reference when the entries were full, so it is
  // returned to the uncounted ones.
  if (!dropped && s.uncountedRefs > 0) s.uncountedRefs--;
  if (TotalRefs(s) == 0) DestroySlot(s);
}

// The constructor adds no reference; it takes over the one from CreateOrOpenSlot or RetainSlot,
// and this gives it back.
SlotObject::~SlotObject() { ReleaseSlot(arena_, index_); }

ProcessRecord* FindProcessRecord(Arena* arena, const ProcessId& id, bool create) {
  ProcessRecord* reuse = nullptr;
  // The scan continues past a reusable record, because the process's own record may come later and
  // a second one would split its state.
  for (ProcessRecord& r : arena->processes) {
    if (r.used && r.pid == id.pid && r.start == id.start) return &r;
    if (!create || reuse) continue;
    if (!r.used || (r.exited && !ProcessAlive({r.pid, r.start}))) reuse = &r;
  }
  if (!reuse) {
    // Every record holds a process: take the oldest one whose process is gone.
    for (ProcessRecord& r : arena->processes)
      if (create && !ProcessAlive({r.pid, r.start})) {
        reuse = &r;
        break;
      }
  }
  if (!reuse) return nullptr;
  *reuse = ProcessRecord{id.pid, 0, id.start, 0, 1};
  return reuse;
}

namespace {

thread_local int ownedMutexes = 0;

struct ThreadEnd {
  ~ThreadEnd() {
    AbandonMutexesOfThread();
  }
};

}  // namespace

void NoteMutexOwned(int delta) {
  // The first call on a thread constructs this object, which registers its destructor to run at
  // thread end. Threads that never call this pay nothing.
  static thread_local ThreadEnd end;
  (void)&end;
  ownedMutexes += delta;
}

void AbandonMutexesOfProcess(Arena* arena) {
  int32_t pid = SelfProcess().pid;
  ArenaGuard guard(arena);
  for (Slot& s : arena->slots) {
    // The pid alone is compared, so mutexes of all this process's threads are given up. Takes the
    // arena lock itself; the caller must not hold it.
    if (s.kind == ObjectKind::Mutex && s.ownerPid == pid) {
      s.ownerPid = s.ownerTid = 0;
      s.ownerStart = 0;
      s.count = 0;
      s.abandoned = 1;
    }
  }
}

void AbandonMutexesOfThread() {
  if (ownedMutexes <= 0) return;
  Arena* arena = CurrentArena();
  if (!arena) return;
  int32_t pid = SelfProcess().pid, tid = CurrentTid();
  bool any = false;
  {
    ArenaGuard guard(arena);
    for (Slot& s : arena->slots) {
      if (s.kind == ObjectKind::Mutex && s.ownerPid == pid && s.ownerTid == tid) {
        s.ownerPid = s.ownerTid = 0;
        s.ownerStart = 0;
        s.count = 0;
        s.abandoned = 1;
        any = true;
      }
    }
  }
  ownedMutexes = 0;
  // Signalled after the guard is released, so that woken waiters do not run straight into a held
  // lock.
  if (any) SignalArena(arena);
}

}  // namespace platform

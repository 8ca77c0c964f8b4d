// Mapping and locking the machine's window table; see window_table.h.
#include "user32/window_table.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "kernel32/machine.h"

namespace platform::user {
namespace {

// Maps the window table of the current machine, prepares it once, and supplies the lock and
// lookups that work on it. CurrentTable uses an anonymous mapping when the machine tag is empty
// and otherwise a named segment, cached by tag. The process that creates a segment fills in the
// mutex and counters and then publishes the magic value; others wait for that value before they
// use the lock. The lookups expect a held TableLock, because they free entries of dead processes
// as they meet them.
constexpr uint32_t kMagic = 0x55534552;  // set when the creator has initialised the table

static_assert(sizeof(pthread_mutex_t) <= sizeof(Table::lock), "lock storage");

std::mutex tablesLock;                              // guards tables and privateTable
std::map<std::string, Table*>* tables = nullptr;    // by machine tag; never unmapped
Table* privateTable = nullptr;

pthread_mutex_t* LockOf(Table* table) { return reinterpret_cast<pthread_mutex_t*>(table->lock); }

void Initialise(Table* table) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(LockOf(table), &attr);
  pthread_mutexattr_destroy(&attr);
  table->generation = 1;
  table->nextZ = 1;
  table->nextOrder = 1;
  table->nextSeq = 1;
  // This store must stay last: its release order pairs with the acquire loads in MapMachineTable,
  // so whoever sees the magic also sees the finished mutex and counters.
  table->magic.store(kMagic, std::memory_order_release);
}

Table* MapMachineTable(const std::string& tag) {
  bool creator = false;
  void* p = MapMachineShared("/" + tag + ".windows", sizeof(Table), &creator);
  if (!p) return nullptr;
  auto* table = static_cast<Table*>(p);
  if (creator) {
    Initialise(table);
  } else {
    // Waits about two seconds at most (2000 sleeps of 1 ms), so a creator that died before
    // publishing gives a failure instead of a hang.
    for (int i = 0; i < 2000 && table->magic.load(std::memory_order_acquire) != kMagic; ++i) usleep(1000);
    if (table->magic.load(std::memory_order_acquire) != kMagic) return nullptr;
  }
  return table;
}

}  // namespace

Table* CurrentTable() {
  const std::string& tag = MachineTag();
  std::lock_guard<std::mutex> guard(tablesLock);
  if (tag.empty()) {
    if (!privateTable) {
      void* p = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
      if (p != MAP_FAILED) {
        privateTable = static_cast<Table*>(p);
        Initialise(privateTable);
      }
    }
    if (!privateTable) SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return privateTable;
  }
  if (!tables) tables = new std::map<std::string, Table*>;
  auto it = tables->find(tag);
  if (it != tables->end()) return it->second;
  // A failed mapping is not cached, so the next call tries again.
  Table* table = MapMachineTable(tag);
  if (!table) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  (*tables)[tag] = table;
  return table;
}

TableLock::TableLock(Table* table) : table_(table) {
  int rc = pthread_mutex_lock(LockOf(table_));
  // A holder died inside; every update is a few plain stores, so the state is taken as it is.
  if (rc == EOWNERDEAD) pthread_mutex_consistent(LockOf(table_));
}

TableLock::~TableLock() { pthread_mutex_unlock(LockOf(table_)); }

bool EntryAlive(Table* table, WindowEntry& entry) {
  (void)table;
  if (!entry.handle) return false;
  if (entry.pid == SelfProcess().pid) return true;
  ProcessId id{entry.pid, entry.start};
  if (ProcessAlive(id)) return true;
  entry.handle = 0;
  return false;
}

WindowEntry* FindWindowEntry(Table* table, uint32_t handle) {
  // The low half is the slot plus 0x20: 0x00050023 means slot 3. Comparing the whole handle then
  // rejects an old handle whose slot was reused under another generation.
  uint32_t low = handle & 0xFFFF;
  if (low < 0x20 || low - 0x20 >= kMaxWindows) return nullptr;
  WindowEntry& e = table->windows[low - 0x20];
  if (e.handle != handle) return nullptr;
  return EntryAlive(table, e) ? &e : nullptr;
}

QueueEntry* FindQueue(Table* table, int32_t tid) {
  for (QueueEntry& q : table->queues) {
    if (!q.used || q.tid != tid) continue;
    if (q.pid != SelfProcess().pid && !ProcessAlive(ProcessId{q.pid, q.start})) {
      // Frees the dead owner's slot and keeps looking, since a later slot may hold a live thread
      // with the same id.
      q.used = 0;
      continue;
    }
    return &q;
  }
  return nullptr;
}

}  // namespace platform::user

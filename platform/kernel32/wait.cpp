// WaitForSingleObject and WaitForMultipleObjects over every waitable kind; see waitable.h.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <memory>

#include "kernel32/machine.h"
#include "kernel32/named_objects.h"
#include "kernel32/waitable.h"

namespace platform {
namespace {

// How long a waiter sleeps before it checks again without a signal: a killed process or a
// dead mutex owner is noticed within this time.
constexpr int64_t kSliceMs = 20;

// The pseudo-handles of the calling process and thread end only with the caller.
class NeverSignaled : public Waitable {
 public:
  WaitState Check() override { return WaitState::NotSignaled; }
};

// Yields null for a kind that keeps its state outside the machine's object table; such an object
// then adds no arena to lock in WaitOnObjects.
Arena* ArenaOf(Waitable* object) {
  auto* slotObject = dynamic_cast<SlotObject*>(object);
  return slotObject ? slotObject->arena() : nullptr;
}

// Monotonic time, so a change of the system clock can neither cut a wait short nor prolong it.
int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Locks every arena the objects live in (normally one) in address order.
class ArenasGuard {
 public:
  // Keeps a pointer to the caller's array, not a copy, so the array must outlive the guard. It
  // must hold each arena once and be sorted: two threads that lock the same arenas in different
  // orders could block each other for good.
  ArenasGuard(Arena* const* arenas, size_t count) : arenas_(arenas), count_(count) {
    for (size_t i = 0; i < count_; ++i) LockArena(arenas_[i]);
  }
  ~ArenasGuard() {
    for (size_t i = count_; i-- > 0;) UnlockArena(arenas_[i]);
  }

 private:
  Arena* const* arenas_;
  size_t count_;
};

}  // namespace

DWORD WaitOnObjects(Waitable* const* objects, DWORD count, bool waitAll, DWORD realMs) {
  Arena* arenas[MAXIMUM_WAIT_OBJECTS + 1];
  size_t arenaCount = 0;
  for (DWORD i = 0; i < count; ++i) {
    Arena* a = ArenaOf(objects[i]);
    if (a && std::find(arenas, arenas + arenaCount, a) == arenas + arenaCount) arenas[arenaCount++] = a;
  }
  // The futex word to sleep on is that of the first arena found. When no object has an arena the
  // current machine's one serves, and if that is null too, the loop below locks nothing and uses
  // plain sleeps.
  Arena* wakeArena = arenaCount ? arenas[0] : CurrentArena();
  if (wakeArena && std::find(arenas, arenas + arenaCount, wakeArena) == arenas + arenaCount)
    arenas[arenaCount++] = wakeArena;
  std::sort(arenas, arenas + arenaCount);
  // With objects of two machines (a test that moved on) no single word announces every signal.
  int64_t slice = arenaCount > 1 ? 2 : kSliceMs;

  // A realMs of 0 makes the deadline the present moment, so the objects get one check and the wait
  // returns.
  int64_t deadline = realMs == INFINITE ? INT64_MAX : NowMs() + realMs;
  {
    ArenasGuard guard(arenas, arenaCount);
    for (DWORD i = 0; i < count; ++i) objects[i]->BeginWait();
  }
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    // Read before the checks: if a state changes after them, SignalWaiters has moved the sequence
    // past `seen`, and FUTEX_WAIT returns at once instead of sleeping through the signal.
    uint32_t seen = wakeArena ? wakeArena->sequence.load(std::memory_order_acquire) : 0;
    bool done = false;
    {
      ArenasGuard guard(arenas, arenaCount);
      if (waitAll) {
        bool all = true;
        DWORD abandonedAt = count;
        for (DWORD i = 0; i < count && all; ++i) {
          WaitState s = objects[i]->Check();
          all = s != WaitState::NotSignaled;
          // Remembers the first abandoned index. If all of three objects are ready and numbers 1
          // and 2 are abandoned, the result is WAIT_ABANDONED_0 + 1.
          if (s == WaitState::Abandoned && abandonedAt == count) abandonedAt = i;
        }
        if (all) {
          // Nothing is acquired until every Check() has passed, so a wait-all that has to go on
          // sleeping holds none of its objects.
          for (DWORD i = 0; i < count; ++i) objects[i]->Acquire();
          result = abandonedAt < count ? WAIT_ABANDONED_0 + abandonedAt : WAIT_OBJECT_0;
          done = true;
        }
      } else {
        for (DWORD i = 0; i < count; ++i) {
          WaitState s = objects[i]->Check();
          if (s == WaitState::NotSignaled) continue;
          objects[i]->Acquire();
          result = (s == WaitState::Abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
          done = true;
          break;
        }
      }
      // Tested after the checks, so an object that becomes ready right at the deadline still wins
      // over the timeout. Both exits pass through EndWait(), which balances the BeginWait() calls
      // above.
      if (done || NowMs() >= deadline) {
        for (DWORD i = 0; i < count; ++i) objects[i]->EndWait();
        return done ? result : WAIT_TIMEOUT;
      }
    }
    int64_t left = std::min(deadline - NowMs(), slice);
    if (left <= 0) continue;
    timespec ts{static_cast<time_t>(left / 1000), static_cast<long>((left % 1000) * 1000000)};
    if (wakeArena) {
      // Not a private futex, because other processes wake this word. The result is ignored: a
      // wake, a timeout, an interruption and a changed value all lead to another check. A `left`
      // of 20 gives a relative timeout of 20000000 ns.
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wakeArena->sequence), FUTEX_WAIT, seen, &ts,
              nullptr, 0);
    } else {
      nanosleep(&ts, nullptr);
    }
  }
}

}  // namespace platform

namespace {

std::shared_ptr<platform::Waitable> WaitableOf(HANDLE handle) {
  if (handle == reinterpret_cast<HANDLE>(-1) || handle == reinterpret_cast<HANDLE>(-2)) {
    // Allocated once and never freed, so it outlasts static destruction at process exit.
    static auto* never = new std::shared_ptr<platform::Waitable>(std::make_shared<platform::NeverSignaled>());
    return *never;
  }
  return platform::LookupHandleAs<platform::Waitable>(handle);
}

}  // namespace

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep the objects alive through the wait, even if another thread closes a
  // handle meanwhile; `objects` holds bare pointers into them.
  std::shared_ptr<platform::Waitable> held[MAXIMUM_WAIT_OBJECTS];
  platform::Waitable* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < nCount; ++i) {
    held[i] = WaitableOf(lpHandles[i]);
    if (!held[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects[i] = held[i].get();
    // Windows refuses one object twice in a wait-all: it could not be taken twice at once.
    if (bWaitAll)
      for (DWORD j = 0; j < i; ++j)
        if (objects[j] == objects[i]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
  }
  return platform::WaitOnObjects(objects, nCount, bWaitAll != FALSE,
                                 platform::MachineToRealMs(dwMilliseconds));
}

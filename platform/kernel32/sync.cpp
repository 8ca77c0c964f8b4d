// Critical sections, events, mutexes, semaphores and interlocked operations. Events, mutexes and
// semaphores keep their state in the machine's object table (named_objects.h) whether named or
// not, so that every wait treats them alike and a wait-all takes them at once.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <windows.h>

#include <climits>
#include <memory>
#include <new>

#include "kernel32/faults.h"
#include "kernel32/named_objects.h"
#include "kernel32/text.h"

namespace platform {
namespace {

// Waiting works in two steps: Check tells whether a wait could succeed, and Acquire applies what a
// successful wait costs. Neither takes an ArenaGuard, while SetEvent, ResetEvent and PulseEvent
// change the same fields under one, so the caller has to keep the slot unchanged between the two
// steps.
class EventObject : public SlotObject {
 public:
  using SlotObject::SlotObject;
  WaitState Check() override { return slot().signaled ? WaitState::Signaled : WaitState::NotSignaled; }
  void Acquire() override {
    Slot& s = slot();
    // One successful wait uses up an auto-reset event. A manual-reset event stays signaled unless
    // a pulse is counting down: from pulseRemaining 3, two acquires leave 2 and 1, and the third
    // reaches 0 and turns the event off.
    if (!s.manualReset) {
      s.signaled = 0;
    } else if (s.pulseRemaining > 0 && --s.pulseRemaining == 0) {
      s.signaled = 0;
    }
  }
};

bool OwnedByCaller(const Slot& s) {
  return s.ownerPid == SelfProcess().pid && s.ownerTid == CurrentTid();
}

// ownerPid 0 means free; otherwise ownerPid, ownerStart and ownerTid name the holder, and count is
// how many times it has taken the mutex. abandoned outlasts the owner fields, so that the next
// taker learns of the loss, and that taker's first Acquire clears it.
class MutexObject : public SlotObject {
 public:
  using SlotObject::SlotObject;
  WaitState Check() override {
    Slot& s = slot();
    // A holder in the caller's own process needs no liveness test, as that process is plainly
    // running. Check writes here as well as reads: clearing the dead owner is what makes the mutex
    // free for the test below.
    if (s.ownerPid != 0 && !OwnedByCaller(s) && s.ownerPid != SelfProcess().pid &&
        !ProcessAlive({s.ownerPid, s.ownerStart})) {
      // The owning process ended without releasing it.
      s.ownerPid = s.ownerTid = 0;
      s.ownerStart = 0;
      s.count = 0;
      s.abandoned = 1;
    }
    if (s.ownerPid == 0) return s.abandoned ? WaitState::Abandoned : WaitState::Signaled;
    return OwnedByCaller(s) ? WaitState::Signaled : WaitState::NotSignaled;
  }
  void Acquire() override {
    Slot& s = slot();
    // A repeated take only deepens count and must be matched by its own ReleaseMutex: after two
    // takes, the first release leaves 1 and the mutex stays held. NoteMutexOwned is skipped, since
    // ReleaseMutex calls it with -1 once per mutex, not once per take.
    if (OwnedByCaller(s)) {
      s.count++;
      return;
    }
    s.ownerPid = SelfProcess().pid;
    s.ownerStart = SelfProcess().start;
    s.ownerTid = CurrentTid();
    s.count = 1;
    s.abandoned = 0;
    NoteMutexOwned(1);
  }
};

class SemaphoreObject : public SlotObject {
 public:
  using SlotObject::SlotObject;
  WaitState Check() override { return slot().count > 0 ? WaitState::Signaled : WaitState::NotSignaled; }
  // Lowers count without a test, so it is valid only straight after Check returned Signaled;
  // otherwise count could drop below 0.
  void Acquire() override { slot().count--; }
};

// a and b are manual-reset and signaled for an event, and initial and maximum count for a
// semaphore; a mutex reads only a, as the wish for initial ownership. Each Create function must
// fill them in the order its Init function reads them.
struct NewState {
  int32_t a, b;
};

void InitEvent(Slot& s, const void* context) {
  auto* st = static_cast<const NewState*>(context);
  s.manualReset = st->a;
  s.signaled = st->b;
}

// Sets the same owner fields as MutexObject::Acquire but leaves out NoteMutexOwned, which
// CreateMutexCommon calls once a handle exists.
void InitMutex(Slot& s, const void* context) {
  if (static_cast<const NewState*>(context)->a) {
    s.ownerPid = SelfProcess().pid;
    s.ownerStart = SelfProcess().start;
    s.ownerTid = CurrentTid();
    s.count = 1;
  }
}

void InitSemaphore(Slot& s, const void* context) {
  auto* st = static_cast<const NewState*>(context);
  s.count = st->a;
  s.maximum = st->b;
}

// Creates or opens a slot object of kind T; sets last error to ERROR_ALREADY_EXISTS for an
// existing named object and to 0 for a new one.
template <class T>
HANDLE MakeHandle(ObjectKind kind, const std::string* name, bool openOnly, SlotInit init,
                  const NewState& state, bool* created = nullptr) {
  std::string normalized;
  if (name && !NormalizeObjectName(*name, &normalized)) return nullptr;
  Arena* arena = CurrentArena();
  if (!arena) return nullptr;
  bool existed = false;
  int index = CreateOrOpenSlot(arena, kind, normalized, openOnly, init, &state, &existed);
  if (index < 0) return nullptr;
  std::shared_ptr<T> object(new (std::nothrow) T(arena, index));
  if (!object) {
    // No object exists yet to own the slot, so it has to be given back by hand.
    ReleaseSlot(arena, index);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE h = InsertHandle(object);
  if (!h) return nullptr;
  if (created) *created = !existed;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

std::string NameA(LPCSTR s) { return AnsiToUtf8(s); }
std::string NameW(LPCWSTR s) { return WideToUtf8(s); }

HANDLE CreateEventCommon(BOOL manual, BOOL initial, const std::string* name) {
  return MakeHandle<EventObject>(ObjectKind::Event, name, false, InitEvent,
                                 {manual ? 1 : 0, initial ? 1 : 0});
}

HANDLE CreateMutexCommon(BOOL initialOwner, const std::string* name) {
  bool created = false;
  HANDLE h = MakeHandle<MutexObject>(ObjectKind::Mutex, name, false, InitMutex,
                                     {initialOwner ? 1 : 0, 0}, &created);
  // An existing named mutex ignores bInitialOwner.
  if (h && created && initialOwner) NoteMutexOwned(1);
  return h;
}

HANDLE CreateSemaphoreCommon(LONG initial, LONG maximum, const std::string* name) {
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return MakeHandle<SemaphoreObject>(ObjectKind::Semaphore, name, false, InitSemaphore,
                                     {initial, maximum});
}

template <class T>
HANDLE OpenCommon(ObjectKind kind, const std::string* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return MakeHandle<T>(kind, name, true, nullptr, {0, 0});
}

template <class T>
std::shared_ptr<T> Lookup(HANDLE h) {
  auto object = LookupHandleAs<T>(h);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Nullable name pointer for the A and W entry points.
struct OptionalName {
  std::string text;
  // Points into this object's own text, so it is valid only while the object lives, and a copy
  // would still point at the original. An empty string gives a non-null pointer; only a null
  // argument gives null.
  const std::string* get;
  explicit OptionalName(LPCSTR s) : text(s ? NameA(s) : std::string()), get(s ? &text : nullptr) {}
  explicit OptionalName(LPCWSTR s) : text(s ? NameW(s) : std::string()), get(s ? &text : nullptr) {}
};

}  // namespace
}  // namespace platform

#if __has_include("kernel32/io_object.h")
#include "kernel32/io_object.h"

namespace {

// Finished overlapped requests signal their event through this.
void SignalOverlappedEvent(HANDLE event) { SetEvent(event); }
// The comma expression stores the hook and yields true, so initializing this constant installs the
// hook without an explicit call.
[[maybe_unused]] const bool overlappedHookInstalled = (platform::SignalEventHook = SignalOverlappedEvent, true);

}  // namespace
#endif

using platform::OptionalName;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  OptionalName name(lpName);
  return platform::CreateEventCommon(bManualReset, bInitialState, name.get);
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  OptionalName name(lpName);
  return platform::CreateEventCommon(bManualReset, bInitialState, name.get);
}

HANDLE WINAPI OpenEventA(DWORD, BOOL, LPCSTR lpName) {
  OptionalName name(lpName);
  return platform::OpenCommon<platform::EventObject>(platform::ObjectKind::Event, name.get);
}

HANDLE WINAPI OpenEventW(DWORD, BOOL, LPCWSTR lpName) {
  OptionalName name(lpName);
  return platform::OpenCommon<platform::EventObject>(platform::ObjectKind::Event, name.get);
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
  auto event = platform::Lookup<platform::EventObject>(hEvent);
  if (!event) return FALSE;
  {
    platform::ArenaGuard guard(event->arena());
    event->slot().signaled = 1;
    // Ends a pulse still counting down; otherwise its last waiter would turn off an event that has
    // since been set to stay.
    event->slot().pulseRemaining = 0;
  }
  platform::SignalArena(event->arena());
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
  auto event = platform::Lookup<platform::EventObject>(hEvent);
  if (!event) return FALSE;
  platform::ArenaGuard guard(event->arena());
  event->slot().signaled = 0;
  event->slot().pulseRemaining = 0;
  return TRUE;
}

BOOL WINAPI PulseEvent(HANDLE hEvent) {
  auto event = platform::Lookup<platform::EventObject>(hEvent);
  if (!event) return FALSE;
  bool wake = false;
  {
    platform::ArenaGuard guard(event->arena());
    platform::Slot& s = event->slot();
    // With no waiters the pulse is lost and the event ends unsignaled, even if it was set before.
    if (s.waiters > 0) {
      // The released waiters reset it: one for auto-reset, each current waiter for manual-reset.
      s.signaled = 1;
      s.pulseRemaining = s.manualReset ? s.waiters : 0;
      wake = true;
    } else {
      s.signaled = 0;
    }
  }
  if (wake) platform::SignalArena(event->arena());
  return TRUE;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  OptionalName name(lpName);
  return platform::CreateMutexCommon(bInitialOwner, name.get);
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  OptionalName name(lpName);
  return platform::CreateMutexCommon(bInitialOwner, name.get);
}

HANDLE WINAPI OpenMutexA(DWORD, BOOL, LPCSTR lpName) {
  OptionalName name(lpName);
  return platform::OpenCommon<platform::MutexObject>(platform::ObjectKind::Mutex, name.get);
}

HANDLE WINAPI OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
  OptionalName name(lpName);
  return platform::OpenCommon<platform::MutexObject>(platform::ObjectKind::Mutex, name.get);
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  auto mutex = platform::Lookup<platform::MutexObject>(hMutex);
  if (!mutex) return FALSE;
  bool freed = false;
  {
    platform::ArenaGuard guard(mutex->arena());
    platform::Slot& s = mutex->slot();
    if (!platform::OwnedByCaller(s)) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    if (--s.count <= 0) {
      s.count = 0;
      s.ownerPid = s.ownerTid = 0;
      s.ownerStart = 0;
      freed = true;
    }
  }
  if (freed) {
    platform::NoteMutexOwned(-1);
    platform::SignalArena(mutex->arena());
  }
  return TRUE;
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName) {
  OptionalName name(lpName);
  return platform::CreateSemaphoreCommon(lInitialCount, lMaximumCount, name.get);
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
  OptionalName name(lpName);
  return platform::CreateSemaphoreCommon(lInitialCount, lMaximumCount, name.get);
}

HANDLE WINAPI OpenSemaphoreA(DWORD, BOOL, LPCSTR lpName) {
  OptionalName name(lpName);
  return platform::OpenCommon<platform::SemaphoreObject>(platform::ObjectKind::Semaphore, name.get);
}

HANDLE WINAPI OpenSemaphoreW(DWORD, BOOL, LPCWSTR lpName) {
  OptionalName name(lpName);
  return platform::OpenCommon<platform::SemaphoreObject>(platform::ObjectKind::Semaphore, name.get);
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  auto semaphore = platform::Lookup<platform::SemaphoreObject>(hSemaphore);
  if (!semaphore) return FALSE;
  if (lReleaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    platform::ArenaGuard guard(semaphore->arena());
    platform::Slot& s = semaphore->slot();
    // The sum is taken in 64 bits because it can pass the LONG range: count 1 plus a release of
    // 2147483647 gives 2147483648, which is refused, where 32 bits would overflow. A refused
    // release changes neither count nor the caller's previous-count variable.
    if (static_cast<int64_t>(s.count) + lReleaseCount > s.maximum) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (lpPreviousCount) *lpPreviousCount = s.count;
    s.count += lReleaseCount;
  }
  platform::SignalArena(semaphore->arena());
  return TRUE;
}

// Critical sections: a futex lock word in LockCount (0 free, 1 held, 2 held with waiters).

namespace {

HANDLE TidHandle() {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(platform::CurrentTid()));
}

long Futex(LONG* word, int op, int value) {
  return syscall(SYS_futex, reinterpret_cast<int*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr,
                 nullptr, 0);
}

// Takes the lock only if the word is 0. Acquire order pairs with the release exchange in
// LeaveCriticalSection, so the new holder sees what the last one wrote.
bool TryLockWord(LPCRITICAL_SECTION cs) {
  LONG expected = 0;
  return __atomic_compare_exchange_n(&cs->LockCount, &expected, 1, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED);
}

}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  cs->DebugInfo = nullptr;
  cs->LockCount = 0;
  cs->RecursionCount = 0;
  cs->OwningThread = nullptr;
  cs->LockSemaphore = nullptr;
  cs->SpinCount = 0;
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD dwSpinCount) {
  // Windows can fail here when it cannot make the section's event; tests provoke that.
  if (platform::faults::ShouldFail("critsec")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  InitializeCriticalSection(cs);
  cs->SpinCount = dwSpinCount;
  return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
  HANDLE me = TidHandle();
  // The relaxed read is enough: a thread stores only its own id here, so a stale value left by
  // another thread cannot match.
  if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) == me) {
    cs->RecursionCount++;
    return;
  }
  if (!TryLockWord(cs)) {
    // Storing 2 announces a waiter, and getting 0 back means the lock was free and is now held. If
    // A holds with 1, B swaps in 2, reads 1 and sleeps; A's leave reads 2 and wakes B, which swaps
    // in 2 again and reads 0. The word stays 2 as others may still sleep, at the cost of perhaps
    // one needless wake.
    LONG c = __atomic_exchange_n(&cs->LockCount, 2, __ATOMIC_ACQUIRE);
    while (c != 0) {
      // Sleeps only if the word is still 2, so a leave between the exchange and this call is not
      // missed; the loop also covers early returns.
      Futex(&cs->LockCount, FUTEX_WAIT, 2);
      c = __atomic_exchange_n(&cs->LockCount, 2, __ATOMIC_ACQUIRE);
    }
  }
  __atomic_store_n(&cs->OwningThread, me, __ATOMIC_RELAXED);
  cs->RecursionCount = 1;
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  HANDLE me = TidHandle();
  if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) == me) {
    cs->RecursionCount++;
    return TRUE;
  }
  if (!TryLockWord(cs)) return FALSE;
  __atomic_store_n(&cs->OwningThread, me, __ATOMIC_RELAXED);
  cs->RecursionCount = 1;
  return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  // Leaving a section the thread does not hold is a caller's bug; it must not free another
  // thread's lock.
  if (__atomic_load_n(&cs->OwningThread, __ATOMIC_RELAXED) != TidHandle()) return;
  if (--cs->RecursionCount > 0) return;
  // The owner must be cleared before the word is released; afterwards, this store could erase the
  // id of the thread that took the lock next.
  __atomic_store_n(&cs->OwningThread, nullptr, __ATOMIC_RELAXED);
  if (__atomic_exchange_n(&cs->LockCount, 0, __ATOMIC_RELEASE) == 2) Futex(&cs->LockCount, FUTEX_WAKE, 1);
}

// No kernel object backs the lock, so deleting only resets the fields; no thread may hold or wait
// for the section at that point.
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) { InitializeCriticalSection(cs); }

LONG WINAPI InterlockedIncrement(LONG volatile* Addend) {
  return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedDecrement(LONG volatile* Addend) {
  return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comperand) {
  // On a mismatch the builtin writes the current value into Comperand, and on a match the two are
  // equal, so Comperand is the old value either way: with 5 stored and 3 expected, 5 stays and is
  // returned.
  __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return Comperand;
}

// Returns the value before the addition, unlike InterlockedIncrement: 5 plus 3 stores 8 and
// returns 5.
LONG WINAPI InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
  return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}

PVOID WINAPI InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) {
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

PVOID WINAPI InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange,
                                               PVOID Comperand) {
  __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return Comperand;
}

// Threads (pthreads whose end is recorded in the machine's object table, so that thread handles
// are waited on like any other object) and thread-local storage.
#include <pthread.h>

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "kernel32/named_objects.h"

namespace platform {
namespace {

// Shared by the creator, the thread itself and callers that hold a handle. `changed` serves two
// waits: the creator's for `tid`, and the new thread's for a suspend count of 0.
struct ThreadControl {
  std::mutex lock;  // guards the fields below
  std::condition_variable changed;
  // 0 until the thread has started and published its id.
  int32_t tid = 0;
  DWORD suspendCount = 0;
  // Set once, when the thread passes the suspend gate; from then on SuspendThread refuses.
  bool running = false;
  int priority = THREAD_PRIORITY_NORMAL;
};

// The end and the exit code are kept in the arena slot, where waits look; `control` is ordinary
// memory of this process.
class ThreadObject : public SlotObject {
 public:
  ThreadObject(Arena* arena, int index) : SlotObject(arena, index) {}
  WaitState Check() override { return slot().signaled ? WaitState::Signaled : WaitState::NotSignaled; }
  ThreadControl control;
};

// Carries the arguments to the new thread. Once pthread_create succeeds it belongs to Trampoline.
// Its shared pointer keeps the object alive even if the creator closes the handle at once.
struct ThreadStart {
  std::shared_ptr<ThreadObject> thread;
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
};

// Not an owner: Trampoline holds the reference for as long as the thread runs. Stays null in
// threads that CreateThread did not start.
thread_local ThreadObject* currentThread = nullptr;
// Tells an ExitThread(0) from a plain return, whose result is used instead.
thread_local bool exitCodeSet = false;
thread_local DWORD exitCode = 0;
thread_local int ownPriority = THREAD_PRIORITY_NORMAL;

// Records the thread's end also when it leaves through ExitThread (pthread_exit unwinds).
struct ThreadFinish {
  ThreadObject* thread;
  DWORD result = 0;
  // The order matters. Mutexes are abandoned before the thread shows as ended, the exit code is
  // written before the flag under the same guard, and waiters are woken once the guard is released
  // and the new state can be read.
  ~ThreadFinish() {
    AbandonMutexesOfThread();
    {
      ArenaGuard guard(thread->arena());
      thread->slot().exitCode = exitCodeSet ? exitCode : result;
      thread->slot().signaled = 1;
    }
    SignalArena(thread->arena());
  }
};

void* Trampoline(void* p) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(p));
  std::shared_ptr<ThreadObject> thread = start->thread;
  {
    std::unique_lock<std::mutex> guard(thread->control.lock);
    thread->control.tid = CurrentTid();
    thread->control.changed.notify_all();
    // With no suspension the predicate holds at once and the lock is not given up, so a creator
    // that sees `tid` also sees `running`. A suspended thread publishes its id first and then
    // sleeps here.
    thread->control.changed.wait(guard, [&] { return thread->control.suspendCount == 0; });
    thread->control.running = true;
  }
  currentThread = thread.get();
  // Declared after `thread`, so it is destroyed first and its raw pointer is still valid in the
  // destructor.
  ThreadFinish finish{thread.get()};
  finish.result = start->routine(start->parameter);
  return nullptr;
}

std::shared_ptr<ThreadObject> LookupThread(HANDLE h) {
  auto thread = LookupHandleAs<ThreadObject>(h);
  if (!thread) SetLastError(ERROR_INVALID_HANDLE);
  return thread;
}

// Sets no last error for a foreign or invalid handle, unlike LookupThread.
bool IsCurrentThreadHandle(HANDLE h) {
  if (h == GetCurrentThread()) return true;
  auto thread = LookupHandleAs<ThreadObject>(h);
  return thread && thread.get() == currentThread;
}

bool ValidPriority(int p) {
  return (p >= THREAD_PRIORITY_LOWEST && p <= THREAD_PRIORITY_HIGHEST) ||
         p == THREAD_PRIORITY_TIME_CRITICAL || p == THREAD_PRIORITY_IDLE;
}

// TLS: a new index must read NULL in every thread, also one that used an earlier index of the
// same number, so each value remembers the generation of the index it was stored under.
constexpr DWORD kTlsSlots = 1088;
// Values need no lock, since they are thread-local.
std::mutex tlsLock;  // guards tlsUsed and tlsGeneration
bool tlsUsed[kTlsSlots];
uint32_t tlsGeneration[kTlsSlots];

// Starts zeroed. Generation 0 does not match a new index, because TlsAlloc raises the generation
// to 1 before it first hands the index out.
struct TlsValues {
  uint32_t generation[kTlsSlots];
  LPVOID value[kTlsSlots];
};
thread_local std::unique_ptr<TlsValues> tlsValues;

}  // namespace
}  // namespace platform

using platform::ThreadObject;

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  platform::Arena* arena = platform::CurrentArena();
  if (!arena) return nullptr;
  bool existed = false;
  int index = platform::CreateOrOpenSlot(arena, platform::ObjectKind::Thread, std::string(), false,
                                         nullptr, nullptr, &existed);
  if (index < 0) return nullptr;
  std::shared_ptr<ThreadObject> thread(new (std::nothrow) ThreadObject(arena, index));
  auto* start = new (std::nothrow) platform::ThreadStart{thread, lpStartAddress, lpParameter};
  if (!thread || !start) {
    // The slot is released by hand only when no ThreadObject was made for it.
    if (!thread) platform::ReleaseSlot(arena, index);
    delete start;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // No lock is needed, as the thread does not exist yet.
  if (dwCreationFlags & CREATE_SUSPENDED) thread->control.suspendCount = 1;
  // Done before the thread starts, so a failure here cannot leave a running thread without a
  // handle.
  HANDLE h = platform::InsertHandle(thread);
  if (!h) {
    delete start;
    return nullptr;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins the thread; its end is reported through the slot instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The size is a minimum: a small request (0x4000) keeps the host's default.
  size_t defaultSize = 0;
  pthread_attr_getstacksize(&attr, &defaultSize);
  if (dwStackSize > defaultSize) pthread_attr_setstacksize(&attr, dwStackSize);
  pthread_t id;
  int rc = pthread_create(&id, &attr, platform::Trampoline, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Trampoline never ran, so the start data still belongs to this function.
    delete start;
    platform::TakeHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::unique_lock<std::mutex> guard(thread->control.lock);
    // Also returns for a suspended thread, which publishes its id before it blocks. Afterwards
    // GetThreadId has an id to give.
    thread->control.changed.wait(guard, [&] { return thread->control.tid != 0; });
    if (lpThreadId) *lpThreadId = static_cast<DWORD>(thread->control.tid);
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
  if (hThread == GetCurrentThread()) return 0;
  // The handle may be that of a child process's main thread, which has no ThreadObject here, so
  // this is tried before the lookup can set an error.
  if (DWORD ofProcess = 0; platform::ResumeProcessMainThread(hThread, &ofProcess)) return ofProcess;
  auto thread = platform::LookupThread(hThread);
  if (!thread) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> guard(thread->control.lock);
  DWORD previous = thread->control.suspendCount;
  // Wakes the thread only on the step from 1 to 0. From 2 the call returns 2 and the thread stays
  // suspended; at 0 nothing changes.
  if (previous > 0 && --thread->control.suspendCount == 0) thread->control.changed.notify_all();
  return previous;
}

// Works only on a thread still held at its start, by raising the count it waits on. A thread
// already running its routine is refused.
DWORD WINAPI SuspendThread(HANDLE hThread) {
  auto thread = hThread == GetCurrentThread() ? nullptr : platform::LookupThread(hThread);
  if (!thread) {
    if (hThread == GetCurrentThread()) SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard<std::mutex> guard(thread->control.lock);
  if (thread->control.running) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
  }
  return thread->control.suspendCount++;
}

// The code goes into thread-local variables because pthread_exit carries none here. The unwinding
// then runs ThreadFinish, which records it.
void WINAPI ExitThread(DWORD dwExitCode) {
  platform::exitCodeSet = true;
  platform::exitCode = dwExitCode;
  pthread_exit(nullptr);
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hThread == GetCurrentThread()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto thread = platform::LookupThread(hThread);
  if (!thread) return FALSE;
  // ThreadFinish writes the code and the flag under this guard, so a set flag comes with its final
  // code.
  platform::ArenaGuard guard(thread->arena());
  *lpExitCode = thread->slot().signaled ? thread->slot().exitCode : STILL_ACTIVE;
  return TRUE;
}

// A constant that means whichever thread uses it, so functions compare against it before any
// lookup.
HANDLE WINAPI GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

DWORD WINAPI GetCurrentThreadId(void) { return static_cast<DWORD>(platform::CurrentTid()); }

DWORD WINAPI GetThreadId(HANDLE Thread) {
  if (Thread == GetCurrentThread()) return GetCurrentThreadId();
  auto thread = platform::LookupThread(Thread);
  if (!thread) return 0;
  std::lock_guard<std::mutex> guard(thread->control.lock);
  return static_cast<DWORD>(thread->control.tid);
}

// The priority is only recorded for GetThreadPriority; the host's scheduling is not touched.
BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
  if (!platform::ValidPriority(nPriority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A thread may name itself by a real handle, and its pseudo-handle must then report the same
  // priority.
  if (platform::IsCurrentThreadHandle(hThread)) platform::ownPriority = nPriority;
  if (hThread == GetCurrentThread()) return TRUE;
  auto thread = platform::LookupThread(hThread);
  if (!thread) return FALSE;
  std::lock_guard<std::mutex> guard(thread->control.lock);
  thread->control.priority = nPriority;
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
  if (hThread == GetCurrentThread()) return platform::ownPriority;
  auto thread = platform::LookupThread(hThread);
  if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> guard(thread->control.lock);
  return thread->control.priority;
}

// Hands out the lowest free index, so a freed one is soon used again. Raising its generation makes
// values stored under the earlier use read as NULL in every thread.
DWORD WINAPI TlsAlloc(void) {
  std::lock_guard<std::mutex> guard(platform::tlsLock);
  for (DWORD i = 0; i < platform::kTlsSlots; ++i) {
    if (!platform::tlsUsed[i]) {
      platform::tlsUsed[i] = true;
      platform::tlsGeneration[i]++;
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

namespace {

bool TlsIndexInUse(DWORD index, uint32_t* generation) {
  if (index >= platform::kTlsSlots) return false;
  std::lock_guard<std::mutex> guard(platform::tlsLock);
  *generation = platform::tlsGeneration[index];
  return platform::tlsUsed[index];
}

}  // namespace

LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex) {
  uint32_t generation;
  if (!TlsIndexInUse(dwTlsIndex, &generation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Callers tell a stored NULL from a failure by the last error.
  SetLastError(ERROR_SUCCESS);
  auto& values = platform::tlsValues;
  // A value stored under generation 1 is ignored once the index has been freed and handed out
  // again as generation 2.
  if (!values || values->generation[dwTlsIndex] != generation) return nullptr;
  return values->value[dwTlsIndex];
}

BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
  uint32_t generation;
  if (!TlsIndexInUse(dwTlsIndex, &generation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& values = platform::tlsValues;
  if (!values) {
    // Allocated on a thread's first store, so threads that never set a value pay nothing for the
    // table.
    values.reset(new (std::nothrow) platform::TlsValues{});
    if (!values) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  }
  values->generation[dwTlsIndex] = generation;
  values->value[dwTlsIndex] = lpTlsValue;
  return TRUE;
}

// Cannot reach the values of other threads and leaves them in place; the next TlsAlloc of the
// index makes them stale.
BOOL WINAPI TlsFree(DWORD dwTlsIndex) {
  std::lock_guard<std::mutex> guard(platform::tlsLock);
  if (dwTlsIndex >= platform::kTlsSlots || !platform::tlsUsed[dwTlsIndex]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::tlsUsed[dwTlsIndex] = false;
  return TRUE;
}

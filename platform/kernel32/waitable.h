// What a kind of handle needs to be waited on with WaitForSingleObject/WaitForMultipleObjects,
// and how to wake the waiters when its state changes.
//
// Every wait of the layer follows one protocol: the waiter reads the machine's signal sequence,
// takes the object lock of the machine, asks each object Check(), and when none (or, for a
// wait-all, not all) is signalled, sleeps on the sequence (a futex word in the machine's shared
// memory) for a bounded slice. Whoever changes an object's state so that a waiter could proceed
// calls SignalWaiters() afterwards, which bumps the sequence and wakes every waiter of the
// machine, in every process; they all re-check. Slices are short, so a state that changes
// without a signal (a process that was killed) is still seen promptly.
//
// A kind whose state lives in the machine's object table (events, mutexes, semaphores, threads)
// is checked under the object lock, so a wait-all takes all its objects at once. A kind that
// keeps its state elsewhere (a message queue, a device request) implements Check() against its
// own state; it is then polled like the others, and must call SignalWaiters() when it changes.
#pragma once

#include <windef.h>

#include "kernel32/handles.h"

#define PLATFORM_INTERNAL_WAIT __attribute__((visibility("default")))

namespace platform {

enum class WaitState { NotSignaled, Signaled, Abandoned };

class Waitable : public KernelObject {
 public:
  // Whether the object would satisfy a wait of the calling thread now. Called with the machine's
  // object lock held (ObjectLock below): do not wait, and take no lock that is held while
  // calling into the object table.
  virtual WaitState Check() = 0;
  // Takes the object for the calling thread after Check() said it is signalled (an auto-reset
  // event resets, a semaphore counts down, a mutex becomes owned). Same lock held.
  virtual void Acquire() {}
  // Brackets a wait on the object (for PulseEvent, which releases only the threads that wait).
  virtual void BeginWait() {}
  virtual void EndWait() {}
};

// Wakes every waiter of the machine (and of this process when it has no machine) so that they
// check their objects again.
PLATFORM_INTERNAL_WAIT void SignalWaiters();

// Waits as WaitForMultipleObjects does on objects already looked up; `count` at most 64.
// Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i or WAIT_TIMEOUT; `realMs` is host time
// (INFINITE for no limit).
PLATFORM_INTERNAL_WAIT DWORD WaitOnObjects(Waitable* const* objects, DWORD count, bool waitAll,
                                           DWORD realMs);

// The object lock of the current machine, for a kind that changes state it shares with Check().
class ObjectLock {
 public:
  PLATFORM_INTERNAL_WAIT ObjectLock();
  PLATFORM_INTERNAL_WAIT ~ObjectLock();
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

 private:
  void* arena_;
};

}  // namespace platform

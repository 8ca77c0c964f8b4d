/*
 * Checks the Win32 synchronization, thread, TLS and interlocked calls by return value and, where
 * it matters, by last error. Ownership and TLS belong to a thread, so the tests look at them from
 * a second thread through OnOtherThread. Tests across processes start `synchelper` with a command
 * and meet it through named events or its exit code, not by sleeping. Waits meant to time out use
 * zero or short limits; waits meant to succeed use long ones, so a slow host does not fail them
 * and a hang still ends.
 */
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel32/faults.h"
#include "kernel32/waitable.h"
#include "kernel32/tests/child_process.h"
#include "tools/machine_admin.h"

namespace {

using sync_testing::ChildTest;
using testing_support::WaitFor;

class SyncTest : public ChildTest {};

// Runs `body` on a thread of its own and waits for it.
template <class F>
void OnOtherThread(F body) {
  // The join lets `body` capture the caller's locals by reference. It also guarantees that the
  // thread has ended on return, which the abandoned-mutex test relies on.
  std::thread t(body);
  t.join();
}

TEST_F(SyncTest, CriticalSectionIsRecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // Two enters and one successful try by the same thread make three, so three leaves are needed
  // below.
  EXPECT_EQ(cs.RecursionCount, 3);
  // The try has to come from another thread, because the owner's own try would succeed and only
  // deepen the recursion.
  OnOtherThread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); });
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  // Two of the three leaves are done, so the count is 1 and the section is still held.
  OnOtherThread([&] { EXPECT_FALSE(TryEnterCriticalSection(&cs)); });
  LeaveCriticalSection(&cs);
  OnOtherThread([&] {
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    LeaveCriticalSection(&cs);
  });

  // Contended: no increment is lost.
  long counter = 0;
  // The counter is a plain long, so nothing but the critical section protects its increments.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&cs);
        // The second enter puts recursion under contention too: the first leave below must not let
        // another thread in.
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  for (auto& t : threads) t.join();
  // 4 threads times 20000 rounds.
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&cs);
  EXPECT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  DeleteCriticalSection(&cs);
  // One failure is armed: the next initialization fails with the memory error and the one after it
  // succeeds again.
  platform::faults::Arm("critsec", 1);
  EXPECT_FALSE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  DeleteCriticalSection(&cs);
}

TEST_F(SyncTest, MutexIsRecursiveForItsOwnerOnly) {
  // TRUE makes this thread the owner at once, with a recursion count of 1. The wait below raises
  // it to 2, so two releases succeed and the third fails.
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursion
  OnOtherThread([&] {
    EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // A thread that does not own the mutex cannot release it, even though it shares the handle.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  });
  EXPECT_TRUE(ReleaseMutex(m));
  // One release of two leaves the count at 1, so others are still shut out.
  OnOtherThread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT)); });
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  OnOtherThread([&] {
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // Released before the thread ends; otherwise the mutex would count as abandoned.
    EXPECT_TRUE(ReleaseMutex(m));
  });
  CloseHandle(m);
}

TEST_F(SyncTest, MutexOfAThreadThatEndedIsAbandoned) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  // The thread takes the mutex and ends without releasing it.
  OnOtherThread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); });
  // WAIT_ABANDONED still hands over ownership, which is why a release has to follow.
  EXPECT_EQ(WaitForSingleObject(m, 5000), static_cast<DWORD>(WAIT_ABANDONED));
  // Now owned normally.
  EXPECT_TRUE(ReleaseMutex(m));
  // The abandoned state is reported once: after a normal release the next wait gives the plain
  // result.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

TEST_F(SyncTest, NamedMutexOfAProcessThatDiedIsAbandoned) {
  // The holder ends by being killed, and by exiting while it still owns the mutex.
  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "exited");
    // Created here before the helper starts, so the event exists whichever process is quicker. The
    // helper is given the name without `Global\`, and both forms mean the same object.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Global\\ready");
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "go");
    PROCESS_INFORMATION pi{};
    // The helper gets the name of the `go` event only in the round where it is to exit by itself.
    ASSERT_TRUE(Start(std::string("synchelper holdmutex Global\\sync.mutex ready") + (killed ? "" : " go"), &pi));
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "Global\\sync.mutex");
    ASSERT_NE(m, nullptr);
    // Shows that the helper really owns the mutex before its end is brought about; without this
    // the abandoned result below could have another cause.
    EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    if (killed)
      ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
    else
      SetEvent(go);
    // The wait is on the mutex, not on the process, so the holder's death itself has to end it.
    EXPECT_EQ(WaitForSingleObject(m, 30000), static_cast<DWORD>(WAIT_ABANDONED));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(m);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Both events are manual-reset. If a handle stayed open, the second round would find `ready`
    // already set and go on before its helper owned the mutex.
    CloseHandle(ready);
    CloseHandle(go);
  }
}

// Three processes raise one shared counter under a named mutex. Each does 300 rounds, so a lost
// update shows as a total below 900.
TEST_F(SyncTest, NamedMutexExcludesAcrossProcesses) {
  HANDLE m = CreateMutexA(nullptr, FALSE, "Global\\counter.lock");
  HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "counter");
  ASSERT_NE(m, nullptr);
  ASSERT_NE(map, nullptr);
  // Volatile makes each read and write go to the shared mapping instead of a value kept in a
  // register.
  auto* counter = static_cast<volatile LONG*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0));
  PROCESS_INFORMATION a{}, b{};
  ASSERT_TRUE(Start("synchelper count Global\\counter.lock counter 300", &a));
  ASSERT_TRUE(Start("synchelper count Global\\counter.lock counter 300", &b));
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(WaitForSingleObject(m, 30000), WAIT_OBJECT_0);
    LONG value = *counter;
    // The yield between the read and the write widens the gap in which another process could
    // interfere, so a mutex that fails to exclude is likely to lose updates.
    std::this_thread::yield();
    *counter = value + 1;
    ReleaseMutex(m);
  }
  HANDLE children[] = {a.hProcess, b.hProcess};
  // Wait-all: the counter is read only after both children have ended.
  EXPECT_EQ(WaitForMultipleObjects(2, children, TRUE, 60000), WAIT_OBJECT_0);
  for (HANDLE h : children) {
    // Starts as a failure value, so a GetExitCodeProcess that writes nothing cannot pass for
    // success.
    DWORD code = 1;
    GetExitCodeProcess(h, &code);
    EXPECT_EQ(code, 0u);
  }
  EXPECT_EQ(*counter, 900);
  // UnmapViewOfFile takes a pointer to const, which a volatile pointer does not convert to, hence
  // the cast.
  UnmapViewOfFile(const_cast<LONG*>(counter));
  for (HANDLE h : {a.hThread, a.hProcess, b.hThread, b.hProcess, m, map}) CloseHandle(h);
}

TEST_F(SyncTest, EventCrossesProcesses) {
  // Set by another process, it releases a wait here.
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, "Global\\sync.event");
  ASSERT_NE(e, nullptr);
  // The helper has already ended when the wait starts, so the event must keep its set state
  // without the process that set it.
  EXPECT_EQ(Run("synchelper setevent Global\\sync.event"), 0u);
  EXPECT_EQ(WaitForSingleObject(e, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // auto-reset
  // Set here, it releases a wait there.
  PROCESS_INFORMATION pi{};
  // The child opens the event as `Local\` although it was made as `Global\`; the prefix does not
  // separate them.
  ASSERT_TRUE(Start("synchelper wait Local\\sync.event", &pi));
  // The wait above used up the signal, so the child cannot have finished its own wait yet.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // It does not matter whether the child is already waiting: the event stays set until a wait
  // takes it.
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  // The exit code this helper command is expected to give after a successful wait.
  EXPECT_EQ(code, 7u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(e);
}

TEST_F(SyncTest, NamesMeetInOneNamespace) {
  // A leftover error value, so that the ERROR_SUCCESS below shows that the create call itself
  // wrote it.
  SetLastError(1234);
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "Global\\shared");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Differs from the first call in prefix, character width, reset mode and initial state, yet it
  // must open the same object.
  HANDLE b = CreateEventW(nullptr, FALSE, TRUE, u"Local\\shared");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE c = OpenEventA(EVENT_ALL_ACCESS, FALSE, "shared");
  ASSERT_NE(c, nullptr);
  // One object: the second creator's arguments were ignored (manual reset, not set).
  EXPECT_EQ(WaitForSingleObject(c, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Set through one handle and seen through the two others. Both waits succeed because the object
  // kept the manual reset of its first creator.
  SetEvent(b);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);

  // Names are compared with regard to case.
  HANDLE upper = CreateEventA(nullptr, TRUE, FALSE, "SHARED");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // `shared` is set at this point, so an unset event shows that this is a separate object.
  EXPECT_EQ(WaitForSingleObject(upper, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // A name of another kind.
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, "shared"), nullptr);
  // Names are shared by the kinds of object: a name held by an event makes creating or opening
  // another kind fail instead of giving a second object.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "shared"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "shared"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "shared"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // The object lives while a handle is open.
  CloseHandle(a);
  // The handle `c` is now the last one, and it alone keeps the name alive for the open below.
  CloseHandle(b);
  HANDLE again = OpenEventA(EVENT_ALL_ACCESS, FALSE, "shared");
  EXPECT_NE(again, nullptr);
  CloseHandle(again);
  CloseHandle(c);
  // With the last handle closed the name is gone, and an open, unlike a create, does not bring it
  // back.
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "shared"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  CloseHandle(upper);

  // A name this long is refused with an error of its own; it is not cut short.
  std::string tooLong(300, 'x');
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, tooLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(SyncTest, AnotherProcessFindsTheNameTaken) {
  HANDLE m = CreateMutexA(nullptr, TRUE, "Global\\single.instance");
  ASSERT_NE(m, nullptr);
  // Cleared before each run, so that a result left by an earlier helper cannot be taken for the
  // new one.
  ClearResult();
  EXPECT_EQ(Run("synchelper createmutex Global\\single.instance"), 0u);
  // The helper exits with 0 here: creating a mutex that exists is a success, and only the last
  // error, passed back as decimal text, tells the cases apart.
  EXPECT_EQ(Result(), std::to_string(ERROR_ALREADY_EXISTS));
  ClearResult();
  EXPECT_EQ(Run("synchelper createmutex Global\\other.instance"), 0u);
  EXPECT_EQ(Result(), "0");
  // The name of a process that ended is free again.
  HANDLE fresh = CreateMutexA(nullptr, FALSE, "Global\\other.instance");
  // The helper's handle was the only one, so its exit removed the object and this create makes a
  // new one.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(fresh);
  ReleaseMutex(m);
  CloseHandle(m);
}

TEST_F(SyncTest, ProcessesOfTwoMachinesNeverMeet) {
  // Kept open to the end of the test, so a failed open below comes from the separation and not
  // from the object having gone.
  HANDLE here = CreateEventA(nullptr, TRUE, TRUE, "Global\\machine.local");
  ASSERT_NE(here, nullptr);
  ClearResult();
  // A second machine: its helper cannot see this machine's objects.
  std::filesystem::path otherRoot = Root().string() + "-other";
  std::string error;
  ASSERT_TRUE(machine_admin::CreateMachine(otherRoot, platform::MachineSettings{}, &error)) << error;
  // Taken while the second machine is current, because the check for leftovers comes after that
  // machine is stopped. From its creation until UseMachine, this process works on the second
  // machine.
  std::string otherTag = platform::MachineTag();
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "Global\\machine.local"), nullptr);
  HANDLE there = CreateEventA(nullptr, TRUE, FALSE, "Global\\machine.local");
  // Success and not ERROR_ALREADY_EXISTS: the same name makes a new object on the second machine.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(there);
  machine_admin::StopMachine(otherRoot);
  std::error_code ec;
  std::filesystem::remove_all(otherRoot, ec);
  // Stopping the machine must have removed its shared memory objects as well, which do not lie
  // under the deleted root.
  EXPECT_TRUE(ShmObjectsOf(otherTag).empty());
  machine_admin::UseMachine(Root());
  // Back on the first machine the name resolves again, through the handle that stayed open.
  HANDLE back = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Global\\machine.local");
  EXPECT_NE(back, nullptr);
  CloseHandle(back);
  CloseHandle(here);
}

TEST_F(SyncTest, EventsResetAsMade) {
  // The second argument chooses manual reset and the third the initial state: `manual` starts
  // unset, `automatic` starts set.
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The initial set state serves exactly one wait; the next one times out.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // An auto-reset event releases one waiter per SetEvent.
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(automatic, 30000) == WAIT_OBJECT_0) released++;
    });
  SetEvent(automatic);
  // The next SetEvent has to wait for this release. Setting an auto-reset event that is still set
  // has no further effect, so two quick calls could release one waiter and leave another until its
  // time-out.
  EXPECT_TRUE(WaitFor([&] { return released == 1; }));
  SetEvent(automatic);
  EXPECT_TRUE(WaitFor([&] { return released == 2; }));
  SetEvent(automatic);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released, 3);

  // PulseEvent releases the thread that waits and leaves the event reset.
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_EQ(WaitForSingleObject(manual, 30000), WAIT_OBJECT_0);
    done = true;
  });
  // A pulse sent before the thread has begun to wait is lost, so it is repeated until the thread
  // reports that it got through.
  while (!done) {
    PulseEvent(manual);
    std::this_thread::yield();
  }
  waiter.join();
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(PulseEvent(manual));  // nobody waits: nothing stays set
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // A value that is not an open handle here.
  EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(0x7FF0)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST_F(SyncTest, SemaphoreCountsToItsMaximum) {
  // Starts at 1 with a maximum of 3. The wait brings it to 0, a release of 2 to 2, and a release
  // of 1 to 3, each release reporting the count before it.
  HANDLE s = CreateSemaphoreA(nullptr, 1, 3, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  // 2 + 2 would pass the maximum of 3, so the release is refused as a whole and the count stays 2,
  // as the next release reports.
  EXPECT_FALSE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 2);
  // Three waits succeed without blocking, which confirms a count of 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(s);
  // An initial count above the maximum is refused.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 4, 3, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(SyncTest, WaitForMultipleObjectsAnyAndAll) {
  HANDLE e1 = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE e2 = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE both[] = {e1, e2};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(e2);
  // The result gives the index of the signalled handle, here 1 for `e2`, and the wait resets that
  // event.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 1000), WAIT_OBJECT_0 + 1);
  // Wait-all takes nothing until everything is signalled.
  SetEvent(e1);
  // `e2` was used up by the wait above, so only `e1` is set and the wait cannot finish.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(e1, 0), WAIT_OBJECT_0);  // e1 was left set
  SetEvent(e1);
  SetEvent(e2);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 1000), WAIT_OBJECT_0);
  // The successful wait-all reset both events together.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // Wait-all finishes when the last one is set by another thread; the mutex is then owned.
  HANDLE three[] = {e1, m, e2};
  SetEvent(e1);
  std::thread setter([&] { SetEvent(e2); });
  EXPECT_EQ(WaitForMultipleObjects(3, three, TRUE, 30000), WAIT_OBJECT_0);
  setter.join();
  // Asked from another thread, since this one owns the mutex and would get it again by recursion.
  OnOtherThread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT)); });
  EXPECT_TRUE(ReleaseMutex(m));

  // An event and a thread, as a program waits for its worker or a stop request.
  HANDLE worker = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 5; }, nullptr, 0, nullptr);
  HANDLE pair[] = {e1, worker};
  // `e1` was reset by the wait-all, so only the ended thread can finish this wait, at index 1.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 30000), WAIT_OBJECT_0 + 1);
  CloseHandle(worker);

  // 64 handles at most; bad handles fail.
  std::vector<HANDLE> many;
  for (int i = 0; i < 65; ++i) many.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  // Index 63 is the last one a wait of 64 handles can report.
  SetEvent(many[63]);
  EXPECT_EQ(WaitForMultipleObjects(64, many.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
  // One handle too many fails the whole call, even though a signalled handle is among them.
  EXPECT_EQ(WaitForMultipleObjects(65, many.data(), FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  for (HANDLE h : many) CloseHandle(h);
  HANDLE bad[] = {e1, reinterpret_cast<HANDLE>(0x7FF0)};
  EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Wait-all refuses the same handle twice. Wait-any accepts it, as the machine-time test shows.
  HANDLE twice[] = {e1, e1};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(e1);
  CloseHandle(e2);
  CloseHandle(m);
}

// A kind of handle made outside this component, as a message queue or a device request is.
class FlagObject : public platform::Waitable {
 public:
  // Only reports the state and leaves it alone; a wait-all may look at an object that it does not
  // take in the end.
  platform::WaitState Check() override {
    return raised ? platform::WaitState::Signaled : platform::WaitState::NotSignaled;
  }
  // Called when a wait takes the object. Lowering the flag makes it act like an auto-reset event.
  void Acquire() override { raised = false; }
  // Atomic, because one thread raises it while another may be checking it in a wait.
  std::atomic<bool> raised{false};
};

TEST_F(SyncTest, OtherKindsOfHandleAreWaitedOnAlike) {
  // The test keeps its own reference beside the handle's, so it can raise and read the flag
  // directly.
  auto flag = std::make_shared<FlagObject>();
  HANDLE h = platform::InsertHandle(flag);
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE pair[] = {e, h};
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  std::thread raiser([&] {
    // The flag goes up before the waiters are woken; the other way round, a waiter could look too
    // early and sleep on.
    flag->raised = true;
    platform::SignalWaiters();
  });
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 30000), WAIT_OBJECT_0 + 1);
  raiser.join();
  EXPECT_FALSE(flag->raised);  // taken by the wait
  SetEvent(e);
  flag->raised = true;
  // A zero time-out is enough because both are already signalled. The event and the foreign object
  // are taken in one wait-all.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(flag->raised);
  CloseHandle(h);
  CloseHandle(e);
}

TEST_F(SyncTest, TimeOutsAreMachineTime) {
  // Ten machine minutes pass in a tenth of a second at this scale; unscaled, the test would
  // run into its time-out.
  Configure([](platform::MachineSettings& s) { s.timeScale = 6000; });
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // 600000 ms divided by the scale of 6000 is 100 ms of real time.
  EXPECT_EQ(WaitForSingleObject(e, 600000), static_cast<DWORD>(WAIT_TIMEOUT));
  HANDLE pair[] = {e, e};
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 600000), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(e);
}

// Stores its own thread id for the creator, which shows both that it ran and under which id, then
// returns a value that the test reads back as the exit code.
DWORD WINAPI CountingThread(LPVOID p) {
  auto* flag = static_cast<std::atomic<DWORD>*>(p);
  *flag = GetCurrentThreadId();
  return 0x20000001;
}

TEST_F(SyncTest, SuspendedThreadRunsWhenResumed) {
  std::atomic<DWORD> ranAs{0};
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0x4000, CountingThread, &ranAs, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  // The id is known although the thread is suspended: CreateThread waits until the new thread has
  // published it.
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(t), id);
  // A short wait gives a thread that wrongly runs time to show itself before `ranAs` is checked.
  EXPECT_EQ(WaitForSingleObject(t, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(ranAs, 0u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // Suspend and resume return the count from before the call. It goes 1 to 2 here, back to 1 with
  // the first resume, and to 0 with the second, which lets the thread run.
  EXPECT_EQ(SuspendThread(t), 1u);
  EXPECT_EQ(ResumeThread(t), 2u);
  EXPECT_EQ(WaitForSingleObject(t, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(ranAs, id);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 0x20000001u);
  // The handle still works after the thread has ended, and a count of 0 is not lowered further.
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);
}

TEST_F(SyncTest, ThreadsEndWithTheirCode) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Lives on this function's stack. That holds because the test waits for the thread to end before
  // it returns.
  struct Args {
    HANDLE go;
  } args{go};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        // Keeps the thread running until `go` is set, so the checks in between meet a live thread.
        WaitForSingleObject(static_cast<Args*>(p)->go, INFINITE);
        // Ends the thread without returning, so the exit code has to come from this argument.
        ExitThread(0xFFFFFFFF);
      },
      &args, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_LOWEST);
  // Outside the accepted range from lowest to highest, and neither of the two extreme levels.
  EXPECT_FALSE(SetThreadPriority(t, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(SuspendThread(t), static_cast<DWORD>(-1));  // running threads are not stopped
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 0xFFFFFFFFu);
  CloseHandle(t);
  CloseHandle(go);
  // The pseudo-handle of the current thread leads to the same id as the direct call.
  EXPECT_EQ(GetCurrentThreadId(), GetThreadId(GetCurrentThread()));
}

TEST_F(SyncTest, TlsValuesBelongToTheirThread) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  int mine = 1, theirs = 2;
  // A new index reads as NULL with the last error cleared, which tells it from the NULL of an
  // invalid index below.
  EXPECT_EQ(TlsGetValue(index), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(TlsSetValue(index, &mine));
  OnOtherThread([&] {
    // The value set by the first thread is not visible here, and the one stored here must not
    // change the first thread's.
    EXPECT_EQ(TlsGetValue(index), nullptr);
    EXPECT_TRUE(TlsSetValue(index, &theirs));
    EXPECT_EQ(TlsGetValue(index), &theirs);
  });
  EXPECT_EQ(TlsGetValue(index), &mine);
  EXPECT_TRUE(TlsFree(index));
  // Freeing twice fails, and so does reading a freed index, even though this thread once stored a
  // value there.
  EXPECT_FALSE(TlsFree(index));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(TlsGetValue(index), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A new index of the same number starts empty.
  DWORD again = TlsAlloc();
  EXPECT_EQ(again, index);
  // This thread's old pointer was stored under the earlier use of the index and must not come
  // back.
  EXPECT_EQ(TlsGetValue(again), nullptr);
  TlsFree(again);
  // An index beyond the table is refused.
  EXPECT_FALSE(TlsSetValue(5000, &mine));
}

TEST_F(SyncTest, InterlockedOperations) {
  LONG v = 5;
  // Increment and decrement return the new value; exchange, compare-exchange and exchange-add
  // return the old one.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  // The new value comes before the comparand: 9 is compared with 8, so 1 is not stored.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);  // no match: unchanged
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 1);
  EXPECT_EQ(v, 11);
  int a = 0, b = 0;
  PVOID p = &a;
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
  // `p` holds the address of `b`, so comparing with the address of `a` changes nothing.
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &a), &b);
  EXPECT_EQ(p, &b);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), &b);
  EXPECT_EQ(p, &a);
}

TEST_F(SyncTest, StoppingTheMachineLeavesNothingInDevShm) {
  // Taken before the stop, because the leftovers are looked up by this tag afterwards.
  std::string tag = platform::MachineTag();
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, "Global\\left.open");
  HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, "left.open.map");
  ASSERT_NE(e, nullptr);
  ASSERT_NE(map, nullptr);
  // A child that is killed while it holds a mapping of its own.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "ready");
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, "done");
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start("synchelper mapserve child.map text ready done", &pi));
  ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
  // Makes sure there is something to clean up; otherwise the emptiness check after the stop would
  // prove nothing.
  EXPECT_GE(ShmObjectsOf(tag).size(), 3u);
  // Stopped with handles still open here and in the child, so the cleanup cannot depend on handles
  // being closed first.
  machine_admin::StopMachine(Root());
  // Stopping the machine also ends its processes, and a wait on the child's handle still reports
  // it.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(ShmObjectsOf(tag).empty());
  EXPECT_TRUE(std::filesystem::is_empty(Root() / "run" / "objects"));
  for (HANDLE h : {pi.hThread, pi.hProcess, e, map, ready, done}) CloseHandle(h);
}

}  // namespace

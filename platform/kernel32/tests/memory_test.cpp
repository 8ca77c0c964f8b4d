/*
 * Checks the heap functions, the Global and Local memory functions, and the fault points that make
 * chosen allocations fail. Heap tests run on private heaps or the process heap and compare
 * contents, sizes and last errors; handle tests follow a block through lock, resize, discard and
 * free. The later tests arm a fault point, call an allocator repeatedly and compare which calls
 * fail, first inside this process and then in a spawned child that reports over a pipe. Armed
 * points are state shared by all the tests, so the fixture clears them after each one.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header is not installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include "kernel32/faults.h"

extern char** environ;

namespace {

// Bytes the C allocator currently hands out, to see that a destroyed heap gave its blocks back.
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer replaces malloc, so the C library's own statistics would not count its blocks.
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  // uordblks covers blocks in use inside the arenas, hblkhd those mapped on their own. Large
  // blocks are usually mapped, so leaving out the second term would hide the 256 KiB blocks of
  // HeapDestroyFreesEveryBlock.
  return info.uordblks + info.hblkhd;
#endif
}

bool AllZero(const void* p, size_t n) {
  const BYTE* b = static_cast<const BYTE*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

class MemoryTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends the test body early, so a point left armed cannot make the next
  // test's allocations fail.
  void TearDown() override { platform::faults::DisarmAll(); }
};

TEST_F(MemoryTest, HeapAllocZeroesAndReportsSizes) {
  HANDLE heap = HeapCreate(0, 8192, 0);
  ASSERT_NE(heap, nullptr);
  // Size 0 must still give a non-null block whose HeapSize is 0. The last size is far above the
  // initial 8192 bytes, which a heap created with maximum 0 may outgrow.
  for (SIZE_T size : {SIZE_T(0), SIZE_T(1), SIZE_T(100), SIZE_T(8192), SIZE_T(1) << 20}) {
    SCOPED_TRACE(size);
    // Dirty memory first, so zeroing is seen even when the allocator reuses a block.
    void* dirty = HeapAlloc(heap, 0, size + 16);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xAB, size + 16);
    ASSERT_TRUE(HeapFree(heap, 0, dirty));
    void* p = HeapAlloc(heap, HEAP_ZERO_MEMORY, size);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllZero(p, size));
    EXPECT_EQ(HeapSize(heap, 0, p), size);
    EXPECT_TRUE(HeapFree(heap, 0, p));
  }
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST_F(MemoryTest, HeapReAllocKeepsDataAndZeroesTheGrownPart) {
  HANDLE heap = GetProcessHeap();
  char* p = static_cast<char*>(HeapAlloc(heap, 0, 4));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abcd", 4);
  // Growing from 4 to 4096 bytes must keep the first 4 and zero the other 4092. From here on only
  // q is valid, since the block may have moved.
  char* q = static_cast<char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 4096));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(std::string(q, 4), "abcd");
  EXPECT_TRUE(AllZero(q + 4, 4092));
  EXPECT_EQ(HeapSize(heap, 0, q), 4096u);
  // Growing in place only cannot be promised; the block stays as it was.
  SetLastError(0);
  // A failed reallocation returns null but frees nothing, so q keeps its 4096 bytes and is used
  // again below.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, q, 1 << 20), nullptr);
  EXPECT_EQ(HeapSize(heap, 0, q), 4096u);
  // Shrinking fits in place, so the same pointer comes back with its leading bytes intact.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, q, 16), q);
  EXPECT_EQ(std::string(q, 4), "abcd");
  EXPECT_TRUE(HeapFree(heap, 0, q));
}

TEST_F(MemoryTest, HeapDestroyFreesEveryBlock) {
  constexpr int kBlocks = 64;
  constexpr SIZE_T kSize = 256 * 1024;
  // Taken before HeapCreate, so that the heap's own bookkeeping is part of what must be given
  // back.
  size_t before = AllocatedBytes();
  HANDLE heap = HeapCreate(0, 8192, 0);
  ASSERT_NE(heap, nullptr);
  for (int i = 0; i < kBlocks; ++i) {
    void* p = HeapAlloc(heap, HEAP_ZERO_MEMORY, kSize);
    ASSERT_NE(p, nullptr);
    std::memset(p, i, kSize);
  }
  // 64 blocks of 256 KiB make 16 MiB, which must show up in the count; otherwise the check after
  // HeapDestroy would prove nothing.
  EXPECT_GE(AllocatedBytes(), before + kBlocks * kSize);
  ASSERT_TRUE(HeapDestroy(heap));
  // The slack is one block: small leftovers pass, but a single unfreed 256 KiB block already
  // reaches the limit.
  EXPECT_LT(AllocatedBytes(), before + kSize);
  // The handle is gone with its heap.
  SetLastError(0);
  EXPECT_EQ(HeapAlloc(heap, 0, 16), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(HeapDestroy(heap));
}

TEST_F(MemoryTest, HeapsRefuseWhatIsNotTheirs) {
  HANDLE a = HeapCreate(0, 0, 0);
  HANDLE b = HeapCreate(0, 0, 0);
  ASSERT_TRUE(a && b);
  void* p = HeapAlloc(a, 0, 32);
  int local = 0;
  struct Case {
    const char* name;
    HANDLE heap;
    void* block;
  };
  // The first block is alive but belongs to heap a, the second was never allocated. Both must be
  // refused by looking up ownership, without touching the block.
  const Case kCases[] = {{"another heap's block", b, p}, {"a stack address", a, &local}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_FALSE(HeapFree(c.heap, 0, c.block));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Failure is the largest SIZE_T rather than 0, because 0 is the valid size of an empty block.
    EXPECT_EQ(HeapSize(c.heap, 0, c.block), static_cast<SIZE_T>(-1));
    EXPECT_EQ(HeapReAlloc(c.heap, 0, c.block, 64), nullptr);
  }
  EXPECT_TRUE(HeapFree(a, 0, nullptr));
  // This free succeeds only if the refused calls above left p alive in its own heap.
  EXPECT_TRUE(HeapFree(a, 0, p));
  SetLastError(0);
  // The process heap is shared by the whole program, so it cannot be destroyed through its handle.
  EXPECT_FALSE(HeapDestroy(GetProcessHeap()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(HeapDestroy(a));
  EXPECT_TRUE(HeapDestroy(b));
}

TEST_F(MemoryTest, AFixedSizeHeapStopsAtItsMaximum) {
  // A nonzero third argument fixes the heap's maximum, here 4096 bytes.
  HANDLE heap = HeapCreate(0, 0, 4096);
  ASSERT_NE(heap, nullptr);
  void* first = HeapAlloc(heap, 0, 3000);
  ASSERT_NE(first, nullptr);
  // 3000 bytes are in use, so another 3000 would make 6000 and pass the 4096 limit.
  EXPECT_EQ(HeapAlloc(heap, 0, 3000), nullptr);
  // 5000 bytes exceed the limit even alone. The refusal leaves first valid, which is why it can
  // still be freed next.
  EXPECT_EQ(HeapReAlloc(heap, 0, first, 5000), nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, first));
  // Freeing gave the 3000 bytes back to the budget, so the same request fits again. HeapDestroy
  // releases this block.
  EXPECT_NE(HeapAlloc(heap, 0, 3000), nullptr);
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST_F(MemoryTest, MovableGlobalMemoryIsReachedThroughLock) {
  // GHND asks for movable, zeroed memory: h names the block, and its address comes from
  // GlobalLock.
  HGLOBAL h = GlobalAlloc(GHND, 100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 100u);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
  char* p = static_cast<char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);
  EXPECT_TRUE(AllZero(p, 100));
  EXPECT_EQ(GlobalHandle(p), h);
  // Locks nest: the second one returns the same address and raises the count to 2.
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  std::memcpy(p, "movable", 8);
  // A locked block may not move unless the caller allows it.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, 0), nullptr);
  // GlobalUnlock returns TRUE only while locks remain, here as the count goes from 2 to 1.
  EXPECT_TRUE(GlobalUnlock(h));
  // Dropping the last lock returns FALSE with NO_ERROR, so a stale error is planted first to see
  // that it is really cleared. One more unlock also returns FALSE, but with ERROR_NOT_LOCKED.
  SetLastError(ERROR_INVALID_DATA);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  SetLastError(0);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  // Unlocked, it grows (and may move) under the same handle, keeping its data.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_ZEROINIT), h);
  EXPECT_EQ(GlobalSize(h), SIZE_T(1) << 20);
  // The old address may be stale after the resize, so it has to be fetched again from the handle.
  p = static_cast<char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "movable");
  EXPECT_TRUE(AllZero(p + 100, (1 << 20) - 100));
  EXPECT_EQ(GlobalHandle(p), h);
  GlobalUnlock(h);
  // GlobalFree returns null on success and the handle itself on failure, as the second free shows.
  EXPECT_EQ(GlobalFree(h), nullptr);
  SetLastError(0);
  EXPECT_EQ(GlobalFree(h), h);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalLock(h), nullptr);
}

TEST_F(MemoryTest, ADiscardedMovableBlockHasNoData) {
  // Zero bytes of movable memory give a valid handle with nothing behind it, reported as
  // discarded.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(h, nullptr);
  SetLastError(0);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISCARDED));
  EXPECT_TRUE(GlobalFlags(h) & GMEM_DISCARDED);
  // A resize gives the empty handle memory without changing the handle. Resizing to 0 later
  // discards it again, which works because the lock was released.
  ASSERT_EQ(GlobalReAlloc(h, 10, GMEM_MOVEABLE), h);
  EXPECT_NE(GlobalLock(h), nullptr);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalReAlloc(h, 0, GMEM_MOVEABLE), h);
  EXPECT_TRUE(GlobalFlags(h) & GMEM_DISCARDED);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(MemoryTest, FixedMemoryIsItsOwnHandleInOnePool) {
  struct Case {
    const char* name;
    std::function<HGLOBAL(SIZE_T)> alloc;
    std::function<HGLOBAL(HGLOBAL)> free;
  };
  // Each case allocates with one family and frees with the other, so both must work on the same
  // blocks.
  const Case kCases[] = {
      {"GlobalAlloc(GPTR) then LocalFree", [](SIZE_T n) { return GlobalAlloc(GPTR, n); },
       [](HGLOBAL h) { return LocalFree(h); }},
      {"LocalAlloc(LPTR) then GlobalFree", [](SIZE_T n) { return LocalAlloc(LPTR, n); },
       [](HGLOBAL h) { return GlobalFree(h); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HGLOBAL h = c.alloc(510);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(AllZero(h, 510));
    EXPECT_EQ(GlobalLock(h), h);
    EXPECT_EQ(LocalLock(h), h);
    EXPECT_EQ(GlobalHandle(h), h);
    EXPECT_EQ(LocalSize(h), 510u);
    // A fixed block shrinks in place but grows only when it may move.
    EXPECT_EQ(GlobalReAlloc(h, 100, 0), h);
    // The refusal must leave h intact, because the next call resizes the same block with
    // permission to move it.
    EXPECT_EQ(GlobalReAlloc(h, 1 << 20, 0), nullptr);
    HGLOBAL grown = GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(GlobalSize(grown), SIZE_T(1) << 20);
    EXPECT_EQ(c.free(grown), nullptr);
  }
  // GMEM_MODIFY turns a fixed block movable under a new handle, data kept.
  char* p = static_cast<char*>(GlobalAlloc(GMEM_FIXED, 8));
  std::memcpy(p, "fixed", 6);
  // With GMEM_MODIFY the size of 0 does not shrink the block: only its attributes change, and the
  // text is still there afterwards.
  HGLOBAL h = GlobalReAlloc(p, 0, GMEM_MODIFY | GMEM_MOVEABLE);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h, static_cast<void*>(p));
  EXPECT_STREQ(static_cast<char*>(GlobalLock(h)), "fixed");
  // The free succeeds although the lock taken in the line above is still held.
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST_F(MemoryTest, BadFlagsAndHandlesGetClearErrors) {
  SetLastError(0);
  EXPECT_EQ(GlobalAlloc(0x0001, 10), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(LocalAlloc(GMEM_DISCARDABLE << 4, 10), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  int local = 0;
  SetLastError(0);
  // A size of 0 is also what an empty block would give, so the last error is what marks the handle
  // as bad.
  EXPECT_EQ(GlobalSize(&local), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalFlags(&local), static_cast<UINT>(GMEM_INVALID_HANDLE));
  EXPECT_EQ(GlobalFree(&local), static_cast<HGLOBAL>(&local));
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  // A request no machine can meet fails cleanly.
  SetLastError(0);
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, ~SIZE_T(0) / 2), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(HeapAlloc(GetProcessHeap(), 0, ~SIZE_T(0) / 2), nullptr);
}

// Every allocation function fails where the "alloc" point is armed, and only there.
TEST_F(MemoryTest, EveryAllocatorFailsAtTheArmedAllocation) {
  HANDLE heap = HeapCreate(0, 8192, 0);
  ASSERT_NE(heap, nullptr);
  std::vector<void*> heapBlocks;
  std::vector<HGLOBAL> poolBlocks;
  std::vector<HANDLE> heaps;
  void* heapBlock = HeapAlloc(heap, 0, 8);
  HGLOBAL movable = GlobalAlloc(GMEM_MOVEABLE, 8);
  HLOCAL localMovable = LocalAlloc(LMEM_MOVEABLE, 8);
  // Shared by the three reallocating cases and doubled on each call, failed ones included: 32, 64,
  // 128 and so on. Every request is therefore larger than the block it resizes.
  SIZE_T grow = 16;
  struct Case {
    const char* name;
    std::function<bool()> call;  // true when the allocation succeeded
  };
  // Each call keeps what it obtained for the cleanup below. HeapReAlloc replaces heapBlock only on
  // success, since after a failure the old block is still the valid one.
  const Case kCases[] = {
      {"HeapAlloc", [&] { void* p = HeapAlloc(heap, HEAP_ZERO_MEMORY, 64); if (p) heapBlocks.push_back(p); return p != nullptr; }},
      {"HeapReAlloc", [&] { void* p = HeapReAlloc(heap, 0, heapBlock, grow *= 2); if (p) heapBlock = p; return p != nullptr; }},
      {"HeapCreate", [&] { HANDLE h = HeapCreate(0, 8192, 0); if (h) heaps.push_back(h); return h != nullptr; }},
      {"GlobalAlloc(GPTR)", [&] { HGLOBAL h = GlobalAlloc(GPTR, 64); if (h) poolBlocks.push_back(h); return h != nullptr; }},
      {"GlobalAlloc(GHND)", [&] { HGLOBAL h = GlobalAlloc(GHND, 64); if (h) poolBlocks.push_back(h); return h != nullptr; }},
      {"GlobalReAlloc", [&] { return GlobalReAlloc(movable, grow *= 2, GMEM_MOVEABLE) != nullptr; }},
      {"LocalAlloc(LPTR)", [&] { HLOCAL h = LocalAlloc(LPTR, 64); if (h) poolBlocks.push_back(h); return h != nullptr; }},
      {"LocalReAlloc", [&] { return LocalReAlloc(localMovable, grow *= 2, LMEM_MOVEABLE) != nullptr; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The second pass through the point fails, so the four calls go success, failure, success,
    // success. This also requires each function to pass the point exactly once per call: two
    // passes would fail the first call already.
    platform::faults::Arm("alloc", 2);
    EXPECT_TRUE(c.call());
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(c.call());
    EXPECT_TRUE(c.call());
  }
  // A run of failures, then success again; and a disarmed point never fails.
  platform::faults::Arm("alloc", 1, 3);
  // Case 3 is GlobalAlloc(GPTR). Arm's third argument is the length of the run, so calls 1 to 3
  // fail and the fourth succeeds.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(kCases[3].call()) << i;
  EXPECT_TRUE(kCases[3].call());
  platform::faults::Arm("alloc", 1, 5);
  platform::faults::Disarm("alloc");
  EXPECT_TRUE(kCases[0].call());
  // poolBlocks also holds LocalAlloc results; GlobalFree takes them because the pool is shared.
  // The blocks in heapBlocks go with their heap at the end.
  for (HGLOBAL h : poolBlocks) EXPECT_EQ(GlobalFree(h), nullptr);
  for (HANDLE h : heaps) EXPECT_TRUE(HeapDestroy(h));
  EXPECT_EQ(GlobalFree(movable), nullptr);
  EXPECT_EQ(LocalFree(localMovable), nullptr);
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST_F(MemoryTest, FaultPointsAreIndependentAndSpecsParse) {
  struct Case {
    const char* spec;
    bool valid;
    const char* point;
    std::vector<bool> fails;  // ShouldFail(point) for the next calls
  };
  // "name=n" fails the nth call once and "name=n:k" fails k calls in a row from there, so
  // "write=2:3" fails calls 2, 3 and 4. Calls count from 1, which is why 0 is rejected.
  const Case kCases[] = {
      {"alloc=3", true, "alloc", {false, false, true, false}},
      {"alloc=1,critsec=2", true, "critsec", {false, true, false}},
      {"write=2:3", true, "write", {false, true, true, true, false}},
      {"alloc=0", false, "alloc", {false, false}},
      {"alloc=x", false, "alloc", {false}},
      {"=3", false, "alloc", {false}},
      {"", true, "alloc", {false}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.spec);
    // Case 2 arms "alloc" but only queries "critsec". Without this reset the leftover would fire
    // in the "alloc=0" case, which expects no failure.
    platform::faults::DisarmAll();
    EXPECT_EQ(platform::faults::ArmFromSpec(c.spec), c.valid);
    for (size_t i = 0; i < c.fails.size(); ++i)
      EXPECT_EQ(platform::faults::ShouldFail(c.point), c.fails[i]) << "call " << i + 1;
  }
  platform::faults::DisarmAll();
  platform::faults::Arm("critsec", 1);
  // Asking about one point must not use up another's count: "critsec" still fails on its own first
  // call, and only on that one.
  EXPECT_FALSE(platform::faults::ShouldFail("alloc"));
  EXPECT_TRUE(platform::faults::ShouldFail("critsec"));
  EXPECT_FALSE(platform::faults::ShouldFail("critsec"));
}

// A child process is armed from WINFAULTS before its first call.
TEST_F(MemoryTest, AChildProcessFailsWhereWinfaultsSays) {
  struct Case {
    const char* env;
    const char* expected;  // one letter per allocation of the child: o ok, f failed
  };
  // In the last case "alloc=2:2" fails allocations 2 and 3, giving "offoo"; the "critsec" entry
  // must not shift that count.
  const Case kCases[] = {
      {nullptr, "ooooo"},
      {"WINFAULTS=alloc=3", "oofoo"},
      {"WINFAULTS=critsec=1,alloc=2:2", "offoo"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.env ? c.env : "no WINFAULTS");
    // Owns the strings that envp points into, so it must be complete before the pointers are taken
    // and must outlive the spawn. An inherited WINFAULTS is dropped so that only the case's value
    // counts.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "WINFAULTS=", 10) != 0) env.emplace_back(*e);
    if (c.env) env.emplace_back(c.env);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string path = STRINGS_FAULT_CHILD;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go, or read would never see end of file and the loop
    // below would hang.
    close(fds[1]);
    std::string out;
    char buf[64];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so the child cannot block on a full pipe while the
    // parent waits for it.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace

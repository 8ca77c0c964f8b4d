/*
 * Exercises the Windows file API against the fixture's machine: it calls functions such as
 * CreateFileA, ReadFile and FindFirstFileA, then compares return values and last errors with
 * tables of expected results. Contents are often cross-checked through ReadHostFile and Host, so a
 * mistake shared by the API's read and write paths would still show. Sharing between processes is
 * tested with a helper program driven over two pipes: it reports a line once its open has
 * succeeded or failed, and lets go when its input closes. Device paths and overlapped requests use
 * small IoObject classes handed out by openers that a test registers and removes again.
 */
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "kernel32/file_util.h"
#include "kernel32/io_object.h"
#include "kernel32/path_map.h"
#include "testing/machine_fixture.h"

namespace {

using testing_support::MachineTest;
using testing_support::WaitFor;

// A helper process with a pipe to its standard input and one from its standard output.
class Child {
 public:
  // Starts args[0] with the remaining strings as its arguments. execv does no search along PATH,
  // so args[0] must be a path to the program. When a pipe or the fork fails pid_ stays -1, which
  // the destructor takes to mean that there is nothing to end.
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The child must give up its copy of the write end of its own input. A pipe reports its end
      // only when the last writer has closed it, so with this copy open the helper would wait for
      // ever after CloseInput.
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      // execv finds the end of the argument list by this null pointer.
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit leaves without running the exit handlers and static
      // destructors that the forked copy of the test program inherited, and 127 then shows up as
      // the result of Wait.
      _exit(127);
    }
    // The parent keeps one end of each pipe. Closing its copy of the output's write end lets
    // ReadLine see the end of the output once the helper has gone, instead of polling until the
    // deadline.
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  // Ends a helper that Wait has not already collected. After a successful Wait the process number
  // may belong to another process, hence the exited_ test, and pid_ must be above zero because
  // kill with -1 addresses every process the caller may signal. The waitpid returns only when the
  // process is gone, so whatever follows the scope can rely on that.
  ~Child() {
    CloseInput();
    if (output_ >= 0) close(output_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // A killed helper leaves its entry among the machine's processes.
    if (const char* root = getenv("WINROOT"); root && pid_ > 0) {
      // The overload with an error code does not throw on a file system error, which matters in a
      // destructor. An entry that the helper has already removed itself is no error either.
      std::error_code ec;
      std::filesystem::remove(std::filesystem::path(root) / "run" / "processes" /
                                  std::to_string(pid_),
                              ec);
    }
  }

  // The next line the child writes, or "" when none comes within the time-out.
  std::string ReadLine() {
    // Reads one byte at a time, so nothing after the newline is taken and the next call starts at
    // the following line. The newline is not part of the result. When the output ends or the
    // deadline passes in the middle of a line, the characters gathered so far are returned.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // Each poll waits at most 100 milliseconds so that the 20 second deadline is looked at again
      // and again. A slice without data, or one cut short by a signal, simply goes round the loop.
      pollfd p = {output_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(output_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  void CloseInput() {
    // The descriptor is set to -1 after closing, so the destructor can call this again after a
    // test did, without closing a number that has since been given to something else.
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // The exit status, waiting for the exit with a bounded time-out; -1 when it did not come.
  int Wait() {
    // WNOHANG makes waitpid return at once while the child still runs, and WaitFor repeats the
    // call until it yields the process number. A child that was ended by a signal also gives -1,
    // since it has no exit status.
    int status = -1;
    bool done = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!done) return -1;
    // The process has been collected now, so the destructor must neither signal nor wait for this
    // number again.
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // -1 stands for no process here and for no open descriptor in the two fields below; the
  // destructor tests each of them before use.
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool exited_ = false;
};

// Shortens CreateFileA for the tests: no security attributes and no template file.
// FILE_ATTRIBUTE_NORMAL is merged into whatever flags and attributes the caller passes.
HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
  return CreateFileA(path, access, share, nullptr, disposition, flags | FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Returns the whole file whatever the position was, because it rewinds first; a test can therefore
// call it straight after writing through the same handle. The position is left at the end, and a
// handle without read access gives an empty string.
std::string ReadAll(HANDLE h) {
  std::string out;
  char buf[256];
  DWORD n = 0;
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

// The current directory belongs to the process and several tests change it, so each test begins
// again at C:\. Without this the meaning of a relative path would depend on which test ran before.
class FilesTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    platform::SetCurrentDirectoryPath("C:\\");
  }
};

// One file is created as A.TXT and must then be found through other spellings: different case,
// forward slashes, no drive letter, a relative path and surplus ".." parts. The failing rows tell
// apart a missing file, a missing folder or drive, an unreachable server and a malformed name.
TEST_F(FilesTest, PathsMapThroughTheFileApi) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Data", nullptr));
  HANDLE h = Open("C:\\Data\\A.TXT", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  ASSERT_TRUE(WriteFile(h, "upper", 5, &n, nullptr));
  CloseHandle(h);
  EXPECT_EQ(ReadHostFile("C:\\Data\\A.TXT"), "upper");

  struct Case {
    const char* path;
    bool found;
    DWORD error;
  };
  SetCurrentDirectoryA("C:\\Windows");
  const Case kCases[] = {
      {"c:\\data\\a.txt", true, 0},
      {"C:/DATA/a.Txt", true, 0},
      {"\\data\\a.txt", true, 0},
      {"..\\Data\\A.TXT", true, 0},
      {"C:\\..\\..\\..\\..\\data\\a.txt", true, 0},  // ".." stops at the root
      {"C:\\Windows\\..\\..\\Data\\.\\a.txt", true, 0},
      {"C:\\data\\b.txt", false, ERROR_FILE_NOT_FOUND},
      {"C:\\nowhere\\a.txt", false, ERROR_PATH_NOT_FOUND},
      {"Q:\\data\\a.txt", false, ERROR_PATH_NOT_FOUND},  // a drive the machine lacks
      {"\\\\server\\share\\a.txt", false, ERROR_BAD_NETPATH},
      {"C:\\data\\a<b", false, ERROR_INVALID_NAME},
      {"", false, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // A value that no row expects is planted first, so a failing open has to set the error itself
    // and cannot pass with one left by the row before.
    SetLastError(0xDEAD);
    h = Open(c.path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (c.found) {
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(ReadAll(h), "upper");
      CloseHandle(h);
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  // The file the root would have held outside the machine is inside it.
  h = Open("C:\\..\\..\\escape.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // The root of drive C is the drive_c folder below the machine's root. The surplus ".." parts
  // must stop there and not lead to the folder above it.
  EXPECT_TRUE(std::filesystem::exists(Root() / "drive_c" / "escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(Root() / "escape.txt"));
}

// Each row prepares the file as present with "old" or absent, opens it with one disposition, and
// checks the handle, the last error and what is on disk afterwards. An empty expected content
// means a file of no bytes, which is different from nullptr.
TEST_F(FilesTest, CreationDispositionsAndTheirErrors) {
  struct Case {
    const char* name;
    bool exists;
    DWORD disposition;
    bool opens;
    DWORD error;        // last error after the call
    const char* after;  // content afterwards, nullptr when no file
  };
  const Case kCases[] = {
      {"create new, missing", false, CREATE_NEW, true, 0, ""},
      {"create new, existing", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
      {"create always, missing", false, CREATE_ALWAYS, true, 0, ""},
      {"create always, existing", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
      {"open existing, missing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"open existing, existing", true, OPEN_EXISTING, true, 0, "old"},
      {"open always, missing", false, OPEN_ALWAYS, true, 0, ""},
      {"open always, existing", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
      {"truncate existing, missing", false, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND,
       nullptr},
      {"truncate existing, existing", true, TRUNCATE_EXISTING, true, 0, ""},
      {"bad disposition", true, 0, false, ERROR_INVALID_PARAMETER, "old"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Host("C:\\f.txt"));
    if (c.exists) WriteHostFile("C:\\f.txt", "old");
    // Rows that succeed with error 0 need this too: the open must actively clear the last error.
    // CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed and still report
    // ERROR_ALREADY_EXISTS, which is how a caller learns that the file was there.
    SetLastError(0xDEAD);
    HANDLE h = Open("C:\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    // Taken before anything else is called, since CloseHandle or the checks could replace the last
    // error.
    DWORD error = GetLastError();
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(error, c.error);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (c.after) {
      EXPECT_EQ(ReadHostFile("C:\\f.txt"), c.after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(Host("C:\\f.txt")));
    }
  }
  // A missing folder is a missing path, whatever the disposition.
  for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS}) {
    SetLastError(0);
    EXPECT_EQ(Open("C:\\missing\\f.txt", GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  }
  // A folder is no file.
  EXPECT_EQ(Open("C:\\Windows", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// Follows the file position through one handle. Writing leaves it at 10; it is set to 3, the read
// of four bytes moves it to 7, going back two gives 5, and one before the end of the ten bytes
// gives 9.
TEST_F(FilesTest, ReadsWritesSeeksAndTruncates) {
  HANDLE h = CreateFileW(u"C:\\io.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(GetFileSize(h, nullptr), 10u);
  // At the end of the file a read succeeds with nothing.
  char buf[16] = {};
  // A count that cannot be right is planted, so the zero checked below must have been written by
  // ReadFile.
  n = 99;
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
  ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "3456");
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 5u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 9u);
  // From 9, going back 20 would land at -11. The move is refused with its own error, as a position
  // before the start of the file does not exist.
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  LONG high = 0;
  // With a pointer for the high half the distance is a 64-bit value, and the high half of the new
  // position comes back through the same variable. SetEndOfFile then cuts at this position,
  // leaving the first four of the ten bytes.
  EXPECT_EQ(SetFilePointer(h, 4, &high, FILE_BEGIN), 4u);
  EXPECT_EQ(high, 0);
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 4);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_DISK));
  CloseHandle(h);
  EXPECT_EQ(ReadHostFile("C:\\io.bin"), "0123");

  h = Open("C:\\io.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  // A handle opened for reading only refuses both writing and changing the length. After it is
  // closed, the same value must be rejected as invalid and not as denied.
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SetEndOfFile(h));
  CloseHandle(h);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Filled by RecordSignal while that function is installed as the hook. The list outlives a single
// test, so it has to be cleared before use.
std::vector<HANDLE> signalled;
void RecordSignal(HANDLE event) { signalled.push_back(event); }

TEST_F(FilesTest, OverlappedRequestsOnFilesCompleteAtOnce) {
  WriteHostFile("C:\\ov.bin", "abcdefgh");
  HANDLE h = Open("C:\\ov.bin", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The hook is shared by the whole process and must be put back before the test ends. The checks
  // between here and that point are EXPECTs, which go on after a failure; an ASSERT would return
  // early and leave later tests with RecordSignal in place.
  auto saved = platform::SignalEventHook;
  platform::SignalEventHook = RecordSignal;
  signalled.clear();
  // Not a real event. The replaced hook only records the value, so the test can see which handle
  // is signalled, and that it happens once, without involving event objects.
  HANDLE event = reinterpret_cast<HANDLE>(0x1234);
  OVERLAPPED ov = {};
  ov.Offset = 2;
  ov.hEvent = event;
  char buf[8];
  DWORD n = 0;
  // The request's own offset decides where to read: three bytes from offset 2 of "abcdefgh" are
  // "cde". Internal receives the status and InternalHigh the number of bytes moved.
  EXPECT_TRUE(ReadFile(h, buf, 3, &n, &ov));
  EXPECT_EQ(std::string(buf, 3), "cde");
  EXPECT_EQ(ov.Internal, platform::kStatusSuccess);
  EXPECT_EQ(ov.InternalHigh, 3u);
  EXPECT_EQ(signalled, std::vector<HANDLE>{event});

  OVERLAPPED wov = {};
  wov.Offset = 8;
  // The file has eight bytes, so writing at offset 8 extends it to ten. No count pointer is given;
  // the number of bytes is taken from InternalHigh.
  EXPECT_TRUE(WriteFile(h, "XY", 2, nullptr, &wov));
  EXPECT_EQ(wov.InternalHigh, 2u);

  // Reading past the end through an OVERLAPPED reports the end.
  OVERLAPPED end = {};
  end.Offset = 100;
  // Unlike a plain read at the end of the file, which succeeds with zero bytes, a read at offset
  // 100 of this ten-byte file fails and leaves the end-of-file status in the request.
  EXPECT_FALSE(ReadFile(h, buf, 3, &n, &end));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
  EXPECT_EQ(end.Internal, platform::kStatusEndOfFile);
  platform::SignalEventHook = saved;
  CloseHandle(h);
  EXPECT_EQ(ReadHostFile("C:\\ov.bin"), "abcdefghXY");
}

// The same path with a real event and the normal hook. The event is of the manual-reset kind, so
// the wait below does not use up its signal and GetOverlappedResult can still find it set.
TEST_F(FilesTest, OverlappedCompletionSignalsTheEvent) {
  WriteHostFile("C:\\ev.bin", "abc");
  HANDLE h = Open("C:\\ev.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // signalled from an earlier use
  OVERLAPPED ov = {};
  ov.hEvent = event;
  char buf[4];
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(h, buf, 3, nullptr, &ov));
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  // ReadFile was given no count pointer, so the three bytes can only be learned here, from the
  // OVERLAPPED.
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(n, 3u);
  CloseHandle(event);
  CloseHandle(h);
}

// Two opens of one file agree only when each one's access is covered by the other's share mode.
// For example, W with SR | SW followed by R with SR fails: the first allows reading, but the
// second does not allow the writing that the first already holds.
TEST_F(FilesTest, ShareModesBetweenHandles) {
  WriteHostFile("C:\\s.txt", "x");
  const DWORD R = GENERIC_READ, W = GENERIC_WRITE;
  const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
  struct Case {
    DWORD access1, share1, access2, share2;
    bool second;
  };
  const Case kCases[] = {
      {R, 0, R, SR | SW | SD, false},  // share 0 locks everyone out
      {R, SR, R, SR, true},
      {R, SR, W, SR | SW, false},      // the first does not share writing
      {W, SR | SW, R, SR, false},      // the second would not share the first's writing
      {R | W, SR | SW, R | W, SR | SW, true},
      {R, SR | SW, W, SR | SW, true},
      {0, 0, R | W, 0, true},          // an attributes-only open shares everything
      {R, SR, 0, 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then "
                                    << c.access2 << "/" << c.share2);
    HANDLE first = Open("C:\\s.txt", c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    SetLastError(0);
    // The name is in a different case on purpose: the share modes must belong to the file and not
    // to the spelling used to open it.
    HANDLE second = Open("C:\\S.TXT", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second);
    if (second != INVALID_HANDLE_VALUE) {
      CloseHandle(second);
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    CloseHandle(first);
    // Once closed, the file opens again.
    HANDLE again = Open("C:\\s.txt", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
  }
  // CREATE_ALWAYS on a file held without write sharing neither opens nor truncates it.
  HANDLE held = Open("C:\\s.txt", R, SR, OPEN_EXISTING);
  // The sharing check has to come before the truncation. If the file were emptied first, the open
  // would still fail but the "x" checked below would be lost.
  EXPECT_EQ(Open("C:\\s.txt", W, SR | SW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(held);
  EXPECT_EQ(ReadHostFile("C:\\s.txt"), "x");
}

TEST_F(FilesTest, ShareModesHoldAcrossProcesses) {
  WriteHostFile("C:\\shared.txt", "x");
  {
    // The helper reads "0" as its share mode, which allows nobody else in.
    Child child({FILES_HELPER, "hold", "C:\\shared.txt", "0"});
    // The helper prints this line only after its open has succeeded, so from here on the handle is
    // known to be held. Without waiting for it the checks below would race the start of the
    // process.
    ASSERT_EQ(child.ReadLine(), "opened");
    EXPECT_EQ(Open("C:\\shared.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                   OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileA("C:\\shared.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The end of its input makes the helper close its handle and exit with 0. Waiting for that
    // exit guarantees that the share is released before the file is opened again below.
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);
  }
  HANDLE h = Open("C:\\shared.txt", GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // And the other way round: our handle keeps the other process out.
  Child child({FILES_HELPER, "hold", "C:\\shared.txt", "7"});
  // The helper prints the last error in decimal, and 32 is ERROR_SHARING_VIOLATION. Its share mode
  // 7 allows reading, writing and deleting, so the refusal comes from our handle, which shares
  // nothing.
  EXPECT_EQ(child.ReadLine(), "failed 32");
  EXPECT_EQ(child.Wait(), 1);
  CloseHandle(h);
}

// Here the test never asks the helper to finish. Leaving the scope destroys the Child, whose
// destructor waits for the process to be gone, and the exclusive open that follows must not meet
// shares left behind by it.
TEST_F(FilesTest, AKilledHolderReleasesItsShares) {
  WriteHostFile("C:\\killed.txt", "x");
  {
    Child child({FILES_HELPER, "hold", "C:\\killed.txt", "0"});
    ASSERT_EQ(child.ReadLine(), "opened");
  }  // killed
  HANDLE h = Open("C:\\killed.txt", GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(FilesTest, DeleteOnCloseAndDeletingOpenFiles) {
  HANDLE h = Open("C:\\temp.dat", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  ASSERT_TRUE(WriteFile(h, "scratch", 7, &n, nullptr));
  EXPECT_EQ(ReadAll(h), "scratch");
  EXPECT_NE(GetFileAttributesA("C:\\temp.dat") & FILE_ATTRIBUTE_TEMPORARY, 0u);
  // Without FILE_SHARE_DELETE nobody else opens a delete-on-close file.
  EXPECT_EQ(Open("C:\\temp.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesA("C:\\temp.dat"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // With delete sharing the file lives until its last handle closes.
  const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  h = Open("C:\\temp2.dat", GENERIC_WRITE, all, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE);
  HANDLE other = Open("C:\\temp2.dat", GENERIC_READ, all, OPEN_EXISTING);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  // Closing the delete-on-close handle only marks the file for deletion while another handle is
  // open. The name stays on disk, yet new opens are refused even with full sharing, until the
  // other handle closes and the file goes.
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(Host("C:\\temp2.dat")));
  EXPECT_EQ(Open("C:\\temp2.dat", GENERIC_READ, all, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));  // deletion pending
  CloseHandle(other);
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\temp2.dat")));

  // DeleteFile of an open file: refused unless the handle shares deletion.
  WriteHostFile("C:\\open.txt", "x");
  h = Open("C:\\open.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_FALSE(DeleteFileA("C:\\open.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  h = Open("C:\\open.txt", GENERIC_READ, all, OPEN_EXISTING);
  // With delete sharing DeleteFile succeeds at once although the file is still there. It
  // disappears when the open handle closes, and only then does a second delete report that it is
  // not found.
  EXPECT_TRUE(DeleteFileA("C:\\open.txt"));
  EXPECT_TRUE(std::filesystem::exists(Host("C:\\open.txt")));
  CloseHandle(h);
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\open.txt")));
  EXPECT_FALSE(DeleteFileA("C:\\open.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA("C:\\Windows"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// The read-only attribute must block opening for writing, deleting and being overwritten by a
// copy, while reading still works. Clearing the attribute makes the delete succeed.
TEST_F(FilesTest, ReadOnlyFilesRefuseWritesAndDeletes) {
  WriteHostFile("C:\\ro.txt", "keep");
  EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  // Setting attributes replaces the whole set and does not add to it: the archive attribute that
  // the new file had is gone from the next result.
  ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesA("C:\\RO.TXT"),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(Open("C:\\ro.txt", GENERIC_WRITE, 0, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  HANDLE h = Open("C:\\ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_FALSE(DeleteFileA("C:\\ro.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // FALSE permits replacing an existing target, so the refusal comes from the target's read-only
  // attribute.
  EXPECT_FALSE(CopyFileA("C:\\Windows\\win.ini", "C:\\ro.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA("C:\\ro.txt"));
  EXPECT_EQ(GetFileAttributesA("C:\\Windows"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesA("C:\\"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesA("C:\\nowhere\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, CopiesAndMoves) {
  WriteHostFile("C:\\src.txt", "source");
  WriteHostFile("C:\\dst.txt", "old");
  // The last argument of CopyFile, when TRUE, forbids replacing an existing target, so "old" must
  // survive until the next copy is allowed to overwrite it.
  EXPECT_FALSE(CopyFileA("C:\\src.txt", "C:\\dst.txt", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_TRUE(CopyFileA("C:\\SRC.TXT", "C:\\dst.txt", FALSE));
  EXPECT_EQ(ReadHostFile("C:\\dst.txt"), "source");
  EXPECT_TRUE(CopyFileW(u"C:\\src.txt", u"C:\\New.txt", TRUE));
  EXPECT_EQ(ReadHostFile("C:\\New.txt"), "source");
  EXPECT_FALSE(CopyFileA("C:\\none.txt", "C:\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(CopyFileA("C:\\src.txt", "C:\\nowhere\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The target held open without sharing cannot be replaced.
  HANDLE h = Open("C:\\dst.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  // The open handle shares reading only, and replacing the contents needs write access to the
  // target.
  EXPECT_FALSE(CopyFileA("C:\\src.txt", "C:\\dst.txt", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);

  // MoveFile never replaces an existing target; that takes MoveFileEx with
  // MOVEFILE_REPLACE_EXISTING, as the next call shows.
  EXPECT_FALSE(MoveFileA("C:\\src.txt", "C:\\dst.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(MoveFileExA("C:\\src.txt", "C:\\dst.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\src.txt")));
  EXPECT_TRUE(MoveFileA("C:\\dst.txt", "C:\\Windows\\moved.txt"));
  EXPECT_EQ(ReadHostFile("C:\\Windows\\moved.txt"), "source");
  // A change of case only renames.
  EXPECT_TRUE(MoveFileA("C:\\Windows\\moved.txt", "C:\\Windows\\MOVED.TXT"));
  EXPECT_TRUE(std::filesystem::exists(Host("C:\\Windows\\MOVED.TXT")));
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\Windows\\moved.txt")));
  EXPECT_FALSE(MoveFileA("C:\\none.txt", "C:\\x.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, CreatesAndRemovesFolders) {
  EXPECT_TRUE(CreateDirectoryA("C:\\Work", nullptr));
  EXPECT_FALSE(CreateDirectoryA("c:\\work", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryA("C:\\No\\Such", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The parent is spelled WORK but exists as Work. The new folder must land inside the existing
  // one and not in a second folder that differs only by case.
  EXPECT_TRUE(CreateDirectoryW(u"C:\\WORK\\Sub", nullptr));
  EXPECT_TRUE(std::filesystem::is_directory(Host("C:\\Work\\Sub")));
  struct Case {
    const char* path;
    DWORD error;
  };
  WriteHostFile("C:\\Work\\file.txt", "x");
  // None of these removals succeeds, so the order of the rows does not matter. A missing last part
  // is a missing file, while a missing parent is a missing path; C:\Work is refused because it
  // holds both file.txt and Sub.
  const Case kCases[] = {
      {"C:\\Work", ERROR_DIR_NOT_EMPTY},
      {"C:\\", ERROR_ACCESS_DENIED},
      {"C:\\Work\\file.txt", ERROR_DIRECTORY},
      {"C:\\Work\\none", ERROR_FILE_NOT_FOUND},
      {"C:\\none\\none", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(RemoveDirectoryA(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_TRUE(RemoveDirectoryA("C:\\work\\sub"));
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\Work\\Sub")));
}

TEST(WildcardTest, MatchesAsFindFirstFileDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case kCases[] = {
      {"*", "anything.txt", true},
      {"*.*", "readme", true},  // "*.*" also matches names without a dot
      {"*.*", "a.b.c", true},
      {"*.txt", "A.TXT", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "atxt", false},
      {"a*.*", "abc", true},
      {"*.", "readme", true},  // "*." names the files without an extension
      {"*.", "read.me", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"??.txt", "a.txt", true},  // '?' before a dot may match nothing
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"file?", "file", true},  // ... and so may one at the end
      {"*b*", "abc", true},
      {"TM*.tmp", "tmpx1A.TMP", true},
      {"*.h*", "x.htm", true},
      {"x*y", "xay.z", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.match)
        << c.pattern << " vs " << c.name;
  }
}

// Collects the names for a search in the order they are returned. The error is that of the failed
// first call, or else the one that ended the listing, normally ERROR_NO_MORE_FILES.
std::vector<std::string> FindAll(const char* spec, DWORD* error = nullptr) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(spec, &data);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return names;
  }
  // FindFirstFile already delivers the first entry, so it is stored before the next one is asked
  // for.
  do names.push_back(data.cFileName);
  while (FindNextFileA(h, &data));
  // Read before FindClose, which could replace the last error.
  if (error) *error = GetLastError();
  FindClose(h);
  return names;
}

TEST_F(FilesTest, FindsFilesWithWildcards) {
  WriteHostFile("C:\\Find\\a.txt", "1");
  WriteHostFile("C:\\Find\\B.TXT", "22");
  WriteHostFile("C:\\Find\\readme", "333");
  WriteHostFile("C:\\Find\\x.tar.gz", "");
  std::filesystem::create_directories(Host("C:\\Find\\Sub"));
  struct Case {
    const char* spec;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {"C:\\Find\\*", {".", "..", "a.txt", "B.TXT", "readme", "Sub", "x.tar.gz"}},
      {"C:\\find\\*.*", {".", "..", "a.txt", "B.TXT", "readme", "Sub", "x.tar.gz"}},
      {"C:\\Find\\*.txt", {"a.txt", "B.TXT"}},
      {"C:\\Find\\?.TXT", {"a.txt", "B.TXT"}},
      {"C:\\Find\\*.gz", {"x.tar.gz"}},
      {"C:\\Find\\READ*", {"readme"}},
      {"C:\\Find\\sub", {"Sub"}},  // a plain name finds the entry as it is spelled
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.spec);
    DWORD error = 0;
    // The lists are compared in order, so the search must return names sorted without regard to
    // case: a plain byte order would put "B.TXT" and "Sub" before "a.txt".
    EXPECT_EQ(FindAll(c.spec, &error), c.names);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_FILES));
  }
  DWORD error = 0;
  // Finding nothing makes the first call fail with ERROR_FILE_NOT_FOUND. ERROR_NO_MORE_FILES is
  // left for a search that had at least one entry.
  EXPECT_TRUE(FindAll("C:\\Find\\*.doc", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(FindAll("C:\\Nowhere\\*", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The drive root has no "." and "..".
  std::vector<std::string> root = FindAll("C:\\*");
  EXPECT_EQ(std::count(root.begin(), root.end(), "."), 0);
  EXPECT_EQ(std::count(root.begin(), root.end(), "Windows"), 1);

  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(u"C:\\Find\\b.txt", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The search was for b.txt, but the entry carries the name as stored. Its size is 2 from the
  // contents "22" written above.
  EXPECT_EQ(std::u16string(data.cFileName), u"B.TXT");
  EXPECT_EQ(data.nFileSizeLow, 2u);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_FALSE(FindNextFileW(h, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(h));
  h = FindFirstFileW(u"C:\\Find\\Sub", &data);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  FindClose(h);
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A buffer that is too small yields the size needed with the terminating null, and a sufficient
// one yields the length without it. For "..\win.ini" the full path has 18 characters, so the calls
// return 19, 19 and then 18.
TEST_F(FilesTest, FullPathNamesFollowTheSizeProtocol) {
  SetCurrentDirectoryA("C:\\Windows\\System32");
  struct Case {
    const char* in;
    const char* full;
    const char* filePart;  // nullptr: none
  };
  const Case kCases[] = {
      {"drivers\\x.sys", "C:\\Windows\\System32\\drivers\\x.sys", "x.sys"},
      {"..\\win.ini", "C:\\Windows\\win.ini", "win.ini"},
      {"\\Temp\\", "C:\\Temp\\", nullptr},
      {"C:\\a\\.\\b\\..\\c.txt", "C:\\a\\c.txt", "c.txt"},
      {"C:\\..\\..", "C:\\", nullptr},
      {"d:/x/y", "D:\\x\\y", "y"},
      {"C:\\dir\\*.txt", "C:\\dir\\*.txt", "*.txt"},
      {"\\\\.\\COM1", "\\\\.\\COM1", "COM1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    DWORD needed = GetFullPathNameA(c.in, 0, nullptr, nullptr);
    EXPECT_EQ(needed, strlen(c.full) + 1);
    // One character too short on purpose. The buffer is filled with 'z' so that a write into its
    // last place would be noticed.
    std::vector<char> small(needed - 1, 'z');
    // Starts as a value that is not null, so the nullptr expected for paths ending in a backslash
    // must have been stored by a call.
    char* part = reinterpret_cast<char*>(1);
    EXPECT_EQ(GetFullPathNameA(c.in, needed - 1, small.data(), &part), needed);
    EXPECT_EQ(small.back(), 'z');  // untouched
    std::vector<char> buf(needed);
    EXPECT_EQ(GetFullPathNameA(c.in, needed, buf.data(), &part), needed - 1);
    EXPECT_STREQ(buf.data(), c.full);
    if (c.filePart) {
      ASSERT_NE(part, nullptr);
      EXPECT_STREQ(part, c.filePart);
    } else {
      EXPECT_EQ(part, nullptr);
    }
  }
  WCHAR wide[MAX_PATH];
  LPWSTR wpart = nullptr;
  // The folder has 19 characters, the separator is one and "setup.log" has nine, which makes 29.
  EXPECT_EQ(GetFullPathNameW(u"setup.log", MAX_PATH, wide, &wpart), 29u);
  EXPECT_EQ(std::u16string(wide), u"C:\\Windows\\System32\\setup.log");
  EXPECT_EQ(std::u16string(wpart), u"setup.log");
}

TEST_F(FilesTest, CurrentAndWellKnownFolders) {
  char buf[MAX_PATH];
  EXPECT_TRUE(SetCurrentDirectoryA("c:\\windows\\system32"));
  // "C:\windows\system32" has 19 characters, so 20 are needed with the terminating null. The drive
  // letter comes back in upper case while the rest keeps the spelling it was set with.
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), 20u);
  EXPECT_EQ(GetCurrentDirectoryA(5, buf), 20u);
  EXPECT_EQ(GetCurrentDirectoryA(sizeof buf, buf), 19u);
  EXPECT_STREQ(buf, "C:\\windows\\system32");
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\nowhere"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\Windows\\win.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  // Relative names go from the current directory.
  HANDLE h = Open("..\\win.ini", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  EXPECT_EQ(GetWindowsDirectoryA(buf, 3), 11u);
  EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "C:\\Windows");
  WCHAR wide[MAX_PATH];
  EXPECT_EQ(GetSystemDirectoryW(wide, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(wide), u"C:\\Windows\\System32");

  DWORD n = GetTempPathA(sizeof buf, buf);
  ASSERT_GT(n, 3u);
  EXPECT_EQ(buf[n - 1], '\\');
  EXPECT_EQ(std::string(buf), "C:\\Documents and Settings\\User\\Local Settings\\Temp\\");
  EXPECT_EQ(GetFileAttributesA(buf), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  // Too small a buffer again returns the length found above plus one for the terminating null.
  EXPECT_EQ(GetTempPathA(3, buf), n + 1);
  // TMP of the process's environment comes first, as a full path.
  struct Saved {
    const char* name;
    char value[MAX_PATH];
  } saved[] = {{"TMP", {}}, {"TEMP", {}}, {"USERPROFILE", {}}};
  // The environment is shared by the whole process, so the three variables are saved here and put
  // back below; the last GetTempPath check confirms that the original answer has returned.
  for (Saved& v : saved) GetEnvironmentVariableA(v.name, v.value, MAX_PATH);
  ASSERT_TRUE(SetEnvironmentVariableA("TMP", "c:\\windows\\..\\Scratch"));
  // The value is made a full path and given a closing backslash: "c:\windows\..\Scratch" becomes
  // "C:\Scratch\", which has 11 characters.
  EXPECT_EQ(GetTempPathA(sizeof buf, buf), 11u);
  EXPECT_STREQ(buf, "C:\\Scratch\\");
  ASSERT_TRUE(SetEnvironmentVariableA("TMP", nullptr));
  ASSERT_TRUE(SetEnvironmentVariableA("TEMP", nullptr));
  ASSERT_TRUE(SetEnvironmentVariableA("USERPROFILE", "C:\\Profile"));
  // With TMP and TEMP removed the next choice is USERPROFILE, and its value is used as the folder
  // itself.
  EXPECT_EQ(GetTempPathA(sizeof buf, buf), 11u);
  EXPECT_STREQ(buf, "C:\\Profile\\");
  for (const Saved& v : saved) SetEnvironmentVariableA(v.name, v.value);
  EXPECT_EQ(GetTempPathA(sizeof buf, buf), n);

  EXPECT_EQ(GetDriveTypeA("C:\\"), static_cast<UINT>(DRIVE_FIXED));
  // A null root means the root of the current directory, which is on drive C at this point.
  EXPECT_EQ(GetDriveTypeA(nullptr), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeW(u"Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  // The long name comes back unchanged, with its 16 characters and the space; no shortened form is
  // made up. The path must exist, however, as the next call shows.
  EXPECT_EQ(GetShortPathNameA("C:\\Program Files", buf, sizeof buf), 16u);
  EXPECT_STREQ(buf, "C:\\Program Files");
  EXPECT_EQ(GetShortPathNameA("C:\\none", buf, sizeof buf), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, TempFileNames) {
  char temp[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
  char name[MAX_PATH];
  // Number 0 asks for a free number to be chosen and the file to be created. Only the first three
  // characters of the prefix count, so "TMPX" gives a name starting with "TMP", followed by the
  // returned number in upper-case hexadecimal.
  UINT first = GetTempFileNameA(temp, "TMPX", 0, name);
  ASSERT_NE(first, 0u);
  char hex[16];
  snprintf(hex, sizeof hex, "%X", first);
  EXPECT_EQ(std::string(name), std::string(temp) + "TMP" + hex + ".tmp");
  EXPECT_NE(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);  // created, empty
  char second[MAX_PATH];
  UINT other = GetTempFileNameA(temp, "TMP", 0, second);
  // Both prefixes come down to "TMP" and the first file exists, so the second call has to choose
  // another number.
  EXPECT_NE(other, first);
  EXPECT_STRNE(second, name);

  // A given number only forms the name.
  EXPECT_EQ(GetTempFileNameA("C:\\Windows\\Temp\\", "ab", 0x1A2B, name), 0x1A2Bu);
  EXPECT_STREQ(name, "C:\\Windows\\Temp\\ab1A2B.tmp");
  EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
  WCHAR wide[MAX_PATH];
  // This folder is given without a closing backslash, and the separator must be supplied. The
  // number 0x10 appears in the name as "10".
  EXPECT_EQ(GetTempFileNameW(u"C:\\Windows\\Temp", u"w", 0x10, wide), 0x10u);
  EXPECT_EQ(std::u16string(wide), u"C:\\Windows\\Temp\\w10.tmp");
  EXPECT_EQ(GetTempFileNameA("C:\\Nowhere", "x", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

// A device that gives back what was written to it. Written bytes queue up in data and reads take
// them from the front, so a write followed by a read shows that both calls reached the same
// object.
class EchoDevice : public platform::IoObject {
 public:
  BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    data.append(static_cast<const char*>(buffer), size);
    *done = size;
    CompleteOverlapped(overlapped, platform::kStatusSuccess, size);
    return TRUE;
  }
  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    *done = std::min<DWORD>(size, static_cast<DWORD>(data.size()));
    memcpy(buffer, data.data(), *done);
    // Bytes that were handed out are removed, so a later read starts with what is left.
    data.erase(0, *done);
    CompleteOverlapped(overlapped, platform::kStatusSuccess, *done);
    return TRUE;
  }
  BOOL DeviceIoControl(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned,
                       OVERLAPPED* overlapped) override {
    // The size is checked before anything is copied. The answer is the control code itself, which
    // lets the test see that the code arrived unchanged.
    if (outSize < sizeof code) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    memcpy(out, &code, sizeof code);
    *returned = sizeof code;
    CompleteOverlapped(overlapped, platform::kStatusSuccess, sizeof code);
    return TRUE;
  }
  std::string data;
};

TEST_F(FilesTest, DevicePathsGoToTheirOpeners) {
  // The opener below writes to this list through a reference, so it has to be unregistered before
  // the test returns.
  std::vector<std::string> opened;
  int id = platform::RegisterDeviceOpener(
      platform::MatchPrefix("com"), [&](const platform::DeviceOpenRequest& request) {
        opened.push_back(request.name);
        return std::make_shared<EchoDevice>();
      });
  for (const char* path : {"COM3:", "com3", "\\\\.\\COM3", "\\\\.\\NONSPOOLED_COM3"}) {
    SCOPED_TRACE(path);
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    // "NONSPOOLED_COM3" contains the prefix but does not begin with it, so no opener takes it and
    // the open reports a missing file.
    if (std::string(path).find("NONSPOOLED") != std::string::npos) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    EXPECT_TRUE(WriteFile(h, "ping", 4, &n, nullptr));
    char buf[8];
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "ping");
    EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_CHAR));
    DWORD code = 0;
    EXPECT_TRUE(DeviceIoControl(h, 0x220004, nullptr, 0, &code, sizeof code, &n, nullptr));
    EXPECT_EQ(code, 0x220004u);
    EXPECT_EQ(n, sizeof code);
    CloseHandle(h);
  }
  // The three accepted spellings must reach the opener in one form: upper case, without the "\\.\"
  // in front and without the colon at the end. The fourth path must not have reached it at all.
  EXPECT_EQ(opened, (std::vector<std::string>{"COM3", "COM3", "COM3"}));
  platform::UnregisterDeviceOpener(id);
  EXPECT_EQ(Open("\\\\.\\COM3", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Open("\\\\?\\usb#vid_0001&pid_0002#1#{guid}\\PIPE00", GENERIC_READ, 0, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // Plain files know no control codes.
  WriteHostFile("C:\\plain.txt", "x");
  HANDLE file = Open("C:\\plain.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  // Set to a value other than zero to show that the failing call resets the count.
  DWORD returned = 7;
  EXPECT_FALSE(DeviceIoControl(file, 0x220004, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(returned, 0u);
  CloseHandle(file);

  HANDLE nul = Open("NUL", GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  DWORD n;
  // The NUL device accepts the data and reports it all as written, without an opener having been
  // registered for it here.
  EXPECT_TRUE(WriteFile(nul, "gone", 4, &n, nullptr));
  EXPECT_EQ(n, 4u);
  CloseHandle(nul);
}

// Leaves every read pending until the test lets it finish from another thread.
class PendingDevice : public platform::IoObject {
 public:
  // Starts a worker that completes the request only after release is set. The caller's buffer and
  // OVERLAPPED are used from that thread, so both must stay alive until then. One device serves
  // one read, because a promise hands out its future only once.
  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    *done = 0;
    // Must be stored before the worker starts. Afterwards it could overwrite the final status of a
    // request that had already completed, and a waiter would see it as pending for ever.
    overlapped->Internal = platform::kStatusPending;
    worker = std::thread([this, buffer, size, overlapped] {
      release.get_future().wait();
      memset(buffer, 'r', size);
      CompleteOverlapped(overlapped, platform::kStatusSuccess, size);
    });
    // Set last, so that nothing done while starting the thread can change it. FALSE together with
    // this error means that the request was accepted and is still running.
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  ~PendingDevice() override {
    // Destroying a thread that was not joined ends the program. The worker also uses members of
    // this object, so it must finish first; release has to be set by then or this would wait for
    // ever.
    if (worker.joinable()) worker.join();
  }
  std::promise<void> release;
  std::thread worker;
};

TEST_F(FilesTest, OverlappedResultOfAPendingRequest) {
  // The test keeps its own reference, because it needs the device behind the handle to let the
  // read finish. The opener returns this same object and not a new one.
  auto device = std::make_shared<PendingDevice>();
  int id = platform::RegisterDeviceOpener(platform::MatchPrefix("PENDING"),
                                          [&](const platform::DeviceOpenRequest&) { return device; });
  HANDLE h = Open("\\\\.\\PENDING0", GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov = {};
  // Created signalled on purpose. PendingDevice does not touch the event when the read starts, so
  // the time-out checked below shows that ReadFile reset it before passing the request on.
  ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  char buf[4] = {};
  EXPECT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // reset at the start
  DWORD n = 99;
  // FALSE asks for the state without waiting, and an unfinished request is reported as incomplete.
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  // Lets the worker go on. The next call waits for the completion, so the buffer and the count are
  // read only after the worker has filled them.
  device->release.set_value();
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 4), "rrrr");
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(ov.hEvent);
  CloseHandle(h);
  platform::UnregisterDeviceOpener(id);

  // A finished request that failed reports its error.
  OVERLAPPED failed = {};
  failed.Internal = platform::kStatusCancelled;
  // The request is made up by hand with a finished status, and h is already closed, so the answer
  // has to come from the status in the OVERLAPPED. The cancelled status is translated into the
  // matching Windows error.
  EXPECT_FALSE(GetOverlappedResult(h, &failed, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
}

}  // namespace

/*
 * Starts helper programs through the Win32 process calls, then checks how they are found, what
 * they receive, how they are waited for and how they end. The helper, synchelper, takes a verb on
 * its command line and answers through its exit code or through text that the test reads with
 * Result(). A case that reads Result() calls ClearResult() first, so text left by an earlier child
 * cannot satisfy it. Handles filled in by CreateProcess or Start belong to the test, which closes
 * both the thread and the process handle. Named events let the parent hold a child at a known
 * point. The last case drives the same helper through the winmachine tool and a host shell.
 */
#include <windows.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "kernel32/path_map.h"
#include "kernel32/tests/child_process.h"

namespace {

using sync_testing::ChildTest;
using testing_support::WaitFor;

// Adds nothing to ChildTest; TEST_F takes the suite name from the fixture class, so this groups
// the cases under their own name.
class ProcessTest : public ChildTest {};

// A host wait status carries just the low 8 bits of an exit code, so 0x20000002 would arrive as 2
// and 0x20000001 as 1 if the code travelled that way. The table therefore needs values wider than
// a byte. The helper's -1 and 4294967295 must both read back as 0xFFFFFFFF, and a crash must also
// surface as a 32-bit code.
TEST_F(ProcessTest, ExitCodesArriveWhole) {
  struct Case {
    const char* commandLine;
    DWORD code;
  };
  const Case kCases[] = {
      {"synchelper return 0", 0},
      {"synchelper return 3", 3},
      {"synchelper return -1", 0xFFFFFFFF},
      {"synchelper exit 0x20000002", 0x20000002},
      {"synchelper exit 0x20000001", 0x20000001},
      {"synchelper exit 4294967295", 0xFFFFFFFF},
      {"synchelper crash", 0xC0000005},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(Run(c.commandLine), c.code);
  }
}

TEST_F(ProcessTest, IsStillActiveUntilItEnds) {
  // Manual-reset and not signaled, so the child stays in its wait until SetEvent below. It is
  // created before the child starts, so the name is already there when the child wants it.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "go");
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start("synchelper wait go", &pi));
  EXPECT_NE(pi.dwProcessId, 0u);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // A running process reports STILL_ACTIVE as its code, which is why the zero-timeout wait below
  // is needed as a second, independent sign that it has not ended.
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // It registered itself with the machine while it runs.
  std::filesystem::path registration = Root() / "run" / "processes" / std::to_string(pi.dwProcessId);
  // Polled because the child registers at its own pace after Start has returned.
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(registration); }));
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  // The main thread's handle ends with the process.
  EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  // 7 is what the helper returns once its wait succeeds, so this also proves that the event woke
  // it.
  EXPECT_EQ(code, 7u);
  // Not polled, unlike the check for its appearance: the entry has to be gone by the time the
  // process handle is signaled.
  EXPECT_FALSE(std::filesystem::exists(registration));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(go);
}

TEST_F(ProcessTest, SuspendedProcessRunsWhenResumed) {
  ClearResult();
  // CreateProcessA takes a writable command line, so the text lives in a std::string and is passed
  // through data() instead of as a literal.
  std::string line = "synchelper cmdline suspended";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                             nullptr, &si, &pi));
  // The 100 ms give a child that wrongly ran at once time to finish or to write its result; the
  // empty Result() below is the second half of that check.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Result(), "");
  // ResumeThread returns the suspend count from before the call, so 1 means suspended exactly once
  // and now running.
  EXPECT_EQ(ResumeThread(pi.hThread), 1u);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(Result(), line);
  // The thread has ended but its handle is still open: the call reports a previous count of 0, not
  // the failure value (DWORD)-1.
  EXPECT_EQ(ResumeThread(pi.hThread), 0u);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(ProcessTest, TerminateProcessSetsTheCode) {
  // Nothing in this test signals this event, so the child can end only through TerminateProcess.
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, "never");
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start("synchelper wait never", &pi));
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 0x20000002));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
  EXPECT_EQ(code, 0x20000002u);
  // An ended process cannot be terminated again.
  EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
  std::filesystem::path registration = Root() / "run" / "processes" / std::to_string(pi.dwProcessId);
  // The child was ended from outside, yet its registration must already be gone when the wait has
  // returned, so there is no polling here either.
  EXPECT_FALSE(std::filesystem::exists(registration));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(never);
}

TEST_F(ProcessTest, RawCommandLineArrivesUnchanged) {
  // The blanks in both the folder and the file name are what make the unquoted lines below
  // ambiguous.
  Install("C:\\Program Files\\Sync Tools\\helper app.exe");
  // For the unquoted path the candidates grow at each blank: C:\Program, then C:\Program
  // Files\Sync, then C:\Program Files\Sync Tools\helper, and at last the one ending in helper
  // app.exe, which exists. The line with HELPER APP also needs ".exe" added and a match without
  // regard to case.
  const char* const kLines[] = {
      "\"C:\\Program Files\\Sync Tools\\helper app.exe\" cmdline",
      "\"C:\\Program Files\\Sync Tools\\helper app.exe\"   cmdline  \"a  b\" c\\\"d  \"\" \t end ",
      // Unquoted, with blanks in the path: found by trying longer prefixes.
      "C:\\Program Files\\Sync Tools\\helper app.exe cmdline x",
      "c:\\program files\\sync tools\\HELPER APP cmdline",
      "synchelper cmdline \"quoted arg\" 'single' 100%",
  };
  for (const char* line : kLines) {
    SCOPED_TRACE(line);
    ClearResult();
    EXPECT_EQ(Run(line), 0u);
    // Compared with the full original line, so repeated blanks, the tab, the trailing blank and
    // the program name as typed must all survive the trip.
    EXPECT_EQ(Result(), line);
  }
  ClearResult();
  // The W entry point gets the same check with characters outside ASCII. The helper's text comes
  // back as UTF-8, so U+00E9 is expected as C3 A9 and U+65E5 as E6 97 A5.
  std::u16string wide = u"synchelper cmdlinew \u00e9t\u00e9 \u65e5\u672c";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(Result(), "synchelper cmdlinew \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST_F(ProcessTest, ArgvIsSplitAsTheCRuntimeSplitsIt) {
  struct Case {
    const char* arguments;
    // The arguments after the verb, joined with '|', so an empty argument shows up as nothing
    // before or between bars.
    const char* argv;
  };
  const Case kCases[] = {
      {"a b  c", "a|b|c"},
      {"\"a b\" c", "a b|c"},
      {"a\\\"b", "a\"b"},
      {"\"a\\\\\" b", "a\\|b"},
      {"a\\\\b c", "a\\\\b|c"},
      {"\"say \"\"hi\"\"\"", "say \"hi\""},
      {"\"\" x", "|x"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments);
    ClearResult();
    EXPECT_EQ(Run(std::string("synchelper argv ") + c.arguments), 0u);
    EXPECT_EQ(Result(), c.argv);
  }
}

TEST_F(ProcessTest, FindsProgramsAsWindowsDoes) {
  Install("C:\\Tools\\tool.exe");
  Install("C:\\Work\\local.exe");
  Install("C:\\Windows\\winprog.exe");
  Install("C:\\Windows\\System32\\noext.bin");
  // C:\Windows itself is left out of PATH, so winprog can be found only by the separate search of
  // the Windows folder, whereas tool depends on PATH.
  ASSERT_TRUE(SetEnvironmentVariableA("PATH", "C:\\Windows\\System32;C:\\Tools"));
  struct Case {
    // When null, the program is taken from the first word of the command line and searched for.
    // When set, it alone names the file, so the first word can be anything.
    const char* application;
    const char* commandLine;
    const char* currentDirectory;
    bool found;
  };
  // The pair to compare is C:\Tools\tool: in the command line it gains ".exe" and is found, as the
  // application name it is not extended and fails.
  const Case kCases[] = {
      {nullptr, "synchelper return 0", nullptr, true},
      {nullptr, "SYNCHELPER.EXE return 0", nullptr, true},
      {nullptr, "tool return 0", nullptr, true},                      // PATH
      {nullptr, "winprog return 0", nullptr, true},                   // the Windows folder
      {nullptr, "local return 0", "C:\\Work", false},                 // the child's folder is not searched
      {nullptr, "noext.bin return 0", nullptr, true},                 // an extension is kept
      {nullptr, "noext return 0", nullptr, false},                    // ".exe" is added
      {nullptr, "missing return 0", nullptr, false},
      {nullptr, "C:\\Tools\\tool.exe return 0", nullptr, true},
      {nullptr, "\"C:\\Tools\\tool\" return 0", nullptr, true},
      {"C:\\Tools\\tool.exe", "anything return 0", nullptr, true},
      {"C:\\Tools\\tool", "anything return 0", nullptr, false},  // taken as given
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.commandLine);
    std::string line = c.commandLine;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Cleared so that an error code left by an earlier row cannot pass for this one.
    SetLastError(0);
    BOOL ok = CreateProcessA(c.application, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             c.currentDirectory, &si, &pi);
    EXPECT_EQ(ok != FALSE, c.found);
    if (!ok) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
      // A failed start hands out no handles, so the wait and the closes below must be skipped.
      continue;
    }
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // The caller's current folder is searched.
  std::string line = "local return 0";
  // The same program failed in the table when C:\Work was given as the child's folder; now it is
  // the caller's own folder and the search succeeds.
  platform::SetCurrentDirectoryPath("C:\\Work");
  EXPECT_EQ(Run(line), 0u);
  // Run after a non-fatal EXPECT, so the current folder moves off C:\Work even when the check
  // above fails.
  platform::SetCurrentDirectoryPath("C:\\");
}

TEST_F(ProcessTest, ChildGetsItsFolderAndEnvironment) {
  // The folder has to exist first: as the C:\Nowhere start below shows, a child is refused when
  // its folder does not.
  std::filesystem::create_directories(Host("C:\\Data\\Sub Dir"));
  ClearResult();
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start("synchelper cwd", &pi, "c:\\data\\sub dir"));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(Result(), "C:\\data\\sub dir");  // as given, the drive letter upper-cased
  std::string line = "synchelper cwd";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, "C:\\Nowhere", &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

  // Set in mixed case and read by the child in upper case: the child gets a copy of the caller's
  // variables and looks names up without regard to case.
  ASSERT_TRUE(SetEnvironmentVariableA("Sync_Value", "one two"));
  ClearResult();
  EXPECT_EQ(Run("synchelper env SYNC_VALUE"), 0u);
  EXPECT_EQ(Result(), "one two");
  // A null value removes the variable. The helper prints <unset> for that, which keeps a removed
  // variable apart from an empty one.
  ASSERT_TRUE(SetEnvironmentVariableA("Sync_Value", nullptr));
  ClearResult();
  EXPECT_EQ(Run("synchelper env SYNC_VALUE"), 0u);
  EXPECT_EQ(Result(), "<unset>");
  ClearResult();
  EXPECT_EQ(Run("synchelper env windir"), 0u);
  EXPECT_EQ(Result(), "C:\\Windows");
}

TEST_F(ProcessTest, EnvironmentVariablesFollowTheBufferProtocol) {
  ASSERT_TRUE(SetEnvironmentVariableA("SyncName", "abcdef"));
  char buffer[16];
  // The return value changes meaning with the outcome. Too small a buffer gives the size needed
  // with the NUL, 6 + 1 = 7; success gives the length without it, 6. Size 6 is thus one short and
  // size 7 just fits.
  EXPECT_EQ(GetEnvironmentVariableA("SYNCNAME", nullptr, 0), 7u);
  EXPECT_EQ(GetEnvironmentVariableA("syncname", buffer, 6), 7u);
  EXPECT_EQ(GetEnvironmentVariableA("syncname", buffer, 7), 6u);
  EXPECT_STREQ(buffer, "abcdef");
  WCHAR wide[16];
  EXPECT_EQ(GetEnvironmentVariableW(u"SyncName", wide, 16), 6u);
  EXPECT_EQ(std::u16string(wide), u"abcdef");
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableA("NoSuchVariable", buffer, 16), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  // '=' separates name from value in an environment block, so a name that contains it is refused.
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ProcessTest, CommandLineOfAProcessStartedFromOutside) {
  // The test binary was not started through CreateProcess: its line is made from argv.
  std::string line = GetCommandLineA();
  EXPECT_NE(line.find("kernel32_tests"), std::string::npos);
  // The Windows process id is the host's pid, which is also the file name used under run/processes
  // in the cases above.
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  DWORD code = 0;
  // GetCurrentProcess returns a pseudo-handle that needs no CloseHandle; both the exit code query
  // and the wait must accept it.
  ASSERT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(ProcessTest, OpenProcessWaitsForAnotherProcess) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "go");
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start("synchelper wait go", &pi));
  // SYNCHRONIZE is what the waits need and PROCESS_QUERY_INFORMATION what GetExitCodeProcess
  // needs. The handle is made from the id alone, separately from the one Start filled in.
  HANDLE other = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pi.dwProcessId);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(GetProcessId(other), pi.dwProcessId);
  EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(other, 30000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(other, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(other);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(go);
  // Id 0 cannot be opened and counts as a bad parameter, not as a process that was not found.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ProcessTest, WinExecStartsAProgram) {
  ClearResult();
  // WinExec reports success as a value above 31; lower values are error codes, such as the
  // file-not-found code checked below.
  EXPECT_GT(WinExec("synchelper cmdline shown", SW_SHOW), 31u);
  // WinExec returns no handle to wait on, so the helper's output is polled to learn that it ran.
  EXPECT_TRUE(WaitFor([&] { return Result() == "synchelper cmdline shown"; }));
  EXPECT_EQ(WinExec("nosuchprogram", SW_SHOW), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ProcessTest, MachineToolRunsAProgram) {
  struct Case {
    const char* arguments;
    // The tool's own exit status on the host, limited to 8 bits: 0xFFFFFFFF gives 255 and
    // 0x20000002 gives 2. The full code is therefore printed as well when it is not 0.
    int status;
    const char* printed;
  };
  const Case kCases[] = {
      {"synchelper return 0", 0, ""},
      {"synchelper return 3", 3, "exit code 0x00000003\n"},
      {"synchelper return -1", 255, "exit code 0xFFFFFFFF\n"},
      {"synchelper exit 0x20000002", 2, "exit code 0x20000002\n"},
      {"nosuchprogram", 1, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments);
    // The root path is in single quotes so that the shell keeps it as one word. Standard error is
    // dropped because only standard output is compared; a program that is not found leaves that
    // empty and gives status 1.
    std::string command = testing_support::BuiltFile("winmachine").string() + " --machine '" +
                          Root().string() + "' run " + c.arguments + " 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string printed;
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, out)) printed.append(buf, n);
    int status = pclose(out);
    // pclose returns a wait status, so WEXITSTATUS means something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(printed, c.printed);
  }
  // Arguments with blanks reach the program as single arguments.
  ClearResult();
  // The shell strips the quotes and passes a b as one argument. The tool has to quote it again in
  // the command line it builds, or the child would split it and report a|b|c.
  std::string command = testing_support::BuiltFile("winmachine").string() + " --machine '" +
                        Root().string() + "' run synchelper argv 'a b' c";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Result(), "a b|c");
}

}  // namespace

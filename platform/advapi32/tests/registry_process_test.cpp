// The hive is one per machine: what one process writes the next read of another sees, and two
// processes writing at once lose nothing.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <windows.h>

#include <string>
#include <vector>

#include "testing/machine_fixture.h"

// Checks that processes sharing one machine root share one registry. The test process makes
// registry calls itself and starts a writer program, or the machine tool, on the same root; the
// two sides meet only in the machine's hive. Start launches the writer and Wait collects its exit
// code, so a test can run a child to its end with Run or keep several going at once. Get turns a
// read into text, an error included, so that one comparison covers both outcomes.
extern char** environ;

namespace {

class RegistryProcesses : public testing_support::MachineTest {
 protected:
  // Starts the writer program on this machine; returns its pid.
  pid_t Start(const std::vector<std::string>& args) {
    // By convention the first argument is the program's own path; it is also what posix_spawn is
    // given to run.
    std::vector<std::string> all = {REGISTRY_WRITER};
    all.insert(all.end(), args.begin(), args.end());
    // Filled only once `all` is complete: the pointers refer to its strings, and growing the
    // vector afterwards could move them.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child gets this test's root, and an inherited WINROOT is dropped in the loop, so the
    // variable cannot appear twice with different values. The prefix compared there is 8
    // characters long, with the equals sign.
    std::vector<std::string> env = {"WINROOT=" + Root().string()};
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).substr(0, 8) != "WINROOT=") env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns a pid.
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    return pid;
  }
  // Gives -1 when the child was ended by a signal, so a crash cannot pass for an exit code of 0.
  static int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Run(const std::vector<std::string>& args) { return Wait(Start(args)); }

  // Reads a string value of up to 256 bytes, terminator included. Failures come back as text, so a
  // missing value reads "error 2", which is ERROR_FILE_NOT_FOUND.
  static std::string Get(HKEY key, const char* name) {
    char text[256];
    DWORD size = sizeof text;
    LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    return rc == ERROR_SUCCESS ? std::string(text) : "error " + std::to_string(rc);
  }
};

TEST_F(RegistryProcesses, WriteOfOneProcessIsReadByAnother) {
  // Read first, so this process holds the hive in memory before the other writes.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(Get(key, "FromChild"), "error 2");
  ASSERT_EQ(Run({"set", "SOFTWARE\\Shared", "FromChild", "written by the child"}), 0);
  EXPECT_EQ(Get(key, "fromchild"), "written by the child");
  // A second change shows that the open handle keeps following the other process, and does not
  // just pick up its first write.
  ASSERT_EQ(Run({"set", "SOFTWARE\\Shared", "FromChild", "changed"}), 0);
  EXPECT_EQ(Get(key, "FromChild"), "changed");

  // The size counts bytes with the terminator: six letters and a null make 7.
  ASSERT_EQ(
      RegSetValueExA(key, "FromParent", 0, REG_SZ, reinterpret_cast<const BYTE*>("parent"), 7),
      ERROR_SUCCESS);
  // The child prints what it read.
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end becomes the child's standard output. The child also closes its copy of the read
  // end, which it does not use.
  posix_spawn_file_actions_adddup2(&actions, pipeFd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeFd[0]);
  std::string root = "WINROOT=" + Root().string();
  char* argv[] = {const_cast<char*>(REGISTRY_WRITER), const_cast<char*>("get"),
                  const_cast<char*>("software\\SHARED"), const_cast<char*>("FROMPARENT"), nullptr};
  // The child's whole environment is this one variable, so nothing inherited can choose another
  // root.
  char* envp[] = {root.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed before reading. While it is open the pipe
  // never reports its end, and the loop below would wait for ever.
  close(pipeFd[1]);
  std::string out;
  char buf[256];
  // Reads to the end before waiting for the child, so the child cannot get stuck on a full pipe
  // while the parent waits for its exit.
  for (ssize_t n; (n = read(pipeFd[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(pipeFd[0]);
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_EQ(out, "parent");
  RegCloseKey(key);
}

TEST_F(RegistryProcesses, KeyDeletedByAnotherProcessFailsOnTheOpenHandle) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Doomed", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(Get(key, "x"), "error 2");
  ASSERT_EQ(Run({"delete", "SOFTWARE\\Doomed"}), 0);
  // A deleted key has its own error. The handle was opened before the deletion, so the answer
  // differs from the "error 2" of a value that was never there.
  EXPECT_EQ(Get(key, "x"), "error " + std::to_string(ERROR_KEY_DELETED));
  RegCloseKey(key);
}

TEST_F(RegistryProcesses, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWrites = 150;
  // Both writers are started before either is waited for, so that their writes can overlap. They
  // use the same key but different name prefixes, so a missing value means a lost write and not an
  // overwritten one.
  pid_t first = Start({"many", "SOFTWARE\\Race", "first", std::to_string(kWrites)});
  pid_t second = Start({"many", "SOFTWARE\\Race", "second", std::to_string(kWrites)});
  // This process writes too, into a key of its own, while the two run.
  HKEY mine = nullptr;
  // Whichever of the three processes comes first creates Race; the others have to find it and not
  // replace it.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race\\Parent", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &mine, nullptr),
            ERROR_SUCCESS);
  for (int i = 0; i < 100; ++i) {
    std::string name = "parent" + std::to_string(i);
    ASSERT_EQ(
        RegSetValueExA(mine, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4),
        ERROR_SUCCESS);
  }
  RegCloseKey(mine);
  // Both writers must have ended before the count, or values still to be written would look lost.
  EXPECT_EQ(Wait(first), 0);
  EXPECT_EQ(Wait(second), 0);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD values = 0, subKeys = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // 150 values from each writer make 300. Parent's 100 values belong to the subkey and are not
  // counted here.
  EXPECT_EQ(values, DWORD(2 * kWrites));
  EXPECT_EQ(subKeys, 1u);
  int missing = 0;
  for (const char* prefix : {"first", "second"}) {
    for (int i = 0; i < kWrites; ++i) {
      std::string name = prefix + std::to_string(i);
      // Compares the content as well as the presence: value "first7" must hold "7". Misses are
      // counted, so a failure reports one total instead of hundreds of lines.
      if (Get(key, name.c_str()) != std::to_string(i)) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
  RegCloseKey(key);
  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race\\Parent", 0, KEY_READ, &parent),
            ERROR_SUCCESS);
  ASSERT_EQ(RegQueryInfoKeyA(parent, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 100u);
  RegCloseKey(parent);
}

TEST_F(RegistryProcesses, MachineToolSetsQueriesAndDeletes) {
  auto tool = [&](const std::string& args, std::string* out) {
    // Error output is merged into the captured text, since the "not found" check below may depend
    // on it. The root is quoted for the shell.
    std::string cmd = testing_support::BuiltFile("winmachine").string() + " --machine '" +
                      Root().string() + "' " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    // Cleared on each call, so the checks see the output of the latest command alone.
    out->clear();
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The tool writes HKLM as the administrator even on a standard user's machine.
  Configure([](platform::MachineSettings& s) { s.isAdmin = false; });
  std::string out;
  ASSERT_EQ(tool("reg set 'HKLM\\SOFTWARE\\Tool Test' Count REG_DWORD 42", &out), 0) << out;
  ASSERT_EQ(tool("reg set 'HKLM\\SOFTWARE\\Tool Test' Name REG_SZ 'some text'", &out), 0) << out;
  ASSERT_EQ(tool("reg set 'HKLM\\SOFTWARE\\Tool Test\\Sub' Blob REG_BINARY 00ff10", &out), 0)
      << out;
  ASSERT_EQ(tool("reg query 'HKLM\\SOFTWARE\\Tool Test'", &out), 0) << out;
  // 42 was given in decimal and is shown in hex: 2 * 16 + 10 = 0x2a.
  EXPECT_NE(out.find("Count    REG_DWORD    0x2a"), std::string::npos) << out;
  EXPECT_NE(out.find("Name    REG_SZ    some text"), std::string::npos) << out;
  EXPECT_NE(out.find("HKLM\\SOFTWARE\\Tool Test\\Sub"), std::string::npos) << out;
  HKEY key = nullptr;
  // Reads the tool's work through the ordinary API in this process, where a standard user asks for
  // no more than KEY_READ.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tool Test", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD count = 0, size = 4;
  EXPECT_EQ(
      RegQueryValueExA(key, "Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&count), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(count, 42u);
  RegCloseKey(key);
  // With a value name the command deletes that value; without one, as in the next call, it deletes
  // the key. The key still has Sub at that point, so the tool must take the subkeys with it,
  // although Tree::Remove refuses a key that has children.
  ASSERT_EQ(tool("reg delete 'HKLM\\SOFTWARE\\Tool Test' Name", &out), 0) << out;
  ASSERT_EQ(tool("reg delete 'HKLM\\SOFTWARE\\Tool Test'", &out), 0) << out;
  EXPECT_EQ(tool("reg query 'HKLM\\SOFTWARE\\Tool Test'", &out), 1);
  EXPECT_NE(out.find("not found"), std::string::npos) << out;
  // The exit code tells the failures apart: 1 for a key that is not found, 2 for a root name the
  // tool does not know.
  EXPECT_EQ(tool("reg set 'HKXX\\Nowhere' a REG_SZ b", &out), 2);
  // The summary shows a few keys of the registry.
  ASSERT_EQ(tool("show", &out), 0) << out;
  EXPECT_NE(out.find("ProgramFilesDir    REG_SZ    C:\\Program Files"), std::string::npos) << out;
}

}  // namespace

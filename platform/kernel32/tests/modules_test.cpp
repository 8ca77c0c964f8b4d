/*
 * Tests module loading from file lookup to unloading, with real DLLs and programs copied into the
 * fixture's machine under Windows paths. A test installs a build, loads it by some spelling of its
 * name, and then checks its exports, reported path and last errors. lifecycle.dll answers through
 * a log file whose name it reads from the environment, while whole programs run as separate
 * processes whose output is compared. Loaded modules, environment and current directory are
 * process-wide, so tests free the modules they install and restore what they change; a module left
 * loaded would answer a later load of the same name.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "kernel32/path_map.h"
#include "testing/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltFile;
using testing_support::MachineTest;

typedef const char* (*NameProc)(void);
typedef int (*IntProc)(void);
typedef HMODULE (*ModuleProc)(void);

// FARPROC to the export's real type, as Windows code casts it.
template <class T>
T ProcAs(FARPROC proc) {
  // The step through void* avoids the compiler's warning about casting between unlike function
  // types. Nothing checks the signature, so T must match the export exactly.
  return reinterpret_cast<T>(reinterpret_cast<void*>(proc));
}

class ModulesTest : public MachineTest {
 protected:
  // The base class goes first because the log path is built from Root(). The DLLs run inside this
  // process, so setenv here is what their getenv sees.
  void SetUp() override {
    MachineTest::SetUp();
    log_ = Root() / "loader.log";
    setenv("LOADER_TEST_LOG", log_.c_str(), 1);
    unsetenv("LOADER_TEST_REFUSE");
    unsetenv("LOADER_TEST_NESTED");
  }
  // Also clears variables a test set and left, as LoadLibraryFromInsideDllMain does with
  // LOADER_TEST_NESTED.
  void TearDown() override {
    unsetenv("LOADER_TEST_LOG");
    unsetenv("LOADER_TEST_REFUSE");
    unsetenv("LOADER_TEST_NESTED");
    MachineTest::TearDown();
  }
  // Copies a built module into the machine under a Windows path.
  void Install(const std::string& built, const std::string& windowsPath) {
    fs::path to = Host(windowsPath);
    // copy_file does not create missing folders, so the parents come first. Overwriting lets a
    // test install to the same path twice.
    fs::create_directories(to.parent_path());
    fs::copy_file(BuiltFile(built), to, fs::copy_options::overwrite_existing);
  }
  // Returns everything logged so far in the test, since the DLL only appends. If no entry point
  // has run there is no file, and the result is empty.
  std::string Log() {
    std::ifstream in(log_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string PathOf(HMODULE module) {
    // The string is built from the returned length, so a failed lookup, which returns 0, gives an
    // empty string without reading the buffer.
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    return std::string(path, n);
  }
  // Runs a program of the machine and returns what it printed.
  std::string Run(const std::string& windowsPath, const std::string& args, int* status) {
    // WINROOT points the child at the same machine. The quotes protect paths with spaces such as
    // "Program Files"; args goes to the shell as it is, so callers quote it themselves.
    std::string command = "WINROOT='" + Root().string() + "' '" + Host(windowsPath).string() + "' " + args;
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    int rc = p ? pclose(p) : -1;
    // A status of -1 stands for a program that could not be started or did not exit normally,
    // which keeps it apart from real exit codes.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
  }
  fs::path log_;
};

TEST_F(ModulesTest, EntryPointRefusingTheAttachFailsTheLoadAndUnloads) {
  Install("lifecycle.dll", "C:\\Windows\\System32\\lifecycle.dll");
  setenv("LOADER_TEST_REFUSE", "1", 1);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("lifecycle.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  // A refused attach is still followed by a detach call before the module goes away.
  EXPECT_EQ(Log(), "attach\ndetach\n");
  EXPECT_EQ(GetModuleHandleA("lifecycle.dll"), nullptr);
  // Once it agrees, it loads afresh.
  unsetenv("LOADER_TEST_REFUSE");
  HMODULE module = LoadLibraryA("lifecycle.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModulesTest, AttachOnFirstLoadDetachOnLastFree) {
  Install("lifecycle.dll", "C:\\Windows\\System32\\lifecycle.dll");
  HMODULE first = LoadLibraryA("lifecycle.dll");
  ASSERT_NE(first, nullptr);
  // Any spelling of the same file is the same module.
  HMODULE second = LoadLibraryW(u"C:\\WINDOWS\\system32\\LIFECYCLE");
  EXPECT_EQ(first, second);
  EXPECT_EQ(GetModuleHandleA("LifeCycle.DLL"), first);
  auto instance = ProcAs<ModuleProc>(GetProcAddress(first, "LifecycleInstance"));
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance(), first);  // DllMain got the module's own handle
  EXPECT_EQ(Log(), "attach\n");
  // The count drops from 2 to 1, so the log must not change. The second free reaches 0 and runs
  // the detach.
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(Log(), "attach\n");
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_EQ(Log(), "attach\ndetach\n");
  EXPECT_EQ(GetModuleHandleA("lifecycle.dll"), nullptr);
  SetLastError(0);
  // The handle is stale by now and must be recognised as such rather than used.
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModulesTest, LoadLibraryFromInsideDllMain) {
  Install("lifecycle.dll", "C:\\Windows\\System32\\lifecycle.dll");
  Install("probe_a.dll", "C:\\Windows\\System32\\probe_a.dll");
  // Must be set before the load, because the DLL reads it during its attach.
  setenv("LOADER_TEST_NESTED", "PROBE_A", 1);
  HMODULE module = LoadLibraryA("lifecycle.dll");
  ASSERT_NE(module, nullptr);
  auto nested = ProcAs<ModuleProc>(GetProcAddress(module, "LifecycleNested"));
  ASSERT_NE(nested, nullptr);
  HMODULE probe = nested();
  ASSERT_NE(probe, nullptr);
  // GetModuleHandleA takes no reference, so the only one on probe_a.dll is the DLL's own. That is
  // why the module is gone once lifecycle.dll detaches.
  EXPECT_EQ(GetModuleHandleA("probe_a.dll"), probe);
  EXPECT_EQ(Log(), "attach\nnested loaded\n");
  // The detach frees what the attach loaded.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleA("probe_a.dll"), nullptr);
}

TEST_F(ModulesTest, ExportsByNameAndOrdinal) {
  Install("probe_a.dll", "C:\\Windows\\System32\\probe_a.dll");
  HMODULE module = LoadLibraryA("probe_a.dll");
  ASSERT_NE(module, nullptr);
  FARPROC byName = GetProcAddress(module, "ProbeName");
  ASSERT_NE(byName, nullptr);
  // MAKEINTRESOURCEA packs the ordinal into the name argument; name and ordinal must lead to the
  // same address.
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), byName);
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(2)), GetProcAddress(module, "ProbeValue"));
  // A NONAME export is reachable by its ordinal only.
  auto hidden = ProcAs<IntProc>(GetProcAddress(module, MAKEINTRESOURCEA(7)));
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden(), 3);
  struct Case {
    const char* what;
    LPCSTR name;
  };
  // Names that exist somewhere but are not exports of this module. GetLastError, for one, is a
  // function the module can call, yet a lookup must not pass through to it.
  const Case kMissing[] = {
      {"NONAME export by name", "ProbeHidden"},
      {"DLLEXPORT not in the .def file", "NotListed"},
      {"names are case-sensitive", "probename"},
      {"an ordinal that is not there", MAKEINTRESOURCEA(99)},
      {"an import of the module", "GetLastError"},
  };
  for (const Case& c : kMissing) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, c.name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  }
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModulesTest, ModulesExportingTheSameNamesBindToTheirOwn) {
  Install("probe_a.dll", "C:\\Windows\\System32\\probe_a.dll");
  Install("probe_b.dll", "C:\\Windows\\System32\\probe_b.dll");
  HMODULE a = LoadLibraryA("probe_a.dll");
  HMODULE b = LoadLibraryA("probe_b.dll");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(a, b);
  EXPECT_STREQ(ProcAs<NameProc>(GetProcAddress(a, "ProbeName"))(), "A");
  EXPECT_STREQ(ProcAs<NameProc>(GetProcAddress(b, "ProbeName"))(), "B");
  EXPECT_STREQ(ProcAs<NameProc>(GetProcAddress(a, "ProbeValue"))(), "A");
  // ProbeValue calls ProbeName inside its own DLL. If that call were bound to the first module
  // loaded with the name, this would give "A".
  EXPECT_STREQ(ProcAs<NameProc>(GetProcAddress(b, "ProbeValue"))(), "B");
  FreeLibrary(a);
  FreeLibrary(b);
}

TEST_F(ModulesTest, ModuleWithoutEntryPointOrExportList) {
  Install("noentry.dll", "C:\\Windows\\noentry.dll");
  HMODULE module = LoadLibraryA("NOENTRY");
  ASSERT_NE(module, nullptr);
  auto answer = ProcAs<IntProc>(GetProcAddress(module, "NoEntryAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // A function without DLLEXPORT stays private even though there is no export list to leave it out
  // of.
  EXPECT_EQ(GetProcAddress(module, "NoEntryInternal"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "LoadLibraryA"), nullptr);  // the layer's, not the module's
  EXPECT_EQ(PathOf(module), "C:\\Windows\\noentry.dll");
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModulesTest, BareNamesFollowWindowsSearchOrder) {
  // The same module placed in ever earlier folders of the order: each load finds the earliest.
  const char* kFolders[] = {"C:\\Tools", "C:\\Work", "C:\\Windows", "C:\\Windows\\System32"};
  // PATH belongs to the whole process, so it is kept here and put back at the end.
  char savedPath[4096] = "";
  DWORD savedLength = GetEnvironmentVariableA("PATH", savedPath, sizeof savedPath);
  // A folder that does not exist comes first, to see that the search goes on past it.
  ASSERT_TRUE(SetEnvironmentVariableA("PATH", "C:\\Nowhere;C:\\Tools"));
  fs::create_directories(Host("C:\\Work"));
  platform::SetCurrentDirectoryPath("C:\\Work");
  for (const char* folder : kFolders) {
    SCOPED_TRACE(folder);
    // The copies of earlier rounds stay in place, so each round shows the new folder winning over
    // them. The path reported has the file's own spelling, not that of the request.
    Install("noentry.dll", std::string(folder) + "\\Where.dll");
    HMODULE module = LoadLibraryA("where");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(PathOf(module), std::string(folder) + "\\Where.dll");
    // Without this free the next round would get the module already loaded instead of searching
    // again.
    EXPECT_TRUE(FreeLibrary(module));
  }
  // A module already loaded under that name is used, wherever it came from.
  HMODULE tools = LoadLibraryA("C:\\Tools\\where.dll");
  ASSERT_NE(tools, nullptr);
  // System32 now holds a Where.dll too, and a fresh search would pick that one. The load adds a
  // reference, hence the two frees below.
  EXPECT_EQ(LoadLibraryA("WHERE.DLL"), tools);
  EXPECT_EQ(PathOf(tools), "C:\\Tools\\Where.dll");
  FreeLibrary(tools);
  FreeLibrary(tools);
  platform::SetCurrentDirectoryPath("C:\\");
  // A saved length of 0 means there was nothing to restore, so null removes the variable.
  SetEnvironmentVariableA("PATH", savedLength ? savedPath : nullptr);
}

TEST_F(ModulesTest, TheProgramsFolderComesFirst) {
  Install("modprobe.exe", "C:\\Program Files\\Probe\\modprobe.exe");
  // Two different builds under one file name: the printed path tells which was picked, and
  // System32 would win if the program's folder were not searched first.
  Install("probe_a.dll", "C:\\Program Files\\Probe\\probe.dll");
  Install("probe_b.dll", "C:\\Windows\\System32\\probe.dll");
  int status = -1;
  std::string out = Run("C:\\Program Files\\Probe\\modprobe.exe", "probe", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out,
            "module=C:\\Program Files\\Probe\\probe.dll\n"
            "program=C:\\Program Files\\Probe\\modprobe.exe\n");
}

TEST_F(ModulesTest, NamesExtensionsAndFailures) {
  Install("noentry.dll", "C:\\Windows\\System32\\plain");
  Install("noentry.dll", "C:\\Windows\\System32\\Driver.DRV");
  WriteHostFile("C:\\Windows\\System32\\junk.dll", "this is not a module");
  struct Case {
    const char* name;
    DWORD error;  // 0: loads
  };
  // "plain." and "plain" differ only in the dot: it stops ".dll" from being added, so the first
  // finds the file without extension and the second looks for plain.dll. The junk file is found
  // but is no module, so its error differs from that of a missing one.
  const Case kCases[] = {
      {"plain.", 0},                       // a trailing dot: no extension, none added
      {"plain", ERROR_MOD_NOT_FOUND},      // "plain.dll" is looked for
      {"driver.drv", 0},
      {"c:/windows/system32/DRIVER.drv", 0},
      {"junk", ERROR_BAD_EXE_FORMAT},
      {"missing.dll", ERROR_MOD_NOT_FOUND},
      {"C:\\Windows\\missing.dll", ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    HMODULE module = LoadLibraryA(c.name);
    if (c.error == 0) {
      EXPECT_NE(module, nullptr) << GetLastError();
      if (module) {
        EXPECT_TRUE(FreeLibrary(module));
      }
    } else {
      EXPECT_EQ(module, nullptr);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST_F(ModulesTest, SystemDllNamesGiveTheLayersFunctions) {
  const char* kNames[] = {"kernel32.dll", "KERNEL32", "Advapi32.dll", "spoolss.dll", "winspool.drv",
                          "ws2_32.dll", "ntdll.dll", "setupapi.dll"};
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    HMODULE module = LoadLibraryA(name);
    ASSERT_NE(module, nullptr);
    // Each of these names must lead to the very function this program is linked with, even a name
    // such as ws2_32.dll.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "GetNativeSystemInfo")),
              reinterpret_cast<void*>(&GetNativeSystemInfo));
    EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "malloc"), nullptr);  // the C library is not kernel32
    EXPECT_TRUE(FreeLibrary(module));
  }
  HMODULE kernel = GetModuleHandleA("Kernel32.dll");  // always loaded, as on Windows
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(LoadLibraryW(u"kernel32"), kernel);
  EXPECT_EQ(PathOf(kernel), "C:\\Windows\\System32\\kernel32.dll");
  EXPECT_NE(GetModuleHandleA("user32.dll"), kernel);
  // A file of that name in the machine is loaded instead.
  Install("noentry.dll", "C:\\Windows\\System32\\version.dll");
  HMODULE file = LoadLibraryA("version.dll");
  ASSERT_NE(file, nullptr);
  // Only noentry.dll exports this name, so finding it proves that the installed file was loaded in
  // place of the built-in module.
  EXPECT_NE(GetProcAddress(file, "NoEntryAnswer"), nullptr);
  FreeLibrary(file);
}

TEST_F(ModulesTest, ModuleFileNameBufferProtocol) {
  Install("noentry.dll", "C:\\Windows\\System32\\noentry.dll");
  HMODULE module = LoadLibraryA("noentry.dll");
  ASSERT_NE(module, nullptr);
  const std::string full = "C:\\Windows\\System32\\noentry.dll";
  const DWORD length = static_cast<DWORD>(full.size());
  struct Case {
    DWORD size;
    DWORD result;
    std::string text;
    DWORD error;
  };
  // The path has 31 characters. Size 32 holds it with its terminator; size 31 keeps 30 characters
  // but also returns 31, so only the last error tells the two apart. Size 6 returns 6 with 5
  // characters kept.
  const Case kCases[] = {
      {MAX_PATH, length, full, 0},
      {length + 1, length, full, 0},
      {length, length, full.substr(0, length - 1), ERROR_INSUFFICIENT_BUFFER},
      {6, 6, "C:\\Wi", ERROR_INSUFFICIENT_BUFFER},
      {1, 1, "", ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    char a[MAX_PATH];
    WCHAR w[MAX_PATH];
    // Filled so that a missing terminator would show up as trailing x characters.
    std::fill(std::begin(a), std::end(a), 'x');
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(module, a, c.size), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(std::string(a), c.text);
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(module, w, c.size), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    // Widening character by character is enough here because the path is plain ASCII.
    EXPECT_EQ(std::u16string(w), std::u16string(c.text.begin(), c.text.end()));
  }
  FreeLibrary(module);
  char a[MAX_PATH];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(module, a, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModulesTest, GuiProgramGetsWinMainArguments) {
  Install("winapp.exe", "C:\\Program Files\\App\\winapp.exe");
  int status = -1;
  std::string out = Run("C:\\Program Files\\App\\winapp.exe", "\"two words\" /x", &status);
  EXPECT_EQ(status, 0);
  // The shell removes the quotes before the program starts, so the command line WinMain sees must
  // have them put back around the argument with the space.
  EXPECT_EQ(out, "instance=self prev=null show=1 title=Win App cmdline=[\"two words\" /x]\n");
}

TEST_F(ModulesTest, ProgramModuleAndThreadLibraryCalls) {
  HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(GetModuleHandleW(nullptr), program);
  EXPECT_TRUE(DisableThreadLibraryCalls(program));
  SetLastError(0);
  // A made-up handle gives ERROR_INVALID_HANDLE here and in GetProcAddress, unlike FreeLibrary and
  // GetModuleFileNameA, which report ERROR_MOD_NOT_FOUND for a stale one.
  EXPECT_FALSE(DisableThreadLibraryCalls(reinterpret_cast<HMODULE>(0x1234)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x1234), "x"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("notloaded.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace

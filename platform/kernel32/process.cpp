// Processes of the machine: real Linux processes started with posix_spawn. A process started
// through CreateProcess gets the machine (WINROOT), its current directory (WINCWD), its raw
// command line (WINCMDLINE), its startup information (WINSTARTUP) and its Windows environment
// (WINENV_<name>). Every process of a machine registers itself in run/processes/<pid> and in the
// machine's object table, where it leaves its full 32-bit exit code when it ends; the parent
// reads the code from there, past Linux's 8-bit exit status.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "kernel32/machine.h"
#include "kernel32/named_objects.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"

// Starts, tracks and ends processes, and gives each its command line, startup information and
// environment. A launch resolves program and folder, packs the Windows state into host variables
// and calls posix_spawn; in the new process the library constructor takes the launch variables out
// again, registers the process and may hold it until it is resumed. The two sides meet in the
// arena's process record: the ending process, or the one terminating it, stores the exit code
// there, and GetExitCodeProcess looks there before it falls back on the wait status. The child
// maps and the environment map each have their own mutex.
extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

// What the process was started with, read once by the library's constructor (before main can
// change the host environment).
struct StartState {
  // True when WINCMDLINE was present, even if empty; the command line is then taken as it came
  // instead of being rebuilt from argv.
  bool fromParent = false;
  std::string commandLine;  // UTF-8
  DWORD startFlags = 0;
  WORD showWindow = SW_SHOWDEFAULT;
  std::vector<std::string> argv;
};

// Created on first call, because ProcessStart can run before this file's ordinary static
// initializers, and not deleted, so it stays usable while the process exits.
StartState& Start() {
  static StartState* state = new StartState;
  return *state;
}

// Children this process started: their exit status once reaped.
std::mutex childrenLock;  // guards children and reaped
// Entries stay after the child ends; the root is kept so that ReapChild can find the registration
// file to delete.
std::map<int32_t, fs::path>* children = nullptr;  // pid -> machine root
// Raw waitpid statuses by pid. The kernel hands out a child's status once, so later questions
// about the same child are answered from here.
std::map<int32_t, int>* reaped = nullptr;

// The fallback for a process that left no code in the arena. A normal exit yields just its low 8
// bits here: exit(256) comes out as 0.
DWORD CodeOfStatus(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return 1;
  switch (WTERMSIG(status)) {
    case SIGSEGV:
    case SIGBUS: return 0xC0000005;  // STATUS_ACCESS_VIOLATION
    case SIGILL: return 0xC000001D;  // STATUS_ILLEGAL_INSTRUCTION
    case SIGFPE: return 0xC0000094;  // STATUS_INTEGER_DIVIDE_BY_ZERO
    case SIGABRT: return 3;          // what abort() exits with
    default: return 1;               // as a process ended from outside
  }
}

// Reaps a child that ended; true when `pid` was our child and is gone.
bool ReapChild(int32_t pid, int* status) {
  // The lock spans the lookup, waitpid and the store. Otherwise two threads could both wait for
  // one child, and the loser would get an error from waitpid and return false for a child that is
  // gone.
  std::lock_guard<std::mutex> guard(childrenLock);
  if (reaped) {
    if (auto it = reaped->find(pid); it != reaped->end()) {
      *status = it->second;
      return true;
    }
  }
  if (!children || !children->count(pid)) return false;
  int s = 0;
  // WNOHANG returns 0 while the child runs, so this does not block with the lock held.
  if (waitpid(pid, &s, WNOHANG) != pid) return false;
  if (!reaped) reaped = new std::map<int32_t, int>;
  (*reaped)[pid] = s;
  // A child killed before its exit handler ran leaves its registration behind.
  std::error_code ec;
  fs::remove((*children)[pid] / "run" / "processes" / std::to_string(pid), ec);
  *status = s;
  return true;
}

// What both handles of PROCESS_INFORMATION refer to. The process and its main thread get separate
// objects with the same id, so both become signaled when the process ends; mainThread_ keeps one
// from being used as the other.
class ProcessObject : public Waitable {
 public:
  ProcessObject(ProcessId id, bool self, bool mainThread) : id_(id), self_(self), mainThread_(mainThread) {}
  // The current process is never signaled to itself. For others this asks anew each time, and may
  // reap the child as a side effect.
  WaitState Check() override { return !self_ && Ended() ? WaitState::Signaled : WaitState::NotSignaled; }
  bool Ended() {
    int status;
    // A child of this process is reaped first, which also saves its status for GetExitCodeProcess.
    // ProcessAlive decides for the rest: children still running and processes started by someone
    // else.
    if (ReapChild(id_.pid, &status)) return true;
    return !ProcessAlive(id_);
  }
  const ProcessId& id() const { return id_; }
  bool self() const { return self_; }
  bool mainThread() const { return mainThread_; }
  // A process created suspended waits at start for this event of its main thread's handle.
  ~ProcessObject() override {
    // The object owns the event handle it was given in SetResumeEvent.
    if (resumeEvent_) CloseHandle(resumeEvent_);
  }
  // Takes no lock, so it must be called before the object is put in the handle table, as
  // LaunchProcess does.
  void SetResumeEvent(HANDLE event) {
    resumeEvent_ = event;
    suspendCount_ = 1;
  }
  // Returns the suspend count from before the call, as ResumeThread does. For a process created
  // suspended the first call returns 1 and sets the event; further calls return 0 and do nothing.
  // Without suspension the count is 0 from the start, so the null event is not touched.
  DWORD Resume() {
    std::lock_guard<std::mutex> guard(resumeLock_);
    DWORD previous = suspendCount_;
    if (previous > 0 && --suspendCount_ == 0) SetEvent(resumeEvent_);
    return previous;
  }

 private:
  std::mutex resumeLock_;  // guards suspendCount_
  HANDLE resumeEvent_ = nullptr;
  DWORD suspendCount_ = 0;
  ProcessId id_;
  bool self_;
  bool mainThread_;  // the hThread of PROCESS_INFORMATION: ends with the process
};

std::shared_ptr<ProcessObject> LookupProcess(HANDLE h) {
  // The pseudo handle is not in the handle table, so it gets a temporary object marked as self.
  if (h == GetCurrentProcess()) return std::make_shared<ProcessObject>(SelfProcess(), true, false);
  auto p = LookupHandleAs<ProcessObject>(h);
  // A main-thread handle has the same class and would pass the lookup, so it is refused here
  // explicitly.
  if (!p || p->mainThread()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return p;
}

fs::path ProcessFile(const fs::path& root, int32_t pid) {
  return root / "run" / "processes" / std::to_string(pid);
}

// Runs inside exit(). The code is stored before SignalArena, so a waiter that looks at the record
// afterwards finds it complete, and the guard is released by then.
void OnProcessExit(int status, void*) {
  Arena* arena = CurrentArena();
  if (!arena) return;
  AbandonMutexesOfProcess(arena);
  {
    ArenaGuard guard(arena);
    // A code already recorded by another process's TerminateProcess is kept.
    if (ProcessRecord* r = FindProcessRecord(arena, SelfProcess(), true); r && !r->exited) {
      // The cast brings back the full 32 bits: 0xC0000005 travels through exit() as the int
      // -1073741819 and is 0xC0000005 again here.
      r->exitCode = static_cast<DWORD>(status);
      r->exited = 1;
    }
  }
  SignalArena(arena);
  unlink(ProcessFile(MachineRoot(), SelfProcess().pid).c_str());
}

// Does nothing when there is no machine root or it has no run/processes folder; the exit handler
// is then not installed either.
void RegisterProcess() {
  const fs::path& root = MachineRoot();
  std::error_code ec;
  if (root.empty() || !fs::is_directory(root / "run" / "processes", ec)) return;
  // The file stays empty: its name, the pid, is the information.
  int fd = open(ProcessFile(root, SelfProcess().pid).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  if (Arena* arena = CurrentArena()) {
    ArenaGuard guard(arena);
    FindProcessRecord(arena, SelfProcess(), true);
  }
  // on_exit and not atexit, since the handler needs the status as it was passed to exit(), before
  // the kernel cuts it to 8 bits.
  on_exit(OnProcessExit, nullptr);
}

// Reads a variable and removes it. The value is copied before unsetenv, after which the pointer
// from getenv must not be used; `present` tells an empty variable from a missing one.
std::string TakeEnv(const char* name, bool* present = nullptr) {
  const char* v = getenv(name);
  if (present) *present = v != nullptr;
  std::string value = v ? v : "";
  unsetenv(name);
  return value;
}

// A parent that created this process suspended holds it here until it resumes the main thread.
void WaitForResume(const std::string& eventName) {
  HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, eventName.c_str());
  // If the event cannot be opened there is nothing to wait for, and the process runs on at once.
  if (!event) return;
  WaitForSingleObject(event, INFINITE);
  CloseHandle(event);
}

// glibc passes argc and argv to constructors, which makes the arguments available before main. The
// order matters at the end: the process registers first and waits for its resume last, so a
// suspended process is already registered while main has not yet begun.
__attribute__((constructor)) void ProcessStart(int argc, char** argv, char**) {
  StartState& start = Start();
  for (int i = 0; i < argc && argv && argv[i]; ++i) start.argv.emplace_back(argv[i]);
  // Read and dropped, so that a program this one starts by other means does not inherit them.
  start.commandLine = TakeEnv("WINCMDLINE", &start.fromParent);
  std::string startup = TakeEnv("WINSTARTUP");
  if (!startup.empty()) {
    char* end = nullptr;
    // The format is the one LaunchProcess writes, hexadecimal flags, a colon and the decimal show
    // value: "1:5" gives startFlags 1 and showWindow 5. Without the colon showWindow keeps
    // SW_SHOWDEFAULT.
    start.startFlags = static_cast<DWORD>(std::strtoul(startup.c_str(), &end, 16));
    if (end && *end == ':') start.showWindow = static_cast<WORD>(std::strtoul(end + 1, nullptr, 10));
  }
  std::string resume = TakeEnv("WINRESUME");
  if (getenv("WINROOT")) RegisterProcess();
  if (!resume.empty()) WaitForResume(resume);
}

// Quotes one argument so that the C runtime's splitting gives it back unchanged.
std::string QuoteArgument(const std::string& arg) {
  // Backslashes alone need no quoting, as they are special only before a quote. An empty argument
  // must be quoted or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  // Backslashes are held back until the next character shows whether they must be doubled.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      backslashes++;
      continue;
    }
    // One backslash before a quote becomes three: splitting turns the first two back into one and
    // takes the third as the escape of the quote.
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// Built once and not freed, so the reference stays valid for the whole life of the process. A
// parent's line is used untouched; otherwise argv is quoted and joined, so that splitting it gives
// the same arguments after the program name.
const std::string& CommandLineUtf8() {
  static std::once_flag once;
  static std::string* line = nullptr;
  std::call_once(once, [] {
    StartState& start = Start();
    if (start.fromParent) {
      line = new std::string(start.commandLine);
      return;
    }
    line = new std::string;
    for (size_t i = 0; i < start.argv.size(); ++i) {
      if (i) *line += ' ';
      *line += QuoteArgument(start.argv[i]);
    }
  });
  return *line;
}

// Splits a command line into arguments as the C runtime does: the program name up to the next
// quote or blank; then blanks separate, quotes group, 2n backslashes before a quote give n and
// the quote groups, 2n+1 give n and a literal quote, and "" inside quotes is a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0, n = line.size();
  std::string first;
  // Backslashes are ordinary characters in the program name, since paths are full of them. The
  // closing quote ends the name even without a blank: "C:\A B\x.exe"foo gives the name and then
  // foo as the next argument.
  if (i < n && line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') first += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && line[i] != ' ' && line[i] != '\t') first += line[i++];
  }
  // Pushed even when empty, so the result has at least one element and LaunchProcess has an
  // argv[0].
  args.push_back(first);
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Trailing blanks end the line here without producing an empty argument.
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t count = 0;
        while (i < n && line[i] == '\\') ++count, ++i;
        // Three backslashes and a quote give one backslash and a literal quote. With an even count
        // the quote is left in place, and the next round handles it as a grouping quote.
        if (i < n && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        // For "a""b" the middle pair adds one quote and the argument stays quoted, which gives
        // a"b.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    // An argument written as "" reaches this point empty and still counts.
    args.push_back(arg);
  }
  return args;
}

// The process's Windows environment: names without regard to case.
std::mutex environmentLock;  // guards environment
// Upper-case name -> (name as it was last spelled, value). The key serves lookup; the spelling is
// what a child is given.
std::map<std::string, std::pair<std::string, std::string>>* environment = nullptr;

// The values an environment starts from. Environment() lays the WINENV_ entries over them, so a
// variable that the parent did not pass on has its default here.
void SetDefaultVariables(std::map<std::string, std::pair<std::string, std::string>>& env) {
  const MachineSettings& m = Machine();
  std::string windir = WindowsDirectory(), sysdir = SystemDirectory();
  std::string profile = "C:\\Documents and Settings\\" + m.userName;
  const std::pair<const char*, std::string> defaults[] = {
      {"PATH", sysdir + ";" + windir + ";" + sysdir + "\\Wbem"},
      {"SystemRoot", windir},
      {"windir", windir},
      {"SystemDrive", "C:"},
      {"ProgramFiles", "C:\\Program Files"},
      {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
      {"USERPROFILE", profile},
      {"APPDATA", profile + "\\Application Data"},
      {"ALLUSERSPROFILE", "C:\\Documents and Settings\\All Users"},
      {"TEMP", profile + "\\Local Settings\\Temp"},
      {"TMP", profile + "\\Local Settings\\Temp"},
      {"USERNAME", m.userName},
      {"COMPUTERNAME", m.computerName},
      {"PATHEXT", ".COM;.EXE;.BAT;.CMD"},
  };
  for (const auto& [name, value] : defaults) env[UpperName(name)] = {name, value};
  // Relies on WindowsVersion being ordered from older to newer.
  if (m.version >= WindowsVersion::Nt4) env["OS"] = {"OS", "Windows_NT"};
}

// Built on first use. The caller must hold environmentLock for the call and for as long as it uses
// the reference, as GetVariable, SetVariable and LaunchProcess do.
std::map<std::string, std::pair<std::string, std::string>>& Environment() {
  if (!environment) {
    environment = new std::map<std::string, std::pair<std::string, std::string>>;
    SetDefaultVariables(*environment);
    // What the parent passed on replaces the defaults.
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      if (entry.substr(0, 7) != "WINENV_") continue;
      size_t eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      // 7 is the length of "WINENV_". "WINENV_Path=C:\X" has its '=' at 11, so the name is the 4
      // characters "Path", stored under PATH.
      std::string name(entry.substr(7, eq - 7));
      (*environment)[UpperName(name)] = {name, std::string(entry.substr(eq + 1))};
    }
  }
  return *environment;
}

// Copies the value out under the lock; `value` is left alone when the variable does not exist.
bool GetVariable(const std::string& name, std::string* value) {
  std::lock_guard<std::mutex> guard(environmentLock);
  auto& env = Environment();
  auto it = env.find(UpperName(name));
  if (it == env.end()) return false;
  *value = it->second.second;
  return true;
}

// A null value deletes the variable, while an empty string stores an empty one. Setting an
// existing variable also replaces its spelling.
void SetVariable(const std::string& name, const std::string* value) {
  std::lock_guard<std::mutex> guard(environmentLock);
  auto& env = Environment();
  if (value) env[UpperName(name)] = {name, *value};
  else env.erase(UpperName(name));
}

// Folders do not count as files, and `host` is written only on success.
bool IsFile(const std::string& windowsPath, fs::path* host) {
  auto mapped = MapWindowsPath(windowsPath);
  std::error_code ec;
  if (!mapped || !fs::is_regular_file(*mapped, ec)) return false;
  *host = *mapped;
  return true;
}

// The dot must come after the last separator: in C:\a.b\prog the dot is at 4 and the backslash at
// 6, so there is no extension.
bool HasExtension(const std::string& name) {
  size_t slash = name.find_last_of("\\/");
  size_t dot = name.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// Finds a program as CreateProcess does for a name taken from the command line.
bool SearchProgram(std::string name, std::string* windowsPath, fs::path* host) {
  if (name.empty()) return false;
  if (!HasExtension(name)) name += ".exe";
  // A name with a separator or a colon is resolved against the current directory only and is not
  // looked up in the search folders.
  if (name.find_first_of("\\/:") != std::string::npos) {
    WindowsPath p = ParseWindowsPath(name);
    if (p.kind != PathKind::File || !IsFile(p.full, host)) return false;
    *windowsPath = p.full;
    return true;
  }
  std::vector<std::string> folders;
  std::error_code ec;
  // The search order is this program's own folder, the current directory, the system and Windows
  // folders, then PATH; the first match wins. The own folder drops out when the running executable
  // lies outside the machine root.
  std::string self = WindowsPathOfHost(fs::read_symlink("/proc/self/exe", ec));
  if (!self.empty()) folders.push_back(self.substr(0, self.find_last_of('\\')));
  folders.push_back(CurrentDirectory());
  folders.push_back(SystemDirectory());
  folders.push_back(WindowsDirectory());
  std::string path;
  if (GetVariable("PATH", &path)) {
    size_t b = 0;
    // Empty entries are skipped. In "A;;B" the second round finds e equal to b and adds nothing;
    // after B, b becomes 5, past the size of 4, and the loop ends.
    while (b <= path.size()) {
      size_t e = path.find(';', b);
      if (e == std::string::npos) e = path.size();
      if (e > b) folders.push_back(path.substr(b, e - b));
      b = e + 1;
    }
  }
  for (std::string folder : folders) {
    if (folder.empty()) continue;
    if (folder.back() != '\\') folder += '\\';
    WindowsPath p = ParseWindowsPath(folder + name);
    if (p.kind == PathKind::File && IsFile(p.full, host)) {
      *windowsPath = p.full;
      return true;
    }
  }
  return false;
}

// The program of a command line: a quoted first token, or the shortest blank-separated prefix
// that names a program ("C:\Program Files\A B\x.exe arg" tries "C:\Program", then
// "C:\Program Files\A", ...).
bool ProgramOfCommandLine(const std::string& line, std::string* windowsPath, fs::path* host) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos) return false;
  if (line[i] == '"') {
    size_t end = line.find('"', i + 1);
    // A quoted name gets a single try, with no longer prefixes. If the closing quote is missing,
    // the rest of the line is the name.
    return SearchProgram(line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1),
                         windowsPath, host);
  }
  size_t pos = i;
  for (;;) {
    size_t end = line.find_first_of(" \t", pos);
    // Each try starts at i and only its end moves, so blanks inside a path are kept as written.
    if (SearchProgram(line.substr(i, end == std::string::npos ? std::string::npos : end - i), windowsPath, host))
      return true;
    if (end == std::string::npos) return false;
    pos = line.find_first_not_of(" \t", end);
    if (pos == std::string::npos) return false;
  }
}

// The common form of a CreateProcessA or CreateProcessW call, with the strings already converted,
// so that LaunchProcess exists once.
struct Launch {
  std::string application;   // UTF-8, may be empty
  std::string commandLine;   // UTF-8
  // Kept apart from the string because null and empty differ: with no application, a null line
  // fails with ERROR_INVALID_PARAMETER, an empty one with ERROR_FILE_NOT_FOUND.
  bool hasCommandLine = false;
  std::string currentDirectory;
  // True even for an empty block; the child is then not given this process's variables.
  bool hasEnvironment = false;
  std::vector<std::pair<std::string, std::string>> environmentBlock;
  DWORD startFlags = 0;
  WORD showWindow = 0;
  DWORD creationFlags = 0;
};

bool IsElf(const fs::path& host) {
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x7f escape.
  bool elf = read(fd, magic, 4) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
  close(fd);
  return elf;
}

// Program, folder and resume event are settled before anything is spawned, so a failure up to that
// point leaves no process behind.
BOOL LaunchProcess(const Launch& launch, LPPROCESS_INFORMATION info) {
  if (!info || (!launch.hasCommandLine && launch.application.empty())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string windowsPath;
  fs::path host;
  if (!launch.application.empty()) {
    // An explicit application is taken as given: no ".exe" is added and no folders are searched.
    WindowsPath p = ParseWindowsPath(launch.application);
    if (p.kind != PathKind::File || !IsFile(p.full, &host)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    windowsPath = p.full;
  } else if (!ProgramOfCommandLine(launch.commandLine, &windowsPath, &host)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // Windows gives the program name as the command line when there is none.
  std::string commandLine = launch.hasCommandLine ? launch.commandLine : QuoteArgument(launch.application);

  std::string cwd = CurrentDirectory();
  if (!launch.currentDirectory.empty()) {
    WindowsPath p = ParseWindowsPath(launch.currentDirectory);
    auto mapped = p.kind == PathKind::File ? HostPathOf(p) : std::nullopt;
    std::error_code ec;
    if (!mapped || !fs::is_directory(*mapped, ec)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    // Only the Windows path is passed on, through WINCWD; posix_spawn is not told to change the
    // host directory.
    cwd = p.full;
  }

  // The host environment is inherited without our own variables. An old copy left in front would
  // win in getenv over the one pushed below, and variables deleted since the start would come
  // back.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.substr(0, 7) == "WINENV_" || entry.substr(0, 11) == "WINCMDLINE=" ||
        entry.substr(0, 7) == "WINCWD=" || entry.substr(0, 8) == "WINROOT=" ||
        entry.substr(0, 11) == "WINSTARTUP=" || entry.substr(0, 10) == "WINRESUME=")
      continue;
    env.emplace_back(entry);
  }
  env.push_back("WINROOT=" + MachineRoot().string());
  env.push_back("WINCWD=" + cwd);
  env.push_back("WINCMDLINE=" + commandLine);
  char startup[32];
  // At most 8 hexadecimal digits, a colon, 5 decimal digits and the terminator, 15 bytes in all.
  // ProcessStart parses this format.
  std::snprintf(startup, sizeof startup, "%x:%u", static_cast<unsigned>(launch.startFlags),
                static_cast<unsigned>(launch.showWindow));
  env.push_back(std::string("WINSTARTUP=") + startup);
  if (launch.hasEnvironment) {
    for (const auto& [name, value] : launch.environmentBlock) env.push_back("WINENV_" + name + "=" + value);
  } else {
    std::lock_guard<std::mutex> guard(environmentLock);
    for (const auto& [key, entry] : Environment()) env.push_back("WINENV_" + entry.first + "=" + entry.second);
  }

  HANDLE resumeEvent = nullptr;
  if (launch.creationFlags & CREATE_SUSPENDED) {
    static std::atomic<unsigned> launches{0};
    // The pid and a counter keep the names of simultaneous launches apart, as in WinResume.812.1
    // and WinResume.812.2.
    std::string name = "WinResume." + std::to_string(getpid()) + "." + std::to_string(++launches);
    // Created before the spawn so that the child finds it at start. It is a manual-reset event: if
    // the resume comes before the child waits, the event stays set and the child passes straight
    // through.
    resumeEvent = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    if (!resumeEvent) return FALSE;
    env.push_back("WINRESUME=" + name);
  }

  std::vector<std::string> args = SplitCommandLine(commandLine);
  std::vector<char*> argv, envp;
  // argv and envp point into the strings of args and env, so neither vector may change until the
  // spawn is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns the error number itself, so errno is not consulted.
  int rc = posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc == EACCES && IsElf(host)) {
    // A program copied in by a file copy may have lost its mode; on Windows it would run.
    struct stat st;
    if (stat(host.c_str(), &st) == 0 && chmod(host.c_str(), st.st_mode | S_IXUSR) == 0)
      rc = posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), envp.data());
  }
  if (rc != 0) {
    if (resumeEvent) CloseHandle(resumeEvent);
    SetLastError(rc == ENOEXEC || rc == EACCES ? ERROR_BAD_EXE_FORMAT : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  {
    // ReapChild waits only for pids in this map, so the child is entered before a handle to it
    // exists.
    std::lock_guard<std::mutex> guard(childrenLock);
    if (!children) children = new std::map<int32_t, fs::path>;
    (*children)[pid] = MachineRoot();
  }
  // Linux reuses pids; the start time tells this process from a later one with the same number.
  ProcessId id{pid, ProcessStartTime(pid, true)};
  auto process = std::make_shared<ProcessObject>(id, false, false);
  auto thread = std::make_shared<ProcessObject>(id, false, true);
  if (resumeEvent) thread->SetResumeEvent(resumeEvent);
  HANDLE hProcess = InsertHandle(process);
  HANDLE hThread = hProcess ? InsertHandle(thread) : nullptr;
  if (!hThread) {
    if (hProcess) TakeHandle(hProcess);
    return FALSE;
  }
  info->hProcess = hProcess;
  info->hThread = hThread;
  info->dwProcessId = static_cast<DWORD>(pid);
  // On Linux the thread id of the main thread equals the pid.
  info->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Reads a block of null-terminated strings that ends with an empty one, such as "A=1\0B=2\0\0".
// The width of Char selects the conversion: one byte is ANSI, otherwise UTF-16.
template <class Char>
void ParseEnvironmentBlock(const Char* block, Launch* launch) {
  launch->hasEnvironment = true;
  while (*block) {
    const Char* end = block;
    while (*end) ++end;
    std::string entry;
    if constexpr (sizeof(Char) == 1) {
      entry = AnsiToUtf8(std::string_view(block, end - block));
    } else {
      entry = Utf16ToUtf8(std::u16string_view(block, end - block));
    }
    // Entries such as "=C:=C:\" (per-drive folders) start with '='.
    size_t eq = entry.find('=', 1);
    // Searching from 1 skips a leading '=': "=C:=C:\X" splits at 3 into "=C:" and "C:\X". Entries
    // with no further '=' are dropped.
    if (eq != std::string::npos) launch->environmentBlock.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    block = end + 1;
  }
}

// Follows the Windows convention for buffers. For "abc" a size of 3 returns 4, the room needed
// with the terminator, and writes nothing; a size of 4 copies and returns 3, the length without
// it.
template <class Char>
DWORD CopyOut(const std::basic_string<Char>& value, Char* buffer, DWORD size) {
  DWORD needed = static_cast<DWORD>(value.size()) + 1;
  if (!buffer || size < needed) return needed;
  std::memcpy(buffer, value.data(), value.size() * sizeof(Char));
  buffer[value.size()] = 0;
  return needed - 1;
}

}  // namespace

// Refuses process handles, which share the class; `previous` is written only on success.
bool ResumeProcessMainThread(HANDLE handle, DWORD* previous) {
  auto thread = LookupHandleAs<ProcessObject>(handle);
  if (!thread || !thread->mainThread()) return false;
  *previous = thread->Resume();
  return true;
}

}  // namespace platform

using platform::ProcessObject;

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
  platform::Launch launch;
  if (lpApplicationName) launch.application = platform::AnsiToUtf8(lpApplicationName);
  launch.hasCommandLine = lpCommandLine != nullptr;
  if (lpCommandLine) launch.commandLine = platform::AnsiToUtf8(lpCommandLine);
  if (lpCurrentDirectory) launch.currentDirectory = platform::AnsiToUtf8(lpCurrentDirectory);
  if (lpEnvironment) {
    // The flag decides how the block is encoded, not the A or W of the function.
    if (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT)
      platform::ParseEnvironmentBlock(static_cast<const WCHAR*>(lpEnvironment), &launch);
    else
      platform::ParseEnvironmentBlock(static_cast<const CHAR*>(lpEnvironment), &launch);
  }
  launch.creationFlags = dwCreationFlags;
  if (lpStartupInfo) {
    launch.startFlags = lpStartupInfo->dwFlags;
    launch.showWindow = lpStartupInfo->wShowWindow;
  }
  return platform::LaunchProcess(launch, lpProcessInformation);
}

// Without CREATE_UNICODE_ENVIRONMENT the environment block is read as ANSI here too.
BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
  platform::Launch launch;
  if (lpApplicationName) launch.application = platform::WideToUtf8(lpApplicationName);
  launch.hasCommandLine = lpCommandLine != nullptr;
  if (lpCommandLine) launch.commandLine = platform::WideToUtf8(lpCommandLine);
  if (lpCurrentDirectory) launch.currentDirectory = platform::WideToUtf8(lpCurrentDirectory);
  if (lpEnvironment) {
    if (dwCreationFlags & CREATE_UNICODE_ENVIRONMENT)
      platform::ParseEnvironmentBlock(static_cast<const WCHAR*>(lpEnvironment), &launch);
    else
      platform::ParseEnvironmentBlock(static_cast<const CHAR*>(lpEnvironment), &launch);
  }
  launch.creationFlags = dwCreationFlags;
  if (lpStartupInfo) {
    launch.startFlags = lpStartupInfo->dwFlags;
    launch.showWindow = lpStartupInfo->wShowWindow;
  }
  return platform::LaunchProcess(launch, lpProcessInformation);
}

UINT WINAPI WinExec(LPCSTR lpCmdLine, UINT uCmdShow) {
  if (!lpCmdLine) return ERROR_FILE_NOT_FOUND;
  // CreateProcessA takes a writable command line, so it is given a copy.
  std::string line(lpCmdLine);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = static_cast<WORD>(uCmdShow);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    // WinExec reports success with a value above 31, so errors must come back as small numbers.
    // ERROR_BAD_EXE_FORMAT is 193 and would look like success; ERROR_BAD_FORMAT, 11, takes its
    // place.
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return error;
    if (error == ERROR_BAD_EXE_FORMAT) return ERROR_BAD_FORMAT;
    return 0;
  }
  // Closing the handles does not end the program; the caller of WinExec gets none to keep.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 33;
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto process = platform::LookupProcess(hProcess);
  if (!process) return FALSE;
  // A process that asks about itself is still running by definition.
  if (process->self() || !process->Ended()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  if (platform::Arena* arena = platform::CurrentArena()) {
    platform::ArenaGuard guard(arena);
    // The false asks for an existing record only, where the process itself registers with true.
    // The record is preferred because it holds all 32 bits of the code.
    platform::ProcessRecord* r = platform::FindProcessRecord(arena, process->id(), false);
    if (r && r->exited) {
      *lpExitCode = r->exitCode;
      return TRUE;
    }
  }
  // Without a finished record the wait status decides, which ReapChild still has from the Ended()
  // call above: a child killed by SIGSEGV reports 0xC0000005. A process that is not our child
  // yields 1.
  int status = 0;
  *lpExitCode = platform::ReapChild(process->id().pid, &status) ? platform::CodeOfStatus(status) : 1;
  return TRUE;
}

// std::exit runs the on_exit handlers, so OnProcessExit still gets the full code.
void WINAPI ExitProcess(UINT uExitCode) { std::exit(static_cast<int>(uExitCode)); }

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  auto process = platform::LookupProcess(hProcess);
  if (!process) return FALSE;
  platform::Arena* arena = platform::CurrentArena();
  // _exit skips the exit handlers, so the steps of OnProcessExit are done here by hand. A change
  // to one belongs in the other as well.
  if (process->self()) {
    if (arena) {
      platform::AbandonMutexesOfProcess(arena);
      {
        platform::ArenaGuard guard(arena);
        if (auto* r = platform::FindProcessRecord(arena, platform::SelfProcess(), true)) {
          r->exitCode = uExitCode;
          r->exited = 1;
        }
      }
      platform::SignalArena(arena);
      unlink(platform::ProcessFile(platform::MachineRoot(), platform::SelfProcess().pid).c_str());
    }
    // Linux keeps only the low byte: 0x1FF leaves as 0xFF, while the record holds 0x1FF.
    _exit(static_cast<int>(uExitCode & 0xFF));
  }
  // Checked before the kill, since the pid of an ended process may belong to another one by now.
  if (process->Ended()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (arena) {
    // The code is recorded first: the process gets no chance to write its own.
    platform::ArenaGuard guard(arena);
    // If the process has already recorded its own code, that code stays.
    if (auto* r = platform::FindProcessRecord(arena, process->id(), true); r && !r->exited) {
      r->exitCode = uExitCode;
      r->exited = 1;
    }
  }
  if (kill(process->id().pid, SIGKILL) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // SIGKILL lets the process run no handler, so the signal to waiters has to come from here.
  if (arena) platform::SignalArena(arena);
  return TRUE;
}

HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }

DWORD WINAPI GetProcessId(HANDLE Process) {
  auto process = platform::LookupProcess(Process);
  return process ? static_cast<DWORD>(process->id().pid) : 0;
}

HANDLE WINAPI OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  auto pid = static_cast<int32_t>(dwProcessId);
  std::shared_ptr<ProcessObject> process;
  if (pid == platform::SelfProcess().pid) {
    process = std::make_shared<ProcessObject>(platform::SelfProcess(), true, false);
  } else {
    // Ids above 0x7FFFFFFF turn negative in the cast and are refused along with 0; kill() would
    // take such a number as a process group. A start time of 0 is treated as no such process.
    uint64_t start = pid > 0 ? platform::ProcessStartTime(pid, true) : 0;
    if (start == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    process = std::make_shared<ProcessObject>(platform::ProcessId{pid, start}, false, false);
  }
  return platform::InsertHandle(process);
}

// Callers keep this pointer, so the converted line is built once and never freed, and each call
// returns the same buffer.
LPSTR WINAPI GetCommandLineA(void) {
  static std::once_flag once;
  static std::string* line = nullptr;
  std::call_once(once, [] { line = new std::string(platform::Utf8ToAnsi(platform::CommandLineUtf8())); });
  return line->data();
}

LPWSTR WINAPI GetCommandLineW(void) {
  static std::once_flag once;
  static std::u16string* line = nullptr;
  std::call_once(once, [] { line = new std::u16string(platform::Utf8ToUtf16(platform::CommandLineUtf8())); });
  return line->data();
}

// Only the flags and the show value come from the parent; the other fields except cb are zero.
void WINAPI GetStartupInfoA(LPSTARTUPINFOA lpStartupInfo) {
  if (!lpStartupInfo) return;
  std::memset(lpStartupInfo, 0, sizeof *lpStartupInfo);
  lpStartupInfo->cb = sizeof *lpStartupInfo;
  lpStartupInfo->dwFlags = platform::Start().startFlags;
  lpStartupInfo->wShowWindow = platform::Start().showWindow;
}

void WINAPI GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo) {
  if (!lpStartupInfo) return;
  std::memset(lpStartupInfo, 0, sizeof *lpStartupInfo);
  lpStartupInfo->cb = sizeof *lpStartupInfo;
  lpStartupInfo->dwFlags = platform::Start().startFlags;
  lpStartupInfo->wShowWindow = platform::Start().showWindow;
}

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
  std::string value;
  if (!lpName || !platform::GetVariable(platform::AnsiToUtf8(lpName), &value)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // The size is compared after conversion, so it counts ANSI bytes here and UTF-16 units in the W
  // version.
  return platform::CopyOut(platform::Utf8ToAnsi(value), lpBuffer, nSize);
}

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  std::string value;
  if (!lpName || !platform::GetVariable(platform::WideToUtf8(lpName), &value)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return platform::CopyOut(platform::Utf8ToUtf16(value), lpBuffer, nSize);
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
  // A '=' in the name would break the "WINENV_name=value" form in which children receive it, as
  // Environment() splits at the first one.
  if (!lpName || !*lpName || std::strchr(lpName, '=')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string value = lpValue ? platform::AnsiToUtf8(lpValue) : std::string();
  platform::SetVariable(platform::AnsiToUtf8(lpName), lpValue ? &value : nullptr);
  return TRUE;
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  std::string name = platform::WideToUtf8(lpName);
  if (name.empty() || name.find('=') != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string value = lpValue ? platform::WideToUtf8(lpValue) : std::string();
  // A null lpValue deletes the variable; the empty string built above for it is not stored.
  platform::SetVariable(name, lpValue ? &value : nullptr);
  return TRUE;
}

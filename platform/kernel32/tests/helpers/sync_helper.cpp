// A small program of the machine for the kernel32 tests. Its first argument picks what it does;
// results go to the named mapping "Local\result" that the test creates (a zero-terminated text).
// A program started by an unquoted path with blanks gets the rest of its path as arguments, as on
// Windows: the mode is the first argument that names one.
//
//   return CODE          return CODE from main
//   exit CODE            ExitProcess(CODE)
//   crash                die of SIGSEGV
//   wait EVENT           wait for the named event forever, then exit 7
//   setevent EVENT       set the named event
//   holdmutex MUTEX READY [GO]
//                        own the named mutex, set the named event READY, then wait forever (or
//                        until the named event GO is set, and exit still owning the mutex)
//   cmdline              write GetCommandLineA
//   cmdlinew             write GetCommandLineW (as UTF-8)
//   argv                 write the arguments after the first, separated by '|'
//   env NAME             write the Windows environment variable NAME
//   cwd                  write the current directory
//   createmutex NAME     CreateMutexA(NAME) and write the last error it set
//   mapread NAME         write the text at the start of the named mapping NAME
//   mapwrite NAME TEXT   write TEXT at offset 100 of the named mapping NAME
//   count MUTEX MAP N    N times: take the named mutex, add 1 to the LONG at the start of the
//                        named mapping MAP (read, yield, write back), release
//   mapserve NAME TEXT READY DONE
//                        create mapping NAME holding TEXT, set READY, wait for DONE
#include <windows.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel32/path_map.h"
#include "kernel32/text.h"

namespace {

void WriteResult(const std::string& text) {
  HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Local\\result");
  if (!h) {
    std::fprintf(stderr, "synchelper: no result mapping (%u)\n", static_cast<unsigned>(GetLastError()));
    std::exit(100);
  }
  auto* p = static_cast<char*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
  std::memcpy(p, text.c_str(), text.size() + 1);
  UnmapViewOfFile(p);
  CloseHandle(h);
}

HANDLE OpenEventOrDie(const char* name) {
  HANDLE h = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
  if (!h) std::exit(101);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const kModes[] = {"return", "exit", "crash", "wait", "setevent", "holdmutex",
                                       "cmdline", "cmdlinew", "argv", "env", "cwd", "createmutex",
                                       "mapread", "mapwrite", "mapserve", "count"};
  int first = 1;
  while (first < argc && std::find(std::begin(kModes), std::end(kModes), std::string(argv[first])) == std::end(kModes))
    ++first;
  if (first >= argc) return 99;
  argv += first - 1;
  argc -= first - 1;
  std::string mode = argv[1];
  auto arg = [&](int i) -> const char* { return i < argc ? argv[i] : ""; };
  if (mode == "return") return static_cast<int>(std::strtoll(arg(2), nullptr, 0));
  if (mode == "exit") ExitProcess(static_cast<UINT>(std::strtoull(arg(2), nullptr, 0)));
  if (mode == "crash") {
    // Die of the signal itself, also where a sanitizer would catch it.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigaction(SIGSEGV, &plain, nullptr);
    raise(SIGSEGV);
  }
  if (mode == "wait") {
    WaitForSingleObject(OpenEventOrDie(arg(2)), INFINITE);
    return 7;
  }
  if (mode == "setevent") return SetEvent(OpenEventOrDie(arg(2))) ? 0 : 1;
  if (mode == "holdmutex") {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, arg(2));
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 102;
    SetEvent(OpenEventOrDie(arg(3)));
    if (*arg(4)) {
      WaitForSingleObject(OpenEventOrDie(arg(4)), INFINITE);
      return 0;
    }
    Sleep(INFINITE);
  }
  if (mode == "cmdline") WriteResult(GetCommandLineA());
  if (mode == "cmdlinew") WriteResult(platform::Utf16ToUtf8(GetCommandLineW()));
  if (mode == "argv") {
    std::string joined;
    for (int i = 2; i < argc; ++i) joined += (i > 2 ? "|" : "") + std::string(argv[i]);
    WriteResult(joined);
  }
  if (mode == "env") {
    char buffer[512];
    DWORD n = GetEnvironmentVariableA(arg(2), buffer, sizeof buffer);
    WriteResult(n ? std::string(buffer, n) : "<unset>");
  }
  if (mode == "cwd") WriteResult(platform::CurrentDirectory());
  if (mode == "createmutex") {
    HANDLE h = CreateMutexA(nullptr, FALSE, arg(2));
    WriteResult(std::to_string(h ? GetLastError() : 0xFFFFFFFFu));
  }
  if (mode == "mapread" || mode == "mapwrite") {
    HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, arg(2));
    if (!h) return 103;
    auto* p = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!p) return 104;
    if (mode == "mapread") WriteResult(p);
    else std::strcpy(p + 100, arg(3));
    UnmapViewOfFile(p);
    CloseHandle(h);
  }
  if (mode == "count") {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, arg(2));
    HANDLE map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, arg(3));
    if (!mutex || !map) return 106;
    auto* counter = static_cast<volatile LONG*>(MapViewOfFile(map, FILE_MAP_WRITE, 0, 0, 0));
    long n = std::strtol(arg(4), nullptr, 10);
    for (long i = 0; i < n; ++i) {
      if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) return 107;
      LONG value = *counter;
      Sleep(0);
      *counter = value + 1;
      ReleaseMutex(mutex);
    }
  }
  if (mode == "mapserve") {
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, arg(2));
    if (!h) return 105;
    auto* p = static_cast<char*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0));
    std::strcpy(p, arg(3));
    SetEvent(OpenEventOrDie(arg(4)));
    WaitForSingleObject(OpenEventOrDie(arg(5)), INFINITE);
  }
  return 0;
}

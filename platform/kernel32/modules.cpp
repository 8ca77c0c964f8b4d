// Modules: ELF shared objects named like Windows DLLs, loaded RTLD_LOCAL, one per host file, with
// Windows' search order, reference counts and DllMain calls.
#include "kernel32/modules.h"

#include <windows.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel32/machine.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"
#include "ws2/export_names.h"

// Owned by the process and thread code; absent until it is linked in.
WIN_EXTERN_C __attribute__((weak)) DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer,
                                                                        DWORD nSize);
WIN_EXTERN_C __attribute__((weak, noreturn)) void WINAPI ExitThread(DWORD dwExitCode);

namespace platform {
namespace {

namespace fs = std::filesystem;

// Decides where a module's path comes from, which scope GetProcAddress searches and whether
// FreeLibrary may unload it; Dll is the kind that can leave the process.
enum class ModuleKind { Dll, Program, System };

// One entry per loaded module. For Dll and Program the handle is the address where the ELF object
// is mapped, so it can be compared with what BaseOf returns; for System it is an address inside
// systemHandles. The fields dl, windowsPath, device and inode are filled in for Dll alone.
struct Module {
  ModuleKind kind = ModuleKind::Dll;
  HMODULE handle = nullptr;
  void* dl = nullptr;  // dlopen handle of a DLL
  const ModuleDescriptor* descriptor = nullptr;
  std::string windowsPath;
  std::string fileName;
  dev_t device = 0;
  ino_t inode = 0;
  // Counts successful loads of a Dll. Program and System entries start at 1, and FreeLibrary
  // returns before it would lower them.
  int refs = 0;
  bool attached = false;  // DllMain(DLL_PROCESS_ATTACH) has succeeded
  bool dataFile = false;  // loaded as a data file: no exports
};

// The loader lock: held across DllMain, recursive so that a DllMain may load and free modules.
std::recursive_mutex loaderLock;

// Callers hold loaderLock. Entries sit behind unique_ptr, so a Module* stays valid while the
// vector grows, but iterators and references into the vector do not: a loop over it must not go on
// after a call that can load or free a module.
std::vector<std::unique_ptr<Module>>& Modules() {
  static auto* modules = new std::vector<std::unique_ptr<Module>>;  // outlives static destructors
  return *modules;
}

// The Windows DLLs whose functions the layer itself provides.
const char* const kSystemDlls[] = {
    "kernel32.dll", "user32.dll",   "advapi32.dll", "gdi32.dll",    "comctl32.dll", "comdlg32.dll",
    "shell32.dll",  "shlwapi.dll",  "ole32.dll",    "oleaut32.dll", "spoolss.dll",  "winspool.drv",
    "ws2_32.dll",   "wsock32.dll",  "setupapi.dll", "ntdll.dll",    "version.dll",  "cfgmgr32.dll",
    "newdev.dll",   "msvcrt.dll",   "mpr.dll",      "netapi32.dll", "winmm.dll",    "imm32.dll",
    "userenv.dll",  "psapi.dll",    "hid.dll",      "usbd.sys",     "ntoskrnl.exe", "hal.dll",
    "localspl.dll", "wow64.dll",    "kernelbase.dll"};
constexpr size_t kSystemDllCount = sizeof kSystemDlls / sizeof kSystemDlls[0];
// One distinct address per system DLL, to serve as its module handle.
char systemHandles[kSystemDllCount];

// The result indexes both kSystemDlls and systemHandles, so "kernel32.dll" gives 0; -1 means the
// layer does not provide that name.
int SystemDllIndex(std::string_view fileName) {
  for (size_t i = 0; i < kSystemDllCount; ++i)
    if (NamesEqual(fileName, kSystemDlls[i])) return static_cast<int>(i);
  return -1;
}

// Start of the mapped object that contains the address, or null when the address is null or lies
// in no loaded object. Comparing two results tells whether two addresses belong to the same
// module.
void* BaseOf(const void* address) {
  Dl_info info;
  if (!address || !dladdr(address, &info)) return nullptr;
  return info.dli_fbase;
}

// libplatform.so itself: the system DLLs' exports are looked up here.
void* LayerHandle() {
  static void* handle = [] {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&LayerHandle), &info)) return static_cast<void*>(nullptr);
    // RTLD_NOLOAD yields a handle to the copy already in memory and never maps a second one. The
    // handle is kept for the life of the process, and a failure is remembered as null too.
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  }();
  return handle;
}

void* ProgramBase() {
  // AT_PHDR is the address of the executable's own program headers as the kernel mapped them, so
  // it lies in the main program wherever that was placed. If the lookup fails, a fixed non-null
  // value still gives the program a usable handle.
  void* base = BaseOf(reinterpret_cast<const void*>(getauxval(AT_PHDR)));
  return base ? base : reinterpret_cast<void*>(0x400000);
}

std::string FileNameOf(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FolderOf(std::string_view path) {
  size_t slash = path.find_last_of('\\');
  if (slash == std::string_view::npos) return {};
  std::string folder(path.substr(0, slash));
  // A drive root keeps its backslash: "C:\a.dll" gives "C:\", while "C:\w\a.dll" gives "C:\w". A
  // bare "C:" would mean the current folder of that drive. JoinPath relies on this and does not
  // add a second backslash.
  if (folder.size() == 2 && folder[1] == ':') folder += '\\';
  return folder;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '\\') return folder + name;
  return folder + "\\" + name;
}

// ".dll" is added to a file name without an extension; a trailing '.' says it has none.
std::string WithDefaultExtension(std::string name) {
  size_t slash = name.find_last_of("\\/");
  // The dot is looked for after the last separator only, so a dot in a folder name does not count:
  // "C:\v1.2\foo" becomes "C:\v1.2\foo.dll". "foo.drv" stays as it is and "foo." becomes "foo".
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (!name.empty() && name.back() == '.') {
    name.pop_back();
    return name;
  }
  if (name.find('.', start) == std::string::npos) name += ".dll";
  return name;
}

// A colon counts as well, so the drive-relative "C:foo.dll" is resolved as a path and not looked
// up in the search folders.
bool IsPath(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

Module* FindByHandle(HMODULE handle) {
  for (auto& m : Modules())
    if (m->handle == handle) return m.get();
  return nullptr;
}

// Registers the program on first use and returns the same entry afterwards. That first call
// appends to Modules(), so it must not happen inside a loop over the list.
Module* Program() {
  void* base = ProgramBase();
  if (Module* m = FindByHandle(static_cast<HMODULE>(base))) return m;
  auto m = std::make_unique<Module>();
  m->kind = ModuleKind::Program;
  m->handle = static_cast<HMODULE>(base);
  auto* descriptor = static_cast<const ModuleDescriptor*>(dlsym(RTLD_DEFAULT, WIN_MODULE_DESCRIPTOR_SYMBOL));
  // RTLD_DEFAULT searches every globally visible object, so a descriptor found there is accepted
  // only if it lies in the program's own image.
  if (descriptor && BaseOf(descriptor) == base && descriptor->magic == kModuleDescriptorMagic)
    m->descriptor = descriptor;
  m->refs = 1;
  Modules().push_back(std::move(m));
  return Modules().back().get();
}

// Creates the entry the first time a system DLL is asked for. It has no descriptor and is marked
// attached from the start, so Reuse only counts it and no entry point is called.
Module* SystemModule(int index) {
  auto handle = reinterpret_cast<HMODULE>(&systemHandles[index]);
  if (Module* m = FindByHandle(handle)) return m;
  auto m = std::make_unique<Module>();
  m->kind = ModuleKind::System;
  m->handle = handle;
  m->fileName = kSystemDlls[index];
  m->refs = 1;
  m->attached = true;
  Modules().push_back(std::move(m));
  return Modules().back().get();
}

// Windows' search order for a bare name: the program's folder, System32, the Windows folder, the
// current folder, then every folder of PATH.
std::vector<std::string> SearchFolders() {
  std::vector<std::string> folders;
  folders.push_back(FolderOf(ProgramWindowsPath()));
  folders.push_back(SystemDirectory());
  folders.push_back(WindowsDirectory());
  folders.push_back(CurrentDirectory());
  std::string path;
  // A weak function that was not linked in has a null address; then the host's environment is read
  // directly.
  if (GetEnvironmentVariableA) {
    char buffer[4096];
    DWORD n = GetEnvironmentVariableA("PATH", buffer, sizeof buffer);
    // On success the call returns the length without the terminator. Zero means no value, and a
    // result of at least the buffer size means that the buffer was too small and holds no usable
    // text.
    if (n > 0 && n < sizeof buffer) path.assign(buffer, n);
  } else if (const char* env = std::getenv("PATH")) {
    path = env;
  }
  size_t start = 0;
  // Empty entries are dropped: "C:\a;;D:\b" adds C:\a and D:\b. With an empty path the loop runs
  // once, adds nothing and ends, because start becomes 1.
  while (start <= path.size()) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string entry = path.substr(start, end - start);
    if (!entry.empty()) folders.push_back(entry);
    start = end + 1;
  }
  return folders;
}

bool IsRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool LooksLikeElf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  // The count check rejects files that cannot be opened or are shorter than four bytes. The
  // literal is split because "\x7fELF" would take the E as another hex digit of the escape.
  return in.gcount() == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

void Unload(Module* m) {
  auto& list = Modules();
  // The handle is copied first because the erase destroys *m. The entry leaves the list before
  // dlclose, so code that runs while the object is unloaded can no longer find it there. Callers
  // must not touch m afterwards.
  void* dl = m->dl;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == m; }),
             list.end());
  if (dl) dlclose(dl);
}

// Runs DllMain(DLL_PROCESS_ATTACH) once; a refusal is followed by DLL_PROCESS_DETACH and the
// module leaves the process.
bool Attach(Module* m) {
  if (m->attached) return true;
  // A module without an accepted descriptor is treated like one without an entry point: it counts
  // as attached and no DllMain is called.
  ModuleEntryPoint entry = m->descriptor ? m->descriptor->entry : nullptr;
  if (!entry) {
    m->attached = true;
    return true;
  }
  // Set before the call so that a LoadLibrary of the same module from its DllMain only counts.
  m->attached = true;
  if (entry(reinterpret_cast<HINSTANCE>(m->handle), DLL_PROCESS_ATTACH, nullptr)) return true;
  entry(reinterpret_cast<HINSTANCE>(m->handle), DLL_PROCESS_DETACH, nullptr);
  return false;
}

// Every successful load ends here, for new modules and known ones alike. A module first loaded
// with one of the no-entry flags gets its DllMain call, and its exports, when a later load comes
// without them.
HMODULE Reuse(Module* m, DWORD flags) {
  // Counted before DllMain runs, so a DllMain that loads and frees its own module goes from 1 to 2
  // and back to 1 and cannot unload itself while it is running.
  ++m->refs;
  bool noEntry = flags & (LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES |
                          LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE);
  if (!noEntry) {
    m->dataFile = false;
    if (!Attach(m)) {
      --m->refs;
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  }
  return m->handle;
}

HMODULE Load(const std::string& requested, DWORD flags) {
  if (requested.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = WithDefaultExtension(requested);
  std::string fileName = FileNameOf(name);
  bool isPath = IsPath(name);
  // Held to the end of the function, so that looking for a module, mapping it, listing it and
  // running its DllMain are one step for other threads.
  std::lock_guard<std::recursive_mutex> guard(loaderLock);

  std::optional<fs::path> host;
  std::string windowsPath;
  if (isPath) {
    WindowsPath parsed = ParseWindowsPath(name);
    if (parsed.kind == PathKind::File) {
      std::optional<fs::path> candidate = HostPathOf(parsed);
      if (candidate && IsRegularFile(*candidate)) {
        host = candidate;
        windowsPath = parsed.full;
      }
    }
  } else {
    // A module of that name already in the process is used, wherever it was loaded from.
    for (auto& m : Modules()) {
      // Returning at once matters: Reuse may run a DllMain that changes the list this loop is
      // walking.
      if (m->kind != ModuleKind::Program && NamesEqual(m->fileName, fileName)) return Reuse(m.get(), flags);
    }
    for (const std::string& folder : SearchFolders()) {
      WindowsPath parsed = ParseWindowsPath(JoinPath(folder, fileName));
      // A folder and name that do not parse to a file path are skipped, and the search goes on
      // with the next folder.
      if (parsed.kind != PathKind::File) continue;
      std::optional<fs::path> candidate = HostPathOf(parsed);
      if (candidate && IsRegularFile(*candidate)) {
        host = candidate;
        windowsPath = parsed.full;
        break;
      }
    }
  }
  if (!host) {
    int system = SystemDllIndex(fileName);
    bool inSystemFolder = true;
    if (isPath) {
      WindowsPath parsed = ParseWindowsPath(name);
      std::string folder = FolderOf(parsed.full);
      inSystemFolder = parsed.kind == PathKind::File &&
                       (NamesEqual(folder, SystemDirectory()) || NamesEqual(folder, WindowsDirectory()));
    }
    if (system >= 0 && inSystemFolder) return Reuse(SystemModule(system), flags);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }

  struct stat st;
  if (stat(host->c_str(), &st) != 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Device and inode identify the file itself, so a symbolic link or a different spelling of the
  // path leads to the module already loaded and its DllMain is not run again.
  for (auto& m : Modules()) {
    if (m->kind == ModuleKind::Dll && m->device == st.st_dev && m->inode == st.st_ino)
      return Reuse(m.get(), flags);
  }
  if (!LooksLikeElf(*host)) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // RTLD_NOW resolves function symbols here, so a missing import fails the load and not some later
  // call. RTLD_LOCAL keeps this module's symbols out of the global scope, so two modules may
  // export the same name.
  void* dl = dlopen(host->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* why = dlerror();
    // dlopen reports its reason only as text, so the Windows error code is chosen by searching the
    // message. Text that matches neither phrase becomes ERROR_BAD_EXE_FORMAT.
    std::string message = why ? why : "";
    if (message.find("undefined symbol") != std::string::npos)
      SetLastError(ERROR_PROC_NOT_FOUND);
    else if (message.find("cannot open shared object file") != std::string::npos)
      SetLastError(ERROR_MOD_NOT_FOUND);  // a module it imports is missing
    else
      SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  link_map* map = nullptr;
  void* base = nullptr;
  // l_ld points at the object's dynamic section, which lies inside the mapping. Passing it through
  // BaseOf gives a handle of the same form as the values later compared with it.
  if (dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 && map) base = BaseOf(map->l_ld);
  if (!base) {
    dlclose(dl);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // A known base means dlopen returned an object that already has its Module. The extra reference
  // is given back, because a Module owns one dlopen reference and counts further loads in refs.
  if (FindByHandle(static_cast<HMODULE>(base))) {
    // The same object under another inode (a hard link): one module, as Windows would have it.
    dlclose(dl);
    return Reuse(FindByHandle(static_cast<HMODULE>(base)), flags);
  }
  auto module = std::make_unique<Module>();
  module->handle = static_cast<HMODULE>(base);
  module->dl = dl;
  auto* descriptor = static_cast<const ModuleDescriptor*>(dlsym(dl, WIN_MODULE_DESCRIPTOR_SYMBOL));
  // dlsym on a handle also searches the object's dependencies, so without the base check a module
  // lacking a descriptor could pick up that of a module it imports.
  if (descriptor && BaseOf(descriptor) == base && descriptor->magic == kModuleDescriptorMagic &&
      descriptor->version == kModuleDescriptorVersion)
    module->descriptor = descriptor;
  module->windowsPath = WindowsPathOfHost(*host);
  if (module->windowsPath.empty()) module->windowsPath = windowsPath;
  module->fileName = FileNameOf(module->windowsPath);
  module->device = st.st_dev;
  module->inode = st.st_ino;
  // Reuse below raises this to 1. If DllMain refuses, Reuse lowers it again, and zero tells this
  // function to unload the module.
  module->refs = 0;
  Module* m = module.get();
  // Listed before DllMain runs, so that calls made from DllMain with the module's own handle or
  // name find it. The raw pointer is taken first because the move empties the unique_ptr.
  Modules().push_back(std::move(module));
  HMODULE result = Reuse(m, flags);
  if (!result) {
    if (m->refs == 0) Unload(m);
    return nullptr;
  }
  // Reuse skipped DllMain for these flags, so attached is still false and the exports are hidden
  // from GetProcAddress. DONT_RESOLVE_DLL_REFERENCES is not in this list: it skips DllMain but
  // leaves the exports reachable.
  if (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
               LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    m->dataFile = !m->attached;
  return result;
}

// A null handle stands for the program. An unknown handle gives null, and each caller sets its own
// error for that. The caller holds loaderLock for as long as it uses the result.
Module* ResolveModule(HMODULE handle) {
  if (!handle) return Program();
  return FindByHandle(handle);
}

// A system DLL is reported as lying in the system folder whether or not a file exists there. The
// program's path is worked out on each call, as its entry stores none.
std::string ModulePath(const Module* m) {
  switch (m->kind) {
    case ModuleKind::Program:
      return ProgramWindowsPath();
    case ModuleKind::System:
      return JoinPath(SystemDirectory(), m->fileName);
    case ModuleKind::Dll:
      break;
  }
  return m->windowsPath;
}

// Returns the length without the terminator, or size itself when the text was cut. For the 8
// characters of "C:\a.dll", size 9 copies all and returns 8; size 8 stores "C:\a.dl" plus a zero,
// returns 8 and sets ERROR_INSUFFICIENT_BUFFER, which tells the two apart. Size 0 writes nothing,
// so a null buffer is allowed then.
template <class Char>
DWORD CopyPath(const std::basic_string<Char>& path, Char* buffer, DWORD size) {
  if (path.size() < size) {
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
  }
  if (size > 0) {
    std::copy(path.begin(), path.begin() + (size - 1), buffer);
    buffer[size - 1] = 0;
  }
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// Finds a module without loading a file, running a DllMain or changing refs, so the handle
// returned does not keep a Dll loaded.
HMODULE FindLoaded(const std::string& requested) {
  if (requested.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string name = WithDefaultExtension(requested);
  std::string fileName = FileNameOf(name);
  std::lock_guard<std::recursive_mutex> guard(loaderLock);
  // Called before the loops so that the program is in the list when full paths are compared, and
  // so that the list does not grow during a loop.
  Module* program = Program();
  if (IsPath(name)) {
    WindowsPath parsed = ParseWindowsPath(name);
    for (auto& m : Modules())
      if (NamesEqual(ModulePath(m.get()), parsed.full)) return m->handle;
  } else {
    for (auto& m : Modules())
      if (m->kind != ModuleKind::Program && NamesEqual(m->fileName, fileName)) return m->handle;
    // The program's entry has an empty fileName, so its name is compared separately, after the
    // DLLs.
    if (NamesEqual(FileNameOf(ProgramWindowsPath()), fileName)) return program->handle;
  }
  // The system DLLs are always there, as kernel32 is in every Windows process.
  int system = SystemDllIndex(fileName);
  if (system >= 0) {
    Module* m = SystemModule(system);
    return m->handle;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

}  // namespace

std::string ProgramWindowsPath() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::string inMachine = WindowsPathOfHost(exe);
    if (!inMachine.empty()) return inMachine;
  }
  // A program started from outside the machine (a test, a tool) stands at the root of C:.
  return "C:\\" + (ec ? std::string("program.exe") : exe.filename().string());
}

HMODULE ProgramModule() {
  std::lock_guard<std::recursive_mutex> guard(loaderLock);
  return Program()->handle;
}

// False means that the handle is unknown, and *descriptor is left untouched. True may still come
// with a null *descriptor, as for system DLLs, so callers must check both.
bool LookupModuleDescriptor(HMODULE module, const ModuleDescriptor** descriptor) {
  std::lock_guard<std::recursive_mutex> guard(loaderLock);
  Module* m = ResolveModule(module);
  if (!m) return false;
  *descriptor = m->descriptor;
  return true;
}

}  // namespace platform

using namespace platform;

HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (hFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(AnsiToUtf8(lpLibFileName), dwFlags);
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (hFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(WideToUtf8(lpLibFileName), dwFlags);
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) { return LoadLibraryExA(lpLibFileName, nullptr, 0); }
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  std::lock_guard<std::recursive_mutex> guard(loaderLock);
  // Unlike ResolveModule, null is not taken as the program here; it fails with
  // ERROR_MOD_NOT_FOUND.
  Module* m = hLibModule ? FindByHandle(hLibModule) : nullptr;
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (m->kind != ModuleKind::Dll) return TRUE;  // the program and the layer stay
  if (--m->refs > 0) return TRUE;
  // DLL_PROCESS_DETACH goes only to a module that was attached, so one loaded purely as data
  // leaves without any DllMain call. The object is still mapped and listed while the handler runs.
  if (m->attached && m->descriptor && m->descriptor->entry)
    m->descriptor->entry(reinterpret_cast<HINSTANCE>(m->handle), DLL_PROCESS_DETACH, nullptr);
  // The DETACH handler may itself have loaded the module again.
  if (m->refs == 0) Unload(m);
  return TRUE;
}

void WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode) {
  // Freeing and exiting both happen in the layer's code, so a thread started from the module never
  // returns into code that was just unmapped. FreeLibrary has released the loader lock by the time
  // the thread ends.
  FreeLibrary(hLibModule);
  if (ExitThread) ExitThread(dwExitCode);
  pthread_exit(nullptr);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  std::lock_guard<std::recursive_mutex> guard(loaderLock);
  Module* m = ResolveModule(hModule);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Checked before IS_INTRESOURCE, which would otherwise take a null name for ordinal 0.
  if (m->dataFile || !lpProcName) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // WinSock's functions have the C library's names; the layer exports them as "ws2_<name>".
  if (m->kind == ModuleKind::System && (NamesEqual(m->fileName, "ws2_32.dll") || NamesEqual(m->fileName, "wsock32.dll"))) {
    // A pointer whose value fits in 16 bits is an ordinal and not a string, so it must not be read
    // as text. If no symbol or address is found for it, the ordinary lookup below gets its turn.
    const char* symbol = IS_INTRESOURCE(lpProcName)
                             ? platform::ws2::ExportSymbolForOrdinal(LOWORD(reinterpret_cast<ULONG_PTR>(lpProcName)))
                             : platform::ws2::ExportSymbolFor(lpProcName);
    if (void* address = symbol && LayerHandle() ? dlsym(LayerHandle(), symbol) : nullptr)
      return reinterpret_cast<FARPROC>(address);
  }
  const ModuleDescriptor* d = m->descriptor;
  if (IS_INTRESOURCE(lpProcName)) {
    WORD ordinal = LOWORD(reinterpret_cast<ULONG_PTR>(lpProcName));
    // A module without a descriptor skips the loop and fails. The flags are not looked at, so
    // entries marked kExportNoName are found here.
    for (uint32_t i = 0; d && i < d->exportCount; ++i) {
      if (d->exports[i].ordinal == ordinal)
        return reinterpret_cast<FARPROC>(const_cast<void*>(d->exports[i].address));
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // The list is final: a name missing from it fails even if the ELF symbol table has it. The flag
  // is tested before the name, so the name of an ordinal-only entry is never read.
  if (d && (d->flags & kModuleHasExportList)) {
    for (uint32_t i = 0; i < d->exportCount; ++i) {
      const ModuleExport& e = d->exports[i];
      if (!(e.flags & kExportNoName) && std::strcmp(e.name, lpProcName) == 0)
        return reinterpret_cast<FARPROC>(const_cast<void*>(e.address));
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  // Otherwise what the module's own dynamic symbol table exports (never its imports).
  void* scope = m->kind == ModuleKind::Dll ? m->dl : m->kind == ModuleKind::System ? LayerHandle() : RTLD_DEFAULT;
  void* expected = m->kind == ModuleKind::System ? BaseOf(reinterpret_cast<void*>(&LayerHandle))
                                                 : static_cast<void*>(m->handle);
  void* address = scope ? dlsym(scope, lpProcName) : nullptr;
  // dlsym may also return a symbol from a dependency, such as a C library function. Only an
  // address inside the module itself counts as its export.
  if (!address || BaseOf(address) != expected) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(address);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return ProgramModule();
  return FindLoaded(AnsiToUtf8(lpModuleName));
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return ProgramModule();
  return FindLoaded(WideToUtf8(lpModuleName));
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path;
  {
    // The path is copied under the lock, because another thread could free the module and destroy
    // its strings. The caller's buffer is filled after the lock is released.
    std::lock_guard<std::recursive_mutex> guard(loaderLock);
    Module* m = ResolveModule(hModule);
    if (!m) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = Utf8ToAnsi(ModulePath(m));
  }
  if (!lpFilename && nSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return CopyPath(path, lpFilename, nSize);
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::u16string path;
  {
    std::lock_guard<std::recursive_mutex> guard(loaderLock);
    Module* m = ResolveModule(hModule);
    if (!m) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = Utf8ToUtf16(ModulePath(m));
  }
  if (!lpFilename && nSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return CopyPath(path, lpFilename, nSize);
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) {
  std::lock_guard<std::recursive_mutex> guard(loaderLock);
  // Only the handle is checked and no setting is stored; Attach and FreeLibrary call entry points
  // with the process reasons alone. Null is refused here and does not stand for the program.
  if (!hLibModule || !FindByHandle(hLibModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

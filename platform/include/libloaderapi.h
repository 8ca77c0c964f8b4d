// DLL loading and resources. A module is an ELF shared object named like its Windows file; its
// HMODULE (= HINSTANCE) is its load address, and its resources are found by it.
#pragma once
#include <windef.h>

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_IGNORE_CODE_AUTHZ_LEVEL 0x00000010
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040

// Resource types.
#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_FONTDIR MAKEINTRESOURCE(7)
#define RT_FONT MAKEINTRESOURCE(8)
#define RT_ACCELERATOR MAKEINTRESOURCE(9)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_MESSAGETABLE MAKEINTRESOURCE(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)
#define RT_DLGINCLUDE MAKEINTRESOURCE(17)
#define RT_PLUGPLAY MAKEINTRESOURCE(19)
#define RT_VXD MAKEINTRESOURCE(20)
#define RT_ANICURSOR MAKEINTRESOURCE(21)
#define RT_ANIICON MAKEINTRESOURCE(22)
#define RT_HTML MAKEINTRESOURCE(23)
#define RT_MANIFEST MAKEINTRESOURCE(24)
// The application framework's dialog initialisation data and toolbars.
#define RT_DLGINIT MAKEINTRESOURCE(240)
#define RT_TOOLBAR MAKEINTRESOURCE(241)

typedef BOOL(CALLBACK* ENUMRESNAMEPROCA)(HMODULE hModule, LPCSTR lpType, LPSTR lpName, LONG_PTR lParam);
typedef BOOL(CALLBACK* ENUMRESNAMEPROCW)(HMODULE hModule, LPCWSTR lpType, LPWSTR lpName, LONG_PTR lParam);

// The entry point a DLL may define (C linkage through this declaration). Called with
// DLL_PROCESS_ATTACH on the first load (FALSE fails the load) and DLL_PROCESS_DETACH on the last
// FreeLibrary.
WIN_EXTERN_C BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

// Loads a module of the machine. A bare name is searched in the program's folder, System32, the
// Windows folder, the current folder and PATH, after the modules already loaded; a path is taken
// as it is; ".dll" is added to a name without an extension (a trailing '.' means none). Names
// match without regard to case. A second load of the same file returns the same handle with its
// count raised. A Windows system DLL's name with no such file gives the layer's own module.
// NULL with ERROR_MOD_NOT_FOUND (no such file), ERROR_BAD_EXE_FORMAT (not a module),
// ERROR_DLL_INIT_FAILED (DllMain refused the attach) or ERROR_PROC_NOT_FOUND (a missing import).
WINBASEAPI HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
WINBASEAPI HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
// As LoadLibrary. LOAD_LIBRARY_AS_DATAFILE and DONT_RESOLVE_DLL_REFERENCES load without calling
// the entry point (resources are reachable; a data file's exports are not);
// LOAD_WITH_ALTERED_SEARCH_PATH is accepted. hFile must be NULL.
WINBASEAPI HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
WINBASEAPI HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// Drops one load of the module; the last one calls DllMain(DLL_PROCESS_DETACH) and unloads it.
// FALSE with ERROR_MOD_NOT_FOUND for a handle that is not a loaded module.
WINBASEAPI BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// FreeLibrary, then ExitThread with dwExitCode.
WINBASEAPI __attribute__((noreturn)) void WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode);
// The address of an export, by name (case-sensitive) or by ordinal (a "name" whose high bits are
// zero). NULL with ERROR_PROC_NOT_FOUND, or ERROR_INVALID_HANDLE for a bad module.
WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// The handle of a loaded module (its count unchanged); NULL gives the program's. The Windows
// system DLLs always count as loaded. NULL with ERROR_MOD_NOT_FOUND.
WINBASEAPI HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
WINBASEAPI HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
// The module's full Windows path (NULL: the program's). Returns its length without the
// terminator; when nSize is too small, the path truncated to nSize - 1 characters and a
// terminator, nSize, and ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_MOD_NOT_FOUND for a bad module.
WINBASEAPI DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
WINBASEAPI DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// Thread attach and detach notifications are never sent; this only checks the handle.
WINBASEAPI BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

// Finds a resource of a module (NULL: the program). A name or type is an id (MAKEINTRESOURCE),
// "#123", or a name matched without regard to case. Without a language, the neutral one, the
// machine's, US English, then any. NULL with ERROR_RESOURCE_TYPE_NOT_FOUND,
// ERROR_RESOURCE_NAME_NOT_FOUND or ERROR_RESOURCE_LANG_NOT_FOUND.
WINBASEAPI HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
WINBASEAPI HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
WINBASEAPI HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage);
WINBASEAPI HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
// The resource's bytes, in Windows' binary formats; they live as long as the module is loaded.
WINBASEAPI HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
WINBASEAPI LPVOID WINAPI LockResource(HGLOBAL hResData);
WINBASEAPI DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
// Obsolete, as on Windows: does nothing and returns FALSE.
WINBASEAPI BOOL WINAPI FreeResource(HGLOBAL hResData);
// Calls lpEnumFunc for every name of type lpType (names first, then ids in ascending order)
// until it returns FALSE. FALSE with ERROR_RESOURCE_TYPE_NOT_FOUND when the type is absent.
WINBASEAPI BOOL WINAPI EnumResourceNamesA(HMODULE hModule, LPCSTR lpType, ENUMRESNAMEPROCA lpEnumFunc, LONG_PTR lParam);
WINBASEAPI BOOL WINAPI EnumResourceNamesW(HMODULE hModule, LPCWSTR lpType, ENUMRESNAMEPROCW lpEnumFunc, LONG_PTR lParam);

#ifdef UNICODE
#define LoadLibrary LoadLibraryW
#define LoadLibraryEx LoadLibraryExW
#define GetModuleHandle GetModuleHandleW
#define GetModuleFileName GetModuleFileNameW
#define FindResource FindResourceW
#define FindResourceEx FindResourceExW
#define EnumResourceNames EnumResourceNamesW
#else
#define LoadLibrary LoadLibraryA
#define LoadLibraryEx LoadLibraryExA
#define GetModuleHandle GetModuleHandleA
#define GetModuleFileName GetModuleFileNameA
#define FindResource FindResourceA
#define FindResourceEx FindResourceExA
#define EnumResourceNames EnumResourceNamesA
#endif

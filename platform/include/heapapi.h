// Heap, global and local memory. Global and local memory are one pool, as on Win32: a block made by
// GlobalAlloc may be freed by LocalFree. Movable blocks are handles that Global/LocalLock turn into
// a pointer; fixed blocks are their own pointer.
#pragma once
#include <windef.h>

// HeapCreate / HeapAlloc / HeapReAlloc / HeapFree flags.
#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GROWABLE 0x00000002
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010
#define HEAP_CREATE_ENABLE_EXECUTE 0x00040000

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GMEM_DISCARDABLE 0x0100
#define GMEM_NOT_BANKED 0x1000
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE 0x2000
#define GMEM_NOTIFY 0x4000
#define GMEM_LOWER GMEM_NOT_BANKED
#define GMEM_VALID_FLAGS 0x7F72
#define GMEM_INVALID_HANDLE 0x8000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
// GlobalFlags results.
#define GMEM_DISCARDED 0x4000
#define GMEM_LOCKCOUNT 0x00FF

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_NOCOMPACT 0x0010
#define LMEM_NODISCARD 0x0020
#define LMEM_ZEROINIT 0x0040
#define LMEM_MODIFY 0x0080
#define LMEM_DISCARDABLE 0x0F00
#define LMEM_VALID_FLAGS 0x0F72
#define LMEM_INVALID_HANDLE 0x8000
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define NONZEROLHND (LMEM_MOVEABLE)
#define NONZEROLPTR (LMEM_FIXED)
#define LMEM_DISCARDED 0x4000
#define LMEM_LOCKCOUNT 0x00FF

// Creates a private heap. dwMaximumSize 0 makes it growable; otherwise the blocks of the heap
// together never exceed dwMaximumSize. Returns NULL (ERROR_NOT_ENOUGH_MEMORY) on failure.
WINBASEAPI HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize);
// Destroys a private heap and frees every block still allocated from it. The process heap cannot
// be destroyed (ERROR_INVALID_PARAMETER); an unknown heap gives ERROR_INVALID_HANDLE.
WINBASEAPI BOOL WINAPI HeapDestroy(HANDLE hHeap);
// The process's default heap; never destroyed.
WINBASEAPI HANDLE WINAPI GetProcessHeap(void);
// Allocates dwBytes from hHeap (zeroed with HEAP_ZERO_MEMORY). NULL and ERROR_NOT_ENOUGH_MEMORY on
// failure (also when the "alloc" fault is armed); ERROR_INVALID_HANDLE for an unknown heap.
WINBASEAPI LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// Resizes a block; the block may move unless HEAP_REALLOC_IN_PLACE_ONLY. HEAP_ZERO_MEMORY zeroes
// the grown part. On failure returns NULL and the old block stays valid.
WINBASEAPI LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
// Frees a block of hHeap. NULL lpMem succeeds; a pointer that is not a block of hHeap fails
// with ERROR_INVALID_PARAMETER and is left alone.
WINBASEAPI BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
// The size asked for when the block was allocated; (SIZE_T)-1 for a pointer that is not a block.
WINBASEAPI SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);

// Allocates global memory: GMEM_FIXED returns a pointer, GMEM_MOVEABLE a handle for GlobalLock
// (a movable block of 0 bytes is made discarded). NULL and ERROR_NOT_ENOUGH_MEMORY on failure,
// ERROR_INVALID_PARAMETER for unknown flags.
WINBASEAPI HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Frees a global block (locked or not). Returns NULL on success, hMem and ERROR_INVALID_HANDLE
// when hMem is not a block.
WINBASEAPI HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
// The pointer of a block; for a movable block raises its lock count. NULL for a discarded block
// (ERROR_DISCARDED) or an unknown handle (ERROR_INVALID_HANDLE).
WINBASEAPI LPVOID WINAPI GlobalLock(HGLOBAL hMem);
// Lowers a movable block's lock count. TRUE while it stays locked; FALSE with NO_ERROR once
// unlocked, FALSE with ERROR_NOT_LOCKED when it was not locked. Fixed blocks have no lock count.
WINBASEAPI BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
// The block's size in bytes; 0 for a discarded block or (ERROR_INVALID_HANDLE) an unknown one.
WINBASEAPI SIZE_T WINAPI GlobalSize(HGLOBAL hMem);
// Resizes a block, or with GMEM_MODIFY changes its kind (GMEM_MOVEABLE turns a fixed block
// movable and returns its new handle). A fixed block moves only with GMEM_MOVEABLE; a movable one
// moves while unlocked. Size 0 discards a movable block. NULL on failure, the block unchanged.
WINBASEAPI HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
// The handle of the block whose data starts at pMem (a fixed block's own pointer).
WINBASEAPI HGLOBAL WINAPI GlobalHandle(LPCVOID pMem);
// Lock count (GMEM_LOCKCOUNT) and GMEM_DISCARDED / GMEM_DISCARDABLE; GMEM_INVALID_HANDLE if unknown.
WINBASEAPI UINT WINAPI GlobalFlags(HGLOBAL hMem);

// Local memory: the same pool and rules as global memory, with the LMEM_* flags.
WINBASEAPI HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
WINBASEAPI HLOCAL WINAPI LocalFree(HLOCAL hMem);
WINBASEAPI LPVOID WINAPI LocalLock(HLOCAL hMem);
WINBASEAPI BOOL WINAPI LocalUnlock(HLOCAL hMem);
WINBASEAPI SIZE_T WINAPI LocalSize(HLOCAL hMem);
WINBASEAPI HLOCAL WINAPI LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags);
WINBASEAPI HLOCAL WINAPI LocalHandle(LPCVOID pMem);
WINBASEAPI UINT WINAPI LocalFlags(HLOCAL hMem);

// Heaps, and the global/local memory pool, over the C allocator. Every block is known by the
// table of its heap or pool, so a stray pointer or handle gets an error instead of corrupting
// memory, and HeapDestroy can free what the heap still holds.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "kernel32/faults.h"

namespace {

// Larger requests fail cleanly instead of reaching the C allocator (or a sanitizer's limit).
constexpr SIZE_T kMaxBlock = SIZE_T(1) << 36;

void* AllocateBytes(SIZE_T bytes, bool zero) {
  if (bytes > kMaxBlock || platform::faults::ShouldFail("alloc")) return nullptr;
  // Zero-byte blocks still get a distinct pointer, as Windows gives them.
  size_t n = bytes ? bytes : 1;
  return zero ? std::calloc(1, n) : std::malloc(n);
}

// Grows or shrinks `old` (of oldSize) to `bytes`; zeroes the grown part when asked.
void* ResizeBytes(void* old, SIZE_T oldSize, SIZE_T bytes, bool zero) {
  if (bytes > kMaxBlock || platform::faults::ShouldFail("alloc")) return nullptr;
  void* p = std::realloc(old, bytes ? bytes : 1);
  if (p && zero && bytes > oldSize) std::memset(static_cast<BYTE*>(p) + oldSize, 0, bytes - oldSize);
  return p;
}

struct Heap {
  std::mutex lock;  // guards blocks and total
  std::unordered_map<void*, SIZE_T> blocks;
  SIZE_T maximum = 0;  // 0: growable
  SIZE_T total = 0;
};

struct HeapRegistry {
  std::mutex lock;  // guards heaps
  std::unordered_set<Heap*> heaps;
  Heap processHeap;
};

HeapRegistry& Heaps() {
  static HeapRegistry* registry = [] {
    auto* r = new HeapRegistry;  // never destroyed: modules free memory during exit
    r->heaps.insert(&r->processHeap);
    return r;
  }();
  return *registry;
}

// The heap behind a handle, or null (with ERROR_INVALID_HANDLE) when it is not a live heap.
// Heaps are only destroyed by HeapDestroy, which a caller must not race with its own use.
Heap* FindHeap(HANDLE h) {
  HeapRegistry& r = Heaps();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.heaps.find(static_cast<Heap*>(h));
  if (it == r.heaps.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return *it;
}

// Global and local memory: one pool of fixed blocks (pointer == handle) and movable blocks
// (a handle of their own, data that may move while unlocked).
struct Movable {
  void* data = nullptr;  // null when discarded
  SIZE_T size = 0;
  UINT lockCount = 0;
  UINT flags = 0;
};

struct Pool {
  std::mutex lock;  // guards every member
  std::unordered_map<void*, SIZE_T> fixed;
  std::unordered_map<UINT_PTR, Movable> movable;
  std::unordered_map<void*, UINT_PTR> movableByData;
  UINT_PTR nextHandle = 0;
};

Pool& GlobalPool() {
  static Pool* pool = new Pool;  // never destroyed: modules free memory during exit
  return *pool;
}

// Movable handles are never valid pointers returned by the allocator (which are 16-aligned),
// so a handle and a fixed block can always be told apart.
UINT_PTR NewHandleValue(Pool& p) {
  p.nextHandle += 16;
  return 0x10000 + p.nextHandle + 4;
}

HGLOBAL PoolAlloc(UINT flags, SIZE_T bytes, UINT validFlags) {
  if (flags & ~validFlags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool zero = flags & GMEM_ZEROINIT;
  Pool& p = GlobalPool();
  try {
    if (flags & GMEM_MOVEABLE) {
      Movable m;
      m.flags = flags & (GMEM_DISCARDABLE | LMEM_DISCARDABLE);
      if (bytes) {
        m.data = AllocateBytes(bytes, zero);
        if (!m.data) {
          SetLastError(ERROR_NOT_ENOUGH_MEMORY);
          return nullptr;
        }
        m.size = bytes;
      }
      std::lock_guard<std::mutex> guard(p.lock);
      UINT_PTR h = NewHandleValue(p);
      try {
        p.movable.emplace(h, m);
        if (m.data) p.movableByData.emplace(m.data, h);
      } catch (...) {
        p.movable.erase(h);
        std::free(m.data);
        throw;
      }
      return reinterpret_cast<HGLOBAL>(h);
    }
    void* data = AllocateBytes(bytes, zero);
    if (!data) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    std::lock_guard<std::mutex> guard(p.lock);
    try {
      p.fixed.emplace(data, bytes);
    } catch (...) {
      std::free(data);
      throw;
    }
    return data;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HGLOBAL PoolFree(HGLOBAL h) {
  if (!h) return nullptr;
  Pool& p = GlobalPool();
  void* data = nullptr;
  {
    std::lock_guard<std::mutex> guard(p.lock);
    if (auto it = p.fixed.find(h); it != p.fixed.end()) {
      data = it->first;
      p.fixed.erase(it);
    } else if (auto m = p.movable.find(reinterpret_cast<UINT_PTR>(h)); m != p.movable.end()) {
      data = m->second.data;
      if (data) p.movableByData.erase(data);
      p.movable.erase(m);
    } else {
      SetLastError(ERROR_INVALID_HANDLE);
      return h;
    }
  }
  std::free(data);
  return nullptr;
}

LPVOID PoolLock(HGLOBAL h) {
  Pool& p = GlobalPool();
  std::lock_guard<std::mutex> guard(p.lock);
  if (h && p.fixed.count(h)) return h;
  auto m = p.movable.find(reinterpret_cast<UINT_PTR>(h));
  if (!h || m == p.movable.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!m->second.data) {
    SetLastError(ERROR_DISCARDED);
    return nullptr;
  }
  if (m->second.lockCount < GMEM_LOCKCOUNT) ++m->second.lockCount;
  return m->second.data;
}

BOOL PoolUnlock(HGLOBAL h) {
  Pool& p = GlobalPool();
  std::lock_guard<std::mutex> guard(p.lock);
  if (h && p.fixed.count(h)) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  auto m = p.movable.find(reinterpret_cast<UINT_PTR>(h));
  if (!h || m == p.movable.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (m->second.lockCount == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--m->second.lockCount == 0) {
    SetLastError(NO_ERROR);
    return FALSE;
  }
  return TRUE;
}

SIZE_T PoolSize(HGLOBAL h) {
  Pool& p = GlobalPool();
  std::lock_guard<std::mutex> guard(p.lock);
  if (h) {
    if (auto it = p.fixed.find(h); it != p.fixed.end()) return it->second;
    if (auto m = p.movable.find(reinterpret_cast<UINT_PTR>(h)); m != p.movable.end())
      return m->second.size;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

HGLOBAL PoolHandle(LPCVOID data) {
  Pool& p = GlobalPool();
  std::lock_guard<std::mutex> guard(p.lock);
  void* key = const_cast<void*>(data);
  if (key && p.fixed.count(key)) return key;
  if (auto it = p.movableByData.find(key); key && it != p.movableByData.end())
    return reinterpret_cast<HGLOBAL>(it->second);
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

UINT PoolFlags(HGLOBAL h) {
  Pool& p = GlobalPool();
  std::lock_guard<std::mutex> guard(p.lock);
  if (h && p.fixed.count(h)) return 0;
  auto m = p.movable.find(reinterpret_cast<UINT_PTR>(h));
  if (!h || m == p.movable.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return GMEM_INVALID_HANDLE;
  }
  UINT flags = m->second.lockCount & GMEM_LOCKCOUNT;
  if (!m->second.data) flags |= GMEM_DISCARDED;
  if (m->second.flags) flags |= GMEM_DISCARDABLE;
  return flags;
}

HGLOBAL PoolReAlloc(HGLOBAL h, SIZE_T bytes, UINT flags, UINT validFlags) {
  if (flags & ~(validFlags | GMEM_MODIFY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool zero = flags & GMEM_ZEROINIT;
  Pool& p = GlobalPool();
  std::lock_guard<std::mutex> guard(p.lock);
  try {
    if (auto it = h ? p.fixed.find(h) : p.fixed.end(); it != p.fixed.end()) {
      if (flags & GMEM_MODIFY) {
        if (!(flags & GMEM_MOVEABLE)) return h;
        // A fixed block turned movable keeps its data under a new handle.
        Movable m;
        m.data = it->first;
        m.size = it->second;
        UINT_PTR nh = NewHandleValue(p);
        p.movable.emplace(nh, m);
        try {
          p.movableByData.emplace(m.data, nh);
        } catch (...) {
          p.movable.erase(nh);
          throw;
        }
        p.fixed.erase(it);
        return reinterpret_cast<HGLOBAL>(nh);
      }
      SIZE_T oldSize = it->second;
      if (bytes <= oldSize) {
        // Shrinking in place keeps the pointer, so it needs no move permission.
        it->second = bytes;
        return h;
      }
      if (!(flags & GMEM_MOVEABLE)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      void* data = ResizeBytes(h, oldSize, bytes, zero);
      if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      // Re-keying the node allocates nothing, so the moved block cannot be lost to bad_alloc.
      auto node = p.fixed.extract(it);
      node.key() = data;
      node.mapped() = bytes;
      p.fixed.insert(std::move(node));
      return data;
    }
    auto m = h ? p.movable.find(reinterpret_cast<UINT_PTR>(h)) : p.movable.end();
    if (m == p.movable.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    Movable& mv = m->second;
    if (flags & GMEM_MODIFY) {
      mv.flags = flags & (GMEM_DISCARDABLE | LMEM_DISCARDABLE);
      return h;
    }
    if (bytes == 0) {
      // Size 0 discards an unlocked movable block; the handle stays for a later GlobalReAlloc.
      if (mv.lockCount) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      if (mv.data) p.movableByData.erase(mv.data);
      std::free(mv.data);
      mv.data = nullptr;
      mv.size = 0;
      return h;
    }
    if (mv.data && bytes <= mv.size) {
      mv.size = bytes;
      return h;
    }
    // A locked block may not move unless the caller allows it.
    if (mv.lockCount && !(flags & GMEM_MOVEABLE)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    // The reverse entry is made before the data moves, so nothing can throw after it has.
    auto byData = mv.data ? p.movableByData.find(mv.data) : p.movableByData.end();
    std::unordered_map<void*, UINT_PTR>::node_type node;
    if (byData != p.movableByData.end()) {
      node = p.movableByData.extract(byData);
    } else {
      p.movableByData.emplace(nullptr, m->first);
      node = p.movableByData.extract(nullptr);
    }
    void* data = mv.data ? ResizeBytes(mv.data, mv.size, bytes, zero) : AllocateBytes(bytes, zero);
    if (!data) {
      if (mv.data) p.movableByData.insert(std::move(node));
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    mv.data = data;
    mv.size = bytes;
    node.key() = data;
    p.movableByData.insert(std::move(node));
    return h;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

}  // namespace

HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) {
  (void)flOptions;
  if (dwMaximumSize && dwInitialSize > dwMaximumSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (platform::faults::ShouldFail("alloc")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* heap = new (std::nothrow) Heap;
  if (!heap) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  heap->maximum = dwMaximumSize;
  HeapRegistry& r = Heaps();
  try {
    std::lock_guard<std::mutex> guard(r.lock);
    r.heaps.insert(heap);
  } catch (const std::bad_alloc&) {
    delete heap;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return heap;
}

BOOL WINAPI HeapDestroy(HANDLE hHeap) {
  HeapRegistry& r = Heaps();
  Heap* heap = static_cast<Heap*>(hHeap);
  {
    std::lock_guard<std::mutex> guard(r.lock);
    if (heap == &r.processHeap) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (!r.heaps.erase(heap)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  for (auto& [block, size] : heap->blocks) std::free(block);
  delete heap;
  return TRUE;
}

HANDLE WINAPI GetProcessHeap(void) { return &Heaps().processHeap; }

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  Heap* heap = FindHeap(hHeap);
  if (!heap) return nullptr;
  std::lock_guard<std::mutex> guard(heap->lock);
  if (heap->maximum && (dwBytes > heap->maximum || heap->total > heap->maximum - dwBytes)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* block = AllocateBytes(dwBytes, dwFlags & HEAP_ZERO_MEMORY);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    heap->blocks.emplace(block, dwBytes);
  } catch (const std::bad_alloc&) {
    std::free(block);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  heap->total += dwBytes;
  return block;
}

LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  Heap* heap = FindHeap(hHeap);
  if (!heap) return nullptr;
  std::lock_guard<std::mutex> guard(heap->lock);
  auto it = lpMem ? heap->blocks.find(lpMem) : heap->blocks.end();
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SIZE_T oldSize = it->second;
  if (heap->maximum && dwBytes > oldSize &&
      (dwBytes - oldSize > heap->maximum || heap->total > heap->maximum - (dwBytes - oldSize))) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bool zero = dwFlags & HEAP_ZERO_MEMORY;
  if (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) {
    // Only a block that shrinks (or keeps its size) can be guaranteed not to move.
    if (dwBytes > oldSize || platform::faults::ShouldFail("alloc")) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    it->second = dwBytes;
    heap->total -= oldSize - dwBytes;
    return lpMem;
  }
  void* block = ResizeBytes(lpMem, oldSize, dwBytes, zero);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Re-keying the node allocates nothing, so the moved block cannot be lost to bad_alloc.
  auto node = heap->blocks.extract(it);
  node.key() = block;
  node.mapped() = dwBytes;
  heap->blocks.insert(std::move(node));
  heap->total = heap->total - oldSize + dwBytes;
  return block;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  (void)dwFlags;
  Heap* heap = FindHeap(hHeap);
  if (!heap) return FALSE;
  if (!lpMem) return TRUE;
  std::lock_guard<std::mutex> guard(heap->lock);
  auto it = heap->blocks.find(lpMem);
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  heap->total -= it->second;
  heap->blocks.erase(it);
  std::free(lpMem);
  return TRUE;
}

SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
  (void)dwFlags;
  Heap* heap = FindHeap(hHeap);
  if (!heap) return static_cast<SIZE_T>(-1);
  std::lock_guard<std::mutex> guard(heap->lock);
  auto it = heap->blocks.find(const_cast<void*>(lpMem));
  if (!lpMem || it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<SIZE_T>(-1);
  }
  return it->second;
}

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  return PoolAlloc(uFlags, dwBytes, GMEM_VALID_FLAGS);
}
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) { return PoolFree(hMem); }
LPVOID WINAPI GlobalLock(HGLOBAL hMem) { return PoolLock(hMem); }
BOOL WINAPI GlobalUnlock(HGLOBAL hMem) { return PoolUnlock(hMem); }
SIZE_T WINAPI GlobalSize(HGLOBAL hMem) { return PoolSize(hMem); }
HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  return PoolReAlloc(hMem, dwBytes, uFlags, GMEM_VALID_FLAGS);
}
HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) { return PoolHandle(pMem); }
UINT WINAPI GlobalFlags(HGLOBAL hMem) { return PoolFlags(hMem); }

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  return PoolAlloc(uFlags, uBytes, LMEM_VALID_FLAGS);
}
HLOCAL WINAPI LocalFree(HLOCAL hMem) { return PoolFree(hMem); }
LPVOID WINAPI LocalLock(HLOCAL hMem) { return PoolLock(hMem); }
BOOL WINAPI LocalUnlock(HLOCAL hMem) { return PoolUnlock(hMem); }
SIZE_T WINAPI LocalSize(HLOCAL hMem) { return PoolSize(hMem); }
HLOCAL WINAPI LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags) {
  return PoolReAlloc(hMem, uBytes, uFlags, LMEM_VALID_FLAGS);
}
HLOCAL WINAPI LocalHandle(LPCVOID pMem) { return PoolHandle(pMem); }
UINT WINAPI LocalFlags(HLOCAL hMem) { return PoolFlags(hMem); }

// LoadString, LoadBitmap, LoadIcon, LoadCursor, LoadAccelerators and LoadMenu over the module
// resource tables.
#include "user32/resource_loaders.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "kernel32/text.h"

namespace platform {
namespace {

// Handles are the objects' addresses; the registry says which are live and of what kind.
std::mutex objectsLock;  // guards the maps below
// Owns the objects behind the handles, one map per kind, so a handle of one kind is not found
// among another. A load builds an object from a resource entry or template and inserts it here;
// the Lookup functions find it again, and the Take functions move bitmaps and menus out. Icons,
// cursors and accelerators loaded from a resource are also noted in shared, so a repeated load can
// return the same handle, while bitmaps and menus get a new object at each load.
struct Objects {
  std::map<const void*, std::unique_ptr<LoadedBitmap>> bitmaps;
  std::map<const void*, std::unique_ptr<LoadedIcon>> icons;
  std::map<const void*, std::unique_ptr<LoadedAccelerators>> accelerators;
  std::map<const void*, std::unique_ptr<LoadedMenu>> menus;
  // Shared loads: (module, resource entry) -> handle.
  std::map<std::pair<HMODULE, const ResourceEntry*>, const void*> shared;
};
Objects& Registry() {
  // Allocated once and not deleted, so no destructor empties the maps at process exit while other
  // code may still hold handles.
  static auto* objects = new Objects;
  return *objects;
}

ResourceKey IdKey(WORD id) {
  ResourceKey k;
  k.isId = true;
  k.id = id;
  return k;
}

// Reads byte by byte, so p needs no alignment and the host's byte order doesn't matter: bytes 34
// 12 give 0x1234. The result is unsigned 32-bit, which lets Le32 shift the upper half by 16
// without signed overflow.
uint32_t Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const unsigned char* p) { return Le16(p) | (Le16(p + 2) << 16); }

// Takes ownership and returns the handle. The caller must hold objectsLock.
template <class Map, class Object>
const void* Insert(Map& map, std::unique_ptr<Object> object) {
  // Read before the move, which leaves object null.
  const void* handle = object.get();
  map[handle] = std::move(object);
  return handle;
}

// Returns null if this entry has not been loaded for this module. The caller must hold
// objectsLock; it is not taken here because std::mutex can't be locked twice by one thread.
const void* SharedLoad(HMODULE module, const ResourceEntry* entry) {
  auto it = Registry().shared.find({module, entry});
  return it == Registry().shared.end() ? nullptr : it->second;
}

// Reads size and format from either header layout, then keeps a copy of the whole resource.
// Nothing is entered in shared: TakeLoadedBitmap removes the object, so two loads must not depend
// on the same one.
HBITMAP LoadBitmapKey(HINSTANCE instance, const ResourceKey& name) {
  if (!instance) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);  // the OBM_* system bitmaps are not kept
    return nullptr;
  }
  const ResourceEntry* e = FindResourceEntry(instance, IdKey(2), name, -1);
  if (!e) return nullptr;
  auto bitmap = std::make_unique<LoadedBitmap>();
  // The first four bytes give the header's own size and so choose the layout. This one has 16-bit
  // fields and no compression field, so compression keeps its default of 0.
  if (e->size >= 12 && Le32(e->data) == 12) {  // BITMAPCOREHEADER
    bitmap->width = static_cast<LONG>(Le16(e->data + 4));
    bitmap->height = static_cast<LONG>(Le16(e->data + 6));
    bitmap->planes = static_cast<WORD>(Le16(e->data + 8));
    bitmap->bitCount = static_cast<WORD>(Le16(e->data + 10));
  } else if (e->size >= 40 && Le32(e->data) >= 40 && Le32(e->data) <= e->size) {
    // The height keeps its sign through the cast, since a negative one marks a top-down image. The
    // test above has made sure that the stated header fits in the resource.
    bitmap->width = static_cast<LONG>(Le32(e->data + 4));
    bitmap->height = static_cast<LONG>(Le32(e->data + 8));
    bitmap->planes = static_cast<WORD>(Le16(e->data + 12));
    bitmap->bitCount = static_cast<WORD>(Le16(e->data + 14));
    bitmap->compression = Le32(e->data + 16);
  } else {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  bitmap->dib.assign(e->data, e->data + e->size);
  std::lock_guard<std::mutex> guard(objectsLock);
  return static_cast<HBITMAP>(const_cast<void*>(Insert(Registry().bitmaps, std::move(bitmap))));
}

// The stock icons and cursors: one object each, for the life of the process.
HICON Stock(bool cursor, WORD id) {
  // The ids accepted as stock objects. Some occur in both lists, such as 32512, which is why the
  // cache below is keyed by the cursor flag as well as the id.
  static const WORD kIcons[] = {32512, 32513, 32514, 32515, 32516, 32517, 32518};
  static const WORD kCursors[] = {32512, 32513, 32514, 32515, 32516, 32640, 32641, 32642,
                                  32643, 32644, 32645, 32646, 32648, 32649, 32650, 32651};
  bool known = cursor ? std::find(std::begin(kCursors), std::end(kCursors), id) != std::end(kCursors)
                      : std::find(std::begin(kIcons), std::end(kIcons), id) != std::end(kIcons);
  if (!known) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  static std::map<std::pair<bool, WORD>, const void*> stock;  // guarded by objectsLock
  std::lock_guard<std::mutex> guard(objectsLock);
  auto it = stock.find({cursor, id});
  if (it != stock.end()) return static_cast<HICON>(const_cast<void*>(it->second));
  // No image is stored: a stock object is known by its stockId and keeps the default size of 32 by
  // 32. It goes into the same map as loaded icons, so LookupLoadedIcon finds both.
  auto icon = std::make_unique<LoadedIcon>();
  icon->cursor = cursor;
  icon->stockId = id;
  const void* handle = Insert(Registry().icons, std::move(icon));
  stock[{cursor, id}] = handle;
  return static_cast<HICON>(const_cast<void*>(handle));
}

// Loads an icon or a cursor in two steps: the group resource lists the images, and the best entry
// names the one to fetch. Without an instance the name must be a numeric stock id.
HICON LoadIconKey(HINSTANCE instance, const ResourceKey& name, bool cursor) {
  if (!instance) {
    if (!name.isId) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    return Stock(cursor, name.id);
  }
  const ResourceEntry* group = FindResourceEntry(instance, IdKey(cursor ? 12 : 14), name, -1);
  if (!group) return nullptr;
  {
    // The lock covers just this check. It must be released before the end of the function, where
    // it is taken again.
    std::lock_guard<std::mutex> guard(objectsLock);
    if (const void* h = SharedLoad(instance, group)) return static_cast<HICON>(const_cast<void*>(h));
  }
  // GRPICONDIR: 6 bytes, then 14-byte entries ending in the image's RT_ICON / RT_CURSOR id.
  if (group->size < 6) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  size_t count = Le16(group->data + 4);
  // The directory must lie wholly inside the resource, as the loop below reads it without further
  // checks. Three images need 6 + 14 * 3 = 48 bytes.
  if (count == 0 || 6 + 14 * count > group->size) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // The image nearest the system size (32), the deepest colour among those.
  size_t best = 0;
  int bestScore = -1;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* d = group->data + 6 + 14 * i;
    // A cursor entry has a 16-bit width. An icon entry has one byte, where 0 stands for 256.
    int width = cursor ? static_cast<int>(Le16(d)) : (d[0] ? d[0] : 256);
    int bits = static_cast<int>(Le16(d + 6));
    // One pixel of width costs 100 points, more than the usual colour depths can add. A 32-wide
    // image scores 100008 at 8 bits and 100032 at 32 bits, while a 48-wide one at 32 bits scores
    // 98432. Equal scores keep the earlier entry.
    int score = 100000 - std::abs(width - 32) * 100 + bits;
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  }
  const unsigned char* d = group->data + 6 + 14 * best;
  WORD imageId = static_cast<WORD>(Le16(d + 12));
  // The image is first looked for in the group's own language, so that a localized group gets its
  // matching picture; the second search passes -1, as the group's search did.
  const ResourceEntry* image = FindResourceEntry(instance, IdKey(cursor ? 1 : 3), IdKey(imageId), group->language);
  if (!image) image = FindResourceEntry(instance, IdKey(cursor ? 1 : 3), IdKey(imageId), -1);
  if (!image) return nullptr;
  auto icon = std::make_unique<LoadedIcon>();
  icon->cursor = cursor;
  const unsigned char* bytes = image->data;
  size_t size = image->size;
  if (cursor) {
    if (size < 4) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    // A cursor image starts with two 16-bit words, the hotspot's x and y. They are stored apart
    // and skipped, so that image starts at the bitmap header.
    icon->hotspot = {static_cast<LONG>(Le16(bytes)), static_cast<LONG>(Le16(bytes + 2))};
    bytes += 4;
    size -= 4;
    icon->width = static_cast<LONG>(Le16(d));
    // The directory height of a cursor counts the colour and mask halves together, so 64 means 32
    // rows.
    icon->height = static_cast<LONG>(Le16(d + 2) / 2);
  } else {
    icon->width = d[0] ? d[0] : 256;
    icon->height = d[1] ? d[1] : 256;
  }
  icon->image.assign(bytes, bytes + size);
  std::lock_guard<std::mutex> guard(objectsLock);
  const void* handle = Insert(Registry().icons, std::move(icon));
  Registry().shared[{instance, group}] = handle;
  return static_cast<HICON>(const_cast<void*>(handle));
}

HACCEL LoadAccelKey(HINSTANCE instance, const ResourceKey& name) {
  const ResourceEntry* e = FindResourceEntry(instance, IdKey(9), name, -1);
  if (!e) return nullptr;
  // Held from the check to the entry in shared, so two threads loading the same table get one
  // handle.
  std::lock_guard<std::mutex> guard(objectsLock);
  HMODULE module = instance ? instance : nullptr;
  if (const void* h = SharedLoad(module, e)) return static_cast<HACCEL>(const_cast<void*>(h));
  // ACCELTABLEENTRY: fFlags, wAnsi, wId, padding; 0x80 in fFlags marks the last.
  auto table = std::make_unique<LoadedAccelerators>();
  // Stops at the marked entry or when fewer than 8 bytes remain: 20 bytes without a mark give two
  // entries. The mark is stripped from the stored flags, so 0x83 is kept as 0x03.
  for (size_t pos = 0; pos + 8 <= e->size; pos += 8) {
    WORD flags = static_cast<WORD>(Le16(e->data + pos));
    table->entries.push_back({static_cast<BYTE>(flags & 0x7F), static_cast<WORD>(Le16(e->data + pos + 2)),
                              static_cast<WORD>(Le16(e->data + pos + 4))});
    if (flags & 0x80) break;
  }
  const void* handle = Insert(Registry().accelerators, std::move(table));
  Registry().shared[{module, e}] = handle;
  return static_cast<HACCEL>(const_cast<void*>(handle));
}

// Parses before taking the lock and registers the menu only on success. Each call gives a new
// handle, because TakeLoadedMenu hands the object to a single owner.
HMENU MenuFrom(const void* data, size_t size) {
  auto menu = std::make_unique<LoadedMenu>();
  if (!ParseMenuTemplate(data, size, &menu->menu)) return nullptr;
  std::lock_guard<std::mutex> guard(objectsLock);
  return static_cast<HMENU>(const_cast<void*>(Insert(Registry().menus, std::move(menu))));
}

HMENU LoadMenuKey(HINSTANCE instance, const ResourceKey& name) {
  const ResourceEntry* e = FindResourceEntry(instance, IdKey(4), name, -1);
  if (!e) return nullptr;
  return MenuFrom(e->data, e->size);
}

// Returns null for an unknown handle. The pointer is used after the lock is released: icons and
// accelerator tables stay in their maps, but a bitmap or menu pointer is dead once the matching
// Take function has run.
template <class Map>
auto Lookup(Map& map, const void* handle) -> decltype(map.begin()->second.get()) {
  std::lock_guard<std::mutex> guard(objectsLock);
  auto it = map.find(handle);
  return it == map.end() ? nullptr : it->second.get();
}

int CopyAccel(HACCEL source, LPACCEL destination, int count) {
  const LoadedAccelerators* a = LookupLoadedAccelerators(source);
  if (!a) {
    SetLastError(ERROR_INVALID_ACCEL_HANDLE);
    return 0;
  }
  // Without a destination the call just reports how many entries there are, so that the caller can
  // size a buffer.
  if (!destination) return static_cast<int>(a->entries.size());
  // A negative count copies nothing, and a large one stops at the table's end: of 5 entries, 3 are
  // copied for a count of 3 and 5 for a count of 9.
  int n = std::min<int>(std::max(count, 0), static_cast<int>(a->entries.size()));
  std::copy(a->entries.begin(), a->entries.begin() + n, destination);
  return n;
}

}  // namespace

const LoadedBitmap* LookupLoadedBitmap(HBITMAP bitmap) { return Lookup(Registry().bitmaps, bitmap); }
const LoadedIcon* LookupLoadedIcon(HICON icon) { return Lookup(Registry().icons, icon); }
const LoadedAccelerators* LookupLoadedAccelerators(HACCEL accel) {
  return Lookup(Registry().accelerators, accel);
}
const LoadedMenu* LookupLoadedMenu(HMENU menu) { return Lookup(Registry().menus, menu); }

// Moves the contents to the caller and forgets the handle, so a second call with it returns false.
// On failure out is left as it was.
bool TakeLoadedMenu(HMENU menu, LoadedMenu* out) {
  std::lock_guard<std::mutex> guard(objectsLock);
  auto it = Registry().menus.find(menu);
  if (it == Registry().menus.end()) return false;
  *out = std::move(*it->second);
  Registry().menus.erase(it);
  return true;
}

// Same contract as TakeLoadedMenu: one successful call per loaded bitmap, after which
// LookupLoadedBitmap no longer finds the handle.
bool TakeLoadedBitmap(HBITMAP bitmap, LoadedBitmap* out) {
  std::lock_guard<std::mutex> guard(objectsLock);
  auto it = Registry().bitmaps.find(bitmap);
  if (it == Registry().bitmaps.end()) return false;
  *out = std::move(*it->second);
  Registry().bitmaps.erase(it);
  return true;
}

}  // namespace platform

using namespace platform;

// Returns the number of characters copied, without the terminator. A missing string gives 0 and an
// empty buffer.
int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const WCHAR* text = nullptr;
  size_t length = 0;
  bool found = FindStringResource(hInstance, uID, &text, &length);
  // In this mode lpBuffer must have room for a pointer, not for text. The length is returned
  // because the caller can't count on a terminator in the table.
  if (cchBufferMax == 0) {
    // The string's place in the read-only table, as Windows gives it.
    *reinterpret_cast<LPCWSTR*>(lpBuffer) = found ? text : nullptr;
    return found ? static_cast<int>(length) : 0;
  }
  if (!found) {
    lpBuffer[0] = 0;
    return 0;
  }
  // One place is kept for the terminator: a 5-character string in a buffer of 4 is cut to 3
  // characters, and 3 is returned.
  size_t n = std::min(length, static_cast<size_t>(cchBufferMax - 1));
  std::copy(text, text + n, lpBuffer);
  lpBuffer[n] = 0;
  return static_cast<int>(n);
}

int WINAPI LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  // A size of 0 is refused here, unlike in LoadStringW, since the ANSI text is a temporary
  // conversion and there is no stored copy to point to.
  if (!lpBuffer || cchBufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const WCHAR* text = nullptr;
  size_t length = 0;
  if (!FindStringResource(hInstance, uID, &text, &length)) {
    lpBuffer[0] = 0;
    return 0;
  }
  std::string ansi = Utf8ToAnsi(Utf16ToUtf8(std::u16string_view(text, length)));
  // The limit applies to the converted text, so it counts bytes, which may differ from the number
  // of UTF-16 units.
  size_t n = std::min(ansi.size(), static_cast<size_t>(cchBufferMax - 1));
  std::copy(ansi.begin(), ansi.begin() + n, lpBuffer);
  lpBuffer[n] = 0;
  return static_cast<int>(n);
}

HBITMAP WINAPI LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName) {
  // The name may be an integer id made with MAKEINTRESOURCE, so it must not be read as text before
  // the key is made. Id 0 looks the same as null and is refused too; the other loaders do
  // likewise.
  if (!lpBitmapName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadBitmapKey(hInstance, KeyFromAnsi(lpBitmapName));
}
HBITMAP WINAPI LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
  if (!lpBitmapName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadBitmapKey(hInstance, KeyFromWide(lpBitmapName));
}

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  if (!lpIconName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadIconKey(hInstance, KeyFromAnsi(lpIconName), false);
}
HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  if (!lpIconName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadIconKey(hInstance, KeyFromWide(lpIconName), false);
}
// Cursors share the icon path; the final true selects the cursor resource types and the cursor
// layout.
HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  if (!lpCursorName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadIconKey(hInstance, KeyFromAnsi(lpCursorName), true);
}
HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
  if (!lpCursorName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadIconKey(hInstance, KeyFromWide(lpCursorName), true);
}

HACCEL WINAPI LoadAcceleratorsA(HINSTANCE hInstance, LPCSTR lpTableName) {
  if (!lpTableName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadAccelKey(hInstance, KeyFromAnsi(lpTableName));
}
HACCEL WINAPI LoadAcceleratorsW(HINSTANCE hInstance, LPCWSTR lpTableName) {
  if (!lpTableName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadAccelKey(hInstance, KeyFromWide(lpTableName));
}

// The A and W forms are alike, as the entries are copied without any text conversion.
int WINAPI CopyAcceleratorTableA(HACCEL hAccelSrc, LPACCEL lpAccelDst, int cAccelEntries) {
  return CopyAccel(hAccelSrc, lpAccelDst, cAccelEntries);
}
int WINAPI CopyAcceleratorTableW(HACCEL hAccelSrc, LPACCEL lpAccelDst, int cAccelEntries) {
  return CopyAccel(hAccelSrc, lpAccelDst, cAccelEntries);
}

BOOL WINAPI DestroyAcceleratorTable(HACCEL hAccel) {
  // Tables loaded from resources are shared and stay until the process ends, as on Windows.
  if (!LookupLoadedAccelerators(hAccel)) {
    SetLastError(ERROR_INVALID_ACCEL_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HMENU WINAPI LoadMenuA(HINSTANCE hInstance, LPCSTR lpMenuName) {
  if (!lpMenuName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadMenuKey(hInstance, KeyFromAnsi(lpMenuName));
}
HMENU WINAPI LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName) {
  if (!lpMenuName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadMenuKey(hInstance, KeyFromWide(lpMenuName));
}

// A template in the caller's memory has no stated size; it ends at its last MF_END item.
constexpr size_t kIndirectLimit = 1 << 20;
// Both forms pass the template on unchanged. The limit of 1 << 20 = 1048576 bytes bounds the
// parse, as the real size is unknown.
HMENU WINAPI LoadMenuIndirectA(const MENUTEMPLATEA* lpMenuTemplate) {
  return MenuFrom(lpMenuTemplate, kIndirectLimit);
}
HMENU WINAPI LoadMenuIndirectW(const MENUTEMPLATEW* lpMenuTemplate) {
  return MenuFrom(lpMenuTemplate, kIndirectLimit);
}

// Checks the handle but frees nothing: repeated loads return the same object, so freeing it would
// break the other holders. The handle stays valid, and a second call succeeds too.
BOOL WINAPI DestroyIcon(HICON hIcon) {
  if (!LookupLoadedIcon(hIcon)) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  return TRUE;
}
// Cursors live in the icon map, so the same check serves both.
BOOL WINAPI DestroyCursor(HCURSOR hCursor) { return DestroyIcon(hCursor); }

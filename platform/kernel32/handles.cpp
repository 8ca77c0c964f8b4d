/*
 * Maps handle values to shared kernel objects through one table under one lock. Inserting stores a
 * reference, looking up copies it, and closing takes it out, then lets the object react.
 */
#include "kernel32/handles.h"

#include <windows.h>

#include <mutex>
#include <vector>

namespace platform {
namespace {

// Handles are index * 4 + 4 so that they look like Windows handles and never collide with the
// pseudo-handles (-1, -2) or NULL.
std::mutex tableLock;  // guards table and freeSlots
std::vector<std::shared_ptr<KernelObject>> table;
std::vector<size_t> freeSlots;
constexpr size_t kMaxHandles = 1 << 20;

// The caller must hold tableLock. Value 4 is slot 0 and 8 is slot 1; an empty entry marks a closed
// handle.
bool SlotOf(HANDLE handle, size_t* slot) {
  auto value = reinterpret_cast<uintptr_t>(handle);
  if (value < 4 || value % 4 != 0) return false;
  *slot = value / 4 - 1;
  return *slot < table.size() && table[*slot] != nullptr;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard<std::mutex> guard(tableLock);
  size_t slot;
  if (!freeSlots.empty()) {
    // The slot freed last is reused first, so a closed handle's value can soon name another
    // object.
    slot = freeSlots.back();
    freeSlots.pop_back();
    table[slot] = std::move(object);
  } else {
    if (table.size() >= kMaxHandles) {
      SetLastError(ERROR_NO_SYSTEM_RESOURCES);
      return nullptr;
    }
    slot = table.size();
    table.push_back(std::move(object));
  }
  return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(tableLock);
  size_t slot;
  if (!SlotOf(handle, &slot)) return nullptr;
  return table[slot];
}

std::shared_ptr<KernelObject> TakeHandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(tableLock);
  size_t slot;
  if (!SlotOf(handle, &slot)) return nullptr;
  // Moving the reference out lets the object's destructor run after the lock is released.
  std::shared_ptr<KernelObject> object = std::move(table[slot]);
  table[slot] = nullptr;
  freeSlots.push_back(slot);
  return object;
}

}  // namespace platform

BOOL WINAPI CloseHandle(HANDLE hObject) {
  std::shared_ptr<platform::KernelObject> object = platform::TakeHandle(hObject);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle is already gone here, so it stays closed even if this returns FALSE.
  return object->OnClose();
}

// The process's table of kernel object handles. Every kernel32 object kind (files, events,
// mutexes, semaphores, mappings, processes, threads, devices) derives from KernelObject;
// CloseHandle drops the table's reference and the object dies with its last reference.
#pragma once

#include <windef.h>

#include <memory>

namespace platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Called by CloseHandle before the handle leaves the table; FALSE keeps nothing open but
  // reports the failure the object's kind defines (with last error set).
  virtual BOOL OnClose() { return TRUE; }
};

// Inserts `object` and returns its new handle (a small multiple of 4, never NULL or
// INVALID_HANDLE_VALUE); NULL with ERROR_NO_SYSTEM_RESOURCES when the table is full.
__attribute__((visibility("default"))) HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object behind `handle`, or null.
__attribute__((visibility("default"))) std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Removes `handle` from the table and returns its object (null if it was not open).
__attribute__((visibility("default"))) std::shared_ptr<KernelObject> TakeHandle(HANDLE handle);

}  // namespace platform

// SetupDi* over the interfaces the machine's kernel registered.
#include <setupapi.h>
#include <windows.h>

#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "kernel32/text.h"
#include "ntoskrnl/kernel.h"

namespace {

// A snapshot filled once by GetClassDevs and not changed afterwards. That keeps positions in the
// vector stable, which the index stored in SP_DEVICE_INTERFACE_DATA relies on.
struct InfoList {
  std::vector<platform::kernel::InterfaceRecord> interfaces;
};

std::mutex gListLock;
// The set of live lists, to be touched only with gListLock held. It is allocated once and not
// freed, so it stays usable during static destruction.
std::set<InfoList*>& Lists() {
  static auto* s = new std::set<InfoList*>;
  return *s;
}

// A handle is the address of its InfoList. It is only compared with the live set here, not
// dereferenced, so null, INVALID_HANDLE_VALUE or an already destroyed list yields nullptr.
InfoList* Lookup(HDEVINFO h) {
  std::lock_guard<std::mutex> lock(gListLock);
  auto* list = static_cast<InfoList*>(h);
  return Lists().count(list) ? list : nullptr;
}

// Copies the matching interface records into a new list and registers it as a handle. No match
// still gives a valid, empty list, whose enumeration ends at once with ERROR_NO_MORE_ITEMS. The
// caller releases it with SetupDiDestroyDeviceInfoList.
HDEVINFO GetClassDevs(const GUID* classGuid, DWORD flags) {
  if (!(flags & DIGCF_DEVICEINTERFACE)) {
    SetLastError(ERROR_INVALID_FLAGS);  // only interface lists are served here
    return INVALID_HANDLE_VALUE;
  }
  if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto* list = new (std::nothrow) InfoList;
  if (!list) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  for (const auto& r : platform::kernel::PublishedInterfaces()) {
    // DIGCF_ALLCLASSES wins over a class GUID passed along with it.
    if (classGuid && !(flags & DIGCF_ALLCLASSES) && r.classGuid != *classGuid) continue;
    // Without DIGCF_PRESENT, inactive interfaces are listed too; enumeration then shows them
    // without SPINT_ACTIVE.
    if ((flags & DIGCF_PRESENT) && !r.active) continue;
    list->interfaces.push_back(r);
  }
  std::lock_guard<std::mutex> lock(gListLock);
  Lists().insert(list);
  return list;
}

// Reserved holds the position plus one, as written by SetupDiEnumDeviceInterfaces, so zero marks a
// structure that was not filled in. With three records, 1 to 3 are accepted. The number has
// meaning only in the list that produced it.
const platform::kernel::InterfaceRecord* InterfaceOf(InfoList* list, PSP_DEVICE_INTERFACE_DATA data) {
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return nullptr;
  if (data->Reserved == 0 || data->Reserved > list->interfaces.size()) return nullptr;
  return &list->interfaces[data->Reserved - 1];
}

}  // namespace

extern "C" {

// The enumerator string and parent window are ignored, which is why the wide and ANSI forms can
// share one implementation.
HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR, HWND, DWORD Flags) {
  return GetClassDevs(ClassGuid, Flags);
}

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR, HWND, DWORD Flags) {
  return GetClassDevs(ClassGuid, Flags);
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA, const GUID* InterfaceClassGuid,
                                        DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  InfoList* list = Lookup(DeviceInfoSet);
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The caller must set cbSize before the call; it identifies the structure layout being written
  // to.
  if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  DWORD seen = 0;
  for (size_t i = 0; i < list->interfaces.size(); ++i) {
    const auto& r = list->interfaces[i];
    if (InterfaceClassGuid && r.classGuid != *InterfaceClassGuid) continue;
    // MemberIndex counts only the interfaces that pass the class filter. For classes A, B, A with
    // filter A and index 1, the first A has seen 0, B is skipped, and the last A has seen 1 and is
    // returned with Reserved 3.
    if (seen++ != MemberIndex) continue;
    DeviceInterfaceData->InterfaceClassGuid = r.classGuid;
    DeviceInterfaceData->Flags = r.active ? SPINT_ACTIVE : 0;
    DeviceInterfaceData->Reserved = i + 1;
    return TRUE;
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return FALSE;
}

// Meant to be called twice: first with no buffer to learn the size, then with one that large. The
// last parameter, for device data, is ignored and not filled.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W Detail, DWORD Size,
                                             PDWORD RequiredSize, PSP_DEVINFO_DATA) {
  InfoList* list = Lookup(DeviceInfoSet);
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto* r = InterfaceOf(list, DeviceInterfaceData);
  if (!r) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string path = platform::Utf8ToUtf16(r->userPath);
  // Counts the bytes before DevicePath, the path and its terminator, without the structure's tail
  // padding. A path of 10 units needs 4 + 11 * 2 = 26 bytes.
  DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                    (path.size() + 1) * sizeof(WCHAR));
  // Stored before the buffer checks, so the caller gets the size even when the call fails for lack
  // of space.
  if (RequiredSize) *RequiredSize = needed;
  if (!Detail) {
    // No buffer and size zero is the normal size query. No buffer with a nonzero size is a
    // contradictory call and gets a different error.
    SetLastError(Size ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // cbSize is the fixed size of the structure, not that of the whole buffer, which comes in Size.
  if (Detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (Size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(Detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A Detail, DWORD Size,
                                             PDWORD RequiredSize, PSP_DEVINFO_DATA) {
  InfoList* list = Lookup(DeviceInfoSet);
  if (!list) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const auto* r = InterfaceOf(list, DeviceInterfaceData);
  if (!r) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = platform::Utf8ToAnsi(r->userPath);
  // The size is taken after conversion, since the ANSI byte count can differ from the UTF-16
  // length. A 10-byte path needs 4 + 11 = 15 bytes.
  DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  if (RequiredSize) *RequiredSize = needed;
  if (!Detail) {
    SetLastError(Size ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (Detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (Size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(Detail->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  std::lock_guard<std::mutex> lock(gListLock);
  auto* list = static_cast<InfoList*>(DeviceInfoSet);
  // Erasing first proves that the handle is live, so a second destroy fails with
  // ERROR_INVALID_HANDLE instead of freeing the list twice.
  if (!Lists().erase(list)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete list;
  return TRUE;
}

}  // extern "C"

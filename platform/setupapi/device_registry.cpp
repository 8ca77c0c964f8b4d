// Device-change registrations and broadcasts, Enum keys, driver manifests.
#include "setupapi/device_registry.h"

#include <windows.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "kernel32/machine.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"
#include "ntoskrnl/kernel.h"
#include "usbbus/usb_bus.h"

namespace platform::setupapi {

namespace {

// Null until SetDeviceChangePoster is called; until then both broadcast functions return without
// queueing.
std::atomic<DeviceChangePoster> gPoster{nullptr};
std::mutex gRegistrationLock;
// Starts at 1 because the number itself becomes the HDEVNOTIFY, and zero would read as a failed
// registration.
std::atomic<unsigned> gNextRegistration{1};

// Holds one small text file per registration, which is how processes of the same machine see each
// other's. The path is computed on each call and so follows the process's current machine.
std::filesystem::path RegistrationDir() { return MachineRunDir() / "devnotify"; }

// Notices are delivered in order by a thread of their own: the PnP manager announces a device
// while it holds the device's stack in a state that the receiving windows may want to open,
// and a window that takes its time must not hold up the kernel.
struct Notice {
  std::filesystem::path machine;  // a notice of a machine the process has left is dropped
  HWND window;                    // HWND_BROADCAST: every top-level window
  WPARAM event;
  std::vector<uint8_t> payload;   // a DEV_BROADCAST_* block, or empty
};

// One condition variable serves two kinds of waiter, the delivery thread waiting for work and
// FlushDeviceChanges waiting for its end. Changes are therefore announced with notify_all;
// notify_one could wake the wrong one.
struct NoticeQueue {
  std::mutex lock;  // guards everything below
  std::condition_variable changed;
  std::deque<Notice> pending;
  // True while a notice has left pending but its post has not returned. Without it a flush would
  // take an empty queue for finished work.
  bool delivering = false;
  bool started = false;
};

NoticeQueue& Notices() {
  static auto* q = new NoticeQueue;  // never freed: its thread outlives static destruction
  return *q;
}

// Body of the delivery thread; it does not return. One thread taking from the front keeps the
// notices in the order they were queued.
void DeliverNotices() {
  NoticeQueue& q = Notices();
  std::unique_lock<std::mutex> lock(q.lock);
  for (;;) {
    q.changed.wait(lock, [&] { return !q.pending.empty(); });
    Notice n = std::move(q.pending.front());
    q.pending.pop_front();
    q.delivering = true;
    // The poster runs without the lock, so a slow window does not block QueueNotice and a poster
    // may itself cause new notices.
    lock.unlock();
    DeviceChangePoster post = gPoster.load();
    if (post && n.machine == MachineRoot()) {
      auto* block = n.payload.empty() ? nullptr : reinterpret_cast<const DEV_BROADCAST_HDR*>(n.payload.data());
      // The length passed on is the block's own size field, not payload.size(), because the buffer
      // can be a few bytes longer than the block. An empty payload is posted as null with length
      // 0.
      post(n.window, n.event, block, block ? block->dbch_size : 0);
    }
    lock.lock();
    q.delivering = false;
    q.changed.notify_all();
  }
}

void QueueNotice(Notice n) {
  NoticeQueue& q = Notices();
  std::lock_guard<std::mutex> lock(q.lock);
  // The thread starts with the first notice, and checking under the lock ensures that only one is
  // made. It waits for the same lock, so it first looks at the queue after the push below.
  if (!q.started) {
    std::thread(DeliverNotices).detach();
    q.started = true;
  }
  q.pending.push_back(std::move(n));
  q.changed.notify_all();
}

void BroadcastDevNodesChanged() {
  if (!gPoster.load() || MachineRoot().empty()) return;
  QueueNotice(Notice{MachineRoot(), HWND_BROADCAST, DBT_DEVNODES_CHANGED, {}});
}

// Parsed form of a registration file. The window is kept as a plain integer because the file may
// come from another process.
struct Registration {
  pid_t pid = 0;
  unsigned long long window = 0;
  bool allClasses = false;
  bool wide = true;
  GUID classGuid{};
};

// Reads five fields separated by spaces in the order Register writes them: pid, window,
// all-classes flag, wide flag, GUID, as in "4711 65600 0 1 {...}". A short file or a malformed
// GUID gives false, and the caller skips it.
bool ParseRegistration(const std::string& text, Registration* r) {
  std::istringstream in(text);
  std::string guid;
  int all = 0, wide = 1;
  if (!(in >> r->pid >> r->window >> all >> wide >> guid)) return false;
  r->allClasses = all != 0;
  r->wide = wide != 0;
  return kernel::ParseGuid(guid, &r->classGuid);
}

// Signal 0 sends nothing and only checks that the process exists. An error other than ESRCH, such
// as EPERM for another user's process, still means that it is there.
bool Alive(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// Strips a trailing carriage return as well, since getline leaves one on each line of a manifest
// with Windows line ends.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Arrival hook: records the device under its Enum key so that programs can look it up in the
// registry. If the key cannot be created the device is left without one and no error is reported.
void WriteEnumKeys(const kernel::DeviceIdentity& id) {
  std::u16string key = Utf8ToUtf16("SYSTEM\\CurrentControlSet\\Enum\\" + id.deviceId + "\\" + id.instanceId);
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key.c_str()), 0, nullptr, 0, KEY_WRITE,
                      nullptr, &h, nullptr) != ERROR_SUCCESS)
    return;
  // REG_MULTI_SZ needs a terminator after each string and one more at the end. The ids "A" and
  // "BC" become A, 0, B, C, 0, 0: six units, stored as 12 bytes.
  std::u16string multi;
  for (const std::string& s : id.hardwareIds) multi += Utf8ToUtf16(s) + u'\0';
  multi += u'\0';
  RegSetValueExW(h, reinterpret_cast<LPCWSTR>(u"HardwareID"), 0, REG_MULTI_SZ,
                 reinterpret_cast<const BYTE*>(multi.data()), static_cast<DWORD>(multi.size() * sizeof(char16_t)));
  if (!id.service.empty()) {
    std::u16string service = Utf8ToUtf16(id.service);
    RegSetValueExW(h, reinterpret_cast<LPCWSTR>(u"Service"), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(service.c_str()),
                   static_cast<DWORD>((service.size() + 1) * sizeof(char16_t)));
  }
  if (!id.location.empty()) {
    std::u16string location = Utf8ToUtf16(id.location);
    RegSetValueExW(h, reinterpret_cast<LPCWSTR>(u"LocationInformation"), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(location.c_str()),
                   static_cast<DWORD>((location.size() + 1) * sizeof(char16_t)));
  }
  RegCloseKey(h);
}

}  // namespace

void SetDeviceChangePoster(DeviceChangePoster post) { gPoster = post; }

// Works in two steps: it collects the matching registrations under the lock, then builds and
// queues one notice for each. Registrations of all processes on the machine are considered, not
// just this one's.
void BroadcastInterfaceChange(ULONG event, const GUID& classGuid, const std::string& userPath) {
  DeviceChangePoster post = gPoster.load();
  if (!post || MachineRoot().empty()) return;
  std::vector<Registration> targets;
  {
    std::lock_guard<std::mutex> lock(gRegistrationLock);
    std::error_code ec;
    // With the error code, a folder that does not exist yet simply gives no entries instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(RegistrationDir(), ec)) {
      std::ifstream in(entry.path());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      Registration r;
      if (!ParseRegistration(text, &r)) continue;
      // A registration of a process that died without unregistering is dropped.
      if (!Alive(r.pid)) {
        std::filesystem::remove(entry.path(), ec);
        continue;
      }
      if (r.allClasses || r.classGuid == classGuid) targets.push_back(r);
    }
  }
  std::u16string wide = Utf8ToUtf16(userPath);
  for (const Registration& r : targets) {
    std::vector<uint8_t> payload;
    // The form of the registering call, not the window, decides whether the path is sent as UTF-16
    // or ANSI.
    if (r.wide) {
      size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (wide.size() + 1) * sizeof(WCHAR);
      // The fixed part ends at byte 28, so an empty path gives a block of 30 bytes while the
      // structure itself takes 32. The buffer covers the larger of the two, and dbcc_size keeps
      // the exact 30. Zero filling also clears the reserved field.
      payload.assign(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)), 0);
      auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(payload.data());
      b->dbcc_size = static_cast<DWORD>(size);
      b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
      b->dbcc_classguid = classGuid;
      memcpy(b->dbcc_name, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    } else {
      std::string ansi = Utf8ToAnsi(userPath);
      size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + ansi.size() + 1;
      payload.assign(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)), 0);
      auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(payload.data());
      b->dbcc_size = static_cast<DWORD>(size);
      b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
      b->dbcc_classguid = classGuid;
      memcpy(b->dbcc_name, ansi.c_str(), ansi.size() + 1);
    }
    QueueNotice(Notice{MachineRoot(), reinterpret_cast<HWND>(static_cast<uintptr_t>(r.window)), event,
                       std::move(payload)});
  }
}

// Blocks until the queue is empty and the last post has returned; with nothing queued it returns
// at once. It must not be called from the poster, since delivering stays true until the poster
// returns and the wait would not end.
void FlushDeviceChanges() {
  NoticeQueue& q = Notices();
  std::unique_lock<std::mutex> lock(q.lock);
  q.changed.wait(lock, [&] { return q.pending.empty() && !q.delivering; });
}

// Connects the kernel's events to this code: interface changes and device tree changes become
// window notices, and arrivals become registry keys.
void InstallKernelHooks() {
  kernel::SetInterfaceChangeHook(BroadcastInterfaceChange);
  kernel::SetDeviceArrivalHook(WriteEnumKeys);
  kernel::SetDeviceTreeHook(BroadcastDevNodesChanged);
}

// Reads the whole manifest before binding anything, so its sections may come in either order.
// Returns the number of hardware ids bound, which can be 0, or -1 when there is no service or no
// driver to run for it.
int BindDriverManifest(const std::string& text) {
  std::istringstream in(text);
  std::string line, section, service, image;
  std::vector<std::string> ids;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t end = line.find(']');
      // For "[Driver]" the bracket is at 7, so six characters from position 1 are taken and
      // upper-cased to "DRIVER", the form compared below. Without a closing bracket the rest of
      // the line is the name.
      section = UpperName(line.substr(1, end == std::string::npos ? std::string::npos : end - 1));
      continue;
    }
    size_t eq = line.find('=');
    // A line with no = becomes the key as a whole, which is how bare hardware ids are read.
    std::string key = Trim(line.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
    if (section == "DRIVER") {
      if (NamesEqual(key, "Service")) service = value;
      else if (NamesEqual(key, "Image")) image = value;
    } else if (section == "HARDWAREIDS" && !key.empty()) {
      ids.push_back(key);
    }
  }
  if (service.empty()) return -1;
  PDRIVER_INITIALIZE builtin = nullptr;
  // The class driver Windows ships needs no image of its own.
  if (image.empty() && NamesEqual(service, "usbgeneric")) builtin = usb::GenericUsbDriverEntry;
  // A service without an image is accepted only if a built-in entry point was found for it.
  if (image.empty() && !builtin) return -1;
  for (const std::string& id : ids) kernel::AddDriverBinding({id, service, image, builtin});
  return static_cast<int>(ids.size());
}

// Binds the .ini manifests in the inf folder and returns the total number of ids. If the folder's
// Windows path has no mapping, the result is 0.
int LoadDriverManifests() {
  std::filesystem::path dir;
  if (auto mapped = MapWindowsPath("C:\\Windows\\inf")) dir = *mapped;
  else return 0;
  int bound = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!NamesEqual(entry.path().extension().string(), ".ini")) continue;
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int n = BindDriverManifest(text);
    // The -1 of an unusable manifest must not lower the total, so only positive counts are added.
    if (n > 0) bound += n;
  }
  return bound;
}

}  // namespace platform::setupapi

using namespace platform;
using namespace platform::setupapi;

namespace {

// Stores the registration as a file that BroadcastInterfaceChange reads later, so the filter need
// not outlive the call. The returned handle is just the registration's number, not a pointer.
HDEVNOTIFY Register(HANDLE recipient, LPVOID filter, DWORD flags, bool wide) {
  // Notices are posted to windows, so a service handle as the recipient is refused.
  if (!filter || (flags & DEVICE_NOTIFY_SERVICE_HANDLE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* hdr = static_cast<const DEV_BROADCAST_HDR*>(filter);
  if (hdr->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // The filter must reach at least through the class GUID. The fixed part is laid out alike in the
  // ANSI and wide structures, so the wide one serves both callers.
  if (hdr->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (MachineRoot().empty()) {
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
  GUID guid = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter)->dbcc_classguid;
  unsigned n = gNextRegistration++;
  // The pid keeps numbers of different processes apart, as in "4711-3".
  // UnregisterDeviceNotification rebuilds the same name from the handle, so the two must change
  // together.
  std::string name = std::to_string(getpid()) + "-" + std::to_string(n);
  std::error_code ec;
  std::filesystem::create_directories(RegistrationDir(), ec);
  {
    std::ofstream out(RegistrationDir() / name, std::ios::trunc);
    // Field order and separators must match ParseRegistration.
    out << getpid() << ' ' << reinterpret_cast<uintptr_t>(recipient) << ' '
        << ((flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) ? 1 : 0) << ' ' << (wide ? 1 : 0) << ' '
        << kernel::GuidString(guid) << '\n';
    if (!out) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  return reinterpret_cast<HDEVNOTIFY>(static_cast<uintptr_t>(n));
}

}  // namespace

extern "C" {

HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
  return Register(hRecipient, NotificationFilter, Flags, true);
}

HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
  return Register(hRecipient, NotificationFilter, Flags, false);
}

// The file name contains the caller's own pid, so a process can remove only its own registrations.
// A second call with the same handle finds no file and fails. Notices already queued for the
// window are still delivered.
BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle) {
  std::string name = std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(Handle));
  std::error_code ec;
  if (!Handle || MachineRoot().empty() || !std::filesystem::remove(RegistrationDir() / name, ec)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"

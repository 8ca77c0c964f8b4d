// The registry functions over the machine's hive. Each process keeps the hive in memory and
// re-reads the file only when it changed (its inode, size or time differ), so reads stay cheap.
// Every write makes a new file, and the process keeps the file it last read open, so its inode
// cannot be reused by a later hive file while it is compared against.
// A write takes the hive's lock file, re-reads the latest state, applies the change and replaces
// the file through a rename: a write of another process is never lost and a crash never leaves
// half a hive.
#include "advapi32/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "advapi32/hive.h"
#include "kernel32/machine.h"
#include "kernel32/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using hive::Key;
using hive::Tree;

// Turns the Win32 registry calls into short transactions on one tree per process. An exported
// function converts its strings to UTF-8 and calls a Core function inside Guarded; the Core passes
// a callback to Registry::Read or Registry::Write. These hold one mutex, bring the tree up to date
// with the file and run the callback, which resolves the handle, checks rights and touches the
// tree. Handles store key ids and not pointers, since a re-read replaces the Key objects. The
// callbacks must not call Read, Write, Close or Flush themselves, because the mutex is not
// recursive.
std::atomic<bool> administrator{false};

// No hive of a machine comes near this; a bigger file is not one of ours.
constexpr off_t kMaxHiveBytes = off_t(256) << 20;

// Identifies one version of the hive file. The default value, with size -1, cannot equal the stamp
// of a real file, so Refresh uses it to mean "there was no file".
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  int64_t mtimeNs = 0;
  // Compares all four members; the != in Refresh is derived from it too.
  bool operator==(const FileStamp&) const = default;
};

// Joins seconds and nanoseconds into one number: 2 s and 5 ns become 2000000005. Two versions
// written within the same second can still differ this way.
FileStamp StampOf(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The current time as FILETIME ticks, which are 100 ns long and count from 1601 instead of 1970.
uint64_t FileTimeNow() {
  using namespace std::chrono;
  // The clock's own tick length varies between libraries, so the time is brought to nanoseconds
  // before the division. One second after 1970 is 1000000000 ns, thus 10000000 ticks, and gives
  // 116444736010000000.
  auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return uint64_t(ns / 100) + 116444736000000000ull;
}

// What a handle stands for: the key's id and the rights fixed when it was opened. The id survives
// a reload of the tree, which a Key pointer would not.
struct OpenKey {
  uint64_t id = 0;
  REGSAM granted = 0;
};

// Generic rights and the WOW64 view flags folded into plain key rights.
REGSAM NormalizeAccess(REGSAM sam) {
  // MAXIMUM_ALLOWED is not masked out here; GrantAccess still has to see it.
  REGSAM out =
      sam & ~(KEY_WOW64_RES | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  // The bits are added to those already in out, so GENERIC_READ together with KEY_SET_VALUE gives
  // KEY_READ plus KEY_SET_VALUE.
  if (sam & GENERIC_READ) out |= KEY_READ;
  if (sam & GENERIC_WRITE) out |= KEY_WRITE;
  if (sam & GENERIC_EXECUTE) out |= KEY_EXECUTE;
  if (sam & GENERIC_ALL) out |= KEY_ALL_ACCESS;
  return out;
}

// Keys of the machine (HKLM, HKEY_CLASSES_ROOT under it, other users' keys) are writable by
// administrators only; the user's own key is the user's.
bool MachineOwned(const Key* key) {
  // Walks up to the top, so a key at any depth below the current user's key counts as the user's.
  // A null key skips the loop and counts as the machine's, the stricter answer.
  for (const Key* k = key; k; k = k->parent)
    if (k->id == hive::kCurrentUser) return false;
  return true;
}

// Windows 9x has no registry security: every user writes everywhere.
bool EnforcesSecurity() {
  // A machine whose user is an administrator has nothing to enforce either, whatever its Windows
  // version.
  WindowsVersion v = Machine().version;
  return !Machine().isAdmin && v != WindowsVersion::Win95 && v != WindowsVersion::Win98 &&
         v != WindowsVersion::WinMe;
}

// The widest rights the caller may hold on a key. It is worked out afresh at each call from the
// administrator switch, the machine's settings and the key's place in the tree; no rights are
// stored with keys.
REGSAM AllowedAccess(const Key* key) {
  // Full access is every bit except MAXIMUM_ALLOWED, which is a request and not a right. With all
  // other bits set, no explicit request can fail the test in GrantAccess.
  if (administrator.load() || !EnforcesSecurity() || !MachineOwned(key))
    return 0xFFFFFFFFu & ~MAXIMUM_ALLOWED;
  // For a plain user on a machine key this is 0x20019 | 0x100000 = 0x120019: query, enumerate,
  // notify, read control and synchronize.
  return KEY_READ | SYNCHRONIZE;
}

// Decides which rights a new handle gets. *granted is written on success only, and a request is
// granted whole or refused, not trimmed.
LONG GrantAccess(const Key* key, REGSAM desired, REGSAM* granted) {
  REGSAM sam = NormalizeAccess(desired);
  REGSAM allowed = AllowedAccess(key);
  // Remembered and then cleared, as this bit is missing from every allowed mask and would make the
  // test below refuse the request.
  bool maximum = (sam & MAXIMUM_ALLOWED) != 0;
  sam &= ~MAXIMUM_ALLOWED;
  // Rights named next to MAXIMUM_ALLOWED must still be allowed. With allowed = 0x120019, KEY_READ
  // | KEY_SET_VALUE (0x2001b) leaves 0x2 over and is denied, while MAXIMUM_ALLOWED alone yields
  // 0x120019.
  if (sam & ~allowed) return ERROR_ACCESS_DENIED;
  *granted = maximum ? allowed : sam;
  return ERROR_SUCCESS;
}

// Maps a predefined handle to the fixed id of its base key. 0 means "not predefined"; the base ids
// start at 1, so the callers can use the result as a condition.
uint64_t PredefinedId(HKEY h) {
  if (h == HKEY_LOCAL_MACHINE) return hive::kLocalMachine;
  if (h == HKEY_CLASSES_ROOT) return hive::kClasses;
  if (h == HKEY_CURRENT_USER) return hive::kCurrentUser;
  if (h == HKEY_USERS) return hive::kUsers;
  if (h == HKEY_CURRENT_CONFIG) return hive::kCurrentConfig;
  return 0;
}

// Owns the process's copy of the hive and its handle table. Read and Write take the mutex and lend
// the tree to a callback; Resolve and Insert take no lock and must be called from inside such a
// callback. Key pointers must not be kept after the callback returns, because the next Refresh may
// replace the tree.
class Registry {
 public:
  using ReadFn = std::function<LONG(Tree&)>;
  // `change` returns its result and sets *changed when the tree must be written back.
  using WriteFn = std::function<LONG(Tree&, bool* changed)>;

  // Takes the mutex but not the lock file. A reader therefore does not wait for a writer in
  // another process; it sees the file either before or after that writer's rename.
  LONG Read(const ReadFn& fn) {
    std::lock_guard<std::mutex> guard(lock_);
    if (LONG rc = Refresh(); rc != ERROR_SUCCESS) return rc;
    return fn(tree_);
  }

  // Runs a change as one step across threads and processes: the mutex first, then the lock file,
  // then a fresh read, the callback, and a save if it set changed. The lock file is kept until
  // after the save, so another process re-reads a file that includes this change.
  LONG Write(const WriteFn& fn) {
    std::lock_guard<std::mutex> guard(lock_);
    // Needed before Refresh does the same check, because the path of the lock file depends on
    // dir_.
    if (LONG rc = CheckRoot(); rc != ERROR_SUCCESS) return rc;
    std::error_code ec;
    // The error code is not examined: if the directory could not be made, opening the lock file in
    // it fails and reports the problem.
    fs::create_directories(dir_, ec);
    int lockFd = open((dir_ / "hive.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0) return ERROR_REGISTRY_IO_FAILED;
    // Blocks until other holders let go. A signal can interrupt the wait, in which case it is
    // tried again.
    while (flock(lockFd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(lockFd);
        return ERROR_REGISTRY_IO_FAILED;
      }
    }
    // Must come after the lock is held; a state read earlier could already be outdated by another
    // process and the save would overwrite its change.
    LONG rc = Refresh();
    bool changed = false;
    if (rc == ERROR_SUCCESS) rc = fn(tree_, &changed);
    // Follows changed and not rc, so a tree that was altered before the callback failed is still
    // written. The callback's own error then takes precedence over the result of the save.
    if (changed) {
      LONG saved = Save();
      if (rc == ERROR_SUCCESS) rc = saved;
    }
    flock(lockFd, LOCK_UN);
    close(lockFd);
    return rc;
  }

  // The open key behind `h` (with the rights the handle holds).
  LONG Resolve(Tree& tree, HKEY h, Key** key, REGSAM* granted) {
    // Predefined handles have no table entry. Their rights are computed at each use, so a switch
    // of the administrator flag reaches them at once, while an opened handle keeps the rights it
    // was given.
    if (uint64_t id = PredefinedId(h)) {
      *key = tree.ById(id);
      *granted = AllowedAccess(*key);
      return *key ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
    }
    auto it = handles_.find(reinterpret_cast<uintptr_t>(h));
    // Covers handles that were closed, never issued, or issued before the machine root changed.
    if (it == handles_.end()) return ERROR_INVALID_HANDLE;
    *key = tree.ById(it->second.id);
    *granted = it->second.granted;
    // Deleted here or by another process since it was opened.
    return *key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  }

  // Adds a table entry and returns its number as the handle. Call it with the mutex held, as the
  // Core callbacks do.
  HKEY Insert(uint64_t id, REGSAM granted) {
    uintptr_t h;
    // Steps through multiples of 4, starting with 0x1004, and skips numbers still in use. After
    // 0x7ffefffc the counter wraps to 0x1000, which keeps handles below the predefined ones at
    // 0x80000000 and up.
    do {
      nextHandle_ += 4;
      if (nextHandle_ >= 0x7fff0000u) nextHandle_ = 0x1000;
      h = nextHandle_;
    } while (handles_.count(h));
    handles_[h] = OpenKey{id, granted};
    return reinterpret_cast<HKEY>(h);
  }

  // Closing a predefined handle succeeds without effect. For others the erase count tells whether
  // the handle existed, so a second close of the same one gives ERROR_INVALID_HANDLE.
  LONG Close(HKEY h) {
    if (PredefinedId(h)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(lock_);
    return handles_.erase(reinterpret_cast<uintptr_t>(h)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }

  // Uses dir_ as it stands, so a Read or Write must have set it through CheckRoot; RegFlushKey
  // resolves its handle first.
  LONG Flush() {
    std::lock_guard<std::mutex> guard(lock_);
    int fd = open((dir_ / "hive.reg").c_str(), O_RDONLY | O_CLOEXEC);
    // A hive that was never written has nothing to flush, which counts as success.
    if (fd < 0) return ERROR_SUCCESS;
    fsync(fd);
    close(fd);
    return ERROR_SUCCESS;
  }

 private:
  // Compares the current machine root with the one the cached state belongs to and drops that
  // state when they differ. Call it with the mutex held.
  LONG CheckRoot() {
    const fs::path& root = MachineRoot();
    if (root.empty()) return ERROR_REGISTRY_IO_FAILED;
    // nextHandle_ is deliberately left out of the reset below by the code: numbering goes on, so a
    // handle from the old machine does not at once match a new one.
    if (root != root_) {
      // Another machine: nothing of the old one stays valid.
      root_ = root;
      dir_ = root / "registry";
      handles_.clear();
      tree_.Clear();
      loaded_ = false;
      Hold(-1);
    }
    return ERROR_SUCCESS;
  }

  // Makes the tree match the hive file, re-reading only if the stamp differs. On success the tree,
  // stamp_ and heldFd_ describe the same version; after a failed read or parse loaded_ is false,
  // so the next call tries again.
  LONG Refresh() {
    if (LONG rc = CheckRoot(); rc != ERROR_SUCCESS) return rc;
    fs::path file = dir_ / "hive.reg";
    // The common case, nothing changed since the last read, costs one stat.
    struct stat st;
    if (loaded_ && stat(file.c_str(), &st) == 0 && StampOf(st) == stamp_) return ERROR_SUCCESS;
    // Opened before it is measured: the path may be renamed over between two calls, while fstat on
    // the descriptor describes the very file that is read below.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Just a missing file means an empty hive. Treating a permission or I/O error the same way
      // would let the next Write replace the real hive with an almost empty one.
      if (errno != ENOENT) return ERROR_REGISTRY_IO_FAILED;
      // No file yet: the hive of a new machine holds only the base keys.
      if (!loaded_ || stamp_ != FileStamp{}) {
        tree_.Clear();
        stamp_ = FileStamp{};
        loaded_ = true;
        Hold(-1);
      }
      return ERROR_SUCCESS;
    }
    if (fstat(fd, &st) != 0) {
      close(fd);
      return ERROR_REGISTRY_IO_FAILED;
    }
    FileStamp stamp = StampOf(st);
    // The file is the one already loaded after all, so the tree and the descriptor held for it
    // stay as they are.
    if (loaded_ && stamp == stamp_) {
      close(fd);
      return ERROR_SUCCESS;
    }
    // Replaced by a parse below or not, the tree no longer matches the file we hold.
    loaded_ = false;
    // Tested before the buffer is sized from st_size, which bounds the allocation at 256 MiB.
    if (st.st_size > kMaxHiveBytes) {
      close(fd);
      return ERROR_REGISTRY_CORRUPT;
    }
    std::string text;
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // One read may return less than was asked for, so it goes on until the buffer is full. End of
    // file or an error ends the loop early, and the text is cut to what arrived before Parse
    // judges it.
    while (got < text.size()) {
      ssize_t n = read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
    std::string error;
    // The descriptor passes to Hold only once the parse succeeds; on the failing path it is closed
    // here and the previously held one stays.
    if (!tree_.Parse(text, &error)) {
      close(fd);
      return ERROR_REGISTRY_CORRUPT;
    }
    Hold(fd);
    stamp_ = stamp;
    loaded_ = true;
    return ERROR_SUCCESS;
  }

  // Writes the whole tree to a temporary file and renames it over the hive. Call it from Write
  // with both locks held. On success the stamp is taken from the new file, so this process's next
  // Refresh does not parse its own output again.
  LONG Save() {
    std::string text = tree_.Serialize();
    fs::path file = dir_ / "hive.reg";
    // Lies in the same directory because a rename cannot cross file systems. The process id keeps
    // the names of different processes apart.
    fs::path temp = dir_ / ("hive.reg." + std::to_string(getpid()) + ".tmp");
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    size_t done = 0;
    // A write may take part of the buffer; done marks where the next one goes on.
    while (ok && done < text.size()) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ok = false;
      else
        done += static_cast<size_t>(n);
    }
    // The descriptor stays with the file through the rename, so the fstat that follows describes
    // the new hive.reg even though it was opened under the temporary name.
    if (ok && rename(temp.c_str(), file.c_str()) != 0) ok = false;
    struct stat st;
    if (ok && fstat(fd, &st) != 0) ok = false;
    if (!ok) {
      if (fd >= 0) close(fd);
      unlink(temp.c_str());
      // The tree holds a change the file lacks: read the file again next time.
      loaded_ = false;
      return ERROR_REGISTRY_IO_FAILED;
    }
    // The descriptor is not closed here: Hold takes it over and closes the one of the replaced
    // file.
    Hold(fd);
    stamp_ = StampOf(st);
    return ERROR_SUCCESS;
  }

  // Takes ownership of fd and closes the one held before; -1 means that no file is held.
  void Hold(int fd) {
    if (heldFd_ >= 0) close(heldFd_);
    heldFd_ = fd;
  }

  std::mutex lock_;  // guards the tree, its stamp, the held file and the handle table
  // The machine root that the tree, the stamp and the handles belong to; CheckRoot compares it
  // with the current one.
  fs::path root_;
  fs::path dir_;
  Tree tree_;
  // True while tree_ and stamp_ agree with each other. Clearing it forces the next Refresh to read
  // the file even if the stamp matches.
  bool loaded_ = false;
  FileStamp stamp_;
  int heldFd_ = -1;  // the hive file the tree was read from (or written to)
  // Entries of deleted keys remain until they are closed; Resolve recognises them because their id
  // is no longer found in the tree.
  std::unordered_map<uintptr_t, OpenKey> handles_;
  uintptr_t nextHandle_ = 0x1000;
};

// The function-local static is set up once, on first use, even when several threads arrive
// together.
Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives every static destructor that may use it
  return *registry;
}

// Nothing thrown inside (an allocation failure) leaves an export.
template <class Body>
LONG Guarded(const Body& body) {
  // Exceptions must not cross the extern "C" boundary into callers that may not be C++, so they
  // become registry error codes.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_REGISTRY_IO_FAILED;
  }
}

// The types whose bytes are text and thus differ between the A and W functions. Data of other
// types passes through unchanged.
bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Stored strings are UTF-16; the A functions see them in the ANSI code page.
std::vector<BYTE> StoredToAnsi(DWORD type, const std::vector<BYTE>& data) {
  if (!IsStringType(type)) return data;
  // Works on whole 16-bit units, so an odd last byte is dropped. The low byte comes first: 41 00
  // becomes 0x0041, "A".
  std::u16string w(data.size() / 2, u'\0');
  for (size_t i = 0; i < w.size(); ++i) w[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  std::string a = Utf8ToAnsi(Utf16ToUtf8(w));
  return std::vector<BYTE>(a.begin(), a.end());
}

// The reverse of StoredToAnsi for data being set. No terminator is added: what is stored is the
// text the caller's byte count covers.
std::vector<BYTE> AnsiToStored(DWORD type, const BYTE* data, DWORD size) {
  if (!data) return {};
  if (!IsStringType(type)) return std::vector<BYTE>(data, data + size);
  std::u16string w =
      Utf8ToUtf16(AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(data), size)));
  std::vector<BYTE> out(w.size() * 2);
  for (size_t i = 0; i < w.size(); ++i) {
    out[2 * i] = BYTE(w[i] & 0xff);
    out[2 * i + 1] = BYTE(w[i] >> 8);
  }
  return out;
}

// The size protocol of every query: lpData NULL asks the size, a short buffer gets
// ERROR_MORE_DATA and the needed size.
LONG CopyData(const std::vector<BYTE>& data, LPBYTE lpData, LPDWORD lpcbData) {
  // Without a size pointer there is no room to check, so asking for data is an error. If both
  // pointers are null, the caller merely learns that the value exists, and perhaps its type.
  if (!lpcbData) return lpData ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(data.size());
  if (!lpData) {
    *lpcbData = need;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < need) {
    *lpcbData = need;
    return ERROR_MORE_DATA;
  }
  if (need) std::memcpy(lpData, data.data(), need);
  *lpcbData = need;
  return ERROR_SUCCESS;
}

// A name into a buffer of *cch characters (terminator included); on success *cch is the length
// without the terminator, on ERROR_MORE_DATA it is left as it was.
template <class Char>
LONG CopyName(std::basic_string_view<Char> name, Char* buffer, LPDWORD cch) {
  if (!buffer || !cch) return ERROR_INVALID_PARAMETER;
  // The name must fit with its terminator: "Vendor" needs *cch to be at least 7 and comes back
  // with 6.
  if (*cch < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
  buffer[name.size()] = 0;
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

std::u16string WideName(std::string_view utf8) { return Utf8ToUtf16(utf8); }
std::string AnsiName(std::string_view utf8) { return Utf8ToAnsi(utf8); }

// ---- The operations, on UTF-8 names and stored bytes ----

LONG OpenCore(HKEY hKey, std::string_view subKey, REGSAM sam, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> path;
  if (!hive::SplitKeyPath(subKey, &path)) return ERROR_BAD_PATHNAME;
  Registry& r = TheRegistry();
  return r.Read([&](Tree& tree) {
    Key* base;
    REGSAM baseRights;
    if (LONG rc = r.Resolve(tree, hKey, &base, &baseRights); rc != ERROR_SUCCESS) return rc;
    Key* key = tree.Find(base, path);
    if (!key) return LONG(ERROR_FILE_NOT_FOUND);
    REGSAM granted;
    if (LONG rc = GrantAccess(key, sam, &granted); rc != ERROR_SUCCESS) return rc;
    *result = r.Insert(key->id, granted);
    return LONG(ERROR_SUCCESS);
  });
}

// Opens the key if it exists and creates it with missing parents otherwise. It looks twice, under
// Read and again under Write, since another process may have created or removed keys between the
// two.
LONG CreateCore(HKEY hKey, std::string_view subKey, REGSAM sam, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> path;
  if (!hive::SplitKeyPath(subKey, &path)) return ERROR_BAD_PATHNAME;
  Registry& r = TheRegistry();
  // Shared by the three ways to succeed. It calls Insert, so it has to run inside a Read or Write
  // callback.
  auto finish = [&](Key* key, bool created) {
    REGSAM granted;
    if (LONG rc = GrantAccess(key, sam, &granted); rc != ERROR_SUCCESS) return rc;
    *result = r.Insert(key->id, granted);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return LONG(ERROR_SUCCESS);
  };
  // Opening an existing key needs no write; try that first so readers never take the lock.
  LONG rc = r.Read([&](Tree& tree) {
    Key* base;
    REGSAM baseRights;
    if (LONG rc = r.Resolve(tree, hKey, &base, &baseRights); rc != ERROR_SUCCESS) return rc;
    Key* key = tree.Find(base, path);
    if (!key) return LONG(ERROR_FILE_NOT_FOUND);
    return finish(key, false);
  });
  // Just a missing key leads on to creation; success and other errors, such as denied access to an
  // existing key, are final.
  if (rc != ERROR_FILE_NOT_FOUND) return rc;
  return r.Write([&](Tree& tree, bool* changed) {
    Key* base;
    REGSAM baseRights;
    if (LONG rc = r.Resolve(tree, hKey, &base, &baseRights); rc != ERROR_SUCCESS) return rc;
    // The deepest key that exists must let this user add subkeys, through this handle too.
    Key* parent = base;
    size_t depth = 0;
    // Follows the path as far as it exists. For A\B\C where only A is present, it stops with
    // parent = A and depth = 1.
    while (depth < path.size()) {
      Key* next = parent->FindSubkey(path[depth]);
      if (!next) break;
      parent = next;
      ++depth;
    }
    if (depth == path.size()) return finish(parent, false);  // made meanwhile by another process
    if (!(AllowedAccess(parent) & KEY_CREATE_SUB_KEY)) return LONG(ERROR_ACCESS_DENIED);
    // The handle's own rights matter when the first new key goes directly under it. If the path
    // passes through existing subkeys, the parent is another key, and the test above decides
    // alone.
    if (parent == base && !(baseRights & KEY_CREATE_SUB_KEY)) return LONG(ERROR_ACCESS_DENIED);
    REGSAM granted;
    // Checked before the tree is touched, so a refused request leaves no new key behind. The
    // parent can stand in for the new key, as ownership is decided by the ancestors.
    if (LONG rc = GrantAccess(parent, sam, &granted); rc != ERROR_SUCCESS) return rc;
    bool created = false;
    Key* key = tree.Create(base, path, FileTimeNow(), &created);
    *changed = true;
    return finish(key, created);
  });
}

// Copies the type and bytes out while the mutex is held, so the caller can convert them afterwards
// without depending on the tree.
LONG QueryCore(HKEY hKey, std::string_view name, DWORD* type, std::vector<BYTE>* data) {
  Registry& r = TheRegistry();
  return r.Read([&](Tree& tree) {
    Key* key;
    REGSAM rights;
    if (LONG rc = r.Resolve(tree, hKey, &key, &rights); rc != ERROR_SUCCESS) return rc;
    if (!(rights & KEY_QUERY_VALUE)) return LONG(ERROR_ACCESS_DENIED);
    const hive::Value* v = key->FindValue(name);
    if (!v) return LONG(ERROR_FILE_NOT_FOUND);
    *type = v->type;
    *data = v->data;
    return LONG(ERROR_SUCCESS);
  });
}

// Marks the tree as changed without comparing old and new data, so setting an identical value
// rewrites the file too.
LONG SetCore(HKEY hKey, std::string_view name, DWORD type, std::vector<BYTE> data) {
  Registry& r = TheRegistry();
  return r.Write([&](Tree& tree, bool* changed) {
    Key* key;
    REGSAM rights;
    if (LONG rc = r.Resolve(tree, hKey, &key, &rights); rc != ERROR_SUCCESS) return rc;
    if (!(rights & KEY_SET_VALUE)) return LONG(ERROR_ACCESS_DENIED);
    tree.SetValue(key, name, type, std::move(data), FileTimeNow());
    *changed = true;
    return LONG(ERROR_SUCCESS);
  });
}

// The index is a position in the current list and each call is a separate Read, so it may name a
// different key if subkeys were added or removed between calls.
LONG EnumKeyCore(HKEY hKey, DWORD index, std::string* name, uint64_t* lastWrite) {
  Registry& r = TheRegistry();
  return r.Read([&](Tree& tree) {
    Key* key;
    REGSAM rights;
    if (LONG rc = r.Resolve(tree, hKey, &key, &rights); rc != ERROR_SUCCESS) return rc;
    if (!(rights & KEY_ENUMERATE_SUB_KEYS)) return LONG(ERROR_ACCESS_DENIED);
    if (index >= key->subkeys.size()) return LONG(ERROR_NO_MORE_ITEMS);
    *name = key->subkeys[index]->name;
    *lastWrite = key->subkeys[index]->lastWrite;
    return LONG(ERROR_SUCCESS);
  });
}

// Returns a full copy of the value, because name and data are converted after the mutex is
// released.
LONG EnumValueCore(HKEY hKey, DWORD index, hive::Value* out) {
  Registry& r = TheRegistry();
  return r.Read([&](Tree& tree) {
    Key* key;
    REGSAM rights;
    if (LONG rc = r.Resolve(tree, hKey, &key, &rights); rc != ERROR_SUCCESS) return rc;
    if (!(rights & KEY_QUERY_VALUE)) return LONG(ERROR_ACCESS_DENIED);
    if (index >= key->values.size()) return LONG(ERROR_NO_MORE_ITEMS);
    *out = key->values[index];
    return LONG(ERROR_SUCCESS);
  });
}

// Needs DELETE on the key itself; the rights held by the handle it is reached through are not
// tested.
LONG DeleteKeyCore(HKEY hKey, std::string_view subKey) {
  std::vector<std::string> path;
  if (!hive::SplitKeyPath(subKey, &path)) return ERROR_BAD_PATHNAME;
  Registry& r = TheRegistry();
  return r.Write([&](Tree& tree, bool* changed) {
    Key* base;
    REGSAM rights;
    if (LONG rc = r.Resolve(tree, hKey, &base, &rights); rc != ERROR_SUCCESS) return rc;
    Key* key = tree.Find(base, path);
    if (!key) return LONG(ERROR_FILE_NOT_FOUND);
    if (!(AllowedAccess(key) & DELETE)) return LONG(ERROR_ACCESS_DENIED);
    // The base keys stand for the predefined handles; a key with subkeys is refused as NT does.
    if (Tree::IsBase(key) || !key->subkeys.empty()) return LONG(ERROR_ACCESS_DENIED);
    // Fetched before Remove, after which key must not be used. It is not null here, as the top
    // keys are base keys and were refused above.
    Key* parent = key->parent;
    if (!tree.Remove(key)) return LONG(ERROR_ACCESS_DENIED);
    parent->lastWrite = FileTimeNow();
    *changed = true;
    return LONG(ERROR_SUCCESS);
  });
}

LONG DeleteValueCore(HKEY hKey, std::string_view name) {
  Registry& r = TheRegistry();
  return r.Write([&](Tree& tree, bool* changed) {
    Key* key;
    REGSAM rights;
    if (LONG rc = r.Resolve(tree, hKey, &key, &rights); rc != ERROR_SUCCESS) return rc;
    if (!(rights & KEY_SET_VALUE)) return LONG(ERROR_ACCESS_DENIED);
    // A missing value returns with changed still false, so the file is not rewritten.
    if (!tree.DeleteValue(key, name, FileTimeNow())) return LONG(ERROR_FILE_NOT_FOUND);
    *changed = true;
    return LONG(ERROR_SUCCESS);
  });
}

// Counts and maxima for RegQueryInfoKey. Name lengths are in UTF-16 units for W and bytes for A,
// without a terminator; data sizes are in bytes for both.
struct KeyInfo {
  DWORD subKeys = 0, values = 0;
  DWORD maxSubKeyW = 0, maxSubKeyA = 0;
  DWORD maxValueNameW = 0, maxValueNameA = 0;
  DWORD maxDataW = 0, maxDataA = 0;
  uint64_t lastWrite = 0;
};

// Gathers everything in one Read so that the numbers describe a single state of the key. The
// maxima start at 0 and stay there for a key without subkeys or values.
LONG InfoCore(HKEY hKey, KeyInfo* info) {
  Registry& r = TheRegistry();
  return r.Read([&](Tree& tree) {
    Key* key;
    REGSAM rights;
    if (LONG rc = r.Resolve(tree, hKey, &key, &rights); rc != ERROR_SUCCESS) return rc;
    if (!(rights & KEY_QUERY_VALUE)) return LONG(ERROR_ACCESS_DENIED);
    info->subKeys = static_cast<DWORD>(key->subkeys.size());
    info->values = static_cast<DWORD>(key->values.size());
    info->lastWrite = key->lastWrite;
    for (const auto& k : key->subkeys) {
      info->maxSubKeyW = std::max<DWORD>(info->maxSubKeyW, DWORD(WideName(k->name).size()));
      info->maxSubKeyA = std::max<DWORD>(info->maxSubKeyA, DWORD(AnsiName(k->name).size()));
    }
    for (const auto& v : key->values) {
      info->maxValueNameW = std::max<DWORD>(info->maxValueNameW, DWORD(WideName(v.name).size()));
      info->maxValueNameA = std::max<DWORD>(info->maxValueNameA, DWORD(AnsiName(v.name).size()));
      info->maxDataW = std::max<DWORD>(info->maxDataW, DWORD(v.data.size()));
      // Converts each value to learn its ANSI size: a stored "A" with terminator takes 4 bytes for
      // W and 2 for A.
      info->maxDataA = std::max<DWORD>(info->maxDataA, DWORD(StoredToAnsi(v.type, v.data).size()));
    }
    return LONG(ERROR_SUCCESS);
  });
}

// Splits the ticks into halves: 0x01d9c1a2b3c4d5e6 gives low 0xb3c4d5e6 and high 0x01d9c1a2. A
// null out is allowed, as the time is optional in the exports.
void SetFileTime(PFILETIME out, uint64_t ticks) {
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(ticks);
  out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

std::string FromA(LPCSTR s) { return AnsiToUtf8(s); }
std::string FromW(LPCWSTR s) { return WideToUtf8(s); }

// The 16-bit functions' default value as a string ("" when the key has none).
LONG QueryDefault(HKEY hKey, const std::string& subKey, DWORD* type, std::vector<BYTE>* data) {
  HKEY key = hKey;
  if (!subKey.empty()) {
    // A missing subkey returns its error from here, so the ERROR_FILE_NOT_FOUND handled further
    // down can only mean a missing default value.
    if (LONG rc = OpenCore(hKey, subKey, KEY_QUERY_VALUE, &key); rc != ERROR_SUCCESS) return rc;
  }
  LONG rc = QueryCore(key, "", type, data);
  // Closes just the handle opened above; with an empty subkey, key is the caller's own handle and
  // must stay open.
  if (key != hKey) RegCloseKey(key);
  // The substitute is two zero bytes, a lone UTF-16 terminator, so callers receive a proper empty
  // string.
  if (rc == ERROR_FILE_NOT_FOUND) {
    *type = REG_SZ;
    *data = {0, 0};
    return ERROR_SUCCESS;
  }
  // These functions return text without reporting its type to the caller, so other data is
  // refused.
  if (rc == ERROR_SUCCESS && *type != REG_SZ && *type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  return rc;
}

// Creates the subkey if it is missing, then sets its default value. These are two separate Writes,
// so another process can see the key before its value.
LONG SetDefault(HKEY hKey, const std::string& subKey, std::vector<BYTE> data) {
  HKEY key = hKey;
  if (!subKey.empty()) {
    if (LONG rc = CreateCore(hKey, subKey, KEY_SET_VALUE, &key, nullptr); rc != ERROR_SUCCESS)
      return rc;
  }
  LONG rc = SetCore(key, "", REG_SZ, std::move(data));
  if (key != hKey) RegCloseKey(key);
  return rc;
}

// Lays out the units low byte first, as StoredToAnsi expects, and adds no terminator.
std::vector<BYTE> WideBytes(std::u16string_view w) {
  std::vector<BYTE> out(w.size() * 2);
  for (size_t i = 0; i < w.size(); ++i) {
    out[2 * i] = BYTE(w[i] & 0xff);
    out[2 * i + 1] = BYTE(w[i] >> 8);
  }
  return out;
}

}  // namespace

// Applies to the whole process. Later rights checks see it, but handles already opened keep their
// granted rights.
void SetRegistryAdministrator(bool on) { administrator.store(on); }

// Must name the same file as CheckRoot and Refresh do, which build the path from their own copies
// of these two names.
std::filesystem::path HiveFile(const std::filesystem::path& root) {
  return root / "registry" / "hive.reg";
}

}  // namespace platform

using namespace platform;

extern "C" {

// The options argument is unnamed and has no effect. A null phkResult is refused in OpenCore,
// before the tree is read.
WINADVAPI LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired,
                                       PHKEY phkResult) {
  return Guarded([&] { return OpenCore(hKey, FromA(lpSubKey), samDesired, phkResult); });
}

WINADVAPI LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired,
                                       PHKEY phkResult) {
  return Guarded([&] { return OpenCore(hKey, FromW(lpSubKey), samDesired, phkResult); });
}

WINADVAPI LSTATUS WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  // No new entry is made: the caller gets the same handle back, so closing the result closes the
  // original too, unless it is predefined.
  if (!lpSubKey || !*lpSubKey) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  // MAXIMUM_ALLOWED lets the call succeed for a user who may not write; the handle then carries
  // read rights.
  return RegOpenKeyExA(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

WINADVAPI LSTATUS WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  if (!lpSubKey || !*lpSubKey) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  return RegOpenKeyExW(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

// Class, options and security attributes are accepted but unnamed, so they do not influence the
// key. lpdwDisposition may be null.
WINADVAPI LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD,
                                         REGSAM samDesired, const LPSECURITY_ATTRIBUTES,
                                         PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return Guarded(
      [&] { return CreateCore(hKey, FromA(lpSubKey), samDesired, phkResult, lpdwDisposition); });
}

WINADVAPI LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD,
                                         REGSAM samDesired, const LPSECURITY_ATTRIBUTES,
                                         PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return Guarded(
      [&] { return CreateCore(hKey, FromW(lpSubKey), samDesired, phkResult, lpdwDisposition); });
}

WINADVAPI LSTATUS WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  // With no subkey there is nothing to create, so the handle is passed back as it is and is not
  // checked here.
  if (!lpSubKey || !*lpSubKey) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  return RegCreateKeyExA(hKey, lpSubKey, 0, nullptr, 0, MAXIMUM_ALLOWED, nullptr, phkResult,
                         nullptr);
}

WINADVAPI LSTATUS WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  if (!lpSubKey || !*lpSubKey) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  return RegCreateKeyExW(hKey, lpSubKey, 0, nullptr, 0, MAXIMUM_ALLOWED, nullptr, phkResult,
                         nullptr);
}

WINADVAPI LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType,
                                          LPBYTE lpData, LPDWORD lpcbData) {
  return Guarded([&] {
    DWORD type = 0;
    std::vector<BYTE> data;
    LONG rc = QueryCore(hKey, FromA(lpValueName), &type, &data);
    if (rc != ERROR_SUCCESS) return rc;
    // Set before the data is copied, so a caller that only asks for the size, or whose buffer is
    // too short, still learns the type.
    if (lpType) *lpType = type;
    // Sizes are counted after the conversion, so an A caller is told the ANSI byte count and not
    // the stored one.
    return CopyData(StoredToAnsi(type, data), lpData, lpcbData);
  });
}

WINADVAPI LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType,
                                          LPBYTE lpData, LPDWORD lpcbData) {
  return Guarded([&] {
    DWORD type = 0;
    std::vector<BYTE> data;
    LONG rc = QueryCore(hKey, FromW(lpValueName), &type, &data);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpType) *lpType = type;
    return CopyData(data, lpData, lpcbData);
  });
}

WINADVAPI LSTATUS WINAPI RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
  return Guarded([&] {
    DWORD type = 0;
    std::vector<BYTE> data;
    LONG rc = QueryDefault(hKey, FromA(lpSubKey), &type, &data);
    if (rc != ERROR_SUCCESS) return rc;
    // CopyData wants a DWORD while this function has a LONG, so the size travels through a local
    // that is written back below, also when the buffer was too short.
    DWORD size = lpcbData ? static_cast<DWORD>(*lpcbData) : 0;
    rc = CopyData(StoredToAnsi(type, data), reinterpret_cast<LPBYTE>(lpData),
                  lpcbData ? &size : nullptr);
    if (lpcbData) *lpcbData = static_cast<LONG>(size);
    return rc;
  });
}

WINADVAPI LSTATUS WINAPI RegQueryValueW(HKEY hKey, LPCWSTR lpSubKey, LPWSTR lpData,
                                        PLONG lpcbData) {
  return Guarded([&] {
    DWORD type = 0;
    std::vector<BYTE> data;
    LONG rc = QueryDefault(hKey, FromW(lpSubKey), &type, &data);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD size = lpcbData ? static_cast<DWORD>(*lpcbData) : 0;
    rc = CopyData(data, reinterpret_cast<LPBYTE>(lpData), lpcbData ? &size : nullptr);
    if (lpcbData) *lpcbData = static_cast<LONG>(size);
    return rc;
  });
}

WINADVAPI LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType,
                                        const BYTE* lpData, DWORD cbData) {
  // A null pointer with a size of 0 is allowed and stores an empty value.
  if (!lpData && cbData) return ERROR_NOACCESS;
  return Guarded([&] {
    return SetCore(hKey, FromA(lpValueName), dwType, AnsiToStored(dwType, lpData, cbData));
  });
}

WINADVAPI LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType,
                                        const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  return Guarded([&] {
    std::vector<BYTE> data;
    if (lpData) data.assign(lpData, lpData + cbData);
    return SetCore(hKey, FromW(lpValueName), dwType, std::move(data));
  });
}

WINADVAPI LSTATUS WINAPI RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData,
                                      DWORD) {
  if (dwType != REG_SZ || !lpData) return ERROR_INVALID_PARAMETER;
  return Guarded([&] {
    // The terminator is counted in, so it is converted and stored with the text. The caller's own
    // size argument is unnamed and not used.
    std::string_view text(lpData, std::strlen(lpData) + 1);
    return SetDefault(hKey, FromA(lpSubKey),
                      AnsiToStored(REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                                   static_cast<DWORD>(text.size())));
  });
}

WINADVAPI LSTATUS WINAPI RegSetValueW(HKEY hKey, LPCWSTR lpSubKey, DWORD dwType, LPCWSTR lpData,
                                      DWORD) {
  if (dwType != REG_SZ || !lpData) return ERROR_INVALID_PARAMETER;
  return Guarded([&] {
    std::u16string_view text = View(lpData);
    std::vector<BYTE> data = WideBytes(text);
    // Two zero bytes are one UTF-16 terminator, which WideBytes leaves out.
    data.push_back(0);
    data.push_back(0);
    return SetDefault(hKey, FromW(lpSubKey), std::move(data));
  });
}

WINADVAPI LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                                       LPDWORD, LPSTR lpClass, LPDWORD lpcchClass,
                                       PFILETIME lpftLastWriteTime) {
  return Guarded([&] {
    std::string name;
    uint64_t lastWrite = 0;
    LONG rc = EnumKeyCore(hKey, dwIndex, &name, &lastWrite);
    if (rc != ERROR_SUCCESS) return rc;
    std::string a = AnsiName(name);
    // Done before the optional outputs: if the name does not fit, the class and time arguments are
    // left untouched.
    rc = CopyName<char>(a, lpName, lpcchName);
    if (rc != ERROR_SUCCESS) return rc;
    // Keys carry no class here.
    if (lpClass && lpcchClass && *lpcchClass) *lpClass = 0;
    if (lpcchClass) *lpcchClass = 0;
    SetFileTime(lpftLastWriteTime, lastWrite);
    return LONG(ERROR_SUCCESS);
  });
}

WINADVAPI LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                       LPDWORD, LPWSTR lpClass, LPDWORD lpcchClass,
                                       PFILETIME lpftLastWriteTime) {
  return Guarded([&] {
    std::string name;
    uint64_t lastWrite = 0;
    LONG rc = EnumKeyCore(hKey, dwIndex, &name, &lastWrite);
    if (rc != ERROR_SUCCESS) return rc;
    std::u16string w = WideName(name);
    rc = CopyName<char16_t>(w, lpName, lpcchName);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpClass && lpcchClass && *lpcchClass) *lpClass = 0;
    if (lpcchClass) *lpcchClass = 0;
    SetFileTime(lpftLastWriteTime, lastWrite);
    return LONG(ERROR_SUCCESS);
  });
}

WINADVAPI LSTATUS WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
  // Passes the address of its own parameter, so the length written there is not seen by the
  // caller.
  return RegEnumKeyExA(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

WINADVAPI LSTATUS WINAPI RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
  return RegEnumKeyExW(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

WINADVAPI LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName,
                                       LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                                       LPBYTE lpData, LPDWORD lpcbData) {
  return Guarded([&] {
    hive::Value v;
    LONG rc = EnumValueCore(hKey, dwIndex, &v);
    if (rc != ERROR_SUCCESS) return rc;
    std::string a = AnsiName(v.name);
    // The name is delivered before the data. If the data then does not fit, *lpcchValueName
    // already holds the name's length and must be set to the buffer size again before a retry.
    rc = CopyName<char>(a, lpValueName, lpcchValueName);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpType) *lpType = v.type;
    return CopyData(StoredToAnsi(v.type, v.data), lpData, lpcbData);
  });
}

WINADVAPI LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName,
                                       LPDWORD lpcchValueName, LPDWORD, LPDWORD lpType,
                                       LPBYTE lpData, LPDWORD lpcbData) {
  return Guarded([&] {
    hive::Value v;
    LONG rc = EnumValueCore(hKey, dwIndex, &v);
    if (rc != ERROR_SUCCESS) return rc;
    std::u16string w = WideName(v.name);
    rc = CopyName<char16_t>(w, lpValueName, lpcchValueName);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpType) *lpType = v.type;
    return CopyData(v.data, lpData, lpcbData);
  });
}

WINADVAPI LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return Guarded([&] { return DeleteKeyCore(hKey, FromA(lpSubKey)); });
}

WINADVAPI LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return Guarded([&] { return DeleteKeyCore(hKey, FromW(lpSubKey)); });
}

WINADVAPI LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return Guarded([&] { return DeleteValueCore(hKey, FromA(lpValueName)); });
}

WINADVAPI LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return Guarded([&] { return DeleteValueCore(hKey, FromW(lpValueName)); });
}

WINADVAPI LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD,
                                          LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                                          LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                          LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                          LPDWORD lpcbSecurityDescriptor,
                                          PFILETIME lpftLastWriteTime) {
  return Guarded([&] {
    KeyInfo info;
    LONG rc = InfoCore(hKey, &info);
    if (rc != ERROR_SUCCESS) return rc;
    // Keys have no class, so the buffer gets an empty string if it has room for the terminator,
    // and the lengths are reported as 0.
    if (lpClass && lpcchClass && *lpcchClass) *lpClass = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = info.subKeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyA;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = info.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameA;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxDataA;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    SetFileTime(lpftLastWriteTime, info.lastWrite);
    return LONG(ERROR_SUCCESS);
  });
}

WINADVAPI LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD,
                                          LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                                          LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                          LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                          LPDWORD lpcbSecurityDescriptor,
                                          PFILETIME lpftLastWriteTime) {
  return Guarded([&] {
    KeyInfo info;
    LONG rc = InfoCore(hKey, &info);
    if (rc != ERROR_SUCCESS) return rc;
    if (lpClass && lpcchClass && *lpcchClass) *lpClass = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = info.subKeys;
    // Uses the UTF-16 figures where RegQueryInfoKeyA uses the ANSI ones; both come from the same
    // InfoCore pass.
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubKeyW;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = info.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameW;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxDataW;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    SetFileTime(lpftLastWriteTime, info.lastWrite);
    return LONG(ERROR_SUCCESS);
  });
}

WINADVAPI LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  return Guarded([&] { return TheRegistry().Close(hKey); });
}

WINADVAPI LSTATUS WINAPI RegFlushKey(HKEY hKey) {
  return Guarded([&] {
    Registry& r = TheRegistry();
    // This Read checks the handle and sets the directory that Flush uses. Flush takes the mutex
    // itself, so it has to be called after Read has returned.
    LONG rc = r.Read([&](Tree& tree) {
      Key* key;
      REGSAM rights;
      return r.Resolve(tree, hKey, &key, &rights);
    });
    return rc == ERROR_SUCCESS ? r.Flush() : rc;
  });
}

}  // extern "C"

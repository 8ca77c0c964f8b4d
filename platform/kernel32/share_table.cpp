/*
 * Makes Windows share modes hold between processes by recording opens in small text files, one for
 * each device and inode. A LockedRecord opens and locks such a file and loads it into a Record
 * without the entries of dead processes; the public functions test or change that Record and write
 * it back with Store while the lock is held. AcquireShare gives out a key and an entry, which the
 * holder passes to ReleaseShare when it closes. An empty key means that nothing was recorded, as
 * happens in a process without a machine root.
 */
#include "kernel32/share_table.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <vector>

#include "kernel32/machine.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// One line of a record file. `pid` and `serial` together identify the open; `serial` alone repeats
// between processes.
struct Open {
  long pid = 0;
  unsigned long serial = 0;
  DWORD access = 0;
  DWORD share = 0;
};

struct Record {
  std::vector<Open> opens;
  bool pending = false;
};

// Counts the opens of this process; atomic because several threads may open files at once.
std::atomic<unsigned long> nextSerial{1};

// Device and inode name the file itself, so different paths and hard links to it share one record.
// Device 0x801 with inode 255 gives "801-ff".
std::string KeyOf(const struct stat& st) {
  char buf[64];
  snprintf(buf, sizeof buf, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
           static_cast<unsigned long long>(st.st_ino));
  return buf;
}

fs::path TableDir() {
  if (MachineRoot().empty()) return {};  // a process without a machine shares with nobody
  return MachineRunDir() / "files";
}

// Signal 0 is not delivered and only tests whether the process exists. A refusal for lack of
// permission proves that it does, so ESRCH alone counts as dead.
bool Alive(long pid) {
  if (pid == static_cast<long>(getpid())) return true;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// The record of one file, locked while this object lives.
class LockedRecord {
 public:
  explicit LockedRecord(const std::string& key) {
    fs::path dir = TableDir();
    if (dir.empty()) return;
    std::error_code ec;
    fs::create_directories(dir, ec);
    path_ = dir / key;
    // Another process may unlink the record between our open and our lock; then lock again.
    for (int attempt = 0; attempt < 100; ++attempt) {
      int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) return;
      if (flock(fd, LOCK_EX) != 0) {
        close(fd);
        return;
      }
      struct stat held, named;
      // The name must still lead to the inode that was locked. Otherwise the lock is on an
      // unlinked file, and another process could lock a new record of the same name at the same
      // time.
      if (fstat(fd, &held) == 0 && stat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
          held.st_dev == named.st_dev) {
        fd_ = fd;
        break;
      }
      close(fd);
    }
    if (fd_ >= 0) Load();
  }
  ~LockedRecord() {
    if (fd_ >= 0) close(fd_);
  }
  LockedRecord(const LockedRecord&) = delete;
  LockedRecord& operator=(const LockedRecord&) = delete;

  bool ok() const { return fd_ >= 0; }
  Record& record() { return record_; }

  // Writes the record back, or removes it when nothing is left in it.
  void Store() {
    if (fd_ < 0) return;
    if (record_.opens.empty()) {
      // Done with the lock held: a process waiting for it then finds the name changed and tries
      // again.
      unlink(path_.c_str());
      return;
    }
    std::ostringstream out;
    for (const Open& o : record_.opens)
      out << o.pid << ' ' << o.serial << ' ' << o.access << ' ' << o.share << '\n';
    if (record_.pending) out << "pending\n";
    std::string text = out.str();
    // Rewritten in place, since the flock belongs to this inode and a replacement file would not
    // carry it.
    if (ftruncate(fd_, 0) != 0) return;
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = pwrite(fd_, text.data() + off, text.size() - off, static_cast<off_t>(off));
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

 private:
  void Load() {
    std::string text;
    char buf[4096];
    off_t off = 0;
    for (;;) {
      ssize_t n = pread(fd_, buf, sizeof buf, off);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      off += n;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (line == "pending") {
        record_.pending = true;
        continue;
      }
      Open o;
      std::istringstream fields(line);
      if (!(fields >> o.pid >> o.serial >> o.access >> o.share)) continue;
      // Dead entries are dropped in memory only; they leave the file when Store runs.
      if (Alive(o.pid)) record_.opens.push_back(o);
    }
    // A pending deletion outlives no handle: the last closer would have deleted the file.
    if (record_.opens.empty()) record_.pending = false;
  }

  fs::path path_;
  int fd_ = -1;
  Record record_;
};

// Tests both directions: what the new open wants against what the held one shares, then the
// reverse. A held open that shares only reading conflicts with a new one that asks for write
// access, whatever the new one shares.
bool Conflicts(const Open& held, DWORD access, DWORD share) {
  if ((access & kShareReadAccess) && !(held.share & FILE_SHARE_READ)) return true;
  if ((access & kShareWriteAccess) && !(held.share & FILE_SHARE_WRITE)) return true;
  if ((access & kShareDeleteAccess) && !(held.share & FILE_SHARE_DELETE)) return true;
  if ((held.access & kShareReadAccess) && !(share & FILE_SHARE_READ)) return true;
  if ((held.access & kShareWriteAccess) && !(share & FILE_SHARE_WRITE)) return true;
  if ((held.access & kShareDeleteAccess) && !(share & FILE_SHARE_DELETE)) return true;
  return false;
}

// The path may lead to another file by now, which must not be deleted in place of the recorded
// one.
bool Same(const fs::path& host, const std::string& key) {
  struct stat st;
  return lstat(host.c_str(), &st) == 0 && KeyOf(st) == key;
}

}  // namespace

BOOL AcquireShare(int fd, DWORD access, DWORD share, std::string* key, std::string* entry) {
  key->clear();
  entry->clear();
  // Opens for attributes only neither check nor restrict the sharing of others.
  if (!(access & (kShareReadAccess | kShareWriteAccess | kShareDeleteAccess))) return TRUE;
  struct stat st;
  if (fstat(fd, &st) != 0 || TableDir().empty()) return TRUE;  // nothing to share with
  LockedRecord locked(KeyOf(st));
  if (!locked.ok()) return TRUE;
  Record& r = locked.record();
  if (r.pending) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  for (const Open& held : r.opens) {
    if (Conflicts(held, access, share)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      locked.Store();  // keeps the dead entries dropped
      return FALSE;
    }
  }
  Open mine;
  mine.pid = static_cast<long>(getpid());
  mine.serial = nextSerial++;
  mine.access = access;
  mine.share = share;
  // Added after the loop, so an open is not compared with itself.
  r.opens.push_back(mine);
  locked.Store();
  *key = KeyOf(st);
  *entry = std::to_string(mine.pid) + " " + std::to_string(mine.serial);
  return TRUE;
}

void ReleaseShare(const std::string& key, const std::string& entry, bool deleteOnClose,
                  const fs::path& host) {
  if (key.empty()) {
    if (deleteOnClose) unlink(host.c_str());
    return;
  }
  LockedRecord locked(key);
  if (!locked.ok()) {
    if (deleteOnClose && Same(host, key)) unlink(host.c_str());
    return;
  }
  Record& r = locked.record();
  for (auto it = r.opens.begin(); it != r.opens.end(); ++it) {
    if (std::to_string(it->pid) + " " + std::to_string(it->serial) == entry) {
      r.opens.erase(it);
      break;
    }
  }
  if (deleteOnClose) r.pending = true;
  // The last closer deletes the file, still under the lock; Store then removes the empty record.
  if (r.opens.empty() && r.pending && Same(host, key)) unlink(host.c_str());
  locked.Store();
}

BOOL DeleteSharedFile(const fs::path& host) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (TableDir().empty()) {
    if (unlink(host.c_str()) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return TRUE;
  }
  std::string key = KeyOf(st);
  LockedRecord locked(key);
  Record& r = locked.record();
  if (r.pending) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  for (const Open& held : r.opens) {
    // All sharing is offered, so only a held open that does not share deletion can conflict.
    if (Conflicts(held, kShareDeleteAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  if (!r.opens.empty()) {
    // Windows keeps the name until the last handle closes.
    r.pending = true;
    locked.Store();
    return TRUE;
  }
  if (unlink(host.c_str()) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  locked.Store();
  return TRUE;
}

BOOL CheckShare(const fs::path& host, DWORD access, DWORD share) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0 || TableDir().empty()) return TRUE;
  LockedRecord locked(KeyOf(st));
  Record& r = locked.record();
  if (r.pending) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  for (const Open& held : r.opens) {
    if (Conflicts(held, access, share)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  // Opening the record created it if there was none; with no opens in it, Store removes it again.
  locked.Store();
  return TRUE;
}

}  // namespace platform

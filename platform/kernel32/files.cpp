// CreateFile and the calls on file handles, and the calls on whole files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>

#include "kernel32/file_util.h"
#include "kernel32/io_object.h"
#include "kernel32/machine.h"
#include "kernel32/path_map.h"
#include "kernel32/share_table.h"
#include "kernel32/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// "NUL": reads end at once, writes vanish.
class NullDevice : public IoObject {
 public:
  // Success with 0 bytes is how end of file looks to a ReadFile caller. The overlapped request is
  // completed inside the call, so GetOverlappedResult finds it finished.
  BOOL Read(void*, DWORD, DWORD* done, OVERLAPPED* overlapped) override {
    *done = 0;
    CompleteOverlapped(overlapped, kStatusSuccess, 0);
    return TRUE;
  }
  // Reports the full size as written, so a caller that loops until everything is out makes
  // progress.
  BOOL Write(const void*, DWORD size, DWORD* done, OVERLAPPED* overlapped) override {
    *done = size;
    CompleteOverlapped(overlapped, kStatusSuccess, size);
    return TRUE;
  }
  BOOL GetSize(LONGLONG* size) override {
    *size = 0;
    return TRUE;
  }
};

// The FILE_* rights a CreateFile request stands for.
DWORD SpecificAccess(DWORD access) {
  // Clears the top four bits, where the GENERIC_ rights live, and keeps specific rights passed
  // directly. GENERIC_READ alone, 0x80000000, becomes 0x89, so later checks need to test only the
  // specific bits.
  DWORD out = access & 0x0FFFFFFF;
  if (access & GENERIC_READ) out |= FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_READ_EA;
  if (access & GENERIC_WRITE)
    out |= FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
  if (access & GENERIC_EXECUTE) out |= FILE_EXECUTE | FILE_READ_ATTRIBUTES;
  if (access & GENERIC_ALL)
    out |= FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE | FILE_READ_ATTRIBUTES |
           FILE_WRITE_ATTRIBUTES | FILE_READ_EA | FILE_WRITE_EA | DELETE;
  return out;
}

// A DOS device name standing alone: "COM1", "com3:", "LPT2:", "NUL", "PRN", "AUX", "CON".
bool DosDeviceName(std::string_view path, std::string* name) {
  // One trailing colon is dropped; a separator, a dot or a further colon then means an ordinary
  // path, so NUL.txt and C:\COM1 are not taken for devices here.
  std::string s(path);
  if (!s.empty() && s.back() == ':') s.pop_back();
  if (s.empty() || s.find_first_of("\\/:.") != std::string::npos) return false;
  std::string upper = UpperName(s);
  // A port needs digits after its prefix and no leading zero: COM1 and COM10 pass, while COM, COM0
  // and COM1A do not.
  auto numbered = [&](const char* prefix) {
    size_t n = strlen(prefix);
    if (upper.size() <= n || upper.compare(0, n, prefix) != 0) return false;
    for (size_t i = n; i < upper.size(); ++i)
      if (!isdigit(static_cast<unsigned char>(upper[i]))) return false;
    return upper[n] != '0';
  };
  if (upper == "NUL" || upper == "PRN" || upper == "AUX" || upper == "CON" || numbered("COM") ||
      numbered("LPT")) {
    *name = upper;
    return true;
  }
  return false;
}

// CreateFile reports failure as INVALID_HANDLE_VALUE while InsertHandle gives null, so the one is
// turned into the other here.
HANDLE Publish(std::shared_ptr<IoObject> object) {
  HANDLE h = InsertHandle(std::move(object));
  return h ? h : INVALID_HANDLE_VALUE;
}

// Serves NUL itself and passes other names to OpenDevice. name is the upper-cased DOS name or the
// full form of a parsed device path; path is the text as the program gave it.
HANDLE OpenDevicePath(const std::string& path, const std::string& name, DWORD access, DWORD share,
                      DWORD disposition, DWORD flags) {
  std::shared_ptr<IoObject> object;
  if (NamesEqual(name, "NUL")) {
    object = std::shared_ptr<IoObject>(new (std::nothrow) NullDevice);
  } else {
    DeviceOpenRequest request;
    request.name = name;
    request.path = path;
    request.access = access;
    request.share = share;
    request.disposition = disposition;
    request.flagsAndAttributes = flags;
    object = OpenDevice(request);
    // No error is set here, so the last error stays as OpenDevice leaves it.
    if (!object) return INVALID_HANDLE_VALUE;
  }
  if (!object) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  // Set before Publish, because once the handle exists another thread could already use the
  // object.
  object->SetOverlappedMode((flags & FILE_FLAG_OVERLAPPED) != 0);
  HANDLE h = Publish(std::move(object));
  if (h != INVALID_HANDLE_VALUE) SetLastError(ERROR_SUCCESS);
  return h;
}

// The part of CreateFile's combined flags argument that is stored as attributes; the FILE_FLAG_
// bits are masked out.
constexpr DWORD kCreationAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Works in a fixed order: devices are split off, the path is mapped, folders take their own route,
// disposition and attributes are checked, the host file is opened, the share entry is acquired,
// and only then is the content cut and the handle published. Sharing is settled before truncation,
// so an open refused for sharing leaves the old content intact.
HANDLE CreateFileUtf8(const std::string& path, DWORD desired, DWORD share, DWORD disposition,
                      DWORD flags) {
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string deviceName;
  // Tested before the path is mapped, because a bare COM1 also reads as a relative file name.
  if (DosDeviceName(path, &deviceName))
    return OpenDevicePath(path, deviceName, desired, share, disposition, flags);
  if (!path.empty()) {
    WindowsPath parsed = ParseWindowsPath(path);
    if (parsed.kind == PathKind::Device)
      return OpenDevicePath(path, parsed.full, desired, share, disposition, flags);
  }
  std::optional<fs::path> mapped = MapFilePath(path);
  if (!mapped) return INVALID_HANDLE_VALUE;
  const fs::path& host = *mapped;

  DWORD access = SpecificAccess(desired);
  bool deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  // Delete-on-close counts as delete access, so the share check sees it too.
  if (deleteOnClose) access |= DELETE;
  bool wantsWrite = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  // Append access is not enough to cut a file. GENERIC_WRITE passes, because SpecificAccess
  // expands it to include FILE_WRITE_DATA.
  if (disposition == TRUNCATE_EXISTING && !(access & FILE_WRITE_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  struct stat st;
  bool exists = stat(host.c_str(), &st) == 0;
  if (!exists) {
    std::error_code ec;
    // A missing folder is reported ahead of the disposition's own errors, since neither opening
    // nor creating could succeed.
    if (!fs::is_directory(host.parent_path(), ec)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (exists && S_ISDIR(st.st_mode)) {
    // Folders open only for their attributes, and only with backup semantics.
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || wantsWrite || disposition == CREATE_NEW ||
        disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
      SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      SetLastError(ErrorOfErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    // Access 0 means the handle carries no read or write right; this route takes no share entry
    // either.
    auto object = std::shared_ptr<FileObject>(new (std::nothrow) FileObject(fd, host, 0));
    if (!object) {
      close(fd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE h = Publish(std::move(object));
    if (h != INVALID_HANDLE_VALUE) SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : 0);
    return h;
  }
  switch (disposition) {
    case CREATE_NEW:
      if (exists) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      if (!exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      break;
    default:
      break;
  }
  // An old file is emptied later and not replaced by a new one, so its inode and hard links
  // survive.
  bool truncates = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  // Only files that already exist are tested: a new file may be created read-only and still be
  // written through the handle that made it.
  if (exists && IsReadOnly(host, st) && (wantsWrite || deleteOnClose || truncates)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (exists && disposition == CREATE_ALWAYS) {
    // Replacing a hidden or system file must say so in the new attributes.
    DWORD old = AttributesOf(host, st);
    DWORD wanted = flags & kCreationAttributes;
    if (((old & FILE_ATTRIBUTE_HIDDEN) && !(wanted & FILE_ATTRIBUTE_HIDDEN)) ||
        ((old & FILE_ATTRIBUTE_SYSTEM) && !(wanted & FILE_ATTRIBUTE_SYSTEM))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }

  // Truncating needs O_RDWR even if the caller asked only to read, because ftruncate fails on a
  // read-only descriptor. O_TRUNC is not used: it would empty the file before AcquireShare could
  // refuse.
  int mode = (wantsWrite || truncates) ? O_RDWR : O_RDONLY;
  bool created = false;
  int fd = -1;
  if (!exists) {
    // O_EXCL makes the creation atomic, so created is true only if this very call made the file.
    // The cleanup after a refused share relies on that before it unlinks.
    fd = open(host.c_str(), mode | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      created = true;
    } else if (errno == EEXIST && disposition != CREATE_NEW) {
      exists = true;  // another process made it meanwhile
    } else {
      SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorOfErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
  }
  if (fd < 0) {
    fd = open(host.c_str(), mode | O_CLOEXEC);
    if (fd < 0) {
      SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorOfErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
  }
  std::string key, entry;
  if (!AcquireShare(fd, access, share & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
                    &key, &entry)) {
    // Read before the cleanup and set again after it, so the caller sees why the share was
    // refused. A file made by this call is removed, since a failed create should leave nothing
    // behind.
    DWORD error = GetLastError();
    close(fd);
    if (created) unlink(host.c_str());
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  auto object = std::shared_ptr<FileObject>(new (std::nothrow) FileObject(fd, host, access));
  if (!object) {
    close(fd);
    // There is no FileObject to do it, so the descriptor and the share entry are given back by
    // hand.
    ReleaseShare(key, entry, created, host);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  // From here on the error returns clean up nothing themselves and rely on the object, which now
  // has the descriptor and the share entry.
  object->SetShareEntry(key, entry);
  if (truncates && ftruncate(fd, 0) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // Comes after the open because READONLY takes away the write bits, while a descriptor already
  // open keeps its access. An existing file opened by another disposition keeps the attributes it
  // has.
  if (created || disposition == CREATE_ALWAYS)
    StoreAttributes(host, FILE_ATTRIBUTE_ARCHIVE | (flags & kCreationAttributes));
  object->SetDeleteOnClose(deleteOnClose);
  object->SetOverlappedMode((flags & FILE_FLAG_OVERLAPPED) != 0);
  HANDLE h = Publish(std::move(object));
  if (h == INVALID_HANDLE_VALUE) return h;
  // OPEN_ALWAYS and CREATE_ALWAYS succeed with or without an old file, and the last error tells
  // the caller which it was. exists is also true for a file that another process made in between.
  bool existed = exists && !created;
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return h;
}

// An overlapped request starts pending with its event reset, so a waiter never takes the event
// of an earlier request for this one's end.
void StartOverlapped(OVERLAPPED* overlapped) {
  if (!overlapped) return;
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
}

// The returned shared_ptr keeps the object alive for the whole call, even if another thread closes
// the handle meanwhile. A null result has its last error set already.
std::shared_ptr<IoObject> IoOf(HANDLE h) {
  std::shared_ptr<IoObject> object = LookupHandleAs<IoObject>(h);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Looks up the host file of a path for a call that needs it to exist.
std::optional<fs::path> ExistingFile(const std::string& path, struct stat* st) {
  std::optional<fs::path> host = MapFilePath(path);
  if (!host) return std::nullopt;
  // lstat looks at the entry itself, so a symbolic link counts as existing even if its target is
  // gone. st is filled only when a path is returned.
  if (lstat(host->c_str(), st) != 0) {
    SetLastError(MissingError(*host));
    return std::nullopt;
  }
  return host;
}

BOOL DeleteFileUtf8(const std::string& path) {
  struct stat st;
  std::optional<fs::path> host = ExistingFile(path, &st);
  if (!host) return FALSE;
  // The host would look at the folder's permissions and not at the file's, so the Windows rule
  // that a read-only file cannot be deleted has to be applied here.
  if (S_ISDIR(st.st_mode) || IsReadOnly(*host, st)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return DeleteSharedFile(*host);
}

// Copies until end of file. Calls interrupted by a signal are repeated, and a short write goes on
// at off: if 40000 of 65536 bytes were written, the next write sends the other 25536. On failure
// errno still holds the cause for the caller.
bool CopyBytes(int from, int to) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(to, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      off += w;
    }
  }
}

// The host path a new name should get: an existing entry of another case keeps the folder's
// spelling but takes the name as given.
fs::path TargetPath(const fs::path& mapped, const std::string& windowsPath) {
  // If C:\Data\REPORT.TXT was mapped to an existing Data/report.txt, the result is
  // Data/REPORT.TXT. An empty last part, as after a closing backslash, leaves the mapped path as
  // it is.
  std::string given = ParseWindowsPath(windowsPath).full;
  size_t slash = given.rfind('\\');
  std::string last = slash == std::string::npos ? given : given.substr(slash + 1);
  if (last.empty()) return mapped;
  return mapped.parent_path() / last;
}

// Checks both ends first, then writes a temporary file that takes over times and mode from the
// source, and renames it into place. An existing target keeps its own spelling; a new one gets the
// name as given.
BOOL CopyFileUtf8(const std::string& from, const std::string& to, BOOL failIfExists) {
  struct stat st;
  std::optional<fs::path> src = ExistingFile(from, &st);
  if (!src) return FALSE;
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::optional<fs::path> dst = MapFilePath(to);
  if (!dst) return FALSE;
  struct stat dt;
  bool dstExists = stat(dst->c_str(), &dt) == 0;
  if (dstExists) {
    // Device and inode identify a file whatever path led to it, so another spelling or a hard link
    // is caught as well.
    if (dt.st_dev == st.st_dev && dt.st_ino == st.st_ino) {
      SetLastError(ERROR_SHARING_VIOLATION);  // a file copied onto itself
      return FALSE;
    }
    if (failIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    if (S_ISDIR(dt.st_mode) || IsReadOnly(*dst, dt)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // The rename will both change and remove what the name holds now, so write and delete access
    // are asked for, with nothing shared.
    if (!CheckShare(*dst, kShareWriteAccess | kShareDeleteAccess, 0)) return FALSE;
  } else {
    std::error_code ec;
    if (!fs::is_directory(dst->parent_path(), ec)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
  }
  // Write sharing is left out of the request, since a writer could change the source during the
  // copy.
  if (!CheckShare(*src, kShareReadAccess, FILE_SHARE_READ | FILE_SHARE_DELETE)) return FALSE;
  int in = open(src->c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetLastError(ErrorOfErrno(errno));
    return FALSE;
  }
  // The copy is written beside the target and renamed over it, so a reader never sees half.
  fs::path final = dstExists ? *dst : TargetPath(*dst, to);
  // Placed in the target's folder because rename cannot cross file systems. mkstemp fills in the
  // Xs in place, so tmpl holds the real name afterwards.
  std::string tmpl = (final.parent_path() / ".copy-XXXXXX").string();
  int out = mkstemp(tmpl.data());
  if (out < 0) {
    DWORD error = ErrorOfErrno(errno);
    close(in);
    SetLastError(error);
    return FALSE;
  }
  bool ok = CopyBytes(in, out);
  // Translated at once, before the calls below can overwrite errno.
  DWORD error = ok ? 0 : ErrorOfErrno(errno);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // The times are set after the last write, which would otherwise move the modification time
  // again. mkstemp creates the file with mode 0600, so the mode has to be set as well.
  futimens(out, times);
  fchmod(out, st.st_mode & 07777);
  close(in);
  close(out);
  char attrs[32];
  // A source without stored attributes gives n <= 0; the copy then gets none either and also
  // counts as ARCHIVE.
  ssize_t n = getxattr(src->c_str(), "user.win.attributes", attrs, sizeof attrs);
  if (n > 0) setxattr(tmpl.c_str(), "user.win.attributes", attrs, static_cast<size_t>(n), 0);
  if (ok && rename(tmpl.c_str(), final.c_str()) != 0) {
    ok = false;
    error = ErrorOfErrno(errno);
  }
  if (!ok) {
    // The target is untouched until the rename succeeds, so removing the temporary file is all the
    // undoing a failure needs.
    unlink(tmpl.c_str());
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

// Renames a file or folder after checking sharing at the source and, if another file is to be
// replaced, at the target too. The target lookup decides among three cases: the same file under
// another spelling, a different existing entry, or a free name whose folder must exist.
BOOL MoveFileUtf8(const std::string& from, const char* toOrNull, DWORD flags) {
  struct stat st;
  std::optional<fs::path> src = ExistingFile(from, &st);
  if (!src) return FALSE;
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    // The machine never reboots; the request is kept where a later tool can see it.
    std::ofstream out(MachineRoot() / "pending_file_renames.txt", std::ios::app);
    // One line for each request, with source and target parted by a tab; a null target is written
    // as an empty field.
    out << ParseWindowsPath(from).full << "\t"
        << (toOrNull ? ParseWindowsPath(toOrNull).full : std::string()) << "\n";
    return out.good() ? TRUE : (SetLastError(ERROR_ACCESS_DENIED), FALSE);
  }
  // A null target has a meaning only together with MOVEFILE_DELAY_UNTIL_REBOOT, which has returned
  // above.
  if (!toOrNull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string to = toOrNull;
  std::optional<fs::path> dst = MapFilePath(to);
  if (!dst) return FALSE;
  if (!CheckShare(*src, kShareDeleteAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    return FALSE;
  struct stat dt;
  fs::path final = *dst;
  if (lstat(dst->c_str(), &dt) == 0) {
    if (dt.st_dev == st.st_dev && dt.st_ino == st.st_ino) {
      // Renaming a.txt to A.TXT may map to the existing a.txt. Without the new spelling, source
      // and target would be one path and rename would do nothing.
      final = TargetPath(*dst, to);  // a change of case only
    } else {
      // Folders neither replace nor get replaced, whatever the flags. With
      // MOVEFILE_REPLACE_EXISTING a folder as the target gives ERROR_ACCESS_DENIED; the other
      // refusals here give ERROR_ALREADY_EXISTS.
      if (!(flags & MOVEFILE_REPLACE_EXISTING) || S_ISDIR(dt.st_mode) || S_ISDIR(st.st_mode)) {
        SetLastError(S_ISDIR(dt.st_mode) && (flags & MOVEFILE_REPLACE_EXISTING) ? ERROR_ACCESS_DENIED
                                                                               : ERROR_ALREADY_EXISTS);
        return FALSE;
      }
      // The host's rename would replace a read-only file without complaint, so the Windows rule is
      // applied first.
      if (IsReadOnly(*dst, dt)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      }
      if (!CheckShare(*dst, kShareDeleteAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
        return FALSE;
    }
  } else {
    std::error_code ec;
    if (!fs::is_directory(dst->parent_path(), ec)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return FALSE;
    }
    if (S_ISDIR(st.st_mode)) {
      // A folder never moves into itself.
      std::string a = src->string() + "/", b = dst->string() + "/";
      // The added slashes make this a comparison of whole components: /a/b/ is a prefix of /a/b/c/
      // but not of /a/bc/.
      if (b.compare(0, a.size(), a) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      }
    }
  }
  if (rename(src->c_str(), final.c_str()) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetAttributesUtf8(const std::string& path) {
  struct stat st;
  std::optional<fs::path> host = MapFilePath(path);
  if (!host) return INVALID_FILE_ATTRIBUTES;
  // stat follows symbolic links, unlike ExistingFile, so a link answers with its target's
  // attributes and a dangling one counts as missing.
  if (stat(host->c_str(), &st) != 0) {
    SetLastError(MissingError(*host));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(*host, st);
}

BOOL SetAttributesUtf8(const std::string& path, DWORD attributes) {
  struct stat st;
  std::optional<fs::path> host = ExistingFile(path, &st);
  if (!host) return FALSE;
  // False means that stat or chmod failed; a file system without extended attributes does not
  // count as a failure.
  if (!StoreAttributes(*host, attributes)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

}  // namespace
}  // namespace platform

using namespace platform;

// The security attributes and the template handle are ignored. The name is turned into UTF-8
// first, so the A and W forms share one implementation.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileUtf8(AnsiToUtf8(lpFileName), dwDesiredAccess, dwShareMode, dwCreationDisposition,
                        dwFlagsAndAttributes);
}

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileUtf8(WideToUtf8(lpFileName), dwDesiredAccess, dwShareMode, dwCreationDisposition,
                        dwFlagsAndAttributes);
}

// The count is zeroed before any check, so a failed call does not leave an old value there. A null
// buffer is accepted for 0 bytes, and the caller must pass a count pointer or an OVERLAPPED, as
// otherwise the result could not be reported.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  std::shared_ptr<IoObject> object = IoOf(hFile);
  if (!object) return FALSE;
  if ((!lpBuffer && nNumberOfBytesToRead) || (!lpNumberOfBytesRead && !lpOverlapped)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A local, so the object can store its count even when the caller passed no count pointer.
  DWORD done = 0;
  // Marked pending before the object sees the request, since Read may complete it inside the call,
  // as NullDevice does. Marking it later would overwrite the result and leave GetOverlappedResult
  // waiting.
  StartOverlapped(lpOverlapped);
  BOOL ok = object->Read(lpBuffer, nNumberOfBytesToRead, &done, lpOverlapped);
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  return ok;
}

// Follows the same contract as ReadFile: count zeroed first, a null buffer only for 0 bytes, and
// the request marked pending before the object's Write.
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  std::shared_ptr<IoObject> object = IoOf(hFile);
  if (!object) return FALSE;
  if ((!lpBuffer && nNumberOfBytesToWrite) || (!lpNumberOfBytesWritten && !lpOverlapped)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD done = 0;
  StartOverlapped(lpOverlapped);
  BOOL ok = object->Write(lpBuffer, nNumberOfBytesToWrite, &done, lpOverlapped);
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return ok;
}

// The same low part can mean two moves: 0xFFFFFFF0 is -16 without a high part, but 4294967280 with
// a high part of 0. Both halves are widened through DWORD so that a negative low half does not
// spill into the upper 32 bits.
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
  std::shared_ptr<IoObject> object = IoOf(hFile);
  if (!object) return INVALID_SET_FILE_POINTER;
  // Without the high part the distance is a signed 32-bit value; with it, a signed 64-bit one.
  LONGLONG distance = lpDistanceToMoveHigh
                          ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                                  static_cast<DWORD>(lDistanceToMove))
                          : static_cast<LONGLONG>(lDistanceToMove);
  LONGLONG position = 0;
  if (!object->SetPointer(distance, dwMoveMethod, &position)) return INVALID_SET_FILE_POINTER;
  // Position 0x100000010 comes back as high 1 and low 0x10. Without a high pointer the limit is
  // 0xFFFFFFFE, because 0xFFFFFFFF is the failure value.
  if (lpDistanceToMoveHigh) {
    *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<ULONGLONG>(position) >> 32);
  } else if (position > 0xFFFFFFFELL) {
    // The new position does not fit the 32-bit answer; Windows refuses and leaves it moved.
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  SetLastError(ERROR_SUCCESS);  // INVALID_SET_FILE_POINTER can be a real low part
  return static_cast<DWORD>(position);
}

// Success and position are reported separately, so no position can be mistaken for a failure and
// the last error need not be cleared.
BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                             PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
  std::shared_ptr<IoObject> object = IoOf(hFile);
  if (!object) return FALSE;
  LONGLONG position = 0;
  if (!object->SetPointer(liDistanceToMove.QuadPart, dwMoveMethod, &position)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
  return TRUE;
}

// A size of 0x1FFFFFFFF returns 0xFFFFFFFF, the same as INVALID_FILE_SIZE, with 1 in the high
// part; the last error then tells size from failure. Without a high pointer the upper half is not
// reported.
DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  std::shared_ptr<IoObject> object = IoOf(hFile);
  if (!object) return INVALID_FILE_SIZE;
  LONGLONG size = 0;
  if (!object->GetSize(&size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size) >> 32);
  SetLastError(ERROR_SUCCESS);  // INVALID_FILE_SIZE can be a real low part
  return static_cast<DWORD>(size);
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  std::shared_ptr<IoObject> object = IoOf(hFile);
  if (!object) return FALSE;
  if (!lpFileSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONGLONG size = 0;
  if (!object->GetSize(&size)) return FALSE;
  lpFileSize->QuadPart = size;
  return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  std::shared_ptr<IoObject> object = IoOf(hFile);
  // For a bad handle IoOf has set the error; otherwise the object's own SetEnd decides the result.
  return object ? object->SetEnd() : FALSE;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  std::shared_ptr<IoObject> object = IoOf(hFile);
  return object ? object->Flush() : FALSE;
}

// FILE_TYPE_UNKNOWN can be an object's real answer, so the last error is cleared to set it apart
// from a bad handle.
DWORD WINAPI GetFileType(HANDLE hFile) {
  std::shared_ptr<IoObject> object = IoOf(hFile);
  if (!object) return FILE_TYPE_UNKNOWN;
  SetLastError(ERROR_SUCCESS);
  return object->FileType();
}

// Looks up a FileObject and not just any IoObject, because a host descriptor and path are needed;
// a handle to NUL is therefore refused as invalid.
BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION info) {
  std::shared_ptr<FileObject> file = LookupHandleAs<FileObject>(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  struct stat st;
  if (!info || fstat(file->Fd(), &st) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  memset(info, 0, sizeof *info);
  info->dwFileAttributes = AttributesOf(file->HostPath(), st);
  // stat has no creation time, so the time of the last status change stands in for it.
  info->ftCreationTime = FileTimeOf(st.st_ctim);
  info->ftLastAccessTime = FileTimeOf(st.st_atim);
  info->ftLastWriteTime = FileTimeOf(st.st_mtim);
  // Device and inode fill the fields by which Windows programs tell whether two handles mean the
  // same file; CopyFileUtf8 compares the same pair.
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  info->nFileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(st.st_size) >> 32);
  info->nFileSizeLow = static_cast<DWORD>(st.st_size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  info->nFileIndexHigh = static_cast<DWORD>(static_cast<ULONGLONG>(st.st_ino) >> 32);
  info->nFileIndexLow = static_cast<DWORD>(st.st_ino);
  return TRUE;
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return DeleteFileUtf8(AnsiToUtf8(lpFileName));
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return DeleteFileUtf8(WideToUtf8(lpFileName));
}

BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return CopyFileUtf8(AnsiToUtf8(lpExistingFileName), AnsiToUtf8(lpNewFileName), bFailIfExists);
}

BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return CopyFileUtf8(WideToUtf8(lpExistingFileName), WideToUtf8(lpNewFileName), bFailIfExists);
}

// The string to must outlive the call because its c_str() is passed on. A null target stays null
// and does not become an empty string, since MoveFileUtf8 treats the two differently.
BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  if (!lpExistingFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string to = lpNewFileName ? AnsiToUtf8(lpNewFileName) : std::string();
  return MoveFileUtf8(AnsiToUtf8(lpExistingFileName), lpNewFileName ? to.c_str() : nullptr, dwFlags);
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (!lpExistingFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string to = lpNewFileName ? WideToUtf8(lpNewFileName) : std::string();
  return MoveFileUtf8(WideToUtf8(lpExistingFileName), lpNewFileName ? to.c_str() : nullptr, dwFlags);
}

// Null is refused before the source is looked up, so the error is ERROR_INVALID_PARAMETER even if
// the source is missing too.
BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  if (!lpNewFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  if (!lpNewFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetAttributesUtf8(AnsiToUtf8(lpFileName));
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetAttributesUtf8(WideToUtf8(lpFileName));
}

BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetAttributesUtf8(AnsiToUtf8(lpFileName), dwFileAttributes);
}

BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetAttributesUtf8(WideToUtf8(lpFileName), dwFileAttributes);
}

// Checks its arguments as ReadFile does, but for two buffers: each may be null only with size 0.
// What a control code means is left to the object.
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  if (lpBytesReturned) *lpBytesReturned = 0;
  std::shared_ptr<IoObject> object = IoOf(hDevice);
  if (!object) return FALSE;
  if ((!lpInBuffer && nInBufferSize) || (!lpOutBuffer && nOutBufferSize) ||
      (!lpBytesReturned && !lpOverlapped)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD returned = 0;
  StartOverlapped(lpOverlapped);
  BOOL ok = object->DeviceIoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                    nOutBufferSize, &returned, lpOverlapped);
  if (lpBytesReturned) *lpBytesReturned = returned;
  return ok;
}

BOOL WINAPI CancelIo(HANDLE hFile) {
  std::shared_ptr<IoObject> object = IoOf(hFile);
  return object ? object->CancelIo() : FALSE;
}

// Works from the OVERLAPPED alone; the handle is not looked at. The byte count is stored for a
// failed request as well, before the status decides the return value.
BOOL WINAPI GetOverlappedResult(HANDLE, LPOVERLAPPED lpOverlapped,
                                LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
  if (!lpOverlapped || !lpNumberOfBytesTransferred) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The acquire load keeps the later read of InternalHigh from moving ahead of the moment the
  // status is seen as finished.
  auto status = [&] { return __atomic_load_n(&lpOverlapped->Internal, __ATOMIC_ACQUIRE); };
  if (status() == kStatusPending) {
    if (!bWait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    // Without an event there is nothing to wait on, and the loop below polls the status about once
    // a millisecond.
    if (lpOverlapped->hEvent) WaitForSingleObject(lpOverlapped->hEvent, INFINITE);
    // Completion writes Internal before it signals; the event may also have been reset by the
    // caller, so the status itself decides.
    while (status() == kStatusPending) {
      struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
  ULONG_PTR final = status();
  // In an NTSTATUS the top bit marks warnings and errors. 0xC0000120 is above the limit and fails
  // with a translated error, while 0 and the informational codes from 0x40000000 count as success.
  if (static_cast<uint32_t>(final) >= 0x80000000u) {
    SetLastError(ErrorOfStatus(final));
    return FALSE;
  }
  return TRUE;
}

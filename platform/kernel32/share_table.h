// The machine's table of open files, which makes share modes and delete-on-close hold between
// handles of one process and of different processes. Each host file (by device and inode) with
// open handles has a small text file in run/files/ listing its opens ("pid serial access share")
// and, once deletion is pending, a "pending" line; every change happens under flock of that
// file. Entries of processes that died are dropped when next seen.
#pragma once

#include <windef.h>

#include <filesystem>
#include <string>

namespace platform {

// Access rights that share modes guard.
constexpr DWORD kShareReadAccess = 0x0001 | 0x0020;  // FILE_READ_DATA | FILE_EXECUTE
constexpr DWORD kShareWriteAccess = 0x0002 | 0x0004;  // FILE_WRITE_DATA | FILE_APPEND_DATA
constexpr DWORD kShareDeleteAccess = 0x00010000;      // DELETE

// Records an open of the file behind `fd` with `access` (FILE_* rights) and `share`
// (FILE_SHARE_*). FALSE with ERROR_SHARING_VIOLATION when it conflicts with an open, or
// ERROR_ACCESS_DENIED when the file waits for deletion. `key` and `entry` name the record.
BOOL AcquireShare(int fd, DWORD access, DWORD share, std::string* key, std::string* entry);
// Drops the record. The file at `host` is deleted when this was its last open and deletion is
// pending or `deleteOnClose` is set; with other opens left, `deleteOnClose` makes it pending.
void ReleaseShare(const std::string& key, const std::string& entry, bool deleteOnClose,
                  const std::filesystem::path& host);
// Deletes the file at `host` as DeleteFile does: FALSE with ERROR_SHARING_VIOLATION when a handle
// does not share delete access; with handles that do, the file goes when the last one closes.
BOOL DeleteSharedFile(const std::filesystem::path& host);
// FALSE with ERROR_SHARING_VIOLATION when an open of the file at `host` would refuse an open with
// `access` and the given `share` (renames and copies check with this).
BOOL CheckShare(const std::filesystem::path& host, DWORD access, DWORD share);

}  // namespace platform

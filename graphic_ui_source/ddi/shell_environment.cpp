// The driver core's Windows calls, made through the spooler, the registry and the engine.
#include "ddi/shell_environment.h"

#include <winddi.h>

#include <cstring>
#include <memory>
#include <new>

#include "common/registry_keys.h"
#include "ddi/spooler_calls.h"

namespace graphic::ddi {
namespace {

size_t WideLength(LPCWSTR s) {
  // Counts up to the terminator without a limit, so s must be non-null and terminated.
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Calls a spooler query twice, sizing the buffer from the first answer.
template <typename Query>
std::unique_ptr<BYTE[]> QueryBuffer(Query query, DWORD* size) {
  // The first call passes no buffer and is meant to fail, leaving the byte count in needed.
  DWORD needed = 0;
  if (query(nullptr, 0, &needed)) return nullptr;  // a structure of no size is no answer
  // Any other error is a real failure. The 1 MiB ceiling bounds the allocation whatever size is
  // reported.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0 || needed > (1u << 20)) return nullptr;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[needed]);
  // The second call rewrites needed, so the size handed back is the one reported with the data. If
  // the answer grew in between, this call fails and the caller gets null.
  if (!buffer || !query(buffer.get(), needed, &needed)) return nullptr;
  *size = needed;
  return buffer;
}

}  // namespace

BOOL CopyWide(LPCWSTR from, LPWSTR to, DWORD cch) {
  if (!from) return FALSE;
  const size_t n = WideLength(from);
  // The terminator needs room too: 259 characters fit a cch of 260, 260 do not. On failure the
  // target is left untouched.
  if (n + 1 > cch) return FALSE;
  std::memcpy(to, from, (n + 1) * sizeof(WCHAR));
  return TRUE;
}

BOOL ShellEnvironment::GetDriverDirectory(LPWSTR buffer, DWORD cch) {
  DWORD size = 0;
  auto data = QueryBuffer([](BYTE* b, DWORD s, DWORD* n) { return SpoolGetPrinterDriverDirectory(b, s, n); }, &size);
  if (!data || size < sizeof(WCHAR)) return FALSE;
  // The answer is a terminated string inside the buffer; anything else is refused.
  const auto* text = reinterpret_cast<const WCHAR*>(data.get());
  // Dividing drops an odd last byte, so the scan reads whole characters only.
  const size_t chars = size / sizeof(WCHAR);
  size_t n = 0;
  while (n < chars && text[n]) ++n;
  if (n == chars) return FALSE;
  while (n > 0 && text[n - 1] == u'\\') --n;
  // Tested after the trailing backslashes are gone, so they take no room in the caller's buffer.
  if (n + 1 > cch) return FALSE;
  std::memcpy(buffer, text, n * sizeof(WCHAR));
  buffer[n] = 0;
  return TRUE;
}

BOOL ShellEnvironment::GetDriverFiles(LPWSTR driverPath, LPWSTR dataFile, DWORD cch) {
  DWORD size = 0;
  HANDLE printer = printer_;
  auto data = QueryBuffer(
      [printer](BYTE* b, DWORD s, DWORD* n) { return SpoolGetPrinterDriver(printer, 2, b, s, n); }, &size);
  if (!data || size < sizeof(DriverInfo2View)) return FALSE;
  DriverInfo2View info;
  // Only the fixed part is copied out. Its string pointers are used while data is still alive,
  // since the buffer is freed on return.
  std::memcpy(&info, data.get(), sizeof info);
  // When the second copy fails, driverPath has already been filled, so neither output counts
  // unless the result is TRUE.
  return CopyWide(info.pDriverPath, driverPath, cch) && CopyWide(info.pDataFile, dataFile, cch);
}

DWORD ShellEnvironment::GetPrinterDataValue(LPCWSTR name, DWORD* type, BYTE* buffer, DWORD size, DWORD* needed) {
  return SpoolGetPrinterData(printer_, name, type, buffer, size, needed);
}

DWORD ShellEnvironment::QueryModelKeyValue(LPCWSTR keyName, LPCWSTR valueName, DWORD* type, BYTE* buffer,
                                           DWORD* size) {
  WCHAR path[512];
  const size_t base = WideLength(kDriverModelKeyBase);
  const size_t name = WideLength(keyName);
  // The two ones are the joining backslash and the terminator. A base of 100 characters leaves
  // room for a key name of 410; a longer name is answered as a missing key.
  if (base + 1 + name + 1 > sizeof path / sizeof path[0]) return ERROR_FILE_NOT_FOUND;
  std::memcpy(path, kDriverModelKeyBase, base * sizeof(WCHAR));
  path[base] = u'\\';
  std::memcpy(path + base + 1, keyName, (name + 1) * sizeof(WCHAR));
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return status;
  // size works both ways: it holds the buffer's capacity on entry and the value's size afterwards.
  // The status is kept until the key is closed.
  status = RegQueryValueExW(key, valueName, nullptr, type, buffer, size);
  RegCloseKey(key);
  return status;
}

BOOL ShellEnvironment::GetPerUserDevmode(BYTE* buffer, DWORD size, DWORD* needed) {
  *needed = 0;
  DWORD infoSize = 0;
  HANDLE printer = printer_;
  auto data = QueryBuffer([printer](BYTE* b, DWORD s, DWORD* n) { return SpoolGetPrinter(printer, 9, b, s, n); },
                          &infoSize);
  if (!data || infoSize < sizeof(PrinterInfo9View)) return FALSE;
  PrinterInfo9View info;
  std::memcpy(&info, data.get(), sizeof info);
  if (!info.pDevMode) return FALSE;
  // The DEVMODE lies inside the answer; its own sizes are checked against it.
  const BYTE* dm = reinterpret_cast<const BYTE*>(info.pDevMode);
  const BYTE* end = data.get() + infoSize;
  // The bytes ahead of dmFields include both size words, so this much must lie inside the answer
  // before either is read.
  if (dm < data.get() || dm + offsetof(DEVMODEW, dmFields) > end) return FALSE;
  WORD dmSize, dmExtra;
  std::memcpy(&dmSize, dm + offsetof(DEVMODEW, dmSize), sizeof dmSize);
  std::memcpy(&dmExtra, dm + offsetof(DEVMODEW, dmDriverExtra), sizeof dmExtra);
  const size_t total = static_cast<size_t>(dmSize) + dmExtra;
  if (total > static_cast<size_t>(end - dm)) return FALSE;
  *needed = static_cast<DWORD>(total);
  // A short buffer gets the head of the DEVMODE and still TRUE: with 320 bytes present and a size
  // of 220, 220 are copied and *needed is 320. The caller must compare the two to notice.
  std::memcpy(buffer, dm, total < size ? total : size);
  return TRUE;
}

BOOL ShellEnvironment::GetPortName(LPWSTR buffer, DWORD cch) {
  if (!printer_) return FALSE;
  DWORD size = 0;
  HANDLE printer = printer_;
  auto data = QueryBuffer([printer](BYTE* b, DWORD s, DWORD* n) { return SpoolGetPrinter(printer, 5, b, s, n); },
                          &size);
  if (!data || size < sizeof(PrinterInfo5View)) return FALSE;
  PrinterInfo5View info;
  std::memcpy(&info, data.get(), sizeof info);
  // The port name is copied before data, which holds it, is released.
  return CopyWide(info.pPortName, buffer, cch);
}

UINT ShellEnvironment::AnsiCodePage() {
  USHORT oem = 0, ansi = 0;
  EngGetCurrentCodePage(&oem, &ansi);
  return ansi;
}

BOOL ShellEnvironment::ReadFileHead(LPCWSTR path, BYTE* buffer, DWORD size, DWORD* fileSize) {
  *fileSize = 0;
  // Sharing for reading only makes the open fail while another handle has the file open for
  // writing.
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  // A file of 4 GiB or more has a nonzero high part and is refused, as its size would not fit
  // *fileSize.
  BOOL ok = low != INVALID_FILE_SIZE && high == 0;
  if (ok) {
    *fileSize = low;
    // Reads the smaller of the file and the buffer. *fileSize is the whole file's length, so it
    // can exceed the bytes read, and a shorter file leaves the buffer's tail unwritten.
    DWORD want = low < size ? low : size, got = 0;
    ok = ReadFile(file, buffer, want, &got, nullptr) && got == want;
  }
  CloseHandle(file);
  return ok;
}

}  // namespace graphic::ddi

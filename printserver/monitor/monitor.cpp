// Cvnsmon's entry table, port list and port registry, and the job path of its ports.
#include "monitor.h"

#include <cstring>
#include <new>
#include <string>

#include <commctrl.h>

#include "ini_text.h"
#include "os_version.h"
#include "resource_ids.h"
#include "port_control_ids.h"
#include "port_registry.h"
#include "status_query.h"

namespace cvnsmon {

CRITICAL_SECTION SpoolerSection;

namespace {

// Head of the list, which owns its entries. The spooler's port handle is the entry's address, so
// an entry must stay where it is until DeletePortEntry frees it.
PortEntry* pIniFirstPort = nullptr;
std::atomic<bool> wizardOpen{false};
std::atomic<bool> configureOpen{false};

// The port descriptions by PrintMode.
constexpr const char16_t* gszDeviceDesc[] = {u"Lumaro TCP Port", u"", u""};

constexpr DWORD kJobTimeoutMs = 60000;
std::u16string Str(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

PortEntry* FindExact(LPCWSTR name) {
  for (PortEntry* p = pIniFirstPort; p; p = p->next)
    if (lstrcmpiW(p->pName, name) == 0) return p;
  return nullptr;
}

// Compares addresses along the list before it reads the signature, so a handle that is not in the
// list is refused without being dereferenced.
bool ValidHandle(HANDLE h) {
  if (!h) return false;
  for (PortEntry* p = pIniFirstPort; p; p = p->next)
    if (p == h) return p->signature == kPortSignature;
  return false;
}

}  // namespace

std::u16string MonitorPortKey(LPCWSTR portName) { return std::u16string(kMonitorKey) + u"\\Ports\\" + Str(portName); }

std::u16string GetInstallPath() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMonitorKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"";
  WCHAR buffer[MAX_PATH + 1] = {};
  // One character less than the buffer holds, so the zeroed last element ends the text even when
  // the stored value has no terminator.
  DWORD size = MAX_PATH * sizeof(WCHAR), type = 0;
  LONG r = RegQueryValueExW(key, u"InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) return u"";
  return buffer;
}

// Port names become registry key names and entries of the spooler's comma-separated lists.
bool PortNameAcceptable(LPCWSTR name) {
  if (!name || !*name) return false;
  for (LPCWSTR p = name; *p; ++p)
    if (*p == u'\\' || *p == u',' || *p < 0x20 || *p == 0x7F) return false;
  return lstrlenW(name) <= 38;
}

// Tries the name as given over the whole list, then with its final colon removed or added. The
// first pass must finish before the second begins: LAB1: is longer and so stands before LAB1, and
// a search for LAB1 must still find LAB1 itself.
PortEntry* FindPortFromList(PortEntry* list, LPCWSTR name) {
  for (PortEntry* p = list; p; p = p->next)
    if (lstrcmpiW(p->pName, name) == 0) return p;
  std::u16string other = Str(name);
  if (other.empty()) return nullptr;
  if (other.back() == u':') {
    other.pop_back();
  } else {
    other += u':';
  }
  for (PortEntry* p = list; p; p = p->next)
    if (lstrcmpiW(p->pName, other.c_str()) == 0) return p;
  return nullptr;
}

// Puts the entry and its name into one zeroed block, has the row for printMode attach its
// transport record, and links the entry last. NULL means an unknown mode, an unusable name, no
// memory or a refusal by the row. It does not look for an entry of the same name; EnumWinIniPorts
// does so beforehand.
PortEntry* CreatePortEntry(const void* initial, LPCWSTR name, DWORD printMode) {
  const PortFunctions* row = PortFunctionsFor(printMode);
  if (!row || !PortNameAcceptable(name)) return nullptr;
  size_t nameChars = static_cast<size_t>(lstrlenW(name)) + 1;
  size_t bytes = sizeof(PortEntry) + nameChars * sizeof(WCHAR);
  void* block = GlobalAlloc(GPTR, bytes);
  if (!block) return nullptr;
  // GlobalAlloc runs no constructor, so the object is built in place; whoever frees the block must
  // call the destructor by hand first.
  PortEntry* e = new (block) PortEntry{};
  e->signature = kPortSignature;
  e->size = static_cast<DWORD>(bytes);
  e->pName = reinterpret_cast<LPWSTR>(e + 1);
  std::memcpy(e->pName, name, nameChars * sizeof(WCHAR));
  e->socket = INVALID_SOCKET;
  e->hSpoolFile = INVALID_HANDLE_VALUE;
  e->PrintMode = printMode;
  // The entry is not in the list yet, so a failure needs only the block undone and no unlinking.
  if (!row->CreatePortEntry(e, initial)) {
    e->~PortEntry();
    GlobalFree(block);
    return nullptr;
  }
  // Longest name first; among equal lengths the older entry stays in front.
  size_t length = nameChars - 1;
  PortEntry** link = &pIniFirstPort;
  while (*link && static_cast<size_t>(lstrlenW((*link)->pName)) >= length) link = &(*link)->next;
  e->next = *link;
  *link = e;
  return e;
}

// Unlinks and frees the entry but leaves the registry to the caller. DeletePortW holds the lock
// here. An open job gives ERROR_BUSY, an unlisted name ERROR_UNKNOWN_PORT.
BOOL DeletePortEntry(LPCWSTR name) {
  for (PortEntry** link = &pIniFirstPort; *link; link = &(*link)->next) {
    PortEntry* e = *link;
    if (lstrcmpiW(e->pName, name) != 0) continue;
    // The spooler's, the watch's and the retry dialog's threads still use an entry with a job.
    if (e->flags & kJobOpen) {
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
    *link = e->next;
    // Every row's CreatePortEntry has to take its record from GlobalAlloc, as LPR's does, because
    // it is released here without asking the row.
    if (e->transport) GlobalFree(e->transport);
    e->~PortEntry();
    GlobalFree(e);
    return TRUE;
  }
  SetLastError(ERROR_UNKNOWN_PORT);
  return FALSE;
}

// Adds the port to the list first and to the registry second, so a name or mode that
// CreatePortEntry refuses never gets a key. If the key cannot be made, the list entry is taken
// back.
BOOL AddPrinterPort(const void* initial, LPCWSTR name, DWORD printMode) {
  if (!CreatePortEntry(initial, name, printMode)) return FALSE;
  HKEY key;
  DWORD disposition = 0;
  std::u16string path = MonitorPortKey(name);
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, &disposition) !=
      ERROR_SUCCESS) {
    DeletePortEntry(name);
    return FALSE;
  }
  // A key that was there already keeps its values; only a new one gets the mode and the row's
  // settings.
  if (disposition == REG_CREATED_NEW_KEY) {
    RegSetValueExW(key, u"PrintMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&printMode), 4);
    PortFunctionsFor(printMode)->CreateRegPort(key, initial);
  }
  RegCloseKey(key);
  return TRUE;
}

// Fills the port list from the subkeys of Ports: the PrintMode of each picks the row, whose
// CreateRegPortEntry creates the entry. A subkey that cannot be read is passed over and the rest
// still load. InitializePrintMonitor holds the lock around it.
void EnumWinIniPorts() {
  HKEY ports;
  std::u16string path = std::u16string(kMonitorKey) + u"\\Ports";
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &ports) != ERROR_SUCCESS) return;
  WCHAR name[MAX_PATH];
  for (DWORD i = 0; RegEnumKeyW(ports, i, name, MAX_PATH) == ERROR_SUCCESS; ++i) {
    // Skips names already listed, so a repeated load adds nothing twice. Names that differ only by
    // a final colon count as one port.
    if (FindPortFromList(pIniFirstPort, name)) continue;
    HKEY key;
    if (RegOpenKeyExW(ports, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    DWORD mode = 0, size = 4, type = 0;
    LONG r = RegQueryValueExW(key, u"PrintMode", nullptr, &type, reinterpret_cast<BYTE*>(&mode), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_DWORD || size != 4) continue;
    const PortFunctions* row = PortFunctionsFor(mode);
    if (row) row->CreateRegPortEntry(name);
  }
  RegCloseKey(ports);
}

// ---- spooler entries ----

BOOL WINAPI EnumPortsW(LPWSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  if (level != 1 && level != 2) {
    // No level of records: nothing is needed and nothing returned.
    if (needed) *needed = 0;
    if (returned) *returned = 0;
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // One hold of the lock covers measuring and filling, so no port can come or go between them and
  // total stays right for the strings written below.
  EnterSplSem();
  DWORD total = 0;
  const size_t monitorChars = std::char_traits<char16_t>::length(kMonitorName) + 1;
  auto descOf = [](const PortEntry* p) { return p->PrintMode < 3 ? gszDeviceDesc[p->PrintMode] : u""; };
  for (PortEntry* p = pIniFirstPort; p; p = p->next) {
    size_t chars = static_cast<size_t>(lstrlenW(p->pName)) + 1;
    if (level == 2) chars += monitorChars + std::char_traits<char16_t>::length(descOf(p)) + 1;
    // On 64-bit Windows, level 1 with LAB10 and LAB takes 8 + 12 and 8 + 8 bytes, 36 in all. The
    // records fill bytes 0 to 15, LAB10 goes to 24 and LAB to 16, so records and strings meet
    // without a gap.
    total += static_cast<DWORD>((level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W)) + chars * sizeof(WCHAR));
  }
  if (needed) *needed = total;
  if (returned) *returned = 0;
  if (size < total || (total && !buffer)) {
    LeaveSplSem();
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Records from the front, strings packed from the end downwards.
  BYTE* end = buffer + total;
  // Moves end down by the string with its terminator and returns its place. The measuring loop
  // must count exactly the strings packed here, or end would run into the records.
  auto pack = [&end](const char16_t* s) {
    size_t bytes = (std::char_traits<char16_t>::length(s) + 1) * sizeof(WCHAR);
    end -= bytes;
    std::memcpy(end, s, bytes);
    return reinterpret_cast<LPWSTR>(end);
  };
  DWORD count = 0;
  BYTE* record = buffer;
  for (PortEntry* p = pIniFirstPort; p; p = p->next, ++count) {
    if (level == 1) {
      PORT_INFO_1W info{pack(p->pName)};
      std::memcpy(record, &info, sizeof info);
      record += sizeof info;
    } else {
      PORT_INFO_2W info{};
      info.pPortName = pack(p->pName);
      info.pMonitorName = pack(kMonitorName);
      info.pDescription = pack(descOf(p));
      info.fPortType = PORT_TYPE_WRITE;
      std::memcpy(record, &info, sizeof info);
      record += sizeof info;
    }
  }
  LeaveSplSem();
  if (returned) *returned = count;
  return TRUE;
}

// The handle is the entry itself and nothing is counted per open, so several opens of one port
// share a handle and ClosePort has nothing to undo.
BOOL WINAPI OpenPort(LPWSTR name, PHANDLE handle) {
  EnterSplSem();
  PortEntry* e = name ? FindExact(name) : nullptr;
  LeaveSplSem();
  if (!e || !handle) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  *handle = e;
  return TRUE;
}

BOOL WINAPI ClosePort(HANDLE) { return TRUE; }

namespace {

// Held for as long as the operation runs; other programs test for its existence.
class OperationMutex {
 public:
  // Does not wait: when the mutex exists already, CreateMutexW gives a handle without ownership
  // and the operation goes on. Keeping out a second dialog is left to wizardOpen and
  // configureOpen.
  explicit OperationMutex(const char16_t* operation)
      : handle_(CreateMutexW(nullptr, TRUE, OperationMutexName(operation, GetWindowsVersion()).c_str())) {}
  ~OperationMutex() {
    if (!handle_) return;
    ReleaseMutex(handle_);
    CloseHandle(handle_);
  }
  OperationMutex(const OperationMutex&) = delete;
  OperationMutex& operator=(const OperationMutex&) = delete;

 private:
  HANDLE handle_;
};

// The dialogs take the input state of the spooler client's window, so they come up in front of it.
class AttachedInput {
 public:
  explicit AttachedInput(HWND window) {
    DWORD other = window ? GetWindowThreadProcessId(window, nullptr) : 0;
    // Keeps the other thread's id only when attaching worked, so the destructor undoes just what
    // was done here.
    if (other && other != self_) attached_ = AttachThreadInput(self_, other, TRUE) ? other : 0;
  }
  ~AttachedInput() {
    if (attached_) AttachThreadInput(self_, attached_, FALSE);
  }
  AttachedInput(const AttachedInput&) = delete;
  AttachedInput& operator=(const AttachedInput&) = delete;

 private:
  DWORD self_ = GetCurrentThreadId();
  DWORD attached_ = 0;
};

}  // namespace

BOOL WINAPI AddPortW(LPWSTR, HWND window, LPWSTR monitorName) {
  if (!monitorName || lstrcmpiW(monitorName, kMonitorName) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  OperationMutex mutex(u"Add");
  AttachedInput input(window);
  // Test and set in one step: two spooler threads must not both open a wizard.
  if (wizardOpen.exchange(true)) {
    MessageBoxFromIni(nullptr, u"Qenmes.ini", u"MESSAGE", u"IDS_ADD_PORT_LIMIT", u"TITLE", MB_ICONEXCLAMATION, nullptr);
    SetLastError(ERROR_CANCELLED);
    return FALSE;
  }
  // The add-port wizard comes with the search dialogs; until then nothing is added.
  wizardOpen.store(false);
  SetLastError(ERROR_CANCELLED);
  return FALSE;
}

BOOL WINAPI ConfigurePortW(LPWSTR, HWND window, LPWSTR portName) {
  EnterSplSem();
  PortEntry* e = portName ? FindExact(portName) : nullptr;
  DWORD mode = e ? e->PrintMode : 0;
  LeaveSplSem();
  if (!e) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return FALSE;
  }
  OperationMutex mutex(u"Configure");
  // exchange lets only one caller through. The others see a message, and returning here leaves the
  // flag to the caller that set it.
  if (configureOpen.exchange(true)) {
    MessageBoxFromIni(nullptr, u"Qenmes.ini", u"MESSAGE", u"IDS_CONF_PORT_LIMIT", u"TITLE", MB_ICONEXCLAMATION, nullptr);
    return TRUE;
  }
  {
    AttachedInput input(window);
    PortFunctionsFor(mode)->DispConfigPort(window, portName);
  }
  configureOpen.store(false);
  return TRUE;
}

BOOL WINAPI DeletePortW(LPWSTR, HWND, LPWSTR portName) {
  if (!portName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  EnterSplSem();
  BOOL ok = DeletePortEntry(portName);
  // Only after the entry is gone, so a port refused as busy keeps its key.
  if (ok) RegDeleteKeyW(HKEY_LOCAL_MACHINE, MonitorPortKey(portName).c_str());
  LeaveSplSem();
  return ok;
}

// Works only while a job is open, and only WriteTotalTimeoutConstant is used; the next
// StartDocPort puts the default back.
BOOL WINAPI SetPortTimeOuts(HANDLE h, LPCOMMTIMEOUTS cto, DWORD reserved) {
  EnterSplSem();
  PortEntry* e = ValidHandle(h) ? static_cast<PortEntry*>(h) : nullptr;
  if (reserved || !cto || !e || !(e->flags & kJobOpen)) {
    LeaveSplSem();
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  e->timeout = cto->WriteTotalTimeoutConstant;
  LeaveSplSem();
  return TRUE;
}

// ---- the job path ----

namespace {

// Reads the port's settings again at the start of each job, so a change in the registry counts
// from the next job on. Without a key the entry keeps what it has.
void QentroGetPortInfo(PortEntry* e) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorPortKey(e->pName).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  // The entry's transport record keeps its type while the port lives: a key that names another
  // mode now is read with the entry's own row.
  PortFunctionsFor(e->PrintMode)->GetRegPort(e, key);
  RegCloseKey(key);
}

// Takes PATH under SpoolDirectory in Ns5k.ini, or else the temp folder. The result ends in a
// backslash so that a file name can follow at once; the empty text means that neither gave a
// folder.
std::u16string SpoolFolder() {
  WCHAR path[MAX_PATH];
  std::u16string folder;
  if (GetIniFilePath(u"Ns5k.ini", path, MAX_PATH)) {
    WCHAR value[MAX_PATH] = {};
    GetPrivateProfileStringW(u"SpoolDirectory", u"PATH", u"", value, MAX_PATH, path);
    folder = value;
  }
  if (folder.empty()) {
    WCHAR temp[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n > MAX_PATH) return u"";
    folder = temp;
  }
  if (folder.back() != u'\\') folder += u'\\';
  return folder;
}

// ~PLMnnn.tmp as the job's spool copy; a name another job holds gives way to a unique one.
HANDLE CreateSpoolFile(const std::u16string& folder, DWORD jobId) {
  WCHAR name[MAX_PATH + 32];
  wsprintfW(name, u"%s%s%03d.tmp", folder.c_str(), u"~PLM", static_cast<int>(jobId % 1000));
  // Share mode 0 makes this fail while another job holds the name: jobs 5 and 1005 both ask for
  // ~PLM005.tmp. Closing the handle deletes the file, so its name need not be remembered.
  HANDLE f = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (f != INVALID_HANDLE_VALUE) return f;
  WCHAR unique[MAX_PATH + 32];
  if (!GetTempFileNameW(folder.c_str(), u"~PL", 0, unique)) return INVALID_HANDLE_VALUE;
  return CreateFileW(unique, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

// Releases what the job held; EndDocPort calls it under the lock. Each handle and text freed here
// is reset to its unset value, so a second call would not free it twice.
void QentroClose(PortEntry* e, BOOL abortive) {
  QentroClosesocket(e, abortive);
  if (e->hPrinter) {
    // Tells the spooler that the port is done with the job. It needs the printer handle, so it
    // goes before ClosePrinter.
    SetJobW(e->hPrinter, e->jobId, 0, nullptr, JOB_CONTROL_SENT_TO_PRINTER);
    ClosePrinter(e->hPrinter);
    e->hPrinter = nullptr;
  }
  if (e->hSpoolFile != INVALID_HANDLE_VALUE) CloseHandle(e->hSpoolFile);
  e->hSpoolFile = INVALID_HANDLE_VALUE;
  if (e->pUserName) GlobalFree(e->pUserName);
  if (e->pDocument) GlobalFree(e->pDocument);
  e->pUserName = e->pDocument = nullptr;
}

// A null text gives an allocated empty string, so NULL back means only that memory ran out;
// GetJobInfo counts on that. The caller frees the copy with GlobalFree.
LPWSTR CopyText(LPCWSTR text) {
  size_t bytes = (static_cast<size_t>(text ? lstrlenW(text) : 0) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<LPWSTR>(GlobalAlloc(GPTR, bytes));
  if (copy && text) std::memcpy(copy, text, bytes);
  return copy;
}

// The job's user and document for LPR's control file. JOB_INFO_1 carries them without the job's
// DEVMODE; false when the job cannot be read.
bool GetJobInfo(HANDLE printer, DWORD jobId, LPWSTR* user, LPWSTR* document) {
  // Up to 120 tries with half a second between them, about a minute of waiting, for a job the
  // spooler cannot give out yet.
  for (int tries = 0; tries < 120; ++tries) {
    DWORD needed = 0;
    if (!GetJobW(printer, jobId, 1, nullptr, 0, &needed) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      Sleep(500);
      continue;
    }
    BYTE* buffer = needed ? static_cast<BYTE*>(GlobalAlloc(GPTR, needed)) : nullptr;
    if (buffer && GetJobW(printer, jobId, 1, buffer, needed, &needed)) {
      auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer);
      *user = CopyText(info->pUserName);
      *document = CopyText(info->pDocument);
      GlobalFree(buffer);
      if (*user && *document) return true;
      // The caller gets both copies or neither, so half a pair is released here.
      if (*user) GlobalFree(*user);
      if (*document) GlobalFree(*document);
      *user = *document = nullptr;
      return false;
    }
    if (buffer) GlobalFree(buffer);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) Sleep(500);
  }
  return false;
}

}  // namespace

// Turns a failed send into the error for the spooler. The order decides when several causes hold:
// a printer both out of paper and offline reports paper. 0 lets WritePort succeed with the count
// sent: a time-out after 4096 of 10000 bytes, with no printer status set, gives 0 and a count of
// 4096, but after 0 bytes it gives ERROR_NOT_READY.
DWORD WriteFailureError(DWORD state, DWORD printerStatus, DWORD bytesSent) {
  if (state == kStateNoConnect) return ERROR_NOT_READY;
  if (state == kStateSocketError) return ERROR_WRITE_FAULT;
  if (printerStatus & PRINTER_STATUS_PAPER_OUT) return ERROR_OUT_OF_PAPER;
  if (printerStatus & (PRINTER_STATUS_BUSY | PRINTER_STATUS_OFFLINE | PRINTER_STATUS_ERROR)) return ERROR_NOT_READY;
  // An unresolvable host (state 0), a socket that cannot be created (TCP or IPX: a machine
  // without IPX) and a stall without progress must not look like success, or the spooler calls
  // again at once for ever.
  if (state == kStateOk || state == kStateTcpSocket || state == kStateIpxSocket ||
      (state == kStateTimeout && bytesSent == 0))
    return ERROR_NOT_READY;
  return 0;
}

// Works in three stages: the handle is checked under the lock, the printer, names and spool file
// are obtained into locals without it, and then the entry takes them over under the lock. A
// failure in the middle stage releases the locals and leaves the entry as it was.
BOOL WINAPI StartDocPort(HANDLE h, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) {
  EnterSplSem();
  bool valid = ValidHandle(h);
  PortEntry* e = static_cast<PortEntry*>(h);
  if (!valid) {
    LeaveSplSem();
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A channel, level 2 with dwMode 1, gets neither printer handle nor spool copy nor watch; a null
  // docInfo counts as an ordinary job.
  bool channel = level == 2 && docInfo && reinterpret_cast<DOC_INFO_2W*>(docInfo)->dwMode == 1;
  // A job that starts on a port a language monitor opened as a channel still gets its setup
  // (printer, spool copy, watch); anything else already open is left as it is.
  if ((e->flags & kJobOpen) && (channel || e->hPrinter)) {
    LeaveSplSem();
    return TRUE;
  }
  LeaveSplSem();

  HANDLE printer = nullptr;
  DWORD attributes = 0;
  if (!channel) {
    // Opened without our lock: the spooler may need its own locks to answer.
    for (int i = 0; i < 120 && !printer; ++i) {
      if (OpenPrinterW(printerName, &printer, nullptr) && printer) break;
      printer = nullptr;
      Sleep(500);
    }
    if (!printer) return FALSE;
    DWORD needed = 0;
    GetPrinterW(printer, 5, nullptr, 0, &needed);
    if (needed) {
      BYTE* buffer = static_cast<BYTE*>(GlobalAlloc(GPTR, needed));
      if (buffer && GetPrinterW(printer, 5, buffer, needed, &needed))
        attributes = reinterpret_cast<PRINTER_INFO_5W*>(buffer)->Attributes;
      if (buffer) GlobalFree(buffer);
    }
  }
  // Only LPR spools the whole job first: its data-file command announces the job's size.
  DWORD spoolMode = !channel && PortFunctionsFor(e->PrintMode) && e->PrintMode == 2 ? 1 : 0;
  LPWSTR user = nullptr, document = nullptr;
  std::u16string folder = channel ? std::u16string() : SpoolFolder();
  if (!channel && ((spoolMode && !GetJobInfo(printer, jobId, &user, &document)) || folder.empty())) {
    // Read before the cleanup, whose calls may change it. With no error recorded a fixed one is
    // set, so this failure does not reach the spooler with code 0.
    DWORD error = GetLastError();
    if (user) GlobalFree(user);
    if (document) GlobalFree(document);
    ClosePrinter(printer);
    SetLastError(error ? error : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A direct job goes on when this fails; WritePort tests the handle before each copy.
  HANDLE spool = channel ? INVALID_HANDLE_VALUE : CreateSpoolFile(folder, jobId);
  if (spoolMode && spool == INVALID_HANDLE_VALUE) {
    // Without its spool copy a spooled job cannot be sent at all: fail it now, not in retries.
    DWORD error = GetLastError();
    if (user) GlobalFree(user);
    if (document) GlobalFree(document);
    ClosePrinter(printer);
    SetLastError(error ? error : ERROR_WRITE_FAULT);
    return FALSE;
  }

  EnterSplSem();
  QentroGetPortInfo(e);
  e->socket = INVALID_SOCKET;
  e->hPrinter = printer;
  e->printerAttributes = attributes;
  e->jobId = jobId;
  e->spoolMode = spoolMode;
  e->pUserName = user;
  e->pDocument = document;
  e->jobStatus = e->printerStatus = e->state = 0;
  // An offset of 0 makes LprWritePort begin with the job's first command.
  e->jobOffset = e->bytesSpooled = e->bytesSent = e->totalToSend = 0;
  e->retryAnswer = 0;
  e->retryShown = FALSE;
  e->retryMessageId = 0;
  e->timeout = kJobTimeoutMs;
  e->hSpoolFile = spool;
  e->flags |= kJobOpen;
  LeaveSplSem();
  // Started last, when the entry already holds the printer handle and job id.
  if (!channel) CreateChkJobThread(e);
  return TRUE;
}

// In spool mode the bytes only go into the copy, and EndDocPort sends the job through
// QentroDataOut. Otherwise the row's Out sends them at once, and the copy is kept beside it if it
// could be created.
BOOL WINAPI WritePort(HANDLE h, LPBYTE buffer, DWORD length, LPDWORD written) {
  if (!ValidHandle(h) || !written || (length && !buffer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PortEntry* e = static_cast<PortEntry*>(h);
  *written = 0;
  if (e->hSpoolFile != INVALID_HANDLE_VALUE) {
    DWORD put = 0;
    if (WriteFile(e->hSpoolFile, buffer, length, &put, nullptr) && put == length) {
      e->bytesSpooled += put;
    } else {
      DWORD error = GetLastError();
      EnterSplSem();
      // EndDocPort reads this flag and does not send a spooled job whose copy has a gap.
      e->flags |= kSpoolWriteFailed;
      LeaveSplSem();
      // In spool mode the copy is the job: a lost piece must not be reported as written.
      if (e->spoolMode) {
        SetLastError(error ? error : ERROR_WRITE_FAULT);
        return FALSE;
      }
    }
  }
  SetLastError(0);
  if (e->spoolMode) {
    *written = length;
    return TRUE;
  }
  DWORD sent = 0;
  e->state = kStateOk;
  if (PortFunctionsFor(e->PrintMode)->Out(e, buffer, length, &sent)) {
    *written = length;
    return TRUE;
  }
  DWORD error = WriteFailureError(e->state, e->printerStatus, sent);
  // Without a connection this call reports failure and a count of 0, so the bytes may be offered
  // again. The copy is emptied together with its count, or they would stand in it twice.
  if (e->state == kStateNoConnect && e->hSpoolFile != INVALID_HANDLE_VALUE) {
    SetFilePointer(e->hSpoolFile, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(e->hSpoolFile);
    e->bytesSpooled = 0;
  }
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  *written = sent;
  return TRUE;
}

// Having no socket or nothing to read is no failure: the caller gets TRUE with a count of 0.
BOOL WINAPI ReadPort(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD read) {
  if (!ValidHandle(h) || !read) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PortEntry* e = static_cast<PortEntry*>(h);
  DWORD localState = 0;  // the writer's state is not ours to change
  *read = e->socket == INVALID_SOCKET ? 0 : RecvPacket(e, e->socket, buffer, size, 100, FALSE, &localState);
  return TRUE;
}

// Ends a job in a fixed order: a spooled job is sent first, then the row's EndPrint, the retry
// dialog and the watch are dealt with, and only then does QentroClose release the job's handles.
// Without an open job it does nothing and succeeds.
BOOL WINAPI EndDocPort(HANDLE h) {
  if (!ValidHandle(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  PortEntry* e = static_cast<PortEntry*>(h);
  if (!(e->flags & kJobOpen)) return TRUE;
  BOOL result = TRUE;
  if (e->spoolMode) result = (e->flags & kSpoolWriteFailed) ? FALSE : QentroDataOut(e) == 1;
  bool wasJob = e->hPrinter != nullptr;
  if (wasJob) PortFunctionsFor(e->PrintMode)->EndPrint(e);
  SendRetryDlgExt(e);
  ChkJobExitThread(e);
  EnterSplSem();
  // Worked out before the flags are cleared. A socket still open after a failure is reset; after a
  // success it is closed in order.
  bool failed = !result || (e->flags & kErrorReported) || e->state != kStateOk;
  QentroClose(e, e->socket != INVALID_SOCKET && failed);
  // kJobStartedOnServer must go too, or LprStartPrintJob would skip the opening commands of the
  // next job.
  e->flags &= ~(kJobOpen | kSpoolWriteFailed | kErrorReported | kJobStartedOnServer);
  LeaveSplSem();
  return result;
}

// Answers only while a job is open and for a control id other than 0. The count is set to 0 first,
// so returns that write no data leave it there.
BOOL WINAPI GetPrinterDataFromPort(HANDLE h, DWORD controlId, LPWSTR, LPWSTR in, DWORD inSize, LPWSTR out,
                                   DWORD outSize, LPDWORD returned) {
  if (!ValidHandle(h) || !returned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PortEntry* e = static_cast<PortEntry*>(h);
  *returned = 0;
  if (!(e->flags & kJobOpen) || controlId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BYTE* buffer = reinterpret_cast<BYTE*>(out);
  switch (controlId) {
    case 7:
    case 0x16000C:
    case 0x1B0404: {
      int mode = controlId == 7 ? 1 : controlId == 0x16000C ? 2 : 3;
      DWORD length = 0;
      if (!buffer || !RQPGetCBMStatus(e, buffer, outSize, &length, mode)) return FALSE;
      *returned = length;
      // For this id an empty answer is a failure; the other two pass it on as TRUE with a count of
      // 0.
      if (controlId == 0x16000C && length == 0) return FALSE;
      if (controlId == 7) Sleep(3000);
      return TRUE;
    }
    case port_control::kServerBytesWaiting: {
      if (!buffer || outSize < 4) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      u_long waiting = 0;
      // No socket or a failed query counts as nothing waiting, so the caller still gets its four
      // bytes.
      if (e->socket == INVALID_SOCKET || ioctlsocket(e->socket, FIONREAD, &waiting) != 0) waiting = 0;
      e->bytesWaiting = static_cast<DWORD>(waiting);
      DWORD v = e->bytesWaiting;
      std::memcpy(buffer, &v, 4);
      *returned = 4;
      return TRUE;
    }
    case port_control::kServerPollInterval:
      (void)in;
      (void)inSize;
      return TRUE;
    default:
      return TRUE;  // count 0: an outside language monitor reads no garbage
  }
}

}  // namespace cvnsmon

using cvnsmon::EnterSplSem;
using cvnsmon::LeaveSplSem;
using cvnsmon::SpoolerSection;
using cvnsmon::kMonitorName;
using cvnsmon::kDefaultTitle;
using cvnsmon::EnumWinIniPorts;

namespace {

// The null entries are functions this monitor does not offer. The size leaves out the last three
// pointers of the structure, so the spooler is not told of them.
MONITOREX MonitorEx = {
    sizeof(MONITORNT) - 3 * sizeof(void*),
    {cvnsmon::EnumPortsW, cvnsmon::OpenPort, nullptr, cvnsmon::StartDocPort, cvnsmon::WritePort,
     cvnsmon::ReadPort, cvnsmon::EndDocPort, cvnsmon::ClosePort, cvnsmon::AddPortW, nullptr,
     cvnsmon::ConfigurePortW, cvnsmon::DeletePortW, cvnsmon::GetPrinterDataFromPort, cvnsmon::SetPortTimeOuts,
     nullptr, nullptr, nullptr}};
HINSTANCE hInst = nullptr;
// Set by whichever of DllEntryPoint and InitializePrintMonitor comes first; initialising the
// critical section a second time would wreck a lock in use.
std::atomic<bool> sectionReady{false};

}  // namespace

HINSTANCE cvnsmon::MonitorInstance() { return hInst; }

// The DLL's entry: keeps the instance and sets up the lock of the port list. TRUE always.
extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    hInst = instance;
    if (!sectionReady.exchange(true)) InitializeCriticalSection(&SpoolerSection);
    DisableThreadLibraryCalls(instance);
    InitCommonControls();
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&classes);
  }
  return TRUE;
}

// Loads the ports of the registry and starts WinSock 1.1; the entry table, or NULL (after a
// message box) when WinSock is missing or of another version.
extern "C" LPMONITOREX WINAPI InitializePrintMonitor(LPWSTR) {
  if (!sectionReady.exchange(true)) InitializeCriticalSection(&SpoolerSection);
  EnterSplSem();
  EnumWinIniPorts();
  LeaveSplSem();
  WSADATA data{};
  std::u16string message;
  WCHAR text[256] = {};
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
    LoadStringW(hInst, IDS_WINSOCK_MISSING, text, 256);
    message = text;
  } else if (data.wVersion != MAKEWORD(1, 1)) {
    // The start succeeded, only with another version, so it has to be balanced; after a failed
    // WSAStartup there is nothing to clean up.
    WSACleanup();
    LoadStringW(hInst, IDS_WINSOCK_VERSION, text, 256);
    message = cvnsmon::FormatFirstArgument(text, kMonitorName);
  }
  if (!message.empty()) {
    // Shown outside the lock: the box waits for the user.
    MessageBoxW(nullptr, message.c_str(), kDefaultTitle, MB_ICONINFORMATION | MB_SETFOREGROUND);
    return nullptr;
  }
  return &MonitorEx;
}

// The module's entry as the loader calls it; the exported DllEntryPoint does the work.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return DllEntryPoint(instance, reason, reserved);
}

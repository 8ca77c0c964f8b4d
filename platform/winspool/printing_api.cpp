// The printing API exports, A and W: each converts its text to UTF-8 at the edge and packs its
// answer in the caller's character set.
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>

#include "kernel32/machine.h"
#include "kernel32/text.h"
#include "winspool/spooler.h"

using namespace spooler;

namespace {

// Serves the spooler calls on printers, drivers and print jobs for A and W callers. Opening a
// printer puts a PrinterHandle into a process-wide set, and later calls find it there through
// Lookup. The handle holds a name and the state of its open document, not the printer's settings,
// which are read afresh when needed and packed as Records. A document runs from StartDocPrinter
// through WritePrinter to EndDocPrinter, which queues it, or to AbortPrinter, which drops it.
// Closing a handle ends its open document first.
struct PrinterHandle {
  // The name as FindPrinterName returned it, which may differ from what the caller typed. Records
  // and registry keys are looked up by it.
  std::string name;
  DWORD access = PRINTER_ACCESS_USE;
  // Datatype for documents that name none themselves; while empty, the printer's own datatype is
  // used instead.
  std::string datatype;
  // Zero means that no document is open, so a job id of zero can never be a valid one.
  DWORD job = 0;  // the open document
  // Set between StartPagePrinter and EndPagePrinter, so that an end without a start adds no page
  // to the job.
  bool page = false;
};

// Open printer handles of this process; guarded by handlesLock.
std::mutex handlesLock;
// The set is allocated once and never freed, so it stays usable while other static objects are
// destroyed at exit. Callers hold handlesLock for as long as they use the reference.
std::set<PrinterHandle*>& Handles() {
  static auto* handles = new std::set<PrinterHandle*>;
  return *handles;
}

// The handle value is only compared with the set's members and not dereferenced, so a stray or
// already closed handle gives ERROR_INVALID_HANDLE rather than a read of foreign memory. The lock
// covers the search, not the fields of the handle returned.
PrinterHandle* Lookup(HANDLE h) {
  std::lock_guard<std::mutex> g(handlesLock);
  auto* p = static_cast<PrinterHandle*>(h);
  if (!Handles().count(p)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return p;
}

template <class C>
bool LocalServer(const C* name) {
  if (!name || !name[0]) return true;
  SetLastError(ERROR_INVALID_NAME);
  return false;
}

// Told by size and not by type, so that WCHAR and char16_t both count as wide whichever of them a
// template is given.
template <class C>
constexpr bool kWide = sizeof(C) == 2;

// Copies a caller's device mode together with the private driver data behind it. The length comes
// from the structure itself: with dmSize 220 and dmDriverExtra 100, 320 bytes are taken. A null
// pointer gives an empty vector.
std::vector<BYTE> DevModeBytes(const void* dm, bool wide) {
  if (!dm) return {};
  WORD size, extra;
  const BYTE* p = static_cast<const BYTE*>(dm);
  // The device name before dmSize is 32 characters long, so the field lies at byte 68 in the wide
  // form and at byte 36 in the ANSI form.
  size_t sizeOffset = wide ? offsetof(DEVMODEW, dmSize) : offsetof(DEVMODEA, dmSize);
  std::memcpy(&size, p + sizeOffset, 2);
  // dmDriverExtra is the WORD directly after dmSize in both forms, hence the fixed step of 2.
  std::memcpy(&extra, p + sizeOffset + 2, 2);
  return std::vector<BYTE>(p, p + size + extra);
}

// Device modes are kept in their wide form; an A caller gets the ANSI shape.
std::vector<BYTE> DevModeFor(const std::vector<BYTE>& stored, bool wide) {
  // A wide caller gets the stored bytes untouched, and an empty mode stays empty.
  if (stored.size() < sizeof(DEVMODEW) || wide) return stored;
  DEVMODEW w;
  std::memcpy(&w, stored.data(), sizeof w);
  // Zeroed at the start so that both names end in a zero byte: at most 31 of their 32 bytes are
  // written below.
  DEVMODEA a{};
  std::string dev = platform::Utf8ToAnsi(platform::Utf16ToUtf8(std::u16string_view(w.dmDeviceName, std::char_traits<char16_t>::length(w.dmDeviceName) < 32 ? std::char_traits<char16_t>::length(w.dmDeviceName) : 32)));
  std::memcpy(a.dmDeviceName, dev.data(), std::min<size_t>(dev.size(), 31));
  // The fields between the two names have one layout in both forms.
  std::memcpy(reinterpret_cast<BYTE*>(&a) + offsetof(DEVMODEA, dmSpecVersion),
              reinterpret_cast<BYTE*>(&w) + offsetof(DEVMODEW, dmSpecVersion),
              offsetof(DEVMODEA, dmFormName) - offsetof(DEVMODEA, dmSpecVersion));
  std::string form = platform::Utf8ToAnsi(platform::Utf16ToUtf8(std::u16string_view(w.dmFormName, std::char_traits<char16_t>::length(w.dmFormName) < 32 ? std::char_traits<char16_t>::length(w.dmFormName) : 32)));
  std::memcpy(a.dmFormName, form.data(), std::min<size_t>(form.size(), 31));
  // From dmLogPixels to the end the two forms again agree field by field, so the rest goes over in
  // one block.
  std::memcpy(reinterpret_cast<BYTE*>(&a) + offsetof(DEVMODEA, dmLogPixels),
              reinterpret_cast<BYTE*>(&w) + offsetof(DEVMODEW, dmLogPixels), sizeof(DEVMODEA) - offsetof(DEVMODEA, dmLogPixels));
  // This must follow the block copies, because the first of them brought over the wide dmSize.
  // dmDriverExtra came with it and stays right, as the driver's data keeps its length.
  a.dmSize = sizeof(DEVMODEA);
  std::vector<BYTE> out(reinterpret_cast<BYTE*>(&a), reinterpret_cast<BYTE*>(&a) + sizeof a);
  // The driver's private data starts at the wide dmSize in the stored bytes and is appended
  // unchanged behind the smaller ANSI structure.
  out.insert(out.end(), stored.begin() + w.dmSize, stored.end());
  return out;
}

// The reverse of DevModeFor, used whenever a caller supplies a device mode. A wide one is stored
// as it came; an ANSI one has its two names widened and its numeric fields moved in blocks.
std::vector<BYTE> DevModeToStore(const void* dm, bool wide) {
  std::vector<BYTE> bytes = DevModeBytes(dm, wide);
  if (wide || bytes.size() < sizeof(DEVMODEA)) return bytes;
  DEVMODEA a;
  std::memcpy(&a, bytes.data(), sizeof a);
  DEVMODEW w{};
  // The ANSI name may fill all 32 bytes without a terminator, so strnlen bounds the read.
  std::u16string dev = platform::Utf8ToUtf16(platform::AnsiToUtf8(std::string(reinterpret_cast<const char*>(a.dmDeviceName), strnlen(reinterpret_cast<const char*>(a.dmDeviceName), 32))));
  // The limit counts characters and the copy counts bytes: 31 characters make 62 bytes, and the
  // zeroed last one ends the name.
  std::memcpy(w.dmDeviceName, dev.data(), std::min<size_t>(dev.size(), 31) * 2);
  std::memcpy(reinterpret_cast<BYTE*>(&w) + offsetof(DEVMODEW, dmSpecVersion),
              reinterpret_cast<BYTE*>(&a) + offsetof(DEVMODEA, dmSpecVersion),
              offsetof(DEVMODEA, dmFormName) - offsetof(DEVMODEA, dmSpecVersion));
  std::u16string form = platform::Utf8ToUtf16(platform::AnsiToUtf8(std::string(reinterpret_cast<const char*>(a.dmFormName), strnlen(reinterpret_cast<const char*>(a.dmFormName), 32))));
  std::memcpy(w.dmFormName, form.data(), std::min<size_t>(form.size(), 31) * 2);
  std::memcpy(reinterpret_cast<BYTE*>(&w) + offsetof(DEVMODEW, dmLogPixels),
              reinterpret_cast<BYTE*>(&a) + offsetof(DEVMODEA, dmLogPixels), sizeof(DEVMODEA) - offsetof(DEVMODEA, dmLogPixels));
  // Replaces the ANSI size that the block copy above put here. DevModeFor later relies on this
  // value to find where the driver's data begins.
  w.dmSize = sizeof(DEVMODEW);
  std::vector<BYTE> out(reinterpret_cast<BYTE*>(&w), reinterpret_cast<BYTE*>(&w) + sizeof w);
  // Here the cut is at the ANSI dmSize, since bytes still has the caller's layout.
  out.insert(out.end(), bytes.begin() + a.dmSize, bytes.end());
  return out;
}

DWORD JobCount(const std::string& printer) { return static_cast<DWORD>(Jobs(printer).size()); }

template <class C>
bool PrinterRecordAt(const PrinterRecord& p, DWORD level, Record* out) {
  using P2 = std::conditional_t<kWide<C>, PRINTER_INFO_2W, PRINTER_INFO_2A>;
  using P1 = std::conditional_t<kWide<C>, PRINTER_INFO_1W, PRINTER_INFO_1A>;
  using P4 = std::conditional_t<kWide<C>, PRINTER_INFO_4W, PRINTER_INFO_4A>;
  using P5 = std::conditional_t<kWide<C>, PRINTER_INFO_5W, PRINTER_INFO_5A>;
  using P9 = std::conditional_t<kWide<C>, PRINTER_INFO_9W, PRINTER_INFO_9A>;
  // Each case fills a Record of its own and moves it to out only when complete. A level without a
  // case returns false with out untouched, and the caller decides which error that means.
  switch (level) {
    case 1: {
      Record r(sizeof(P1));
      r.Set<DWORD>(offsetof(P1, Flags), PRINTER_ENUM_ICON8);
      // Level 1 describes a printer as name, driver and location joined by commas, which is one
      // reason why AddPrinterT refuses a comma in a name.
      r.Text(offsetof(P1, pDescription), p.name + "," + p.driver + "," + p.location);
      r.Text(offsetof(P1, pName), p.name);
      r.Text(offsetof(P1, pComment), p.comment);
      *out = std::move(r);
      return true;
    }
    case 2: {
      Record r(sizeof(P2));
      // No server name is given, since these printers belong to this machine.
      r.OptionalText(offsetof(P2, pServerName), std::nullopt);
      r.Text(offsetof(P2, pPrinterName), p.name);
      r.Text(offsetof(P2, pShareName), p.shareName);
      r.Text(offsetof(P2, pPortName), p.port);
      r.Text(offsetof(P2, pDriverName), p.driver);
      r.Text(offsetof(P2, pComment), p.comment);
      r.Text(offsetof(P2, pLocation), p.location);
      r.Bytes(offsetof(P2, pDevMode), DevModeFor(p.devMode, kWide<C>));
      r.Text(offsetof(P2, pSepFile), p.sepFile);
      r.Text(offsetof(P2, pPrintProcessor), p.printProcessor);
      r.Text(offsetof(P2, pDatatype), p.datatype);
      r.Text(offsetof(P2, pParameters), p.parameters);
      r.Set<DWORD>(offsetof(P2, Attributes), p.attributes);
      r.Set<DWORD>(offsetof(P2, Priority), p.priority);
      r.Set<DWORD>(offsetof(P2, DefaultPriority), p.defaultPriority);
      r.Set<DWORD>(offsetof(P2, StartTime), p.startTime);
      r.Set<DWORD>(offsetof(P2, UntilTime), p.untilTime);
      r.Set<DWORD>(offsetof(P2, Status), p.status);
      // The count is taken from the job list at this moment rather than kept in the printer's
      // record.
      r.Set<DWORD>(offsetof(P2, cJobs), JobCount(p.name));
      *out = std::move(r);
      return true;
    }
    case 4: {
      Record r(sizeof(P4));
      r.Text(offsetof(P4, pPrinterName), p.name);
      r.OptionalText(offsetof(P4, pServerName), std::nullopt);
      r.Set<DWORD>(offsetof(P4, Attributes), p.attributes);
      *out = std::move(r);
      return true;
    }
    case 5: {
      Record r(sizeof(P5));
      r.Text(offsetof(P5, pPrinterName), p.name);
      r.Text(offsetof(P5, pPortName), p.port);
      r.Set<DWORD>(offsetof(P5, Attributes), p.attributes);
      // The record holds seconds and the structure milliseconds: a stored 15 is reported as 15000.
      // SetPrinterT divides by the same 1000.
      r.Set<DWORD>(offsetof(P5, DeviceNotSelectedTimeout), p.dnsTimeout * 1000);
      r.Set<DWORD>(offsetof(P5, TransmissionRetryTimeout), p.txTimeout * 1000);
      *out = std::move(r);
      return true;
    }
    case 9: {
      Record r(sizeof(P9));
      r.Bytes(offsetof(P9, pDevMode), DevModeFor(p.devMode, kWide<C>));
      *out = std::move(r);
      return true;
    }
  }
  return false;
}

// The handle out-parameter is cleared before anything else can fail, so a caller never keeps an
// old value after an error. The handle enters the set last, once its name and defaults are filled
// in.
template <class C>
BOOL OpenPrinterT(C* pPrinterName, LPHANDLE phPrinter, const void* defaults) {
  if (!phPrinter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phPrinter = nullptr;
  auto name = From(pPrinterName);
  // A name without a value is not searched for and ends in the same error as an unknown printer.
  std::optional<std::string> exact = name ? FindPrinterName(*name) : std::nullopt;
  if (!exact) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  auto* h = new (std::nothrow) PrinterHandle;
  if (!h) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  h->name = *exact;
  if (defaults) {
    using D = std::conditional_t<kWide<C>, PRINTER_DEFAULTSW, PRINTER_DEFAULTSA>;
    // Passed as an untyped pointer because the structure depends on the character set; it is typed
    // here to match C.
    const D* d = static_cast<const D*>(defaults);
    // A DesiredAccess of zero keeps the PRINTER_ACCESS_USE the handle starts with.
    if (d->DesiredAccess) h->access = d->DesiredAccess;
    if (auto dt = From(d->pDatatype)) h->datatype = *dt;
  }
  // Held from the insertion to the end of the function, so another thread sees the set either
  // before or after the new handle, never halfway.
  std::lock_guard<std::mutex> g(handlesLock);
  Handles().insert(h);
  *phPrinter = h;
  return TRUE;
}

// Reads the record anew, so changes made through another handle show up at once. A printer deleted
// while the handle was open gives ERROR_INVALID_PRINTER_NAME.
template <class C>
BOOL GetPrinterT(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return FALSE;
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto p = ReadPrinter(h->name);
  if (!p) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  // Size 0 is a placeholder; PrinterRecordAt replaces the whole Record when it accepts the level.
  Record r(0);
  if (!PrinterRecordAt<C>(*p, Level, &r)) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  return PackRecords({r}, kWide<C>, pPrinter, cbBuf, pcbNeeded, nullptr);
}

bool PortKnown(const std::string& port) { return FindPort(port).has_value(); }

// Changes are gathered in the copy p and reach the registry only in WritePrinterRecord near the
// end, so a bad driver, port or level leaves the stored printer as it was. A purge is the
// exception, as its jobs are dealt with on the spot.
template <class C>
BOOL SetPrinterT(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return FALSE;
  auto p = ReadPrinter(h->name);
  if (!p) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  // Kept from before the edits, to tell later whether the port has really changed.
  std::string oldPort = p->port;
  // A command may come together with a level. It is applied first, and the fields of the structure
  // follow.
  if (Level == 0 || Command) {
    switch (Command) {
      case 0:
        if (Level == 0) {
          SetLastError(ERROR_INVALID_PRINTER_COMMAND);
          return FALSE;
        }
        break;
      case PRINTER_CONTROL_PAUSE: p->status |= PRINTER_STATUS_PAUSED; break;
      case PRINTER_CONTROL_RESUME: p->status &= ~PRINTER_STATUS_PAUSED; break;
      case PRINTER_CONTROL_PURGE:
        // As a cancel of each job: one that no live process is sending goes at once.
        for (JobRecord& j : Jobs(p->name)) {
          bool removeNow = false;
          // The callback only marks the job and decides. The removal waits until UpdateJob has
          // returned, so the job is not removed in the middle of its own update.
          UpdateJob(j.id, [&](JobRecord& r) {
            r.status |= JOB_STATUS_DELETING;
            removeNow = r.state == "error" || r.state == "failed" || !ProcessAlive(r.ownerPid);
          });
          if (removeNow) RemoveJob(j.id);
        }
        break;
      case PRINTER_CONTROL_SET_STATUS:
        if (!pPrinter) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return FALSE;
        }
        std::memcpy(&p->status, pPrinter, sizeof(DWORD));
        break;
      default:
        SetLastError(ERROR_INVALID_PRINTER_COMMAND);
        return FALSE;
    }
  }
  if (Level != 0) {
    if (!pPrinter) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    using P2 = std::conditional_t<kWide<C>, PRINTER_INFO_2W, PRINTER_INFO_2A>;
    using P4 = std::conditional_t<kWide<C>, PRINTER_INFO_4W, PRINTER_INFO_4A>;
    using P5 = std::conditional_t<kWide<C>, PRINTER_INFO_5W, PRINTER_INFO_5A>;
    using P9 = std::conditional_t<kWide<C>, PRINTER_INFO_9W, PRINTER_INFO_9A>;
    if (Level == 2) {
      // A text field for which From gives no value keeps the current setting, whereas the numeric
      // fields below are always taken over, zero included.
      const P2* i = reinterpret_cast<const P2*>(pPrinter);
      if (auto v = From(i->pPortName)) p->port = *v;
      if (auto v = From(i->pDriverName)) {
        // The driver must be installed for this machine's environment before the printer may name
        // it.
        if (!ReadDriver(Environment(), *v)) {
          SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
          return FALSE;
        }
        p->driver = *v;
      }
      if (auto v = From(i->pComment)) p->comment = *v;
      if (auto v = From(i->pLocation)) p->location = *v;
      if (auto v = From(i->pShareName)) p->shareName = *v;
      if (auto v = From(i->pSepFile)) p->sepFile = *v;
      if (auto v = From(i->pDatatype)) p->datatype = *v;
      if (auto v = From(i->pParameters)) p->parameters = *v;
      if (i->pDevMode) p->devMode = DevModeToStore(i->pDevMode, kWide<C>);
      p->attributes = i->Attributes;
      p->priority = i->Priority;
      p->defaultPriority = i->DefaultPriority;
      p->startTime = i->StartTime;
      p->untilTime = i->UntilTime;
    } else if (Level == 4) {
      p->attributes = reinterpret_cast<const P4*>(pPrinter)->Attributes;
    } else if (Level == 5) {
      const P5* i = reinterpret_cast<const P5*>(pPrinter);
      if (auto v = From(i->pPortName)) p->port = *v;
      p->attributes = i->Attributes;
      // Whole seconds are kept: 45500 milliseconds become 45 and read back as 45000, and anything
      // under 1000 becomes 0.
      p->dnsTimeout = i->DeviceNotSelectedTimeout / 1000;
      p->txTimeout = i->TransmissionRetryTimeout / 1000;
    } else if (Level == 9) {
      const P9* i = reinterpret_cast<const P9*>(pPrinter);
      if (i->pDevMode) p->devMode = DevModeToStore(i->pDevMode, kWide<C>);
    } else {
      SetLastError(ERROR_INVALID_LEVEL);
      return FALSE;
    }
    // Only a new port is checked. A printer whose present port has disappeared can thus still have
    // its other settings changed.
    if (!SameName(p->port, oldPort) && !PortKnown(p->port)) {
      SetLastError(ERROR_UNKNOWN_PORT);
      return FALSE;
    }
  }
  if (!WritePrinterRecord(*p)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Done after the write has succeeded, so a failed change leaves the ports open as they were.
  if (!SameName(p->port, oldPort)) ClosePrinterPorts(p->name);
  return TRUE;
}

// Lists every local printer whatever mix of the accepted flags is given. A name that LocalServer
// refuses, or no accepted flag at all, yields success with an empty list.
template <class C>
BOOL EnumPrintersT(DWORD Flags, C* Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                   LPDWORD pcReturned) {
  if (!StartEnum(Level, {1, 2, 4, 5}, pcbNeeded, pcReturned)) return FALSE;
  if (!(Flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_DEFAULT | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_NAME)) ||
      ((Flags & PRINTER_ENUM_NAME) && !LocalServer(Name))) {
    // Nothing of the network is known to this machine: an empty list.
    *pcbNeeded = 0;
    return TRUE;
  }
  std::vector<Record> records;
  for (const std::string& n : PrinterNames()) {
    // A printer that vanishes between the listing of names and this read is left out, and the call
    // goes on.
    auto p = ReadPrinter(n);
    Record r(0);
    if (p && PrinterRecordAt<C>(*p, Level, &r)) records.push_back(std::move(r));
  }
  return PackRecords(records, kWide<C>, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
}

// Checks the name, the driver and the port in that order and writes nothing until all three pass.
// On success the new printer is opened and its handle returned, so the caller has to close it.
template <class C>
HANDLE AddPrinterT(C* pName, DWORD Level, LPBYTE pPrinter) {
  if (!LocalServer(pName)) return nullptr;
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return nullptr;
  }
  using P2 = std::conditional_t<kWide<C>, PRINTER_INFO_2W, PRINTER_INFO_2A>;
  const P2* i = reinterpret_cast<const P2*>(pPrinter);
  auto name = i ? From(i->pPrinterName) : std::nullopt;
  // A null structure ends up here too, as it yields no name; past this test i is known to be
  // non-null. A name such as "Front,Desk" is refused for its comma.
  if (!name || name->empty() || name->find_first_of("\\,!") != std::string::npos) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return nullptr;
  }
  if (FindPrinterName(*name)) {
    SetLastError(ERROR_PRINTER_ALREADY_EXISTS);
    return nullptr;
  }
  PrinterRecord p;
  p.name = *name;
  p.port = From(i->pPortName).value_or("");
  p.driver = From(i->pDriverName).value_or("");
  if (!ReadDriver(Environment(), p.driver)) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return nullptr;
  }
  if (!PortKnown(p.port)) {
    SetLastError(ERROR_UNKNOWN_PORT);
    return nullptr;
  }
  p.comment = From(i->pComment).value_or("");
  p.location = From(i->pLocation).value_or("");
  p.shareName = From(i->pShareName).value_or("");
  p.sepFile = From(i->pSepFile).value_or("");
  // An empty print processor or datatype leaves the default that PrinterRecord starts with.
  if (auto v = From(i->pPrintProcessor); v && !v->empty()) p.printProcessor = *v;
  if (auto v = From(i->pDatatype); v && !v->empty()) p.datatype = *v;
  p.parameters = From(i->pParameters).value_or("");
  p.attributes = i->Attributes | PRINTER_ATTRIBUTE_LOCAL;
  // Priority 0 is raised to 1 for a new printer.
  p.priority = i->Priority ? i->Priority : 1;
  p.defaultPriority = i->DefaultPriority;
  p.startTime = i->StartTime;
  p.untilTime = i->UntilTime;
  if (i->pDevMode) p.devMode = DevModeToStore(i->pDevMode, kWide<C>);
  if (!WritePrinterRecord(p)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HANDLE h = nullptr;
  std::string n = p.name;
  // Opening goes through the export of the caller's own character set, so the name is converted
  // back first. If it fails, h is still null and null is returned, although the printer exists by
  // then.
  if (kWide<C>) {
    std::u16string w = platform::Utf8ToUtf16(n);
    OpenPrinterW(reinterpret_cast<LPWSTR>(w.data()), &h, nullptr);
  } else {
    std::string a = platform::Utf8ToAnsi(n);
    OpenPrinterA(a.data(), &h, nullptr);
  }
  return h;
}

// Cuts after the last slash of either kind: "C:\drv\a.dll" gives "a.dll", a bare name comes back
// whole, and an empty path stays empty.
std::string FileNameOnly(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Puts the driver's files in place first and writes its registry values afterwards, so a missing
// file stops the call before the driver is registered.
template <class C>
BOOL AddPrinterDriverT(C* pName, DWORD Level, LPBYTE pDriverInfo) {
  if (!LocalServer(pName)) return FALSE;
  if ((Level != 2 && Level != 3) || !pDriverInfo) {
    SetLastError(Level != 2 && Level != 3 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  using D3 = std::conditional_t<kWide<C>, DRIVER_INFO_3W, DRIVER_INFO_3A>;
  // Fields after pConfigFile may be read only at level 3; a level 2 caller's structure ends there.
  const D3* d = reinterpret_cast<const D3*>(pDriverInfo);  // level 2 is level 3's start
  auto name = From(d->pName);
  auto driver = From(d->pDriverPath);
  if (!name || name->empty() || !driver || driver->empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string env = From(d->pEnvironment).value_or("");
  // An empty environment is filled in before the comparison, since the directories and the
  // registry key are built from it.
  if (env.empty()) env = Environment();
  if (!SameName(env, Environment())) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  // The number names both the version folder and the Version- part of the registry key, so the two
  // must come from this one value.
  DWORD version = env == "Windows 4.0" ? 0 : 3;
  std::string from = DriverDirectory(env), to = DriverVersionDirectory(env, version);
  {
    std::u16string w = platform::Utf8ToUtf16(to);
    // The result is ignored, because the folder usually exists already. If it could not be made,
    // the copies into it fail and report the error.
    CreateDirectoryW(reinterpret_cast<LPCWSTR>(w.c_str()), nullptr);
  }
  // Each file goes into the version folder; a bare name is looked for in the driver folder.
  auto place = [&](const std::string& file) -> bool {
    if (file.empty()) return true;
    // For instance "a.dll" is taken from the driver folder, while "C:\drv\a.dll" is used as given;
    // both end up as a.dll in the version folder.
    std::string source = file.find('\\') == std::string::npos ? from + "\\" + file : file;
    std::string target = to + "\\" + FileNameOnly(file);
    // A file named by its final place needs no copy, and copying it onto itself would fail.
    if (SameName(source, target)) return true;
    std::u16string ws = platform::Utf8ToUtf16(source), wt = platform::Utf8ToUtf16(target);
    // FALSE lets the copy replace a file of the same name.
    if (CopyFileW(reinterpret_cast<LPCWSTR>(ws.c_str()), reinterpret_cast<LPCWSTR>(wt.c_str()), FALSE)) return true;
    // Already in place from an earlier install is fine.
    return GetFileAttributesW(reinterpret_cast<LPCWSTR>(wt.c_str())) != INVALID_FILE_ATTRIBUTES;
  };
  std::string data = From(d->pDataFile).value_or(""), config = From(d->pConfigFile).value_or("");
  std::string help, deps, monitor, datatype;
  if (Level == 3) {
    help = From(d->pHelpFile).value_or("");
    if (d->pDependentFiles)
      for (const C* s = d->pDependentFiles; *s; s += std::char_traits<C>::length(s) + 1) {
        std::string f = From(s).value_or("");
        if (!place(f)) {
          SetLastError(ERROR_FILE_NOT_FOUND);
          return FALSE;
        }
        // A separator goes only between names. The terminators at the end of the list are added
        // when it is written.
        if (!deps.empty()) deps.push_back('\0');
        deps += FileNameOnly(f);
      }
    monitor = From(d->pMonitorName).value_or("");
    datatype = From(d->pDefaultDataType).value_or("");
  }
  // Optional files left empty pass at once, because place accepts an empty name.
  for (const std::string* f : {&*driver, &data, &config, &help})
    if (!place(*f)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
  std::string key = std::string(kPrintKey) + "\\Environments\\" + env + "\\Drivers\\Version-" + std::to_string(version) +
                    "\\" + *name;
  // The writes stop at the first failure, and values written before it remain in the key.
  bool ok = RegPutString(key, "Driver", FileNameOnly(*driver)) && RegPutString(key, "Data File", FileNameOnly(data)) &&
            RegPutString(key, "Configuration File", FileNameOnly(config)) &&
            RegPutString(key, "Help File", FileNameOnly(help)) && RegPutString(key, "Monitor", monitor) &&
            RegPutString(key, "Datatype", datatype) && RegPutDword(key, "Version", version);
  if (ok) {
    std::u16string w = platform::Utf8ToUtf16(deps);
    // One zero ends the last name and the second ends the list, as REG_MULTI_SZ requires. An empty
    // list is stored as the two zeros alone.
    w.push_back(u'\0');
    w.push_back(u'\0');
    // The size is in bytes, two for each UTF-16 unit, terminators included.
    ok = RegPut(key, "Dependent Files", REG_MULTI_SZ, w.data(), static_cast<DWORD>(w.size() * 2));
  }
  if (!ok) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

template <class C>
bool DriverRecordAt(const DriverRecord& d, DWORD level, Record* out) {
  using D1 = std::conditional_t<kWide<C>, DRIVER_INFO_1W, DRIVER_INFO_1A>;
  using D3 = std::conditional_t<kWide<C>, DRIVER_INFO_3W, DRIVER_INFO_3A>;
  using D2 = std::conditional_t<kWide<C>, DRIVER_INFO_2W, DRIVER_INFO_2A>;
  if (level == 1) {
    Record r(sizeof(D1));
    r.Text(offsetof(D1, pName), d.name);
    *out = std::move(r);
    return true;
  }
  if (level != 2 && level != 3) return false;
  // Level 2 has the same fields as the start of level 3, so the D3 offsets below serve both; only
  // the size differs. The fields past pConfigFile therefore have to stay inside the level 3
  // branch.
  Record r(level == 2 ? sizeof(D2) : sizeof(D3));
  r.Set<DWORD>(offsetof(D3, cVersion), d.version);
  r.Text(offsetof(D3, pName), d.name);
  r.Text(offsetof(D3, pEnvironment), d.environment);
  r.Text(offsetof(D3, pDriverPath), d.driverPath);
  r.Text(offsetof(D3, pDataFile), d.dataFile);
  r.Text(offsetof(D3, pConfigFile), d.configFile);
  if (level == 3) {
    r.Text(offsetof(D3, pHelpFile), d.helpFile);
    r.Multi(offsetof(D3, pDependentFiles), d.dependentFiles);
    r.OptionalText(offsetof(D3, pMonitorName),
                   d.monitorName.empty() ? std::nullopt : std::optional<std::string>(d.monitorName));
    r.OptionalText(offsetof(D3, pDefaultDataType),
                   d.defaultDataType.empty() ? std::nullopt : std::optional<std::string>(d.defaultDataType));
  }
  *out = std::move(r);
  return true;
}

// Finds the driver through the printer's record, for the asked environment or this machine's when
// none is given. A printer that can no longer be read is reported as an unknown driver as well.
template <class C>
BOOL GetPrinterDriverT(HANDLE hPrinter, C* pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                       LPDWORD pcbNeeded) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return FALSE;
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string env = From(pEnvironment).value_or(Environment());
  auto p = ReadPrinter(h->name);
  auto d = p ? ReadDriver(env, p->driver) : std::nullopt;
  if (!d) {
    SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return FALSE;
  }
  Record r(0);
  if (!DriverRecordAt<C>(*d, Level, &r)) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  return PackRecords({r}, kWide<C>, pDriverInfo, cbBuf, pcbNeeded, nullptr);
}

template <class C>
BOOL GetPrinterDriverDirectoryT(C* pName, C* pEnvironment, DWORD Level, LPBYTE pDriverDirectory, DWORD cbBuf,
                                LPDWORD pcbNeeded) {
  if (!LocalServer(pName)) return FALSE;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string env = From(pEnvironment).value_or(Environment());
  // Another environment than this machine's is accepted only if the registry has a key for it.
  if (!SameName(env, Environment()) &&
      !RegKeyExists(std::string(kPrintKey) + "\\Environments\\" + env)) {
    SetLastError(ERROR_INVALID_ENVIRONMENT);
    return FALSE;
  }
  std::string dir = DriverDirectory(env);
  // Counts bytes with the terminator: a path of 10 plain letters needs 22 bytes wide and 11 in
  // ANSI. It is stored for the caller before the buffer is checked, so a first call with no buffer
  // learns the size.
  size_t size = kWide<C> ? (platform::Utf8ToUtf16(dir).size() + 1) * 2 : platform::Utf8ToAnsi(dir).size() + 1;
  *pcbNeeded = static_cast<DWORD>(size);
  if (!pDriverDirectory || cbBuf < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if constexpr (kWide<C>) {
    std::u16string w = platform::Utf8ToUtf16(dir);
    // size includes the terminator and c_str supplies it, so the text arrives already ended.
    std::memcpy(pDriverDirectory, w.c_str(), size);
  } else {
    std::string a = platform::Utf8ToAnsi(dir);
    std::memcpy(pDriverDirectory, a.c_str(), size);
  }
  return TRUE;
}

template <class C>
BOOL EnumPrinterDriversT(C* pName, C* pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf, LPDWORD pcbNeeded,
                         LPDWORD pcReturned) {
  if (!LocalServer(pName)) return FALSE;
  if (!StartEnum(Level, {}, pcbNeeded, pcReturned)) return FALSE;
  std::string env = From(pEnvironment).value_or(Environment());
  std::vector<Record> records;
  for (const DriverRecord& d : Drivers(env)) {
    Record r(0);
    // The level is judged record by record, and one refusal fails the whole call rather than
    // giving a partial list.
    if (!DriverRecordAt<C>(d, Level, &r)) {
      SetLastError(ERROR_INVALID_LEVEL);
      return FALSE;
    }
    records.push_back(std::move(r));
  }
  return PackRecords(records, kWide<C>, pDriverInfo, cbBuf, pcbNeeded, pcReturned);
}

// A value the printer's data does not hold is asked of its port (through its language monitor
// when the driver names one), as Windows asks GetPrinterDataFromPort with control id 0.
DWORD DataFromPort(const std::string& printer, const std::string& name, LPDWORD pType, LPBYTE pData, DWORD nSize,
                   LPDWORD pcbNeeded) {
  auto p = ReadPrinter(printer);
  if (!p || name.empty()) return ERROR_FILE_NOT_FOUND;
  std::string language;
  // Without a readable driver the language monitor stays empty and the port is still tried.
  if (auto d = ReadDriver(Environment(), p->driver)) language = d->monitorName;
  DWORD error = 0;
  std::unique_ptr<PortSession> session = PortSession::Open(p->port, p->name, language, &error);
  // Nothing to ask means that the value does not exist, so the cause of the failed open is not
  // passed on.
  if (!session) return ERROR_FILE_NOT_FOUND;
  // Gives the monitor a valid address when the caller passed no buffer; the size handed over with
  // it is then 0.
  BYTE scratch[1];
  DWORD returned = 0;
  // Cleared so that an error left from earlier work cannot be mistaken for the monitor's answer
  // below.
  SetLastError(ERROR_SUCCESS);
  BOOL ok = session->GetDataFromPort(0, name, pData ? pData : scratch, pData ? nSize : 0, &returned);
  if (!ok) {
    DWORD e = GetLastError();
    // A short buffer is believed only if the monitor also asks for more than the caller has. With
    // nSize 4 and 12 returned, the caller gets ERROR_MORE_DATA and 12; other failures count as a
    // missing value.
    if ((e == ERROR_INSUFFICIENT_BUFFER || e == ERROR_MORE_DATA) && returned > nSize) {
      *pcbNeeded = returned;
      return ERROR_MORE_DATA;
    }
    return ERROR_FILE_NOT_FOUND;
  }
  if (returned > nSize) returned = nSize;  // a monitor's count is never trusted past the buffer
  *pcbNeeded = returned;
  // The port gives raw bytes without a type, so they are reported as binary.
  if (pType) *pType = REG_BINARY;
  return ERROR_SUCCESS;
}

// Returns an error code instead of a BOOL and leaves the last error out of it. The registry is
// asked first, and the port only when there is no stored value.
template <class C>
DWORD GetPrinterDataT(HANDLE hPrinter, C* pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!pcbNeeded) return ERROR_INVALID_PARAMETER;
  auto name = From(pValueName).value_or("");
  DWORD type = 0;
  auto data = RegBinary(PrinterKey(h->name) + "\\PrinterDriverData", name, &type);
  if (!data) return DataFromPort(h->name, name, pType, pData, nSize, pcbNeeded);
  // Text is stored as UTF-16, so an A caller gets it converted. This comes before the size is
  // reported: "Hi" with its terminator is 6 bytes in the registry but 3 for this caller.
  if (!kWide<C> && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
    // Halving rounds down, so an odd last byte is dropped: 7 bytes give 3 units.
    std::u16string w(data->size() / 2, u'\0');
    std::memcpy(w.data(), data->data(), w.size() * 2);
    std::string a = platform::Utf8ToAnsi(platform::Utf16ToUtf8(w));
    data->assign(a.begin(), a.end());
  }
  *pcbNeeded = static_cast<DWORD>(data->size());
  if (pType) *pType = type;
  // Type and size are already set here, so a caller can ask with no buffer and then repeat the
  // call. An empty value needs no buffer and succeeds.
  if (nSize < data->size() || (!pData && !data->empty())) return ERROR_MORE_DATA;
  if (!data->empty()) std::memcpy(pData, data->data(), data->size());
  return ERROR_SUCCESS;
}

// The counterpart of GetPrinterDataT: text from an A caller is widened before it is stored, so
// both character sets read the same value back. Other types are kept byte for byte.
template <class C>
DWORD SetPrinterDataT(HANDLE hPrinter, C* pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!pData && cbData) return ERROR_INVALID_PARAMETER;
  auto name = From(pValueName).value_or("");
  std::vector<BYTE> data(pData, pData + cbData);
  if (!kWide<C> && (Type == REG_SZ || Type == REG_EXPAND_SZ || Type == REG_MULTI_SZ)) {
    // The view is bounded by cbData, so terminators inside the data, as in a string list, are
    // converted along with the text.
    std::u16string w = platform::Utf8ToUtf16(platform::AnsiToUtf8(std::string_view(reinterpret_cast<char*>(pData), cbData)));
    data.assign(reinterpret_cast<BYTE*>(w.data()), reinterpret_cast<BYTE*>(w.data()) + w.size() * 2);
  }
  return RegPut(PrinterKey(h->name) + "\\PrinterDriverData", name, Type, data.data(), static_cast<DWORD>(data.size()))
             ? ERROR_SUCCESS
             : ERROR_ACCESS_DENIED;
}

std::string UserName() { return platform::Machine().userName; }

// Creates the job record and ties it to the handle. Returns the job id, or 0 on failure, which is
// why 0 can stand for no document in the handle.
template <class C>
DWORD StartDocPrinterT(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return 0;
  if ((Level != 1 && Level != 2) || !pDocInfo) {
    SetLastError(Level != 1 && Level != 2 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A handle carries one document at a time; it must be ended or aborted before the next is
  // started.
  if (h->job) {
    SetLastError(ERROR_INVALID_PRINTER_STATE);
    return 0;
  }
  auto p = ReadPrinter(h->name);
  if (!p) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return 0;
  }
  using D1 = std::conditional_t<kWide<C>, DOC_INFO_1W, DOC_INFO_1A>;
  // Level 2 begins with the level 1 fields, and only those are read.
  const D1* d = reinterpret_cast<const D1*>(pDocInfo);
  JobRecord job;
  job.printer = p->name;
  job.document = From(d->pDocName).value_or("");
  job.outputFile = From(d->pOutputFile).value_or("");
  // The document's own datatype comes first, then the one given when the printer was opened, then
  // the printer's.
  job.datatype = From(d->pDatatype).value_or(h->datatype.empty() ? p->datatype : h->datatype);
  job.user = UserName();
  job.machine = "\\\\" + platform::Machine().computerName;
  // Stays set until EndDocPrinter clears it and marks the data complete.
  job.status = JOB_STATUS_SPOOLING;
  // Lets a later cancel tell whether the process behind the job still lives. If it does not, the
  // job is removed at once instead of being left to its writer.
  job.ownerPid = static_cast<DWORD>(::getpid());
  GetSystemTime(&job.submitted);
  DWORD id = NewJob(&job);
  if (!id) {
    SetLastError(ERROR_CANTWRITE);
    return 0;
  }
  h->job = id;
  return id;
}

}  // namespace

// ---- Exports -----------------------------------------------------------------------------------

BOOL WINAPI OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) {
  return OpenPrinterT(pPrinterName, phPrinter, pDefault);
}
BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
  return OpenPrinterT(pPrinterName, phPrinter, pDefault);
}

// Ends an open document, takes the handle out of the set and then frees it. The last handle to
// close also waits for this process's jobs, so the call can take a while.
BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return FALSE;
  // This has to come before the erase, because EndDocPrinter looks the handle up again.
  if (h->job) EndDocPrinter(hPrinter);
  bool last = false;
  {
    std::lock_guard<std::mutex> g(handlesLock);
    // Erased before it is deleted, so that Lookup cannot find a freed handle.
    Handles().erase(h);
    last = Handles().empty();
  }
  delete h;
  // Called after the lock is released; waiting with it held would stop other threads from opening
  // or using printers.
  if (last) WaitForOwnJobs();
  return TRUE;
}

BOOL WINAPI GetPrinterA(HANDLE h, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed) {
  // The character type is written out because no text parameter is there to deduce it from.
  // EnumPrintersA and others with a text argument can leave it off.
  return GetPrinterT<char>(h, Level, p, cb, needed);
}
BOOL WINAPI GetPrinterW(HANDLE h, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed) {
  return GetPrinterT<char16_t>(h, Level, p, cb, needed);
}
BOOL WINAPI SetPrinterA(HANDLE h, DWORD Level, LPBYTE p, DWORD Command) { return SetPrinterT<char>(h, Level, p, Command); }
BOOL WINAPI SetPrinterW(HANDLE h, DWORD Level, LPBYTE p, DWORD Command) {
  return SetPrinterT<char16_t>(h, Level, p, Command);
}
BOOL WINAPI EnumPrintersA(DWORD Flags, LPSTR Name, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed, LPDWORD returned) {
  return EnumPrintersT(Flags, Name, Level, p, cb, needed, returned);
}
BOOL WINAPI EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed,
                          LPDWORD returned) {
  return EnumPrintersT(Flags, Name, Level, p, cb, needed, returned);
}
HANDLE WINAPI AddPrinterA(LPSTR pName, DWORD Level, LPBYTE p) { return AddPrinterT(pName, Level, p); }
HANDLE WINAPI AddPrinterW(LPWSTR pName, DWORD Level, LPBYTE p) { return AddPrinterT(pName, Level, p); }

// A printer with jobs is only marked as pending deletion and keeps its record; without jobs its
// registry key goes at once. The handle itself stays open either way and still needs ClosePrinter.
BOOL WINAPI DeletePrinter(HANDLE hPrinter) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return FALSE;
  auto p = ReadPrinter(h->name);
  if (!p) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  ClosePrinterPorts(p->name);
  if (!Jobs(p->name).empty()) {
    p->status |= PRINTER_STATUS_PENDING_DELETION;
    return WritePrinterRecord(*p);
  }
  RegDeleteTree(PrinterKey(h->name));
  return TRUE;
}

BOOL WINAPI AddPrinterDriverA(LPSTR pName, DWORD Level, LPBYTE p) { return AddPrinterDriverT(pName, Level, p); }
BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE p) { return AddPrinterDriverT(pName, Level, p); }
BOOL WINAPI AddPrinterDriverExA(LPSTR pName, DWORD Level, LPBYTE p, DWORD) { return AddPrinterDriverT(pName, Level, p); }
BOOL WINAPI AddPrinterDriverExW(LPWSTR pName, DWORD Level, LPBYTE p, DWORD) { return AddPrinterDriverT(pName, Level, p); }
BOOL WINAPI GetPrinterDriverA(HANDLE h, LPSTR env, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed) {
  return GetPrinterDriverT(h, env, Level, p, cb, needed);
}
BOOL WINAPI GetPrinterDriverW(HANDLE h, LPWSTR env, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed) {
  return GetPrinterDriverT(h, env, Level, p, cb, needed);
}
BOOL WINAPI GetPrinterDriverDirectoryA(LPSTR pName, LPSTR env, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed) {
  return GetPrinterDriverDirectoryT(pName, env, Level, p, cb, needed);
}
BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR env, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed) {
  return GetPrinterDriverDirectoryT(pName, env, Level, p, cb, needed);
}
BOOL WINAPI EnumPrinterDriversA(LPSTR pName, LPSTR env, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed,
                                LPDWORD returned) {
  return EnumPrinterDriversT(pName, env, Level, p, cb, needed, returned);
}
BOOL WINAPI EnumPrinterDriversW(LPWSTR pName, LPWSTR env, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed,
                                LPDWORD returned) {
  return EnumPrinterDriversT(pName, env, Level, p, cb, needed, returned);
}
DWORD WINAPI GetPrinterDataA(HANDLE h, LPSTR name, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed) {
  return GetPrinterDataT(h, name, type, data, size, needed);
}
DWORD WINAPI GetPrinterDataW(HANDLE h, LPWSTR name, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed) {
  return GetPrinterDataT(h, name, type, data, size, needed);
}
DWORD WINAPI SetPrinterDataA(HANDLE h, LPSTR name, DWORD type, LPBYTE data, DWORD size) {
  return SetPrinterDataT(h, name, type, data, size);
}
DWORD WINAPI SetPrinterDataW(HANDLE h, LPWSTR name, DWORD type, LPBYTE data, DWORD size) {
  return SetPrinterDataT(h, name, type, data, size);
}

DWORD WINAPI StartDocPrinterA(HANDLE h, DWORD Level, LPBYTE p) { return StartDocPrinterT<char>(h, Level, p); }
DWORD WINAPI StartDocPrinterW(HANDLE h, DWORD Level, LPBYTE p) { return StartDocPrinterT<char16_t>(h, Level, p); }

// Nothing is written to the job here. A second start without an end leaves the flag set and so
// counts as one page.
BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return FALSE;
  if (!h->job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return FALSE;
  }
  h->page = true;
  return TRUE;
}

// Appends to the job's spool file and then raises the recorded size. The count is set to 0 early,
// so each later failure reports nothing written.
BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return FALSE;
  if (!pcWritten || (!pBuf && cbBuf)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pcWritten = 0;
  if (!h->job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return FALSE;
  }
  // Read again on every write, so that a cancel made through another handle or by another process
  // stops the writer at its next call.
  auto job = ReadJob(h->job);
  if (!job || (job->status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED))) {
    SetLastError(ERROR_PRINT_CANCELLED);
    return FALSE;
  }
  // The sum is made in 64 bits, where it cannot wrap. With 0xFFFFFF00 bytes spooled, a write of
  // 0x200 is refused, as the total would no longer fit the DWORD size in JOB_INFO_2.
  if (job->size + static_cast<uint64_t>(cbBuf) > 0xFFFFFFFFu) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  std::ofstream out(SpoolFile(h->job), std::ios::binary | std::ios::app);
  out.write(static_cast<const char*>(pBuf), cbBuf);
  // Forces the data out before the stream is tested; otherwise a full disk might show only when
  // the file closes, after success was reported.
  out.flush();
  if (!out) {
    SetLastError(ERROR_CANTWRITE);
    return FALSE;
  }
  // The size grows only after the data has been written, so it does not count bytes of a failed
  // write.
  UpdateJob(h->job, [&](JobRecord& j) { j.size += cbBuf; });
  *pcWritten = cbBuf;
  return TRUE;
}

BOOL WINAPI EndPagePrinter(HANDLE hPrinter) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return FALSE;
  if (!h->job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return FALSE;
  }
  // The page is counted at its end. With no page started the call still succeeds but leaves the
  // total alone.
  if (h->page) UpdateJob(h->job, [](JobRecord& j) { ++j.totalPages; });
  h->page = false;
  return TRUE;
}

// Detaches the document from the handle, marks it queued and passes it to QueueJob. A job
// cancelled during spooling is removed here instead, since the cancel left that to its writer.
BOOL WINAPI EndDocPrinter(HANDLE hPrinter) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return FALSE;
  if (!h->job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return FALSE;
  }
  DWORD id = h->job;
  h->job = 0;
  if (h->page) EndPagePrinter(hPrinter);
  std::optional<JobRecord> job;
  UpdateJob(id, [&](JobRecord& j) {
    j.status &= ~JOB_STATUS_SPOOLING;
    j.state = "queued";
    // Copied inside the update, so that the tests below see the status as stored. It stays empty
    // if there was no job to update.
    job = j;
  });
  if (!job) return TRUE;  // deleted meanwhile
  if (job->status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) {
    RemoveJob(id);
    return TRUE;
  }
  auto p = ReadPrinter(h->name);
  // The port is read now and not when the document began, so a port changed meanwhile is honoured.
  // A printer that is gone gives an empty port.
  QueueJob(*job, p ? p->port : std::string());
  return TRUE;
}

// Removes the job without queueing it. Clearing both fields leaves the handle ready for another
// StartDocPrinter.
BOOL WINAPI AbortPrinter(HANDLE hPrinter) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return FALSE;
  if (!h->job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return FALSE;
  }
  RemoveJob(h->job);
  h->job = 0;
  h->page = false;
  return TRUE;
}

namespace {

// Fills level 1 from the job alone; level 2 also reads the printer for its driver, print processor
// and device mode. The position is passed in because the job's record does not supply it.
template <class C>
bool JobRecordAt(const JobRecord& j, DWORD level, DWORD position, Record* out) {
  using J1 = std::conditional_t<kWide<C>, JOB_INFO_1W, JOB_INFO_1A>;
  using J2 = std::conditional_t<kWide<C>, JOB_INFO_2W, JOB_INFO_2A>;
  // An empty status text becomes no text at all, so that callers turn to the Status bits.
  std::optional<std::string> statusText;
  if (!j.statusText.empty()) statusText = j.statusText;
  if (level == 1) {
    Record r(sizeof(J1));
    r.Set<DWORD>(offsetof(J1, JobId), j.id);
    r.Text(offsetof(J1, pPrinterName), j.printer);
    r.Text(offsetof(J1, pMachineName), j.machine);
    r.Text(offsetof(J1, pUserName), j.user);
    r.Text(offsetof(J1, pDocument), j.document);
    r.Text(offsetof(J1, pDatatype), j.datatype);
    r.OptionalText(offsetof(J1, pStatus), statusText);
    r.Set<DWORD>(offsetof(J1, Status), j.status);
    r.Set<DWORD>(offsetof(J1, Priority), j.priority);
    r.Set<DWORD>(offsetof(J1, Position), position);
    r.Set<DWORD>(offsetof(J1, TotalPages), j.totalPages);
    r.Set<DWORD>(offsetof(J1, PagesPrinted), j.pagesPrinted);
    r.Set<SYSTEMTIME>(offsetof(J1, Submitted), j.submitted);
    *out = std::move(r);
    return true;
  }
  if (level != 2) return false;
  auto printer = ReadPrinter(j.printer);
  Record r(sizeof(J2));
  r.Set<DWORD>(offsetof(J2, JobId), j.id);
  r.Text(offsetof(J2, pPrinterName), j.printer);
  r.Text(offsetof(J2, pMachineName), j.machine);
  r.Text(offsetof(J2, pUserName), j.user);
  r.Text(offsetof(J2, pDocument), j.document);
  r.Text(offsetof(J2, pNotifyName), j.user);
  r.Text(offsetof(J2, pDatatype), j.datatype);
  // The job may outlive its printer's record; then a standard processor name, an empty driver and
  // an empty device mode stand in.
  r.Text(offsetof(J2, pPrintProcessor), printer ? printer->printProcessor : "WinPrint");
  r.Text(offsetof(J2, pParameters), "");
  r.Text(offsetof(J2, pDriverName), printer ? printer->driver : "");
  r.Bytes(offsetof(J2, pDevMode), printer ? DevModeFor(printer->devMode, kWide<C>) : std::vector<BYTE>());
  r.OptionalText(offsetof(J2, pStatus), statusText);
  r.Set<DWORD>(offsetof(J2, Status), j.status);
  r.Set<DWORD>(offsetof(J2, Priority), j.priority);
  r.Set<DWORD>(offsetof(J2, Position), position);
  r.Set<DWORD>(offsetof(J2, TotalPages), j.totalPages);
  r.Set<DWORD>(offsetof(J2, Size), j.size);
  r.Set<SYSTEMTIME>(offsetof(J2, Submitted), j.submitted);
  r.Set<DWORD>(offsetof(J2, PagesPrinted), j.pagesPrinted);
  *out = std::move(r);
  return true;
}

// FirstJob counts from 0 while the reported position counts from 1. With ten jobs, FirstJob 2 and
// NoJobs 3, the jobs at indexes 2 to 4 come back with positions 3 to 5. A start past the end gives
// an empty list.
template <class C>
BOOL EnumJobsT(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
               LPDWORD pcbNeeded, LPDWORD pcReturned) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return FALSE;
  if (!StartEnum(Level, {1, 2}, pcbNeeded, pcReturned)) return FALSE;
  std::vector<JobRecord> jobs = Jobs(h->name);
  std::vector<Record> records;
  for (size_t i = FirstJob; i < jobs.size() && records.size() < NoJobs; ++i) {
    Record r(0);
    // The result needs no test, as the levels given to StartEnum above are the two that
    // JobRecordAt accepts.
    JobRecordAt<C>(jobs[i], Level, static_cast<DWORD>(i + 1), &r);
    records.push_back(std::move(r));
  }
  return PackRecords(records, kWide<C>, pJob, cbBuf, pcbNeeded, pcReturned);
}

template <class C>
BOOL GetJobT(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return FALSE;
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Walks the printer's list instead of reading the job by id: the place in the list gives the
  // position, and a job of another printer is not found.
  std::vector<JobRecord> jobs = Jobs(h->name);
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].id != JobId) continue;
    Record r(0);
    if (!JobRecordAt<C>(jobs[i], Level, static_cast<DWORD>(i + 1), &r)) {
      SetLastError(ERROR_INVALID_LEVEL);
      return FALSE;
    }
    return PackRecords({r}, kWide<C>, pJob, cbBuf, pcbNeeded, nullptr);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Applies the structure, if any, and then the command, all in one UpdateJob. Level 0 means a
// command alone and needs no buffer.
template <class C>
BOOL SetJobT(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
  PrinterHandle* h = Lookup(hPrinter);
  if (!h) return FALSE;
  if (Level > 2 || (Level && !pJob)) {
    SetLastError(Level > 2 ? ERROR_INVALID_LEVEL : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Command > JOB_CONTROL_LAST_PAGE_EJECTED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto job = ReadJob(JobId);
  // Job ids are looked up across printers, so a job that belongs to another printer than this
  // handle's is refused.
  if (!job || !SameName(job->printer, h->name)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool removeNow = false;
  bool ok = UpdateJob(JobId, [&](JobRecord& j) {
    using J1 = std::conditional_t<kWide<C>, JOB_INFO_1W, JOB_INFO_1A>;
    using J2 = std::conditional_t<kWide<C>, JOB_INFO_2W, JOB_INFO_2A>;
    if (Level == 1) {
      const J1* i = reinterpret_cast<const J1*>(pJob);
      if (auto d = From(i->pDocument)) j.document = *d;
      if (auto s = From(i->pStatus)) j.statusText = *s;
      // The caller decides the paused and error bits and may add others, but cannot set the four
      // that track the job's progress. A printing, paused job given Status 0 is left printing;
      // given paused and deleted, it stays printing and paused.
      j.status = (j.status & ~(JOB_STATUS_PAUSED | JOB_STATUS_ERROR)) |
                 (i->Status & ~(JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING));
      // Zero means no change for the priority, while the page counts below are taken even when
      // zero.
      if (i->Priority) j.priority = i->Priority;
      j.totalPages = i->TotalPages;
      j.pagesPrinted = i->PagesPrinted;
    } else if (Level == 2) {
      const J2* i = reinterpret_cast<const J2*>(pJob);
      if (auto d = From(i->pDocument)) j.document = *d;
      if (auto s = From(i->pStatus)) j.statusText = *s;
      j.status = (j.status & ~(JOB_STATUS_PAUSED | JOB_STATUS_ERROR)) |
                 (i->Status & ~(JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING));
      if (i->Priority) j.priority = i->Priority;
      j.totalPages = i->TotalPages;
      j.pagesPrinted = i->PagesPrinted;
    }
    // Coming after the fields, the command wins: a structure that clears the pause together with
    // JOB_CONTROL_PAUSE leaves the job paused.
    switch (Command) {
      case JOB_CONTROL_PAUSE: j.status |= JOB_STATUS_PAUSED; break;
      case JOB_CONTROL_RESUME: j.status &= ~JOB_STATUS_PAUSED; break;
      case JOB_CONTROL_CANCEL:
      case JOB_CONTROL_DELETE:
        j.status |= JOB_STATUS_DELETING;
        // A job no live process is despooling (left by a killed one, or in error after its
        // retries) goes at once; otherwise its despool thread or its writer removes it.
        removeNow = j.state == "error" || j.state == "failed" || !ProcessAlive(j.ownerPid);
        break;
      case JOB_CONTROL_RESTART: j.sent = 0; break;
      case JOB_CONTROL_SENT_TO_PRINTER:
      case JOB_CONTROL_LAST_PAGE_EJECTED: j.status |= JOB_STATUS_PRINTED; break;
      default: break;
    }
  });
  // The job was there a moment ago, so a failed update is reported like an unknown job.
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held back until the update has finished, as in the purge of SetPrinterT.
  if (removeNow) RemoveJob(JobId);
  return TRUE;
}

}  // namespace

BOOL WINAPI EnumJobsA(HANDLE h, DWORD First, DWORD No, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed, LPDWORD ret) {
  return EnumJobsT<char>(h, First, No, Level, p, cb, needed, ret);
}
BOOL WINAPI EnumJobsW(HANDLE h, DWORD First, DWORD No, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed, LPDWORD ret) {
  return EnumJobsT<char16_t>(h, First, No, Level, p, cb, needed, ret);
}
BOOL WINAPI GetJobA(HANDLE h, DWORD id, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed) {
  return GetJobT<char>(h, id, Level, p, cb, needed);
}
BOOL WINAPI GetJobW(HANDLE h, DWORD id, DWORD Level, LPBYTE p, DWORD cb, LPDWORD needed) {
  return GetJobT<char16_t>(h, id, Level, p, cb, needed);
}
BOOL WINAPI SetJobA(HANDLE h, DWORD id, DWORD Level, LPBYTE p, DWORD Command) { return SetJobT<char>(h, id, Level, p, Command); }
BOOL WINAPI SetJobW(HANDLE h, DWORD id, DWORD Level, LPBYTE p, DWORD Command) {
  return SetJobT<char16_t>(h, id, Level, p, Command);
}

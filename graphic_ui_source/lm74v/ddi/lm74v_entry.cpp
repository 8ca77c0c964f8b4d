// lm74v's entry: driver information, the hook table, the process-wide locks, and the device
// record with its creation, reset and destruction.
#include <windows.h>
#include <winddi.h>

#include <cstring>
#include <new>

#include "ddi/entry_checks.h"
#include "ddi/spooler_calls.h"
#include "lm74_settings.h"
#include "lm74v_device_info.h"
#include "lm74v_entries.h"
#include "lm74v_pdev.h"

namespace lm74::ddi {
namespace {

// Engine 0x20000 at least. Too small a DRVENABLEDATA is refused as too old an engine is, and
// other query modes are not answered, nor reported as an error either.
constexpr graphic::ddi::EntryRules kEntryRules = {0x20000, ERROR_BAD_DRIVER_LEVEL, false};

// The printer-data lock, the font-list lock (the downloaded-font list stays empty) and two
// more that guard nothing.
CRITICAL_SECTION locks[4];
// True exactly between the first successful DrvEnableDriver and DrvDisableDriver. It keeps a
// repeated enable from initializing live critical sections again, and a disable without an enable
// from deleting raw ones.
bool locksReady = false;
CRITICAL_SECTION* FontListLock() { return &locks[1]; }

// Builds index and function from one name, so the two cannot drift apart. The cast hides the
// signature, so the compiler will not notice an entry whose parameters differ from what GDI
// passes.
#define HOOK(name) {INDEX_##name, reinterpret_cast<PFN>(&name)}
// GDI finds a function by its index, so the order here is free. DrvEnableDriver hands the table
// out through FillEnableData.
const DRVFN kHooks[] = {
    HOOK(DrvEnablePDEV),    HOOK(DrvCompletePDEV), HOOK(DrvDisablePDEV),       HOOK(DrvEnableSurface),
    HOOK(DrvDisableSurface), HOOK(DrvResetPDEV),   {INDEX_DrvDisableDriver, reinterpret_cast<PFN>(&::DrvDisableDriver)},
    HOOK(DrvRealizeBrush),  HOOK(DrvStrokePath),   HOOK(DrvFillPath),          HOOK(DrvStrokeAndFillPath),
    HOOK(DrvBitBlt),        HOOK(DrvCopyBits),     HOOK(DrvStretchBlt),        HOOK(DrvTextOut),
    HOOK(DrvEscape),        HOOK(DrvDrawEscape),   HOOK(DrvQueryFont),         HOOK(DrvLineTo),
    HOOK(DrvSendPage),      HOOK(DrvStartPage),    HOOK(DrvEndDoc),            HOOK(DrvStartDoc),
    HOOK(DrvStartBanding),  HOOK(DrvNextBand),
};
#undef HOOK
// Stops the build when a hook is added or dropped without the count being changed too.
static_assert(sizeof kHooks / sizeof kHooks[0] == 25);

// The private flag works in reverse: when 0x2000 is set, the same bit is missing from the
// capabilities (0x11F), and when it is clear the bit is reported (0x211F). The palette is passed
// by address, and FreeDevice deletes the one held there.
BOOL FillDevInfo(PDEV* pdev, ULONG cjDevInfo, DEVINFO* pdi) {
  const FLONG caps = (pdev->devmode.Private.PrivFlags & 0x2000) ? 0x11F : 0x211F;
  return graphic::ddi::FillGreyDevInfo(&pdev->palette, caps, cjDevInfo, pdi);
}

// The driver's own path from the spooler (size query, then the real call), loaded once more.
BOOL LoadOwnLibrary(PDEV* pdev) {
  // The first call has no buffer and is expected to fail, so only the size counts; starting at 0
  // makes a call that reports no size fail the check below.
  DWORD needed = 0;
  graphic::ddi::SpoolGetPrinterDriver(pdev->printer, 2, nullptr, 0, &needed);
  // A smaller answer could not hold the structure copied out further down. The last error was
  // cleared by DrvEnablePDEV, so ERROR_SUCCESS here means the spooler gave no reason and one is
  // supplied.
  if (needed < sizeof(graphic::ddi::DriverInfo2View)) {
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
    return FALSE;
  }
  HLOCAL buffer = LocalAlloc(LMEM_FIXED, needed);
  if (!buffer) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  BOOL ok = graphic::ddi::SpoolGetPrinterDriver(pdev->printer, 2, static_cast<BYTE*>(buffer), needed, &needed);
  if (ok) {
    graphic::ddi::DriverInfo2View info;
    std::memcpy(&info, buffer, sizeof info);
    // The path is expected to point into the buffer, so the load comes before LocalFree. The extra
    // module reference lasts as long as the device and is dropped in FreeDevice.
    pdev->self = info.pDriverPath ? LoadLibraryW(info.pDriverPath) : nullptr;
    if (!pdev->self) {
      // LoadLibraryW sets its own error; only a missing path needs one.
      if (!info.pDriverPath) SetLastError(ERROR_INVALID_PARAMETER);
      ok = FALSE;
    }
  }
  LocalFree(buffer);
  return ok;
}

// InitPdev: the printer-data record and the font substitution table, the defaults with the
// device name, the caller's DEVMODE merged, and the effective resolution and scale.
BOOL InitPdev(PDEV* pdev, DEVMODEW* pdm, LPWSTR deviceName) {
  SpoolerPrinterData data(pdev->printer);
  std::u16string_view name = deviceName ? std::u16string_view(deviceName) : std::u16string_view();
  // Held over all the printer-data reads, so that devices being created at the same time take
  // turns.
  EnterCriticalSection(PrinterDataLock());
  pdev->printerData = LoadPrinterDataRecord(data);
  pdev->ttFontSubTable = GetPrinterDataBlob(data, BlobIndex::kTtFontSubTable);
  // The defaults must come first, since the merge works on top of them.
  SetDefaultDevmode(pdev->devmode, name, data.AnsiCodePage());
  // A refused DEVMODE leaves the defaults; the device is created all the same.
  MergeDevmode(pdev->devmode, graphic::ddi::CallerDevmode(pdm), &data);
  // Read into a plain byte array first, so htInfo is filled only by a successful read; otherwise
  // FillGdiInfo is given null.
  std::array<uint8_t, kCurDevHtInfoSize> stored{};
  pdev->haveHtInfo = ReadCurDevHtInfo(data, stored);
  if (pdev->haveHtInfo) std::memcpy(&pdev->htInfo, stored.data(), sizeof pdev->htInfo);
  LeaveCriticalSection(PrinterDataLock());
  const DEVMODEW& pub = pdev->devmode.Public;
  // Whole dots, rounded down: quality 203 at scale 50 gives 101. FillGdiInfo computes the same
  // value for itself.
  pdev->effective = int64_t{pub.dmPrintQuality} * pub.dmScale / 100;
  // Scale as a fraction of 256: 100 percent gives 256, 75 gives 192. A scale of 0 or less gives 0,
  // as a negative one would turn into a huge unsigned number.
  pdev->scaleFactor = pub.dmScale > 0 ? static_cast<uint32_t>(pub.dmScale) * 256 / 100 : 0;
  pdev->pageCounter = 0;
  // A non-positive quality or scale is not refused here; FillGdiInfo does that next.
  return TRUE;
}

BOOL FailDevice(PDEV* pdev) {
  // Saved first, because the cleanup calls may overwrite it. A zero is replaced, so that a failed
  // creation is never reported with ERROR_SUCCESS.
  const DWORD error = GetLastError();
  FreeDevice(pdev);
  SetLastError(error ? error : ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

// May be entered only while locksReady is true.
CRITICAL_SECTION* PrinterDataLock() { return &locks[0]; }

bool SpoolerPrinterData::ReadDword(std::u16string_view name, uint32_t& value) {
  // A view need not end in a null character, so the name is copied to get one.
  const std::u16string n(name);
  DWORD type = 0, needed = 0;
  uint8_t buffer[4];
  // Only a value of exactly four bytes is accepted, whatever its registry type; on failure the
  // caller's value stays as it was.
  if (graphic::ddi::SpoolGetPrinterData(printer_, n.c_str(), &type, buffer, sizeof buffer, &needed) !=
          ERROR_SUCCESS ||
      needed != sizeof buffer)
    return false;
  std::memcpy(&value, buffer, sizeof value);
  return true;
}

// Unlike ReadDword, takes a value shorter than the buffer and reports its length in got, which is
// left alone on failure.
bool SpoolerPrinterData::ReadBinary(std::u16string_view name, std::span<uint8_t> out, uint32_t& got) {
  const std::u16string n(name);
  DWORD type = 0, needed = 0;
  if (out.size() > 0xFFFFFFFFu) return false;
  if (graphic::ddi::SpoolGetPrinterData(printer_, n.c_str(), &type, out.data(), static_cast<DWORD>(out.size()),
                                        &needed) != ERROR_SUCCESS ||
      needed > out.size())
    return false;
  got = needed;
  return true;
}

// The code page is the system's current one, not something stored with the printer.
uint32_t SpoolerPrinterData::AnsiCodePage() {
  USHORT oem = 0, ansi = 0;
  EngGetCurrentCodePage(&oem, &ansi);
  return ansi;
}

// A partial write counts as failure and is not retried. A length beyond 32 bits is refused, since
// the cast would cut it short.
bool PrinterSink::Write(const uint8_t* data, size_t length) {
  DWORD written = 0;
  return length <= 0xFFFFFFFFu &&
         graphic::ddi::SpoolWritePrinter(printer_, data, static_cast<DWORD>(length), &written) &&
         written == length;
}

PDEV* CheckDevice(DHPDEV dhpdev) {
  return graphic::ddi::CheckDeviceRecord<PDEV>(dhpdev);
}

void FreeDevice(PDEV* pdev) {
  // Copied out because the record lives in this heap: the destructor is called by hand and
  // HeapDestroy then releases the memory. The handles are tested first, as FailDevice can arrive
  // with a half-built device.
  HANDLE heap = pdev->heap;
  ReleaseSurface(pdev);
  if (pdev->self) FreeLibrary(pdev->self);
  if (pdev->palette) EngDeletePalette(pdev->palette);
  pdev->~PDEV();
  HeapDestroy(heap);
}

DHPDEV WINAPI DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                            ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName,
                            HANDLE hDriver) {
  (void)pwszLogAddress;
  (void)hdev;
  // InitPdev enters a lock, which must exist by then.
  if (!locksReady) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  PDEV* pdev = graphic::ddi::NewDeviceRecord<PDEV>(hDriver);
  if (!pdev) return nullptr;
  // Clears any stale code, so that what LoadOwnLibrary and FailDevice read comes from the steps
  // below.
  SetLastError(ERROR_SUCCESS);
  if (!LoadOwnLibrary(pdev) || !InitPdev(pdev, pdm, pwszDeviceName)) {
    FailDevice(pdev);
    return nullptr;
  }
  // Filled locally, so the caller's capability buffer is written only once every step has
  // succeeded.
  GDIINFO gdi{};
  if (!FillGdiInfo(pdev->devmode, pdev->haveHtInfo ? &pdev->htInfo : nullptr, &gdi) || gdi.ulHorzRes == 0 || gdi.ulVertRes == 0 ||
      !FillDevInfo(pdev, cjDevInfo, pdi)) {
    FailDevice(pdev);
    return nullptr;
  }
  // Copies the smaller of the two sizes: a short buffer gets the leading part, and bytes past the
  // structure in a longer one are not touched.
  if (pdevcaps) std::memcpy(pdevcaps, &gdi, cjCaps < sizeof gdi ? cjCaps : sizeof gdi);
  if (phsurfPatterns)
    for (ULONG i = 0; i < cPat; ++i) phsurfPatterns[i] = nullptr;
  return reinterpret_cast<DHPDEV>(pdev);
}

VOID WINAPI DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  if (PDEV* pdev = CheckDevice(dhpdev)) pdev->hdev = hdev;
}

BOOL WINAPI DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  PDEV* old = CheckDevice(dhpdevOld);
  PDEV* now = CheckDevice(dhpdevNew);
  // Both handles are checked before anything moves, so a bad one leaves the other device
  // unchanged.
  if (!old || !now) return FALSE;
  graphic::ddi::CarryDocumentOver(*old, *now);
  return TRUE;
}

VOID WINAPI DrvDisablePDEV(DHPDEV dhpdev) {
  if (PDEV* pdev = CheckDevice(dhpdev)) FreeDevice(pdev);
}

PIFIMETRICS WINAPI DrvQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid) {
  (void)dhpdev;
  (void)iFile;
  (void)iFace;
  (void)pid;
  return nullptr;
}

ULONG WINAPI DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  (void)pso;
  (void)iEsc;
  (void)cjIn;
  (void)pvIn;
  (void)cjOut;
  (void)pvOut;
  // The escape number is not looked at, so QUERYESCSUPPORT also gets 0, which tells the caller
  // that the escape is not supported.
  return 0;
}

}  // namespace lm74::ddi

using namespace lm74::ddi;

BOOL WINAPI DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded) {
  return graphic::ddi::QueryDriverInfo(kEntryRules, dwMode, pBuffer, cbBuf, pcbNeeded);
}

BOOL WINAPI DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  // Runs before the locks are made, so a refused engine version or structure size leaves nothing
  // to undo.
  if (!graphic::ddi::FillEnableData(kEntryRules, kHooks, iEngineVersion, cj, pded)) return FALSE;
  if (!locksReady) {
    for (CRITICAL_SECTION& lock : locks) InitializeCriticalSection(&lock);
    locksReady = true;
  }
  return TRUE;
}

VOID WINAPI DrvDisableDriver() {
  if (!locksReady) return;
  // The downloaded-font list is never filled; emptying it is taking its lock.
  EnterCriticalSection(FontListLock());
  LeaveCriticalSection(FontListLock());
  // No thread may hold or wait for a lock by now, so all devices must be finished with first.
  for (CRITICAL_SECTION& lock : locks) DeleteCriticalSection(&lock);
  locksReady = false;
}

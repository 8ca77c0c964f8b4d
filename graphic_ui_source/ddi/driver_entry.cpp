// The driver's entry: driver information, the hook table, the process-wide locks, and the device
// record with its creation, reset and destruction.
#include <windows.h>
#include <winddi.h>

#include <new>

#include "ddi/ddi_entries.h"
#include "ddi/entry_checks.h"
#include "ddi/pdev.h"
#include "settings_merge.h"

namespace graphic::ddi {
namespace {

// Engine 0x20000 at least; a short DRVENABLEDATA and an unknown query mode are bad parameters.
constexpr EntryRules kEntryRules = {0x20000, ERROR_INVALID_PARAMETER, true};

// The model-data lock, the user-paper lock and three that guard lists this build never fills.
CRITICAL_SECTION locks[5];
// True exactly while the locks exist, from a successful DrvEnableDriver to DrvDisableDriver.
bool locksReady = false;

// Creates the five locks; when one cannot be made (no memory), those already made are deleted
// again and the driver is not enabled.
BOOL CreateLocks() {
  for (size_t i = 0; i < sizeof locks / sizeof locks[0]; ++i) {
    // On failure i is the index of the lock that could not be made, so the loop below starts one
    // before it: if lock 3 fails, locks 2, 1 and 0 are deleted. The error is read first because
    // the deletions could change it.
    if (!InitializeCriticalSectionAndSpinCount(&locks[i], 0)) {
      const DWORD error = GetLastError();
      while (i > 0) DeleteCriticalSection(&locks[--i]);
      SetLastError(error ? error : ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  }
  return TRUE;
}

// The 16 hooked functions; drawing is left to the engine.
const DRVFN kHooks[] = {
    {INDEX_DrvEnablePDEV, reinterpret_cast<PFN>(&DrvEnablePDEV)},
    {INDEX_DrvCompletePDEV, reinterpret_cast<PFN>(&DrvCompletePDEV)},
    {INDEX_DrvDisablePDEV, reinterpret_cast<PFN>(&DrvDisablePDEV)},
    {INDEX_DrvEnableSurface, reinterpret_cast<PFN>(&DrvEnableSurface)},
    {INDEX_DrvDisableSurface, reinterpret_cast<PFN>(&DrvDisableSurface)},
    {INDEX_DrvResetPDEV, reinterpret_cast<PFN>(&DrvResetPDEV)},
    {INDEX_DrvDisableDriver, reinterpret_cast<PFN>(&DrvDisableDriver)},
    {INDEX_DrvEscape, reinterpret_cast<PFN>(&DrvEscape)},
    {INDEX_DrvDrawEscape, reinterpret_cast<PFN>(&DrvDrawEscape)},
    {INDEX_DrvQueryFont, reinterpret_cast<PFN>(&DrvQueryFont)},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(&DrvSendPage)},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(&DrvStartPage)},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(&DrvEndDoc)},
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(&DrvStartDoc)},
    {INDEX_DrvStartBanding, reinterpret_cast<PFN>(&DrvStartBanding)},
    {INDEX_DrvNextBand, reinterpret_cast<PFN>(&DrvNextBand)},
};
static_assert(sizeof kHooks / sizeof kHooks[0] == 16);

// The two capability values differ only in bit 0x2000, which is left out when the DEVMODE has
// kPrivFlagsDrawCaps set. The DEVMODE must therefore be merged before this runs.
BOOL FillDevInfo(PDEV* pdev, ULONG cjDevInfo, DEVINFO* pdi) {
  const FLONG caps = (pdev->devmode.PrivFlags() & private_devmode::kPrivFlagsDrawCaps) ? 0x11F : 0x211F;
  return FillGreyDevInfo(&pdev->palette, caps, cjDevInfo, pdi);
}

// Steps 2 to 5 of device creation; FALSE leaves whatever was acquired for FreeDeviceRecord.
BOOL InitDevice(PDEV* pdev, DEVMODEW* pdm, LPWSTR deviceName) {
  // The order matters: the driver path is needed to load the library and read the user papers, the
  // model data to build the media table, and all of these before the caller's DEVMODE can be
  // merged against the context.
  const BuildDescriptor& build = ThisBuild();
  WCHAR dataFile[MAX_PATH];
  if (!pdev->env.GetDriverFiles(pdev->driverPath, dataFile, MAX_PATH)) return FALSE;
  // Keeps the driver DLL loaded for as long as the record lives; FreeDeviceRecord gives the
  // reference back.
  pdev->self = LoadLibraryW(pdev->driverPath);
  if (!pdev->self) return FALSE;

  EnterCriticalSection(ModelDataLock());
  BOOL ok = ReadModelData(pdev->env, build, dataFile, &pdev->model);
  // The lock is left before the result is tested, so a failed read can't return with it still
  // held. The user-paper read below follows the same pattern.
  LeaveCriticalSection(ModelDataLock());
  if (!ok) return FALSE;
  if (!BuildMediaTable(build, pdev->model.Papers(), pdev->model.model.seriesCode, &pdev->media)) return FALSE;

  pdev->users = new (std::nothrow) UserPaperTable;
  if (!pdev->users) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  EnterCriticalSection(UserPaperLock());
  ok = ReadUserPaperFile(pdev->env, pdev->driverPath, pdev->users);
  LeaveCriticalSection(UserPaperLock());
  if (!ok) return FALSE;

  SetDefaultDevmode(pdev->devmode, deviceName ? deviceName : u"", &pdev->model, &pdev->env);
  // Taken before the merge, so saved holds the defaults without the caller's changes.
  pdev->saved = pdev->devmode;
  // A refused DEVMODE leaves the defaults; the device is created all the same.
  MergeDevmode(pdev->devmode, CallerDevmode(pdm), pdev->Context());

  WCHAR port[MAX_PATH] = {};
  // A missing port name does not stop device creation; the compression choice is then made with an
  // empty name.
  if (!pdev->env.GetPortName(port, MAX_PATH)) port[0] = 0;
  pdev->compress = DecideCompression(build, port, pdev->printer != nullptr,
                                     pdev->devmode.U8(&PrivateLayout::CompressOption));
  // Uses the merged MediaBase, so it has to follow the merge. A base outside the media table makes
  // the whole device fail.
  if (!MakeRasterMedia(pdev->media, pdev->devmode.I32(&PrivateLayout::MediaBase), &pdev->rasterMedia,
                       &pdev->rasterMediaCount))
    return FALSE;
  // Comes last because it copies both the merged DEVMODE and the compression choice.
  pdev->settings = MakeRasterSettings(pdev->devmode, pdev->compress);
  pdev->pageCounter = 0;
  return TRUE;
}

}  // namespace

// The lock may be entered only between DrvEnableDriver and DrvDisableDriver; outside that span it
// is not initialized.
CRITICAL_SECTION* ModelDataLock() { return &locks[0]; }
CRITICAL_SECTION* UserPaperLock() { return &locks[1]; }

PDEV* CheckDevice(DHPDEV dhpdev) {
  return CheckDeviceRecord<PDEV>(dhpdev);
}

}  // namespace graphic::ddi

using namespace graphic::ddi;

BOOL WINAPI DrvQueryDriverInfo(DWORD dwMode, PVOID pBuffer, DWORD cbBuf, PDWORD pcbNeeded) {
  return QueryDriverInfo(kEntryRules, dwMode, pBuffer, cbBuf, pcbNeeded);
}

BOOL WINAPI DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  if (!FillEnableData(kEntryRules, kHooks, iEngineVersion, cj, pded)) return FALSE;
  // A repeated enable keeps the existing locks, since initializing a live critical section again
  // is undefined.
  if (!locksReady) {
    if (!CreateLocks()) return FALSE;
    locksReady = true;
  }
  return TRUE;
}

// Does nothing when the locks were never made or are already gone. No thread may hold or wait for
// one of them at this point.
VOID WINAPI DrvDisableDriver() {
  if (!locksReady) return;
  for (CRITICAL_SECTION& lock : locks) DeleteCriticalSection(&lock);
  locksReady = false;
}

DHPDEV WINAPI DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat, HSURF* phsurfPatterns, ULONG cjCaps,
                            ULONG* pdevcaps, ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName,
                            HANDLE hDriver) {
  (void)pwszLogAddress;
  (void)hdev;
  // InitDevice enters two of the locks, so no device can be made before the driver is enabled.
  if (!locksReady) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  PDEV* pdev = NewDeviceRecord<PDEV>(hDriver);
  if (!pdev) return nullptr;
  // From here on each failure goes through DiscardDeviceRecord, which frees what a half-made
  // record has acquired and keeps the last error.
  if (!InitDevice(pdev, pdm, pwszDeviceName)) return DiscardDeviceRecord(pdev);
  GDIINFO gdi{};
  DEVHTINFO stored{};
  DWORD type = 0, needed = 0;
  // The stored halftone data counts only when its size matches DEVHTINFO exactly; a shorter or
  // longer value is treated as absent and null is passed on.
  const bool haveStored = pdev->env.GetPrinterDataValue(u"CurDevHTInfo", &type, reinterpret_cast<BYTE*>(&stored),
                                                        sizeof stored, &needed) == ERROR_SUCCESS &&
                          needed == sizeof stored;
  // The resolutions are unsigned in GDIINFO, so the casts also refuse values above the LONG range.
  // The palette is made last and belongs to the record, which frees it.
  if (!FillGdiInfo(pdev->devmode, pdev->Context(), haveStored ? &stored : nullptr, &gdi) ||
      static_cast<LONG>(gdi.ulHorzRes) <= 0 || static_cast<LONG>(gdi.ulVertRes) <= 0 ||
      !FillDevInfo(pdev, cjDevInfo, pdi))
    return DiscardDeviceRecord(pdev);
  return HandOverDeviceRecord(pdev, gdi, cjCaps, pdevcaps, cPat, phsurfPatterns);
}

VOID WINAPI DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  // GDI's own handle for the device is known only now, so hdev can't be used during DrvEnablePDEV.
  if (PDEV* pdev = CheckDevice(dhpdev)) pdev->hdev = hdev;
}

BOOL WINAPI DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  PDEV* old = CheckDevice(dhpdevOld);
  PDEV* now = CheckDevice(dhpdevNew);
  if (!old || !now) return FALSE;
  CarryDocumentOver(*old, *now);
  // CarryDocumentOver handles only the members common to the device records, so this count is
  // copied here. It leaves the old flags untouched, so the test still sees the running document.
  if (old->docFlags & kInDocument) now->pagesWritten = old->pagesWritten;
  return TRUE;
}

VOID WINAPI DrvDisablePDEV(DHPDEV dhpdev) {
  // Destroys the heap that holds the record, so the handle and all pointers into the record are
  // dead afterwards.
  if (PDEV* pdev = CheckDevice(dhpdev)) FreeDeviceRecord(pdev);
}

PIFIMETRICS WINAPI DrvQueryFont(DHPDEV dhpdev, ULONG_PTR iFile, ULONG iFace, ULONG_PTR* pid) {
  (void)dhpdev;
  (void)iFile;
  (void)iFace;
  (void)pid;
  // No device fonts exist, which agrees with the cFonts of 0 reported in DEVINFO.
  return nullptr;
}

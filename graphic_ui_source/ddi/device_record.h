// What the drivers' device records have in common, whatever else each holds: the signatures at
// both ends, the heap of its own the record lives in, the document state a reset carries over,
// the document name, the surface with its page and diffusion buffers, and the palette. The
// functions here work on any record with those members.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace graphic::ddi {

inline constexpr char kDeviceSignature[4] = {'D', 'D', 'S', 'P'};

// Document flags (DocFlags).
inline constexpr uint32_t kInDocument = 0x1;
inline constexpr uint32_t kFirstPageSeen = 0x2;
inline constexpr uint32_t kPageStarted = 0x4;
inline constexpr uint32_t kResetInDocument = 0x8;

// A new record, allocated zeroed from a heap of its own and constructed in place for the
// printer; destroying the heap frees it with everything else allocated there. nullptr when the
// heap or the record cannot be made (ERROR_NOT_ENOUGH_MEMORY for the record).
template <typename Device>
Device* NewDeviceRecord(HANDLE printer) {
  HANDLE heap = HeapCreate(0, 8192, 0);
  if (!heap) return nullptr;
  void* memory = HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(Device));
  if (!memory) {
    HeapDestroy(heap);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* pdev = new (memory) Device(printer);
  pdev->heap = heap;
  return pdev;
}

// The record behind a DDI handle when both signatures are intact, else nullptr with
// ERROR_INVALID_PARAMETER.
template <typename Device>
Device* CheckDeviceRecord(DHPDEV dhpdev) {
  auto* pdev = reinterpret_cast<Device*>(dhpdev);
  if (!pdev || std::memcmp(pdev->signatureHead, kDeviceSignature, 4) != 0 ||
      std::memcmp(pdev->signatureTail, kDeviceSignature, 4) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return pdev;
}

// DrvResetPDEV: a record made while a document runs takes the document over, with its page
// count, so that the document goes on where it was.
template <typename Device>
void CarryDocumentOver(const Device& old, Device& now) {
  if (!(old.docFlags & kInDocument)) return;
  now.docFlags |= kResetInDocument | (old.docFlags & (kInDocument | kFirstPageSeen));
  now.pageCounter = old.pageCounter;
}

// DrvStartDoc on a checked record: a document that goes on after a reset keeps its page count
// (a later document on the device starts afresh); otherwise the document's name is kept in the
// record's heap and the page count starts at 0. FALSE with ERROR_NOT_ENOUGH_MEMORY.
template <typename Device>
BOOL StartDocument(Device* pdev, LPCWSTR docName) {
  if (pdev->docFlags & kResetInDocument) {
    pdev->docFlags = (pdev->docFlags & ~kResetInDocument) | kInDocument;
    return TRUE;
  }
  size_t n = 0;
  if (docName)
    while (docName[n]) ++n;
  auto* copy = static_cast<WCHAR*>(HeapAlloc(pdev->heap, HEAP_ZERO_MEMORY, (n + 1) * sizeof(WCHAR)));
  if (!copy) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (n) std::memcpy(copy, docName, n * sizeof(WCHAR));
  if (pdev->docName) HeapFree(pdev->heap, 0, pdev->docName);
  pdev->docName = copy;
  pdev->pageCounter = 0;
  pdev->docFlags = kInDocument;
  return TRUE;
}

// Deletes the record's surface and its page and diffusion buffers, and forgets the band plan.
template <typename Device>
void ReleaseSurfaceParts(Device* pdev) {
  if (pdev->surface) {
    EngDeleteSurface(pdev->surface);
    pdev->surface = nullptr;
  }
  if (pdev->pageBuffer) {
    GlobalFree(pdev->pageBuffer);
    pdev->pageBuffer = nullptr;
  }
  pdev->diffusion.reset();
  pdev->bands = {};
}

// Frees a record or one half made: its surface, the driver's library reference, the palette,
// and the heap with the record in it (its destructor frees what it keeps outside the heap).
template <typename Device>
void FreeDeviceRecord(Device* pdev) {
  HANDLE heap = pdev->heap;
  ReleaseSurfaceParts(pdev);
  if (pdev->self) FreeLibrary(pdev->self);
  if (pdev->palette) EngDeletePalette(pdev->palette);
  pdev->~Device();
  HeapDestroy(heap);
}

// DrvEnablePDEV giving up on a record: frees it and returns nullptr with the cause of the
// failure as last error (ERROR_INVALID_PARAMETER when none was set).
template <typename Device>
DHPDEV DiscardDeviceRecord(Device* pdev) {
  const DWORD error = GetLastError();
  FreeDeviceRecord(pdev);
  SetLastError(error ? error : ERROR_INVALID_PARAMETER);
  return nullptr;
}

// The end of DrvEnablePDEV for a record made whole: GDIINFO to the caller's caps (at most cjCaps
// bytes), no patterns, and the record as the device's handle.
template <typename Device>
DHPDEV HandOverDeviceRecord(Device* pdev, const GDIINFO& gdi, ULONG cjCaps, ULONG* pdevcaps, ULONG cPat,
                            HSURF* phsurfPatterns) {
  if (pdevcaps) std::memcpy(pdevcaps, &gdi, cjCaps < sizeof gdi ? cjCaps : sizeof gdi);
  if (phsurfPatterns)
    for (ULONG i = 0; i < cPat; ++i) phsurfPatterns[i] = nullptr;
  return reinterpret_cast<DHPDEV>(pdev);
}

// DEVINFO for an 8-bit grey device: a 256-level grey palette made for the record (replacing
// the one it had) and the graphics capabilities given; at most cjDevInfo bytes are written.
// FALSE when the palette cannot be made.
BOOL FillGreyDevInfo(HPALETTE* devicePalette, FLONG graphicsCaps, ULONG cjDevInfo, DEVINFO* pdi);

}  // namespace graphic::ddi

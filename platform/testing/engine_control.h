// What tests set and read of the GDI engine: the bitmap size limit that forces banding, the job
// cancel flag and how often it was asked, the code pages it reports, and what a driver told it
// about a surface. The engine is process-wide, so a test resets it first (EngineReset).
#pragma once

#include <winddi.h>

#include <cstddef>

// Back to the defaults: no size limit, not cancelled, no calls counted, the machine's code pages.
WINBASEAPI void EngineReset();
// EngCreateBitmap fails (ERROR_NOT_ENOUGH_MEMORY) for bitmaps of more than limit bytes; 0: none.
WINBASEAPI void EngineSetBitmapLimit(size_t limit);
// What EngCheckAbort answers from now on, and how many times it was called since the reset.
WINBASEAPI void EngineSetAbort(BOOL cancelled);
WINBASEAPI unsigned EngineAbortCalls();
// The code pages EngGetCurrentCodePage reports; 0 keeps the machine's.
WINBASEAPI void EngineSetCodePages(USHORT oem, USHORT ansi);

struct EngineSurfaceState {
  BOOL exists;
  HDEV hdev;       // from EngAssociateSurface
  FLONG hooks;
  BOOL banding;    // EngMarkBandingSurface was called
  int locks;       // EngLockSurface calls not yet unlocked
};
WINBASEAPI EngineSurfaceState EngineSurfaceInfo(HSURF hsurf);
// Surfaces and palettes alive, to see that a driver frees what it made.
WINBASEAPI unsigned EngineLiveSurfaces();
WINBASEAPI unsigned EngineLivePalettes();
// The colours of a palette; FALSE for an unknown handle or too small a buffer.
WINBASEAPI BOOL EnginePaletteEntries(HPALETTE hpal, ULONG* out, ULONG count);

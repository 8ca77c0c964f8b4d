// Engine surfaces and palettes: handles the engine hands out, the bits it allocates for them, and
// the job-abort and code-page answers a driver asks for.
#include "engine/surfaces.h"

#include <winbase.h>
#include <winerror.h>
#include <winnls.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "testing/engine_control.h"

namespace platform::engine {
namespace {

// One engine bitmap with its bookkeeping. It is held by unique_ptr in the map, so its address
// stays fixed while other surfaces come and go, and the SURFOBJ pointers given out by
// EngLockSurface rely on that.
struct Surface {
  SURFOBJ so{};
  // Set only when the engine allocated the pixels. It stays null for memory the caller passed in,
  // which is then not freed with the surface.
  std::unique_ptr<uint8_t[]> bits;
  HDEV hdev = nullptr;
  FLONG hooks = 0;
  bool banding = false;
  int locks = 0;
};

struct Palette {
  ULONG mode = 0;
  // Holds the given colours for PAL_INDEXED, the red, green and blue masks in that order for
  // PAL_BITFIELDS, and nothing for PAL_RGB and PAL_BGR.
  std::vector<ULONG> colors;
};

struct EngineState {
  std::mutex lock;  // guards everything below
  std::map<uintptr_t, std::unique_ptr<Surface>> surfaces;
  std::map<uintptr_t, std::unique_ptr<Palette>> palettes;
  std::map<uintptr_t, DHPDEV> devices;
  // One counter serves devices, surfaces and palettes. It moves on by 4 each time (0x5100, 0x5104,
  // ...), so handles of different kinds do not share a value.
  uintptr_t nextHandle = 0x5100;
  // In bytes per bitmap; 0 means no limit.
  size_t bitmapLimit = 0;
  bool cancelled = false;
  unsigned abortCalls = 0;
  // Zero in this field or the next means no override, and EngGetCurrentCodePage then asks the
  // system.
  USHORT oem = 0;
  USHORT ansi = 0;
};

EngineState& State() {
  static auto* state = new EngineState;  // outlives static destructors of drivers
  return *state;
}

// The caller must already hold s.lock, as the map is read here without taking it.
Surface* FindSurface(EngineState& s, HSURF hsurf) {
  auto it = s.surfaces.find(reinterpret_cast<uintptr_t>(hsurf));
  return it == s.surfaces.end() ? nullptr : it->second.get();
}

// Bits per pixel of the formats the engine draws into.
int BitsPerPixel(ULONG format) {
  switch (format) {
    case BMF_1BPP: return 1;
    case BMF_4BPP: return 4;
    case BMF_8BPP: return 8;
    case BMF_24BPP: return 24;
    case BMF_32BPP: return 32;
    // Zero marks a format the engine does not handle; EngCreateBitmap turns it into
    // ERROR_INVALID_PARAMETER.
    default: return 0;
  }
}

}  // namespace

bool QuerySurface(HSURF hsurf, SurfaceFacts* out) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Surface* surface = FindSurface(s, hsurf);
  if (!surface) return false;
  // This copies the SURFOBJ but not the pixels: pvBits and pvScan0 in the copy still point at the
  // surface's memory. For an unknown handle *out is left untouched.
  out->so = surface->so;
  out->hdev = surface->hdev;
  out->hooks = surface->hooks;
  out->banding = surface->banding;
  return true;
}

HDEV CreateDeviceHandle() {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  const uintptr_t handle = s.nextHandle;
  s.nextHandle += 4;
  // The handle is known at once but has no DHPDEV until BindDeviceHandle; a surface associated
  // before that gets a null dhpdev.
  s.devices.emplace(handle, nullptr);
  return reinterpret_cast<HDEV>(handle);
}

void BindDeviceHandle(HDEV hdev, DHPDEV dhpdev) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.devices.find(reinterpret_cast<uintptr_t>(hdev));
  if (it != s.devices.end()) it->second = dhpdev;
}

void DeleteDeviceHandle(HDEV hdev) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.devices.erase(reinterpret_cast<uintptr_t>(hdev));
}

}  // namespace platform::engine

using platform::engine::State;
using platform::engine::EngineState;

HBITMAP WINAPI EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) {
  const int bpp = platform::engine::BitsPerPixel(iFormat);
  if (bpp == 0 || sizl.cx <= 0 || sizl.cy <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Rounds up to whole bytes, then to a multiple of 4 when no width is given: 9 pixels at 1 bit
  // take 2 bytes and a stride of 4, 3 pixels at 24 bits take 9 and 12. The 64-bit arithmetic keeps
  // a large cx from wrapping.
  const uint64_t rowBytes = (static_cast<uint64_t>(sizl.cx) * bpp + 7) / 8;
  const uint64_t stride = lWidth > 0 ? static_cast<uint64_t>(lWidth) : (rowBytes + 3) & ~uint64_t{3};
  if (stride < rowBytes) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const uint64_t total = stride * static_cast<uint64_t>(sizl.cy);
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // The size must fit the ULONG in cjBits. The lock is taken before this test because bitmapLimit
  // is shared state.
  if (total > 0xFFFFFFFFu || (s.bitmapLimit != 0 && total > s.bitmapLimit)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto surface = std::unique_ptr<platform::engine::Surface>(new (std::nothrow) platform::engine::Surface);
  if (!surface) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Caller memory is used as it is and never cleared; only bits allocated here are zeroed, unless
  // BMF_NOZEROINIT is set.
  uint8_t* bits = static_cast<uint8_t*>(pvBits);
  if (!bits) {
    surface->bits.reset(new (std::nothrow) uint8_t[total]);
    if (!surface->bits) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (!(fl & BMF_NOZEROINIT)) std::memset(surface->bits.get(), 0, total);
    bits = surface->bits.get();
  }
  const uintptr_t handle = s.nextHandle;
  s.nextHandle += 4;
  SURFOBJ& so = surface->so;
  // EngUnlockSurface finds its way back to the surface through this field.
  so.hsurf = reinterpret_cast<HSURF>(handle);
  so.sizlBitmap = sizl;
  so.cjBits = static_cast<ULONG>(total);
  so.pvBits = bits;
  so.iBitmapFormat = iFormat;
  so.iType = STYPE_BITMAP;
  so.fjBitmap = static_cast<USHORT>(fl & BMF_TOPDOWN);
  // A bottom-up bitmap starts with its last row in memory; pvScan0 is always the top row.
  if (fl & BMF_TOPDOWN) {
    so.pvScan0 = bits;
    so.lDelta = static_cast<LONG>(stride);
  } else {
    // With 3 rows and a stride of 8 the top row is at bits + 16 and lDelta is -8, so row 2 lands
    // on bits.
    so.pvScan0 = bits + stride * static_cast<uint64_t>(sizl.cy - 1);
    so.lDelta = -static_cast<LONG>(stride);
  }
  s.surfaces.emplace(handle, std::move(surface));
  // The value is the same key the surface is stored under, so callers can cast it to HSURF for the
  // other surface calls.
  return reinterpret_cast<HBITMAP>(handle);
}

BOOL WINAPI EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  platform::engine::Surface* surface = platform::engine::FindSurface(s, hsurf);
  if (!surface) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  surface->hdev = hdev;
  surface->hooks = flHooks;
  surface->so.hdev = hdev;
  auto device = s.devices.find(reinterpret_cast<uintptr_t>(hdev));
  // The DHPDEV is read once, here. Binding the device later does not reach surfaces that are
  // already associated. A device handle the engine does not know gives null, and the call still
  // succeeds.
  surface->so.dhpdev = device != s.devices.end() ? device->second : nullptr;
  return TRUE;
}

BOOL WINAPI EngMarkBandingSurface(HSURF hsurf) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  platform::engine::Surface* surface = platform::engine::FindSurface(s, hsurf);
  if (!surface) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  surface->banding = true;
  return TRUE;
}

BOOL WINAPI EngDeleteSurface(HSURF hsurf) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Erasing the entry destroys the SURFOBJ and any pixels the engine allocated, so pointers from
  // EngLockSurface end here.
  if (s.surfaces.erase(reinterpret_cast<uintptr_t>(hsurf)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

SURFOBJ* WINAPI EngLockSurface(HSURF hsurf) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  platform::engine::Surface* surface = platform::engine::FindSurface(s, hsurf);
  if (!surface) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++surface->locks;
  // Points into the stored surface and not at a copy, so locking twice yields the same SURFOBJ. It
  // is good until EngDeleteSurface.
  return &surface->so;
}

VOID WINAPI EngUnlockSurface(SURFOBJ* pso) {
  if (!pso) return;
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  platform::engine::Surface* surface = platform::engine::FindSurface(s, pso->hsurf);
  // Surplus unlocks are ignored, which keeps the count from going below zero.
  if (surface && surface->locks > 0) --surface->locks;
}

BOOL WINAPI EngCheckAbort(SURFOBJ* pso) {
  (void)pso;
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // Counts each query, cancelled or not, for EngineAbortCalls.
  ++s.abortCalls;
  return s.cancelled ? TRUE : FALSE;
}

HPALETTE WINAPI EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed,
                                 FLONG flGreen, FLONG flBlue) {
  auto palette = std::unique_ptr<platform::engine::Palette>(new (std::nothrow) platform::engine::Palette);
  if (!palette) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  palette->mode = iMode;
  if (iMode == PAL_INDEXED) {
    // An indexed palette needs 1 to 65536 colours. They are copied below, so the caller's array
    // may go away afterwards.
    if (cColors == 0 || cColors > 65536 || !pulColors) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    palette->colors.assign(pulColors, pulColors + cColors);
  } else if (iMode == PAL_BITFIELDS) {
    palette->colors = {flRed, flGreen, flBlue};
  } else if (iMode != PAL_RGB && iMode != PAL_BGR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  const uintptr_t handle = s.nextHandle;
  s.nextHandle += 4;
  s.palettes.emplace(handle, std::move(palette));
  return reinterpret_cast<HPALETTE>(handle);
}

BOOL WINAPI EngDeletePalette(HPALETTE hpal) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.palettes.erase(reinterpret_cast<uintptr_t>(hpal)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

VOID WINAPI EngGetCurrentCodePage(PUSHORT OemCodePage, PUSHORT AnsiCodePage) {
  EngineState& s = State();
  // The overrides are copied out under the lock, and the system calls and the writes to the caller
  // happen after it is released. Either pointer may be null.
  USHORT oem, ansi;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    oem = s.oem;
    ansi = s.ansi;
  }
  if (OemCodePage) *OemCodePage = oem ? oem : static_cast<USHORT>(GetOEMCP());
  if (AnsiCodePage) *AnsiCodePage = ansi ? ansi : static_cast<USHORT>(GetACP());
}

// ---- Test controls ---------------------------------------------------------------------------

void EngineReset() {
  // Resets only the settings and the abort count. Surfaces, palettes, devices and the handle
  // counter survive, so the live counts carry over from earlier work.
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.bitmapLimit = 0;
  s.cancelled = false;
  s.abortCalls = 0;
  s.oem = 0;
  s.ansi = 0;
}

void EngineSetBitmapLimit(size_t limit) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.bitmapLimit = limit;
}

void EngineSetAbort(BOOL cancelled) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.cancelled = cancelled != FALSE;
}

unsigned EngineAbortCalls() {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.abortCalls;
}

void EngineSetCodePages(USHORT oem, USHORT ansi) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.oem = oem;
  s.ansi = ansi;
}

EngineSurfaceState EngineSurfaceInfo(HSURF hsurf) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  platform::engine::Surface* surface = platform::engine::FindSurface(s, hsurf);
  // An unknown or deleted handle yields a record of zeroes and not an error, so a caller can ask
  // about a surface after deleting it.
  if (!surface) return EngineSurfaceState{FALSE, nullptr, 0, FALSE, 0};
  return EngineSurfaceState{TRUE, surface->hdev, surface->hooks, surface->banding ? TRUE : FALSE,
                            surface->locks};
}

unsigned EngineLiveSurfaces() {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return static_cast<unsigned>(s.surfaces.size());
}

unsigned EngineLivePalettes() {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return static_cast<unsigned>(s.palettes.size());
}

BOOL EnginePaletteEntries(HPALETTE hpal, ULONG* out, ULONG count) {
  EngineState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.palettes.find(reinterpret_cast<uintptr_t>(hpal));
  // The buffer must hold the whole palette; a smaller count copies nothing and returns FALSE. The
  // number of entries is not reported back.
  if (it == s.palettes.end() || !out || count < it->second->colors.size()) return FALSE;
  std::memcpy(out, it->second->colors.data(), it->second->colors.size() * sizeof(ULONG));
  return TRUE;
}

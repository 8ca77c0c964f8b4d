// The engine's surfaces and palettes as the rest of the layer (the DDI host in gdi32) sees them.
#pragma once

#include <winddi.h>

namespace platform::engine {

// What the engine knows of a surface: none of it is valid after EngDeleteSurface.
struct SurfaceFacts {
  SURFOBJ so{};   // a copy of the surface's SURFOBJ
  HDEV hdev = nullptr;
  FLONG hooks = 0;
  bool banding = false;
};

// A copy of the facts of a surface; false for an unknown handle.
__attribute__((visibility("default"))) bool QuerySurface(HSURF hsurf, SurfaceFacts* out);

// The engine's device handles. GDI makes the HDEV before DrvEnablePDEV, binds the driver's
// DHPDEV to it once the device exists, and from then on EngAssociateSurface(hsurf, hdev) gives
// the surface's SURFOBJ that DHPDEV, as the driver's surface entries expect.
__attribute__((visibility("default"))) HDEV CreateDeviceHandle();
__attribute__((visibility("default"))) void BindDeviceHandle(HDEV hdev, DHPDEV dhpdev);
__attribute__((visibility("default"))) void DeleteDeviceHandle(HDEV hdev);

}  // namespace platform::engine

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

}  // namespace platform::engine

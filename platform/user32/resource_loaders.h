// The objects behind the handles the resource loaders return, for the window manager and GDI to
// use (drawing icons, building menus, translating accelerators).
#pragma once

#include <windows.h>

#include <vector>

#include "kernel32/resources.h"

namespace platform {

#define PLATFORM_USER_API __attribute__((visibility("default")))

struct LoadedBitmap {
  LONG width = 0;
  LONG height = 0;  // negative: top-down
  WORD planes = 1;
  WORD bitCount = 0;
  DWORD compression = 0;
  std::vector<BYTE> dib;  // BITMAPINFOHEADER (or BITMAPCOREHEADER), colour table and bits
};

struct LoadedIcon {
  bool cursor = false;
  WORD stockId = 0;  // IDI_* / IDC_* of a stock one, else 0
  LONG width = 32;
  LONG height = 32;
  POINT hotspot = {0, 0};
  std::vector<BYTE> image;  // the RT_ICON image (for a cursor, without the hotspot words)
};

struct LoadedAccelerators {
  std::vector<ACCEL> entries;
};

struct LoadedMenu {
  MenuTemplate menu;
};

PLATFORM_USER_API const LoadedBitmap* LookupLoadedBitmap(HBITMAP bitmap);
PLATFORM_USER_API const LoadedIcon* LookupLoadedIcon(HICON icon);  // icons and cursors
PLATFORM_USER_API const LoadedAccelerators* LookupLoadedAccelerators(HACCEL accel);
// A menu made by LoadMenu / LoadMenuIndirect; the window manager takes it over with TakeLoadedMenu.
PLATFORM_USER_API const LoadedMenu* LookupLoadedMenu(HMENU menu);
PLATFORM_USER_API bool TakeLoadedMenu(HMENU menu, LoadedMenu* out);
// A bitmap made by LoadBitmap; the GDI takes it over (same handle) on its first use.
PLATFORM_USER_API bool TakeLoadedBitmap(HBITMAP bitmap, LoadedBitmap* out);

}  // namespace platform

// LoadImage: bitmaps from module resources or .bmp files of the machine, icons and cursors.
#include <cstring>
#include <fstream>
#include <vector>

#include "gdi32/gdi_objects.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"
#include "user32/resource_loaders.h"

namespace {

// Turns a LoadImage request into a bitmap, icon or cursor handle. LoadImageA and LoadImageW pass
// their arguments to one core, which uses the wide flag to cast the name and pick the loader. A
// bitmap comes either from module resources or from a .bmp file that is read whole, checked and
// handed to the GDI layer as a DIB. Colour mapping runs last, on a bitmap that has already loaded.
constexpr size_t kMaxBitmapFile = 64u << 20;

HANDLE BitmapFromFile(const std::string& windowsPath) {
  auto host = platform::MapWindowsPath(windowsPath);
  if (!host) return SetLastError(ERROR_PATH_NOT_FOUND), nullptr;
  std::ifstream in(*host, std::ios::binary);
  if (!in) return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // The smallest accepted file is 26 bytes, a 14-byte file header plus a 12-byte core header. A
  // failed tellg gives -1, which this test also rejects before the size is used for the
  // allocation.
  if (size < 14 + 12 || static_cast<uint64_t>(size) > kMaxBitmapFile) return SetLastError(ERROR_INVALID_DATA), nullptr;
  in.seekg(0);
  std::vector<BYTE> data(static_cast<size_t>(size));
  if (!in.read(reinterpret_cast<char*>(data.data()), size)) return SetLastError(ERROR_READ_FAULT), nullptr;
  // BITMAPFILEHEADER: "BM", size, two reserved words, the offset of the bits.
  if (data[0] != 'B' || data[1] != 'M') return SetLastError(ERROR_INVALID_DATA), nullptr;
  uint32_t offBits;
  std::memcpy(&offBits, data.data() + 10, 4);
  // The bits may not start inside the headers or past the end, so neither subtraction below can
  // wrap. With an offset of 54, the info header and colours get 40 bytes.
  if (offBits < 14 + 12 || offBits > data.size()) return SetLastError(ERROR_INVALID_DATA), nullptr;
  return platform::gdi::BitmapFromDib(data.data() + 14, offBits - 14, data.data() + offBits, data.size() - offBits);
}

HANDLE LoadImageCore(HINSTANCE instance, const void* name, bool wide, UINT type, UINT flags) {
  if (!name) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  // A value that fits in 16 bits is a resource ordinal, not a pointer, so it must not be read as a
  // file name.
  bool isId = (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
  HANDLE result = nullptr;
  switch (type) {
    case IMAGE_BITMAP:
      if (flags & LR_LOADFROMFILE) {
        if (isId) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
        result = BitmapFromFile(wide ? platform::WideToUtf8(static_cast<LPCWSTR>(name))
                                     : platform::AnsiToUtf8(static_cast<LPCSTR>(name)));
      } else {
        result = wide ? LoadBitmapW(instance, static_cast<LPCWSTR>(name)) : LoadBitmapA(instance, static_cast<LPCSTR>(name));
        // Taking the bitmap over now makes it a GDI bitmap that can be recoloured.
        if (result) GetObjectW(result, 0, nullptr);
      }
      if (result && (flags & LR_LOADMAP3DCOLORS)) platform::gdi::MapSystemGreys(static_cast<HBITMAP>(result));
      return result;
    case IMAGE_ICON:
      return wide ? LoadIconW(instance, static_cast<LPCWSTR>(name)) : LoadIconA(instance, static_cast<LPCSTR>(name));
    case IMAGE_CURSOR:
      return wide ? LoadCursorW(instance, static_cast<LPCWSTR>(name)) : LoadCursorA(instance, static_cast<LPCSTR>(name));
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

}  // namespace

HANDLE WINAPI LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int, int, UINT flags) {
  return LoadImageCore(instance, name, false, type, flags);
}
HANDLE WINAPI LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int, int, UINT flags) {
  return LoadImageCore(instance, name, true, type, flags);
}

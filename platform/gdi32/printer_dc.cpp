// Printer device contexts: the DDI host that loads a printer's graphics driver and calls it in
// GDI's order, and the documents, pages and escapes an application sends through it.
#include "gdi32/printer_dc.h"

#include <winspool.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <variant>
#include <vector>

#include "engine/surfaces.h"
#include "gdi32/gdi_objects.h"
#include "kernel32/text.h"

namespace platform::gdi {
namespace {

// The engine version GDI gives the drivers it loads.
constexpr ULONG kEngineVersion = DDI_DRIVER_VERSION_NT5_01;

// The recorded operations hold finished values, with colour already reduced to grey, because they
// are played when the page ends, long after the drawing call has returned.
struct Fill {
  RECTL r;
  uint8_t grey;
};
struct Frame {
  RECTL r;
  uint8_t grey;
  LONG width;
};
struct Line {
  POINT from, to;
  uint8_t grey;
  LONG width;
};
// The image points into this object's own vectors, so a plain copy of a Picture would still point
// at the bits of the first. Operation therefore holds it through a shared_ptr, and moving
// operations around leaves it in place.
struct Picture {
  RECTL dst;
  RECT src;
  engine::BlitOp op;
  engine::SourceImage image;  // bits and palette point into the vectors below
  std::vector<uint8_t> bits;
  std::vector<uint32_t> palette;
};
struct Text {
  POINT at;
  std::u16string text;
  uint8_t grey;
  LONG scale;
};
using Operation = std::variant<Fill, Frame, Line, std::shared_ptr<Picture>, Text>;

// The function table belongs to the driver, so it can be used only while the module is loaded and
// enabled.
struct Driver {
  HMODULE module = nullptr;
  DRVENABLEDATA ded{};
  // The driver lists its functions as index and pointer pairs, so the lookup walks the table. Null
  // means the driver does not offer that function, and an empty table gives null for every index.
  PFN Fn(ULONG index) const {
    for (ULONG i = 0; i < ded.c; ++i)
      if (ded.pdrvfn[i].iFunc == index) return ded.pdrvfn[i].pfn;
    return nullptr;
  }
};

// What EnableDevice makes for one driver device. It is a plain set of handles without a
// destructor, so exactly one copy must reach DisableDevice.
struct Device {
  HDEV hdev = nullptr;
  DHPDEV dhpdev = nullptr;
  HSURF hsurf = nullptr;
  SURFOBJ* so = nullptr;
  GDIINFO gdi{};
  DEVINFO devinfo{};
};

// The state of one printer DC. inPage is set only inside a document, and ending or aborting the
// document ends the page too.
struct PrinterDc {
  std::u16string name;
  HANDLE printer = nullptr;
  Driver driver;
  Device device;
  bool inDocument = false;
  bool inPage = false;
  DWORD jobId = 0;
  // What has been drawn since StartPage, in drawing order. It is emptied once the page is sent or
  // aborted.
  std::vector<Operation> page;
};

std::mutex dcLock;  // guards the table below, never held across a call into a driver
std::map<uintptr_t, std::shared_ptr<PrinterDc>> printerDcs;
uintptr_t nextDc = 0x7D10;

// The caller shares ownership, so the object stays in memory until the call is done even if
// another thread takes the DC out of the table meanwhile.
std::shared_ptr<PrinterDc> Find(HDC hdc) {
  std::lock_guard<std::mutex> guard(dcLock);
  auto it = printerDcs.find(reinterpret_cast<uintptr_t>(hdc));
  return it == printerDcs.end() ? nullptr : it->second;
}

template <typename F>
F Entry(const Driver& d, ULONG index) {
  // The caller must name the function type that belongs to the index, as nothing checks the match.
  // A missing function stays null through the casts, so test the result before calling it.
  return reinterpret_cast<F>(reinterpret_cast<void*>(d.Fn(index)));
}

// The spooler's answer to a sized query, in a buffer of its own.
template <typename Query>
std::unique_ptr<BYTE[]> Sized(Query query) {
  // The first call has no buffer and just reports the size needed; the second fills a buffer of
  // that size. Strings and structures inside the result point into the same buffer, so it must
  // outlive their use.
  DWORD needed = 0;
  query(nullptr, 0, &needed);
  if (needed == 0) return nullptr;
  std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[needed]);
  if (!buffer || !query(buffer.get(), needed, &needed)) return nullptr;
  return buffer;
}

// The top byte of a COLORREF can hold a palette flag instead of colour, so it is masked off.
uint8_t Grey(COLORREF c) { return engine::GreyOfColor(c & 0xFFFFFF); }

// EnablePDEV, CompletePDEV and EnableSurface for one device of the DC's driver.
bool EnableDevice(PrinterDc& dc, const DEVMODEW* dm, Device* out) {
  // The device is built in a local and handed over at the end, so a failure leaves the caller's
  // Device as it was.
  Device d;
  d.hdev = engine::CreateDeviceHandle();
  auto enablePdev = Entry<PFN_DrvEnablePDEV>(dc.driver, INDEX_DrvEnablePDEV);
  auto completePdev = Entry<PFN_DrvCompletePDEV>(dc.driver, INDEX_DrvCompletePDEV);
  auto enableSurface = Entry<PFN_DrvEnableSurface>(dc.driver, INDEX_DrvEnableSurface);
  auto disablePdev = Entry<PFN_DrvDisablePDEV>(dc.driver, INDEX_DrvDisablePDEV);
  // All four functions are checked before the first is called. DrvDisablePDEV is among them
  // because undoing a half-made device depends on it.
  if (!enablePdev || !completePdev || !enableSurface || !disablePdev) {
    engine::DeleteDeviceHandle(d.hdev);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  // The driver may keep the DEVMODE's bytes only during the call; it gets a copy of them.
  std::vector<uint8_t> devmode;
  if (dm) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(dm);
    // A DEVMODE is its public part followed by the driver's private bytes: 220 and 500 make a copy
    // of 720 bytes.
    devmode.assign(p, p + dm->dmSize + dm->dmDriverExtra);
  }
  d.dhpdev = enablePdev(dm ? reinterpret_cast<DEVMODEW*>(devmode.data()) : nullptr, nullptr, 0, nullptr,
                        sizeof d.gdi, reinterpret_cast<ULONG*>(&d.gdi), sizeof d.devinfo, &d.devinfo, d.hdev,
                        dc.name.data(), dc.printer);
  if (!d.dhpdev) {
    engine::DeleteDeviceHandle(d.hdev);
    return false;
  }
  // The engine's handle had to exist before DrvEnablePDEV, which receives it. The driver's own
  // device is known only now, so the two are joined here, before the handle goes to the driver
  // again.
  engine::BindDeviceHandle(d.hdev, d.dhpdev);
  completePdev(d.dhpdev, d.hdev);
  d.hsurf = enableSurface(d.dhpdev);
  // The surface stays locked for the device's whole life, because the drawing and document calls
  // need the SURFOBJ. DisableDevice unlocks it.
  if (!d.hsurf || !(d.so = EngLockSurface(d.hsurf))) {
    // The error is read before the cleanup calls can replace it. A zero becomes a real code, so
    // that a failure does not look like success to GetLastError.
    const DWORD error = GetLastError();
    disablePdev(d.dhpdev);
    engine::DeleteDeviceHandle(d.hdev);
    SetLastError(error ? error : ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  *out = d;
  return true;
}

// Undoes EnableDevice in reverse: the lock, the surface, the driver's device, then the engine's
// handle. Empty fields are skipped and the Device is cleared at the end, so it can be called on
// one that was never enabled or is already disabled.
void DisableDevice(PrinterDc& dc, Device& d) {
  if (d.so) EngUnlockSurface(d.so);
  d.so = nullptr;
  if (d.dhpdev) {
    if (auto disableSurface = Entry<PFN_DrvDisableSurface>(dc.driver, INDEX_DrvDisableSurface))
      disableSurface(d.dhpdev);
    if (auto disablePdev = Entry<PFN_DrvDisablePDEV>(dc.driver, INDEX_DrvDisablePDEV)) disablePdev(d.dhpdev);
  }
  if (d.hdev) engine::DeleteDeviceHandle(d.hdev);
  d = Device{};
}

// Plays the operations in the order they were recorded, so later ones land on top. The list is
// left unchanged because a banding driver needs it again for each band.
void Play(const std::vector<Operation>& page, const engine::DrawTarget& t) {
  for (const Operation& op : page) {
    if (auto* f = std::get_if<Fill>(&op)) {
      engine::FillRectGrey(t, f->r, f->grey);
    } else if (auto* fr = std::get_if<Frame>(&op)) {
      engine::FrameRectGrey(t, fr->r, fr->grey, fr->width);
    } else if (auto* l = std::get_if<Line>(&op)) {
      engine::DrawLineGrey(t, l->from.x, l->from.y, l->to.x, l->to.y, l->grey, l->width);
    } else if (auto* p = std::get_if<std::shared_ptr<Picture>>(&op)) {
      const Picture& pic = **p;
      engine::StretchBlitGrey(t, pic.dst, pic.image, pic.src.left, pic.src.top, pic.src.right - pic.src.left,
                              pic.src.bottom - pic.src.top, pic.op);
    } else if (auto* x = std::get_if<Text>(&op)) {
      engine::TextOutGrey(t, x->at.x, x->at.y, x->text, x->grey, x->scale);
    }
  }
}

// Plays the page into the driver's surface and has the driver send it.
bool SendPage(PrinterDc& dc) {
  Device& d = dc.device;
  engine::SurfaceFacts facts;
  if (!engine::QuerySurface(d.hsurf, &facts)) return false;
  // Without banding the surface holds the whole page: one pass at origin 0, 0, then DrvSendPage. A
  // driver lacking that function makes the page fail.
  if (!facts.banding) {
    Play(dc.page, engine::DrawTarget{d.so, {0, 0}, nullptr});
    auto sendPage = Entry<PFN_DrvSendPage>(dc.driver, INDEX_DrvSendPage);
    return sendPage && sendPage(d.so);
  }
  auto startBanding = Entry<PFN_DrvStartBanding>(dc.driver, INDEX_DrvStartBanding);
  auto nextBand = Entry<PFN_DrvNextBand>(dc.driver, INDEX_DrvNextBand);
  if (!startBanding || !nextBand) return false;
  // When the driver bands, the surface holds one strip at a time. DrvStartBanding gives the first
  // origin, and DrvNextBand takes the finished strip and gives the next one, or -1, -1 after the
  // last. A page of 250 rows in bands of 100 is played at 0, 100 and 200.
  POINTL origin{0, 0};
  if (!startBanding(d.so, &origin)) return false;
  // A driver hands out at most as many bands as the page has rows or columns.
  const LONG limit = d.gdi.ulHorzRes + d.gdi.ulVertRes + 2;
  // The limit keeps a driver that does not report its last band from looping forever. At 2400 by
  // 3000 pixels the page fails after 5402 bands.
  for (LONG band = 0; band < limit; ++band) {
    Play(dc.page, engine::DrawTarget{d.so, origin, nullptr});
    if (!nextBand(d.so, &origin)) return false;
    if (origin.x == -1 && origin.y == -1) return true;
  }
  return false;
}

// A driver is enabled once for all the DCs of a process that use it, and disabled when the
// last of them goes, as GDI does when it loads and unloads a driver.
struct LoadedDriver {
  DRVENABLEDATA ded{};
  // The number of DCs holding this driver. The entry is erased when it drops to zero.
  int users = 0;
};
// The module handle works as the key because loading a library again in the same process gives the
// same handle.
std::map<HMODULE, LoadedDriver> loadedDrivers;  // guarded by dcLock

// Fills dc.driver with the module and its function table. On failure the module may already be
// set; the caller's Release frees it.
bool LoadDriver(PrinterDc& dc) {
  auto info = Sized([&](BYTE* b, DWORD s, DWORD* n) { return GetPrinterDriverW(dc.printer, nullptr, 2, b, s, n); });
  if (!info) return false;
  const auto* d2 = reinterpret_cast<const DRIVER_INFO_2W*>(info.get());
  // Each DC takes its own reference on the module, even when the driver is already enabled, and
  // UnloadDriver gives that one back.
  dc.driver.module = LoadLibraryW(d2->pDriverPath);
  if (!dc.driver.module) return false;
  {
    std::lock_guard<std::mutex> guard(dcLock);
    auto it = loadedDrivers.find(dc.driver.module);
    if (it != loadedDrivers.end()) {
      // The driver is already enabled, so this DC joins its users and copies the table without
      // calling DrvEnableDriver.
      ++it->second.users;
      dc.driver.ded = it->second.ded;
      return true;
    }
  }
  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(
      reinterpret_cast<void*>(GetProcAddress(dc.driver.module, "DrvEnableDriver")));
  DRVENABLEDATA ded{};
  if (!enable || !enable(kEngineVersion, sizeof ded, &ded)) {
    // When the driver itself refuses, its own error is left in place.
    if (!enable) SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  std::lock_guard<std::mutex> guard(dcLock);
  LoadedDriver& loaded = loadedDrivers[dc.driver.module];
  // The lock was open during DrvEnableDriver, so another thread may have registered the same
  // driver first. Its table is then kept, and this DC uses that one.
  if (loaded.users == 0) loaded.ded = ded;
  ++loaded.users;
  dc.driver.ded = loaded.ded;
  return true;
}

void UnloadDriver(PrinterDc& dc) {
  bool last = false;
  // The table is empty when LoadDriver failed before counting this DC as a user, and then the
  // count must not go down.
  if (dc.driver.ded.pdrvfn) {
    std::lock_guard<std::mutex> guard(dcLock);
    auto it = loadedDrivers.find(dc.driver.module);
    if (it != loadedDrivers.end() && --it->second.users == 0) {
      loadedDrivers.erase(it);
      last = true;
    }
  }
  // The decision is made under the lock but the driver is called after it is released.
  // DrvDisableDriver has to run before FreeLibrary, since its code lives in the module.
  if (last) {
    if (auto disable = Entry<PFN_DrvDisableDriver>(dc.driver, INDEX_DrvDisableDriver)) disable();
  }
  if (dc.driver.module) FreeLibrary(dc.driver.module);
  dc.driver = Driver{};
}

// The order matters: disabling the device calls functions of the driver, so the driver goes
// second, and the printer handle that the driver was given at enable time closes last. Each step
// accepts missing parts, so CreatePrinterDc also uses this to clean up after a failure.
void Release(PrinterDc& dc) {
  DisableDevice(dc, dc.device);
  UnloadDriver(dc);
  if (dc.printer) ClosePrinter(dc.printer);
  dc.printer = nullptr;
}

// Drawing calls end here. Nothing reaches the driver yet; the operation waits in the list until
// EndPage. Outside a page it is refused with ERROR_INVALID_HANDLE, even when the DC itself exists.
bool Record(HDC hdc, Operation op) {
  auto dc = Find(hdc);
  if (!dc || !dc->inPage) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  dc->page.push_back(std::move(op));
  return true;
}

}  // namespace

HDC CreatePrinterDc(LPCWSTR printer, const DEVMODEW* dm) {
  if (!printer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The DC is built outside the table, so no other thread can find it before its driver and device
  // are ready.
  auto dc = std::make_shared<PrinterDc>();
  dc->name = printer;
  if (!OpenPrinterW(dc->name.data(), &dc->printer, nullptr)) return nullptr;
  // Without a DEVMODE of its own the application prints with the printer's default one.
  std::unique_ptr<BYTE[]> info;
  if (!dm) {
    info = Sized([&](BYTE* b, DWORD s, DWORD* n) { return GetPrinterW(dc->printer, 2, b, s, n); });
    // The default DEVMODE lies inside the info buffer, which is declared outside this block so
    // that it lasts through EnableDevice. If the query fails, dm stays null and the driver is
    // enabled without one.
    if (info) dm = reinterpret_cast<const PRINTER_INFO_2W*>(info.get())->pDevMode;
  }
  if (!LoadDriver(*dc) || !EnableDevice(*dc, dm, &dc->device)) {
    // Saved because the calls in Release can overwrite the error the caller should see.
    const DWORD error = GetLastError();
    Release(*dc);
    SetLastError(error);
    return nullptr;
  }
  uintptr_t handle;
  {
    std::lock_guard<std::mutex> guard(dcLock);
    // Handles are table keys, not pointers. They count up and are not given out again, so a handle
    // kept after deletion finds nothing rather than a newer DC.
    handle = nextDc;
    nextDc += 4;
    printerDcs.emplace(handle, dc);
  }
  // Its pens, brushes, fonts, colours and position live with the other DCs', so that the DC
  // functions draw on it as on any DC.
  AttachPrinterState(reinterpret_cast<HDC>(handle));
  return reinterpret_cast<HDC>(handle);
}

bool IsPrinterDc(HDC hdc) { return Find(hdc) != nullptr; }

BOOL DeletePrinterDc(HDC hdc) {
  std::shared_ptr<PrinterDc> dc;
  {
    std::lock_guard<std::mutex> guard(dcLock);
    auto it = printerDcs.find(reinterpret_cast<uintptr_t>(hdc));
    if (it == printerDcs.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    dc = it->second;
    // Taken out of the table first, so a second delete fails and new lookups miss it. The driver
    // calls below then run without the lock.
    printerDcs.erase(it);
  }
  DetachPrinterState(hdc);
  // A document still open is aborted, first in the driver and then in the spooler, while the
  // device and printer handle both exist.
  if (dc->inDocument) {
    if (auto endDoc = Entry<PFN_DrvEndDoc>(dc->driver, INDEX_DrvEndDoc)) endDoc(dc->device.so, ED_ABORTDOC);
    AbortPrinter(dc->printer);
  }
  Release(*dc);
  return TRUE;
}

BOOL ResetPrinterDc(HDC hdc, const DEVMODEW* dm) {
  auto dc = Find(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (dc->inPage) {
    SetLastError(ERROR_INVALID_PARAMETER);  // a reset waits for the page to end
    return FALSE;
  }
  // The new device is made beside the old one because DrvResetPDEV needs both. If enabling or the
  // reset fails, the DC keeps its old device and can go on with it.
  Device fresh;
  if (!EnableDevice(*dc, dm, &fresh)) return FALSE;
  auto reset = Entry<PFN_DrvResetPDEV>(dc->driver, INDEX_DrvResetPDEV);
  // A driver without DrvResetPDEV is switched to the new device with nothing carried over.
  if (reset && !reset(dc->device.dhpdev, fresh.dhpdev)) {
    DisableDevice(*dc, fresh);
    return FALSE;
  }
  DisableDevice(*dc, dc->device);
  // The copy hands the handles to the DC, so fresh must not be disabled after this.
  dc->device = fresh;
  return TRUE;
}

int PrinterDeviceCaps(HDC hdc, int index) {
  auto dc = Find(hdc);
  if (!dc) return 0;
  const GDIINFO& g = dc->device.gdi;
  switch (index) {
    case TECHNOLOGY: return static_cast<int>(g.ulTechnology);
    // An unsigned field holding -210000 is read as signed and negated, which gives 210
    // millimetres.
    case HORZSIZE: return -static_cast<LONG>(g.ulHorzSize) / 1000;  // micrometres, given negative
    case VERTSIZE: return -static_cast<LONG>(g.ulVertSize) / 1000;
    case HORZRES: return static_cast<int>(g.ulHorzRes);
    case VERTRES: return static_cast<int>(g.ulVertRes);
    case BITSPIXEL: return static_cast<int>(g.cBitsPixel);
    case PLANES: return static_cast<int>(g.cPlanes);
    case NUMCOLORS: return static_cast<int>(g.ulNumColors);
    case ASPECTX: return static_cast<int>(g.ulAspectX);
    case ASPECTY: return static_cast<int>(g.ulAspectY);
    case ASPECTXY: return static_cast<int>(g.ulAspectXY);
    case LOGPIXELSX: return static_cast<int>(g.ulLogPixelsX);
    case LOGPIXELSY: return static_cast<int>(g.ulLogPixelsY);
    case PHYSICALWIDTH: return g.szlPhysSize.cx;
    case PHYSICALHEIGHT: return g.szlPhysSize.cy;
    case PHYSICALOFFSETX: return g.ptlPhysOffset.x;
    case PHYSICALOFFSETY: return g.ptlPhysOffset.y;
    default: return 0;
  }
}

BOOL PrinterFillRect(HDC hdc, const RECT& r, COLORREF color) {
  return Record(hdc, Fill{RECTL{r.left, r.top, r.right, r.bottom}, Grey(color)});
}

BOOL PrinterFrameRect(HDC hdc, const RECT& r, COLORREF color, int width) {
  return Record(hdc, Frame{RECTL{r.left, r.top, r.right, r.bottom}, Grey(color), width});
}

BOOL PrinterLine(HDC hdc, POINT from, POINT to, COLORREF color, int width) {
  return Record(hdc, Line{from, to, Grey(color), width});
}

BOOL PrinterStretchPicture(HDC hdc, const RECT& dst, const engine::SourceImage& picture, const RECT& src,
                           engine::BlitOp op) {
  // A zero stride is refused because it would leave no row bytes to copy.
  if (!picture.bits || picture.width <= 0 || picture.height <= 0 || picture.rowStride == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto pic = std::make_shared<Picture>();
  pic->dst = RECTL{dst.left, dst.top, dst.right, dst.bottom};
  pic->src = src;
  pic->op = op;
  // Copied top row first, whatever the order of the caller's rows.
  const size_t rowBytes = static_cast<size_t>(picture.rowStride < 0 ? -picture.rowStride : picture.rowStride);
  pic->bits.resize(rowBytes * static_cast<size_t>(picture.height));
  // With a negative stride the caller's bits point at the top row and later rows lie before it: at
  // stride -32, row 1 is read 32 bytes earlier. The copy runs forward.
  for (LONG y = 0; y < picture.height; ++y)
    std::memcpy(pic->bits.data() + rowBytes * static_cast<size_t>(y),
                picture.bits + static_cast<ptrdiff_t>(y) * picture.rowStride, rowBytes);
  if (picture.paletteRgb) pic->palette.assign(picture.paletteRgb, picture.paletteRgb + picture.paletteCount);
  // The caller's description is taken whole, then its pointers and stride are turned to the
  // copies. Any pointer left as it was would refer to memory the caller may free before the page
  // is played.
  pic->image = picture;
  pic->image.bits = pic->bits.data();
  pic->image.rowStride = static_cast<ptrdiff_t>(rowBytes);
  pic->image.paletteRgb = pic->palette.empty() ? nullptr : pic->palette.data();
  return Record(hdc, std::move(pic));
}

BOOL PrinterText(HDC hdc, int x, int y, const std::u16string& text, COLORREF color, int scale) {
  return Record(hdc, Text{POINT{x, y}, text, Grey(color), scale});
}

// Describes the DIB as a SourceImage without copying it; PrinterStretchPicture makes the copy that
// the page keeps.
int PrinterStretchDIBits(HDC hdc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* bits,
                         const BITMAPINFO* info, UINT usage, DWORD rop) {
  if (!info || !bits || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const BITMAPINFOHEADER& bh = info->bmiHeader;
  const int bpp = bh.biBitCount;
  // The sign of the height gives the row order, so the size uses its absolute value.
  const LONG width = bh.biWidth, height = bh.biHeight < 0 ? -bh.biHeight : bh.biHeight;
  if (bh.biSize < sizeof(BITMAPINFOHEADER) || bh.biCompression != BI_RGB || width <= 0 || height <= 0 ||
      width > 0x8000 || height > 0x8000 || !(bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // DIB rows are padded to 4 bytes: 10 pixels at 24 bits need 30 bytes and take 32.
  const ptrdiff_t stride = ((static_cast<ptrdiff_t>(width) * bpp + 31) / 32) * 4;
  engine::SourceImage src;
  src.width = width;
  src.height = height;
  src.bitsPerPixel = bpp;
  const auto* base = static_cast<const uint8_t*>(bits);
  // A bottom-up DIB (positive height) keeps its top row last.
  if (bh.biHeight > 0) {
    // With 3 rows of 32 bytes the top row starts at byte 64, and each next row is 32 bytes before
    // the last.
    src.bits = base + stride * (height - 1);
    src.rowStride = -stride;
  } else {
    src.bits = base;
    src.rowStride = stride;
  }
  if (bpp <= 8) {
    src.paletteRgb = reinterpret_cast<const uint32_t*>(info->bmiColors);
    // Zero in biClrUsed means the full palette. Larger values are cut to what the depth can
    // address, so at 4 bits both 0 and 20 give 16 entries.
    src.paletteCount = bh.biClrUsed ? std::min<uint32_t>(bh.biClrUsed, 1u << bpp) : 1u << bpp;
  }
  // Source coordinates of a bottom-up DIB count from its bottom row.
  const int top = bh.biHeight > 0 ? height - sy - sh : sy;
  // Raster operations not listed below are drawn as a plain copy.
  engine::BlitOp op = engine::BlitOp::kCopy;
  if (rop == SRCAND) op = engine::BlitOp::kAnd;
  if (rop == SRCPAINT) op = engine::BlitOp::kPaint;
  if (rop == NOTSRCCOPY) op = engine::BlitOp::kInvert;
  if (!PrinterStretchPicture(hdc, RECT{x, y, x + w, y + h}, src, RECT{sx, top, sx + sw, top + sh}, op)) return 0;
  // The result counts source rows, as StretchDIBits does, not rows on the page.
  return sh < 0 ? -sh : sh;
}

BOOL PrinterPatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  // These two codes need no brush, so they become a black or white fill. Others are refused.
  if (rop != BLACKNESS && rop != WHITENESS) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return PrinterFillRect(hdc, RECT{x, y, x + w, y + h}, rop == BLACKNESS ? 0x000000 : 0xFFFFFF);
}

namespace {

// Fits CreatePrinterDc to the factory's signature. The device string is the printer name to open;
// driver and port are not needed, since the spooler tells which driver to load.
HDC MakePrinterDc(const char16_t* driver, const char16_t* device, const char16_t* port, const void* devmode) {
  (void)driver;
  (void)port;
  return CreatePrinterDc(device, static_cast<const DEVMODEW*>(devmode));
}

// CreateDC on anything but the display comes here.
const bool factoryInstalled = (SetPrinterDcFactory(&MakePrinterDc), true);

}  // namespace

}  // namespace platform::gdi

using platform::gdi::Find;

int WINAPI StartDocW(HDC hdc, const DOCINFOW* lpdi) {
  auto dc = Find(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  if (dc->inDocument) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SP_ERROR;
  }
  // Copied because the spooler structure and the driver take writable strings. An empty output
  // name is passed on as null.
  std::u16string name = lpdi && lpdi->lpszDocName ? lpdi->lpszDocName : u"";
  std::u16string output = lpdi && lpdi->lpszOutput ? lpdi->lpszOutput : u"";
  // RAW tells the spooler that the data is already in the printer's own language.
  DOC_INFO_1W doc{name.data(), output.empty() ? nullptr : output.data(), const_cast<LPWSTR>(u"RAW")};
  // The spooler's job comes first because DrvStartDoc needs its number. If the driver then fails,
  // the job is aborted, and the driver's error is put back afterwards.
  const DWORD job = StartDocPrinterW(dc->printer, 1, reinterpret_cast<LPBYTE>(&doc));
  if (job == 0) return SP_ERROR;
  auto startDoc = platform::gdi::Entry<PFN_DrvStartDoc>(dc->driver, INDEX_DrvStartDoc);
  if (!startDoc || !startDoc(dc->device.so, name.data(), job)) {
    const DWORD error = GetLastError();
    AbortPrinter(dc->printer);
    SetLastError(error);
    return SP_ERROR;
  }
  // Set only once both spooler and driver have accepted the document, so a failed start leaves the
  // DC ready for another try.
  dc->inDocument = true;
  dc->jobId = job;
  return static_cast<int>(job);
}

int WINAPI StartDocA(HDC hdc, const DOCINFOA* lpdi) {
  std::u16string name, output;
  if (lpdi && lpdi->lpszDocName) name = platform::Utf8ToUtf16(platform::AnsiToUtf8(lpdi->lpszDocName));
  if (lpdi && lpdi->lpszOutput) output = platform::Utf8ToUtf16(platform::AnsiToUtf8(lpdi->lpszOutput));
  // The converted strings are locals that live until StartDocW returns, and it makes its own
  // copies.
  DOCINFOW w{sizeof w, name.c_str(), lpdi && lpdi->lpszOutput ? output.c_str() : nullptr, nullptr, 0};
  return StartDocW(hdc, &w);
}

int WINAPI StartPage(HDC hdc) {
  auto dc = Find(hdc);
  if (!dc || !dc->inDocument) {
    SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  // A second StartPage on an open page succeeds and keeps what was already drawn.
  if (dc->inPage) return 1;
  StartPagePrinter(dc->printer);
  auto startPage = platform::gdi::Entry<PFN_DrvStartPage>(dc->driver, INDEX_DrvStartPage);
  if (!startPage || !startPage(dc->device.so)) return SP_ERROR;
  dc->page.clear();
  dc->inPage = true;
  return 1;
}

int WINAPI EndPage(HDC hdc) {
  auto dc = Find(hdc);
  if (!dc || !dc->inPage) {
    SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  // Cleared before sending, so the page counts as ended even if the driver fails, and the list is
  // emptied either way.
  dc->inPage = false;
  const bool sent = platform::gdi::SendPage(*dc);
  dc->page.clear();
  // The spooler's page closes after the driver has sent its output. Its result is ignored; success
  // depends on SendPage.
  EndPagePrinter(dc->printer);
  return sent ? 1 : SP_ERROR;
}

int WINAPI EndDoc(HDC hdc) {
  auto dc = Find(hdc);
  if (!dc || !dc->inDocument) {
    SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  // A page left open is sent first, so its drawing is not lost. Its result does not stop the
  // document from ending.
  if (dc->inPage) EndPage(hdc);
  auto endDoc = platform::gdi::Entry<PFN_DrvEndDoc>(dc->driver, INDEX_DrvEndDoc);
  const BOOL ended = endDoc && endDoc(dc->device.so, 0);
  // The document is over whatever the driver answered, so the DC can start a new one. A driver
  // failure cancels the job instead of completing it.
  dc->inDocument = false;
  if (!ended) {
    const DWORD error = GetLastError();
    AbortPrinter(dc->printer);
    SetLastError(error);
    return SP_ERROR;
  }
  return EndDocPrinter(dc->printer) ? 1 : SP_ERROR;
}

int WINAPI AbortDoc(HDC hdc) {
  auto dc = Find(hdc);
  if (!dc || !dc->inDocument) {
    SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return SP_ERROR;
  }
  // ED_ABORTDOC tells the driver to drop the document, where EndDoc passes 0. The recorded page is
  // thrown away without being played.
  if (auto endDoc = platform::gdi::Entry<PFN_DrvEndDoc>(dc->driver, INDEX_DrvEndDoc))
    endDoc(dc->device.so, ED_ABORTDOC);
  dc->inDocument = false;
  dc->inPage = false;
  dc->page.clear();
  return AbortPrinter(dc->printer) ? 1 : SP_ERROR;
}

int WINAPI ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData) {
  auto dc = Find(hdc);
  if (!dc || cjInput < 0 || cjOutput < 0) {
    SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  // An escape goes to the driver at once and is not recorded, so it runs before any drawing still
  // waiting on the open page. Without DrvEscape the answer is 0, which means not supported.
  auto escape = platform::gdi::Entry<PFN_DrvEscape>(dc->driver, INDEX_DrvEscape);
  if (!escape) return 0;
  return static_cast<int>(escape(dc->device.so, static_cast<ULONG>(iEscape), static_cast<ULONG>(cjInput),
                                 const_cast<char*>(lpInData), static_cast<ULONG>(cjOutput), lpOutData));
}

int WINAPI DrawEscape(HDC hdc, int iEscape, int cjIn, LPCSTR lpIn) {
  auto dc = Find(hdc);
  if (!dc || cjIn < 0) {
    SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  auto drawEscape = platform::gdi::Entry<PFN_DrvDrawEscape>(dc->driver, INDEX_DrvDrawEscape);
  if (!drawEscape) return 0;
  // The driver gets no clip region, just a rectangle of the full printable resolution. Like
  // ExtEscape, the call goes through at once and does not wait for the page to end.
  RECTL bounds{0, 0, static_cast<LONG>(dc->device.gdi.ulHorzRes), static_cast<LONG>(dc->device.gdi.ulVertRes)};
  return static_cast<int>(drawEscape(dc->device.so, static_cast<ULONG>(iEscape), nullptr, &bounds,
                                     static_cast<ULONG>(cjIn), const_cast<char*>(lpIn)));
}

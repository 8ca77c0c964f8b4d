// The device record of the graphics driver and what the DDI entries share.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstring>
#include <memory>

#include "build_descriptor.h"
#include "ddi/device_info.h"
#include "ddi/device_record.h"
#include "ddi/shell_environment.h"
#include "ddi/surface_steps.h"
#include "driver_settings.h"
#include "media_records.h"
#include "model_data.h"
#include "render/page_image.h"
#include "render/raster_stream.h"

namespace graphic::ddi {

// The build this driver is (defined once per deliverable).
const BuildDescriptor& ThisBuild();

// Allocated zeroed from the device's own heap and constructed in place; destroying the heap
// frees it with everything else allocated there.
struct PDEV {
  explicit PDEV(HANDLE printerHandle)
      : devmode(ThisBuild()), saved(ThisBuild()), env(printerHandle), printer(printerHandle) {
    std::memcpy(signatureHead, kDeviceSignature, 4);
    std::memcpy(signatureTail, kDeviceSignature, 4);
  }
  ~PDEV() { delete users; }
  PDEV(const PDEV&) = delete;
  PDEV& operator=(const PDEV&) = delete;

  char signatureHead[4];
  HANDLE heap = nullptr;
  HMODULE self = nullptr;  // the driver DLL, loaded once more for the device's life
  Devmode devmode;
  Devmode saved;
  ShellEnvironment env;
  HANDLE printer = nullptr;
  HDEV hdev = nullptr;
  HPALETTE palette = nullptr;
  WCHAR driverPath[MAX_PATH] = {};

  // Model data and media (Part of device creation).
  ModelData model;
  MediaTable media;
  UserPaperTable* users = nullptr;  // outside the heap
  std::unique_ptr<RasterMediaEntry[]> rasterMedia;
  uint32_t rasterMediaCount = 0;
  RasterSettings settings;
  bool compress = false;

  // Surface and bands.
  HSURF surface = nullptr;
  BandPlan bands;
  uint32_t currentBand = 0;
  LONG pageWidth = 0;
  LONG pageHeight = 0;
  size_t pageStride = 0;
  HGLOBAL pageBuffer = nullptr;  // N > 1 only
  std::unique_ptr<ErrorDiffusion> diffusion;
  PageBuffer output;

  // Document and output state.
  uint32_t pageCounter = 0;
  uint32_t pagesWritten = 0;  // pages of the document that reached the output
  uint32_t docFlags = 0;
  bool writeFailed = false;  // the write error latch
  WCHAR* docName = nullptr;  // in the heap

  char signatureTail[4];

  PaperContext Context() const {
    return PaperContext{ThisBuild(), media, users, saved.pub().dmPaperSize, const_cast<ShellEnvironment*>(&env)};
  }
  RasterMedia Media() const {
    return RasterMedia{{rasterMedia.get(), rasterMediaCount}, devmode.U16(&PrivateLayout::MediaIndex)};
  }
  bool UseMonitor() const { return devmode.U8(&PrivateLayout::UseMonitor) != 0; }
  bool WriteFailed() const { return writeFailed; }
};

// The device behind a DDI handle when both signatures are intact, else nullptr with
// ERROR_INVALID_PARAMETER.
PDEV* CheckDevice(DHPDEV dhpdev);
inline PDEV* CheckSurface(SURFOBJ* pso) { return pso ? CheckDevice(pso->dhpdev) : CheckDevice(nullptr); }

// The surface: no drawing hooks, band rows of the plan's stride, and page rows of an even
// length, banded or not.
inline constexpr SurfaceRules kSurfaceRules = {.hooks = 0,
                                               .exactBandRows = false,
                                               .pageRowAlign = 2,
                                               .bandedPageRowAlign = 2,
                                               .bufferFailureIsNoMemory = false,
                                               .whitenPageBuffer = false,
                                               .sendPageNeedsExtent = false};

// The driver's process-wide locks (created by DrvEnableDriver).
CRITICAL_SECTION* ModelDataLock();
CRITICAL_SECTION* UserPaperLock();

// Job output shared by the page and band entries: renders the page image and writes it. FALSE
// when the render failed or a write of this document failed.
BOOL RenderAndSendPage(PDEV* pdev, SURFOBJ* pso, const PageImage& page);

}  // namespace graphic::ddi

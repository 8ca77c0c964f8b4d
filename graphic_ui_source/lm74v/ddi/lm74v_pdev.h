// lm74v's device record and what its DDI entries share.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <cstring>
#include <memory>

#include "ddi/device_info.h"
#include "ddi/device_record.h"
#include "ddi/surface_steps.h"
#include "lm74_devmode.h"
#include "lm74_printer_data.h"
#include "lm74_raster.h"
#include "render/page_image.h"

namespace lm74::ddi {

// The signature and document flags are the x64 driver's.
using graphic::ddi::kDeviceSignature;
using graphic::ddi::kFirstPageSeen;
using graphic::ddi::kInDocument;
using graphic::ddi::kPageStarted;
using graphic::ddi::kResetInDocument;

// The device's printer data, read through the spooler on its printer handle.
class SpoolerPrinterData : public PrinterDataSource {
 public:
  explicit SpoolerPrinterData(HANDLE printer) : printer_(printer) {}
  bool ReadDword(std::u16string_view name, uint32_t& value) override;
  bool ReadBinary(std::u16string_view name, std::span<uint8_t> out, uint32_t& got) override;
  uint32_t AnsiCodePage() override;

 private:
  HANDLE printer_;
};

// The printer's side of the job: WritePrinter on the device's printer handle.
class PrinterSink : public graphic::ByteSink {
 public:
  explicit PrinterSink(HANDLE printer) : printer_(printer) {}
  bool Write(const uint8_t* data, size_t length) override;

 private:
  HANDLE printer_;
};

// Allocated zeroed from the device's own heap and constructed in place; destroying the heap
// frees it with everything else allocated there.
struct PDEV {
  explicit PDEV(HANDLE printerHandle) : printer(printerHandle), sink(printerHandle), spool(sink) {
    std::memcpy(signatureHead, kDeviceSignature, 4);
    std::memcpy(signatureTail, kDeviceSignature, 4);
  }

  char signatureHead[4];
  HANDLE heap = nullptr;
  HMODULE self = nullptr;  // the driver DLL, loaded once more for the device's life
  HANDLE printer = nullptr;
  HDEV hdev = nullptr;
  HPALETTE palette = nullptr;
  PrinterDataRecord printerData{};
  Blob ttFontSubTable;  // read with the printer data and kept; nothing draws on it
  Devmode devmode{};
  int64_t effective = 0;     // E = dmPrintQuality x dmScale / 100
  uint32_t scaleFactor = 0;  // dmScale x 256 / 100
  DEVHTINFO htInfo{};        // the printer's "CurDevHTInfo" when it read whole
  bool haveHtInfo = false;

  // Surface and bands.
  HSURF surface = nullptr;
  graphic::ddi::BandPlan bands;
  uint32_t currentBand = 0;
  LONG pageWidth = 0;
  LONG pageHeight = 0;
  size_t pageStride = 0;
  HGLOBAL pageBuffer = nullptr;  // banded pages only
  std::unique_ptr<graphic::ErrorDiffusion> diffusion;

  // Document and output state.
  uint32_t pageCounter = 0;
  uint32_t docFlags = 0;
  PrinterSink sink;
  SpoolWriter spool;  // with the write error latch
  WCHAR* docName = nullptr;  // in the heap

  char signatureTail[4];

  bool UseMonitor() const { return devmode.Private.MonitorEnable != 0; }
  bool WriteFailed() const { return spool.Latched(); }
  bool Landscape() const { return devmode.Public.dmOrientation != DMORIENT_PORTRAIT; }
};

// The device behind a DDI handle when both signatures are intact, else nullptr with
// ERROR_INVALID_PARAMETER.
PDEV* CheckDevice(DHPDEV dhpdev);
inline PDEV* CheckSurface(SURFOBJ* pso) { return CheckDevice(pso ? pso->dhpdev : nullptr); }

// The surface: GDI draws through the driver's hooks, which hand every call to the engine; band
// rows are exactly as long as the band, page rows as long as the page, and in a banded page's
// buffer rounded up to 4 bytes, with padding that starts white on every page.
inline constexpr FLONG kSurfaceHooks = HOOK_BITBLT | HOOK_STRETCHBLT | HOOK_TEXTOUT | HOOK_STROKEPATH |
                                       HOOK_FILLPATH | HOOK_STROKEANDFILLPATH | HOOK_LINETO | HOOK_COPYBITS;
static_assert(kSurfaceHooks == 0x5EB);
inline constexpr graphic::ddi::SurfaceRules kSurfaceRules = {.hooks = kSurfaceHooks,
                                                             .exactBandRows = true,
                                                             .pageRowAlign = 1,
                                                             .bandedPageRowAlign = 4,
                                                             .bufferFailureIsNoMemory = true,
                                                             .whitenPageBuffer = true,
                                                             .sendPageNeedsExtent = true};

// The process-wide lock held while a new device reads its printer data.
CRITICAL_SECTION* PrinterDataLock();

// Converts a finished page and writes it. FALSE when it could not be converted (a failed write
// only latches; the next page start fails).
BOOL ConvertAndSendPage(PDEV* pdev, SURFOBJ* pso, const graphic::PageImage& page);

}  // namespace lm74::ddi

// Documents and pages: what the driver writes to the spooler, in page records for a language
// monitor or as the plain printer stream, with the write error latch.
#include <windows.h>
#include <winddi.h>

#include <cstring>

#include "ddi/ddi_entries.h"
#include "ddi/pdev.h"
#include "ddi/spooler_calls.h"
#include "render/page_output.h"
#include "render/render_page.h"

namespace graphic::ddi {
namespace {

// The first failed or short write latches: nothing more goes through here for the device.
BOOL WriteSpool(PDEV* pdev, const uint8_t* data, size_t length) {
  if (pdev->writeFailed) return FALSE;
  if (length == 0) return TRUE;
  DWORD written = 0;
  if (length > 0xFFFFFFFFu || !SpoolWritePrinter(pdev->printer, data, static_cast<DWORD>(length), &written) ||
      written != length) {
    pdev->writeFailed = true;
    return FALSE;
  }
  return TRUE;
}

// The single framing bytes between and after pages go straight to the spooler, latch or not,
// unless the build sends them through the latch.
void WriteFraming(PDEV* pdev, uint8_t byte) {
  if (ThisBuild().framingLatched) {
    WriteSpool(pdev, &byte, 1);
    return;
  }
  DWORD written = 0;
  SpoolWritePrinter(pdev->printer, &byte, 1, &written);
}

bool Cancelled(void* context) { return EngCheckAbort(static_cast<SURFOBJ*>(context)) != FALSE; }

// Writes one rendered page record (58-byte header, then the page data) in the device's mode.
void OutputPage(PDEV* pdev, uint8_t* record, size_t total) {
  if (pdev->UseMonitor()) {
    WriteSpool(pdev, record, total);
    ++pdev->pagesWritten;
    return;
  }
  if (total <= kTransferPageHeaderSize) return;
  uint8_t* data = record + kTransferPageHeaderSize;
  const size_t length = total - kTransferPageHeaderSize;
  data[length - 1] = 0x0C;
  // ESC @ goes ahead of the first page that is written at all: a page that failed to render
  // left nothing behind, and the next one starts the stream.
  static constexpr uint8_t kInit[2] = {0x1B, 0x40};
  const bool first = pdev->pagesWritten == 0;
  if (first) WriteSpool(pdev, kInit, sizeof kInit);
  ++pdev->pagesWritten;
  // Only the page part flag tells a continuation header from the first one.
  const int flagAt = PartFlagOffset(ThisBuild());
  auto markContinuation = [&] {
    if (flagAt >= 0 && static_cast<size_t>(flagAt) < length) data[flagAt] = 1;
  };
  if (!first) markContinuation();
  const uint32_t copies = pdev->settings.dmCopies;
  if (copies > 1) {
    WriteSpool(pdev, data, length);
    markContinuation();
  }
  for (uint32_t c = 2; c < copies; ++c) WriteSpool(pdev, data, length);
  // The page's last copy ends without its 0x0C: the next page or the end of the job supplies it.
  WriteSpool(pdev, data, length - 1);
}

}  // namespace

BOOL RenderAndSendPage(PDEV* pdev, SURFOBJ* pso, const PageImage& page) {
  pdev->docFlags &= ~kPageStarted;
  // The page work reads one byte a pixel; any other surface is refused before it starts.
  if (pso->iBitmapFormat != BMF_8BPP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RenderInput input;
  input.desc = &ThisBuild();
  input.settings = pdev->settings;
  input.media = pdev->Media();
  input.diffusion = pdev->diffusion.get();
  input.abort = AbortCheck{&Cancelled, pso};
  if (!RenderPage(input, page, pdev->output)) return FALSE;
  OutputPage(pdev, pdev->output.data(), pdev->output.size());
  return pdev->writeFailed ? FALSE : TRUE;
}

}  // namespace graphic::ddi

using namespace graphic::ddi;

BOOL WINAPI DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  (void)dwJobId;
  PDEV* pdev = CheckSurface(pso);
  if (!pdev) return FALSE;
  const bool continuing = (pdev->docFlags & kResetInDocument) != 0;
  if (!StartDocument(pdev, pwszDocName)) return FALSE;
  if (!continuing) pdev->pagesWritten = 0;
  return TRUE;
}

BOOL WINAPI DrvStartPage(SURFOBJ* pso) {
  PDEV* pdev = CheckSurface(pso);
  if (!pdev) return FALSE;
  if (pdev->writeFailed) return FALSE;
  if (pdev->docFlags & kPageStarted) return TRUE;
  // The 0x0C between pages follows a page that was written; none leads the stream.
  if (pdev->pagesWritten >= 1 && !pdev->UseMonitor()) WriteFraming(pdev, 0x0C);
  ++pdev->pageCounter;
  pdev->docFlags |= kPageStarted | kFirstPageSeen;
  WhitenSurface(pso);
  return TRUE;
}

BOOL WINAPI DrvSendPage(SURFOBJ* pso) {
  PDEV* pdev = CheckSurface(pso);
  return pdev ? SendSurfacePage(pdev, pso, kSurfaceRules, &RenderAndSendPage) : FALSE;
}

BOOL WINAPI DrvEndDoc(SURFOBJ* pso, FLONG fl) {
  (void)fl;  // an aborted document ends the same way
  PDEV* pdev = CheckSurface(pso);
  return pdev ? EndDocument(pdev, &WriteFraming) : FALSE;
}

// Documents and pages: what lm74v writes to the spooler, a page record per page for the
// language monitor or the plain printer stream with 0C between pages and 1A at the end.
#include <windows.h>
#include <winddi.h>

#include <cstring>

#include "lm74v_entries.h"
#include "lm74v_pdev.h"

namespace lm74::ddi {
namespace {

bool Cancelled(void* context) { return EngCheckAbort(static_cast<SURFOBJ*>(context)) != FALSE; }

// The framing bytes of the plain stream go through the latch too: after a failed write nothing
// more reaches the printer for the job.
void WriteFraming(PDEV* pdev, uint8_t byte) { pdev->spool.WriteSpool(&byte, 1); }

}  // namespace

BOOL ConvertAndSendPage(PDEV* pdev, SURFOBJ* pso, const graphic::PageImage& page) {
  pdev->docFlags &= ~kPageStarted;
  RenderInput input;
  input.devmode = &pdev->devmode;
  input.diffusion = pdev->diffusion.get();
  input.abort = graphic::AbortCheck{&Cancelled, pso};
  input.bitmapFormat = pso->iBitmapFormat;
  const BOOL built = pdev->Landscape() ? RenderPageRotated(input, page, pdev->spool)
                                       : RenderPage(input, page, pdev->spool);
  // A write that failed is the page's failure too, not only the next page's.
  return built && !pdev->WriteFailed() ? TRUE : FALSE;
}

BOOL WINAPI DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId) {
  (void)dwJobId;
  PDEV* pdev = CheckSurface(pso);
  return pdev ? graphic::ddi::StartDocument(pdev, pwszDocName) : FALSE;
}

BOOL WINAPI DrvStartPage(SURFOBJ* pso) {
  PDEV* pdev = CheckSurface(pso);
  if (!pdev) return FALSE;
  if (pdev->spool.Latched()) return FALSE;
  if (pdev->docFlags & kPageStarted) return TRUE;
  if (pdev->pageCounter >= 1 && !pdev->UseMonitor()) WriteFraming(pdev, 0x0C);
  ++pdev->pageCounter;
  pdev->docFlags |= kPageStarted | kFirstPageSeen;
  graphic::ddi::WhitenSurface(pso);
  return TRUE;
}

BOOL WINAPI DrvSendPage(SURFOBJ* pso) {
  PDEV* pdev = CheckSurface(pso);
  return pdev ? graphic::ddi::SendSurfacePage(pdev, pso, kSurfaceRules, &ConvertAndSendPage) : FALSE;
}

BOOL WINAPI DrvEndDoc(SURFOBJ* pso, FLONG fl) {
  (void)fl;  // an aborted document ends the same way
  PDEV* pdev = CheckSurface(pso);
  return pdev ? graphic::ddi::EndDocument(pdev, &WriteFraming) : FALSE;
}

}  // namespace lm74::ddi

// Escapes: none produces output; the driver answers the support query and checks encapsulated
// PostScript for its bounding box.
#include "ddi/escape_checks.h"

#include <windows.h>
#include <winddi.h>

#include "ddi/ddi_entries.h"
#include "ddi/pdev.h"

using namespace graphic::ddi;

ULONG WINAPI DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  (void)pso;
  (void)iEsc;
  (void)cjIn;
  (void)pvIn;
  (void)cjOut;
  (void)pvOut;
  return 0;
}

ULONG WINAPI DrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  (void)pco;
  (void)prcl;
  if (iEsc == QUERYESCSUPPORT) return AnswerEscapeSupport(cjIn, pvIn);
  if (iEsc != ENCAPSULATED_POSTSCRIPT) return 0;
  if (!CheckSurface(pso)) return 0;
  return AnswerEncapsulatedPostScript(cjIn, pvIn);
}

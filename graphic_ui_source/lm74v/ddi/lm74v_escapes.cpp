// Drawing escapes: the support query and the encapsulated PostScript escape, which is checked
// for its bounding box and produces nothing, answered as the x64 shell answers them.
#include <windows.h>
#include <winddi.h>

#include "ddi/escape_checks.h"
#include "lm74v_entries.h"
#include "lm74v_pdev.h"

namespace lm74::ddi {

ULONG WINAPI DrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  (void)pco;
  (void)prcl;
  if (iEsc == QUERYESCSUPPORT) return graphic::ddi::AnswerEscapeSupport(cjIn, pvIn);
  if (iEsc != ENCAPSULATED_POSTSCRIPT) return 0;
  if (!CheckSurface(pso)) return 0;
  return graphic::ddi::AnswerEncapsulatedPostScript(cjIn, pvIn);
}

}  // namespace lm74::ddi

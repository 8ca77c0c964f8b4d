/*
 * Turns one page into a page record. The pixels are changed in place, by mirroring, contrast and
 * brightness and, in mode 3, error diffusion, and AssemblePage reads them only after that.
 */
#include "render/render_page.h"

#include <algorithm>

#include "render/page_output.h"

namespace graphic {

size_t DiffusionLineLength(const PageImage& page) {
  return std::max<size_t>({page.width, page.height, page.stride});
}

bool RenderPage(const RenderInput& input, const PageImage& page, PageBuffer& out) {
  out.Clear();
  if (input.desc == nullptr || page.pixels == nullptr || page.stride < page.width) return false;
  const BuildDescriptor& desc = *input.desc;
  const RasterSettings& s = input.settings;
  if (input.media.Selected() == nullptr) return false;
  const PageLayout layout = ComputePageLayout(desc, s, input.media, page);
  const bool compressing = CompressionOn(desc, s);
  // Reserving comes before mirroring and adjusting, so a failure here returns before those steps
  // touch the pixels.
  if (!out.Reserve(WorstCasePageBytes(desc, layout, page, compressing))) return false;

  if (desc.mirrorsImage && s.Mirror != 0) MirrorPage(page, layout.columnWise);
  if (!AdjustPage(page, s.Contrast, s.Brightness, input.abort)) return false;
  const uint8_t mode = EffectiveHalftoneMode(s.HalftoneMode);
  if (mode == 3) {
    if (input.diffusion == nullptr || !input.diffusion->DiffusePage(page, layout.columnWise, input.abort))
      return false;
  }
  // The header's space is taken first so that the raster lines land behind it. It is filled last,
  // when out.size() gives the length of the whole record.
  if (out.Extend(kTransferPageHeaderSize) == nullptr) return false;
  if (!AssemblePage(desc, s, input.media, page, ThresholdMatrix(mode), out)) {
    out.Clear();
    return false;
  }
  if (!BuildTransferPageHeader(desc, s, input.media, static_cast<uint32_t>(out.size()),
                               {out.data(), kTransferPageHeaderSize})) {
    out.Clear();
    return false;
  }
  return true;
}

}  // namespace graphic

// The page work of one rendered page: mirror, contrast and brightness, halftoning, the raster
// lines of every part and the page record header, into one page buffer.
#pragma once

#include "build_descriptor.h"
#include "render/page_image.h"
#include "render/raster_stream.h"

namespace graphic {

struct RenderInput {
  const BuildDescriptor* desc = nullptr;
  RasterSettings settings;
  RasterMedia media;
  // The surface's diffusion state (HalftoneMode 3), made with InitRenderDiffusion.
  ErrorDiffusion* diffusion = nullptr;
  AbortCheck abort;
};

// The diffusion line length a surface needs for any page the device can render: the longest
// of width, height and stride, whatever the orientation decision of each page turns out to be.
size_t DiffusionLineLength(const PageImage& page);

// Renders the page in place and leaves the page record in out: the 58-byte TransferPageHeader
// followed by the page data (compressed when the device compresses). The page buffer is grown
// only when the worst case of this page exceeds it. Returns false, with out empty, when there is
// no selected media record, the buffer or diffusion state is missing or too small, or the job
// was cancelled (the surface may then be partly processed).
bool RenderPage(const RenderInput& input, const PageImage& page, PageBuffer& out);

}  // namespace graphic

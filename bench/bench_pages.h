// Pages and settings shared by the benchmarks: a label-sized grey page mixing photo-like
// shading with text-like strokes, and a driver set up as a print to each build would set it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "build_descriptor.h"
#include "render/render_page.h"

namespace bench_pages {

// Photo-like grey along the first half of the longer side (smooth shading with grain),
// text-like strokes over the rest.
inline std::vector<uint8_t> MakePage(uint32_t width, uint32_t height, size_t stride) {
  std::vector<uint8_t> page(stride * height, 255);
  std::mt19937 rng(42);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = page.data() + y * stride;
    for (uint32_t x = 0; x < width; ++x) {
      const bool photo = (width > height ? x : y) < (width > height ? width : height) / 2;
      if (photo) {
        const int shade = static_cast<int>((x * 255) / width + (y * 97) / height) / 2 + static_cast<int>(rng() % 24) - 12;
        row[x] = static_cast<uint8_t>(std::clamp(shade, 0, 255));
      } else {
        const bool stroke = ((x / 3) % 9 == 0 || (y / 4) % 11 == 0) && ((x / 40 + y / 60) % 3 != 0);
        row[x] = stroke ? 0 : 255;
      }
    }
  }
  return page;
}

// One x64 build printing its default label over the whole head: the page is headDots across
// and the build's default length along; column-wise pages are the same label turned.
struct DriverPage {
  DriverPage(const graphic::BuildDescriptor& build, uint8_t mode, bool columnWise) : desc(build) {
    const uint32_t across = desc.headDots;
    const uint32_t along = static_cast<uint32_t>(desc.defaultLengthDots);
    width = columnWise ? along : across;
    height = columnWise ? across : along;
    stride = (width + 1) & ~size_t{1};
    original = MakePage(width, height, stride);
    work = original;
    record.paperId = static_cast<uint16_t>(desc.defaultPaperId);
    record.nType = 10;
    record.words = {desc.defaultPaperWidth, static_cast<int16_t>(desc.defaultPaperWidth - 40),
                    static_cast<int16_t>(desc.headDots), static_cast<int16_t>(desc.headDots), 0, 0, 0, 0};
    record.pinOffset = 0;
    record.orientation = 1;
    input.desc = &desc;
    input.settings.HalftoneMode = mode;
    input.settings.Contrast = 20;
    input.settings.Brightness = -5;
    input.settings.dmOrientation = columnWise ? 2 : 1;
    // Builds that choose compress here, the heavier of their two roads.
    input.settings.compress = true;
    input.media = {{&record, 1}, 0};
    diffusion.Init(graphic::DiffusionLineLength(Image()));
    input.diffusion = &diffusion;
  }
  graphic::PageImage Image() { return {work.data(), width, height, stride}; }
  void Restore() { std::copy(original.begin(), original.end(), work.begin()); }

  const graphic::BuildDescriptor& desc;
  uint32_t width, height;
  size_t stride;
  std::vector<uint8_t> original, work;
  graphic::RasterMediaEntry record;
  graphic::RenderInput input;
  graphic::ErrorDiffusion diffusion;
  graphic::PageBuffer out;
};

}  // namespace bench_pages

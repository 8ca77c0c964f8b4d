// Shared pieces of the render tests: sample media records and page makers.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "render/raster_stream.h"

namespace render_test {

// A normal continuous 62 mm record of the base head.
inline graphic::RasterMediaEntry Continuous62() {
  graphic::RasterMediaEntry e;
  e.paperId = 366;
  e.nType = 10;
  e.words = {620, 580, 732, 696, 0, 0, 0, 0};
  e.pinOffset = 12;
  e.parts = 0;
  e.orientation = 1;
  return e;
}

inline graphic::RasterMediaEntry DieCut(int16_t width, int16_t length) {
  graphic::RasterMediaEntry e;
  e.paperId = 270;
  e.nType = 11;
  e.words = {width, static_cast<int16_t>(width - 30), 342, 306, length, static_cast<int16_t>(length - 30), 342, 306};
  e.pinOffset = 0;
  return e;
}

struct Grey {
  uint32_t width, height;
  size_t stride;
  std::vector<uint8_t> pixels;
  graphic::PageImage Image() { return {pixels.data(), width, height, stride}; }
  uint8_t At(uint32_t x, uint32_t y) const { return pixels[y * stride + x]; }
};

inline Grey UniformPage(uint32_t width, uint32_t height, uint8_t value) {
  Grey g{width, height, (width + 1) & ~size_t{1}, {}};
  g.pixels.assign(g.stride * height, value);
  return g;
}

// A random page mixing smooth grey, hard black and white edges and pure values.
inline Grey RandomPage(std::mt19937& rng, uint32_t width, uint32_t height) {
  Grey g = UniformPage(width, height, 255);
  std::uniform_int_distribution<int> any(0, 255);
  const int kind = any(rng) % 3;
  for (uint32_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < g.stride; ++x) {
      uint8_t v;
      if (kind == 0) {
        v = static_cast<uint8_t>(any(rng));
      } else if (kind == 1) {
        v = static_cast<uint8_t>((x * 7 + y * 3) % 256);
      } else {
        v = ((x / 5 + y / 3) % 2) ? 0 : 255;
        if (any(rng) < 30) v = static_cast<uint8_t>(any(rng));
      }
      g.pixels[y * g.stride + x] = v;
    }
  }
  return g;
}

}  // namespace render_test

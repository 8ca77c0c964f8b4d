// One 1296 x 4000 page through the whole page work (adjust, halftone, raster lines,
// compression), row-wise and column-wise, beside a plain copy of the page as the floor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_pages.h"
#include "build_descriptor.h"
#include "render/render_page.h"

namespace {

constexpr uint32_t kAcross = 1296;
constexpr uint32_t kAlong = 4000;

// The input points at this object's own record, settings source and diffusion state, so a fixture
// must stay where it was built: a copied or moved one would still point into the old object.
struct Fixture {
  Fixture(bool columnWise, uint8_t mode) {
    width = columnWise ? kAlong : kAcross;
    height = columnWise ? kAcross : kAlong;
    // Rounds the row up to an even number of bytes: 1296 stays 1296, while a width of 1297 would
    // give 1298.
    stride = (width + 1) & ~size_t{1};
    original = bench_pages::MakePage(width, height, stride);
    work = original;
    record.paperId = 366;
    record.nType = 10;
    record.words = {1080, 1040, 1296, 1296, 0, 0, 0, 0};
    record.pinOffset = 0;
    record.orientation = 1;
    input.desc = &graphic::kLmvr11v;
    input.settings.HalftoneMode = mode;
    input.settings.Contrast = 20;
    input.settings.Brightness = -5;
    input.settings.dmOrientation = columnWise ? 2 : 1;
    input.settings.compress = true;
    input.media = {{&record, 1}, 0};
    // Image() reads work, width, height and stride, so all four must be set before this call.
    diffusion.Init(graphic::DiffusionLineLength(Image()));
    input.diffusion = &diffusion;
  }
  graphic::PageImage Image() { return {work.data(), width, height, stride}; }

  uint32_t width, height;
  size_t stride;
  std::vector<uint8_t> original, work;
  graphic::RasterMediaEntry record;
  graphic::RenderInput input;
  graphic::ErrorDiffusion diffusion;
  graphic::PageBuffer out;
};

void PageWork(benchmark::State& state, bool columnWise, uint8_t mode) {
  Fixture f(columnWise, mode);
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // RenderPage is handed the writable work buffer, so the grey page is put back before each
    // pass, outside the timing; otherwise later passes could start from pixels already changed.
    std::memcpy(f.work.data(), f.original.data(), f.work.size());
    state.ResumeTiming();
    if (!graphic::RenderPage(f.input, f.Image(), f.out)) state.SkipWithError("render failed");
    bytes = f.out.size();
    benchmark::DoNotOptimize(f.out.data());
  }
  // Items are pixels, 1296 * 4000 = 5,184,000 a pass in both directions, which lets the row-wise,
  // column-wise and copy figures be compared directly.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * f.width * f.height);
  state.counters["record_bytes"] = static_cast<double>(bytes);
}

void PlainCopy(benchmark::State& state) {
  Fixture f(false, 0);
  for (auto _ : state) {
    std::memcpy(f.work.data(), f.original.data(), f.work.size());
    // Makes the compiler treat the copied bytes as read, so it cannot drop the copy as unused
    // work.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * f.width * f.height);
}

BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PageWork, RowWise_Mode0, false, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PageWork, RowWise_Mode3, false, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PageWork, ColumnWise_Mode0, true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PageWork, ColumnWise_Mode3, true, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

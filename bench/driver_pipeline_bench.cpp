// One label through each driver's whole page road: the x64 builds' page work and raster
// stream (RenderPage, then the job writer's plain stream), and lm74v's page conversion at
// 360 and 720 dpi. The sink only counts, so the figures are the driver's own work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_pages.h"
#include "build_descriptor.h"
#include "lm74_raster.h"
#include "lm74_settings.h"
#include "render/page_output.h"
#include "render/render_page.h"

namespace {

class CountingSink final : public graphic::ByteSink {
 public:
  bool Write(const uint8_t* data, size_t length) override {
    benchmark::DoNotOptimize(data);
    bytes += length;
    return true;
  }
  size_t bytes = 0;
};

// Arguments: build (index into kAllBuilds), halftone mode, column-wise.
void DriverPage(benchmark::State& state) {
  const graphic::BuildDescriptor& desc = *graphic::kAllBuilds[static_cast<size_t>(state.range(0))];
  bench_pages::DriverPage page(desc, static_cast<uint8_t>(state.range(1)), state.range(2) != 0);
  state.SetLabel(desc.name);
  CountingSink sink;
  for (auto _ : state) {
    state.PauseTiming();
    page.Restore();
    sink.bytes = 0;
    state.ResumeTiming();
    if (!graphic::RenderPage(page.input, page.Image(), page.out)) {
      state.SkipWithError("render failed");
      break;
    }
    graphic::RasterJobWriter writer(desc, sink, false);
    if (!writer.WritePage(page.out.data(), page.out.size(), 1) || !writer.EndJob()) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * page.width * page.height);
  state.counters["stream_bytes"] = static_cast<double>(sink.bytes);
}

void DriverPageArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"build", "mode", "column"});
  for (int64_t build = 0; build < static_cast<int64_t>(graphic::kAllBuilds.size()); ++build) {
    b->Args({build, 0, 0});
    b->Args({build, 3, 0});
    b->Args({build, 3, 1});
  }
}
BENCHMARK(DriverPage)->Apply(DriverPageArgs)->Unit(benchmark::kMillisecond);

// lm74v: a 100 mm label on 36 mm tape (the whole 384-dot head). Arguments: dpi along the tape
// (360 or 720), halftone mode, landscape (the surface holds every raster line as a column).
void Lm74Page(benchmark::State& state) {
  const int16_t dpi = static_cast<int16_t>(state.range(0));
  const bool rotated = state.range(2) != 0;
  lm74::Devmode dm;
  lm74::SetDefaultDevmode(dm, u"LM-7400PC", 1252);
  dm.Public.dmPaperSize = 262;
  dm.Public.dmYResolution = dpi;
  dm.Public.dmPrintQuality = 360;
  dm.Private.HalftoneMode = static_cast<uint8_t>(state.range(1));
  dm.Private.Contrast = 20;
  dm.Private.Brightness = -5;
  const uint32_t across = 384;
  const uint32_t lines = dpi == 720 ? 2835 : 1417;
  const uint32_t width = rotated ? lines : across;
  const uint32_t height = rotated ? across : lines;
  const std::vector<uint8_t> original = bench_pages::MakePage(width, height, width);
  std::vector<uint8_t> work = original;
  const graphic::PageImage surface{work.data(), width, height, width};
  graphic::ErrorDiffusion diffusion;
  diffusion.Init(lm74::DiffusionLineLength(surface, rotated));
  lm74::RenderInput input;
  input.devmode = &dm;
  input.diffusion = &diffusion;
  CountingSink sink;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(original.begin(), original.end(), work.begin());
    sink.bytes = 0;
    state.ResumeTiming();
    lm74::SpoolWriter spool(sink);
    const BOOL ok = rotated ? lm74::RenderPageRotated(input, surface, spool) : lm74::RenderPage(input, surface, spool);
    if (!ok) {
      state.SkipWithError("render failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width * height);
  state.counters["stream_bytes"] = static_cast<double>(sink.bytes);
}
BENCHMARK(Lm74Page)
    ->ArgNames({"dpi", "mode", "landscape"})
    ->Args({360, 1, 0})
    ->Args({360, 3, 0})
    ->Args({720, 1, 0})
    ->Args({720, 3, 0})
    ->Args({360, 3, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

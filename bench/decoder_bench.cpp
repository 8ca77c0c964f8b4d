// The printer side: decoding each build's page record of one label back into dots, with the
// stream made once by the driver code, and lm74v's record at 360 and 720 dpi.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_pages.h"
#include "build_descriptor.h"
#include "lm74_raster.h"
#include "lm74_raster_decoder.h"
#include "lm74_settings.h"
#include "raster_decoder.h"
#include "render/render_page.h"

namespace {

// Arguments: build (index into kAllBuilds), halftone mode.
void DecodeDriverRecord(benchmark::State& state) {
  // The index is used without a check of its own; DecodeArgs registers only indices below
  // kAllBuilds.size(), so a new argument set has to keep to that range.
  const graphic::BuildDescriptor& desc = *graphic::kAllBuilds[static_cast<size_t>(state.range(0))];
  bench_pages::DriverPage page(desc, static_cast<uint8_t>(state.range(1)), false);
  state.SetLabel(desc.name);
  if (!graphic::RenderPage(page.input, page.Image(), page.out)) {
    state.SkipWithError("render failed");
    return;
  }
  // Rendering and this copy happen once, before the loop, so the timings hold decoding alone.
  const std::vector<uint8_t> stream(page.out.data(), page.out.data() + page.out.size());
  printer::DecoderConfig config;
  // The line width comes from the same descriptor that rendered the page; a decoder set up for
  // another build's width would split the dots into the wrong lines.
  config.lineBytes = desc.lineBytes;
  size_t lines = 0;
  for (auto _ : state) {
    // A fresh result for each pass keeps parts from an earlier pass out of the count; building and
    // freeing it is part of the measured time.
    printer::DecodedStream decoded;
    if (!printer::DecodeRasterStream(stream, config, decoded)) {
      state.SkipWithError(decoded.message.c_str());
      break;
    }
    // Only the first part's lines are reported, and a stream that decodes to no parts reports 0.
    lines = decoded.parts.empty() ? 0 : decoded.parts[0].lines;
    benchmark::DoNotOptimize(decoded.parts.data());
  }
  // The rate counts encoded bytes read, not dots produced, so a page that compresses well shows
  // fewer bytes for the same label.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
  state.counters["lines"] = static_cast<double>(lines);
}

void DecodeArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"build", "mode"});
  for (int64_t build = 0; build < static_cast<int64_t>(graphic::kAllBuilds.size()); ++build) {
    b->Args({build, 0});
    b->Args({build, 3});
  }
}
BENCHMARK(DecodeDriverRecord)->Apply(DecodeArgs)->Unit(benchmark::kMicrosecond);

// Argument: dpi along the tape.
void DecodeLm74Record(benchmark::State& state) {
  const int16_t dpi = static_cast<int16_t>(state.range(0));
  lm74::Devmode dm;
  // The defaults go in first, because the paper, resolution and halftone settings below must
  // override them.
  lm74::SetDefaultDevmode(dm, u"LM-7400PC", 1252);
  dm.Public.dmPaperSize = 262;
  dm.Public.dmYResolution = dpi;
  dm.Public.dmPrintQuality = 360;
  dm.Private.HalftoneMode = 3;
  const uint32_t across = 384;
  // A 100 mm label: 100 / 25.4 * 360 is about 1417 lines, and at 720 dpi about 2835.
  const uint32_t lines = dpi == 720 ? 2835 : 1417;
  std::vector<uint8_t> pixels = bench_pages::MakePage(across, lines, across);
  const graphic::PageImage surface{pixels.data(), across, lines, across};
  graphic::ErrorDiffusion diffusion;
  // The diffusion buffer is sized from this surface, so Init has to come after the surface is set
  // up and before BuildPageRecord uses it.
  diffusion.Init(lm74::DiffusionLineLength(surface, false));
  lm74::RenderInput input;
  input.devmode = &dm;
  input.diffusion = &diffusion;
  lm74::PageRecord record;
  if (!lm74::BuildPageRecord(input, surface, false, record)) {
    state.SkipWithError("render failed");
    return;
  }
  for (auto _ : state) {
    printer::Lm74Stream decoded;
    if (!printer::DecodeLm74Stream(record.Record(), decoded)) {
      state.SkipWithError(decoded.message.c_str());
      break;
    }
    benchmark::DoNotOptimize(decoded.parts.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(record.length));
}
BENCHMARK(DecodeLm74Record)->ArgName("dpi")->Arg(360)->Arg(720)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Any bytes as an application's DEVMODE for lm74v: the merge, the media search, the page
// geometry and the page header must stay inside their buffers, and a small page must convert
// into a stream the printer side reads back; the bytes are also fed to the printer side as is.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lm74_raster.h"
#include "lm74_raster_decoder.h"
#include "lm74_settings.h"

namespace {

class NoPrinterData : public lm74::PrinterDataSource {
 public:
  explicit NoPrinterData(uint8_t seed) : seed_(seed) {}
  bool ReadDword(std::u16string_view, uint32_t& value) override {
    value = seed_;
    return (seed_ & 1) != 0;
  }
  bool ReadBinary(std::u16string_view, std::span<uint8_t>, uint32_t&) override { return false; }
  uint32_t AnsiCodePage() override { return 1252; }

 private:
  uint8_t seed_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lm74::Devmode device;
  lm74::SetDefaultDevmode(device, u"LM-7400PC", 1252);
  NoPrinterData printerData(size ? data[0] : 0);
  lm74::MergeDevmode(device, {data, size}, &printerData);

  int32_t user = -1;
  const uint32_t row = lm74::FindMediaIndex(device, user);
  int32_t x = 0, y = 0;
  lm74::GetPrintableArea(device, row, user, x, y);
  uint8_t header[lm74::kMaxPageHeader];
  lm74::BuildPageHeader(header, device, lm74::GetMediaEntry(device.Private.MediaGroup, row));

  // A few rows of the selected medium, so the conversion sees whatever the merge let through.
  uint8_t pixels[8 * 400];
  for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = size ? data[i % size] : 0;
  graphic::ErrorDiffusion diffusion;
  diffusion.Init(400);
  lm74::RenderInput in;
  in.devmode = &device;
  in.diffusion = &diffusion;
  lm74::PageRecord record;
  if (lm74::BuildPageRecord(in, {pixels, 400, 8, 400}, (size & 1) != 0, record)) {
    printer::Lm74Stream stream;
    if (!printer::DecodeLm74Stream(record.Record(), stream)) __builtin_trap();  // our own output must read back
  }
  // The printer side reads the same bytes as a stream.
  printer::Lm74Stream raw;
  printer::DecodeLm74Stream({data, size}, raw, size_t{1} << 20);
  return 0;
}

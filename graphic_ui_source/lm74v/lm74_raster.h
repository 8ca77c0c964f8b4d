// lm74v's page conversion: the finished 8-bit page into the LM-7400PC raster stream (ESC i c
// headers, counted "G" lines over the used part of the 384-dot head, "Z", parts ended by 0C,
// PackBits always on) and the page record or plain stream that goes to the spooler.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "lm74_devmode.h"
#include "lm74_settings.h"
#include "render/page_image.h"
#include "render/page_output.h"

namespace lm74 {

inline constexpr uint32_t kHeadDots = 384;
inline constexpr uint32_t kHeadBytes = kHeadDots / 8;
inline constexpr size_t kRecordHeaderSize = 58;
inline constexpr size_t kMaxPageHeader = 27;
inline constexpr uint32_t kBmf8Bpp = 3;  // BMF_8BPP

struct PrintInfo {
  uint8_t n1 = 0, n2 = 0, n3 = 0, n4 = 0, n5 = 0;
};
// The ESC i c bytes for the device's settings and the selected table row.
PrintInfo GetPrintInfo(const Devmode& dm, const MediaEntry& entry);
uint8_t ModeByte(const Devmode& dm);
uint8_t ExpandedModeByte(const Devmode& dm);
uint16_t MarginDots(const Devmode& dm);

// Writes the page header ([ESC @] ESC i c, ESC i a 1, ESC i M, ESC i K, ESC i d); returns 25
// or 27, or 0 without writing when out is too short.
size_t BuildPageHeader(std::span<uint8_t> out, const Devmode& dm, const MediaEntry& entry);

// Fills the 58-byte TransferPageHeader for a record of recordLength bytes. False when out is
// shorter than 58 bytes.
bool BuildJobHeader(std::span<uint8_t> out, const Devmode& dm, const MediaEntry& entry, uint32_t recordLength);

// The head geometry of a line of w dots: w clamped to the head, the unused leading dots and
// the plain byte count.
struct LineGeometry {
  uint32_t dots = 0;
  uint32_t lead = 0;   // M
  uint32_t bytes = 0;  // n
};
LineGeometry GetLineGeometry(uint32_t dots);

// Re-encodes the plain page data data[start, used) into out: "M" 02, then every "G" line as
// PackBits filled to the 48-byte head, everything else copied. Returns the length written, or
// 0 when a line runs past the data or out is too short. out needs CompressBound(used - start).
size_t CompressRasterLines(std::span<const uint8_t> data, size_t start, std::span<uint8_t> out);
size_t CompressBound(size_t plainBytes);

// The 720-dpi thinning in place over plain page data: the dots of an odd line are removed where
// both neighbouring even lines of one unbroken chain of "G" lines have dots.
void ThinRasterLines(std::span<uint8_t> data);

// The 2:1 reduction for small characters: pairs of pixels along each row to one, the selector
// carried across rows. Rows are packed at half the stride; returns the new stride.
size_t ReducePage(uint8_t* pixels, size_t stride, uint32_t rows);

struct RenderInput {
  const Devmode* devmode = nullptr;
  graphic::ErrorDiffusion* diffusion = nullptr;  // HalftoneMode 3; kept for the surface's life
  graphic::AbortCheck abort;
  uint32_t bitmapFormat = kBmf8Bpp;
};

// One page record: the 58-byte header followed by the compressed page data.
struct PageRecord {
  std::unique_ptr<uint8_t[]> bytes;
  size_t length = 0;
  std::span<const uint8_t> Record() const { return {bytes.get(), length}; }
  std::span<const uint8_t> PageData() const {
    return length > kRecordHeaderSize ? Record().subspan(kRecordHeaderSize) : std::span<const uint8_t>{};
  }
};

// The diffusion line length a page needs (the number of raster lines of the row-wise page).
size_t DiffusionLineLength(const graphic::PageImage& page, bool rotated);

// Converts the page (in place: adjustment, tone curve, reduction, halftoning) into a page
// record. rotated makes one raster line of every surface column (landscape). False, with the
// record empty, for a surface that is not 8 bits a pixel, no memory, diffusion state too
// small, or a cancelled job.
bool BuildPageRecord(const RenderInput& input, const graphic::PageImage& page, bool rotated, PageRecord& record);

// WriteSpool with its latch: the first failed or short write latches, and nothing more is
// written for the life of the device.
class SpoolWriter {
 public:
  explicit SpoolWriter(graphic::ByteSink& sink) : sink_(sink) {}
  BOOL WriteSpool(const uint8_t* bytes, size_t length);
  bool Latched() const { return latched_; }

 private:
  graphic::ByteSink& sink_;
  bool latched_ = false;
};

// Sends a page: with MonitorEnable the whole record once; otherwise the page data dmCopies
// times, each copy with its own header, the last without its final 0C.
BOOL WritePageOutput(SpoolWriter& spool, const Devmode& dm, PageRecord& record);

// RenderPage / RenderPageRotated: BuildPageRecord then WritePageOutput. FALSE when the page
// could not be built; a failed write only latches (the next page start fails).
BOOL RenderPage(const RenderInput& input, const graphic::PageImage& page, SpoolWriter& spool);
BOOL RenderPageRotated(const RenderInput& input, const graphic::PageImage& page, SpoolWriter& spool);

}  // namespace lm74

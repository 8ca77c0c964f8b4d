// The page record header and the job framing of the rendered pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "build_descriptor.h"
#include "render/raster_stream.h"

namespace graphic {

// Fills the 58-byte TransferPageHeader of a page record of recordLength bytes (header
// included). Returns false without writing when there is no selected media record or out is
// shorter than 58 bytes.
bool BuildTransferPageHeader(const BuildDescriptor& desc, const RasterSettings& settings, const RasterMedia& media,
                             uint32_t recordLength, std::span<uint8_t> out);

// Where the job's bytes go (the driver's WriteSpool): true only when every byte was taken.
class ByteSink {
 public:
  virtual bool Write(const uint8_t* data, size_t length) = 0;

 protected:
  ~ByteSink() = default;
};

// Writes the pages of one document. With useMonitor every page is one record written once.
// Without it the writer produces the printer stream itself: ESC @ ahead of the first page
// actually written, 0x0C between written pages, every copy after the very first starting
// with a continuation header, each page's last copy without its final 0x0C, and 0x1A at the
// end. The first failed write latches: nothing more is written.
class RasterJobWriter {
 public:
  RasterJobWriter(const BuildDescriptor& desc, ByteSink& sink, bool useMonitor)
      : desc_(desc), sink_(sink), useMonitor_(useMonitor) {}

  // record is the page record as RenderPage left it (58-byte header, then the page data);
  // its first header may be patched. A record without page data writes nothing and returns
  // true. Returns false when a write failed (now or before).
  bool WritePage(uint8_t* record, size_t length, uint16_t copies);
  // Ends the document (0x1A in the plain stream, written even after no page).
  bool EndJob();

  uint32_t PagesWritten() const { return pagesWritten_; }
  bool Failed() const { return failed_; }

 private:
  bool Put(const uint8_t* data, size_t length);

  const BuildDescriptor& desc_;
  ByteSink& sink_;
  bool useMonitor_;
  uint32_t pagesWritten_ = 0;
  bool failed_ = false;
};

}  // namespace graphic

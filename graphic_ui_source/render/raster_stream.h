// The raster part of the printer command language: page headers, raster lines, page parts,
// the page assembly from the halftoned grey page and the PackBits compression pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "build_descriptor.h"
#include "render/page_image.h"

namespace graphic {

// What the raster stream takes from the device's settings (DEVMODE and PrivateDevmode), filled
// by the driver shell when the device is created or reset. Fields a build has not are left 0.
struct RasterSettings {
  int16_t dmOrientation = 1;  // 1 portrait, 2 landscape
  uint16_t dmCopies = 1;
  uint8_t Mirror = 0;
  uint8_t HalftoneMode = 3;
  int8_t Contrast = 0;
  int8_t Brightness = 0;
  uint8_t AutoCut = 1;
  uint8_t AutoCutAllowed = 1;  // lmvr3v: 0 on the model without cutter
  uint32_t CutEveryNum = 1;
  uint8_t MediaClass = 0;
  uint8_t InfoBit6Option = 0;
  uint8_t ExpandBit3Option = 1;
  uint8_t ExpandBit5Option = 0;
  uint8_t TapeCutOption = 0;  // lm72pcv
  uint16_t FeedMarginDots = 71;
  uint8_t InchUnits = 0;
  uint8_t Collate = 0;
  uint8_t PageOrderFlag = 0;
  bool compress = false;  // DecideCompression's result for builds that choose
};

// What the raster stream needs of one media record: the driver shell copies its media table
// (from MediaBase on, without the terminator) and adds nType from the paper record.
struct RasterMediaEntry {
  uint16_t paperId = 0;
  uint16_t nType = 0;
  std::array<int16_t, 8> words{};  // geometry words 1 to 8
  uint32_t pinOffset = 0;          // wPinOffsetRight
  uint8_t parts = 0;               // wSplit: a page prints as parts + 1 labels
  uint16_t orientation = 1;        // 1 normal, 2 rotated (lmvr11v); 1 in the other builds
};

struct RasterMedia {
  std::span<const RasterMediaEntry> records;
  uint32_t index = 0;  // the selected record, relative to MediaBase
  const RasterMediaEntry* Selected() const {
    return index < records.size() ? &records[index] : nullptr;
  }
};

inline constexpr size_t kTransferPageHeaderSize = 58;
inline constexpr size_t kMaxPageHeader = 34;
inline constexpr uint8_t kMediaContinuous = 10;
inline constexpr uint8_t kMediaDieCut = 11;

// Compression decision made once at device creation. portName may be empty when unknown;
// havePrinter is false when the device has no printer handle.
bool DecideCompression(const BuildDescriptor& desc, std::u16string_view portName, bool havePrinter,
                       uint8_t compressOption);
// Whether lines of this device are compressed (builds that always or never compress ignore
// settings.compress).
bool CompressionOn(const BuildDescriptor& desc, const RasterSettings& settings);
// Whether the page makes one raster line of each column.
bool IsColumnWise(const BuildDescriptor& desc, const RasterSettings& settings, const RasterMedia& media);

// The print-information bytes z1..z4; any output may be null. Returns false and writes nothing
// when there is no selected media record.
bool GetPrintInfo(const BuildDescriptor& desc, const RasterSettings& settings, const RasterMedia& media,
                  uint8_t* z1, uint8_t* z2, uint8_t* z3, uint8_t* z4);

// Writes the page header of a part into out; returns its length, or 0 without writing when
// there is no selected media record or out is too short.
size_t BuildPageHeader(const BuildDescriptor& desc, const RasterSettings& settings, const RasterMedia& media,
                       uint32_t lines, uint8_t partFlag, std::span<uint8_t> out);
// Offset of the page part flag inside a header, or -1 when the header has none.
int PartFlagOffset(const BuildDescriptor& desc);

// Data bytes of one raster line for a line of imageDots dots.
size_t LineDataBytes(const BuildDescriptor& desc, uint32_t imageDots);
// Bit offset on the head of a line's first image dot.
uint32_t LineDotOffset(const BuildDescriptor& desc, const RasterMediaEntry& record, uint32_t imageDots);

// How a page is cut into raster lines.
struct PageLayout {
  bool columnWise = false;
  uint32_t parts = 1;
  uint32_t lines = 0;      // raster lines a part
  uint32_t dots = 0;       // image dots a line
  uint32_t partShift = 0;  // row-wise: columns between parts
};
PageLayout ComputePageLayout(const BuildDescriptor& desc, const RasterSettings& settings,
                             const RasterMedia& media, const PageImage& page);

// The worst-case page buffer, the 58-byte record header included.
size_t WorstCasePageBytes(const BuildDescriptor& desc, const PageLayout& layout, const PageImage& page,
                          bool compress);

// A page buffer allocated once for the worst case and reused; appends never grow it, they fail.
class PageBuffer {
 public:
  bool Reserve(size_t capacity);  // keeps the current allocation when it is large enough
  void Clear() { size_ = 0; overflow_ = false; }
  uint8_t* Extend(size_t n) {
    if (overflow_ || n > capacity_ - size_) {
      overflow_ = true;
      return nullptr;
    }
    uint8_t* p = data_.get() + size_;
    size_ += n;
    return p;
  }
  bool Append(const uint8_t* p, size_t n);
  bool Put(uint8_t b) {
    uint8_t* p = Extend(1);
    if (p) *p = b;
    return p != nullptr;
  }
  void Truncate(size_t n) { if (n < size_) size_ = n; }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool overflowed() const { return overflow_; }
  std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  bool overflow_ = false;
};

enum class AssemblyForm : uint8_t {
  kFinal,   // the page data as sent: lines compressed straight while they are built
  kForPass, // the compressing structure with plain lines, for CompressRasterLines to finish
};

// Appends the page data (all parts) of the halftoned page to out. matrix is the threshold
// matrix of the halftone mode. Returns false when there is no media record or out overflows.
bool AssemblePage(const BuildDescriptor& desc, const RasterSettings& settings, const RasterMedia& media,
                  const PageImage& page, const std::array<uint8_t, 16>& matrix, PageBuffer& out,
                  AssemblyForm form = AssemblyForm::kFinal);

// Re-encodes the page data from start to used in place: "M" 02 first (once, also when the
// data already begins with it), every raster line PackBits-encoded, everything else copied.
// Returns the new total length, or 0 when the work buffer cannot be had, the data is not a
// well-formed command sequence, or the result does not fit capacity.
size_t CompressRasterLines(const BuildDescriptor& desc, uint8_t* buffer, size_t start, size_t used,
                           size_t capacity);

}  // namespace graphic

// Pixel work on the 8-bit grey page (0 black .. 255 white), in place: mirroring, the contrast
// and brightness table, the threshold matrices and error diffusion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace graphic {

// An 8-bit grey page surface. stride >= width; the bytes past the width are padding that the
// adjustment and the row-wise diffusion treat like pixels.
struct PageImage {
  uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;

  uint8_t* Row(uint32_t y) const { return pixels + static_cast<size_t>(y) * stride; }
};

// The job-cancel check the engine offers (EngCheckAbort): made before rows and diffusion
// lines 0, 100, 200, ...; true means the job was cancelled.
struct AbortCheck {
  bool (*cancelled)(void* context) = nullptr;
  void* context = nullptr;
  bool Cancelled() const { return cancelled != nullptr && cancelled(context); }
};

inline constexpr uint32_t kAbortInterval = 100;
// InitErrorDiffusion's private failure code.
inline constexpr uint32_t kErrorDiffusionNoMemory = 12293;

// Mirrors every raster line: a row-wise page reverses the first width bytes of each row, a
// column-wise page reverses the order of its rows.
void MirrorPage(const PageImage& page, bool columnWise);

// The 256-entry contrast curve for a signed contrast byte.
std::array<uint8_t, 256> BuildContrastTable(int8_t contrast);

// The table applied to every pixel: contrast then brightness, clamped; 0 and 255 map to
// themselves so pure black and white never change.
std::array<uint8_t, 256> BuildAdjustmentTable(int8_t contrast, int8_t brightness);

// Applies the adjustment to all stride bytes of every row. Returns false when the job was
// cancelled (the page may be partly adjusted).
bool AdjustPage(const PageImage& page, int8_t contrast, int8_t brightness, const AbortCheck& abort);

// Maps all stride bytes of every row through table, with AdjustPage's cancel checks; a
// driver that follows the adjustment with a curve of its own composes the two into one pass.
bool MapPage(const PageImage& page, const std::array<uint8_t, 256>& table, const AbortCheck& abort);

// Modes above 3 are treated as mode 0, so no table is indexed out of range.
uint8_t EffectiveHalftoneMode(uint8_t halftoneMode);
// The 4 x 4 threshold matrix, row-major: a pixel prints when it is below matrix[line%4][dot%4].
const std::array<uint8_t, 16>& ThresholdMatrix(uint8_t halftoneMode);

// One diffusion line of the arithmetic: darkness values in, dots out (most significant bit
// first, 1 = dot), with the three error rows given. cur is overwritten.
void DiffuseErrorRow(const uint8_t* darkness, uint8_t* bits, size_t length, const int32_t* back,
                     const int32_t* prev, int32_t* cur);

// The error-diffusion state of a surface: three error rows and their rotation counter. It is
// kept for the surface's life, so errors carry from one page into the next.
class ErrorDiffusion {
 public:
  // Allocates and zeroes rows of lineLength entries. Returns 0, or kErrorDiffusionNoMemory.
  uint32_t Init(size_t lineLength);
  size_t LineCapacity() const { return capacity_; }
  int Rotation() const { return rotation_; }

  // One diffusion line with row rotation (ErrorDiffuseLine). False when length exceeds the
  // rows the state was made for.
  bool DiffuseLine(const uint8_t* darkness, uint8_t* bits, size_t length);

  // Diffuses the whole page in place: every pixel becomes 0 or 255. Row-wise pages diffuse
  // the stride columns top to bottom; column-wise pages diffuse each row, whose padding
  // becomes 255. False when the rows are too short for the page or the job was cancelled.
  bool DiffusePage(const PageImage& page, bool columnWise, const AbortCheck& abort);

 private:
  // Diffuses one grey line in place (0 or 255 out), its pixels step bytes apart, and rotates
  // the rows.
  void DiffuseGreyLine(uint8_t* grey, size_t length, size_t step);
  void Rows(int32_t*& back, int32_t*& prev, int32_t*& cur);

  std::unique_ptr<int32_t[]> rows_;     // 3 × capacity
  std::unique_ptr<int32_t[]> partial_;  // capacity: the prev/back part of each sum
  std::unique_ptr<uint8_t[]> tile_;     // column blocks of a row-wise page
  size_t capacity_ = 0;
  int rotation_ = 0;
};

}  // namespace graphic

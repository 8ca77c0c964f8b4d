#include "render/page_image.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace graphic {
namespace {

// Ordered 4 x 4 matrix of modes 0 and 2.
constexpr std::array<uint8_t, 16> kOrderedMatrix = {8,   32,  64,  96,  144, 208, 192, 128,
                                                    176, 240, 224, 160, 16,  48,  80,  112};
// Fixed threshold of mode 1, and of mode 3 once diffusion has made every pixel 0 or 255.
constexpr std::array<uint8_t, 16> kFixedMatrix = {128, 128, 128, 128, 128, 128, 128, 128,
                                                  128, 128, 128, 128, 128, 128, 128, 128};

// Columns of a row-wise page diffused together: a strip of the page copied into a tile one row
// (a cache line) at a time, so every page row is touched once per strip and the strided reads
// down each column stay inside the tile.
constexpr size_t kTileColumns = 64;

// The prev/back part of the filter at k and the weights present, for any k (borders).
inline void PartialAt(const int32_t* back, const int32_t* prev, size_t n, size_t k, int32_t& sum,
                      int32_t& weight) {
  static constexpr int kPrevW[5] = {3, 5, 7, 5, 3};
  static constexpr int kBackW[5] = {1, 3, 5, 3, 1};
  sum = 0;
  weight = 0;
  for (int d = -2; d <= 2; ++d) {
    const ptrdiff_t j = static_cast<ptrdiff_t>(k) + d;
    if (j < 0 || j >= static_cast<ptrdiff_t>(n)) continue;
    sum += kPrevW[d + 2] * prev[j] + kBackW[d + 2] * back[j];
    weight += kPrevW[d + 2] + kBackW[d + 2];
  }
}

// The Jarvis-Judice-Ninke arithmetic of one line. partial is scratch of n entries. darkness(k)
// gives the darkness of pixel k, emit(k, dot) receives the decision.
template <typename Darkness, typename Emit>
inline void DiffuseCore(size_t n, const int32_t* back, const int32_t* prev, int32_t* cur,
                        int32_t* partial, Darkness darkness, Emit emit) {
  if (n == 0) return;
  // The prev/back part does not depend on this line, so it is summed in a loop the compiler
  // can vectorise; only the two taps on the current row stay serial.
  const size_t midEnd = n >= 3 ? n - 2 : 0;
  for (size_t k = 2; k < midEnd; ++k) {
    partial[k] = 3 * prev[k - 2] + 5 * prev[k - 1] + 7 * prev[k] + 5 * prev[k + 1] +
                 3 * prev[k + 2] + back[k - 2] + 3 * back[k - 1] + 5 * back[k] +
                 3 * back[k + 1] + back[k + 2];
  }
  int32_t c1 = 0;  // cur[k-1]
  int32_t c2 = 0;  // cur[k-2]
  auto slow = [&](size_t k) {
    int32_t sum;
    int32_t weight;
    PartialAt(back, prev, n, k, sum, weight);
    if (k >= 1) {
      sum += 7 * c1;
      weight += 7;
    }
    if (k >= 2) {
      sum += 5 * c2;
      weight += 5;
    }
    const int32_t t = static_cast<int32_t>(darkness(k)) + sum / weight;
    const bool dot = t > 128;
    const int32_t err = dot ? t - 255 : t;
    cur[k] = err;
    emit(k, dot);
    c2 = c1;
    c1 = err;
  };
  size_t k = 0;
  for (; k < std::min<size_t>(2, n); ++k) slow(k);
  for (; k < midEnd; ++k) {
    const int32_t t = static_cast<int32_t>(darkness(k)) + (partial[k] + 7 * c1 + 5 * c2) / 48;
    const bool dot = t > 128;
    const int32_t err = dot ? t - 255 : t;
    cur[k] = err;
    emit(k, dot);
    c2 = c1;
    c1 = err;
  }
  for (; k < n; ++k) slow(k);
}

}  // namespace

void MirrorPage(const PageImage& page, bool columnWise) {
  if (page.pixels == nullptr) return;
  if (!columnWise) {
    for (uint32_t y = 0; y < page.height; ++y) std::reverse(page.Row(y), page.Row(y) + page.width);
    return;
  }
  for (uint32_t top = 0, bottom = page.height; top + 1 < bottom; ++top) {
    --bottom;
    std::swap_ranges(page.Row(top), page.Row(top) + page.width, page.Row(bottom));
  }
}

std::array<uint8_t, 256> BuildContrastTable(int8_t contrast) {
  std::array<uint8_t, 256> table{};
  const uint32_t magnitude = static_cast<uint32_t>(contrast < 0 ? -static_cast<int>(contrast) : contrast);
  const uint32_t f = (magnitude * 1000000u) >> 7;
  for (int i = 0; i < 256; ++i) {
    const uint32_t d = static_cast<uint32_t>(i < 128 ? 128 - i : i - 128);
    const uint32_t g = f * d;
    uint32_t h = g / 100000u + (g % 100000u > 49999u ? 1u : 0u);
    const int a = static_cast<int>(h / 10u + (h % 10u > 4u ? 1u : 0u));
    const bool pushOut = contrast >= 0;
    int v;
    if ((i < 128) == pushOut) {
      v = a > i ? 0 : i - a;
    } else {
      v = std::min(i + a, 255);
    }
    table[i] = static_cast<uint8_t>(v);
  }
  return table;
}

std::array<uint8_t, 256> BuildAdjustmentTable(int8_t contrast, int8_t brightness) {
  const std::array<uint8_t, 256> curve = BuildContrastTable(contrast);
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    table[i] = (i == 0 || i == 255)
                   ? static_cast<uint8_t>(i)
                   : static_cast<uint8_t>(std::clamp(curve[i] + static_cast<int>(brightness), 0, 255));
  }
  return table;
}

bool AdjustPage(const PageImage& page, int8_t contrast, int8_t brightness, const AbortCheck& abort) {
  if (contrast == 0 && brightness == 0) {
    for (uint32_t y = 0; y < page.height; y += kAbortInterval)
      if (abort.Cancelled()) return false;
    return true;
  }
  return MapPage(page, BuildAdjustmentTable(contrast, brightness), abort);
}

bool MapPage(const PageImage& page, const std::array<uint8_t, 256>& table, const AbortCheck& abort) {
  // Local copies: the stores through row could otherwise alias the page's fields.
  const size_t stride = page.stride;
  const uint8_t* map = table.data();
  for (uint32_t y = 0; y < page.height; ++y) {
    if (y % kAbortInterval == 0 && abort.Cancelled()) return false;
    uint8_t* row = page.Row(y);
    for (size_t x = 0; x < stride; ++x) row[x] = map[row[x]];
  }
  return true;
}

uint8_t EffectiveHalftoneMode(uint8_t halftoneMode) { return halftoneMode > 3 ? 0 : halftoneMode; }

const std::array<uint8_t, 16>& ThresholdMatrix(uint8_t halftoneMode) {
  switch (EffectiveHalftoneMode(halftoneMode)) {
    case 1:
    case 3:
      return kFixedMatrix;
    default:
      return kOrderedMatrix;
  }
}

void DiffuseErrorRow(const uint8_t* darkness, uint8_t* bits, size_t length, const int32_t* back,
                     const int32_t* prev, int32_t* cur) {
  std::memset(bits, 0, (length + 7) / 8);
  // The border rule needs no scratch; the middle uses cur as it goes, so the partial sums are
  // computed per pixel here rather than shared.
  int32_t c1 = 0;
  int32_t c2 = 0;
  for (size_t k = 0; k < length; ++k) {
    int32_t sum;
    int32_t weight;
    PartialAt(back, prev, length, k, sum, weight);
    if (k >= 1) {
      sum += 7 * c1;
      weight += 7;
    }
    if (k >= 2) {
      sum += 5 * c2;
      weight += 5;
    }
    const int32_t t = static_cast<int32_t>(darkness[k]) + sum / weight;
    const bool dot = t > 128;
    cur[k] = dot ? t - 255 : t;
    if (dot) bits[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
    c2 = c1;
    c1 = cur[k];
  }
}

uint32_t ErrorDiffusion::Init(size_t lineLength) {
  rows_.reset(new (std::nothrow) int32_t[3 * lineLength + 3]());
  partial_.reset(new (std::nothrow) int32_t[lineLength + 1]());
  tile_.reset(new (std::nothrow) uint8_t[kTileColumns * lineLength + 1]);
  rotation_ = 0;
  if (!rows_ || !partial_ || !tile_) {
    rows_.reset();
    partial_.reset();
    tile_.reset();
    capacity_ = 0;
    return kErrorDiffusionNoMemory;
  }
  capacity_ = lineLength;
  return 0;
}

void ErrorDiffusion::Rows(int32_t*& back, int32_t*& prev, int32_t*& cur) {
  int32_t* r[3] = {rows_.get(), rows_.get() + capacity_, rows_.get() + 2 * capacity_};
  back = r[rotation_];
  prev = r[(rotation_ + 1) % 3];
  cur = r[(rotation_ + 2) % 3];
  rotation_ = (rotation_ + 1) % 3;
}

bool ErrorDiffusion::DiffuseLine(const uint8_t* darkness, uint8_t* bits, size_t length) {
  if (!rows_ || length > capacity_) return false;
  int32_t *back, *prev, *cur;
  Rows(back, prev, cur);
  DiffuseErrorRow(darkness, bits, length, back, prev, cur);
  return true;
}

void ErrorDiffusion::DiffuseGreyLine(uint8_t* grey, size_t length, size_t step) {
  int32_t *back, *prev, *cur;
  Rows(back, prev, cur);
  if (step == 1) {
    DiffuseCore(
        length, back, prev, cur, partial_.get(), [grey](size_t k) { return 255 - grey[k]; },
        [grey](size_t k, bool dot) { grey[k] = dot ? 0 : 255; });
    return;
  }
  DiffuseCore(
      length, back, prev, cur, partial_.get(), [grey, step](size_t k) { return 255 - grey[k * step]; },
      [grey, step](size_t k, bool dot) { grey[k * step] = dot ? 0 : 255; });
}

bool ErrorDiffusion::DiffusePage(const PageImage& page, bool columnWise, const AbortCheck& abort) {
  if (page.pixels == nullptr) return true;
  if (columnWise) {
    if (!rows_ || page.width > capacity_) return false;
    for (uint32_t y = 0; y < page.height; ++y) {
      if (y % kAbortInterval == 0 && abort.Cancelled()) return false;
      uint8_t* row = page.Row(y);
      DiffuseGreyLine(row, page.width, 1);
      std::memset(row + page.width, 255, page.stride - page.width);
    }
    return true;
  }
  // Row-wise: every stride column is a diffusion line of height pixels.
  const size_t n = page.height;
  if (!rows_ || n > capacity_) return false;
  uint8_t* tile = tile_.get();
  for (size_t x0 = 0; x0 < page.stride; x0 += kTileColumns) {
    const size_t cols = std::min(kTileColumns, page.stride - x0);
    for (size_t y = 0; y < n; ++y) std::memcpy(tile + y * kTileColumns, page.Row(static_cast<uint32_t>(y)) + x0, cols);
    for (size_t c = 0; c < cols; ++c) {
      if ((x0 + c) % kAbortInterval == 0 && abort.Cancelled()) return false;
      DiffuseGreyLine(tile + c, n, kTileColumns);
    }
    for (size_t y = 0; y < n; ++y) std::memcpy(page.Row(static_cast<uint32_t>(y)) + x0, tile + y * kTileColumns, cols);
  }
  return true;
}

}  // namespace graphic

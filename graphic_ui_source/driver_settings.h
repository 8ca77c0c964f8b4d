// The settings of a device: the public DEVMODEW and the build's private part (PrivateDevmode)
// with the option block at its head; the default DEVMODE and the stored default options.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "build_descriptor.h"
#include "driver_environment.h"

namespace graphic {

struct ModelData;
struct LmdPaper;

// ---- Private part: offsets common to every build ---------------------------------------------

namespace private_devmode {
inline constexpr size_t kOptionBlock = 0;  // 32 bytes
inline constexpr size_t kSignature = 32;   // "PRIV"
inline constexpr size_t kPrivFlags = 36;   // u32
inline constexpr size_t kColorAdjustment = 120;  // COLORADJUSTMENT, 24 bytes
inline constexpr uint8_t kSignatureBytes[4] = {'P', 'R', 'I', 'V'};
inline constexpr uint32_t kPrivFlagsDefault = 0x3000;
inline constexpr uint32_t kPrivFlagsCodePage = 0x00A0;  // code pages 1252, 932, 936, 949, 950
inline constexpr uint32_t kPrivFlagsDrawCaps = 0x2000;
}  // namespace private_devmode

// ---- OptionBlock (private offsets 0..31, the same in every build) ----------------------------

namespace option_block {
inline constexpr size_t kFormat = 0;
inline constexpr size_t kInFlags = 2;
inline constexpr size_t kOutFlags = 4;
inline constexpr size_t kPaperId = 6;
inline constexpr size_t kClassRequest = 8;
inline constexpr size_t kMargin = 10;
inline constexpr size_t kSplitSel = 12;
inline constexpr size_t kBlockLengthDots = 18;  // i32, not aligned
inline constexpr size_t kOptionFlags = 22;      // u32, not aligned
inline constexpr size_t kTag = 26;              // "CVLM"
inline constexpr size_t kSize = 32;
inline constexpr uint16_t kValidFormat = 30;
inline constexpr uint8_t kTagBytes[4] = {'C', 'V', 'L', 'M'};
}  // namespace option_block

// InFlags / OutFlags bits
inline constexpr uint16_t kBlockPaperId = 0x01;
inline constexpr uint16_t kBlockLength = 0x02;
inline constexpr uint16_t kBlockClass = 0x04;
inline constexpr uint16_t kBlockOptions = 0x08;
inline constexpr uint16_t kBlockMarginMm = 0x10;
inline constexpr uint16_t kBlockSplit = 0x20;
inline constexpr uint16_t kBlockMarginDots = 0x40;
inline constexpr uint16_t kBlockPassThrough = 0x1000;

struct OptionBlock {
  uint16_t Format = 0;
  uint16_t InFlags = 0;
  uint16_t OutFlags = 0;
  uint16_t PaperId = 0;
  uint16_t ClassRequest = 0;
  uint16_t Margin = 0;
  uint16_t SplitSel = 0;
  uint16_t reserved14 = 0;
  uint16_t reserved16 = 0;
  int32_t BlockLengthDots = 0;
  uint32_t OptionFlags = 0;
  std::array<uint8_t, 4> tag{};
  uint16_t reserved30 = 0;

  bool Valid() const { return Format == option_block::kValidFormat; }
};

OptionBlock ReadOptionBlock(std::span<const uint8_t> priv);
void WriteOptionBlock(std::span<uint8_t> priv, const OptionBlock& block);

// ---- Devmode ---------------------------------------------------------------------------------

// The DEVMODE of one device (or a copy of one): the public part and the private part of the
// build, contiguous as Windows hands them around. Private fields are reached through the build's
// layout; a field the build has not reads 0 and ignores writes.
class Devmode {
 public:
  explicit Devmode(const BuildDescriptor& build) : build_(&build) {}

  const BuildDescriptor& build() const { return *build_; }
  DEVMODEW& pub() { return bytes_.pub; }
  const DEVMODEW& pub() const { return bytes_.pub; }
  std::span<uint8_t> priv() { return {bytes_.priv, build_->priv.size}; }
  std::span<const uint8_t> priv() const { return {bytes_.priv, build_->priv.size}; }
  // Size of the whole DEVMODE of the build (public + private).
  size_t Size() const { return build_->DevmodeSize(); }

  // Writes the whole DEVMODE (Size() bytes) to out; FALSE when out is smaller.
  bool CopyTo(std::span<uint8_t> out) const;
  // The bytes as one buffer (for tests and for handing the DEVMODE out).
  std::array<uint8_t, kMaxDevmodeSize> Bytes() const;
  // Replaces the whole DEVMODE with Size() bytes; FALSE when in is shorter.
  bool CopyFrom(std::span<const uint8_t> in);

  uint8_t U8(uint16_t PrivateLayout::*field) const;
  uint16_t U16(uint16_t PrivateLayout::*field) const;
  uint32_t U32(uint16_t PrivateLayout::*field) const;
  int32_t I32(uint16_t PrivateLayout::*field) const { return static_cast<int32_t>(U32(field)); }
  void SetU8(uint16_t PrivateLayout::*field, uint8_t v);
  void SetU16(uint16_t PrivateLayout::*field, uint16_t v);
  void SetU32(uint16_t PrivateLayout::*field, uint32_t v);
  void SetI32(uint16_t PrivateLayout::*field, int32_t v) { SetU32(field, static_cast<uint32_t>(v)); }
  bool Has(uint16_t PrivateLayout::*field) const { return build_->priv.*field != kAbsent; }

  OptionBlock Block() const { return ReadOptionBlock(priv()); }
  void SetBlock(const OptionBlock& b) { WriteOptionBlock(priv(), b); }
  bool HasSignature() const;
  void SetSignature();
  uint32_t PrivFlags() const;
  void SetPrivFlags(uint32_t v);

 private:
  struct Storage {
    DEVMODEW pub;
    uint8_t priv[kMaxPrivateSize];
  };
  static_assert(offsetof(Storage, priv) == kPublicDevmodeSize);
  static_assert(sizeof(Storage) == kMaxDevmodeSize);

  const BuildDescriptor* build_;
  Storage bytes_{};
};

// The layout facts of the base build that stored DEVMODEs depend on.
static_assert(kLmvr11v.priv.MediaIndex == 210 && kLmvr11v.priv.LengthDots == 224 &&
              kLmvr11v.priv.FeedMarginDots == 258 && kLmvr11v.priv.MediaBase == 260 &&
              kLmvr11v.priv.CutEveryNum == 268 && kLmvr11v.priv.CompressOption == 272);

// Default feed margin of the build at a resolution.
uint16_t DefaultFeedMarginDots(const BuildDescriptor& build, int32_t yResolution);
// dmPaperLength-style length (0.1 mm) to dots at yResolution, as the driver rounds it.
int64_t TenthMmToDots(int64_t tenthMm, int32_t yResolution);
// Whether the user's measurement system is inch (the locale's measure value is "1").
bool LocaleMeasureIsInch(DriverEnvironment* env);

// SetDefaultDevmode: the build's default DEVMODE for a device name, then the model defaults
// (when model data is given) and the stored default options. Returns TRUE.
BOOL SetDefaultDevmode(Devmode& dm, LPCWSTR deviceName, const ModelData* model,
                       DriverEnvironment* env);

// ApplyModelDefaults: name, lengths, resolutions and the default paper of the model data.
void ApplyModelDefaults(Devmode& dm, const ModelData& model);

// ApplyPaperRecord: paper id, width, fixed length and margin, and the media index of a paper.
void ApplyPaperRecord(Devmode& dm, const LmdPaper& paper, uint32_t paperIndex, uint8_t seriesCode);

// The stored default options buffer (RegDefaultOptions), big enough for every build.
using StoredOptions = std::array<uint8_t, 40>;

// ReadRegDefaultOptions: reads the build's record from the registry (DriverModelKey + device
// name; SetDefaultDevmode passes the DEVMODE's name, by then the model's), else from the printer
// data, into buffer. Only when the resource library loads (for the
// builds that require it) and only a value of exactly the build's size is taken. FALSE when
// nothing usable was read.
BOOL ReadRegDefaultOptions(DriverEnvironment* env, const BuildDescriptor& build, LPCWSTR deviceName,
                           const ModelData* model, StoredOptions* buffer);

// ApplyRegDefaultOptions: applies the record by its flag bits; ignored when its size field is
// not the build's or both flag words are 0.
void ApplyRegDefaultOptions(Devmode& dm, const ModelData* model, std::span<const uint8_t> record);

// HalftoneMode values above 3 select no matrix; they are treated as 0.
inline uint8_t ValidHalftoneMode(uint8_t mode) { return mode <= 3 ? mode : 0; }

}  // namespace graphic

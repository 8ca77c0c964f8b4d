// The lm74v DEVMODE: the 220-byte public DEVMODEW followed by the driver's 3260-byte private
// part. The private layout is the one the LM-7400PC's tools and language monitor exchange, so
// every offset is pinned.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace lm74 {

#pragma pack(push, 1)

// The 32-byte block at the head of the private part through which applications ask for
// papers, lengths, margins, splits and options (InFlags) and read back what the driver chose
// (OutFlags).
struct OptionBlock {
  uint16_t Format;
  uint16_t InFlags;
  uint16_t OutFlags;
  uint16_t PaperId;
  uint16_t ClassRequest;
  uint16_t Margin;
  uint16_t SplitSel;
  uint16_t Reserved1;
  uint16_t Reserved2;
  int32_t BlockLengthDots;
  uint32_t OptionFlags;
  uint8_t Tag[4];
  uint8_t Reserved3[2];
};

// A user paper record kept in the private part (the layout of the user paper file's records).
struct UserPaperRecord {
  uint8_t Name[128];
  uint16_t Class;
  uint32_t BasePaperId;
  uint32_t LengthHundredthMm;
  uint32_t MarginHundredthMm;
};

inline constexpr uint32_t kUserPaperSlots = 20;

struct PrivateDevmode {
  OptionBlock Block;
  uint8_t Signature[4];
  uint32_t PrivFlags;
  uint8_t Reserved40[80];
  COLORADJUSTMENT ColorAdjustment;
  uint8_t Reserved144[66];
  uint16_t MediaIndex;
  uint16_t MediaIndexPlain;
  uint16_t MediaIndexIron;
  uint16_t MediaIndexStamp;
  uint8_t UserPaperSlot;
  uint8_t Mirror;
  uint8_t Collate;
  uint8_t MultipleIndex;
  uint8_t HalftoneMode;
  int8_t Contrast;
  int8_t Brightness;
  uint8_t Reserved225[3];
  uint32_t LengthDots;
  uint32_t LengthTenthMm;
  uint8_t Reserved236[12];
  uint8_t AutoCut;
  uint8_t PageOrderFlag;
  uint8_t InchUnits;
  uint8_t ExpandBit2Option;
  uint8_t SpecialMedia;
  uint8_t Reserved253[6];
  uint8_t SpecialKind;
  uint8_t MonitorEnable;
  uint8_t Reserved261[2];
  uint8_t ExpandBit3Off;
  uint8_t ExpandBit5Option;
  uint8_t FeedMarginOption;
  uint16_t FeedMarginDots;
  UserPaperRecord UserPapers[kUserPaperSlots];
  uint8_t Reserved3108[142];
  uint16_t UserPaperCount;
  uint8_t SmallChar;
  uint8_t Reserved3253[3];
  uint32_t MediaGroup;
};

// Aligned as a heap block would be, so the naturally aligned fields are; the fields the layout
// leaves unaligned are only ever read and written by value.
struct alignas(8) Devmode {
  DEVMODEW Public;
  PrivateDevmode Private;
};

#pragma pack(pop)

static_assert(sizeof(OptionBlock) == 32);
static_assert(offsetof(OptionBlock, PaperId) == 6 && offsetof(OptionBlock, Margin) == 10 &&
              offsetof(OptionBlock, SplitSel) == 12 && offsetof(OptionBlock, BlockLengthDots) == 18 &&
              offsetof(OptionBlock, OptionFlags) == 22 && offsetof(OptionBlock, Tag) == 26);
static_assert(sizeof(UserPaperRecord) == 142);
static_assert(offsetof(UserPaperRecord, Class) == 128 && offsetof(UserPaperRecord, BasePaperId) == 130 &&
              offsetof(UserPaperRecord, LengthHundredthMm) == 134 &&
              offsetof(UserPaperRecord, MarginHundredthMm) == 138);
static_assert(sizeof(PrivateDevmode) == 3260);
static_assert(offsetof(PrivateDevmode, Signature) == 32 && offsetof(PrivateDevmode, PrivFlags) == 36 &&
              offsetof(PrivateDevmode, ColorAdjustment) == 120 && offsetof(PrivateDevmode, MediaIndex) == 210 &&
              offsetof(PrivateDevmode, MediaIndexPlain) == 212 && offsetof(PrivateDevmode, MediaIndexIron) == 214 &&
              offsetof(PrivateDevmode, MediaIndexStamp) == 216 && offsetof(PrivateDevmode, UserPaperSlot) == 218 &&
              offsetof(PrivateDevmode, Mirror) == 219 && offsetof(PrivateDevmode, Collate) == 220 &&
              offsetof(PrivateDevmode, MultipleIndex) == 221 && offsetof(PrivateDevmode, HalftoneMode) == 222 &&
              offsetof(PrivateDevmode, Contrast) == 223 && offsetof(PrivateDevmode, Brightness) == 224 &&
              offsetof(PrivateDevmode, LengthDots) == 228 && offsetof(PrivateDevmode, LengthTenthMm) == 232 &&
              offsetof(PrivateDevmode, AutoCut) == 248 && offsetof(PrivateDevmode, PageOrderFlag) == 249 &&
              offsetof(PrivateDevmode, InchUnits) == 250 && offsetof(PrivateDevmode, ExpandBit2Option) == 251 &&
              offsetof(PrivateDevmode, SpecialMedia) == 252 && offsetof(PrivateDevmode, SpecialKind) == 259 &&
              offsetof(PrivateDevmode, MonitorEnable) == 260 && offsetof(PrivateDevmode, ExpandBit3Off) == 263 &&
              offsetof(PrivateDevmode, ExpandBit5Option) == 264 &&
              offsetof(PrivateDevmode, FeedMarginOption) == 265 && offsetof(PrivateDevmode, FeedMarginDots) == 266 &&
              offsetof(PrivateDevmode, UserPapers) == 268 && offsetof(PrivateDevmode, UserPaperCount) == 3250 &&
              offsetof(PrivateDevmode, SmallChar) == 3252 && offsetof(PrivateDevmode, MediaGroup) == 3256);
static_assert(sizeof(Devmode) == 3480 && offsetof(Devmode, Private) == 220);

inline constexpr uint16_t kPublicSize = 220;
inline constexpr uint16_t kPrivateSize = 3260;
inline constexpr uint16_t kDevmodeSize = 3480;
inline constexpr uint16_t kDriverVersion = 0x500;
inline constexpr uint16_t kBlockFormat = 30;

// OptionBlock InFlags / OutFlags bits.
inline constexpr uint16_t kFlagPaper = 0x01;
inline constexpr uint16_t kFlagLength = 0x02;
inline constexpr uint16_t kFlagClass = 0x04;
inline constexpr uint16_t kFlagOptions = 0x08;
inline constexpr uint16_t kFlagMarginMm = 0x10;
inline constexpr uint16_t kFlagSplit = 0x20;
inline constexpr uint16_t kFlagMarginDots = 0x40;
inline constexpr uint16_t kFlagPassThrough = 0x1000;

// lm74v OptionFlags bits.
inline constexpr uint32_t kOptAutoCut = 0x001;
inline constexpr uint32_t kOptMirror = 0x004;
inline constexpr uint32_t kOptIronOn = 0x100;
inline constexpr uint32_t kOptExpandBit2 = 0x200;
inline constexpr uint32_t kOptExpandBit3Off = 0x400;
inline constexpr uint32_t kOptExpandBit5 = 0x800;

inline constexpr uint16_t kPaperCustom = 256;
inline constexpr uint16_t kPaperUserFirst = 317;
inline constexpr uint16_t kPaperIronOn = 260;

inline bool HasPrivSignature(const PrivateDevmode& p) {
  return p.Signature[0] == 'P' && p.Signature[1] == 'R' && p.Signature[2] == 'I' && p.Signature[3] == 'V';
}
inline bool BlockValid(const PrivateDevmode& p) { return p.Block.Format == kBlockFormat; }
// User papers count only up to the slots the private part has, whatever a caller wrote.
inline uint32_t UserPaperCount(const PrivateDevmode& p) {
  return p.UserPaperCount < kUserPaperSlots ? p.UserPaperCount : kUserPaperSlots;
}
inline uint32_t MediaGroupOf(const PrivateDevmode& p) { return p.MediaGroup == 1 ? 1 : 0; }
inline bool IsSpecial(const PrivateDevmode& p) { return p.SpecialMedia != 0; }

}  // namespace lm74

// One constant descriptor per driver build: what the four x64 builds do differently, as data,
// so that one source serves them all and every build can be compiled into one test binary.
#pragma once

#include <cstdint>

namespace graphic {

// How a raster line is written.
enum class LineForm : uint8_t {
  kFixed,    // "g" 67 00 n: always the whole head, image at the pin offset
  kCounted,  // "G" 47 lo hi: the image centred on the head, the line ends with its last dot
};

// How the device decides whether raster lines are PackBits-compressed.
enum class CompressionRule : uint8_t {
  kComPortOrOption,  // port name starts "COM", or the private CompressOption is 1
  kPortClass,        // serial, serial monitor, parallel, redirected or unknown ports compress
  kAlways,
  kNever,
};

// The commands of a page header.
enum class HeaderForm : uint8_t {
  kFull,            // ESC i a, ESC i z, ESC i M, [ESC i A], ESC i K, ESC i d
  kNoCutEvery,      // ESC i a, ESC i z, ESC i M, ESC i K, ESC i d
  kModeExpand,      // ESC i M, ESC i K
  kInfoModeMargin,  // ESC i z, ESC i M, ESC i d
};

// Which rule makes a page column-wise.
enum class OrientationRule : uint8_t {
  kMediaWord,     // column-wise when the media record's orientation word differs from dmOrientation
  kLandscapeOnly, // column-wise when dmOrientation is 2
};

struct BuildDescriptor {
  const char* name;                 // the driver's file name without extension
  uint16_t headDots;                // dots across the print head
  LineForm lineForm;
  CompressionRule compression;
  HeaderForm headerForm;
  OrientationRule orientation;
  bool mirrorsImage;                // false: mirroring is only asked of the printer
  uint8_t widthRecordStep;          // the width byte comes from the record step × parts before
  const char16_t* resourceLibrary;  // named in every TransferPageHeader
  uint8_t recordTypeWhenOther;      // TransferPageHeader media type when z2 is 0
  bool recordCarriesTypeAndLength;  // false: media type and length bytes are 0
  uint16_t fixedMarginPaperId;      // a paper whose ESC i d is always fixedMarginDots (0: none)
  uint16_t fixedMarginDots;
  // Worst-case page buffer: per part (lines + extraLines) × bytes a line + spare bytes.
  uint16_t lineReserveCompressed;
  uint16_t lineReservePlain;
  uint8_t extraLines;
  uint16_t partReserve;
};

inline constexpr BuildDescriptor kLmvr11v{
    "lmvr11v", 1296, LineForm::kFixed, CompressionRule::kComPortOrOption, HeaderForm::kFull,
    OrientationRule::kMediaWord, true, 4, u"lmvr11r.dll", 0, true, 0, 0, 170, 167, 1, 256};
inline constexpr BuildDescriptor kLm72pcv{
    "lm72pcv", 384, LineForm::kCounted, CompressionRule::kAlways, HeaderForm::kModeExpand,
    OrientationRule::kLandscapeOnly, false, 4, u"LM72PCr.dll", 0, false, 0, 0, 55, 55, 0, 311};
inline constexpr BuildDescriptor kLmvr46v{
    "lmvr46v", 720, LineForm::kFixed, CompressionRule::kPortClass, HeaderForm::kNoCutEvery,
    OrientationRule::kLandscapeOnly, true, 4, u"LMVR46r.dll", 1, true, 0, 0, 97, 95, 0, 256};
inline constexpr BuildDescriptor kLmvr3v{
    "lmvr3v", 720, LineForm::kFixed, CompressionRule::kNever, HeaderForm::kInfoModeMargin,
    OrientationRule::kLandscapeOnly, true, 3, u"lmvr3r.dll", 0, true, 362, 35, 95, 95, 0, 351};

inline constexpr const BuildDescriptor* kAllBuilds[] = {&kLmvr11v, &kLm72pcv, &kLmvr46v, &kLmvr3v};

}  // namespace graphic

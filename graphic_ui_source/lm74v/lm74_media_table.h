// The LM-7400PC's built-in media table: 29 media, each with dot columns for the 360-dpi group
// and for the 720-dpi small-character group, and the all-0xFF terminator.
#pragma once

#include <array>
#include <cstdint>

namespace lm74 {

inline constexpr uint32_t kMediaCount = 29;
inline constexpr uint32_t kMediaGroups = 2;
inline constexpr uint16_t kTerminatorPaperId = 0xFFFF;

// One row as the table holds it; the two-valued dot columns carry group 0 and group 1.
struct MediaRow {
  uint16_t indexInClass;
  uint8_t mediaClass;  // 0 tape, 1 special medium
  uint8_t kind;        // 0 tape, 1 iron-on group, 2 stamp group
  uint16_t paperId;
  int16_t widthTenthMm;
  int16_t imageWidthTenthMm;
  std::array<int16_t, kMediaGroups> widthDots;
  std::array<int16_t, kMediaGroups> imageWidthDots;
  int16_t lengthTenthMm;  // 0 for continuous media
  int16_t imageLengthTenthMm;
  int16_t lengthDots;
  int16_t imageLengthDots;
  std::array<uint32_t, kMediaGroups> marginDots;  // across the head, both sides together
  uint32_t multipleIndex;                         // printed over m + 1 tapes
  uint32_t metricNameId;
  uint32_t inchNameId;
};

// Entries 0-23 tapes (six widths single, then over 2, 3 and 4 tapes), 24-26 iron-on, 27-28
// stamps; row 17's group-1 image width is kept as the printer's table has it.
inline constexpr std::array<MediaRow, kMediaCount + 1> kMediaRows{{
    {0, 0, 0, 257, 60, 45, {84, 168}, {64, 128}, 0, 0, 0, 0, {20, 40}, 0, 2001, 2026},
    {1, 0, 0, 258, 90, 75, {128, 256}, {106, 212}, 0, 0, 0, 0, {22, 44}, 0, 2002, 2027},
    {2, 0, 0, 259, 120, 106, {170, 340}, {150, 300}, 0, 0, 0, 0, {20, 40}, 0, 2003, 2028},
    {3, 0, 0, 260, 180, 165, {256, 512}, {234, 468}, 0, 0, 0, 0, {22, 44}, 0, 2004, 2029},
    {4, 0, 0, 261, 240, 226, {340, 680}, {320, 640}, 0, 0, 0, 0, {20, 40}, 0, 2005, 2030},
    {5, 0, 0, 262, 360, 271, {512, 1024}, {384, 768}, 0, 0, 0, 0, {128, 256}, 0, 2006, 2031},
    {6, 0, 0, 277, 120, 119, {170, 340}, {168, 336}, 0, 0, 0, 0, {2, 4}, 1, 2007, 2032},
    {7, 0, 0, 278, 180, 178, {254, 508}, {252, 504}, 0, 0, 0, 0, {2, 4}, 1, 2008, 2033},
    {8, 0, 0, 279, 240, 240, {340, 680}, {340, 680}, 0, 0, 0, 0, {0, 0}, 1, 2009, 2034},
    {9, 0, 0, 280, 360, 358, {510, 1020}, {508, 1016}, 0, 0, 0, 0, {2, 4}, 1, 2010, 2035},
    {10, 0, 0, 281, 480, 480, {680, 1360}, {680, 1360}, 0, 0, 0, 0, {0, 0}, 1, 2011, 2036},
    {11, 0, 0, 282, 720, 548, {896, 1792}, {768, 1536}, 0, 0, 0, 0, {128, 256}, 1, 2012, 2037},
    {12, 0, 0, 283, 180, 178, {254, 508}, {252, 504}, 0, 0, 0, 0, {2, 4}, 2, 2013, 2038},
    {13, 0, 0, 284, 270, 267, {380, 760}, {378, 756}, 0, 0, 0, 0, {2, 4}, 2, 2014, 2039},
    {14, 0, 0, 285, 360, 360, {510, 1020}, {510, 1020}, 0, 0, 0, 0, {0, 0}, 2, 2015, 2040},
    {15, 0, 0, 286, 540, 538, {764, 1528}, {762, 1524}, 0, 0, 0, 0, {2, 4}, 2, 2016, 2041},
    {16, 0, 0, 287, 720, 720, {1020, 2040}, {1020, 2040}, 0, 0, 0, 0, {0, 0}, 2, 2017, 2042},
    {17, 0, 0, 288, 1080, 813, {1280, 2560}, {1152, 2308}, 0, 0, 0, 0, {128, 256}, 2, 2018, 2043},
    {18, 0, 0, 289, 240, 237, {338, 676}, {336, 672}, 0, 0, 0, 0, {2, 4}, 3, 2020, 2044},
    {19, 0, 0, 290, 360, 356, {506, 1012}, {504, 1008}, 0, 0, 0, 0, {2, 4}, 3, 2021, 2045},
    {20, 0, 0, 291, 480, 480, {680, 1360}, {680, 1360}, 0, 0, 0, 0, {0, 0}, 3, 2022, 2046},
    {21, 0, 0, 292, 720, 717, {1018, 2036}, {1016, 2032}, 0, 0, 0, 0, {2, 4}, 3, 2023, 2047},
    {22, 0, 0, 293, 960, 960, {1360, 2720}, {1360, 2720}, 0, 0, 0, 0, {0, 0}, 3, 2024, 2048},
    {23, 0, 0, 294, 1440, 1084, {1664, 3328}, {1536, 3072}, 0, 0, 0, 0, {128, 256}, 3, 2025, 2049},
    {0, 1, 1, 260, 179, 165, {127, 127}, {117, 117}, 0, 0, 0, 0, {10, 10}, 0, 2050, 2050},
    {1, 1, 1, 307, 180, 165, {127, 127}, {117, 117}, 0, 0, 0, 0, {10, 10}, 0, 1940, 1940},
    {2, 1, 1, 308, 240, 226, {170, 170}, {160, 160}, 0, 0, 0, 0, {10, 10}, 0, 1990, 1990},
    {0, 1, 2, 267, 130, 90, {86, 86}, {64, 64}, 1050, 550, 744, 390, {22, 22}, 0, 2051, 2051},
    {1, 1, 2, 268, 181, 135, {128, 128}, {96, 96}, 1150, 650, 814, 460, {32, 32}, 0, 2052, 2052},
    {0xFFFF, 0xFF, 0xFF, 0xFFFF, -1, -1, {-1, -1}, {-1, -1}, -1, -1, -1, -1,
     {0xFFFFFFFF, 0xFFFFFFFF}, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
}};

}  // namespace lm74

// M720: the bases of the multiples for dmPrintQuality 720 (LM74F); names and flags are M360's.
#pragma once
#include <array>

#include "table_provider.h"

namespace capability {

inline constexpr std::array<TablePaper, 6> kTableM720 = {{
    {277, 172, 1063, 120, 1500, 2, 28, 168, 709, 59, 1000, 192, {}, {}, 0},
    {278, 256, 1063, 180, 1500, 1, 28, 252, 709, 178, 1000, 288, {}, {}, 0},
    {279, 340, 1063, 240, 1500, 0, 28, 340, 709, 240, 1000, 384, {}, {}, 0},
    {280, 512, 1063, 360, 1500, 1, 28, 508, 709, 360, 1000, 528, {}, {}, 0},
    {281, 680, 1063, 480, 1500, 0, 28, 680, 709, 480, 1000, 720, {}, {}, 0},
    {282, 1024, 1063, 720, 1500, 128, 28, 768, 709, 542, 1000, 768, {}, {}, 0},
}};

}  // namespace capability

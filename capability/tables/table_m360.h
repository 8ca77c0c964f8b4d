// M360: the bases of the multiples at 360 dpi (LM74F and both LMPRO2F builds).
#pragma once
#include <array>

#include "table_provider.h"

namespace capability {

inline constexpr std::array<TablePaper, 6> kTableM360 = {{
    {277, 86, 2125, 60, 1500, 1, 57, 84, 1417, 59, 1000, 96, "6 mm x ", "1/4 \" x ", 0},
    {278, 128, 2125, 90, 1500, 1, 57, 126, 1417, 89, 1000, 144, "9 mm x ", "3/8 \" x ", 0},
    {279, 170, 2125, 120, 1500, 0, 57, 170, 1417, 120, 1000, 192, "12 mm x ", "1/2 \" x ", 0},
    {280, 256, 2125, 180, 1500, 1, 57, 254, 1417, 180, 1000, 264, "18 mm x ", "3/4 \" x ", 0},
    {281, 340, 2125, 240, 1500, 0, 57, 340, 1417, 240, 1000, 360, "24 mm x ", "1 \" x ", 0},
    {282, 512, 2125, 360, 1500, 64, 57, 384, 1417, 271, 1000, 384, "36 mm x ", "1 1/2 \" x ", 0},
}};

}  // namespace capability

// The row-2 papers (special media) of LM74F and of LMPRO2F; the Japanese names are Shift-JIS.
#pragma once
#include <array>

#include "table_provider.h"

namespace capability {

inline constexpr std::array<TablePaper, 1> kTableLm74fRow2 = {{
    {260, 127, 1063, 179, 1500, 5, 28, 117, 709, 165, 1000, 120,
     "\x83\x41\x83\x43\x83\x8D\x83\x93\x93\x5D\x8E\xCA", "\x83\x41\x83\x43\x83\x8D\x83\x93\x93\x5D\x8E\xCA", 0},
}};

inline constexpr std::array<TablePaper, 3> kTableLmpro2fRow2 = {{
    {267, 86, 744, 121, 105, 11, 177, 64, 390, 90, 550, 0, "Stamp Medium", "Stamp Medium", 0x08},
    {268, 128, 814, 181, 135, 16, 177, 96, 460, 135, 650, 0, "Stamp Large", "Stamp Large", 0x08},
    {260, 127, 1063, 179, 1500, 5, 28, 117, 709, 165, 1000, 120, "\xB1\xB2\xDB\xDD\x93\x5D\x8E\xCA", "Lettering", 0},
}};

}  // namespace capability

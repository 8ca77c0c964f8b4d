// The length choices of each table-backed library and row, in dots at the row's resolution.
#pragma once
#include <array>

#include "capability_records.h"

namespace capability {

inline constexpr std::array<LengthChoiceRow, 2> kLengthsLm74fRow0 = {{
    {1, 14, "1 mm", "1/25 \""},
    {27, 382, "27 mm", "1 1/6 \""},
}};
inline constexpr std::array<LengthChoiceRow, 2> kLengthsLm74fRow2 = {{
    {1, 7, "1 mm", "1/25 \""},
    {27, 191, "27 mm", "1 1/6\""},
}};
inline constexpr std::array<LengthChoiceRow, 4> kLengthsLmpro2fRow0 = {{
    {4, 57, "4 mm", "1/6 \""},
    {8, 113, "8 mm", "1/3 \""},
    {12, 170, "12 mm", "1/2 \""},
    {25, 354, "25 mm", "1 \""},
}};
inline constexpr std::array<LengthChoiceRow, 1> kLengthsLmpro2fRow2 = {{
    {25, 177, "25 mm", "1 \""},
}};

}  // namespace capability

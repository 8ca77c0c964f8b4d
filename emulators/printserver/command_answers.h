// What the emulated server answers to the command client's requests unless a test sets another
// answer: port names, status texts, the printer list, USB and dock texts.
#pragma once

#include <map>
#include <vector>

#include <cstdint>

namespace psemu {

std::map<int, std::vector<uint8_t>> DefaultCommandAnswers();

}  // namespace psemu

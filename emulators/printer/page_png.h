// A decoded page part as a picture: one PNG row per raster line, one pixel per head dot,
// black where the printer would print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster_decoder.h"

namespace printer {

// Encodes the part as a 1-bit greyscale PNG. False (with error set) for a part without lines.
bool EncodePartPng(const DecodedPart& part, std::vector<uint8_t>& png, std::string* error = nullptr);
// Writes EncodePartPng's result to a host file.
bool WritePartPng(const DecodedPart& part, const std::string& path, std::string* error = nullptr);

}  // namespace printer

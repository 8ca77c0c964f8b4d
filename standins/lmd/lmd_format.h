// The model-data file of our stand-in of the model-data library: a text format (README.md),
// read by the stand-in DLLs and written by test fixtures and the stand-in of the model-data
// source compiler.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/lmd_interface.h"

namespace lmd_standin {

using ModelBytes = std::array<uint8_t, lmd_model::kSize>;
using PaperBytes = std::array<uint8_t, lmd_paper::kSize>;
using PaperExtBytes = std::array<uint8_t, lmd_paper::kExtSize>;

struct DataSet {
  ModelBytes model{};
  std::vector<PaperBytes> papers;
  std::vector<PaperExtBytes> extended;  // one per paper
  std::set<std::string> failures;       // entry names that fail on demand
};

// Parses the text; nullopt with a message in *error on a malformed file.
std::optional<DataSet> ParseDataFile(std::string_view text, std::string* error);

// Writes a data set in the same format (every listed field, then raw bytes of the others).
std::string WriteDataFile(const DataSet& data);

// Field names of the records as the format spells them, with their offsets and widths.
struct FieldSpec {
  const char* name;
  uint16_t offset;
  uint8_t width;  // 1, 2 or 4 for numbers; 0 for a UTF-16 string field
  uint8_t chars;  // characters of a string field
};
const std::vector<FieldSpec>& ModelFields();
const std::vector<FieldSpec>& PaperFields();

// Sets a named field of a record from its text; false for an unknown name or a bad value.
bool SetField(const std::vector<FieldSpec>& fields, std::string_view name, std::string_view value,
              uint8_t* record, size_t size);

}  // namespace lmd_standin

// Shared pieces of the lm74v tests: a scripted printer-data source, DEVMODE makers and hex.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lm74_devmode.h"
#include "lm74_printer_data.h"
#include "lm74_settings.h"

namespace lm74_test {

using Bytes = std::vector<uint8_t>;

// Writes two uppercase digits per byte with one space between bytes, so 0x0A, 0xFF gives "0A FF"
// and an empty span gives an empty string.
inline std::string Hex(std::span<const uint8_t> b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// Answers reads from the two maps, which a test fills beforehand. The name goes into reads before
// the lookup, so Read() also reports names that were asked for but had no value.
class FakePrinterData : public lm74::PrinterDataSource {
 public:
  std::map<std::u16string, uint32_t> dwords;
  std::map<std::u16string, Bytes> binaries;
  uint32_t codePage = 1252;
  std::vector<std::u16string> reads;

  bool ReadDword(std::u16string_view name, uint32_t& value) override {
    reads.emplace_back(name);
    auto it = dwords.find(std::u16string(name));
    if (it == dwords.end()) return false;
    value = it->second;
    return true;
  }
  bool ReadBinary(std::u16string_view name, std::span<uint8_t> out, uint32_t& got) override {
    reads.emplace_back(name);
    auto it = binaries.find(std::u16string(name));
    // A value larger than the caller's buffer fails like a missing one, and out and got stay
    // untouched in both cases.
    if (it == binaries.end() || it->second.size() > out.size()) return false;
    std::memcpy(out.data(), it->second.data(), it->second.size());
    got = static_cast<uint32_t>(it->second.size());
    return true;
  }
  uint32_t AnsiCodePage() override { return codePage; }
  bool Read(std::u16string_view name) const {
    for (const auto& r : reads)
      if (r == name) return true;
    return false;
  }
};

// A field of the packed DEVMODE by value, for the comparisons that would bind a reference.
template <typename T>
T Val(T v) {
  return v;
}

inline lm74::Devmode Defaults(uint32_t codePage = 1252) {
  lm74::Devmode dm;
  lm74::SetDefaultDevmode(dm, u"LM-7400PC", codePage);
  return dm;
}

// Copies the raw object representation, so two DEVMODEs can be compared byte by byte, private part
// included.
inline Bytes ToBytes(const lm74::Devmode& dm) {
  Bytes b(sizeof dm);
  std::memcpy(b.data(), &dm, sizeof dm);
  return b;
}

}  // namespace lm74_test

// Test data that a lost, doubled or shifted run of bytes cannot pass for: a pseudo-random byte
// sequence from a seed, with one byte value kept out of it for peers that would read it as a
// command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

// size bytes of a linear congruential sequence from seed; every `avoid` becomes avoid + 1.
inline std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed, uint8_t avoid) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    const uint8_t b = static_cast<uint8_t>(x >> 16);
    out[i] = b == avoid ? static_cast<uint8_t>(avoid + 1) : b;
  }
  return out;
}

}  // namespace testing_support

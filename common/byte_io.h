// Bounds-checked little- and big-endian byte helpers for wire and file formats.
// Formats are never read by casting a buffer to a struct; every access names its offset and
// fails (returns false) instead of reading or writing past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace byte_io {

inline bool Fits(size_t size, size_t offset, size_t count) {
  return offset <= size && count <= size - offset;
}

inline bool ReadU8(std::span<const uint8_t> b, size_t off, uint8_t& v) {
  if (!Fits(b.size(), off, 1)) return false;
  v = b[off];
  return true;
}
inline bool ReadU16LE(std::span<const uint8_t> b, size_t off, uint16_t& v) {
  if (!Fits(b.size(), off, 2)) return false;
  v = static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
  return true;
}
inline bool ReadU32LE(std::span<const uint8_t> b, size_t off, uint32_t& v) {
  if (!Fits(b.size(), off, 4)) return false;
  v = static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
      (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
  return true;
}
inline bool ReadU16BE(std::span<const uint8_t> b, size_t off, uint16_t& v) {
  if (!Fits(b.size(), off, 2)) return false;
  v = static_cast<uint16_t>((b[off] << 8) | b[off + 1]);
  return true;
}
inline bool ReadU32BE(std::span<const uint8_t> b, size_t off, uint32_t& v) {
  if (!Fits(b.size(), off, 4)) return false;
  v = (static_cast<uint32_t>(b[off]) << 24) | (static_cast<uint32_t>(b[off + 1]) << 16) |
      (static_cast<uint32_t>(b[off + 2]) << 8) | static_cast<uint32_t>(b[off + 3]);
  return true;
}

inline bool WriteU8(std::span<uint8_t> b, size_t off, uint8_t v) {
  if (!Fits(b.size(), off, 1)) return false;
  b[off] = v;
  return true;
}
inline bool WriteU16LE(std::span<uint8_t> b, size_t off, uint16_t v) {
  if (!Fits(b.size(), off, 2)) return false;
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
  return true;
}
inline bool WriteU32LE(std::span<uint8_t> b, size_t off, uint32_t v) {
  if (!Fits(b.size(), off, 4)) return false;
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
  return true;
}
inline bool WriteU16BE(std::span<uint8_t> b, size_t off, uint16_t v) {
  if (!Fits(b.size(), off, 2)) return false;
  b[off] = static_cast<uint8_t>(v >> 8);
  b[off + 1] = static_cast<uint8_t>(v);
  return true;
}
inline bool WriteU32BE(std::span<uint8_t> b, size_t off, uint32_t v) {
  if (!Fits(b.size(), off, 4)) return false;
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
  return true;
}

}  // namespace byte_io

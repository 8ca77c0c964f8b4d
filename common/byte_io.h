// Byte helpers for wire and file formats: little-endian for the printers and the spooler,
// big-endian for the print server. Formats are read and written field by field through these,
// never by casting a buffer to a struct, and every access is checked against the buffer: a read
// outside it gives no value, a write outside it writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace byte_io {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

// True when [offset, offset + length) lies inside a buffer of `size` bytes (no overflow).
constexpr bool Fits(size_t size, size_t offset, size_t length) {
  return offset <= size && length <= size - offset;
}

template <typename T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <Integer T>
constexpr T LoadLE(const uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>(v | (static_cast<U>(p[i]) << (8 * i)));
  return static_cast<T>(v);
}

template <Integer T>
constexpr T LoadBE(const uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>((v << 8) | p[i]);
  return static_cast<T>(v);
}

template <Integer T>
constexpr void StoreLE(uint8_t* p, T value) {
  using U = std::make_unsigned_t<T>;
  U v = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

template <Integer T>
constexpr void StoreBE(uint8_t* p, T value) {
  using U = std::make_unsigned_t<T>;
  U v = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) p[sizeof(T) - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

// Checked reads: no value when the field does not lie wholly inside the buffer.
template <Integer T>
constexpr std::optional<T> ReadLE(Bytes b, size_t offset) {
  if (!Fits(b.size(), offset, sizeof(T))) return std::nullopt;
  return LoadLE<T>(b.data() + offset);
}

template <Integer T>
constexpr std::optional<T> ReadBE(Bytes b, size_t offset) {
  if (!Fits(b.size(), offset, sizeof(T))) return std::nullopt;
  return LoadBE<T>(b.data() + offset);
}

// Checked reads with a fallback, for fields a caller has already sized the buffer for.
template <Integer T>
constexpr T GetLE(Bytes b, size_t offset, T fallback = 0) {
  return ReadLE<T>(b, offset).value_or(fallback);
}

template <Integer T>
constexpr T GetBE(Bytes b, size_t offset, T fallback = 0) {
  return ReadBE<T>(b, offset).value_or(fallback);
}

// Checked writes: FALSE-like result (false) and nothing written when the field does not fit.
template <Integer T>
constexpr bool WriteLE(MutableBytes b, size_t offset, T value) {
  if (!Fits(b.size(), offset, sizeof(T))) return false;
  StoreLE<T>(b.data() + offset, value);
  return true;
}

template <Integer T>
constexpr bool WriteBE(MutableBytes b, size_t offset, T value) {
  if (!Fits(b.size(), offset, sizeof(T))) return false;
  StoreBE<T>(b.data() + offset, value);
  return true;
}

template <Integer T>
constexpr bool Assign(std::optional<T> got, T& out) {
  if (!got) return false;
  out = *got;
  return true;
}

// Named forms with an out parameter: false, and the value untouched, when the field does not fit.
inline bool ReadU8(Bytes b, size_t off, uint8_t& v) { return Assign(ReadLE<uint8_t>(b, off), v); }
inline bool ReadU16LE(Bytes b, size_t off, uint16_t& v) { return Assign(ReadLE<uint16_t>(b, off), v); }
inline bool ReadU32LE(Bytes b, size_t off, uint32_t& v) { return Assign(ReadLE<uint32_t>(b, off), v); }
inline bool ReadU16BE(Bytes b, size_t off, uint16_t& v) { return Assign(ReadBE<uint16_t>(b, off), v); }
inline bool ReadU32BE(Bytes b, size_t off, uint32_t& v) { return Assign(ReadBE<uint32_t>(b, off), v); }
inline bool WriteU8(MutableBytes b, size_t off, uint8_t v) { return WriteLE<uint8_t>(b, off, v); }
inline bool WriteU16LE(MutableBytes b, size_t off, uint16_t v) { return WriteLE<uint16_t>(b, off, v); }
inline bool WriteU32LE(MutableBytes b, size_t off, uint32_t v) { return WriteLE<uint32_t>(b, off, v); }
inline bool WriteU16BE(MutableBytes b, size_t off, uint16_t v) { return WriteBE<uint16_t>(b, off, v); }
inline bool WriteU32BE(MutableBytes b, size_t off, uint32_t v) { return WriteBE<uint32_t>(b, off, v); }

// Copies `length` bytes out of / into a buffer when the range fits.
inline bool ReadBytes(Bytes b, size_t offset, std::span<uint8_t> out) {
  if (!Fits(b.size(), offset, out.size())) return false;
  if (!out.empty()) std::memcpy(out.data(), b.data() + offset, out.size());
  return true;
}

inline bool WriteBytes(MutableBytes b, size_t offset, Bytes in) {
  if (!Fits(b.size(), offset, in.size())) return false;
  if (!in.empty()) std::memcpy(b.data() + offset, in.data(), in.size());
  return true;
}

// A sub-range, empty when it does not fit.
inline Bytes Slice(Bytes b, size_t offset, size_t length) {
  if (!Fits(b.size(), offset, length)) return {};
  return b.subspan(offset, length);
}

inline MutableBytes Slice(MutableBytes b, size_t offset, size_t length) {
  if (!Fits(b.size(), offset, length)) return {};
  return b.subspan(offset, length);
}

// Sequential reader: once a read runs past the end, it stays failed and gives zeros.
class Reader {
 public:
  explicit Reader(Bytes b) : bytes_(b) {}

  template <Integer T>
  T LE() {
    if (!ok_) return 0;
    auto v = ReadLE<T>(bytes_, pos_);
    Advance(sizeof(T), v.has_value());
    return v.value_or(0);
  }
  template <Integer T>
  T BE() {
    if (!ok_) return 0;
    auto v = ReadBE<T>(bytes_, pos_);
    Advance(sizeof(T), v.has_value());
    return v.value_or(0);
  }
  uint8_t U8() { return LE<uint8_t>(); }
  bool Skip(size_t n) {
    bool fits = Fits(bytes_.size(), pos_, n);
    Advance(n, fits);
    return fits;
  }
  bool Read(std::span<uint8_t> out) {
    bool fits = ok_ && ReadBytes(bytes_, pos_, out);
    Advance(out.size(), fits);
    return fits;
  }
  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return ok_ ? bytes_.size() - pos_ : 0; }

 private:
  void Advance(size_t n, bool fits) {
    if (ok_ && fits) {
      pos_ += n;
    } else {
      ok_ = false;
    }
  }
  Bytes bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Sequential writer: once a write would run past the end, it stays failed and writes nothing.
class Writer {
 public:
  explicit Writer(MutableBytes b) : bytes_(b) {}

  template <Integer T>
  bool LE(T v) {
    return Done(sizeof(T), ok_ && WriteLE<T>(bytes_, pos_, v));
  }
  template <Integer T>
  bool BE(T v) {
    return Done(sizeof(T), ok_ && WriteBE<T>(bytes_, pos_, v));
  }
  bool U8(uint8_t v) { return LE<uint8_t>(v); }
  bool Write(Bytes in) { return Done(in.size(), ok_ && WriteBytes(bytes_, pos_, in)); }
  bool ok() const { return ok_; }
  size_t position() const { return pos_; }

 private:
  bool Done(size_t n, bool fits) {
    if (fits) {
      pos_ += n;
    } else {
      ok_ = false;
    }
    return fits;
  }
  MutableBytes bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace byte_io

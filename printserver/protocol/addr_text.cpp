/*
 * Turns number and address texts into values and back. Two digit loops stand behind the parsers:
 * one lets the value wrap at its type's width, the other gives up once a part passes its limit.
 * Both stop at the first character that is no digit and return its position, so a caller can go on
 * from there. The address parsers collect their result in locals and hand it over only when all
 * parts have passed. The formatters print into a local buffer and share one routine that cuts the
 * text to the caller's.
 */
#include "addr_text.h"

#include <cstdio>

namespace rqp {
namespace {

template <typename T>
const char* ParseDigits(const char* text, T& value, unsigned base) {
  T v = 0;
  const char* p = text;
  for (;; ++p) {
    int d = HexDigitValue(*p);
    if (d < 0 || (base == 10 && d > 9)) break;
    // The cast back to T wraps the value: as uint16_t, "65537" gives 1. Without any digit the
    // value becomes 0, and only the returned position tells that from a real 0.
    v = static_cast<T>(v * base + static_cast<unsigned>(d));
  }
  value = v;
  return p;
}

// A part of at most `limit`, with at least one digit; overflow is caught, never wrapped.
const char* ParseBoundedPart(const char* p, unsigned base, unsigned limit, unsigned& value) {
  unsigned v = 0;
  const char* start = p;
  for (;; ++p) {
    int d = HexDigitValue(*p);
    if (d < 0 || (base == 10 && d > 9)) break;
    v = v * base + static_cast<unsigned>(d);
    // Tested after each digit, so v cannot grow far enough to wrap; with limit 255, "256" fails at
    // its last digit.
    if (v > limit) return nullptr;
  }
  if (p == start) return nullptr;
  value = v;
  return p;
}

size_t Emit(const char* text, int n, char* out, size_t outSize) {
  if (!out || outSize == 0 || n < 0) return 0;
  // Cut text keeps one byte for the terminator: "192.168" into 5 bytes becomes "192." and returns
  // 4.
  size_t len = static_cast<size_t>(n) < outSize ? static_cast<size_t>(n) : outSize - 1;
  for (size_t i = 0; i < len; ++i) out[i] = text[i];
  out[len] = '\0';
  return len;
}

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t CountHexDigits(const char* text) {
  size_t n = 0;
  while (text && HexDigitValue(text[n]) >= 0) ++n;
  return n;
}

const char* ParseDecimal16(const char* text, uint16_t& value) { return ParseDigits(text, value, 10); }
const char* ParseDecimal32(const char* text, uint32_t& value) { return ParseDigits(text, value, 10); }
const char* ParseHex16(const char* text, uint16_t& value) { return ParseDigits(text, value, 16); }
const char* ParseHex32(const char* text, uint32_t& value) { return ParseDigits(text, value, 16); }

const char* ParseMacText(const char* text, uint8_t mac[6]) {
  if (!text || !mac) return nullptr;
  const char* p = text;
  while (*p == ' ') ++p;
  uint8_t parts[6];
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (*p != ':') return nullptr;
      ++p;
    }
    unsigned v = 0;
    p = ParseBoundedPart(p, 16, 255, v);
    if (!p) return nullptr;
    parts[i] = static_cast<uint8_t>(v);
  }
  for (int i = 0; i < 6; ++i) mac[i] = parts[i];
  return p;
}

bool ParseDottedIPv4(const char* text, uint32_t& hostOrder) {
  if (!text) return false;
  const char* p = text;
  while (*p == ' ') ++p;
  uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != '.') return false;
      ++p;
    }
    unsigned v = 0;
    p = ParseBoundedPart(p, 10, 255, v);
    if (!p) return false;
    address = (address << 8) | v;
  }
  while (*p == ' ') ++p;
  if (*p != '\0') return false;
  hostOrder = address;
  return true;
}

size_t FormatDottedIPv4(uint32_t a, char* out, size_t outSize) {
  char text[16];
  int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF,
                        (a >> 8) & 0xFF, a & 0xFF);
  return Emit(text, n, out, outSize);
}

size_t FormatDecimal16(uint16_t value, char* out, size_t outSize) {
  return FormatDecimal32(value, out, outSize);
}

size_t FormatDecimal32(uint32_t value, char* out, size_t outSize) {
  char text[11];
  int n = std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  return Emit(text, n, out, outSize);
}

}  // namespace rqp

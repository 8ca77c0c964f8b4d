// Parsers and formatters of decimal, hexadecimal, dotted IPv4, MAC and IPX address texts, for
// the protocol and for the pages where a user types addresses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rqp {

// Digits 0-9 as many as there are; the value wraps at its width. Returns the position after the
// last digit (`text` itself when there is none).
const char* ParseDecimal16(const char* text, uint16_t& value);
const char* ParseDecimal32(const char* text, uint32_t& value);
// Digits 0-9, a-f, A-F, as many as there are; the value wraps at its width.
const char* ParseHex16(const char* text, uint16_t& value);
const char* ParseHex32(const char* text, uint32_t& value);
// 0-15, or -1 for any other character.
int HexDigitValue(char c);
// The number of hexadecimal digits at the start of `text`.
size_t CountHexDigits(const char* text);

// Optional leading blanks, six hexadecimal parts of 1 or 2 digits (at most 255) separated by ':'.
// Returns the position after the sixth part, or nullptr (mac unchanged) when the text is not one.
const char* ParseMacText(const char* text, uint8_t mac[6]);
// Optional leading blanks, four decimal parts 0-255 separated by '.', then only blanks. A part
// needs a digit; overlong parts fail rather than wrap. True with the host-order address.
bool ParseDottedIPv4(const char* text, uint32_t& hostOrder);
// "a.b.c.d" of a host-order address; returns the length (the text is cut to the buffer).
size_t FormatDottedIPv4(uint32_t hostOrder, char* out, size_t outSize);
// Without leading zeros; 0 is "0". Return the length written (cut to the buffer).
size_t FormatDecimal16(uint16_t value, char* out, size_t outSize);
size_t FormatDecimal32(uint32_t value, char* out, size_t outSize);

}  // namespace rqp

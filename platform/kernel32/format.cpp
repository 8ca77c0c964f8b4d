/*
 * Expands a printf-style format into a caller's buffer, in narrow or wide characters, through one
 * template instantiated for both. The parser turns each percent sequence into a Spec, reads the
 * matching argument and hands it to the number or text helpers, which write through a Writer that
 * drops what does not fit. Text of the other width is converted by way of the ANSI code page
 * before it is padded. The exported functions at the end supply the fixed size limit and pack
 * variable arguments into a va_list.
 */
#include "kernel32/format.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "kernel32/code_pages.h"
#include "kernel32/text.h"

namespace platform {
namespace {

// Width and precision beyond the buffer change nothing, so they are capped before they could
// overflow.
constexpr int kFieldCap = 100000;

template <class Char>
struct Writer {
  // count never passes room. truncated is set when a character is actually refused, so with room 3
  // "abc" fits exactly and leaves it false, while a fourth Put sets it.
  Char* out;
  size_t room;  // characters that may still be written before the terminator
  size_t count = 0;
  bool truncated = false;

  bool Full() const { return count >= room; }
  void Put(Char c) {
    if (Full()) {
      truncated = true;
      return;
    }
    out[count++] = c;
  }
  void Repeat(Char c, size_t n) {
    // Stopping at truncation keeps a width of 100000 from costing more than one Put beyond the
    // room left.
    for (size_t i = 0; i < n && !truncated; ++i) Put(c);
  }
  void Append(const Char* s, size_t n) {
    for (size_t i = 0; i < n && !truncated; ++i) Put(s[i]);
  }
};

struct Spec {
  bool left = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  char size = 0;       // 'h', 'l' or 0
};

// Width is a minimum and never cuts: width 5 with "ab" adds 3 fill characters, width 1 adds none.
// The zero flag counts only when the text is right-aligned.
template <class Char>
void PadAndAppend(Writer<Char>& w, const Spec& spec, const Char* text, size_t n) {
  size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > n ? spec.width - n : 0;
  if (!spec.left) w.Repeat(spec.zero ? Char('0') : Char(' '), pad);
  w.Append(text, n);
  if (spec.left) w.Repeat(Char(' '), pad);
}

// Pads in an order that depends on the fill: spaces go before the sign or 0x, zeros after it. With
// width 6, -42 becomes "   -42" or "-00042".
template <class Char>
void FormatNumber(Writer<Char>& w, const Spec& spec, unsigned long long magnitude, bool negative,
                  int base, bool upper) {
  char digits[32];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first and are written backwards below. The body runs before the test so
  // that zero still yields one digit.
  do {
    digits[n++] = set[magnitude % base];
    magnitude /= base;
  } while (magnitude && n < 32);
  // A precision is the least number of digits; 0 or none means 1.
  int minDigits = spec.precision > 0 ? (spec.precision < kFieldCap ? spec.precision : kFieldCap) : 1;
  int zeros = minDigits > n ? minDigits - n : 0;
  Char prefix[3];
  int prefixLen = 0;
  if (negative) prefix[prefixLen++] = Char('-');
  bool hasValue = !(n == 1 && digits[0] == '0');
  if (spec.alt && base == 16 && hasValue) {
    prefix[prefixLen++] = Char('0');
    prefix[prefixLen++] = Char(upper ? 'X' : 'x');
  }
  size_t body = static_cast<size_t>(prefixLen + zeros + n);
  size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > body ? spec.width - body : 0;
  if (!spec.left && !spec.zero) w.Repeat(Char(' '), pad);
  w.Append(prefix, prefixLen);
  if (!spec.left && spec.zero) w.Repeat(Char('0'), pad);
  w.Repeat(Char('0'), zeros);
  for (int i = n - 1; i >= 0; --i) w.Put(Char(digits[i]));
  if (spec.left) w.Repeat(Char(' '), pad);
}

// How many characters of a string argument can matter: its precision, else all that fits.
size_t ReadLimit(const Spec& spec, size_t room) {
  // One character more than fits is read on purpose: with 4 places left and a longer string, the
  // fifth Put sets truncated. The limit also keeps a huge string from being scanned to its end.
  size_t limit = room + 1;
  if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < limit) limit = spec.precision;
  return limit;
}

template <class C>
size_t BoundedLength(const C* s, size_t limit) {
  // The limit is tested before the character is read, so a string with a precision needs no
  // terminator within that many characters.
  size_t n = 0;
  while (n < limit && s[n]) ++n;
  return n;
}

// Text of the same width, written as it is.
template <class Char>
void FormatSameText(Writer<Char>& w, const Spec& spec, const Char* s) {
  static const Char kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
  if (!s) s = kNull;
  size_t n = BoundedLength(s, ReadLimit(spec, w.room - w.count));
  PadAndAppend(w, spec, s, n);
}

// Wide text into ANSI output.
void FormatOtherText(Writer<char>& w, const Spec& spec, const char16_t* s) {
  if (!s) s = u"(null)";
  // Precision counts UTF-16 units of the argument here, whereas the width is applied to the
  // converted bytes.
  size_t n = BoundedLength(s, ReadLimit(spec, w.room - w.count));
  std::string bytes;
  try {
    EncodeText(ResolveCodePage(CP_ACP), std::u16string_view(s, n), false, "?", nullptr, bytes);
  } catch (const std::bad_alloc&) {
    // When memory runs out the field is treated as empty text, so its padding is still written.
    bytes.clear();
  }
  PadAndAppend(w, spec, bytes.data(), bytes.size());
}

// ANSI text into wide output.
void FormatOtherText(Writer<char16_t>& w, const Spec& spec, const char* s) {
  if (!s) s = "(null)";
  // A character takes at most two bytes, so twice the room is enough to fill it.
  size_t limit = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : 2 * (w.room - w.count) + 2;
  // Without a precision, 3 free places give a limit of 8 bytes, which is 4 characters at two bytes
  // each: one too many, so truncation is still noticed.
  size_t n = BoundedLength(s, limit);
  std::u16string wide;
  try {
    DecodeText(ResolveCodePage(CP_ACP), std::string_view(s, n), false, wide);
  } catch (const std::bad_alloc&) {
    wide.clear();
  }
  PadAndAppend(w, spec, wide.data(), wide.size());
}

// Drops a lead byte left alone at the end of truncated ANSI output.
void TrimCutCharacter(Writer<char>& w) {
  UINT cp = ResolveCodePage(CP_ACP);
  // The walk starts at the front because a trail byte can have the value of a lead byte, so the
  // last byte alone does not tell. Lead, trail, lead with count 3 ends with count 2.
  size_t i = 0;
  while (i < w.count) {
    if (IsLeadByteOf(cp, static_cast<BYTE>(w.out[i]))) {
      if (i + 1 >= w.count) {
        w.count = i;
        return;
      }
      i += 2;
    } else {
      ++i;
    }
  }
}
void TrimCutCharacter(Writer<char16_t>&) {}

template <class Char>
int Format(Char* out, size_t capacity, const Char* format, va_list args) {
  if (!out || capacity == 0) return 0;
  using Other = std::conditional_t<std::is_same_v<Char, char>, char16_t, char>;
  constexpr bool kWide = std::is_same_v<Char, char16_t>;
  if (!format) {
    out[0] = 0;
    return 0;
  }
  // The place held back here is what makes the terminator at the end fit in every case.
  Writer<Char> w{out, capacity - 1};
  const Char* f = format;
  while (*f && !w.truncated) {
    if (*f != Char('%')) {
      w.Put(*f++);
      continue;
    }
    ++f;
    Spec spec;
    // A leading zero is taken as a flag before the width is read, so "%05d" means zero fill and
    // width 5.
    for (;; ++f) {
      if (*f == Char('-')) spec.left = true;
      else if (*f == Char('#')) spec.alt = true;
      else if (*f == Char('0')) spec.zero = true;
      else break;
    }
    while (*f >= Char('0') && *f <= Char('9')) {
      spec.width = spec.width * 10 + (*f++ - Char('0'));
      // Capping after each digit keeps the next step at 1000009 or less, well within an int.
      if (spec.width > kFieldCap) spec.width = kFieldCap;
    }
    if (*f == Char('.')) {
      ++f;
      spec.precision = 0;
      while (*f >= Char('0') && *f <= Char('9')) {
        spec.precision = spec.precision * 10 + (*f++ - Char('0'));
        if (spec.precision > kFieldCap) spec.precision = kFieldCap;
      }
    }
    if (*f == Char('h')) { spec.size = 'h'; ++f; }
    else if (*f == Char('l') || *f == Char('w')) { spec.size = 'l'; ++f; }
    Char type = *f;
    // A format that ends inside a sequence stops here, and the unfinished sequence prints nothing.
    if (!type) break;
    ++f;
    // Which width a c or s argument has: its own for c/s, the other for C/S, unless h or l says.
    bool upperType = type == Char('C') || type == Char('S');
    // In a narrow format %s is narrow and %S wide; in a wide format it is the reverse. %hs is
    // narrow and %ls wide in both.
    bool argWide = spec.size == 'l' ? true : spec.size == 'h' ? false : (upperType ? !kWide : kWide);
    switch (type) {
      case 'c':
      case 'C': {
        // Characters are promoted to int when passed as variable arguments, so they must be read
        // as int.
        int v = va_arg(args, int);
        if (argWide == kWide) {
          Char c = static_cast<Char>(v);
          PadAndAppend(w, spec, &c, 1);
        } else {
          Other c[2] = {static_cast<Other>(v), 0};
          Spec s = spec;
          // Overrides any precision in the format, so the single character is not cut away.
          s.precision = 1;
          FormatOtherText(w, s, c);
        }
        break;
      }
      case 's':
      case 'S': {
        if (argWide == kWide) FormatSameText(w, spec, va_arg(args, const Char*));
        else FormatOtherText(w, spec, va_arg(args, const Other*));
        break;
      }
      case 'd':
      case 'i': {
        int v = va_arg(args, int);
        // Only h changes the value: 65535 becomes -1. An l needs no handling, since a Windows long
        // is 32 bits like int.
        if (spec.size == 'h') v = static_cast<short>(v);
        long long value = v;
        // Negating in 64 bits lets the lowest int, -2147483648, become 2147483648 without
        // overflow.
        FormatNumber(w, spec, value < 0 ? static_cast<unsigned long long>(-value) : value, value < 0,
                     10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        unsigned v = va_arg(args, unsigned);
        if (spec.size == 'h') v = static_cast<unsigned short>(v);
        FormatNumber(w, spec, v, false, type == Char('u') ? 10 : 16, type == Char('X'));
        break;
      }
      case 'p': {
        Spec s = spec;
        // Forces full width, so a 64-bit null pointer prints as 16 zeros.
        s.precision = 2 * static_cast<int>(sizeof(void*));
        s.alt = false;
        FormatNumber(w, s, reinterpret_cast<UINT_PTR>(va_arg(args, void*)), false, 16, true);
        break;
      }
      default:
        // Not a type: the character itself, so "%%" gives "%".
        w.Put(type);
        break;
    }
  }
  // Must come before the terminator is placed, because it can lower count.
  if (w.truncated) TrimCutCharacter(w);
  out[w.count] = 0;
  return static_cast<int>(w.count);
}

}  // namespace

int FormatWindows(char* out, size_t capacity, const char* format, va_list args) {
  return Format(out, capacity, format, args);
}

int FormatWindows(char16_t* out, size_t capacity, const char16_t* format, va_list args) {
  return Format(out, capacity, format, args);
}

}  // namespace platform

// The caller gives no buffer size, so the buffer must hold whatever its format produces, up to
// 1024 characters with the terminator.
int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) {
  if (!lpOut) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return platform::FormatWindows(lpOut, platform::kWsprintfLimit, lpFmt, arglist);
}

int WINAPI wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist) {
  if (!lpOut) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return platform::FormatWindows(lpOut, platform::kWsprintfLimit, lpFmt, arglist);
}

int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  va_list args;
  va_start(args, lpFmt);
  int n = wvsprintfA(lpOut, lpFmt, args);
  va_end(args);
  return n;
}

int WINAPIV wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...) {
  va_list args;
  va_start(args, lpFmt);
  int n = wvsprintfW(lpOut, lpFmt, args);
  va_end(args);
  return n;
}

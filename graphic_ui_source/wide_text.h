// Small helpers for the driver's UTF-16 names and paths in fixed buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace graphic {

// Length of a terminated string, looking at no more than max characters.
inline size_t WideLength(const char16_t* s, size_t max) {
  size_t n = 0;
  if (s == nullptr) return 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

// Copies at most cch - 1 characters of s into buf and terminates it; the rest of buf is zeroed.
inline void CopyWideTerminated(char16_t* buf, size_t cch, std::u16string_view s) {
  if (cch == 0) return;
  size_t n = s.size() < cch - 1 ? s.size() : cch - 1;
  for (size_t i = 0; i < cch; ++i) buf[i] = i < n ? s[i] : u'\0';
}

// Builder of a path or name in a fixed buffer; fails instead of truncating.
class WideBuilder {
 public:
  WideBuilder(char16_t* buf, size_t cch) : buf_(buf), cch_(cch) {
    if (cch_ > 0) buf_[0] = 0;
  }
  bool Append(std::u16string_view s) {
    if (!ok_ || cch_ == 0 || s.size() >= cch_ - len_) {
      ok_ = false;
      return false;
    }
    for (char16_t c : s) buf_[len_++] = c;
    buf_[len_] = 0;
    return true;
  }
  bool ok() const { return ok_ && cch_ > 0; }
  size_t length() const { return len_; }

 private:
  char16_t* buf_;
  size_t cch_;
  size_t len_ = 0;
  bool ok_ = true;
};

inline char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// Case-insensitive (ASCII) comparisons, as the driver compares device and port names.
inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}
inline bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace graphic

/*
 * Converts text between code pages and UTF-16, and carries the Win32 exports that offer this to
 * programs. An export checks its arguments, resolves the code page and calls DecodeText or
 * EncodeText, which take one of three routes: rules for UTF-8, iconv for 932, a 256-entry table
 * for single-byte pages. The whole result is built in a string and only then measured against the
 * caller's buffer, so a size query and a real conversion give the same count. The single-byte
 * tables are shared between threads: PageOf builds each on first use under a lock, and afterwards
 * they are only read.
 */
#include "kernel32/code_pages.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include <windows.h>

#include "kernel32/machine.h"
#include "kernel32/text.h"

namespace platform {
namespace {

// Marks a byte with no character in toWide. U+FFFF is a Unicode noncharacter, so it does not
// collide with a real mapping.
constexpr char16_t kNoChar = 0xFFFF;

// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves undefined pass through as the C1
// controls, as Windows converts them.
constexpr std::array<char16_t, 32> k1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Doubles as the list of single-byte pages built through iconv: a null result means the page is
// not one of them. 1252 is absent because BuildPage fills it from k1252High. A page added here is
// at once accepted by KnownCodePage, DecodeText and EncodeText.
const char* SingleByteIconvName(UINT cp) {
  switch (cp) {
    case 437: return "CP437";
    case 850: return "CP850";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    default: return nullptr;
  }
}

// Both directions of one single-byte page. toWide is indexed by the byte and holds kNoChar where
// the byte is undefined; fromWide leaves those bytes out and must stay sorted, because EncodeText
// searches it with lower_bound.
struct SingleBytePage {
  std::array<char16_t, 256> toWide{};
  std::vector<std::pair<char16_t, BYTE>> fromWide;  // sorted by character
};

// Returns a new page owned by the caller, or null when iconv cannot open the converter. The page
// must satisfy IsSingleByte, since for others SingleByteIconvName has no name to give iconv_open.
SingleBytePage* BuildPage(UINT cp) {
  auto page = std::make_unique<SingleBytePage>();
  if (cp == 1252) {
    for (int b = 0; b < 256; ++b)
      page->toWide[b] = (b >= 0x80 && b < 0xA0) ? k1252High[b - 0x80] : static_cast<char16_t>(b);
  } else {
    // The explicit LE form fixes the byte order that the assembly of out[0] and out[1] below
    // relies on, and writes no byte order mark, which would spoil the two-byte test.
    iconv_t cd = iconv_open("UTF-16LE", SingleByteIconvName(cp));
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      char out[4];
      char* src = &in;
      char* dst = out;
      size_t srcLeft = 1, dstLeft = sizeof out;
      // Puts the converter back in its initial state, so that a byte that failed cannot affect the
      // next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // A byte counts as defined only if it gives exactly one UTF-16 unit, as toWide has room for
      // no more.
      if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && dst - out == 2) {
        page->toWide[b] = static_cast<char16_t>(static_cast<BYTE>(out[0]) |
                                                (static_cast<BYTE>(out[1]) << 8));
      } else {
        page->toWide[b] = kNoChar;
      }
    }
    iconv_close(cd);
  }
  for (int b = 0; b < 256; ++b)
    if (page->toWide[b] != kNoChar) page->fromWide.emplace_back(page->toWide[b], static_cast<BYTE>(b));
  // Where two bytes give one character, the lower byte is the one encoded.
  std::stable_sort(page->fromWide.begin(), page->fromWide.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Ownership passes to PageOf, which keeps the raw pointer in its list.
  return page.release();
}

// Built once per code page and kept for the life of the process.
const SingleBytePage* PageOf(UINT cp) {
  // Held while a page is built as well, so two threads asking for the same new page cannot both
  // build it.
  static std::mutex pagesLock;  // guards pages
  // Allocated and not deleted, so the tables stay usable by code that still converts text while
  // static objects are destroyed at exit.
  static std::vector<std::pair<UINT, SingleBytePage*>>* pages =
      new std::vector<std::pair<UINT, SingleBytePage*>>;
  std::lock_guard<std::mutex> guard(pagesLock);
  for (auto& [c, p] : *pages)
    if (c == cp) return p;
  SingleBytePage* p = BuildPage(cp);
  // A failed build is not stored, so the next request for that page tries again.
  if (p) pages->emplace_back(cp, p);
  return p;
}

bool IsSingleByte(UINT cp) { return cp == 1252 || SingleByteIconvName(cp) != nullptr; }

// The gap between the two ranges is 0x7F, which does not occur as a trail byte.
bool IsTrailByte932(BYTE b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Above U+FFFF a character needs a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper bits,
// 0x3D, give 0xD83D and its low ten bits, 0x200, give 0xDE00.
void AppendCodePoint(std::u16string& out, uint32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

// UTF-8 with Unicode's rules: no overlong forms, no surrogates, nothing past U+10FFFF; each
// maximal invalid part becomes one U+FFFD.
bool DecodeUtf8(std::string_view in, bool strict, std::u16string& out) {
  size_t i = 0;
  while (i < in.size()) {
    BYTE b = in[i];
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    size_t need;
    uint32_t c;
    BYTE lo = 0x80, hi = 0xBF;  // the range allowed for the second byte
    // need is the number of bytes that must follow, and c starts with the payload bits of the lead
    // byte. 0xC0 and 0xC1 are left to the last branch, since they could only start overlong forms.
    if (b >= 0xC2 && b <= 0xDF) { need = 1; c = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) {
      need = 2; c = b & 0x0F;
      // Below 0xA0 the value would fit in two bytes, an overlong form.
      if (b == 0xE0) lo = 0xA0;
      // Above 0x9F the value would be a surrogate, U+D800 to U+DFFF.
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3; c = b & 0x07;
      // Below 0x90 the value would fit in three bytes.
      if (b == 0xF0) lo = 0x90;
      // Above 0x8F the value would pass U+10FFFF.
      if (b == 0xF4) hi = 0x8F;
    } else {
      if (strict) return false;
      out += u'\xFFFD';
      ++i;
      continue;
    }
    size_t k = 1;
    // Each following byte adds six bits. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign. The loop also stops at the end of the input, so a cut-off sequence is handled like a
    // broken one.
    for (; k <= need && i + k < in.size(); ++k) {
      BYTE cb = in[i + k];
      if (cb < (k == 1 ? lo : 0x80) || cb > (k == 1 ? hi : 0xBF)) break;
      c = (c << 6) | (cb & 0x3F);
    }
    // k counts the lead byte and the good bytes after it, but not the one that failed, which is
    // read again as a new start. E2 82 41 gives one U+FFFD for the first two bytes and then 'A'.
    if (k <= need) {
      if (strict) return false;
      out += u'\xFFFD';
      i += k;
      continue;
    }
    AppendCodePoint(out, c);
    i += need + 1;
  }
  return true;
}

bool EncodeUtf8(std::u16string_view in, bool strict, std::string& out) {
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
      // Reverses AppendCodePoint: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
      // extra step of i passes over the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      if (strict) return false;
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

// Closes the converter on every way out of Decode932 and Encode932, including a std::bad_alloc
// thrown while the output grows.
struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenIconv(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open reports failure as -1, which unique_ptr would take for a live handle and hand to
  // iconv_close; null makes the callers' test work.
  return IconvHandle(cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd);
}

// 932 to UTF-16 through iconv, a piece at a time so a bad byte costs only itself.
bool Decode932(std::string_view in, bool strict, std::u16string& out) {
  IconvHandle cd = OpenIconv("UTF-16LE", "CP932");
  if (!cd) return false;
  std::string buf(in.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  while (srcLeft > 0) {
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    size_t r = iconv(static_cast<iconv_t>(cd.get()), &src, &srcLeft, &dst, &dstLeft);
    // Runs before the result is examined, because iconv stops at a bad byte only after writing the
    // good text in front of it.
    for (char* p = buf.data(); p + 1 < dst; p += 2)
      out += static_cast<char16_t>(static_cast<BYTE>(p[0]) | (static_cast<BYTE>(p[1]) << 8));
    if (r != static_cast<size_t>(-1)) break;
    // The output buffer is full, which is no fault in the text: src has already moved on, so go
    // round again with the buffer empty.
    if (errno == E2BIG) continue;
    // Undecodable: the katakana middle dot is 932's default character. A lead byte takes its
    // trail byte with it when that byte could be one.
    if (strict) return false;
    out += u'\x30FB';
    size_t skip = 1;
    if (srcLeft >= 2 && IsLeadByteOf(932, static_cast<BYTE>(src[0])) &&
        IsTrailByte932(static_cast<BYTE>(src[1])))
      skip = 2;
    src += skip;
    srcLeft -= skip;
    iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

// Sets the flag but does not clear it, so the caller must start it at false, as
// WideCharToMultiByte does.
void AppendDefault(std::string& out, std::string_view defaultChar, bool* usedDefault) {
  if (defaultChar.empty()) out += '?';
  else out.append(defaultChar);
  if (usedDefault) *usedDefault = true;
}

bool Encode932(std::u16string_view in, std::string_view defaultChar, bool* usedDefault,
               std::string& out) {
  IconvHandle cd = OpenIconv("CP932", "UTF-16LE");
  if (!cd) return false;
  // Written low byte first, to match the UTF-16LE named to iconv whatever the byte order of the
  // machine.
  std::string wide(in.size() * 2, '\0');
  for (size_t i = 0; i < in.size(); ++i) {
    wide[2 * i] = static_cast<char>(in[i] & 0xFF);
    wide[2 * i + 1] = static_cast<char>(in[i] >> 8);
  }
  std::string buf(in.size() * 2 + 16, '\0');
  char* src = wide.data();
  size_t srcLeft = wide.size();
  while (srcLeft > 0) {
    char* dst = buf.data();
    size_t dstLeft = buf.size();
    size_t r = iconv(static_cast<iconv_t>(cd.get()), &src, &srcLeft, &dst, &dstLeft);
    out.append(buf.data(), dst - buf.data());
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // Not in 932 (or an unpaired surrogate): one default character for the whole character.
    char16_t c = static_cast<char16_t>(static_cast<BYTE>(src[0]) | (static_cast<BYTE>(src[1]) << 8));
    size_t skip = 2;
    // The pair is skipped as one only if a low surrogate really follows; otherwise just the lone
    // half goes and the next unit is converted by itself.
    if (c >= 0xD800 && c < 0xDC00 && srcLeft >= 4) {
      char16_t next = static_cast<char16_t>(static_cast<BYTE>(src[2]) | (static_cast<BYTE>(src[3]) << 8));
      if (next >= 0xDC00 && next < 0xE000) skip = 4;
    }
    if (srcLeft < skip) skip = srcLeft;
    AppendDefault(out, defaultChar, usedDefault);
    src += skip;
    srcLeft -= skip;
    iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

}  // namespace

bool KnownCodePage(UINT codePage) {
  return codePage == 65001 || codePage == 932 || IsSingleByte(codePage);
}

// In 932 the values from 0xA0 to 0xDF, between the two ranges, do not start a pair; the half-width
// katakana there take one byte. For other pages, UTF-8 included, the answer is false.
bool IsLeadByteOf(UINT codePage, BYTE b) {
  if (codePage == 932) return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
  return false;
}

// Appends to out, and on false may leave part of the text there. False means bad input under
// strict, an unknown page, or a converter that iconv could not open.
bool DecodeText(UINT codePage, std::string_view in, bool strict, std::u16string& out) {
  if (codePage == 65001) return DecodeUtf8(in, strict, out);
  if (codePage == 932) return Decode932(in, strict, out);
  const SingleBytePage* page = IsSingleByte(codePage) ? PageOf(codePage) : nullptr;
  if (!page) return false;
  for (char ch : in) {
    char16_t c = page->toWide[static_cast<BYTE>(ch)];
    if (c == kNoChar) {
      if (strict) return false;
      c = u'?';
    }
    out += c;
  }
  return true;
}

bool EncodeText(UINT codePage, std::u16string_view in, bool strict, std::string_view defaultChar,
                bool* usedDefault, std::string& out) {
  if (codePage == 65001) return EncodeUtf8(in, strict, out);
  if (codePage == 932) return Encode932(in, defaultChar, usedDefault, out);
  const SingleBytePage* page = IsSingleByte(codePage) ? PageOf(codePage) : nullptr;
  if (!page) return false;
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t c = in[i];
    // ASCII that maps to itself skips the search.
    if (c < 0x80 && page->toWide[c] == c) {
      out += static_cast<char>(c);
      continue;
    }
    // Finds the first entry for c. Equal characters lie in byte order, so this is the lowest byte
    // that decodes to c.
    auto it = std::lower_bound(page->fromWide.begin(), page->fromWide.end(), c,
                               [](const auto& e, char16_t v) { return e.first < v; });
    if (it != page->fromWide.end() && it->first == c) {
      out += static_cast<char>(it->second);
      continue;
    }
    // A surrogate pair is one character and gets one default character.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000)
      ++i;
    AppendDefault(out, defaultChar, usedDefault);
  }
  return true;
}

}  // namespace platform

// ---- exports -------------------------------------------------------------------------------

namespace {

using platform::ResolveCodePage;

// Non-UTF-8 pages accept the precomposed or the composite flag but not both; UTF-8 accepts nothing
// beyond MB_ERR_INVALID_CHARS.
bool ValidMbFlags(UINT cp, DWORD flags) {
  if (cp == 65001) return (flags & ~MB_ERR_INVALID_CHARS) == 0;
  if ((flags & MB_PRECOMPOSED) && (flags & MB_COMPOSITE)) return false;
  return (flags & ~(MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS)) == 0;
}

// WC_ERR_INVALID_CHARS is valid for UTF-8 alone, so EncodeText gets strict as true only for that
// page.
bool ValidWcFlags(UINT cp, DWORD flags) {
  if (cp == 65001) return (flags & ~WC_ERR_INVALID_CHARS) == 0;
  return (flags & ~(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR |
                    WC_NO_BEST_FIT_CHARS)) == 0;
}

}  // namespace

UINT WINAPI GetACP(void) { return platform::Machine().ansiCodePage; }

UINT WINAPI GetOEMCP(void) { return platform::Machine().oemCodePage; }

BOOL WINAPI IsValidCodePage(UINT CodePage) {
  return CodePage != CP_ACP && CodePage != CP_OEMCP && CodePage != CP_THREAD_ACP &&
         platform::KnownCodePage(CodePage);
}

BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar) {
  return platform::IsLeadByteOf(ResolveCodePage(CodePage), TestChar);
}

BOOL WINAPI IsDBCSLeadByte(BYTE TestChar) { return IsDBCSLeadByteEx(CP_ACP, TestChar); }

// A cchWideChar of 0 asks for the size and writes nothing. A terminator is written only if the
// input length covered one: "ab" with -1 gives 3, with 2 gives 2.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                               int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
  if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr) ||
      (cchWideChar > 0 && static_cast<const void*>(lpMultiByteStr) == lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT cp = ResolveCodePage(CodePage);
  if (!platform::KnownCodePage(cp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!ValidMbFlags(cp, dwFlags)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // -1 converts the terminator too, so the count includes it.
  size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  std::u16string wide;
  try {
    if (!platform::DecodeText(cp, std::string_view(lpMultiByteStr, length),
                              dwFlags & MB_ERR_INVALID_CHARS, wide)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // The count is returned as an int, so a longer result has no valid return value.
  if (wide.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return 0;
  }
  int needed = static_cast<int>(wide.size());
  if (cchWideChar == 0) return needed;
  if (cchWideChar < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpWideCharStr, wide.data(), wide.size() * sizeof(WCHAR));
  return needed;
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                               int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                               LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr) ||
      (cbMultiByte > 0 && static_cast<const void*>(lpMultiByteStr) == lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT cp = ResolveCodePage(CodePage);
  if (!platform::KnownCodePage(cp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // UTF-8 can encode every character, so there is no default character to choose or report.
  if (cp == 65001 && (lpDefaultChar || lpUsedDefaultChar)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!ValidWcFlags(cp, dwFlags)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t length = 0;
  if (cchWideChar == -1) {
    while (lpWideCharStr[length]) ++length;
    ++length;
  } else {
    length = static_cast<size_t>(cchWideChar);
  }
  // The default character is one character of the code page: a double-byte one only in 932.
  std::string_view defaultChar;
  // An empty string counts as no default, and AppendDefault then uses '?'. The second byte is
  // taken only if it is not the terminator, so the view does not run past the string.
  if (lpDefaultChar && *lpDefaultChar) {
    size_t n = (cp == 932 && platform::IsLeadByteOf(932, static_cast<BYTE>(lpDefaultChar[0])) &&
                lpDefaultChar[1])
                   ? 2
                   : 1;
    defaultChar = std::string_view(lpDefaultChar, n);
  }
  bool usedDefault = false;
  std::string bytes;
  try {
    if (!platform::EncodeText(cp, std::u16string_view(lpWideCharStr, length),
                              dwFlags & WC_ERR_INVALID_CHARS, defaultChar, &usedDefault, bytes)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (bytes.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return 0;
  }
  int needed = static_cast<int>(bytes.size());
  // Written before the size checks, so a size query and a buffer that is too small also report it.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  if (cbMultiByte == 0) return needed;
  if (cbMultiByte < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpMultiByteStr, bytes.data(), bytes.size());
  return needed;
}

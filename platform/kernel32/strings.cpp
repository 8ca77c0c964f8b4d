// lstr*, Char* and CompareString. The A forms work on the machine's ANSI code page.
#include "kernel32/strings.h"

#include <windows.h>

#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kernel32/code_pages.h"
#include "kernel32/text.h"

namespace platform {
namespace {

// The base letter of U+00C0..U+017F without accent and case ('.' where there is none: the
// multiplication and division signs, and thorn, which sorts as itself).
constexpr char kLatinBase[] =
    "aaaaaaaceeeeiiiidnooooo.ouuuuy.saaaaaaaceeeeiiiidnooooo.ouuuuy.y"
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkklllllll"
    "lllnnnnnnnnnoooooooorrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";
// 192 characters from U+00C0 to U+017F plus the terminating NUL, so that an index of `lower -
// 0xC0` stays inside the table.
static_assert(sizeof(kLatinBase) == 0x180 - 0xC0 + 1);

// Here capital and small letters alternate, but the parity changes: 0x100 is a capital with 0x101
// as its small letter, while in the second group 0x139 is the capital and 0x13A the small one.
// Characters left out of the ranges, such as 0x130, 0x138 and 0x178, do not follow the pattern.
bool IsUpperExtA(char16_t c) {
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return c % 2 == 0;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 == 1;
  return false;
}

bool IsLowerExtA(char16_t c) {
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return c % 2 == 1;
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 == 0;
  return false;
}

// How a character sorts among others.
enum Class { kSymbol = 0, kDigit = 1, kLetter = 2, kOther = 3 };

// The parts of a character's rank, which CompareText weighs one after another over the whole
// string.
struct SortKey {
  int cls;
  char16_t primary;    // the base letter, digit or the character itself
  char16_t secondary;  // the letter with its accent, without case
  int tertiary;        // 0 lower or caseless, 1 upper
};

// The order of the tests matters, as each later one relies on what the earlier ones took out.
// U+00C9, a capital E with acute, has lower 0xE9; entry 0x29 of the table is 'e', so its key is a
// letter with primary 'e', secondary 0xE9 and tertiary 1.
SortKey KeyOf(char16_t c) {
  char16_t lower = LowerChar(c);
  int upper = lower != c ? 1 : 0;
  if (c >= u'0' && c <= u'9') return {kDigit, c, c, 0};
  if (lower >= u'a' && lower <= u'z') return {kLetter, lower, lower, upper};
  if (lower >= 0xC0 && lower < 0x180 && lower != 0xD7 && lower != 0xF7) {
    char base = kLatinBase[lower - 0xC0];
    return {kLetter, base == '.' ? lower : static_cast<char16_t>(base), lower, upper};
  }
  // The ordinal signs have no other case but sort with a and o; keeping the sign as secondary
  // separates them from the plain letters.
  if (c == 0xAA || c == 0xBA) return {kLetter, c == 0xAA ? u'a' : u'o', c, 0};
  if (lower != c || UpperChar(c) != c) return {kLetter, lower, lower, upper};
  // Controls, blanks, punctuation and symbols (also general punctuation, currency and other
  // symbol blocks) come before digits and letters.
  if (c < 0xC0 || (c >= 0x2000 && c < 0x3000)) return {kSymbol, c, c, 0};
  return {kOther, c, c, 0};
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

// Maps one unit to one unit, so text keeps its length. A character without a counterpart comes
// back unchanged, as U+00DF does.
char16_t UpperChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - 0x20;
  if (c < 0x80) return c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c == 0xFF) return 0x178;
  if (IsLowerExtA(c)) return c - 1;
  // Final sigma, 0x3C2, is excluded because subtracting 0x20 would give 0x3A2, which is no letter;
  // it shares the capital 0x3A3 with 0x3C3.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c == 0x3C2) return 0x3A3;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  return c;
}

// Not an exact inverse of UpperChar: final sigma 0x3C2 goes up to 0x3A3 and comes back down as
// 0x3C3.
char16_t LowerChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c + 0x20;
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x178) return 0xFF;
  if (IsUpperExtA(c)) return c + 1;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

// Returns -1, 0 or 1. "Az" sorts after "ab" because z against b decides in the first pass, before
// case is looked at. If one text is a prefix of the other on that level, the shorter comes first.
// `ignoreCase` skips the last two passes, but accents still count.
int CompareText(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  // Level by level over the whole strings, so an accent or case difference early in the text
  // never outweighs a letter difference later on.
  for (size_t i = 0; i < n; ++i) {
    SortKey ka = KeyOf(a[i]), kb = KeyOf(b[i]);
    if (ka.cls != kb.cls) return Sign(ka.cls - kb.cls);
    if (ka.primary != kb.primary) return Sign(int(ka.primary) - int(kb.primary));
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < n; ++i) {
    SortKey ka = KeyOf(a[i]), kb = KeyOf(b[i]);
    if (ka.secondary != kb.secondary) return Sign(int(ka.secondary) - int(kb.secondary));
  }
  if (ignoreCase) return 0;
  for (size_t i = 0; i < n; ++i) {
    SortKey ka = KeyOf(a[i]), kb = KeyOf(b[i]);
    if (ka.tertiary != kb.tertiary) return Sign(ka.tertiary - kb.tertiary);
  }
  // Settles characters whose keys coincide, so a result of 0 with case counted means identical
  // text.
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

}  // namespace platform

namespace {

using platform::LowerChar;
using platform::UpperChar;

// A pointer whose high bits are zero is a character, not a string.
bool IsCharArgument(const void* p) { return (reinterpret_cast<UINT_PTR>(p) >> 16) == 0; }

// Byte case tables of a single-byte code page, built from its characters once.
struct ByteCase {
  UINT codePage;
  std::array<BYTE, 256> upper, lower;
};

// Builds a table on first use and keeps it for the life of the process. The vector holds pointers,
// so a table handed out earlier does not move when another is added. Null means that memory ran
// out, and ConvertAnsiCase then treats ASCII letters only.
const ByteCase* ByteCaseOf(UINT cp) {
  static std::mutex tablesLock;  // guards tables
  static auto* tables = new std::vector<ByteCase*>;
  std::lock_guard<std::mutex> guard(tablesLock);
  for (ByteCase* t : *tables)
    if (t->codePage == cp) return t;
  auto* t = new (std::nothrow) ByteCase;
  if (!t) return nullptr;
  t->codePage = cp;
  try {
    for (int b = 0; b < 256; ++b) {
      // Each byte starts as its own counterpart and stays so if it does not decode to exactly one
      // unit.
      t->upper[b] = t->lower[b] = static_cast<BYTE>(b);
      std::u16string wide;
      char ch = static_cast<char>(b);
      if (!platform::DecodeText(cp, std::string_view(&ch, 1), true, wide) || wide.size() != 1) continue;
      for (int pass = 0; pass < 2; ++pass) {
        char16_t mapped = pass == 0 ? UpperChar(wide[0]) : LowerChar(wide[0]);
        if (mapped == wide[0]) continue;
        std::string back;
        bool usedDefault = false;
        platform::EncodeText(cp, std::u16string_view(&mapped, 1), false, "?", &usedDefault, back);
        // The counterpart is taken only if the code page has it as a single byte; a substituted
        // "?" would destroy the text. In code page 1252, 0xFF is U+00FF, whose capital U+0178
        // exists there as 0x9F, so `upper[0xFF]` becomes 0x9F.
        if (!usedDefault && back.size() == 1) (pass == 0 ? t->upper : t->lower)[b] = back[0];
      }
    }
    tables->push_back(t);
  } catch (const std::bad_alloc&) {
    delete t;
    return nullptr;
  }
  return t;
}

// Converts `length` bytes of ANSI text in place. Multi-byte pages change only ASCII letters and
// step over double-byte characters, so a trail byte is never taken for a letter.
DWORD ConvertAnsiCase(LPSTR s, DWORD length, bool upper) {
  UINT cp = platform::ResolveCodePage(CP_ACP);
  // A table by single bytes cannot describe the multi-byte pages 932 and 65001.
  const ByteCase* table = (cp == 932 || cp == 65001) ? nullptr : ByteCaseOf(cp);
  for (DWORD i = 0; i < length; ++i) {
    BYTE b = static_cast<BYTE>(s[i]);
    // A lead byte in the last position has no trail byte to skip, and stepping on would leave the
    // given length.
    if (platform::IsLeadByteOf(cp, b) && i + 1 < length) {
      ++i;
      continue;
    }
    if (table) {
      s[i] = static_cast<char>(upper ? table->upper[b] : table->lower[b]);
    } else if (b < 0x80) {
      s[i] = static_cast<char>(upper ? UpperChar(b) : LowerChar(b));
    }
  }
  return length;
}

// Goes by `length` alone, so a NUL inside the range does not stop it.
DWORD ConvertWideCase(LPWSTR s, DWORD length, bool upper) {
  for (DWORD i = 0; i < length; ++i) s[i] = upper ? UpperChar(s[i]) : LowerChar(s[i]);
  return length;
}

LPSTR AnsiCase(LPSTR s, bool upper) {
  if (IsCharArgument(s)) {
    // Only the low byte is the character; a lead byte alone is not one.
    char ch = static_cast<char>(reinterpret_cast<UINT_PTR>(s) & 0xFF);
    if (!platform::IsLeadByteOf(platform::ResolveCodePage(CP_ACP), static_cast<BYTE>(ch)))
      ConvertAnsiCase(&ch, 1, upper);
    // The cast to BYTE comes first because a signed char such as 0xE9 would be widened to a
    // negative value and fill the high bits.
    return reinterpret_cast<LPSTR>(static_cast<UINT_PTR>(static_cast<BYTE>(ch)));
  }
  ConvertAnsiCase(s, static_cast<DWORD>(std::strlen(s)), upper);
  return s;
}

// Returns the converted character in the pointer itself, or the same string changed in place. NULL
// counts as character 0 and comes back as NULL.
LPWSTR WideCase(LPWSTR s, bool upper) {
  if (IsCharArgument(s)) {
    char16_t c = static_cast<char16_t>(reinterpret_cast<UINT_PTR>(s) & 0xFFFF);
    c = upper ? UpperChar(c) : LowerChar(c);
    return reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(c));
  }
  DWORD n = 0;
  while (s[n]) ++n;
  ConvertWideCase(s, n, upper);
  return s;
}

// A negative count means text up to its NUL; otherwise exactly `count` units are taken, NULs
// included.
std::u16string_view WideView(LPCWSTR s, int count) {
  if (!s) return {};
  if (count < 0) return std::u16string_view(s);
  return std::u16string_view(s, static_cast<size_t>(count));
}

// ANSI text as UTF-16 for comparing; an empty result if memory runs out makes the compare
// fall back to bytes.
bool AnsiToWide(LPCSTR s, int count, std::u16string& out) {
  std::string_view bytes = count < 0 ? std::string_view(s) : std::string_view(s, static_cast<size_t>(count));
  try {
    return platform::DecodeText(platform::ResolveCodePage(CP_ACP), bytes, false, out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

int CompareAnsi(LPCSTR a, int ca, LPCSTR b, int cb, bool ignoreCase) {
  std::u16string wa, wb;
  if (AnsiToWide(a, ca, wa) && AnsiToWide(b, cb, wb))
    return platform::CompareText(wa, wb, ignoreCase);
  // Without memory to convert, an order by bytes is still a consistent one.
  std::string_view va = ca < 0 ? std::string_view(a) : std::string_view(a, ca);
  std::string_view vb = cb < 0 ? std::string_view(b) : std::string_view(b, cb);
  int r = va.compare(vb);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Called when at least one side is null: null sorts before any string, even an empty one, and two
// nulls are equal.
int NullOrder(const void* a, const void* b) {
  if (!a && !b) return 0;
  return !a ? -1 : 1;
}

// A bit outside this set makes CompareString fail with ERROR_INVALID_FLAGS.
constexpr DWORD kCompareFlags = NORM_IGNORECASE | NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS |
                                NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH | SORT_STRINGSORT;

}  // namespace

int WINAPI lstrlenA(LPCSTR lpString) {
  return lpString ? static_cast<int>(std::strlen(lpString)) : 0;
}

int WINAPI lstrlenW(LPCWSTR lpString) {
  return lpString ? static_cast<int>(std::u16string_view(lpString).size()) : 0;
}

// The length plus 1 takes the NUL along, and memmove allows the two strings to overlap.
LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  std::memmove(lpString1, lpString2, std::strlen(lpString2) + 1);
  return lpString1;
}

LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  size_t n = std::u16string_view(lpString2).size() + 1;
  std::memmove(lpString1, lpString2, n * sizeof(WCHAR));
  return lpString1;
}

// `iMaxLength` includes the NUL: 4 with "abcdef" copies "abc". With 0 or less the target is left
// untouched, not even terminated.
LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
  if (!lpString1 || !lpString2) return nullptr;
  if (iMaxLength <= 0) return lpString1;
  int i = 0;
  for (; i < iMaxLength - 1 && lpString2[i]; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = '\0';
  return lpString1;
}

LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  if (!lpString1 || !lpString2) return nullptr;
  if (iMaxLength <= 0) return lpString1;
  int i = 0;
  for (; i < iMaxLength - 1 && lpString2[i]; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = u'\0';
  return lpString1;
}

// Both lengths are measured before anything moves, so a string can be appended to itself.
LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  std::memmove(lpString1 + std::strlen(lpString1), lpString2, std::strlen(lpString2) + 1);
  return lpString1;
}

LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  size_t at = std::u16string_view(lpString1).size();
  size_t n = std::u16string_view(lpString2).size() + 1;
  std::memmove(lpString1 + at, lpString2, n * sizeof(WCHAR));
  return lpString1;
}

int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return NullOrder(lpString1, lpString2);
  return CompareAnsi(lpString1, -1, lpString2, -1, false);
}

int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) return NullOrder(lpString1, lpString2);
  return platform::CompareText(lpString1, lpString2, false);
}

int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
  if (!lpString1 || !lpString2) return NullOrder(lpString1, lpString2);
  return CompareAnsi(lpString1, -1, lpString2, -1, true);
}

int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) return NullOrder(lpString1, lpString2);
  return platform::CompareText(lpString1, lpString2, true);
}

// The comparison's -1, 0 or 1 plus 2 gives CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN (1, 2,
// 3), which keeps 0 free for failure. A count of -1 stands for NUL-terminated text; anything lower
// is refused.
int WINAPI CompareStringA(LCID Locale, DWORD dwCmpFlags, LPCSTR lpString1, int cchCount1,
                          LPCSTR lpString2, int cchCount2) {
  (void)Locale;
  if (!lpString1 || !lpString2 || cchCount1 < -1 || cchCount2 < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dwCmpFlags & ~kCompareFlags) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  return CompareAnsi(lpString1, cchCount1, lpString2, cchCount2, dwCmpFlags & NORM_IGNORECASE) + 2;
}

int WINAPI CompareStringW(LCID Locale, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1,
                          LPCWSTR lpString2, int cchCount2) {
  (void)Locale;
  if (!lpString1 || !lpString2 || cchCount1 < -1 || cchCount2 < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dwCmpFlags & ~kCompareFlags) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  return platform::CompareText(WideView(lpString1, cchCount1), WideView(lpString2, cchCount2),
                               dwCmpFlags & NORM_IGNORECASE) +
         2;
}

LPSTR WINAPI CharUpperA(LPSTR lpsz) { return AnsiCase(lpsz, true); }
LPWSTR WINAPI CharUpperW(LPWSTR lpsz) { return WideCase(lpsz, true); }
LPSTR WINAPI CharLowerA(LPSTR lpsz) { return AnsiCase(lpsz, false); }
LPWSTR WINAPI CharLowerW(LPWSTR lpsz) { return WideCase(lpsz, false); }

// Unlike CharUpperA, this goes by the count and has no case for a character passed as a pointer;
// the result is the number of bytes processed.
DWORD WINAPI CharUpperBuffA(LPSTR lpsz, DWORD cchLength) {
  return lpsz ? ConvertAnsiCase(lpsz, cchLength, true) : 0;
}
DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) {
  return lpsz ? ConvertWideCase(lpsz, cchLength, true) : 0;
}
DWORD WINAPI CharLowerBuffA(LPSTR lpsz, DWORD cchLength) {
  return lpsz ? ConvertAnsiCase(lpsz, cchLength, false) : 0;
}
DWORD WINAPI CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) {
  return lpsz ? ConvertWideCase(lpsz, cchLength, false) : 0;
}

// Stays on the terminating NUL. A lead byte directly before the NUL counts as one byte, so the
// step does not jump over the end.
LPSTR WINAPI CharNextA(LPCSTR lpsz) {
  if (!lpsz) return nullptr;
  LPSTR p = const_cast<LPSTR>(lpsz);
  if (!*p) return p;
  if (platform::IsLeadByteOf(platform::ResolveCodePage(CP_ACP), static_cast<BYTE>(*p)) && p[1])
    return p + 2;
  return p + 1;
}

LPWSTR WINAPI CharNextW(LPCWSTR lpsz) {
  if (!lpsz) return nullptr;
  LPWSTR p = const_cast<LPWSTR>(lpsz);
  return *p ? p + 1 : p;
}

// Returns the start of the last character that begins before `lpszCurrent`. In code page 932 the
// bytes 0x83 0x41 are one character: from offset 2 the walk returns offset 0, whereas one byte
// back would be the trail byte, which looks like "A".
LPSTR WINAPI CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent) {
  if (!lpszStart || !lpszCurrent) return const_cast<LPSTR>(lpszStart);
  if (lpszCurrent <= lpszStart) return const_cast<LPSTR>(lpszStart);
  UINT cp = platform::ResolveCodePage(CP_ACP);
  // Walk from the start: only there is it known where characters begin.
  LPCSTR p = lpszStart;
  for (;;) {
    LPCSTR next = (platform::IsLeadByteOf(cp, static_cast<BYTE>(*p)) && p[1]) ? p + 2 : p + 1;
    if (next >= lpszCurrent || !*p) return const_cast<LPSTR>(p);
    p = next;
  }
}

// Steps back one 16-bit unit, so no walk from the start is needed; at or before the start it
// returns the start.
LPWSTR WINAPI CharPrevW(LPCWSTR lpszStart, LPCWSTR lpszCurrent) {
  if (!lpszStart || !lpszCurrent || lpszCurrent <= lpszStart) return const_cast<LPWSTR>(lpszStart);
  return const_cast<LPWSTR>(lpszCurrent - 1);
}

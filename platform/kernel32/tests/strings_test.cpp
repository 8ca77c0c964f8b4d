/*
 * Checks the Win32 text functions of a platform layer against fixed expectations: code page
 * conversion, string copying and comparison, case mapping, wsprintf formatting and locale queries.
 * Cases sit in local tables walked by loops, with SCOPED_TRACE identifying the row that failed.
 * Configure changes the machine settings that CP_ACP, the A functions and the default locales
 * read, so it has to run before the call it is meant to affect. Output buffers are prefilled with
 * a marker character, which lets a test tell bytes that were written from bytes that had to stay
 * untouched.
 */
#include <windows.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kernel32/format.h"
#include "kernel32/text.h"
#include "testing/machine_fixture.h"

namespace {

using testing_support::Hex;
using testing_support::MachineTest;

class CodePageTest : public MachineTest {
 protected:
  // Moves the ANSI page, OEM page and locale together so the machine stays consistent. Only 932
  // gets a Japanese setup (OEM 932, locale 0x0411); any other value, such as 1252, gets OEM 437
  // and locale 0x0409.
  void UseCodePage(UINT acp) {
    Configure([&](platform::MachineSettings& s) {
      s.ansiCodePage = acp;
      s.oemCodePage = acp == 932 ? 932 : 437;
      s.locale = acp == 932 ? 0x0411 : 0x0409;
    });
  }
};

// Uses the two-call protocol: the first call with a null buffer returns the needed length, the
// second fills a string of exactly that length. The length is passed explicitly, so no terminator
// is counted. A result of 0, from empty input or a failed call, skips the second call and yields
// an empty string.
std::u16string ToWide(UINT cp, const std::string& bytes) {
  int n = MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(n, u'\0');
  if (n) MultiByteToWideChar(cp, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

// The reverse of ToWide, with the same sizing call first. Both calls receive defaultChar and
// usedDefault, because a replacement of a different length changes the size that the first call
// has to report. With CP_UTF8, usedDefault must stay null, since the conversion rejects it and the
// result would be empty.
std::string ToBytes(UINT cp, const std::u16string& wide, BOOL* usedDefault = nullptr,
                    const char* defaultChar = nullptr) {
  int n = WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              defaultChar, usedDefault);
  std::string out(n, '\0');
  if (n)
    WideCharToMultiByte(cp, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        defaultChar, usedDefault);
  return out;
}

TEST_F(CodePageTest, TextRoundTripsThroughEachCodePage) {
  struct Case {
    const char* name;
    UINT codePage;
    std::u16string wide;
    std::string bytes;
  };
  // Literals are split or escaped so that each row gives the exact bytes of its page. In the 932
  // row a kanji takes two bytes, while the two half-width kana at the end take one each (B6, C5).
  // The emoji in the UTF-8 row is two UTF-16 units but four bytes.
  const Case kCases[] = {
      {"Japanese through 932", 932, u"日本語テキスト C:\\印刷\\ｶﾅ",
       "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67 C:\\\x88\xF3\x8D\xFC\\\xB6\xC5"},
      {"accented Latin through 1252", 1252, u"Café Müller – 5 € ÿ Œ",
       "Caf\xE9 M\xFCller \x96 5 \x80 \xFF \x8C"},
      {"1252's unassigned bytes pass through", 1252, u"\x81\x8D\x8F\x90\x9D",
       "\x81\x8D\x8F\x90\x9D"},
      {"UTF-8 with a pair", CP_UTF8, u"é日本😀", "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // These two calls name the page explicitly and run before UseCodePage, so they must not depend
    // on the machine's setting. The first 1252 row, for example, runs while 932 is still
    // configured from the row before it.
    EXPECT_EQ(Hex(ToWide(c.codePage, c.bytes)), Hex(c.wide));
    EXPECT_EQ(Hex(ToBytes(c.codePage, c.wide)), Hex(c.bytes));
    // CP_ACP follows the machine's ANSI code page, and so does the layer's own text.h.
    if (c.codePage != CP_UTF8) {
      // From here the same row is repeated through CP_ACP, which gives the expected bytes only
      // once the machine's page matches the row. UTF-8 is left out because UseCodePage is used
      // here only for the ANSI pages.
      UseCodePage(c.codePage);
      EXPECT_EQ(GetACP(), c.codePage);
      EXPECT_EQ(Hex(ToWide(CP_ACP, c.bytes)), Hex(c.wide));
      EXPECT_EQ(Hex(ToBytes(CP_ACP, c.wide)), Hex(c.bytes));
      EXPECT_EQ(platform::AnsiToUtf8(c.bytes), platform::Utf16ToUtf8(c.wide));
      EXPECT_EQ(Hex(platform::Utf8ToAnsi(platform::Utf16ToUtf8(c.wide))), Hex(c.bytes));
    }
  }
}

// One table drives both directions. That works because "Drucker" is plain ASCII, so its byte count
// and its UTF-16 count are equal: 7, or 8 with the terminator. Text with multi-byte characters
// would need separate sizes for each direction.
TEST_F(CodePageTest, ConversionsFollowTheBufferSizeProtocol) {
  const char* text = "Drucker";  // 7 characters
  WCHAR buf[16];
  struct Case {
    const char* name;
    int cbMultiByte, cchWideChar;
    int result;
    DWORD error;  // when result is 0
  };
  // A length of -1 means the input is terminated and the terminator is converted too, so 7
  // characters need 8 slots. With an explicit 7, a buffer of 7 is enough and the output has no
  // terminator. The error column is compared only when the result is 0.
  const Case kCases[] = {
      {"-1 counts the terminator", -1, 0, 8, 0},
      {"explicit length has none", 7, 0, 7, 0},
      {"exact buffer", -1, 8, 8, 0},
      {"one short", -1, 7, 0, ERROR_INSUFFICIENT_BUFFER},
      {"explicit length, exact", 7, 7, 7, 0},
      {"explicit length, short", 7, 6, 0, ERROR_INSUFFICIENT_BUFFER},
      {"zero input", 0, 16, 0, ERROR_INVALID_PARAMETER},
      {"negative input", -2, 16, 0, ERROR_INVALID_PARAMETER},
      {"negative output", -1, -1, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The buffer is refilled for every row, otherwise text left by an earlier row would break the
    // untouched-tail check below.
    for (WCHAR& w : buf) w = u'#';
    // Clearing the last error first means that a code found after a failure was set by this call
    // and not left over from an earlier one.
    SetLastError(0);
    int r = MultiByteToWideChar(CP_ACP, 0, text, c.cbMultiByte, c.cchWideChar ? buf : nullptr,
                                c.cchWideChar);
    EXPECT_EQ(r, c.result);
    if (r == 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    // Nothing is written past what the caller said the buffer holds.
    for (int i = c.cchWideChar > 0 ? c.cchWideChar : 0; i < 16; ++i) EXPECT_EQ(buf[i], u'#') << i;
    if (r > 0 && c.cchWideChar) {
      // r is 8 when the terminator was converted and 7 when it was not; cutting to 7 characters
      // lets one comparison cover both.
      EXPECT_EQ(std::u16string(buf, r).substr(0, 7), u"Drucker");
    }

    char bytes[16];
    std::memset(bytes, '#', sizeof bytes);
    SetLastError(0);
    int b = WideCharToMultiByte(CP_ACP, 0, u"Drucker", c.cbMultiByte, c.cchWideChar ? bytes : nullptr,
                                c.cchWideChar, nullptr, nullptr);
    EXPECT_EQ(b, c.result);
    if (b == 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    for (int i = c.cchWideChar > 0 ? c.cchWideChar : 0; i < 16; ++i) EXPECT_EQ(bytes[i], '#') << i;
  }
  SetLastError(0);
  // 12345 is not a code page the layer knows, and that is reported as a bad parameter rather than
  // replaced by a default page.
  EXPECT_EQ(MultiByteToWideChar(12345, 0, text, -1, buf, 16), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, buf, 16), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  // UTF-8 accepts fewer flags than the ANSI pages: MB_PRECOMPOSED fails with ERROR_INVALID_FLAGS
  // even though the text itself would convert.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, text, -1, buf, 16), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST_F(CodePageTest, UndecodableAndUnmappableCharacters) {
  // Invalid UTF-8: U+FFFD per bad part, or a failure when asked.
  const char bad[] = "a\xC3(b\xED\xA0\x80" "c";
  // C3 is followed by '(' instead of a continuation byte, so it alone becomes one U+FFFD and '('
  // survives. ED A0 80 would encode a surrogate, which UTF-8 forbids, and each of its three bytes
  // is replaced separately. The literals are split before 'c' because a hex escape would otherwise
  // absorb it as another digit.
  EXPECT_EQ(Hex(ToWide(CP_UTF8, bad)), Hex(std::u16string(u"a\xFFFD(b\xFFFD\xFFFD\xFFFD" u"c")));
  WCHAR w[16];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, -1, w, 16), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // A lone lead byte of 932 at the end.
  EXPECT_EQ(Hex(ToWide(932, "A\x93")), Hex(std::u16string(u"A\x30FB")));

  struct Case {
    const char* name;
    UINT codePage;
    std::u16string wide;
    const char* defaultChar;
    std::string bytes;
    BOOL used;
  };
  // The used column tells whether a replacement took place. A surrogate pair counts as one
  // character, so "x😀y" has four UTF-16 units but gives three bytes. The default may itself be a
  // double-byte character, in which case one unmappable letter grows to two bytes.
  const Case kCases[] = {
      {"1252 lacks A-macron", 1252, u"a\x0100" u"b", nullptr, "a?b", TRUE},
      {"caller's default character", 1252, u"a\x0100" u"b", "*", "a*b", TRUE},
      {"a pair is one character", 1252, u"x😀y", nullptr, "x?y", TRUE},
      {"932 lacks e-acute", 932, u"caf\xE9", nullptr, "caf?", TRUE},
      {"932 double-byte default", 932, u"\xE9", "\x81\x45", "\x81\x45", TRUE},
      {"all mapped", 1252, u"plain", nullptr, "plain", FALSE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // 2 is neither TRUE nor FALSE, so the "all mapped" row passes only if the function really
    // stores FALSE instead of leaving the variable alone.
    BOOL used = 2;
    EXPECT_EQ(Hex(ToBytes(c.codePage, c.wide, &used, c.defaultChar)), Hex(c.bytes));
    EXPECT_EQ(used, c.used);
  }
  // UTF-8 has no default character: an unpaired surrogate becomes U+FFFD or fails.
  EXPECT_EQ(Hex(ToBytes(CP_UTF8, u"a\xD800" u"b")), Hex(std::string("a\xEF\xBF\xBD" "b")));
  char out[16];
  BOOL used = FALSE;
  SetLastError(0);
  // The text "a" would convert without trouble; the call fails purely because a non-null
  // usedDefault is passed together with CP_UTF8.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", -1, out, 16, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xDC00", -1, out, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST_F(CodePageTest, DoubleByteCharactersAreSteppedWhole) {
  UseCodePage(932);
  EXPECT_EQ(GetOEMCP(), 932u);
  struct Lead {
    BYTE b;
    BOOL lead;
  };
  // The values probe the edges of the two lead byte ranges of 932, 0x81 to 0x9F and 0xE0 to 0xFC,
  // and the gap between them. 0xB6 lies in the gap: it is a complete half-width kana, although its
  // high bit is set.
  for (Lead l : {Lead{0x81, TRUE}, Lead{0x9F, TRUE}, Lead{0xE0, TRUE}, Lead{0xFC, TRUE},
                 Lead{0x41, FALSE}, Lead{0x5C, FALSE}, Lead{0xA0, FALSE}, Lead{0xB6, FALSE}}) {
    SCOPED_TRACE(l.b);
    EXPECT_EQ(IsDBCSLeadByte(l.b), l.lead);
    EXPECT_EQ(IsDBCSLeadByteEx(932, l.b), l.lead);
    // The answer depends on the page that was asked about, so under 1252 none of these bytes is a
    // lead byte even while the machine is set to 932.
    EXPECT_FALSE(IsDBCSLeadByteEx(1252, l.b));
  }
  // "C:\表\" where the trail byte of 表 is a backslash.
  const char path[] = "C:\\\x95\x5C\\";
  const char* end = path + std::strlen(path);
  // The bytes sit at offsets 0 'C', 1 ':', 2 '\', 3 0x95, 4 0x5C, 5 '\', and end is offset 6.
  // Stepping back from 6 gives 5; stepping back from 5 must give 3, because the 0x5C at 4 is a
  // trail byte and not a separator. At either end of the string the pointer stays where it is.
  EXPECT_EQ(CharPrevA(path, end), end - 1);
  EXPECT_EQ(CharPrevA(path, end - 1), path + 3);
  EXPECT_EQ(CharNextA(path + 3), path + 5);
  EXPECT_EQ(CharNextA(end), end);
  EXPECT_EQ(CharPrevA(path, path), path);
  UseCodePage(1252);
  EXPECT_FALSE(IsDBCSLeadByte(0x95));
  // Under 1252 the same two bytes are separate characters, so stepping back from offset 5 now
  // stops at 4. This shows that the stepping follows the current ANSI page.
  EXPECT_EQ(CharPrevA(path, end - 1), path + 4);
}

class StringTest : public MachineTest {};

TEST_F(StringTest, LstrcpynCopiesAtMostNMinusOneAndTerminates) {
  struct Case {
    const char* src;
    int n;
    const char* expected;  // nullptr: the buffer is left alone
  };
  // n counts the terminator: "abcdef" with 4 gives "abc", and "abc" needs at least 4 to arrive
  // whole. With 1 only the terminator is stored. With 0 or a negative n nothing is written, yet
  // the destination pointer is still returned.
  const Case kCases[] = {
      {"abcdef", 4, "abc"}, {"abc", 10, "abc"}, {"abc", 4, "abc"}, {"abc", 3, "ab"},
      {"abc", 1, ""},       {"abc", 0, nullptr}, {"abc", -5, nullptr}, {"", 5, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.src) + " n=" + std::to_string(c.n));
    char a[16];
    std::memset(a, 'x', sizeof a);
    EXPECT_EQ(lstrcpynA(a, c.src, c.n), a);
    WCHAR w[16];
    for (WCHAR& ch : w) ch = u'x';
    std::u16string wsrc(c.src, c.src + std::strlen(c.src));
    EXPECT_EQ(lstrcpynW(w, wsrc.c_str(), c.n), w);
    // Number of slots the call may touch: the expected text plus its terminator, or 0 when the
    // buffer must be left alone. The loop below starts there, so it also catches a copy that pads
    // the rest of the buffer with zeros.
    size_t written = c.expected ? std::strlen(c.expected) + 1 : 0;
    if (c.expected) {
      EXPECT_STREQ(a, c.expected);
      EXPECT_EQ(std::u16string(w), std::u16string(c.expected, c.expected + written - 1));
    }
    for (size_t i = written; i < 16; ++i) {
      EXPECT_EQ(a[i], 'x') << i;
      EXPECT_EQ(w[i], u'x') << i;
    }
  }
  // Null pointers are answered rather than dereferenced: the copies return null and the length is
  // 0.
  EXPECT_EQ(lstrcpynA(nullptr, "a", 4), nullptr);
  EXPECT_EQ(lstrcpyA(nullptr, "a"), nullptr);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenW(u"Text"), 4);
  char buf[32] = "COM";
  EXPECT_STREQ(lstrcatA(buf, "1:"), "COM1:");
  WCHAR wbuf[32] = u"USB";
  EXPECT_EQ(std::u16string(lstrcatW(wbuf, u"001")), u"USB001");
  // wbuf still holds the longer "USB001", so this passes only if the copy writes its own
  // terminator after "LPT1".
  EXPECT_EQ(std::u16string(lstrcpyW(wbuf, u"LPT1")), u"LPT1");
}

// Reduces a comparison result to -1, 0 or 1, so the table fixes the direction and not a magnitude
// that callers may not rely on.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST_F(StringTest, LstrcmpOrdersAsWindowsSortsLatinText) {
  struct Case {
    std::u16string a, b;
    int cmp, cmpi;
  };
  // Differences are weighed in levels: base characters first, then accents, then case. "résumé"
  // sorts after "rEsume" because the accent outweighs the case difference. In the cmpi column only
  // case is dropped, so "Müller" equals "MÜLLER" but still differs from "Muller".
  const Case kCases[] = {
      {u"abc", u"abc", 0, 0},
      {u"a", u"A", -1, 0},            // lower before upper, only when nothing else differs
      {u"A", u"b", -1, -1},           // not by code point: case comes last
      {u"abc", u"ABD", -1, -1},
      {u"ab", u"abc", -1, -1},
      {u"Z", u"a", 1, 1},
      {u"[x]", u"Ax", -1, -1},        // symbols before letters
      {u"_a", u"0", -1, -1},          // symbols before digits
      {u"9", u"a", -1, -1},           // digits before letters
      {u"resume", u"résumé", -1, -1}, // accents after base letters
      {u"résumé", u"rEsume", 1, 1},   // ... and before case
      {u"coté", u"côte", -1, -1},
      {u"Müller", u"MÜLLER", -1, 0},
      {u"Muller", u"Müller", -1, -1},
      {u"Laser Model-300", u"laser model-300", 1, 0},
      {u"USB001", u"usb001", 1, 0},
      {u"", u"a", -1, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.a) + " vs " + platform::Utf16ToUtf8(c.b));
    EXPECT_EQ(Sign(lstrcmpW(c.a.c_str(), c.b.c_str())), c.cmp);
    // Swapping the arguments must flip the sign, which catches an ordering that favours one side.
    EXPECT_EQ(Sign(lstrcmpW(c.b.c_str(), c.a.c_str())), -c.cmp);
    EXPECT_EQ(Sign(lstrcmpiW(c.a.c_str(), c.b.c_str())), c.cmpi);
    // The A forms order the machine's ANSI text the same way.
    std::string a = platform::Utf8ToAnsi(platform::Utf16ToUtf8(c.a));
    // The A checks reuse the expectations of the wide text, so a new row may contain only
    // characters that the configured ANSI page can hold; otherwise the two forms would no longer
    // compare the same text.
    std::string b = platform::Utf8ToAnsi(platform::Utf16ToUtf8(c.b));
    EXPECT_EQ(Sign(lstrcmpA(a.c_str(), b.c_str())), c.cmp);
    EXPECT_EQ(Sign(lstrcmpiA(a.c_str(), b.c_str())), c.cmpi);
    // CompareString reports less, equal and greater as 1, 2 and 3, because 0 is reserved for
    // failure. Adding 2 turns the table's -1, 0 and 1 into those values.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, c.a.c_str(), -1, c.b.c_str(), -1), c.cmp + 2);
    EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1),
              c.cmpi + 2);
  }
  // Null sorts before the empty string and is equal to another null.
  EXPECT_EQ(lstrcmpA(nullptr, nullptr), 0);
  EXPECT_LT(lstrcmpA(nullptr, ""), 0);
  EXPECT_GT(lstrcmpiW(u"", nullptr), 0);
  // A prefix compare through explicit counts.
  EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "ComPort7", 3, "COM", 3), CSTR_EQUAL);
  // A count and -1 can be mixed: the first string is cut to "portx" and the second is read up to
  // its terminator.
  EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"portx01", 5, u"PORTX", -1), CSTR_EQUAL);
}

TEST_F(StringTest, CharUpperAndLowerInEveryForm) {
  struct Case {
    const char* name;
    UINT acp;
    std::string text, upper, lower;
  };
  // In 1252, FF (ÿ) maps to 9F and back, so changing case is more than flipping one bit. DF (ß)
  // has no single-character capital in this page and stays unchanged.
  const Case kCases[] = {
      {"ASCII", 1252, "Port lpt1:", "PORT LPT1:", "port lpt1:"},
      {"1252 letters", 1252, "M\xFCller stra\xDF" "e \x9C\x9A\xFF", "M\xDCLLER STRA\xDF" "E \x8C\x8A\x9F",
       "m\xFCller stra\xDF" "e \x9C\x9A\xFF"},
      // Trail bytes 0x61 ('a') and 0x41 ('A') of double-byte characters stay as they are.
      {"932 trail bytes", 932, "a\x82\x61z\x83\x41Q", "A\x82\x61Z\x83\x41Q", "a\x82\x61z\x83\x41q"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only the ANSI page is changed here, because the A case functions use it to decide which
    // bytes are letters and which are trail bytes.
    Configure([&](platform::MachineSettings& s) { s.ansiCodePage = c.acp; });
    std::string up = c.text, low = c.text;
    EXPECT_EQ(CharUpperA(up.data()), up.data());
    CharLowerA(low.data());
    EXPECT_EQ(Hex(up), Hex(c.upper));
    EXPECT_EQ(Hex(low), Hex(c.lower));
    std::string part = c.text;
    // The Buff form takes a count instead of looking for a terminator and returns how many it
    // processed. With a count of 1, everything after the first byte must be unchanged.
    EXPECT_EQ(CharUpperBuffA(part.data(), 1), 1u);
    EXPECT_EQ(Hex(part.substr(1)), Hex(c.text.substr(1)));
  }
  std::u16string w = u"müller ÿ ñ ω д ｚ";
  CharUpperW(w.data());
  EXPECT_EQ(w, u"MÜLLER Ÿ Ñ Ω Д Ｚ");
  CharLowerW(w.data());
  EXPECT_EQ(w, u"müller ÿ ñ ω д ｚ");
  std::u16string buff = u"abcdef";
  EXPECT_EQ(CharUpperBuffW(buff.data(), 3), 3u);
  EXPECT_EQ(buff, u"ABCdef");
  EXPECT_EQ(CharLowerBuffW(buff.data(), 2), 2u);
  EXPECT_EQ(buff, u"abCdef");
  // A pointer with zero high bits is one character, answered in the same form.
  EXPECT_EQ(reinterpret_cast<UINT_PTR>(CharUpperA(reinterpret_cast<LPSTR>(UINT_PTR('q')))), UINT_PTR('Q'));
  // Here the pointer argument carries a character code and not an address, so the result is
  // compared as an integer and must not be dereferenced.
  EXPECT_EQ(reinterpret_cast<UINT_PTR>(CharLowerA(reinterpret_cast<LPSTR>(UINT_PTR('Q')))), UINT_PTR('q'));
  EXPECT_EQ(reinterpret_cast<UINT_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(UINT_PTR(u'é')))), UINT_PTR(u'É'));
  EXPECT_EQ(reinterpret_cast<UINT_PTR>(CharLowerW(reinterpret_cast<LPWSTR>(UINT_PTR(u'Ω')))), UINT_PTR(u'ω'));
}

// The formatter itself, over a buffer of the caller's size.
std::string FormatA(size_t capacity, const char* format, ...) {
  // Eight marker slots lie beyond the stated capacity. If the formatter writes there, the helper
  // returns a descriptive text in place of the output, and the caller's comparison then fails with
  // that text.
  std::vector<char> out(capacity + 8, '#');
  va_list args;
  va_start(args, format);
  int n = platform::FormatWindows(out.data(), capacity, format, args);
  va_end(args);
  for (size_t i = capacity; i < out.size(); ++i)
    if (out[i] != '#') return "overrun at " + std::to_string(i);
  // With no capacity there is no room even for a terminator, so the buffer must not be read as a
  // string; the only thing left to check is that the count is 0.
  if (capacity == 0) return n == 0 ? "" : "count without room";
  // The returned count excludes the terminator and has to describe what was stored, not what the
  // full output would have needed: "abcdef" into 4 slots counts 3.
  if (static_cast<size_t>(n) != std::strlen(out.data())) return "count " + std::to_string(n) + " wrong";
  return std::string(out.data(), n);
}

// The wide counterpart of FormatA. It has no branch for zero capacity and looks for a terminator
// in the output, so call it with a capacity of at least 1.
std::u16string FormatW(size_t capacity, const char16_t* format, ...) {
  std::vector<char16_t> out(capacity + 8, u'#');
  va_list args;
  va_start(args, format);
  int n = platform::FormatWindows(out.data(), capacity, format, args);
  va_end(args);
  for (size_t i = capacity; i < out.size(); ++i)
    if (out[i] != u'#') return u"overrun";
  if (static_cast<size_t>(n) != std::u16string_view(out.data()).size()) return u"count wrong";
  return std::u16string(out.data(), n);
}

constexpr size_t kLimit = platform::kWsprintfLimit;

TEST_F(StringTest, WsprintfFormatsWindowsSubset) {
  int tag = 7;
  struct Case {
    const char* expected;
    std::string actual;
  };
  // The FormatA calls run while this array is built; the loop only compares. Several rows differ
  // from standard C: "%08s" pads a string with zeros, "%.0d" prints "0" for zero, and "%y" drops
  // the percent sign. With 'h' the value is cut to 16 bits, so 0x12345 becomes 0x2345, which is
  // 9029. In "%#09x" the width of 9 includes the "0x" prefix.
  const Case kCases[] = {
      {"02:0A:FF", FormatA(kLimit, "%02X:%02X:%02X", 2, 10, 255)},
      {"192.168.0.10", FormatA(kLimit, "%d.%d.%d.%d", 192, 168, 0, 10)},
      {"0000001f.map", FormatA(kLimit, "%08x.map", 31)},
      {"Printer - Ready", FormatA(kLimit, "%s - %s", "Printer", "Ready")},
      {"(E-12)", FormatA(kLimit, "(E-%ld)", 12L)},
      {"file007", FormatA(kLimit, "file%03d", 7)},
      {"000000ab", FormatA(kLimit, "%08s", "ab")},
      {"42   |", FormatA(kLimit, "%-5d|", 42)},
      {"42   |", FormatA(kLimit, "%-05d|", 42)},
      {"   42", FormatA(kLimit, "%5d", 42)},
      {"-0042", FormatA(kLimit, "%05d", -42)},
      {"007", FormatA(kLimit, "%.3d", 7)},
      {"0", FormatA(kLimit, "%.0d", 0)},
      {"ab|", FormatA(kLimit, "%.2s|", "abcdef")},
      {"   ab", FormatA(kLimit, "%5.2s", "abcdef")},
      {"x-y", FormatA(kLimit, "%c-%c", 'x', 'y')},
      {"4294967295", FormatA(kLimit, "%u", -1)},
      {"-2147483648", FormatA(kLimit, "%d", INT_MIN)},
      {"-1 9029", FormatA(kLimit, "%hd %hu", 65535, 0x12345)},
      {"ff FF 0xff 0XFF 0", FormatA(kLimit, "%x %X %#x %#X %#x", 255, 255, 255, 255, 0)},
      {"0x000001f", FormatA(kLimit, "%#09x", 31)},
      {"100%", FormatA(kLimit, "%d%%", 100)},
      {"y", FormatA(kLimit, "%y")},
      {"(null)", FormatA(kLimit, "%s", static_cast<const char*>(nullptr))},
      {"QUERY:ABC", FormatA(kLimit, "QUERY:%lS", u"ABC")},
      {"wide wide", FormatA(kLimit, "%S %ls", u"wide", u"wide")},
      {"narrow", FormatA(kLimit, "%hs", "narrow")},
      {"W", FormatA(kLimit, "%C", u'W')},
      {"00000000DEADBEEF", FormatA(kLimit, "%p", reinterpret_cast<void*>(0xDEADBEEF))},
      {"7", FormatA(kLimit, "%i", tag)},
      {"abc", FormatA(4, "%s", "abcdef")},
      {"", FormatA(1, "%d", 12345)},
      {"", FormatA(0, "%d", 12345)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.actual, c.expected);
  }
  struct WideCase {
    std::u16string expected, actual;
  };
  // In a wide format, plain %s takes wide text and %S takes narrow text, the reverse of FormatA.
  // The prefixes h and l fix the width in both forms. Variadic arguments are not converted, so
  // each literal must have the width its specifier asks for.
  const WideCase kWide[] = {
      {u"Column07", FormatW(kLimit, u"Column%02d", 7)},
      {u"Global\\Add LPR", FormatW(kLimit, u"Global\\Add %s", u"LPR")},
      {u"C:\\tmp\\JB001.tmp", FormatW(kLimit, u"%s%s%03d.tmp", u"C:\\tmp\\", u"JB", 1)},
      {u"00:80:92:AB:CD:EF", FormatW(kLimit, u"%02X:%02X:%02X:%02X:%02X:%02X", 0, 0x80, 0x92, 0xAB, 0xCD, 0xEF)},
      {u"narrow", FormatW(kLimit, u"%hS", "narrow")},
      {u"narrow", FormatW(kLimit, u"%S", "narrow")},
      {u"wide", FormatW(kLimit, u"%lS%ls", u"wi", u"de")},
      {u"000000ab", FormatW(kLimit, u"%08s", u"ab")},
      {u"(null)", FormatW(kLimit, u"%s", static_cast<const char16_t*>(nullptr))},
      {u"é", FormatW(kLimit, u"%c", u'é')},
      {u"UDP03", FormatW(kLimit, u"UDP%02d", 3)},
  };
  for (const WideCase& c : kWide) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.expected));
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST_F(StringTest, WsprintfNeverWritesPast1024Characters) {
  std::string huge(100000, 'a');
  std::u16string hugeWide(100000, u'w');
  std::string many;
  // Each "%d," yields 7 characters for 123456. After 146 of them 1022 characters are stored, so
  // the 147th is cut after its first digit and the limit falls in the middle of a number.
  for (int i = 0; i < 300; ++i) many += "%d,";
  struct Case {
    const char* name;
    std::function<int(char*)> callA;
    std::function<int(WCHAR*)> callW;
  };
  // Every row must produce more than 1023 characters, since the loop expects exactly that count.
  // The widths and precisions of 99999999999 do not fit in 32 bits, so they also test how the
  // number parser handles overflow. In the "%-5000s|" row the padding alone reaches the limit and
  // the bar is never stored.
  const Case kCases[] = {
      {"a huge string", [&](char* out) { return wsprintfA(out, "<%s>", huge.c_str()); },
       [&](WCHAR* out) { return wsprintfW(out, u"<%s>", hugeWide.c_str()); }},
      {"a huge string of the other width", [&](char* out) { return wsprintfA(out, "%S", hugeWide.c_str()); },
       [&](WCHAR* out) { return wsprintfW(out, u"%hs", huge.c_str()); }},
      {"many arguments",
       [&](char* out) {
         // At least 147 values have to be passed, because that many conversions begin before the
         // output is full.
         return wsprintfA(out, many.c_str(), 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456,
                          123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456, 123456);
       },
       [&](WCHAR* out) { return wsprintfW(out, u"%s%s%s", hugeWide.c_str(), u"x", u"y"); }},
      {"a huge width", [&](char* out) { return wsprintfA(out, "%99999999999d", 5); },
       [&](WCHAR* out) { return wsprintfW(out, u"%-5000s|", u"left"); }},
      {"a huge precision", [&](char* out) { return wsprintfA(out, "%.99999999999d", 5); },
       [&](WCHAR* out) { return wsprintfW(out, u"%.4000d", 5); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The buffer is four times the limit, so a write past 1024 lands in memory the test owns and
    // shows up as a changed marker.
    std::vector<char> a(4096, '#');
    EXPECT_EQ(c.callA(a.data()), 1023);
    EXPECT_EQ(a[1023], '\0');
    EXPECT_EQ(std::strlen(a.data()), 1023u);
    // ASSERT stops at the first changed slot, where EXPECT could report thousands of them.
    for (size_t i = 1024; i < a.size(); ++i) ASSERT_EQ(a[i], '#') << i;
    std::vector<WCHAR> w(4096, u'#');
    EXPECT_EQ(c.callW(w.data()), 1023);
    EXPECT_EQ(w[1023], u'\0');
    for (size_t i = 1024; i < w.size(); ++i) ASSERT_EQ(w[i], u'#') << i;
  }
  char small[16];
  EXPECT_EQ(wsprintfA(small, "%s %d", "port", 9100), 9);
  EXPECT_STREQ(small, "port 9100");
}

TEST_F(StringTest, WsprintfConvertsThroughTheAnsiCodePage) {
  Configure([](platform::MachineSettings& s) { s.ansiCodePage = 932; });
  char out[1024];
  // The count is in bytes of the ANSI page, so two kanji give 4. The wide call below also returns
  // 4, but there it counts UTF-16 units: two brackets and two kanji.
  EXPECT_EQ(wsprintfA(out, "%S", u"日本"), 4);
  EXPECT_EQ(Hex(std::string(out)), Hex(std::string("\x93\xFA\x96\x7B")));
  WCHAR wout[1024];
  EXPECT_EQ(wsprintfW(wout, u"[%hs]", "\x93\xFA\x96\x7B"), 4);
  EXPECT_EQ(std::u16string(wout), u"[日本]");
  // A double-byte character cut by the end of the buffer is left out whole.
  EXPECT_EQ(Hex(FormatA(4, "ab%s", "\x93\xFA")), Hex(std::string("ab")));
  // Five slots are just enough: two letters, two bytes for the kanji and the terminator. With
  // four, only its lead byte would fit.
  EXPECT_EQ(Hex(FormatA(5, "ab%s", "\x93\xFA")), Hex(std::string("ab\x93\xFA")));
}

class LocaleTest : public MachineTest {};

TEST_F(LocaleTest, AnswersFromTheMachineSettings) {
  struct Case {
    LCID locale;
    const char* measure;
    LCID asked;
    LCTYPE type;
    const char* expected;
  };
  // A default locale resolves to the configured one, while an explicit LCID is answered for
  // itself: a Japanese machine asked about 0x0409 says "English". LOCALE_IMEASURE comes from the
  // machine's measure setting, except that LOCALE_NOUSEROVERRIDE returns the locale's own value,
  // "1" for 0x0409, even though the setting is "0".
  const Case kCases[] = {
      {0x0409, "1", LOCALE_USER_DEFAULT, LOCALE_IMEASURE, "1"},
      {0x0409, "0", LOCALE_USER_DEFAULT, LOCALE_IMEASURE, "0"},
      {0x0411, "1", LOCALE_SYSTEM_DEFAULT, LOCALE_IMEASURE, "1"},
      {0x0409, "0", LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE | LOCALE_IMEASURE, "1"},
      {0x0409, "0", LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, "English"},
      {0x0411, "0", LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, "Japanese"},
      {0x0411, "0", LOCALE_SYSTEM_DEFAULT, LOCALE_SENGLANGUAGE, "Japanese"},
      {0x0407, "0", 0x0407, LOCALE_SENGLANGUAGE, "German"},
      {0x0411, "0", 0x0409, LOCALE_SENGLANGUAGE, "English"},
      {0x0411, "0", LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, "0411"},
      {0x0409, "0", LOCALE_SYSTEM_DEFAULT, LOCALE_ILANGUAGE, "0409"},
      {0x0409, "0", LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, "."},
      {0x0407, "0", LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, ","},
      {0x0409, "0", LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, ","},
      {0x0407, "0", LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, "."},
      {0x0409, "0", LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, "ENU"},
      {0x0411, "0", LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, "JPN"},
      {0x0809, "0", 0x0809, LOCALE_SABBREVLANGNAME, "ENG"},
      {0x040C, "0", LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, "FRA"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.locale) + " type " + std::to_string(c.type) + " asked " +
                 std::to_string(c.asked));
    Configure([&](platform::MachineSettings& s) {
      s.locale = c.locale;
      s.measure = c.measure;
    });
    char a[64];
    int n = GetLocaleInfoA(c.asked, c.type, a, sizeof a);
    // The returned length includes the terminator, so "English" gives 8.
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)) + 1);
    EXPECT_STREQ(a, c.expected);
    WCHAR w[64];
    // The wide form takes its size in characters, not bytes, and returns the same count as the A
    // form because all expected answers are ASCII.
    EXPECT_EQ(GetLocaleInfoW(c.asked, c.type, w, 64), n);
    EXPECT_EQ(platform::Utf16ToUtf8(w), c.expected);
  }
  Configure([](platform::MachineSettings& s) { s.locale = 0x0411; });
  EXPECT_EQ(GetUserDefaultLangID(), 0x0411);
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0411);
  EXPECT_EQ(GetUserDefaultLCID(), 0x0411u);
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0411u);
  EXPECT_EQ(GetThreadLocale(), 0x0411u);
  char a[16];
  EXPECT_GT(GetLocaleInfoA(0x0411, LOCALE_SENGLANGUAGE, a, sizeof a), 0);
  EXPECT_STREQ(a, "Japanese");
}

TEST_F(LocaleTest, FollowsTheBufferSizeProtocol) {
  Configure([](platform::MachineSettings& s) { s.locale = 0x0409; });
  struct Case {
    const char* name;
    LCID locale;
    LCTYPE type;
    int size;
    int result;
    DWORD error;
  };
  // "English" needs 8 slots, and a one-digit measure needs 2, so a size of 1 fails. Asking for a
  // number is valid only for types that have one; the decimal separator is text, hence
  // ERROR_INVALID_FLAGS.
  const Case kCases[] = {
      {"size 0 asks the size", LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, 0, 8, 0},
      {"exact", LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, 8, 8, 0},
      {"one short", LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, 7, 0, ERROR_INSUFFICIENT_BUFFER},
      {"one-character answer, no room", LOCALE_USER_DEFAULT, LOCALE_IMEASURE, 1, 0, ERROR_INSUFFICIENT_BUFFER},
      {"negative size", LOCALE_USER_DEFAULT, LOCALE_IMEASURE, -1, 0, ERROR_INVALID_PARAMETER},
      {"unknown type", LOCALE_USER_DEFAULT, 0x7777, 16, 0, ERROR_INVALID_FLAGS},
      {"unknown locale", 0x0401, LOCALE_SENGLANGUAGE, 16, 0, ERROR_INVALID_PARAMETER},
      {"a number where none is", LOCALE_USER_DEFAULT, LOCALE_RETURN_NUMBER | LOCALE_SDECIMAL, 16, 0, ERROR_INVALID_FLAGS},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoA(c.locale, c.type, c.size ? buf : nullptr, c.size), c.result);
    if (c.result == 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    // A failed call has result 0, so the scan covers the whole buffer: unlike the code page
    // conversions above, a short buffer may not receive partial text.
    for (int i = c.result; i < 16; ++i) EXPECT_EQ(buf[i], '#') << i;
    WCHAR wbuf[16];
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoW(c.locale, c.type, c.size ? wbuf : nullptr, c.size), c.result);
    if (c.result == 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  Configure([](platform::MachineSettings& s) { s.measure = "1"; });
  DWORD number = 7;
  // With LOCALE_RETURN_NUMBER the buffer receives a binary DWORD instead of text. Its size is
  // still given in WCHARs, so 4 bytes are passed as 2 and the call returns 2. Starting number at 7
  // shows that the 1 was really stored.
  EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_RETURN_NUMBER | LOCALE_IMEASURE,
                           reinterpret_cast<LPWSTR>(&number), sizeof number / sizeof(WCHAR)),
            2);
  EXPECT_EQ(number, 1u);
}

}  // namespace

// Conversions between code pages and UTF-16, and the string helpers of kernel32 and user32
// (lstr*, Char*, wsprintf).
#pragma once
#include <stdarg.h>
#include <windef.h>
#include <winnls.h>

// Converts cbMultiByte bytes (-1: the NUL-terminated string, terminator included) of CodePage
// text to UTF-16. cchWideChar 0 returns the characters needed; a smaller buffer fails with
// ERROR_INSUFFICIENT_BUFFER. MB_ERR_INVALID_CHARS makes an undecodable byte fail with
// ERROR_NO_UNICODE_TRANSLATION; otherwise it becomes the code page's default character
// (U+FFFD for UTF-8, U+30FB for 932). Unknown code pages give ERROR_INVALID_PARAMETER; flags
// other than MB_ERR_INVALID_CHARS with CP_UTF8 give ERROR_INVALID_FLAGS. Returns the characters
// written, or 0.
WINBASEAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                          int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);
// Converts cchWideChar UTF-16 characters (-1: NUL-terminated, terminator included) to CodePage.
// cbMultiByte 0 returns the bytes needed; a smaller buffer fails with ERROR_INSUFFICIENT_BUFFER.
// A character the code page lacks becomes lpDefaultChar (or '?') and sets *lpUsedDefaultChar;
// no best-fit mapping is made. With CP_UTF8 both must be NULL (ERROR_INVALID_PARAMETER) and an
// unpaired surrogate becomes U+FFFD, or fails with WC_ERR_INVALID_CHARS.
WINBASEAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                          int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                          LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

// Length in characters (bytes for A); 0 for NULL.
WINBASEAPI int WINAPI lstrlenA(LPCSTR lpString);
WINBASEAPI int WINAPI lstrlenW(LPCWSTR lpString);
// Copies lpString2 into lpString1; NULL when either is NULL.
WINBASEAPI LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2);
WINBASEAPI LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
// Copies at most iMaxLength - 1 characters and always terminates (when iMaxLength > 0);
// iMaxLength <= 0 writes nothing. Returns lpString1, NULL when either string is NULL.
WINBASEAPI LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);
WINBASEAPI LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
// Appends lpString2 to lpString1; NULL when either is NULL.
WINBASEAPI LPSTR WINAPI lstrcatA(LPSTR lpString1, LPCSTR lpString2);
WINBASEAPI LPWSTR WINAPI lstrcatW(LPWSTR lpString1, LPCWSTR lpString2);
// Compares as Windows' string sort does for Latin text: symbols and punctuation before digits
// before letters; letters first without regard to accent and case, then by accent, then by case
// with lower before upper ("a" < "A" < "b"); other characters by code point. Results are -1, 0
// or 1, and 0 only for identical strings. A NULL string sorts before any other. lstrcmpi drops
// the case level, so it is 0 for strings that differ only in case. The A forms compare the text
// of the machine's ANSI code page.
WINBASEAPI int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
WINBASEAPI int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
WINBASEAPI int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
WINBASEAPI int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);

// Converts a string in place to upper (lower) case and returns it; a pointer whose high bits
// are zero is a single character in its low word, returned converted in the same form.
// The A forms follow the ANSI code page: all letters of 1252; the ASCII letters of 932 (the
// trail bytes of double-byte characters are left alone).
WINUSERAPI LPSTR WINAPI CharUpperA(LPSTR lpsz);
WINUSERAPI LPWSTR WINAPI CharUpperW(LPWSTR lpsz);
WINUSERAPI LPSTR WINAPI CharLowerA(LPSTR lpsz);
WINUSERAPI LPWSTR WINAPI CharLowerW(LPWSTR lpsz);
// Converts cchLength characters (bytes for A) in place; returns how many were processed.
WINUSERAPI DWORD WINAPI CharUpperBuffA(LPSTR lpsz, DWORD cchLength);
WINUSERAPI DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);
WINUSERAPI DWORD WINAPI CharLowerBuffA(LPSTR lpsz, DWORD cchLength);
WINUSERAPI DWORD WINAPI CharLowerBuffW(LPWSTR lpsz, DWORD cchLength);
// The next character (a double-byte character of 932 is one); stays on the terminator.
WINUSERAPI LPSTR WINAPI CharNextA(LPCSTR lpsz);
WINUSERAPI LPWSTR WINAPI CharNextW(LPCWSTR lpsz);
// The character before lpszCurrent, found by walking from lpszStart, so a trail byte that looks
// like a lead byte is never taken for one; lpszStart when lpszCurrent is at or before it.
WINUSERAPI LPSTR WINAPI CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent);
WINUSERAPI LPWSTR WINAPI CharPrevW(LPCWSTR lpszStart, LPCWSTR lpszCurrent);

// Formats into lpOut with Windows' subset: %[-][#][0][width][.precision]type, type one of
// c C d i u x X s S p and %% (any other character after % is copied), with the h prefix
// (hs hc: narrow text, hd hu hx: 16-bit numbers) and l/w prefix (ls lc ws: wide text, ld lu lx:
// 32-bit numbers). Width and precision are decimal only (no '*'); precision is the minimum digits
// of a number and the maximum characters of a string. %p prints a pointer as 16 upper-case hex
// digits. A NULL string prints "(null)". Text of the other width is converted through the ANSI
// code page. Output stops at 1023 characters plus the terminator, however long the arguments.
// Returns the characters written, terminator not counted.
WINUSERAPI int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...);
WINUSERAPI int WINAPIV wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...);
WINUSERAPI int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist);
WINUSERAPI int WINAPI wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist);

#ifdef UNICODE
#define lstrlen lstrlenW
#define lstrcpy lstrcpyW
#define lstrcpyn lstrcpynW
#define lstrcat lstrcatW
#define lstrcmp lstrcmpW
#define lstrcmpi lstrcmpiW
#define CharUpper CharUpperW
#define CharLower CharLowerW
#define CharUpperBuff CharUpperBuffW
#define CharLowerBuff CharLowerBuffW
#define CharNext CharNextW
#define CharPrev CharPrevW
#define wsprintf wsprintfW
#define wvsprintf wvsprintfW
#else
#define lstrlen lstrlenA
#define lstrcpy lstrcpyA
#define lstrcpyn lstrcpynA
#define lstrcat lstrcatA
#define lstrcmp lstrcmpA
#define lstrcmpi lstrcmpiA
#define CharUpper CharUpperA
#define CharLower CharLowerA
#define CharUpperBuff CharUpperBuffA
#define CharLowerBuff CharLowerBuffA
#define CharNext CharNextA
#define CharPrev CharPrevA
#define wsprintf wsprintfA
#define wvsprintf wvsprintfA
#endif

// The model-data library's interface: the initialiser that fills a function table of four entry
// points, and the records it hands out. Shared by the graphics drivers, the model-data-backed
// capability libraries, the converter and our stand-in of the library. The records are byte
// formats: read and write them through common/byte_io.h with the offsets below.
#pragma once

#include <windef.h>

#include <cstddef>
#include <cstdint>

// ---- Entry points --------------------------------------------------------------------------

typedef BOOL(WINAPI* PFN_LMD_OPENW)(HANDLE* phData, LPCWSTR pszFile);
typedef BOOL(WINAPI* PFN_LMD_OPENA)(HANDLE* phData, LPCSTR pszFile);
typedef void(WINAPI* PFN_LMD_CLOSE)(HANDLE hData);
// kind 1; fills the 118-byte model record.
typedef BOOL(WINAPI* PFN_LMD_GETMODEL)(HANDLE hData, DWORD dwKind, LPVOID pBuffer, DWORD cbBuffer,
                                       LPDWORD pcbNeeded);
// kind 1 (paper records) or 4 (extended paper records). With no buffer and size 0 it reports
// the bytes needed and the count and fails with ERROR_INSUFFICIENT_BUFFER.
typedef BOOL(WINAPI* PFN_LMD_ENUMPAPERS)(HANDLE hData, DWORD dwKind, LPVOID pBuffer,
                                         DWORD cbBuffer, LPDWORD pcbNeeded, LPDWORD pcReturned);

// The caller sets `size` (a pointer-wide field) to sizeof the table before calling the
// initialiser; the library fills the four pointers in this order.
struct LmdFunctionTableW {
  ULONG_PTR size;
  PFN_LMD_OPENW LMD_Open;
  PFN_LMD_CLOSE LMD_Close;
  PFN_LMD_GETMODEL LMD_GetModel;
  PFN_LMD_ENUMPAPERS LMD_EnumPapers;
};
struct LmdFunctionTableA {
  ULONG_PTR size;
  PFN_LMD_OPENA LMD_Open;
  PFN_LMD_CLOSE LMD_Close;
  PFN_LMD_GETMODEL LMD_GetModel;
  PFN_LMD_ENUMPAPERS LMD_EnumPapers;
};
typedef LmdFunctionTableW LmdFunctionTable;
static_assert(sizeof(LmdFunctionTableW) == 5 * sizeof(void*), "a pointer-wide size, four pointers");
static_assert(sizeof(LmdFunctionTableA) == 5 * sizeof(void*), "a pointer-wide size, four pointers");

typedef BOOL(WINAPI* PFN_LMD_INITIALIZEW)(LmdFunctionTableW* pTable);
typedef BOOL(WINAPI* PFN_LMD_INITIALIZEA)(LmdFunctionTableA* pTable);

inline constexpr DWORD kLmdKindModel = 1;
inline constexpr DWORD kLmdKindPaper = 1;
inline constexpr DWORD kLmdKindPaperExt = 4;

// ---- LmdModelRecord (118 bytes) ------------------------------------------------------------

namespace lmd_model {
inline constexpr size_t kSize = 118;
inline constexpr size_t kSeriesCode = 0;     // char; 0xFF marks a refused record
inline constexpr size_t kModelCode = 1;      // char
inline constexpr size_t kModelName = 2;      // WCHAR[32], not always terminated
inline constexpr size_t kModelNameChars = 32;
inline constexpr size_t kDefaultPaperId = 90;     // u16
inline constexpr size_t kDefaultLength = 92;      // u16, 0.1 mm
inline constexpr size_t kDefaultLengthDots = 94;  // u16
inline constexpr size_t kResolution1 = 98;        // u16, dmPrintQuality
inline constexpr size_t kResolution2 = 100;       // u16, dmYResolution
}  // namespace lmd_model

// ---- LmdPaperRecord (252 bytes) ------------------------------------------------------------

namespace lmd_paper {
inline constexpr size_t kSize = 252;
inline constexpr size_t kExtSize = 279;  // LmdPaperExtRecord, kind 4
inline constexpr size_t szPaperName_mm = 0;             // WCHAR[32]
inline constexpr size_t szPaperName_inch = 64;          // WCHAR[32]
inline constexpr size_t szPaperWidthString_inch = 128;  // WCHAR[16]
inline constexpr size_t szPaperLengthString_inch = 160; // WCHAR[16]
// u16 values, in this order from 192
inline constexpr size_t nType = 192;
inline constexpr size_t nPaperSize = 194;
inline constexpr size_t nPaperWidth = 196;
inline constexpr size_t nImageAreaWidth = 198;
inline constexpr size_t nPaperWidthRes = 200;
inline constexpr size_t nImageAreaWidthRes = 202;
inline constexpr size_t nPaperLength = 204;  // 0 = continuous media
inline constexpr size_t nImageAreaLength = 206;
inline constexpr size_t nPaperLengthRes = 208;
inline constexpr size_t nImageAreaLengthRes = 210;
inline constexpr size_t nPhysicalOffsetX = 212;
inline constexpr size_t nPhysicalOffsetY = 214;
inline constexpr size_t wPinOffsetLeft = 216;
inline constexpr size_t wPinOffsetRight = 218;
inline constexpr size_t nMaxFeed = 220;
inline constexpr size_t nMaxLength = 222;
inline constexpr size_t nMinLength = 224;
inline constexpr size_t wSplit = 226;
inline constexpr size_t nClipInfoLeft = 228;
inline constexpr size_t nClipInfoRight = 230;
inline constexpr size_t nClipInfoTop = 232;
inline constexpr size_t nClipInfoBottom = 234;
inline constexpr size_t dwPaperAbility01 = 244;  // u32
inline constexpr size_t dwPaperAbility02 = 248;  // u32
inline constexpr uint32_t kAbilityRotated = 0x02;
inline constexpr uint32_t kAbilityMarginFlag = 0x08;
}  // namespace lmd_paper

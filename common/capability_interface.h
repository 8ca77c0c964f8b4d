// The capability interface every capability DLL ("Driver Information File") exports: the one
// function MyDeviceCapabilities, its private indices and the records the list indices write.
// Callers load the DLL by name and bind the export with GetProcAddress; most of them ask only for
// DCAP_MODELID and compare it with the printer's status reply.
//
// The records are byte formats (little-endian, byte-packed, no padding). The structures below
// pin the layouts for readers; writers fill them field by field at these offsets, because the
// list indices leave some bytes of the caller's buffer as they were.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// MyDeviceCapabilities(device name, port, index, output or NULL, DEVMODEA or NULL). Only the low
// 16 bits of the index count; the type is 32 bits wide so that a caller's upper bits reach the
// DLL and are seen to be ignored. Returns the index's answer, -1 for an index the DLL does not
// answer.
typedef LONG(WINAPI* PFN_MyDeviceCapabilities)(LPCSTR pDevice, LPCSTR pPort, DWORD index,
                                               LPVOID pOutput, PDEVMODEA pDevMode);

inline constexpr char kMyDeviceCapabilitiesName[] = "MyDeviceCapabilities";

// ---- Indices ---------------------------------------------------------------------------------

#define DCAP_PAPERS 257      // CapabilityPaperEntry array; NULL output gives the count
// The indices without a name answer values whose meaning lies with the callers that ask.
#define DCAP_VALUE_AB 268    // (value B << 16) | value A
#define DCAP_ABILITY 269     // feature flags; answered without a DEVMODE
#define DCAP_LENGTHS 270     // CapabilityLengthChoice array; NULL output gives the count
#define DCAP_VALUE_E 271     // value E
#define DCAP_VALUE_CD 273    // (value C << 16) | value D
#define DCAP_ZERO_274 274    // always 0
#define DCAP_ZERO_275 275    // always 0
#define DCAP_MULTIPLES 276   // how many tapes a multiple paper may span
#define DCAP_MODELID 278     // (model code << 8) | series code 0x30; answered before anything else
#define DCAP_MARGINS 279     // CapabilityMarginEntry array; NULL output gives the count

inline constexpr DWORD kDcapIndexMask = 0xFFFF;
inline constexpr BYTE kDcapSeriesCode = 0x30;

// The DCAP_MODELID answer of a model code; its low byte matches byte 3 of the printer's status
// reply and its high byte byte 4.
constexpr LONG MakeDcapModelId(BYTE modelCode) { return (LONG(modelCode) << 8) | kDcapSeriesCode; }

// ---- Records ---------------------------------------------------------------------------------

#pragma pack(push, 1)

// One paper of DCAP_PAPERS, 138 bytes. x runs across the head, y along the feed; sizes in dots
// and in 0.1 mm. Bytes 131-137 and the bytes behind each name's terminator are never written.
struct CapabilityPaperEntry {
  WORD paperId;
  WORD yDots;
  WORD yTenthMm;
  WORD offsetYDots;
  WORD imageYDots;
  WORD auxiliary;
  CHAR metricName[50];
  CHAR inchName[50];
  WORD xDots;
  WORD xTenthMm;
  WORD offsetXDots;
  WORD imageXDots;
  WORD imageXTenthMm;
  WORD imageYTenthMm;
  DWORD flags;
  WORD basePaperId;
  BYTE multiple;
  BYTE unwritten[7];
};

// One margin record of DCAP_MARGINS, 20 bytes, in the order of the paper entries.
struct CapabilityMarginEntry {
  DWORD flags;
  LONG left;
  LONG right;
  LONG top;
  LONG bottom;
};

// One length choice of DCAP_LENGTHS, 103 bytes.
struct CapabilityLengthChoice {
  BYTE lengthMm;
  WORD lengthDots;
  CHAR metricText[50];
  CHAR inchText[50];
};

#pragma pack(pop)

static_assert(sizeof(CapabilityPaperEntry) == 138);
static_assert(offsetof(CapabilityPaperEntry, metricName) == 12);
static_assert(offsetof(CapabilityPaperEntry, inchName) == 62);
static_assert(offsetof(CapabilityPaperEntry, xDots) == 112);
static_assert(offsetof(CapabilityPaperEntry, imageYTenthMm) == 122);
static_assert(offsetof(CapabilityPaperEntry, flags) == 124);
static_assert(offsetof(CapabilityPaperEntry, basePaperId) == 128);
static_assert(offsetof(CapabilityPaperEntry, multiple) == 130);
static_assert(offsetof(CapabilityPaperEntry, unwritten) == 131);
static_assert(sizeof(CapabilityMarginEntry) == 20);
static_assert(offsetof(CapabilityMarginEntry, bottom) == 16);
static_assert(sizeof(CapabilityLengthChoice) == 103);
static_assert(offsetof(CapabilityLengthChoice, lengthDots) == 1);
static_assert(offsetof(CapabilityLengthChoice, metricText) == 3);
static_assert(offsetof(CapabilityLengthChoice, inchText) == 53);

inline constexpr size_t kCapabilityNameBytes = 50;

// Flags of a CapabilityMarginEntry.
inline constexpr DWORD kMarginFlagMarginPaper = 0x200;  // the paper's margin flag (ability bit 3)
inline constexpr DWORD kMarginFlagClipped = 0x1000;     // some clip value is not 0
inline constexpr DWORD kMarginFlagClippedMargin = 0x400;  // both of the above

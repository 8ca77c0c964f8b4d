// Printing from an application through GDI: documents and pages on a printer's device context,
// and the escapes that reach its graphics driver.
#pragma once

#include <windef.h>

typedef struct _DOCINFOA {
  int cbSize;
  LPCSTR lpszDocName;
  LPCSTR lpszOutput;
  LPCSTR lpszDatatype;
  DWORD fwType;
} DOCINFOA, *LPDOCINFOA;
typedef struct _DOCINFOW {
  int cbSize;
  LPCWSTR lpszDocName;
  LPCWSTR lpszOutput;
  LPCWSTR lpszDatatype;
  DWORD fwType;
} DOCINFOW, *LPDOCINFOW;

#define SP_ERROR (-1)
#define SP_APPABORT (-2)
#define SP_USERABORT (-3)
#define SP_OUTOFDISK (-4)
#define SP_OUTOFMEMORY (-5)

// Escape numbers an application may send.
#ifndef QUERYESCSUPPORT
#define QUERYESCSUPPORT 8
#endif
#ifndef ENCAPSULATED_POSTSCRIPT
#define ENCAPSULATED_POSTSCRIPT 4116
#endif

// GetDeviceCaps indices of a printer.
#ifndef HORZSIZE
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define ASPECTX 40
#define ASPECTY 42
#define ASPECTXY 44
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113
#endif

// Starts a print job on a printer DC: the spooler's job, then the driver's document. The job's
// id, or SP_ERROR (0 and less) with the last error set.
WINGDIAPI int WINAPI StartDocW(HDC hdc, const DOCINFOW* lpdi);
WINGDIAPI int WINAPI StartDocA(HDC hdc, const DOCINFOA* lpdi);
// Ends the job: the driver finishes the document and the spooler sends it. > 0 on success.
WINGDIAPI int WINAPI EndDoc(HDC hdc);
// Ends the job without its remaining pages; the spooler discards it.
WINGDIAPI int WINAPI AbortDoc(HDC hdc);
// Starts a page: the driver whitens its surface. > 0 on success.
WINGDIAPI int WINAPI StartPage(HDC hdc);
// Ends a page: what was drawn goes into the driver's surface (band by band when the driver
// bands) and the driver sends the page. > 0 on success.
WINGDIAPI int WINAPI EndPage(HDC hdc);
// An escape the driver answers (DrvEscape); DrawEscape goes to DrvDrawEscape.
WINGDIAPI int WINAPI ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData);
WINGDIAPI int WINAPI DrawEscape(HDC hdc, int iEscape, int cjIn, LPCSTR lpIn);

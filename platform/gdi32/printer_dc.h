// The application side of printing: a printer's device context drives the printer's graphics
// driver in GDI's order. What the application draws on a page is kept as a list of drawing
// operations in device pixels and played into the driver's surface when the page ends, once for
// a whole-page surface or once per band when the driver bands. The DC functions of gdi32 reach a
// printer DC through these entries.
#pragma once

#include <windows.h>
#include <winddi.h>

#include <string>

#include "engine/draw.h"

#define PLATFORM_PRINT_API __attribute__((visibility("default")))

namespace platform::gdi {

// A DC on the printer (OpenPrinterW's name): the driver named by the spooler's driver
// information is loaded and its device and surface made with dm (NULL: the printer's default
// DEVMODE). NULL with the last error set when the printer, the driver or its device fails.
PLATFORM_PRINT_API HDC CreatePrinterDc(LPCWSTR printer, const DEVMODEW* dm);
PLATFORM_PRINT_API bool IsPrinterDc(HDC hdc);
// Ends an open document (aborted), frees the driver's device and closes the printer.
PLATFORM_PRINT_API BOOL DeletePrinterDc(HDC hdc);
// A new device for dm in place of the old (DrvResetPDEV carries the document on).
PLATFORM_PRINT_API BOOL ResetPrinterDc(HDC hdc, const DEVMODEW* dm);
// GetDeviceCaps from the driver's GDIINFO; 0 for an unknown index or DC.
PLATFORM_PRINT_API int PrinterDeviceCaps(HDC hdc, int index);

// Drawing on the current page, in device pixels. FALSE outside a page or on a non-printer DC.
PLATFORM_PRINT_API BOOL PrinterFillRect(HDC hdc, const RECT& r, COLORREF color);
PLATFORM_PRINT_API BOOL PrinterFrameRect(HDC hdc, const RECT& r, COLORREF color, int width);
PLATFORM_PRINT_API BOOL PrinterLine(HDC hdc, POINT from, POINT to, COLORREF color, int width);
// The picture is copied: the caller's bits may go once the call returns.
PLATFORM_PRINT_API BOOL PrinterStretchPicture(HDC hdc, const RECT& dst, const engine::SourceImage& picture,
                                              const RECT& src, engine::BlitOp op);
PLATFORM_PRINT_API BOOL PrinterText(HDC hdc, int x, int y, const std::u16string& text, COLORREF color,
                                    int scale);

// The DC functions of gdi32 on a printer DC: StretchDIBits and PatBlt (BLACKNESS, WHITENESS).
PLATFORM_PRINT_API int PrinterStretchDIBits(HDC hdc, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
                                            const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
PLATFORM_PRINT_API BOOL PrinterPatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);

}  // namespace platform::gdi

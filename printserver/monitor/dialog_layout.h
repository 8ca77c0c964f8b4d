// The built-in layout of the monitor's dialogs: one table per dialog, applied when the dialog
// starts, with captions and control texts from Qendlg.ini and the font of its [FONT] section.
#pragma once

#include <windows.h>

namespace cvnsmon {

// Record 0 stands for the dialog itself; a record with a section gets the font, one with a key
// also its text from that [section] of Qendlg.ini.
struct DialogLayoutRecord {
  DWORD id;
  LPCWSTR section;
  LPCWSTR key;
  int x, y, cx, cy;
};

// Mode 0 (top-level dialogs) sizes the dialog without moving it, its height grown by the caption
// height beyond 19; mode 1 (pages) moves and sizes it. Controls are moved and sized by their
// records; records without a window in the dialog are passed over.
void ResizeDialog(HWND dialog, HFONT font, const DialogLayoutRecord* table, int count, int mode);

// The retry dialog 280.
inline constexpr DialogLayoutRecord DlgRetryInfo[] = {
    {0, u"TITLE", u"RETRY", 0, 0, 599, 120},
    {281, u"BUTTON", u"IDC_RETRY", 207, 63, 88, 21},
    {2, u"BUTTON", u"IDCANCEL", 306, 63, 88, 21},
    {282, u"LABEL", nullptr, 65, 15, 508, 46},
    {283, nullptr, nullptr, 12, 54, 88, 21},
    {284, nullptr, nullptr, 12, 11, 32, 32},
};

}  // namespace cvnsmon

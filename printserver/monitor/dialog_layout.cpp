/*
 * Applies a layout table to a live dialog in one pass: record 0 sizes and titles the dialog, then
 * the other records place, font and label its child windows.
 */
#include "dialog_layout.h"

#include <string>

#include "ini_text.h"

namespace cvnsmon {

void ResizeDialog(HWND dialog, HFONT font, const DialogLayoutRecord* table, int count, int mode) {
  if (!dialog || !table || count <= 0) return;
  const DialogLayoutRecord& self = table[0];
  if (mode == 0) {
    // With a 23-pixel caption a table height of 120 becomes 124. SWP_NOMOVE makes the two zero
    // coordinates meaningless.
    SetWindowPos(dialog, HWND_NOTOPMOST, 0, 0, self.cx, self.cy + GetSystemMetrics(SM_CYCAPTION) - 19,
                 SWP_NOMOVE);
  } else {
    MoveWindow(dialog, self.x, self.y, self.cx, self.cy, TRUE);
  }
  if (self.section && self.key)
    SetWindowTextW(dialog, LoadStringIni(u"Qendlg.ini", self.section, self.key, nullptr).c_str());
  // Record 0 was used up above, so the controls start at 1.
  for (int i = 1; i < count; ++i) {
    const DialogLayoutRecord& r = table[i];
    HWND control = GetDlgItem(dialog, static_cast<int>(r.id));
    if (!control) continue;
    MoveWindow(control, r.x, r.y, r.cx, r.cy, TRUE);
    if (!r.section) continue;
    if (font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // A missing key leaves the control empty, as the installed language says nothing for it.
    if (r.key) SetWindowTextW(control, LoadStringIni(u"Qendlg.ini", r.section, r.key, nullptr).c_str());
  }
}

}  // namespace cvnsmon

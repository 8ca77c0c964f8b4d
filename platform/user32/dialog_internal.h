// What the dialog manager, the standard controls, the common controls and the automation share:
// the dialog records of this process, the character set a control takes strings in, the control
// classes, and the automation channel (a query a dialog answers into a named mapping of the
// asking process, a marker that tells when posted input has been handled, and the user actions
// a control performs as if the user had made them).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "kernel32/resources.h"
#include "user32/window_table.h"

namespace platform::user::dialogs {

// Whether string parameters of list, combo and edit messages to this control are ANSI (the
// control was made by an ANSI dialog or CreateWindowExA caller, or SendDlgItemMessageA is
// running). A control made for an ANSI program takes ANSI strings, as that program sends them.
PLATFORM_USER_INTERNAL bool ControlAnsi(HWND control);
PLATFORM_USER_INTERNAL void SetControlAnsi(HWND control, bool ansi);
// Converts a string parameter the control received to UTF-16, and a UTF-16 string back into the
// caller's buffer (capacity unknown, as for LB_GETTEXT: the caller sized it with *_GETTEXTLEN).
PLATFORM_USER_INTERNAL std::u16string ControlString(HWND control, LPARAM text);
PLATFORM_USER_INTERNAL LRESULT PutControlString(HWND control, const std::u16string& text, LPARAM buffer);
PLATFORM_USER_INTERNAL LRESULT ControlStringLength(HWND control, const std::u16string& text);

// Registers the standard control classes (Button, Static, Edit, ListBox, ComboBox, ScrollBar)
// and the dialog class; the common controls add theirs through RegisterCommonClasses.
PLATFORM_USER_INTERNAL void EnsureControlClasses();
using ClassRegistrar = void (*)();
PLATFORM_USER_INTERNAL void SetCommonClassRegistrar(ClassRegistrar registrar);

// Sends WM_COMMAND(id, code, control) to the control's parent.
PLATFORM_USER_INTERNAL void NotifyParent(HWND control, WORD code);
// Sends WM_NOTIFY with a header filled for the control; returns the parent's answer.
PLATFORM_USER_INTERNAL LRESULT NotifyParentHeader(HWND control, NMHDR* header, UINT code);

// The registered messages of the automation channel (the same number in every process).
// Query: wParam = the asker's pid << 32 | sequence, lParam = the kind; the window writes its
// answer into the asker's mapping "Local\\DialogAutomation.<pid>.<sequence>".
// Describe (in-process only): lParam is a std::string* a control appends its state to.
// Action (posted to a control): wParam = the action, lParam its argument.
PLATFORM_USER_INTERNAL UINT QueryMessage();
PLATFORM_USER_INTERNAL UINT DescribeMessage();
PLATFORM_USER_INTERNAL UINT ActionMessage();

enum QueryKind : LPARAM { kQueryDialog = 1, kQueryMarker = 2 };
enum ActionKind : WPARAM {
  kActionSelect = 1,       // list box, combo box, list view, tab: select item lParam
  kActionDoubleClick = 2,  // list box, list view: double-click item lParam
  kActionColumnClick = 3,  // list view: click header column lParam
  kActionExpand = 4,       // tree view: expand the item at pre-order index lParam
  kActionSelectTree = 5,   // tree view: select the item at pre-order index lParam
  kActionUpDown = 6,       // up-down: lParam > 0 up, < 0 down
  kActionCheckItem = 7,    // owner-drawn check list: toggled by the program's own click handling
};

// Writes `answer` into the asker's mapping named by a query's wParam; false when it is gone.
PLATFORM_USER_INTERNAL bool WriteAnswer(WPARAM query, const std::string& answer);
// One "key\tvalue\n" line of a state description (tabs, newlines and backslashes escaped).
PLATFORM_USER_INTERNAL void AddField(std::string& out, std::string_view key, std::string_view value);
PLATFORM_USER_INTERNAL void AddField(std::string& out, std::string_view key, long long value);
// The state of a dialog and every control under it.
PLATFORM_USER_INTERNAL std::string DescribeDialog(HWND dialog);

// Property sheets add their own part to the description of the sheet window.
using SheetDescriber = void (*)(HWND sheet, std::string& out);
PLATFORM_USER_INTERNAL void SetSheetDescriber(SheetDescriber describer);

// The dialog the modal loop of the calling thread is running (the top one), or null.
PLATFORM_USER_INTERNAL HWND TopModalDialog();
// Runs a modal loop for `dialog` until `done` says so or WM_QUIT comes (posted again, *quit set).
PLATFORM_USER_INTERNAL void RunModalLoop(HWND dialog, bool (*done)(HWND, void*), void* context, bool* quit);
// Whether a window is a dialog made by the dialog manager.
PLATFORM_USER_INTERNAL bool IsDialogWindow(HWND hwnd);
// Pixels of dialog units for the dialog's font.
PLATFORM_USER_INTERNAL void DialogUnitsToPixels(HWND dialog, RECT* rect);
// Fills the controls of a dialog from its DLGINIT resource (combo and list box strings).
PLATFORM_USER_INTERNAL bool ExecuteDialogInit(HWND dialog, HMODULE module, LPCWSTR templateName);

// Creates a dialog from a template (by key from the module, or in memory) as a child control
// page of `parent` (WS_CHILD | DS_CONTROL, no caption), hidden; *caption gets the template's.
PLATFORM_USER_INTERNAL HWND CreateChildDialog(HINSTANCE instance, const ResourceKey* key, const DLGTEMPLATE* resource,
                                              HWND parent, DLGPROC proc, LPARAM param, bool unicode,
                                              std::u16string* caption);
// The size of a template in dialog units (false when it cannot be read).
PLATFORM_USER_INTERNAL bool TemplateSize(HINSTANCE instance, const ResourceKey* key, const DLGTEMPLATE* resource,
                                         short* cx, short* cy);

}  // namespace platform::user::dialogs

// UI automation for tests: finds the dialogs of any process of the machine, reads what they show
// and acts as the user does (clicks, keys, choices), through the window system's channel.
//
// Reading asks the dialog's own thread (a sent query answered into a mapping of the test), so
// what is read is what the program's controls hold. Actions are posted as input to the control
// and go through the program's message loop (its IsDialogMessage and WH_MSGFILTER hook); each
// action then waits until the program has handled it (a posted marker comes back), so the next
// read sees its effect. Every wait is bounded; a false result says what did not happen in time.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace testing_support::ui {

constexpr DWORD kDefaultWaitMs = 10000;

struct TreeNode {
  std::string text;
  int depth = 0;
  bool expanded = false;
  bool selected = false;
  int children = 0;
  long long data = 0;
};

// One control as the program holds it.
struct Control {
  HWND hwnd = nullptr;
  HWND parent = nullptr;
  int id = 0;
  std::string className;  // "Button", "Edit", "SysListView32", ...
  std::string kind;       // "push", "check", "groupbox", "edit", "listbox", "combo", "combolist", "listview", ...
  std::string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  bool enabled = false;
  bool visible = false;  // its own WS_VISIBLE
  bool shown = false;    // visible with every parent up to the dialog
  RECT rect{};
  int check = -1;  // BST_* of check boxes and radio buttons
  bool isDefault = false;
  int selection = -1;  // list box, combo box, list view, tab
  std::vector<std::string> items;
  std::vector<long long> itemData;
  std::vector<std::string> columns;
  std::vector<int> columnWidths;
  std::vector<std::vector<std::string>> rows;  // list view: the texts of each row's sub-items
  std::vector<long long> rowData;
  std::vector<UINT> rowState;
  std::vector<TreeNode> nodes;  // tree view, in pre-order
  int pos = 0, min = 0, max = 0;
  long long limit = 0;
  int buddyId = 0;
  DWORD selStart = 0, selEnd = 0;
  bool readOnly = false;
};

struct Dialog {
  HWND hwnd = nullptr;
  DWORD pid = 0;
  HWND owner = nullptr;
  HWND focus = nullptr;
  std::string title;
  std::string className;
  std::string templateName;  // "#100" or the name, as the program gave it
  bool modal = false;
  bool enabled = false;
  bool visible = false;
  bool sheet = false;
  bool wizard = false;
  int sheetPage = -1;
  int sheetPages = 0;
  DWORD wizButtons = 0;
  std::string finishText;
  bool cancelToClose = false;
  std::vector<Control> controls;

  // The control with this id; of several (pages of a sheet share ids), the one shown.
  const Control* Find(int id) const;
};

struct DialogMatch {
  std::string title;         // "" for any; compared without case
  std::string className;     // "" for any
  std::string templateName;  // "" for any: "#100" or a name
  DWORD pid = 0;             // 0 for any process
  HWND owner = nullptr;      // null for any
  bool visibleOnly = true;
};

// The first top-level window of the machine that matches, waiting for it up to timeoutMs.
HWND WaitForDialog(const DialogMatch& match, DWORD timeoutMs = kDefaultWaitMs);
bool WaitForDialogClosed(HWND dialog, DWORD timeoutMs = kDefaultWaitMs);
// Reads the dialog and every control under it.
bool Read(HWND dialog, Dialog* out, DWORD timeoutMs = kDefaultWaitMs);
// Reads until `condition` holds (true) or the time is up (false; *last holds the last read).
bool WaitUntil(HWND dialog, const std::function<bool(const Dialog&)>& condition, DWORD timeoutMs = kDefaultWaitMs,
               Dialog* last = nullptr);
// Waits until the program has handled everything posted to the dialog so far (true also when
// the dialog went away meanwhile).
bool Settle(HWND dialog, DWORD timeoutMs = kDefaultWaitMs);

// Acting as the user. False when the control is missing, hidden or disabled (a user could not
// reach it: nothing is sent), or when the program did not handle the input in time.
bool Click(HWND dialog, int id);
bool DoubleClick(HWND dialog, int id);
bool Type(HWND dialog, int id, const std::string& utf8);
// Selects the whole text and types over it.
bool ReplaceText(HWND dialog, int id, const std::string& utf8);
bool PressKey(HWND dialog, int id, UINT vk);  // id 0: the dialog itself
bool PressEnter(HWND dialog);
bool PressEscape(HWND dialog);
// The system menu's Close.
bool SystemClose(HWND dialog);
// List box, combo box, list view and tab: by index or by the item's exact text.
bool Choose(HWND dialog, int id, int index);
bool Choose(HWND dialog, int id, const std::string& text);
bool DoubleClickItem(HWND dialog, int id, int index);
bool ClickColumn(HWND dialog, int id, int column);
// Tree view: the first node with this text (in pre-order).
bool ExpandNode(HWND dialog, int id, const std::string& text);
bool SelectNode(HWND dialog, int id, const std::string& text);
// Up-down, track bar and scroll bar: one step up (delta > 0) or down.
bool Step(HWND dialog, int id, int delta);

// Property sheets and wizards: the sheet's own buttons.
bool SheetNext(HWND sheet);
bool SheetBack(HWND sheet);
bool SheetFinish(HWND sheet);
bool SheetCancel(HWND sheet);

}  // namespace testing_support::ui

// Dialogs from templates in a resource-only DLL: the controls the template describes, the modal
// loop (nesting, EndDialog during WM_INITDIALOG, WM_QUIT), the keyboard interface and the
// WH_MSGFILTER hook, and the GetDlgItem family.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "dialog_fixture.h"

namespace dialog_testing {
namespace {

// Creates dialogs from the DLL's templates and checks their controls, their results and the way
// keys reach them. Modeless tests use a passive procedure such as this one and inspect the dialog
// from outside. Modal tests are blocked inside DialogBoxParamA, so the procedure itself must drive
// the dialog: it posts messages at WM_INITDIALOG, reacts to them in the modal loop and calls
// EndDialog. Those procedures are lambdas without captures, so they exchange data with the test
// through the globals seen, keyCase, heardCommand and hookRecord, which have to be set before the
// dialog opens.
INT_PTR CALLBACK Quiet(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Returns an empty string when the call fails, because the buffer starts zeroed. Names longer than
// 63 characters are cut.
std::string ClassOf(HWND hwnd) {
  char name[64] = {};
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}

// Reads through the ANSI call, whatever character set the window was made with. Text beyond 255
// characters is cut.
std::string TextOf(HWND hwnd) {
  char text[256] = {};
  GetWindowTextA(hwnd, text, sizeof text);
  return text;
}

// A caption set while the dialog starts, through either character set, reads back through
// either: the ANSI dialog's text must not be taken for wide characters on the way.
INT_PTR CALLBACK Retitle(HWND dialog, UINT message, WPARAM, LPARAM param) {
  if (message != WM_INITDIALOG) return FALSE;
  // The creation parameter picks the setter: nonzero takes the wide one, zero the ANSI one.
  if (param) SetWindowTextW(dialog, u"Wide caption");
  else SetWindowTextA(dialog, "Narrow caption");
  return TRUE;
}

// Crosses the dialog's character set with the setter's, four dialogs in all, and reads each
// caption through both getters.
TEST_F(DialogTest, ACaptionSetAtInitReadsBackInBothCharacterSets) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide dialog" : "ANSI dialog");
    for (LPARAM param : {LPARAM{0}, LPARAM{1}}) {
      HWND dialog = wide ? CreateDialogParamW(module_, MAKEINTRESOURCEW(IDD_MAIN), nullptr, Retitle, param)
                         : CreateDialogParamA(module_, MAKEINTRESOURCEA(IDD_MAIN), nullptr, Retitle, param);
      ASSERT_NE(dialog, nullptr) << GetLastError();
      const char* expected = param ? "Wide caption" : "Narrow caption";
      EXPECT_EQ(TextOf(dialog), expected);
      char16_t text[64] = {};
      GetWindowTextW(dialog, text, 64);
      EXPECT_EQ(std::u16string(text), std::u16string(param ? u"Wide caption" : u"Narrow caption"));
      DestroyWindow(dialog);
    }
  }
}

// Checks the dialog's controls against a table, one row for each control, without ever showing the
// dialog.
TEST_F(DialogTest, TemplateControlsHaveTheTemplatesClassesTextsIdsAndStyles) {
  HWND dialog = CreateDialogParamA(module_, MAKEINTRESOURCEA(IDD_MAIN), nullptr, Quiet, 0);
  ASSERT_NE(dialog, nullptr) << GetLastError();
  // This is the class name Windows gives to its own dialog windows.
  EXPECT_EQ(ClassOf(dialog), "#32770");
  EXPECT_EQ(TextOf(dialog), "Port Settings");
  EXPECT_FALSE(IsWindowVisible(dialog));  // the template has no WS_VISIBLE

  struct Case {
    int id;
    const char* className;
    const char* text;
    DWORD styleBits;  // all of these are set
    bool enabled;
    bool visible;
  };
  // A row names the style bits that must be set and allows others. Where the bits are 0 the
  // comparison holds for any style.
  const Case kCases[] = {
      {IDC_LABEL, "Static", "&Name:", SS_LEFT, true, true},
      {IDC_NAME, "Edit", "", ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER, true, true},
      {IDC_AGREE, "Button", "&Agree", BS_AUTOCHECKBOX | WS_TABSTOP, true, true},
      {IDC_FAST, "Button", "Fast", BS_AUTORADIOBUTTON | WS_GROUP, true, true},
      {IDC_GROUP, "Button", "Speed", BS_GROUPBOX, true, true},
      {IDC_SPEED, "ComboBox", "", CBS_DROPDOWNLIST | WS_VSCROLL, true, true},
      {IDC_LIST, "ListBox", "", LBS_NOTIFY, true, true},
      {IDC_LOCKED, "Button", "Locked", WS_DISABLED, false, true},
      {IDC_HIDDEN, "Button", "Hidden", 0, true, false},
      {IDC_ROWS, "SysListView32", "", LVS_REPORT | LVS_SINGLESEL, true, true},
      {IDC_TREE, "SysTreeView32", "", TVS_HASBUTTONS, true, true},
      {IDC_PROGRESS, "msctls_progress32", "", 0, true, true},
      {IDC_SPIN, "msctls_updown32", "", UDS_SETBUDDYINT | UDS_AUTOBUDDY, true, true},
      {IDOK, "Button", "OK", BS_DEFPUSHBUTTON, true, true},
      {IDCANCEL, "Button", "Cancel", WS_TABSTOP, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    HWND control = GetDlgItem(dialog, c.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(GetDlgCtrlID(control), c.id);
    EXPECT_EQ(GetParent(control), dialog);
    EXPECT_EQ(ClassOf(control), c.className);
    EXPECT_EQ(TextOf(control), c.text);
    DWORD style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
    EXPECT_EQ(style & c.styleBits, c.styleBits) << std::hex << style;
    EXPECT_TRUE(style & WS_CHILD);
    // The call may return any nonzero value for true, so it is turned into a bool before the
    // comparison.
    EXPECT_EQ(IsWindowEnabled(control) != FALSE, c.enabled);
    // The control's own style bit is read here because IsWindowVisible also looks at the parents
    // and would be false for each control of this hidden dialog.
    EXPECT_EQ((style & WS_VISIBLE) != 0, c.visible);
  }
  // The combo box was filled from the dialog's DLGINIT, in its order.
  HWND speed = GetDlgItem(dialog, IDC_SPEED);
  ASSERT_EQ(SendMessageA(speed, CB_GETCOUNT, 0, 0), 3);
  const char* kSpeeds[] = {"9600", "19200", "38400"};
  for (int i = 0; i < 3; ++i) {
    char text[16] = {};
    // The length is without the terminator, so a caller has to add one when sizing a buffer.
    EXPECT_EQ(SendMessageA(speed, CB_GETLBTEXTLEN, i, 0), static_cast<LRESULT>(strlen(kSpeeds[i])));
    SendDlgItemMessageA(dialog, IDC_SPEED, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, kSpeeds[i]);
  }
  // Nothing has set a default button, so the id comes from the template's BS_DEFPUSHBUTTON, the OK
  // button.
  EXPECT_EQ(SendMessageA(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
  EXPECT_EQ(GetDlgItem(dialog, 4242), nullptr);
  // The error has to be read directly after the failed lookup, before another call can replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));
  EXPECT_TRUE(DestroyWindow(dialog));
  // The children are destroyed with the dialog. Looking one up in the dead dialog gives null,
  // which is no window either.
  EXPECT_FALSE(IsWindow(GetDlgItem(dialog, IDC_NAME)));
}

TEST_F(DialogTest, MissingTemplateFailsWithTheResourceError) {
  // A modal dialog that cannot be created returns -1, while the modeless call returns a null
  // handle. The template is missing once by number and once by name.
  EXPECT_EQ(DialogBoxParamA(module_, MAKEINTRESOURCEA(999), nullptr, Quiet, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(CreateDialogParamA(module_, "NO_SUCH", nullptr, Quiet, 0), nullptr);
}

// What a dialog procedure observed during one test. The object is a local of the test, which reads
// it after the modal call returns.
struct Seen {
  std::vector<std::string> events;
  LPARAM initParam = 0;
  bool shownAtInit = true;
  HWND dialog = nullptr;
};
// Points to the running test's local record. It is set before the dialog opens and must not be
// used after that test ends.
Seen* seen = nullptr;

TEST_F(DialogTest, EndDialogDuringInitDialogReturnsWithoutShowing) {
  Seen s;
  seen = &s;
  INT_PTR r = DialogBoxParamA(module_, MAKEINTRESOURCEA(IDD_NESTED), nullptr,
                              [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
                                if (message == WM_INITDIALOG) {
                                  seen->initParam = lParam;
                                  seen->dialog = hwnd;
                                  // EndDialog only marks the dialog as finished, so the procedure
                                  // goes on and returns normally. DialogBoxParamA then sees the
                                  // mark and returns 99 without showing the window.
                                  EndDialog(hwnd, 99);
                                  return TRUE;
                                }
                                // A nonzero wParam means the window is being shown. Being hidden
                                // does not count, so the events stay empty when the dialog never
                                // appears.
                                if (message == WM_SHOWWINDOW && wParam) seen->events.push_back("shown");
                                return FALSE;
                              },
                              1234);
  EXPECT_EQ(r, 99);
  EXPECT_EQ(s.initParam, 1234);
  EXPECT_TRUE(s.events.empty());
  EXPECT_FALSE(IsWindow(s.dialog));
  // The desktop is a valid window but no dialog, so there is nothing to end and the call fails.
  EXPECT_FALSE(EndDialog(GetDesktopWindow(), 1));
}

TEST_F(DialogTest, NestedModalLoopsEndWithTheirResults) {
  Seen s;
  seen = &s;
  // The lambdas can capture neither the fixture nor a local, but they can use a static, so the
  // module handle is copied into one.
  static HMODULE module;
  module = module_;
  INT_PTR r = DialogBoxParamA(module_, MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                              [](HWND hwnd, UINT message, WPARAM, LPARAM) -> INT_PTR {
                                if (message == WM_INITDIALOG) {
                                  // The message is posted so that it arrives once the outer modal
                                  // loop is running. Opening the inner dialog right here would
                                  // nest it inside WM_INITDIALOG instead.
                                  PostMessageA(hwnd, WM_APP, 0, 0);
                                  return TRUE;
                                }
                                if (message != WM_APP) return FALSE;
                                // The inner dialog disables the outer one while it runs.
                                INT_PTR inner = DialogBoxParamA(
                                    module, MAKEINTRESOURCEA(IDD_NESTED), hwnd,
                                    [](HWND in, UINT m, WPARAM, LPARAM) -> INT_PTR {
                                      if (m == WM_INITDIALOG) {
                                        // The inner dialog also waits for its own loop, so the
                                        // owner's state is read while that loop is running.
                                        PostMessageA(in, WM_APP + 1, 0, 0);
                                        return TRUE;
                                      }
                                      if (m == WM_APP + 1) {
                                        // Inside the inner loop the outer dialog takes no input.
                                        seen->events.push_back(IsWindowEnabled(GetWindow(in, GW_OWNER)) ? "owner enabled"
                                                                                                      : "owner disabled");
                                        EndDialog(in, 11);
                                      }
                                      return FALSE;
                                    },
                                    0);
                                // This runs after the inner call has returned, so the owner must
                                // be enabled again by now. The inner result 11 plus 1 gives the 12
                                // expected below.
                                seen->events.push_back(IsWindowEnabled(hwnd) ? "outer enabled" : "outer disabled");
                                EndDialog(hwnd, inner + 1);
                                return TRUE;
                              },
                              0);
  EXPECT_EQ(r, 12);
  EXPECT_EQ(s.events, (std::vector<std::string>{"owner disabled", "outer enabled"}));
}

// One quit message has to end both loops. The inner loop takes it, returns 0 and posts it again;
// the outer loop does the same, and the test finds it in the queue at the end.
TEST_F(DialogTest, QuitUnwindsEveryModalLoopAndIsPostedOutward) {
  Seen s;
  seen = &s;
  static HMODULE module;
  module = module_;
  INT_PTR r = DialogBoxParamA(module_, MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                              [](HWND hwnd, UINT message, WPARAM, LPARAM) -> INT_PTR {
                                if (message == WM_INITDIALOG) {
                                  PostMessageA(hwnd, WM_APP, 0, 0);
                                  return TRUE;
                                }
                                if (message != WM_APP) return FALSE;
                                INT_PTR inner = DialogBoxParamA(module, MAKEINTRESOURCEA(IDD_NESTED), hwnd,
                                                                [](HWND, UINT m, WPARAM, LPARAM) -> INT_PTR {
                                                                  // The quit is requested before the inner loop
                                                                  // starts, so it is waiting when that loop first
                                                                  // looks for messages.
                                                                  if (m == WM_INITDIALOG) PostQuitMessage(5);
                                                                  return m == WM_INITDIALOG;
                                                                },
                                                                0);
                                seen->events.push_back("inner " + std::to_string(inner));
                                // The outer procedure never calls EndDialog, so the reposted quit
                                // is what ends its loop.
                                return TRUE;
                              },
                              0);
  s.events.push_back("outer " + std::to_string(r));
  EXPECT_EQ(s.events, (std::vector<std::string>{"inner 0", "outer 0"}));
  MSG m;
  // The message is removed as it is checked, so it cannot end a message loop that runs later on
  // this thread. The exit code 5 must have survived both reposts.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 5u);
}

// The keyboard interface: which WM_COMMAND a key gives, with the focus where the case puts it.
struct KeyCase {
  const char* name;
  int focus;       // the control with the focus
  UINT message;    // posted to the focused control
  WPARAM key;
  WORD defId;      // DM_SETDEFID first (0: the template's)
  int command;     // the id the dialog hears
};
// The row being run, for the dialog procedure to read. It points into the test's table and is set
// before each dialog opens.
const KeyCase* keyCase = nullptr;
int heardCommand = 0;

TEST_F(DialogTest, KeysAreRoutedAsWindowsRoutesThem) {
  // Enter goes to the default button unless a push button has the focus, in which case that button
  // is clicked. Escape and the close box give IDCANCEL whichever button is the default.
  const KeyCase kCases[] = {
      {"enter in an edit gives the default button", IDC_NAME, WM_KEYDOWN, VK_RETURN, 0, IDOK},
      {"enter on a push button gives that button", IDC_NESTED, WM_KEYDOWN, VK_RETURN, 0, IDC_NESTED},
      {"enter follows DM_SETDEFID", IDC_NAME, WM_KEYDOWN, VK_RETURN, IDCANCEL, IDCANCEL},
      {"escape gives IDCANCEL", IDC_NAME, WM_KEYDOWN, VK_ESCAPE, 0, IDCANCEL},
      {"the close box gives IDCANCEL", IDC_NAME, WM_SYSCOMMAND, SC_CLOSE, 0, IDCANCEL},
      {"alt and a mnemonic click the button", IDC_NAME, WM_SYSCHAR, 's', 0, IDC_NESTED},
  };
  for (const KeyCase& c : kCases) {
    SCOPED_TRACE(c.name);
    keyCase = &c;
    // Reset for each row, so a command left from the row before cannot satisfy the check.
    heardCommand = 0;
    INT_PTR r = DialogBoxParamA(module_, MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                                [](HWND hwnd, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
                                  if (message == WM_INITDIALOG) {
                                    // Id 0 leaves the template's default, IDOK, in place.
                                    if (keyCase->defId) SendMessageA(hwnd, DM_SETDEFID, keyCase->defId, 0);
                                    SetFocus(GetDlgItem(hwnd, keyCase->focus));
                                    // Closing is a command to the window itself, so it goes to the
                                    // dialog; keys go to the control with the focus.
                                    HWND to = keyCase->message == WM_SYSCOMMAND ? hwnd : GetDlgItem(hwnd, keyCase->focus);
                                    // Posting matters: the modal loop translates keys as it takes
                                    // them from the queue, and a sent message would go straight to
                                    // the control and bypass it.
                                    PostMessageA(to, keyCase->message, keyCase->key, 0);
                                    return FALSE;  // the focus stays where it was put
                                  }
                                  // The code check keeps out notifications from other controls,
                                  // such as the edit's focus changes, which also arrive as
                                  // WM_COMMAND.
                                  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
                                    heardCommand = LOWORD(wParam);
                                    EndDialog(hwnd, 1);
                                    return TRUE;
                                  }
                                  return FALSE;
                                },
                                0);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(heardCommand, c.command);
  }
}

// What the hook and the dialog procedure saw in one run. It is global because both are plain
// callbacks, and the test resets it before installing the hook.
struct HookRecord {
  std::vector<int> codes;
  int changes = 0;
  std::string text;
} hookRecord;

// Records each character and key-down message, then swallows the letter x. A nonzero return tells
// the modal loop that the message is dealt with; other messages go on to the next hook.
LRESULT CALLBACK DropX(int code, WPARAM wParam, LPARAM lParam) {
  MSG* m = reinterpret_cast<MSG*>(lParam);
  // A negative code must be passed on without being examined, so it is tested before the message
  // is read.
  if (code >= 0 && m && (m->message == WM_CHAR || m->message == WM_KEYDOWN)) {
    hookRecord.codes.push_back(code);
    if (m->message == WM_CHAR && m->wParam == 'x') return 1;  // the key never reaches the edit
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(DialogTest, KeysPassTheMessageFilterHookBeforeTheyReachAnEdit) {
  hookRecord = HookRecord();
  // The hook is limited to the current thread, the one that runs the modal loop, so its procedure
  // needs no module handle.
  HHOOK hook = SetWindowsHookExA(WH_MSGFILTER, DropX, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  INT_PTR r = DialogBoxParamA(module_, MAKEINTRESOURCEA(IDD_MAIN), nullptr,
                              [](HWND hwnd, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
                                if (message == WM_INITDIALOG) {
                                  HWND edit = GetDlgItem(hwnd, IDC_NAME);
                                  SendMessageA(edit, EM_LIMITTEXT, 4, 0);
                                  SetFocus(edit);
                                  // The characters are queued at once and handled in this order
                                  // after WM_INITDIALOG returns. Enter is queued last, so it
                                  // closes the dialog after all of them.
                                  for (char c : std::string("axbcde")) PostMessageA(edit, WM_CHAR, c, 0);
                                  PostMessageA(edit, WM_KEYDOWN, VK_RETURN, 0);
                                  return FALSE;
                                }
                                if (message == WM_COMMAND && LOWORD(wParam) == IDC_NAME && HIWORD(wParam) == EN_CHANGE)
                                  ++hookRecord.changes;
                                // Enter in the edit arrives here as the default button's id. The
                                // text is read before EndDialog because the edit is gone once the
                                // modal call returns.
                                if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
                                  char text[32] = {};
                                  GetDlgItemTextA(hwnd, IDC_NAME, text, sizeof text);
                                  hookRecord.text = text;
                                  EndDialog(hwnd, IDOK);
                                }
                                return FALSE;
                              },
                              0);
  UnhookWindowsHookEx(hook);
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(hookRecord.text, "abcd");  // x filtered, e past the limit
  // a, b, c and d each change the text. The x never arrives and the e is refused at the limit of
  // 4, so neither adds a change.
  EXPECT_EQ(hookRecord.changes, 4);
  // Six characters and Enter make seven. The x is counted because DropX records a message before
  // deciding to drop it.
  EXPECT_EQ(hookRecord.codes.size(), 7u);
  for (int code : hookRecord.codes) EXPECT_EQ(code, MSGF_DIALOGBOX);
}

TEST_F(DialogTest, DialogItemTextAndNumbers) {
  HWND dialog = CreateDialogParamA(module_, MAKEINTRESOURCEA(IDD_MAIN), nullptr, Quiet, 0);
  ASSERT_NE(dialog, nullptr);
  struct Case {
    const char* text;
    BOOL isSigned;
    UINT value;
    BOOL translated;
  };
  // Leading spaces are skipped, but a letter after the digits spoils the number. Each kind has its
  // own limit: 4294967295 still fits unsigned and 4294967296 does not, while 2147483648 is one too
  // many for signed.
  const Case kCases[] = {
      {"42", FALSE, 42, TRUE},       {"  17", FALSE, 17, TRUE},      {"-5", TRUE, static_cast<UINT>(-5), TRUE},
      {"-5", FALSE, 0, FALSE},       {"12a", FALSE, 0, FALSE},       {"", FALSE, 0, FALSE},
      {"4294967295", FALSE, 4294967295u, TRUE}, {"4294967296", FALSE, 0, FALSE}, {"2147483648", TRUE, 0, FALSE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(SetDlgItemTextA(dialog, IDC_NAME, c.text));
    // Starts as neither TRUE nor FALSE, so a call that left it unwritten would fail. The flag is
    // needed because 0 is returned both for a failure and for a real zero.
    BOOL ok = 2;
    EXPECT_EQ(GetDlgItemInt(dialog, IDC_NAME, &ok, c.isSigned), c.value);
    EXPECT_EQ(ok, c.translated);
  }
  // The value is passed as unsigned, and the last argument makes it read as signed, so the text is
  // "-12" and not a large positive number.
  ASSERT_TRUE(SetDlgItemInt(dialog, IDC_NAME, static_cast<UINT>(-12), TRUE));
  char text[16] = {};
  EXPECT_EQ(GetDlgItemTextA(dialog, IDC_NAME, text, sizeof text), 3u);
  EXPECT_STREQ(text, "-12");
  // A short buffer gets what fits and a terminator.
  char small[3] = {'x', 'x', 'x'};
  // Three bytes hold two characters and the terminator, so "-12" is cut to "-1" and 2 is returned.
  // The buffer starts full of x, so the terminator must have been written by the call.
  EXPECT_EQ(GetDlgItemTextA(dialog, IDC_NAME, small, sizeof small), 2u);
  EXPECT_STREQ(small, "-1");
  DestroyWindow(dialog);
}

}  // namespace
}  // namespace dialog_testing

// Classes and windows of one process: creation messages, longs and extra bytes, text in both
// character sets, parents and owners, destruction order, placement, menus, metrics, help.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "window_fixture.h"

namespace {

using namespace testing_support;
using window_testing::WindowTest;

// Log of the running test, reached through a global because the window procedure has no other way
// to it; null between tests.
std::vector<std::string>* events = nullptr;

// Logs creation, destruction and visibility as text, so that a test can compare whole sequences.
// These messages are answered here and do not reach DefWindowProcA.
LRESULT CALLBACK EventProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  char title[64] = {};
  switch (message) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
      // The creation parameter, if given, must point to an int. For -1 the procedure refuses,
      // which makes CreateWindowExA return null; this comes before the log entry, so a refused
      // window leaves none.
      if (cs->lpCreateParams && *static_cast<int*>(cs->lpCreateParams) == -1) return -1;
      if (events) events->push_back(std::string("create ") + (cs->lpszName ? cs->lpszName : "(null)"));
      if (cs->lpCreateParams) SetWindowLongPtrA(hwnd, GWLP_USERDATA, *static_cast<int*>(cs->lpCreateParams));
      return 0;
    }
    case WM_DESTROY:
      // The window still has its text while WM_DESTROY is handled, so the entry can name it.
      GetWindowTextA(hwnd, title, sizeof title);
      if (events) events->push_back(std::string("destroy ") + title);
      return 0;
    case WM_SHOWWINDOW:
      if (events) events->push_back(wParam ? "show" : "hide");
      return 0;
    default: return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

// Hands text on as wide characters, as fits a class registered with RegisterClassW.
LRESULT CALLBACK WideProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class WindowsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    events = &log;
    // The 16 extra bytes hold two pointer-sized values, at offsets 0 and 8.
    Register("EventWindow", EventProc, 16);
  }
  void TearDown() override {
    // Before the base class destroys the windows, whose WM_DESTROY would otherwise still be
    // logged.
    events = nullptr;
    WindowTest::TearDown();
  }
  std::vector<std::string> log;
};

TEST_F(WindowsTest, ClassesAreRegisteredOncePerModuleAndKeptWhileTheyHaveWindows) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = EventProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  // Differs from the registered name only in case, and class names compare without case, so this
  // is a duplicate.
  wc.lpszClassName = "eventwindow";
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  HWND h = Create("EventWindow", "One");
  ASSERT_NE(h, nullptr);
  // Refused as long as h exists.
  EXPECT_FALSE(UnregisterClassA("EventWindow", GetModuleHandleA(nullptr)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  WNDCLASSA info{};
  EXPECT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), "EVENTWINDOW", &info));
  EXPECT_EQ(info.lpfnWndProc, &EventProc);
  EXPECT_EQ(info.cbWndExtra, 16);
  EXPECT_EQ(CreateWindowA("NoSuchClass", "x", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_FALSE(UnregisterClassA("NoSuchClass", GetModuleHandleA(nullptr)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
}

TEST_F(WindowsTest, CreationPassesParametersAndWmCreateCanRefuse) {
  int param = 1234;
  HWND h = Create("EventWindow", "Made", WS_OVERLAPPEDWINDOW, nullptr, &param);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), 1234);
  // Checked before the refused creation below, so just one entry is expected.
  EXPECT_EQ(log, (std::vector<std::string>{"create Made"}));
  int refuse = -1;
  EXPECT_EQ(Create("EventWindow", "Refused", WS_OVERLAPPEDWINDOW, nullptr, &refuse), nullptr);
  // A refused window must not remain findable by its title.
  EXPECT_EQ(FindWindowA(nullptr, "Refused"), nullptr);
}

TEST_F(WindowsTest, LongsAndExtraBytes) {
  HWND h = Create("EventWindow", "Longs", WS_POPUP | WS_CAPTION);
  struct Case {
    int index;
    LONG_PTR value;
  };
  // The first value needs more than 32 bits, and offsets 0 and 8 together fill all 16 extra bytes.
  const Case kCases[] = {{GWLP_USERDATA, 0x1234567890LL}, {0, 77}, {8, -5}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.index);
    SetWindowLongPtrA(h, c.index, c.value);
    EXPECT_EQ(GetWindowLongPtrA(h, c.index), c.value);
  }
  EXPECT_EQ(GetWindowLongPtrA(h, 9), 0);  // 9 + 8 > 16 extra bytes
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_EQ(GetWindowLongA(h, 12), -1);  // the upper half of -5
  // Four bytes from offset 13 would end at 17, past the 16 available; 12 was the last offset that
  // fits.
  EXPECT_EQ(GetWindowLongA(h, 13), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  // Masked, because only the requested bits matter here and the system may set others.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)) & (WS_POPUP | WS_CAPTION), WS_POPUP | WS_CAPTION);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&EventProc));
  EXPECT_EQ(GetClassLongPtrA(h, GCLP_HCURSOR), reinterpret_cast<ULONG_PTR>(LoadCursorA(nullptr, IDC_ARROW)));
  HICON icon = LoadIconA(nullptr, IDI_APPLICATION);
  // Changes the class, not just this window, although it is reached through the window's handle.
  SetClassLongPtrA(h, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
  EXPECT_EQ(GetClassLongPtrA(h, GCLP_HICON), reinterpret_cast<ULONG_PTR>(icon));
}

TEST_F(WindowsTest, TextCrossesCharacterSets) {
  // A Unicode class: its procedure gets wide text whoever sends it.
  UnregisterClassW(u"WideWindow", GetModuleHandleA(nullptr));
  WNDCLASSW wc{};
  wc.lpfnWndProc = WideProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = u"WideWindow";
  // Registered directly, so TearDown does not know this class. That is why the test removes a
  // left-over of it at its start.
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND ansi = Create("EventWindow", "Caf\xe9");  // code page 1252
  HWND wide = Create("WideWindow", "plain");
  ASSERT_TRUE(SetWindowTextW(wide, u"Gr\u00fc\u00dfe"));
  struct Case {
    HWND hwnd;
    std::string ansiText;
    std::u16string wideText;
  };
  // The literal is split before the e, as a hex escape would otherwise take it in as a further
  // digit.
  const Case kCases[] = {{ansi, "Caf\xe9", u"Caf\u00e9"}, {wide, "Gr\xfc\xdf" "e", u"Gr\u00fc\u00dfe"}};
  for (const Case& c : kCases) {
    char a[32] = {};
    char16_t w[32] = {};
    // The count returned leaves out the terminator.
    EXPECT_EQ(GetWindowTextA(c.hwnd, a, sizeof a), static_cast<int>(c.ansiText.size()));
    EXPECT_EQ(std::string(a), c.ansiText);
    EXPECT_EQ(GetWindowTextW(c.hwnd, w, 32), static_cast<int>(c.wideText.size()));
    EXPECT_EQ(std::u16string(w), c.wideText);
    EXPECT_EQ(GetWindowTextLengthW(c.hwnd), static_cast<int>(c.wideText.size()));
  }
  // A short buffer gets what fits and a terminator.
  char small[4];
  // Three characters and the terminator fill the four bytes.
  EXPECT_EQ(GetWindowTextA(ansi, small, sizeof small), 3);
  EXPECT_STREQ(small, "Caf");
  EXPECT_EQ(FindWindowW(nullptr, u"GR\u00dc\u00dfE"), wide);  // without case, beyond ASCII too
  EXPECT_EQ(FindWindowW(nullptr, u"Gr\u00fc\u00dfe"), wide);
}

TEST_F(WindowsTest, ParentsOwnersAndDestructionOrder) {
  HWND top = Create("EventWindow", "Top");
  HWND child = Create("EventWindow", "Child", WS_CHILD | WS_VISIBLE, top, nullptr, 50, 40, 1001);
  // For a window that is not a child, the parent argument names its owner.
  HWND popup = Create("EventWindow", "Popup", WS_POPUP, top);
  HWND owned = Create("EventWindow", "Owned", WS_OVERLAPPED, child);  // owner is the child's top window
  ASSERT_TRUE(top && child && popup && owned);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_EQ(GetParent(popup), top);   // the owner of a popup
  // GetParent reports an owner only for popups. An overlapped window gives null, and GW_OWNER is
  // the way to ask.
  EXPECT_EQ(GetParent(owned), nullptr);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), top);
  EXPECT_EQ(GetAncestor(child, GA_ROOT), top);
  EXPECT_TRUE(IsChild(top, child));
  EXPECT_EQ(GetDlgCtrlID(child), 1001);
  EXPECT_EQ(GetWindow(top, GW_CHILD), child);
  int count = 0;
  // Popup and Owned belong to top as owned windows, not as children, so only Child is counted.
  EXPECT_TRUE(EnumChildWindows(
      top, [](HWND, LPARAM n) { return ++*reinterpret_cast<int*>(n), TRUE; }, reinterpret_cast<LPARAM>(&count)));
  EXPECT_EQ(count, 1);
  // A child window cannot exist without a parent.
  EXPECT_EQ(CreateWindowA("EventWindow", "x", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  // Drops the entries from creation, so that the log holds the destruction alone.
  log.clear();
  EXPECT_TRUE(DestroyWindow(top));
  // Owned windows go first, then the window itself gets its message, and its children follow.
  EXPECT_EQ(log, (std::vector<std::string>{"destroy Popup", "destroy Owned", "destroy Top", "destroy Child"}));
  for (HWND h : {top, child, popup, owned}) EXPECT_FALSE(IsWindow(h));
}

TEST_F(WindowsTest, OnlyTheOwnerThreadDestroysAWindow) {
  HWND h = Create("EventWindow", "Mine");
  BOOL destroyed = TRUE;
  DWORD error = 0;
  std::thread other([&] {
    destroyed = DestroyWindow(h);
    // Fetched on the thread that made the call, since each thread has its own last error.
    error = GetLastError();
  });
  other.join();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(IsWindow(h));
}

TEST_F(WindowsTest, ShowEnableAndPlacement) {
  HWND h = Create("EventWindow", "Placed", WS_OVERLAPPEDWINDOW);
  // The result is the earlier visibility, not success: false for a window that was hidden, true in
  // the SW_HIDE call after it.
  EXPECT_FALSE(ShowWindow(h, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_TRUE(ShowWindow(h, SW_HIDE));
  EXPECT_EQ(log, (std::vector<std::string>{"create Placed", "show", "hide"}));
  ShowWindow(h, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(h));
  ShowWindow(h, SW_RESTORE);
  EXPECT_FALSE(IsIconic(h));
  // Returns whether the window was disabled before, hence false here and true when it is enabled
  // again.
  EXPECT_FALSE(EnableWindow(h, FALSE));
  EXPECT_FALSE(IsWindowEnabled(h));
  EXPECT_TRUE(EnableWindow(h, TRUE));

  ASSERT_TRUE(MoveWindow(h, 100, 50, 300, 200, TRUE));
  RECT w, c;
  GetWindowRect(h, &w);
  GetClientRect(h, &c);
  EXPECT_EQ(w.left, 100);
  // Top 50 plus height 200.
  EXPECT_EQ(w.bottom, 250);
  // A sizing frame of 4 and a caption of 19.
  EXPECT_EQ(c.right, 300 - 8);
  // The client area is 292 by 173; the frame counts on both sides, the caption once.
  EXPECT_EQ(c.bottom, 200 - 8 - 19);
  // The way back: a client width of 292 plus 8 gives the window's 300.
  RECT adjusted = c;
  AdjustWindowRect(&adjusted, WS_OVERLAPPEDWINDOW, FALSE);
  EXPECT_EQ(adjusted.right - adjusted.left, 300);
  POINT p{0, 0};
  ClientToScreen(h, &p);
  // The client origin lies one frame in from the left, 100 + 4, and below frame and caption, 50 +
  // 4 + 19 = 73.
  EXPECT_EQ(p.x, 104);
  EXPECT_EQ(p.y, 73);
  ScreenToClient(h, &p);
  EXPECT_EQ(p.x, 0);

  HWND other = Create("EventWindow", "Other");
  SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(GetWindowLongA(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
  auto windows = MachineWindows();
  ASSERT_FALSE(windows.empty());
  // The list starts with the front window, so a topmost h stands before the newer one.
  EXPECT_EQ(windows.front().hwnd, h);
  // h has to leave the topmost group first, or HWND_TOP could not bring the other window above it.
  SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(MachineWindows().front().hwnd, other);
  EXPECT_TRUE(SetForegroundWindow(h));
  EXPECT_EQ(GetForegroundWindow(), h);
}

TEST_F(WindowsTest, SystemMenuAndPopupMenusAnsweredByTheScript) {
  HWND h = Create("EventWindow", "Menus");
  HMENU sys = GetSystemMenu(h, FALSE);
  ASSERT_NE(sys, nullptr);
  // Restore, Move, Size, Minimize, Maximize, a separator and Close.
  EXPECT_EQ(GetMenuItemCount(sys), 7);
  EXPECT_EQ(GetSystemMenu(h, FALSE), sys);
  EXPECT_TRUE(DeleteMenu(sys, SC_CLOSE, MF_BYCOMMAND));
  EXPECT_FALSE(DeleteMenu(sys, SC_CLOSE, MF_BYCOMMAND));
  EXPECT_TRUE(RemoveMenu(sys, SC_SIZE, MF_BYCOMMAND));
  EXPECT_TRUE(AppendMenuA(sys, MF_SEPARATOR, 0, nullptr));
  EXPECT_TRUE(AppendMenuA(sys, MF_STRING, 16, "&About..."));
  // Seven less the two removed plus the two appended.
  EXPECT_EQ(GetMenuItemCount(sys), 7);
  char text[32] = {};
  EXPECT_EQ(GetMenuStringA(sys, 16, text, sizeof text, MF_BYCOMMAND), 9);
  EXPECT_STREQ(text, "&About...");
  // Returns the previous state, so each call confirms what the one before it did; an unknown item
  // gives -1.
  EXPECT_EQ(EnableMenuItem(sys, 16, MF_GRAYED), MF_ENABLED);
  EXPECT_EQ(EnableMenuItem(sys, 16, MF_ENABLED), MF_GRAYED);
  EXPECT_EQ(EnableMenuItem(sys, 999, MF_ENABLED), -1);
  // TRUE drops the changed menu and returns null. The handle in sys is not used after this; the
  // next line fetches the menu anew.
  EXPECT_EQ(GetSystemMenu(h, TRUE), nullptr);
  EXPECT_EQ(GetMenuItemCount(GetSystemMenu(h, FALSE)), 7);

  HMENU popup = CreatePopupMenu();
  AppendMenuA(popup, MF_STRING, 40001, "Open");
  AppendMenuA(popup, MF_STRING | MF_GRAYED, 40002, "Close");
  struct Case {
    UINT scripted;
    UINT flags;
    BOOL result;
  };
  // With TPM_RETURNCMD the result is the chosen id. A grayed item cannot be chosen, so 40002 gives
  // 0, just like no choice at all.
  const Case kCases[] = {{40001, TPM_RETURNCMD, 40001}, {40002, TPM_RETURNCMD, 0}, {0, TPM_RETURNCMD, 0}};
  for (const Case& c : kCases) {
    // Set before each call, because TrackPopupMenu returns only when the menu has its answer.
    ScriptPopupMenu(c.scripted);
    EXPECT_EQ(TrackPopupMenu(popup, c.flags | TPM_LEFTBUTTON, 10, 10, 0, h, nullptr), c.result);
  }
  // Without TPM_RETURNCMD the choice arrives as a posted WM_COMMAND.
  ScriptPopupMenu(40001);
  EXPECT_TRUE(TrackPopupMenu(popup, TPM_LEFTBUTTON, 10, 10, 0, h, nullptr));
  MSG m;
  // The filter picks out the command and passes over whatever else the menu may have queued.
  ASSERT_TRUE(PeekMessageA(&m, h, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(m.wParam, 40001u);
  EXPECT_TRUE(DestroyMenu(popup));
  EXPECT_FALSE(IsMenu(popup));
}

TEST(Metrics, ScreenAndWorkArea) {
  struct Case {
    int index;
    int value;
  };
  // The values fit together: the work area of 738 less the caption of 19 gives the full-screen
  // height of 719.
  const Case kCases[] = {{SM_CXSCREEN, 1024}, {SM_CYSCREEN, 768}, {SM_CYCAPTION, 19},
                         {SM_CXFULLSCREEN, 1024}, {SM_CYFULLSCREEN, 719}, {SM_CXICON, 32}, {SM_CXSMICON, 16}};
  for (const Case& c : kCases) EXPECT_EQ(GetSystemMetrics(c.index), c.value) << c.index;
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.right, 1024);
  EXPECT_EQ(work.bottom, 738);
  // An unknown action has to fail.
  EXPECT_FALSE(SystemParametersInfoA(0x1234, 0, &work, 0));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(212, 208, 200));
  // Repeated calls must return the same brush, not a new one each time.
  EXPECT_EQ(GetSysColorBrush(COLOR_WINDOW), GetSysColorBrush(COLOR_WINDOW));
  RECT desk;
  GetWindowRect(GetDesktopWindow(), &desk);
  EXPECT_EQ(desk.right, 1024);
}

TEST_F(WindowsTest, WinHelpCallsAreRecorded) {
  HWND h = Create("EventWindow", "Help");
  // Drops calls recorded earlier, so the count of three below is exact.
  ClearWinHelpCalls();
  // Pairs of control id and help id, ended by a zero. The record keeps the two pairs without the
  // terminator.
  DWORD ids[] = {1006, 0x12340, 1010, 200, 0, 0};
  EXPECT_TRUE(WinHelpW(h, u"HELP.HLP>main", HELP_CONTEXT, 0x12340));
  EXPECT_TRUE(WinHelpA(h, "setup.hlp", HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(ids)));
  EXPECT_TRUE(WinHelpA(h, nullptr, HELP_QUIT, 0));
  auto calls = WinHelpCalls();
  ASSERT_EQ(calls.size(), 3u);
  // Passed as wide text to WinHelpW and recorded as a narrow string, with the part after '>' kept.
  EXPECT_EQ(calls[0].file, "HELP.HLP>main");
  EXPECT_EQ(calls[0].command, static_cast<UINT>(HELP_CONTEXT));
  EXPECT_EQ(calls[0].data, 0x12340u);
  EXPECT_EQ(calls[1].pairs, (std::vector<DWORD>{1006, 0x12340, 1010, 200}));
  EXPECT_EQ(calls[2].command, static_cast<UINT>(HELP_QUIT));
  EXPECT_EQ(calls[2].hwnd, h);
}

}  // namespace

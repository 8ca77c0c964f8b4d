// Windows and messages between processes of one machine: a hidden window of a child process is
// found, sent to and posted to; a child sends to a window of the test; message boxes and tray
// icons of children are seen machine-wide.
#include <gtest/gtest.h>

#include <algorithm>

#include "window_fixture.h"

namespace {

using namespace testing_support;
using window_testing::WindowTest;

// Checks that windows, messages, message boxes and tray icons work between the test process and
// child processes. Each test starts a child with a command line such as "serve" or "box", acts on
// its windows or lets it act on a window here, and reads the outcome from the child's exit code.
// While a child may be sending to this process, the test has to pump messages rather than simply
// wait, or both sides would block. Close comes last, once the process handle is no longer needed.
class CrossProcessTest : public WindowTest {
 protected:
  // Starts "serve" and waits for its hidden window.
  HWND StartServer(const std::string& cls, const std::string& title, PROCESS_INFORMATION* pi) {
    // The title is quoted because it may contain spaces; the class name is not, so it must be a
    // single word.
    if (!Start("serve " + cls + " \"" + title + "\"", pi)) return nullptr;
    WindowQuery q;
    q.className = cls;
    // Matching the process id as well keeps a window of the same class in another process from
    // being taken for this child's.
    q.pid = pi->dwProcessId;
    return WaitForWindow(q);
  }
  // Releases the handles only; it does not end the child, so callers first see it exit.
  void Close(PROCESS_INFORMATION& pi) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
};

BOOL CALLBACK CollectAll(HWND hwnd, LPARAM lParam) {
  reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
  // TRUE keeps the enumeration going; FALSE would end it at the first window.
  return TRUE;
}

TEST_F(CrossProcessTest, HiddenWindowOfAnotherProcessIsSeenAndAnswersSentMessages) {
  PROCESS_INFORMATION pi{};
  HWND server = StartServer("NoticeServerClass", "Hidden Server", &pi);
  ASSERT_NE(server, nullptr);

  // Seen by every query, though hidden.
  EXPECT_TRUE(IsWindow(server));
  EXPECT_FALSE(IsWindowVisible(server));
  EXPECT_EQ(FindWindowA("NoticeServerClass", nullptr), server);
  EXPECT_EQ(FindWindowA(nullptr, "hidden server"), server);  // titles compare without case
  EXPECT_EQ(FindWindowExA(nullptr, nullptr, "noticeserverclass", "Hidden Server"), server);
  std::vector<HWND> all;
  EXPECT_TRUE(EnumWindows(&CollectAll, reinterpret_cast<LPARAM>(&all)));
  EXPECT_NE(std::find(all.begin(), all.end(), server), all.end());
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(server, &pid), 0u);
  EXPECT_EQ(pid, pi.dwProcessId);
  char cls[64] = {};
  // The returned lengths leave out the terminator: 17 for the class name here and 13 for the title
  // below.
  EXPECT_EQ(GetClassNameA(server, cls, sizeof cls), 17);
  EXPECT_STREQ(cls, "NoticeServerClass");
  char title[64] = {};
  EXPECT_EQ(GetWindowTextA(server, title, sizeof title), 13);
  EXPECT_STREQ(title, "Hidden Server");
  // A 32-bit handle: only integers cross processes.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(server) >> 32, 0u);

  struct Case {
    WPARAM w;
    LPARAM l;
    LRESULT expected;
  };
  // The server answers w * 100 + l, so 3 and 4 give 304. The last case, 70000 * 100 + 1 = 7000001,
  // fails if a parameter or the result is cut to 16 bits.
  const Case kCases[] = {{0, 0, 0}, {3, 4, 304}, {12, 34, 1234}, {70000, 1, 7000001}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.w);
    EXPECT_EQ(SendMessageA(server, WM_USER + 1, c.w, c.l), c.expected);
    LRESULT r = 0;
    // The same message goes through the fixture's helper, which reports success apart from the
    // answer; this matters for the first case, where the right answer is 0.
    EXPECT_TRUE(SendTo(server, WM_USER + 1, c.w, c.l, &r));
    EXPECT_EQ(r, c.expected);
  }

  // This message makes the server quit with wParam as its exit code, hence the 5 below.
  EXPECT_TRUE(PostMessageA(server, WM_USER + 4, 5, 0));
  EXPECT_EQ(PumpUntilExit(pi.hProcess), 5u);
  // Polled, since the window may vanish slightly later than the process ends.
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(server); }));
  // The window is gone: SendMessage returns at once.
  EXPECT_EQ(SendMessageA(server, WM_USER + 1, 1, 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(PostMessageA(server, WM_USER + 1, 1, 1));
  Close(pi);
}

// Window procedure for the windows of the test itself. WM_USER + 3 stores wParam in the window's
// user data, where a test can poll for it; WM_USER + 1 answers wParam * 10 + lParam.
LRESULT CALLBACK AckProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER + 3) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(wParam));
    return 0;
  }
  if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 10 + lParam);
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST_F(CrossProcessTest, PostedMessagesCrossBothWays) {
  Register("AckWindow", AckProc);
  HWND mine = Create("AckWindow", "Ack");
  ASSERT_NE(mine, nullptr);
  PROCESS_INFORMATION pi{};
  HWND server = StartServer("PostServerClass", "Post Server", &pi);
  ASSERT_NE(server, nullptr);
  for (WPARAM w : {WPARAM{1}, WPARAM{41}, WPARAM{999}}) {
    SCOPED_TRACE(w);
    // Clears the previous round's answer, so that the wait below can only be met by a new one.
    SetWindowLongPtrA(mine, GWLP_USERDATA, 0);
    // The window handle travels as an integer in lParam and tells the server where to reply. It
    // posts back WM_USER + 3 with w + 1, so 41 comes back as 42.
    ASSERT_TRUE(PostMessageA(server, WM_USER + 2, w, static_cast<LPARAM>(reinterpret_cast<uintptr_t>(mine))));
    EXPECT_TRUE(PumpUntil([&] { return GetWindowLongPtrA(mine, GWLP_USERDATA) == static_cast<LONG_PTR>(w + 1); }));
  }
  PostMessageA(server, WM_USER + 4, 0, 0);
  EXPECT_EQ(PumpUntilExit(pi.hProcess), 0u);
  Close(pi);
}

TEST_F(CrossProcessTest, ChildSendsAndPostsToAWindowOfTheTest) {
  Register("TestTarget", AckProc);
  HWND mine = Create("TestTarget", "Target");
  ASSERT_NE(mine, nullptr);
  // The child's SendMessage blocks until this thread's loop handles it.
  PROCESS_INFORMATION pi{};
  // 1025 is WM_USER + 1, which AckProc answers with 6 * 10 + 7 = 67; the child passes that on as
  // its exit code.
  ASSERT_TRUE(Start("send " + HandleText(mine) + " 1025 6 7", &pi));
  EXPECT_EQ(PumpUntilExit(pi.hProcess), 67u);
  Close(pi);
  // 1027 is WM_USER + 3, so 77 ends up in the user data. The post may be handled before or after
  // the child exits, so the value is waited for separately.
  ASSERT_TRUE(Start("post " + HandleText(mine) + " 1027 77 0", &pi));
  EXPECT_TRUE(PumpUntil([&] { return GetWindowLongPtrA(mine, GWLP_USERDATA) == 77; }));
  EXPECT_EQ(PumpUntilExit(pi.hProcess), 0u);
  Close(pi);
}

TEST_F(CrossProcessTest, RegisteredMessagesAreTheSameInEveryProcess) {
  UINT mine = RegisterWindowMessageA("Helper Notice Message");
  // Registered messages are numbered from 0xC000 up, clear of the WM_USER range.
  ASSERT_GE(mine, 0xC000u);
  // Names compare without case, and the A and W forms share one table.
  EXPECT_EQ(RegisterWindowMessageW(u"HELPER NOTICE MESSAGE"), mine);
  EXPECT_NE(RegisterWindowMessageA("Another Message"), mine);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start("regmsg \"Helper Notice Message\"", &pi));
  // The child exits with the number it got for the name, which must equal this process's.
  EXPECT_EQ(PumpUntilExit(pi.hProcess), mine);
  Close(pi);
}

// Runs each case in a fresh child, which shows one box and exits with the button it got. A caption
// of "-" asks the child for a null caption, which is recorded as "Error" with captionNull set.
TEST_F(CrossProcessTest, MessageBoxesOfChildrenAreRecordedAndScripted) {
  struct Case {
    const char* name;
    std::string text;
    const char* caption;
    UINT style;
    int scripted;  // 0: unscripted
    DWORD expected;
    std::string icon;
  };
  const Case kCases[] = {
      {"scripted no", "Delete the port?", "Setup", MB_YESNO | MB_ICONQUESTION, IDNO, IDNO, "question"},
      {"unscripted takes the default", "Overwrite?", "Setup", MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING, 0, IDNO,
       "warning"},
      {"caption null", "Printing failed", "-", MB_OK | MB_ICONERROR, 0, IDOK, "error"},
      {"scripted cancel", "Continue the upload?", "Upload", MB_OKCANCEL | MB_ICONINFORMATION, IDCANCEL, IDCANCEL,
       "information"},
      {"retry", "The printer does not answer", "Status", MB_RETRYCANCEL | MB_ICONEXCLAMATION, IDRETRY, IDRETRY,
       "warning"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearMessageBoxes();
    // The script is matched by the first 6 characters of the text, such as "Delete". Unscripted
    // cases must fall back to the default button: MB_DEFBUTTON2 on a Yes/No box gives IDNO.
    if (c.scripted) ScriptMessageBox(c.scripted, c.text.substr(0, 6));
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(Start("box \"" + c.text + "\" \"" + c.caption + "\" " + std::to_string(c.style), &pi));
    EXPECT_EQ(PumpUntilExit(pi.hProcess), c.expected);
    auto boxes = MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].pid, pi.dwProcessId);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, std::string(c.caption) == "-" ? "Error" : c.caption);
    EXPECT_EQ(boxes[0].captionNull, std::string(c.caption) == "-");
    EXPECT_EQ(MessageBoxIcon(boxes[0].style), c.icon);
    EXPECT_EQ(boxes[0].answer, static_cast<int>(c.expected));
    EXPECT_FALSE(boxes[0].open);
    // A script left over would mean that the box was answered some other way, and it could also
    // affect the next case.
    EXPECT_EQ(UnusedMessageBoxScripts(), 0u);
    Close(pi);
  }
}

TEST_F(CrossProcessTest, HeldBoxOfAChildWaitsForTheTestsAnswer) {
  // The final true holds the box open until AnswerMessageBox is called. The script says IDYES and
  // the test later answers IDNO, so the exit code shows which of the two took effect.
  ScriptMessageBox(IDYES, "Install", true);
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start("box \"Install the driver now?\" Setup " + std::to_string(MB_YESNO), &pi));
  MessageBoxRecord box;
  ASSERT_TRUE(WaitForMessageBox(&box, "Install"));
  EXPECT_TRUE(box.open);
  // The box is a window of the child, titled with the caption.
  EXPECT_EQ(FindWindowA("#32770", "Setup"), box.box);
  // A zero timeout only polls: the child must still be running, blocked in its box.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(AnswerMessageBox(box, IDNO));
  EXPECT_EQ(PumpUntilExit(pi.hProcess), static_cast<DWORD>(IDNO));
  Close(pi);
}

TEST_F(CrossProcessTest, TrayIconOfAChildTakesTheInjectedClick) {
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(Start("tray", &pi));
  platform::user::automation::TrayIcon icon;
  // Other processes could have icons too, so the child's is picked by process id and copied out
  // for the checks below.
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& i : TrayIcons())
      if (i.pid == pi.dwProcessId) return icon = i, true;
    return false;
  }));
  EXPECT_EQ(icon.id, 7u);
  EXPECT_EQ(icon.callbackMessage, static_cast<UINT>(WM_USER + 300));
  EXPECT_EQ(icon.tip, "Helper status");
  // The click reaches the child through its callback message, and the child exits with 42 in
  // response.
  EXPECT_TRUE(ClickTrayIcon(icon.hwnd, 7, WM_LBUTTONUP));
  EXPECT_EQ(PumpUntilExit(pi.hProcess), 42u);
  EXPECT_TRUE(PumpUntil([&] { return TrayIcons().empty(); }));
  Close(pi);
}

TEST_F(CrossProcessTest, WindowsOfAKilledProcessDisappear) {
  PROCESS_INFORMATION pi{};
  HWND server = StartServer("DoomedClass", "Doomed", &pi);
  ASSERT_NE(server, nullptr);
  // The child gets no chance to destroy its window, so the window system has to notice the death
  // by itself.
  ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  // The process handle can be signalled before the window is cleared away, so this waits instead
  // of checking once.
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(server); }));
  EXPECT_EQ(FindWindowA("DoomedClass", nullptr), nullptr);
  EXPECT_EQ(SendMessageA(server, WM_USER + 1, 1, 2), 0);
  Close(pi);
}

}  // namespace

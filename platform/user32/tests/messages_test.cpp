// Message queues of one process: order and filters, WM_QUIT, sent messages between threads (and
// the Windows rule that a thread blocked in WaitForSingleObject handles none), timers on the
// machine's clock, hooks, accelerators and message boxes running their own loop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "window_fixture.h"

namespace {

using namespace testing_support;
using window_testing::WindowTest;

// A window procedure gets no pointer to the running test, so the log goes through this global. It
// is null outside a test, and RecordProc then records nothing.
std::vector<UINT>* seen = nullptr;  // messages the recording window got, in order

// WM_TIMER and WM_COMMAND lie below WM_USER, so their own lines add them without a double entry. A
// command is stored as 0x10000 | id, which keeps it apart from 16-bit message numbers: command
// 40008 (0x9C48) becomes 0x19C48.
LRESULT CALLBACK RecordProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER && seen) seen->push_back(message);
  if (message == WM_USER + 10) return static_cast<LRESULT>(wParam + lParam);
  // The answer names the thread that ran the procedure, which lets a sender on another thread
  // prove where its message was handled.
  if (message == WM_USER + 11) return static_cast<LRESULT>(GetCurrentThreadId());
  if (message == WM_TIMER && seen) seen->push_back(WM_TIMER);
  if (message == WM_COMMAND && seen) seen->push_back(static_cast<UINT>(0x10000 | LOWORD(wParam)));
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Each test gets a fresh object and so an empty log. A test posts or sends to hwnd, pumps on the
// thread that created it, and compares messages.
class MessagesTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Set before the window is created, so that nothing sent to it from then on is missed.
    seen = &messages;
    Register("Recorder", RecordProc);
    hwnd = Create("Recorder", "Recorder");
    ASSERT_NE(hwnd, nullptr);
  }
  void TearDown() override {
    // Cleared first, because the base class destroys the windows and their procedure still runs
    // while it does so.
    seen = nullptr;
    WindowTest::TearDown();
  }
  // Takes what is queued (sent messages are handled on the way).
  void Drain() {
    // Never blocks: it stops as soon as the queue is empty. There is no TranslateMessage here, so
    // draining a WM_KEYDOWN does not put a WM_CHAR into the queue.
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  std::vector<UINT> messages;
  HWND hwnd = nullptr;
};

TEST_F(MessagesTest, PostedMessagesComeInOrderAndWmQuitEndsTheLoop) {
  for (UINT i = 0; i < 5; ++i) ASSERT_TRUE(PostMessageA(hwnd, WM_USER + i, 0, 0));
  // The quit is held as a state of the thread, not as a queue entry. GetMessageA reports it only
  // when no posted message is left, so WM_USER + 5 still overtakes it.
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 5, 0, 0));  // posted after the quit: still comes first
  MSG m;
  int loops = 0;
  while (GetMessageA(&m, nullptr, 0, 0)) {
    DispatchMessageA(&m);
    // Bounds a loop that keeps getting messages without ever seeing the quit; the six posts above
    // need only six rounds.
    ASSERT_LT(++loops, 100);
  }
  // GetMessageA returns 0 for WM_QUIT but still fills in the structure, and wParam carries the
  // exit code.
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_EQ(messages, (std::vector<UINT>{WM_USER, WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4, WM_USER + 5}));
  // WM_QUIT posted to a window ends the loop too.
  ASSERT_TRUE(PostMessageA(hwnd, WM_QUIT, 8, 0));
  EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.wParam, 8u);
}

TEST_F(MessagesTest, PeekMessageFiltersByWindowAndRange) {
  HWND other = Create("Recorder", "Other");
  PostMessageA(hwnd, WM_USER + 1, 0, 0);
  PostMessageA(other, WM_USER + 2, 0, 0);
  PostMessageA(hwnd, WM_USER + 3, 0, 0);
  // A thread message has no window, so a filter for hwnd or other never finds it.
  PostThreadMessageA(GetCurrentThreadId(), WM_USER + 4, 0, 0);
  MSG m;
  struct Case {
    HWND filter;
    // Both 0 means no range filter.
    UINT min, max;
    UINT expected;  // 0: nothing
  };
  // The rows share one queue and each hit removes its message, so their order matters. The first
  // three take +2, +3 and +4, the range +5 to +9 matches nothing, the open filter gets the
  // remaining +1, and the last row finds the queue empty.
  const Case kCases[] = {
      {other, 0, 0, WM_USER + 2},
      {hwnd, WM_USER + 3, WM_USER + 3, WM_USER + 3},
      {reinterpret_cast<HWND>(-1), 0, 0, WM_USER + 4},
      {hwnd, WM_USER + 5, WM_USER + 9, 0},
      {nullptr, 0, 0, WM_USER + 1},
      {nullptr, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    BOOL got = PeekMessageA(&m, c.filter, c.min, c.max, PM_REMOVE);
    EXPECT_EQ(got != FALSE, c.expected != 0);
    if (got) {
      EXPECT_EQ(m.message, c.expected);
    }
  }
  // PM_NOREMOVE leaves it.
  PostMessageA(hwnd, WM_USER + 6, 0, 0);
  EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessagesTest, AFullQueueRefusesPosts) {
  int posted = 0;
  while (PostMessageA(hwnd, WM_USER, 0, 0) && posted < 100000) ++posted;
  // Read directly after the refused post, before another call can change the last error. If no
  // post were refused, the loop would stop at 100000.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  // Only a lower bound is checked; the exact capacity is left open.
  EXPECT_GE(posted, 256);
  Drain();
  EXPECT_TRUE(PostMessageA(hwnd, WM_USER, 0, 0));
}

TEST_F(MessagesTest, SendFromAWorkerIsHandledByTheOwnersLoopOnTheOwnersThread) {
  // The start values cannot be mistaken for answers: the sum is 42 and a thread id is not 0. The
  // worker stores handler last, so a non-zero handler means that sum is set too.
  std::atomic<LRESULT> sum{-1};
  std::atomic<LRESULT> handler{0};
  std::thread worker([&] {
    sum = SendMessageA(hwnd, WM_USER + 10, 20, 22);
    handler = SendMessageA(hwnd, WM_USER + 11, 0, 0);
  });
  // Pumping has to come before the join. The worker stays blocked in SendMessageA until this
  // thread handles the message, so joining first would hang both.
  EXPECT_TRUE(PumpUntil([&] { return handler.load() != 0; }));
  worker.join();
  EXPECT_EQ(sum.load(), 42);
  EXPECT_EQ(handler.load(), static_cast<LRESULT>(GetCurrentThreadId()));
}

TEST_F(MessagesTest, AThreadBlockedInWaitForSingleObjectHandlesNoSentMessage) {
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> stage{0};
  DWORD_PTR result = 0;
  // ok and error start with values other than the expected 0 and ERROR_TIMEOUT, so a worker that
  // did nothing would show up.
  LRESULT ok = 1;
  DWORD error = 0;
  std::thread worker([&] {
    ok = SendMessageTimeoutA(hwnd, WM_USER + 10, 1, 2, SMTO_NORMAL, 300, &result);
    // The last error belongs to the calling thread, so it has to be fetched here and not after the
    // join.
    error = GetLastError();
    stage = 1;
    SetEvent(release);
  });
  // Blocked in a kernel wait until the worker gave up.
  EXPECT_EQ(WaitForSingleObject(release, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  // The worker writes plain variables; the join is what makes reading them below well ordered.
  worker.join();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_TRUE(messages.empty());
  Drain();  // the withdrawn message is not delivered later
  EXPECT_TRUE(messages.empty());
  CloseHandle(release);
}

TEST_F(MessagesTest, SendNotifyMessageDoesNotWait) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    EXPECT_TRUE(SendNotifyMessageA(hwnd, WM_USER + 10, 1, 1));
    returned = true;
  });
  worker.join();  // returned without this thread pumping
  EXPECT_TRUE(returned);
  // The procedure can run only on the owner's thread, and that has not looked at its queue yet.
  // Drain then delivers the message.
  EXPECT_TRUE(messages.empty());
  Drain();
  EXPECT_EQ(messages, (std::vector<UINT>{WM_USER + 10}));
}

TEST_F(MessagesTest, SendToAWindowWhoseThreadEndsReturnsZero) {
  HWND workerWindow = nullptr;
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr), finish = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    // A window belongs to the thread that creates it, so the main thread cannot handle its
    // messages, and the window goes away when that thread ends.
    workerWindow = CreateWindowExA(0, "Recorder", "Worker's", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                                   GetModuleHandleA(nullptr), nullptr);
    SetEvent(created);
    WaitForSingleObject(finish, 20000);  // never pumps
  });
  ASSERT_EQ(WaitForSingleObject(created, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_NE(workerWindow, nullptr);
  std::atomic<LRESULT> r{-1};
  // The send may start before or after the owner has ended, and both must give 0. A handled
  // message would have returned 5 + 5 = 10, and -1 would mean that no answer was stored.
  std::thread sender([&] { r = SendMessageA(workerWindow, WM_USER + 10, 5, 5); });
  SetEvent(finish);
  owner.join();
  sender.join();
  EXPECT_EQ(r.load(), 0);
  EXPECT_FALSE(IsWindow(workerWindow));
  CloseHandle(created);
  CloseHandle(finish);
}

TEST_F(MessagesTest, MsgWaitForMultipleObjectsWakesForObjectsAndInput) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A timeout of 0 only polls: the event is unset and no input is waiting.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  std::thread poster([&] { PostMessageA(hwnd, WM_USER + 1, 0, 0); });
  poster.join();
  // With one handle, WAIT_OBJECT_0 + 1 (the handle count) stands for input in the queue, while
  // WAIT_OBJECT_0 is the event itself.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 20000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
  // Empties the queue, so that only the event can end the next wait.
  Drain();
  SetEvent(event);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 20000, QS_ALLINPUT), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(event);
}

TEST_F(MessagesTest, TimerFiresOnTheMachinesScaledClock) {
  Configure([](platform::MachineSettings& s) { s.timeScale = 20.0; });
  // Taken before the timer is set, so the measured span covers both intervals: 2 * 1500 = 3000 ms.
  ULONGLONG start = GetTickCount64();
  ASSERT_EQ(SetTimer(hwnd, 100, 1500, nullptr), 100u);
  EXPECT_TRUE(PumpUntil([&] {
    return std::count(messages.begin(), messages.end(), static_cast<UINT>(WM_TIMER)) >= 2;
  }));
  // Two intervals of machine time have passed, however fast the clock runs.
  EXPECT_GE(GetTickCount64() - start, 3000u);
  EXPECT_TRUE(KillTimer(hwnd, 100));
  // The timer is already gone, so a second kill has to fail.
  EXPECT_FALSE(KillTimer(hwnd, 100));
}

std::atomic<int> timerProcCalls{0};
// DispatchMessageA calls this procedure directly for the timer's WM_TIMER; no window procedure is
// involved.
VOID CALLBACK CountTimer(HWND, UINT message, UINT_PTR, DWORD) {
  if (message == WM_TIMER) ++timerProcCalls;
}

TEST_F(MessagesTest, ThreadTimerCallsItsProcedure) {
  // The counter is global and outlives a test, so it starts again from 0 here.
  timerProcCalls = 0;
  // Without a window the id passed in is ignored and a new one is returned, which is the one
  // KillTimer needs.
  UINT_PTR id = SetTimer(nullptr, 0, 20, CountTimer);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(PumpUntil([] { return timerProcCalls.load() >= 1; }));
  EXPECT_TRUE(KillTimer(nullptr, id));
}

std::vector<int>* filterCodes = nullptr;
HHOOK filterHook = nullptr;
// For WH_MSGFILTER lParam points to the message just retrieved. A non-zero result tells the loop
// that the message is dealt with, so it is not dispatched.
LRESULT CALLBACK Filter(int code, WPARAM wParam, LPARAM lParam) {
  const MSG* m = reinterpret_cast<const MSG*>(lParam);
  if (filterCodes) filterCodes->push_back(code);
  // Swallows one message, passes the others on.
  if (m->message == WM_USER + 7) return 1;
  return CallNextHookEx(filterHook, code, wParam, lParam);
}

TEST_F(MessagesTest, MessageBoxLoopCallsTheMsgFilterHookAndDispatches) {
  std::vector<int> codes;
  filterCodes = &codes;
  filterHook = SetWindowsHookExA(WH_MSGFILTER, Filter, nullptr, GetCurrentThreadId());
  ASSERT_NE(filterHook, nullptr);
  // Both are posted before the box opens, so its own loop is what retrieves them. The hook stops
  // +7, and only +8 reaches RecordProc.
  PostMessageA(hwnd, WM_USER + 7, 0, 0);
  PostMessageA(hwnd, WM_USER + 8, 0, 0);
  ScriptMessageBox(IDOK);
  EXPECT_EQ(MessageBoxA(hwnd, "Saved.", "Setup", MB_OK | MB_ICONINFORMATION), IDOK);
  EXPECT_TRUE(UnhookWindowsHookEx(filterHook));
  EXPECT_FALSE(UnhookWindowsHookEx(filterHook));
  filterCodes = nullptr;
  EXPECT_EQ(messages, (std::vector<UINT>{WM_USER + 8}));
  // A lower bound, as the box's loop may pass further messages to the hook.
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[0], MSGF_MESSAGEBOX);
  // Other hook kinds are refused.
  EXPECT_EQ(SetWindowsHookExA(WH_KEYBOARD, Filter, nullptr, GetCurrentThreadId()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HOOK_FILTER));
}

TEST_F(MessagesTest, WorkerSendIsHandledWhileTheOwnerSitsInAMessageBox) {
  ScriptMessageBox(IDOK, "Waiting", true);
  std::atomic<LRESULT> result{-1};
  std::thread worker([&] {
    MessageBoxRecord box;
    // Sending only once the box is up ensures that its loop handles the message. If the box never
    // shows, result stays -1 and the test fails.
    if (!WaitForMessageBox(&box, "Waiting")) return;
    // The send must finish before the box is answered. After the answer this thread goes on to
    // join without pumping, and an open send would never return.
    result = SendMessageA(hwnd, WM_USER + 10, 40, 2);
    AnswerMessageBox(box, IDOK);
  });
  int answer = MessageBoxA(hwnd, "Waiting for the printer", "Status", MB_OKCANCEL);
  worker.join();
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(result.load(), 42);
  // The owner was disabled while the box was up and is enabled again.
  EXPECT_TRUE(IsWindowEnabled(hwnd));
}

TEST_F(MessagesTest, WmQuitEndsAMessageBoxAndIsPostedAgain) {
  ScriptMessageBox(IDYES, "Quit", true);
  PostQuitMessage(4);
  // The quit wins over the scripted IDYES, and the box answers IDNO.
  EXPECT_EQ(MessageBoxA(nullptr, "Quit now?", nullptr, MB_YESNO), IDNO);
  MSG m;
  // The box's loop consumed the quit, so it has to be posted again with its code, or the caller's
  // own loop would never end.
  EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.wParam, 4u);
}

TEST_F(MessagesTest, UnscriptedAndBadBoxes) {
  struct Case {
    UINT style;
    int expected;
  };
  // MB_DEFBUTTONn counts the buttons of the style from the left: the third of Yes, No, Cancel is
  // IDCANCEL. Without such a flag the first button answers, and icon or placement flags change
  // nothing.
  const Case kCases[] = {{MB_OK, IDOK},
                         {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                         {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                         {MB_YESNO | MB_DEFBUTTON4, IDYES},  // no fourth button: the first
                         {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
                         {MB_RETRYCANCEL | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST, IDRETRY}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(MessageBoxW(hwnd, u"Text", u"Caption", c.style), c.expected);
    EXPECT_EQ(MessageBoxDefault(c.style), c.expected);
  }
  EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 0x0000000F), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MSGBOX_STYLE));
  // The box refused for its style is not recorded, so only the table's six count.
  EXPECT_EQ(MessageBoxesShown().size(), std::size(kCases));
}

TEST_F(MessagesTest, AcceleratorsBecomeCommands) {
  // Entries with FVIRTKEY match key-down messages by virtual key. The last one matches a WM_CHAR
  // by character, with case: 'q' hits and 'Q' does not.
  ACCEL table[] = {{FVIRTKEY, VK_F5, 40008}, {FVIRTKEY | FCONTROL, 'S', 40009}, {0, 'q', 40010}};
  HACCEL accel = CreateAcceleratorTableA(table, 3);
  ASSERT_NE(accel, nullptr);
  struct Case {
    std::vector<MSG> keys;  // retrieved through the queue first (modifier state)
    UINT message;
    WPARAM key;
    int translated;
    UINT command;
  };
  auto Key = [&](UINT message, WPARAM vk) { return MSG{hwnd, message, vk, 0, 0, {0, 0}}; };
  // Modifier state carries over from row to row: Ctrl goes down in the third and is released in
  // the fourth.
  const Case kCases[] = {
      {{}, WM_KEYDOWN, VK_F5, 1, 40008},
      {{}, WM_KEYDOWN, 'S', 0, 0},
      {{Key(WM_KEYDOWN, VK_CONTROL)}, WM_KEYDOWN, 'S', 1, 40009},
      {{Key(WM_KEYUP, VK_CONTROL)}, WM_CHAR, 'q', 1, 40010},
      {{}, WM_CHAR, 'Q', 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    // The thread's key state changes when a key message is taken from the queue, not when it is
    // posted, hence the Drain that follows.
    for (const MSG& k : c.keys) PostMessageA(hwnd, k.message, k.wParam, 0);
    Drain();
    messages.clear();
    MSG m = Key(c.message, c.key);
    // The command is sent straight to the window, so it is in the log without any pumping.
    EXPECT_EQ(TranslateAcceleratorA(hwnd, accel, &m), c.translated);
    if (c.translated) {
      EXPECT_EQ(messages, (std::vector<UINT>{0x10000 | c.command}));
    } else {
      EXPECT_TRUE(messages.empty());
    }
  }
}

TEST_F(MessagesTest, TranslateMessagePostsCharacters) {
  // Built by hand and never queued, so the only message to find afterwards is the character.
  // Without Shift the key 'A' gives 'a'.
  MSG key{hwnd, WM_KEYDOWN, 'A', 0, 0, {0, 0}};
  EXPECT_TRUE(TranslateMessage(&key));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_CHAR));
  EXPECT_EQ(m.wParam, static_cast<WPARAM>('a'));
}

TEST_F(MessagesTest, FocusIsSharedByAttachedThreads) {
  SetFocus(hwnd);
  EXPECT_EQ(GetFocus(), hwnd);
  DWORD me = GetCurrentThreadId();
  // Neither null nor a real window, so it shows whether the worker stored anything.
  HWND seenByWorker = reinterpret_cast<HWND>(1);
  std::thread worker([&] {
    DWORD tid = GetCurrentThreadId();
    // Focus belongs to a thread's input state, and a new thread starts with its own.
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_TRUE(AttachThreadInput(tid, me, TRUE));
    seenByWorker = GetFocus();
    EXPECT_TRUE(AttachThreadInput(tid, me, FALSE));
  });
  worker.join();
  EXPECT_EQ(seenByWorker, hwnd);
  // A thread cannot be attached to itself.
  EXPECT_FALSE(AttachThreadInput(me, me, TRUE));
}

}  // namespace

// What the window tests share: a fresh machine, the helper program installed into it, and window
// classes registered for one test.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/machine_fixture.h"
#include "testing/window_automation.h"

namespace window_testing {

// Base of the window tests. Register and Create note what they made, and TearDown removes it
// again, so a test need not clean up after a failed assertion. The derived classes call SetUp
// first and TearDown last.
class WindowTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The same machine path is used in Start; the two have to change together.
    std::filesystem::path to = Host("C:\\Windows\\System32\\windowhelper.exe");
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(testing_support::BuiltFile("windowhelper.exe"), to,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    // Windows go before classes, because a class with windows cannot be unregistered. Some are
    // already gone, destroyed by the test or along with their parent.
    for (HWND h : windows_)
      if (IsWindow(h)) DestroyWindow(h);
    for (const std::string& c : classes_) UnregisterClassA(c.c_str(), GetModuleHandleA(nullptr));
    testing_support::ClearMessageBoxScript();
    MachineTest::TearDown();
  }

  // Registers a class for this test (a left-over of an earlier test in the process goes first).
  void Register(const std::string& name, WNDPROC proc, int wndExtra = 0, HBRUSH background = nullptr) {
    UnregisterClassA(name.c_str(), GetModuleHandleA(nullptr));
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = wndExtra;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszClassName = name.c_str();
    // A failure leaves only this function; the test itself goes on.
    ASSERT_NE(RegisterClassA(&wc), 0) << GetLastError();
    classes_.push_back(name);
  }

  // Call it on the test's main thread: TearDown runs there, and only the creating thread may
  // destroy a window.
  HWND Create(const std::string& cls, const char* title, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr,
              LPVOID param = nullptr, int cx = 200, int cy = 150, UINT_PTR id = 0) {
    HWND h = CreateWindowExA(0, cls.c_str(), title, style, 10, 20, cx, cy, parent, reinterpret_cast<HMENU>(id),
                             GetModuleHandleA(nullptr), param);
    if (h) windows_.push_back(h);
    return h;
  }

  ::testing::AssertionResult Start(const std::string& args, PROCESS_INFORMATION* pi) {
    std::string line = "C:\\Windows\\System32\\windowhelper.exe " + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // The call wants a writable command line, hence data() on a local string. On success the
    // caller has to close both handles in pi.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi))
      return ::testing::AssertionFailure() << "CreateProcessA(" << line << ") failed with " << GetLastError();
    return ::testing::AssertionSuccess();
  }

  // Decimal, which the helper's strtoul with base 0 reads back.
  static std::string HandleText(HWND h) { return std::to_string(reinterpret_cast<uintptr_t>(h)); }

 private:
  std::vector<std::string> classes_;
  std::vector<HWND> windows_;
};

}  // namespace window_testing

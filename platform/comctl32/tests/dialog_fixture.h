// What the dialog tests share: a machine with the test dialogs' DLL and program in C:\App, and
// a record of the notifications a dialog procedure received.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dialog_ids.h"
#include "testing/machine_fixture.h"

namespace dialog_testing {

class DialogTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    for (const char* name : {"dialogs.dll", "dlgapp.exe"}) {
      std::filesystem::path to = Host(std::string("C:\\App\\") + name);
      std::filesystem::create_directories(to.parent_path());
      std::filesystem::copy_file(testing_support::BuiltFile(name), to, std::filesystem::copy_options::overwrite_existing);
    }
    module_ = LoadLibraryA("C:\\App\\dialogs.dll");
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    MachineTest::TearDown();
  }

  // Starts the test program; its handles go to *pi.
  bool Start(const std::string& mode, PROCESS_INFORMATION* pi) {
    std::string line = "C:\\App\\dlgapp.exe " + mode;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, "C:\\App", &si, pi) != FALSE;
  }
  // The exit code once the program ended (0xDEADBEEF when it did not in time).
  static DWORD Finish(PROCESS_INFORMATION& pi, DWORD timeoutMs = 20000) {
    DWORD code = 0xDEADBEEF;
    if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    else TerminateProcess(pi.hProcess, 0xDEADBEEF);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }

  HMODULE module_ = nullptr;
};

// A notification a procedure received: WM_COMMAND (id, code) or WM_NOTIFY (id, code).
struct Heard {
  UINT message;
  int id;
  int code;
  LPARAM data;  // NMLISTVIEW lParam / NMTREEVIEW itemNew.lParam / the check state at BN_CLICKED
  bool operator==(const Heard&) const = default;
};

}  // namespace dialog_testing

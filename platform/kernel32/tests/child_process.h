// What the process, synchronisation and mapping tests share: the helper program installed into
// the machine, the mapping it writes its results to, and starting it.
#pragma once

#include <windows.h>

#include <dirent.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel32/machine.h"
#include "testing/machine_fixture.h"

namespace sync_testing {

class ChildTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Install("C:\\Windows\\System32\\synchelper.exe");
    result_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, "Local\\result");
    ASSERT_NE(result_, nullptr);
    view_ = static_cast<char*>(MapViewOfFile(result_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override {
    if (view_) UnmapViewOfFile(view_);
    if (result_) CloseHandle(result_);
    MachineTest::TearDown();
  }

  // Copies the helper program to a Windows path of the machine.
  void Install(const std::string& windowsPath) {
    std::filesystem::path to = Host(windowsPath);
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(testing_support::BuiltFile("synchelper.exe"), to,
                               std::filesystem::copy_options::overwrite_existing);
  }

  // Starts a command line; the handles go to *pi.
  ::testing::AssertionResult Start(const std::string& commandLine, PROCESS_INFORMATION* pi,
                                   const char* currentDirectory = nullptr) {
    std::string line = commandLine;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        currentDirectory, &si, pi))
      return ::testing::AssertionFailure() << "CreateProcessA(" << commandLine << ") failed with "
                                           << GetLastError();
    return ::testing::AssertionSuccess();
  }

  // Runs a command line to its end and returns the exit code (0xDEADBEEF when it did not end).
  DWORD Run(const std::string& commandLine) {
    PROCESS_INFORMATION pi{};
    if (!Start(commandLine, &pi)) return 0xDEADBEEF;
    DWORD code = 0xDEADBEEF;
    if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }

  std::string Result() const { return view_; }
  void ClearResult() { std::memset(view_, 0, 4096); }

  // The machine's objects in /dev/shm.
  static std::vector<std::string> ShmObjectsOf(const std::string& tag) {
    std::vector<std::string> names;
    if (DIR* d = opendir("/dev/shm")) {
      while (dirent* e = readdir(d))
        if (std::strncmp(e->d_name, tag.c_str(), tag.size()) == 0) names.emplace_back(e->d_name);
      closedir(d);
    }
    return names;
  }

 private:
  HANDLE result_ = nullptr;
  char* view_ = nullptr;
};

}  // namespace sync_testing

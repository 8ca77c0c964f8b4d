// A fresh machine per test: a temporary root made by the machine tool's code, the process pointed
// at it, and on tear-down every process of the machine ended, its host objects removed and the
// root deleted (also when the test failed).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "kernel32/machine.h"

namespace testing_support {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Changes the machine's settings (machine.ini) and reloads them in this process.
  void Configure(const std::function<void(platform::MachineSettings&)>& change);

  // The host path of a Windows path on this machine, e.g. Host("C:\\Windows\\win.ini").
  std::filesystem::path Host(const std::string& windowsPath) const;
  // Writes `content` to the Windows path (folders created as needed).
  void WriteHostFile(const std::string& windowsPath, const std::string& content) const;
  std::string ReadHostFile(const std::string& windowsPath) const;

  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Where CMake put the built deliverables and tools (build/bin).
std::filesystem::path BuiltFile(const std::string& name);

// Installs a deliverable family into the current machine from its install manifest (the format
// of platform/tools/README.md), with built files from build/bin, as `winmachine install` does.
// Fails with the installer's reason.
::testing::AssertionResult Install(const std::filesystem::path& manifest);

// Waits until `condition` holds, polling, for at most `timeout`; returns whether it held.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Bytes as spaced hex, so a failed byte comparison shows where the two sides part.
std::string Hex(const void* data, size_t size);
template <class Container>
std::string Hex(const Container& c) {
  return Hex(c.data(), c.size() * sizeof(*c.data()));
}

}  // namespace testing_support

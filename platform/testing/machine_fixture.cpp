/*
 * Backs a GoogleTest fixture with a throw-away machine directory and adds helpers for tests that
 * run against it. SetUp stores the directory in root_, and the fixture's other methods work from
 * that path, so they depend on SetUp having run first. Reading and writing host files both go
 * through Host, which turns a drive path into a path below root_. The free functions do not use
 * root_; Install reports the installer's error and log as the assertion message.
 */
#include "testing/machine_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tools/machine_admin.h"
#include "tools/manifest.h"

namespace testing_support {

namespace fs = std::filesystem;

void MachineTest::SetUp() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  fs::path base = fs::temp_directory_path() / "winmachine-tests";
  fs::create_directories(base);
  // The name is cut to 80 characters to keep the path component short. mkdtemp overwrites the X's
  // in place, so the template must be a writable string, and afterwards it holds the real path.
  std::string tmpl = (base / (name.substr(0, 80) + "-XXXXXX")).string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  // Set before CreateMachine, so that TearDown still deletes the directory when creating the
  // machine fails.
  root_ = tmpl;
  std::string error;
  ASSERT_TRUE(machine_admin::CreateMachine(root_, platform::MachineSettings{}, &error)) << error;
}

void MachineTest::TearDown() {
  // Empty when SetUp failed before it had a directory; GoogleTest runs TearDown even then.
  if (root_.empty()) return;
  // Processes are stopped first, since they could still be writing below the root while it is
  // being deleted.
  machine_admin::StopMachine(root_);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void MachineTest::Configure(const std::function<void(platform::MachineSettings&)>& change) {
  platform::MachineSettings s = platform::ReadMachineSettings(root_);
  change(s);
  ASSERT_TRUE(machine_admin::ChangeSettings(s));
}

fs::path MachineTest::Host(const std::string& windowsPath) const {
  std::string p = windowsPath;
  EXPECT_TRUE(p.size() >= 3 && p[1] == ':') << "not a drive path: " << p;
  fs::path host = root_ / (std::string("drive_") + static_cast<char>(tolower(p[0])));
  // Skips the drive letter, colon and backslash: "C:\\Windows\\win.ini" leaves "Windows\\win.ini"
  // and ends as root_/drive_c/Windows/win.ini.
  std::string rest = p.substr(3);
  std::string part;
  std::istringstream in(rest);
  while (std::getline(in, part, '\\'))
    if (!part.empty()) host /= part;
  return host;
}

void MachineTest::WriteHostFile(const std::string& windowsPath, const std::string& content) const {
  fs::path p = Host(windowsPath);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string MachineTest::ReadHostFile(const std::string& windowsPath) const {
  std::ifstream in(Host(windowsPath), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path BuiltFile(const std::string& name) {
#ifdef WIN_BIN_DIR
  return fs::path(WIN_BIN_DIR) / name;
#else
  return fs::path(name);
#endif
}

::testing::AssertionResult Install(const fs::path& manifest) {
  std::string log, error;
  if (machine_admin::InstallManifest(manifest, BuiltFile(""), &log, &error)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << error << "\n" << log;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string Hex(const void* data, size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    if (i) out += ' ';
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace testing_support

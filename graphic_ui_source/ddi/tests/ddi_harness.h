// What the DDI tests share: a fake spooler that captures the driver's writes and can fail one,
// the driver's files in a fresh machine, and a GDI stand-in that calls the hook table in GDI's
// order and draws with the engine into the surface (band by band when it is banded).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <winddi.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ddi/ddi_entries.h"
#include "driver_settings.h"
#include "engine/draw.h"
#include "engine/surfaces.h"
#include "kernel32/text.h"
#include "testing/driver_test_support.h"
#include "testing/engine_control.h"
#include "testing/machine_fixture.h"

namespace ddi_test {

using driver_testing::Bytes;
using driver_testing::kDriverFolder;
using driver_testing::kDriverFolder3;

// The spooler the driver sees, answering for lmvr11v's printer unless a test says otherwise.
struct FakeSpooler : driver_testing::FakeSpooler {
  FakeSpooler() {
    driverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\lmvr11v.dll";
    dataFile = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\lmvr11ad.lmd";
    printerName = u"Corvane VR-1180";
  }
};

inline const HANDLE kPrinter = reinterpret_cast<HANDLE>(0x600D);

// The build the shell is in this test binary (graphic::ddi::ThisBuild()); lmvr11v unless a test
// chooses another.
void SelectBuild(const graphic::BuildDescriptor& build);

// A DEVMODE of a build with its private part, for a caller to change.
inline graphic::Devmode CallerDevmode(const graphic::BuildDescriptor& build = graphic::kLmvr11v) {
  graphic::Devmode dm(build);
  graphic::SetDefaultDevmode(dm, u"Corvane VR-1180", nullptr, nullptr);
  return dm;
}

// What GDI does, and what it called, for one device, drawing with the engine into the surface.
class Gdi : public driver_testing::GdiStandIn {
 public:
  Gdi() : GdiStandIn(&DrvEnableDriver, kPrinter, u"Corvane VR-1180") {}

  bool Enable(const graphic::Devmode* dm) {
    Bytes bytes;
    if (dm) {
      auto b = dm->Bytes();
      bytes.assign(b.begin(), b.begin() + static_cast<long>(dm->Size()));
    }
    return EnableDevice(dm ? &bytes : nullptr) && EnableSurface();
  }

  // One page: StartPage, then the drawing, into the whole surface or band by band.
  BOOL Page(const std::function<void(const platform::engine::DrawTarget&)>& draw) {
    return DrawPage([&](POINTL origin) { draw(platform::engine::DrawTarget{so, origin, nullptr}); });
  }
};

// A fresh machine with the driver's files in folder "3" and the fake spooler in place.
class DriverTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    EngineReset();
    FakeSpooler::Current() = &spooler;
    graphic::ddi::UseSpoolerForTests(&FakeSpooler::kApi);
    UseBuild(graphic::kLmvr11v);
  }
  void TearDown() override {
    gdi.Disable();
    SelectBuild(graphic::kLmvr11v);
    graphic::ddi::UseSpoolerForTests(nullptr);
    FakeSpooler::Current() = nullptr;
    EngineReset();
    MachineTest::TearDown();
  }
  void Install(const std::string& file) {
    auto target = Host(std::string(kDriverFolder3) + file);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(testing_support::BuiltFile(file), target,
                               std::filesystem::copy_options::overwrite_existing);
  }
  // Makes the shell this build and puts its files into folder "3": the driver, its model-data
  // library and file, its resource library and an empty user paper file.
  void UseBuild(const graphic::BuildDescriptor& build) {
    SelectBuild(build);
    const std::string driver = platform::Utf16ToUtf8(build.driverFile);
    for (const std::string& f : {driver, platform::Utf16ToUtf8(build.lmdLibrary), std::string(build.modelDataFile),
                                 platform::Utf16ToUtf8(build.resourceLibrary)})
      Install(f);
    // The header only, no papers.
    WriteHostFile(std::string(kDriverFolder3) + std::string(build.name) + ".DAT", std::string(10, '\0'));
    spooler.driverPath = platform::Utf8ToUtf16(std::string(kDriverFolder3) + driver);
    spooler.dataFile = platform::Utf8ToUtf16(std::string(kDriverFolder3) + build.modelDataFile);
  }
  void SetPrinterDword(const char16_t* name, DWORD v) { spooler.SetPrinterDword(name, v); }

  FakeSpooler spooler;
  Gdi gdi;
};

}  // namespace ddi_test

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

// What GDI does, and what it called, for one device.
class Gdi {
 public:
  std::vector<std::string> calls;
  DRVENABLEDATA ded{};
  HDEV hdev = nullptr;
  DHPDEV dhpdev = nullptr;
  HSURF hsurf = nullptr;
  SURFOBJ* so = nullptr;
  GDIINFO gdi{};
  DEVINFO devinfo{};
  std::u16string deviceName = u"Corvane VR-1180";  // the printer's name as GDI passes it

  template <typename F>
  F Fn(ULONG index) const {
    for (ULONG i = 0; i < ded.c; ++i)
      if (ded.pdrvfn[i].iFunc == index) return reinterpret_cast<F>(ded.pdrvfn[i].pfn);
    return nullptr;
  }

  bool Enable(const graphic::Devmode* dm) {
    calls.push_back("EnableDriver");
    if (!DrvEnableDriver(0x20000, sizeof ded, &ded)) return false;
    hdev = platform::engine::CreateDeviceHandle();
    Bytes bytes;
    if (dm) {
      auto b = dm->Bytes();
      bytes.assign(b.begin(), b.begin() + static_cast<long>(dm->Size()));
    }
    calls.push_back("EnablePDEV");
    dhpdev = Fn<decltype(&DrvEnablePDEV)>(INDEX_DrvEnablePDEV)(
        dm ? reinterpret_cast<DEVMODEW*>(bytes.data()) : nullptr, nullptr, 0, nullptr, sizeof gdi,
        reinterpret_cast<ULONG*>(&gdi), sizeof devinfo, &devinfo, hdev, deviceName.data(),
        kPrinter);
    if (!dhpdev) return false;
    platform::engine::BindDeviceHandle(hdev, dhpdev);
    calls.push_back("CompletePDEV");
    Fn<decltype(&DrvCompletePDEV)>(INDEX_DrvCompletePDEV)(dhpdev, hdev);
    calls.push_back("EnableSurface");
    hsurf = Fn<decltype(&DrvEnableSurface)>(INDEX_DrvEnableSurface)(dhpdev);
    if (!hsurf) return false;
    so = EngLockSurface(hsurf);
    return so != nullptr;
  }

  bool Banded() const { return EngineSurfaceInfo(hsurf).banding != FALSE; }

  BOOL StartDoc(const char16_t* name = u"Label") {
    calls.push_back("StartDoc");
    return Fn<decltype(&DrvStartDoc)>(INDEX_DrvStartDoc)(so, const_cast<LPWSTR>(name), 1);
  }

  // One page: StartPage, then the drawing, into the whole surface or band by band.
  BOOL Page(const std::function<void(const platform::engine::DrawTarget&)>& draw) {
    calls.push_back("StartPage");
    if (!Fn<decltype(&DrvStartPage)>(INDEX_DrvStartPage)(so)) return FALSE;
    if (!Banded()) {
      draw(platform::engine::DrawTarget{so, {0, 0}, nullptr});
      calls.push_back("SendPage");
      return Fn<decltype(&DrvSendPage)>(INDEX_DrvSendPage)(so);
    }
    POINTL origin{};
    calls.push_back("StartBanding");
    if (!Fn<decltype(&DrvStartBanding)>(INDEX_DrvStartBanding)(so, &origin)) return FALSE;
    for (int guard = 0; guard < 32; ++guard) {
      draw(platform::engine::DrawTarget{so, origin, nullptr});
      calls.push_back("NextBand");
      if (!Fn<decltype(&DrvNextBand)>(INDEX_DrvNextBand)(so, &origin)) return FALSE;
      if (origin.x == -1 && origin.y == -1) return TRUE;
      bands.push_back(origin);
    }
    return FALSE;
  }

  BOOL EndDoc() {
    calls.push_back("EndDoc");
    return Fn<decltype(&DrvEndDoc)>(INDEX_DrvEndDoc)(so, 0);
  }

  void Disable() {
    if (so) EngUnlockSurface(so);
    so = nullptr;
    if (dhpdev) {
      calls.push_back("DisableSurface");
      Fn<decltype(&DrvDisableSurface)>(INDEX_DrvDisableSurface)(dhpdev);
      calls.push_back("DisablePDEV");
      Fn<decltype(&DrvDisablePDEV)>(INDEX_DrvDisablePDEV)(dhpdev);
      dhpdev = nullptr;
    }
    if (hdev) platform::engine::DeleteDeviceHandle(hdev);
    hdev = nullptr;
    if (ded.pdrvfn) {
      calls.push_back("DisableDriver");
      Fn<decltype(&DrvDisableDriver)>(INDEX_DrvDisableDriver)();
      ded = DRVENABLEDATA{};
    }
  }

  std::vector<POINTL> bands;  // origins handed out after the first band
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

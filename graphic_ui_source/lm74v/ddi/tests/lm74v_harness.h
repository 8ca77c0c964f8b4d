// What the lm74v DDI tests share: a fake spooler that captures the driver's writes and can fail
// one, the driver DLL in a fresh machine, and a GDI stand-in that calls the hook table in GDI's
// order and draws through the driver's drawing hooks, band by band when the surface is banded.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <winddi.h>
#include <winddi_draw.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/surfaces.h"
#include "lm74_devmode.h"
#include "lm74_settings.h"
#include "lm74v_entries.h"
#include "testing/driver_test_support.h"
#include "testing/engine_control.h"
#include "testing/machine_fixture.h"

namespace lm74v_test {

using driver_testing::Bytes;
using driver_testing::kDriverFolder3;

// The spooler lm74v sees: its driver information names lm74v.dll for every file, and it has no
// printer information or driver directory to give.
struct FakeSpooler : driver_testing::FakeSpooler {
  FakeSpooler() {
    driverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\lm74v.dll";
    dataFile = driverPath;
    printerName = u"LM-7400PC";
  }
  static constexpr graphic::ddi::SpoolerApi kApi = {&WritePrinter, &GetPrinterDataW, &GetPrinterDriverW, nullptr,
                                                     nullptr};
};

inline const HANDLE kPrinter = reinterpret_cast<HANDLE>(0x7400);

// The application's DEVMODE: the driver's defaults, for a test to change.
inline lm74::Devmode CallerDevmode() {
  lm74::Devmode dm;
  lm74::SetDefaultDevmode(dm, u"LM-7400PC", 1252);
  return dm;
}

// A fill, line, path, text or picture on the page, drawn through one of the driver's hooks
// (the surface and the coordinates already moved to the band).
using Drawing = std::function<void(const struct Gdi& gdi, SURFOBJ* so, POINTL origin)>;

// What GDI does, and what it called, for one device.
struct Gdi {
  std::vector<std::string> calls;
  DRVENABLEDATA ded{};
  HDEV hdev = nullptr;
  DHPDEV dhpdev = nullptr;
  HSURF hsurf = nullptr;
  SURFOBJ* so = nullptr;
  GDIINFO gdi{};
  DEVINFO devinfo{};
  std::vector<POINTL> bands;  // origins handed out after the first band

  template <typename F>
  F Fn(ULONG index) const {
    for (ULONG i = 0; i < ded.c; ++i)
      if (ded.pdrvfn[i].iFunc == index) return reinterpret_cast<F>(ded.pdrvfn[i].pfn);
    return nullptr;
  }

  bool EnableDevice(const lm74::Devmode* dm) {
    calls.push_back("EnableDriver");
    if (!DrvEnableDriver(0x20000, sizeof ded, &ded)) return false;
    hdev = platform::engine::CreateDeviceHandle();
    Bytes bytes;
    if (dm) bytes.assign(reinterpret_cast<const uint8_t*>(dm), reinterpret_cast<const uint8_t*>(dm) + sizeof *dm);
    calls.push_back("EnablePDEV");
    dhpdev = Fn<decltype(&lm74::ddi::DrvEnablePDEV)>(INDEX_DrvEnablePDEV)(
        dm ? reinterpret_cast<DEVMODEW*>(bytes.data()) : nullptr, nullptr, 0, nullptr, sizeof gdi,
        reinterpret_cast<ULONG*>(&gdi), sizeof devinfo, &devinfo, hdev, const_cast<LPWSTR>(u"LM-7400PC"), kPrinter);
    if (!dhpdev) return false;
    platform::engine::BindDeviceHandle(hdev, dhpdev);
    calls.push_back("CompletePDEV");
    Fn<decltype(&lm74::ddi::DrvCompletePDEV)>(INDEX_DrvCompletePDEV)(dhpdev, hdev);
    return true;
  }

  bool Enable(const lm74::Devmode* dm) {
    if (!EnableDevice(dm)) return false;
    calls.push_back("EnableSurface");
    hsurf = Fn<decltype(&lm74::ddi::DrvEnableSurface)>(INDEX_DrvEnableSurface)(dhpdev);
    if (!hsurf) return false;
    so = EngLockSurface(hsurf);
    return so != nullptr;
  }

  bool Banded() const { return EngineSurfaceInfo(hsurf).banding != FALSE; }

  BOOL StartDoc(const char16_t* name = u"Label") {
    calls.push_back("StartDoc");
    return Fn<decltype(&lm74::ddi::DrvStartDoc)>(INDEX_DrvStartDoc)(so, const_cast<LPWSTR>(name), 1);
  }

  // One page: StartPage, then the drawings, into the whole surface or band by band.
  BOOL Page(const std::vector<Drawing>& drawings) {
    calls.push_back("StartPage");
    if (!Fn<decltype(&lm74::ddi::DrvStartPage)>(INDEX_DrvStartPage)(so)) return FALSE;
    if (!Banded()) {
      for (const Drawing& d : drawings) d(*this, so, POINTL{0, 0});
      calls.push_back("SendPage");
      return Fn<decltype(&lm74::ddi::DrvSendPage)>(INDEX_DrvSendPage)(so);
    }
    POINTL origin{};
    calls.push_back("StartBanding");
    if (!Fn<decltype(&lm74::ddi::DrvStartBanding)>(INDEX_DrvStartBanding)(so, &origin)) return FALSE;
    for (int guard = 0; guard < 32; ++guard) {
      for (const Drawing& d : drawings) d(*this, so, origin);
      calls.push_back("NextBand");
      if (!Fn<decltype(&lm74::ddi::DrvNextBand)>(INDEX_DrvNextBand)(so, &origin)) return FALSE;
      if (origin.x == -1 && origin.y == -1) return TRUE;
      bands.push_back(origin);
    }
    return FALSE;
  }

  BOOL EndDoc() {
    calls.push_back("EndDoc");
    return Fn<decltype(&lm74::ddi::DrvEndDoc)>(INDEX_DrvEndDoc)(so, 0);
  }

  void Disable() {
    if (so) EngUnlockSurface(so);
    so = nullptr;
    if (dhpdev) {
      calls.push_back("DisableSurface");
      Fn<decltype(&lm74::ddi::DrvDisableSurface)>(INDEX_DrvDisableSurface)(dhpdev);
      calls.push_back("DisablePDEV");
      Fn<decltype(&lm74::ddi::DrvDisablePDEV)>(INDEX_DrvDisablePDEV)(dhpdev);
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
};

// A fresh machine with lm74v.dll in the driver folder and the fake spooler in place.
class DriverTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    EngineReset();
    FakeSpooler::Current() = &spooler;
    graphic::ddi::UseSpoolerForTests(&FakeSpooler::kApi);
    auto target = Host(std::string(kDriverFolder3) + "lm74v.dll");
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(testing_support::BuiltFile("lm74v.dll"), target,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    gdi.Disable();
    graphic::ddi::UseSpoolerForTests(nullptr);
    FakeSpooler::Current() = nullptr;
    EngineReset();
    MachineTest::TearDown();
  }
  void SetPrinterDword(const char16_t* name, DWORD v) { spooler.SetPrinterDword(name, v); }

  FakeSpooler spooler;
  Gdi gdi;
};

}  // namespace lm74v_test

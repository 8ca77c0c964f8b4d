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

// What GDI does, and what it called, for one device, drawing through the driver's hooks.
struct Gdi : driver_testing::GdiStandIn {
  Gdi() : GdiStandIn(&DrvEnableDriver, kPrinter, u"LM-7400PC") {}

  bool EnableDevice(const lm74::Devmode* dm) {
    Bytes bytes;
    if (dm) bytes.assign(reinterpret_cast<const uint8_t*>(dm), reinterpret_cast<const uint8_t*>(dm) + sizeof *dm);
    return GdiStandIn::EnableDevice(dm ? &bytes : nullptr);
  }

  bool Enable(const lm74::Devmode* dm) { return EnableDevice(dm) && EnableSurface(); }

  // One page: StartPage, then the drawings, into the whole surface or band by band.
  BOOL Page(const std::vector<Drawing>& drawings) {
    return DrawPage([&](POINTL origin) {
      for (const Drawing& d : drawings) d(*this, so, origin);
    });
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

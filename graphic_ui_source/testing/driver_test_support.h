// What the graphics drivers' tests share: a fake spooler that captures a driver's writes and can
// fail one, a GDI stand-in that calls a driver's hook table in GDI's order, a fixture for printing through the real spooler to a file after installing a driver
// from its install manifest with the output read back, and the dots of a decoded page part.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <winddi.h>
#include <winspool.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ddi/spooler_calls.h"
#include "engine/surfaces.h"
#include "kernel32/text.h"
#include "lm74_raster_decoder.h"
#include "raster_decoder.h"
#include "testing/engine_control.h"
#include "testing/machine_fixture.h"
#include "tools/install_manifest.h"

namespace driver_testing {

using Bytes = std::vector<uint8_t>;

inline constexpr char kDriverFolder[] = "C:\\Windows\\System32\\spool\\drivers\\x64";
inline constexpr char kDriverFolder3[] = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

// The spooler a driver sees in place of winspool. One at a time per process. The driver's
// DRIVER_INFO_2 names printerName, driverPath and dataFile.
struct FakeSpooler {
  std::vector<Bytes> writes;
  int failWrite = -1;   // this write (0-based) fails
  int shortWrite = -1;  // this write takes one byte less
  std::map<std::u16string, Bytes> printerData;
  std::vector<std::u16string> printerDataAsked;  // every name GetPrinterDataW was asked for
  std::u16string driverPath;
  std::u16string dataFile;
  std::u16string port = u"FILE:";
  std::u16string printerName;
  bool haveDriver = true;
  unsigned driverQueries = 0;

  Bytes Stream() const {
    Bytes all;
    for (const Bytes& w : writes) all.insert(all.end(), w.begin(), w.end());
    return all;
  }

  void SetPrinterDword(const char16_t* name, DWORD v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    printerData[name] = b;
  }

  static FakeSpooler*& Current() {
    static FakeSpooler* current = nullptr;
    return current;
  }

  static BOOL WINAPI WritePrinter(HANDLE, LPVOID buf, DWORD cb, LPDWORD written) {
    FakeSpooler& s = *Current();
    const int n = static_cast<int>(s.writes.size());
    if (n == s.failWrite) {
      s.writes.emplace_back();
      *written = 0;
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
    const DWORD take = (n == s.shortWrite && cb > 0) ? cb - 1 : cb;
    s.writes.emplace_back(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + take);
    *written = take;
    return TRUE;
  }

  static DWORD WINAPI GetPrinterDataW(HANDLE, LPCWSTR name, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed) {
    FakeSpooler& s = *Current();
    s.printerDataAsked.emplace_back(name);
    auto it = s.printerData.find(name);
    if (it == s.printerData.end()) return ERROR_FILE_NOT_FOUND;
    if (type) *type = it->second.size() == 4 ? REG_DWORD : REG_BINARY;
    *needed = static_cast<DWORD>(it->second.size());
    if (it->second.size() > size) return ERROR_MORE_DATA;
    std::memcpy(data, it->second.data(), it->second.size());
    return ERROR_SUCCESS;
  }

  // Packs a structure and its strings behind it, as the spooler answers.
  static BOOL Pack(const std::vector<std::u16string>& strings, size_t head, LPBYTE buf, DWORD cb, LPDWORD needed,
                   const std::function<void(LPBYTE, std::vector<LPWSTR>&)>& fill) {
    size_t total = head;
    for (const auto& s : strings) total += (s.size() + 1) * 2;
    *needed = static_cast<DWORD>(total);
    if (!buf || cb < total) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memset(buf, 0, total);
    std::vector<LPWSTR> at;
    size_t off = head;
    for (const auto& s : strings) {
      std::memcpy(buf + off, s.c_str(), (s.size() + 1) * 2);
      at.push_back(reinterpret_cast<LPWSTR>(buf + off));
      off += (s.size() + 1) * 2;
    }
    fill(buf, at);
    return TRUE;
  }

  static BOOL WINAPI GetPrinterDriverW(HANDLE, LPWSTR, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
    FakeSpooler& s = *Current();
    ++s.driverQueries;
    if (level != 2 || !s.haveDriver) {
      SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
      return FALSE;
    }
    return Pack({s.printerName, u"Windows x64", s.driverPath, s.dataFile}, sizeof(graphic::ddi::DriverInfo2View),
                buf, cb, needed, [](LPBYTE b, std::vector<LPWSTR>& at) {
                  graphic::ddi::DriverInfo2View v{3, at[0], at[1], at[2], at[3], at[2]};
                  std::memcpy(b, &v, sizeof v);
                });
  }

  static BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR, LPWSTR, DWORD, LPBYTE buf, DWORD cb, LPDWORD needed) {
    return Pack({platform::Utf8ToUtf16(kDriverFolder)}, 0, buf, cb, needed, [](LPBYTE, std::vector<LPWSTR>&) {});
  }

  static BOOL WINAPI GetPrinterW(HANDLE, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
    FakeSpooler& s = *Current();
    if (level == 5)
      return Pack({s.printerName, s.port}, sizeof(graphic::ddi::PrinterInfo5View), buf, cb, needed,
                  [](LPBYTE b, std::vector<LPWSTR>& at) {
                    graphic::ddi::PrinterInfo5View v{at[0], at[1], 0, 15000, 45000};
                    std::memcpy(b, &v, sizeof v);
                  });
    if (level == 9) {  // no per-user DEVMODE
      *needed = sizeof(graphic::ddi::PrinterInfo9View);
      if (!buf || cb < *needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::memset(buf, 0, *needed);
      return TRUE;
    }
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }

  static constexpr graphic::ddi::SpoolerApi kApi = {&WritePrinter, &GetPrinterDataW, &GetPrinterDriverW,
                                                     &GetPrinterDriverDirectoryW, &GetPrinterW};
};

// What GDI does with a driver, and what it called, for one device: the driver enabled, a device
// made on the fake spooler's printer, its surface, documents and pages drawn whole or band by
// band, and everything disabled again in GDI's order.
struct GdiStandIn {
  explicit GdiStandIn(PFN_DrvEnableDriver enable, HANDLE printerHandle, std::u16string name)
      : enableDriver(enable), printer(printerHandle), deviceName(std::move(name)) {}

  PFN_DrvEnableDriver enableDriver;
  HANDLE printer;
  std::u16string deviceName;  // the printer's name as GDI passes it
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

  // DrvEnableDriver, then DrvEnablePDEV with a copy of the application's DEVMODE (none for
  // null) and DrvCompletePDEV.
  bool EnableDevice(const Bytes* devmode) {
    calls.push_back("EnableDriver");
    if (!enableDriver(0x20000, sizeof ded, &ded)) return false;
    hdev = platform::engine::CreateDeviceHandle();
    Bytes bytes;
    if (devmode) bytes = *devmode;
    calls.push_back("EnablePDEV");
    dhpdev = Fn<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV)(
        devmode ? reinterpret_cast<DEVMODEW*>(bytes.data()) : nullptr, nullptr, 0, nullptr, sizeof gdi,
        reinterpret_cast<ULONG*>(&gdi), sizeof devinfo, &devinfo, hdev, deviceName.data(), printer);
    if (!dhpdev) return false;
    platform::engine::BindDeviceHandle(hdev, dhpdev);
    calls.push_back("CompletePDEV");
    Fn<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV)(dhpdev, hdev);
    return true;
  }

  // DrvEnableSurface, and the surface locked for drawing.
  bool EnableSurface() {
    calls.push_back("EnableSurface");
    hsurf = Fn<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface)(dhpdev);
    if (!hsurf) return false;
    so = EngLockSurface(hsurf);
    return so != nullptr;
  }

  bool Banded() const { return EngineSurfaceInfo(hsurf).banding != FALSE; }

  BOOL StartDoc(const char16_t* name = u"Label") {
    calls.push_back("StartDoc");
    return Fn<PFN_DrvStartDoc>(INDEX_DrvStartDoc)(so, const_cast<LPWSTR>(name), 1);
  }

  // One page: StartPage, then draw(origin of the band on the page), for the whole surface or
  // band by band.
  BOOL DrawPage(const std::function<void(POINTL origin)>& draw) {
    calls.push_back("StartPage");
    if (!Fn<PFN_DrvStartPage>(INDEX_DrvStartPage)(so)) return FALSE;
    if (!Banded()) {
      draw(POINTL{0, 0});
      calls.push_back("SendPage");
      return Fn<PFN_DrvSendPage>(INDEX_DrvSendPage)(so);
    }
    POINTL origin{};
    calls.push_back("StartBanding");
    if (!Fn<PFN_DrvStartBanding>(INDEX_DrvStartBanding)(so, &origin)) return FALSE;
    for (int guard = 0; guard < 32; ++guard) {
      draw(origin);
      calls.push_back("NextBand");
      if (!Fn<PFN_DrvNextBand>(INDEX_DrvNextBand)(so, &origin)) return FALSE;
      if (origin.x == -1 && origin.y == -1) return TRUE;
      bands.push_back(origin);
    }
    return FALSE;
  }

  BOOL EndDoc() {
    calls.push_back("EndDoc");
    return Fn<PFN_DrvEndDoc>(INDEX_DrvEndDoc)(so, 0);
  }

  void Disable() {
    if (so) EngUnlockSurface(so);
    so = nullptr;
    if (dhpdev) {
      calls.push_back("DisableSurface");
      Fn<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)(dhpdev);
      calls.push_back("DisablePDEV");
      Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(dhpdev);
      dhpdev = nullptr;
    }
    if (hdev) platform::engine::DeleteDeviceHandle(hdev);
    hdev = nullptr;
    if (ded.pdrvfn) {
      calls.push_back("DisableDriver");
      Fn<PFN_DrvDisableDriver>(INDEX_DrvDisableDriver)();
      ded = DRVENABLEDATA{};
    }
  }
};

// A fresh machine for printing through the spooler: the engine reset around each test, drivers
// installed from their manifests as a setup would, and what a FILE: port wrote read back.
class PrintFixture : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    EngineReset();
  }
  void TearDown() override {
    EngineReset();
    MachineTest::TearDown();
  }
  // Installs from graphic_ui_source/install/<manifest>.
  void InstallDriver(const std::string& manifest) {
    std::string error;
    ASSERT_TRUE(machine_admin::InstallManifest(
        std::filesystem::path(WIN_SOURCE_DIR) / "graphic_ui_source" / "install" / manifest, WIN_BIN_DIR, &error))
        << error;
  }
  // Sets a DWORD of the printer's data through SetPrinterDataW.
  void SetPrinterDword(const char16_t* printerName, const char16_t* name, DWORD v) {
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printerName), &h, nullptr));
    ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(name), REG_DWORD, reinterpret_cast<LPBYTE>(&v), 4),
              static_cast<DWORD>(ERROR_SUCCESS));
    ClosePrinter(h);
  }
  Bytes ReadOutput(const std::string& windowsPath) {
    std::ifstream in(Host(windowsPath), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
};

// The black dots of a decoded page part, lines of dotsPerLine dots.
template <typename Part>
size_t CountDots(const Part& part, uint32_t dotsPerLine) {
  size_t dots = 0;
  for (uint32_t line = 0; line < part.lines; ++line)
    for (uint32_t d = 0; d < dotsPerLine; ++d) dots += part.Dot(line, d);
  return dots;
}
inline size_t DotsOf(const printer::DecodedPart& part) { return CountDots(part, part.lineBytes * 8); }
inline size_t DotsOf(const printer::Lm74Part& part) { return CountDots(part, printer::kLm74LineBytes * 8); }

}  // namespace driver_testing

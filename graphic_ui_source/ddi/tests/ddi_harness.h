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
#include "ddi/spooler_calls.h"
#include "driver_settings.h"
#include "engine/draw.h"
#include "engine/surfaces.h"
#include "kernel32/text.h"
#include "testing/machine_fixture.h"
#include "testing/engine_control.h"

namespace ddi_test {

using Bytes = std::vector<uint8_t>;

inline constexpr char kDriverFolder[] = "C:\\Windows\\System32\\spool\\drivers\\x64";
inline constexpr char kDriverFolder3[] = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

// The spooler the driver sees. One at a time per process.
struct FakeSpooler {
  std::vector<Bytes> writes;
  int failWrite = -1;   // this write (0-based) fails
  int shortWrite = -1;  // this write takes one byte less
  std::map<std::u16string, Bytes> printerData;
  std::u16string driverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\lmvr11v.dll";
  std::u16string dataFile = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\lmvr11ad.lmd";
  std::u16string port = u"FILE:";
  std::u16string printerName = u"Corvane VR-1180";
  bool haveDriver = true;

  Bytes Stream() const {
    Bytes all;
    for (const Bytes& w : writes) all.insert(all.end(), w.begin(), w.end());
    return all;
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
    DWORD take = (n == s.shortWrite && cb > 0) ? cb - 1 : cb;
    s.writes.emplace_back(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + take);
    *written = take;
    return TRUE;
  }

  static DWORD WINAPI GetPrinterDataW(HANDLE, LPCWSTR name, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed) {
    FakeSpooler& s = *Current();
    auto it = s.printerData.find(name);
    if (it == s.printerData.end()) return ERROR_FILE_NOT_FOUND;
    if (type) *type = it->second.size() == 4 ? 4 : 3;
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
  void SetPrinterDword(const char16_t* name, DWORD v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    spooler.printerData[name] = b;
  }

  FakeSpooler spooler;
  Gdi gdi;
};

}  // namespace ddi_test

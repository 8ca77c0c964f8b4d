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

#include "ddi/spooler_calls.h"
#include "engine/surfaces.h"
#include "lm74_devmode.h"
#include "lm74_settings.h"
#include "lm74v_entries.h"
#include "testing/engine_control.h"
#include "testing/machine_fixture.h"

namespace lm74v_test {

using Bytes = std::vector<uint8_t>;

// The DLL is copied here, and FakeSpooler's default driverPath names the same place, so the path
// the driver is told matches a real file.
inline constexpr char kDriverFolder3[] = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

// The API functions are static because the driver calls them through plain function pointers; they
// find the test's state through Current().
struct FakeSpooler {
  // One entry per call, an empty one for a failed call, so the size is also the number of the next
  // write.
  std::vector<Bytes> writes;
  // Writes count from 0, so -1 matches none.
  int failWrite = -1;   // this write (0-based) fails
  int shortWrite = -1;  // this write takes one byte less
  std::map<std::u16string, Bytes> printerData;
  std::vector<std::u16string> printerDataAsked;  // every name GetPrinterDataW was asked for
  std::u16string driverPath = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\lm74v.dll";
  bool haveDriver = true;
  unsigned driverQueries = 0;

  Bytes Stream() const {
    Bytes all;
    for (const Bytes& w : writes) all.insert(all.end(), w.begin(), w.end());
    return all;
  }

  // Returns a reference to the pointer, so the fixture can set and clear it. The API functions
  // dereference it unchecked: it must be set before the driver makes a spooler call.
  static FakeSpooler*& Current() {
    static FakeSpooler* current = nullptr;
    return current;
  }

  static BOOL WINAPI WritePrinter(HANDLE, LPVOID buf, DWORD cb, LPDWORD written) {
    FakeSpooler& s = *Current();
    const int n = static_cast<int>(s.writes.size());
    if (n == s.failWrite) {
      // The empty entry keeps the numbering moving, so only this one write fails and a later one
      // would succeed.
      s.writes.emplace_back();
      *written = 0;
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
    // A short write still returns TRUE and shows only in the count: 10 bytes asked, 9 stored and
    // reported. An empty write is left alone, as 0 - 1 would wrap to a huge length.
    const DWORD take = (n == s.shortWrite && cb > 0) ? cb - 1 : cb;
    s.writes.emplace_back(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + take);
    *written = take;
    return TRUE;
  }

  // Unlike the other two calls, this one returns its error code directly and leaves the last error
  // alone.
  static DWORD WINAPI GetPrinterDataW(HANDLE, LPCWSTR name, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed) {
    FakeSpooler& s = *Current();
    s.printerDataAsked.emplace_back(name);
    auto it = s.printerData.find(name);
    if (it == s.printerData.end()) return ERROR_FILE_NOT_FOUND;
    // No type is stored with the data: a 4-byte value is reported as a DWORD, any other size as
    // binary.
    if (type) *type = it->second.size() == 4 ? REG_DWORD : REG_BINARY;
    *needed = static_cast<DWORD>(it->second.size());
    // The needed size is already set by now, so the caller can retry with a larger buffer.
    if (it->second.size() > size) return ERROR_MORE_DATA;
    std::memcpy(data, it->second.data(), it->second.size());
    return ERROR_SUCCESS;
  }

  static BOOL WINAPI GetPrinterDriverW(HANDLE, LPWSTR, DWORD level, LPBYTE buf, DWORD cb, LPDWORD needed) {
    FakeSpooler& s = *Current();
    // Counts each call, so asking for the size and then for the data makes two.
    ++s.driverQueries;
    if (level != 2 || !s.haveDriver) {
      SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
      return FALSE;
    }
    const std::u16string strings[] = {u"LM-7400PC", u"Windows x64", s.driverPath};
    // The strings follow the structure in the same buffer, each with its terminator at 2 bytes a
    // character: "LM-7400PC" takes 20 bytes.
    size_t total = sizeof(graphic::ddi::DriverInfo2View);
    for (const auto& str : strings) total += (str.size() + 1) * 2;
    *needed = static_cast<DWORD>(total);
    if (!buf || cb < total) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memset(buf, 0, total);
    LPWSTR at[3];
    size_t off = sizeof(graphic::ddi::DriverInfo2View);
    // The pointers must lead into the caller's buffer, because the local strings are gone once the
    // call returns.
    for (int i = 0; i < 3; ++i) {
      std::memcpy(buf + off, strings[i].c_str(), (strings[i].size() + 1) * 2);
      at[i] = reinterpret_cast<LPWSTR>(buf + off);
      off += (strings[i].size() + 1) * 2;
    }
    // The driver's own path also fills the two file fields after it.
    const graphic::ddi::DriverInfo2View v{3, at[0], at[1], at[2], at[2], at[2]};
    std::memcpy(buf, &v, sizeof v);
    return TRUE;
  }

  static constexpr graphic::ddi::SpoolerApi kApi = {&WritePrinter, &GetPrinterDataW, &GetPrinterDriverW, nullptr,
                                                     nullptr};
};

// A marker value only; the fake spooler ignores the handle.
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
  // Gathered over all pages; after a single banded page, the band count is this size plus one.
  std::vector<POINTL> bands;  // origins handed out after the first band

  // Searches the table the driver returned, so calls go through what it really registered. The
  // result is null for an absent index and the callers here don't check, so each index they use
  // must be in the table.
  template <typename F>
  F Fn(ULONG index) const {
    for (ULONG i = 0; i < ded.c; ++i)
      if (ded.pdrvfn[i].iFunc == index) return reinterpret_cast<F>(ded.pdrvfn[i].pfn);
    return nullptr;
  }

  // The order matters: Fn needs the table DrvEnableDriver fills, DrvEnablePDEV needs the engine's
  // handle, and the handle can be bound only once the driver has returned its dhpdev. After a
  // failure, whatever was made stays for Disable to release.
  bool EnableDevice(const lm74::Devmode* dm) {
    calls.push_back("EnableDriver");
    if (!DrvEnableDriver(0x20000, sizeof ded, &ded)) return false;
    hdev = platform::engine::CreateDeviceHandle();
    // The driver gets a copy that lives only until this function returns, so the caller's const
    // DEVMODE can't be changed through it.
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
    // StartBanding sets this to the first band's origin, and each NextBand moves it on.
    POINTL origin{};
    calls.push_back("StartBanding");
    if (!Fn<decltype(&lm74::ddi::DrvStartBanding)>(INDEX_DrvStartBanding)(so, &origin)) return FALSE;
    // Every drawing is replayed for each band with that band's origin. The limit of 32 makes a
    // driver that never signals the end fail the page instead of hanging the test.
    for (int guard = 0; guard < 32; ++guard) {
      for (const Drawing& d : drawings) d(*this, so, origin);
      calls.push_back("NextBand");
      if (!Fn<decltype(&lm74::ddi::DrvNextBand)>(INDEX_DrvNextBand)(so, &origin)) return FALSE;
      // An origin of -1, -1 means the page is finished; it isn't a band and isn't recorded.
      if (origin.x == -1 && origin.y == -1) return TRUE;
      bands.push_back(origin);
    }
    return FALSE;
  }

  BOOL EndDoc() {
    calls.push_back("EndDoc");
    return Fn<decltype(&lm74::ddi::DrvEndDoc)>(INDEX_DrvEndDoc)(so, 0);
  }

  // Undoes Enable in reverse, and copes with one that stopped halfway. Each step clears what it
  // released, so a second call does nothing, as when a test disables the device before TearDown
  // does.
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
      // Has to come before ded is cleared, since Fn looks the function up there.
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
    // Set before the API table is installed, so no call can arrive without a target.
    FakeSpooler::Current() = &spooler;
    graphic::ddi::UseSpoolerForTests(&FakeSpooler::kApi);
    auto target = Host(std::string(kDriverFolder3) + "lm74v.dll");
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(testing_support::BuiltFile("lm74v.dll"), target,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    // The device goes first, while the fake spooler and the engine's state are still there for the
    // driver to use.
    gdi.Disable();
    graphic::ddi::UseSpoolerForTests(nullptr);
    FakeSpooler::Current() = nullptr;
    EngineReset();
    MachineTest::TearDown();
  }
  // Stored as exactly 4 bytes, which makes GetPrinterDataW report it as REG_DWORD.
  void SetPrinterDword(const char16_t* name, DWORD v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    spooler.printerData[name] = b;
  }

  FakeSpooler spooler;
  Gdi gdi;
};

}  // namespace lm74v_test

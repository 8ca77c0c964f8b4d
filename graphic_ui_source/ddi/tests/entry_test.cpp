/*
 * Checks the driver's way in: the version query, the refusals and hook table of DrvEnableDriver,
 * the exports of the built DLL, and the sequence of calls for a document. The first two tests call
 * the entries directly and need no machine. The others use the fixture, which has installed the
 * driver's files and set up the spooler before they load the DLL or enable a device.
 */
#include <gtest/gtest.h>

#include "ddi_harness.h"

namespace {

using ddi_test::DriverTest;

TEST(DriverEntryTest, QueryDriverInfo) {
  struct Case {
    const char* name;
    DWORD mode;
    DWORD size;
    BOOL result;
    DWORD error;
    DWORD needed;
  };
  // The needed size is reported for a short buffer as well as for a good one, but an unknown mode
  // leaves it at 0. A buffer larger than 4 bytes is accepted.
  const Case kCases[] = {
      {"user mode, 2 bytes", DRVQUERY_USERMODE, 2, FALSE, ERROR_INSUFFICIENT_BUFFER, 4},
      {"user mode, 4 bytes", DRVQUERY_USERMODE, 4, TRUE, 0, 4},
      {"user mode, 8 bytes", DRVQUERY_USERMODE, 8, TRUE, 0, 4},
      {"mode 2", 2, 4, FALSE, ERROR_INVALID_PARAMETER, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DWORD buffer[2] = {0xEEEEEEEE, 0xEEEEEEEE};
    DWORD needed = 0;
    SetLastError(0);
    EXPECT_EQ(DrvQueryDriverInfo(c.mode, buffer, c.size, &needed), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(needed, c.needed);
    // The answer is 1 on success; a refused call must leave the caller's fill pattern untouched.
    EXPECT_EQ(buffer[0], c.result ? 1u : 0xEEEEEEEEu);
  }
}

TEST(DriverEntryTest, EnableDriverRefusalsAndHookTable) {
  struct Case {
    const char* name;
    ULONG engine;
    ULONG size;
    DWORD error;
  };
  // The last row is wrong in both ways and fixes the order of the checks: the engine version is
  // judged before the size of the structure.
  const Case kCases[] = {
      {"old engine", 0x10000, sizeof(DRVENABLEDATA), ERROR_BAD_DRIVER_LEVEL},
      {"12-byte enable data", 0x20000, 12, ERROR_INVALID_PARAMETER},
      {"old engine and short data", 0x10000, 12, ERROR_BAD_DRIVER_LEVEL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DRVENABLEDATA ded{};
    SetLastError(0);
    EXPECT_FALSE(DrvEnableDriver(c.engine, c.size, &ded));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(ded.c, 0u);
  }
  DRVENABLEDATA ded{};
  // An engine newer than the driver is accepted, and the driver still reports its own version,
  // 0x20000.
  ASSERT_TRUE(DrvEnableDriver(0x30000, sizeof ded, &ded));
  EXPECT_EQ(ded.iDriverVersion, 0x20000u);
  ASSERT_EQ(ded.c, 16u);
  // GDI finds a hook by its iFunc, not by its position. The casts below do rely on position: slot
  // 7 holds index 24, DrvEscape, and slot 9 holds index 26, DrvQueryFont.
  const ULONG kIndices[16] = {0, 1, 2, 3, 4, 7, 8, 24, 25, 26, 32, 33, 34, 35, 57, 58};
  for (ULONG i = 0; i < 16; ++i) {
    EXPECT_EQ(ded.pdrvfn[i].iFunc, kIndices[i]) << i;
    EXPECT_NE(ded.pdrvfn[i].pfn, nullptr) << i;
  }
  // DrvQueryFont has an entry of its own, which reports no fonts.
  auto queryFont = reinterpret_cast<decltype(&DrvQueryFont)>(ded.pdrvfn[9].pfn);
  auto escape = reinterpret_cast<decltype(&DrvEscape)>(ded.pdrvfn[7].pfn);
  EXPECT_NE(reinterpret_cast<void*>(queryFont), reinterpret_cast<void*>(escape));
  EXPECT_EQ(queryFont(nullptr, 0, 0, nullptr), nullptr);
  DrvDisableDriver();
}

// The deliverable exports exactly its DLL entry and the driver's three entries.
TEST_F(DriverTest, TheDllExportsOnlyTheEntries) {
  // SetUp has already copied the built DLL to this path through UseBuild.
  HMODULE dll = LoadLibraryW(u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\lmvr11v.dll");
  ASSERT_NE(dll, nullptr) << GetLastError();
  for (const char* name : {"DllMain", "DrvQueryDriverInfo", "DrvEnableDriver", "DrvDisableDriver"})
    EXPECT_NE(GetProcAddress(dll, name), nullptr) << name;
  auto entry = reinterpret_cast<decltype(&DllMain)>(GetProcAddress(dll, "DllMain"));
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry(reinterpret_cast<HINSTANCE>(dll), DLL_THREAD_ATTACH, nullptr));
  // These functions are reached through the hook table alone, so looking them up by name must
  // fail.
  for (const char* name : {"DrvEnablePDEV", "DrvSendPage", "DrvEscape", "DrvQueryFont"})
    EXPECT_EQ(GetProcAddress(dll, name), nullptr) << name;
  auto enable = reinterpret_cast<decltype(&DrvEnableDriver)>(GetProcAddress(dll, "DrvEnableDriver"));
  DRVENABLEDATA ded{};
  ASSERT_TRUE(enable(0x20000, sizeof ded, &ded));
  EXPECT_EQ(ded.c, 16u);
  reinterpret_cast<decltype(&DrvDisableDriver)>(GetProcAddress(dll, "DrvDisableDriver"))();
  FreeLibrary(dll);
}

// GDI's order of calls for a two-page document; the driver's own state follows it.
TEST_F(DriverTest, CallOrderOfADocument) {
  // No DEVMODE is passed, so the driver has to make the device from its own defaults.
  ASSERT_TRUE(gdi.Enable(nullptr));
  ASSERT_TRUE(gdi.StartDoc());
  for (int page = 0; page < 2; ++page) ASSERT_TRUE(gdi.Page([](const platform::engine::DrawTarget&) {}));
  ASSERT_TRUE(gdi.EndDoc());
  gdi.Disable();
  // Teardown runs in reverse: the surface goes before the device that owns it, and the driver is
  // disabled last.
  const std::vector<std::string> kOrder = {"EnableDriver", "EnablePDEV",  "CompletePDEV", "EnableSurface",
                                           "StartDoc",     "StartPage",   "SendPage",     "StartPage",
                                           "SendPage",     "EndDoc",      "DisableSurface", "DisablePDEV",
                                           "DisableDriver"};
  EXPECT_EQ(gdi.calls, kOrder);
  // Everything the device made is gone.
  EXPECT_EQ(EngineLiveSurfaces(), 0u);
  EXPECT_EQ(EngineLivePalettes(), 0u);
  EXPECT_EQ(spooler.writes.size(), 2u);  // one page record a page
}

}  // namespace

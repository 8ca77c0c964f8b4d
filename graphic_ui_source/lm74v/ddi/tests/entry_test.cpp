// lm74v's entry: driver information, the hook table and its refusals, the device signatures,
// escapes, device creation failures and devices made on several threads at once.
#include <atomic>
#include <thread>

#include "lm74v_harness.h"
#include "lm74v_pdev.h"

namespace {

using lm74v_test::DriverTest;
using lm74v_test::FakeSpooler;

// Calls the driver's entries as GDI would and checks what they return, what they refuse and which
// error they leave. Tests that need a device use the DriverTest fixture, whose fake spooler
// supplies the driver path and printer data and records writes; an empty write list shows that
// nothing reached the printer. The engine's counts of live palettes and surfaces show whether
// creation and disposal balance. The last test puts its own printer data reader in front of the
// fake to see whether reads overlap.
TEST(Lm74vEntry, EnableDriverReportsTheHookTableAndRefusesOldEnginesAndShortStructures) {
  struct Case {
    const char* name;
    ULONG engine;
    ULONG size;
    bool ok;
  };
  // On x64 DRVENABLEDATA is 16 bytes, two ULONGs and a pointer, so 16 and 24 pass while 15, 12 and
  // 0 are refused. The engine version needs to be at least 0x20000 in these rows.
  const Case kCases[] = {
      {"NT4 engine, whole structure", 0x20000, sizeof(DRVENABLEDATA), true},
      {"later engine, larger buffer", 0x30100, sizeof(DRVENABLEDATA) + 8, true},
      {"old engine", 0x10000, sizeof(DRVENABLEDATA), false},
      {"one byte short", 0x20000, sizeof(DRVENABLEDATA) - 1, false},
      {"the x86 structure size", 0x20000, 12, false},
      {"no size", 0x20000, 0, false},
  };
  // These are winddi.h's INDEX_Drv numbers in table order. Entries are compared position by
  // position, so a new hook must be added here in its place and the count of 25 below raised.
  const ULONG kOrder[] = {0, 1, 2, 3, 4, 7, 8, 12, 14, 15, 16, 18, 19, 20, 23, 24, 25, 26, 31, 32, 33, 34, 35, 57, 58};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Guard bytes behind the structure show that nothing is written past the caller's size.
    uint8_t buffer[sizeof(DRVENABLEDATA) + 16];
    std::memset(buffer, 0xCC, sizeof buffer);
    SetLastError(0);
    const BOOL ok = DrvEnableDriver(c.engine, c.size, reinterpret_cast<DRVENABLEDATA*>(buffer));
    // Checked for accepted and refused calls alike. In the row with 8 extra bytes, even the room
    // the caller offered beyond the structure stays untouched.
    for (size_t i = sizeof(DRVENABLEDATA); i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xCC);
    if (!c.ok) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_DRIVER_LEVEL));
      // A refused call must not leave a half-filled structure either.
      for (size_t i = 0; i < sizeof(DRVENABLEDATA); ++i) ASSERT_EQ(buffer[i], 0xCC);
      continue;
    }
    ASSERT_TRUE(ok);
    DRVENABLEDATA ded;
    std::memcpy(&ded, buffer, sizeof ded);
    EXPECT_EQ(ded.iDriverVersion, 0x20000u);
    // An assertion, not an expectation: the loop below indexes both the driver's table and kOrder
    // by this count.
    ASSERT_EQ(ded.c, 25u);
    for (ULONG i = 0; i < ded.c; ++i) {
      EXPECT_EQ(ded.pdrvfn[i].iFunc, kOrder[i]) << "entry " << i;
      EXPECT_NE(ded.pdrvfn[i].pfn, nullptr);
    }
    DrvDisableDriver();
  }
  SetLastError(0);
  // A null structure with a good version and size has its own error, distinct from the bad-level
  // one above.
  EXPECT_FALSE(DrvEnableDriver(0x20000, sizeof(DRVENABLEDATA), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Lm74vEntry, QueryDriverInfoAnswersUserModeOnly) {
  DWORD value = 0, needed = 0;
  SetLastError(0);
  EXPECT_FALSE(DrvQueryDriverInfo(DRVQUERY_USERMODE, &value, 2, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The needed size is reported even though the call failed, so a caller can retry with 4 bytes.
  EXPECT_EQ(needed, 4u);
  ASSERT_TRUE(DrvQueryDriverInfo(DRVQUERY_USERMODE, &value, sizeof value, &needed));
  EXPECT_EQ(value, 1u);
  // Another mode: not answered, and no error reported for it.
  SetLastError(12345);
  EXPECT_FALSE(DrvQueryDriverInfo(2, &value, sizeof value, &needed));
  // The marker value set before the call must still be there.
  EXPECT_EQ(GetLastError(), 12345u);
}

TEST_F(DriverTest, EveryEntryRefusesADeviceWithABrokenSignature) {
  for (bool tail : {false, true}) {
    SCOPED_TRACE(tail ? "last signature" : "first signature");
    lm74v_test::Gdi g;
    ASSERT_TRUE(g.Enable(nullptr));
    auto* pdev = reinterpret_cast<lm74::ddi::PDEV*>(g.dhpdev);
    // Each signature is broken alone while the other stays intact, so a check of just one of them
    // would fail a round.
    char* signature = tail ? pdev->signatureTail : pdev->signatureHead;
    signature[1] = 'X';
    // The entry has already run when this is called, as its result is the argument. Clearing the
    // error afterwards keeps one refusal's code from passing for the next one's.
    auto refused = [](const char* what, bool failed) {
      SCOPED_TRACE(what);
      EXPECT_TRUE(failed);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      SetLastError(0);
    };
    using namespace lm74::ddi;
    POINTL origin{};
    BRUSHOBJ brush{};
    refused("EnableSurface", DrvEnableSurface(g.dhpdev) == nullptr);
    refused("StartDoc", !DrvStartDoc(g.so, const_cast<LPWSTR>(u"x"), 1));
    refused("StartPage", !DrvStartPage(g.so));
    refused("SendPage", !DrvSendPage(g.so));
    refused("StartBanding", !DrvStartBanding(g.so, &origin));
    refused("NextBand", !DrvNextBand(g.so, &origin));
    refused("EndDoc", !DrvEndDoc(g.so, 0));
    refused("ResetPDEV", !DrvResetPDEV(g.dhpdev, g.dhpdev));
    // The brush and pattern are given because a null one would be refused with the same error,
    // hiding whether the signature was checked.
    refused("RealizeBrush", !DrvRealizeBrush(&brush, g.so, g.so, nullptr, nullptr, 0));
    refused("DrawEscape", DrvDrawEscape(g.so, ENCAPSULATED_POSTSCRIPT, nullptr, nullptr, 0, nullptr) == 0);
    DrvDisableSurface(g.dhpdev);  // refused too: nothing is freed through a broken device
    DrvDisablePDEV(g.dhpdev);
    // Neither disable call returns a value, so the error code is the only sign of refusal.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The signature is made whole again so that Disable can really free the device.
    signature[1] = 'D';
    g.Disable();
  }
  EXPECT_TRUE(spooler.writes.empty());
}

TEST_F(DriverTest, EscapesProduceNothing) {
  ASSERT_TRUE(gdi.Enable(nullptr));
  using lm74::ddi::DrvDrawEscape;
  using lm74::ddi::DrvEscape;
  using lm74::ddi::DrvQueryFont;
  uint16_t asked = ENCAPSULATED_POSTSCRIPT;
  EXPECT_EQ(DrvDrawEscape(gdi.so, QUERYESCSUPPORT, nullptr, nullptr, 2, &asked), 1u);
  asked = 4115;
  EXPECT_EQ(DrvDrawEscape(gdi.so, QUERYESCSUPPORT, nullptr, nullptr, 2, &asked), 0u);
  // The list includes 8, which is QUERYESCSUPPORT, and 4116, which is ENCAPSULATED_POSTSCRIPT:
  // DrvEscape answers 0 even for the escapes that DrvDrawEscape supports.
  for (ULONG esc : {0u, 8u, 4116u, 0xFFFFFFFFu}) EXPECT_EQ(DrvEscape(gdi.so, esc, 2, &asked, 0, nullptr), 0u);
  ULONG_PTR id = 0;
  EXPECT_EQ(DrvQueryFont(gdi.dhpdev, 0, 1, &id), nullptr);
  EXPECT_EQ(DrvQueryFont(nullptr, 5, 0, nullptr), nullptr);

  // Builds the escape's input: a 32-byte header, zero but for the total length in its first 4
  // bytes, then the PostScript text. The length is taken after the text is appended; the 41
  // characters of the first sample give 73.
  auto eps = [](const std::string& text) {
    lm74v_test::Bytes in(32, 0);
    in.insert(in.end(), text.begin(), text.end());
    const uint32_t total = static_cast<uint32_t>(in.size());
    std::memcpy(in.data(), &total, 4);
    return in;
  };
  auto box = eps("%!PS\n%%BoundingBox: 0 0 612 792\nshowpage\n");
  EXPECT_EQ(DrvDrawEscape(gdi.so, ENCAPSULATED_POSTSCRIPT, nullptr, nullptr, static_cast<ULONG>(box.size()), box.data()),
            1u);
  // With (atend) the header puts the box off to the end of the file, and no box follows there, so
  // no numbers can be read.
  auto bad = eps("%!PS\n%%BoundingBox: (atend)\nshowpage\n");
  SetLastError(0);
  EXPECT_EQ(DrvDrawEscape(gdi.so, ENCAPSULATED_POSTSCRIPT, nullptr, nullptr, static_cast<ULONG>(bad.size()), bad.data()),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(spooler.writes.empty());
}

TEST_F(DriverTest, AFailedCreationLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(FakeSpooler&)> arrange;
  };
  const Case kCases[] = {
      {"no driver from the spooler", [](FakeSpooler& s) { s.haveDriver = false; }},
      {"the driver path names no DLL", [](FakeSpooler& s) { s.driverPath = u"C:\\Windows\\missing.dll"; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSpooler fresh;
    // Each row starts from a fresh spooler, so only its own arrangement can make creation fail.
    spooler = fresh;
    c.arrange(spooler);
    lm74v_test::Gdi g;
    EXPECT_FALSE(g.Enable(nullptr));
    EXPECT_EQ(g.dhpdev, nullptr);
    // No palette or surface may outlive a creation that stopped partway.
    EXPECT_EQ(EngineLivePalettes(), 0u);
    EXPECT_EQ(EngineLiveSurfaces(), 0u);
    g.Disable();
  }
  // With the driver there, the same machine makes a device.
  spooler = FakeSpooler{};
  ASSERT_TRUE(gdi.Enable(nullptr));
  // A live device holds one palette, which shows that the zero counts above come from a counter
  // that does move.
  EXPECT_EQ(EngineLivePalettes(), 1u);
  gdi.Disable();
  EXPECT_EQ(EngineLivePalettes(), 0u);
  EXPECT_EQ(EngineLiveSurfaces(), 0u);
}

// Printer data whose reads record how many run at once.
std::atomic<int> inside{0};
std::atomic<int> mostInside{0};
DWORD WINAPI CountingGetPrinterData(HANDLE h, LPCWSTR name, LPDWORD type, LPBYTE data, DWORD size, LPDWORD needed) {
  const int now = ++inside;
  int seen = mostInside.load();
  // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
  // another thread has stored a value at least as high: with now 2, finding 3 there stops it.
  while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
  }
  // Widen the window in which another device's read could overlap this one.
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
  const DWORD r = FakeSpooler::GetPrinterDataW(h, name, type, data, size, needed);
  --inside;
  return r;
}

TEST_F(DriverTest, DevicesMadeOnSeveralThreadsReadPrinterDataOneAtATime) {
  SetPrinterDword(u"FreeMem", 512);
  // A copy of the fake's table with one function swapped. Its address is handed over, so it must
  // outlive the threads, which are joined before it goes out of scope.
  graphic::ddi::SpoolerApi api = FakeSpooler::kApi;
  api.GetPrinterDataW = &CountingGetPrinterData;
  graphic::ddi::UseSpoolerForTests(&api);
  DRVENABLEDATA ded{};
  ASSERT_TRUE(DrvEnableDriver(0x20000, sizeof ded, &ded));
  constexpr int kThreads = 6;
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        GDIINFO gdiinfo{};
        DEVINFO devinfo{};
        DHPDEV d = lm74::ddi::DrvEnablePDEV(nullptr, nullptr, 0, nullptr, sizeof gdiinfo,
                                            reinterpret_cast<ULONG*>(&gdiinfo), sizeof devinfo, &devinfo, nullptr,
                                            const_cast<LPWSTR>(u"LM-7400PC"), lm74v_test::kPrinter);
        // A failed creation is not reported here; it leaves made short of 24.
        if (!d) continue;
        // 384 is the page height of the default media, so a device counts only if its GDIINFO was
        // filled correctly despite the other threads.
        if (gdiinfo.ulVertRes == 384) ++made;
        lm74::ddi::DrvDisablePDEV(d);
      }
    });
  for (auto& t : threads) t.join();
  DrvDisableDriver();
  EXPECT_EQ(made.load(), kThreads * 4);
  // Exactly 1 says two things: the counting reader was really used, and no two reads ran at once.
  EXPECT_EQ(mostInside.load(), 1);
  EXPECT_EQ(EngineLivePalettes(), 0u);
}

}  // namespace

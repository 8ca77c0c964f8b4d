/*
 * Exercises the engine calls that create, lock, associate and delete surfaces, along with the
 * palette, abort and code page calls. Each test runs between two resets, drives the Eng* functions
 * as a driver would, and then reads the recorded state back through the Engine* control functions.
 * Surfaces go through a fixed order: create, lock to read the SURFOBJ, unlock, delete. Live counts
 * and repeated deletes then show whether a handle is really gone.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <winddi.h>

#include "engine/surfaces.h"
#include "testing/engine_control.h"

namespace {

// Resetting on both sides keeps a size limit, abort flag or code page set by one test from
// reaching the next, even when an ASSERT leaves the test early.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { EngineReset(); }
  void TearDown() override { EngineReset(); }
};

TEST_F(EngineTest, CreateBitmapDescribesTheSurface) {
  // At 8 bits per pixel a row needs 1295 bytes, rounded up to the DWORD multiple 1296, so 40 rows
  // take 51840 bytes.
  HBITMAP bmp = EngCreateBitmap(SIZEL{1295, 40}, 1296, BMF_8BPP, BMF_TOPDOWN, nullptr);
  ASSERT_NE(bmp, nullptr);
  SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(bmp));
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->hsurf, reinterpret_cast<HSURF>(bmp));
  EXPECT_EQ(so->sizlBitmap.cx, 1295);
  EXPECT_EQ(so->sizlBitmap.cy, 40);
  EXPECT_EQ(so->lDelta, 1296);
  EXPECT_EQ(so->cjBits, 1296u * 40);
  EXPECT_EQ(so->pvScan0, so->pvBits);
  EXPECT_EQ(so->iBitmapFormat, static_cast<ULONG>(BMF_8BPP));
  EXPECT_EQ(EngineSurfaceInfo(so->hsurf).locks, 1);
  // Engine-allocated bits start zeroed.
  const auto* bits = static_cast<const uint8_t*>(so->pvBits);
  EXPECT_EQ(bits[0], 0);
  EXPECT_EQ(bits[so->cjBits - 1], 0);
  EngUnlockSurface(so);
  EXPECT_EQ(EngineSurfaceInfo(reinterpret_cast<HSURF>(bmp)).locks, 0);
  EXPECT_TRUE(EngDeleteSurface(reinterpret_cast<HSURF>(bmp)));
  EXPECT_EQ(EngineLiveSurfaces(), 0u);
  // The handle is stale now: a second delete must fail with an error code, and a lock must give
  // null.
  EXPECT_FALSE(EngDeleteSurface(reinterpret_cast<HSURF>(bmp)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(EngLockSurface(reinterpret_cast<HSURF>(bmp)), nullptr);
}

TEST_F(EngineTest, BottomUpBitmapStartsAtItsLastRow) {
  HBITMAP bmp = EngCreateBitmap(SIZEL{10, 3}, 12, BMF_8BPP, 0, nullptr);
  ASSERT_NE(bmp, nullptr);
  SURFOBJ* so = EngLockSurface(reinterpret_cast<HSURF>(bmp));
  EXPECT_EQ(so->lDelta, -12);
  // Row 0 is the last one in memory: two rows of 12 bytes precede it, hence 24, and the negative
  // lDelta walks back towards pvBits.
  EXPECT_EQ(static_cast<uint8_t*>(so->pvScan0), static_cast<uint8_t*>(so->pvBits) + 24);
  EngUnlockSurface(so);
  EngDeleteSurface(reinterpret_cast<HSURF>(bmp));
}

TEST_F(EngineTest, CreateBitmapRefusals) {
  struct Case {
    const char* name;
    SIZEL size;
    LONG stride;
    ULONG format;
    DWORD error;
  };
  // The last size is 0x10000 * 0x10001 = 0x100010000 bytes, which would wrap to a small 0x10000 in
  // 32-bit arithmetic.
  const Case kCases[] = {
      {"zero width", {0, 10}, 16, BMF_8BPP, ERROR_INVALID_PARAMETER},
      {"negative height", {10, -1}, 16, BMF_8BPP, ERROR_INVALID_PARAMETER},
      {"stride shorter than a row", {10, 10}, 8, BMF_8BPP, ERROR_INVALID_PARAMETER},
      {"unknown format", {10, 10}, 16, 99, ERROR_INVALID_PARAMETER},
      {"beyond 4 GB", {0x10000, 0x10001}, 0x10000, BMF_8BPP, ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Clears the code left by the previous case, so that an equal error cannot pass by accident.
    SetLastError(0);
    EXPECT_EQ(EngCreateBitmap(c.size, c.stride, c.format, BMF_TOPDOWN, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(EngineLiveSurfaces(), 0u);
}

TEST_F(EngineTest, SizeLimitForcesSmallerBitmaps) {
  EngineSetBitmapLimit(1000);
  // 100 * 11 = 1100 bytes exceeds the limit of 1000; the next bitmap, at exactly 1000, must still
  // fit.
  EXPECT_EQ(EngCreateBitmap(SIZEL{100, 11}, 100, BMF_8BPP, BMF_TOPDOWN, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  HBITMAP fits = EngCreateBitmap(SIZEL{100, 10}, 100, BMF_8BPP, BMF_TOPDOWN, nullptr);
  ASSERT_NE(fits, nullptr);
  EngDeleteSurface(reinterpret_cast<HSURF>(fits));
  // A limit of 0 lifts the restriction, so the size refused above now succeeds.
  EngineSetBitmapLimit(0);
  HBITMAP big = EngCreateBitmap(SIZEL{100, 11}, 100, BMF_8BPP, BMF_TOPDOWN, nullptr);
  ASSERT_NE(big, nullptr);
  EngDeleteSurface(reinterpret_cast<HSURF>(big));
}

TEST_F(EngineTest, AssociateAndBandingAreRecorded) {
  HBITMAP bmp = EngCreateBitmap(SIZEL{8, 8}, 8, BMF_8BPP, BMF_TOPDOWN, nullptr);
  HSURF hs = reinterpret_cast<HSURF>(bmp);
  // An arbitrary value that CreateDeviceHandle did not return; the test just compares it.
  HDEV dev = reinterpret_cast<HDEV>(0x77);
  EngineSurfaceState st = EngineSurfaceInfo(hs);
  EXPECT_TRUE(st.exists);
  EXPECT_FALSE(st.banding);
  EXPECT_TRUE(EngAssociateSurface(hs, dev, HOOK_BITBLT | HOOK_STRETCHBLT));
  EXPECT_TRUE(EngMarkBandingSurface(hs));
  st = EngineSurfaceInfo(hs);
  EXPECT_EQ(st.hdev, dev);
  EXPECT_EQ(st.hooks, static_cast<FLONG>(HOOK_BITBLT | HOOK_STRETCHBLT));
  EXPECT_TRUE(st.banding);
  platform::engine::SurfaceFacts facts;
  ASSERT_TRUE(platform::engine::QuerySurface(hs, &facts));
  EXPECT_EQ(facts.so.hdev, dev);
  EXPECT_TRUE(facts.banding);
  // After deletion the same handle must be refused by all three calls that worked before.
  EngDeleteSurface(hs);
  EXPECT_FALSE(EngAssociateSurface(hs, dev, 0));
  EXPECT_FALSE(EngMarkBandingSurface(hs));
  EXPECT_FALSE(platform::engine::QuerySurface(hs, &facts));
}

// A surface associated with a device handle gets the driver's device the handle was bound to.
TEST_F(EngineTest, DeviceHandlesGiveSurfacesTheirDevice) {
  HDEV dev = platform::engine::CreateDeviceHandle();
  DHPDEV driverDevice = reinterpret_cast<DHPDEV>(0x1234);
  platform::engine::BindDeviceHandle(dev, driverDevice);
  HSURF hs = reinterpret_cast<HSURF>(EngCreateBitmap(SIZEL{4, 4}, 4, BMF_8BPP, BMF_TOPDOWN, nullptr));
  ASSERT_TRUE(EngAssociateSurface(hs, dev, 0));
  SURFOBJ* so = EngLockSurface(hs);
  EXPECT_EQ(so->dhpdev, driverDevice);
  EXPECT_EQ(so->hdev, dev);
  EngUnlockSurface(so);
  // An unknown handle leaves the surface without a device.
  platform::engine::DeleteDeviceHandle(dev);
  // Associating with the deleted device handle still succeeds, but the lookup of the driver's
  // device now yields null.
  ASSERT_TRUE(EngAssociateSurface(hs, dev, 0));
  EXPECT_EQ(EngLockSurface(hs)->dhpdev, nullptr);
  EngDeleteSurface(hs);
}

TEST_F(EngineTest, CheckAbortFollowsTheFlagAndCountsCalls) {
  EXPECT_FALSE(EngCheckAbort(nullptr));
  EXPECT_FALSE(EngCheckAbort(nullptr));
  EngineSetAbort(TRUE);
  EXPECT_TRUE(EngCheckAbort(nullptr));
  // Calls are counted whether or not they report an abort; the reset below clears both count and
  // flag.
  EXPECT_EQ(EngineAbortCalls(), 3u);
  EngineReset();
  EXPECT_FALSE(EngCheckAbort(nullptr));
  EXPECT_EQ(EngineAbortCalls(), 1u);
}

TEST_F(EngineTest, IndexedPaletteKeepsItsColours) {
  ULONG grey[256];
  // Repeats the index in all three colour bytes, so entry 128 reads 0x808080.
  for (ULONG i = 0; i < 256; ++i) grey[i] = i | (i << 8) | (i << 16);
  HPALETTE pal = EngCreatePalette(PAL_INDEXED, 256, grey, 0, 0, 0);
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(EngineLivePalettes(), 1u);
  ULONG back[256] = {};
  ASSERT_TRUE(EnginePaletteEntries(pal, back, 256));
  EXPECT_EQ(back[0], 0u);
  EXPECT_EQ(back[128], 0x808080u);
  EXPECT_EQ(back[255], 0xFFFFFFu);
  // A buffer one entry too small is refused, not filled in part.
  EXPECT_FALSE(EnginePaletteEntries(pal, back, 255));
  EXPECT_TRUE(EngDeletePalette(pal));
  EXPECT_FALSE(EngDeletePalette(pal));
  EXPECT_EQ(EngineLivePalettes(), 0u);
  EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 0, grey, 0, 0, 0), nullptr);
  EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 4, nullptr, 0, 0, 0), nullptr);
}

TEST_F(EngineTest, CodePagesAreSettable) {
  USHORT oem = 0, ansi = 0;
  EngGetCurrentCodePage(&oem, &ansi);
  // Until a test sets them, the code pages are those of the process.
  EXPECT_EQ(ansi, static_cast<USHORT>(GetACP()));
  EXPECT_EQ(oem, static_cast<USHORT>(GetOEMCP()));
  EngineSetCodePages(932, 932);
  EngGetCurrentCodePage(&oem, &ansi);
  EXPECT_EQ(ansi, 932);
  EXPECT_EQ(oem, 932);
}

}  // namespace

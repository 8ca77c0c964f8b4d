// What the capability tests share: installing a capability DLL and its model data into a
// machine's printer driver folder "3", loading it as a caller does, and the expected records
// composed through the packed structures of common/capability_interface.h.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/capability_interface.h"
#include "testing/machine_fixture.h"

namespace capability_test {

namespace fs = std::filesystem;

inline constexpr char kDriverDir3[] = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";

class CapabilityDllTest : public testing_support::MachineTest {
 protected:
  void TearDown() override {
    for (HMODULE m : loaded_) FreeLibrary(m);
    loaded_.clear();
    SetEnvironmentVariableA("LMD_STANDIN_FAIL", nullptr);
    testing_support::MachineTest::TearDown();
  }
  // Copies a file of build/bin into the driver folder "3" under `as`.
  void InstallBuilt(const std::string& built, const std::string& as) {
    fs::path to = Host(std::string(kDriverDir3) + as);
    fs::create_directories(to.parent_path());
    // A new file, never written over one a module of this process may have mapped.
    fs::remove(to);
    fs::copy_file(testing_support::BuiltFile(built), to);
  }
  void InstallData(const std::string& name, const std::string& text) {
    WriteHostFile(std::string(kDriverDir3) + name, text);
  }
  // LoadLibraryA of the installed DLL by its full path, as the settings tools load it.
  HMODULE Load(const std::string& name) {
    HMODULE m = LoadLibraryA((std::string(kDriverDir3) + name).c_str());
    if (m != nullptr) loaded_.push_back(m);
    return m;
  }
  void Unload(HMODULE m) {
    for (auto it = loaded_.begin(); it != loaded_.end(); ++it)
      if (*it == m) {
        loaded_.erase(it);
        break;
      }
    FreeLibrary(m);
  }
  static PFN_MyDeviceCapabilities Query(HMODULE m) {
    return reinterpret_cast<PFN_MyDeviceCapabilities>(
        reinterpret_cast<void*>(GetProcAddress(m, kMyDeviceCapabilitiesName)));
  }

 private:
  std::vector<HMODULE> loaded_;
};

// A DEVMODEA with a private part of `extra` bytes whose ClassRequest word is `classRequest`.
struct CallerDevmode {
  std::vector<uint8_t> bytes;
  explicit CallerDevmode(short yResolution = 360, short printQuality = 360, uint16_t classRequest = 0,
                         WORD extra = 32) {
    bytes.assign(sizeof(DEVMODEA) + extra, 0);
    DEVMODEA dm{};
    dm.dmSpecVersion = DM_SPECVERSION;
    dm.dmSize = sizeof(DEVMODEA);
    dm.dmDriverExtra = extra;
    dm.dmYResolution = yResolution;
    dm.dmPrintQuality = printQuality;
    std::memcpy(bytes.data(), &dm, sizeof dm);
    if (extra >= 10) std::memcpy(bytes.data() + sizeof(DEVMODEA) + 8, &classRequest, 2);
  }
  PDEVMODEA get() { return reinterpret_cast<PDEVMODEA>(bytes.data()); }
};

// The values of a paper entry as a test states them.
struct PaperValues {
  WORD id, yDots, yTenthMm, offsetY, imageYDots, auxiliary;
  const char* metric;
  const char* inch;
  WORD xDots, xTenthMm, offsetX, imageXDots, imageXTenthMm, imageYTenthMm;
  DWORD flags;
  WORD base;
  BYTE multiple;
};

// The bytes of one entry written over a buffer of `fill` bytes: the names only up to and
// including their terminators, bytes 131-137 untouched.
inline std::vector<uint8_t> ExpectedEntry(const PaperValues& v, uint8_t fill = 0xCC) {
  CapabilityPaperEntry e;
  std::memset(&e, fill, sizeof e);
  e.paperId = v.id;
  e.yDots = v.yDots;
  e.yTenthMm = v.yTenthMm;
  e.offsetYDots = v.offsetY;
  e.imageYDots = v.imageYDots;
  e.auxiliary = v.auxiliary;
  std::memcpy(e.metricName, v.metric, std::strlen(v.metric) + 1);
  std::memcpy(e.inchName, v.inch, std::strlen(v.inch) + 1);
  e.xDots = v.xDots;
  e.xTenthMm = v.xTenthMm;
  e.offsetXDots = v.offsetX;
  e.imageXDots = v.imageXDots;
  e.imageXTenthMm = v.imageXTenthMm;
  e.imageYTenthMm = v.imageYTenthMm;
  e.flags = v.flags;
  e.basePaperId = v.base;
  e.multiple = v.multiple;
  std::vector<uint8_t> out(sizeof e);
  std::memcpy(out.data(), &e, sizeof e);
  return out;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t index, size_t size) {
  return std::vector<uint8_t>(b.begin() + index * size, b.begin() + (index + 1) * size);
}

}  // namespace capability_test

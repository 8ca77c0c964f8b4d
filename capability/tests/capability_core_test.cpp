// The capability core apart from the DLLs: the attach against a scripted environment, the table
// build's bounds, and the name rules.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/byte_io.h"
#include "common/lmd_interface.h"
#include "model_data_attach.h"
#include "model_data_provider.h"
#include "testing/machine_fixture.h"

namespace capability {
namespace {

class CoreTest : public testing_support::MachineTest {};

// An environment whose driver directory is scripted and whose loads are counted.
class ScriptedEnvironment : public CapabilityEnvironment {
 public:
  std::string directory;
  bool directoryFails = false;
  int loads = 0;
  std::string loadedPath;
  BOOL GetDriverDirectory(LPSTR buffer, DWORD size, DWORD* needed) override {
    if (directoryFails) return FALSE;
    *needed = static_cast<DWORD>(directory.size() + 1);
    if (*needed > size) return FALSE;
    std::memcpy(buffer, directory.c_str(), directory.size() + 1);
    return TRUE;
  }
  HMODULE LoadModule(LPCSTR path) override {
    ++loads;
    loadedPath = path;
    return nullptr;
  }
};

TEST_F(CoreTest, AttachBuildsTheLibraryPathFromTheDriverDirectory) {
  struct Case {
    const char* name;
    std::string directory;
    bool directoryFails;
    int loads;
  };
  // The directory comes in a 244-byte buffer, so the longest one still makes a path within
  // MAX_PATH; a longer answer fails before anything is loaded.
  const Case kCases[] = {
      {"no driver directory", "", true, 0},
      {"the longest directory the buffer takes", std::string(kDriverDirectoryBufferSize - 1, 'd'), false, 1},
      {"a directory longer than the buffer", std::string(kDriverDirectoryBufferSize, 'd'), false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScriptedEnvironment env;
    env.directory = c.directory;
    env.directoryFails = c.directoryFails;
    ModelDataState state;
    EXPECT_FALSE(AttachModelData(env, kLmvrwfBuild, &state));
    EXPECT_EQ(env.loads, c.loads);
    if (c.loads) {
      EXPECT_EQ(env.loadedPath, c.directory + "\\3\\lmvr11i3.dll");
    }
  }
}

std::vector<uint8_t> PaperRecord(uint16_t nType, uint16_t id, uint16_t split = 0) {
  std::vector<uint8_t> r(lmd_paper::kSize, 0);
  byte_io::StoreLE<uint16_t>(r.data() + lmd_paper::nType, nType);
  byte_io::StoreLE<uint16_t>(r.data() + lmd_paper::nPaperSize, id);
  byte_io::StoreLE<uint16_t>(r.data() + lmd_paper::wSplit, split);
  byte_io::StoreLE<uint16_t>(r.data() + lmd_paper::nImageAreaWidthRes, 100);
  return r;
}

TEST_F(CoreTest, TableBuildReadsNoMoreRecordsThanTheBytesHold) {
  std::vector<uint8_t> bytes;
  for (uint16_t id : {300, 301}) {
    auto r = PaperRecord(10, id);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  bytes.resize(bytes.size() + 100, 0xEE);  // part of a third record
  PaperTables tables;
  ASSERT_TRUE(tables.Build(bytes, 1000, kLmvrwfBuild.row, PaperGrouping::kThreeGroups));
  EXPECT_EQ(tables.group(2).count, 2u);
  EXPECT_EQ(tables.group(2).papers[1].paperId, 301);
  // Nothing listed: the build fails and keeps nothing.
  auto split = PaperRecord(10, 303, 2);
  EXPECT_FALSE(tables.Build(split, 1, kLmvrwfBuild.row, PaperGrouping::kThreeGroups));
  EXPECT_EQ(tables.group(2).count, 0u);
  EXPECT_EQ(tables.group(2).papers, nullptr);
}

TEST_F(CoreTest, GroupsAndFlagWordsByNType) {
  struct Case {
    uint16_t nType;
    int threeGroup;
    uint32_t threeFlags;
    int twoGroup;
    uint32_t twoFlags;
  };
  const Case kCases[] = {
      {138, 0, 0x40, 2, 0}, {139, 0, 0x50, 2, 0}, {8, 1, 0x10, 1, 0x10},
      {11, 1, 0x10, 1, 0x10}, {10, 2, 0, 2, 0}, {2, 2, 0, 2, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.nType);
    auto r = PaperRecord(c.nType, 300);
    PaperTables three, two;
    ASSERT_TRUE(three.Build(r, 1, kLmvrwfBuild.row, PaperGrouping::kThreeGroups));
    ASSERT_TRUE(two.Build(r, 1, kLmvr46fBuild.row, PaperGrouping::kTwoGroups));
    ASSERT_EQ(three.group(c.threeGroup).count, 1u);
    EXPECT_EQ(three.group(c.threeGroup).papers[0].flags, c.threeFlags);
    ASSERT_EQ(two.group(c.twoGroup).count, 1u);
    EXPECT_EQ(two.group(c.twoGroup).papers[0].flags, c.twoFlags);
    EXPECT_EQ(two.ordered().size(), 1u);
  }
}

TEST_F(CoreTest, ConversionWithoutAVerticalResolutionGivesZeroTenthMm) {
  ModelRow row = kLmvrwfBuild.row;
  row.verticalResolution = 0;
  for (uint32_t ability : {0u, 2u}) {
    SCOPED_TRACE(ability);
    auto r = PaperRecord(10, 300);
    byte_io::StoreLE<uint16_t>(r.data() + lmd_paper::nPhysicalOffsetY, 12);
    byte_io::StoreLE<uint32_t>(r.data() + lmd_paper::dwPaperAbility01, ability);
    CapabilityPaper p = ConvertPaperRecord(r, row, PaperGrouping::kThreeGroups);
    if (ability == 0) {
      EXPECT_EQ(p.imageYDots, 1157);
      EXPECT_EQ(p.imageYTenthMm, 0);
    } else {
      EXPECT_EQ(p.xDots, 1181);
      EXPECT_EQ(p.imageXDots, 1157);
      EXPECT_EQ(p.imageXTenthMm, 0);
    }
  }
}

TEST_F(CoreTest, NamesAreCutAtWholeCharacters) {
  Configure([](platform::MachineSettings& s) { s.ansiCodePage = 932; });
  char name[kCapabilityNameBytes];
  // 47 bytes: an ASCII byte and 23 double-byte characters.
  std::string text = "A";
  for (int i = 0; i < 23; ++i) text += "\x83\x89";
  SetName(name, text);
  EXPECT_EQ(std::string(name), text);
  AppendToName(name, " x 4");
  // 45 bytes are left for the name: the half of a character at 45 goes too.
  EXPECT_EQ(std::string(name), text.substr(0, 45) + " x 4");
  std::string longer = text + "\x83\x89";  // 49 bytes
  SetName(name, longer + "\x83\x89");      // 51: the last character does not fit
  EXPECT_EQ(std::string(name), longer);
  // A whole-ASCII name is cut byte-exactly.
  SetName(name, std::string(49, 'n'));
  AppendToName(name, " x 12");
  EXPECT_EQ(std::string(name), std::string(44, 'n') + " x 12");
}

}  // namespace
}  // namespace capability

// The model-data library binding and ReadModelData against the stand-in libraries, loaded as
// real modules from a test machine's driver folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/byte_io.h"
#include "lmd_format.h"
#include "media_records.h"
#include "model_data.h"
#include "settings_merge.h"
#include "testing/machine_fixture.h"
#include "test_environment.h"

namespace graphic {
namespace {

using graphic_test::TestEnvironment;
using testing_support::BuiltFile;
using testing_support::Hex;

// Ends in a backslash, so file names are appended directly. It is narrow because Host and
// WriteHostFile are given narrow paths, while ReadModelData takes the wide form below.
constexpr char kDriverDir[] = "C:\\Windows\\System32\\spool\\drivers\\x64\\3\\";
constexpr char16_t kDataFile[] = u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\test.lmd";

// Binary mode keeps line endings as they are in the file. A file that can't be opened gives an
// empty string and no error, so a caller that needs the data has to check for that.
std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A data set whose every listed field has a value of its own, so a shifted offset shows.
lmd_standin::DataSet DistinctDataSet(int papers) {
  lmd_standin::DataSet d;
  // SetField reports failure through its return value, so a field name missing from the model's
  // list fails the test here and not later as a puzzling mismatch.
  EXPECT_TRUE(lmd_standin::SetField(lmd_standin::ModelFields(), "series", "'0'", d.model.data(), d.model.size()));
  EXPECT_TRUE(lmd_standin::SetField(lmd_standin::ModelFields(), "model", "'P'", d.model.data(), d.model.size()));
  EXPECT_TRUE(lmd_standin::SetField(lmd_standin::ModelFields(), "name", "Corvane VR-1180", d.model.data(), d.model.size()));
  byte_io::WriteLE<uint16_t>(d.model, lmd_model::kDefaultPaperId, 366);
  byte_io::WriteLE<uint16_t>(d.model, lmd_model::kDefaultLength, 1528);
  byte_io::WriteLE<uint16_t>(d.model, lmd_model::kDefaultLengthDots, 1804);
  // The two resolutions differ by one so that reading one in place of the other is caught.
  byte_io::WriteLE<uint16_t>(d.model, lmd_model::kResolution1, 300);
  byte_io::WriteLE<uint16_t>(d.model, lmd_model::kResolution2, 301);
  d.model[96] = 0x5A;  // an unlisted byte travels too
  for (int i = 0; i < papers; ++i) {
    lmd_standin::PaperBytes p{};
    // Each 16-bit field holds the paper's base plus its own offset. With nType at offset 192,
    // paper 0 stores 1192 there and paper 1 stores 1292. The bases are 100 apart and the offsets
    // span less than that, so no two of these fields share a value, even across papers.
    uint16_t v = static_cast<uint16_t>(1000 + 100 * i);
    for (size_t off = lmd_paper::nType; off <= lmd_paper::nClipInfoBottom; off += 2)
      byte_io::WriteLE<uint16_t>(p, off, static_cast<uint16_t>(v + off));
    byte_io::WriteLE<uint32_t>(p, lmd_paper::dwPaperAbility01, 0x0A0B0C00u + i);
    byte_io::WriteLE<uint32_t>(p, lmd_paper::dwPaperAbility02, 0x01020300u + i);
    // One letter per paper: A, B, C and so on. The record starts zeroed, so the rest of the name
    // stays zero unless another field is written there.
    byte_io::WriteLE<uint16_t>(p, lmd_paper::szPaperName_mm, u'A' + i);
    // A per-record marker that the size query test reads back to prove where the last record
    // landed.
    p[240] = static_cast<uint8_t>(0xE0 + i);
    d.papers.push_back(p);
    lmd_standin::PaperExtBytes e{};
    // Extended records carry a one-based number in their first byte and a fixed mark in their
    // last, byte 278 of 279, so a record cut short by a single byte shows.
    e[0] = static_cast<uint8_t>(i + 1);
    e[278] = 0x77;
    d.extended.push_back(e);
  }
  return d;
}

class ModelDataTest : public testing_support::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    env.modulesFromMachine = true;
    SetEnvironmentVariableA("LMD_STANDIN_FAIL", nullptr);
  }
  void TearDown() override {
    SetEnvironmentVariableA("LMD_STANDIN_FAIL", nullptr);
    MachineTest::TearDown();
  }
  // Installs a stand-in library under the name the build loads.
  void InstallLibrary(const std::string& built, const std::u16string& as) {
    // The folder is created first because copy_file makes no directories. Overwriting is allowed
    // because a test may install the same name again, and copy_file would otherwise throw.
    auto target = Host(kDriverDir + platform::Utf16ToUtf8(as));
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(BuiltFile(built), target,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void WriteData(const lmd_standin::DataSet& d) {
    WriteHostFile(platform::Utf16ToUtf8(kDataFile), lmd_standin::WriteDataFile(d));
  }

  // Counts loads and frees and records the loaded paths. The fixture is built anew for each test,
  // so the counts start fresh except where one test loops over several cases.
  TestEnvironment env;
};

TEST_F(ModelDataTest, RecordsRoundTripThroughTheLibraryAtTheirOffsets) {
  InstallLibrary("LMVR11i6.dll", u"LMVR11i6.dll");
  lmd_standin::DataSet d = DistinctDataSet(3);
  WriteData(d);
  ModelData md;
  ASSERT_TRUE(ReadModelData(env, kLmvr11v, kDataFile, &md));
  // Comparing the raw bytes covers the unlisted ones as well. The named fields checked afterwards
  // prove that the structure's members lie at the right offsets.
  EXPECT_EQ(Hex(md.model.raw), Hex(d.model));
  EXPECT_EQ(md.model.seriesCode, '0');
  EXPECT_EQ(md.model.modelCode, 'P');
  EXPECT_EQ(std::u16string(md.model.name.data()), u"Corvane VR-1180");
  EXPECT_EQ(md.model.defaultPaperId, 366);
  EXPECT_EQ(md.model.defaultLength, 1528);
  EXPECT_EQ(md.model.defaultLengthDots, 1804);
  EXPECT_EQ(md.model.resolution1, 300);
  EXPECT_EQ(md.model.resolution2, 301);
  ASSERT_EQ(md.paperCount, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const LmdPaper& p = md.papers[i];
    // Rebuilds the base used by DistinctDataSet, so the literal numbers added below are the
    // expected field offsets. For paper 2 the base is 1200 and nPaperWidth must be 1396.
    uint16_t v = static_cast<uint16_t>(1000 + 100 * i);
    EXPECT_EQ(Hex(p.raw), Hex(d.papers[i]));
    EXPECT_EQ(p.nType, v + 192);
    EXPECT_EQ(p.nPaperSize, v + 194);
    EXPECT_EQ(p.nPaperWidth, v + 196);
    EXPECT_EQ(p.nImageAreaWidthRes, v + 202);
    EXPECT_EQ(p.nPaperLength, v + 204);
    EXPECT_EQ(p.nImageAreaLengthRes, v + 210);
    EXPECT_EQ(p.wPinOffsetRight, v + 218);
    EXPECT_EQ(p.wSplit, v + 226);
    EXPECT_EQ(p.dwPaperAbility01, 0x0A0B0C00u + i);
    EXPECT_EQ(p.dwPaperAbility02, 0x01020300u + i);
  }
  // ReadModelData does its own loading and freeing, exactly once each, and asks for the library by
  // its full path in the driver folder.
  EXPECT_EQ(env.loads, 1);
  EXPECT_EQ(env.frees, 1);
  EXPECT_EQ(env.loadedPaths.at(0), u"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\LMVR11i6.dll");
}

TEST_F(ModelDataTest, SizeQueryFailsWithInsufficientBufferAndGivesWholeRecords) {
  InstallLibrary("LMVR11i6.dll", u"LMVR11i6.dll");
  WriteData(DistinctDataSet(5));
  LmdBinding b;
  WCHAR path[MAX_PATH];
  ASSERT_TRUE(LoadModelDataLibrary(env, kLmvr11v, &b, path, MAX_PATH));
  HANDLE h = nullptr;
  ASSERT_TRUE(b.table.LMD_Open(&h, kDataFile));
  struct Case {
    DWORD kind;
    DWORD recordSize;
  };
  for (Case c : {Case{1, 252}, Case{4, 279}}) {
    SCOPED_TRACE(c.kind);
    DWORD needed = 0, count = 0;
    // Cleared first so that an error left by an earlier call can't pass for the one expected from
    // the size query.
    SetLastError(0);
    EXPECT_FALSE(b.table.LMD_EnumPapers(h, c.kind, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // For five papers this is 1260 bytes of kind 1 or 1395 bytes of kind 4. The count is filled in
    // even though the call fails.
    EXPECT_EQ(needed, 5 * c.recordSize);
    EXPECT_EQ(count, 5u);
    std::vector<uint8_t> buf(needed);
    EXPECT_TRUE(b.table.LMD_EnumPapers(h, c.kind, buf.data(), needed, &needed, &count));
    EXPECT_EQ(count, 5u);
    // Looks into the fifth record. Kind 1 reads byte 4 * 252 + 240 = 1248, where paper 4 stored
    // 0xE4; kind 4 reads byte 4 * 279 = 1116, where the extended record stored its number, 5.
    EXPECT_EQ(buf[c.recordSize * 4 + (c.kind == 1 ? 240 : 0)], c.kind == 1 ? 0xE4 : 5);
  }
  DWORD needed = 0;
  std::array<uint8_t, 118> model{};
  EXPECT_TRUE(b.table.LMD_GetModel(h, 1, model.data(), 118, &needed));
  EXPECT_EQ(needed, 118u);
  // The handle is closed before the library is freed, because the table's functions live in that
  // library and can't be called afterwards.
  b.table.LMD_Close(h);
  FreeModelDataLibrary(env, &b);
  EXPECT_EQ(env.frees, 1);
}

// Every way the library or its data can fail makes ReadModelData fail, and the library is
// always freed again.
TEST_F(ModelDataTest, EveryFailureFailsTheReadAndFreesTheLibrary) {
  struct Case {
    const char* name;
    const char* library;    // built file installed as LMVR11i6.dll, or nullptr for none
    const char* envFail;    // LMD_STANDIN_FAIL, or nullptr
    const char* dataFail;   // "fail" line in the data, or nullptr
    int papers;
    uint8_t series;
    uint16_t resolution;
    DWORD error;
    int loads;
  };
  // The initialiser runs before any data file is opened, so its failures are asked for through the
  // environment variable. Failures of the later calls travel in the data file. The last three rows
  // ask for no failure: there the library works and the values themselves must be refused.
  const Case kCases[] = {
      {"no library", nullptr, nullptr, nullptr, 3, '0', 300, ERROR_MOD_NOT_FOUND, 0},
      {"initialiser returns 0", "LMVR11i6.dll", "Initialize", nullptr, 3, '0', 300, ERROR_INVALID_DATA, 1},
      {"initialiser leaves an entry empty", "LMVR11i6.dll", "InitializeEmpty", nullptr, 3, '0', 300, ERROR_INVALID_DATA, 1},
      {"open fails", "LMVR11i6.dll", nullptr, "Open", 3, '0', 300, ERROR_FILE_NOT_FOUND, 1},
      {"model fails", "LMVR11i6.dll", nullptr, "GetModel", 3, '0', 300, ERROR_INVALID_DATA, 1},
      {"papers fail", "LMVR11i6.dll", nullptr, "EnumPapers", 3, '0', 300, ERROR_INVALID_DATA, 1},
      {"size query succeeds", "LMVR11i6.dll", nullptr, "EnumPapersSizeSucceeds", 3, '0', 300, ERROR_INVALID_DATA, 1},
      {"size not whole records", "LMVR11i6.dll", nullptr, "EnumPapersSizeOdd", 3, '0', 300, ERROR_INVALID_DATA, 1},
      {"count beyond the size", "LMVR11i6.dll", nullptr, "EnumPapersCountHigh", 3, '0', 300, ERROR_INVALID_DATA, 1},
      {"series 0xFF", "LMVR11i6.dll", nullptr, nullptr, 3, 0xFF, 300, ERROR_INVALID_DATA, 1},
      {"zero resolution", "LMVR11i6.dll", nullptr, nullptr, 3, '0', 0, ERROR_INVALID_DATA, 1},
      {"no papers", "LMVR11i6.dll", nullptr, nullptr, 0, '0', 300, ERROR_INVALID_DATA, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so the counts, the installed library and the variable are set
    // again for each case; otherwise the "no library" row would depend on its place in the table.
    env.loads = env.frees = 0;
    std::filesystem::remove(Host(std::string(kDriverDir) + "LMVR11i6.dll"));
    if (c.library) InstallLibrary(c.library, u"LMVR11i6.dll");
    if (c.envFail) SetEnvironmentVariableA("LMD_STANDIN_FAIL", c.envFail);
    else SetEnvironmentVariableA("LMD_STANDIN_FAIL", nullptr);
    lmd_standin::DataSet d = DistinctDataSet(c.papers);
    // Byte 0 of the model record is the series code. The valid rows write '0' and 300 here.
    d.model[0] = c.series;
    byte_io::WriteLE<uint16_t>(d.model, lmd_model::kResolution2, c.resolution);
    if (c.dataFail) d.failures.insert(c.dataFail);
    WriteData(d);
    ModelData md;
    SetLastError(0);
    EXPECT_FALSE(ReadModelData(env, kLmvr11v, kDataFile, &md));
    // The error is read after the library has been freed, so the freeing must not replace the code
    // of the original failure.
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(env.loads, c.loads);
    // Holds for the "no library" row too: a load that fails is not counted, so both numbers are 0
    // and nothing may be freed.
    EXPECT_EQ(env.frees, env.loads);
    EXPECT_EQ(md.paperCount, 0u);
  }
}

// A library without the wide initialiser (a 32-bit caller's library under the 64-bit name). Its
// own machine: a module whose file is replaced while it is loaded is not always unloaded at once.
TEST_F(ModelDataTest, LibraryWithoutTheInitialiserIsRefusedAndFreed) {
  InstallLibrary("lmvr11i3.dll", u"LMVR11i6.dll");
  WriteData(DistinctDataSet(3));
  ModelData md;
  EXPECT_FALSE(ReadModelData(env, kLmvr11v, kDataFile, &md));
  // The module itself loads, hence one load and one free; what fails is the lookup of its
  // initialiser.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(env.loads, 1);
  EXPECT_EQ(env.frees, 1);
}

// The shipped model data of every build loads and gives a media table.
TEST_F(ModelDataTest, EveryBuildReadsItsOwnModelData) {
  for (const BuildDescriptor* b : kAllBuilds) {
    SCOPED_TRACE(b->name);
    std::u16string lib(b->lmdLibrary);
    InstallLibrary(platform::Utf16ToUtf8(lib), lib);
    std::string data = ReadText(BuiltFile(b->modelDataFile));
    ASSERT_FALSE(data.empty());
    std::string windowsPath = std::string(kDriverDir) + b->modelDataFile;
    WriteHostFile(windowsPath, data);
    ModelData md;
    ASSERT_TRUE(ReadModelData(env, *b, graphic_test::U16(windowsPath).c_str(), &md));
    // Strictly greater, so firstWidthReference is a valid zero-based position among the papers.
    EXPECT_GT(md.paperCount, b->firstWidthReference);
    EXPECT_TRUE(md.FindPaper(md.model.defaultPaperId, nullptr));
    MediaTable t;
    ASSERT_TRUE(BuildMediaTable(*b, md.Papers(), md.model.seriesCode, &t));
    // The table ends with a record whose paper id is 0xFFFF. It lies just past the counted records
    // and is not part of the count.
    EXPECT_EQ(t.records[t.count].paperId, 0xFFFF);
    // Split records lie widthRecordStep x parts records after a plain record they multiply.
    for (const MediaRecord& r : t.Records()) {
      if (r.parts == 0) continue;
      // With a step of 20, a record at index 50 with parts 2 has its base at 50 - 40 = 10, and its
      // words[3] must be three times the base's. The 64-bit signed type lets an index smaller than
      // the offset go negative instead of wrapping to a large position.
      const MediaRecord* base = t.At(0, static_cast<int64_t>(r.index) - b->widthRecordStep * r.parts);
      ASSERT_NE(base, nullptr) << r.index;
      EXPECT_EQ(base->parts, 0) << r.index;
      EXPECT_EQ(r.words[3], (r.parts + 1) * base->words[3]) << r.index;
    }
    // Device creation as the driver shell runs it: defaults from the model data, the saved
    // copy, a caller's DEVMODE merged, the printable page.
    Devmode device(*b);
    ASSERT_TRUE(SetDefaultDevmode(device, u"Corvane Printer", &md, &env));
    uint32_t defaultIndex = 0;
    ASSERT_TRUE(md.FindPaper(md.model.defaultPaperId, &defaultIndex));
    // The private media index is the position of the default paper in the model data, while the
    // public dmPaperSize holds its id. The merge below has to move both together.
    EXPECT_EQ(device.U16(&PrivateLayout::MediaIndex), defaultIndex);
    EXPECT_EQ(device.pub().dmPaperSize, md.model.defaultPaperId);
    EXPECT_EQ(device.pub().dmYResolution, b->resolution);
    // Copied before the merge, which changes the device in place.
    const Devmode saved = device;
    UserPaperTable users;
    // Holds pointers to the user papers and the environment, so both must outlive it.
    PaperContext ctx{*b, t, &users, saved.pub().dmPaperSize, &env};
    Devmode caller = saved;
    // dmFields says which members a caller has set. Only orientation and paper size are marked, so
    // these two are the request being merged.
    caller.pub().dmFields = DM_ORIENTATION | DM_PAPERSIZE;
    caller.pub().dmOrientation = DMORIENT_PORTRAIT;
    caller.pub().dmPaperSize = static_cast<short>(t.records[0].paperId);
    auto bytes = caller.Bytes();
    ASSERT_TRUE(MergeDevmode(device, std::span<const uint8_t>(bytes.data(), caller.Size()), ctx));
    // The caller asked for the paper of record 0, so the index must have moved there from the
    // default paper.
    EXPECT_EQ(device.U16(&PrivateLayout::MediaIndex), 0);
    LONG w = 0, h = 0;
    ASSERT_TRUE(GetPrintableArea(device, ctx, 0, -1, &w, &h));
    // In portrait the printable width is the record's words[3], the same word that the split
    // records multiply.
    EXPECT_EQ(w, t.records[0].words[3]);
    EXPECT_GT(h, 0);
  }
}

// The 32-bit callers' libraries open a bare file name beside themselves.
TEST_F(ModelDataTest, AnsiLibrariesOpenABareNameBesideThemselves) {
  struct Case {
    const char* library;
    const char* data;
  };
  for (Case c : {Case{"lmvr11i3.dll", "lmvr11ad.lmd"}, Case{"LMVR46i3.dll", "lmvr46ad.lmd"},
                 Case{"LMDCL2i3.dll", "lmvr3ad.lmd"}}) {
    SCOPED_TRACE(c.library);
    std::string folder = "C:\\Program Files\\Corvane\\";
    // Written before the library is copied, since copy_file needs the folder to exist.
    WriteHostFile(folder + c.data, ReadText(BuiltFile(c.data)));
    auto target = Host(folder + c.library);
    std::filesystem::copy_file(BuiltFile(c.library), target,
                               std::filesystem::copy_options::overwrite_existing);
    HMODULE h = LoadLibraryA((folder + c.library).c_str());
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(GetProcAddress(h, "LMD_InitializeW"), nullptr);
    // Going through void* avoids the compiler's warning about casting between unlike function
    // pointer types.
    auto init = reinterpret_cast<PFN_LMD_INITIALIZEA>(
        reinterpret_cast<void*>(GetProcAddress(h, "LMD_InitializeA")));
    ASSERT_NE(init, nullptr);
    LmdFunctionTableA t{};
    // The initialiser checks the size, so it must be set before the call.
    t.size = sizeof t;
    ASSERT_TRUE(init(&t));
    HANDLE data = nullptr;
    // Only the bare name is passed, so the library has to find the folder itself.
    ASSERT_TRUE(t.LMD_Open(&data, c.data));
    DWORD needed = 0, count = 0;
    EXPECT_FALSE(t.LMD_EnumPapers(data, 1, nullptr, 0, &needed, &count));
    EXPECT_GT(needed, 0u);
    EXPECT_GT(count, 0u);
    EXPECT_EQ(needed, count * 252);
    // Closed while the module is still loaded, for the table points into it.
    t.LMD_Close(data);
    HANDLE none = nullptr;
    EXPECT_FALSE(t.LMD_Open(&none, "missing.lmd"));
    t.size = 20;  // a table of another size is refused
    EXPECT_FALSE(init(&t));
    FreeLibrary(h);
  }
}

// Needs no machine or library: the text is written and parsed in memory.
TEST(LmdFormatTest, WrittenFilesParseBackToTheSameBytes) {
  lmd_standin::DataSet d = DistinctDataSet(4);
  // A requested failure is included so that the "fail" lines are shown to survive the round trip
  // along with the records.
  d.failures.insert("GetModel");
  std::string text = lmd_standin::WriteDataFile(d);
  std::string error;
  auto back = lmd_standin::ParseDataFile(text, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(Hex(back->model), Hex(d.model));
  ASSERT_EQ(back->papers.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Hex(back->papers[i]), Hex(d.papers[i]));
    EXPECT_EQ(Hex(back->extended[i]), Hex(d.extended[i]));
  }
  EXPECT_EQ(back->failures, d.failures);
  // Each text breaks one rule, among them an unknown version, a field with no value, an unknown
  // field or line, an unclosed quote, and bytes that aren't hex. Offset 300 is refused because a
  // paper record has only 252 bytes.
  for (const char* bad : {"", "lmd 2\n", "lmd 1\npaper nType=\n", "lmd 1\npaper bogus=1\n",
                          "lmd 1\nmodel name=\"unterminated\n", "lmd 1\nwhat\n",
                          "lmd 1\npaper @300=00\n", "lmd 1\npaper ext=zz\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(lmd_standin::ParseDataFile(bad, &error));
  }
}

}  // namespace
}  // namespace graphic

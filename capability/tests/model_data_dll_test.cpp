// The model-data backed capability DLLs as callers use them: installed in the printer driver
// folder "3" beside the model-data library and its data, loaded by path, asked through
// MyDeviceCapabilities.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capability_test_support.h"

namespace capability_test {
namespace {

using testing_support::Hex;

// Runs each DLL from its real load to its answers. A fixture copies the DLL, its model-data
// library and a small text data file into the driver folder, loads the DLL, and sends it index
// queries. The data is read during that load, so files, code page and failure switches must be set
// first, and a module must be freed before the next case can see new ones. List answers are
// compared as raw bytes over a 0xCC fill, which also exposes bytes the DLL should leave alone.
// Build holds the file names that differ between the DLLs under test.
struct Build {
  const char* dll;
  const char* lmdLibrary;  // the name the DLL loads
  const char* lmdBuilt;    // our stand-in's file in build/bin
  const char* lmdFile;
  // Name of the data file in build/bin. It is copied in under lmdFile by the model id test; the
  // other tests write their own text under lmdFile.
  const char* shippedData;
};
const Build kLmvrwf = {"LMVRWF.dll", "lmvr11i3.dll", "lmvr11i3.dll", "lmvr11ad.lmd", "lmvr11ad.lmd"};
// Here lmdLibrary and lmdBuilt differ in letter case, which is why the two names are separate
// fields: one is the source of the copy, the other its target.
const Build kLmvr46f = {"LMVR46F.dll", "lmvr46i3.dll", "LMVR46i3.dll", "lmvr46ad.lmd", "lmvr46ad.lmd"};
const Build kLmdcl2f = {"LMDCL2F.dll", "lmvr3i3.dll", "lmvr3i3.dll", "lmvr3ad.lmd", "lmvr3ad.lmd"};

// Papers of nType 138, 11 (rotated, clipped) and 10 (continuous, clipped), and a further part of
// a split paper that no list shows.
const char kModelLine[] =
    "model series='0' model='P' name=\"Test\" defaultPaperId=302 defaultLength=1000 "
    "defaultLengthDots=1181 resolution1=300 resolution2=300\n";
// Record 302 gives no length, so its expected 1181 dots and 1000 tenths of a millimetre come from
// defaultLengthDots and defaultLength in the model line. 0xFFFB is -5 as a signed 16-bit value.
// Each record must end in a newline, because DataFile appends further lines directly after it.
const char kPapers[] =
    "paper szPaperName_mm=\"Die 29mm\" szPaperName_inch=\"1.1\\\"\" nType=138 nPaperSize=300 "
    "nPaperWidth=290 nImageAreaWidth=260 nPaperWidthRes=342 nImageAreaWidthRes=318 nPaperLength=900 "
    "nImageAreaLength=860 nPaperLengthRes=1063 nImageAreaLengthRes=1015 nPhysicalOffsetX=12 "
    "nPhysicalOffsetY=24 dwPaperAbility01=8\n"
    "paper szPaperName_mm=\"Rot 62mm\" szPaperName_inch=\"2.44\\\" rot\" nType=11 nPaperSize=301 "
    "nPaperWidth=620 nImageAreaWidth=590 nPaperWidthRes=732 nImageAreaWidthRes=697 nPaperLength=1000 "
    "nPaperLengthRes=1181 nPhysicalOffsetX=18 nPhysicalOffsetY=12 nClipInfoLeft=0xFFFB "
    "nClipInfoRight=3 dwPaperAbility01=10\n"
    "paper szPaperName_mm=\"62mm\" szPaperName_inch=\"2.44\\\"\" nType=10 nPaperSize=302 "
    "nPaperWidth=620 nImageAreaWidth=590 nPaperWidthRes=732 nImageAreaWidthRes=697 "
    "nPhysicalOffsetX=18 nPhysicalOffsetY=12 nClipInfoLeft=2 nClipInfoRight=2 nClipInfoTop=1 "
    "nClipInfoBottom=1\n"
    "paper szPaperName_mm=\"62mm x 2 part\" nType=10 nPaperSize=303 nPaperWidthRes=732 wSplit=1\n";

// Puts the header first, then the model line, the papers and the extra lines. Callers use extra
// for "fail ..." directives, and pass their own papers to change what the DLL can list.
std::string DataFile(const std::string& extra = "", const char* papers = kPapers) {
  return std::string("lmd 1\n") + kModelLine + papers + extra;
}

// The converted papers of kPapers (the first revision's flag words).
const PaperValues kA = {300, 1063, 900, 24, 1015, 0, "Die 29mm", "1.1\"", 342, 290, 12, 318, 260, 860, 0x40, 300, 1};
// Rotated, so the axes swap: y takes the paper width (732 dots) and the X offset 18, while x takes
// the length (1181 dots) and the Y offset 12. The record has no image length, so it is derived:
// 1181 - 2 * 12 = 1157 dots, and 1157 * 254 / 300 = 979.6, cut to 979 tenths of a millimetre.
const PaperValues kB = {301, 732, 620, 18, 697, 0, "Rot 62mm", "2.44\" rot", 1181, 1000, 12, 1157, 979, 590, 0x10, 301, 1};
// The same derivation as kB without the swap, so 1157 and 979 land in the y fields. Multiples in
// the tests are built from this entry.
const PaperValues kC = {302, 1181, 1000, 12, 1157, 0, "62mm", "2.44\"", 732, 620, 18, 697, 590, 979, 0, 302, 1};

// Derives the expected entry for n labels side by side; the y values and flags stay those of the
// single paper. PaperValues holds bare pointers, so the names live in a static ring of eight
// slots. A test may keep at most eight results at once: a ninth call would replace the names of
// the first. The older revision's list uses six.
PaperValues Multiple(PaperValues v, WORD id, BYTE n, WORD x, WORD xMm, WORD imageX, WORD imageXMm) {
  static std::string names[2][8];
  static int slot = 0;
  slot = (slot + 1) % 8;
  names[0][slot] = std::string(v.metric) + " x " + std::to_string(n);
  names[1][slot] = std::string(v.inch) + " x " + std::to_string(n);
  // The base must be taken before the id is overwritten, since it records which single paper the
  // multiple came from.
  v.base = v.id;
  v.id = id;
  v.multiple = n;
  v.xDots = x;
  v.xTenthMm = xMm;
  v.imageXDots = imageX;
  v.imageXTenthMm = imageXMm;
  v.metric = names[0][slot].c_str();
  v.inch = names[1][slot].c_str();
  return v;
}

// Turns the entry into bytes so that a comparison covers the whole structure, flags included.
std::vector<uint8_t> Margin(DWORD flags, LONG l, LONG r, LONG t, LONG b) {
  CapabilityMarginEntry m{flags, l, r, t, b};
  std::vector<uint8_t> out(sizeof m);
  std::memcpy(out.data(), &m, sizeof m);
  return out;
}
const std::vector<uint8_t> kMarginA = Margin(0x200, 0, 0, 0, 0);
// The clip value 0xFFFB must arrive sign-extended, as -5 and not 65531. The flags are 0x1000, also
// seen on kMarginC, which has clip values too, plus 0x200, also seen on kMarginA, which shares
// ability bit 8, plus 0x400.
const std::vector<uint8_t> kMarginB = Margin(0x1600, -5, 3, 0, 0);
const std::vector<uint8_t> kMarginC = Margin(0x1000, 2, 2, 1, 1);

// Adds the two steps the tests repeat: installing a complete set of files, and reading a list
// index the way a caller does. Modules loaded here are freed by the base class's TearDown unless a
// test unloads them earlier.
class ModelDataDllTest : public CapabilityDllTest {
 protected:
  // Installs the build's DLL, our model-data library and a data file; loads the DLL.
  HMODULE InstallAndLoad(const Build& b, const std::string& data) {
    InstallBuilt(b.dll, b.dll);
    // The library and data must be in place before Load, because the DLL reads them while
    // attaching. A failed attach comes back as a null handle, which the caller has to check.
    InstallBuilt(b.lmdBuilt, b.lmdLibrary);
    InstallData(b.lmdFile, data);
    return Load(b.dll);
  }
  // A list index called twice: the size query, then into count x size bytes of 0xCC.
  static std::vector<uint8_t> List(PFN_MyDeviceCapabilities q, DWORD index, size_t size, LPCSTR device = "Printer") {
    CallerDevmode dm;
    LONG count = q(device, nullptr, index, nullptr, dm.get());
    EXPECT_GE(count, 0);
    // A failed query returns -1 and EXPECT_GE does not stop the function, so the count is clamped;
    // otherwise -1 would become a huge size.
    std::vector<uint8_t> out(size * (count > 0 ? count : 0), 0xCC);
    EXPECT_EQ(q(device, nullptr, index, out.data(), dm.get()), count);
    return out;
  }
};

// The groups come out in the order 138, 11, 10, followed by multiples of the third group alone: 3
// + 3 = 6 entries. The split part 303 must not appear. Multiple ids advance by six per step: 277,
// 283, 289.
TEST_F(ModelDataDllTest, PaperListOfTheFirstRevisionIsByteExact) {
  HMODULE m = InstallAndLoad(kLmvrwf, DataFile());
  ASSERT_NE(m, nullptr);
  auto q = Query(m);
  ASSERT_NE(q, nullptr);
  std::vector<uint8_t> papers = List(q, DCAP_PAPERS, sizeof(CapabilityPaperEntry));
  const PaperValues expected[] = {
      kA, kB, kC,
      Multiple(kC, 277, 2, 1430, 1210, 1394, 1180),
      Multiple(kC, 283, 3, 2127, 1800, 2091, 1770),
      Multiple(kC, 289, 4, 2824, 2390, 2788, 2360),
  };
  // This has to be fatal: Slice does no bounds check, so a short list would be read past its end.
  ASSERT_EQ(papers.size(), std::size(expected) * sizeof(CapabilityPaperEntry));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Hex(Slice(papers, i, sizeof(CapabilityPaperEntry))), Hex(ExpectedEntry(expected[i])));
  }
  // Every entry of the third group reports the group's first margin entry.
  std::vector<uint8_t> margins = List(q, DCAP_MARGINS, sizeof(CapabilityMarginEntry));
  const std::vector<uint8_t>* expectedMargins[] = {&kMarginA, &kMarginB, &kMarginC, &kMarginC, &kMarginC, &kMarginC};
  ASSERT_EQ(margins.size(), std::size(expectedMargins) * sizeof(CapabilityMarginEntry));
  for (size_t i = 0; i < std::size(expectedMargins); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Hex(Slice(margins, i, sizeof(CapabilityMarginEntry))), Hex(*expectedMargins[i]));
  }
}

// With 138 moved into the third group, two papers are multiplied and the list grows to 3 + 3 * 2 =
// 9 entries.
TEST_F(ModelDataDllTest, PaperListOfTheOlderRevisionHasTwoGroups) {
  HMODULE m = InstallAndLoad(kLmvr46f, DataFile());
  ASSERT_NE(m, nullptr);
  auto q = Query(m);
  PaperValues a = kA, b = kB, c = kC;
  a.flags = 0;  // 138 is an ordinary paper of the third group here
  // Multiples run by count first, then by paper, so 2x gets ids 277 and 278 and 3x starts at 283.
  // Width is n times the image width plus both offsets: for a at 2x, 2 * 318 = 636 and 636 + 24 =
  // 660 dots. Tenths of a millimetre are then converted from the dots and cut: 660 * 254 / 300 =
  // 558.8 gives 558, and 636 gives 538, not twice 260.
  const PaperValues expected[] = {
      b, a, c,
      Multiple(a, 277, 2, 660, 558, 636, 538), Multiple(c, 278, 2, 1430, 1210, 1394, 1180),
      Multiple(a, 283, 3, 978, 828, 954, 807), Multiple(c, 284, 3, 2127, 1800, 2091, 1770),
      Multiple(a, 289, 4, 1296, 1097, 1272, 1076), Multiple(c, 290, 4, 2824, 2390, 2788, 2360),
  };
  std::vector<uint8_t> papers = List(q, DCAP_PAPERS, sizeof(CapabilityPaperEntry));
  ASSERT_EQ(papers.size(), std::size(expected) * sizeof(CapabilityPaperEntry));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Hex(Slice(papers, i, sizeof(CapabilityPaperEntry))), Hex(ExpectedEntry(expected[i])));
  }
  // Model-data order, copied while within the second group's count (one), then the entry
  // reached there repeated: the papers and their margins do not line up, as callers know it.
  std::vector<uint8_t> margins = List(q, DCAP_MARGINS, sizeof(CapabilityMarginEntry));
  ASSERT_EQ(margins.size(), 9 * sizeof(CapabilityMarginEntry));
  EXPECT_EQ(Hex(Slice(margins, 0, sizeof(CapabilityMarginEntry))), Hex(kMarginA));
  for (size_t i = 1; i < 9; ++i) EXPECT_EQ(Hex(Slice(margins, i, sizeof(CapabilityMarginEntry))), Hex(kMarginB)) << i;
}

TEST_F(ModelDataDllTest, SingleValuedIndicesOfEveryBuild) {
  struct Case {
    const Build* build;
    LPCSTR device;
    LONG ability, valueAB, valueE, valueCD, multiples, papers;
  };
  // The AB and CD answers pack two 16-bit numbers into one LONG. The device name matters in one
  // build and must match in exact case: the lower-case spelling still gets four multiples. On a
  // match, ability bit 0x10 is cleared (F3 becomes E3) and the list shrinks from 9 papers to the 3
  // single ones.
  const Case kCases[] = {
      {&kLmvrwf, "Printer", 0x369120F3, (92 << 16) | 3600, 3, (250 << 16) | 120, 4, 6},
      {&kLmvrwf, "Corvane VR-300", 0x369120F3, (92 << 16) | 3600, 3, (250 << 16) | 120, 4, 6},
      {&kLmvr46f, "Printer", 0x349120F3, (92 << 16) | 3600, 3, (320 << 16) | 120, 4, 9},
      {&kLmdcl2f, "Printer", 0x309100F3, (92 << 16) | 3600, 3, (320 << 16) | 120, 4, 9},
      {&kLmdcl2f, nullptr, 0x309100F3, (92 << 16) | 3600, 3, (320 << 16) | 120, 4, 9},
      {&kLmdcl2f, "corvane VR-300", 0x309100F3, (92 << 16) | 3600, 3, (320 << 16) | 120, 4, 9},
      // The VR-300 by name: one multiple and no multiples bit, for every index.
      {&kLmdcl2f, "Corvane VR-300", 0x309100E3, (92 << 16) | 3600, 3, (320 << 16) | 120, 1, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.build->dll) + " " + (c.device ? c.device : "(null)"));
    HMODULE m = InstallAndLoad(*c.build, DataFile());
    ASSERT_NE(m, nullptr);
    auto q = Query(m);
    CallerDevmode dm;
    EXPECT_EQ(q(c.device, nullptr, DCAP_ABILITY, nullptr, nullptr), c.ability);
    // The ability is asked with and without a DEVMODE, and both must give the same answer.
    EXPECT_EQ(q(c.device, nullptr, DCAP_ABILITY, nullptr, dm.get()), c.ability);
    EXPECT_EQ(q(c.device, nullptr, DCAP_VALUE_AB, nullptr, dm.get()), c.valueAB);
    EXPECT_EQ(q(c.device, nullptr, DCAP_VALUE_E, nullptr, dm.get()), c.valueE);
    EXPECT_EQ(q(c.device, nullptr, DCAP_VALUE_CD, nullptr, dm.get()), c.valueCD);
    EXPECT_EQ(q(c.device, nullptr, DCAP_ZERO_274, nullptr, dm.get()), 0);
    EXPECT_EQ(q(c.device, nullptr, DCAP_ZERO_275, nullptr, dm.get()), 0);
    EXPECT_EQ(q(c.device, nullptr, DCAP_MULTIPLES, nullptr, dm.get()), c.multiples);
    EXPECT_EQ(q(c.device, nullptr, DCAP_PAPERS, nullptr, dm.get()), c.papers);
    EXPECT_EQ(q(c.device, nullptr, DCAP_MARGINS, nullptr, dm.get()), c.papers);
    EXPECT_EQ(q(c.device, nullptr, DCAP_LENGTHS, nullptr, dm.get()), 2);
    // Without a DEVMODE only the ability and the model id are answered.
    std::vector<uint8_t> out(4096, 0xCC);
    for (DWORD index : {DCAP_PAPERS, DCAP_LENGTHS, DCAP_MARGINS, DCAP_MULTIPLES, DCAP_VALUE_AB, DCAP_ZERO_274})
      EXPECT_EQ(q(c.device, nullptr, index, out.data(), nullptr), -1) << index;
    // A refused query must leave the caller's buffer untouched, even though a valid pointer was
    // passed.
    EXPECT_EQ(out, std::vector<uint8_t>(4096, 0xCC));
    // Several rows use the same DLL. Without this, the next load would return the module already
    // mapped instead of attaching to the newly installed files.
    Unload(m);
  }
}

// Sweeps 0 to 0x3FF, so gaps inside the answered range, such as 272 and 277, are covered as well.
TEST_F(ModelDataDllTest, UnlistedIndicesAnswerMinusOneAndOnlyTheLowSixteenBitsCount) {
  HMODULE m = InstallAndLoad(kLmvrwf, DataFile());
  ASSERT_NE(m, nullptr);
  auto q = Query(m);
  CallerDevmode dm;
  const DWORD answered[] = {257, 268, 269, 270, 271, 273, 274, 275, 276, 278, 279};
  for (DWORD index = 0; index < 0x400; ++index) {
    if (std::find(std::begin(answered), std::end(answered), index) != std::end(answered)) continue;
    EXPECT_EQ(q("Printer", nullptr, index, nullptr, dm.get()), -1) << index;
    // Bits above the low sixteen must not turn an unlisted index into an answered one; the checks
    // after the loop show that they do not disturb an answered one either.
    EXPECT_EQ(q("Printer", nullptr, index | 0x70000, nullptr, dm.get()), -1) << index;
  }
  // 0x10116 is index 278 (0x116) with a high bit set. The answer 0x5030 is the ASCII codes of
  // model 'P' and series '0' from the model line.
  EXPECT_EQ(q("Printer", nullptr, 0x10116, nullptr, nullptr), 0x5030);
  EXPECT_EQ(q("Printer", nullptr, 0xFFFF0000u | DCAP_ABILITY, nullptr, nullptr), 0x369120F3);
  EXPECT_EQ(q("Printer", nullptr, 0x10000 | DCAP_MULTIPLES, nullptr, dm.get()), 4);
}

TEST_F(ModelDataDllTest, ModelIdOfEveryModelFromItsShippedModelData) {
  struct Case {
    const Build* build;
    LONG modelId;
  };
  // The model data's model code replaces the built-in one ('P', 'T', 'S').
  const Case kCases[] = {{&kLmvrwf, 0x5030}, {&kLmvr46f, 0x5430}, {&kLmdcl2f, 0x5330}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.build->dll);
    InstallBuilt(c.build->dll, c.build->dll);
    InstallBuilt(c.build->lmdBuilt, c.build->lmdLibrary);
    // The data comes from build/bin here rather than from DataFile, so the paper count is checked
    // only for being above zero.
    InstallBuilt(c.build->shippedData, c.build->lmdFile);
    HMODULE m = Load(c.build->dll);
    ASSERT_NE(m, nullptr);
    auto q = Query(m);
    CallerDevmode dm;
    std::vector<uint8_t> out(64, 0xCC);
    EXPECT_EQ(q("Printer", nullptr, DCAP_MODELID, nullptr, nullptr), c.modelId);
    // The model id is the return value; an output buffer may be passed but nothing is written to
    // it.
    EXPECT_EQ(q(nullptr, nullptr, DCAP_MODELID, out.data(), dm.get()), c.modelId);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xCC));
    EXPECT_GT(q("Printer", nullptr, DCAP_PAPERS, nullptr, dm.get()), 0);
    // The model-data library is bound only while the DLL attaches.
    EXPECT_EQ(GetModuleHandleA(c.build->lmdLibrary), nullptr);
    Unload(m);
  }
}

TEST_F(ModelDataDllTest, LengthChoicesAreTheBuiltInOnes) {
  HMODULE m = InstallAndLoad(kLmdcl2f, DataFile());
  ASSERT_NE(m, nullptr);
  std::vector<uint8_t> lengths = List(Query(m), DCAP_LENGTHS, sizeof(CapabilityLengthChoice));
  ASSERT_EQ(lengths.size(), 2 * sizeof(CapabilityLengthChoice));
  // An entry is one byte of millimetres, the dots as a little-endian word at offset 1, and two
  // 50-byte names at offsets 3 and 53. The word is not aligned, so it is stored byte by byte: 1500
  // = 0x05DC becomes DC 05. Bytes after each terminator keep the 0xCC fill.
  auto expected = [](BYTE mm, WORD dots, const char* metric, const char* inch) {
    std::vector<uint8_t> e(sizeof(CapabilityLengthChoice), 0xCC);
    e[0] = mm;
    e[1] = dots & 0xFF;
    e[2] = dots >> 8;
    std::memcpy(e.data() + 3, metric, std::strlen(metric) + 1);
    std::memcpy(e.data() + 53, inch, std::strlen(inch) + 1);
    return e;
  };
  EXPECT_EQ(Hex(Slice(lengths, 0, sizeof(CapabilityLengthChoice))), Hex(expected(3, 35, "3 mm", "0.1 \"")));
  // At 300 dpi, 127 mm is 5 inches and so 1500 dots; the 3 mm choice is 35.4 dots, cut to 35.
  EXPECT_EQ(Hex(Slice(lengths, 1, sizeof(CapabilityLengthChoice))), Hex(expected(127, 1500, "127 mm", "5 \"")));
}

TEST_F(ModelDataDllTest, NamesFollowTheMachinesAnsiCodePage) {
  // "ラベル" and "Étiquette", the second long enough that its multiple suffix must cut it.
  const char papers[] =
      "paper szPaperName_mm=\"\xE3\x83\xA9\xE3\x83\x99\xE3\x83\xAB\" szPaperName_inch=\"\xC3\x89tiquette\" "
      "nType=10 nPaperSize=302 nPaperWidthRes=732 nImageAreaWidthRes=697\n"
      "paper szPaperName_mm=\"\xE3\x83\xA9\xE3\x83\x99\xE3\x83\xAB\xE3\x83\xA9\xE3\x83\x99\xE3\x83\xAB"
      "\xE3\x83\xA9\xE3\x83\x99\xE3\x83\xAB\xE3\x83\xA9\xE3\x83\x99\xE3\x83\xAB\xE3\x83\xA9\xE3\x83\x99"
      "\xE3\x83\xAB\xE3\x83\xA9\xE3\x83\x99\xE3\x83\xAB\xE3\x83\xA9\xE3\x83\x99\xE3\x83\xAB\xE3\x83\xA9"
      "\xE3\x83\x99\xE3\x83\xAB\xE3\x83\xA9\xE3\x83\x99\xE3\x83\xAB\xE3\x83\xA9\xE3\x83\x99\xE3\x83\xAB"
      "\xE3\x83\xA9\xE3\x83\x99\" szPaperName_inch=\"abcdefghijklmnopqrstuvwxyzABCDEF\" nType=10 "
      "nPaperSize=303 nPaperWidthRes=732 nImageAreaWidthRes=697\n";
  const std::string sjisLabel = "\x83\x89\x83\x78\x83\x8B";
  std::string sjisLong;
  // The long name has 32 characters, 64 bytes in code page 932. A 50-byte field with its
  // terminator holds 49, so 24 whole characters remain.
  for (int i = 0; i < 8; ++i) sjisLong += sjisLabel;  // 24 characters, 48 bytes
  struct Case {
    UINT codePage;
    std::string name0, inch0, name1Single, name1Multiple2, inch1Multiple2;
  };
  // In 932 the suffix " x 2" leaves 49 - 4 = 45 bytes, which would split a two-byte character, so
  // the cut falls at 44. In 1252 each Japanese character becomes one '?', so the long name is 32
  // bytes and nothing is cut. A character the code page lacks becomes '?', as the accented letter
  // does in 932.
  const Case kCases[] = {
      {932, sjisLabel, "?tiquette", sjisLong, sjisLong.substr(0, 44) + " x 2", "abcdefghijklmnopqrstuvwxyzABCDEF x 2"},
      {1252, "???", "\xC9tiquette", std::string(32, '?').substr(0, 30) + "??", std::string(30, '?') + "?? x 2",
       "abcdefghijklmnopqrstuvwxyzABCDEF x 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.codePage);
    // Set before the load so that the DLL attaches under this code page.
    Configure([&](platform::MachineSettings& s) { s.ansiCodePage = c.codePage; });
    HMODULE m = InstallAndLoad(kLmvrwf, DataFile("", papers));
    ASSERT_NE(m, nullptr);
    std::vector<uint8_t> out = List(Query(m), DCAP_PAPERS, sizeof(CapabilityPaperEntry));
    // Two papers and their 2x, 3x and 4x multiples: entries 0 and 1 are the singles, and entry 3
    // is the second paper at 2x.
    ASSERT_EQ(out.size(), 8 * sizeof(CapabilityPaperEntry));
    auto name = [&](size_t entry, size_t field) {
      const char* p = reinterpret_cast<const char*>(out.data() + entry * sizeof(CapabilityPaperEntry) + field);
      // The length is bounded by the field size, so a missing terminator gives 50 here and fails
      // the 49-byte check below instead of running into the next field.
      return std::string(p, strnlen(p, 50));
    };
    EXPECT_EQ(name(0, 12), c.name0);
    EXPECT_EQ(name(0, 62), c.inch0);
    EXPECT_EQ(name(1, 12), c.name1Single);
    EXPECT_EQ(name(3, 12), c.name1Multiple2);
    EXPECT_EQ(name(3, 62), c.inch1Multiple2);
    for (size_t e = 0; e < 8; ++e) EXPECT_LE(name(e, 12).size(), 49u);
    Unload(m);
  }
}

TEST_F(ModelDataDllTest, AttachFailuresKeepTheDllFromLoading) {
  struct Case {
    const char* name;
    const char* lmdBuilt;   // what is installed as the model-data library; nullptr: nothing
    const char* dataExtra;  // appended to the data file; nullptr: no data file
    const char* papers;
    const char* envFail;
    bool loads;
  };
  // Each row breaks one step of the attach: binding the library, initialising it, opening the
  // data, reading the model, then enumerating papers, where the sizing call and the filling call
  // fail separately. The last two rows misreport count or size and must still load, with the same
  // six papers as an intact set.
  const Case kCases[] = {
      {"everything there", "lmvr11i3.dll", "", kPapers, nullptr, true},
      {"library missing", nullptr, "", kPapers, nullptr, false},
      {"no LMD_InitializeA", "LMVR11i6.dll", "", kPapers, nullptr, false},
      {"initialiser fails", "lmvr11i3.dll", "", kPapers, "Initialize", false},
      {"initialiser leaves an entry empty", "lmvr11i3.dll", "", kPapers, "InitializeEmpty", false},
      {"data file missing", "lmvr11i3.dll", nullptr, kPapers, nullptr, false},
      {"open fails", "lmvr11i3.dll", "fail Open\n", kPapers, nullptr, false},
      {"model record fails", "lmvr11i3.dll", "fail GetModel\n", kPapers, nullptr, false},
      {"no papers", "lmvr11i3.dll", "", "", nullptr, false},
      {"only further parts of split papers", "lmvr11i3.dll", "", "paper nType=10 nPaperSize=303 wSplit=1\n", nullptr, false},
      {"paper enumeration fails", "lmvr11i3.dll", "fail EnumPapers\n", kPapers, nullptr, false},
      {"the filling call fails", "lmvr11i3.dll", "fail EnumPapersFill\n", kPapers, nullptr, false},
      {"count above the records", "lmvr11i3.dll", "fail EnumPapersCountHigh\n", kPapers, nullptr, true},
      {"size not whole records", "lmvr11i3.dll", "fail EnumPapersSizeOdd\n", kPapers, nullptr, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A null value removes the variable, so a failure switched on for one row does not carry over
    // to the next.
    SetEnvironmentVariableA("LMD_STANDIN_FAIL", c.envFail);
    const std::string dir = std::string(kDriverDir3);
    // Rows with a null library or data file install nothing, so the files of the previous row must
    // be removed or the "missing" cases would find them.
    DeleteFileA((dir + "lmvr11i3.dll").c_str());
    DeleteFileA((dir + "lmvr11ad.lmd").c_str());
    InstallBuilt("LMVRWF.dll", "LMVRWF.dll");
    if (c.lmdBuilt) InstallBuilt(c.lmdBuilt, "lmvr11i3.dll");
    if (c.dataExtra) InstallData("lmvr11ad.lmd", DataFile(c.dataExtra, c.papers));
    // Clears the thread's error code so that the value checked below comes from this load.
    SetLastError(0);
    HMODULE m = Load("LMVRWF.dll");
    EXPECT_EQ(m != nullptr, c.loads);
    if (m == nullptr) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
      EXPECT_EQ(GetModuleHandleA("LMVRWF.dll"), nullptr);
    } else {
      // A library that claims more records than it returned is read no further than its bytes.
      CallerDevmode dm;
      EXPECT_EQ(Query(m)("Printer", nullptr, DCAP_PAPERS, nullptr, dm.get()), 6);
      Unload(m);
    }
    // The model-data library must be released on both paths, after a failed attach as well as a
    // successful one.
    EXPECT_EQ(GetModuleHandleA("lmvr11i3.dll"), nullptr);
  }
}

TEST_F(ModelDataDllTest, LoadsAgainAfterTheLastFreeWithTheDataOfThatTime) {
  HMODULE m = InstallAndLoad(kLmvrwf, DataFile());
  ASSERT_NE(m, nullptr);
  // The second load only raises the module's reference count and returns the same handle; the DLL
  // does not attach again.
  HMODULE again = Load("LMVRWF.dll");
  EXPECT_EQ(again, m);
  CallerDevmode dm;
  // A changed file takes effect only in a load that reads it.
  InstallData("lmvr11ad.lmd", DataFile("", "paper nType=10 nPaperSize=302 nPaperWidthRes=732\n"));
  EXPECT_EQ(Query(m)("Printer", nullptr, DCAP_PAPERS, nullptr, dm.get()), 6);
  // One reference remains, so the DLL stays attached and keeps answering from the papers it read
  // first.
  Unload(again);
  EXPECT_EQ(Query(m)("Printer", nullptr, DCAP_PAPERS, nullptr, dm.get()), 6);
  Unload(m);
  m = Load("LMVRWF.dll");
  ASSERT_NE(m, nullptr);
  // The new file lists a single continuous paper: 1 + 3 multiples = 4, against 6 before.
  EXPECT_EQ(Query(m)("Printer", nullptr, DCAP_PAPERS, nullptr, dm.get()), 4);
}

}  // namespace
}  // namespace capability_test

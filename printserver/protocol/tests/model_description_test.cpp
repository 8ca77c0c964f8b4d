// The model description built from the installation media's model and label ini files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model_description.h"
#include "testing/machine_fixture.h"

using testing_support::Hex;

namespace {

namespace fs = std::filesystem;

// The expected description, written field by field.
struct Bytes {
  std::vector<uint8_t> b;
  // Big-endian, high byte first: 0x0409 is appended as 00 00 04 09.
  Bytes& U32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    return *this;
  }
  Bytes& U16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // The closing zero is part of the format, so an empty text still takes one byte.
  Bytes& Text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return *this;
  }
};

// Hex text makes a mismatch readable in the failure output. It shows the description as it stands
// now, so call it after BuildModelDescription.
std::string Built() {
  auto d = rqp::ModelDescription();
  return Hex(d.data(), d.size());
}

class ModelDescriptionTest : public testing_support::MachineTest {
 protected:
  // Model files are looked up in the language folder, C:\Setup\English, and label files in
  // C:\Setup\Label beside it. The two helpers below write to those places.
  void SetUp() override {
    MachineTest::SetUp();
    rqp::SetModelDescriptionFolders("C:\\Setup", "English");
  }
  void Model(const std::string& ini) { WriteHostFile("C:\\Setup\\English\\M.ini", ini); }
  void Label(const std::string& name, const std::string& ini) { WriteHostFile("C:\\Setup\\Label\\" + name, ini); }
};

TEST_F(ModelDescriptionTest, TheMediaFixtureBuildsByteForByte) {
  fs::copy(fs::path(WIN_SOURCE_DIR) / "printserver/protocol/tests/data/media", Host("C:\\Setup"),
           fs::copy_options::recursive);
  ASSERT_TRUE(BuildModelDescription(nullptr, "VR-1180")) << GetLastError();
  Bytes e;
  // The description opens with TYPE, LANG and the number of errors. An error then holds ERR, STA,
  // MSG and ADV. A label block follows for a label file: tape count, LANG, then TYPE and SIZE as
  // 16-bit values and NAME for a tape.
  e.U32(0x1A).U32(0x0409).U32(2);
  e.U32(1).U32(2).Text("The cover is open.").Text("Close the cover.");
  e.U32(0x10).U32(0xFFFF).Text("The tape has run out.").Text("Load a new tape cassette.");
  // TZ12.INI: three tapes; 102 and C read as 0102 and 000C; 01G3 ends at the G.
  e.U32(3).U32(0x409);
  e.U16(0x0101).U16(0x000C).Text("12 mm laminated");
  e.U16(0x0102).U16(0x000C).Text("12 mm plain");
  e.U16(0x0001).U16(0x0012).Text("12 mm fabric");
  // The second label file starts a block of its own with its own count and language; there is no
  // count of blocks in front of them.
  e.U32(1).U32(0x409).U16(0x0201).U16(0x0018).Text("24 mm laminated");
  EXPECT_EQ(Built(), Hex(e.b));
}

TEST_F(ModelDescriptionTest, EdgeCases) {
  struct Case {
    const char* name;
    std::string model;
    std::string label;  // L.INI
    std::vector<uint8_t> expected;
  };
  // TAPE_002 has an empty NAME and still counts, with a lone zero byte as its text. TAPE_003 lacks
  // TYPE and is left out, so the block's count is 3.
  const std::string kLabel3 =
      "[INFO]\r\nLANG=1\r\n"
      "[TAPE_000]\r\nTYPE=A\r\nSIZE=1\r\nNAME=a\r\n"
      "[TAPE_001]\r\nTYPE=B\r\nSIZE=2\r\nNAME=b\r\n"
      "[TAPE_002]\r\nTYPE=C\r\nSIZE=3\r\nNAME=\r\n"
      "[TAPE_003]\r\nSIZE=4\r\nNAME=d\r\n";
  // The error count is written even when it is 0, which keeps the fixed part at 12 bytes. In the
  // last row TAPE_02 names a usable file behind an empty TAPE_01; reading on would add a second
  // block of 0 and 7 to the expected bytes.
  const Case kCases[] = {
      {"no ERR_000: the label blocks follow the count",
       "[INFO]\r\nTYPE=1\r\nLANG=2\r\nTAPE_00=L.INI\r\n", "[INFO]\r\nLANG=3\r\n",
       Bytes().U32(1).U32(2).U32(0).U32(0).U32(3).b},
      {"no TAPE_00: 12 bytes and the errors",
       "[INFO]\r\nTYPE=1\r\nLANG=2\r\n[ERR_000]\r\nERR=5\r\nSTA=6\r\nMSG=m\r\nADV=a\r\n", "",
       Bytes().U32(1).U32(2).U32(1).U32(5).U32(6).Text("m").Text("a").b},
      {"TYPE 1A", "[INFO]\r\nTYPE=1A\r\n", "", Bytes().U32(0x1A).U32(0).U32(0).b},
      {"eight digits of a longer value", "[INFO]\r\nTYPE=123456789A\r\nLANG=FFFFFFFF\r\n", "",
       Bytes().U32(0x12345678).U32(0xFFFFFFFF).U32(0).b},
      {"a non-hex character ends a value", "[INFO]\r\nTYPE=12x4\r\nLANG=x5\r\n", "", Bytes().U32(0x12).U32(0).U32(0).b},
      {"three tapes and a fourth without TYPE", "[INFO]\r\nTAPE_00=L.INI\r\n", kLabel3,
       Bytes()
           .U32(0).U32(0).U32(0)
           .U32(3).U32(1)
           .U16(0xA).U16(1).Text("a")
           .U16(0xB).U16(2).Text("b")
           .U16(0xC).U16(3).Text("")
           .b},
      {"four-digit values: five digits are cut, none is 0",
       "[INFO]\r\nTAPE_00=L.INI\r\n", "[TAPE_000]\r\nTYPE=12345\r\nSIZE=\r\nNAME=n\r\n",
       Bytes().U32(0).U32(0).U32(0).U32(1).U32(0).U16(0x1234).U16(0).Text("n").b},
      {"the label list ends at the first empty TAPE_nn",
       "[INFO]\r\nTAPE_00=L.INI\r\nTAPE_01=\r\nTAPE_02=L.INI\r\n", "[INFO]\r\nLANG=7\r\n",
       Bytes().U32(0).U32(0).U32(0).U32(0).U32(7).b},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both files are written again for each case, the label file with empty text where the case
    // needs none, so a case doesn't read the previous one's settings.
    Model(c.model);
    Label("L.INI", c.label);
    ASSERT_TRUE(BuildModelDescription(nullptr, "M")) << GetLastError();
    EXPECT_EQ(Built(), Hex(c.expected));
  }
}

TEST_F(ModelDescriptionTest, TheLimitIs8192BytesExactly) {
  // 12 + 4 * (8 + 2001 + 1) + (8 + tail + 1 + 1) bytes.
  auto model = [](size_t tail) {
    std::string ini = "[INFO]\r\nTYPE=1\r\n";
    // STA is left out and ADV is empty, yet both take room: four bytes for the number and one for
    // the closing zero. That is why a record costs 10 bytes beyond its message.
    for (int i = 0; i < 5; ++i) {
      char section[16];
      std::snprintf(section, sizeof section, "[ERR_%03d]", i);
      ini += std::string(section) + "\r\nERR=1\r\nMSG=" + std::string(i < 4 ? 2000 : tail, 'x') + "\r\nADV=\r\n";
    }
    return ini;
  };
  // 12 + 8040 + 140 = 8192, which is still accepted. One more character in the last message makes
  // 8193 and must fail.
  Model(model(130));
  ASSERT_TRUE(BuildModelDescription(nullptr, "M")) << GetLastError();
  EXPECT_EQ(rqp::ModelDescription().size(), 8192u);
  Model(model(131));
  // Cleared first so that the error checked below can't be left over from an earlier call.
  SetLastError(0);
  EXPECT_FALSE(BuildModelDescription(nullptr, "M"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The failed build leaves an empty description, neither the 8192 bytes of the build before nor a
  // part of the new one.
  EXPECT_EQ(rqp::ModelDescription().size(), 0u);
}

TEST_F(ModelDescriptionTest, ALabelFileNameLongerThanAModelNameIsRead) {
  // The 31-character bound on model names doesn't apply to label file names, and blanks in them
  // are kept.
  const std::string name = "Tapes for the laminated 12 mm cassettes.ini";  // 44 characters
  Model("[INFO]\r\nTYPE=1\r\nLANG=2\r\nTAPE_00=" + name + "\r\n");
  Label(name, "[INFO]\r\nLANG=9\r\n[TAPE_000]\r\nTYPE=0101\r\nSIZE=000C\r\nNAME=L\r\n");
  ASSERT_TRUE(BuildModelDescription(nullptr, "M")) << GetLastError();
  Bytes e;
  e.U32(1).U32(2).U32(0).U32(1).U32(9).U16(0x0101).U16(0x000C).Text("L");
  EXPECT_EQ(Built(), Hex(e.b));
}

TEST_F(ModelDescriptionTest, MissingFilesAndForeignNamesBuildNothing) {
  Model("[INFO]\r\nTYPE=1\r\nTAPE_00=NONE.INI\r\n");
  // From C:\Setup\Label this name climbs to C:\Windows\win.ini. The expected error is the one for
  // a bad name, not for a missing file.
  WriteHostFile("C:\\Setup\\English\\Other.ini", "[INFO]\r\nTYPE=1\r\nTAPE_00=..\\..\\Windows\\win.ini\r\n");
  WriteHostFile("C:\\Setup\\English\\Long.ini", "[INFO]\r\nTYPE=1\r\nTAPE_00=" + std::string(MAX_PATH, 'L') + "\r\n");
  // The two model names that point outside the setup folder lead to this file. Because it exists,
  // their refusal has to come from the check of the name and not from a failed lookup.
  WriteHostFile("C:\\Windows\\system.ini", "[INFO]\r\nTYPE=1\r\n");
  struct Case {
    const char* model;
    DWORD error;
  };
  const Case kCases[] = {
      {"Absent", ERROR_FILE_NOT_FOUND},
      {"M", ERROR_FILE_NOT_FOUND},  // its label file is missing
      {"Other", ERROR_INVALID_NAME},  // a label file name that leaves the Label folder
      {"Long", ERROR_INVALID_NAME},   // a label file name no path can hold
      {"..\\..\\Windows\\system", ERROR_INVALID_NAME},
      {"C:\\Windows\\system", ERROR_INVALID_NAME},
      {"", ERROR_INVALID_NAME},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.model);
    SetLastError(0);
    EXPECT_FALSE(BuildModelDescription(nullptr, c.model));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(PlainModelName, OnlyAPlainFileNameOfAtMost31Characters) {
  struct Case {
    std::string name;
    bool plain;
  };
  // A single dot is accepted but two in a row are refused anywhere in the name. Separators, the
  // colon, the tab and 0x7F are refused as well, while a blank is allowed. The 31 and 32 character
  // rows pin both sides of the length limit.
  const Case kCases[] = {
      {"VR-1180", true},
      {std::string(31, 'A'), true},
      {std::string(32, 'A'), false},
      {"", false},
      {"a.b", true},
      {"..", false},
      {"a..b", false},
      {"..\\..\\Windows\\system", false},
      {"a/b", false},
      {"C:x", false},
      {"tab\there", false},
      {std::string("del\x7F"), false},
      {"Model 2", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rqp::IsPlainModelName(c.name.c_str()), c.plain);
  }
}

TEST(HexDigits, ValuesArePaddedOnTheLeftAndEndAtANonHexCharacter) {
  struct Case {
    const char* text;
    // The most characters taken from the text: 12345 with 4 gives 0x1234 and the last digit is
    // ignored. A shorter text isn't shifted up, so 12 with 4 stays 0x12.
    size_t digits;
    uint32_t value;
  };
  const Case kCases[] = {
      {"1A", 8, 0x1A}, {"", 8, 0}, {"FFFFFFFF", 8, 0xFFFFFFFF}, {"123456789", 8, 0x12345678},
      {"12", 4, 0x12}, {"12345", 4, 0x1234}, {"1g2", 4, 0x1}, {"g", 4, 0}, {"abcd", 4, 0xABCD},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rqp::ReadHexDigits(c.text, c.digits), c.value);
  }
}

TEST_F(ModelDescriptionTest, TheLogWriterAppendsDatedLinesAtTheRootOfTheWindowsDrive) {
  ASSERT_TRUE(rqp::WriteSetupLog("first"));
  // The second call must add to the file. If it replaced the contents, 29 characters would remain
  // instead of 57.
  ASSERT_TRUE(rqp::WriteSetupLog("second"));
  std::string log = ReadHostFile("C:\\SxLog.txt");
  // "YYYY/MM/DD hh:mm:ss  first\r\n" twice.
  ASSERT_EQ(log.size(), 2 * 21 + 5 + 6 + 4) << log;
  // The date and time take 19 characters, so the text starts there with its two blanks; "  first"
  // and the line end make the 9 characters compared next.
  EXPECT_EQ(log[4], '/');
  EXPECT_EQ(log.substr(19, 9), "  first\r\n");
  EXPECT_EQ(log.substr(log.size() - 8), "second\r\n");
}

}  // namespace

/*
 * Checks INI handling at two levels: the IniText functions, which parse, query, edit and serialize
 * text in memory, and the Win32 profile calls, which do the same on files of a test machine. The
 * in-memory cases need no machine. The file cases put exact bytes in place with WriteHostFile,
 * call the A and W forms, and compare return values, buffers and often the file's bytes
 * afterwards. Much of the weight is on buffer limits, where the count returned depends on whether
 * one string or a list is read. The final case has two processes write to one file at the same
 * time.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <windows.h>

#include <string>
#include <vector>

#include "kernel32/ini_text.h"
#include "testing/machine_fixture.h"

namespace {

using testing_support::MachineTest;

// Collects the awkward forms: blanks around names and values, matched and unmatched quotes, a line
// without '=', a key repeated in another case, and a second section whose trimmed name equals the
// first. That last one must never supply a value, so Name stays "Value with spaces".
const char kSample[] =
    "; settings\r\n"
    "[Main]\r\n"
    "  Name = Value with spaces  \r\n"
    "Quoted=\"  kept inside  \"\r\n"
    "Single='x'\r\n"
    "Mismatched=\"open\r\n"
    "Semi=a;b\r\n"
    "bare\r\n"
    "Empty=\r\n"
    "\r\n"
    "[Other]\r\n"
    "k=1\r\n"
    "K=2\r\n"
    "[ main ]\r\n"
    "Name=second section\r\n";

TEST(IniTextTest, ReadsValuesAsWindowsDoes) {
  platform::IniText ini = platform::ParseIni(kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* value;  // nullptr: missing
  };
  // Only a matching pair of quotes is removed, and blanks inside it are kept; "open without its
  // partner keeps the quote. A bare line counts as a key with an empty value, while a comment line
  // is no key at all.
  const Case kCases[] = {
      {"main", "NAME", "Value with spaces"},
      {" Main ", " name ", "Value with spaces"},
      {"Main", "Quoted", "  kept inside  "},
      {"Main", "Single", "x"},
      {"Main", "Mismatched", "\"open"},
      {"Main", "Semi", "a;b"},  // a ';' inside a value is data
      {"Main", "bare", ""},
      {"Main", "Empty", ""},
      {"Main", "; settings", nullptr},
      {"Main", "k", nullptr},
      {"other", "k", "1"},  // the first of two keys wins
      {"Missing", "k", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    std::optional<std::string> v = platform::IniGetString(ini, c.section, c.key);
    if (c.value) {
      // ASSERT leaves the test on failure, so the dereference below never meets an empty optional.
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(*v, c.value);
    } else {
      EXPECT_FALSE(v.has_value());
    }
  }
  // The second main section is not listed again, just as its keys do not appear among those of the
  // first.
  EXPECT_EQ(platform::IniSectionNames(ini), (std::vector<std::string>{"Main", "Other"}));
  EXPECT_EQ(platform::IniKeyNames(ini, "MAIN"),
            (std::vector<std::string>{"Name", "Quoted", "Single", "Mismatched", "Semi", "bare",
                                      "Empty"}));
  // Lines are returned as they stand, so the duplicate K=2, which a lookup by key never reaches,
  // is still here.
  EXPECT_EQ(*platform::IniSectionLines(ini, "other"), (std::vector<std::string>{"k=1", "K=2"}));
  EXPECT_FALSE(platform::IniSectionLines(ini, "none").has_value());
}

TEST(IniTextTest, EditsKeepTheRestOfTheFile) {
  // The input uses bare \n on purpose: serializing writes \r\n throughout, while comments and
  // blank lines keep their places.
  platform::IniText ini = platform::ParseIni("; head\n[A]\nx=1\n; note\n\n[B]\ny=2\n");
  platform::IniSetString(&ini, "a", "X", "10");       // in place, the file's spelling kept
  platform::IniSetString(&ini, "A", "z", "3");        // after the section's last entry
  platform::IniSetString(&ini, "C", "w", "4");        // a new section at the end
  EXPECT_EQ(platform::SerializeIni(ini),
            "; head\r\n[A]\r\nx=10\r\nz=3\r\n; note\r\n\r\n[B]\r\ny=2\r\n[C]\r\nw=4\r\n");
  // Delete calls report whether anything was removed, so repeating one returns false.
  EXPECT_TRUE(platform::IniDeleteKey(&ini, "a", "Z"));
  EXPECT_FALSE(platform::IniDeleteKey(&ini, "a", "Z"));
  // Removes the header and y=2. The blank line above [B] belongs to section A and therefore stays
  // in the text below.
  EXPECT_TRUE(platform::IniDeleteSection(&ini, "b"));
  EXPECT_FALSE(platform::IniDeleteSection(&ini, "b"));
  EXPECT_EQ(platform::SerializeIni(ini), "; head\r\n[A]\r\nx=10\r\n; note\r\n\r\n[C]\r\nw=4\r\n");
  // Replaces the section's whole body: x=10 and the note comment both go, but the blank line that
  // sets it off from [C] is kept.
  platform::IniReplaceSection(&ini, "A", {"d=1", "d=2"});
  EXPECT_EQ(platform::SerializeIni(ini), "; head\r\n[A]\r\nd=1\r\nd=2\r\n\r\n[C]\r\nw=4\r\n");
}

TEST(IniTextTest, ParsesIntegersLikeGetPrivateProfileInt) {
  struct Case {
    const char* text;
    long long value;
  };
  // Reading stops at the first character that does not fit, so 12abc gives 12 and 0X1fz gives 31,
  // and text with no digits gives 0. 4294967297 is 2^32 + 1, which leaves 1.
  const Case kCases[] = {
      {"42", 42},     {"  42  ", 42}, {"12abc", 12}, {"0x1F", 31}, {"0X1fz", 31},
      {"-5", -5},     {"+7", 7},      {"abc", 0},    {"0x", 0},    {"007", 7},
      {"4294967297", 1},  // wraps at 32 bits
  };
  for (const Case& c : kCases) EXPECT_EQ(platform::IniParseInt(c.text), c.value) << c.text;
}

// Gives the cases that work on real files a test machine of their own through MachineTest.
class ProfileTest : public MachineTest {};

TEST_F(ProfileTest, ValueTruncationReturnsSizeMinusOne) {
  WriteHostFile("C:\\t.ini", "[s]\r\nk=abcdef\r\n");
  struct Case {
    DWORD size;
    DWORD result;
    const char* text;
  };
  // The result excludes the NUL. Size 7 holds abcdef and its NUL, giving 6; size 6 has room for
  // five characters, giving 5, which is size - 1. Size 1 holds just the NUL. A full buffer and a
  // cut one can thus look alike to the caller.
  const Case kCases[] = {
      {1, 0, ""}, {2, 1, "a"}, {3, 2, "ab"}, {6, 5, "abcde"}, {7, 6, "abcdef"}, {100, 6, "abcdef"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.size);
    // One element longer than the size passed to the call; the '#' at the end is a guard that must
    // survive.
    std::vector<char> buf(c.size + 1, '#');
    EXPECT_EQ(GetPrivateProfileStringA("S", "K", "dflt", buf.data(), c.size, "C:\\t.ini"), c.result);
    EXPECT_STREQ(buf.data(), c.text);
    EXPECT_EQ(buf[c.size], '#');  // nothing written past nSize
    std::vector<WCHAR> wide(c.size + 1, u'#');
    EXPECT_EQ(GetPrivateProfileStringW(u"s", u"k", u"", wide.data(), c.size, u"C:\\t.ini"), c.result);
    EXPECT_EQ(std::u16string(wide.data()), std::u16string(c.text, c.text + strlen(c.text)));
    EXPECT_EQ(wide[c.size], u'#');
  }
  char buf[4] = {'#', '#', '#', '#'};
  // With size 0 not even a NUL may be written, so the first byte keeps its '#'.
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", buf, 0, "C:\\t.ini"), 0u);
  EXPECT_EQ(buf[0], '#');
}

TEST_F(ProfileTest, ListingsAndTheirTruncation) {
  WriteHostFile("C:\\l.ini", "[a]\r\nx=1\r\n[bb]\r\nlong=2\r\nyy=3\r\n[ccc]\r\n");
  struct Case {
    const char* section;  // nullptr: the section names
    // A list ends in two NULs, so a cut one returns size - 2 instead of the size - 1 of a single
    // value.
    DWORD size;
    DWORD result;
    std::string bytes;  // what the buffer holds, up to and with the final NUL
  };
  using namespace std::string_literals;
  // The full name list takes 2 + 3 + 4 + 1 = 10 characters and returns 9, without the final NUL.
  // With size 9 the last name is cut to cc, both NULs still fit and the result is 7. The s suffix
  // matters: it keeps the embedded NULs that a plain literal would lose when made into a string.
  const Case kCases[] = {
      {nullptr, 100, 9, "a\0bb\0ccc\0\0"s},
      {nullptr, 10, 9, "a\0bb\0ccc\0\0"s},
      {nullptr, 9, 7, "a\0bb\0cc\0\0"s},
      {nullptr, 5, 3, "a\0b\0\0"s},
      {nullptr, 3, 1, "a\0\0"s},
      {nullptr, 2, 0, "\0\0"s},
      {"BB", 100, 8, "long\0yy\0\0"s},
      {"bb", 8, 6, "long\0y\0\0"s},
      {"ccc", 10, 0, "\0\0"s},   // a section without keys
      {"none", 10, 0, "\0\0"s},  // a missing section
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.section ? c.section : "(names)") << " " << c.size);
    std::vector<char> buf(c.size + 1, '#');
    // A null key asks for the section's key names. The default passed here is not used even for a
    // section that does not exist: the table expects an empty list there.
    DWORD n = c.section
                  ? GetPrivateProfileStringA(c.section, nullptr, "dflt", buf.data(), c.size, "C:\\l.ini")
                  : GetPrivateProfileSectionNamesA(buf.data(), c.size, "C:\\l.ini");
    EXPECT_EQ(n, c.result);
    // Compared as hex so that embedded NULs are visible when a row fails.
    EXPECT_EQ(testing_support::Hex(std::string(buf.data(), c.bytes.size())), testing_support::Hex(c.bytes));
    EXPECT_EQ(buf[c.size], '#');
    // The W form counts characters the same way.
    std::vector<WCHAR> wide(c.size + 1, u'#');
    DWORD w = c.section ? GetPrivateProfileStringW(std::u16string(c.section, c.section + strlen(c.section)).c_str(),
                                                   nullptr, u"", wide.data(), c.size, u"C:\\l.ini")
                        : GetPrivateProfileSectionNamesW(wide.data(), c.size, u"C:\\l.ini");
    EXPECT_EQ(w, c.result);
    EXPECT_EQ(std::u16string(wide.data(), c.bytes.size()), std::u16string(c.bytes.begin(), c.bytes.end()));
  }
  // A NULL section lists the sections through GetPrivateProfileString too.
  char names[32];
  EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", names, sizeof names, "C:\\l.ini"), 9u);
  // The whole section as key=value lines.
  char section[32];
  // long=2 and yy=3 with their NULs are 7 + 5 = 12 characters; the 13th compared below is the
  // closing NUL.
  EXPECT_EQ(GetPrivateProfileSectionA("bb", section, sizeof section, "C:\\l.ini"), 12u);
  EXPECT_EQ(std::string(section, 13), std::string("long=2\0yy=3\0\0", 13));
  // Size 8 leaves room for 6 characters before the two NULs, which happens to be all of long=2.
  EXPECT_EQ(GetPrivateProfileSectionA("bb", section, 8, "C:\\l.ini"), 6u);
  EXPECT_EQ(std::string(section, 8), std::string("long=2\0\0", 8));
}

TEST_F(ProfileTest, DefaultsComeOnlyForMissingKeysAndFiles) {
  WriteHostFile("C:\\d.ini", "[s]\r\nempty=\r\n");
  char buf[32];
  // A key that is present with nothing after '=' is a value, so the default stays out.
  EXPECT_EQ(GetPrivateProfileStringA("s", "empty", "dflt", buf, sizeof buf, "C:\\d.ini"), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(GetPrivateProfileStringA("s", "none", "dflt  ", buf, sizeof buf, "C:\\d.ini"), 4u);
  EXPECT_STREQ(buf, "dflt");  // trailing blanks of the default dropped
  // A null default behaves like an empty string.
  EXPECT_EQ(GetPrivateProfileStringA("s", "none", nullptr, buf, sizeof buf, "C:\\d.ini"), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "\x01", buf, sizeof buf, "C:\\missing.ini"), 1u);
  EXPECT_STREQ(buf, "\x01");
  // Returning the default does not hide the cause: the last error still says that the file was not
  // found.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The default is cut by the same rule as a value: size 5 gives four characters and a NUL.
  EXPECT_EQ(GetPrivateProfileStringA("s", "k", "long default", buf, 5, "C:\\missing.ini"), 4u);
  EXPECT_STREQ(buf, "long");
}

TEST_F(ProfileTest, IntegersFromValues) {
  // Placed in the Windows folder because the calls below pass a bare file name, once in upper
  // case.
  WriteHostFile("C:\\Windows\\n.ini",
                "[n]\r\ndec=42\r\nhex=0x1F\r\nlead=12abc\r\nneg=-5\r\ntext=abc\r\nempty=\r\n"
                "quoted=\"7\"\r\n");
  struct Case {
    const char* key;
    INT def;
    UINT value;
  };
  // Text that is not a number gives 0 and ignores the default 9, while an empty value counts as
  // absent and gives 9. Quotes are removed before parsing. The return type is unsigned, so -5 and
  // a default of -1 come back as their 32-bit patterns.
  const Case kCases[] = {
      {"dec", 0, 42u},      {"hex", 0, 31u},      {"lead", 0, 12u},  {"neg", 0, static_cast<UINT>(-5)},
      {"text", 9, 0u},      {"empty", 9, 9u},     {"quoted", 0, 7u}, {"missing", 3, 3u},
      {"missing", -1, static_cast<UINT>(-1)},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(GetPrivateProfileIntA("N", c.key, c.def, "n.ini"), c.value) << c.key;
    std::u16string key(c.key, c.key + strlen(c.key));
    EXPECT_EQ(GetPrivateProfileIntW(u"n", key.c_str(), c.def, u"N.INI"), c.value) << c.key;
  }
}

TEST_F(ProfileTest, WritesCreateEditAndDelete) {
  // A bare name is a file of the Windows folder; the first write creates it.
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\Windows\\new.ini")));
  // The trailing checks compare complete file contents, so sections and keys must appear in the
  // order they were added and with the spelling they were first written in.
  ASSERT_TRUE(WritePrivateProfileStringA("First", "a", "1", "new.ini"));
  EXPECT_EQ(ReadHostFile("C:\\Windows\\new.ini"), "[First]\r\na=1\r\n");
  ASSERT_TRUE(WritePrivateProfileStringA("second", "b", "2", "NEW.INI"));
  ASSERT_TRUE(WritePrivateProfileStringA("FIRST", "c", "3", "C:\\Windows\\new.ini"));
  // Hits the existing key a in [First] despite the different case, and the file keeps both
  // original spellings.
  ASSERT_TRUE(WritePrivateProfileStringW(u"first", u"A", u"one", u"new.ini"));
  EXPECT_EQ(ReadHostFile("C:\\Windows\\new.ini"), "[First]\r\na=one\r\nc=3\r\n[second]\r\nb=2\r\n");
  // NULL value deletes a key, NULL key the whole section.
  ASSERT_TRUE(WritePrivateProfileStringA("first", "c", nullptr, "new.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("Second", nullptr, nullptr, "new.ini"));
  EXPECT_EQ(ReadHostFile("C:\\Windows\\new.ini"), "[First]\r\na=one\r\n");
  // Deleting from a file that does not exist creates nothing.
  EXPECT_TRUE(WritePrivateProfileStringA("x", "y", nullptr, "C:\\none.ini"));
  // A delete that finds no file still succeeds, but it must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(Host("C:\\none.ini")));
  // All NULL flushes the (absent) cache.
  EXPECT_TRUE(WritePrivateProfileStringA(nullptr, nullptr, nullptr, "new.ini"));
  // Only the file may be created by a write, not the folder that should hold it.
  EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", "C:\\nowhere\\x.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A read-only file stays as it is.
  ASSERT_TRUE(SetFileAttributesA("C:\\Windows\\new.ini", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(WritePrivateProfileStringA("First", "a", "two", "new.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadHostFile("C:\\Windows\\new.ini"), "[First]\r\na=one\r\n");
}

TEST_F(ProfileTest, SectionsWrittenWhole) {
  WriteHostFile("C:\\w.ini", "[rename]\r\nold=1\r\n\r\n[keep]\r\nk=v\r\n");
  // The list needs two NULs at its end: the literal spells one and the compiler adds the other.
  // Both lines have the key NUL, and a section written whole must keep such duplicates instead of
  // merging them.
  ASSERT_TRUE(WritePrivateProfileSectionA("Rename", "NUL=C:\\a.tmp\0NUL=C:\\b.tmp\0", "C:\\w.ini"));
  EXPECT_EQ(ReadHostFile("C:\\w.ini"),
            "[rename]\r\nNUL=C:\\a.tmp\r\nNUL=C:\\b.tmp\r\n\r\n[keep]\r\nk=v\r\n");
  char buf[64];
  DWORD n = GetPrivateProfileSectionA("RENAME", buf, sizeof buf, "C:\\w.ini");
  // Each line is 12 characters and a NUL, so two of them make 26; the comparison below takes one
  // more for the closing NUL.
  ASSERT_EQ(n, 26u);
  EXPECT_EQ(std::string(buf, n + 1), std::string("NUL=C:\\a.tmp\0NUL=C:\\b.tmp\0\0", 27));
  ASSERT_TRUE(WritePrivateProfileSectionW(u"added", u"x=1\0", u"C:\\w.ini"));
  EXPECT_EQ(GetPrivateProfileIntA("added", "x", 0, "C:\\w.ini"), 1u);
  // A null list removes the section with its header and the blank line after it, so the file now
  // starts at [keep].
  ASSERT_TRUE(WritePrivateProfileSectionA("rename", nullptr, "C:\\w.ini"));
  EXPECT_EQ(ReadHostFile("C:\\w.ini"), "[keep]\r\nk=v\r\n[added]\r\nx=1\r\n");
}

// The calls without a file name work on win.ini of the machine's Windows folder, which already has
// a timeout of 45 and a [Ports] section before the test writes anything.
TEST_F(ProfileTest, WinIniOfTheMachine) {
  WCHAR buf[64];
  EXPECT_EQ(GetProfileStringW(u"windows", u"TransmissionRetryTimeout", u"", buf, 64), 2u);
  EXPECT_EQ(std::u16string(buf), u"45");
  EXPECT_EQ(GetProfileIntA("Windows", "transmissionretrytimeout", 0), 45u);
  // An empty value creates the key, unlike the null value further down, which deletes it.
  ASSERT_TRUE(WriteProfileStringW(u"TestPorts", u"COM7:", u""));
  ASSERT_TRUE(WriteProfileStringA("TestPorts", "COM8:", "x"));
  // The key list of a section, as a port enumeration reads it.
  EXPECT_EQ(GetProfileStringW(u"testports", nullptr, u"", buf, 64), 12u);
  EXPECT_EQ(std::u16string(buf, 13), std::u16string(u"COM7:\0COM8:\0\0", 13));
  ASSERT_TRUE(WriteProfileStringW(u"TestPorts", u"COM7:", nullptr));
  char a[64];
  // COM8:=x and its NUL make 8, which shows that COM7: was really removed.
  EXPECT_EQ(GetProfileSectionA("testports", a, sizeof a), 8u);
  EXPECT_EQ(std::string(a, 9), std::string("COM8:=x\0\0", 9));
  std::string winIni = ReadHostFile("C:\\Windows\\win.ini");
  EXPECT_NE(winIni.find("[Ports]\r\nLPT1:=\r\n"), std::string::npos);  // the rest stays
}

TEST_F(ProfileTest, ReadsUnicodeFilesAndKeepsTheirEncoding) {
  std::u16string text = u"[s]\r\nname=\u65e5\u672c\r\n";
  // FF FE is the byte order mark of little-endian UTF-16. The text's units are appended as they
  // lie in memory, so this relies on a little-endian host.
  std::string bytes = "\xFF\xFE";
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  WriteHostFile("C:\\u.ini", bytes);
  WCHAR buf[16];
  // The count is in characters, 2, not in the four bytes they occupy.
  EXPECT_EQ(GetPrivateProfileStringW(u"s", u"name", u"", buf, 16, u"C:\\u.ini"), 2u);
  EXPECT_EQ(std::u16string(buf), u"\u65e5\u672c");
  // The write has to put the file back in its own encoding. Reading the new character again and
  // finding the mark still in front show that the text was not converted.
  ASSERT_TRUE(WritePrivateProfileStringW(u"s", u"more", u"\u8a9e", u"C:\\u.ini"));
  std::string after = ReadHostFile("C:\\u.ini");
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(GetPrivateProfileStringW(u"s", u"more", u"", buf, 16, u"C:\\u.ini"), 1u);
  EXPECT_EQ(buf[0], u'\u8a9e');
}

// A profile write reads the file, changes it and writes it back. Two writers that overlapped
// without excluding each other would drop one another's keys, so afterwards all 80 keys, 40 from
// each process, must be present.
TEST_F(ProfileTest, TwoProcessesWritingAtOnceLoseNothing) {
  const int kKeys = 40;
  std::vector<pid_t> pids;
  for (const char* prefix : {"left", "right"}) {
    pid_t pid = fork();
    if (pid == 0) {
      // The forked copy is replaced at once by the helper program, and the argument list has to
      // end in a null char pointer.
      execl(FILES_HELPER, FILES_HELPER, "ini", "C:\\Windows\\both.ini", "Shared", prefix,
            std::to_string(kKeys).c_str(), static_cast<char*>(nullptr));
      // Reached only if execl failed. _exit ends the copy without running the test program's exit
      // handlers or flushing its duplicated output buffers, and 127 makes the status check below
      // fail.
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = -1;
    // WNOHANG with polling lets a writer that hangs end as a test failure instead of blocking the
    // run for good.
    ASSERT_TRUE(testing_support::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (const char* prefix : {"left", "right"}) {
    for (int i = 0; i < kKeys; ++i) {
      std::string key = prefix + std::to_string(i);
      char buf[16];
      // Compares the returned length alone: a lost key would give the empty default and 0 instead
      // of 5.
      EXPECT_EQ(GetPrivateProfileStringA("shared", key.c_str(), "", buf, sizeof buf, "both.ini"), 5u)
          << key;
    }
  }
  // Nothing of the writers' work files is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(Host("C:\\Windows")))
    EXPECT_EQ(entry.path().filename().string().rfind(".ini-", 0), std::string::npos);
}

}  // namespace

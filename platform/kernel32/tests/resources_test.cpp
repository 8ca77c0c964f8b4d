/*
 * Reads resources of many kinds out of a DLL and checks them against exact values, then feeds
 * scripts to the resource compiler. The fixture copies testres.dll into the machine's System32
 * folder and loads it, and the cases use that module either through raw bytes or through the
 * loaders that turn it into dialogs, menus, bitmaps and icons. The ids come from
 * modules/resource_ids.h. The compiler cases need no machine: they compile text held in memory and
 * look at the error message or the resulting data.
 */
#include <windows.h>

#include <filesystem>

#include "kernel32/resources.h"
#include "modules/resource_ids.h"
#include "rc/rc_compiler.h"
#include "testing/machine_fixture.h"
#include "user32/resource_loaders.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BuiltFile;
using testing_support::Hex;
using testing_support::MachineTest;

// Holds one reference to the loaded DLL from SetUp to TearDown.
class ResourcesTest : public MachineTest {
 protected:
  // The order matters: the base class has to set up the machine before Host can give a path in it,
  // and the file has to be there before LoadLibraryA looks for it. The module is named without
  // folder or extension and in upper case, so the ordinary search has to find it.
  void SetUp() override {
    MachineTest::SetUp();
    fs::path to = Host("C:\\Windows\\System32\\testres.dll");
    fs::copy_file(BuiltFile("testres.dll"), to, fs::copy_options::overwrite_existing);
    module_ = LoadLibraryA("TESTRES");
    ASSERT_NE(module_, nullptr);
  }
  // Runs even if the assertion in SetUp failed, hence the null check. The module is released
  // before the base class takes the machine down.
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    MachineTest::TearDown();
  }
  // Returns a copy of the resource's data, or an empty vector if it is not found, so a comparison
  // fails without a null pointer being read. Type comes first here, while FindResourceA takes the
  // name first.
  std::vector<uint8_t> Bytes(LPCSTR type, LPCSTR name) {
    HRSRC r = FindResourceA(module_, name, type);
    if (!r) return {};
    auto* p = static_cast<const uint8_t*>(LockResource(LoadResource(module_, r)));
    return std::vector<uint8_t>(p, p + SizeofResource(module_, r));
  }
  HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, StringsFromAResourceOnlyDll) {
  WCHAR w[64];
  EXPECT_EQ(LoadStringW(module_, IDS_HELLO, w, 64), 12);
  EXPECT_EQ(std::u16string(w), u"Hello, world");
  // With no buffer size, a pointer into the table and the length.
  const WCHAR* p = nullptr;
  // Size 0 makes the buffer argument the address of a pointer that receives the text's place in
  // the table. Strings there are stored by length, not ended by a NUL, so the text must be built
  // with the returned 12.
  EXPECT_EQ(LoadStringW(module_, IDS_QUOTED, reinterpret_cast<LPWSTR>(&p), 0), 12);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::u16string(p, 12), u"Say \"hi\"\tnow");
  EXPECT_EQ(LoadStringW(module_, IDS_LONG, w, 64), 6);
  EXPECT_EQ(std::u16string(w), u"Wide \u263A");
  char a[6];
  EXPECT_EQ(LoadStringA(module_, IDS_HELLO, a, sizeof a), 5);  // truncated, terminated
  EXPECT_STREQ(a, "Hello");
  SetLastError(0);
  EXPECT_EQ(LoadStringW(module_, 999, w, 64), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // The string of the machine's language, else US English.
  EXPECT_EQ(LoadStringA(module_, IDS_LOCALIZED, a, sizeof a), 5);
  // The same id is now looked up under another machine language, and the DLL's text for that
  // language must win over the one read before.
  Configure([](platform::MachineSettings& s) { s.locale = 0x0411; });
  char j[16];
  EXPECT_EQ(LoadStringA(module_, IDS_LOCALIZED, j, sizeof j), 8);
  EXPECT_STREQ(j, "Japanese");
  // Strings are stored in blocks of 16, with string n in block n / 16 + 1; string 20, for example,
  // is in block 2. The resource to look for is therefore the block, not the string.
  EXPECT_NE(FindResourceExA(module_, RT_STRING, MAKEINTRESOURCEA(IDS_LOCALIZED / 16 + 1), 0x0411), nullptr);
  SetLastError(0);
  // Asking for one language explicitly allows no fallback, and the error differs from that of an
  // unknown name.
  EXPECT_EQ(FindResourceExA(module_, RT_STRING, MAKEINTRESOURCEA(IDS_LOCALIZED / 16 + 1), 0x0407), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST_F(ResourcesTest, DialogTemplateBytesAreWindowsLayout) {
  // The complete template is compared, so field widths and padding are checked along with the
  // values.
  const std::string expected =
      "80 00 C0 80 00 00 00 00 01 00 0A 00 14 00 64 00 32 00 00 00 00 00 48 00 69 00 00 00 "
      "00 00 02 50 00 00 00 00 01 00 02 00 03 00 04 00 07 00 FF FF 82 00 41 00 00 00 00 00";
  EXPECT_EQ(Hex(Bytes(RT_DIALOG, MAKEINTRESOURCEA(IDD_SMALL))), expected);
  // A name written as # and digits stands for that integer id, so both lookups must reach the same
  // resource.
  EXPECT_EQ(Hex(Bytes(RT_DIALOG, "#200")), expected);
}

TEST_F(ResourcesTest, DialogExWithFontMenuAndControls) {
  platform::DialogTemplate t;
  platform::ResourceKey name;
  name.isId = true;
  name.id = IDD_SETTINGS;
  // ASSERT, because the checks that follow are pointless on a template that was not filled in.
  ASSERT_TRUE(platform::LoadDialogTemplate(module_, name, &t));
  EXPECT_TRUE(t.extended);
  EXPECT_EQ(t.helpId, 77u);
  EXPECT_EQ(t.style, static_cast<DWORD>(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU));
  EXPECT_EQ(t.exStyle, static_cast<DWORD>(WS_EX_CONTEXTHELP));
  EXPECT_EQ(t.cx, 220);
  EXPECT_EQ(t.caption, u"Settings");
  EXPECT_TRUE(t.menu.isOrdinal);
  EXPECT_EQ(t.menu.ordinal, IDR_MAINMENU);
  ASSERT_TRUE(t.hasFont);
  EXPECT_EQ(t.pointSize, 8);
  EXPECT_EQ(t.weight, 400);
  EXPECT_EQ(t.italic, 1);
  EXPECT_EQ(t.charset, 0x80);
  EXPECT_EQ(t.faceName, u"MS Shell Dlg");
  ASSERT_EQ(t.items.size(), 6u);
  // The bits that the visible child controls have in common; the lines below add what the control
  // type and the script contribute.
  const DWORD base = WS_CHILD | WS_VISIBLE;
  EXPECT_EQ(t.items[0].id, 0xFFFFFFFFu);  // IDC_STATIC
  EXPECT_EQ(t.items[0].style, base | SS_LEFT | WS_GROUP);
  EXPECT_EQ(t.items[0].text.name, u"&Name:");
  EXPECT_EQ(t.items[1].windowClass.ordinal, 0x81);
  // The script takes the tab stop away with NOT, so that bit must be absent here, although the
  // list and the button below have it.
  EXPECT_EQ(t.items[1].style, base | ES_LEFT | WS_BORDER | ES_AUTOHSCROLL);  // NOT WS_TABSTOP
  EXPECT_EQ(t.items[2].windowClass.name, u"SysListView32");
  EXPECT_EQ(t.items[2].style, base | LVS_REPORT | WS_BORDER | WS_TABSTOP);
  EXPECT_EQ(t.items[2].exStyle, static_cast<DWORD>(WS_EX_CLIENTEDGE));
  EXPECT_EQ(t.items[2].helpId, 55u);
  EXPECT_EQ(t.items[3].windowClass.ordinal, 0x85);
  EXPECT_EQ(Hex(t.items[3].creationData), "02 01 04 03");
  EXPECT_EQ(t.items[4].id, static_cast<DWORD>(IDOK));
  EXPECT_EQ(t.items[4].style, base | BS_DEFPUSHBUTTON | WS_TABSTOP);
  // For this control the text field carries a resource id instead of characters.
  EXPECT_TRUE(t.items[5].text.isOrdinal);
  EXPECT_EQ(t.items[5].text.ordinal, IDI_APP);
  // Cut short anywhere, the template is refused, never read past its end.
  std::vector<uint8_t> bytes = Bytes(RT_DIALOG, MAKEINTRESOURCEA(IDD_SETTINGS));
  // Tries the lengths from 0 up to five bytes short of the full size. The limit is written as n +
  // 4 because size() - 4 would wrap around for an unsigned size below 4.
  for (size_t n = 0; n + 4 < bytes.size(); ++n) {
    platform::DialogTemplate cut;
    EXPECT_FALSE(platform::ParseDialogTemplate(bytes.data(), n, &cut)) << n;
  }
}

TEST_F(ResourcesTest, MenuAcceleratorsBitmapIconAndData) {
  HMENU menu = LoadMenuA(module_, MAKEINTRESOURCEA(IDR_MAINMENU));
  // The lookup functions give the parsed object behind a handle, so the contents can be checked
  // directly.
  const platform::LoadedMenu* m = platform::LookupLoadedMenu(menu);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->menu.items.size(), 2u);
  const platform::MenuTemplateItem& file = m->menu.items[0];
  EXPECT_TRUE(file.popup);
  EXPECT_EQ(file.text, u"&File");
  ASSERT_EQ(file.children.size(), 3u);
  EXPECT_EQ(file.children[0].text, u"&Open\tCtrl+O");
  EXPECT_EQ(file.children[0].id, static_cast<DWORD>(ID_FILE_OPEN));
  EXPECT_TRUE(file.children[1].IsSeparator());
  EXPECT_EQ(file.children[2].flags, static_cast<DWORD>(MF_GRAYED));
  EXPECT_EQ(m->menu.items[1].flags, static_cast<DWORD>(MF_CHECKED));

  HACCEL accel = LoadAcceleratorsA(module_, MAKEINTRESOURCEA(IDR_ACCEL));
  ASSERT_NE(accel, nullptr);
  // Loading the same table again gives the same handle, even through the W form.
  EXPECT_EQ(LoadAcceleratorsW(module_, MAKEINTRESOURCEW(IDR_ACCEL)), accel);
  ACCEL entries[4];
  // There is room for four entries, but the result is the number copied, which is the three in the
  // table.
  ASSERT_EQ(CopyAcceleratorTableA(accel, entries, 4), 3);
  EXPECT_EQ(entries[0].fVirt, 0);
  // Without FVIRTKEY the key is a character code, and control characters lie 64 below their
  // letter: 'O' is 79, so 79 - 64 = 15.
  EXPECT_EQ(entries[0].key, 15);  // ^O
  EXPECT_EQ(entries[1].fVirt, FVIRTKEY);
  EXPECT_EQ(entries[1].key, VK_F5);
  EXPECT_EQ(entries[2].fVirt, FVIRTKEY | FALT | FSHIFT);
  EXPECT_EQ(entries[2].key, 'X');
  EXPECT_EQ(entries[2].cmd, ID_FILE_EXIT);

  const platform::LoadedBitmap* b = platform::LookupLoadedBitmap(LoadBitmapA(module_, MAKEINTRESOURCEA(IDB_CHECK)));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->width, 2);
  EXPECT_EQ(b->height, 2);
  EXPECT_EQ(b->bitCount, 24);
  // 56 bytes are the 40-byte info header and the pixels: two rows of 2 * 3 = 6 bytes, each padded
  // to 8.
  EXPECT_EQ(b->dib.size(), 70u - 14u);  // the file without its BITMAPFILEHEADER

  HICON icon = LoadIconA(module_, MAKEINTRESOURCEA(IDI_APP));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(LoadIconA(module_, MAKEINTRESOURCEA(IDI_APP)), icon);
  EXPECT_EQ(platform::LookupLoadedIcon(icon)->width, 16);
  // Cursors go through the same lookup as icons; the hotspot is what they add.
  const platform::LoadedIcon* cursor = platform::LookupLoadedIcon(LoadCursorA(module_, MAKEINTRESOURCEA(IDC_HANDCUR)));
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->hotspot.x, 3);
  EXPECT_EQ(cursor->hotspot.y, 5);
  EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
  // 32512 is the number behind IDC_ARROW, so both forms have to return one shared system cursor.
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)), LoadCursorA(nullptr, IDC_ARROW));

  EXPECT_EQ(Hex(Bytes(RT_RCDATA, MAKEINTRESOURCEA(IDR_BLOB))), "01 00 02 00 00 00 61 62 63 00");
  EXPECT_EQ(Hex(Bytes(RT_RCDATA, "appdata")), "41 42");  // names match without regard to case
  EXPECT_EQ(Hex(Bytes(RT_DLGINIT, MAKEINTRESOURCEA(IDD_SETTINGS))),
            "EB 03 03 04 05 00 00 00 39 36 30 30 00 00 00");
  std::vector<uint8_t> version = Bytes(RT_VERSION, MAKEINTRESOURCEA(1));
  ASSERT_GE(version.size(), 56u);
  // The fixed version data starts at offset 40: 6 bytes of header and the 32 bytes of the name
  // VS_VERSION_INFO with its NUL make 38, rounded up to a multiple of 4. The size check above
  // covers the 16 bytes read from there.
  EXPECT_EQ(Hex(version.data() + 40, 16), "BD 04 EF FE 00 00 01 00 02 00 01 00 04 00 03 00");
  SetLastError(0);
  EXPECT_EQ(FindResourceA(module_, "nothing", RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  SetLastError(0);
  // The type itself is absent here, whereas the lookup above found the type but not the name; the
  // two give different errors.
  EXPECT_EQ(FindResourceA(module_, MAKEINTRESOURCEA(1), RT_HTML), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST_F(ResourcesTest, ProgramsOwnResources) {
  // The test program carries no resource table: lookups fail cleanly.
  SetLastError(0);
  // A null module means the running program. Having no resources at all is a third case with its
  // own error code.
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_STRING), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
}

// Include folders shared by the compiler cases, built from WIN_SOURCE_DIR so that they do not
// depend on the current folder.
rc::Options TestOptions() {
  rc::Options o;
  o.includeDirs.push_back(fs::path(WIN_SOURCE_DIR) / "platform/include");
  o.includeDirs.push_back(fs::path(WIN_SOURCE_DIR) / "platform/kernel32/tests/modules");
  return o;
}

TEST(ResourceCompilerTest, ReportsErrorsWithFileAndLine) {
  struct Case {
    const char* script;
    const char* error;
  };
  // An error names the line where its cause is: the second definition for a duplicate id, the
  // opening line for an #if that is never closed, and the last line with text for a block without
  // END.
  const Case kCases[] = {
      {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"x\", IDC_NOPE, 1, 1, 1, 1\nEND\n",
       "bad.rc:3: error: undefined symbol 'IDC_NOPE'"},
      {"STRINGTABLE\nBEGIN\n  1 \"open\nEND\n", "bad.rc:3: error: unterminated string"},
      {"STRINGTABLE\nBEGIN\n  1 \"a\"\n  1 \"b\"\nEND\n", "bad.rc:4: error: duplicate string id 1"},
      {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  BOGUS \"x\", 1, 1, 1, 1, 1\nEND\n",
       "bad.rc:3: error: unknown control statement 'BOGUS'"},
      {"#include \"nothere.h\"\n", "bad.rc:1: error: cannot open include file 'nothere.h'"},
      {"#if 1\n#error stop here\n#endif\n", "bad.rc:2: error: #error stop here"},
      {"#ifdef X\n", "bad.rc:1: error: #if without #endif"},
      {"1 BITMAP \"missing.bmp\"\n", "bad.rc:1: error: cannot find file 'missing.bmp'"},
      {"1 MENU\nBEGIN\n  MENUITEM \"a\", 1\n", "bad.rc:3: error: unexpected end of file"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.script);
    // bad.rc is just the name used in messages; the script itself comes from memory.
    rc::CompileResult r = rc::CompileText(c.script, "bad.rc", TestOptions());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(ResourceCompilerTest, CodePagesAndPreprocessor) {
  // 0x93 0xFA is U+65E5 in code page 932; 0xE9 is U+00E9 in 1252.
  std::string script =
      "#define BASE 10\n#define NEXT (BASE + 1)\n#ifndef BASE\n#error no\n#elif NEXT == 11\n"
      "STRINGTABLE { NEXT \"caf\xE9\" }\n#else\n#error no\n#endif\n"
      "#pragma code_page(932)\nSTRINGTABLE { 12 \"\x93\xFA\" }\n";
  rc::CompileResult r = rc::CompileText(script, "cp.rc", TestOptions());
  ASSERT_TRUE(r.ok) << r.error;
  // 11 / 16 + 1 and 12 / 16 + 1 are both 1, so two STRINGTABLE statements have to end up in one
  // resource.
  ASSERT_EQ(r.resources.size(), 1u);  // both strings are in block 1
  // A block has 16 entries, each a 16-bit length followed by its characters. The first 22 bytes
  // are the empty entries 0 to 10, then come 11 with length 4 and 12 with length 1, and the last 6
  // bytes are the empty entries 13 to 15.
  EXPECT_EQ(Hex(r.resources[0].data),
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "04 00 63 00 61 00 66 00 E9 00 01 00 E5 65 00 00 00 00 00 00");
}

}  // namespace

// The registry functions on a fresh machine: the size protocol, names without case, enumeration,
// deletion, the access rules of a standard user, and the keys a new machine has.
#include "advapi32/registry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/machine_fixture.h"
#include "tools/machine_admin.h"

namespace {

using testing_support::Hex;

// The length comes from the view, not from a search for a zero, so a view built with an explicit
// count keeps embedded and trailing zeros. Bytes("ab") gives two bytes, while
// Bytes(std::string_view("abc", 4)) gives four, the last one the terminator.
std::vector<BYTE> Bytes(std::string_view s) { return std::vector<BYTE>(s.begin(), s.end()); }

// Lays the text out as UTF-16 with the low byte first, so it can be compared byte for byte with
// registry data: U+00E9 becomes e9 00. As in Bytes, a terminator is present only if the view's
// count takes it in.
std::vector<BYTE> Wide(std::u16string_view s) {
  std::vector<BYTE> v;
  for (char16_t c : s) {
    v.push_back(BYTE(c & 0xff));
    v.push_back(BYTE(c >> 8));
  }
  return v;
}

// Shared helpers for the tests below. Both report through values or non-fatal expectations, so a
// failed call inside them does not end the test that called them.
class Registry : public testing_support::MachineTest {
 protected:
  // The fatal ASSERT macros need a function returning void, so a failure here is only recorded and
  // the caller gets whatever handle the call left, null at first. An existing key is opened just
  // as well, because the disposition is not asked for. The caller closes the handle.
  HKEY Create(HKEY root, const char* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, sam, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
  }
  // Success is the empty string and a failure carries its code, so a failed comparison prints the
  // reason: a refused write compares as "error 5". The size counts the terminator, so "first" is
  // written as 6 bytes.
  static std::string SetA(HKEY key, const char* name, const char* text) {
    LONG rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(strlen(text) + 1));
    return rc == ERROR_SUCCESS ? "" : "error " + std::to_string(rc);
  }
};

// One stored value and the two byte sequences it must read back as. They differ only for the text
// types; binary, dword and untyped data pass through the A functions unchanged.
struct SizeCase {
  const char* name;
  DWORD type;
  std::vector<BYTE> wide;  // as stored and as RegQueryValueExW gives it
  std::vector<BYTE> ansi;  // as RegQueryValueExA gives it (code page 1252)
};

const std::vector<SizeCase>& SizeCases() {
  // The explicit counts take in the terminator: u"abc" with 4 is 8 bytes wide and 4 bytes ANSI.
  // The multi-string count of 6 covers a, 0, b, c, 0 and the literal's own final zero. "sz without
  // terminator" uses plain literals on purpose, so just its two characters are stored.
  static const std::vector<SizeCase> cases = {
      {"sz", REG_SZ, Wide(std::u16string_view(u"abc", 4)), Bytes(std::string_view("abc", 4))},
      {"sz empty", REG_SZ, Wide(std::u16string_view(u"", 1)), Bytes(std::string_view("", 1))},
      {"sz latin", REG_SZ, Wide(std::u16string_view(u"caf\u00e9", 5)),
       Bytes(std::string_view("caf\xe9", 5))},
      {"sz without terminator", REG_SZ, Wide(u"ab"), Bytes("ab")},
      {"expand sz", REG_EXPAND_SZ, Wide(std::u16string_view(u"%TEMP%\\x", 9)),
       Bytes(std::string_view("%TEMP%\\x", 9))},
      {"multi sz", REG_MULTI_SZ, Wide(std::u16string_view(u"a\0bc\0", 6)),
       Bytes(std::string_view("a\0bc\0", 6))},
      {"dword", REG_DWORD, {0x2a, 0, 0, 0}, {0x2a, 0, 0, 0}},
      {"binary", REG_BINARY, {0, 1, 0xfe, 0xff, 0}, {0, 1, 0xfe, 0xff, 0}},
      {"binary empty", REG_BINARY, {}, {}},
      {"none", REG_NONE, {9, 8, 7}, {9, 8, 7}},
  };
  return cases;
}

// Every query form against one stored value: size only, one byte short, exact, roomy.
template <class Query>
void CheckSizeProtocol(const Query& query, DWORD type, const std::vector<BYTE>& expected) {
  // The odd starting type proves that the call really writes it. A null buffer with size 0 is a
  // question about the size, so it must succeed rather than report a short buffer.
  DWORD gotType = 0xdead, size = 0;
  // A fatal failure leaves only this helper; the calling test goes on with its next query form.
  ASSERT_EQ(query(&gotType, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(gotType, type);
  EXPECT_EQ(size, expected.size());
  // Empty data has no "one byte short", and 0 - 1 would wrap to a huge size. For u"abc" with its
  // terminator the call is offered 7 bytes and must answer ERROR_MORE_DATA with size 8.
  if (!expected.empty()) {
    std::vector<BYTE> buf(expected.size(), 0xcc);  // never empty: a NULL buffer asks the size
    size = static_cast<DWORD>(expected.size() - 1);
    gotType = 0;
    EXPECT_EQ(query(&gotType, buf.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, expected.size()) << "the needed size";
    EXPECT_EQ(gotType, type);
  }
  // The spare byte keeps data() non-null when nothing is expected; a null pointer would turn the
  // read into a size question. The size handed over is still the exact one.
  std::vector<BYTE> exact(expected.size() + 1, 0xcc);
  size = static_cast<DWORD>(expected.size());
  ASSERT_EQ(query(&gotType, exact.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, expected.size());
  // Cuts off the spare byte, and would also expose a wrong reported size, before the contents are
  // compared.
  exact.resize(size);
  EXPECT_EQ(Hex(exact), Hex(expected));
  // The 0xcc fill makes a stray write visible. For the string stored without a terminator, the
  // byte after "ab" must still be 0xcc. Passing no type pointer also covers that optional
  // argument.
  std::vector<BYTE> roomy(expected.size() + 16, 0xcc);
  size = static_cast<DWORD>(roomy.size());
  ASSERT_EQ(query(nullptr, roomy.data(), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(roomy[expected.size()], 0xcc) << "nothing written past the data, no terminator added";
  // A buffer without a size is refused.
  EXPECT_EQ(query(nullptr, roomy.data(), nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, SizeProtocolOfEveryQueryForEveryType) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\SizeTest");
  for (const SizeCase& c : SizeCases()) {
    SCOPED_TRACE(c.name);
    // Widening char by char is enough because the case names are plain ASCII.
    std::u16string wname(c.name, c.name + strlen(c.name));
    ASSERT_EQ(RegSetValueExW(key, wname.c_str(), 0, c.type, c.wide.data(), DWORD(c.wide.size())),
              ERROR_SUCCESS);
    {
      // The lambdas bring the four read functions to one (type, data, size) shape, so the same
      // protocol check runs on each. The W forms are held against the stored bytes, the A forms
      // against the ANSI bytes.
      SCOPED_TRACE("RegQueryValueExW");
      CheckSizeProtocol(
          [&](DWORD* t, BYTE* d, DWORD* s) {
            return RegQueryValueExW(key, wname.c_str(), nullptr, t, d, s);
          },
          c.type, c.wide);
    }
    {
      SCOPED_TRACE("RegQueryValueExA");
      CheckSizeProtocol([&](DWORD* t, BYTE* d,
                            DWORD* s) { return RegQueryValueExA(key, c.name, nullptr, t, d, s); },
                        c.type, c.ansi);
    }
    // The index of this value in the key, for the enumeration forms.
    DWORD index = 0;
    // The index has to be searched for because each round also adds an "(A)" value: "sz empty"
    // comes after "sz" and "sz (A)", at index 2. If the name were absent, the enumeration would
    // run out and the assertion would end the loop.
    for (;; ++index) {
      char name[64];
      DWORD cch = sizeof name;
      ASSERT_EQ(RegEnumValueA(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr),
                ERROR_SUCCESS);
      if (std::string(name) == c.name) break;
    }
    {
      SCOPED_TRACE("RegEnumValueW");
      CheckSizeProtocol(
          [&](DWORD* t, BYTE* d, DWORD* s) {
            char16_t name[64];
            // The count is both input and output and comes back as the length of the name. The
            // check calls the lambda several times, so the count must start at the full buffer
            // size on each call.
            DWORD cch = 64;
            return RegEnumValueW(key, index, name, &cch, nullptr, t, d, s);
          },
          c.type, c.wide);
    }
    {
      SCOPED_TRACE("RegEnumValueA");
      CheckSizeProtocol(
          [&](DWORD* t, BYTE* d, DWORD* s) {
            char name[64];
            DWORD cch = 64;
            return RegEnumValueA(key, index, name, &cch, nullptr, t, d, s);
          },
          c.type, c.ansi);
    }
    // Written through the A function, the same text is stored as the W form.
    std::string aname = std::string(c.name) + " (A)";
    // Here the conversion runs the other way: the single byte e9 of the Latin case has to be
    // stored as e9 00, while binary bytes must arrive untouched.
    ASSERT_EQ(RegSetValueExA(key, aname.c_str(), 0, c.type, c.ansi.data(), DWORD(c.ansi.size())),
              ERROR_SUCCESS);
    // The 8 extra bytes keep the buffer non-null for empty data, and leave room for a result that
    // is a little too long to show up in the comparison instead of as a short-buffer error.
    std::vector<BYTE> back(c.wide.size() + 8);
    DWORD size = DWORD(back.size()), type = 0;
    std::u16string waname(aname.begin(), aname.end());
    ASSERT_EQ(RegQueryValueExW(key, waname.c_str(), nullptr, &type, back.data(), &size),
              ERROR_SUCCESS);
    back.resize(size);
    EXPECT_EQ(Hex(back), Hex(c.wide));
  }
  RegCloseKey(key);
}

TEST_F(Registry, AnsiFunctionsUseTheMachineCodePage) {
  // Set before the first key is made, so all names and data below are converted with code page
  // 932.
  Configure([](platform::MachineSettings& s) { s.ansiCodePage = 932; });
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Japanese");
  const std::u16string text = u"\u30c6\u30b9\u30c8";  // "test" in katakana
  // W sizes are bytes, not characters: (3 + 1) * 2 = 8, terminator included.
  ASSERT_EQ(RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           DWORD((text.size() + 1) * 2)),
            ERROR_SUCCESS);
  BYTE buf[32];
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 7u) << "three double-byte characters and the terminator";
  size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, buf, &size), ERROR_SUCCESS);
  // The count of 7 is the six bytes of the three characters plus the literal's own zero, matching
  // the size checked above.
  EXPECT_EQ(Hex(buf, size), Hex(Bytes(std::string_view("\x83\x65\x83\x58\x83\x67", 7))));
  // A key named in 932 is the same key in UTF-16.
  HKEY sub = Create(key, "\x83\x65\x83\x58\x83\x67");
  RegCloseKey(sub);
  char16_t name[16];
  DWORD cch = 16;
  // The subkey was created from the 932 bytes, so reading its name through the W function shows
  // that key names are converted like data. The returned count leaves out the terminator, hence
  // the string built from exactly cch units.
  ASSERT_EQ(RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, cch), text);
  DWORD maxA = 0, maxW = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, &maxA, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &maxW, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // The longest subkey name is measured in the units of the function asked: 6 bytes in code page
  // 932, 3 UTF-16 units, neither with a terminator.
  EXPECT_EQ(maxA, 6u);
  EXPECT_EQ(maxW, 3u);
  RegCloseKey(key);
}

TEST_F(Registry, NamesMatchWithoutCaseAndKeepTheFirstSpelling) {
  HKEY root = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\CaseTest");
  HKEY foo = nullptr;
  DWORD disposition = 0;
  // Calls the function directly instead of Create because the disposition is needed to tell a new
  // key from an opened one.
  ASSERT_EQ(
      RegCreateKeyExA(root, "Foo", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &foo, &disposition),
      ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
  EXPECT_EQ(SetA(foo, "ValueName", "first"), "");
  // Differs from the first write only in case, so it must replace the data and not add a second
  // value. Afterwards the key holds one value, spelled "ValueName", with the data "second".
  EXPECT_EQ(SetA(foo, "VALUENAME", "second"), "");
  RegCloseKey(foo);

  HKEY again = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, "fOO", 0, nullptr, 0, KEY_READ, nullptr, &again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
  RegCloseKey(again);
  struct Case {
    const char* path;
    const char* value;
  };
  // The last path also shows that a trailing backslash is accepted and leads to the same key.
  const Case kCases[] = {{"FOO", "valuename"}, {"foo", "VALUENAME"}, {"Foo\\", "ValueName"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(root, c.path, 0, KEY_READ, &key), ERROR_SUCCESS);
    char text[16];
    DWORD size = sizeof text;
    ASSERT_EQ(
        RegQueryValueExA(key, c.value, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
        ERROR_SUCCESS);
    EXPECT_STREQ(text, "second");
    char name[16];
    DWORD cch = sizeof name;
    // Enumeration is the way to see the stored spelling. It must be that of the first write,
    // although the latest write used "VALUENAME".
    ASSERT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "ValueName");
    RegCloseKey(key);
  }
  char name[16];
  ASSERT_EQ(RegEnumKeyA(root, 0, name, sizeof name), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Foo");
  HKEY upper = nullptr;
  // Case is ignored in each part of the path and in the W functions too, not just in the last
  // name.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\casetest\\FOO", 0, KEY_READ, &upper),
            ERROR_SUCCESS);
  RegCloseKey(upper);
  RegCloseKey(root);
}

TEST_F(Registry, EnumerationKeepsCreationOrderAndEnds) {
  HKEY root = Create(HKEY_CURRENT_USER, "Software\\EnumTest");
  // Deliberately unsorted: an implementation that sorted the names would put "alpha" at index 0,
  // where "Zulu" is expected.
  const char* const kNames[] = {"Zulu", "alpha", "Mike", "Bravo-Long-Name"};
  for (const char* n : kNames) {
    RegCloseKey(Create(root, n));
    // Each name serves as subkey, value name and value data, so one table gives the expected
    // lengths for all the checks below.
    EXPECT_EQ(SetA(root, n, n), "");
  }
  for (DWORD i = 0; i < 4; ++i) {
    SCOPED_TRACE(kNames[i]);
    char name[32];
    DWORD cch = sizeof name;
    FILETIME ft{};
    ASSERT_EQ(RegEnumKeyExA(root, i, name, &cch, nullptr, nullptr, nullptr, &ft), ERROR_SUCCESS);
    EXPECT_STREQ(name, kNames[i]);
    EXPECT_EQ(cch, strlen(kNames[i]));
    // The high half of a FILETIME grows by one about every seven minutes from the year 1601, so
    // zero here would mean that no real write time was filled in.
    EXPECT_NE(ft.dwHighDateTime, 0u);
    char16_t wname[32];
    cch = 32;
    ASSERT_EQ(RegEnumValueW(root, i, wname, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(cch, strlen(kNames[i]));
  }
  char name[32];
  DWORD cch = sizeof name;
  // Four items have the indexes 0 to 3, so 4 is the first one past the end, for subkeys and for
  // values.
  EXPECT_EQ(RegEnumKeyExA(root, 4, name, &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumKeyW(root, 4, reinterpret_cast<LPWSTR>(name), 16), ERROR_NO_MORE_ITEMS);
  cch = sizeof name;
  EXPECT_EQ(RegEnumValueA(root, 4, name, &cch, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  // A name buffer that cannot hold the name and its terminator.
  struct Case {
    DWORD cch;
    LONG rc;
  };
  // "Bravo-Long-Name", at index 3, has 15 characters and needs 16 with its terminator. Room for 15
  // is therefore one short, 16 just fits, and 0 must be reported as too small rather than as a
  // success without a name.
  const Case kCases[] = {{15, ERROR_MORE_DATA}, {16, ERROR_SUCCESS}, {0, ERROR_MORE_DATA}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.cch);
    char16_t wname[32];
    // Set again before each call, because the call may overwrite the count. RegEnumKeyA takes its
    // size by value, so it can use the table entry directly.
    cch = c.cch;
    EXPECT_EQ(RegEnumKeyExW(root, 3, wname, &cch, nullptr, nullptr, nullptr, nullptr), c.rc);
    cch = c.cch;
    EXPECT_EQ(RegEnumKeyExA(root, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), c.rc);
    cch = c.cch;
    EXPECT_EQ(RegEnumValueA(root, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), c.rc);
    EXPECT_EQ(RegEnumKeyA(root, 3, name, c.cch), c.rc);
  }

  DWORD subKeys = 0, maxSub = 0, values = 0, maxValueName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                             &maxValueName, &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 4u);
  // Name lengths leave out the terminator, unlike data sizes. The longest data is the 15-character
  // name stored as a string: 16 units with the terminator, so 32 bytes for W and 16 for A.
  EXPECT_EQ(maxSub, 15u);
  EXPECT_EQ(values, 4u);
  EXPECT_EQ(maxValueName, 15u);
  EXPECT_EQ(maxData, 32u) << "bytes of the longest W data";
  ASSERT_EQ(RegQueryInfoKeyA(root, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                             &maxValueName, &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(maxData, 16u) << "bytes of the longest A data";
  RegCloseKey(root);
}

TEST_F(Registry, DeleteRules) {
  HKEY root = Create(HKEY_CURRENT_USER, "Software\\DeleteTest");
  // One call makes both levels, which gives Parent the subkey that blocks its deletion below.
  RegCloseKey(Create(root, "Parent\\Child"));
  HKEY value = Create(root, "Values");
  EXPECT_EQ(SetA(value, "Name", "x"), "");

  EXPECT_EQ(RegDeleteKeyA(root, "Parent"), ERROR_ACCESS_DENIED) << "a key with subkeys stays";
  EXPECT_EQ(RegDeleteKeyA(root, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(root, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteValueA(value, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(value, "NAME"), ERROR_SUCCESS);
  // With neither type, data nor size requested, the call is a plain test for existence. It also
  // shows that "NAME" removed the value written as "Name".
  EXPECT_EQ(RegQueryValueExA(value, "Name", nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes"), ERROR_ACCESS_DENIED)
      << "the key behind HKEY_CLASSES_ROOT stays";

  HKEY child = nullptr;
  // Opened before the deletion so that a handle outlives its key.
  ASSERT_EQ(RegOpenKeyExA(root, "Parent\\Child", 0, KEY_ALL_ACCESS, &child), ERROR_SUCCESS);
  // The order matters: once the child is gone Parent has no subkeys, and the deletion refused
  // above now succeeds.
  EXPECT_EQ(RegDeleteKeyA(root, "PARENT\\child"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(root, "Parent"), ERROR_SUCCESS);
  // The handle still open on the deleted key reports it on every use, also after a key of the
  // same name is made again.
  RegCloseKey(Create(root, "Parent\\Child"));
  EXPECT_EQ(SetA(child, "x", "y"), "error " + std::to_string(ERROR_KEY_DELETED));
  EXPECT_EQ(RegQueryValueExA(child, "x", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  char name[8];
  EXPECT_EQ(RegEnumKeyA(child, 0, name, sizeof name), ERROR_KEY_DELETED);
  HKEY under = nullptr;
  EXPECT_EQ(RegCreateKeyExA(child, "Sub", 0, nullptr, 0, KEY_READ, nullptr, &under, nullptr),
            ERROR_KEY_DELETED);
  // A handle on a deleted key is still an open handle, so closing it succeeds once. The second
  // close finds nothing open under that value.
  EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(child), ERROR_INVALID_HANDLE);
  RegCloseKey(value);
  RegCloseKey(root);
}

TEST_F(Registry, StandardUserReadsButCannotWriteTheMachineKeys) {
  // Has to be made before the user loses administrator rights, since a standard user cannot create
  // keys below HKEY_LOCAL_MACHINE.
  HKEY made = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App");
  EXPECT_EQ(SetA(made, "Setting", "admin wrote this"), "");
  RegCloseKey(made);
  Configure([](platform::MachineSettings& s) { s.isAdmin = false; });

  // The same access mask is used for both calls, so a row shows how opening and creating differ.
  // KEY_READ opens the existing machine key but cannot create one below it, because creation needs
  // write access to the parent.
  struct Case {
    const char* name;
    HKEY root;
    const char* path;
    REGSAM sam;
    LONG open;    // RegOpenKeyEx of the existing key
    LONG create;  // RegCreateKeyEx of a new subkey of it
  };
  const Case kCases[] = {
      {"HKLM read", HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", KEY_READ, ERROR_SUCCESS,
       ERROR_ACCESS_DENIED},
      {"HKLM query", HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", KEY_QUERY_VALUE, ERROR_SUCCESS,
       ERROR_ACCESS_DENIED},
      {"HKLM generic read", HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", GENERIC_READ,
       ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {"HKLM read 64-bit view", HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App",
       KEY_READ | KEY_WOW64_64KEY, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {"HKLM set value", HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", KEY_SET_VALUE,
       ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"HKLM create subkey", HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", KEY_CREATE_SUB_KEY,
       ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"HKLM write", HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", KEY_WRITE, ERROR_ACCESS_DENIED,
       ERROR_ACCESS_DENIED},
      {"HKLM all access", HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", KEY_ALL_ACCESS,
       ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"HKCR write", HKEY_CLASSES_ROOT, "", KEY_WRITE, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {"HKCR read", HKEY_CLASSES_ROOT, "", KEY_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {"HKCU all access", HKEY_CURRENT_USER, "Software", KEY_ALL_ACCESS, ERROR_SUCCESS,
       ERROR_SUCCESS},
      {"HKCU write", HKEY_CURRENT_USER, "Software", KEY_WRITE, ERROR_SUCCESS, ERROR_SUCCESS},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(c.root, c.path, 0, c.sam, &key), c.open);
    if (key) RegCloseKey(key);
    // An empty path gets no separator, because a path with a leading backslash is refused as a bad
    // path name. The HKCR rows thus try "NewKey" and the HKCU rows "Software\NewKey".
    std::string sub = std::string(c.path) + (*c.path ? "\\" : "") + "NewKey";
    key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(c.root, sub.c_str(), 0, nullptr, 0, c.sam, nullptr, &key, nullptr),
              c.create);
    if (key) {
      RegCloseKey(key);
      // Without this the second HKCU row would merely open the key left by the first, and creation
      // would go untested.
      RegDeleteKeyA(c.root, sub.c_str());
    }
  }
  // A handle opened for reading cannot write, and the predefined key itself refuses writes.
  HKEY read = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", 0, KEY_READ, &read),
            ERROR_SUCCESS);
  // Error 5 is ERROR_ACCESS_DENIED. The rights are those granted when the handle was opened, and
  // KEY_READ does not include setting or deleting values.
  EXPECT_EQ(SetA(read, "Setting", "user"), "error 5");
  EXPECT_EQ(RegDeleteValueA(read, "Setting"), ERROR_ACCESS_DENIED);
  RegCloseKey(read);
  EXPECT_EQ(SetA(HKEY_LOCAL_MACHINE, "Setting", "user"), "error 5");
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App"), ERROR_ACCESS_DENIED);
  // The 16-bit open gives what the user may have: reading works, writing through it does not.
  HKEY most = nullptr;
  // This function has no access mask to ask with, so a standard user still gets a handle, limited
  // to reading.
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", &most), ERROR_SUCCESS);
  char text[32];
  DWORD size = sizeof text;
  EXPECT_EQ(
      RegQueryValueExA(most, "Setting", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
      ERROR_SUCCESS);
  EXPECT_STREQ(text, "admin wrote this");
  EXPECT_EQ(SetA(most, "Setting", "user"), "error 5");
  RegCloseKey(most);
  // Windows 9x checks nothing, and an administrator may do all of it.
  Configure([](platform::MachineSettings& s) { s.version = platform::WindowsVersion::Win98; });
  HKEY nine = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", 0, KEY_WRITE, &nine),
            ERROR_SUCCESS);
  RegCloseKey(nine);
  // Both settings change together: back on XP the access rules apply again, and full access now
  // depends on the user being an administrator.
  Configure([](platform::MachineSettings& s) {
    s.version = platform::WindowsVersion::Xp;
    s.isAdmin = true;
  });
  HKEY all = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor\\App", 0, KEY_ALL_ACCESS, &all),
            ERROR_SUCCESS);
  EXPECT_EQ(SetA(all, "Setting", "admin again"), "");
  RegCloseKey(all);
}

TEST_F(Registry, SixteenBitFunctions) {
  HKEY root = Create(HKEY_CURRENT_USER, "Software\\Old");
  // Creates the subkey if needed and writes its default value. The length argument of 0 does not
  // matter: the whole text is stored, as the size of 13 below shows, 12 characters and the
  // terminator.
  EXPECT_EQ(RegSetValueA(root, "Sub", REG_SZ, "default text", 0), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueA(root, "Sub", REG_DWORD, "x", 0), ERROR_INVALID_PARAMETER);
  LONG size = 0;
  ASSERT_EQ(RegQueryValueA(root, "Sub", nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 13);
  char text[32];
  // Too small on purpose. The call must fail and still replace the 5 with the 13 bytes needed.
  size = 5;
  EXPECT_EQ(RegQueryValueA(root, "Sub", text, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 13);
  size = sizeof text;
  ASSERT_EQ(RegQueryValueA(root, "sub", text, &size), ERROR_SUCCESS);
  EXPECT_STREQ(text, "default text");
  char16_t wtext[32];
  size = sizeof wtext;
  ASSERT_EQ(RegQueryValueW(root, u"SUB", wtext, &size), ERROR_SUCCESS);
  // The size is in bytes for the W function as well: 13 units of 2 bytes.
  EXPECT_EQ(size, 26);
  EXPECT_EQ(std::u16string(wtext), u"default text");
  // A key without a default value reads as an empty string.
  RegCloseKey(Create(root, "Empty"));
  size = sizeof text;
  ASSERT_EQ(RegQueryValueA(root, "Empty", text, &size), ERROR_SUCCESS);
  // The one byte is the terminator, so a missing default value is a success with an empty string,
  // whereas a missing key is an error.
  EXPECT_EQ(size, 1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(RegQueryValueA(root, "Missing", text, &size), ERROR_FILE_NOT_FOUND);

  HKEY same = nullptr;
  // A null subkey gives back the very handle passed in, not a new one. So "same" must not be
  // closed on its own; root is closed once at the end.
  EXPECT_EQ(RegOpenKeyA(root, nullptr, &same), ERROR_SUCCESS);
  EXPECT_EQ(same, root);
  HKEY made = nullptr;
  ASSERT_EQ(RegCreateKeyW(root, u"Made\\Deep", &made), ERROR_SUCCESS);
  // A null name writes the key's default value, the one that is read back below under the empty
  // name. The four bytes are the number 1 with the low byte first.
  EXPECT_EQ(
      RegSetValueExW(made, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4),
      ERROR_SUCCESS);
  RegCloseKey(made);
  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyW(root, u"made\\deep", &opened), ERROR_SUCCESS);
  DWORD type = 0, dsize = 0;
  EXPECT_EQ(RegQueryValueExW(opened, u"", nullptr, &type, nullptr, &dsize), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  RegCloseKey(opened);
  RegCloseKey(root);
}

TEST_F(Registry, BadHandlesAndPaths) {
  HKEY key = nullptr;
  // A value that is neither a predefined key nor the result of an open.
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x4444), "x", 0, KEY_READ, &key),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExA(nullptr, "x", nullptr, nullptr, nullptr, nullptr),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x4444)), ERROR_INVALID_HANDLE);
  // Closing a predefined key succeeds but has no effect, as its use in the next call shows.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoSuchKey", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "\\Leading", 0, nullptr, 0, KEY_READ, nullptr, &key,
                            nullptr),
            ERROR_BAD_PATHNAME);
  // One character more than the 255 that a key name may have in Windows.
  std::string tooLong(256, 'k');
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, tooLong.c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                            &key, nullptr),
            ERROR_BAD_PATHNAME);
  // Null data is refused here because the size claims 4 bytes to read.
  EXPECT_EQ(RegSetValueExA(HKEY_CURRENT_USER, "x", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
  // An empty sub-key opens the key itself again.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"", 0, KEY_READ, &key), ERROR_SUCCESS);
  // The extended open makes a separate handle even for the key itself, so this one has to be
  // closed, unlike the result of RegOpenKeyA with a null subkey.
  EXPECT_NE(key, HKEY_CURRENT_USER);
  EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(Registry, DamagedHiveIsReportedNotTrusted) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Before");
  RegCloseKey(key);
  {
    // Replaces the whole hive, including the key made above. The inner block closes the stream, so
    // the text is on disk before the next registry call. The value line is what breaks it: "zz" is
    // not a hex byte.
    std::ofstream out(platform::HiveFile(Root()), std::ios::trunc | std::ios::binary);
    out << "WINHIVE 1\nkey 1 0 \"HKEY_LOCAL_MACHINE\"\n  \"x\" hex(3):zz\n";
  }
  // A damaged hive treated as an empty one would give "file not found" here and let the creation
  // below succeed. Both calls must report the corruption instead.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Before", 0, KEY_READ, &key),
            ERROR_REGISTRY_CORRUPT);
  EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\After", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_REGISTRY_CORRUPT);
}

TEST_F(Registry, HiveFileIsReadableText) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Readable");
  EXPECT_EQ(SetA(key, "Greeting", "hello"), "");
  RegCloseKey(key);
  // Reads the file directly while the machine is still in use, so the value must have reached the
  // disk by the time the key is closed.
  std::ifstream in(platform::HiveFile(Root()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // After C++ escaping, the text searched for has doubled backslashes in the key path, so the hive
  // escapes them. The value follows on the next line, indented by two spaces, with its type as a
  // word before the quoted data.
  EXPECT_NE(text.find("\\\\Software\\\\Readable\"\n  \"Greeting\" sz:\"hello\"\n"),
            std::string::npos)
      << text;
}

TEST_F(Registry, NewMachineHasTheKeysOfAWindowsInstallation) {
  struct Case {
    HKEY root;
    const char* key;
    const char* value;  // nullptr: only the key must exist
    const char* text;
  };
  // Some paths are spelled in other letter cases, such as "System" and "control", and depend on
  // the matching without case tested above. A few values, like that in "User Shell Folders", must
  // come back with their %VARIABLE% unexpanded.
  const Case kCases[] = {
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
       "C:\\Program Files"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir",
       "C:\\Program Files\\Common Files"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", nullptr,
       nullptr},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion",
       "5.1"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports",
       "COM1:", "9600,n,8,1"},
      {HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\control\\Print\\Monitors\\Local Port",
       "Driver", "localspl.dll"},
      {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers", nullptr, nullptr},
      {HKEY_LOCAL_MACHINE,
       "SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3",
       nullptr, nullptr},
      {HKEY_LOCAL_MACHINE,
       "SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT "
       "x86\\Drivers\\Version-3",
       nullptr, nullptr},
      {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Ports", nullptr, nullptr},
      {HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", "\\Device\\Serial0", "COM1"},
      {HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\USB", nullptr, nullptr},
      {HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
       "Desktop", "C:\\Documents and Settings\\User\\Desktop"},
      {HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
       "Programs", "C:\\Documents and Settings\\User\\Start Menu\\Programs"},
      {HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
       "Local AppData", "C:\\Documents and Settings\\User\\Local Settings\\Application Data"},
      {HKEY_CURRENT_USER,
       "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", "AppData",
       "%USERPROFILE%\\Application Data"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
       "Common Programs", "C:\\Documents and Settings\\All Users\\Start Menu\\Programs"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
       "Common Desktop", "C:\\Documents and Settings\\All Users\\Desktop"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " " + (c.value ? c.value : ""));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(c.root, c.key, 0, KEY_READ, &key), ERROR_SUCCESS);
    // Rows without a value name are done once the key has opened.
    if (c.value) {
      char text[MAX_PATH];
      DWORD size = sizeof text;
      ASSERT_EQ(
          RegQueryValueExA(key, c.value, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
          ERROR_SUCCESS);
      EXPECT_STREQ(text, c.text);
    }
    RegCloseKey(key);
  }
  // The shell folders are folders of the machine.
  for (const char* folder : {"C:\\Documents and Settings\\User\\Desktop",
                             "C:\\Documents and Settings\\User\\My Documents",
                             "C:\\Documents and Settings\\All Users\\Start Menu\\Programs"})
    EXPECT_TRUE(std::filesystem::is_directory(Host(folder))) << folder;
}

}  // namespace

namespace {

// The default keys have to be there even though the machine's own user has no right to write them.
TEST_F(Registry, StandardUsersMachineGetsTheDefaultKeysToo) {
  platform::MachineSettings settings;
  settings.isAdmin = false;
  settings.version = platform::WindowsVersion::Win2000;
  std::string error;
  // The registry calls below reach the new machine: they read version 5.0, as set for Windows
  // 2000, where the fixture's machine gives 5.1.
  ASSERT_TRUE(machine_admin::CreateMachine(Root() / "second", settings, &error)) << error;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  char text[16];
  DWORD size = sizeof text;
  ASSERT_EQ(RegQueryValueExA(key, "CurrentVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                             &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(text, "5.0");
  RegCloseKey(key);
  // The user of that machine still may not write there.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_WRITE, &key), ERROR_ACCESS_DENIED);
}

}  // namespace

namespace {

TEST_F(Registry, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 4, kWrites = 100;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while threads run.
    // The counter is captured by reference, which holds because the threads are joined before it
    // goes out of scope.
    threads.emplace_back([t, &failures] {
      HKEY key = nullptr;
      // Each thread uses its own handle. Whichever comes first creates the key and the others open
      // it, so creation itself is also run concurrently.
      if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Threads", 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr) != ERROR_SUCCESS) {
        ++failures;
        return;
      }
      for (int i = 0; i < kWrites; ++i) {
        // Names run from "t0-0" to "t3-99" and never collide, so no write may replace another and
        // the final count is exact.
        std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        DWORD v = static_cast<DWORD>(i);
        if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) !=
            ERROR_SUCCESS)
          ++failures;
      }
      RegCloseKey(key);
    });
  }
  // Both the counter and the number of values are final only after the last thread has ended.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Threads", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // 4 * 100 = 400. The count is needed besides the return codes: if two writers each saved their
  // own copy of the key, both calls could succeed and one value would still be lost.
  EXPECT_EQ(values, DWORD(kThreads * kWrites));
  RegCloseKey(key);
}

}  // namespace

namespace {

TEST_F(Registry, ReachableThroughTheSystemDllByName) {
  // The upper-case spelling also checks that the library is found without regard to case.
  HMODULE advapi = LoadLibraryA("ADVAPI32.DLL");
  ASSERT_NE(advapi, nullptr);
  // The list includes token and SID functions, which programs look up in the same DLL as the
  // registry functions.
  for (const char* name : {"RegOpenKeyExA", "RegQueryValueExW", "RegEnumKeyExA", "RegCloseKey",
                           "CheckTokenMembership", "AllocateAndInitializeSid", "FreeSid"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(GetProcAddress(advapi, name), nullptr);
  }
  using OpenFn = LSTATUS(WINAPI*)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
  // The step through void* avoids compiler warnings about casting between unrelated function
  // types. The alias must match the real signature and calling convention, as the compiler can no
  // longer check the call.
  auto open =
      reinterpret_cast<OpenFn>(reinterpret_cast<void*>(GetProcAddress(advapi, "RegOpenKeyExA")));
  ASSERT_NE(open, nullptr);
  HKEY key = nullptr;
  EXPECT_EQ(open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft", 0, KEY_READ, &key), ERROR_SUCCESS);
  // The handle came from the looked-up function and is closed through the directly linked one. It
  // is closed before the library is released.
  RegCloseKey(key);
  FreeLibrary(advapi);
}

}  // namespace

// The hive as plain code: the tree's rules and the file format's round trip and its refusals.
#include "advapi32/hive.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "testing/machine_fixture.h"

namespace platform::hive {
namespace {

using testing_support::Hex;

// Exercises the hive's tree in memory, without files or registry calls. The HiveTree tests cover
// naming, removal and path splitting; the HiveFile tests pass text through Serialize and Parse and
// compare what comes back, or feed Parse text it must refuse. Registry data is raw bytes, so this
// helper and Wide build the values, and Hex makes mismatches readable.
std::vector<BYTE> Bytes(std::initializer_list<int> b) {
  std::vector<BYTE> v;
  for (int x : b) v.push_back(static_cast<BYTE>(x));
  return v;
}

// Writes each UTF-16 unit low byte first, as the registry stores strings. u"C" becomes 43 00 00
// 00; with `terminator` false the last two bytes are left out, to imitate programs that store
// strings without one.
std::vector<BYTE> Wide(std::u16string_view s, bool terminator = true) {
  std::vector<BYTE> v;
  for (char16_t c : s) {
    v.push_back(BYTE(c & 0xff));
    v.push_back(BYTE(c >> 8));
  }
  if (terminator) v.insert(v.end(), {0, 0});
  return v;
}

TEST(HiveTree, NamesMatchWithoutCaseAndKeepFirstSpelling) {
  Tree tree;
  bool created = false;
  // Create makes the missing keys along the path and returns the last one, here Bar.
  Key* foo = tree.Create(tree.ById(kSoftware), {"Foo", "Bar"}, 1, &created);
  ASSERT_NE(foo, nullptr);
  EXPECT_TRUE(created);
  // The other spelling must find the same object, and the later timestamp must not make it count
  // as created.
  Key* again = tree.Create(tree.ById(kSoftware), {"FOO", "bar"}, 2, &created);
  EXPECT_EQ(again, foo);
  EXPECT_FALSE(created);
  EXPECT_EQ(Tree::PathOf(foo), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Foo\\Bar");
  tree.SetValue(foo, "Name", REG_DWORD, Bytes({1, 0, 0, 0}), 3);
  tree.SetValue(foo, "NAME", REG_DWORD, Bytes({2, 0, 0, 0}), 4);
  // The second SetValue replaces the data in place: still one value, under its first spelling, now
  // holding 2.
  ASSERT_EQ(foo->values.size(), 1u);
  EXPECT_EQ(foo->values[0].name, "Name");
  EXPECT_EQ(Hex(foo->values[0].data), Hex(Bytes({2, 0, 0, 0})));
}

TEST(HiveTree, RemoveOnlyLeavesThatAreNotBaseKeys) {
  Tree tree;
  bool created;
  Key* parent = tree.Create(tree.ById(kSoftware), {"P"}, 1, &created);
  Key* child = tree.Create(parent, {"C"}, 1, &created);
  // Taken before the removal, because `child` is not to be read once its key has left the tree.
  uint64_t childId = child->id;
  // Refused because it still has a child; the same call succeeds below once the child is gone.
  EXPECT_FALSE(tree.Remove(parent));
  EXPECT_FALSE(tree.Remove(tree.ById(kClasses)));
  EXPECT_TRUE(tree.Remove(child));
  EXPECT_EQ(tree.ById(childId), nullptr);
  EXPECT_TRUE(tree.Remove(parent));
  // A key made again under the same name is another key.
  Key* again = tree.Create(tree.ById(kSoftware), {"P", "C"}, 1, &created);
  EXPECT_NE(again->id, childId);
}

// Doubled and trailing backslashes are skipped, while a leading one makes the path invalid. A
// forward slash is an ordinary character of a name.
TEST(HiveTree, SplitKeyPath) {
  struct Case {
    const char* path;
    bool ok;
    std::vector<std::string> parts;
  };
  const Case kCases[] = {
      {"", true, {}},
      {"A", true, {"A"}},
      {"A\\B\\C", true, {"A", "B", "C"}},
      {"A\\\\B\\", true, {"A", "B"}},
      {"\\A", false, {}},
      {"A/B", true, {"A/B"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> parts;
    EXPECT_EQ(SplitKeyPath(c.path, &parts), c.ok);
    // What `parts` holds after a refusal is left open, so it is compared for accepted paths only.
    if (c.ok) {
      EXPECT_EQ(parts, c.parts);
    }
  }
  std::vector<std::string> parts;
  // The limit applies to a single key name: 255 characters pass, 256 do not.
  EXPECT_TRUE(SplitKeyPath(std::string(255, 'k'), &parts));
  EXPECT_FALSE(SplitKeyPath(std::string(256, 'k'), &parts));
}

TEST(HiveFile, EveryValueRoundTripsExactly) {
  struct Case {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  // Many rows hold data that does not fit its declared type: an odd byte count in a string, a
  // two-byte dword, a lone surrogate. Such data must come back byte for byte, not repaired. The
  // multi row passes its length, 8, because the view would otherwise end at the first null; with
  // the added terminator that makes 18 bytes.
  const Case kCases[] = {
      {"plain", REG_SZ, Wide(u"C:\\Program Files")},
      {"", REG_SZ, Wide(u"default value")},
      {"no terminator", REG_SZ, Wide(u"abc", false)},
      {"odd size", REG_SZ, Bytes({'a', 0, 'b'})},
      {"empty", REG_SZ, {}},
      {"quotes \"and\" \\slashes\\", REG_EXPAND_SZ, Wide(u"%SystemRoot%\\\"x\"")},
      {"control\n\tname", REG_SZ, Wide(u"line\r\nbreak\x01")},
      {"unicode \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88", REG_SZ, Wide(u"\u30c6\u30b9\u30c8")},
      {"lone surrogate", REG_SZ, Wide(u"\xd800x")},
      {"multi", REG_MULTI_SZ, Wide(std::u16string_view(u"one\0two\0", 8))},
      {"dword", REG_DWORD, Bytes({0x2a, 0, 0, 0x80})},
      {"short dword", REG_DWORD, Bytes({1, 2})},
      {"binary", REG_BINARY, Bytes({0, 0xff, 0x0a, 0x22, 0x5c, 0x0d})},
      {"none", REG_NONE, {}},
      {"odd type", 0x12345678, Bytes({7})},
  };
  Tree tree;
  bool created;
  Key* key = tree.Create(tree.ById(kCurrentUser), {"Software", "Case \"Q\""}, 0x01d9c1a2b3c4d5e6,
                         &created);
  // Each write stamps the key with 42, replacing the time given to Create, which is why lastWrite
  // is expected to be 42 after the reload.
  for (const Case& c : kCases) tree.SetValue(key, c.name, c.type, c.data, 42);
  std::string text = tree.Serialize();
  Tree back;
  std::string error;
  ASSERT_TRUE(back.Parse(text, &error)) << error << "\n" << text;
  // Equal text alone would miss a loss that happens on the first write, so the values are also
  // compared with the table below.
  EXPECT_EQ(back.Serialize(), text);
  Key* again = back.ById(key->id);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->lastWrite, 42u);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Value* v = again->FindValue(c.name);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->name, c.name);
    EXPECT_EQ(v->type, c.type);
    EXPECT_EQ(Hex(v->data), Hex(c.data));
  }
  // The file reads as text: a string value is shown as its text.
  EXPECT_NE(text.find("\"plain\" sz:\"C:\\\\Program Files\""), std::string::npos) << text;
}

TEST(HiveFile, KeepsOrderAndIds) {
  Tree tree;
  bool created;
  for (const char* name : {"Zeta", "alpha", "Mid"})
    tree.Create(tree.ById(kSoftware), {name}, 1, &created);
  Key* last = tree.Create(tree.ById(kSoftware), {"Mid", "Leaf"}, 1, &created);
  Tree back;
  std::string error;
  ASSERT_TRUE(back.Parse(tree.Serialize(), &error)) << error;
  std::vector<std::string> names;
  for (const auto& k : back.ById(kSoftware)->subkeys) names.push_back(k->name);
  // Classes is there from the start, and the rest follow in order of creation, not alphabetically.
  // Creating Mid\Leaf reuses Mid, so it appears once.
  EXPECT_EQ(names, (std::vector<std::string>{"Classes", "Zeta", "alpha", "Mid"}));
  EXPECT_EQ(Tree::PathOf(back.ById(last->id)), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Mid\\Leaf");
  // New keys after a reload never reuse an id.
  Key* fresh = back.Create(back.ById(kSoftware), {"New"}, 1, &created);
  EXPECT_GT(fresh->id, last->id);
}

TEST(HiveFile, RefusesWhatIsNotAHive) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string head = "WINHIVE 1\nnext 100\n";
  // Apart from the first two, the rows start with a good header, so the refusal has to come from
  // what follows it. The duplicate rows differ in case, A and a or x and X, since names match
  // without case. The huge dword, 100000000 in hex, is one more than 32 bits can hold.
  const Case kCases[] = {
      {"empty", ""},
      {"other file", "REGEDIT4\n"},
      {"unknown top", head + "key 1 0 \"HKEY_NOWHERE\"\n"},
      {"base id mismatch", head + "key 7 0 \"HKEY_LOCAL_MACHINE\"\n"},
      {"key before parent", head + "key 200 0 \"HKEY_LOCAL_MACHINE\\Missing\\Child\"\n"},
      {"duplicate id",
       head + "key 200 0 \"HKEY_LOCAL_MACHINE\\A\"\nkey 200 0 \"HKEY_LOCAL_MACHINE\\B\"\n"},
      {"duplicate key",
       head + "key 200 0 \"HKEY_LOCAL_MACHINE\\A\"\nkey 201 0 \"HKEY_LOCAL_MACHINE\\a\"\n"},
      {"value outside key", head + "  \"x\" dword:00000001\n"},
      {"unterminated string", head + "key 1 0 \"HKEY_LOCAL_MACHINE\"\n  \"x\" sz:\"abc\n"},
      {"bad hex", head + "key 1 0 \"HKEY_LOCAL_MACHINE\"\n  \"x\" hex(3):0g\n"},
      {"hex without commas", head + "key 1 0 \"HKEY_LOCAL_MACHINE\"\n  \"x\" hex(3):0102\n"},
      {"huge dword", head + "key 1 0 \"HKEY_LOCAL_MACHINE\"\n  \"x\" dword:100000000\n"},
      {"huge number", head + "next 999999999999999999999999\n"},
      {"bad escape", head + "key 1 0 \"HKEY_LOCAL_MACHINE\"\n  \"\\q\" dword:00000001\n"},
      {"duplicate value",
       head + "key 1 0 \"HKEY_LOCAL_MACHINE\"\n  \"x\" dword:00000001\n  \"X\" dword:00000002\n"},
      {"trailing junk", head + "key 1 0 \"HKEY_LOCAL_MACHINE\"\n  \"x\" dword:00000001 junk\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    bool created;
    // A key of the tree's own, made anew for each row, shows whether Parse changed anything before
    // it failed.
    Key* mine = tree.Create(tree.ById(kSoftware), {"Kept"}, 1, &created);
    std::string error;
    EXPECT_FALSE(tree.Parse(c.text, &error));
    EXPECT_FALSE(error.empty());
    // Compares the pointer, not just the id: the key object itself must survive, so Parse may not
    // clear or rebuild the tree before the whole text is accepted.
    EXPECT_EQ(tree.ById(mine->id), mine) << "a refused file leaves the tree as it was";
  }
}

}  // namespace
}  // namespace platform::hive

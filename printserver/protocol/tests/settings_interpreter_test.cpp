/*
 * Checks the code that shows settings held in a byte image as text and stores typed text back into
 * it. The tables are built by hand: Context encodes the item records, Records the text tables, and
 * World owns them together with the image. World::Tables hands out a view of the image, so a later
 * change to eep is seen by the interpreter, and what the interpreter stores is read from eep. The
 * World must therefore outlive its tables, and eep must keep its size.
 */
#include "settings_interpreter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/machine_fixture.h"

using testing_support::Hex;

namespace {

struct ItemSpec {
  char type;
  uint16_t offset, id, menu, minimum, maximum;
};

// An item record is 16 bytes: the type letter, a zero, five 16-bit numbers high byte first, and
// four name bytes without a zero. The 'z' record marks the end of the table; without it the end of
// the buffer has to stop the search.
std::vector<uint8_t> Context(const std::vector<ItemSpec>& items, bool terminate = true) {
  std::vector<uint8_t> c;
  for (const ItemSpec& i : items) {
    uint8_t r[16] = {static_cast<uint8_t>(i.type), 0,
                     static_cast<uint8_t>(i.offset >> 8), static_cast<uint8_t>(i.offset),
                     static_cast<uint8_t>(i.id >> 8), static_cast<uint8_t>(i.id),
                     static_cast<uint8_t>(i.menu >> 8), static_cast<uint8_t>(i.menu),
                     static_cast<uint8_t>(i.minimum >> 8), static_cast<uint8_t>(i.minimum),
                     static_cast<uint8_t>(i.maximum >> 8), static_cast<uint8_t>(i.maximum),
                     'N', 'A', 'M', 'E'};
    c.insert(c.end(), r, r + 16);
  }
  if (terminate) {
    c.push_back('z');
    c.resize(c.size() + 15, 0);
  }
  return c;
}

// Each text gets a slot of size bytes padded with zeros, and one empty slot follows the last, so
// seven texts of 16 make 128 bytes. Nothing is cut: a text must be shorter than size to keep its
// zero.
std::vector<uint8_t> Records(const std::vector<std::string>& texts, size_t size) {
  std::vector<uint8_t> t(texts.size() * size + size, 0);
  for (size_t i = 0; i < texts.size(); ++i) std::memcpy(t.data() + i * size, texts[i].data(), texts[i].size());
  return t;
}

// One fixture world: a small image with an item of every type.
struct World {
  std::vector<uint8_t> context = Context({
      {'W', 0, 1, 1, 0, 100},    // W with limits 0-100
      {'B', 2, 2, 1, 0, 200},    // B
      {'I', 4, 3, 1, 0, 0},      // I
      {'N', 8, 4, 2, 5, 7},      // N with minimum 5, maximum 7
      {'P', 10, 5, 2, 0, 10},    // P, field of 10 (length byte + 9)
      {'E', 20, 6, 3, 0, 8},     // E, field of 8
      {'X', 28, 7, 3, 0, 16},    // X (the password)
      {'L', 44, 8, 3, 0, 60000}, // L
      {'B', 48, 9, 1, 10, 999},  // B whose limit exceeds the type
      {'Q', 49, 10, 1, 0, 0},    // unknown type
      {'W', 0xFFFF, 11, 1, 0, 10},   // value beyond the image
      {'E', 40, 12, 1, 0, 0},        // text field of length 0
      {'P', 50, 13, 1, 0, 300},      // P whose field runs past the image
  });
  // Records count from 1, so item N with limits 5 to 7 may choose OFF, auto or Fast. The same word
  // stands at 3 and at 6 to show that the lower limit decides which one is found.
  std::vector<uint8_t> enumTable = Records({"ENABLE", "DISABLE", "Auto", "ON", "OFF", "auto", "Fast"}, 16);
  std::vector<uint8_t> menu = Records({"Timer", "Help for timer", "Mode", "Help for mode"}, 32);
  std::vector<uint8_t> eep = std::vector<uint8_t>(64, 0);
  rqp::SettingsTables Tables() {
    rqp::SettingsTables t;
    t.context = context;
    t.enumTable = enumTable;
    t.enumRecordSize = rqp::ComputeRecordSize(enumTable);
    t.menu = menu;
    t.menuRecordSize = rqp::ComputeRecordSize(menu);
    t.eep = eep;
    return t;
  }
};

std::string Text(const rqp::SettingsTables& t, uint16_t id, size_t outSize = 256) {
  // One byte more than the interpreter is told about, to catch a write past the end. The text is
  // later cut by the returned length, so a wrong length fails too.
  std::vector<char> out(outSize + 1, '#');
  int n = rqp::GetItemTextById(t, id, out.data(), outSize);
  EXPECT_EQ(out[outSize], '#');  // nothing past the output's end
  if (n < 0) return "<none>";
  return std::string(out.data(), static_cast<size_t>(n));
}

TEST(SettingsInterpreter, InputTable) {
  struct Case {
    const char* name;
    uint16_t id;
    const char* input;
    int code;
    const char* error;
    size_t offset;
    std::vector<uint8_t> stored;  // at offset, when code is 0
  };
  // N stores the record number less the minimum: AUTO matches record 6 without regard to case, and
  // 6 - 5 = 1 is stored. P keeps a length byte before at most nine characters, so ten digits are
  // refused. E takes the text as typed, the quote included, and cuts it to seven characters and a
  // zero. For L, 59999 is 0xEA5F.
  const Case kCases[] = {
      {"W hexadecimal", 1, "0x1F", 0, "", 0, {0x00, 0x1F}},
      {"W dollar hex", 1, "$20", 0, "", 0, {0x00, 0x20}},
      {"W above maximum", 1, "200", 2, "Out of range.", 0, {}},
      {"W negative", 1, "-1", 2, "Out of range.", 0, {}},
      {"B trailing text ignored", 2, "12abc", 0, "", 2, {12}},
      {"I address", 3, "192.168.0.5", 0, "", 4, {192, 168, 0, 5}},
      {"I part out of range", 3, "192.168.0.300", 2, "Out of range.", 0, {}},
      {"I syntax", 3, "192.168.0", 1, "Syntax Error.", 0, {}},
      {"N record 6 within 5-7", 4, "AUTO", 0, "", 8, {1}},
      {"N no such text", 4, "Slow", 4, "No such selection", 0, {}},
      {"N text only below minimum", 4, "ENABLE", 4, "No such selection", 0, {}},
      {"P escapes", 5, "\\x41^Ab", 0, "", 10, {3, 0x41, 0x01, 0x62}},
      {"P quoted with escaped quote", 5, "\"a\\\"b\"tail", 0, "", 10, {3, 'a', '"', 'b'}},
      {"P unclosed quote", 5, "\"abc", 2, "Syntax error.", 0, {}},
      {"P too long", 5, "0123456789", 3, "String too long.", 0, {}},
      {"P exactly fits", 5, "012345678", 0, "", 10, {9, '0', '1', '2', '3', '4', '5', '6', '7', '8'}},
      {"E stored raw and cut", 6, "\"abcdefghij", 0, "", 20, {'"', 'a', 'b', 'c', 'd', 'e', 'f', 0}},
      {"X password", 7, "secret", 0, "", 28, {'s', 'e', 'c', 'r', 'e', 't', 0}},
      {"L", 8, "59999", 0, "", 44, {0, 0, 0xEA, 0x5F}},
      {"B limit clamped to the type", 9, "256", 2, "Out of range.", 0, {}},
      {"B within clamped limits", 9, "255", 0, "", 48, {255}},
      {"unknown type stores nothing", 10, "5", 0, "", 0, {}},
      {"value beyond the image", 11, "5", 2, "Out of range.", 0, {}},
      {"text field of length 0", 12, "a", 3, "String too long.", 0, {}},
      {"P field past the image", 13, "a", 2, "Out of range.", 0, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    World w;
    auto t = w.Tables();
    std::vector<uint8_t> before = w.eep;
    // Preset so that an empty expected text proves the call cleared it.
    char error[64] = "x";
    EXPECT_EQ(rqp::SetItemTextById(t, c.id, c.input, error, sizeof error), c.code);
    EXPECT_STREQ(error, c.error);
    // A refused input must leave the whole image as it was, and so must an unknown type, although
    // that returns 0.
    if (c.code != 0 || c.stored.empty()) {
      EXPECT_EQ(Hex(w.eep), Hex(before));
    } else {
      EXPECT_EQ(Hex(std::vector<uint8_t>(w.eep.begin() + c.offset, w.eep.begin() + c.offset + c.stored.size())),
                Hex(c.stored));
    }
  }
}

TEST(SettingsInterpreter, DisplayTable) {
  World w;
  auto t = w.Tables();
  w.eep[0] = 0x01;
  w.eep[1] = 0x02;  // W 258
  w.eep[2] = 7;
  w.eep[4] = 10, w.eep[5] = 0, w.eep[6] = 0, w.eep[7] = 1;
  w.eep[8] = 1;  // N: 1 + 5 = record 6
  const uint8_t p[] = {4, 'a', '"', 0x01, '\\'};
  std::memcpy(w.eep.data() + 10, p, sizeof p);
  std::memcpy(w.eep.data() + 20, "q\tz", 4);
  std::memcpy(w.eep.data() + 28, "abcdef", 7);
  // 0x80000001 has its top bit set, so it shows as 2147483649 only if read unsigned.
  w.eep[44] = 0x80, w.eep[45] = 0, w.eep[46] = 0, w.eep[47] = 1;
  struct Case {
    uint16_t id;
    const char* text;
  };
  // Ids 10 and 11 exist but have nothing to show, so they give an empty text; id 99 has no record
  // at all.
  const Case kCases[] = {
      {1, "258"}, {2, "7"}, {3, "10.0.0.1"}, {4, "auto"}, {5, "\"a\\\"\\x01\\\\\""},
      {6, "\"q\\tz\""}, {7, "\"******\""}, {8, "2147483649"}, {10, ""}, {11, ""}, {99, "<none>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Text(t, c.id), c.text);
  }
  // The password is starred only in the display: ItemField returns its bytes as stored.
  rqp::SettingsItem x;
  ASSERT_TRUE(rqp::FindItemById(t, 7, x));
  auto field = rqp::ItemField(t, x);
  ASSERT_EQ(field.size(), 16u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(field.data())), "abcdef");
  ASSERT_TRUE(rqp::FindItemById(t, 3, x));
  EXPECT_EQ(rqp::GetItemValue(t, x), 0x0100000Au);  // the bytes as they stand
}

TEST(SettingsInterpreter, PTextRoundTripsThroughDisplayAndInput) {
  World w;
  auto t = w.Tables();
  // Nine bytes fill the field behind its length byte. The zero has to be shown as an escape,
  // because the text goes back in as a C string that ends at its first zero.
  const uint8_t bytes[] = {'"', '\\', 0x00, 0x7F, 0x0D, 'x', '^', 0xFF, 'A'};
  w.eep[10] = sizeof bytes;
  std::memcpy(w.eep.data() + 11, bytes, sizeof bytes);
  std::string shown = Text(t, 5);
  std::vector<uint8_t> original(w.eep.begin() + 10, w.eep.begin() + 20);
  // Clears the field so that leftover bytes cannot pass for a successful store.
  std::fill(w.eep.begin() + 10, w.eep.begin() + 20, 0);
  char error[32];
  ASSERT_EQ(rqp::SetItemTextById(t, 5, shown.c_str(), error, sizeof error), 0) << shown;
  EXPECT_EQ(Hex(std::vector<uint8_t>(w.eep.begin() + 10, w.eep.begin() + 20)), Hex(original));
}

TEST(SettingsInterpreter, EnumAndMenuLookups) {
  World w;
  auto t = w.Tables();
  EXPECT_EQ(t.enumRecordSize, 16u);
  EXPECT_EQ(rqp::GetEnumEntry(t, 1), "ENABLE");
  EXPECT_EQ(rqp::GetEnumEntry(t, 0), "");
  EXPECT_EQ(rqp::GetEnumEntry(t, 8), "");
  // The last argument is the record the search starts at: from 4 the Auto at 3 is passed over and
  // 6 is found, and from 7 only Fast is left.
  EXPECT_EQ(rqp::FindEnumIndex(t, "auto", 1), 3);
  EXPECT_EQ(rqp::FindEnumIndex(t, "auto", 4), 6);
  EXPECT_EQ(rqp::FindEnumIndex(t, "auto", 7), -1);
  // A menu takes two records, its name and its help, so menu 2 starts at the third.
  EXPECT_EQ(rqp::GetMenuEntry(t, 2, 0), "Mode");
  EXPECT_EQ(rqp::GetMenuEntry(t, 2, 1), "Help for mode");
  EXPECT_EQ(rqp::GetMenuEntry(t, 0, 0), "");
  EXPECT_EQ(rqp::GetMenuEntry(t, 3, 0), "");
}

TEST(SettingsInterpreter, HostileTablesStayInBounds) {
  // A record without a zero, no record size, a partial CONTEXT record.
  std::vector<uint8_t> enumNoZero(10, 'A');
  EXPECT_EQ(rqp::ComputeRecordSize(enumNoZero), 10u);
  EXPECT_EQ(rqp::ComputeRecordSize({}), 0u);
  std::vector<uint8_t> longFirst(100, 'B');
  EXPECT_EQ(rqp::ComputeRecordSize(longFirst), 64u);

  std::vector<uint8_t> context = Context({{'N', 0, 1, 1, 0, 0xFFFF}}, false);
  context.resize(context.size() + 8, 0);  // a partial record: not read
  std::vector<uint8_t> eep(4, 0);
  rqp::SettingsTables t;
  t.context = context;
  t.enumTable = enumNoZero;
  t.enumRecordSize = 0;  // an empty table: no division, no loop
  t.eep = eep;
  char error[32];
  EXPECT_EQ(rqp::SetItemTextById(t, 1, "A", error, sizeof error), 4);
  t.enumRecordSize = rqp::ComputeRecordSize(enumNoZero);
  EXPECT_EQ(rqp::GetEnumEntry(t, 1), "AAAAAAAAAA");
  EXPECT_EQ(rqp::FindEnumIndex(t, "a", 1), -1);
  // Id 0 is what the zeros of the partial record would give if they were read.
  EXPECT_EQ(rqp::SetItemTextById(t, 0, "x", error, sizeof error), -1);  // the partial record

  // The output is cut on a piece boundary and never overrun.
  World w;
  auto tw = w.Tables();
  std::memcpy(w.eep.data() + 28, "abcdefghijklmno", 16);
  EXPECT_EQ(Text(tw, 7, 5), "\"***");
  w.eep[10] = 3;
  w.eep[11] = 0x01;
  EXPECT_EQ(Text(tw, 5, 4), "\"");  // "\x01" does not fit: nothing of it is written
  EXPECT_EQ(Text(tw, 5, 0), "");
}

TEST(SettingsInterpreter, PLengthByteBeyondTheFieldShowsNothing) {
  World w;
  auto t = w.Tables();
  // Ten is the first length the field cannot hold, as nine bytes follow the length byte. 128 and
  // 200 would be negative as signed bytes and slip past a check of the upper bound alone.
  for (uint8_t length : {0, 10, 128, 200}) {
    SCOPED_TRACE(int{length});
    w.eep[10] = length;
    EXPECT_EQ(Text(t, 5), "");
  }
}

TEST(SettingsInterpreter, NumberAndEscapeEdges) {
  EXPECT_EQ(rqp::ParseNumberText("-0x10"), -16);
  EXPECT_EQ(rqp::ParseNumberText("abc"), 0);
  EXPECT_EQ(rqp::ParseNumberText("4294967297"), 1);  // wraps, without undefined behaviour
  EXPECT_EQ(rqp::ParseNumberText("99999999999999999999"), static_cast<int32_t>(1661992959u));
  struct NumberCase {
    const char* in;
    int32_t value;
    size_t used;
  };
  // Only "0x" and '$' open hexadecimal digits.
  const NumberCase kNumbers[] = {{"0x1F", 31, 4}, {"$1f", 31, 3}, {"0X1F", 0, 1}, {"-$10", -16, 4},
                                 {"1F", 1, 1},    {"0x", 0, 2},   {"-", 0, 1}};
  for (const NumberCase& c : kNumbers) {
    SCOPED_TRACE(c.in);
    const char* end = nullptr;
    EXPECT_EQ(rqp::ParseNumberText(c.in, &end), c.value);
    EXPECT_EQ(static_cast<size_t>(end - c.in), c.used);
  }
  struct Case {
    const char* in;
    uint8_t out;
    size_t used;
  };
  // \x needs two hexadecimal digits; with fewer, the escape yields the letter x and the rest is
  // left unread. ^[ gives 27, the low five bits of 0x5B. An empty text uses 0 characters, which a
  // loop over a text must take as its end.
  const Case kCases[] = {{"\\", '\\', 1}, {"\\x", 'x', 2}, {"\\x4", 'x', 2}, {"\\xZZ", 'x', 2}, {"\\x4a", 0x4A, 4},
                         {"^", '^', 1}, {"^[", 27, 2}, {"\\\"", '"', 2}, {"\\r", 13, 2}, {"", 0, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    uint8_t out = 0;
    EXPECT_EQ(rqp::ParseEscapedChar(c.in, out), c.used);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace

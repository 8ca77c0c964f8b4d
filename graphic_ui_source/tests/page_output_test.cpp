/*
 * Checks the last two steps of page output: the 58-byte header put in front of a page's raster
 * data, and the writer that turns such page records into a printer job. In plain mode
 * RasterJobWriter drops that header, repeats the data for the copies, sets the part flag and
 * places form feeds and the end byte; in monitor mode it passes records on whole. RecordingSink
 * collects the result and can fail at a chosen write. WritePage is called once a page, then
 * EndJob.
 */
#include "render/page_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_test_support.h"
#include "testing/machine_fixture.h"

namespace {

using graphic::RasterJobWriter;
using graphic::RasterMedia;
using graphic::RasterMediaEntry;
using graphic::RasterSettings;
using testing_support::Hex;
using Bytes = std::vector<uint8_t>;

TEST(TransferPageHeader, FieldsByBuild) {
  RasterSettings s;
  s.InchUnits = 1;
  s.dmCopies = 3;
  s.Collate = 1;
  s.PageOrderFlag = 1;
  const RasterMediaEntry continuous = render_test::Continuous62();
  RasterMediaEntry other = continuous;
  other.nType = 2;
  const RasterMediaEntry dieCut = render_test::DieCut(290, 900);
  struct Case { const char* name; const graphic::BuildDescriptor* desc; RasterMediaEntry record; const char16_t* library;
                uint8_t width, type, length; };
  const Case cases[] = {
      {"base continuous", &graphic::kLmvr11v, continuous, u"lmvr11r.dll", 62, 10, 0},
      {"base die-cut", &graphic::kLmvr11v, dieCut, u"lmvr11r.dll", 29, 11, 90},
      {"base other", &graphic::kLmvr11v, other, u"lmvr11r.dll", 62, 0, 0},
      {"vr46 other is type 1", &graphic::kLmvr46v, other, u"LMVR46r.dll", 62, 1, 0},
      {"vr46 die-cut", &graphic::kLmvr46v, dieCut, u"LMVR46r.dll", 29, 11, 90},
      {"tape carries no type or length", &graphic::kLm72pcv, dieCut, u"LM72PCr.dll", 29, 0, 0},
      {"vr3", &graphic::kLmvr3v, continuous, u"lmvr3r.dll", 62, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RasterMediaEntry records[] = {c.record};
    // The 0xEE fill exposes header bytes that are left unwritten, since the zeros in the expected
    // header must be written as well.
    Bytes h(58, 0xEE);
    ASSERT_TRUE(graphic::BuildTransferPageHeader(*c.desc, s, RasterMedia{records, 0}, 1234, h));
    Bytes expected(58, 0);
    expected[0] = 58;
    // 1234 is 0x04D2, so the bytes are D2 04, low byte first.
    expected[4] = 1234 & 0xFF;
    expected[5] = 1234 >> 8;
    expected[8] = static_cast<uint8_t>(c.record.paperId);
    expected[9] = static_cast<uint8_t>(c.record.paperId >> 8);
    expected[10] = 1;
    expected[11] = 1;
    expected[12] = 3;
    expected[14] = 1;
    expected[15] = 1;
    // The library name is stored as UTF-16, low byte first from offset 16; the high bytes stay
    // zero for these ASCII names.
    for (size_t i = 0; c.library[i]; ++i) expected[16 + 2 * i] = static_cast<uint8_t>(c.library[i]);
    // Media sizes are in 0.1 mm and the header holds whole millimetres: 290 by 900 becomes 29 and
    // 90.
    expected[55] = c.width;
    expected[56] = c.type;
    expected[57] = c.length;
    EXPECT_EQ(Hex(h), Hex(expected));
    EXPECT_EQ(h[0], ':');
  }
  Bytes shortOut(57);
  EXPECT_FALSE(graphic::BuildTransferPageHeader(graphic::kLmvr11v, s, RasterMedia{}, 100, shortOut));
}

class RecordingSink : public graphic::ByteSink {
 public:
  // The failing call is counted but stores nothing, and failAt counts from 1, so the default -1
  // lets all writes through.
  bool Write(const uint8_t* data, size_t length) override {
    ++writes;
    if (failAt == writes) return false;
    bytes.insert(bytes.end(), data, data + length);
    return true;
  }
  Bytes bytes;
  int writes = 0;
  int failAt = -1;
};

// A page record: 58 header bytes, then one part of the base build with a marker line.
Bytes Record(uint8_t marker) {
  Bytes r(58, 0);
  r[0] = 58;
  // Counting from the first escape byte, the part flag is byte 15, the ninth argument of ESC i z.
  // Data patches that position, so the order of these bytes matters.
  const Bytes header = {0x1B, 'i', 'a', 1, 0x1B, 'i', 'z', 0x86, 10, 62, 0, 1, 0, 0, 0, 0, 0,
                        0x1B, 'i', 'M', 0, 0x1B, 'i', 'K', 8, 0x1B, 'i', 'd', 71, 0};
  r.insert(r.end(), header.begin(), header.end());
  r.insert(r.end(), {0x67, 0x00, 0x01, marker, 0x0C});
  return r;
}

Bytes Data(Bytes record, uint8_t flag, bool last) {
  Bytes d(record.begin() + 58, record.end());
  d[15] = flag;
  // The last byte is the form feed. It goes because the end of the page is only settled later, by
  // a form feed before the next page or by 0x1A at the end of the job.
  if (last) d.pop_back();
  return d;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(RasterJobWriter, PlainStreams) {
  const Bytes init = {0x1B, 0x40}, ff = {0x0C}, end = {0x1A};
  struct Case { const char* name; std::vector<std::pair<Bytes, uint16_t>> pages; Bytes expected; };
  // The flag is 0 only for the first copy of the first page that has data; each later copy or page
  // carries 1. ESC @ comes with the first data, so a job without pages is just 0x1A. A record of
  // 58 bytes holds no data and adds no form feed either.
  const Case cases[] = {
      {"one page one copy", {{Record(1), 1}}, Cat({init, Data(Record(1), 0, true), end})},
      {"one page three copies", {{Record(1), 3}},
       Cat({init, Data(Record(1), 0, false), Data(Record(1), 1, false), Data(Record(1), 1, true), end})},
      {"two pages", {{Record(1), 1}, {Record(2), 2}},
       Cat({init, Data(Record(1), 0, true), ff, Data(Record(2), 1, false), Data(Record(2), 1, true), end})},
      {"an empty page writes nothing", {{Bytes(58, 0), 1}, {Record(2), 1}, {Bytes(58, 0), 1}, {Record(3), 1}},
       Cat({init, Data(Record(2), 0, true), ff, Data(Record(3), 1, true), end})},
      {"no pages", {}, end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    RasterJobWriter writer(graphic::kLmvr11v, sink, false);
    // Binding by value gives WritePage a writable copy and leaves the case table intact.
    for (auto [record, copies] : c.pages) EXPECT_TRUE(writer.WritePage(record.data(), record.size(), copies));
    EXPECT_TRUE(writer.EndJob());
    EXPECT_EQ(Hex(sink.bytes), Hex(c.expected));
  }
}

TEST(RasterJobWriter, MonitorModeWritesEachRecordOnce) {
  RecordingSink sink;
  RasterJobWriter writer(graphic::kLmvr11v, sink, true);
  Bytes first = Record(1), second = Record(2);
  ASSERT_TRUE(writer.WritePage(first.data(), first.size(), 3));
  ASSERT_TRUE(writer.WritePage(second.data(), second.size(), 3));
  ASSERT_TRUE(writer.EndJob());
  // Two writes for two pages: the copy count of 3 is not acted on, and EndJob adds no end byte.
  EXPECT_EQ(sink.writes, 2);
  EXPECT_EQ(Hex(sink.bytes), Hex(Cat({Record(1), Record(2)})));
}

TEST(RasterJobWriter, AFailedWriteLatches) {
  RecordingSink sink;
  sink.failAt = 2;
  RasterJobWriter writer(graphic::kLmvr11v, sink, false);
  Bytes page = Record(1);
  EXPECT_FALSE(writer.WritePage(page.data(), page.size(), 2));
  EXPECT_TRUE(writer.Failed());
  // From here the count must stand still: after a failure both WritePage and EndJob return false
  // without reaching the sink.
  const int writes = sink.writes;
  EXPECT_FALSE(writer.WritePage(page.data(), page.size(), 1));
  EXPECT_FALSE(writer.EndJob());
  EXPECT_EQ(sink.writes, writes);
}

}  // namespace

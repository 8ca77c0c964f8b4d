/*
 * Checks how the driver answers escapes, above all the encapsulated PostScript one, which is
 * accepted only if its text holds a usable bounding box. The first test feeds inputs straight to
 * the box search; the second sends escapes through DrvDrawEscape and DrvEscape on an enabled
 * device. Both build their PostScript inputs with the same helper.
 */
#include <gtest/gtest.h>

#include <string>

#include "ddi/escape_checks.h"
#include "ddi_harness.h"

namespace {

using ddi_test::Bytes;
using ddi_test::CallerDevmode;
using ddi_test::DriverTest;

// An ENCAPSULATED_POSTSCRIPT input: the total length, 28 more header bytes, then the text.
Bytes EpsInput(const std::string& text, int64_t totalOverride = -1) {
  Bytes in(32 + text.size(), 0);
  std::copy(text.begin(), text.end(), in.begin() + 32);
  // A negative override means the true length; any other value is written as given, so a test can
  // make the header disagree with the input.
  const uint32_t total = totalOverride >= 0 ? static_cast<uint32_t>(totalOverride) : static_cast<uint32_t>(in.size());
  std::memcpy(in.data(), &total, 4);
  return in;
}

TEST(BoundingBoxTest, Texts) {
  struct Case {
    const char* name;
    Bytes input;
    bool ok;
  };
  // A box needs four numbers and a character after the last one, so text that stops right at the 4
  // fails. An (atend) comment is passed over and the search goes on. The smaller of the stated
  // length and the real input counts: 32 + 20 leaves 20 characters of text, which end after the 3,
  // while 100000 does no harm.
  const Case kCases[] = {
      {"four numbers", EpsInput("%!PS\n%%BoundingBox: 0 0 612 792\n"), true},
      {"atend, then a box", EpsInput("%%BoundingBox: (atend)\nx\n%%BoundingBox: 1 2 3 4\n"), true},
      {"parenthesis only", EpsInput("%%BoundingBox: (atend)\n"), false},
      {"no comment", EpsInput("%!PS-Adobe-3.0 EPSF-3.0\n"), false},
      {"decimals beyond five", EpsInput("%%BoundingBox: 0.1234567 0 1.5 2.25\n"), true},
      {"negative numbers", EpsInput("%%BoundingBox: -10 -20 30 40\n"), true},
      {"tabs", EpsInput("%%BoundingBox:\t1\t2\t3\t4 "), true},
      {"only three numbers", EpsInput("%%BoundingBox: 1 2 3\n"), false},
      {"text ends after the fourth number", EpsInput("%%BoundingBox: 1 2 3 4"), false},
      {"length beyond the input", EpsInput("%%BoundingBox: 1 2 3 4\n", 100000), true},
      {"length cuts the box", EpsInput("%%BoundingBox: 1 2 3 4\n", 32 + 20), false},
      {"total length below 32", EpsInput("%%BoundingBox: 1 2 3 4\n", 31), false},
      {"input shorter than the header", Bytes(20, 0), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(graphic::ddi::HasBoundingBox(c.input), c.ok);
  }
}

TEST_F(DriverTest, EscapesAnswerAndWriteNothing) {
  graphic::Devmode dm = CallerDevmode();
  dm.pub().dmFields = DM_PAPERSIZE;
  dm.pub().dmPaperSize = 269;
  ASSERT_TRUE(gdi.Enable(&dm));
  struct Case {
    const char* name;
    ULONG escape;
    Bytes input;
    ULONG result;
    DWORD error;
  };
  const uint16_t eps = ENCAPSULATED_POSTSCRIPT, other = 4115, query = QUERYESCSUPPORT;
  // Escape numbers travel low byte first: 4116 is 0x1014 and becomes 0x14, 0x10. The one-byte
  // query below sends just the 0x14 and is answered as unsupported.
  auto word = [](uint16_t v) { return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; };
  // Unsupported escapes return 0 without an error, whereas PostScript that is refused also sets
  // ERROR_INVALID_PARAMETER.
  const Case kCases[] = {
      {"support of 4116", QUERYESCSUPPORT, word(eps), 1, 0},
      {"support of 8", QUERYESCSUPPORT, word(query), 1, 0},
      {"support of 4115", QUERYESCSUPPORT, word(other), 0, 0},
      {"support query of one byte", QUERYESCSUPPORT, Bytes{0x14}, 0, 0},
      {"EPS with a box", ENCAPSULATED_POSTSCRIPT, EpsInput("%%BoundingBox: 0 0 612 792\n"), 1, 0},
      {"EPS without a box", ENCAPSULATED_POSTSCRIPT, EpsInput("%%BoundingBox: (x)\n"), 0, ERROR_INVALID_PARAMETER},
      {"EPS without input", ENCAPSULATED_POSTSCRIPT, Bytes{}, 0, ERROR_INVALID_PARAMETER},
      {"another escape", 4115, Bytes{1, 2, 3}, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    Bytes in = c.input;
    EXPECT_EQ(DrvDrawEscape(gdi.so, c.escape, nullptr, nullptr, static_cast<ULONG>(in.size()),
                            in.empty() ? nullptr : in.data()),
              c.result);
    // Read before DrvEscape is called, so the code checked is the one DrvDrawEscape left.
    EXPECT_EQ(GetLastError(), c.error);
    // DrvEscape supports nothing, the support query included.
    EXPECT_EQ(DrvEscape(gdi.so, c.escape, static_cast<ULONG>(in.size()), in.empty() ? nullptr : in.data(), 0,
                        nullptr),
              0u);
  }
  // Holds for the accepted PostScript too: it is answered with 1, yet none of it reaches the
  // spooler.
  EXPECT_TRUE(spooler.writes.empty());
}

}  // namespace

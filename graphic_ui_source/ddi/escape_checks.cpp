// The escape checks over the escape's own bytes; nothing here touches a device.
#include "ddi/escape_checks.h"

#include <winddi.h>

#include <cstring>
#include <string_view>

#include "common/byte_io.h"

namespace graphic::ddi {
namespace {

constexpr size_t kTextOffset = 32;
constexpr std::string_view kComment = "%%BoundingBox:";

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads one number from pos; false when none starts there.
bool ReadNumber(std::span<const uint8_t> text, size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (pos >= text.size() || !(IsDigit(text[pos]) || text[pos] == '.')) return false;
  while (pos < text.size() && IsDigit(text[pos])) ++pos;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    // Five decimals count; the rest are passed over.
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
  }
  return true;
}

size_t Find(std::span<const uint8_t> text, size_t from, std::string_view what) {
  for (size_t i = from; i + what.size() <= text.size(); ++i)
    if (std::memcmp(text.data() + i, what.data(), what.size()) == 0) return i;
  return std::string_view::npos;
}

}  // namespace

bool HasBoundingBox(std::span<const uint8_t> input) {
  if (input.size() < kTextOffset) return false;
  const uint32_t total = byte_io::GetLE<uint32_t>(input, 0);
  if (total < kTextOffset) return false;
  const size_t end = total < input.size() ? total : input.size();
  const std::span<const uint8_t> text = input.subspan(kTextOffset, end - kTextOffset);
  size_t pos = 0;
  for (;;) {
    const size_t at = Find(text, pos, kComment);
    if (at == std::string_view::npos) return false;
    pos = at + kComment.size();
    int numbers = 0;
    while (numbers < 4 && ReadNumber(text, pos)) ++numbers;
    // A text ending right after the fourth number does not count.
    if (numbers == 4) return pos < text.size();
    // A malformed box: look on from the next '%'.
    const size_t next = Find(text, pos, "%");
    if (next == std::string_view::npos) return false;
    pos = next;
  }
}

ULONG AnswerEscapeSupport(ULONG cjIn, const void* pvIn) {
  if (!pvIn) return 0;
  const auto asked = byte_io::ReadLE<uint16_t>({static_cast<const uint8_t*>(pvIn), cjIn}, 0);
  return asked && (*asked == QUERYESCSUPPORT || *asked == ENCAPSULATED_POSTSCRIPT) ? 1 : 0;
}

ULONG AnswerEncapsulatedPostScript(ULONG cjIn, const void* pvIn) {
  if (!pvIn || !HasBoundingBox({static_cast<const uint8_t*>(pvIn), cjIn})) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;
}

}  // namespace graphic::ddi

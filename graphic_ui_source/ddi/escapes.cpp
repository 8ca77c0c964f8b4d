// Escapes: none produces output; the driver answers the support query and checks encapsulated
// PostScript for its bounding box.
#include "ddi/escapes.h"

#include <windows.h>
#include <winddi.h>

#include <cstring>
#include <string_view>

#include "ddi/ddi_entries.h"
#include "ddi/pdev.h"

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
  const uint32_t total = static_cast<uint32_t>(input[0]) | static_cast<uint32_t>(input[1]) << 8 |
                         static_cast<uint32_t>(input[2]) << 16 | static_cast<uint32_t>(input[3]) << 24;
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

}  // namespace graphic::ddi

using namespace graphic::ddi;

ULONG WINAPI DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
  (void)pso;
  (void)iEsc;
  (void)cjIn;
  (void)pvIn;
  (void)cjOut;
  (void)pvOut;
  return 0;
}

ULONG WINAPI DrvDrawEscape(SURFOBJ* pso, ULONG iEsc, CLIPOBJ* pco, RECTL* prcl, ULONG cjIn, PVOID pvIn) {
  (void)pco;
  (void)prcl;
  if (iEsc == QUERYESCSUPPORT) {
    if (cjIn < 2 || !pvIn) return 0;
    uint16_t asked;
    std::memcpy(&asked, pvIn, sizeof asked);
    return asked == QUERYESCSUPPORT || asked == ENCAPSULATED_POSTSCRIPT ? 1 : 0;
  }
  if (iEsc != ENCAPSULATED_POSTSCRIPT) return 0;
  if (!CheckSurface(pso)) return 0;
  if (!pvIn || !HasBoundingBox({static_cast<const uint8_t*>(pvIn), cjIn})) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return 1;
}

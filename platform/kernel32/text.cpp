/*
 * Converts text between UTF-8, UTF-16 and numbered code pages, with UTF-16 as the step between a
 * code page and UTF-8. The code-page functions first resolve the machine's own pages, then return
 * UTF-8 or pure ASCII text as it is, and only otherwise call the engine. Nothing here reports an
 * error: malformed UTF-8 gives U+FFFD, and if the engine fails, the input bytes come back
 * unchanged.
 */
#include "kernel32/text.h"

#include "kernel32/code_pages.h"
#include "kernel32/machine.h"

namespace platform {
namespace {

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // The code-page engine's UTF-8, lenient: an unpaired surrogate becomes U+FFFD.
  EncodeText(65001, text, false, {}, nullptr, out);
  return out;
}

// Decodes by hand. A bad lead byte, a cut-off sequence or a wrong continuation byte gives one
// U+FFFD and skips one byte, so decoding picks up again at the next valid lead byte.
std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = text[i];
    uint32_t c;
    size_t n;
    if (b < 0x80) { c = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
    else { out += u'\xFFFD'; ++i; continue; }
    // Checked before the continuation bytes are read, which keeps the loop inside the text. A
    // final E2 82 gives two U+FFFD, one for each byte.
    if (i + n > text.size()) { out += u'\xFFFD'; ++i; continue; }
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      unsigned char cb = text[i + k];
      if ((cb & 0xC0) != 0x80) { ok = false; break; }
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 0xC0 | 0x29 = 0xE9.
      c = (c << 6) | (cb & 0x3F);
    }
    if (!ok) { out += u'\xFFFD'; ++i; continue; }
    i += n;
    // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which gives D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Other numbers pass through unchecked; an unknown page shows only when the engine is asked to use
// it.
UINT ResolveCodePage(UINT codePage) {
  if (codePage == 0) return Machine().ansiCodePage;      // CP_ACP
  if (codePage == 1) return Machine().oemCodePage;       // CP_OEMCP
  if (codePage == 3) return Machine().ansiCodePage;      // CP_THREAD_ACP
  return codePage;
}

// Both go through the code-page engine, so every A function of the layer reads and writes text
// exactly as MultiByteToWideChar and WideCharToMultiByte do.
std::string CodePageToUtf8(std::string_view text, UINT codePage) {
  UINT cp = ResolveCodePage(codePage);
  if (cp == 65001 || IsAscii(text)) return std::string(text);
  std::u16string wide;
  if (!DecodeText(cp, text, false, wide)) return std::string(text);
  return Utf16ToUtf8(wide);
}

std::string Utf8ToCodePage(std::string_view text, UINT codePage) {
  UINT cp = ResolveCodePage(codePage);
  if (cp == 65001 || IsAscii(text)) return std::string(text);
  std::string out;
  if (!EncodeText(cp, Utf8ToUtf16(text), false, "?", nullptr, out)) return std::string(text);
  return out;
}

}  // namespace platform

// The port monitor's texts as the installation media's Qenmes.ini, Qendlg.ini and Ns5k.ini could
// hold them: the escapes, the "%s" argument, the dialog font description and the numbers, each on
// text of any content. A file's text is never a format, and every number stays within its range.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ini_text.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::u16string WideText(FuzzedDataProvider& in, size_t max) {
  std::u16string text;
  size_t n = in.ConsumeIntegralInRange<size_t>(0, max);
  for (size_t i = 0; i < n && in.remaining_bytes(); ++i) {
    // Mostly the characters the rules look at, so they meet often.
    static constexpr char16_t kCommon[] = u"\\nt%s,x";
    uint8_t pick = in.ConsumeIntegral<uint8_t>();
    text += pick < 160 ? kCommon[pick % 7] : static_cast<char16_t>(in.ConsumeIntegral<uint16_t>());
  }
  return text;
}

bool IsDigitOf(char c, int base) {
  int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
  return d < base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {
      // Escapes: only "\n" and "\t" change, and the text never grows beyond them.
      std::u16string text = WideText(in, 2048);
      std::u16string original = text;
      cvnsmon::SetControlcode(text);
      Check(text.size() <= original.size());
      if (original.find(u'\\') == std::u16string::npos) Check(text == original);
      size_t escapes = 0;
      for (size_t i = 0; i + 1 < original.size(); ++i)
        if (original[i] == u'\\' && (original[i + 1] == u'n' || original[i + 1] == u't')) ++escapes, ++i;
      size_t newlines = 0;
      for (size_t i = 0; i + 1 < original.size(); ++i)
        if (original[i] == u'\\' && original[i + 1] == u'n') ++newlines, ++i;
      Check(text.size() == original.size() - escapes + newlines);
      break;
    }
    case 1: {
      // The argument goes in once, at the first "%s"; every other '%' stays as it was.
      std::u16string text = WideText(in, 1024);
      std::u16string argument = WideText(in, 300);
      std::u16string out = cvnsmon::FormatFirstArgument(text, argument);
      size_t at = text.find(u"%s");
      if (at == std::u16string::npos) {
        Check(out == text);
      } else {
        Check(out.size() == text.size() - 2 + argument.size());
        Check(out.compare(0, at, text, 0, at) == 0);
        Check(out.compare(at, argument.size(), argument) == 0);
        Check(out.compare(at + argument.size(), std::u16string::npos, text, at + 2) == 0);
      }
      break;
    }
    case 2: {
      // Numbers: a height, or a network of the search lists.
      int base = in.ConsumeIntegralInRange<int>(-2, 40);
      std::string text = in.ConsumeRandomLengthString(64);
      text.resize(std::strlen(text.c_str()));  // read as a C string
      long value = cvnsmon::Myatol(text.c_str(), base);
      Check(value >= -1 && value <= 0x7FFFFFFFL);
      if (base <= 0) Check(value == -1);
      if (base == 10 && !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos)
        Check(value == std::strtol(text.c_str(), nullptr, 10));
      if (value > 0) {
        // A positive value is made of digits of the base from the start of the text.
        Check(!text.empty() && IsDigitOf(text[0], base));
      }
      DWORD network = cvnsmon::ListNumber(text.c_str());
      if (!text.empty() && text.size() <= 8 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
        Check(network == std::strtoul(text.c_str(), nullptr, 16));
      if (text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) Check(network == 0);
      break;
    }
    default: {
      // The font description of [FONT].
      std::string text = in.ConsumeRandomLengthString(600);
      text.resize(std::strlen(text.c_str()));  // the monitor hands it on as a C string
      cvnsmon::FontDescription font;
      if (!cvnsmon::ParseFontDescription(text, &font)) break;
      Check(!font.face.empty() && font.face.find(',') == std::string::npos);
      Check(text.compare(0, font.face.size(), font.face) == 0 && text[font.face.size()] == ',');
      Check(font.height >= -1);
      static constexpr int kCharsets[] = {1, 0, 2, 128, 129, 134, 136, 255, 130, 177, 178, 161, 162, 163, 222, 238, 204, 77, 186};
      bool known = false;
      for (int c : kCharsets) known = known || font.charset == c;
      Check(known);
      Check(font.weight >= 0 && font.weight <= 900 && font.weight % 100 == 0);
      break;
    }
  }
  return 0;
}

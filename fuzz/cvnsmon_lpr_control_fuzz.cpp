// The names an LPR job carries to the line printer daemon: the user and document of any
// application's job, the PC's host name and the port's queue, made into the commands and the
// control file. Whatever the names hold, the control file keeps its six lines in order, no name
// ends a line or a command early, and each stays within its field.
//
// The machine's ANSI code page is 932, so names cut to a field meet double-byte characters.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "lpr_control.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

std::filesystem::path machineRoot;

void RemoveMachine() {
  std::error_code ec;
  std::filesystem::remove_all(machineRoot, ec);
}

std::u16string Name(FuzzedDataProvider& in, size_t max) {
  std::u16string text;
  size_t n = in.ConsumeIntegralInRange<size_t>(0, max);
  for (size_t i = 0; i < n && in.remaining_bytes(); ++i) {
    // Control characters, C1 codes, surrogates (paired or not) and text of both code pages.
    static constexpr char16_t kCommon[] = {u'\n', u'\r', 0x7F, 0x85, 0xD83D, 0xDE00, 0x3042, 0xFF76, u'a', u' '};
    uint8_t pick = in.ConsumeIntegral<uint8_t>();
    char16_t c = pick < 200 ? kCommon[pick % 10] : static_cast<char16_t>(in.ConsumeIntegral<uint16_t>());
    if (c == 0) c = u'0';
    text += c;
  }
  return text;
}

// A field's text: no control bytes, within its length.
void CheckField(const std::string& text, size_t max) {
  Check(text.size() <= max);
  for (unsigned char c : text) Check(c >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/cvnsmon_lpr_fuzz_XXXXXX";
  if (!mkdtemp(pattern)) return 0;
  machineRoot = pattern;
  if (FILE* f = std::fopen((machineRoot / "machine.ini").c_str(), "w")) {
    std::fputs("[machine]\nacp=932\n", f);
    std::fclose(f);
  }
  setenv("WINROOT", pattern, 1);
  std::atexit(RemoveMachine);
  Check(cvnsmon::LprFieldText(u"\u3042", 99).size() == 2);  // the code page is the machine's
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::u16string user = Name(in, 64), document = Name(in, 160), queue = Name(in, 40);
  std::string host = in.ConsumeRandomLengthString(80);
  DWORD jobId = in.ConsumeIntegral<DWORD>();

  std::string userText = cvnsmon::LprFieldText(user.c_str(), cvnsmon::kLprShortField);
  std::string documentText = cvnsmon::LprFieldText(document.c_str(), cvnsmon::kLprLongField);
  std::string queueText = cvnsmon::LprFieldText(queue.c_str(), 32);
  CheckField(userText, cvnsmon::kLprShortField);
  CheckField(documentText, cvnsmon::kLprLongField);
  CheckField(queueText, 32);
  // A name that fits is not cut; one that does not is cut at a character, at most one
  // double-byte character short of the field.
  std::string whole = cvnsmon::LprFieldText(document.c_str(), 100000);
  if (whole.size() <= cvnsmon::kLprLongField) {
    Check(documentText == whole);
  } else {
    Check(whole.compare(0, documentText.size(), documentText) == 0);
    Check(documentText.size() + 1 >= cvnsmon::kLprLongField);
  }

  std::string hostText = cvnsmon::LprHostText(host.c_str());
  Check(hostText.size() <= cvnsmon::kLprShortField);
  for (unsigned char c : hostText) Check(c > 0x20 && c != 0x7F);

  std::string control = cvnsmon::LprControlFile(hostText, userText, documentText, jobId);
  static constexpr char kLines[] = "HPJfUN";
  size_t at = 0;
  for (char code : std::string_view(kLines)) {
    Check(at < control.size() && control[at] == code);
    size_t end = control.find('\n', at);
    Check(end != std::string::npos);
    for (size_t i = at; i < end; ++i) Check(static_cast<unsigned char>(control[i]) >= 0x20);
    at = end + 1;
  }
  Check(at == control.size());

  std::string file = cvnsmon::LprFileName("dfA", jobId, hostText);
  Check(file.size() == 6 + hostText.size() && file.compare(0, 3, "dfA") == 0);
  std::string command = cvnsmon::LprFileCommand('\x03', static_cast<DWORD>(control.size()), file);
  Check(command.find('\n') == command.size() - 1);
  std::string receive = cvnsmon::LprReceiveJobCommand(queueText);
  Check(receive.find('\n') == receive.size() - 1 && receive[0] == '\x02');
  return 0;
}

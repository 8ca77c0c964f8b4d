/*
 * Builds the byte strings of an LPR job and sends nothing itself. LprFieldText and LprHostText
 * clean and shorten names; the other functions join their arguments without checking them, so a
 * name has to be cleaned before it reaches them.
 */
#include "lpr_control.h"

#include <cstdio>

namespace cvnsmon {

std::string LprFieldText(const char16_t* text, size_t maxBytes) {
  std::string out;
  if (!text) return out;
  for (const char16_t* p = text; *p;) {
    // One character at a time, a surrogate pair together, so a cut never splits one.
    WCHAR unit[2] = {*p, 0};
    int units = 1;
    if (*p >= 0xD800 && *p < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) unit[1] = p[1], units = 2;
    if (unit[0] < 0x20 || unit[0] == 0x7F || (unit[0] >= 0x80 && unit[0] < 0xA0)) unit[0] = u' ';
    char bytes[16];
    int n = WideCharToMultiByte(CP_ACP, 0, unit, units, bytes, sizeof bytes, nullptr, nullptr);
    if (n <= 0) n = 1, bytes[0] = '?';
    // Tested before appending: with 30 bytes in a 31-byte field, a two-byte character is left out
    // whole and the text ends at 30.
    if (out.size() + static_cast<size_t>(n) > maxBytes) break;
    for (int i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      out += (c < 0x20 || c == 0x7F) ? ' ' : bytes[i];
    }
    p += units;
  }
  return out;
}

std::string LprHostText(const char* host) {
  std::string out;
  for (const char* p = host ? host : ""; *p && out.size() < kLprShortField; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    out += (c <= 0x20 || c == 0x7F) ? '_' : *p;
  }
  return out;
}

std::string LprFileName(const char* prefix, DWORD jobId, const std::string& host) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(jobId % 1000));
  return std::string(prefix) + digits + host;
}

std::string LprControlFile(const std::string& host, const std::string& user, const std::string& document,
                           DWORD jobId) {
  // The f and U lines must repeat the name given in the data-file command, so both calls need the
  // same job id and host: job 1007 on host lab gives dfA007lab.
  std::string data = LprFileName("dfA", jobId, host);
  return "H" + host + "\nP" + user + "\nJ" + document + "\nf" + data + "\nU" + data + "\nN" + document + "\n";
}

std::string LprReceiveJobCommand(const std::string& queue) { return "\x02" + queue + "\n"; }

std::string LprFileCommand(char code, DWORD size, const std::string& fileName) {
  return std::string(1, code) + std::to_string(size) + " " + fileName + "\n";
}

}  // namespace cvnsmon

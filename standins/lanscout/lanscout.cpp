// The scout's stand-in. A real scout listens to the network's routing traffic; this one reports a
// fixed list: the networks of [LanScout] Found= in the same file (comma-separated hexadecimal
// numbers), or 0000CAFE and 0000BEEF when none is given, after [LanScout] DelayMs= milliseconds.
// Exit code 0, or 1 without a file name.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxNetworks = 128;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !argv[1][0]) return 1;
  const char* ini = argv[1];
  char found[1024] = {};
  GetPrivateProfileStringA("LanScout", "Found", "0000CAFE,0000BEEF", found, sizeof found, ini);
  UINT delay = GetPrivateProfileIntA("LanScout", "DelayMs", 0, ini);
  if (delay) Sleep(delay);

  WritePrivateProfileStringA("IPXNetWorks", nullptr, nullptr, ini);  // forget the last scan
  int count = 0;
  const char* p = found;
  while (*p && count < kMaxNetworks) {
    while (*p == ',' || *p == ' ') ++p;
    const char* start = p;
    while (IsHex(*p)) ++p;
    size_t n = static_cast<size_t>(p - start);
    if (n == 0) {
      if (*p) ++p;
      continue;
    }
    char key[16];
    char value[16];
    std::snprintf(key, sizeof key, "Net%02d", count);
    std::snprintf(value, sizeof value, "%.*s", static_cast<int>(n > 8 ? 8 : n), start);
    WritePrivateProfileStringA("IPXNetWorks", key, value, ini);
    ++count;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%d", count);
  WritePrivateProfileStringA("IPXNetWorks", "NETCOUNT", text, ini);
  return 0;
}

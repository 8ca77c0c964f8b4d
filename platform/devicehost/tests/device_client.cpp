// A second process for the device host tests: opens a device path and runs the requests given
// on its command line, printing one line per request ("ok <bytes> <hex>" or "error <code>").
//   device_client <path> write <hex> | read <n> | ioctl <code> <outSize> [<hex in>] ...
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Takes two digits at a time: "414243" becomes 41 42 43. A single digit left at the end is
// dropped.
std::vector<unsigned char> FromHex(const char* s) {
  std::vector<unsigned char> out;
  for (size_t i = 0; s[i] && s[i + 1]; i += 2) {
    char pair[3] = {s[i], s[i + 1], 0};
    out.push_back(static_cast<unsigned char>(strtoul(pair, nullptr, 16)));
  }
  return out;
}

// Must directly follow the request, as another call could replace the last error. With null data
// only the count is printed, so a write of three bytes gives "ok 3 " with its trailing space.
void Print(BOOL ok, DWORD n, const unsigned char* data) {
  if (!ok) {
    printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
    return;
  }
  printf("ok %lu ", static_cast<unsigned long>(n));
  for (DWORD i = 0; data && i < n; ++i) printf("%02x", data[i]);
  printf("\n");
}

}  // namespace

// Runs the requests in order on one synchronous handle. Exit code 2 means no path was given and 1
// that the open failed; a failed request is only printed.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    printf("open-error %lu\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    std::string op = argv[i];
    if (op == "write" && i + 1 < argc) {
      std::vector<unsigned char> data = FromHex(argv[++i]);
      DWORD n = 0;
      BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
      Print(ok, n, nullptr);
    } else if (op == "read" && i + 1 < argc) {
      std::vector<unsigned char> data(strtoul(argv[++i], nullptr, 10));
      DWORD n = 0;
      BOOL ok = ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
      Print(ok, n, data.data());
    } else if (op == "ioctl" && i + 2 < argc) {
      DWORD code = static_cast<DWORD>(strtoul(argv[++i], nullptr, 0));
      std::vector<unsigned char> out(strtoul(argv[++i], nullptr, 10));
      std::vector<unsigned char> in;
      // The next word is input unless it is "-" or starts with w, r or i, the first letters of the
      // operations. No hex digit is among them, so in "ioctl 0x222000 18 read 64" the word read
      // stays the next operation.
      if (i + 1 < argc && strcmp(argv[i + 1], "-") != 0 && argv[i + 1][0] != 'w' && argv[i + 1][0] != 'r' &&
          argv[i + 1][0] != 'i')
        in = FromHex(argv[++i]);
      DWORD n = 0;
      BOOL ok = DeviceIoControl(h, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                                out.empty() ? nullptr : out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
      Print(ok, n, out.data());
    }
    // A pipe is buffered in blocks, so without this the reader would see nothing until the process
    // ends.
    fflush(stdout);
  }
  CloseHandle(h);
  return 0;
}

// A second process of the machine for the file and profile tests.
//   files_helper hold <path> <share>   opens <path> for reading and writing with <share>, prints
//                                      "opened" (or "failed <error>"), and keeps the handle until
//                                      its standard input closes
//   files_helper ini <file> <section> <prefix> <count>
//                                      writes <count> keys <prefix>0.. into <section> of <file>
#include <unistd.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The test fixture ends every process the machine lists, also when a test fails; the entry goes
// when the helper ends by itself.
struct ProcessEntry {
  ProcessEntry() {
    if (const char* root = getenv("WINROOT")) {
      path = std::string(root) + "/run/processes/" + std::to_string(getpid());
      std::ofstream(path.c_str());
    }
  }
  ~ProcessEntry() {
    if (!path.empty()) unlink(path.c_str());
  }
  std::string path;
};

}  // namespace

int main(int argc, char** argv) {
  ProcessEntry entry;
  if (argc == 4 && strcmp(argv[1], "hold") == 0) {
    HANDLE h = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE,
                           static_cast<DWORD>(strtoul(argv[3], nullptr, 0)), nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    printf("opened\n");
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    CloseHandle(h);
    return 0;
  }
  if (argc == 6 && strcmp(argv[1], "ini") == 0) {
    int count = atoi(argv[5]);
    for (int i = 0; i < count; ++i) {
      std::string key = std::string(argv[4]) + std::to_string(i);
      if (!WritePrivateProfileStringA(argv[3], key.c_str(), "value", argv[2])) {
        printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
      }
    }
    printf("done\n");
    return 0;
  }
  fprintf(stderr, "usage: files_helper hold PATH SHARE | ini FILE SECTION PREFIX COUNT\n");
  return 2;
}

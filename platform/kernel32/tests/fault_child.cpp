// Allocates five blocks and prints one letter per allocation: 'o' when it succeeded, 'f' when it
// failed, so a test can see where WINFAULTS made this process fail.
#include <windows.h>

#include <cstdio>

int main() {
  HGLOBAL blocks[5];
  for (HGLOBAL& b : blocks) {
    b = GlobalAlloc(GPTR, 32);
    std::fputc(b ? 'o' : 'f', stdout);
  }
  for (HGLOBAL b : blocks) GlobalFree(b);
  return 0;
}

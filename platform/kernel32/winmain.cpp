// main() of a GUI program: WinMain (or wWinMain) gets the program's module handle, the command
// line after the program's name, and the show command from the startup information.
//
// This file includes only what it needs of the interface: the process functions it uses are
// referenced weakly so that a program still starts where they are absent.
#include <libloaderapi.h>
#include <winuser_styles.h>

#include <cstdlib>
#include <string>

// The program's entry, one of the two.
WIN_EXTERN_C __attribute__((weak)) int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance,
                                                      LPSTR lpCmdLine, int nShowCmd);
WIN_EXTERN_C __attribute__((weak)) int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance,
                                                       LPWSTR lpCmdLine, int nShowCmd);

namespace {

// STARTUPINFOA as Windows lays it out on x64 (104 bytes).
struct StartupInfoLayout {
  DWORD cb;
  LPSTR lpReserved, lpDesktop, lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow, cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
};
static_assert(sizeof(StartupInfoLayout) == 104, "STARTUPINFOA layout");
constexpr DWORD kStartfUseShowWindow = 0x00000001;

}  // namespace

WIN_EXTERN_C __attribute__((weak)) LPSTR WINAPI GetCommandLineA(void);
WIN_EXTERN_C __attribute__((weak)) LPWSTR WINAPI GetCommandLineW(void);
WIN_EXTERN_C __attribute__((weak)) void WINAPI GetStartupInfoA(StartupInfoLayout* lpStartupInfo);
WIN_EXTERN_C __attribute__((weak, noreturn)) void WINAPI ExitProcess(UINT uExitCode);

namespace {

// A command line made from argv, quoted so that the C runtime would split it back the same way.
std::string JoinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += ' ';
    std::string a = argv[i];
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
      line += a;
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') line.append(backslashes * 2 + 1, '\\');
      else line.append(backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

// What follows the program's name: a quoted name ends at its closing quote, a plain one at the
// first blank; the blanks after it are skipped too.
template <class Char>
const Char* Tail(const Char* line) {
  if (!line) return line;
  const Char* p = line;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  static std::string fallbackLine;
  static std::u16string fallbackWide;
  LPSTR line = nullptr;
  if (GetCommandLineA) {
    line = GetCommandLineA();
  } else {
    fallbackLine = JoinArguments(argc, argv);
    line = fallbackLine.data();
  }
  int show = SW_SHOWNORMAL;
  if (GetStartupInfoA) {
    StartupInfoLayout si = {};
    si.cb = sizeof si;
    GetStartupInfoA(&si);
    if (si.dwFlags & kStartfUseShowWindow) show = si.wShowWindow;
  }
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr));
  int code;
  if (WinMain) {
    code = WinMain(instance, nullptr, const_cast<LPSTR>(Tail<char>(line)), show);
  } else if (wWinMain) {
    LPWSTR wide = nullptr;
    if (GetCommandLineW) {
      wide = GetCommandLineW();
    } else {
      // argv is UTF-8 on the host.
      std::string utf8 = fallbackLine.empty() ? JoinArguments(argc, argv) : fallbackLine;
      for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        char32_t cp;
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
        i += n;
        if (cp >= 0x10000) {
          cp -= 0x10000;
          fallbackWide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
          fallbackWide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
          fallbackWide.push_back(static_cast<char16_t>(cp));
        }
      }
      wide = fallbackWide.data();
    }
    code = wWinMain(instance, nullptr, const_cast<LPWSTR>(Tail<char16_t>(wide)), show);
  } else {
    return 1;  // a GUI program without WinMain: the link should have caught it
  }
  // The whole 32-bit exit code survives only through ExitProcess.
  if (ExitProcess) ExitProcess(static_cast<UINT>(code));
  return code;
}

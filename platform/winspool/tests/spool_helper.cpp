// A program of the machine for the spooler tests.
//   print PRINTER TEXT      prints TEXT as one job and exits (its exit waits for the job)
//   cancel PRINTER JOBID    cancels the job with SetJobA
//   addport MONITOR         adds a port through the monitor's AddPort
//   paused PRINTER TEXT     prints TEXT as one paused job and exits
//   hold PRINTER TEXT       prints TEXT as one paused job and waits to be killed
#include <windows.h>
#include <winspool.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "addport") == 0) return AddPortA(nullptr, nullptr, argv[2]) ? 0 : 8;
  if (argc < 4) return 2;
  HANDLE h = nullptr;
  if (!OpenPrinterA(argv[2], &h, nullptr)) return 3;
  if (std::strcmp(argv[1], "print") == 0) {
    DOC_INFO_1A doc{const_cast<LPSTR>("helper job"), nullptr, const_cast<LPSTR>("RAW")};
    if (!StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc))) return 4;
    DWORD written = 0;
    if (!WritePrinter(h, argv[3], static_cast<DWORD>(std::strlen(argv[3])), &written)) return 5;
    if (!EndDocPrinter(h)) return 6;
  } else if (std::strcmp(argv[1], "hold") == 0 || std::strcmp(argv[1], "paused") == 0) {
    DOC_INFO_1A doc{const_cast<LPSTR>("held job"), nullptr, const_cast<LPSTR>("RAW")};
    DWORD id = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    if (!id) return 4;
    DWORD written = 0;
    if (!WritePrinter(h, argv[3], static_cast<DWORD>(std::strlen(argv[3])), &written)) return 5;
    if (!SetJobA(h, id, 0, nullptr, JOB_CONTROL_PAUSE)) return 7;
    if (!EndDocPrinter(h)) return 6;
    if (std::strcmp(argv[1], "hold") == 0) Sleep(INFINITE);
  } else if (std::strcmp(argv[1], "cancel") == 0) {
    if (!SetJobA(h, static_cast<DWORD>(std::atoi(argv[3])), 0, nullptr, JOB_CONTROL_CANCEL)) return 7;
  }
  ClosePrinter(h);
  return 0;
}

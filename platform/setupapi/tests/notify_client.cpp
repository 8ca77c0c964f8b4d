// A second process for the notification tests: registers a window handle given on the command
// line for device-change notices, says so, and unregisters when the test sets the named event.
//   notify_client <window> <class guid | all> <event name> [ansi]
#include <windows.h>
#include <dbt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ntoskrnl/kernel.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  HANDLE window = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(strtoull(argv[1], nullptr, 0)));
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  DWORD flags = DEVICE_NOTIFY_WINDOW_HANDLE;
  if (strcmp(argv[2], "all") == 0) flags |= DEVICE_NOTIFY_ALL_INTERFACE_CLASSES;
  else if (!platform::kernel::ParseGuid(argv[2], &filter.dbcc_classguid)) return 3;
  bool ansi = argc > 4 && strcmp(argv[4], "ansi") == 0;
  HDEVNOTIFY h = ansi ? RegisterDeviceNotificationA(window, &filter, flags)
                      : RegisterDeviceNotificationW(window, &filter, flags);
  if (!h) {
    printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  printf("registered\n");
  fflush(stdout);
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, argv[3]);
  WaitForSingleObject(stop, 30000);
  printf(UnregisterDeviceNotification(h) ? "unregistered\n" : "unregister-failed\n");
  return 0;
}

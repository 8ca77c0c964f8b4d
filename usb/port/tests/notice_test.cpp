// Which device-change broadcasts make the monitor rescan.
#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "usb/port/notice_window.h"

using usbport::IsWatchedDeviceChange;

namespace {

// Builds the raw bytes a broadcast would carry. The vector holds the full struct whatever size
// says, so a case can declare a short header while the memory behind it is still there to be read
// by mistake.
std::vector<BYTE> Broadcast(DWORD type, DWORD data1, DWORD size = 0x20) {
  DEV_BROADCAST_DEVICEINTERFACE_W b{};
  b.dbcc_size = size;
  b.dbcc_devicetype = type;
  // Data1 is the one part of the class GUID that is filled in. The rest stays zero, so the watched
  // rows below pass on this field alone.
  b.dbcc_classguid.Data1 = data1;
  std::vector<BYTE> bytes(sizeof b);
  std::memcpy(bytes.data(), &b, sizeof b);
  return bytes;
}

}  // namespace

TEST(DeviceChangeNotice, WatchedEventsAndClasses) {
  struct Case {
    const char* name;
    WPARAM event;
    DWORD type, data1;
    // ownOnly narrows the watch to the own class: 0xA5DCBF10 is watched with false and ignored
    // with true.
    bool ownOnly, watched;
  };
  const Case kCases[] = {
      {"own class arrival", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 0x3AE89DC1, false, true},
      {"own class removal", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, 0x3AE89DC1, false, true},
      {"generic class arrival", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 0xA5DCBF10, false, true},
      {"generic class on the 9x build", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 0xA5DCBF10, true, false},
      {"other class", DBT_DEVICEARRIVAL, DBT_DEVTYP_DEVICEINTERFACE, 0x12345678, false, false},
      {"query remove", DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_DEVICEINTERFACE, 0x3AE89DC1, false, false},
      {"not an interface", DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, 0x3AE89DC1, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto b = Broadcast(c.type, c.data1);
    EXPECT_EQ(IsWatchedDeviceChange(c.event, b.data(), c.ownOnly), c.watched);
  }
  EXPECT_FALSE(IsWatchedDeviceChange(DBT_DEVICEARRIVAL, nullptr, false));
  // A header too short to hold the class is not read beyond.
  auto shortOne = Broadcast(DBT_DEVTYP_DEVICEINTERFACE, 0x3AE89DC1, 12);
  // Twelve bytes end just where dbcc_classguid begins. Event, type and Data1 would all match, so
  // the declared size alone has to turn this one down.
  EXPECT_FALSE(IsWatchedDeviceChange(DBT_DEVICEARRIVAL, shortOne.data(), false));
}

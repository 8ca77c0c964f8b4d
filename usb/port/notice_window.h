// The hidden window "LMUSB Notice Windows" that receives the device-change broadcasts of the
// watched interface classes on a thread of its own and tells the monitor to rescan.
#pragma once

#include <memory>

#include "usb/port/port_monitor.h"

namespace usbport {

// `ownClassOnly`: the 9x build registers for its own class alone.
std::unique_ptr<DeviceNotices> MakeNoticeWindow(HINSTANCE module, bool ownClassOnly);

// Whether a WM_DEVICECHANGE is one the monitor rescans for: an arrival or a removal of a device
// interface whose class begins with the first 32 bits of a watched class.
bool IsWatchedDeviceChange(WPARAM event, const void* broadcast, bool ownClassOnly);

}  // namespace usbport

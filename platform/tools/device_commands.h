// The machine tool's commands for the device host and USB devices (winmachine devicehost ...,
// winmachine usb ...). Each returns the process exit code; 2 means bad usage.
#pragma once

#include <string>
#include <vector>

namespace machine_admin {

int DeviceHostCommand(const std::string& dir, const std::vector<std::string>& args, size_t i);
int UsbCommand(const std::string& dir, const std::vector<std::string>& args, size_t i);

}  // namespace machine_admin

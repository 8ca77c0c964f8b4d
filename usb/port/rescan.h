// The comparison of a fresh device enumeration with the remembered one: what happens to each
// listed device interface. Plain data in, actions out; the monitor carries them out.
#pragma once

#include <vector>

#include "usb/port/port_names.h"

namespace usbport {

struct DeviceNode {
  Text path;
  bool active = false;
  bool hasPort = false;
  Text product, serial;
  uint32_t interfaceClass = kOwnClass;
};

enum class RescanAction {
  Nothing,
  Bind,         // ask the device for its names and bind it to a port
  Keep,         // known and bound: inherit the old node's mark and names
  KeepGone,     // bound and now gone: as Keep, and a started port on this path is marked device gone
};

// One action per node of `fresh`, in order. `fresh` nodes that keep their port get the old
// node's has-port mark, product and serial here. After DeletePort the old list is empty, so
// every active device is bound again.
std::vector<RescanAction> CompareDeviceLists(const std::vector<DeviceNode>& old, std::vector<DeviceNode>& fresh);

}  // namespace usbport

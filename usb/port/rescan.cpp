#include "usb/port/rescan.h"

namespace usbport {

std::vector<RescanAction> CompareDeviceLists(const std::vector<DeviceNode>& old, std::vector<DeviceNode>& fresh) {
  std::vector<RescanAction> actions;
  actions.reserve(fresh.size());
  for (DeviceNode& node : fresh) {
    const DeviceNode* before = nullptr;
    for (const DeviceNode& o : old)
      if (o.path == node.path) {
        before = &o;
        break;
      }
    RescanAction action = RescanAction::Nothing;
    if (!before || !before->hasPort) {
      action = node.active ? RescanAction::Bind : RescanAction::Nothing;
    } else if (before->active) {
      node.hasPort = true;
      node.product = before->product;
      node.serial = before->serial;
      action = node.active ? RescanAction::Keep : RescanAction::KeepGone;
    }
    // A bound node that was already inactive stays unbound until a later rescan sees it active.
    actions.push_back(action);
  }
  return actions;
}

}  // namespace usbport

// SetupAPI's machine-wide state beside the kernel: device-change registrations, the broadcast
// that serves them, the Enum keys written at arrival, and driver install manifests.
#pragma once

#include <windef.h>
#include <dbt.h>

#include <stddef.h>

#include <string>

#define SETUPAPI_INTERNAL __attribute__((visibility("default")))

namespace platform::setupapi {

// Delivers one WM_DEVICECHANGE: `payload` is a DEV_BROADCAST_DEVICEINTERFACE_W (or _A for a
// registration made with RegisterDeviceNotificationA) of `size` bytes, valid during the call,
// or null (size 0) for an event without one. `window` HWND_BROADCAST means every top-level
// window. The window system installs SendMessage here; until then broadcasts go nowhere.
using DeviceChangePoster = void (*)(HWND window, WPARAM event, const DEV_BROADCAST_HDR* payload, size_t size);
SETUPAPI_INTERNAL void SetDeviceChangePoster(DeviceChangePoster post);

// Sends `event` for the interface to every live registration of the machine whose filter
// matches its class (or that asked for all classes). Delivery is queued: notices reach the
// poster in order on a thread of their own, so the caller (the PnP manager) never waits for a
// window.
SETUPAPI_INTERNAL void BroadcastInterfaceChange(ULONG event, const GUID& classGuid, const std::string& userPath);
// Waits until every notice queued so far has been delivered (or dropped).
SETUPAPI_INTERNAL void FlushDeviceChanges();

// Points the kernel of this process at the broadcasts (the interface notices to registered
// windows, DBT_DEVNODES_CHANGED to every top-level window as device nodes come and go) and at
// the Enum-key writer.
SETUPAPI_INTERNAL void InstallKernelHooks();

// Reads every driver manifest in C:\Windows\inf (*.ini, format in devicehost/README.md) and
// binds its hardware ids to its driver. Returns how many ids were bound.
SETUPAPI_INTERNAL int LoadDriverManifests();
// Binds the ids of one manifest text; returns how many, or -1 when it names no driver.
SETUPAPI_INTERNAL int BindDriverManifest(const std::string& text);

}  // namespace platform::setupapi

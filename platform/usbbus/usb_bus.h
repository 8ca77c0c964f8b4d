// The USB bus and its root hub: a PDO per plugged device, URBs carried to the emulated device,
// bulk and interrupt transfers queued per pipe, the hub's port status. Runs inside a kernel
// (ntoskrnl/kernel.h); plugging reports the device to the PnP manager.
#pragma once

#include <wdm.h>

#include <memory>

#include "usbbus/usb_device.h"

namespace platform::usb {

// Per-port knobs for tests of a driver's error paths.
struct PortKnobs {
  bool failPortStatus = false;    // IOCTL_INTERNAL_USB_GET_PORT_STATUS fails
  int failTransfer = 0;           // the nth bulk/interrupt transfer from now fails (1 = next)
  int holdTransfer = 0;           // the nth transfer from now stays pending until ReleaseHeld
  DEVICE_CAPABILITIES capabilities{};  // what the PDO answers QUERY_CAPABILITIES with
  bool capabilitiesSet = false;
};

// Starts the kernel and the bus when needed, makes a PDO on a free port for `device` and reports
// it to the PnP manager (which binds and starts its driver). Returns the port number (from 1),
// or 0 when the bus is out of ports or memory. *startStatus gets the PnP outcome.
// `knobs`, when given, are in place before the driver first asks the PDO anything.
USBBUS_API int PlugDevice(std::shared_ptr<UsbDevice> device, NTSTATUS* startStatus = nullptr,
                          const PortKnobs* knobs = nullptr);
// Pulls the cable: the port reads "not connected", pending transfers fail, the PnP manager sends
// SURPRISE_REMOVAL (and REMOVE_DEVICE once no handle is open). False for an empty port.
USBBUS_API bool UnplugDevice(int port);
USBBUS_API PDEVICE_OBJECT PdoOfPort(int port);
USBBUS_API void SetPortKnobs(int port, const PortKnobs& knobs);
USBBUS_API PortKnobs PortKnobsOf(int port);
// Lets the held transfer continue.
USBBUS_API void ReleaseHeld(int port);
// Completes the pending WAIT_WAKE of the port's PDO (the device signalled a wake). False when
// none is pending.
USBBUS_API bool SignalWake(int port);
USBBUS_API bool WaitWakePending(int port);
// The device power state the PDO was last set to.
USBBUS_API DEVICE_POWER_STATE PortPower(int port);
// Makes the bus notice a change in a device's state now (a new IN packet, room for OUT data)
// instead of at its next poll.
USBBUS_API void Kick();
// Unplugs every device and removes the bus driver. The kernel keeps running.
USBBUS_API void StopBus();
// The default capabilities of a PDO: D2 in S1 to S3, D3 in S4 and S5, wake from S3 in D2,
// removable, surprise removal OK.
USBBUS_API DEVICE_CAPABILITIES DefaultCapabilities();

// The generic USB device class driver, bound by a manifest with Service=usbgeneric: interface
// GUID_DEVINTERFACE_USB_DEVICE, read and write over the first bulk pipes.
extern "C" USBBUS_API NTSTATUS GenericUsbDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

}  // namespace platform::usb

// The device side of the USB port monitors, behind small interfaces so that the port and job
// logic runs against the real device interface (CreateFile, overlapped pipe I/O, DeviceIoControl)
// in the deliverables and against a fake in tests.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "usb/port/rescan.h"

namespace usbport {

enum class Pipe { Read, Write };

struct TransferResult {
  enum Status { Completed, TimedOut, Failed } status = Completed;
  DWORD count = 0;  // bytes the request really moved, also when it timed out and was aborted
  DWORD error = 0;  // Failed: the wait's error
};

// An open printer: the device handle for control codes and the two pipes.
class UsbDeviceIo {
 public:
  virtual ~UsbDeviceIo() = default;
  // One overlapped round: start the request, wait at most waitMs; on time-out abort it and wait
  // until it has ended, so that the count is final and the buffer is no longer the driver's.
  virtual TransferResult Transfer(Pipe pipe, BYTE* buffer, DWORD length, DWORD waitMs) = 0;
  // DeviceIoControl on the device handle; the driver's result and count as they are.
  virtual BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) = 0;
  // Aborts the pipe I/O of the port (own class: the driver's abort; generic: cancel).
  virtual void AbortIo() = 0;
};

// Opens a device path with its pipes; NULL with the failed open's error.
class UsbDeviceOpener {
 public:
  virtual ~UsbDeviceOpener() = default;
  virtual std::unique_ptr<UsbDeviceIo> Open(const Text& path, uint32_t interfaceClass, DWORD* error) = 0;
};

struct DeviceSourceOptions {
  bool ownClassOnly = false;        // the 9x build lists only the own class, without the id filter
  bool modelFromDeviceId = false;   // the 9x build names a product from "MDL:" of the device id
};

// The registered device interfaces and their names.
class UsbDeviceSource {
 public:
  virtual ~UsbDeviceSource() = default;
  // Every registered interface of the watched classes, present or not, filtered; generic first.
  virtual std::vector<DeviceNode> Enumerate() = 0;
  // Fills product and serial (either may stay empty: unknown).
  virtual void QueryNames(DeviceNode& node) = 0;
};

// The implementations over the platform: SetupAPI, the Enum keys and the device interface.
std::unique_ptr<UsbDeviceOpener> MakeWin32Opener(bool nineX);
std::unique_ptr<UsbDeviceSource> MakeSetupApiSource(const DeviceSourceOptions& options);

}  // namespace usbport

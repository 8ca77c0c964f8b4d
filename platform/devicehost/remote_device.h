// An emulated USB device served from a process of its own: the emulator serves its UsbDevice on
// a socket, the device host plugs a RemoteDevice that carries each bus request there and back.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devicehost/wire.h"
#include "usbbus/usb_device.h"

namespace platform::devicehost {

// Serves `device` on `socketName` (a path, or "@name") to the device host, one connection at a
// time, until Stop or destruction.
class DEVICEHOST_API UsbDeviceServer {
 public:
  UsbDeviceServer() = default;
  ~UsbDeviceServer();
  bool Start(std::shared_ptr<usb::UsbDevice> device, const std::string& socketName);
  void Stop();
  const std::string& Name() const { return name_; }

 private:
  void Serve();
  std::shared_ptr<usb::UsbDevice> device_;
  std::string name_;
  int listener_ = -1;
  std::atomic<int> connection_{-1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The host's side: a UsbDevice whose answers come from an emulator's socket. A dead emulator
// answers like an unplugged device: stalls and NAKs.
class DEVICEHOST_API RemoteDevice : public usb::UsbDevice {
 public:
  static std::shared_ptr<RemoteDevice> Connect(const std::string& socketName);
  ~RemoteDevice() override;

  bool DeviceDescriptor(usb::Bytes* out) override;
  bool ConfigurationDescriptor(UCHAR index, usb::Bytes* out) override;
  bool StringDescriptor(UCHAR index, USHORT language, usb::Bytes* out) override;
  usb::OutResult BulkOut(UCHAR endpoint, const uint8_t* data, size_t size) override;
  usb::InPacket BulkIn(UCHAR endpoint, size_t maxPacket) override;
  bool ControlRequest(UCHAR requestType, UCHAR request, USHORT value, USHORT index, USHORT length,
                      usb::Bytes* data) override;
  void PortReset() override;

 private:
  explicit RemoteDevice(int fd) : fd_(fd) {}
  bool Ask(Writer& request, uint8_t* kind, usb::Bytes* data);
  std::mutex lock_;
  int fd_;
};

}  // namespace platform::devicehost

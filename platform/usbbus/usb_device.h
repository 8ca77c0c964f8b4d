// The far end of the cable: what the USB bus asks of an emulated device, and a scripted device
// for tests (descriptors, bulk OUT accepted, NAKed or stalled, bulk IN packets, class requests).
// An emulator implements UsbDevice in the process of the kernel, or serves it from a process of
// its own through usbbus/remote_device.h.
#pragma once

#include <windef.h>

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define USBBUS_API __attribute__((visibility("default")))

namespace platform::usb {

using Bytes = std::vector<uint8_t>;

enum class OutResult : uint8_t { Accepted = 0, Nak = 1, Stall = 2 };

struct InPacket {
  enum Kind : uint8_t { Data = 0, Nak = 1, Stall = 2 } kind = Nak;
  Bytes data;
};

// Every call comes from the bus's worker or from a driver's dispatch; implementations lock.
class USBBUS_API UsbDevice {
 public:
  virtual ~UsbDevice() = default;
  // Descriptors as the device sends them. `configuration` is the full descriptor set
  // (wTotalLength bytes, as the device claims). False: the device stalls the request.
  virtual bool DeviceDescriptor(Bytes* out) = 0;
  virtual bool ConfigurationDescriptor(UCHAR index, Bytes* out) = 0;
  virtual bool StringDescriptor(UCHAR index, USHORT language, Bytes* out) = 0;
  // One packet of a bulk or interrupt OUT transfer (at most wMaxPacketSize bytes).
  virtual OutResult BulkOut(UCHAR endpoint, const uint8_t* data, size_t size) = 0;
  // The device's answer to an IN token: a packet, a NAK or a stall.
  virtual InPacket BulkIn(UCHAR endpoint, size_t maxPacket) = 0;
  // A class or vendor request on the control pipe. IN (requestType & 0x80): fill *data with at
  // most `length` bytes. OUT: *data holds what the host sent. False stalls the request.
  virtual bool ControlRequest(UCHAR requestType, UCHAR request, USHORT value, USHORT index,
                              USHORT length, Bytes* data) = 0;
  virtual void PortReset() {}
};

// A device described by a few fields, with its endpoints' behaviour set by the test.
struct DeviceProfile {
  USHORT vendorId = 0xF0E1;
  USHORT productId = 0x2001;
  USHORT bcdDevice = 0x0100;
  std::string manufacturer = "Maker";
  std::string product = "Device";
  std::string serial;  // empty: the device has no serial number string
  UCHAR interfaceClass = 0x07;
  UCHAR interfaceSubClass = 0x01;
  UCHAR interfaceProtocol = 0x02;
  UCHAR bulkOut = 0x01;
  UCHAR bulkIn = 0x82;
  USHORT outMaxPacket = 64;
  USHORT inMaxPacket = 16;
  UCHAR interruptIn = 0;  // non-zero: an interrupt IN endpoint at this address
};

USBBUS_API Bytes BuildDeviceDescriptor(const DeviceProfile& profile);
USBBUS_API Bytes BuildConfigurationDescriptor(const DeviceProfile& profile);
USBBUS_API Bytes BuildStringDescriptor(const std::string& text);

class USBBUS_API ScriptedDevice : public UsbDevice {
 public:
  explicit ScriptedDevice(DeviceProfile profile = {});

  bool DeviceDescriptor(Bytes* out) override;
  bool ConfigurationDescriptor(UCHAR index, Bytes* out) override;
  bool StringDescriptor(UCHAR index, USHORT language, Bytes* out) override;
  OutResult BulkOut(UCHAR endpoint, const uint8_t* data, size_t size) override;
  InPacket BulkIn(UCHAR endpoint, size_t maxPacket) override;
  bool ControlRequest(UCHAR requestType, UCHAR request, USHORT value, USHORT index, USHORT length,
                      Bytes* data) override;
  void PortReset() override;

  const DeviceProfile& Profile() const { return profile_; }

  // Descriptor knobs: replace what the device sends (short, lying), or stall the request.
  void SetDeviceDescriptor(Bytes bytes);
  void SetConfigurationDescriptor(Bytes bytes);
  void FailDescriptors(bool fail);

  // Bulk OUT: the device takes packets while `capacity` bytes are left (unlimited by default),
  // NAKs when it is full, and stalls when told to.
  void SetOutCapacity(size_t capacity);
  void AddOutCapacity(size_t bytes);
  void SetOutStall(bool stall);
  Bytes OutData() const;
  // Waits (bounded, in real milliseconds) until at least `size` bytes were taken.
  bool WaitForOut(size_t size, DWORD realMs) const;

  // Bulk IN: packets answered in order; NAK when none is queued.
  void QueueIn(Bytes packet);
  void SetInStall(bool stall);
  size_t QueuedIn() const;

  // Class requests: the answer to an IN request, by request number; OUT requests are logged.
  void SetClassAnswer(UCHAR request, Bytes answer);
  struct ControlRecord {
    UCHAR requestType;
    UCHAR request;
    USHORT value;
    USHORT index;
    Bytes data;
  };
  std::vector<ControlRecord> ControlLog() const;
  int PortResets() const;

 private:
  DeviceProfile profile_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  Bytes device_;
  Bytes config_;
  bool failDescriptors_ = false;
  size_t outCapacity_ = SIZE_MAX;
  bool outStall_ = false;
  bool inStall_ = false;
  Bytes out_;
  std::deque<Bytes> in_;
  std::map<UCHAR, Bytes> classAnswers_;
  std::vector<ControlRecord> controlLog_;
  int portResets_ = 0;
};

}  // namespace platform::usb

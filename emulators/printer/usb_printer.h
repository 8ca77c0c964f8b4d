// The printer's USB side: the device the machine's USB bus talks to. It answers with the
// descriptors of one model of the family, takes the command stream on its bulk OUT endpoint
// (kept whole for the raster decoder), answers ESC i S on its bulk IN endpoint with the model's
// 32-byte status reply in packets of at most 16 bytes, and serves the printer-class requests
// GET_DEVICE_ID, GET_PORT_STATUS and SOFT_RESET. Fault switches make it stall, NAK for a while,
// stop as if unplugged in the middle of a transfer, lie in its descriptors, or answer slowly.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "usbbus/usb_device.h"

namespace printer {

// One model of the family as its USB interface presents it.
struct UsbModel {
  const char* name;     // the product string and the MDL: field of the device id
  uint16_t productId;
  uint16_t modelId;     // what the model's capability library answers for DCAP_MODELID
  uint32_t lineBytes;   // bytes of an expanded raster line (0: the LM-7400PC's own stream)
};

inline constexpr uint16_t kUsbVendorId = 0xF0E1;

// The family's models by product id.
inline constexpr UsbModel kUsbModels[] = {
    {"LM-7400PC", 0x2001, 0x4A30, 0},
    {"LM-7200PC", 0x2002, 0x4330, 48},
    {"VR-1180", 0x2003, 0x5030, 162},
    {"VR-460TK", 0x2004, 0x5130, 90},
    {"VR-300", 0x2005, 0x4F30, 90},
    {"VR-350", 0x2006, 0x4F30, 90},
};

// A model by product name ("VR-460TK") or product id; null when unknown.
const UsbModel* FindUsbModel(std::string_view name);
const UsbModel* FindUsbModel(uint16_t productId);

// What the device lies about, when told to.
enum class UsbLie {
  kNone,
  kShortDeviceDescriptor,   // 8 bytes of the device descriptor only
  kDeviceLengthWrong,       // bLength 0x40 in an 18-byte device descriptor
  kConfigTotalTooLong,      // wTotalLength claims more than the device sends
  kConfigTotalTooShort,     // wTotalLength 5 (less than the configuration descriptor itself)
  kConfigEndpointOverrun,   // an endpoint descriptor whose bLength runs past the end
  kShortStrings,            // string descriptors whose bLength claims more than is sent
  kDeviceIdTooLong,         // the device id's length field claims more than is sent
  kDeviceIdLittleEndian,    // the device id's length low byte first, without its own two bytes
};

struct UsbPrinterConfig {
  const UsbModel* model = &kUsbModels[0];
  std::string serial = "A1B2C3D4";  // empty: the device names no serial string
  std::string manufacturer = "Corvane";
  uint8_t mediaWidth = 62;          // millimetres; 0 with mediaType 0: no media
  uint8_t mediaType = 0x0A;
  uint8_t mediaLength = 0;
  uint16_t bcdDevice = 0x0100;
  std::string deviceIdOverride;     // a device id text to send instead of the built one
};

class UsbPrinter : public platform::usb::UsbDevice {
 public:
  explicit UsbPrinter(UsbPrinterConfig config = {});

  // The bus's side.
  bool DeviceDescriptor(platform::usb::Bytes* out) override;
  bool ConfigurationDescriptor(UCHAR index, platform::usb::Bytes* out) override;
  bool StringDescriptor(UCHAR index, USHORT language, platform::usb::Bytes* out) override;
  platform::usb::OutResult BulkOut(UCHAR endpoint, const uint8_t* data, size_t size) override;
  platform::usb::InPacket BulkIn(UCHAR endpoint, size_t maxPacket) override;
  bool ControlRequest(UCHAR requestType, UCHAR request, USHORT value, USHORT index, USHORT length,
                      platform::usb::Bytes* data) override;
  void PortReset() override;

  const UsbPrinterConfig& Config() const { return config_; }
  // The IEEE 1284 device id text ("MFG:...;MDL:...;") and the GET_DEVICE_ID answer: the text
  // headed by its length as the USB printer class gives it (high byte first, counting the head).
  std::string DeviceIdText() const;
  platform::usb::Bytes DeviceIdReply() const;
  // The 32 bytes the printer answers ESC i S with now.
  std::vector<uint8_t> StatusReply() const;

  // What reached bulk OUT, in order.
  std::vector<uint8_t> Received() const;
  size_t ReceivedSize() const;
  // Waits (bounded, real milliseconds) until at least `size` bytes arrived.
  bool WaitForReceived(size_t size, int realMs) const;
  int StatusRequests() const;
  int SoftResets() const;
  int PortResets() const;

  // Media in the printer (changes the status reply and the paper-empty bit of GET_PORT_STATUS).
  void SetMedia(uint8_t width, uint8_t type, uint8_t length);
  // Queues bytes for bulk IN as if the printer had sent them on its own.
  void QueueIn(std::span<const uint8_t> bytes);
  size_t QueuedIn() const;

  // Fault switches.
  void SetOutStall(bool stall);           // bulk OUT answers STALL
  void SetInStall(bool stall);            // bulk IN answers STALL
  void NakOut(std::chrono::milliseconds forHowLong);  // bulk OUT NAKs for that long (real time)
  void HoldOut(bool hold);                // bulk OUT NAKs until released
  // After `bytes` more bytes the device stops answering (NAKs everything) and reports the
  // moment through WaitForCutPoint: a test then pulls the cable in the middle of the transfer.
  void CutAfter(size_t bytes);
  bool WaitForCutPoint(int realMs) const;
  void SetLie(UsbLie lie);
  void SetReplyDelay(std::chrono::milliseconds delay);  // the status reply comes this much later
  void FailClassRequests(bool fail);       // the printer-class requests stall

 private:
  bool Cut() const;
  void ScanForRequests(const uint8_t* data, size_t size);

  UsbPrinterConfig config_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<uint8_t> received_;
  std::deque<uint8_t> in_;
  std::chrono::steady_clock::time_point inReadyAt_{};
  uint8_t match_ = 0;  // bytes of ESC i S seen so far at the end of the stream
  int statusRequests_ = 0;
  int softResets_ = 0;
  int portResets_ = 0;
  bool outStall_ = false;
  bool inStall_ = false;
  bool holdOut_ = false;
  std::chrono::steady_clock::time_point nakOutUntil_{};
  std::optional<size_t> cutAt_;
  bool cut_ = false;
  UsbLie lie_ = UsbLie::kNone;
  std::chrono::milliseconds replyDelay_{0};
  bool failClass_ = false;
};

}  // namespace printer

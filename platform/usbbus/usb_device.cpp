// The scripted emulated device tests plug into the bus.
#include "usbbus/usb_device.h"

#include <chrono>

#include "kernel32/text.h"

namespace platform::usb {

namespace {
// Appends the low byte first, the order USB uses for 16-bit fields: 0x0110 goes out as 10 01.
void Put16(Bytes& b, USHORT v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
}  // namespace

Bytes BuildDeviceDescriptor(const DeviceProfile& profile) {
  Bytes b = {18, 1};
  Put16(b, 0x0110);
  b.insert(b.end(), {0, 0, 0, 8});
  Put16(b, profile.vendorId);
  Put16(b, profile.productId);
  Put16(b, profile.bcdDevice);
  // An index of 0 tells the host there is no such string. The indexes 1, 2 and 3 must match the
  // cases in ScriptedDevice::StringDescriptor.
  b.push_back(profile.manufacturer.empty() ? 0 : 1);
  b.push_back(profile.product.empty() ? 0 : 2);
  b.push_back(profile.serial.empty() ? 0 : 3);
  b.push_back(1);
  return b;
}

Bytes BuildConfigurationDescriptor(const DeviceProfile& profile) {
  // An endpoint address of 0 means the endpoint is absent. This count has to agree with the
  // endpoint descriptors appended below, which use the same tests.
  UCHAR endpoints = static_cast<UCHAR>((profile.bulkOut ? 1 : 0) + (profile.bulkIn ? 1 : 0) +
                                       (profile.interruptIn ? 1 : 0));
  Bytes b = {9, 2, 0, 0, 1, 1, 0, 0xC0, 50};
  b.insert(b.end(), {9, 4, 0, 0, endpoints, profile.interfaceClass, profile.interfaceSubClass,
                     profile.interfaceProtocol, 0});
  auto endpoint = [&](UCHAR address, UCHAR attributes, USHORT maxPacket, UCHAR interval) {
    b.insert(b.end(), {7, 5, address, attributes});
    Put16(b, maxPacket);
    b.push_back(interval);
  };
  if (profile.bulkOut) endpoint(profile.bulkOut, 2, profile.outMaxPacket, 0);
  if (profile.bulkIn) endpoint(profile.bulkIn, 2, profile.inMaxPacket, 0);
  if (profile.interruptIn) endpoint(profile.interruptIn, 3, 8, 10);
  // The total length is known only now, so it replaces the two zeros placed in the header. With
  // the default profile it is 9 + 9 + 7 + 7 = 32, giving bytes 32 and 0.
  b[2] = static_cast<uint8_t>(b.size());
  b[3] = static_cast<uint8_t>(b.size() >> 8);
  return b;
}

Bytes BuildStringDescriptor(const std::string& text) {
  std::u16string w = Utf8ToUtf16(text);
  // The length field is one byte: 126 units give 2 + 2 * 126 = 254, while 127 would give 256 and
  // wrap to 0.
  if (w.size() > 126) w.resize(126);
  Bytes b = {static_cast<uint8_t>(2 + 2 * w.size()), 3};
  for (char16_t c : w) Put16(b, c);
  return b;
}

// Members are initialised in declaration order, so profile_ must stay declared before device_ and
// config_, which are built from it.
ScriptedDevice::ScriptedDevice(DeviceProfile profile)
    : profile_(std::move(profile)),
      device_(BuildDeviceDescriptor(profile_)),
      config_(BuildConfigurationDescriptor(profile_)) {}

bool ScriptedDevice::DeviceDescriptor(Bytes* out) {
  std::lock_guard<std::mutex> lock(lock_);
  if (failDescriptors_) return false;
  *out = device_;
  return true;
}

bool ScriptedDevice::ConfigurationDescriptor(UCHAR index, Bytes* out) {
  std::lock_guard<std::mutex> lock(lock_);
  if (failDescriptors_ || index != 0) return false;
  *out = config_;
  return true;
}

// The language is ignored. Strings are built from the profile on each call, so replacing the
// device descriptor does not change them.
bool ScriptedDevice::StringDescriptor(UCHAR index, USHORT, Bytes* out) {
  std::lock_guard<std::mutex> lock(lock_);
  if (failDescriptors_) return false;
  switch (index) {
    case 0:
      *out = {4, 3, 0x09, 0x04};  // the languages: U.S. English
      return true;
    case 1:
      if (profile_.manufacturer.empty()) return false;
      *out = BuildStringDescriptor(profile_.manufacturer);
      return true;
    case 2:
      if (profile_.product.empty()) return false;
      *out = BuildStringDescriptor(profile_.product);
      return true;
    case 3:
      if (profile_.serial.empty()) return false;
      *out = BuildStringDescriptor(profile_.serial);
      return true;
    default:
      return false;
  }
}

OutResult ScriptedDevice::BulkOut(UCHAR, const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(lock_);
  // Tested before the capacity, so a stalled packet uses none of it and leaves no data in out_.
  if (outStall_) return OutResult::Stall;
  if (outCapacity_ != SIZE_MAX) {
    // A packet is taken whole or not at all. With 100 bytes left, one of 64 leaves 36 and the next
    // 64 gets a NAK with the 36 kept. An empty packet is refused only at capacity 0.
    if (outCapacity_ < size || (outCapacity_ == 0 && size == 0)) return OutResult::Nak;
    outCapacity_ -= size;
  }
  out_.insert(out_.end(), data, data + size);
  changed_.notify_all();
  return OutResult::Accepted;
}

// All IN endpoints share one queue, and a packet is returned whole whatever the size limit. A
// stall keeps the queued packets for later; an empty queue leaves the default NAK.
InPacket ScriptedDevice::BulkIn(UCHAR, size_t) {
  std::lock_guard<std::mutex> lock(lock_);
  InPacket p;
  if (inStall_) {
    p.kind = InPacket::Stall;
  } else if (!in_.empty()) {
    p.kind = InPacket::Data;
    p.data = std::move(in_.front());
    in_.pop_front();
  }
  return p;
}

bool ScriptedDevice::ControlRequest(UCHAR requestType, UCHAR request, USHORT value, USHORT index,
                                    USHORT length, Bytes* data) {
  std::lock_guard<std::mutex> lock(lock_);
  // Logged before the answer is looked up, so requests that end in a stall appear in the log too.
  controlLog_.push_back({requestType, request, value, index, *data});
  if (requestType & 0x80) {
    auto it = classAnswers_.find(request);
    if (it == classAnswers_.end()) return false;
    *data = it->second;
    if (data->size() > length) data->resize(length);
  }
  changed_.notify_all();
  return true;
}

void ScriptedDevice::PortReset() {
  std::lock_guard<std::mutex> lock(lock_);
  ++portResets_;
}

void ScriptedDevice::SetDeviceDescriptor(Bytes bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  device_ = std::move(bytes);
}
void ScriptedDevice::SetConfigurationDescriptor(Bytes bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  config_ = std::move(bytes);
}
void ScriptedDevice::FailDescriptors(bool fail) {
  std::lock_guard<std::mutex> lock(lock_);
  failDescriptors_ = fail;
}
void ScriptedDevice::SetOutCapacity(size_t capacity) {
  std::lock_guard<std::mutex> lock(lock_);
  outCapacity_ = capacity;
}
void ScriptedDevice::AddOutCapacity(size_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  // SIZE_MAX stands for unlimited and must stay untouched: adding 64 would wrap it to 63 bytes.
  if (outCapacity_ != SIZE_MAX) outCapacity_ += bytes;
}
void ScriptedDevice::SetOutStall(bool stall) {
  std::lock_guard<std::mutex> lock(lock_);
  outStall_ = stall;
}
Bytes ScriptedDevice::OutData() const {
  std::lock_guard<std::mutex> lock(lock_);
  return out_;
}
bool ScriptedDevice::WaitForOut(size_t size, DWORD realMs) const {
  std::unique_lock<std::mutex> lock(lock_);
  // The condition is checked before waiting, so data already taken returns true at once. BulkOut's
  // notification triggers a recheck; on timeout the result is the condition's final value.
  return changed_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return out_.size() >= size; });
}
// Nothing here notifies the bus, which finds the packet at its next poll or after Kick().
void ScriptedDevice::QueueIn(Bytes packet) {
  std::lock_guard<std::mutex> lock(lock_);
  in_.push_back(std::move(packet));
}
void ScriptedDevice::SetInStall(bool stall) {
  std::lock_guard<std::mutex> lock(lock_);
  inStall_ = stall;
}
size_t ScriptedDevice::QueuedIn() const {
  std::lock_guard<std::mutex> lock(lock_);
  return in_.size();
}
// Replaces any earlier answer to the same request. An empty answer still succeeds with no data,
// whereas a request without an entry stalls.
void ScriptedDevice::SetClassAnswer(UCHAR request, Bytes answer) {
  std::lock_guard<std::mutex> lock(lock_);
  classAnswers_[request] = std::move(answer);
}
// Returns a copy, so the caller can read it without the lock while the bus goes on logging.
std::vector<ScriptedDevice::ControlRecord> ScriptedDevice::ControlLog() const {
  std::lock_guard<std::mutex> lock(lock_);
  return controlLog_;
}
int ScriptedDevice::PortResets() const {
  std::lock_guard<std::mutex> lock(lock_);
  return portResets_;
}

}  // namespace platform::usb

// Emulated USB devices across processes.
#include "devicehost/remote_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::devicehost {

namespace {
constexpr DWORD kAnswerMs = 10000;  // an emulator that does not answer is treated as gone
}

UsbDeviceServer::~UsbDeviceServer() { Stop(); }

// Returns false when the socket cannot be opened for listening. stop_ is cleared before the thread
// starts, so a Serve begun after an earlier Stop does not see the old true and leave at once. Call
// Stop before starting again: assigning to a std::thread that is still joinable ends the process.
bool UsbDeviceServer::Start(std::shared_ptr<usb::UsbDevice> device, const std::string& socketName) {
  device_ = std::move(device);
  name_ = socketName;
  listener_ = ListenOn(socketName);
  if (listener_ < 0) return false;
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void UsbDeviceServer::Stop() {
  // stop_ is set before connection_ is taken. If Serve stores a new descriptor after the exchange,
  // it then sees stop_ and skips the receive loop; if it stored one before, the shutdown below
  // ends its unlimited Receive.
  stop_ = true;
  int c = connection_.exchange(-1);
  if (c >= 0) shutdown(c, SHUT_RDWR);
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  // Closed after the join, so Serve cannot poll a descriptor number the system has meanwhile given
  // to something else.
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
  // A path leaves its socket file behind when the descriptor is closed; an "@name" has no file to
  // remove.
  if (!name_.empty() && name_[0] != '@') unlink(name_.c_str());
}

void UsbDeviceServer::Serve() {
  while (!stop_) {
    pollfd pfd{listener_, POLLIN, 0};
    // The 100 ms limit lets an idle server look at stop_ again even when no client connects.
    if (poll(&pfd, 1, 100) <= 0) continue;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connection_ = fd;
    Message m;
    while (!stop_ && Receive(fd, &m, INFINITE)) {
      Reader r = m.Read();
      Writer answer(kDevAnswer);
      // data and ok start afresh for each message, so an unknown type is answered with 0 and no
      // data instead of leaving the peer to wait out its time limit.
      usb::Bytes data;
      uint8_t ok = 0;
      switch (m.type) {
        case kDevDevice: ok = device_->DeviceDescriptor(&data); break;
        case kDevConfig: {
          uint8_t index = 0;
          r.U8(&index);
          ok = device_->ConfigurationDescriptor(index, &data);
          break;
        }
        case kDevString: {
          uint8_t index = 0;
          uint16_t language = 0;
          r.U8(&index);
          r.U16(&language);
          ok = device_->StringDescriptor(index, language, &data);
          break;
        }
        case kDevOut: {
          uint8_t ep = 0;
          usb::Bytes out;
          if (r.U8(&ep) && r.Bytes(&out)) ok = static_cast<uint8_t>(device_->BulkOut(ep, out.data(), out.size()));
          else ok = static_cast<uint8_t>(usb::OutResult::Stall);
          break;
        }
        case kDevIn: {
          uint8_t ep = 0;
          uint32_t max = 0;
          r.U8(&ep);
          r.U32(&max);
          usb::InPacket p = device_->BulkIn(ep, max);
          ok = p.kind;
          data = std::move(p.data);
          break;
        }
        case kDevControl: {
          uint8_t type = 0, request = 0;
          uint16_t value = 0, index = 0, length = 0;
          r.U8(&type);
          r.U8(&request);
          r.U16(&value);
          r.U16(&index);
          r.U16(&length);
          // data goes both ways: the device finds the request's bytes in it, and what it leaves
          // there is sent back.
          r.Bytes(&data);
          ok = device_->ControlRequest(type, request, value, index, length, &data);
          break;
        }
        case kDevReset: device_->PortReset(); ok = 1; break;
        default: break;
      }
      answer.U8(ok).Bytes(data.data(), data.size());
      if (!Send(fd, answer)) break;
    }
    connection_ = -1;
    close(fd);
  }
}

std::shared_ptr<RemoteDevice> RemoteDevice::Connect(const std::string& socketName) {
  int fd = ConnectTo(socketName);
  if (fd < 0) return nullptr;
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<RemoteDevice>(new (std::nothrow) RemoteDevice(fd));
}

RemoteDevice::~RemoteDevice() {
  if (fd_ >= 0) close(fd_);
}

// Holds the lock over one request and its answer, so concurrent callers cannot take each other's
// answers. A missing or wrong answer closes the connection for good, because a late one would be
// read as the answer to the next request; with fd_ at -1 later calls fail at once. After false,
// kind may be unset, so callers test the result first.
bool RemoteDevice::Ask(Writer& request, uint8_t* kind, usb::Bytes* data) {
  std::lock_guard<std::mutex> lock(lock_);
  if (fd_ < 0 || !Send(fd_, request)) return false;
  Message m;
  if (!Receive(fd_, &m, kAnswerMs) || m.type != kDevAnswer) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  Reader r = m.Read();
  return r.U8(kind) && r.Bytes(data);
}

bool RemoteDevice::DeviceDescriptor(usb::Bytes* out) {
  Writer w(kDevDevice);
  uint8_t ok;
  return Ask(w, &ok, out) && ok;
}

bool RemoteDevice::ConfigurationDescriptor(UCHAR index, usb::Bytes* out) {
  Writer w(kDevConfig);
  w.U8(index);
  uint8_t ok;
  return Ask(w, &ok, out) && ok;
}

bool RemoteDevice::StringDescriptor(UCHAR index, USHORT language, usb::Bytes* out) {
  Writer w(kDevString);
  w.U8(index).U16(language);
  uint8_t ok;
  return Ask(w, &ok, out) && ok;
}

usb::OutResult RemoteDevice::BulkOut(UCHAR endpoint, const uint8_t* data, size_t size) {
  Writer w(kDevOut);
  w.U8(endpoint).Bytes(data, size);
  uint8_t kind;
  usb::Bytes ignored;
  // A kind above 2 is turned into a stall before the cast, as it comes from another process.
  if (!Ask(w, &kind, &ignored) || kind > 2) return usb::OutResult::Stall;
  return static_cast<usb::OutResult>(kind);
}

usb::InPacket RemoteDevice::BulkIn(UCHAR endpoint, size_t maxPacket) {
  Writer w(kDevIn);
  w.U8(endpoint).U32(static_cast<uint32_t>(maxPacket));
  usb::InPacket p;
  uint8_t kind;
  if (!Ask(w, &kind, &p.data) || kind > 2) {
    p.kind = usb::InPacket::Stall;
    p.data.clear();
    return p;
  }
  p.kind = static_cast<usb::InPacket::Kind>(kind);
  return p;
}

bool RemoteDevice::ControlRequest(UCHAR requestType, UCHAR request, USHORT value, USHORT index,
                                  USHORT length, usb::Bytes* data) {
  Writer w(kDevControl);
  w.U8(requestType).U8(request).U16(value).U16(index).U16(length).Bytes(data->data(), data->size());
  uint8_t ok;
  usb::Bytes answer;
  if (!Ask(w, &ok, &answer) || !ok) return false;
  // Bit 0x80 marks a device-to-host request. With length 8, an answer of 18 bytes is cut to 8 and
  // a shorter one is kept as it is. In the other direction the caller's buffer stays untouched.
  if (requestType & 0x80) {
    if (answer.size() > length) answer.resize(length);
    *data = std::move(answer);
  }
  return true;
}

void RemoteDevice::PortReset() {
  Writer w(kDevReset);
  uint8_t ok;
  usb::Bytes ignored;
  // The answer is awaited though its content is ignored, so an answered reset has finished in the
  // emulator before this returns.
  Ask(w, &ok, &ignored);
}

}  // namespace platform::devicehost

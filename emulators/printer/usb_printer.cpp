/*
 * Simulates a USB label printer at the level of descriptors, control requests and bulk packets.
 * Data sent to the OUT pipe is kept in received_ and scanned for status requests; each one found
 * queues a reply in in_, which the IN pipe hands out in small packets. Tests steer it from another
 * side through setters that stall, delay, cut or falsify these answers, and wait on changed_ for
 * data to arrive. The methods that touch this shared state take lock_ themselves, while the
 * private helpers they call rely on the caller holding it.
 */
#include "usb_printer.h"

#include <algorithm>

#include "common/printer_status_reply.h"

namespace printer {

using platform::usb::Bytes;
using platform::usb::InPacket;
using platform::usb::OutResult;

namespace {

constexpr UCHAR kBulkInAddress = 0x81;   // listed first: pipe 0 is the read pipe
constexpr UCHAR kBulkOutAddress = 0x02;
constexpr USHORT kInMaxPacket = 16;      // the status reply comes in packets of 16 bytes
constexpr USHORT kOutMaxPacket = 64;

// Printer-class requests.
constexpr UCHAR kGetDeviceId = 0;
constexpr UCHAR kGetPortStatus = 1;
constexpr UCHAR kSoftReset = 2;
// GET_PORT_STATUS bits.
constexpr uint8_t kPortNotError = 0x08;
constexpr uint8_t kPortSelected = 0x10;
constexpr uint8_t kPortPaperEmpty = 0x20;

// USB descriptors store 16-bit fields low byte first, so 0x0110 goes out as 10 01.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// Returns a pointer into the kUsbModels table, or null when no entry has exactly this name.
const UsbModel* FindUsbModel(std::string_view name) {
  for (const UsbModel& m : kUsbModels)
    if (name == m.name) return &m;
  return nullptr;
}

const UsbModel* FindUsbModel(uint16_t productId) {
  for (const UsbModel& m : kUsbModels)
    if (productId == m.productId) return &m;
  return nullptr;
}

// Without a model the first table entry is used. The other methods dereference config_.model with
// no check, so it must not be null after this.
UsbPrinter::UsbPrinter(UsbPrinterConfig config) : config_(std::move(config)) {
  if (!config_.model) config_.model = &kUsbModels[0];
}

bool UsbPrinter::DeviceDescriptor(Bytes* out) {
  std::lock_guard<std::mutex> lock(lock_);
  Bytes d = {18, 0x01};
  Put16(d, 0x0110);                       // bcdUSB 1.1
  d.insert(d.end(), {0x00, 0x00, 0x00, 8});  // class in the interface; control packets of 8
  Put16(d, kUsbVendorId);
  Put16(d, config_.model->productId);
  Put16(d, config_.bcdDevice);
  // Indexes of the maker, model and serial strings, then one configuration. Without a serial
  // number the third index is 0, in step with StringDescriptor, which refuses index 3 then.
  d.insert(d.end(), {1, 2, static_cast<uint8_t>(config_.serial.empty() ? 0 : 3), 1});
  // The lies are applied to the finished 18 bytes. The short form sends 8 bytes while the first
  // still claims 18; the wrong length claims 64 while 18 are sent.
  if (lie_ == UsbLie::kShortDeviceDescriptor) d.resize(8);
  if (lie_ == UsbLie::kDeviceLengthWrong) d[0] = 0x40;
  *out = std::move(d);
  return true;
}

bool UsbPrinter::ConfigurationDescriptor(UCHAR index, Bytes* out) {
  std::lock_guard<std::mutex> lock(lock_);
  if (index != 0) return false;
  Bytes c = {9, 0x02, 0, 0, 1, 1, 0, 0xC0, 1};
  Bytes i = {9, 0x04, 0, 0, 2, 0x07, 0x01, 0x02, 0};  // printer class, bidirectional
  Bytes in = {7, 0x05, kBulkInAddress, 0x02};
  Put16(in, kInMaxPacket);
  in.push_back(0);
  Bytes o = {7, 0x05, kBulkOutAddress, 0x02};
  Put16(o, kOutMaxPacket);
  o.push_back(0);
  c.insert(c.end(), i.begin(), i.end());
  c.insert(c.end(), in.begin(), in.end());
  c.insert(c.end(), o.begin(), o.end());
  // The true total is 9 + 9 + 7 + 7 = 32. The lies change only what the bytes claim, to 72 or to
  // 5, and never how many are sent.
  uint16_t total = static_cast<uint16_t>(c.size());
  if (lie_ == UsbLie::kConfigTotalTooLong) total = static_cast<uint16_t>(total + 40);
  if (lie_ == UsbLie::kConfigTotalTooShort) total = 5;
  // Seven bytes from the end is the length byte of the last endpoint descriptor, so it claims 48
  // bytes where 7 remain.
  if (lie_ == UsbLie::kConfigEndpointOverrun) c[c.size() - 7] = 0x30;
  c[2] = static_cast<uint8_t>(total & 0xFF);
  c[3] = static_cast<uint8_t>(total >> 8);
  *out = std::move(c);
  return true;
}

bool UsbPrinter::StringDescriptor(UCHAR index, USHORT language, Bytes* out) {
  std::lock_guard<std::mutex> lock(lock_);
  std::string text;
  switch (index) {
    case 0: *out = {4, 0x03, 0x09, 0x04}; return true;  // English (United States)
    case 1: text = config_.manufacturer; break;
    case 2: text = config_.model->name; break;
    case 3:
      if (config_.serial.empty()) return false;
      text = config_.serial;
      break;
    default: return false;
  }
  (void)language;  // the printer answers every language with its one set of strings
  Bytes s = platform::usb::BuildStringDescriptor(text);
  if (lie_ == UsbLie::kShortStrings && s.size() > 4) s.resize(s.size() / 2);  // bLength stays
  *out = std::move(s);
  return true;
}

bool UsbPrinter::Cut() const { return cut_; }

// Called with lock_ held. match_ counts the request bytes matched so far and lasts from one packet
// to the next. On a mismatch the byte may itself begin a request, so ESC ESC i S is still found:
// the second ESC sets match_ to 1 again.
void UsbPrinter::ScanForRequests(const uint8_t* data, size_t size) {
  // ESC i S may straddle two packets; the printer reads its stream byte by byte.
  for (size_t n = 0; n < size; ++n) {
    uint8_t b = data[n];
    if (b == lumaro::kStatusRequest[match_]) {
      if (++match_ == lumaro::kStatusRequest.size()) {
        match_ = 0;
        ++statusRequests_;
        lumaro::PrinterStatusReply r = lumaro::MakeStatusReply(
            config_.model->modelId, config_.mediaWidth, config_.mediaType, config_.mediaLength);
        in_.insert(in_.end(), r.bytes.begin(), r.bytes.end());
        // There is one ready time for the whole queue, so a new request also holds back earlier
        // replies that have not been read yet.
        inReadyAt_ = std::chrono::steady_clock::now() + replyDelay_;
      }
    } else {
      match_ = b == lumaro::kStatusRequest[0] ? 1 : 0;
    }
  }
}

OutResult UsbPrinter::BulkOut(UCHAR endpoint, const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(lock_);
  if (endpoint != kBulkOutAddress) return OutResult::Stall;
  if (outStall_) return OutResult::Stall;
  // NAK means "not now": nothing is stored, and the host offers the same packet again. A stall,
  // tested first, reports an endpoint error instead.
  if (cut_ || holdOut_ || std::chrono::steady_clock::now() < nakOutUntil_) return OutResult::Nak;
  // The comparison is strict, so a packet that ends exactly at the cut point is accepted. With
  // cutAt_ at 164 and 100 bytes received, 64 more go in, and cut_ is set only when another
  // non-empty packet is offered.
  if (cutAt_ && received_.size() + size > *cutAt_) {
    // Take what fits before the cut point, then go silent.
    cut_ = true;
    changed_.notify_all();
    return OutResult::Nak;
  }
  received_.insert(received_.end(), data, data + size);
  ScanForRequests(data, size);
  changed_.notify_all();
  return OutResult::Accepted;
}

InPacket UsbPrinter::BulkIn(UCHAR endpoint, size_t maxPacket) {
  std::lock_guard<std::mutex> lock(lock_);
  InPacket packet;
  if (endpoint != kBulkInAddress || inStall_) {
    packet.kind = InPacket::Stall;
    return packet;
  }
  if (cut_ || in_.empty() || std::chrono::steady_clock::now() < inReadyAt_) return packet;  // NAK
  // Forty queued bytes leave as packets of 16, 16 and 8, or smaller ones if the host asks for
  // less. When the queue is empty the next poll gets NAK, not an empty packet.
  size_t n = std::min<size_t>({in_.size(), maxPacket, kInMaxPacket});
  packet.kind = InPacket::Data;
  packet.data.assign(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  return packet;
}

std::string UsbPrinter::DeviceIdText() const {
  if (!config_.deviceIdOverride.empty()) return config_.deviceIdOverride;
  return "MFG:" + config_.manufacturer + ";CMD:RASTER;MDL:" + config_.model->name +
         ";CLS:PRINTER;";
}

// The prefix is high byte first and counts its own two bytes: a text of 60 gives 00 3E. The
// little-endian lie swaps the order and leaves those two out, giving 3C 00, which a host reads as
// 15360. No lock is taken here because ControlRequest already holds lock_, and a std::mutex cannot
// be locked twice by one thread.
Bytes UsbPrinter::DeviceIdReply() const {
  std::string text = DeviceIdText();
  size_t total = text.size() + 2;
  Bytes b;
  if (lie_ == UsbLie::kDeviceIdLittleEndian) {
    b.push_back(static_cast<uint8_t>(text.size() & 0xFF));
    b.push_back(static_cast<uint8_t>(text.size() >> 8));
  } else {
    uint16_t claimed = static_cast<uint16_t>(lie_ == UsbLie::kDeviceIdTooLong ? 0x4000 : total);
    b.push_back(static_cast<uint8_t>(claimed >> 8));
    b.push_back(static_cast<uint8_t>(claimed & 0xFF));
  }
  for (char ch : text) b.push_back(static_cast<uint8_t>(ch));
  return b;
}

std::vector<uint8_t> UsbPrinter::StatusReply() const {
  std::lock_guard<std::mutex> lock(lock_);
  lumaro::PrinterStatusReply r = lumaro::MakeStatusReply(config_.model->modelId, config_.mediaWidth,
                                                         config_.mediaType, config_.mediaLength);
  return {r.bytes.begin(), r.bytes.end()};
}

bool UsbPrinter::ControlRequest(UCHAR requestType, UCHAR request, USHORT value, USHORT index,
                                USHORT length, Bytes* data) {
  std::lock_guard<std::mutex> lock(lock_);
  if (cut_ || failClass_) return false;
  (void)value;
  // The mask drops the direction bit, so 0xA1 (to the host) and 0x21 (to the printer) both pass;
  // each request below then checks its own direction.
  if ((requestType & 0x7F) != 0x21 || (index >> 8) != 0) return false;  // class, interface 0
  switch (request) {
    case kGetDeviceId: {
      if (!(requestType & 0x80)) return false;
      Bytes reply = DeviceIdReply();
      // Cuts the reply to the host's buffer but leaves the length prefix at the full size, so a
      // host can read two bytes first and then ask for the whole.
      if (reply.size() > length) reply.resize(length);
      *data = std::move(reply);
      return true;
    }
    case kGetPortStatus: {
      if (!(requestType & 0x80)) return false;
      // Only width and type both being zero count as no paper: the status is then 0x38, otherwise
      // 0x18.
      bool empty = config_.mediaWidth == 0 && config_.mediaType == 0;
      uint8_t status = kPortNotError | kPortSelected | (empty ? kPortPaperEmpty : 0);
      *data = {status};
      return true;
    }
    case kSoftReset:
      if (requestType & 0x80) return false;
      ++softResets_;
      // Drops unread replies and a half-matched request. Received data, stalls and the cut state
      // stay as they are.
      in_.clear();
      match_ = 0;
      return true;
    default:
      return false;
  }
}

// Only counts the reset; stalls, queued replies and the cut state survive it.
void UsbPrinter::PortReset() {
  std::lock_guard<std::mutex> lock(lock_);
  ++portResets_;
}

std::vector<uint8_t> UsbPrinter::Received() const {
  std::lock_guard<std::mutex> lock(lock_);
  return received_;
}

size_t UsbPrinter::ReceivedSize() const {
  std::lock_guard<std::mutex> lock(lock_);
  return received_.size();
}

// Returns at once if enough has arrived already; otherwise BulkOut wakes it after each accepted
// packet. False means the time ran out first.
bool UsbPrinter::WaitForReceived(size_t size, int realMs) const {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return received_.size() >= size; });
}

int UsbPrinter::StatusRequests() const {
  std::lock_guard<std::mutex> lock(lock_);
  return statusRequests_;
}

int UsbPrinter::SoftResets() const {
  std::lock_guard<std::mutex> lock(lock_);
  return softResets_;
}

int UsbPrinter::PortResets() const {
  std::lock_guard<std::mutex> lock(lock_);
  return portResets_;
}

// Affects replies built from now on; a status reply already waiting in in_ keeps the old media.
void UsbPrinter::SetMedia(uint8_t width, uint8_t type, uint8_t length) {
  std::lock_guard<std::mutex> lock(lock_);
  config_.mediaWidth = width;
  config_.mediaType = type;
  config_.mediaLength = length;
}

// Leaves inReadyAt_ alone, so these bytes can be read at once unless a delayed reply is still
// pending.
void UsbPrinter::QueueIn(std::span<const uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  in_.insert(in_.end(), bytes.begin(), bytes.end());
}

size_t UsbPrinter::QueuedIn() const {
  std::lock_guard<std::mutex> lock(lock_);
  return in_.size();
}

void UsbPrinter::SetOutStall(bool stall) {
  std::lock_guard<std::mutex> lock(lock_);
  outStall_ = stall;
}

void UsbPrinter::SetInStall(bool stall) {
  std::lock_guard<std::mutex> lock(lock_);
  inStall_ = stall;
}

// A later call replaces the deadline instead of adding to it, so zero ends the refusal at once.
void UsbPrinter::NakOut(std::chrono::milliseconds forHowLong) {
  std::lock_guard<std::mutex> lock(lock_);
  nakOutUntil_ = std::chrono::steady_clock::now() + forHowLong;
}

void UsbPrinter::HoldOut(bool hold) {
  std::lock_guard<std::mutex> lock(lock_);
  holdOut_ = hold;
}

// Counts from what has been received so far, not from the start of the stream, and brings a
// printer that was already cut back to life.
void UsbPrinter::CutAfter(size_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  cutAt_ = received_.size() + bytes;
  cut_ = false;
}

bool UsbPrinter::WaitForCutPoint(int realMs) const {
  std::unique_lock<std::mutex> lock(lock_);
  return changed_.wait_for(lock, std::chrono::milliseconds(realMs), [&] { return cut_; });
}

void UsbPrinter::SetLie(UsbLie lie) {
  std::lock_guard<std::mutex> lock(lock_);
  lie_ = lie;
}

// The delay is read when a request is recognised, so replies already queued keep their time.
void UsbPrinter::SetReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(lock_);
  replyDelay_ = delay;
}

void UsbPrinter::FailClassRequests(bool fail) {
  std::lock_guard<std::mutex> lock(lock_);
  failClass_ = fail;
}

}  // namespace printer

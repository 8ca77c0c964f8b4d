// A scripted printer behind the monitor's device interfaces: what it accepted, how much it
// takes per round, its port and printer status, the reply bytes it has to send, and a device
// list with names, so that the port logic is tested without a bus.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/byte_io.h"
#include "common/port_control_ids.h"
#include "usb/port/device_io.h"
#include "usb/port/port_monitor.h"

namespace usbport_test {

using namespace usbport;

struct FakePrinter {
  std::mutex lock;
  std::vector<uint8_t> received;
  std::vector<uint8_t> reply;         // sent on the read pipe, as it is read
  DWORD acceptPerRound = 0xFFFFFFFF;  // 0: stalls; a round that takes less ends timed out
  // Scripted write rounds, used first: bytes taken and whether the wait timed out regardless.
  std::vector<std::pair<DWORD, bool>> rounds;
  std::vector<DWORD> roundSizes;      // what each write round asked for
  DWORD portStatus = port_control::kPortEnabled | port_control::kPortConnected;
  bool portStatusFails = false;
  int printerStatus = port_control::kPrinterSelect | port_control::kPrinterNotError;  // < 0: fails
  bool failOpen = false;
  int writes = 0, reads = 0, aborts = 0, opens = 0;
  std::vector<DWORD> controls;        // codes passed to the driver
  std::vector<DWORD> readSizes;
};

class FakeDeviceIo : public UsbDeviceIo {
 public:
  explicit FakeDeviceIo(std::shared_ptr<FakePrinter> p) : p_(std::move(p)) {}
  TransferResult Transfer(Pipe pipe, BYTE* buffer, DWORD length, DWORD) override {
    std::lock_guard<std::mutex> g(p_->lock);
    TransferResult t;
    if (length > 65536) return {TransferResult::Failed, 0, ERROR_INVALID_PARAMETER};
    if (pipe == Pipe::Write) {
      ++p_->writes;
      p_->roundSizes.push_back(length);
      DWORD accept = p_->acceptPerRound;
      bool timedOut = false;
      if (!p_->rounds.empty()) {
        accept = p_->rounds.front().first;
        timedOut = p_->rounds.front().second;
        p_->rounds.erase(p_->rounds.begin());
      }
      DWORD n = std::min(length, accept);
      p_->received.insert(p_->received.end(), buffer, buffer + n);
      t.count = n;
      t.status = n == length && !timedOut ? TransferResult::Completed : TransferResult::TimedOut;
      if (t.status == TransferResult::TimedOut) ++p_->aborts;
    } else {
      ++p_->reads;
      p_->readSizes.push_back(length);
      DWORD n = std::min<DWORD>(length, static_cast<DWORD>(p_->reply.size()));
      std::copy(p_->reply.begin(), p_->reply.begin() + n, buffer);
      p_->reply.erase(p_->reply.begin(), p_->reply.begin() + n);
      t.count = n;
      t.status = n ? TransferResult::Completed : TransferResult::TimedOut;
    }
    return t;
  }
  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    std::lock_guard<std::mutex> g(p_->lock);
    *returned = 0;
    auto* o = static_cast<uint8_t*>(out);
    switch (code) {
      case port_control::kGetPortStatus:
        if (p_->portStatusFails) return TRUE;  // the driver's answer when the hub cannot answer
        if (outSize < 4) return FALSE;
        byte_io::StoreLE<uint32_t>(o, p_->portStatus);
        *returned = 4;
        return TRUE;
      case port_control::kGetPrinterStatus:
        if (p_->printerStatus < 0 || outSize < 1) return FALSE;
        o[0] = static_cast<uint8_t>(p_->printerStatus);
        *returned = 1;
        return TRUE;
      case port_control::kSetTimeouts:
        p_->controls.push_back(code);
        lastTimeouts.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inSize);
        return TRUE;
      default:
        p_->controls.push_back(code);
        if (outSize >= 1) {
          o[0] = 0x5A;
          *returned = 1;
        }
        return TRUE;
    }
  }
  void AbortIo() override {
    std::lock_guard<std::mutex> g(p_->lock);
    ++p_->aborts;
  }
  std::vector<uint8_t> lastTimeouts;

 private:
  std::shared_ptr<FakePrinter> p_;
};

// The machine's printers by device path, and the interfaces SetupAPI would list.
struct FakeBus {
  std::mutex lock;
  std::map<Text, std::shared_ptr<FakePrinter>> printers;
  std::vector<DeviceNode> nodes;
  std::map<Text, std::pair<Text, Text>> names;  // path -> product, serial
  int enumerations = 0;

  std::shared_ptr<FakePrinter> Plug(const Text& path, const Text& product, const Text& serial,
                                    uint32_t cls = kOwnClass) {
    std::lock_guard<std::mutex> g(lock);
    auto& p = printers[path];
    if (!p) p = std::make_shared<FakePrinter>();
    names[path] = {product, serial};
    bool found = false;
    for (DeviceNode& n : nodes)
      if (n.path == path) n.active = found = true;
    if (!found) {
      DeviceNode n;
      n.path = path;
      n.active = true;
      n.interfaceClass = cls;
      nodes.push_back(n);
    }
    return p;
  }
  void Unplug(const Text& path) {
    std::lock_guard<std::mutex> g(lock);
    for (DeviceNode& n : nodes)
      if (n.path == path) n.active = false;
  }
};

class FakeOpener : public UsbDeviceOpener {
 public:
  explicit FakeOpener(std::shared_ptr<FakeBus> bus) : bus_(std::move(bus)) {}
  std::unique_ptr<UsbDeviceIo> Open(const Text& path, uint32_t, DWORD* error) override {
    std::lock_guard<std::mutex> g(bus_->lock);
    auto it = bus_->printers.find(path);
    bool active = false;
    for (const DeviceNode& n : bus_->nodes)
      if (n.path == path) active = n.active;
    if (it == bus_->printers.end() || !active || it->second->failOpen) {
      *error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    ++it->second->opens;
    auto dev = std::make_unique<FakeDeviceIo>(it->second);
    last = dev.get();
    return dev;
  }
  FakeDeviceIo* last = nullptr;

 private:
  std::shared_ptr<FakeBus> bus_;
};

class FakeSource : public UsbDeviceSource {
 public:
  explicit FakeSource(std::shared_ptr<FakeBus> bus) : bus_(std::move(bus)) {}
  std::vector<DeviceNode> Enumerate() override {
    std::lock_guard<std::mutex> g(bus_->lock);
    ++bus_->enumerations;
    std::vector<DeviceNode> out;
    for (const DeviceNode& n : bus_->nodes) {
      DeviceNode c;
      c.path = n.path;
      c.active = n.active;
      c.interfaceClass = n.interfaceClass;
      out.push_back(c);
    }
    return out;
  }
  void QueryNames(DeviceNode& node) override {
    std::lock_guard<std::mutex> g(bus_->lock);
    auto it = bus_->names.find(node.path);
    if (it == bus_->names.end()) return;
    node.product = it->second.first;
    node.serial = it->second.second;
  }

 private:
  std::shared_ptr<FakeBus> bus_;
};

// Answers message boxes and the configure dialog for the user.
class ScriptedUi : public MonitorUi {
 public:
  int ShowMessage(HWND, const Text& text, const Text& caption, UINT style) override {
    shown.push_back(text);
    captions.push_back(caption);
    styles.push_back(style);
    return answer;
  }
  int ConfigureDialog(HWND, ConfigureFields& fields) override {
    dialogs.push_back(fields);
    if (!ok) return IDCANCEL;
    fields.seconds = entered;
    return IDOK;
  }
  int answer = IDOK;
  bool ok = true;
  DWORD entered = 10;
  std::vector<Text> shown, captions;
  std::vector<UINT> styles;
  std::vector<ConfigureFields> dialogs;
};

// A device path as SetupAPI gives it for a product and a 9-character instance.
inline Text DevicePath(const Text& product, const Text& instance, const Text& guid = u"{3ae89dc1-d2e6-11d2-8541-00e0290c0d32}") {
  return u"\\\\?\\usb#vid_f0e1&pid_" + product + u"#" + instance + u"#" + guid;
}

}  // namespace usbport_test

// The other processes' side of the device host: starting it on demand, administering it, and
// device files whose requests are carried to it and back.
#pragma once

#include <windef.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devicehost/wire.h"
#include "ntoskrnl/kernel.h"

namespace platform::devicehost {

// Connects to the machine's device host, starting the host program (windevicehost, beside
// libplatform.so) when none answers. False when no host came up within `realMs`.
DEVICEHOST_API bool EnsureDeviceHost(DWORD realMs = 15000);
// Whether a host answers now (does not start one).
DEVICEHOST_API bool DeviceHostRunning();

struct CommandResult {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  uint32_t value = 0;
  std::string text;
};
// Sends an administration message (kPlugRemote, kUnplug, ...) and returns the host's answer;
// status STATUS_DEVICE_NOT_CONNECTED when there is no host.
DEVICEHOST_API CommandResult HostCommand(Writer& request, bool startHost = true);

// A device opened through the host: one connection per handle, so a process that dies or
// closes the handle leaves the host to clean up and close the file object.
class DEVICEHOST_API HostFile {
 public:
  struct Request {
    std::mutex lock;
    std::condition_variable changed;
    bool pending = false;  // the driver returned STATUS_PENDING
    bool done = false;
    NTSTATUS status = STATUS_PENDING;
    uint64_t information = 0;
    std::vector<uint8_t> data;
    // Runs on the receiving thread when the request completes (after `data` is filled).
    std::function<void(Request&)> onDone;
    bool WaitDone(DWORD realMs);
  };

  // STATUS_SUCCESS and *file, or the status of the failed CREATE (STATUS_DEVICE_NOT_CONNECTED
  // when no host could be reached).
  static NTSTATUS Open(const std::string& name, bool overlapped, std::unique_ptr<HostFile>* file);
  ~HostFile();

  // Each returns once the host has dispatched the request: the request is then pending or done.
  // Null when the host is gone.
  std::shared_ptr<Request> Read(uint32_t length, uint32_t thread, std::function<void(Request&)> onDone);
  std::shared_ptr<Request> Write(const void* data, uint32_t length, uint32_t thread,
                                 std::function<void(Request&)> onDone);
  std::shared_ptr<Request> Control(uint32_t code, const void* in, uint32_t inLength, uint32_t outLength,
                                   uint32_t thread, std::function<void(Request&)> onDone);
  void Cancel(uint32_t thread);

 private:
  explicit HostFile(int fd);
  std::shared_ptr<Request> Start(Writer& message, uint64_t id, std::function<void(Request&)> onDone);
  void Receive();
  int fd_;
  std::mutex lock_;
  std::map<uint64_t, std::shared_ptr<Request>> requests_;
  uint64_t nextId_ = 1;
  std::thread receiver_;
};

}  // namespace platform::devicehost

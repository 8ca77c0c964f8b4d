// Reaching the device host from any process of the machine.
#include "devicehost/client.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kernel32/machine.h"

// Finds or starts the host process over a local socket, sends it one-shot commands, and carries
// asynchronous device requests over a connection held for the life of an open file. A request is
// entered in requests_ under its id, sent, and then settled by the receiver thread, which matches
// the kPending and kDone replies to that id. lock_ guards the map and the id counter, while each
// request has its own lock for its result. The two locks are not held together, so neither has to
// be ordered before the other.
extern char** environ;

namespace platform::devicehost {

namespace {

constexpr DWORD kDispatchMs = 30000;  // how long the host may take to dispatch a request

std::string HostProgram() {
  Dl_info info;
  // Looking up the address of a function in this library yields the path the library was loaded
  // from, so a library at /opt/x/libplatform.so gives /opt/x/windevicehost, whatever the working
  // directory or the main program.
  if (!dladdr(reinterpret_cast<void*>(&EnsureDeviceHost), &info) || !info.dli_fname) return {};
  return (std::filesystem::path(info.dli_fname).parent_path() / "windevicehost").string();
}

bool Ping() {
  int fd = ConnectTo(HostSocketName());
  if (fd < 0) return false;
  Writer w(kPing);
  Message m;
  // The host answers kPing under the lock that serialises its PnP operations, so a reply can be
  // held up by a command that is still running there.
  bool ok = Send(fd, w) && Receive(fd, &m, 5000) && m.type == kResult;
  close(fd);
  return ok;
}

}  // namespace

bool DeviceHostRunning() { return !MachineRoot().empty() && Ping(); }

bool EnsureDeviceHost(DWORD realMs) {
  if (MachineRoot().empty()) return false;
  if (Ping()) return true;
  std::string program = HostProgram();
  if (program.empty()) return false;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The host outlives the process that started it; it ends when the machine stops.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // Two processes may both get here at once. The host takes a file lock at startup and the loser
  // exits, so both callers then find the winner in the polling below. A zero rc only says that a
  // process was created, not that it listens.
  int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // The steady clock keeps the limit right when the wall clock is changed. The deadline is tested
  // between pings, so a slow ping can overrun it, and with realMs 0 no ping follows the spawn.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Ping()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling a socket into being
  }
  return false;
}

CommandResult HostCommand(Writer& request, bool startHost) {
  CommandResult result;
  // This status stands for every early exit below, and also for a failed send, a timeout or a
  // reply that does not decode.
  result.status = STATUS_DEVICE_NOT_CONNECTED;
  if (startHost ? !EnsureDeviceHost() : !DeviceHostRunning()) return result;
  int fd = ConnectTo(HostSocketName());
  if (fd < 0) return result;
  Message m;
  if (Send(fd, request) && platform::devicehost::Receive(fd, &m, 60000) && m.type == kResult) {
    Reader r = m.Read();
    uint32_t status = 0;
    // Fields are read in the order in which the host's Admin writes them: status, value, text. The
    // status is taken over only when the whole reply has been decoded.
    if (r.U32(&status) && r.U32(&result.value) && r.String(&result.text))
      result.status = static_cast<NTSTATUS>(status);
  }
  close(fd);
  return result;
}

bool HostFile::Request::WaitDone(DWORD realMs) {
  std::unique_lock<std::mutex> l(lock);
  // INFINITE is 0xFFFFFFFF, which as a plain duration would end after about 49.7 days, so it gets
  // a wait without a limit. A realMs of 0 merely reports whether the request is done.
  if (realMs == INFINITE) {
    changed.wait(l, [this] { return done; });
    return true;
  }
  return changed.wait_for(l, std::chrono::milliseconds(realMs), [this] { return done; });
}

NTSTATUS HostFile::Open(const std::string& name, bool overlapped, std::unique_ptr<HostFile>* file) {
  file->reset();
  if (!EnsureDeviceHost()) return STATUS_DEVICE_NOT_CONNECTED;
  int fd = ConnectTo(HostSocketName());
  if (fd < 0) return STATUS_DEVICE_NOT_CONNECTED;
  Writer w(kOpen);
  w.U32(overlapped ? 1 : 0).String(name);
  Message m;
  if (!Send(fd, w) || !platform::devicehost::Receive(fd, &m, kDispatchMs) || m.type != kOpened) {
    close(fd);
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  // If the reply has no readable status, this initial value makes the open fail.
  uint32_t status = STATUS_UNSUCCESSFUL;
  m.Read().U32(&status);
  if (!NT_SUCCESS(static_cast<NTSTATUS>(status))) {
    close(fd);
    return static_cast<NTSTATUS>(status);
  }
  file->reset(new (std::nothrow) HostFile(fd));
  if (!*file) {
    close(fd);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

HostFile::HostFile(int fd) : fd_(fd) {
  receiver_ = std::thread([this] { Receive(); });
}

HostFile::~HostFile() {
  // The order matters: shutdown wakes the receiver from its unlimited read, join lets it fail
  // whatever is still in flight, and only then is the descriptor closed, so its number cannot be
  // reused while the thread still reads from it. The destructor must not run inside an onDone
  // callback, as the thread would then join itself.
  shutdown(fd_, SHUT_RDWR);
  if (receiver_.joinable()) receiver_.join();
  close(fd_);
}

void HostFile::Receive() {
  Message m;
  while (platform::devicehost::Receive(fd_, &m, INFINITE)) {
    Reader r = m.Read();
    uint64_t id = 0;
    if (!r.U64(&id)) break;
    std::shared_ptr<Request> req;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = requests_.find(id);
      if (it == requests_.end()) continue;
      req = it->second;
      // A kPending entry stays in the map because its kDone is still to come. The shared pointer
      // taken above keeps the request alive after the erase.
      if (m.type == kDone) requests_.erase(it);
    }
    if (m.type == kPending) {
      std::lock_guard<std::mutex> l(req->lock);
      req->pending = true;
      req->changed.notify_all();
      continue;
    }
    if (m.type != kDone) continue;
    uint32_t status = 0;
    uint64_t info = 0;
    std::vector<uint8_t> data;
    r.U32(&status);
    r.U64(&info);
    r.Bytes(&data);
    {
      std::lock_guard<std::mutex> l(req->lock);
      req->status = static_cast<NTSTATUS>(status);
      req->information = info;
      req->data = std::move(data);
    }
    // The callback runs before done is set, so a thread released from WaitDone finds the caller's
    // buffer already filled. It runs without the request's lock, which it may therefore take
    // itself.
    if (req->onDone) req->onDone(*req);
    std::lock_guard<std::mutex> l(req->lock);
    req->done = true;
    req->changed.notify_all();
  }
  // The host went away: what was in flight fails as on an unplugged device.
  std::map<uint64_t, std::shared_ptr<Request>> left;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Swapping the map out lets the callbacks below run without lock_, so they may start or look
    // up requests without deadlocking.
    left.swap(requests_);
  }
  for (auto& [id, req] : left) {
    {
      std::lock_guard<std::mutex> l(req->lock);
      req->status = STATUS_DEVICE_NOT_CONNECTED;
      req->information = 0;
    }
    if (req->onDone) req->onDone(*req);
    std::lock_guard<std::mutex> l(req->lock);
    req->done = true;
    req->changed.notify_all();
  }
}

std::shared_ptr<HostFile::Request> HostFile::Start(Writer& message, uint64_t id, std::function<void(Request&)> onDone) {
  auto req = std::make_shared<Request>();
  req->onDone = std::move(onDone);
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The entry has to exist before the message goes out, since the receiver drops replies whose
    // id it does not find and a fast host could answer before Send returns.
    requests_[id] = req;
  }
  if (!Send(fd_, message)) {
    std::lock_guard<std::mutex> lock(lock_);
    requests_.erase(id);
    return nullptr;
  }
  std::unique_lock<std::mutex> l(req->lock);
  // Either flag ends the wait: a driver that finishes at once produces a kDone with no kPending
  // before it, so pending stays false.
  if (!req->changed.wait_for(l, std::chrono::milliseconds(kDispatchMs), [&] { return req->pending || req->done; }))
    return nullptr;
  return req;
}

std::shared_ptr<HostFile::Request> HostFile::Read(uint32_t length, uint32_t thread, std::function<void(Request&)> onDone) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(lock_);
    id = nextId_++;
  }
  Writer w(kRead);
  // The host reads id and thread first for reads, writes and controls alike, then the fields of
  // the particular type, so this order is part of the protocol.
  w.U64(id).U32(thread).U32(length);
  return Start(w, id, std::move(onDone));
}

std::shared_ptr<HostFile::Request> HostFile::Write(const void* data, uint32_t length, uint32_t thread,
                                                   std::function<void(Request&)> onDone) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(lock_);
    id = nextId_++;
  }
  Writer w(kWrite);
  w.U64(id).U32(thread).Bytes(data, length);
  return Start(w, id, std::move(onDone));
}

std::shared_ptr<HostFile::Request> HostFile::Control(uint32_t code, const void* in, uint32_t inLength,
                                                     uint32_t outLength, uint32_t thread,
                                                     std::function<void(Request&)> onDone) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(lock_);
    id = nextId_++;
  }
  Writer w(kControl);
  w.U64(id).U32(thread).U32(code).U32(outLength).Bytes(in, inLength);
  return Start(w, id, std::move(onDone));
}

void HostFile::Cancel(uint32_t thread) {
  // A cancel carries no id and gets no reply of its own. Requests that it ends are reported
  // through their own kDone.
  Writer w(kCancel);
  w.U32(thread);
  Send(fd_, w);
}

}  // namespace platform::devicehost

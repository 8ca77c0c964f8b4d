// windevicehost: the process that runs a machine's kernel, its drivers and its USB bus, and
// carries device I/O for the machine's other processes. Started on demand by the layer or by the
// machine tool; registered under run/processes, so stopping the machine ends it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "devicehost/remote_device.h"
#include "devicehost/wire.h"
#include "kernel32/machine.h"
#include "ntoskrnl/kernel.h"
#include "setupapi/device_registry.h"
#include "usbbus/usb_bus.h"

using namespace platform;
using namespace platform::devicehost;

namespace {

// Accepts socket connections and gives each its own thread, where the first message decides its
// role: kOpen makes it a device file for the rest of its life, anything else a stream of
// administration commands. ServeFile passes requests to the kernel and lets completions answer
// from whatever thread they run on, while Admin works through its commands under one lock. Startup
// takes the machine's file lock, then brings up the kernel and drivers, and listens last, so a
// host that answers is ready for use.
constexpr uint32_t kMaxTransfer = 16u << 20;

// Shared between the serving thread and the completion callbacks of outstanding requests. The
// descriptor is closed with the last reference, so a late completion cannot write to a number that
// has been reused for another client.
struct Connection {
  explicit Connection(int f) : fd(f) {}
  ~Connection() { close(fd); }
  int fd;
  // Completions may arrive on several threads at once. Holding this for a whole message keeps the
  // bytes of two replies from mixing.
  std::mutex sendLock;
  bool Send(Writer& w) {
    std::lock_guard<std::mutex> lock(sendLock);
    return platform::devicehost::Send(fd, w);
  }
};

// Owns the memory the driver works on, which has to outlive the call that started the request. The
// completion callback holds a reference, and the vectors must not be resized once their pointers
// have been handed over.
struct PendingRequest {
  std::mutex lock;
  bool returned = false;
  bool done = false;
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  std::vector<uint8_t> input;
  std::vector<uint8_t> buffer;  // read data or control output
  bool returnsData = false;
};

void SendDone(Connection& c, uint64_t id, PendingRequest& p) {
  Writer w(kDone);
  // A driver may report more than the buffer holds: information 100 with a 64-byte buffer sends 64
  // bytes, though the count itself goes out as 100. Writes send no data. The caller holds p.lock.
  size_t n = p.returnsData ? std::min<size_t>(p.information, p.buffer.size()) : 0;
  w.U64(id).U32(static_cast<uint32_t>(p.status)).U64(p.information).Bytes(p.buffer.data(), n);
  c.Send(w);
}

void ServeFile(std::shared_ptr<Connection> conn, const Message& open) {
  Reader r = open.Read();
  uint32_t overlapped = 0;
  std::string name;
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  std::unique_ptr<kernel::KernelFile> file;
  // An open message that does not decode keeps STATUS_INVALID_PARAMETER, and the client still gets
  // a reply with it.
  if (r.U32(&overlapped) && r.String(&name)) status = kernel::OpenDeviceFile(name, overlapped != 0, &file);
  Writer reply(kOpened);
  reply.U32(static_cast<uint32_t>(status));
  if (!conn->Send(reply) || !file) return;
  Message m;
  while (Receive(conn->fd, &m, INFINITE)) {
    Reader q = m.Read();
    if (m.type == kCancel) {
      uint32_t thread = 0;
      q.U32(&thread);
      file->Cancel(thread);
      continue;
    }
    uint64_t id = 0;
    uint32_t thread = 0;
    // A message that does not decode, or has an unknown type, ends the loop and with it the
    // connection. The client then fails its outstanding requests as disconnected.
    if (!q.U64(&id) || !q.U32(&thread)) break;
    auto p = std::make_shared<PendingRequest>();
    // May run inside the driver call below or later on another thread. If the call has not
    // returned yet, it only records the result and leaves the reply to the serving thread. That
    // thread must not hold p->lock across the driver call, or a completion inside it would
    // deadlock.
    kernel::IoDone done = [conn, p, id](NTSTATUS s, ULONG_PTR info) {
      std::lock_guard<std::mutex> lock(p->lock);
      p->status = s;
      p->information = info;
      p->done = true;
      if (p->returned) SendDone(*conn, id, *p);
    };
    NTSTATUS returned;
    if (m.type == kRead) {
      uint32_t length = 0;
      // The limit is 16 << 20, or 16777216 bytes, and is tested before the buffer is allocated. A
      // longer read closes the connection instead of failing the single request.
      if (!q.U32(&length) || length > kMaxTransfer) break;
      p->buffer.resize(length);
      p->returnsData = true;
      returned = file->Read(p->buffer.data(), length, thread, done);
    } else if (m.type == kWrite) {
      if (!q.Bytes(&p->input)) break;
      returned = file->Write(p->input.data(), static_cast<ULONG>(p->input.size()), thread, done);
    } else if (m.type == kControl) {
      uint32_t code = 0, outLength = 0;
      if (!q.U32(&code) || !q.U32(&outLength) || outLength > kMaxTransfer || !q.Bytes(&p->input)) break;
      p->buffer.resize(outLength);
      p->returnsData = true;
      // Empty buffers are passed as null, because data() of an empty vector need not be null.
      returned = file->DeviceControl(code, p->input.empty() ? nullptr : p->input.data(),
                                     static_cast<ULONG>(p->input.size()),
                                     outLength ? p->buffer.data() : nullptr, outLength, thread, done);
    } else {
      break;
    }
    // Setting returned and sending kPending under one lock makes kPending precede kDone. A
    // completion that came earlier is sent from here, a later one by the callback, so exactly one
    // kDone goes out per completed request.
    std::lock_guard<std::mutex> lock(p->lock);
    p->returned = true;
    if (returned == STATUS_PENDING) {
      Writer w(kPending);
      w.U64(id);
      conn->Send(w);
    }
    if (p->done) SendDone(*conn, id, *p);
  }
  // The handle was closed, or its process is gone.
  file->Close();
}

std::mutex gAdminLock;  // one PnP operation at a time, as the PnP manager serialises them
// Keeps each plugged device alive, keyed by the port it was given. Used under gAdminLock.
std::map<int, std::shared_ptr<usb::UsbDevice>> gDevices;

std::string Listing() {
  std::ostringstream out;
  for (int port = 1; port <= 127; ++port) {
    PDEVICE_OBJECT pdo = usb::PdoOfPort(port);
    if (!pdo) continue;
    // Indexed by the numeric value of kernel::StateOf, so the order and number of these names must
    // follow that enumeration.
    static const char* const kStates[] = {"added", "started", "stopped", "surprise-removed", "removed", "failed"};
    out << "port " << port << ": " << kernel::InstancePathOf(pdo) << " ("
        << kStates[static_cast<int>(kernel::StateOf(pdo))] << ", " << kernel::OpenFilesOf(pdo) << " open)\n";
  }
  for (const kernel::InterfaceRecord& i : kernel::PublishedInterfaces())
    out << (i.active ? "active   " : "inactive ") << i.userPath << "\n";
  return out.str();
}

void Admin(Connection& conn, const Message& m) {
  Reader r = m.Read();
  NTSTATUS status = STATUS_SUCCESS;
  uint32_t value = 0;
  std::string text;
  std::lock_guard<std::mutex> lock(gAdminLock);
  uint32_t port = 0;
  // Reads the port from the message as a side effect and leaves it in port. It can be called once
  // per message, and before port is used, which the && in the unplug and wake cases ensures.
  auto pdoOf = [&]() -> PDEVICE_OBJECT {
    if (!r.U32(&port)) return nullptr;
    return usb::PdoOfPort(static_cast<int>(port));
  };
  switch (m.type) {
    case kPing: break;
    case kPlugRemote: {
      std::string socketName;
      std::shared_ptr<RemoteDevice> device;
      if (r.String(&socketName)) device = RemoteDevice::Connect(socketName);
      if (!device) {
        status = STATUS_OBJECT_NAME_NOT_FOUND;
        break;
      }
      value = static_cast<uint32_t>(usb::PlugDevice(device, &status));
      // PlugDevice returns the port, with 0 meaning that none was given. In that case the status
      // it stored is replaced. The port goes back to the client as the reply's value.
      if (value) gDevices[static_cast<int>(value)] = device;
      else status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    case kPlugScripted: {
      uint32_t vid = 0, pid = 0;
      usb::DeviceProfile profile;
      if (!r.U32(&vid) || !r.U32(&pid) || !r.String(&profile.serial)) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      profile.vendorId = static_cast<USHORT>(vid);
      profile.productId = static_cast<USHORT>(pid);
      auto device = std::make_shared<usb::ScriptedDevice>(profile);
      value = static_cast<uint32_t>(usb::PlugDevice(device, &status));
      if (value) gDevices[static_cast<int>(value)] = device;
      else status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    case kUnplug:
      status = pdoOf() && usb::UnplugDevice(static_cast<int>(port)) ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
      gDevices.erase(static_cast<int>(port));
      break;
    case kRebalance:
    case kDisable:
    case kEnable: {
      PDEVICE_OBJECT pdo = pdoOf();
      if (!pdo) {
        status = STATUS_NO_SUCH_DEVICE;
        break;
      }
      status = m.type == kRebalance ? kernel::Rebalance(pdo)
               : m.type == kDisable ? kernel::DisableDevice(pdo)
                                    : kernel::EnableDevice(pdo);
      break;
    }
    case kSystemPower: {
      uint32_t state = 0;
      // The range is tested on the raw number, both ends included, before it is cast to the
      // enumeration.
      if (!r.U32(&state) || state < PowerSystemWorking || state > PowerSystemShutdown) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      status = kernel::SetSystemPower(static_cast<SYSTEM_POWER_STATE>(state));
      break;
    }
    case kWake:
      status = pdoOf() && usb::SignalWake(static_cast<int>(port)) ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
      break;
    case kReloadManifests: value = static_cast<uint32_t>(setupapi::LoadDriverManifests()); break;
    case kList: text = Listing(); break;
    case kEvents: {
      PDEVICE_OBJECT pdo = pdoOf();
      if (!pdo) {
        status = STATUS_NO_SUCH_DEVICE;
        break;
      }
      std::ostringstream out;
      // One line per event. Only the status is hexadecimal, so 0xC0000001 prints as c0000001, and
      // std::dec is needed afterwards because the stream would otherwise stay in hexadecimal for
      // the remaining numbers.
      for (const kernel::PnpEvent& e : kernel::EventsOf(pdo))
        out << int(e.major) << ' ' << int(e.minor) << ' ' << std::hex << static_cast<uint32_t>(e.status)
            << std::dec << ' ' << e.powerType << ' ' << e.powerState << '\n';
      text = out.str();
      break;
    }
    case kShutdown: {
      // Devices leave as if unplugged, so the published interfaces read inactive afterwards.
      usb::StopBus();
      Writer reply(kResult);
      // The reply has to go out before the exit, as the client is waiting for it. _exit skips
      // static destructors, which would otherwise run while detached threads still use those
      // objects. gAdminLock is still held, so no other command starts meanwhile.
      reply.U32(0).U32(0).String("");
      conn.Send(reply);
      _exit(0);
    }
    // A kOpen sent on a connection that began with another message also ends up here, since the
    // role of a connection is fixed by its first message.
    default: status = STATUS_INVALID_DEVICE_REQUEST; break;
  }
  Writer reply(kResult);
  reply.U32(static_cast<uint32_t>(status)).U32(value).String(text);
  conn.Send(reply);
}

void Serve(int fd) {
  auto conn = std::make_shared<Connection>(fd);
  Message m;
  // A client that connects and stays silent is dropped after 30 seconds. Once the first message
  // has arrived, the connection may idle without limit.
  if (!Receive(fd, &m, 30000)) return;
  if (m.type == kOpen) {
    ServeFile(conn, m);
    return;
  }
  do {
    Admin(*conn, m);
  } while (Receive(fd, &m, INFINITE));
}

}  // namespace

int main() {
  // Writing to a socket whose peer has gone raises SIGPIPE, which by default would end the host
  // and every client's devices with it.
  signal(SIGPIPE, SIG_IGN);
  if (MachineRoot().empty()) {
    fprintf(stderr, "windevicehost: no machine (set WINROOT)\n");
    return 2;
  }
  std::string lockPath = (MachineRunDir() / "devicehost.lock").string();
  int lockFd = open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  // The lock belongs to the open descriptor, which is deliberately kept for the life of the
  // process. The system drops it however the process ends, so no stale lock can block the next
  // host. Losing the race is a normal outcome and exits with 0.
  if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0) return 0;  // another host runs
  kernel::StartKernel();
  setupapi::InstallKernelHooks();
  setupapi::LoadDriverManifests();
  int listener = ListenOn(HostSocketName());
  if (listener < 0) {
    fprintf(stderr, "windevicehost: cannot listen on %s: %s\n", HostSocketName().c_str(), strerror(errno));
    return 1;
  }
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call or a client that gave up before being accepted does not concern the
      // listener. Other errors end the loop and the host.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    std::thread(Serve, fd).detach();
  }
  return 0;
}

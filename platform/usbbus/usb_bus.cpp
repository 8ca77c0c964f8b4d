// The USB bus driver: the PDOs of plugged devices, their PnP and power IRPs, URBs, and a worker
// that moves bulk and interrupt transfers between the pipes' queues and the emulated devices.
#include "usbbus/usb_bus.h"

#include <usb.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "kernel32/text.h"
#include "ntoskrnl/kernel.h"

namespace platform::usb {

namespace {

struct Pipe {
  UCHAR address = 0;
  UCHAR type = 0;  // USB_ENDPOINT_TYPE_*
  USHORT maxPacket = 0;
  UCHAR interval = 0;
  bool halted = false;
  std::deque<PIRP> queue;  // the head is in progress
  ULONG moved = 0;         // bytes of the head moved so far
};

struct Port {
  int number = 0;
  std::shared_ptr<UsbDevice> device;
  PDEVICE_OBJECT pdo = nullptr;
  bool connected = true;
  bool enabled = true;
  Bytes deviceDescriptor;
  std::vector<std::unique_ptr<Pipe>> pipes;
  PortKnobs knobs;
  bool holding = false;  // the held transfer is at the head of its pipe
  PIRP held = nullptr;
  bool releaseHeld = false;
  DEVICE_POWER_STATE power = PowerDeviceD0;
  PIRP waitWake = nullptr;
};

struct PdoExtension {
  Port* port;
};

// Guards the ports, their pipes and queues. Never held across a call into a driver or a device
// that could call back.
std::mutex gBusLock;
std::condition_variable gBusChanged;
std::map<int, Port*>* gPorts = new std::map<int, Port*>;
PDRIVER_OBJECT gBusDriver = nullptr;
std::thread* gWorker = nullptr;
bool gWorkerStop = false;
bool gKicked = false;
constexpr int kPortCount = 127;

Port* PortOf(PDEVICE_OBJECT pdo) { return static_cast<PdoExtension*>(pdo->DeviceExtension)->port; }

void Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

PURB UrbOf(PIRP irp) {
  return static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
}

void FinishUrb(PIRP irp, NTSTATUS status, USBD_STATUS usbd, ULONG moved) {
  PURB urb = UrbOf(irp);
  urb->UrbHeader.Status = usbd;
  urb->UrbBulkOrInterruptTransfer.TransferBufferLength = moved;
  Complete(irp, status);
}

// Takes the IRP back from the cancel machinery; false when a cancel is already under way (its
// routine will take the IRP out of the queue and complete it).
bool Claim(PIRP irp) { return IoSetCancelRoutine(irp, nullptr) != nullptr; }

struct Finished {
  PIRP irp;
  NTSTATUS status;
  USBD_STATUS usbd;
  ULONG moved;
};

// Removes every claimable IRP of the pipe (with gBusLock held) for completion with `status`.
void DrainPipe(Pipe& pipe, NTSTATUS status, USBD_STATUS usbd, std::vector<Finished>* out) {
  for (auto it = pipe.queue.begin(); it != pipe.queue.end();) {
    if (Claim(*it)) {
      ULONG moved = it == pipe.queue.begin() ? pipe.moved : 0;
      out->push_back({*it, status, usbd, moved});
      it = pipe.queue.erase(it);
    } else {
      ++it;
    }
  }
  pipe.moved = 0;
}

void CompleteAll(const std::vector<Finished>& done) {
  for (const Finished& f : done) FinishUrb(f.irp, f.status, f.usbd, f.moved);
}

VOID CancelTransfer(PDEVICE_OBJECT pdo, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  ULONG moved = 0;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(gBusLock);
    Port* port = PortOf(pdo);
    for (auto& pipe : port->pipes) {
      auto it = std::find(pipe->queue.begin(), pipe->queue.end(), irp);
      if (it == pipe->queue.end()) continue;
      if (it == pipe->queue.begin()) {
        moved = pipe->moved;
        pipe->moved = 0;
      }
      pipe->queue.erase(it);
      found = true;
      break;
    }
    if (port->held == irp) {
      port->held = nullptr;
      port->holding = false;
    }
  }
  // The bytes already moved are reported with the cancellation.
  if (found) FinishUrb(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED, moved);
}

PUCHAR TransferBuffer(PVOID buffer, PMDL mdl) {
  if (buffer) return static_cast<PUCHAR>(buffer);
  if (mdl) return static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
  return nullptr;
}

// Moves what can be moved on one pipe's head transfer. Called with gBusLock held; the device is
// called with it held too (devices never call back into the bus).
void Progress(Port* port, Pipe& pipe, std::vector<Finished>* done) {
  while (!pipe.queue.empty() && !pipe.halted) {
    PIRP irp = pipe.queue.front();
    if (port->held == irp && !port->releaseHeld) return;
    auto& t = UrbOf(irp)->UrbBulkOrInterruptTransfer;
    PUCHAR buffer = TransferBuffer(t.TransferBuffer, t.TransferBufferMDL);
    ULONG length = t.TransferBufferLength;
    bool in = USB_ENDPOINT_DIRECTION_IN(pipe.address);
    NTSTATUS status = STATUS_PENDING;
    USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    if (in) {
      InPacket packet = port->device->BulkIn(pipe.address, pipe.maxPacket);
      if (packet.kind == InPacket::Nak) return;
      if (packet.kind == InPacket::Stall) {
        pipe.halted = true;
        status = STATUS_UNSUCCESSFUL;
        usbd = USBD_STATUS_STALL_PID;
      } else if (packet.data.size() > pipe.maxPacket || packet.data.size() > length - pipe.moved) {
        // More than the endpoint may send, or than the buffer has room for: the host controller
        // reports babble, as real hardware does.
        status = STATUS_DEVICE_DATA_ERROR;
        usbd = USBD_STATUS_BUFFER_OVERRUN;
      } else {
        memcpy(buffer + pipe.moved, packet.data.data(), packet.data.size());
        pipe.moved += static_cast<ULONG>(packet.data.size());
        bool shortPacket = packet.data.size() < pipe.maxPacket;
        if (pipe.moved == length) {
          status = STATUS_SUCCESS;
        } else if (shortPacket) {
          if (t.TransferFlags & USBD_SHORT_TRANSFER_OK) {
            status = STATUS_SUCCESS;
          } else {
            status = STATUS_UNSUCCESSFUL;
            usbd = USBD_STATUS_ERROR_SHORT_TRANSFER;
          }
        }
      }
    } else {
      ULONG piece = std::min<ULONG>(pipe.maxPacket, length - pipe.moved);
      OutResult r = port->device->BulkOut(pipe.address, buffer + pipe.moved, piece);
      if (r == OutResult::Nak) return;
      if (r == OutResult::Stall) {
        pipe.halted = true;
        status = STATUS_UNSUCCESSFUL;
        usbd = USBD_STATUS_STALL_PID;
      } else {
        pipe.moved += piece;
        if (pipe.moved == length) status = STATUS_SUCCESS;
      }
    }
    if (status == STATUS_PENDING) continue;
    if (!Claim(irp)) return;  // being cancelled: its routine completes it
    pipe.queue.pop_front();
    done->push_back({irp, status, usbd, pipe.moved});
    pipe.moved = 0;
    if (port->held == irp) {
      port->held = nullptr;
      port->holding = false;
    }
  }
}

bool AnythingPending() {
  for (auto& [n, port] : *gPorts)
    for (auto& pipe : port->pipes)
      if (!pipe->queue.empty() && !pipe->halted) return true;
  return false;
}

void WorkerLoop() {
  std::unique_lock<std::mutex> lock(gBusLock);
  while (!gWorkerStop) {
    std::vector<Finished> done;
    for (auto& [n, port] : *gPorts)
      if (port->connected)
        for (auto& pipe : port->pipes) Progress(port, *pipe, &done);
    if (!done.empty()) {
      lock.unlock();
      CompleteAll(done);
      lock.lock();
      continue;
    }
    // A NAKing device changes its mind without telling the bus: poll while transfers wait.
    auto slice = AnythingPending() ? std::chrono::milliseconds(1) : std::chrono::milliseconds(200);
    gBusChanged.wait_for(lock, slice, [] { return gWorkerStop || gKicked; });
    gKicked = false;
  }
}

NTSTATUS SubmitTransfer(Port* port, PIRP irp, PURB urb) {
  auto& t = urb->UrbBulkOrInterruptTransfer;
  if (t.TransferBufferLength && !t.TransferBuffer && !t.TransferBufferMDL) {
    urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
    Complete(irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  std::unique_lock<std::mutex> lock(gBusLock);
  Pipe* pipe = nullptr;
  for (auto& p : port->pipes)
    if (p.get() == t.PipeHandle) pipe = p.get();
  NTSTATUS fail = STATUS_SUCCESS;
  USBD_STATUS usbd = USBD_STATUS_SUCCESS;
  if (!port->connected) {
    fail = STATUS_DEVICE_NOT_CONNECTED;
    usbd = USBD_STATUS_DEV_NOT_RESPONDING;
  } else if (!pipe) {
    fail = STATUS_INVALID_PARAMETER;
    usbd = USBD_STATUS_INVALID_PIPE_HANDLE;
  } else if (pipe->halted) {
    fail = STATUS_UNSUCCESSFUL;
    usbd = USBD_STATUS_ENDPOINT_HALTED;
  } else if (port->knobs.failTransfer > 0 && --port->knobs.failTransfer == 0) {
    fail = STATUS_UNSUCCESSFUL;
    usbd = USBD_STATUS_DEV_NOT_RESPONDING;
  }
  if (fail != STATUS_SUCCESS) {
    lock.unlock();
    t.TransferBufferLength = 0;
    urb->UrbHeader.Status = usbd;
    Complete(irp, fail);
    return fail;
  }
  if (port->knobs.holdTransfer > 0 && --port->knobs.holdTransfer == 0) {
    port->held = irp;
    port->releaseHeld = false;
  }
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelTransfer);
  if (irp->Cancel && Claim(irp)) {
    lock.unlock();
    t.TransferBufferLength = 0;
    urb->UrbHeader.Status = USBD_STATUS_CANCELED;
    Complete(irp, STATUS_CANCELLED);
    return STATUS_PENDING;
  }
  pipe->queue.push_back(irp);
  gKicked = true;
  gBusChanged.notify_all();
  return STATUS_PENDING;
}

// SELECT_CONFIGURATION: the pipes of each interface the URB lists, in endpoint order.
NTSTATUS SelectConfiguration(Port* port, PURB urb) {
  auto& s = urb->UrbSelectConfiguration;
  std::vector<Finished> done;
  if (!s.ConfigurationDescriptor) {
    // Deconfigured: pipe handles die and what was queued on them fails.
    {
      std::lock_guard<std::mutex> lock(gBusLock);
      for (auto& pipe : port->pipes) DrainPipe(*pipe, STATUS_CANCELLED, USBD_STATUS_CANCELED, &done);
      port->pipes.clear();
    }
    CompleteAll(done);
    s.ConfigurationHandle = nullptr;
    return STATUS_SUCCESS;
  }
  Bytes config;
  if (!port->device->ConfigurationDescriptor(0, &config)) {
    urb->UrbHeader.Status = USBD_STATUS_STALL_PID;
    return STATUS_UNSUCCESSFUL;
  }
  // The bus trusts what the device sent it, walked with the same bounds as the driver's.
  if (config.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return STATUS_DEVICE_DATA_ERROR;
  auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
  if (cfg->wTotalLength > config.size()) cfg->wTotalLength = static_cast<USHORT>(config.size());
  std::vector<std::unique_ptr<Pipe>> pipes;
  auto* begin = reinterpret_cast<UCHAR*>(urb);
  UCHAR* end = begin + urb->UrbHeader.Length;
  auto* info = &s.Interface;
  size_t head = offsetof(USBD_INTERFACE_INFORMATION, Pipes);
  while (reinterpret_cast<UCHAR*>(info) + head <= end && info->Length >= head) {
    if (reinterpret_cast<UCHAR*>(info) + info->Length > end) break;
    PUSB_INTERFACE_DESCRIPTOR iface = USBD_ParseConfigurationDescriptorEx(
        cfg, cfg, info->InterfaceNumber, info->AlternateSetting, -1, -1, -1);
    if (!iface) {
      urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
      return STATUS_INVALID_PARAMETER;
    }
    ULONG count = iface->bNumEndpoints;
    if (head + size_t(count) * sizeof(USBD_PIPE_INFORMATION) > info->Length) {
      urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
      return STATUS_INVALID_PARAMETER;  // the driver left no room for the interface's pipes
    }
    info->Class = iface->bInterfaceClass;
    info->SubClass = iface->bInterfaceSubClass;
    info->Protocol = iface->bInterfaceProtocol;
    info->InterfaceHandle = iface;
    info->NumberOfPipes = count;
    UCHAR* p = reinterpret_cast<UCHAR*>(iface) + iface->bLength;
    UCHAR* cfgEnd = config.data() + cfg->wTotalLength;
    for (ULONG e = 0; e < count; ++e) {
      auto* d = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(
          USBD_ParseDescriptors(cfg, cfg->wTotalLength, p, USB_ENDPOINT_DESCRIPTOR_TYPE));
      if (!d || d->bLength < sizeof(USB_ENDPOINT_DESCRIPTOR) ||
          reinterpret_cast<UCHAR*>(d) + sizeof(USB_ENDPOINT_DESCRIPTOR) > cfgEnd)
        return STATUS_DEVICE_DATA_ERROR;
      auto* ep = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(d);
      auto pipe = std::make_unique<Pipe>();
      pipe->address = ep->bEndpointAddress;
      pipe->type = ep->bmAttributes & USB_ENDPOINT_TYPE_MASK;
      pipe->maxPacket = ep->wMaxPacketSize ? ep->wMaxPacketSize : 8;
      pipe->interval = ep->bInterval;
      USBD_PIPE_INFORMATION& pi = info->Pipes[e];
      pi.MaximumPacketSize = pipe->maxPacket;
      pi.EndpointAddress = pipe->address;
      pi.Interval = pipe->interval;
      pi.PipeType = static_cast<USBD_PIPE_TYPE>(pipe->type);
      pi.PipeHandle = pipe.get();
      if (!pi.MaximumTransferSize) pi.MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
      pipes.push_back(std::move(pipe));
      p = reinterpret_cast<UCHAR*>(d) + d->bLength;
    }
    info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<UCHAR*>(info) + info->Length);
  }
  {
    std::lock_guard<std::mutex> lock(gBusLock);
    for (auto& pipe : port->pipes) DrainPipe(*pipe, STATUS_CANCELLED, USBD_STATUS_CANCELED, &done);
    port->pipes = std::move(pipes);
  }
  CompleteAll(done);
  s.ConfigurationHandle = port;
  return STATUS_SUCCESS;
}

NTSTATUS GetDescriptor(Port* port, PURB urb) {
  auto& r = urb->UrbControlDescriptorRequest;
  Bytes bytes;
  bool ok = false;
  switch (r.DescriptorType) {
    case USB_DEVICE_DESCRIPTOR_TYPE: ok = port->device->DeviceDescriptor(&bytes); break;
    case USB_CONFIGURATION_DESCRIPTOR_TYPE: ok = port->device->ConfigurationDescriptor(r.Index, &bytes); break;
    case USB_STRING_DESCRIPTOR_TYPE: ok = port->device->StringDescriptor(r.Index, r.LanguageId, &bytes); break;
    default: break;
  }
  if (!ok) {
    r.TransferBufferLength = 0;
    urb->UrbHeader.Status = USBD_STATUS_STALL_PID;
    return STATUS_UNSUCCESSFUL;
  }
  PUCHAR buffer = TransferBuffer(r.TransferBuffer, r.TransferBufferMDL);
  ULONG n = std::min<ULONG>(r.TransferBufferLength, static_cast<ULONG>(bytes.size()));
  if (n && !buffer) return STATUS_INVALID_PARAMETER;
  memcpy(buffer, bytes.data(), n);
  r.TransferBufferLength = n;
  return STATUS_SUCCESS;
}

NTSTATUS ControlRequest(Port* port, PURB urb) {
  auto& r = urb->UrbControlVendorClassRequest;
  UCHAR type = 0;
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_VENDOR_DEVICE: type = 0x40; break;
    case URB_FUNCTION_VENDOR_INTERFACE: type = 0x41; break;
    case URB_FUNCTION_VENDOR_ENDPOINT: type = 0x42; break;
    case URB_FUNCTION_CLASS_DEVICE: type = 0x20; break;
    case URB_FUNCTION_CLASS_INTERFACE: type = 0x21; break;
    case URB_FUNCTION_CLASS_ENDPOINT: type = 0x22; break;
  }
  bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
  if (in) type |= 0x80;
  PUCHAR buffer = TransferBuffer(r.TransferBuffer, r.TransferBufferMDL);
  if (r.TransferBufferLength && !buffer) return STATUS_INVALID_PARAMETER;
  ULONG asked = std::min<ULONG>(r.TransferBufferLength, 0xFFFF);
  Bytes data;
  if (!in && asked) data.assign(buffer, buffer + asked);
  if (!port->device->ControlRequest(type, r.Request, r.Value, r.Index, static_cast<USHORT>(asked), &data)) {
    r.TransferBufferLength = 0;
    urb->UrbHeader.Status = USBD_STATUS_STALL_PID;
    return STATUS_UNSUCCESSFUL;
  }
  if (in) {
    ULONG n = std::min<ULONG>(asked, static_cast<ULONG>(data.size()));
    memcpy(buffer, data.data(), n);
    r.TransferBufferLength = n;
  }
  return STATUS_SUCCESS;
}

Pipe* FindPipe(Port* port, USBD_PIPE_HANDLE handle) {
  for (auto& p : port->pipes)
    if (p.get() == handle) return p.get();
  return nullptr;
}

NTSTATUS DispatchUrb(Port* port, PIRP irp) {
  PURB urb = UrbOf(irp);
  if (!urb) {
    Complete(irp, STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  USHORT function = urb->UrbHeader.Function;
  if (function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) return SubmitTransfer(port, irp, urb);
  bool connected;
  {
    std::lock_guard<std::mutex> lock(gBusLock);
    connected = port->connected;
  }
  NTSTATUS status;
  if (!connected) {
    urb->UrbHeader.Status = USBD_STATUS_DEV_NOT_RESPONDING;
    status = STATUS_DEVICE_NOT_CONNECTED;
  } else {
    switch (function) {
      case URB_FUNCTION_SELECT_CONFIGURATION: status = SelectConfiguration(port, urb); break;
      case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: status = GetDescriptor(port, urb); break;
      case URB_FUNCTION_VENDOR_DEVICE:
      case URB_FUNCTION_VENDOR_INTERFACE:
      case URB_FUNCTION_VENDOR_ENDPOINT:
      case URB_FUNCTION_CLASS_DEVICE:
      case URB_FUNCTION_CLASS_INTERFACE:
      case URB_FUNCTION_CLASS_ENDPOINT: status = ControlRequest(port, urb); break;
      case URB_FUNCTION_RESET_PIPE:
      case URB_FUNCTION_ABORT_PIPE: {
        std::vector<Finished> done;
        {
          std::lock_guard<std::mutex> lock(gBusLock);
          Pipe* pipe = FindPipe(port, urb->UrbPipeRequest.PipeHandle);
          if (!pipe) {
            status = STATUS_INVALID_PARAMETER;
            urb->UrbHeader.Status = USBD_STATUS_INVALID_PIPE_HANDLE;
            break;
          }
          if (function == URB_FUNCTION_ABORT_PIPE)
            DrainPipe(*pipe, STATUS_CANCELLED, USBD_STATUS_CANCELED, &done);
          else
            pipe->halted = false;
          status = STATUS_SUCCESS;
          gKicked = true;
          gBusChanged.notify_all();
        }
        CompleteAll(done);
        break;
      }
      default:
        urb->UrbHeader.Status = USBD_STATUS_INVALID_URB_FUNCTION;
        status = STATUS_INVALID_PARAMETER;
        break;
    }
  }
  if (!NT_SUCCESS(status) && USBD_SUCCESS(urb->UrbHeader.Status))
    urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
  Complete(irp, status);
  return status;
}

NTSTATUS PdoInternalControl(PDEVICE_OBJECT pdo, PIRP irp) {
  Port* port = PortOf(pdo);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB: return DispatchUrb(port, irp);
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
      auto* out = static_cast<PULONG>(sp->Parameters.Others.Argument1);
      ULONG status = 0;
      bool fail;
      {
        std::lock_guard<std::mutex> lock(gBusLock);
        fail = port->knobs.failPortStatus;
        if (port->connected) status |= USBD_PORT_CONNECTED;
        if (port->connected && port->enabled) status |= USBD_PORT_ENABLED;
      }
      if (fail || !out) {
        Complete(irp, STATUS_UNSUCCESSFUL);
        return STATUS_UNSUCCESSFUL;
      }
      *out = status;
      Complete(irp, STATUS_SUCCESS);
      return STATUS_SUCCESS;
    }
    case IOCTL_INTERNAL_USB_RESET_PORT:
    case IOCTL_INTERNAL_USB_CYCLE_PORT: {
      bool connected;
      {
        std::lock_guard<std::mutex> lock(gBusLock);
        connected = port->connected;
        if (connected) port->enabled = true;
      }
      if (!connected) {
        Complete(irp, STATUS_DEVICE_NOT_CONNECTED);
        return STATUS_DEVICE_NOT_CONNECTED;
      }
      port->device->PortReset();
      Complete(irp, STATUS_SUCCESS);
      return STATUS_SUCCESS;
    }
    default:
      Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

PWSTR PoolMultiString(const std::vector<std::string>& items) {
  std::u16string all;
  for (const std::string& s : items) {
    all += Utf8ToUtf16(s);
    all += u'\0';
  }
  all += u'\0';
  auto* p = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, all.size() * sizeof(WCHAR), 0x44496E50));
  if (p) memcpy(p, all.data(), all.size() * sizeof(WCHAR));
  return p;
}

std::string StringOf(const Bytes& d) {
  if (d.size() < 2 || d[1] != USB_STRING_DESCRIPTOR_TYPE) return {};
  size_t n = std::min<size_t>(d[0], d.size());
  std::u16string w;
  for (size_t i = 2; i + 1 < n; i += 2) w += static_cast<char16_t>(d[i] | (d[i + 1] << 8));
  return Utf16ToUtf8(w);
}

NTSTATUS QueryId(Port* port, PIRP irp) {
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  const Bytes& dd = port->deviceDescriptor;
  USHORT vid = 0, pid = 0, rev = 0;
  if (dd.size() >= 14) {
    vid = static_cast<USHORT>(dd[8] | (dd[9] << 8));
    pid = static_cast<USHORT>(dd[10] | (dd[11] << 8));
    rev = static_cast<USHORT>(dd[12] | (dd[13] << 8));
  }
  char id[64];
  snprintf(id, sizeof id, "USB\\Vid_%04x&Pid_%04x", vid, pid);
  std::vector<std::string> ids;
  switch (sp->Parameters.QueryId.IdType) {
    case BusQueryDeviceID: ids = {id}; break;
    case BusQueryHardwareIDs: {
      char withRev[80];
      snprintf(withRev, sizeof withRev, "%s&Rev_%04x", id, rev);
      ids = {withRev, id};
      break;
    }
    case BusQueryInstanceID: {
      // The serial number when the device has one, else a location-based id as the hub makes.
      std::string serial;
      Bytes s;
      if (dd.size() >= 17 && dd[16] && port->device->StringDescriptor(dd[16], 0x0409, &s)) serial = StringOf(s);
      bool usable = !serial.empty();
      for (char c : serial)
        if (c <= ' ' || c == ',' || c == '\\' || c == '#') usable = false;
      if (!usable) {
        char generated[40];
        snprintf(generated, sizeof generated, "5&%08x&0&%d", 0x2a4c1b7u + unsigned(port->number), port->number);
        serial = generated;
      }
      ids = {serial};
      break;
    }
    default: return irp->IoStatus.Status;
  }
  PWSTR p = PoolMultiString(ids);
  if (!p) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(p);
  return STATUS_SUCCESS;
}

void FailEverything(Port* port, NTSTATUS status, USBD_STATUS usbd) {
  std::vector<Finished> done;
  {
    std::lock_guard<std::mutex> lock(gBusLock);
    for (auto& pipe : port->pipes) DrainPipe(*pipe, status, usbd, &done);
  }
  CompleteAll(done);
}

void EndWaitWake(Port* port, NTSTATUS status) {
  PIRP irp;
  {
    std::lock_guard<std::mutex> lock(gBusLock);
    irp = port->waitWake;
    if (!irp || !Claim(irp)) return;
    port->waitWake = nullptr;
  }
  PoStartNextPowerIrp(irp);
  Complete(irp, status);
}

NTSTATUS PdoPnp(PDEVICE_OBJECT pdo, PIRP irp) {
  Port* port = PortOf(pdo);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = irp->IoStatus.Status;
  switch (sp->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_CAPABILITIES: {
      PDEVICE_CAPABILITIES caps = sp->Parameters.DeviceCapabilities.Capabilities;
      if (!caps || caps->Version != 1 || caps->Size < sizeof(DEVICE_CAPABILITIES)) {
        status = STATUS_UNSUCCESSFUL;
        break;
      }
      std::lock_guard<std::mutex> lock(gBusLock);
      *caps = port->knobs.capabilitiesSet ? port->knobs.capabilities : DefaultCapabilities();
      caps->Address = static_cast<ULONG>(port->number);
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_QUERY_ID: status = QueryId(port, irp); break;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      if (sp->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
        auto* r = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), 0x4C455244));
        if (!r) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          break;
        }
        r->Count = 1;
        r->Objects[0] = pdo;
        irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(r);
        status = STATUS_SUCCESS;
      }
      break;
    case IRP_MN_REMOVE_DEVICE: {
      FailEverything(port, STATUS_CANCELLED, USBD_STATUS_CANCELED);
      EndWaitWake(port, STATUS_NO_SUCH_DEVICE);
      bool gone;
      {
        std::lock_guard<std::mutex> lock(gBusLock);
        gone = !port->connected;
        port->pipes.clear();
        if (gone) gPorts->erase(port->number);
      }
      Complete(irp, STATUS_SUCCESS);
      if (gone) {
        // An unplugged device's PDO goes with its last REMOVE; the PnP manager's reference keeps
        // the memory until it lets go.
        IoDeleteDevice(pdo);
        delete port;
      }
      return STATUS_SUCCESS;
    }
    default: break;
  }
  Complete(irp, status, irp->IoStatus.Information);
  return status;
}

VOID CancelWaitWake(PDEVICE_OBJECT pdo, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  Port* port = PortOf(pdo);
  {
    std::lock_guard<std::mutex> lock(gBusLock);
    if (port->waitWake == irp) port->waitWake = nullptr;
  }
  PoStartNextPowerIrp(irp);
  Complete(irp, STATUS_CANCELLED);
}

NTSTATUS PdoPower(PDEVICE_OBJECT pdo, PIRP irp) {
  Port* port = PortOf(pdo);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = irp->IoStatus.Status;
  switch (sp->MinorFunction) {
    case IRP_MN_SET_POWER:
      if (sp->Parameters.Power.Type == DevicePowerState) {
        std::lock_guard<std::mutex> lock(gBusLock);
        port->power = sp->Parameters.Power.State.DeviceState;
      }
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_POWER: status = STATUS_SUCCESS; break;
    case IRP_MN_WAIT_WAKE: {
      std::unique_lock<std::mutex> lock(gBusLock);
      if (port->waitWake) {
        status = STATUS_DEVICE_BUSY;  // one wait-wake per device
        break;
      }
      IoMarkIrpPending(irp);
      port->waitWake = irp;
      IoSetCancelRoutine(irp, CancelWaitWake);
      if (irp->Cancel && Claim(irp)) {
        port->waitWake = nullptr;
        lock.unlock();
        PoStartNextPowerIrp(irp);
        Complete(irp, STATUS_CANCELLED);
      }
      return STATUS_PENDING;
    }
    default: break;
  }
  PoStartNextPowerIrp(irp);
  Complete(irp, status);
  return status;
}

NTSTATUS PdoDefault(PDEVICE_OBJECT, PIRP irp) {
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS PdoCreateClose(PDEVICE_OBJECT, PIRP irp) {
  Complete(irp, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

NTSTATUS BusDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = PdoInternalControl;
  driver->MajorFunction[IRP_MJ_PNP] = PdoPnp;
  driver->MajorFunction[IRP_MJ_POWER] = PdoPower;
  driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = PdoDefault;
  driver->MajorFunction[IRP_MJ_CREATE] = PdoCreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = PdoCreateClose;
  return STATUS_SUCCESS;
}

bool EnsureBus() {
  if (!kernel::KernelRunning()) kernel::StartKernel();
  std::lock_guard<std::mutex> lock(gBusLock);
  if (gBusDriver) return true;
  NTSTATUS status;
  gBusDriver = kernel::CreateDriver("usbhub", BusDriverEntry, &status);
  if (!gBusDriver) return false;
  gWorkerStop = false;
  gWorker = new std::thread(WorkerLoop);
  return true;
}

Port* FindPort(int number) {
  auto it = gPorts->find(number);
  return it == gPorts->end() ? nullptr : it->second;
}

}  // namespace

DEVICE_CAPABILITIES DefaultCapabilities() {
  DEVICE_CAPABILITIES c{};
  c.Size = sizeof c;
  c.Version = 1;
  c.DeviceD2 = 1;
  c.Removable = 1;
  c.SurpriseRemovalOK = 1;
  c.UniqueID = 0;
  c.WakeFromD2 = 1;
  c.UINumber = 0xFFFFFFFF;
  c.DeviceState[PowerSystemWorking] = PowerDeviceD0;
  c.DeviceState[PowerSystemSleeping1] = PowerDeviceD2;
  c.DeviceState[PowerSystemSleeping2] = PowerDeviceD2;
  c.DeviceState[PowerSystemSleeping3] = PowerDeviceD2;
  c.DeviceState[PowerSystemHibernate] = PowerDeviceD3;
  c.DeviceState[PowerSystemShutdown] = PowerDeviceD3;
  c.SystemWake = PowerSystemSleeping3;
  c.DeviceWake = PowerDeviceD2;
  return c;
}

int PlugDevice(std::shared_ptr<UsbDevice> device, NTSTATUS* startStatus, const PortKnobs* knobs) {
  if (startStatus) *startStatus = STATUS_UNSUCCESSFUL;
  if (!device || !EnsureBus()) return 0;
  auto* port = new (std::nothrow) Port;
  if (!port) return 0;
  port->device = std::move(device);
  if (knobs) port->knobs = *knobs;
  if (!port->device->DeviceDescriptor(&port->deviceDescriptor)) port->deviceDescriptor.clear();
  {
    std::lock_guard<std::mutex> lock(gBusLock);
    for (int n = 1; n <= kPortCount; ++n)
      if (!gPorts->count(n)) {
        port->number = n;
        break;
      }
  }
  PDEVICE_OBJECT pdo = nullptr;
  if (!port->number ||
      !NT_SUCCESS(IoCreateDevice(gBusDriver, sizeof(PdoExtension), nullptr, FILE_DEVICE_USB,
                                 FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo))) {
    delete port;
    return 0;
  }
  static_cast<PdoExtension*>(pdo->DeviceExtension)->port = port;
  pdo->Flags |= DO_POWER_PAGABLE;
  port->pdo = pdo;
  {
    std::lock_guard<std::mutex> lock(gBusLock);
    (*gPorts)[port->number] = port;
  }
  NTSTATUS status = kernel::DeviceArrived(pdo);
  if (startStatus) *startStatus = status;
  return port->number;
}

bool UnplugDevice(int number) {
  Port* port;
  {
    std::lock_guard<std::mutex> lock(gBusLock);
    port = FindPort(number);
    if (!port || !port->connected) return false;
    port->connected = false;
    port->enabled = false;
  }
  // The order a hub reports it: the port goes dead, transfers on it fail, then PnP hears of it.
  FailEverything(port, STATUS_CANCELLED, USBD_STATUS_CANCELED);
  PDEVICE_OBJECT pdo = port->pdo;
  kernel::DeviceGone(pdo);
  return true;
}

PDEVICE_OBJECT PdoOfPort(int number) {
  std::lock_guard<std::mutex> lock(gBusLock);
  Port* port = FindPort(number);
  return port ? port->pdo : nullptr;
}

void SetPortKnobs(int number, const PortKnobs& knobs) {
  std::lock_guard<std::mutex> lock(gBusLock);
  if (Port* port = FindPort(number)) port->knobs = knobs;
}

PortKnobs PortKnobsOf(int number) {
  std::lock_guard<std::mutex> lock(gBusLock);
  Port* port = FindPort(number);
  return port ? port->knobs : PortKnobs{};
}

void ReleaseHeld(int number) {
  std::lock_guard<std::mutex> lock(gBusLock);
  if (Port* port = FindPort(number)) port->releaseHeld = true;
  gKicked = true;
  gBusChanged.notify_all();
}

bool SignalWake(int number) {
  Port* port;
  {
    std::lock_guard<std::mutex> lock(gBusLock);
    port = FindPort(number);
    if (!port || !port->waitWake) return false;
  }
  EndWaitWake(port, STATUS_SUCCESS);
  return true;
}

bool WaitWakePending(int number) {
  std::lock_guard<std::mutex> lock(gBusLock);
  Port* port = FindPort(number);
  return port && port->waitWake;
}

DEVICE_POWER_STATE PortPower(int number) {
  std::lock_guard<std::mutex> lock(gBusLock);
  Port* port = FindPort(number);
  return port ? port->power : PowerDeviceUnspecified;
}

void Kick() {
  std::lock_guard<std::mutex> lock(gBusLock);
  gKicked = true;
  gBusChanged.notify_all();
}

void StopBus() {
  std::vector<int> plugged;
  {
    std::lock_guard<std::mutex> lock(gBusLock);
    for (auto& [n, port] : *gPorts) plugged.push_back(n);
  }
  for (int n : plugged) UnplugDevice(n);
  kernel::DrainWork();
  std::thread* worker;
  PDRIVER_OBJECT driver;
  {
    std::lock_guard<std::mutex> lock(gBusLock);
    worker = gWorker;
    gWorker = nullptr;
    gWorkerStop = true;
    driver = gBusDriver;
    gBusDriver = nullptr;
    gBusChanged.notify_all();
  }
  if (worker) {
    worker->join();
    delete worker;
  }
  // Ports whose devices still have open handles keep their PDOs until those close.
  if (driver && !driver->DeviceObject) kernel::UnloadDriver(driver);
}

}  // namespace platform::usb

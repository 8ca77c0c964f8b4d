// The job I/O of a USB port: opening the printer at StartDocPort, the write rounds, the read
// thread that collects the printer's replies, ReadPort, EndDocPort and the control channel.
#include <algorithm>
#include <cstring>

#include "common/byte_io.h"
#include "common/port_control_ids.h"
#include "usb/port/port_monitor.h"

namespace usbport {

namespace pc = port_control;

namespace {

// Holds a port's I/O or poll mutex for a scope.
class MutexHold {
 public:
  explicit MutexHold(HANDLE m) : m_(m) {
    DWORD w = WaitForSingleObject(m_, INFINITE);
    held_ = w == WAIT_OBJECT_0 || w == WAIT_ABANDONED;
  }
  ~MutexHold() {
    if (held_) ReleaseMutex(m_);
  }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  HANDLE m_;
  bool held_ = false;
};

// A timed-out round that moved nothing ends WritePort with this (not one of the private values,
// which the language monitor reads as busy or gone).
constexpr DWORD kStalledError = ERROR_TIMEOUT;

}  // namespace

DWORD WINAPI ReadThreadProc(LPVOID param) {
  auto* r = static_cast<UsbPortRecord*>(param);
  return r->monitor->ReadThread(*r);
}

void UsbMonitor::QueryPortStatus(UsbPortRecord& r) {
  BYTE status[4]{};
  DWORD got = 0;
  if (r.device && r.device->Control(pc::kGetPortStatus, nullptr, 0, status, sizeof status, &got) && got == 4) {
    DWORD bits = byte_io::LoadLE<uint32_t>(status);
    r.enabled = (bits & pc::kPortEnabled) != 0;
    r.connected = (bits & pc::kPortConnected) != 0;
  } else {
    r.enabled = r.connected = false;
  }
}

bool UsbMonitor::OpenDevice(UsbPortRecord& r, DWORD* error) {
  if (r.isInstallPort) {
    // The install port prints on the first attached printer that is free: a port record with a
    // device, or an attached printer that has no port of its own. The device list is read first,
    // so that the port-list lock is never held while waiting for the device-list mutex.
    std::vector<DeviceNode> unbound;
    if (Lock(deviceMutex_, 500)) {
      for (const DeviceNode& n : devices_)
        if (n.active && !n.hasPort) unbound.push_back(n);
      ReleaseMutex(deviceMutex_);
    }
    PortLock g(&portLock_);
    bool after = false;
    for (UsbPortRecord* other : ports_) {
      if (other == &r) {
        after = true;
        continue;
      }
      if (!after || other->path.empty() || other->inUse || other->started || other->deletePending) continue;
      DWORD e = 0;
      auto dev = opener_->Open(other->path, other->interfaceClass, &e);
      if (!dev) continue;
      other->inUse = true;
      r.lender = other;
      r.product = other->product;
      r.serial = other->serial;
      r.path = other->path;
      r.writeTimeout = other->writeTimeout;
      r.interfaceClass = other->interfaceClass;
      r.device = std::move(dev);
      return true;
    }
    for (const DeviceNode& n : unbound) {
      DWORD e = 0;
      auto dev = opener_->Open(n.path, n.interfaceClass, &e);
      if (!dev) continue;
      r.path = n.path;
      r.interfaceClass = n.interfaceClass;
      r.borrowedNode = true;
      r.device = std::move(dev);
      return true;
    }
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  if (r.path.empty()) {
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  r.device = opener_->Open(r.path, r.interfaceClass, error);
  return r.device != nullptr;
}

void UsbMonitor::CloseDevice(UsbPortRecord& r) {
  r.device.reset();
  if (r.isInstallPort) {
    PortLock g(&portLock_);
    if (r.lender) r.lender->inUse = false;
    r.lender = nullptr;
    r.borrowedNode = false;
    r.product.clear();
    r.serial.clear();
    r.path.clear();
  }
}

BOOL UsbMonitor::StartDocPort(HANDLE port) {
  auto* r = static_cast<UsbPortRecord*>(port);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    PortLock g(&portLock_);
    if (r->started) {
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
    if (r->deletePending) {
      SetLastError(ERROR_UNKNOWN_PORT);
      return FALSE;
    }
    // Marked now so that a second start or a DeletePort meanwhile sees the port busy.
    r->started = true;
  }
  {
    MutexHold io(r->ioMutex);
    r->readError = 0;
    r->writeRunning = r->deviceGone = false;
    r->stopReader = false;
    r->pollInterval = kDefaultPollMs;
    DWORD error = 0;
    if (!OpenDevice(*r, &error)) {
      CloseDevice(*r);
      PortLock g(&portLock_);
      r->started = false;
      SetLastError(error ? error : ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    writtenSinceOpen_.store(false);
    BYTE timeouts[20];
    byte_io::StoreLE<uint32_t>(timeouts + 0, 0);
    byte_io::StoreLE<uint32_t>(timeouts + 4, 0);
    byte_io::StoreLE<uint32_t>(timeouts + 8, r->writeTimeout);
    byte_io::StoreLE<uint32_t>(timeouts + 12, 0);
    byte_io::StoreLE<uint32_t>(timeouts + 16, r->writeTimeout);
    DWORD got = 0;
    r->device->Control(pc::kSetTimeouts, timeouts, sizeof timeouts, nullptr, 0, &got);
    r->readFill = 0;
    r->readThread = CreateThread(nullptr, 0, ReadThreadProc, r, CREATE_SUSPENDED, nullptr);
    if (!r->readThread) {
      DWORD e = GetLastError();
      CloseDevice(*r);
      PortLock g(&portLock_);
      r->started = false;
      SetLastError(e);
      return FALSE;
    }
    QueryPortStatus(*r);
  }
  ResumeThread(r->readThread);
  return TRUE;
}

BOOL UsbMonitor::WritePort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written) {
  auto* r = static_cast<UsbPortRecord*>(port);
  if (written) *written = 0;
  if (!r || !written || (!buffer && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MutexHold io(r->ioMutex);
  if (!r->started || !r->device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (r->interfaceClass == kOwnClass) {
    if (r->deviceGone) {
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
    if (!(r->enabled && r->connected)) {
      SetLastError(pc::kStatusDeviceGone);
      return FALSE;
    }
  }
  r->writeRunning = true;
  DWORD total = 0, error = 0;
  while (total < size) {
    DWORD round = std::min(size - total, kMaxWriteRound);
    TransferResult t = r->device->Transfer(Pipe::Write, buffer + total, round, kWriteRoundMs);
    DWORD moved = std::min(t.count, round);
    total += moved;
    if (t.status == TransferResult::Failed) {
      r->readError = t.error;
      error = t.error ? t.error : ERROR_WRITE_FAULT;
      // A pipe that fails because the printer left is reported as the port gone, so that the
      // job ends instead of being retried on a printer that is not there.
      QueryPortStatus(*r);
      if (r->interfaceClass == kOwnClass && !(r->enabled && r->connected)) error = pc::kStatusDeviceGone;
      break;
    }
    if (moved < round) {
      // A round that fell short may mean the printer left: then the job ends with the port gone,
      // also when the round moved nothing.
      QueryPortStatus(*r);
      if (!(r->enabled && r->connected)) {
        error = pc::kStatusDeviceGone;
        break;
      }
    }
    if (moved == 0) {
      error = kStalledError;
      break;
    }
  }
  r->writeRunning = false;
  writtenSinceOpen_.store(true);
  *written = total;
  // All bytes went: a success, whatever the last round's wait said.
  if (total == size) return TRUE;
  SetLastError(error);
  return FALSE;
}

void UsbMonitor::ReadChunk(UsbPortRecord& r) {
  if (r.readFill >= kReadBufferSize) return;
  DWORD chunk = r.interfaceClass == kGenericClass ? build_.genericChunk : build_.ownChunk;
  DWORD size = std::min(kReadBufferSize - r.readFill, chunk);
  TransferResult t = r.device->Transfer(Pipe::Read, r.readBuffer + r.readFill, size, r.readWait);
  if (t.status == TransferResult::Failed) r.readError = t.error ? t.error : ERROR_READ_FAULT;
  if (r.interfaceClass == kOwnClass) {
    QueryPortStatus(r);
    if (!(r.enabled && r.connected)) {
      {
        PortLock g(&portLock_);
        r.stopReader = true;
      }
      SetLastError(pc::kStatusDeviceGone);
    }
  }
  r.readFill += std::min(t.count, size);
}

DWORD UsbMonitor::ReadThread(UsbPortRecord& r) {
  for (;;) {
    {
      MutexHold io(r.ioMutex);
      if (r.deviceGone)
        r.readError = ERROR_READ_FAULT;
      else if (r.device && writtenSinceOpen_.load() && !debugNoRead_ && !r.writeRunning)
        ReadChunk(r);
    }
    {
      PortLock g(&portLock_);
      if (r.stopReader) return 0;
    }
    MutexHold poll(r.pollMutex);
    Sleep(r.pollInterval);
  }
}

BOOL UsbMonitor::ReadPort(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read) {
  auto* r = static_cast<UsbPortRecord*>(port);
  if (read) *read = 0;
  if (!r || !read || (!buffer && size)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  MutexHold io(r->ioMutex);
  // A printer that left is a read fault even when the read thread stopped before it noticed.
  if (r->readError || (r->deviceGone && r->readFill == 0)) {
    DWORD e = r->readError ? r->readError : static_cast<DWORD>(ERROR_READ_FAULT);
    r->readError = 0;
    SetLastError(e);
    return FALSE;
  }
  DWORD n = std::min(size, r->readFill);
  if (n) {
    std::memcpy(buffer, r->readBuffer, n);
    std::memmove(r->readBuffer, r->readBuffer + n, r->readFill - n);
    r->readFill -= n;
  }
  *read = n;
  return TRUE;
}

BOOL UsbMonitor::EndDocPort(HANDLE port) {
  auto* r = static_cast<UsbPortRecord*>(port);
  if (!r) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HANDLE thread = nullptr;
  {
    PortLock g(&portLock_);
    if (!r->started) return TRUE;
    r->stopReader = true;
    thread = r->readThread;
    r->readThread = nullptr;
  }
  if (thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  {
    MutexHold io(r->ioMutex);
    CloseDevice(*r);
  }
  bool free = false;
  {
    PortLock g(&portLock_);
    r->started = false;
    free = r->deletePending && r->openCount == 0;
  }
  if (free) FreeRecord(r);
  return TRUE;
}

BOOL UsbMonitor::GetPrinterDataFromPort(HANDLE port, DWORD controlId, bool valueNameGiven, const BYTE* in,
                                        DWORD inSize, BYTE* out, DWORD outSize, LPDWORD returned) {
  auto* r = static_cast<UsbPortRecord*>(port);
  if (!r || valueNameGiven) return FALSE;
  DWORD scratch = 0;
  if (!returned) returned = &scratch;
  MutexHold io(r->ioMutex);
  // A port without its device answers nothing, and says no more about why.
  if (!r->started || !r->device) return FALSE;
  if ((!in && inSize) || (!out && outSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto pass = [&] { return r->device->Control(controlId, in, inSize, out, outSize, returned); };
  switch (controlId) {
    case pc::kParQueryInformation: {
      BYTE status = 0;
      BYTE port4[4]{};
      DWORD got = 0;
      if (r->device->Control(pc::kGetPortStatus, nullptr, 0, port4, sizeof port4, &got) && got >= 4) {
        DWORD bits = byte_io::LoadLE<uint32_t>(port4);
        if (!(bits & pc::kPortEnabled)) status |= pc::kParallelOffLine;
        if (!(bits & pc::kPortConnected)) status |= pc::kParallelNotConnected;
      } else {
        status |= pc::kParallelBusy;
      }
      BYTE printer = 0;
      got = 0;
      BOOL ok = r->device->Control(pc::kGetPrinterStatus, nullptr, 0, &printer, 1, &got) && got >= 1;
      if (ok) {
        if (printer & pc::kPrinterSelect) status |= pc::kParallelSelected;
        if (printer & pc::kPrinterPaperEmpty) status |= pc::kParallelPaperEmpty;
      } else {
        status |= pc::kParallelBusy;
      }
      if (outSize < 1) {
        *returned = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      out[0] = status;
      *returned = 1;
      return ok;
    }
    case pc::kParSetInformation:
      // The driver's input is one PARALLEL_INIT byte; a second byte, when given, must be zero.
      if (inSize < 1 || in[0] != pc::kParallelInit || (inSize >= 2 && in[1] != 0)) return FALSE;
      return pass();
    case pc::kParQueryDeviceId:
    case pc::kParQueryDeviceIdSize:
    case pc::kGetConfigDescriptor:
    case pc::kResetDevice:
    case pc::kResetPipe:
    case pc::kGetPortStatus:
      return pass();
    case pc::kReserved:
    case pc::kSetTimeouts:
      *returned = 0;
      return TRUE;
    case pc::kAbortIo:
      r->device->AbortIo();
      *returned = 0;
      return TRUE;
    case pc::kBytesBuffered:
      if (outSize != 4) return FALSE;
      byte_io::StoreLE<uint32_t>(out, r->readFill);
      *returned = 4;
      return TRUE;
    case pc::kSetPollInterval: {
      if (inSize != 4) return FALSE;
      DWORD n = byte_io::LoadLE<uint32_t>(in);
      {
        // Waits for the read thread's current pause to end.
        MutexHold poll(r->pollMutex);
        if (n >= build_.pollMin && n <= build_.pollMax) r->pollInterval = n;
      }
      if (build_.nineX) {
        if (n == 1)
          r->readWait = 400;
        else if (r->readWait == 0)
          r->readWait = 80;
      } else {
        r->readWait = n == 1 ? 2500 : 500;
      }
      *returned = 0;
      return TRUE;
    }
    default:
      if (r->interfaceClass == kGenericClass) return pass();
      return FALSE;
  }
}

}  // namespace usbport

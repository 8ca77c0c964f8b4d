// The monitor's device side over the platform: the registered interfaces through SetupAPI, the
// Enum keys for revisions and locations, the names through the driver's control codes, and the
// printer's pipes with overlapped I/O.
#include <windows.h>
#include <ioapiset.h>
#include <setupapi.h>

#include <initguid.h>
#include <usbiodef.h>

#include <new>

#include "common/byte_io.h"
#include "common/port_control_ids.h"
#include "usb/port/device_io.h"

// {3AE89DC1-D2E6-11D2-8541-00E0290C0D32}, the family's own interface class.
DEFINE_GUID(GUID_CLASS_LUMARO, 0x3ae89dc1, 0xd2e6, 0x11d2, 0x85, 0x41, 0x00, 0xe0, 0x29, 0x0c, 0x0d, 0x32);

namespace usbport {

namespace pc = port_control;

namespace {

// Reinterprets the 16-bit units in place, as char16_t and wchar_t have the same size on Windows.
// Nothing is copied, so the pointer is good only while the string lives and is unchanged.
LPCWSTR W(const Text& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// CreateFileW reports failure as INVALID_HANDLE_VALUE, which is not null. Turning it into an empty
// Handle lets callers test with a plain "!". The error is written only on failure, so a successful
// open leaves *error as it was.
Handle OpenFile(const Text& path, DWORD access, DWORD share, DWORD flags, DWORD* error) {
  HANDLE h = CreateFileW(W(path), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return nullptr;
  }
  return Handle(h);
}

// Owns three handles to one printer: a synchronous one for control codes and two overlapped ones
// for data. The interface class picks the way to abort: a control code on the device handle for
// kOwnClass, CancelIo on the pipes for the others.
class Win32DeviceIo : public UsbDeviceIo {
 public:
  Win32DeviceIo(Handle device, Handle readPipe, Handle writePipe, uint32_t cls, DWORD abortPauseMs)
      : device_(std::move(device)),
        read_(std::move(readPipe)),
        write_(std::move(writePipe)),
        class_(cls),
        abortPauseMs_(abortPauseMs) {}

  // Starts one overlapped request, waits up to waitMs, and aborts it if the wait runs out or
  // fails. Once a request has started, each path goes through GetOverlappedResult before
  // returning, because the OVERLAPPED, the event and the caller's buffer must outlive the request.
  TransferResult Transfer(Pipe pipe, BYTE* buffer, DWORD length, DWORD waitMs) override {
    TransferResult t;
    HANDLE h = pipe == Pipe::Read ? read_.get() : write_.get();
    // Manual reset matters: the wait below and GetOverlappedResult both look at this event, and an
    // auto-reset one would be consumed by the first.
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return {TransferResult::Failed, 0, GetLastError()};
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD n = 0;
    BOOL ok = pipe == Pipe::Read ? ReadFile(h, buffer, length, &n, &ov) : WriteFile(h, buffer, length, &n, &ov);
    // ERROR_IO_PENDING is the normal answer for an overlapped request; any other error means
    // nothing was started, so there is nothing to abort or wait for.
    if (!ok && GetLastError() != ERROR_IO_PENDING) return {TransferResult::Failed, 0, GetLastError()};
    DWORD w = WaitForSingleObject(event.get(), waitMs);
    if (w == WAIT_TIMEOUT) {
      // The request is aborted and waited for before its count is taken, so that bytes it did
      // move are counted and the buffer is no longer in the driver's hands.
      Abort(h);
      t.status = TransferResult::TimedOut;
    } else if (w != WAIT_OBJECT_0) {
      // Saved before Abort, whose own calls can overwrite the thread's last error.
      t.error = GetLastError();
      Abort(h);
      t.status = TransferResult::Failed;
    }
    // TRUE blocks until the request has really ended, even after an abort. An error here counts as
    // a failure only if the wait had succeeded and the request was not cancelled; a timeout keeps
    // its status although its request ends as aborted.
    if (!GetOverlappedResult(h, &ov, &n, TRUE)) {
      DWORD e = GetLastError();
      if (t.status == TransferResult::Completed && e != ERROR_OPERATION_ABORTED) {
        t.status = TransferResult::Failed;
        t.error = e;
      }
    }
    t.count = std::min(n, length);
    // For example, a 4096-byte write that moved 1024 bytes returns TimedOut with count 1024. A
    // short read stays Completed, since a printer may answer with less than was asked for.
    if (t.status == TransferResult::Completed && t.count < length && pipe == Pipe::Write) {
      // A short write is what the driver reports when pieces were cut off: a round that did
      // not finish, as a timed-out one.
      t.status = TransferResult::TimedOut;
    }
    return t;
  }

  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    return DeviceIoControl(device_.get(), code, const_cast<void*>(in), inSize, out, outSize, returned, nullptr);
  }

  void AbortIo() override {
    DWORD got = 0;
    if (class_ == kOwnClass) {
      DeviceIoControl(device_.get(), pc::kAbortIo, nullptr, 0, nullptr, 0, &got, nullptr);
    } else {
      CancelIo(read_.get());
      CancelIo(write_.get());
    }
    Sleep(abortPauseMs_);
  }

 private:
  // The abort, then the pause that gives the printer and the driver time to settle.
  void Abort(HANDLE pipe) {
    DWORD got = 0;
    // The control code takes no pipe, so it goes to the device handle; CancelIo covers only the
    // calling thread's requests on this pipe, which fits Transfer, as it issued the request
    // itself.
    if (class_ == kOwnClass)
      DeviceIoControl(device_.get(), pc::kAbortIo, nullptr, 0, nullptr, 0, &got, nullptr);
    else
      CancelIo(pipe);
    Sleep(abortPauseMs_);
  }
  Handle device_, read_, write_;
  uint32_t class_;
  DWORD abortPauseMs_;
};

class Win32Opener : public UsbDeviceOpener {
 public:
  explicit Win32Opener(bool nineX) : nineX_(nineX) {}
  std::unique_ptr<UsbDeviceIo> Open(const Text& path, uint32_t cls, DWORD* error) override {
    // Opened without FILE_FLAG_OVERLAPPED because the control calls pass a null OVERLAPPED. The
    // pipes below need the flag, or ReadFile and WriteFile would block and waitMs would have no
    // effect.
    Handle device = OpenFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, error);
    if (!device) return nullptr;
    Handle readPipe = OpenFile(path + u"\\PIPE00", GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_OVERLAPPED, error);
    // Handles already opened are closed on each early return by their Handle owners, and *error
    // keeps the code of the open that failed.
    if (!readPipe) return nullptr;
    Handle writePipe = OpenFile(path + u"\\PIPE01", GENERIC_WRITE, FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED, error);
    if (!writePipe) return nullptr;
    // The driver's abort is given 200 ms (100 ms in the 9x build), a cancel 100 ms.
    DWORD pause = cls == kOwnClass && !nineX_ ? 200 : 100;
    auto* io =
        new (std::nothrow) Win32DeviceIo(std::move(device), std::move(readPipe), std::move(writePipe), cls, pause);
    if (!io) *error = ERROR_NOT_ENOUGH_MEMORY;
    return std::unique_ptr<UsbDeviceIo>(io);
  }

 private:
  bool nineX_;
};

std::optional<Text> ReadEnumString(const Text& key, const char16_t* name, DWORD type) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(key), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
  char16_t buf[512]{};
  // Holding back 4 of the 1024 bytes keeps two zero characters at the end, so a value stored
  // without a terminator still ends inside the buffer. A value over 1020 bytes fails the query and
  // gives nullopt.
  DWORD t = 0, size = sizeof buf - 4;
  LSTATUS st = RegQueryValueExW(k, reinterpret_cast<LPCWSTR>(name), nullptr, &t, reinterpret_cast<LPBYTE>(buf), &size);
  RegCloseKey(k);
  if (st != ERROR_SUCCESS || t != type) return std::nullopt;
  // The first string of a REG_MULTI_SZ, or the REG_SZ itself.
  return Text(buf);
}

class SetupApiSource : public UsbDeviceSource {
 public:
  explicit SetupApiSource(const DeviceSourceOptions& o) : options_(o) {}

  std::vector<DeviceNode> Enumerate() override {
    std::vector<DeviceNode> nodes;
    if (!options_.ownClassOnly) List(GUID_DEVINTERFACE_USB_DEVICE, kGenericClass, nodes);
    List(GUID_CLASS_LUMARO, kOwnClass, nodes);
    return nodes;
  }

  // Fills in the names of a node that Enumerate found. If the device cannot be opened the node is
  // left as it was. String 2 is taken as the product and string 3 as the serial, each with a
  // fallback chosen by the options.
  void QueryNames(DeviceNode& node) override {
    DWORD error = 0;
    Handle device = OpenFile(node.path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, &error);
    if (!device) return;
    BYTE descriptor[18];
    DWORD got = 0;
    DeviceIoControl(device.get(), pc::kGetDeviceDescriptor, nullptr, 0, descriptor, sizeof descriptor, &got, nullptr);
    std::optional<Text> product = StringDescriptor(device.get(), 2);
    if (options_.modelFromDeviceId) {
      if (!product || product->empty()) product = ModelFromId(device.get());
    } else if (!product || *product == u"USB Device") {
      // This replaces the generic text even when the registry has no value; product is then empty
      // and node.product is not touched.
      product = ReadEnumString(EnumKeyForPath(node.path), u"LocationInformation", REG_SZ);
    }
    if (product) node.product = *product;
    std::optional<Text> serial = StringDescriptor(device.get(), 3);
    if (serial && !serial->empty())
      node.serial = *serial;
    else if (!options_.modelFromDeviceId)
      node.serial = SerialFromPath(node.path);
  }

 private:
  void List(const GUID& guid, uint32_t cls, std::vector<DeviceNode>& nodes) {
    // Without DIGCF_PRESENT the set also holds interfaces of devices that are not plugged in,
    // which is why each node records SPINT_ACTIVE.
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE || !set) return;
    for (DWORD i = 0;; ++i) {
      SP_DEVICE_INTERFACE_DATA data{};
      data.cbSize = sizeof data;
      if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &data)) break;
      DWORD required = 0;
      // A size probe that is expected to fail with ERROR_INSUFFICIENT_BUFFER and set required. Any
      // other outcome, or a size outside the limits, skips this interface only.
      SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) ||
          required > 64 * 1024)
        continue;
      std::unique_ptr<BYTE[]> buf(new (std::nothrow) BYTE[required + 2]());
      if (!buf) break;
      auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buf.get());
      // SetupAPI wants the size of the fixed structure here, not of the whole buffer, and refuses
      // the call otherwise.
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) continue;
      // Caps the path at what the buffer can hold: with required 204 and DevicePath at offset 4,
      // that is (204 - 4) / 2 = 100 characters.
      size_t maxChars = (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / 2;
      const char16_t* p = reinterpret_cast<const char16_t*>(detail->DevicePath);
      Text path(p, std::char_traits<char16_t>::length(p) < maxChars ? std::char_traits<char16_t>::length(p) : maxChars);
      if (!Keep(path, cls)) continue;
      DeviceNode n;
      n.path = std::move(path);
      n.active = (data.Flags & SPINT_ACTIVE) != 0;
      n.interfaceClass = cls;
      nodes.push_back(std::move(n));
    }
    SetupDiDestroyDeviceInfoList(set);
  }

  // Decides whether an interface is listed. A path without a product number is dropped, and
  // products other than 2001 and 2002 are kept for either class. For those two the revision from
  // the registry decides which class takes the device.
  bool Keep(const Text& path, uint32_t cls) {
    if (options_.ownClassOnly) return true;
    std::optional<unsigned> product = PathProduct(path);
    if (!product) return false;
    if (*product != 2001 && *product != 2002) return true;
    std::optional<Text> ids = ReadEnumString(EnumKeyForPath(path), u"HardwareID", REG_MULTI_SZ);
    // An unreadable key, or a hardware id without its revision digits, keeps the interface.
    return ClassTakesRevision(cls, ids ? RevisionFromHardwareId(*ids) : std::nullopt);
  }

  // Asks for the length first, then for the bytes, passing the same 4-byte little-endian index
  // both times. A refused call or an impossible length gives nullopt, which QueryNames treats as a
  // missing string.
  std::optional<Text> StringDescriptor(HANDLE device, DWORD index) {
    BYTE in[4], out4[4];
    byte_io::StoreLE<uint32_t>(in, index);
    DWORD got = 0;
    if (!DeviceIoControl(device, pc::kGetStringDescriptorLength, in, 4, out4, 4, &got, nullptr) || got != 4)
      return std::nullopt;
    DWORD length = byte_io::LoadLE<uint32_t>(out4);
    // A descriptor starts with two header bytes and stores its length in one byte, hence 2 to 255.
    if (length < 2 || length > 255) return std::nullopt;
    // Room for the terminator the text gets.
    std::vector<BYTE> buf(length + 2, 0);
    got = 0;
    if (!DeviceIoControl(device, pc::kGetStringDescriptor, in, 4, buf.data(), length, &got, nullptr)) return std::nullopt;
    // Only bytes the driver returned are decoded: with length 18 and got 10, the span covers 10.
    return DecodeStringDescriptor(std::span<const uint8_t>(buf.data(), std::min<DWORD>(got, length)));
  }

  std::optional<Text> ModelFromId(HANDLE device) {
    BYTE out4[4];
    DWORD got = 0;
    if (!DeviceIoControl(device, pc::kParQueryDeviceIdSize, nullptr, 0, out4, 4, &got, nullptr) || got != 4)
      return std::nullopt;
    DWORD length = byte_io::LoadLE<uint32_t>(out4);
    if (length == 0 || length > 65535) return std::nullopt;
    std::vector<BYTE> id(length);
    got = 0;
    if (!DeviceIoControl(device, pc::kParQueryDeviceId, nullptr, 0, id.data(), length, &got, nullptr))
      return std::nullopt;
    Text model = ModelFromDeviceId(std::span<const uint8_t>(id.data(), std::min<DWORD>(got, length)));
    // An empty model becomes nullopt, so QueryNames does not overwrite node.product with an empty
    // name.
    if (model.empty()) return std::nullopt;
    return model;
  }

  DeviceSourceOptions options_;
};

}  // namespace

// Returns null when memory runs out, as does MakeSetupApiSource, so callers must check before use.
std::unique_ptr<UsbDeviceOpener> MakeWin32Opener(bool nineX) {
  return std::unique_ptr<UsbDeviceOpener>(new (std::nothrow) Win32Opener(nineX));
}

std::unique_ptr<UsbDeviceSource> MakeSetupApiSource(const DeviceSourceOptions& options) {
  return std::unique_ptr<UsbDeviceSource>(new (std::nothrow) SetupApiSource(options));
}

}  // namespace usbport

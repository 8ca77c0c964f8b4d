// What a USB printer answers the driver at start, as any device could: a configuration descriptor
// (whose wTotalLength the driver has checked against the bytes that came) walked and made into
// the select-configuration request as the driver makes it, and the IEEE 1284 device id with its
// two-byte head. Nothing is read outside the descriptor nor written outside the request, and the
// id never runs past what came.
#include <fuzzer/FuzzedDataProvider.h>

#include <usbdlib.h>
#include <wdm.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "usb/driver/lmusb_device_id.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Configuration(FuzzedDataProvider& in) {
  std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 600));
  if (bytes.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return;
  // As the driver takes it: a configuration head, and exactly wTotalLength bytes.
  bytes[1] = USB_CONFIGURATION_DESCRIPTOR_TYPE;
  if (in.ConsumeBool()) bytes[0] = sizeof(USB_CONFIGURATION_DESCRIPTOR);
  bytes[2] = static_cast<uint8_t>(bytes.size());
  bytes[3] = static_cast<uint8_t>(bytes.size() >> 8);
  // An exact-size copy, so a read past wTotalLength is an overflow the sanitizer sees.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(copy.get());
  const uint8_t* begin = copy.get();
  const uint8_t* end = begin + bytes.size();

  // Every interface of the configuration, and the walk over all descriptors.
  PVOID start = config;
  for (int n = 0; n < 300; ++n) {
    PUSB_INTERFACE_DESCRIPTOR i = USBD_ParseConfigurationDescriptorEx(config, start, -1, -1, -1, -1, -1);
    if (!i) break;
    auto* p = reinterpret_cast<const uint8_t*>(i);
    Check(p >= begin && p + sizeof *i <= end && i->bLength >= sizeof *i && p + i->bLength <= end);
    start = const_cast<uint8_t*>(p + i->bLength);
  }
  for (PUSB_COMMON_DESCRIPTOR d = USBD_ParseDescriptors(config, config->wTotalLength, config, -1); d;) {
    auto* p = reinterpret_cast<const uint8_t*>(d);
    Check(p >= begin && d->bLength >= 2 && p + d->bLength <= end);
    d = USBD_ParseDescriptors(config, config->wTotalLength, const_cast<uint8_t*>(p + d->bLength), -1);
  }

  // The driver's selection: the first interface, its pipes given the driver's transfer size.
  PUSB_INTERFACE_DESCRIPTOR found = USBD_ParseConfigurationDescriptorEx(config, config, 0, 0, -1, -1, -1);
  if (!found) return;
  USBD_INTERFACE_LIST_ENTRY list[2] = {{found, nullptr}, {nullptr, nullptr}};
  PURB urb = USBD_CreateConfigurationRequestEx(config, list);
  if (!urb) return;
  const uint8_t* urbBegin = reinterpret_cast<const uint8_t*>(urb);
  PUSBD_INTERFACE_INFORMATION info = list[0].Interface;
  Check(info != nullptr && info->NumberOfPipes == found->bNumEndpoints);
  auto* infoAt = reinterpret_cast<const uint8_t*>(info);
  Check(infoAt >= urbBegin && infoAt + info->Length <= urbBegin + urb->UrbHeader.Length);
  for (ULONG p = 0; p < info->NumberOfPipes; ++p) {
    auto* pipe = reinterpret_cast<const uint8_t*>(&info->Pipes[p]);
    Check(pipe + sizeof info->Pipes[p] <= infoAt + info->Length);
    info->Pipes[p].MaximumTransferSize = 0x10000;
  }
  ExFreePool(urb);
}

void DeviceId(FuzzedDataProvider& in) {
  constexpr ULONG kFirstTry = 258;
  std::vector<uint8_t> first = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kFirstTry));
  if (in.ConsumeBool()) first.resize(kFirstTry, 'x');  // a full first read
  ULONG moved = static_cast<ULONG>(first.size());
  if (moved < 2) return;
  std::vector<uint8_t> id = first;
  ULONG room = LmUsb_DeviceIdRetryRoom(first.data(), moved, kFirstTry);
  if (room) {
    Check(room > kFirstTry && room <= 0xFFFF && moved == kFirstTry);
    // The second read: what the device sends into the larger room.
    id = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, room));
    if (in.ConsumeBool()) id.resize(room, 'y');
    moved = static_cast<ULONG>(id.size());
    if (moved < 2) return;
  }
  ULONG length = LmUsb_DeviceIdLength(id.data(), moved);
  Check(length <= moved - 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool())
    Configuration(in);
  else
    DeviceId(in);
  return 0;
}

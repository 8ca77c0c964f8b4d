// What a USB printer tells the port monitor about itself, as any device could: its product and
// serial string descriptors, its IEEE 1284 device id and the device path it is found by, made
// into a port name and listed by EnumPorts into a buffer of exactly the size it asked for. A port
// name never nests a registry key or holds a control character, and nothing is written outside
// the caller's buffer.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "usb/port/port_info.h"
#include "usb/port/port_names.h"

namespace {

using usbport::Text;

void Check(bool ok) {
  if (!ok) std::abort();
}

// A string descriptor as the driver returns it: at most its 255 bytes, the length byte mostly
// near the bytes given.
std::vector<uint8_t> Descriptor(FuzzedDataProvider& in) {
  std::vector<uint8_t> d = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 255));
  if (!d.empty() && in.ConsumeBool()) d[0] = static_cast<uint8_t>(d.size());
  return d;
}

void CheckDescriptor(const std::vector<uint8_t>& d, const std::optional<Text>& text) {
  if (d.size() < 2 || d[0] < 2 || d[0] > d.size()) {
    Check(!text);
    return;
  }
  Check(text.has_value());
  Check(text->size() <= (size_t{d[0]} - 2) / 2 && text->find(u'\0') == Text::npos);
}

Text PathText(FuzzedDataProvider& in) {
  // Mostly the shape SetupAPI gives, with fuzzed characters in it.
  Text path = u"\\\\?\\usb#vid_f0e1&pid_2001#";
  if (in.ConsumeBool()) path.clear();
  size_t n = in.ConsumeIntegralInRange<size_t>(0, 60);
  for (size_t i = 0; i < n && in.remaining_bytes(); ++i) {
    uint8_t pick = in.ConsumeIntegral<uint8_t>();
    path += pick < 128 ? static_cast<char16_t>(u"0123456789abcdef#\\&_"[pick % 20])
                       : static_cast<char16_t>(in.ConsumeIntegral<uint16_t>());
  }
  return path;
}

// Every string a record points to lies in the buffer and holds the text (its low bytes in the
// 8-bit form).
void CheckString(const void* p, const Text& text, bool wide, const uint8_t* begin, size_t size) {
  const uint8_t* at = static_cast<const uint8_t*>(p);
  size_t bytes = (text.size() + 1) * (wide ? 2 : 1);
  Check(at >= begin && bytes <= size && at <= begin + size - bytes);
  for (size_t i = 0; i <= text.size(); ++i) {
    char16_t want = i < text.size() ? text[i] : 0;
    if (wide) {
      char16_t got;
      std::memcpy(&got, at + 2 * i, 2);
      Check(got == want);
    } else {
      Check(at[i] == static_cast<uint8_t>(want & 0xFF));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool nineX = in.ConsumeBool();
  std::vector<uint8_t> productDescriptor = Descriptor(in), serialDescriptor = Descriptor(in);
  std::vector<uint8_t> deviceId = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 600));
  Text path = PathText(in);

  std::optional<Text> product = usbport::DecodeStringDescriptor(productDescriptor);
  std::optional<Text> serial = usbport::DecodeStringDescriptor(serialDescriptor);
  CheckDescriptor(productDescriptor, product);
  CheckDescriptor(serialDescriptor, serial);

  Text model = usbport::ModelFromDeviceId(deviceId);
  Check(model.find(u';') == Text::npos && model.find(u'\0') == Text::npos);
  for (char16_t c : model) Check(c < 256);
  if (!product || product->empty()) product = model;

  // The device path read by position.
  std::optional<unsigned> id = usbport::PathProduct(path);
  if (id) Check(*id >= 2001 && *id <= 2007 && usbport::PathHasFamilyIds(path));
  Text key = usbport::EnumKeyForPath(path);
  Check(key.empty() == (path.size() < usbport::kMinDevicePath));
  Text fromPath = usbport::SerialFromPath(path);
  Check(fromPath.size() == (path.size() < usbport::kMinDevicePath ? 0 : 9));
  (void)usbport::RevisionFromHardwareId(path);

  Text productText = *product, serialText = serial && !serial->empty() ? *serial : fromPath;
  if (nineX) {
    productText = usbport::LowBytes(productText);
    serialText = usbport::LowBytes(serialText);
    for (char16_t c : productText) Check(c < 256);
  }
  Text name = usbport::BuildPortName(usbport::CleanDeviceText(productText), usbport::CleanDeviceText(serialText));
  Check(usbport::IsPortKeyName(name));
  Check(name.compare(0, 6, u"LMUSB(") == 0 && name.size() >= 9 && name.compare(name.size() - 2, 2, u"):") == 0);
  for (char16_t c : name) Check(c != u'\\' && c >= 0x20);
  Check(usbport::ToggleTrailingColon(usbport::ToggleTrailingColon(name)) == name);

  // EnumPorts with the port beside the install port, at both levels and in both forms.
  std::vector<usbport::PortListing> ports(2);
  ports[0].name = name;
  ports[0].monitorName = u"LMUSB Port Monitor";
  ports[0].description = productText;
  ports[1].name = usbport::InstallPortName();
  for (DWORD level = 1; level <= 2; ++level) {
    for (bool wide : {true, false}) {
      DWORD needed = 0, returned = 77;
      Check(!usbport::PackPorts(ports, wide, level, nullptr, 0, &needed, &returned) && returned == 77);
      // Exact size, and one byte more (an odd size for the wide form), so a write past the end
      // is an overflow the sanitizer sees.
      for (DWORD extra = 0; extra < 2; ++extra) {
        std::vector<uint8_t> buffer(needed + extra);
        DWORD again = 0;
        Check(usbport::PackPorts(ports, wide, level, buffer.data(), needed + extra, &again, &returned));
        Check(again == needed && returned == ports.size());
        for (size_t i = 0; i < ports.size(); ++i) {
          if (level == 1) {
            PORT_INFO_1W info;
            std::memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
            CheckString(info.pName, ports[i].name, wide, buffer.data(), buffer.size());
          } else {
            PORT_INFO_2W info;
            std::memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
            CheckString(info.pPortName, ports[i].name, wide, buffer.data(), buffer.size());
            CheckString(info.pMonitorName, ports[i].monitorName, wide, buffer.data(), buffer.size());
            CheckString(info.pDescription, ports[i].description, wide, buffer.data(), buffer.size());
          }
        }
      }
      std::vector<uint8_t> small(needed - 1);
      Check(!usbport::PackPorts(ports, wide, level, small.data(), needed - 1, &needed, &returned));
    }
  }
  return 0;
}

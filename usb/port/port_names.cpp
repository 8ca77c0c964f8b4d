/*
 * Turns device strings, device paths and descriptors into port names, registry keys and numbers,
 * without shared state or calls to Windows. For a new port the text passes through LowBytes on 9x,
 * then CleanDeviceText, then BuildPortName; SerialFromPath can supply a serial number the device
 * did not give. The path readers rely on fixed positions and check the length before they cut.
 */
#include "usb/port/port_names.h"

namespace usbport {

namespace {

bool IsDigits(TextView t) {
  if (t.empty()) return false;
  for (char16_t c : t)
    if (c < u'0' || c > u'9') return false;
  return true;
}

char16_t Upper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
  return c;
}

}  // namespace

Text CleanDeviceText(TextView text) {
  Text out(text);
  for (char16_t& c : out)
    if (c == u'\\' || c < 0x20) c = u'_';
  return out;
}

Text BuildPortName(TextView product, TextView serial) {
  Text name(kPortPrefix);
  name += u'(';
  name += product.empty() ? TextView(u"-") : product;
  name += u'-';
  name += serial;
  name += u"):";
  return name;
}

Text InstallPortName() { return Text(kPortPrefix) + u':'; }

bool IsPortKeyName(TextView name) { return name.substr(0, kPortPrefix.size()) == kPortPrefix; }

Text ToggleTrailingColon(TextView name) {
  if (!name.empty() && name.back() == u':') return Text(name.substr(0, name.size() - 1));
  return Text(name) + u':';
}

// Must run before CleanDeviceText: U+015C has the low byte 0x5C, so a harmless letter becomes a
// backslash here.
Text LowBytes(TextView text) {
  Text out(text);
  for (char16_t& c : out) c = static_cast<char16_t>(c & 0xFF);
  return out;
}

bool PathHasFamilyIds(TextView path) { return PathProduct(path).has_value(); }

std::optional<unsigned> PathProduct(TextView path) {
  if (path.size() < kMinDevicePath) return std::nullopt;
  if (path.substr(12, 4) != u"f0e1") return std::nullopt;
  TextView product = path.substr(21, 4);
  if (!IsDigits(product)) return std::nullopt;
  unsigned n = 0;
  for (char16_t c : product) n = n * 10 + static_cast<unsigned>(c - u'0');
  if (n < 2001 || n > 2007) return std::nullopt;
  return n;
}

Text EnumKeyForPath(TextView path) {
  if (path.size() < kMinDevicePath) return {};
  Text key(u"SYSTEM\\CurrentControlSet\\Enum\\USB\\");
  key += path.substr(8, 17);
  key += u'\\';
  key += path.substr(26, 9);
  return key;
}

Text SerialFromPath(TextView path) {
  if (path.size() < kMinDevicePath) return {};
  Text serial(path.substr(26, 9));
  for (char16_t& c : serial) c = Upper(c);
  return serial;
}

std::optional<unsigned> RevisionFromHardwareId(TextView hardwareId) {
  // The digits occupy 26 to 29, hence at least 30 characters.
  if (hardwareId.size() < 30) return std::nullopt;
  TextView digits = hardwareId.substr(26, 4);
  if (!IsDigits(digits)) return std::nullopt;
  unsigned n = 0;
  for (char16_t c : digits) n = n * 10 + static_cast<unsigned>(c - u'0');
  return n;
}

bool ClassTakesRevision(uint32_t interfaceClass, std::optional<unsigned> revision) {
  if (!revision) return true;
  // Revision 100 goes to the own class and 101 to the generic class, so a known revision is never
  // taken by both.
  return interfaceClass == kGenericClass ? *revision > 100 : *revision <= 100;
}

std::optional<Text> DecodeStringDescriptor(std::span<const uint8_t> descriptor) {
  if (descriptor.size() < 2) return std::nullopt;
  // The bytes 06 03 41 00 42 00 give length 6, so two characters, low byte first: "AB".
  size_t length = descriptor[0];
  if (length < 2 || length > descriptor.size()) return std::nullopt;
  // An odd length leaves half a character, which is dropped.
  size_t chars = (length - 2) / 2;
  Text text;
  text.reserve(chars);
  for (size_t i = 0; i < chars; ++i)
    text += static_cast<char16_t>(descriptor[2 + 2 * i] | (descriptor[3 + 2 * i] << 8));
  // A descriptor padded with zeros ends at the first one.
  if (size_t zero = text.find(u'\0'); zero != Text::npos) text.resize(zero);
  return text;
}

Text ModelFromDeviceId(std::span<const uint8_t> deviceId) {
  std::string_view id(reinterpret_cast<const char*>(deviceId.data()), deviceId.size());
  size_t at = id.find("MDL:");
  if (at == std::string_view::npos) return {};
  id.remove_prefix(at + 4);
  // The explicit length 2 makes the zero byte part of the set; as a plain C string the set would
  // end at ';'. From "MFG:X;MDL:LM 5;" the result is "LM 5".
  size_t end = id.find_first_of(std::string_view(";\0", 2));
  if (end != std::string_view::npos) id = id.substr(0, end);
  Text model;
  // Goes through unsigned char so that a byte such as 0xE9 becomes 0x00E9 and is not sign-extended
  // to 0xFFE9.
  for (char c : id) model += static_cast<char16_t>(static_cast<unsigned char>(c));
  return model;
}

}  // namespace usbport

// Port names, device paths and device strings of the USB port monitors: plain functions over
// text, apart from Windows. Text is UTF-16 as the devices and the wide build hold it; the 8-bit
// build keeps only characters below 256 in it (the low bytes of the device's characters).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace usbport {

using Text = std::u16string;
using TextView = std::u16string_view;

inline constexpr TextView kPortPrefix = u"LMUSB";

// The interface classes a device node or a port record belongs to.
inline constexpr uint32_t kOwnClass = 1;      // the family's own class, served by LMUsb
inline constexpr uint32_t kGenericClass = 2;  // the generic USB device class

// A device string made safe to be part of a port name, which names a registry subkey: '\' would
// let the device choose a nested key, control characters have no place in a name.
Text CleanDeviceText(TextView text);

// "LMUSB(" product "-" serial "):"; an unknown (empty) product is "-".
Text BuildPortName(TextView product, TextView serial);

// "LMUSB:", the 9x install port.
Text InstallPortName();

// Ports are loaded only from subkeys beginning "LMUSB", compared case-sensitively.
bool IsPortKeyName(TextView name);

// The same name with its trailing ':' removed, or with one added when it has none.
Text ToggleTrailingColon(TextView name);

// The low bytes of each character: how the 8-bit build keeps device strings.
Text LowBytes(TextView text);

// Device paths as SetupAPI gives them, "\\?\usb#vid_f0e1&pid_2001#<instance>#{guid}", read by
// position. A path too short to hold the positions read fails every test.
inline constexpr size_t kMinDevicePath = 35;
bool PathHasFamilyIds(TextView path);           // "f0e1" at 12-15 and "2001".."2007" at 21-24
std::optional<unsigned> PathProduct(TextView path);  // 2001..2007 when the ids match
Text EnumKeyForPath(TextView path);             // "SYSTEM\CurrentControlSet\Enum\USB\<8-24>\<26-34>", or empty
Text SerialFromPath(TextView path);             // positions 26-34 in upper case, or empty

// The four revision digits at 26-29 of a hardware id "USB\Vid_f0e1&Pid_2001&Rev_0100"; none when
// the id is too short or they are not digits.
std::optional<unsigned> RevisionFromHardwareId(TextView hardwareId);

// Whether an interface of the class is listed, for products 2001 and 2002: revision 100 or less
// belongs to the own class, above to the generic class; an unknown revision is kept in both.
bool ClassTakesRevision(uint32_t interfaceClass, std::optional<unsigned> revision);

// The text of a string descriptor as the driver returns it (bLength bytes with the 2-byte head);
// none when the descriptor is shorter than its head or its length byte exceeds the bytes given.
std::optional<Text> DecodeStringDescriptor(std::span<const uint8_t> descriptor);

// The model after "MDL:" up to the next ';' (or the end) in an IEEE 1284 device id; empty when
// the id has none.
Text ModelFromDeviceId(std::span<const uint8_t> deviceId);

}  // namespace usbport

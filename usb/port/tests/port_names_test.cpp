/*
 * Checks the text rules that turn what a USB device reports into a port name and a registry key,
 * and the rule that decides what a rescan does with each device. A device path is first filtered
 * by its vendor and product ids, then split into its enumeration key and a serial. Product and
 * serial may also come from string descriptors, and the model from a device id string. The rescan
 * part compares the previous device list with a fresh one and carries bindings over. These
 * functions are called directly, with neither a bus nor a registry behind them.
 */
#include <gtest/gtest.h>

#include "kernel32/text.h"
#include "usb/port/port_names.h"
#include "usb/port/rescan.h"

using namespace usbport;

namespace {

std::string U8(const Text& t) { return platform::WideToUtf8(t.c_str()); }

// Builds a USB string descriptor: total length, type 3, then the text as UTF-16 with the low byte
// first. extraLength raises the declared length without adding bytes. The length is a single byte,
// so the text can have at most 126 characters.
std::vector<uint8_t> Descriptor(const std::u16string& text, int extraLength = 0) {
  std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * text.size() + extraLength), 3};
  for (char16_t c : text) {
    d.push_back(static_cast<uint8_t>(c));
    d.push_back(static_cast<uint8_t>(c >> 8));
  }
  return d;
}

}  // namespace

TEST(PortNames, NamesAndKeys) {
  EXPECT_EQ(U8(BuildPortName(u"VR-1180", u"A12345678")), "LMUSB(VR-1180-A12345678):");
  EXPECT_EQ(U8(BuildPortName(u"", u"B00000001")), "LMUSB(--B00000001):");
  EXPECT_EQ(U8(InstallPortName()), "LMUSB:");
  // A device string never chooses a nested registry key.
  EXPECT_EQ(U8(CleanDeviceText(u"a\\b\x01\x1f" u"c")), "a_b__c");
  // Toggling works both ways, so a record can be looked up under either spelling of its name.
  EXPECT_EQ(U8(ToggleTrailingColon(u"LMUSB(x-y):")), "LMUSB(x-y)");
  EXPECT_EQ(U8(ToggleTrailingColon(u"LMUSB(x-y)")), "LMUSB(x-y):");
  EXPECT_TRUE(IsPortKeyName(u"LMUSB(x-y):"));
  EXPECT_FALSE(IsPortKeyName(u"lmusb(x-y):"));
  EXPECT_FALSE(IsPortKeyName(u"LMUS"));
  // Each character keeps just its low byte: U+0141 becomes 0x41, the letter A, while U+00E9 is
  // unchanged.
  EXPECT_EQ(U8(LowBytes(u"\u0141\u00e9A")), "A\u00e9A");
}

TEST(PortNames, DevicePathFilter) {
  struct Case {
    const char* name;
    std::u16string path;
    bool kept;
  };
  const Case kCases[] = {
      {"product 2001", u"\\\\?\\usb#vid_f0e1&pid_2001#A12345678#{guid}", true},
      {"product 2007", u"\\\\?\\usb#vid_f0e1&pid_2007#A12345678#{guid}", true},
      {"product 2008", u"\\\\?\\usb#vid_f0e1&pid_2008#A12345678#{guid}", false},
      {"product 2000", u"\\\\?\\usb#vid_f0e1&pid_2000#A12345678#{guid}", false},
      {"upper-case vendor", u"\\\\?\\usb#vid_F0E1&pid_2001#A12345678#{guid}", false},
      {"other vendor", u"\\\\?\\usb#vid_1234&pid_2001#A12345678#{guid}", false},
      {"too short", u"\\\\?\\usb#vid_f0e1&pid_2001#A1234", false},
      {"empty", u"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Products 2001 and 2007 pass while their neighbours 2000 and 2008 do not. The comparison
    // minds case, so vid_F0E1 is refused, and a path cut off inside the serial is refused as well.
    EXPECT_EQ(PathHasFamilyIds(c.path), c.kept);
  }
  Text path = u"\\\\?\\usb#vid_f0e1&pid_2003#ab12cd34e#{guid}";
  // The two parts between the # signs become two key levels in their original case, while the
  // serial below is turned to upper case. A path too short to hold both gives empty text for
  // either.
  EXPECT_EQ(U8(EnumKeyForPath(path)), "SYSTEM\\CurrentControlSet\\Enum\\USB\\vid_f0e1&pid_2003\\ab12cd34e");
  EXPECT_EQ(U8(SerialFromPath(path)), "AB12CD34E");
  EXPECT_EQ(U8(EnumKeyForPath(u"\\\\?\\usb#short")), "");
  EXPECT_EQ(U8(SerialFromPath(u"\\\\?\\usb#short")), "");
}

TEST(PortNames, RevisionSplitsClasses) {
  struct Case {
    const char* name;
    std::u16string hardwareId;
    std::optional<unsigned> revision;
  };
  const Case kCases[] = {
      {"0100", u"USB\\Vid_f0e1&Pid_2001&Rev_0100", 100},
      {"0110", u"USB\\Vid_f0e1&Pid_2001&Rev_0110", 110},
      {"too short", u"USB\\Vid_f0e1&Pid_2001&Rev_01", std::nullopt},
      {"not digits", u"USB\\Vid_f0e1&Pid_2001&Rev_01x0", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The four digits are read as a decimal number, so 0100 gives 100. A missing or non-digit
    // character gives no revision at all, not a partial one.
    EXPECT_EQ(RevisionFromHardwareId(c.hardwareId), c.revision);
  }
  // A device of revision 100 belongs to the own class and one of revision 110 to the generic
  // class, so each is accepted under a single class.
  EXPECT_TRUE(ClassTakesRevision(kOwnClass, 100));
  EXPECT_FALSE(ClassTakesRevision(kGenericClass, 100));
  EXPECT_FALSE(ClassTakesRevision(kOwnClass, 110));
  EXPECT_TRUE(ClassTakesRevision(kGenericClass, 110));
  // An unknown revision is accepted under both classes; refusing it would leave such a device
  // without a port.
  EXPECT_TRUE(ClassTakesRevision(kOwnClass, std::nullopt));
  EXPECT_TRUE(ClassTakesRevision(kGenericClass, std::nullopt));
}

TEST(PortNames, StringDescriptors) {
  EXPECT_EQ(U8(*DecodeStringDescriptor(Descriptor(u"VR-1180"))), "VR-1180");
  EXPECT_EQ(U8(*DecodeStringDescriptor(Descriptor(u""))), "");
  // An odd length drops the half character; a length beyond the bytes given is refused.
  auto odd = Descriptor(u"AB");
  // A length of 5 is the 2-byte header and 3 bytes of text: the whole A and half of the B.
  odd[0] = 5;
  EXPECT_EQ(U8(*DecodeStringDescriptor(odd)), "A");
  // Declares 2 + 4 + 2 = 8 bytes but holds 6, so decoding it would read past the end.
  EXPECT_FALSE(DecodeStringDescriptor(Descriptor(u"AB", 2)).has_value());
  // A length of 1 is smaller than the two header bytes themselves.
  EXPECT_FALSE(DecodeStringDescriptor(std::vector<uint8_t>{1, 3}).has_value());
  EXPECT_FALSE(DecodeStringDescriptor(std::vector<uint8_t>{}).has_value());
}

TEST(PortNames, ModelFromDeviceId) {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  EXPECT_EQ(U8(ModelFromDeviceId(bytes("MFG:Lumaro;CMD:LML;MDL:VR-1180;CLS:PRINTER;"))), "VR-1180");
  // The last field may end without a semicolon. An id with no MDL field gives an empty model, as
  // does an empty id.
  EXPECT_EQ(U8(ModelFromDeviceId(bytes("MFG:Lumaro;MDL:VR-300"))), "VR-300");
  EXPECT_EQ(U8(ModelFromDeviceId(bytes("MFG:Lumaro;CMD:LML;"))), "");
  EXPECT_EQ(U8(ModelFromDeviceId({})), "");
}

// One row per combination of old and new state. In this table the fresh entry takes over the old
// binding in the Keep and KeepGone rows alone.
TEST(Rescan, ComparisonTable) {
  struct Case {
    const char* name;
    bool hadOld, oldHasPort, oldActive, newActive;
    RescanAction action;
    bool inherits;
  };
  const Case kCases[] = {
      {"new active", false, false, false, true, RescanAction::Bind, false},
      {"new inactive", false, false, false, false, RescanAction::Nothing, false},
      {"bound, active to active", true, true, true, true, RescanAction::Keep, true},
      {"bound, active to inactive", true, true, true, false, RescanAction::KeepGone, true},
      {"bound, inactive to active", true, true, false, true, RescanAction::Nothing, false},
      {"bound, inactive to inactive", true, true, false, false, RescanAction::Nothing, false},
      {"unbound, active", true, false, true, true, RescanAction::Bind, false},
      {"unbound, inactive", true, false, true, false, RescanAction::Nothing, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<DeviceNode> old;
    // The old entry has the same path as the fresh one, which is what pairs them. Without it the
    // list stays empty and the device counts as new.
    if (c.hadOld) old.push_back({u"p", c.oldActive, c.oldHasPort, u"prod", u"ser", kOwnClass});
    std::vector<DeviceNode> fresh{{u"p", c.newActive, false, u"", u"", kOwnClass}};
    // Returns one action per fresh entry and also changes fresh, copying the binding and names
    // from the old entry where they carry over.
    auto actions = CompareDeviceLists(old, fresh);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], c.action);
    EXPECT_EQ(fresh[0].hasPort, c.inherits);
    // The fresh product starts empty, so finding "prod" here means it was copied from the old
    // entry.
    EXPECT_EQ(fresh[0].product == u"prod", c.inherits);
  }
}

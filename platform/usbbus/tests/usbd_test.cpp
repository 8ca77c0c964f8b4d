// The USBD library's walks over configuration descriptors: what a device sends is never trusted
// past wTotalLength, and lying lengths end the walk instead of overrunning.
#include <usbdlib.h>

#include <gtest/gtest.h>

#include <vector>

#include "kernel32/faults.h"
#include "ntoskrnl/kernel.h"
#include "usbbus/usb_device.h"

namespace {

using platform::usb::Bytes;

Bytes Good() {
  platform::usb::DeviceProfile profile;
  profile.interruptIn = 0x83;
  return platform::usb::BuildConfigurationDescriptor(profile);  // 9 + 9 + 3 * 7 = 39 bytes
}

PUSB_CONFIGURATION_DESCRIPTOR Cfg(Bytes& b) { return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(b.data()); }

TEST(Usbd, AGoodConfigurationParsesAndBuildsItsRequest) {
  Bytes b = Good();
  ASSERT_EQ(b.size(), 39u);
  PUSB_INTERFACE_DESCRIPTOR i = USBD_ParseConfigurationDescriptorEx(Cfg(b), Cfg(b), -1, -1, -1, -1, -1);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->bNumEndpoints, 3);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(Cfg(b), Cfg(b), 0, 0, 7, 1, 2), i);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(Cfg(b), Cfg(b), 1, -1, -1, -1, -1), nullptr);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(Cfg(b), Cfg(b), -1, -1, 8, -1, -1), nullptr);
  // A start past the interface finds nothing more.
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(Cfg(b), reinterpret_cast<UCHAR*>(i) + 9, -1, -1, -1, -1, -1), nullptr);
  platform::kernel::Census before = platform::kernel::Outstanding();
  USHORT size = 0;
  PURB urb = USBD_CreateConfigurationRequest(Cfg(b), &size);
  ASSERT_NE(urb, nullptr);
  EXPECT_EQ(size, GET_SELECT_CONFIGURATION_REQUEST_SIZE(1, 3));
  EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
  EXPECT_EQ(urb->UrbSelectConfiguration.Interface.NumberOfPipes, 3u);
  EXPECT_EQ(urb->UrbSelectConfiguration.Interface.Length, GET_USBD_INTERFACE_SIZE(3));
  ExFreePool(urb);
  EXPECT_EQ(platform::kernel::Outstanding(), before);
}

TEST(Usbd, ShortAndLyingDescriptorsAreRefused) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes shortTotal = Good();
  shortTotal[2] = 20;  // wTotalLength ends inside the interface's endpoints
  Bytes zeroLength = Good();
  zeroLength[9] = 0;  // a descriptor claiming no length
  Bytes pastEnd = Good();
  pastEnd[9] = 200;  // a descriptor running past the set
  Bytes tinyInterface = Good();
  tinyInterface[9] = 3;  // an interface descriptor too short to be one
  tinyInterface[12] = 0;
  Bytes headOnly = Good();
  headOnly[2] = 9;
  Bytes badHead = Good();
  badHead[0] = 4;  // the configuration's own bLength is short
  Bytes totalBelowHead = Good();
  totalBelowHead[2] = 5;
  const Case kCases[] = {{"wTotalLength short", shortTotal}, {"bLength 0", zeroLength},
                         {"bLength past the end", pastEnd},  {"interface too short", tinyInterface},
                         {"head only", headOnly},            {"configuration bLength short", badHead},
                         {"wTotalLength below the head", totalBelowHead}};
  for (Case c : kCases) {
    SCOPED_TRACE(c.name);
    PUSB_INTERFACE_DESCRIPTOR i =
        USBD_ParseConfigurationDescriptorEx(Cfg(c.bytes), Cfg(c.bytes), -1, -1, -1, -1, -1);
    // Either nothing is found, or what is found cannot be turned into a request.
    USBD_INTERFACE_LIST_ENTRY list[2] = {{i, nullptr}, {nullptr, nullptr}};
    if (i) {
      EXPECT_EQ(USBD_CreateConfigurationRequestEx(Cfg(c.bytes), list), nullptr);
    }
    USHORT size = 1;
    EXPECT_EQ(USBD_CreateConfigurationRequest(Cfg(c.bytes), &size), nullptr);
    EXPECT_EQ(size, 0);
  }
}

TEST(Usbd, ParseDescriptorsStaysInsideTheBuffer) {
  Bytes b = Good();
  auto* first = USBD_ParseDescriptors(b.data(), 39, b.data(), USB_ENDPOINT_DESCRIPTOR_TYPE);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<UCHAR*>(first) - b.data(), 18);
  EXPECT_EQ(USBD_ParseDescriptors(b.data(), 20, b.data(), USB_ENDPOINT_DESCRIPTOR_TYPE), nullptr);
  EXPECT_EQ(USBD_ParseDescriptors(b.data(), 39, b.data() + 40, -1), nullptr);
  EXPECT_EQ(USBD_ParseDescriptors(b.data(), 39, b.data() - 1, -1), nullptr);
}

TEST(Usbd, CreateConfigurationRequestFailsCleanlyWhenThePoolIsOut) {
  Bytes b = Good();
  platform::kernel::Census before = platform::kernel::Outstanding();
  platform::faults::Arm("pool", 1);
  USHORT size = 7;
  EXPECT_EQ(USBD_CreateConfigurationRequest(Cfg(b), &size), nullptr);
  platform::faults::DisarmAll();
  EXPECT_EQ(platform::kernel::Outstanding(), before);
}

}  // namespace

// The USBD library: walks over configuration descriptors that never leave wTotalLength, and the
// select-configuration URB built from them.
#include <usbdlib.h>

#include <vector>

namespace {

// One past the last byte of the configuration set. The bound is wTotalLength alone, so the
// caller's buffer must really hold that many bytes.
const UCHAR* End(PUSB_CONFIGURATION_DESCRIPTOR cfg) {
  return reinterpret_cast<const UCHAR*>(cfg) + cfg->wTotalLength;
}

// The public functions call this before they rely on wTotalLength. The null test comes first, and
// a total shorter than the header itself is refused.
bool ConfigurationUsable(PUSB_CONFIGURATION_DESCRIPTOR cfg) {
  return cfg && cfg->bLength >= sizeof(USB_CONFIGURATION_DESCRIPTOR) &&
         cfg->bDescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE &&
         cfg->wTotalLength >= cfg->bLength;
}

// The endpoints that follow an interface descriptor, up to the next interface; false when fewer
// than bNumEndpoints lie inside the configuration.
bool EndpointsOf(PUSB_CONFIGURATION_DESCRIPTOR cfg, PUSB_INTERFACE_DESCRIPTOR iface,
                 std::vector<PUSB_ENDPOINT_DESCRIPTOR>* out) {
  const UCHAR* end = End(cfg);
  // The walk starts right behind the interface descriptor. With a 9-byte interface and two 7-byte
  // endpoints, p stands at offsets 9 and 16 from the interface and ends at 23.
  const UCHAR* p = reinterpret_cast<const UCHAR*>(iface) + iface->bLength;
  // The count in out drives the loop, so out must arrive empty. An interface with no endpoints
  // succeeds without reading anything behind it.
  while (out->size() < iface->bNumEndpoints) {
    // Two bytes must be inside before p[0] and p[1] are read. A length below 2 would stall the
    // walk, and one past the end would carry it outside.
    if (p + 2 > end || p[0] < 2 || p + p[0] > end) return false;
    if (p[1] == USB_INTERFACE_DESCRIPTOR_TYPE) return false;
    if (p[1] == USB_ENDPOINT_DESCRIPTOR_TYPE) {
      if (p[0] < sizeof(USB_ENDPOINT_DESCRIPTOR)) return false;
      out->push_back(reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(const_cast<UCHAR*>(p)));
    }
    // Descriptors of other types, such as class-specific ones, are stepped over without being
    // counted.
    p += p[0];
  }
  return true;
}

// Tells whether size bytes at p lie wholly in the set. Callers use it before they read fields
// through a pointer that came from outside.
bool InsideConfiguration(PUSB_CONFIGURATION_DESCRIPTOR cfg, const void* p, size_t size) {
  auto* begin = reinterpret_cast<const UCHAR*>(cfg);
  auto* q = static_cast<const UCHAR*>(p);
  return q >= begin && q + size <= End(cfg);
}

}  // namespace

extern "C" {

// Returns the first descriptor of the wanted type at or after StartPosition, or null. The one at
// StartPosition counts too, so a caller that continues a search must first step past its last hit.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength,
                                            PVOID StartPosition, LONG DescriptorType) {
  auto* begin = static_cast<const UCHAR*>(DescriptorBuffer);
  const UCHAR* end = begin + TotalLength;
  auto* p = static_cast<const UCHAR*>(StartPosition);
  // A start equal to the end is accepted and simply finds nothing, which lets a caller step past
  // the last descriptor.
  if (!begin || p < begin || p > end) return nullptr;
  while (p + 2 <= end) {
    // A descriptor claiming no length, or one that runs past the set, ends the walk: trusting it
    // would loop for ever or read past the buffer.
    if (p[0] < 2 || p + p[0] > end) return nullptr;
    // A type of -1 matches whatever descriptor stands at the start.
    if (DescriptorType == -1 || p[1] == DescriptorType)
      return reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(const_cast<UCHAR*>(p));
    p += p[0];
  }
  return nullptr;
}

// Each criterion of -1 matches any value, and those given must all hold at once. A null
// StartPosition searches from the configuration descriptor.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition, LONG InterfaceNumber,
    LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass, LONG InterfaceProtocol) {
  if (!ConfigurationUsable(ConfigurationDescriptor)) return nullptr;
  PVOID start = StartPosition ? StartPosition : ConfigurationDescriptor;
  for (;;) {
    auto* d = USBD_ParseDescriptors(ConfigurationDescriptor, ConfigurationDescriptor->wTotalLength,
                                    start, USB_INTERFACE_DESCRIPTOR_TYPE);
    if (!d) return nullptr;
    // The parser only guarantees that bLength bytes are inside the set, so a short interface
    // descriptor must be refused before its later fields are read.
    if (d->bLength < sizeof(USB_INTERFACE_DESCRIPTOR)) return nullptr;
    auto* i = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(d);
    if ((InterfaceNumber == -1 || i->bInterfaceNumber == InterfaceNumber) &&
        (AlternateSetting == -1 || i->bAlternateSetting == AlternateSetting) &&
        (InterfaceClass == -1 || i->bInterfaceClass == InterfaceClass) &&
        (InterfaceSubClass == -1 || i->bInterfaceSubClass == InterfaceSubClass) &&
        (InterfaceProtocol == -1 || i->bInterfaceProtocol == InterfaceProtocol))
      return i;
    start = reinterpret_cast<UCHAR*>(d) + d->bLength;
  }
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptor(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, UCHAR InterfaceNumber,
    UCHAR AlternateSetting) {
  return USBD_ParseConfigurationDescriptorEx(ConfigurationDescriptor, ConfigurationDescriptor,
                                             InterfaceNumber, AlternateSetting, -1, -1, -1);
}

// Builds one select-configuration URB from a list that ends at a null InterfaceDescriptor. The
// first pass validates and adds up sizes, the second fills in, so a failed call leaves the list
// untouched. The caller owns the returned pool block.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
  if (!ConfigurationUsable(ConfigurationDescriptor) || !InterfaceList) return nullptr;
  // The URB structure already embeds one interface block. It is taken off here because the loop
  // adds a block for every list entry, the first included.
  size_t size = sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
  size_t count = 0;
  for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor; ++e, ++count) {
    PUSB_INTERFACE_DESCRIPTOR i = e->InterfaceDescriptor;
    if (!InsideConfiguration(ConfigurationDescriptor, i, sizeof *i) || i->bLength < sizeof *i)
      return nullptr;
    std::vector<PUSB_ENDPOINT_DESCRIPTOR> endpoints;
    if (!EndpointsOf(ConfigurationDescriptor, i, &endpoints)) return nullptr;
    // An interface block has room for one pipe built in, so an interface without endpoints still
    // takes the size of one.
    size += GET_USBD_INTERFACE_SIZE(i->bNumEndpoints ? i->bNumEndpoints : 1);
  }
  // The URB header keeps its length in a USHORT, so a larger total could not be represented.
  if (count == 0 || size > 0xFFFF) return nullptr;
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, 0x44425355));  // "USBD"
  if (!urb) return nullptr;
  RtlZeroMemory(urb, size);
  UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(size), ConfigurationDescriptor);
  auto* info = &urb->UrbSelectConfiguration.Interface;
  for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor; ++e) {
    PUSB_INTERFACE_DESCRIPTOR i = e->InterfaceDescriptor;
    ULONG pipes = i->bNumEndpoints;
    // This must be the same size the first pass added, because the step to the next block relies
    // on it.
    info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(pipes ? pipes : 1));
    info->InterfaceNumber = i->bInterfaceNumber;
    info->AlternateSetting = i->bAlternateSetting;
    info->NumberOfPipes = pipes;
    for (ULONG p = 0; p < pipes; ++p) info->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    // The caller finds its interface's block through this pointer into the URB, so it is valid
    // only as long as the URB is.
    e->Interface = info;
    info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<UCHAR*>(info) + info->Length);
  }
  return urb;
}

PURB USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PUSHORT Siz) {
  if (Siz) *Siz = 0;
  PUSB_INTERFACE_DESCRIPTOR first = USBD_ParseConfigurationDescriptorEx(
      ConfigurationDescriptor, ConfigurationDescriptor, -1, -1, -1, -1, -1);
  if (!first) return nullptr;
  // The second, empty entry ends the list. Only the first interface descriptor of the set is
  // selected, and the Interface pointer stored in this local list is dropped on return.
  USBD_INTERFACE_LIST_ENTRY list[2] = {{first, nullptr}, {nullptr, nullptr}};
  PURB urb = USBD_CreateConfigurationRequestEx(ConfigurationDescriptor, list);
  if (urb && Siz) *Siz = urb->UrbHeader.Length;
  return urb;
}

// Writes two ULONGs, so the buffer must hold 8 bytes. A null pointer is ignored.
VOID USBD_GetUSBDIVersion(PVOID VersionInformation) {
  struct Version {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
  };
  if (!VersionInformation) return;
  auto* v = static_cast<Version*>(VersionInformation);
  v->USBDI_Version = 0x500;
  v->Supported_USB_Version = 0x200;
}

}  // extern "C"

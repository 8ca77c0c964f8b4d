// The USBD library a function driver links: walking a configuration descriptor, building a
// select-configuration URB, and the UsbBuild* macros that fill URBs in place.
#pragma once

#include <wdm.h>
#include <usb.h>

// The base structure already holds one interface record, and that record already holds one pipe
// record, so only the extras are added. Two interfaces with five pipes in total give the base plus
// one interface record plus 5 - 2 = 3 pipe records. Both arguments are totals for the whole
// configuration, not per-interface values.
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(totalInterfaces, totalPipes)               \
  (sizeof(struct _URB_SELECT_CONFIGURATION) +                                            \
   (((totalInterfaces) - 1) * sizeof(USBD_INTERFACE_INFORMATION)) +                      \
   (((totalPipes) - (totalInterfaces)) * sizeof(USBD_PIPE_INFORMATION)))
// Size of one interface's variable-length record. The structure includes one pipe slot, so three
// endpoints add two more, and zero endpoints take the built-in slot off again. Records are packed
// back to back in a select-configuration URB, so this size is also the distance to the next
// record. For interfaces with 2 and 3 endpoints the sizes add up to two interface records plus
// three pipe records, which agrees with the total computed by the macro above.
#define GET_USBD_INTERFACE_SIZE(numEndpoints)                                          \
  (sizeof(USBD_INTERFACE_INFORMATION) + (sizeof(USBD_PIPE_INFORMATION) * (numEndpoints)) - \
   sizeof(USBD_PIPE_INFORMATION))

// Only fills the URB; the caller still has to send it. `length` is the size of the URB structure,
// while `transferBufferLength` is the room for the descriptor. Fields not assigned here keep their
// old contents, so the URB should be zeroed first. `urb` is evaluated again in each assignment and
// must not have side effects. The do/while wrapper makes the expansion a single statement, usable
// in an unbraced if/else.
#define UsbBuildGetDescriptorRequest(urb, length, descriptorType, descriptorIndex, languageId, \
                                     transferBuffer, transferBufferMDL, transferBufferLength, link) \
  do {                                                                                          \
    (urb)->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;                        \
    (urb)->UrbHeader.Length = (length);                                                         \
    (urb)->UrbControlDescriptorRequest.TransferBufferLength = (transferBufferLength);          \
    (urb)->UrbControlDescriptorRequest.TransferBufferMDL = (transferBufferMDL);                \
    (urb)->UrbControlDescriptorRequest.TransferBuffer = (transferBuffer);                      \
    (urb)->UrbControlDescriptorRequest.DescriptorType = (descriptorType);                      \
    (urb)->UrbControlDescriptorRequest.Index = (descriptorIndex);                              \
    (urb)->UrbControlDescriptorRequest.LanguageId = (languageId);                              \
    (urb)->UrbControlDescriptorRequest.UrbLink = (link);                                       \
  } while (0)

// Stores just the header and the descriptor pointer. The interface records that follow in the URB
// are not touched, so they must be filled separately, and `length` must cover them. A NULL
// descriptor asks for the device to be put in its unconfigured state.
#define UsbBuildSelectConfigurationRequest(urb, length, configurationDescriptor) \
  do {                                                                         \
    (urb)->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;             \
    (urb)->UrbHeader.Length = (length);                                        \
    (urb)->UrbSelectConfiguration.ConfigurationDescriptor = (configurationDescriptor); \
  } while (0)

// One layout serves both pipe types, since the pipe handle, obtained from a completed
// select-configuration request, identifies the endpoint. The direction is carried in
// `transferFlags`. On completion TransferBufferLength holds the number of bytes actually moved, so
// a reused URB needs its length set again before it is resubmitted, or the next transfer is
// limited to the previous count.
#define UsbBuildInterruptOrBulkTransferRequest(urb, length, pipeHandle, transferBuffer,        \
                                               transferBufferMDL, transferBufferLength,        \
                                               transferFlags, link)                            \
  do {                                                                                         \
    (urb)->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;                       \
    (urb)->UrbHeader.Length = (length);                                                        \
    (urb)->UrbBulkOrInterruptTransfer.PipeHandle = (pipeHandle);                               \
    (urb)->UrbBulkOrInterruptTransfer.TransferBufferLength = (transferBufferLength);           \
    (urb)->UrbBulkOrInterruptTransfer.TransferBufferMDL = (transferBufferMDL);                 \
    (urb)->UrbBulkOrInterruptTransfer.TransferBuffer = (transferBuffer);                       \
    (urb)->UrbBulkOrInterruptTransfer.TransferFlags = (transferFlags);                         \
    (urb)->UrbBulkOrInterruptTransfer.UrbLink = (link);                                        \
  } while (0)

// `cmd` is the URB function code and so decides whether the request is a class or a vendor one and
// whether it addresses the device, an interface or an endpoint. The parameter order differs from
// the other macros, because `cmd` comes before `length`. `value` and `index` go out in the setup
// packet, and the direction comes from `transferFlags`.
#define UsbBuildVendorRequest(urb, cmd, length, transferFlags, reservedBits, request, value,   \
                              index, transferBuffer, transferBufferMDL, transferBufferLength, \
                              link)                                                           \
  do {                                                                                        \
    (urb)->UrbHeader.Function = (cmd);                                                        \
    (urb)->UrbHeader.Length = (length);                                                       \
    (urb)->UrbControlVendorClassRequest.TransferBufferLength = (transferBufferLength);        \
    (urb)->UrbControlVendorClassRequest.TransferBufferMDL = (transferBufferMDL);              \
    (urb)->UrbControlVendorClassRequest.TransferBuffer = (transferBuffer);                    \
    (urb)->UrbControlVendorClassRequest.RequestTypeReservedBits = (reservedBits);             \
    (urb)->UrbControlVendorClassRequest.Request = (request);                                  \
    (urb)->UrbControlVendorClassRequest.Value = (value);                                      \
    (urb)->UrbControlVendorClassRequest.Index = (index);                                      \
    (urb)->UrbControlVendorClassRequest.TransferFlags = (transferFlags);                      \
    (urb)->UrbControlVendorClassRequest.UrbLink = (link);                                     \
  } while (0)

// The interface descriptor at or after `StartPosition` inside the configuration that matches
// every criterion that is not -1, or NULL. Never reads past wTotalLength, and stops at a
// descriptor whose bLength is 0 or runs past the end.
NTKERNELAPI PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol);
// The selectors are UCHAR here, so the -1 wildcard of the Ex form cannot be expressed: it would
// arrive as 255, an ordinary number. Use the Ex form to search by class or to leave a criterion
// open.
NTKERNELAPI PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptor(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, UCHAR InterfaceNumber,
    UCHAR AlternateSetting);
// The next descriptor of `DescriptorType` at or after StartPosition, within bounds, or NULL.
NTKERNELAPI PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength,
                                                        PVOID StartPosition, LONG DescriptorType);
// A pool-allocated select-configuration URB for the listed interfaces (list ends with a NULL
// InterfaceDescriptor); each entry's Interface is pointed into the URB. NULL when the
// descriptors are inconsistent or the pool is exhausted.
NTKERNELAPI PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                   PUSBD_INTERFACE_LIST_ENTRY InterfaceList);
// The same for the configuration's first interface; *Siz gets the URB's size.
NTKERNELAPI PURB USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                                 PUSHORT Siz);
// The argument is untyped and there is no status to check, so the compiler cannot catch a wrong
// pointer. The caller must pass storage large enough for the version structure.
NTKERNELAPI VOID USBD_GetUSBDIVersion(PVOID VersionInformation);

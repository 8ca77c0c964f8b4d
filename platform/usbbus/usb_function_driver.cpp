// A WDM function driver for a USB device with a bulk OUT and a bulk IN pipe, written against
// wdm.h and the USBD library as any such driver is. Built into the layer it is the generic USB
// device class driver; built as testusb.sys (USB_FUNCTION_DRIVER_TEST) it is the tests' driver,
// through which they run the kernel's PnP, power and I/O sequences.
#include <wdm.h>
#include <usb.h>
#include <usbdlib.h>
#include <usbioctl.h>

#ifdef USB_FUNCTION_DRIVER_TEST
#include <initguid.h>
#include "usbbus/usb_function_driver.h"
#define DRIVER_INTERFACE_CLASS GUID_DEVINTERFACE_TEST_USB
#else
#include "usbbus/usb_bus.h"
#include "usbbus/usb_function_driver.h"
#include <initguid.h>
#include <usbiodef.h>
#define DRIVER_INTERFACE_CLASS GUID_DEVINTERFACE_USB_DEVICE
#endif

namespace {

constexpr ULONG kTag = 0x74736554;  // "Test" in a pool dump

enum class State { NotStarted, Started, StopPending, Stopped, SurpriseRemoved, Removed };

struct Extension {
  PDEVICE_OBJECT self;
  PDEVICE_OBJECT pdo;
  PDEVICE_OBJECT lower;
  UNICODE_STRING link;
  State state;
  KSPIN_LOCK lock;
  LONG outstanding;  // IRPs in flight, plus one while the device exists
  KEVENT removeEvent;
  USB_DEVICE_DESCRIPTOR device;
  PUSB_CONFIGURATION_DESCRIPTOR config;
  USBD_PIPE_HANDLE pipeIn;
  USBD_PIPE_HANDLE pipeOut;
  USHORT inMaxPacket;
  DEVICE_CAPABILITIES caps;
  DEVICE_POWER_STATE power;
  DEVICE_POWER_STATE powerDown;
  LONG openCount;
  BOOLEAN idlePowerDown;
  PIRP wakeIrp;
  ULONG wakes;
  NTSTATUS lastWake;
};

Extension* Ext(PDEVICE_OBJECT d) { return static_cast<Extension*>(d->DeviceExtension); }

void Acquire(Extension* e) { InterlockedIncrement(&e->outstanding); }
void Release(Extension* e) {
  if (InterlockedDecrement(&e->outstanding) == 0) KeSetEvent(&e->removeEvent, IO_NO_INCREMENT, FALSE);
}

NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS SignalOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the IRP down and waits for the lower drivers to finish with it; the caller completes.
NTSTATUS ForwardAndWait(Extension* e, PIRP irp) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, SignalOnCompletion, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(e->lower, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  return status;
}

NTSTATUS PassDown(Extension* e, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(e->lower, irp);
}

// An internal request to the bus, synchronously.
NTSTATUS CallBus(Extension* e, ULONG code, PVOID argument) {
  KEVENT event;
  IO_STATUS_BLOCK iosb;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(code, e->lower, nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
  NTSTATUS status = IoCallDriver(e->lower, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = iosb.Status;
  }
  return status;
}

NTSTATUS SubmitUrb(Extension* e, PURB urb) { return CallBus(e, IOCTL_INTERNAL_USB_SUBMIT_URB, urb); }

// The PDO's capabilities, asked with an IRP of the driver's own.
NTSTATUS QueryCapabilities(Extension* e) {
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(e->lower->StackSize + 1), FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(&e->caps, sizeof e->caps);
  e->caps.Size = sizeof e->caps;
  e->caps.Version = 1;
  e->caps.Address = e->caps.UINumber = 0xFFFFFFFF;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  IoSetNextIrpStackLocation(irp);  // the driver's own location, so the routine has a home
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
  next->Parameters.DeviceCapabilities.Capabilities = &e->caps;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, SignalOnCompletion, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(e->lower, irp);
  if (status == STATUS_PENDING) KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  // The state the device sleeps in: the deepest the PDO allows for S1 to S3.
  e->powerDown = PowerDeviceD3;
  if (NT_SUCCESS(status)) {
    DEVICE_POWER_STATE deepest = PowerDeviceD0;
    for (int s = PowerSystemSleeping1; s <= PowerSystemSleeping3; ++s)
      if (e->caps.DeviceState[s] > deepest && e->caps.DeviceState[s] < PowerDeviceMaximum)
        deepest = e->caps.DeviceState[s];
    if (deepest != PowerDeviceD0) e->powerDown = deepest;
  }
  return status;
}

NTSTATUS Configure(Extension* e) {
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), kTag));
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE,
                               0, 0, &e->device, nullptr, sizeof e->device, nullptr);
  NTSTATUS status = SubmitUrb(e, urb);
  if (NT_SUCCESS(status) && urb->UrbControlDescriptorRequest.TransferBufferLength != sizeof e->device)
    status = STATUS_DEVICE_DATA_ERROR;
  USB_CONFIGURATION_DESCRIPTOR head{};
  if (NT_SUCCESS(status)) {
    UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, &head, nullptr, sizeof head, nullptr);
    status = SubmitUrb(e, urb);
    if (NT_SUCCESS(status) && (urb->UrbControlDescriptorRequest.TransferBufferLength != sizeof head ||
                               head.wTotalLength < sizeof head))
      status = STATUS_DEVICE_DATA_ERROR;
  }
  if (NT_SUCCESS(status)) {
    e->config = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
        ExAllocatePoolWithTag(NonPagedPool, head.wTotalLength, kTag));
    if (!e->config) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (NT_SUCCESS(status)) {
    UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, e->config, nullptr,
                                 head.wTotalLength, nullptr);
    status = SubmitUrb(e, urb);
    // A device that sends less than it announced gets its walk bounded by what it sent.
    if (NT_SUCCESS(status)) {
      ULONG got = urb->UrbControlDescriptorRequest.TransferBufferLength;
      if (got < sizeof head) status = STATUS_DEVICE_DATA_ERROR;
      else if (got < e->config->wTotalLength) e->config->wTotalLength = static_cast<USHORT>(got);
    }
  }
  ExFreePool(urb);
  if (!NT_SUCCESS(status)) return status;
  PUSB_INTERFACE_DESCRIPTOR iface =
      USBD_ParseConfigurationDescriptorEx(e->config, e->config, -1, -1, -1, -1, -1);
  if (!iface) return STATUS_DEVICE_DATA_ERROR;
  USBD_INTERFACE_LIST_ENTRY list[2] = {{iface, nullptr}, {nullptr, nullptr}};
  PURB select = USBD_CreateConfigurationRequestEx(e->config, list);
  if (!select) return STATUS_DEVICE_DATA_ERROR;
  for (ULONG i = 0; i < list[0].Interface->NumberOfPipes; ++i) list[0].Interface->Pipes[i].MaximumTransferSize = 64;
  status = SubmitUrb(e, select);
  if (NT_SUCCESS(status)) {
    PUSBD_INTERFACE_INFORMATION info = &select->UrbSelectConfiguration.Interface;
    for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
      USBD_PIPE_INFORMATION& p = info->Pipes[i];
      if (p.PipeType != UsbdPipeTypeBulk) continue;
      if (USB_ENDPOINT_DIRECTION_IN(p.EndpointAddress) && !e->pipeIn) {
        e->pipeIn = p.PipeHandle;
        e->inMaxPacket = p.MaximumPacketSize;
      } else if (USB_ENDPOINT_DIRECTION_OUT(p.EndpointAddress) && !e->pipeOut) {
        e->pipeOut = p.PipeHandle;
      }
    }
    if (!e->pipeIn || !e->pipeOut) status = STATUS_DEVICE_DATA_ERROR;
  }
  ExFreePool(select);
  return status;
}

void Deconfigure(Extension* e) {
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_SELECT_CONFIGURATION), kTag));
  if (urb) {
    RtlZeroMemory(urb, sizeof(_URB_SELECT_CONFIGURATION));
    UsbBuildSelectConfigurationRequest(urb, sizeof(_URB_SELECT_CONFIGURATION), nullptr);
    SubmitUrb(e, urb);
    ExFreePool(urb);
  }
  e->pipeIn = e->pipeOut = nullptr;
  if (e->config) {
    ExFreePool(e->config);
    e->config = nullptr;
  }
}

NTSTATUS PipeRequest(Extension* e, USHORT function, USBD_PIPE_HANDLE pipe) {
  if (!pipe) return STATUS_INVALID_DEVICE_STATE;
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_PIPE_REQUEST), kTag));
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(urb, sizeof(_URB_PIPE_REQUEST));
  urb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
  urb->UrbHeader.Function = function;
  urb->UrbPipeRequest.PipeHandle = pipe;
  NTSTATUS status = SubmitUrb(e, urb);
  ExFreePool(urb);
  return status;
}

// ---- Power ----
struct PowerWait {
  KEVENT event;
  NTSTATUS status;
};

VOID PowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK iosb) {
  auto* w = static_cast<PowerWait*>(context);
  w->status = iosb->Status;
  KeSetEvent(&w->event, IO_NO_INCREMENT, FALSE);
}

NTSTATUS SetDevicePowerAndWait(Extension* e, DEVICE_POWER_STATE state) {
  PowerWait w;
  KeInitializeEvent(&w.event, NotificationEvent, FALSE);
  w.status = STATUS_SUCCESS;
  POWER_STATE ps;
  ps.DeviceState = state;
  NTSTATUS status = PoRequestPowerIrp(e->pdo, IRP_MN_SET_POWER, ps, PowerDone, &w, nullptr);
  if (status != STATUS_PENDING) return status;
  KeWaitForSingleObject(&w.event, Executive, KernelMode, FALSE, nullptr);
  return w.status;
}

VOID IdleDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID, PIO_STATUS_BLOCK) {}

// A system power IRP: the device IRP for the matching state goes first, then the system IRP
// travels on down.
VOID SystemPowerDeviceDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK) {
  auto* irp = static_cast<PIRP>(context);
  Extension* e = Ext(IoGetCurrentIrpStackLocation(irp)->DeviceObject);
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  PoCallDriver(e->lower, irp);
  Release(e);
}

[[maybe_unused]] VOID WakeDone(PDEVICE_OBJECT device, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK iosb) {
  Extension* e = static_cast<Extension*>(context);
  (void)device;
  InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&e->wakeIrp), nullptr);
  e->lastWake = iosb->Status;
  if (NT_SUCCESS(iosb->Status)) ++e->wakes;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT fdo, PIRP irp) {
  Extension* e = Ext(fdo);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  if (sp->MinorFunction == IRP_MN_SET_POWER && sp->Parameters.Power.Type == SystemPowerState) {
    SYSTEM_POWER_STATE s = sp->Parameters.Power.State.SystemState;
    POWER_STATE ds;
    ds.DeviceState = s == PowerSystemWorking ? PowerDeviceD0
                     : (s < PowerSystemMaximum && e->caps.DeviceState[s] != PowerDeviceUnspecified)
                         ? e->caps.DeviceState[s]
                         : PowerDeviceD3;
    Acquire(e);
    IoMarkIrpPending(irp);
    if (PoRequestPowerIrp(e->pdo, IRP_MN_SET_POWER, ds, SystemPowerDeviceDone, irp, nullptr) != STATUS_PENDING)
      SystemPowerDeviceDone(fdo, IRP_MN_SET_POWER, ds, irp, &irp->IoStatus);
    return STATUS_PENDING;
  }
  if (sp->MinorFunction == IRP_MN_SET_POWER && sp->Parameters.Power.Type == DevicePowerState) {
    e->power = sp->Parameters.Power.State.DeviceState;
    PoSetPowerState(fdo, DevicePowerState, sp->Parameters.Power.State);
  }
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(e->lower, irp);
}

// ---- PnP ----
NTSTATUS DispatchPnp(PDEVICE_OBJECT fdo, PIRP irp) {
  Extension* e = Ext(fdo);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status;
  switch (sp->MinorFunction) {
    case IRP_MN_START_DEVICE:
      status = ForwardAndWait(e, irp);
      if (NT_SUCCESS(status) && !e->pipeIn) status = Configure(e);
      if (NT_SUCCESS(status)) {
        e->state = State::Started;
        e->power = PowerDeviceD0;
        IoSetDeviceInterfaceState(&e->link, TRUE);
      }
      return Finish(irp, status);
    case IRP_MN_QUERY_STOP_DEVICE:
      // Transfers in flight veto a rebalance (one count is the device's own).
      if (e->outstanding > 1) return Finish(irp, STATUS_UNSUCCESSFUL);
      e->state = State::StopPending;
      return PassDown(e, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
      status = ForwardAndWait(e, irp);
      if (e->state == State::StopPending) e->state = State::Started;
      return Finish(irp, status);
    case IRP_MN_STOP_DEVICE:
      Deconfigure(e);
      e->state = State::Stopped;
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(e, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(e, irp);
    case IRP_MN_SURPRISE_REMOVAL:
      e->state = State::SurpriseRemoved;
      IoSetDeviceInterfaceState(&e->link, FALSE);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(e, irp);
    case IRP_MN_REMOVE_DEVICE: {
      State was = e->state;
      e->state = State::Removed;
      if (was != State::SurpriseRemoved) IoSetDeviceInterfaceState(&e->link, FALSE);
      if (PIRP wake = static_cast<PIRP>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&e->wakeIrp), nullptr)))
        IoCancelIrp(wake);
      // The device's own count goes; wait for the IRPs still on their way back.
      Release(e);
      KeWaitForSingleObject(&e->removeEvent, Executive, KernelMode, FALSE, nullptr);
      if (was != State::SurpriseRemoved && was != State::Stopped) Deconfigure(e);
      if (e->config) {
        ExFreePool(e->config);
        e->config = nullptr;
      }
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      status = IoCallDriver(e->lower, irp);
      IoDetachDevice(e->lower);
      RtlFreeUnicodeString(&e->link);
      IoDeleteDevice(fdo);
      return status;
    }
    default:
      return PassDown(e, irp);
  }
}

// ---- Files and data ----
NTSTATUS DispatchCreate(PDEVICE_OBJECT fdo, PIRP irp) {
  Extension* e = Ext(fdo);
  if (e->state != State::Started) return Finish(irp, STATUS_DELETE_PENDING);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  // "" or "\PIPE00" (out) or "\PIPE01" (in): the suffix names the pipe, as USB class drivers do.
  static const WCHAR* const kNames[] = {u"", u"\\PIPE00", u"\\PIPE01"};
  bool known = false;
  for (ULONG i = 0; i < 3; ++i) {
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, kNames[i]);
    if (file && RtlEqualUnicodeString(&file->FileName, &n, TRUE)) {
      file->FsContext = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(i));
      known = true;
    }
  }
  if (!known) return Finish(irp, STATUS_OBJECT_NAME_NOT_FOUND);
  // A device idling in low power comes back to D0 before the first handle is used.
  if (e->power != PowerDeviceD0) {
    NTSTATUS s = SetDevicePowerAndWait(e, PowerDeviceD0);
    if (!NT_SUCCESS(s)) return Finish(irp, s);
  }
  InterlockedIncrement(&e->openCount);
  return Finish(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT fdo, PIRP irp) {
  Extension* e = Ext(fdo);
  if (InterlockedDecrement(&e->openCount) == 0 && e->idlePowerDown && e->state == State::Started) {
    POWER_STATE ps;
    ps.DeviceState = e->powerDown;
    PoRequestPowerIrp(e->pdo, IRP_MN_SET_POWER, ps, IdleDone, nullptr, nullptr);
  }
  return Finish(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchCleanup(PDEVICE_OBJECT, PIRP irp) { return Finish(irp, STATUS_SUCCESS); }

NTSTATUS TransferDone(PDEVICE_OBJECT fdo, PIRP irp, PVOID context) {
  auto* urb = static_cast<PURB>(context);
  Extension* e = Ext(fdo);
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  irp->IoStatus.Information = NT_SUCCESS(irp->IoStatus.Status) || irp->IoStatus.Status == STATUS_CANCELLED
                                  ? urb->UrbBulkOrInterruptTransfer.TransferBufferLength
                                  : 0;
  ExFreePool(urb);
  Release(e);
  return STATUS_SUCCESS;
}

NTSTATUS DispatchReadWrite(PDEVICE_OBJECT fdo, PIRP irp) {
  Extension* e = Ext(fdo);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  bool read = sp->MajorFunction == IRP_MJ_READ;
  if (e->state != State::Started) return Finish(irp, STATUS_DELETE_PENDING);
  ULONG length = read ? sp->Parameters.Read.Length : sp->Parameters.Write.Length;
  if (length == 0) return Finish(irp, STATUS_SUCCESS);
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), kTag));
  if (!urb) return Finish(irp, STATUS_INSUFFICIENT_RESOURCES);
  RtlZeroMemory(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
  UsbBuildInterruptOrBulkTransferRequest(
      urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), read ? e->pipeIn : e->pipeOut, nullptr,
      irp->MdlAddress, length, read ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : 0, nullptr);
  Acquire(e);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
  IoSetCompletionRoutine(irp, TransferDone, urb, TRUE, TRUE, TRUE);
  return IoCallDriver(e->lower, irp);
}

[[maybe_unused]] VOID CancelPended(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  Finish(irp, STATUS_CANCELLED);
}

NTSTATUS DispatchControl(PDEVICE_OBJECT fdo, PIRP irp) {
  Extension* e = Ext(fdo);
  PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
  PVOID buffer = irp->AssociatedIrp.SystemBuffer;
  ULONG inLength = sp->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outLength = sp->Parameters.DeviceIoControl.OutputBufferLength;
  if (e->state != State::Started) return Finish(irp, STATUS_DELETE_PENDING);
  switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_TEST_GET_DEVICE_DESCRIPTOR:
      if (outLength < sizeof e->device) return Finish(irp, STATUS_BUFFER_TOO_SMALL);
      RtlCopyMemory(buffer, &e->device, sizeof e->device);
      return Finish(irp, STATUS_SUCCESS, sizeof e->device);
    case IOCTL_TEST_GET_PORT_STATUS: {
      if (outLength < sizeof(ULONG)) return Finish(irp, STATUS_BUFFER_TOO_SMALL);
      ULONG status = 0;
      NTSTATUS s = CallBus(e, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status);
      // A port that cannot say is reported as success with nothing to show.
      if (!NT_SUCCESS(s)) return Finish(irp, STATUS_SUCCESS, 0);
      *static_cast<PULONG>(buffer) = status;
      return Finish(irp, STATUS_SUCCESS, sizeof(ULONG));
    }
    case IOCTL_TEST_RESET_PIPES: {
      NTSTATUS s = PipeRequest(e, URB_FUNCTION_ABORT_PIPE, e->pipeIn);
      if (NT_SUCCESS(s)) s = PipeRequest(e, URB_FUNCTION_ABORT_PIPE, e->pipeOut);
      if (NT_SUCCESS(s)) s = PipeRequest(e, URB_FUNCTION_RESET_PIPE, e->pipeIn);
      if (NT_SUCCESS(s)) s = PipeRequest(e, URB_FUNCTION_RESET_PIPE, e->pipeOut);
      return Finish(irp, s);
    }
    case IOCTL_TEST_CLASS_IN: {
      if (inLength < 1) return Finish(irp, STATUS_INVALID_PARAMETER);
      UCHAR request = *static_cast<PUCHAR>(buffer);
      auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), kTag));
      if (!urb) return Finish(irp, STATUS_INSUFFICIENT_RESOURCES);
      RtlZeroMemory(urb, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
      UsbBuildVendorRequest(urb, URB_FUNCTION_CLASS_INTERFACE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                            USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, request, 0, 0, buffer,
                            nullptr, outLength, nullptr);
      NTSTATUS s = SubmitUrb(e, urb);
      ULONG n = NT_SUCCESS(s) ? urb->UrbControlVendorClassRequest.TransferBufferLength : 0;
      ExFreePool(urb);
      return Finish(irp, s, n);
    }
#ifdef USB_FUNCTION_DRIVER_TEST
    case IOCTL_TEST_PEND:
      IoMarkIrpPending(irp);
      IoSetCancelRoutine(irp, CancelPended);
      if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) Finish(irp, STATUS_CANCELLED);
      return STATUS_PENDING;
    case IOCTL_TEST_WARNING: {
      ULONG n = outLength < 8 ? outLength : 8;
      for (ULONG i = 0; i < n; ++i) static_cast<PUCHAR>(buffer)[i] = static_cast<UCHAR>(0xA0 + i);
      return Finish(irp, STATUS_BUFFER_OVERFLOW, n);
    }
    case IOCTL_TEST_FAIL:
      if (inLength < sizeof(NTSTATUS)) return Finish(irp, STATUS_INVALID_PARAMETER);
      return Finish(irp, *static_cast<NTSTATUS*>(buffer));
    case IOCTL_TEST_ALLOCATE: {
      PVOID p = ExAllocatePoolWithTag(NonPagedPool, 128, kTag);
      if (!p) return Finish(irp, STATUS_INSUFFICIENT_RESOURCES);
      ExFreePool(p);
      return Finish(irp, STATUS_SUCCESS);
    }
    case IOCTL_TEST_ARM_WAKE: {
      if (e->wakeIrp) return Finish(irp, STATUS_DEVICE_BUSY);
      POWER_STATE ps;
      ps.SystemState = e->caps.SystemWake ? e->caps.SystemWake : PowerSystemSleeping3;
      e->lastWake = STATUS_PENDING;
      // The kernel stores the IRP before sending it; WakeDone clears it when it completes.
      NTSTATUS s = PoRequestPowerIrp(e->pdo, IRP_MN_WAIT_WAKE, ps, WakeDone, e,
                                     reinterpret_cast<PIRP*>(&e->wakeIrp));
      if (s == STATUS_PENDING) s = STATUS_SUCCESS;
      return Finish(irp, s);
    }
    case IOCTL_TEST_DISARM_WAKE: {
      PIRP wake = static_cast<PIRP>(e->wakeIrp);
      if (wake) IoCancelIrp(wake);
      return Finish(irp, STATUS_SUCCESS);
    }
    case IOCTL_TEST_GET_STATE: {
      if (outLength < sizeof(TEST_DRIVER_STATE)) return Finish(irp, STATUS_BUFFER_TOO_SMALL);
      auto* s = static_cast<TEST_DRIVER_STATE*>(buffer);
      s->DevicePower = e->power;
      s->PowerDownState = e->powerDown;
      s->WakeArmed = e->wakeIrp != nullptr;
      s->Wakes = e->wakes;
      s->LastWakeStatus = e->lastWake;
      s->OpenCount = static_cast<ULONG>(e->openCount);
      s->Outstanding = e->outstanding - 1;
      return Finish(irp, STATUS_SUCCESS, sizeof *s);
    }
    case IOCTL_TEST_SET_IDLE:
      if (inLength < sizeof(ULONG)) return Finish(irp, STATUS_INVALID_PARAMETER);
      e->idlePowerDown = *static_cast<PULONG>(buffer) != 0;
      return Finish(irp, STATUS_SUCCESS);
#endif
    default:
      return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS DispatchSystemControl(PDEVICE_OBJECT fdo, PIRP irp) { return PassDown(Ext(fdo), irp); }

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT fdo = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
  if (!NT_SUCCESS(status)) return status;
  Extension* e = Ext(fdo);
  RtlZeroMemory(e, sizeof *e);
  e->self = fdo;
  e->pdo = pdo;
  e->state = State::NotStarted;
  e->outstanding = 1;
  e->power = PowerDeviceD0;
  e->lastWake = STATUS_SUCCESS;
  KeInitializeSpinLock(&e->lock);
  KeInitializeEvent(&e->removeEvent, NotificationEvent, FALSE);
  e->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
  if (!e->lower) {
    IoDeleteDevice(fdo);
    return STATUS_NO_SUCH_DEVICE;
  }
  status = QueryCapabilities(e);
  if (NT_SUCCESS(status)) status = IoRegisterDeviceInterface(pdo, &DRIVER_INTERFACE_CLASS, nullptr, &e->link);
  if (!NT_SUCCESS(status)) {
    IoDetachDevice(e->lower);
    IoDeleteDevice(fdo);
    return status;
  }
  fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

VOID Unload(PDRIVER_OBJECT) {}

}  // namespace

#ifdef USB_FUNCTION_DRIVER_TEST
extern "C" DLLEXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
#else
NTSTATUS platform::usb::GenericUsbDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING) {
#endif
  DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  DriverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  DriverObject->MajorFunction[IRP_MJ_READ] = DispatchReadWrite;
  DriverObject->MajorFunction[IRP_MJ_WRITE] = DispatchReadWrite;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  DriverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  DriverObject->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
  DriverObject->DriverExtension->AddDevice = AddDevice;
  DriverObject->DriverUnload = Unload;
  return STATUS_SUCCESS;
}

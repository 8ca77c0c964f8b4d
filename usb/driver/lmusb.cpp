// Driver entry, the I/O reference count and the requests passed down unchanged.
#include <initguid.h>

#include "lmusb.h"

// DriverEntry: the dispatch table, the unload and add-device routines. Always succeeds.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  UNREFERENCED_PARAMETER(RegistryPath);
  DriverObject->MajorFunction[IRP_MJ_CREATE] = LmUsb_Create;
  DriverObject->MajorFunction[IRP_MJ_CLOSE] = LmUsb_Close;
  DriverObject->MajorFunction[IRP_MJ_READ] = LmUsb_Read;
  DriverObject->MajorFunction[IRP_MJ_WRITE] = LmUsb_Write;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = LmUsb_ProcessIOCTL;
  DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = LmUsb_ProcessSysControlIrp;
  DriverObject->MajorFunction[IRP_MJ_PNP] = LmUsb_ProcessPnPIrp;
  DriverObject->MajorFunction[IRP_MJ_POWER] = LmUsb_ProcessPowerIrp;
  DriverObject->DriverUnload = LmUsb_Unload;
  DriverObject->DriverExtension->AddDevice = LmUsb_PnPAddDevice;
  return STATUS_SUCCESS;
}

VOID LmUsb_Unload(PDRIVER_OBJECT DriverObject) { UNREFERENCED_PARAMETER(DriverObject); }

// Every dispatch routine and every piece in flight holds a reference; the device holds one
// standing reference from AddDevice until removal. The no-pending-I/O event is set while only
// the standing reference is left, the remove event once nothing is.
VOID LmUsb_IncrementIoCount(PLMUsbExtension Extension) {
  KIRQL irql;
  KeAcquireSpinLock(&Extension->IoCountSpinLock, &irql);
  if (++Extension->PendingIoCount > 1) KeClearEvent(&Extension->NoPendingIoEvent);
  KeReleaseSpinLock(&Extension->IoCountSpinLock, irql);
}

VOID LmUsb_DecrementIoCount(PLMUsbExtension Extension) {
  KIRQL irql;
  KeAcquireSpinLock(&Extension->IoCountSpinLock, &irql);
  LONG count = --Extension->PendingIoCount;
  if (count == 1) KeSetEvent(&Extension->NoPendingIoEvent, IO_NO_INCREMENT, FALSE);
  if (count == 0) KeSetEvent(&Extension->RemoveEvent, IO_NO_INCREMENT, FALSE);
  KeReleaseSpinLock(&Extension->IoCountSpinLock, irql);
}

// Surprise removal and removal both end the device's life; the standing reference goes once.
VOID LmUsb_DropStandingReference(PLMUsbExtension Extension) {
  KIRQL irql;
  BOOLEAN held;
  KeAcquireSpinLock(&Extension->IoCountSpinLock, &irql);
  held = Extension->StandingReferenceHeld;
  Extension->StandingReferenceHeld = FALSE;
  KeReleaseSpinLock(&Extension->IoCountSpinLock, irql);
  if (held) LmUsb_DecrementIoCount(Extension);
}

BOOLEAN LmUsb_CanAcceptIoRequests(PLMUsbExtension Extension) {
  return Extension->DeviceStarted && !Extension->DeviceRemoved && !Extension->RemoveDevicePending &&
         !Extension->StopDevicePending && !Extension->Cancelling;
}

NTSTATUS LmUsb_ProcessSysControlIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto* extension = static_cast<PLMUsbExtension>(DeviceObject->DeviceExtension);
  LmUsb_IncrementIoCount(extension);
  IoSkipCurrentIrpStackLocation(Irp);
  NTSTATUS status = IoCallDriver(extension->LowerDevice, Irp);
  LmUsb_DecrementIoCount(extension);
  return status;
}

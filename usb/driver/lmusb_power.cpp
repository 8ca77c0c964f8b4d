// Power: system sleep mapped to device states, device power changes, wait-wake, and the
// driver's own power-down of an idle printer and power-up on open.
#include "lmusb.h"

static VOID LmUsb_SelfPower(PLMUsbExtension Extension, BOOLEAN Suspend, BOOLEAN Wait);

namespace {

VOID LmUsb_PoRequestCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                               PVOID Context, PIO_STATUS_BLOCK IoStatus) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(MinorFunction);
  UNREFERENCED_PARAMETER(PowerState);
  UNREFERENCED_PARAMETER(IoStatus);
  auto* extension = static_cast<PLMUsbExtension>(Context);
  // The device request for the system state is done: now the system request goes on down.
  PIRP systemIrp = extension->CurrentSystemPowerIrp;
  extension->CurrentSystemPowerIrp = nullptr;
  PoStartNextPowerIrp(systemIrp);
  IoCopyCurrentIrpStackLocationToNext(systemIrp);
  PoCallDriver(extension->LowerDevice, systemIrp);
  LmUsb_DecrementIoCount(extension);
}

NTSTATUS LmUsb_PowerIrp_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  auto* extension = static_cast<PLMUsbExtension>(Context);
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  if (NT_SUCCESS(Irp->IoStatus.Status)) {
    // The bus has powered the device: only now is it in D0.
    extension->CurrentDevicePowerState = PowerDeviceD0;
    POWER_STATE state;
    state.DeviceState = PowerDeviceD0;
    PoSetPowerState(extension->Self, DevicePowerState, state);
  }
  PoStartNextPowerIrp(Irp);
  LmUsb_DecrementIoCount(extension);
  return STATUS_SUCCESS;
}

NTSTATUS LmUsb_WaitWake_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  auto* extension = static_cast<PLMUsbExtension>(Context);
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  extension->EnabledForWakeup = FALSE;
  // Back to full power as after a create (only while a pipe is open); not waited for here,
  // since this runs in the bus's completion.
  LmUsb_SelfPower(extension, FALSE, FALSE);
  LmUsb_DecrementIoCount(extension);
  return STATUS_SUCCESS;
}

VOID LmUsb_PoSelfRequestCompletion(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                                   PVOID Context, PIO_STATUS_BLOCK IoStatus) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(MinorFunction);
  UNREFERENCED_PARAMETER(PowerState);
  UNREFERENCED_PARAMETER(IoStatus);
  auto* extension = static_cast<PLMUsbExtension>(Context);
  KeSetEvent(&extension->SelfRequestedPowerIrpEvent, IO_NO_INCREMENT, FALSE);
  LmUsb_DecrementIoCount(extension);
}

NTSTATUS LmUsb_SelfRequestPowerIrp(PLMUsbExtension Extension, DEVICE_POWER_STATE State, BOOLEAN Wait) {
  Extension->SelfPowerIrp = TRUE;
  KeClearEvent(&Extension->SelfRequestedPowerIrpEvent);
  POWER_STATE state;
  state.DeviceState = State;
  LmUsb_IncrementIoCount(Extension);  // held by the request until its completion
  NTSTATUS status = PoRequestPowerIrp(Extension->PhysicalDevice, IRP_MN_SET_POWER, state,
                                      LmUsb_PoSelfRequestCompletion, Extension, nullptr);
  Extension->SelfPowerIrp = FALSE;
  if (status != STATUS_PENDING) {
    LmUsb_DecrementIoCount(Extension);
    return status;
  }
  // Powering up is waited for, so that the open that asked for it finds the device awake.
  if (Wait && State < Extension->PowerDownLevel)
    KeWaitForSingleObject(&Extension->SelfRequestedPowerIrpEvent, Executive, KernelMode, FALSE, nullptr);
  return STATUS_SUCCESS;
}

NTSTATUS LmUsb_SetDevicePowerState(PLMUsbExtension Extension, PIRP Irp, DEVICE_POWER_STATE State) {
  if (State == PowerDeviceD0) {
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, LmUsb_PowerIrp_Complete, Extension, TRUE, TRUE, TRUE);
    return PoCallDriver(Extension->LowerDevice, Irp);  // the completion drops the reference
  }
  Extension->CurrentDevicePowerState = State;
  POWER_STATE state;
  state.DeviceState = State;
  PoSetPowerState(Extension->Self, DevicePowerState, state);
  PoStartNextPowerIrp(Irp);
  IoSkipCurrentIrpStackLocation(Irp);
  NTSTATUS status = PoCallDriver(Extension->LowerDevice, Irp);
  LmUsb_DecrementIoCount(Extension);
  return status;
}

}  // namespace

// After a create (Suspend FALSE, only while a pipe is open) the device goes to D0; after a
// close and at add time (Suspend TRUE, only while no pipe is open) to its power-down level.
// Wait: a request towards more power is waited for (never from a completion routine).
static VOID LmUsb_SelfPower(PLMUsbExtension Extension, BOOLEAN Suspend, BOOLEAN Wait) {
  if (!LmUsb_CanAcceptIoRequests(Extension) || Extension->CurrentSystemPowerIrp || Extension->SelfPowerIrp)
    return;
  if (Extension->PowerDownLevel < PowerDeviceD1 || Extension->PowerDownLevel > PowerDeviceD3) return;
  DEVICE_POWER_STATE target;
  if (Suspend) {
    if (Extension->OpenPipeCount != 0) return;
    target = Extension->PowerDownLevel;
  } else {
    if (Extension->OpenPipeCount == 0) return;
    target = PowerDeviceD0;
  }
  if (target == Extension->CurrentDevicePowerState) return;
  LmUsb_SelfRequestPowerIrp(Extension, target, Wait);
}

VOID LmUsb_SelfSuspendOrActivate(PLMUsbExtension Extension, BOOLEAN Suspend) {
  LmUsb_SelfPower(Extension, Suspend, TRUE);
}

NTSTATUS LmUsb_ProcessPowerIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto* extension = static_cast<PLMUsbExtension>(DeviceObject->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS status;
  LmUsb_IncrementIoCount(extension);

  switch (stack->MinorFunction) {
    case IRP_MN_WAIT_WAKE:
      extension->PowerDownLevel = extension->DeviceCapabilities.DeviceWake;
      if (extension->CurrentDevicePowerState == PowerDeviceD0 ||
          extension->CurrentDevicePowerState < extension->DeviceCapabilities.DeviceWake) {
        PoStartNextPowerIrp(Irp);
        Irp->IoStatus.Status = STATUS_INVALID_DEVICE_STATE;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        status = STATUS_INVALID_DEVICE_STATE;
        break;
      }
      extension->EnabledForWakeup = TRUE;
      // Finished in the completion routine: waiting here would hold the sender's thread until
      // the printer wakes the machine.
      IoCopyCurrentIrpStackLocationToNext(Irp);
      IoSetCompletionRoutine(Irp, LmUsb_WaitWake_Complete, extension, TRUE, TRUE, TRUE);
      PoStartNextPowerIrp(Irp);
      return PoCallDriver(extension->LowerDevice, Irp);  // the completion drops the reference

    case IRP_MN_SET_POWER:
      if (stack->Parameters.Power.Type == SystemPowerState) {
        SYSTEM_POWER_STATE system = stack->Parameters.Power.State.SystemState;
        DEVICE_POWER_STATE wanted;
        if (system == PowerSystemWorking)
          wanted = PowerDeviceD0;
        else if (extension->EnabledForWakeup && system < PowerSystemMaximum)
          wanted = extension->DeviceCapabilities.DeviceState[system];
        else
          wanted = PowerDeviceD3;
        if (wanted != extension->CurrentDevicePowerState) {
          IoMarkIrpPending(Irp);
          extension->CurrentSystemPowerIrp = Irp;
          POWER_STATE state;
          state.DeviceState = wanted;
          status = PoRequestPowerIrp(extension->PhysicalDevice, IRP_MN_SET_POWER, state,
                                     LmUsb_PoRequestCompletion, extension, nullptr);
          if (status == STATUS_PENDING) return STATUS_PENDING;  // the completion drops the reference
          extension->CurrentSystemPowerIrp = nullptr;
          PoStartNextPowerIrp(Irp);
          IoCopyCurrentIrpStackLocationToNext(Irp);
          PoCallDriver(extension->LowerDevice, Irp);
          status = STATUS_PENDING;
          break;
        }
        PoStartNextPowerIrp(Irp);
        IoSkipCurrentIrpStackLocation(Irp);
        status = PoCallDriver(extension->LowerDevice, Irp);
        break;
      }
      return LmUsb_SetDevicePowerState(extension, Irp, stack->Parameters.Power.State.DeviceState);

    default:
      PoStartNextPowerIrp(Irp);
      IoSkipCurrentIrpStackLocation(Irp);
      status = PoCallDriver(extension->LowerDevice, Irp);
      break;
  }

  LmUsb_DecrementIoCount(extension);
  return status;
}

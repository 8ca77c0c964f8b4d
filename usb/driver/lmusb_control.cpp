// Requests to the bus below (URBs, hub port status and reset), the printer-class requests,
// and the device-control codes user mode sends.
#include "lmusb.h"
#include "lmusb_device_id.h"

namespace {

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP, which
// leaves it with LmUsb_GetPortStatus to read its status and free it.
NTSTATUS LmUsb_SignalCompletion(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  UNREFERENCED_PARAMETER(Irp);
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends an internal control request down and waits for its end, so it must run where blocking is
// allowed. The event and status block live on this stack, which is why it may not return while the
// request is pending. The I/O manager frees this IRP, so nothing here touches it after
// IoCallDriver.
NTSTATUS LmUsb_CallBus(PLMUsbExtension Extension, ULONG Code, PVOID Argument) {
  KEVENT event;
  IO_STATUS_BLOCK ioStatus;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  PIRP irp = IoBuildDeviceIoControlRequest(Code, Extension->LowerDevice, nullptr, 0, nullptr, 0, TRUE,
                                           &event, &ioStatus);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  // Internal USB requests take their argument, such as the URB, from the next stack location and
  // not from the buffers, so it must be set before the call.
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = Argument;
  NTSTATUS status = IoCallDriver(Extension->LowerDevice, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    // The status block holds the final result once the event is set; STATUS_PENDING itself must
    // not reach the callers.
    status = ioStatus.Status;
  }
  return status;
}

NTSTATUS LmUsb_ResetParentPort(PLMUsbExtension Extension) {
  return LmUsb_CallBus(Extension, IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
}

// A pipe number valid for the selected interface, or -1.
LONG LmUsb_PipeOfFile(PLMUsbExtension Extension, PFILE_OBJECT FileObject) {
  if (!FileObject || !FileObject->FsContext || !Extension->Interface) return -1;
  // FsContext holds the pipe number plus one, so that null can mean "no pipe": a value of 3 stands
  // for pipe 2.
  auto pipe = static_cast<LONG>(reinterpret_cast<ULONG_PTR>(FileObject->FsContext) - 1);
  if (pipe < 0 || static_cast<ULONG>(pipe) >= Extension->Interface->NumberOfPipes) return -1;
  return pipe;
}

// The index 1..3 of the string-descriptor codes: exactly four bytes, a known index.
BOOLEAN LmUsb_StringIndex(PVOID Buffer, ULONG InputLength, PULONG Index) {
  if (InputLength != sizeof(ULONG)) return FALSE;
  ULONG index;
  RtlCopyMemory(&index, Buffer, sizeof index);
  // The codes count from 1 and the arrays from 0, so code 3 selects slot 2.
  if (index < LMUSB_STRING_MANUFACTURER || index > LMUSB_STRING_SERIAL_NUMBER) return FALSE;
  *Index = index - 1;
  return TRUE;
}

// Copies bytes, so Buffer needs no particular alignment. The callers check the output length for
// four bytes first.
VOID LmUsb_PutUlong(PVOID Buffer, ULONG Value) { RtlCopyMemory(Buffer, &Value, sizeof Value); }

}  // namespace

// Returns after the bus is done with the URB, so the callers can free it right away.
NTSTATUS LmUsb_CallUsbd(PLMUsbExtension Extension, PURB Urb) {
  return LmUsb_CallBus(Extension, IOCTL_INTERNAL_USB_SUBMIT_URB, Urb);
}

// The hub port status, with the request remembered while it runs so that stop and removal can
// cancel it and wait for it.
NTSTATUS LmUsb_GetPortStatus(PLMUsbExtension Extension, PULONG PortStatus) {
  *PortStatus = 0;
  // Allocated here and not through LmUsb_CallBus, because LmUsb_CancelStatusIrp needs an IRP that
  // stays valid until this function frees it. The lower device's stack size is enough, since this
  // driver uses no stack location of its own.
  PIRP irp = IoAllocateIrp(Extension->LowerDevice->StackSize, FALSE);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  ULONG portStatus = 0;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_GET_PORT_STATUS;
  next->Parameters.Others.Argument1 = &portStatus;
  // The three TRUE flags run the routine on success, error and cancel, so the event is set however
  // the request ends.
  IoSetCompletionRoutine(irp, LmUsb_SignalCompletion, &event, TRUE, TRUE, TRUE);

  KIRQL irql;
  // One query at a time: a second one waits for the first instead of reading as a failure,
  // which its caller would take for a printer that is gone.
  for (;;) {
    KeAcquireSpinLock(&Extension->PortStatusSpinLock, &irql);
    // Leaves the loop with the lock still held, so the test for a free slot and the claim below
    // form one step. Two callers cannot both find it empty.
    if (!Extension->PortStatusIrp) break;
    // The lock must be released before the wait, because a thread holding a spin lock may not
    // block.
    KeReleaseSpinLock(&Extension->PortStatusSpinLock, irql);
    KeWaitForSingleObject(&Extension->PortStatusDoneEvent, Executive, KernelMode, FALSE, nullptr);
  }
  Extension->PortStatusIrp = irp;
  // Cleared under the same lock that publishes the IRP, so whoever sees the IRP also finds the
  // event clear and really waits.
  KeClearEvent(&Extension->PortStatusDoneEvent);
  KeReleaseSpinLock(&Extension->PortStatusSpinLock, irql);

  NTSTATUS status = IoCallDriver(Extension->LowerDevice, irp);
  if (status == STATUS_PENDING) KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  // The IRP is still ours after completion, so its own status serves both the immediate and the
  // pending case.
  status = irp->IoStatus.Status;

  // Forgotten and signalled together, so the event never reports a later query as done.
  KeAcquireSpinLock(&Extension->PortStatusSpinLock, &irql);
  Extension->PortStatusIrp = nullptr;
  KeSetEvent(&Extension->PortStatusDoneEvent, IO_NO_INCREMENT, FALSE);
  KeReleaseSpinLock(&Extension->PortStatusSpinLock, irql);
  IoFreeIrp(irp);
  // On failure the caller's value stays at the 0 set on entry.
  if (NT_SUCCESS(status)) *PortStatus = portStatus;
  return status;
}

// Cancels a running port status query and returns once LmUsb_GetPortStatus has let go of its IRP.
VOID LmUsb_CancelStatusIrp(PLMUsbExtension Extension) {
  KIRQL irql;
  KeAcquireSpinLock(&Extension->PortStatusSpinLock, &irql);
  // The IRP is freed only after it is forgotten under this lock, so cancelling here is safe.
  if (Extension->PortStatusIrp) IoCancelIrp(Extension->PortStatusIrp);
  KeReleaseSpinLock(&Extension->PortStatusSpinLock, irql);
  // Waits outside the lock, which the querying thread needs to clear the pointer and set the
  // event.
  KeWaitForSingleObject(&Extension->PortStatusDoneEvent, Executive, KernelMode, FALSE, nullptr);
}

// Resets the hub port only when the printer is connected but its port was disabled.
NTSTATUS LmUsb_ResetDevice(PLMUsbExtension Extension) {
  ULONG portStatus;
  NTSTATUS status = LmUsb_GetPortStatus(Extension, &portStatus);
  // A failed query is returned as it is. A port that is enabled, or has nothing connected, gives
  // success without a reset.
  if (NT_SUCCESS(status) && (portStatus & USBD_PORT_CONNECTED) && !(portStatus & USBD_PORT_ENABLED))
    status = LmUsb_ResetParentPort(Extension);
  return status;
}

// Pipe counts from 0 and is checked against the selected interface, whose pipe array is indexed
// with it below.
NTSTATUS LmUsb_ResetPipe(PLMUsbExtension Extension, ULONG Pipe) {
  if (!Extension->Interface || Pipe >= Extension->Interface->NumberOfPipes) return STATUS_INVALID_PARAMETER;
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(struct _URB_PIPE_REQUEST), LMUSB_TAG));
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(urb, sizeof(struct _URB_PIPE_REQUEST));
  urb->UrbHeader.Length = (USHORT)sizeof(struct _URB_PIPE_REQUEST);
  urb->UrbHeader.Function = URB_FUNCTION_RESET_PIPE;
  urb->UrbPipeRequest.PipeHandle = Extension->Interface->Pipes[Pipe].PipeHandle;
  NTSTATUS status = LmUsb_CallUsbd(Extension, urb);
  ExFreePool(urb);
  return status;
}

// A printer-class request to interface 0. *Length: the room on entry, the bytes moved on return.
NTSTATUS LmUsb_ClassRequest(PLMUsbExtension Extension, UCHAR Request, BOOLEAN In, PVOID Buffer, PULONG Length) {
  auto* urb = static_cast<PURB>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), LMUSB_TAG));
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  // A null Length means a request without data, as the soft reset uses it.
  ULONG room = Length ? *Length : 0;
  // Short transfers are allowed for input because the room is often larger than the answer: an id
  // of 60 bytes read into 258 must not count as an error.
  UsbBuildVendorRequest(urb, URB_FUNCTION_CLASS_INTERFACE,
                        (USHORT)sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                        In ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : 0, 0, Request, 0, 0,
                        Buffer, nullptr, room, nullptr);
  NTSTATUS status = LmUsb_CallUsbd(Extension, urb);
  if (Length) {
    // The bus writes the number of bytes moved back into the URB. A failed request, or a count
    // beyond the room, is reported as 0, so callers do not read past what arrived.
    ULONG moved = urb->UrbControlVendorClassRequest.TransferBufferLength;
    *Length = NT_SUCCESS(status) && moved <= room ? moved : 0;
  }
  ExFreePool(urb);
  return status;
}

// The IEEE 1284 device id, read once; the id never runs past the bytes actually received.
NTSTATUS LmUsb_GetDeviceId(PLMUsbExtension Extension) {
  // Taking the synchronization event locks out other callers until it is set again at the end. No
  // path in between may return early, or later callers would wait forever.
  KeWaitForSingleObject(&Extension->DeviceIdLock, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = STATUS_SUCCESS;
  // A cached id is returned without asking the device. A failure caches nothing, so the next call
  // tries again.
  if (!Extension->DeviceId) {
    ULONG room = LMUSB_DEVICE_ID_FIRST_TRY;
    auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, room, LMUSB_TAG));
    ULONG moved = room;
    status = buffer ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    if (buffer) {
      RtlZeroMemory(buffer, room);
      status = LmUsb_ClassRequest(Extension, LMUSB_CLASS_GET_DEVICE_ID, TRUE, buffer, &moved);
    }
    // The first two bytes are the head in front of the id, so a shorter answer holds no id and
    // ends as a data error.
    if (NT_SUCCESS(status) && moved >= 2) {
      // A full buffer with a longer id announced: ask again with room for all of it.
      ULONG wanted = LmUsb_DeviceIdRetryRoom(buffer, moved, room);
      if (wanted) {
        // The first answer is dropped before the larger buffer is allocated. If that allocation
        // fails, buffer is null, the status says so, and the final free is skipped.
        ExFreePool(buffer);
        room = wanted;
        buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, room, LMUSB_TAG));
        moved = room;
        status = buffer ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
        if (buffer) {
          RtlZeroMemory(buffer, room);
          status = LmUsb_ClassRequest(Extension, LMUSB_CLASS_GET_DEVICE_ID, TRUE, buffer, &moved);
        }
      }
      if (NT_SUCCESS(status) && moved >= 2) {
        ULONG length = LmUsb_DeviceIdLength(buffer, moved);
        // The extra byte leaves a zero after the id. It is not counted in DeviceIdLength, so the
        // control codes do not return it.
        auto* id = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, length + 1, LMUSB_TAG));
        if (id) {
          RtlZeroMemory(id, length + 1);
          RtlCopyMemory(id, buffer + 2, length);
          // Stored after the copy is complete. From here on the extension owns the memory, while
          // the raw answer is freed below.
          Extension->DeviceId = id;
          Extension->DeviceIdLength = length;
        } else {
          status = STATUS_INSUFFICIENT_RESOURCES;
        }
      } else if (NT_SUCCESS(status)) {
        // The second request can succeed and still bring fewer than two bytes.
        status = STATUS_DEVICE_DATA_ERROR;
      }
    } else if (NT_SUCCESS(status)) {
      status = STATUS_DEVICE_DATA_ERROR;
    }
    if (buffer) ExFreePool(buffer);
  }
  KeSetEvent(&Extension->DeviceIdLock, IO_NO_INCREMENT, FALSE);
  return status;
}

// Handles the device-control codes synchronously: the cases set status and information, and the
// IRP is completed in one place at the end. A case must leave the switch with break, since a
// return would skip both the completion and the release of the I/O reference.
NTSTATUS LmUsb_ProcessIOCTL(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto* extension = static_cast<PLMUsbExtension>(DeviceObject->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  // The one system buffer holds the input and receives the answer, so a case must read its input
  // before it writes output.
  PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
  ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG_PTR information = 0;
  NTSTATUS status = STATUS_SUCCESS;
  // Taken before the state is tested, so a removal that starts meanwhile finds this request
  // counted.
  LmUsb_IncrementIoCount(extension);

  if (!LmUsb_CanAcceptIoRequests(extension)) {
    Irp->IoStatus.Status = STATUS_DELETE_PENDING;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    LmUsb_DecrementIoCount(extension);
    return STATUS_DELETE_PENDING;
  }

  switch (code) {
    case IOCTL_PAR_QUERY_INFORMATION:
    case IOCTL_LMUSB_GET_PRINTER_STATUS: {
      if (outLength == 0) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      UCHAR portStatus = 0;
      // One byte is the whole answer; any other count is treated as a failed request and reported
      // as cancelled.
      ULONG moved = 1;
      status = LmUsb_ClassRequest(extension, LMUSB_CLASS_GET_PORT_STATUS, TRUE, &portStatus, &moved);
      if (!NT_SUCCESS(status) || moved != 1) {
        status = STATUS_CANCELLED;
        break;
      }
      extension->PrinterStatus = portStatus;
      UCHAR answer = portStatus;
      // The parallel-port code translates two bits and drops the rest, while the driver's own code
      // returns the raw byte. A status of 0x18 becomes PARALLEL_SELECTED alone, and 0x30 sets both
      // flags.
      if (code == IOCTL_PAR_QUERY_INFORMATION)
        answer = static_cast<UCHAR>(((portStatus & 0x10) ? PARALLEL_SELECTED : 0) |
                                    ((portStatus & 0x20) ? PARALLEL_PAPER_EMPTY : 0));
      *static_cast<PUCHAR>(buffer) = answer;
      information = 1;
      break;
    }

    case IOCTL_PAR_SET_INFORMATION:
      // The length is tested first, so the buffer is not read when no input came.
      if (inLength < 1 || *static_cast<PUCHAR>(buffer) != PARALLEL_INIT) {
        status = STATUS_INVALID_PARAMETER;
        break;
      }
      status = LmUsb_ClassRequest(extension, LMUSB_CLASS_SOFT_RESET, FALSE, nullptr, nullptr);
      if (!NT_SUCCESS(status)) status = STATUS_IO_DEVICE_ERROR;
      break;

    case IOCTL_PAR_QUERY_DEVICE_ID:
      if (!NT_SUCCESS(LmUsb_GetDeviceId(extension))) {
        status = STATUS_IO_DEVICE_ERROR;
      } else if (outLength < extension->DeviceIdLength) {
        status = STATUS_BUFFER_TOO_SMALL;
      } else {
        RtlCopyMemory(buffer, extension->DeviceId, extension->DeviceIdLength);
        information = extension->DeviceIdLength;
      }
      break;

    case IOCTL_PAR_QUERY_DEVICE_ID_SIZE:
      // The room is tested first, so a caller with too small a buffer causes no request to the
      // device.
      if (outLength < sizeof(ULONG) || !NT_SUCCESS(LmUsb_GetDeviceId(extension))) {
        status = STATUS_IO_DEVICE_ERROR;
      } else {
        LmUsb_PutUlong(buffer, extension->DeviceIdLength);
        information = sizeof(ULONG);
      }
      break;

    case IOCTL_LMUSB_GET_CONFIG_DESCRIPTOR:
      if (!extension->ConfigurationDescriptor) {
        status = STATUS_DEVICE_DATA_ERROR;
      } else if (outLength < extension->ConfigurationLength) {
        status = STATUS_IO_DEVICE_ERROR;
      } else {
        RtlCopyMemory(buffer, extension->ConfigurationDescriptor, extension->ConfigurationLength);
        information = extension->ConfigurationLength;
      }
      break;

    case IOCTL_LMUSB_RESET_DEVICE:
      status = LmUsb_ResetDevice(extension);
      break;

    case IOCTL_LMUSB_RESET_PIPE: {
      // Works on a file opened for a pipe; one without a pipe number gives -1 and an invalid
      // parameter.
      LONG pipe = LmUsb_PipeOfFile(extension, stack->FileObject);
      status = pipe < 0 ? STATUS_INVALID_PARAMETER : LmUsb_ResetPipe(extension, static_cast<ULONG>(pipe));
      break;
    }

    case IOCTL_LMUSB_GET_CONFIG_DESCRIPTOR_SIZE:
      if (outLength < sizeof(ULONG)) {
        status = STATUS_IO_DEVICE_ERROR;
      } else if (!extension->ConfigurationDescriptor) {
        status = STATUS_DEVICE_DATA_ERROR;
      } else {
        LmUsb_PutUlong(buffer, extension->ConfigurationLength);
        information = sizeof(ULONG);
      }
      break;

    case IOCTL_LMUSB_GET_DEVICE_DESCRIPTOR:
      if (outLength < sizeof(USB_DEVICE_DESCRIPTOR)) {
        status = STATUS_IO_DEVICE_ERROR;
      } else if (!extension->DeviceDescriptor) {
        status = STATUS_DEVICE_DATA_ERROR;
      } else {
        RtlCopyMemory(buffer, extension->DeviceDescriptor, sizeof(USB_DEVICE_DESCRIPTOR));
        information = sizeof(USB_DEVICE_DESCRIPTOR);
      }
      break;

    case IOCTL_LMUSB_GET_PORT_STATUS: {
      if (outLength < sizeof(ULONG)) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      ULONG portStatus;
      // A hub that cannot answer gives success with nothing: the caller reads "neither enabled
      // nor connected".
      if (NT_SUCCESS(LmUsb_GetPortStatus(extension, &portStatus))) {
        LmUsb_PutUlong(buffer, portStatus);
        information = sizeof(ULONG);
      }
      break;
    }

    case IOCTL_LMUSB_GET_STRING_DESCRIPTOR:
    case IOCTL_LMUSB_GET_STRING_DESCRIPTOR_LENGTH: {
      ULONG index;
      // A wrong input length and an unknown index both end as "buffer too small".
      if (!LmUsb_StringIndex(buffer, inLength, &index)) {
        status = STATUS_BUFFER_TOO_SMALL;
      } else if (!extension->StringDescriptor[index]) {
        status = STATUS_IO_DEVICE_ERROR;
      } else if (code == IOCTL_LMUSB_GET_STRING_DESCRIPTOR_LENGTH) {
        // The length code needs room for four bytes only, however long the string is.
        if (outLength < sizeof(ULONG)) {
          status = STATUS_BUFFER_TOO_SMALL;
        } else {
          LmUsb_PutUlong(buffer, extension->StringLength[index]);
          information = sizeof(ULONG);
        }
      } else if (outLength < extension->StringLength[index]) {
        status = STATUS_BUFFER_TOO_SMALL;
      } else {
        RtlCopyMemory(buffer, extension->StringDescriptor[index], extension->StringLength[index]);
        information = extension->StringLength[index];
      }
      break;
    }

    // Accepted without any action: the caller gets success and no data.
    case IOCTL_LMUSB_RESERVED:
    case IOCTL_LMUSB_SET_TIMEOUTS:
      break;

    case IOCTL_LMUSB_ABORT_IO:
      LmUsb_CancelPendingIo(extension);
      break;

    default:
      status = STATUS_INVALID_PARAMETER;
      break;
  }

  Irp->IoStatus.Status = status;
  // For a buffered request this is the number of bytes the I/O manager copies back to the caller,
  // so it stays 0 unless a case has filled the buffer.
  Irp->IoStatus.Information = information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  // Dropped last, because it may be what a removal is waiting for; the extension is not used after
  // it. The status comes from the local variable, as the IRP may be gone once completed.
  LmUsb_DecrementIoCount(extension);
  return status;
}

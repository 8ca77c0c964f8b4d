// Pipes by name, and the staged transfer behind ReadFile and WriteFile: one per device, cut
// into pieces that are all handed to the bus at once.
#include "lmusb.h"

namespace {

NTSTATUS LmUsb_CompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information = 0) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = Information;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

// The pipe a name under the interface path names: the last run of decimal digits after the
// first character. -1 when there is none; a number too large for any pipe stays too large.
LONG LmUsb_PipeNumberOfName(PCUNICODE_STRING Name) {
  LONG count = Name->Length / sizeof(WCHAR);
  LONG end = count - 1;
  while (end >= 1 && !(Name->Buffer[end] >= u'0' && Name->Buffer[end] <= u'9')) --end;
  if (end < 1) return -1;
  LONG start = end;
  while (start - 1 >= 1 && Name->Buffer[start - 1] >= u'0' && Name->Buffer[start - 1] <= u'9') --start;
  LONG value = 0;
  for (LONG i = start; i <= end; ++i) {
    value = value * 10 + (Name->Buffer[i] - u'0');
    if (value > LMUSB_MAX_PIPES) value = LMUSB_MAX_PIPES;  // beyond every pipe: refused by the caller
  }
  return value;
}

VOID LmUsb_FreePiece(PLMUsbPiece Piece) {
  if (Piece->Irp) IoFreeIrp(Piece->Irp);
  if (Piece->Urb) ExFreePool(Piece->Urb);
  if (Piece->Mdl) IoFreeMdl(Piece->Mdl);
  Piece->Irp = nullptr;
  Piece->Urb = nullptr;
  Piece->Mdl = nullptr;
}

// The last reference on the staged transfer is gone: complete the client with the bytes that
// reached their place without a gap, free the pieces, and only then let the next transfer in.
VOID LmUsb_FinishTransfer(PLMUsbExtension Extension) {
  KIRQL irql;
  KeAcquireSpinLock(&Extension->TransferSpinLock, &irql);
  PIRP client = Extension->ClientIrp;
  PLMUsbPiece pieces = Extension->Pieces;
  ULONG count = Extension->PieceCount;
  NTSTATUS status = Extension->ClientStatus;
  Extension->ClientIrp = nullptr;
  Extension->Pieces = nullptr;
  Extension->PieceCount = 0;
  Extension->ClientStatus = STATUS_SUCCESS;
  // A cancel of this transfer ends with it, before the next transfer waiting for the device
  // looks whether requests are accepted.
  Extension->Cancelling = FALSE;
  KeReleaseSpinLock(&Extension->TransferSpinLock, irql);

  ULONG total = 0;
  BOOLEAN contiguous = TRUE;
  for (ULONG i = 0; i < count; ++i) {
    if (contiguous) {
      total += pieces[i].Moved;
      // A failed or short piece ends what the client may count on.
      if (!NT_SUCCESS(pieces[i].Status) || pieces[i].Moved < pieces[i].Length) contiguous = FALSE;
    }
    LmUsb_FreePiece(&pieces[i]);
  }
  if (pieces) ExFreePool(pieces);
  LmUsb_CompleteIrp(client, status, NT_SUCCESS(status) ? total : 0);
  KeSetEvent(&Extension->TransferDoneEvent, IO_NO_INCREMENT, FALSE);
  KeSetEvent(&Extension->TransferIdleEvent, IO_NO_INCREMENT, FALSE);
}

VOID LmUsb_ReleaseTransferReference(PLMUsbExtension Extension) {
  KIRQL irql;
  KeAcquireSpinLock(&Extension->TransferSpinLock, &irql);
  LONG left = --Extension->Outstanding;
  KeReleaseSpinLock(&Extension->TransferSpinLock, irql);
  if (left == 0) LmUsb_FinishTransfer(Extension);
}

// Cancels, from the last to the first, every piece after `After` not yet completed. The walk
// holds a reference on the transfer, so no piece IRP is freed under it, and it holds no lock
// across IoCancelIrp, which may complete the piece at once.
VOID LmUsb_CancelPieces(PLMUsbExtension Extension, LONG After, ULONG Generation) {
  KIRQL irql;
  KeAcquireSpinLock(&Extension->TransferSpinLock, &irql);
  if (!Extension->ClientIrp || Extension->TransferGeneration != Generation) {
    KeReleaseSpinLock(&Extension->TransferSpinLock, irql);
    return;
  }
  ++Extension->Outstanding;
  PLMUsbPiece pieces = Extension->Pieces;
  LONG i = static_cast<LONG>(Extension->PieceCount) - 1;
  KeReleaseSpinLock(&Extension->TransferSpinLock, irql);
  for (; i > After; --i) {
    KeAcquireSpinLock(&Extension->TransferSpinLock, &irql);
    BOOLEAN completed = pieces[i].Completed;
    PIRP irp = pieces[i].Irp;
    KeReleaseSpinLock(&Extension->TransferSpinLock, irql);
    if (!completed && irp) IoCancelIrp(irp);
  }
  LmUsb_ReleaseTransferReference(Extension);
}

NTSTATUS LmUsb_AsyncReadWrite_Complete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  auto* piece = static_cast<PLMUsbPiece>(Context);
  PLMUsbExtension extension = piece->Extension;
  ULONG moved = piece->Urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
  KIRQL irql;
  KeAcquireSpinLock(&extension->TransferSpinLock, &irql);
  piece->Status = Irp->IoStatus.Status;
  piece->Moved = NT_SUCCESS(piece->Status) && moved <= piece->Length ? moved : 0;
  piece->Completed = TRUE;
  LONG index = static_cast<LONG>(piece - extension->Pieces);
  ULONG generation = extension->TransferGeneration;
  KeReleaseSpinLock(&extension->TransferSpinLock, irql);
  // Pieces after a failed one would land after a hole in the stream: stop them.
  if (!NT_SUCCESS(piece->Status)) LmUsb_CancelPieces(extension, index, generation);
  LmUsb_ReleaseTransferReference(extension);
  LmUsb_DecrementIoCount(extension);
  return STATUS_MORE_PROCESSING_REQUIRED;  // the IRP is freed with the transfer
}

NTSTATUS LmUsb_StagedReadWrite(PDEVICE_OBJECT DeviceObject, PIRP Irp, BOOLEAN Read) {
  auto* extension = static_cast<PLMUsbExtension>(DeviceObject->DeviceExtension);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  ULONG length = Read ? stack->Parameters.Read.Length : stack->Parameters.Write.Length;
  LmUsb_IncrementIoCount(extension);

  // Taking the synchronization event claims the one staged transfer of the device.
  KeWaitForSingleObject(&extension->TransferIdleEvent, Executive, KernelMode, FALSE, nullptr);

  NTSTATUS status = STATUS_SUCCESS;
  LONG pipe = -1;
  if (!LmUsb_CanAcceptIoRequests(extension)) {
    status = STATUS_DELETE_PENDING;
  } else {
    pipe = stack->FileObject && stack->FileObject->FsContext
               ? static_cast<LONG>(reinterpret_cast<ULONG_PTR>(stack->FileObject->FsContext) - 1)
               : -1;
    if (pipe < 0 || !extension->Interface || static_cast<ULONG>(pipe) >= extension->Interface->NumberOfPipes)
      status = STATUS_INVALID_HANDLE;
    else if (length > LMUSB_MAX_REQUEST_LENGTH)
      status = STATUS_INVALID_PARAMETER;
    else if (length != 0 && !Irp->MdlAddress)
      status = STATUS_INVALID_PARAMETER;
  }
  ULONG pieceSize = Read ? LMUSB_READ_PIECE_SIZE : extension->MaximumTransferSize;
  ULONG count = (length + pieceSize - 1) / pieceSize;
  PLMUsbPiece pieces = nullptr;
  if (NT_SUCCESS(status) && count) {
    pieces = static_cast<PLMUsbPiece>(ExAllocatePoolWithTag(NonPagedPool, count * sizeof(LMUsbPiece), LMUSB_TAG));
    if (!pieces) status = STATUS_INSUFFICIENT_RESOURCES;
    else RtlZeroMemory(pieces, count * sizeof(LMUsbPiece));
  }
  if (!NT_SUCCESS(status) || count == 0) {
    KeSetEvent(&extension->TransferIdleEvent, IO_NO_INCREMENT, FALSE);
    LmUsb_CompleteIrp(Irp, status, 0);
    LmUsb_DecrementIoCount(extension);
    return status;
  }

  KIRQL irql;
  KeAcquireSpinLock(&extension->TransferSpinLock, &irql);
  extension->ClientIrp = Irp;
  extension->Pieces = pieces;
  extension->PieceCount = 0;
  extension->ClientStatus = STATUS_SUCCESS;
  ++extension->TransferGeneration;
  // One reference for the submitting loop itself, so that pieces completing while later ones
  // are still being sent can never finish the transfer early.
  extension->Outstanding = 1;
  KeClearEvent(&extension->TransferDoneEvent);
  KeReleaseSpinLock(&extension->TransferSpinLock, irql);
  IoMarkIrpPending(Irp);

  PUCHAR base = static_cast<PUCHAR>(MmGetMdlVirtualAddress(Irp->MdlAddress));
  USBD_PIPE_HANDLE pipeHandle = extension->Interface->Pipes[pipe].PipeHandle;
  ULONG sent = 0;
  for (ULONG i = 0; i < count; ++i) {
    if (!LmUsb_CanAcceptIoRequests(extension)) {
      status = STATUS_DELETE_PENDING;
      break;
    }
    PLMUsbPiece piece = &pieces[i];
    ULONG offset = i * pieceSize;
    piece->Extension = extension;
    piece->Length = length - offset < pieceSize ? length - offset : pieceSize;
    piece->Status = STATUS_PENDING;
    piece->Irp = IoAllocateIrp(static_cast<CCHAR>(extension->LowerDevice->StackSize + 1), FALSE);
    piece->Urb = static_cast<PURB>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), LMUSB_TAG));
    piece->Mdl = IoAllocateMdl(base + offset, piece->Length, FALSE, FALSE, nullptr);
    if (!piece->Irp || !piece->Urb || !piece->Mdl) {
      LmUsb_FreePiece(piece);
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    IoBuildPartialMdl(Irp->MdlAddress, piece->Mdl, base + offset, piece->Length);
    RtlZeroMemory(piece->Urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
    UsbBuildInterruptOrBulkTransferRequest(
        piece->Urb, (USHORT)sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), pipeHandle, nullptr, piece->Mdl,
        piece->Length, Read ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : USBD_SHORT_TRANSFER_OK,
        nullptr);

    // Our own stack location first, so the completion routine sees our device.
    IoSetNextIrpStackLocation(piece->Irp);
    IoGetCurrentIrpStackLocation(piece->Irp)->DeviceObject = DeviceObject;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(piece->Irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = piece->Urb;
    IoSetCompletionRoutine(piece->Irp, LmUsb_AsyncReadWrite_Complete, piece, TRUE, TRUE, TRUE);

    KeAcquireSpinLock(&extension->TransferSpinLock, &irql);
    ++extension->Outstanding;
    extension->PieceCount = i + 1;
    KeReleaseSpinLock(&extension->TransferSpinLock, irql);
    LmUsb_IncrementIoCount(extension);  // held by the piece until its completion
    NTSTATUS sendStatus = IoCallDriver(extension->LowerDevice, piece->Irp);
    if (!NT_SUCCESS(sendStatus)) {
      status = sendStatus;
      break;
    }
    ++sent;
  }

  if (!NT_SUCCESS(status) && LmUsb_CanAcceptIoRequests(extension)) {
    if (!NT_SUCCESS(LmUsb_ResetPipe(extension, static_cast<ULONG>(pipe)))) LmUsb_ResetDevice(extension);
  }
  if (sent == 0) {
    // Nothing went out: the client learns why, and the device is idle again (FinishTransfer).
    KeAcquireSpinLock(&extension->TransferSpinLock, &irql);
    extension->ClientStatus = status;
    KeReleaseSpinLock(&extension->TransferSpinLock, irql);
  }
  LmUsb_ReleaseTransferReference(extension);
  LmUsb_DecrementIoCount(extension);
  return STATUS_PENDING;
}

}  // namespace

NTSTATUS LmUsb_Create(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto* extension = static_cast<PLMUsbExtension>(DeviceObject->DeviceExtension);
  PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  NTSTATUS status = STATUS_SUCCESS;
  LmUsb_IncrementIoCount(extension);

  if (!LmUsb_CanAcceptIoRequests(extension)) {
    status = STATUS_DELETE_PENDING;
  } else if (!fileObject || fileObject->FileName.Length == 0) {
    if (fileObject) fileObject->FsContext = nullptr;  // the device itself
  } else {
    LONG pipe = LmUsb_PipeNumberOfName(&fileObject->FileName);
    ULONG pipes = extension->Interface ? extension->Interface->NumberOfPipes : 0;
    if (pipes > LMUSB_MAX_PIPES) pipes = LMUSB_MAX_PIPES;
    if (pipe < 0) {
      status = STATUS_INVALID_PARAMETER;
    } else if (static_cast<ULONG>(pipe) >= pipes || extension->PipeOpen[pipe]) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      extension->PipeOpen[pipe] = TRUE;
      InterlockedIncrement(&extension->OpenPipeCount);
      fileObject->FsContext = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(pipe) + 1);
      LmUsb_SelfSuspendOrActivate(extension, FALSE);
    }
  }

  LmUsb_CompleteIrp(Irp, status);
  LmUsb_DecrementIoCount(extension);
  return status;
}

NTSTATUS LmUsb_Close(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto* extension = static_cast<PLMUsbExtension>(DeviceObject->DeviceExtension);
  PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  LmUsb_IncrementIoCount(extension);
  if (fileObject && fileObject->FsContext) {
    auto pipe = reinterpret_cast<ULONG_PTR>(fileObject->FsContext) - 1;
    fileObject->FsContext = nullptr;
    // A pipe aborted at removal was already counted off.
    if (pipe < LMUSB_MAX_PIPES && extension->PipeOpen[pipe]) {
      extension->PipeOpen[pipe] = FALSE;
      if (InterlockedDecrement(&extension->OpenPipeCount) == 0) LmUsb_SelfSuspendOrActivate(extension, TRUE);
    }
  }
  LmUsb_CompleteIrp(Irp, STATUS_SUCCESS);
  LmUsb_DecrementIoCount(extension);
  return STATUS_SUCCESS;
}

NTSTATUS LmUsb_Read(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return LmUsb_StagedReadWrite(DeviceObject, Irp, TRUE); }

NTSTATUS LmUsb_Write(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return LmUsb_StagedReadWrite(DeviceObject, Irp, FALSE); }

// Stops the staged transfer: no new requests meanwhile, every outstanding piece cancelled from
// the last to the first, then a wait until the transfer has ended. Pieces sent while the walk
// ran are caught by the next walk.
VOID LmUsb_CancelPendingIo(PLMUsbExtension Extension) {
  KIRQL irql;
  KeAcquireSpinLock(&Extension->TransferSpinLock, &irql);
  BOOLEAN running = Extension->ClientIrp != nullptr;
  ULONG generation = Extension->TransferGeneration;
  if (running) Extension->Cancelling = TRUE;  // cleared when the transfer has ended
  KeReleaseSpinLock(&Extension->TransferSpinLock, irql);
  if (!running) return;
  LARGE_INTEGER slice;
  slice.QuadPart = -100 * 10000LL;  // 100 ms
  for (;;) {
    LmUsb_CancelPieces(Extension, -1, generation);
    KeWaitForSingleObject(&Extension->TransferDoneEvent, Executive, KernelMode, FALSE, &slice);
    KeAcquireSpinLock(&Extension->TransferSpinLock, &irql);
    BOOLEAN ended = !Extension->ClientIrp || Extension->TransferGeneration != generation;
    KeReleaseSpinLock(&Extension->TransferSpinLock, irql);
    if (ended) break;
  }
}

// Aborts every open pipe at removal; each is then closed. Stops at the first failure.
NTSTATUS LmUsb_AbortPipes(PLMUsbExtension Extension) {
  if (!Extension->Interface) return STATUS_SUCCESS;
  ULONG pipes = Extension->Interface->NumberOfPipes;
  if (pipes > LMUSB_MAX_PIPES) pipes = LMUSB_MAX_PIPES;
  for (ULONG i = 0; i < pipes; ++i) {
    if (!Extension->PipeOpen[i]) continue;
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(struct _URB_PIPE_REQUEST), LMUSB_TAG));
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(urb, sizeof(struct _URB_PIPE_REQUEST));
    urb->UrbHeader.Length = (USHORT)sizeof(struct _URB_PIPE_REQUEST);
    urb->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb->UrbPipeRequest.PipeHandle = Extension->Interface->Pipes[i].PipeHandle;
    NTSTATUS status = LmUsb_CallUsbd(Extension, urb);
    ExFreePool(urb);
    if (!NT_SUCCESS(status)) return status;
    Extension->PipeOpen[i] = FALSE;
    InterlockedDecrement(&Extension->OpenPipeCount);
  }
  return STATUS_SUCCESS;
}

// LMUsb: the function driver of the family's USB printers. One device object per printer,
// attached above the bus's PDO; the interface GUID_CLASS_LUMARO that the port monitors open;
// pipes by name, staged bulk transfers cut into pieces, the printer-class requests and the
// driver's control codes; PnP, power and the driver's own idle power-down.
#pragma once

#include <wdm.h>
#include <usb.h>
#include <usbdlib.h>
#include <usbioctl.h>

#include "lmusb_ioctl.h"

#define LMUSB_TAG 0x6273554C  // "LUsb" in a pool dump
#define LMUSB_MAX_TRANSFER_SIZE 64
#define LMUSB_READ_PIECE_SIZE 16
#define LMUSB_MAX_REQUEST_LENGTH 65536
#define LMUSB_MAX_PIPES 32
#define LMUSB_STRING_FIRST_TRY 131
#define LMUSB_DEVICE_ID_FIRST_TRY 258
#define LMUSB_STRING_COUNT 3

// The printer class's requests on interface 0.
#define LMUSB_CLASS_GET_DEVICE_ID 0
#define LMUSB_CLASS_GET_PORT_STATUS 1
#define LMUSB_CLASS_SOFT_RESET 2

struct _LMUsbExtension;

// One piece of a staged transfer: its own IRP to the bus, its URB and its partial MDL. The IRP
// stays allocated until the whole transfer ends, so a cancel never meets a freed IRP.
typedef struct _LMUsbPiece {
  struct _LMUsbExtension* Extension;
  PIRP Irp;
  PURB Urb;
  PMDL Mdl;
  ULONG Length;
  ULONG Moved;
  NTSTATUS Status;
  BOOLEAN Completed;
} LMUsbPiece, *PLMUsbPiece;

typedef struct _LMUsbExtension {
  PDEVICE_OBJECT Self;
  PDEVICE_OBJECT LowerDevice;
  PDEVICE_OBJECT PhysicalDevice;

  // Power.
  DEVICE_POWER_STATE CurrentDevicePowerState;
  DEVICE_POWER_STATE PowerDownLevel;  // what the driver asks for when idle
  DEVICE_CAPABILITIES DeviceCapabilities;
  BOOLEAN CapabilitiesValid;
  BOOLEAN EnabledForWakeup;
  PIRP CurrentSystemPowerIrp;
  BOOLEAN SelfPowerIrp;
  KEVENT SelfRequestedPowerIrpEvent;

  // What the device told at start.
  PUSB_DEVICE_DESCRIPTOR DeviceDescriptor;
  PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
  ULONG ConfigurationLength;
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  PUSBD_INTERFACE_INFORMATION Interface;
  PUCHAR StringDescriptor[LMUSB_STRING_COUNT];  // manufacturer, product, serial number
  ULONG StringLength[LMUSB_STRING_COUNT];
  PUCHAR DeviceId;  // the IEEE 1284 id without its two-byte head, read at first use
  ULONG DeviceIdLength;
  KEVENT DeviceIdLock;  // a synchronization event used as a mutex around the first read
  UCHAR PrinterStatus;

  // The staged transfer: one per device.
  KSPIN_LOCK TransferSpinLock;
  PIRP ClientIrp;
  PLMUsbPiece Pieces;
  ULONG PieceCount;         // pieces handed to the bus so far
  LONG Outstanding;         // pieces not yet completed, plus one while submitting
  NTSTATUS ClientStatus;    // the error when no piece could be sent
  ULONG TransferGeneration; // counts the transfers, so a cancel never reaches the next one
  KEVENT TransferIdleEvent; // synchronization event: taking it claims the staged transfer
  KEVENT TransferDoneEvent;

  // The I/O reference count: 1 standing reference while the device exists, 1 per dispatch
  // routine running and per piece in flight.
  KSPIN_LOCK IoCountSpinLock;
  LONG PendingIoCount;
  BOOLEAN StandingReferenceHeld;
  KEVENT NoPendingIoEvent;  // set when only the standing reference is left
  KEVENT RemoveEvent;       // set when the count reaches 0

  // State.
  BOOLEAN DeviceStarted;
  BOOLEAN DeviceRemoved;
  BOOLEAN RemoveDevicePending;
  BOOLEAN StopDevicePending;
  BOOLEAN Cancelling;
  BOOLEAN InterfaceEnabled;
  ULONG MaximumTransferSize;

  // Pipes.
  LONG OpenPipeCount;
  BOOLEAN PipeOpen[LMUSB_MAX_PIPES];

  // The hub port status request while it runs.
  KSPIN_LOCK PortStatusSpinLock;
  PIRP PortStatusIrp;
  KEVENT PortStatusDoneEvent;

  UNICODE_STRING InterfaceLinkName;
} LMUsbExtension, *PLMUsbExtension;

// Dispatch routines.
DRIVER_DISPATCH LmUsb_Create;
DRIVER_DISPATCH LmUsb_Close;
DRIVER_DISPATCH LmUsb_Read;
DRIVER_DISPATCH LmUsb_Write;
DRIVER_DISPATCH LmUsb_ProcessIOCTL;
DRIVER_DISPATCH LmUsb_ProcessSysControlIrp;
DRIVER_DISPATCH LmUsb_ProcessPnPIrp;
DRIVER_DISPATCH LmUsb_ProcessPowerIrp;
DRIVER_ADD_DEVICE LmUsb_PnPAddDevice;
DRIVER_UNLOAD LmUsb_Unload;

// The I/O reference count.
VOID LmUsb_IncrementIoCount(PLMUsbExtension Extension);
VOID LmUsb_DecrementIoCount(PLMUsbExtension Extension);
VOID LmUsb_DropStandingReference(PLMUsbExtension Extension);
BOOLEAN LmUsb_CanAcceptIoRequests(PLMUsbExtension Extension);

// Device side.
NTSTATUS LmUsb_StartDevice(PLMUsbExtension Extension);
NTSTATUS LmUsb_StopDevice(PLMUsbExtension Extension);
VOID LmUsb_RemoveDevice(PLMUsbExtension Extension);
VOID LmUsb_FreeDeviceData(PLMUsbExtension Extension);
NTSTATUS LmUsb_CallUsbd(PLMUsbExtension Extension, PURB Urb);
NTSTATUS LmUsb_GetPortStatus(PLMUsbExtension Extension, PULONG PortStatus);
VOID LmUsb_CancelStatusIrp(PLMUsbExtension Extension);
NTSTATUS LmUsb_ResetDevice(PLMUsbExtension Extension);
NTSTATUS LmUsb_ResetPipe(PLMUsbExtension Extension, ULONG Pipe);
NTSTATUS LmUsb_ClassRequest(PLMUsbExtension Extension, UCHAR Request, BOOLEAN In, PVOID Buffer,
                            PULONG Length);
NTSTATUS LmUsb_GetDeviceId(PLMUsbExtension Extension);

// Power.
VOID LmUsb_SelfSuspendOrActivate(PLMUsbExtension Extension, BOOLEAN Suspend);

// Pipes and transfers.
VOID LmUsb_CancelPendingIo(PLMUsbExtension Extension);
NTSTATUS LmUsb_AbortPipes(PLMUsbExtension Extension);

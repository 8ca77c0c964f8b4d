// What user mode sees of LMUsb: the device interface class the port monitors look for, and the
// device-control codes of the driver (all METHOD_BUFFERED, FILE_ANY_ACCESS). Pipes are opened
// by name under the interface path: "\PIPE00" is pipe 0 (the printer's IN endpoint), "\PIPE01"
// pipe 1 (its OUT endpoint); the empty name opens the device for control codes only.
#pragma once

#include <windef.h>
#include <guiddef.h>
#include <devioctl.h>

// {3AE89DC1-D2E6-11D2-8541-00E0290C0D32}
DEFINE_GUID(GUID_CLASS_LUMARO, 0x3ae89dc1, 0xd2e6, 0x11d2, 0x85, 0x41, 0x00, 0xe0, 0x29, 0x0c,
            0x0d, 0x32);

// The parallel-port codes of the Windows parallel driver interface.
#define IOCTL_PAR_QUERY_INFORMATION CTL_CODE(FILE_DEVICE_PARALLEL_PORT, 1, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_PAR_SET_INFORMATION CTL_CODE(FILE_DEVICE_PARALLEL_PORT, 2, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_PAR_QUERY_DEVICE_ID CTL_CODE(FILE_DEVICE_PARALLEL_PORT, 3, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_PAR_QUERY_DEVICE_ID_SIZE CTL_CODE(FILE_DEVICE_PARALLEL_PORT, 4, METHOD_BUFFERED, FILE_ANY_ACCESS)

// The driver's own codes.
#define LMUSB_IOCTL(n) CTL_CODE(FILE_DEVICE_UNKNOWN, (n), METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_LMUSB_GET_CONFIG_DESCRIPTOR LMUSB_IOCTL(0)
#define IOCTL_LMUSB_RESET_DEVICE LMUSB_IOCTL(1)
#define IOCTL_LMUSB_RESET_PIPE LMUSB_IOCTL(2)
#define IOCTL_LMUSB_GET_CONFIG_DESCRIPTOR_SIZE LMUSB_IOCTL(3)
#define IOCTL_LMUSB_GET_DEVICE_DESCRIPTOR LMUSB_IOCTL(4)
#define IOCTL_LMUSB_GET_PORT_STATUS LMUSB_IOCTL(5)
#define IOCTL_LMUSB_GET_STRING_DESCRIPTOR LMUSB_IOCTL(6)
#define IOCTL_LMUSB_GET_STRING_DESCRIPTOR_LENGTH LMUSB_IOCTL(7)
#define IOCTL_LMUSB_RESERVED LMUSB_IOCTL(8)
#define IOCTL_LMUSB_SET_TIMEOUTS LMUSB_IOCTL(9)
#define IOCTL_LMUSB_GET_PRINTER_STATUS LMUSB_IOCTL(10)
#define IOCTL_LMUSB_ABORT_IO LMUSB_IOCTL(11)

// PARALLEL_INIT, the one IOCTL_PAR_SET_INFORMATION request the driver serves.
#define PARALLEL_INIT 0x01
// IOCTL_PAR_QUERY_INFORMATION bits.
#define PARALLEL_PAPER_EMPTY 0x04
#define PARALLEL_SELECTED 0x80

// The string descriptor indices of IOCTL_LMUSB_GET_STRING_DESCRIPTOR(_LENGTH).
#define LMUSB_STRING_MANUFACTURER 1
#define LMUSB_STRING_PRODUCT 2
#define LMUSB_STRING_SERIAL_NUMBER 3

// IOCTL_LMUSB_SET_TIMEOUTS input; the driver accepts it and keeps nothing.
typedef struct _UsbDriverTimeouts {
  ULONG ReadIntervalTimeout;
  ULONG ReadTotalTimeoutMultiplier;
  ULONG ReadTotalTimeoutConstant;
  ULONG WriteTotalTimeoutMultiplier;
  ULONG WriteTotalTimeoutConstant;
} UsbDriverTimeouts;
static_assert(sizeof(UsbDriverTimeouts) == 20, "UsbDriverTimeouts is 20 bytes");

static_assert(IOCTL_PAR_QUERY_INFORMATION == 0x160004, "parallel query");
static_assert(IOCTL_PAR_QUERY_DEVICE_ID_SIZE == 0x160010, "parallel id size");
static_assert(IOCTL_LMUSB_GET_STRING_DESCRIPTOR == 0x220018, "string descriptor");
static_assert(IOCTL_LMUSB_ABORT_IO == 0x22002C, "abort");

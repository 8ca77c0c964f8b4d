// The USB function driver's user-visible interface. The layer builds it as the generic USB
// device class driver (interface GUID_DEVINTERFACE_USB_DEVICE, read and write on the bulk pipes,
// the first four controls); the tests build it again as testusb.sys with its own class and the
// controls that let them provoke the kernel's paths.
#pragma once

#include <windef.h>
#include <guiddef.h>
#include <devioctl.h>

// {c3a8f1d2-5b6e-4f1a-9d2c-7e8f90a1b2c3}
DEFINE_GUID(GUID_DEVINTERFACE_TEST_USB, 0xc3a8f1d2, 0x5b6e, 0x4f1a, 0x9d, 0x2c, 0x7e, 0x8f, 0x90,
            0xa1, 0xb2, 0xc3);

#define TEST_IOCTL(n) CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800 + (n), METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_TEST_GET_DEVICE_DESCRIPTOR TEST_IOCTL(0)  // out: the 18-byte device descriptor
#define IOCTL_TEST_GET_PORT_STATUS TEST_IOCTL(1)        // out: ULONG USBD_PORT_* bits
#define IOCTL_TEST_RESET_PIPES TEST_IOCTL(2)            // aborts and resets both bulk pipes
#define IOCTL_TEST_CLASS_IN TEST_IOCTL(3)               // in: UCHAR request; out: the answer
// Test build only:
#define IOCTL_TEST_PEND TEST_IOCTL(4)                   // pends until cancelled
#define IOCTL_TEST_WARNING TEST_IOCTL(5)                // out: 8 bytes, STATUS_BUFFER_OVERFLOW
#define IOCTL_TEST_FAIL TEST_IOCTL(6)                   // in: NTSTATUS to fail with
#define IOCTL_TEST_ALLOCATE TEST_IOCTL(7)               // allocates and frees a pool block
#define IOCTL_TEST_ARM_WAKE TEST_IOCTL(8)               // requests WAIT_WAKE from the bus
#define IOCTL_TEST_DISARM_WAKE TEST_IOCTL(9)            // cancels it
#define IOCTL_TEST_GET_STATE TEST_IOCTL(10)             // out: TEST_DRIVER_STATE
#define IOCTL_TEST_SET_IDLE TEST_IOCTL(11)              // in: ULONG 1 = power down when idle

typedef struct _TEST_DRIVER_STATE {
  ULONG DevicePower;     // DEVICE_POWER_STATE the driver is in
  ULONG PowerDownState;  // what it chose from the capabilities for S1..S3
  ULONG WakeArmed;
  ULONG Wakes;           // WAIT_WAKE completions with success
  LONG LastWakeStatus;
  ULONG OpenCount;
  LONG Outstanding;      // IRPs in flight through the driver
} TEST_DRIVER_STATE;

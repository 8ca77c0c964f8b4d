// Device interface classes of the USB stack.
#pragma once

#include <guiddef.h>

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: every USB device, as the generic class driver serves it.
DEFINE_GUID(GUID_DEVINTERFACE_USB_DEVICE, 0xA5DCBF10L, 0x6530, 0x11D2, 0x90, 0x1F, 0x00, 0xC0, 0x4F,
            0xB9, 0x51, 0xED);

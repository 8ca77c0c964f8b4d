// The user-mode view of I/O control codes (DeviceIoControl).
#pragma once

#include <windef.h>
#include <devioctl.h>

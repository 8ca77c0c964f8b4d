// The Win32 interface of the platform layer: what the deliverables include.
#pragma once

#include <windef.h>
#include <winerror.h>
#include <wingdi.h>
#include <wingdi_print.h>
#include <winbase.h>
#include <winnls.h>
#include <winreg.h>
#include <winuser.h>

// The USB 1.0 descriptor names (the same structures as usbspec.h).
#pragma once
#include <usbspec.h>

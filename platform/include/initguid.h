// Included before the headers that declare GUIDs, in the one source that defines them.
#pragma once
#define INITGUID
#include <guiddef.h>

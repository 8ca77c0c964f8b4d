// The process's module list, for the parts of the layer that look into modules (resources).
#pragma once

#include <windef.h>

#include <string>

#include "kernel32/module_descriptor.h"

namespace platform {

#define PLATFORM_MODULES_API __attribute__((visibility("default")))

// The descriptor of loaded module `module` (NULL: the program) in *descriptor (null when the
// module has none: a system DLL, or a program not built as a Windows program). False when
// `module` is not a loaded module.
PLATFORM_MODULES_API bool LookupModuleDescriptor(HMODULE module, const ModuleDescriptor** descriptor);
// The program's module handle (GetModuleHandle(NULL)).
PLATFORM_MODULES_API HMODULE ProgramModule();
// The full Windows path of the program.
PLATFORM_MODULES_API std::string ProgramWindowsPath();

}  // namespace platform

// What the machine tool needs of the registry beyond the Win32 functions.
#pragma once

#include <filesystem>

#include "kernel32/machine.h"

namespace platform {

// The machine tool writes the whole hive whatever the user's rights, as Windows setup does;
// while on, this process's access checks let every request through.
PLATFORM_INTERNAL void SetRegistryAdministrator(bool on);
// The hive file of the machine at `root`.
PLATFORM_INTERNAL std::filesystem::path HiveFile(const std::filesystem::path& root);

}  // namespace platform

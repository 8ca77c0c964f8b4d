// Creating, inspecting and stopping machines: what the machine tool and the test fixture share.
// Host-side code (not part of the Windows interface); it drives libplatform through its
// Win32 functions once the process points at the machine.
#pragma once

#include <filesystem>
#include <string>

#include "kernel32/machine.h"

namespace machine_admin {

// Makes a machine at `root` (folders of a Windows installation, machine.ini, win.ini, the
// registry keys Windows keeps that the package reads) and points this process at it.
// Returns false with a reason in *error.
bool CreateMachine(const std::filesystem::path& root, const platform::MachineSettings& settings,
                   std::string* error);
// Points this process at the machine at `root` (sets WINROOT and reloads).
void UseMachine(const std::filesystem::path& root);
// Rewrites machine.ini of the current machine and reloads it in this process.
bool ChangeSettings(const platform::MachineSettings& settings);
// Ends every process of the machine and removes its host objects (shared memory, sockets).
void StopMachine(const std::filesystem::path& root);
// A readable summary: folders, settings and a few registry keys.
std::string Summary(const std::filesystem::path& root);
// Host path of the machine's files.
std::filesystem::path DriveC(const std::filesystem::path& root);

}  // namespace machine_admin

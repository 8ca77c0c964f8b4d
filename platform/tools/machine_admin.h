// Creating, inspecting and stopping machines: what the machine tool and the test fixture share.
// Host-side code (not part of the Windows interface); it drives libplatform through its
// Win32 functions once the process points at the machine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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
// Writes the keys of a fresh Windows installation into the current machine's registry (version,
// program folders, ports, the spooler's keys, shell folders). Returns false if any write failed.
bool WriteDefaultRegistry();
// The machine tool's registry commands, on the current machine, with keys written as
// "HKLM\SOFTWARE\..." (HKLM, HKCU, HKCR, HKU, HKCC or their long names). Each returns 0 on
// success and otherwise prints the reason to *out.
// Prints the key, its values and its subkeys (the whole tree below it when `recursive`).
int RegQuery(const std::string& key, bool recursive, std::string* out);
// Sets NAME ("" for the default value) to VALUE of TYPE (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ
// with "\0" between strings, REG_DWORD, REG_BINARY in hex, REG_NONE), creating the key.
int RegSet(const std::string& key, const std::string& name, const std::string& type,
           const std::string& value, std::string* out);
// Turns VALUE of TYPE (as RegSet takes them) into the value's type and bytes; false with the
// reason in *out.
bool ParseRegData(const std::string& typeName, const std::string& value, DWORD* type, std::vector<BYTE>* data,
                  std::string* out);
// Deletes a value, or without one the key with everything below it.
int RegDelete(const std::string& key, const std::string* name, std::string* out);
// Host path of the machine's files.
std::filesystem::path DriveC(const std::filesystem::path& root);

}  // namespace machine_admin

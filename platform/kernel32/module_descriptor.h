// The record every module built by add_win_dll / add_win_exe / add_win_resource_dll carries: its
// entry point, its export table with ordinals and its resource table. The resource compiler
// (platform/rc) generates it into the module; the loader finds it by the symbol named below.
#pragma once

#include <windef.h>

#include <stdint.h>

namespace platform {

inline constexpr uint32_t kModuleDescriptorMagic = 0x4D4E4957;  // "WINM"
inline constexpr uint32_t kModuleDescriptorVersion = 1;
#define WIN_MODULE_DESCRIPTOR_SYMBOL "win32_module_descriptor"

enum ModuleFlags : uint32_t {
  kModuleIsProgram = 1,
  kModuleHasExportList = 2,  // exports come from a .def file: nothing else is visible
};

enum ExportFlags : uint16_t {
  kExportNoName = 1,  // reachable by ordinal only
};

struct ModuleExport {
  const char* name;
  const void* address;
  uint16_t ordinal;
  uint16_t flags;
};

// A resource's type and name are an id (name null) or an upper-case name, as Windows stores them.
struct ResourceEntry {
  const char16_t* typeName;
  const char16_t* name;
  uint16_t typeId;
  uint16_t nameId;
  uint16_t language;
  uint16_t reserved;
  const unsigned char* data;
  uint32_t size;
};

typedef BOOL(WINAPI* ModuleEntryPoint)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

struct ModuleDescriptor {
  uint32_t magic;
  uint32_t version;
  uint32_t flags;
  uint32_t exportCount;
  const char* fileName;
  ModuleEntryPoint entry;  // null: the module has no entry point
  const ModuleExport* exports;
  const ResourceEntry* resources;
  uint32_t resourceCount;
};

}  // namespace platform

// Resources of a module as the layer's other parts use them: lookup, string tables, and the
// dialog and menu templates parsed from Windows' binary layouts (DLGTEMPLATE / DLGTEMPLATEEX,
// MENU / MENUEX). The window manager builds dialogs and menus from these.
#pragma once

#include <windef.h>

#include <string>
#include <vector>

#include "kernel32/module_descriptor.h"

namespace platform {

#define PLATFORM_RESOURCES_API __attribute__((visibility("default")))

// A type or name as callers pass it: MAKEINTRESOURCE(id), "#123", or a name.
struct ResourceKey {
  bool isId = false;
  WORD id = 0;
  std::u16string name;  // upper-case
};
PLATFORM_RESOURCES_API ResourceKey KeyFromWide(LPCWSTR key);
PLATFORM_RESOURCES_API ResourceKey KeyFromAnsi(LPCSTR key);

// The entry of a resource (it is the HRSRC); `language` < 0 picks by Windows' order (neutral, the
// machine's language, US English, any). Null with the ERROR_RESOURCE_*_NOT_FOUND error set.
PLATFORM_RESOURCES_API const ResourceEntry* FindResourceEntry(HMODULE module, const ResourceKey& type,
                                                              const ResourceKey& name, int language);
// String `id` of a module's string table (not terminated; `length` units). False with
// ERROR_RESOURCE_NAME_NOT_FOUND (or the type error) when the module has no such string.
PLATFORM_RESOURCES_API bool FindStringResource(HMODULE module, UINT id, const WCHAR** text, size_t* length);

// A name or an ordinal (sz_Or_Ord) of a template.
struct TemplateName {
  bool present = false;  // 0x0000: none
  bool isOrdinal = false;
  WORD ordinal = 0;
  std::u16string name;
};

struct DialogItemTemplate {
  DWORD helpId = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;  // a WORD in DLGITEMTEMPLATE
  TemplateName windowClass;  // an atom 0x80..0x85 for BUTTON, EDIT, STATIC, LISTBOX, SCROLLBAR, COMBOBOX
  TemplateName text;
  std::vector<BYTE> creationData;
};

struct DialogTemplate {
  bool extended = false;  // DLGTEMPLATEEX
  DWORD helpId = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  TemplateName menu;
  TemplateName windowClass;
  std::u16string caption;
  bool hasFont = false;  // DS_SETFONT
  WORD pointSize = 0;
  WORD weight = 0;
  BYTE italic = 0;
  BYTE charset = 0;
  std::u16string faceName;
  std::vector<DialogItemTemplate> items;
};

// Parses a DLGTEMPLATE or DLGTEMPLATEEX of `size` bytes. False (ERROR_INVALID_DATA) when it runs
// past the end or is malformed.
PLATFORM_RESOURCES_API bool ParseDialogTemplate(const void* data, size_t size, DialogTemplate* out);
// The parsed dialog `name` of `module`.
PLATFORM_RESOURCES_API bool LoadDialogTemplate(HMODULE module, const ResourceKey& name, DialogTemplate* out);

struct MenuTemplateItem {
  bool popup = false;
  DWORD flags = 0;  // MENU: the MF_* option word without MF_POPUP and MF_END; MENUEX: dwType
  DWORD state = 0;  // MENUEX: dwState
  DWORD id = 0;
  DWORD helpId = 0;
  std::u16string text;
  bool IsSeparator() const { return !popup && ((flags & 0x800) || (id == 0 && text.empty())); }
  std::vector<MenuTemplateItem> children;
};

struct MenuTemplate {
  bool extended = false;  // MENUEX
  std::vector<MenuTemplateItem> items;
};

// Parses a MENU or MENUEX template; false (ERROR_INVALID_DATA) when malformed.
PLATFORM_RESOURCES_API bool ParseMenuTemplate(const void* data, size_t size, MenuTemplate* out);

}  // namespace platform

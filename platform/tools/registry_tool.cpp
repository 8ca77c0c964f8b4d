// The machine tool's registry commands: query, set and delete, through the Win32 registry
// functions of the machine the process points at. The tool acts as the machine's administrator.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "advapi32/registry.h"
#include "kernel32/path_map.h"
#include "kernel32/text.h"
#include "tools/machine_admin.h"

namespace machine_admin {
namespace {

// Turns the text of a registry command into Win32 calls and the results back into text. ParseKey
// splits a key into root and subkey, and ParseRegData makes the bytes that DataText can print
// again. RegQuery walks a key with PrintKey; RegDelete without a value name removes a tree with
// DeleteTree. The commands append their text to *out and return 0 on success, 1 when a registry
// call fails and 2 for wrong arguments. RegSet and RegDelete hold an AsAdministrator while they
// write; RegQuery reads without one.
struct RootName {
  const char* shortName;
  const char* longName;
  HKEY key;
};

const RootName kRoots[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKU", "HKEY_USERS", HKEY_USERS},
    {"HKCC", "HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

struct TypeName {
  const char* name;
  DWORD type;
};

const TypeName kTypes[] = {
    {"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
    {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ},
    {"REG_QWORD", REG_QWORD},
};

// Splits at the first backslash: HKLM\SOFTWARE\X gives HKEY_LOCAL_MACHINE and SOFTWARE\X. A root
// alone gives an empty *sub, which stands for the root itself. On an unknown root both outputs
// stay untouched.
bool ParseKey(const std::string& text, HKEY* root, std::u16string* sub) {
  size_t cut = text.find('\\');
  std::string head = text.substr(0, cut);
  for (const RootName& r : kRoots) {
    if (platform::NamesEqual(head, r.shortName) || platform::NamesEqual(head, r.longName)) {
      *root = r.key;
      *sub = cut == std::string::npos ? u"" : platform::Utf8ToUtf16(text.substr(cut + 1));
      return true;
    }
  }
  return false;
}

std::string TypeText(DWORD type) {
  for (const TypeName& t : kTypes)
    if (t.type == type) return t.name;
  return "REG_0x" + std::to_string(type);
}

std::string Hex(const std::vector<BYTE>& data) {
  std::string s;
  char buf[4];
  for (BYTE b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  return s;
}

// Strings are read as little-endian UTF-16, without an odd last byte and without trailing
// terminators. Other data, including a REG_DWORD that isn't four bytes long, is shown as hex in
// storage order: a REG_QWORD of 1 prints as 0100000000000000.
std::string DataText(DWORD type, const std::vector<BYTE>& data) {
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    std::u16string w(data.size() / 2, u'\0');
    for (size_t i = 0; i < w.size(); ++i) w[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    while (!w.empty() && w.back() == 0) w.pop_back();
    std::string text = platform::Utf16ToUtf8(w);
    // Inner terminators come out as the two characters \0, the form ParseRegData reads, as in
    // one\0two.
    if (type == REG_MULTI_SZ) {
      std::string joined;
      for (char c : text) joined += c ? std::string(1, c) : std::string("\\0");
      return joined;
    }
    return text;
  }
  if (type == REG_DWORD && data.size() == 4) {
    DWORD v = data[0] | (data[1] << 8) | (data[2] << 16) | (DWORD(data[3]) << 24);
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
  }
  return Hex(data);
}

std::string Error(LONG rc) { return "error " + std::to_string(rc); }

// Lists the values first, then the subkeys: just their paths, or with recursive their contents
// too. The caller opens and closes key; path is only text for the output.
void PrintKey(HKEY key, const std::string& path, bool recursive, std::string* out) {
  *out += path + "\n";
  for (DWORD i = 0;; ++i) {
    char16_t name[16384];
    DWORD cch = 16384, type = 0, size = 0;
    // Asks for the size first, so that data can be allocated to fit. The call overwrites cch with
    // the name's length, so it is set back to the full buffer before the second call.
    LONG rc = RegEnumValueW(key, i, name, &cch, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size);
    cch = 16384;
    if (RegEnumValueW(key, i, name, &cch, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
      break;
    data.resize(size);
    std::string shown = cch ? platform::Utf16ToUtf8(std::u16string_view(name, cch)) : "(Default)";
    *out += "    " + shown + "    " + TypeText(type) + "    " + DataText(type, data) + "\n";
  }
  std::vector<std::string> children;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD cch = 256;
    if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    children.push_back(platform::Utf16ToUtf8(std::u16string_view(name, cch)));
  }
  for (const std::string& child : children) {
    if (!recursive) {
      *out += path + "\\" + child + "\n";
      continue;
    }
    HKEY sub;
    std::u16string wchild = platform::Utf8ToUtf16(child);
    if (RegOpenKeyExW(key, wchild.c_str(), 0, KEY_READ, &sub) == ERROR_SUCCESS) {
      PrintKey(sub, path + "\\" + child, true, out);
      RegCloseKey(sub);
    }
  }
}

// RegDeleteKeyW refuses a key that still has subkeys, so the children go first. A failure below
// stops the walk and is returned; subkeys deleted before it stay deleted.
LONG DeleteTree(HKEY parent, const std::u16string& sub) {
  HKEY key;
  LONG rc = RegOpenKeyExW(parent, sub.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return rc;
  for (;;) {
    char16_t name[256];
    DWORD cch = 256;
    // Index 0 each time, because deleting a subkey moves the next one down: of B and C, B goes
    // first, then C is at 0, then the enumeration fails and ends the loop. rc is still
    // ERROR_SUCCESS then, so the key itself is deleted.
    if (RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    if ((rc = DeleteTree(key, std::u16string(name, cch))) != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? RegDeleteKeyW(parent, sub.c_str()) : rc;
}

// The tool writes as the machine's administrator whatever the user's rights.
struct AsAdministrator {
  // The destructor switches the right off instead of restoring an earlier state, so these must not
  // be nested: the inner one would end the outer one's right.
  AsAdministrator() { platform::SetRegistryAdministrator(true); }
  ~AsAdministrator() { platform::SetRegistryAdministrator(false); }
};

}  // namespace

int RegQuery(const std::string& key, bool recursive, std::string* out) {
  HKEY root, h;
  std::u16string sub;
  if (!ParseKey(key, &root, &sub)) {
    *out += key + ": not a registry key\n";
    return 2;
  }
  LONG rc = RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &h);
  if (rc != ERROR_SUCCESS) {
    *out += key + ": " + (rc == ERROR_FILE_NOT_FOUND ? std::string("not found") : Error(rc)) + "\n";
    return 1;
  }
  PrintKey(h, key, recursive, out);
  RegCloseKey(h);
  return 0;
}

// Fills *typeOut and *dataOut only on success; otherwise the reason is added to *out. REG_NONE and
// REG_BINARY take hex digits, and an empty value gives them zero bytes.
bool ParseRegData(const std::string& typeName, const std::string& value, DWORD* typeOut,
                  std::vector<BYTE>* dataOut, std::string* out) {
  DWORD type = 0;
  bool known = false;
  for (const TypeName& t : kTypes)
    if (platform::NamesEqual(typeName, t.name)) type = t.type, known = true;
  if (!known) {
    *out += typeName + ": unknown type\n";
    return false;
  }
  std::vector<BYTE> data;
  auto wide = [&](const std::u16string& w) {
    for (char16_t c : w) {
      data.push_back(BYTE(c & 0xff));
      data.push_back(BYTE(c >> 8));
    }
  };
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    wide(platform::Utf8ToUtf16(value));
    wide(std::u16string(1, u'\0'));
  } else if (type == REG_MULTI_SZ) {
    std::string joined;
    for (size_t i = 0; i < value.size(); ++i) {
      // Each written \0 ends one string, and two terminators follow the last: one\0two becomes 9
      // UTF-16 units, 18 bytes. compare clips at the end of value, so a lone last backslash is
      // kept.
      if (value.compare(i, 2, "\\0") == 0) {
        joined.push_back('\0');
        ++i;
      } else {
        joined.push_back(value[i]);
      }
    }
    joined.push_back('\0');
    joined.push_back('\0');
    wide(platform::Utf8ToUtf16(joined));
  } else if (type == REG_DWORD || type == REG_QWORD) {
    char* end = nullptr;
    // Base 0 takes the radix from the prefix, so 0x10 and 16 mean the same. An unread rest, as in
    // 12x, leaves *end non-zero and is refused.
    unsigned long long v = std::strtoull(value.c_str(), &end, 0);
    if (value.empty() || *end) {
      *out += value + ": not a number\n";
      return false;
    }
    for (int i = 0; i < (type == REG_DWORD ? 4 : 8); ++i) data.push_back(BYTE(v >> (8 * i)));
  } else {
    if (value.size() % 2) {
      *out += value + ": hex needs two digits a byte\n";
      return false;
    }
    for (size_t i = 0; i < value.size(); i += 2) {
      char* end = nullptr;
      std::string byte = value.substr(i, 2);
      unsigned long b = std::strtoul(byte.c_str(), &end, 16);
      if (*end) {
        *out += value + ": not hex\n";
        return false;
      }
      data.push_back(BYTE(b));
    }
  }
  *typeOut = type;
  *dataOut = std::move(data);
  return true;
}

int RegSet(const std::string& key, const std::string& name, const std::string& typeName,
           const std::string& value, std::string* out) {
  HKEY root, h;
  std::u16string sub;
  if (!ParseKey(key, &root, &sub)) {
    *out += key + ": not a registry key\n";
    return 2;
  }
  DWORD type = 0;
  std::vector<BYTE> data;
  // Checked before the key is created, so a bad type or value leaves the registry as it was.
  if (!ParseRegData(typeName, value, &type, &data, out)) return 2;
  AsAdministrator admin;
  LONG rc = RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc == ERROR_SUCCESS) {
    std::u16string wname = platform::Utf8ToUtf16(name);
    rc = RegSetValueExW(h, wname.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(h);
  }
  if (rc != ERROR_SUCCESS) {
    *out += key + ": " + Error(rc) + "\n";
    return 1;
  }
  return 0;
}

// A null name deletes the key with everything below it; an empty name deletes just the default
// value. The first form needs a subkey, as DeleteTree with an empty path would work on the root
// itself.
int RegDelete(const std::string& key, const std::string* name, std::string* out) {
  HKEY root;
  std::u16string sub;
  if (!ParseKey(key, &root, &sub) || (!name && sub.empty())) {
    *out += key + ": not a registry key that can be deleted\n";
    return 2;
  }
  AsAdministrator admin;
  LONG rc;
  if (name) {
    HKEY h;
    rc = RegOpenKeyExW(root, sub.c_str(), 0, KEY_SET_VALUE, &h);
    if (rc == ERROR_SUCCESS) {
      std::u16string wname = platform::Utf8ToUtf16(*name);
      rc = RegDeleteValueW(h, wname.c_str());
      RegCloseKey(h);
    }
  } else {
    rc = DeleteTree(root, sub);
  }
  if (rc != ERROR_SUCCESS) {
    *out += key + ": " + (rc == ERROR_FILE_NOT_FOUND ? std::string("not found") : Error(rc)) + "\n";
    return 1;
  }
  return 0;
}

}  // namespace machine_admin

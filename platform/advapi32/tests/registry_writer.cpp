// The other process of the registry's cross-process tests. Runs on the machine named by WINROOT:
//   registry_writer set KEY NAME TEXT        one REG_SZ value under HKLM\KEY
//   registry_writer many KEY PREFIX COUNT    COUNT values PREFIX0.. each its own write
//   registry_writer get KEY NAME             prints the REG_SZ value
//   registry_writer delete KEY               deletes HKLM\KEY
// Exits with 0 or the registry's error code.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

LONG Open(const char* path, REGSAM sam, HKEY* key) {
  return RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, sam, nullptr, key, nullptr);
}

LONG SetText(HKEY key, const std::string& name, const std::string& text) {
  return RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  HKEY key;
  LONG rc;
  if (mode == "set" && argc == 5) {
    if ((rc = Open(argv[2], KEY_SET_VALUE, &key)) != ERROR_SUCCESS) return rc;
    rc = SetText(key, argv[3], argv[4]);
    RegCloseKey(key);
    return rc;
  }
  if (mode == "many" && argc == 5) {
    if ((rc = Open(argv[2], KEY_SET_VALUE, &key)) != ERROR_SUCCESS) return rc;
    int count = std::atoi(argv[4]);
    for (int i = 0; i < count && rc == ERROR_SUCCESS; ++i)
      rc = SetText(key, argv[3] + std::to_string(i), std::to_string(i));
    RegCloseKey(key);
    return rc;
  }
  if (mode == "get" && argc == 4) {
    if ((rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, KEY_READ, &key)) != ERROR_SUCCESS)
      return rc;
    char text[512];
    DWORD size = sizeof text, type = 0;
    rc = RegQueryValueExA(key, argv[3], nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS) std::printf("%.*s", static_cast<int>(size ? size - 1 : 0), text);
    return rc;
  }
  if (mode == "delete" && argc == 3) return RegDeleteKeyA(HKEY_LOCAL_MACHINE, argv[2]);
  return 2;
}

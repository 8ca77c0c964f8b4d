// The registry as a tree of keys and values in memory, and its file format. Plain code: no
// locking, no files, no Win32; registry.cpp keeps one tree per process in step with the
// machine's hive file.
//
// The file is text, one line per key and per value, keys in depth-first order so a parent comes
// before its children and every list keeps its insertion order:
//   WINHIVE 1
//   next 123
//   key 17 01d9c1a2b3c4d5e6 "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor"
//     "Name" sz:"text"
//     "Count" dword:0000002a
//     "Blob" hex(3):01,02,ff
// ("key ID LAST-WRITE-FILETIME PATH"). Strings are quoted with \\, \" and \xHH escapes (UTF-8
// inside); sz:, expand_sz: and dword: are readable spellings used only when they give back
// exactly the stored bytes, anything else is hex(TYPE) of the bytes.
#pragma once

#include <windef.h>
#include <winreg.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::hive {

// Exported from libplatform so that the tests reach the plain code directly.
#define HIVE_API __attribute__((visibility("default")))

struct Value {
  std::string name;  // UTF-8, case as first written; "" is the default value
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct HIVE_API Key {
  uint64_t id = 0;  // unique for the life of the hive: a handle to a deleted key never matches
  std::string name;
  Key* parent = nullptr;
  uint64_t lastWrite = 0;  // FILETIME ticks
  std::vector<std::unique_ptr<Key>> subkeys;
  std::vector<Value> values;

  Key* FindSubkey(std::string_view name) const;
  Value* FindValue(std::string_view name);
  const Value* FindValue(std::string_view name) const;
};

// Keys every hive has, with fixed ids so that processes agree on them before the file exists.
enum BaseKey : uint64_t {
  kLocalMachine = 1,
  kUsers = 2,
  kSoftware = 3,
  kClasses = 4,
  kCurrentUser = 5,
  kSystem = 6,
  kControlSet = 7,
  kHardwareProfiles = 8,
  kCurrentConfig = 9,
  kDefaultUser = 10,
};
constexpr uint64_t kFirstFreeId = 100;

// The key name of the machine's user under HKEY_USERS (its SID).
HIVE_API extern const char* const kUserKeyName;

class HIVE_API Tree {
 public:
  Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // Back to an empty hive: only the base keys.
  void Clear() { Reset(); }

  Key* ById(uint64_t id) const;
  Key* Top(std::string_view name) const;  // "HKEY_LOCAL_MACHINE" or "HKEY_USERS"
  // The key at `path` (components) under `from`; null when a component is missing.
  Key* Find(Key* from, const std::vector<std::string>& path) const;
  // Finds or creates `path` under `from`; *created says whether the last component was new.
  Key* Create(Key* from, const std::vector<std::string>& path, uint64_t now, bool* created);
  // Removes a key without subkeys (false for a base key or one with subkeys).
  bool Remove(Key* key);
  // Whether the key is one of the fixed keys the predefined handles stand for.
  static bool IsBase(const Key* key) { return key->id < kFirstFreeId; }

  void SetValue(Key* key, std::string_view name, DWORD type, std::vector<BYTE> data, uint64_t now);
  bool DeleteValue(Key* key, std::string_view name, uint64_t now);

  // "HKEY_LOCAL_MACHINE\SOFTWARE\..." with the stored spelling.
  static std::string PathOf(const Key* key);

  std::string Serialize() const;
  // Replaces this tree with the one in `text`; false (tree unchanged) with a reason when the text
  // is not a hive.
  bool Parse(std::string_view text, std::string* error);

 private:
  Key* AddChild(Key* parent, std::string name, uint64_t id, uint64_t now);
  void Reset();

  std::vector<std::unique_ptr<Key>> tops_;
  std::unordered_map<uint64_t, Key*> byId_;
  uint64_t nextId_ = kFirstFreeId;
};

// Splits "A\B\C" into components; empty components (doubled or trailing separators) are dropped.
// False when the path starts with a separator or a component is longer than 255 characters.
HIVE_API bool SplitKeyPath(std::string_view path, std::vector<std::string>* out);

}  // namespace platform::hive

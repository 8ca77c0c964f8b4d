// The settings tables of an emulated NS-5000: CONTEXT, ENUM, MENU and the default EEP image,
// built from the readable item list in ns5000_tables.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace psemu {

struct SettingsTableSet {
  std::vector<uint8_t> context;
  std::vector<uint8_t> enumTable;
  std::vector<uint8_t> menu;
  std::vector<uint8_t> eep;  // the default image
};

constexpr size_t kEnumRecordSize = 16;
constexpr size_t kMenuRecordSize = 32;
// The EEP image begins with the server's own block; the items follow it.
constexpr uint16_t kEepHeaderSize = 32;
// The settings memory: several chunks each way.
constexpr size_t kEepImageSize = 2048;

// Builds the tables (deterministic: the same bytes every time).
SettingsTableSet BuildNs5000Tables();

// Item ids of the fixture that tests name.
enum Ns5000Item : uint16_t {
  kItemTcpIpEnable = 257,
  kItemIpAddress = 258,
  kItemSubnetMask = 259,
  kItemGateway = 260,
  kItemRarpEnable = 261,
  kItemDhcpEnable = 262,
  kItemPassword = 264,
  kItemNetWareEnable = 513,
  kItemServerName = 514,
  kItemFrameType = 515,
  kItemPollInterval = 516,
  kItemJobTimeout = 517,
  kItemContact = 518,
  kItemPageCount = 519,
  kItemAppleTalkEnable = 769,
  kItemAppleTalkZone = 770,
  kItemLpdQueue = 1025,
  kItemAppleTalkName = 4369,
};

}  // namespace psemu

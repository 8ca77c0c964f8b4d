/*
 * Turns the readable lists below into the byte tables of the settings protocol. BuildNs5000Tables
 * walks kItems twice: first to add up the value sizes, then to write a 16-byte context record for
 * each item and its default value into the image. A running offset ties the two together, so the
 * order of kItems fixes where each value lies, and ValueSize and StoreDefault must agree on each
 * type. Numbers are stored high byte first.
 */
#include "ns5000_tables.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace psemu {
namespace {

// The selection texts, ENUM numbers from 1.
constexpr const char* kEnumTexts[] = {
    "ENABLE",      // 1
    "DISABLE",     // 2
    "AUTO",        // 3
    "802.3",       // 4
    "ETHERNET II", // 5
    "802.2",       // 6
    "SNAP",        // 7
    "10BASE-T",    // 8
    "100BASE-TX",  // 9
};

// Menu titles and their help lines, menu index from 1.
constexpr const char* kMenuTexts[][2] = {
    {"TCP/IP", "Internet protocol settings"},          // 1
    {"NetWare", "NetWare print queue settings"},       // 2
    {"AppleTalk", "AppleTalk zone and printer name"},  // 3
    {"General", "Names, timers and counters"},         // 4
};

// One setting item: type, id, menu, limits (for N the ENUM numbers; for texts the field length
// with its terminator or length byte), short name and default in its display form.
struct ItemDef {
  char type;
  uint16_t id;
  uint16_t menu;
  // For type N this is also the base of the stored byte: the image holds the ENUM number less this
  // minimum.
  uint16_t minimum;
  uint16_t maximum;
  // At most four characters: the record has bytes 12 to 15 for it, and a four-letter name such as
  // PSNM leaves no zero behind it.
  const char* shortName;
  const char* defaultValue;
};

// The items in the order of the image.
constexpr ItemDef kItems[] = {
    {'N', kItemTcpIpEnable, 1, 1, 2, "TCP", "ENABLE"},
    {'I', kItemIpAddress, 1, 0, 0, "IP", "0.0.0.0"},
    {'I', kItemSubnetMask, 1, 0, 0, "MASK", "255.255.255.0"},
    {'I', kItemGateway, 1, 0, 0, "GW", "0.0.0.0"},
    {'N', kItemRarpEnable, 1, 1, 2, "RARP", "ENABLE"},
    {'N', kItemDhcpEnable, 1, 1, 2, "DHCP", "ENABLE"},
    {'X', kItemPassword, 4, 0, 16, "PASS", "access"},
    {'N', kItemNetWareEnable, 2, 1, 2, "NW", "DISABLE"},
    {'F', kItemServerName, 2, 0, 48, "PSNM", "NS5000_0001"},
    {'N', kItemFrameType, 2, 3, 7, "FRAM", "AUTO"},
    {'W', kItemPollInterval, 2, 1, 255, "POLL", "3"},
    {'B', kItemJobTimeout, 4, 0, 200, "JOBT", "60"},
    {'J', kItemContact, 4, 0, 24, "CONT", "Room 101"},
    {'L', kItemPageCount, 4, 0, 65535, "PAGE", "1200"},
    {'N', kItemAppleTalkEnable, 3, 1, 2, "AT", "ENABLE"},
    {'P', kItemAppleTalkZone, 3, 0, 32, "ZONE", "*"},
    {'E', kItemLpdQueue, 1, 0, 16, "LPDQ", "lp"},
    {'P', kItemAppleTalkName, 3, 0, 32, "ATNM", "NS-5000 Label"},
};

// Bytes the item takes in the image. Texts take their whole field whatever the default's length,
// so PASS with its 6 letters still takes 16.
size_t ValueSize(const ItemDef& d) {
  switch (d.type) {
    case 'B':
    case 'N': return 1;
    case 'W': return 2;
    case 'L':
    case 'I': return 4;
    default: return d.maximum;
  }
}

// Overwrites two bytes that must already exist; the vector does not grow.
void PutBE16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x >> 8);
  v[at + 1] = static_cast<uint8_t>(x);
}

unsigned Number(const char* text) { return static_cast<unsigned>(std::stoul(text)); }

// Returns 0 when the text is not in the list, which is why the numbers start at 1.
int EnumNumber(std::string_view text) {
  for (size_t i = 0; i < std::size(kEnumTexts); ++i)
    if (text == kEnumTexts[i]) return static_cast<int>(i + 1);
  return 0;
}

// The default value in its stored form.
void StoreDefault(const ItemDef& d, uint8_t* at) {
  std::string_view text = d.defaultValue;
  switch (d.type) {
    case 'B': at[0] = static_cast<uint8_t>(Number(d.defaultValue)); break;
    // Stored relative to the item's first choice: AUTO is number 3 and FRAM has minimum 3, so 0 is
    // stored; DISABLE with minimum 1 gives 1.
    case 'N': at[0] = static_cast<uint8_t>(EnumNumber(text) - d.minimum); break;
    case 'W': {
      unsigned n = Number(d.defaultValue);
      at[0] = static_cast<uint8_t>(n >> 8);
      at[1] = static_cast<uint8_t>(n);
      break;
    }
    case 'L': {
      unsigned n = Number(d.defaultValue);
      for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
      break;
    }
    case 'I': {
      size_t pos = 0;
      for (int i = 0; i < 4; ++i) {
        // After the last dot find gives npos: the count then reaches to the end of the text, and
        // npos + 1 wraps to 0 just as the loop ends.
        size_t dot = text.find('.', pos);
        at[i] = static_cast<uint8_t>(std::stoul(std::string(text.substr(pos, dot - pos))));
        pos = dot + 1;
      }
      break;
    }
    case 'P':
      // The length byte is part of the field, so a field of 32 holds at most 31 characters.
      at[0] = static_cast<uint8_t>(text.size());
      std::memcpy(at + 1, text.data(), text.size());
      break;
    // No terminator is copied; the zeros already in the image end the text, which must therefore
    // be shorter than its field.
    default: std::memcpy(at, text.data(), text.size()); break;
  }
}

}  // namespace

SettingsTableSet BuildNs5000Tables() {
  SettingsTableSet t;
  size_t eepSize = kEepHeaderSize;
  for (const ItemDef& d : kItems) eepSize += ValueSize(d);
  // The image is the whole settings memory; what the items leave free stays zero.
  t.eep.assign(std::max(eepSize, kEepImageSize), 0);
  static constexpr char kHeader[] = "NS5000 EEP v1.20";
  // The terminator is left out: the 16 characters fill the first half of the 32-byte header and
  // the rest stays zero.
  std::memcpy(t.eep.data(), kHeader, sizeof kHeader - 1);

  size_t offset = kEepHeaderSize;
  for (const ItemDef& d : kItems) {
    size_t r = t.context.size();
    t.context.resize(r + 16, 0);
    t.context[r] = static_cast<uint8_t>(d.type);
    // Position in the whole image, header included: TCP is at 32, IP at 33 and MASK at 37.
    PutBE16(t.context, r + 2, static_cast<uint16_t>(offset));
    PutBE16(t.context, r + 4, d.id);
    PutBE16(t.context, r + 6, d.menu);
    PutBE16(t.context, r + 8, d.minimum);
    PutBE16(t.context, r + 10, d.maximum);
    std::memcpy(t.context.data() + r + 12, d.shortName, std::strlen(d.shortName));
    StoreDefault(d, t.eep.data() + offset);
    offset += ValueSize(d);
  }
  // The end mark is a full record of type z with the other 15 bytes zero.
  t.context.push_back('z');
  t.context.resize(t.context.size() + 15, 0);

  // Records are zero-padded to their size, and an empty record ends each table.
  t.enumTable.assign((std::size(kEnumTexts) + 1) * kEnumRecordSize, 0);
  for (size_t i = 0; i < std::size(kEnumTexts); ++i)
    std::memcpy(t.enumTable.data() + i * kEnumRecordSize, kEnumTexts[i], std::strlen(kEnumTexts[i]));
  t.menu.assign((std::size(kMenuTexts) * 2 + 1) * kMenuRecordSize, 0);
  // Title and help line alternate: with m from 0, the title is record 2m and the help 2m + 1, so
  // NetWare takes records 2 and 3.
  for (size_t m = 0; m < std::size(kMenuTexts); ++m)
    for (size_t k = 0; k < 2; ++k)
      std::memcpy(t.menu.data() + (m * 2 + k) * kMenuRecordSize, kMenuTexts[m][k], std::strlen(kMenuTexts[m][k]));
  return t;
}

}  // namespace psemu

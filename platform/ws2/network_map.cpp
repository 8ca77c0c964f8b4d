/*
 * Lets several emulated machines share one computer's loopback network: emulated IPv4 addresses
 * and IPX nodes become 127.x.y.z carrier addresses, and low ports move into a range of the
 * machine's own. CurrentNetworkMap loads the map and claims the slot that fixes the address blocks
 * and the default port range. The send, receive and bind functions translate outward with
 * InetCarrier, IpxCarrier and CarrierPort, and back with InetEmulated and WindowsPort. The
 * endpoint classes at the end pair a socket with the map it was opened under. The cached map and
 * the noted addresses share one mutex.
 */
#include "ws2/network_map.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "ws2/transport.h"

namespace platform::ws2 {
namespace {

namespace fs = std::filesystem;

// Shifted ports of a slot: 0..1023, then 9100 and 19541. Slots lie below the ephemeral range
// (32768 up) so that no port a machine needs is taken by the computer's own short-lived sockets.
constexpr uint16_t kFirstPortBase = 2048;
// Offsets 0 to 1025 are in use: the low ports, then 1024 for 9100 and 1025 for 19541. The rest is
// spare. Changing this value moves every slot after the first.
constexpr uint16_t kSlotPorts = 1040;
// Slot n has second octet 32 + 2n for IPv4 and 33 + 2n for IPX, so slot 2 uses 127.36.x.y and
// 127.37.x.y.
constexpr uint8_t kFirstBlock = 32;

// A slot's range must not hold a port that is itself shifted (9100, 19541).
constexpr bool RangeHoldsShiftedPort(uint32_t base) {
  // With base 8288, for instance, port 812 would be carried on 9100, and PortUsable would refuse
  // Windows port 9100 itself.
  return (base <= 9100 && 9100 < base + kSlotPorts) || (base <= 19541 && 19541 < base + kSlotPorts);
}
// Steps through bases 2048, 3088, 4128 and so on while the range ends by 32768. Of the 29 ranges,
// 8288 and 18688 hold a shifted port, which leaves 27 slots. PortBaseOf walks the same way and
// must be changed together with this.
constexpr int CountSlots() {
  int n = 0;
  for (uint32_t base = kFirstPortBase; base + kSlotPorts <= 32768; base += kSlotPorts)
    if (!RangeHoldsShiftedPort(base)) ++n;
  return n;
}
constexpr int kSlots = CountSlots();

constexpr uint32_t kDefaultOwnAddress = 0xC0A8000A;  // 192.168.0.10
constexpr uint32_t kDefaultNetmask = 0xFFFFFF00;
constexpr IpxNetwork kDefaultIpxNetwork = {0x00, 0x00, 0x00, 0x01};

// LoadMap takes every other key of the network section whose value is a dotted quad as a host. A
// new setting has to be listed here, or an address given for it would turn up as a host name.
const char* const kReservedKeys[] = {"address", "netmask", "portoffset", "slot", "ipx", "ipxnetwork", "ipxnode"};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Separators are dropped first, so "00:00:C0:A8:00:0A" and "0000C0A8000A" read alike. A wrong
// number of digits leaves out untouched, but a bad digit is found only after the bytes before it
// have been written.
bool ParseHexBytes(std::string_view text, uint8_t* out, size_t count) {
  std::string digits;
  for (char c : text)
    if (c != ':' && c != '-' && c != ' ') digits.push_back(c);
  if (digits.size() != count * 2) return false;
  for (size_t i = 0; i < count; ++i) {
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = digits[i * 2 + k];
      int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
              : (c >= 'a' && c <= 'f')                      ? c - 'a' + 10
              : (c >= 'A' && c <= 'F')                      ? c - 'A' + 10
                                                            : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// Counts only the ranges that CountSlots counts: slot 5 is at 7248, and slot 6 at 9328 because
// 8288 is passed over. A slot out of range gets the first base.
uint16_t PortBaseOf(int slot) {
  int n = 0;
  for (uint32_t base = kFirstPortBase; base + kSlotPorts <= 32768; base += kSlotPorts) {
    if (RangeHoldsShiftedPort(base)) continue;
    if (n++ == slot) return static_cast<uint16_t>(base);
  }
  return kFirstPortBase;
}

// The computer-wide claims: one file per slot naming the machine root that holds it. Every
// process that uses a slot keeps a shared lock on its claim file while it lives, so a claim whose
// root is gone (the machine was deleted) or that no live process holds (the machine's processes
// all ended, a test killed before it could delete its machine) is free again.
fs::path ClaimDir() {
  // Processes see each other's claims only if they agree on TMPDIR and run as the same user.
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
  return base / ("winmachine-net-" + std::to_string(getuid()));
}

// Gives an empty string when the file is missing or empty, which ClaimSlot takes as unclaimed.
std::string ReadClaim(const fs::path& file) {
  std::ifstream in(file);
  std::string s;
  std::getline(in, s);
  return s;
}

// Checks that the ports the deliverables use are free on the slot's carrier for UDP and TCP.
bool SlotPortsFree(int slot) {
  uint32_t carrier = (127u << 24) | (static_cast<uint32_t>(kFirstBlock + 2 * slot) << 16) |
                     (kDefaultOwnAddress & 0xFFFF);
  // Offsets from the slot's base; 1024 and 1025 are where CarrierPort puts 9100 and 19541.
  const uint16_t probes[] = {9, 515, 721, 731, 1024, 1025};
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    for (uint16_t p : probes) {
      int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
      if (fd < 0) return true;  // nothing to learn
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = ::htons(static_cast<uint16_t>(PortBaseOf(slot) + p));
      a.sin_addr.s_addr = ::htonl(carrier);
      // Lets the TCP probe bind although old connections on the port are still in TIME_WAIT.
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::close(fd);
      if (rc != 0) return false;
    }
  }
  return true;
}

fs::path ClaimFile(int slot) { return ClaimDir() / ("slot-" + std::to_string(slot)); }

// Whether a live process holds the claim (has it locked).
bool ClaimHeld(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A flock belongs to the open file, so this also sees a hold that this same process has through
  // another descriptor. The probe doesn't wait, and any error other than EWOULDBLOCK counts as not
  // held.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // releases the probe's lock, if it got one
  return held;
}

// This process's hold on its slot's claim, kept until the process ends.
void HoldClaim(int slot) {
  // The descriptor is static because closing it would drop the lock and make the slot look free to
  // other machines.
  static std::mutex lock;
  static int heldFd = -1;
  static int heldSlot = -1;
  std::lock_guard<std::mutex> guard(lock);
  if (heldSlot == slot) return;
  int fd = ::open(ClaimFile(slot).c_str(), O_RDONLY | O_CLOEXEC);
  // Nothing is recorded here, so a later call for the slot tries again.
  if (fd < 0) return;
  ::flock(fd, LOCK_SH);
  // The old hold is let go only after the new one has been requested.
  if (heldFd >= 0) ::close(heldFd);
  heldFd = fd;
  heldSlot = slot;
}

// Finds this root's slot, or claims a free one. -1 when all are taken.
int ClaimSlot(const fs::path& root) {
  std::error_code ec;
  fs::path dir = ClaimDir();
  fs::create_directories(dir, ec);
  // One lock file serializes the search and the claim across processes; otherwise two machines
  // could both find the same slot free and write their names into it.
  int lockFd = ::open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd >= 0) ::flock(lockFd, LOCK_EX);
  std::string me = root.string();
  int found = -1;
  // An existing claim is looked for first and taken without probing ports, since other processes
  // of this same machine may be using them.
  for (int s = 0; s < kSlots && found < 0; ++s)
    if (ReadClaim(ClaimFile(s)) == me) found = s;
  for (int s = 0; s < kSlots && found < 0; ++s) {
    fs::path file = ClaimFile(s);
    std::string owner = ReadClaim(file);
    // A slot is passed over only if it names an owner, that root still exists and a process holds
    // the claim. Failing any of these, it may be taken over, provided its ports are free.
    if (!owner.empty() && fs::exists(owner, ec) && ClaimHeld(file)) continue;
    if (!SlotPortsFree(s)) continue;
    std::ofstream out(file, std::ios::trunc);
    out << me << "\n";
    if (out) found = s;
  }
  // Held before the claims' lock is let go, so that no other process takes the slot between.
  if (found >= 0) HoldClaim(found);
  if (lockFd >= 0) ::close(lockFd);  // releases the lock
  return found;
}

// The settings object's address serves as the cache key, and noted lets InetEmulated recover the
// upper half of an address that its carrier has lost.
struct MapCache {
  std::mutex lock;  // guards everything below
  const MachineSettings* loadedFor = nullptr;
  std::shared_ptr<const NetworkMap> map;
  std::map<uint32_t, uint32_t> noted;  // carrier -> emulated address this process spoke to
};

MapCache& Cache() {
  static MapCache* cache = new MapCache;  // outlives every thread of the process
  return *cache;
}

std::shared_ptr<const NetworkMap> LoadMap() {
  const fs::path& root = MachineRoot();
  if (root.empty()) return nullptr;
  auto map = std::make_shared<NetworkMap>();
  std::map<std::string, std::string> keys;
  if (auto it = Machine().raw.find("network"); it != Machine().raw.end()) keys = it->second;
  // A key another process stored after this one read machine.ini.
  MachineSettings onDisk = ReadMachineSettings(root);
  // Just these two keys are taken from disk, and only where the loaded settings lack them. Other
  // changes made on disk don't reach this map.
  if (auto it = onDisk.raw.find("network"); it != onDisk.raw.end())
    for (const char* k : {"slot", "portoffset"})
      if (auto v = it->second.find(k); v != it->second.end() && !keys.count(k)) keys[k] = v->second;

  map->ownAddress = kDefaultOwnAddress;
  map->netmask = kDefaultNetmask;
  // ParseDottedQuad writes only on success, so a malformed value leaves the default in place.
  if (auto it = keys.find("address"); it != keys.end()) ParseDottedQuad(it->second, &map->ownAddress);
  if (auto it = keys.find("netmask"); it != keys.end()) ParseDottedQuad(it->second, &map->netmask);
  for (const auto& entry : keys) {
    const std::string& key = entry.first;
    if (std::find_if(std::begin(kReservedKeys), std::end(kReservedKeys),
                     [&](const char* r) { return key == r; }) != std::end(kReservedKeys))
      continue;
    uint32_t a = 0;
    // Values that are no dotted quad are ignored. Hosts end up in key order, which decides the
    // match when two of them share the low 16 bits.
    if (ParseDottedQuad(entry.second, &a)) map->hosts.push_back({key, a});
  }

  int stored = -1;
  if (auto it = keys.find("slot"); it != keys.end()) {
    char* end = nullptr;
    long v = std::strtol(it->second.c_str(), &end, 10);
    if (end && *end == '\0' && v >= 0 && v < kSlots) stored = static_cast<int>(v);
  }
  // The stored slot still names this machine's claim unless the machine lay idle and another
  // took it: then the machine claims again.
  const int slot = ClaimSlot(root);
  // Without a slot there is no map, and the endpoints' Open and Connect fail.
  if (slot < 0) return nullptr;
  if (slot != stored) {
    // Stored so that every process of the machine, and the machine tool, sees the same numbers;
    // a port offset that followed the old slot follows the new one.
    MachineSettings s = ReadMachineSettings(root);
    auto& net = s.raw["network"];
    // An offset equal to the old slot's base was derived from it and is replaced: going from slot
    // 0 to slot 2 turns 2048 into 4128. Any other offset was set by hand and stays.
    if (!net.count("portoffset") || (stored >= 0 && net["portoffset"] == std::to_string(PortBaseOf(stored))))
      net["portoffset"] = std::to_string(PortBaseOf(slot));
    net["slot"] = std::to_string(slot);
    // keys was read before the change, so without this the range chosen below would still be the
    // old one.
    keys["portoffset"] = net["portoffset"];
    WriteMachineSettings(root, s);
  }
  map->slot = slot;
  map->portBase = PortBaseOf(slot);
  if (auto it = keys.find("portoffset"); it != keys.end()) {
    char* end = nullptr;
    long v = std::strtol(it->second.c_str(), &end, 10);
    // The offset must leave room for a whole range, so it may be 1024 to 64495, and the range must
    // not hold a shifted port. A value that fails keeps the slot's own base.
    if (end && *end == '\0' && v >= 1024 && v <= 65535 - kSlotPorts && !RangeHoldsShiftedPort(static_cast<uint32_t>(v)))
      map->portBase = static_cast<uint16_t>(v);
  }
  map->inetBlock = static_cast<uint8_t>(kFirstBlock + 2 * slot);
  map->ipxBlock = static_cast<uint8_t>(kFirstBlock + 2 * slot + 1);

  IpxNode node = IpxNodeOf(map->ownAddress);
  if (auto it = keys.find("ipxnode"); it != keys.end()) ParseHexBytes(it->second, node.data(), node.size());
  std::string networks = "00000001";
  if (auto it = keys.find("ipxnetwork"); it != keys.end()) networks = it->second;
  size_t start = 0;
  // "00000001,00000002" gives two adapters whose nodes end in, say, 0A and 0B. A part that doesn't
  // parse is skipped and uses up no node number.
  while (start <= networks.size()) {
    size_t comma = networks.find(',', start);
    std::string part = networks.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    IpxAdapter adapter;
    adapter.node = node;
    // Each further adapter has its own node, as each card has its own address.
    adapter.node[5] = static_cast<uint8_t>(node[5] + map->ipxAdapters.size());
    if (ParseHexBytes(part, adapter.network.data(), adapter.network.size())) map->ipxAdapters.push_back(adapter);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // There must be at least one adapter: the carrier functions and IpxEndpoint::Open read
  // ipxAdapters[0] unchecked.
  if (map->ipxAdapters.empty()) map->ipxAdapters.push_back({kDefaultIpxNetwork, node});
  if (auto it = keys.find("ipx"); it != keys.end()) map->ipxInstalled = !(it->second == "0" || Lower(it->second) == "no");
  return map;
}

}  // namespace

// The lock is held while loading, so two threads can't both claim a slot and write the settings.
// LoadMap therefore must not call this function, InetEmulated or NoteEmulatedAddress, which take
// the same non-recursive lock.
std::shared_ptr<const NetworkMap> CurrentNetworkMap() {
  MapCache& cache = Cache();
  const MachineSettings* current = &Machine();
  std::lock_guard<std::mutex> guard(cache.lock);
  // Only a different settings object causes a reload; changing one in place does not. After a
  // failed load the map is null, so the next call tries again.
  if (!cache.map || cache.loadedFor != current) {
    cache.map = LoadMap();
    cache.loadedFor = current;
    // The noted carriers lie in the old map's block and may mean nothing under the new one.
    cache.noted.clear();
  }
  return cache.map;
}

bool ParseDottedQuad(std::string_view text, uint32_t* address) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    uint32_t part = 0;
    // Up to four digits are taken so that a fourth can be seen and refused, while part stays far
    // from overflow. Leading zeros are read as decimal: "010" is 10.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 4) {
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || part > 255) return false;
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  if (i != text.size()) return false;
  *address = value;
  return true;
}

std::string DottedQuad(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return buf;
}

// Listed hosts come first, so an entry can override "localhost" or the computer name. The list is
// compared as stored, so an entry matches only if its key is in lower case.
std::optional<uint32_t> LookupHostName(const NetworkMap& map, std::string_view name) {
  std::string l = Lower(name);
  for (const EmulatedHost& h : map.hosts)
    if (h.name == l) return h.address;
  if (l == "localhost") return 0x7F000001u;
  if (l == Lower(Machine().computerName)) return map.ownAddress;
  return std::nullopt;
}

// With base 2048, port 80 becomes 2128, 9100 becomes 3072, 19541 becomes 3073 and 5000 stays 5000.
// Zero stays zero, so that a bind still lets the kernel choose.
uint16_t CarrierPort(const NetworkMap& map, uint16_t windowsPort) {
  if (windowsPort == 0) return 0;
  if (windowsPort < 1024) return static_cast<uint16_t>(map.portBase + windowsPort);
  if (windowsPort == 9100) return static_cast<uint16_t>(map.portBase + 1024);
  if (windowsPort == 19541) return static_cast<uint16_t>(map.portBase + 1025);
  return windowsPort;
}

// Undoes CarrierPort for the ports that PortUsable accepts. Ports outside the range, such as those
// the kernel hands out, come back unchanged.
uint16_t WindowsPort(const NetworkMap& map, uint16_t carrierPort) {
  if (carrierPort >= map.portBase && carrierPort < map.portBase + 1024)
    return static_cast<uint16_t>(carrierPort - map.portBase);
  if (carrierPort == map.portBase + 1024) return 9100;
  if (carrierPort == map.portBase + 1025) return 19541;
  return carrierPort;
}

// With base 2048, Windows ports 2048 to 3073 are refused: 2128 would travel unshifted and be read
// back as port 80.
bool PortUsable(const NetworkMap& map, uint16_t windowsPort) {
  return windowsPort < map.portBase || windowsPort >= map.portBase + 1026;
}

namespace {
uint32_t Carrier(uint8_t block, uint32_t low16) {
  return (127u << 24) | (static_cast<uint32_t>(block) << 16) | (low16 & 0xFFFF);
}
}  // namespace

uint32_t InetCarrier(const NetworkMap& map, uint32_t emulated) {
  if (emulated == 0 || (emulated >> 24) == 127) emulated = map.ownAddress;
  return Carrier(map.inetBlock, emulated);
}

uint32_t InetEmulated(const NetworkMap& map, uint32_t carrier) {
  if ((carrier >> 24) != 127 || ((carrier >> 16) & 0xFF) != map.inetBlock) return carrier;
  uint32_t low = carrier & 0xFFFF;
  // The upper half is recovered from the surest source first: the own address, the listed hosts,
  // the addresses spoken to, and last a guess.
  if ((map.ownAddress & 0xFFFF) == low) return map.ownAddress;
  for (const EmulatedHost& h : map.hosts)
    if ((h.address & 0xFFFF) == low) return h.address;
  {
    MapCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (auto it = cache.noted.find(carrier); it != cache.noted.end()) return it->second;
  }
  // Unlisted: taken to be on the machine's own network.
  return (map.ownAddress & 0xFFFF0000) | low;
}

void NoteEmulatedAddress(const NetworkMap& map, uint32_t emulated) {
  // Zero and loopback mean this machine and a broadcast means many, so none of them is a peer to
  // remember.
  if (emulated == 0 || (emulated >> 24) == 127 || IsBroadcast(map, emulated)) return;
  MapCache& cache = Cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.noted[InetCarrier(map, emulated)] = emulated;
}

bool IsBroadcast(const NetworkMap& map, uint32_t address) {
  if (address == 0xFFFFFFFF) return true;
  return map.netmask != 0xFFFFFFFF && address == ((map.ownAddress & map.netmask) | ~map.netmask);
}

// Stands in for a real broadcast by naming each known machine, the own one first. Addresses with
// equal low halves share a carrier and are listed once, or that machine would receive the datagram
// twice.
std::vector<uint32_t> InetBroadcastCarriers(const NetworkMap& map) {
  std::vector<uint32_t> out{InetCarrier(map, map.ownAddress)};
  for (const EmulatedHost& h : map.hosts) {
    uint32_t c = InetCarrier(map, h.address);
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

uint32_t IpxCarrier(const NetworkMap& map, const IpxNode& node) {
  for (const IpxAdapter& a : map.ipxAdapters)
    if (a.node == node) return Carrier(map.ipxBlock, (map.ipxAdapters[0].node[4] << 8) | map.ipxAdapters[0].node[5]);
  return Carrier(map.ipxBlock, (static_cast<uint32_t>(node[4]) << 8) | node[5]);
}

bool IsIpxBroadcastNode(const IpxNode& node) {
  return std::all_of(node.begin(), node.end(), [](uint8_t b) { return b == 0xFF; });
}

IpxNode IpxNodeOf(uint32_t address) {
  return {0, 0, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
}

bool IsLocalIpxNetwork(const NetworkMap& map, const IpxNetwork& network) {
  // Network zero means the sender's own network in IPX.
  if (network == IpxNetwork{}) return true;
  for (const IpxAdapter& a : map.ipxAdapters)
    if (a.network == network) return true;
  return false;
}

std::vector<uint32_t> IpxBroadcastCarriers(const NetworkMap& map) {
  std::vector<uint32_t> out{IpxCarrier(map, map.ipxAdapters[0].node)};
  for (const EmulatedHost& h : map.hosts) {
    uint32_t c = IpxCarrier(map, IpxNodeOf(h.address));
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

// ---- datagram moves ----

namespace {
sockaddr_in CarrierAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = ::htons(port);
  a.sin_addr.s_addr = ::htonl(address);
  return a;
}

// Succeeds if one carrier took the datagram, returning the length of the last send that worked.
// Other errors are reported through errno only when no send succeeded.
ssize_t SendToCarriers(int fd, const std::vector<uint32_t>& carriers, uint16_t port, const iovec* iov,
                       int iovCount, int flags) {
  ssize_t sent = -1;
  int lastErrno = 0;
  for (uint32_t c : carriers) {
    sockaddr_in a = CarrierAddress(c, port);
    msghdr m{};
    m.msg_name = &a;
    m.msg_namelen = sizeof a;
    m.msg_iov = const_cast<iovec*>(iov);
    m.msg_iovlen = static_cast<size_t>(iovCount);
    ssize_t n = ::sendmsg(fd, &m, flags | MSG_NOSIGNAL);
    if (n >= 0) {
      // A refusal only means that nobody listens on that carrier, so it isn't kept as an error.
      sent = n;
    } else if (errno != ECONNREFUSED) {
      lastErrno = errno;
    }
  }
  // A broadcast nobody listens to is still sent.
  if (sent < 0 && lastErrno == 0) {
    sent = 0;
    for (int i = 0; i < iovCount; ++i) sent += static_cast<ssize_t>(iov[i].iov_len);
  }
  if (sent < 0) errno = lastErrno;
  return sent;
}
}  // namespace

ssize_t SendInet(int fd, const NetworkMap& map, uint32_t address, uint16_t port, std::span<const uint8_t> data,
                 int flags) {
  if (!PortUsable(map, port)) {
    errno = EADDRNOTAVAIL;
    return -1;
  }
  iovec iov{const_cast<uint8_t*>(data.data()), data.size()};
  uint16_t carrierPort = CarrierPort(map, port);
  if (IsBroadcast(map, address)) return SendToCarriers(fd, InetBroadcastCarriers(map), carrierPort, &iov, 1, flags);
  // Noted before sending, so that even an immediate reply is translated to the address the caller
  // used.
  NoteEmulatedAddress(map, address);
  sockaddr_in a = CarrierAddress(InetCarrier(map, address), carrierPort);
  return ::sendto(fd, data.data(), data.size(), flags | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

ssize_t SendIpx(int fd, const NetworkMap& map, const IpxAdapter& from, uint8_t packetType, const IpxAddress& to,
                std::span<const uint8_t> data, int flags) {
  if (!PortUsable(map, to.socket)) {
    errno = EADDRNOTAVAIL;
    return -1;
  }
  // There is no route to other networks: the datagram is dropped but reported as sent.
  if (!IsLocalIpxNetwork(map, to.network)) return static_cast<ssize_t>(data.size());
  // The header carries marker, packet type, source network and source node. The source socket
  // isn't in it; the receiver takes that from the UDP source port.
  uint8_t header[kIpxHeaderSize];
  header[0] = kIpxMarker;
  header[1] = packetType;
  std::memcpy(header + 2, from.network.data(), 4);
  std::memcpy(header + 6, from.node.data(), 6);
  iovec iov[2] = {{header, sizeof header}, {const_cast<uint8_t*>(data.data()), data.size()}};
  std::vector<uint32_t> carriers =
      IsIpxBroadcastNode(to.node) ? IpxBroadcastCarriers(map) : std::vector<uint32_t>{IpxCarrier(map, to.node)};
  ssize_t n = SendToCarriers(fd, carriers, CarrierPort(map, to.socket), iov, 2, flags);
  if (n < 0) return n;
  // The caller counts only its own bytes, so the header is taken off again.
  return n >= static_cast<ssize_t>(kIpxHeaderSize) ? n - static_cast<ssize_t>(kIpxHeaderSize)
                                                   : static_cast<ssize_t>(data.size());
}

Received ReceiveInet(int fd, const NetworkMap& map, std::span<uint8_t> buffer, int flags) {
  Received r;
  sockaddr_in a{};
  iovec iov{buffer.data(), buffer.size()};
  msghdr m{};
  m.msg_name = &a;
  m.msg_namelen = sizeof a;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  // MSG_TRUNC makes the result the datagram's full length: 600 bytes read into a 512-byte buffer
  // give fullLength 600 and length 512.
  ssize_t n = ::recvmsg(fd, &m, flags | MSG_TRUNC);
  // r goes back as constructed, and the endpoints recognise failure by length < 0, so the default
  // length must stay negative.
  if (n < 0) return r;
  r.fullLength = static_cast<size_t>(n);
  r.length = std::min<ssize_t>(n, static_cast<ssize_t>(buffer.size()));
  if (m.msg_namelen >= sizeof(sockaddr_in) && a.sin_family == AF_INET) {
    r.fromAddress = InetEmulated(map, ::ntohl(a.sin_addr.s_addr));
    r.fromPort = WindowsPort(map, ::ntohs(a.sin_port));
  }
  return r;
}

Received ReceiveIpx(int fd, const NetworkMap& map, std::span<uint8_t> buffer, int flags) {
  Received r;
  sockaddr_in a{};
  uint8_t header[kIpxHeaderSize];
  iovec iov[2] = {{header, sizeof header}, {buffer.data(), buffer.size()}};
  msghdr m{};
  m.msg_name = &a;
  m.msg_namelen = sizeof a;
  m.msg_iov = iov;
  m.msg_iovlen = 2;
  ssize_t n = ::recvmsg(fd, &m, flags | MSG_TRUNC);
  if (n < 0) return r;
  // The length is tested first because a shorter datagram may leave header[0] unset. Anything
  // without the marker didn't come from SendIpx and is flagged, so that the caller can skip it.
  if (n < static_cast<ssize_t>(kIpxHeaderSize) || header[0] != kIpxMarker) {
    r.foreign = true;
    r.length = 0;
    return r;
  }
  size_t data = static_cast<size_t>(n) - kIpxHeaderSize;
  r.fullLength = data;
  r.length = static_cast<ssize_t>(std::min(data, buffer.size()));
  r.packetType = header[1];
  std::memcpy(r.fromIpx.network.data(), header + 2, 4);
  std::memcpy(r.fromIpx.node.data(), header + 6, 6);
  r.fromIpx.socket = WindowsPort(map, ::ntohs(a.sin_port));
  return r;
}

// Port 0 passes through and lets the kernel choose; LocalWindowsPort then tells which port it was.
// A port inside the shifted range is reported as already in use.
bool BindInet(int fd, const NetworkMap& map, uint32_t address, uint16_t port) {
  if (!PortUsable(map, port)) {
    errno = EADDRINUSE;
    return false;
  }
  sockaddr_in a = CarrierAddress(InetCarrier(map, address), CarrierPort(map, port));
  return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool BindIpx(int fd, const NetworkMap& map, const IpxNode& node, uint16_t socket) {
  if (!PortUsable(map, socket)) {
    errno = EADDRINUSE;
    return false;
  }
  sockaddr_in a = CarrierAddress(IpxCarrier(map, node), CarrierPort(map, socket));
  return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Returns 0 when the socket's name can't be read.
uint16_t LocalWindowsPort(int fd, const NetworkMap& map) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return WindowsPort(map, ::ntohs(a.sin_port));
}

// ---- endpoints for peers ----

namespace {
// A negative timeout waits without limit. A signal restarts the wait with the full timeout. Error
// and hang-up also count as readable, and the receive that follows reports them.
bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

// The endpoints pass false, so opening an address and port that another socket has bound fails.
int OpenUdp(bool reuse) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && reuse) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  return fd;
}
}  // namespace

UdpEndpoint::~UdpEndpoint() { Close(); }

void UdpEndpoint::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool UdpEndpoint::Open(uint32_t address, uint16_t port) {
  // Closing first keeps the rule the other methods rely on: whenever fd_ is open, map_ is set and
  // is the map the socket was bound with.
  Close();
  map_ = CurrentNetworkMap();
  if (!map_) return false;
  fd_ = OpenUdp(false);
  if (fd_ < 0) return false;
  if (!BindInet(fd_, *map_, address, port)) {
    Close();
    return false;
  }
  // Keeps the emulated address, with zero and loopback resolved as InetCarrier resolves them.
  address_ = (address == 0 || (address >> 24) == 127) ? map_->ownAddress : address;
  port_ = LocalWindowsPort(fd_, *map_);
  return true;
}

bool UdpEndpoint::SendTo(uint32_t address, uint16_t port, std::span<const uint8_t> data) {
  if (fd_ < 0) return false;
  return SendInet(fd_, *map_, address, port, data, 0) == static_cast<ssize_t>(data.size());
}

// Returns -1 on timeout, error or a closed endpoint, while 0 is an empty datagram. Data beyond the
// buffer is lost, and the result is the length stored.
int UdpEndpoint::RecvFrom(std::span<uint8_t> buffer, uint32_t* fromAddress, uint16_t* fromPort, int timeoutMs) {
  if (fd_ < 0 || !WaitReadable(fd_, timeoutMs)) return -1;
  Received r = ReceiveInet(fd_, *map_, buffer, MSG_DONTWAIT);
  if (r.length < 0) return -1;
  if (fromAddress) *fromAddress = r.fromAddress;
  if (fromPort) *fromPort = r.fromPort;
  return static_cast<int>(r.length);
}

IpxEndpoint::~IpxEndpoint() { Close(); }

void IpxEndpoint::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool IpxEndpoint::Open(const IpxNode& node, uint16_t socket) {
  Close();
  map_ = CurrentNetworkMap();
  if (!map_) return false;
  fd_ = OpenUdp(false);
  if (fd_ < 0) return false;
  if (!BindIpx(fd_, *map_, node, socket)) {
    Close();
    return false;
  }
  // The source network is the first adapter's, whichever node the endpoint is opened with.
  address_.network = map_->ipxAdapters[0].network;
  address_.node = node;
  address_.socket = LocalWindowsPort(fd_, *map_);
  return true;
}

bool IpxEndpoint::SendTo(const IpxAddress& to, uint8_t packetType, std::span<const uint8_t> data) {
  if (fd_ < 0) return false;
  IpxAdapter from{address_.network, address_.node};
  return SendIpx(fd_, *map_, from, packetType, to, data, 0) == static_cast<ssize_t>(data.size());
}

int IpxEndpoint::RecvFrom(std::span<uint8_t> buffer, IpxAddress* from, uint8_t* packetType, int timeoutMs) {
  if (fd_ < 0) return -1;
  for (;;) {
    if (!WaitReadable(fd_, timeoutMs)) return -1;
    Received r = ReceiveIpx(fd_, *map_, buffer, MSG_DONTWAIT);
    if (r.length < 0) return -1;
    // A foreign datagram has been consumed, so the loop waits for the next one. Each wait gets the
    // full timeoutMs, which means the call as a whole can take longer.
    if (r.foreign) continue;
    if (from) *from = r.fromIpx;
    if (packetType) *packetType = r.packetType;
    return static_cast<int>(r.length);
  }
}

TcpConnection::~TcpConnection() { Close(); }

void TcpConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<TcpConnection> TcpConnection::Connect(uint32_t from, uint32_t address, uint16_t port) {
  auto map = CurrentNetworkMap();
  if (!map) return nullptr;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (!PortUsable(*map, port)) {
    ::close(fd);
    return nullptr;
  }
  NoteEmulatedAddress(*map, address);
  sockaddr_in a = CarrierAddress(InetCarrier(*map, address), CarrierPort(*map, port));
  // Binding first makes the peer's Accept see the emulated address of from; otherwise the kernel
  // would choose the source address.
  if (!BindInet(fd, *map, from, 0) || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TcpConnection>(new (std::nothrow) TcpConnection(fd, address, port));
}

// Repeats until the kernel has taken all bytes, as one send may take only part. On failure some of
// the data may already have gone out.
bool TcpConnection::SendAll(std::span<const uint8_t> data) {
  size_t done = 0;
  while (fd_ >= 0 && done < data.size()) {
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

// Returns 0 when the peer has closed its side, and -1 on timeout or error.
int TcpConnection::Recv(std::span<uint8_t> buffer, int timeoutMs) {
  if (fd_ < 0 || !WaitReadable(fd_, timeoutMs)) return -1;
  ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
  return n < 0 ? -1 : static_cast<int>(n);
}

TcpListener::~TcpListener() { Close(); }

void TcpListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TcpListener::Open(uint32_t address, uint16_t port) {
  Close();
  map_ = CurrentNetworkMap();
  if (!map_) return false;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // Lets the port be bound again while connections of an earlier listener are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (!BindInet(fd_, *map_, address, port) || ::listen(fd_, 16) != 0) {
    Close();
    return false;
  }
  // Read back from the socket so that a listener opened on port 0 knows its real port.
  port_ = LocalWindowsPort(fd_, *map_);
  return true;
}

std::unique_ptr<TcpConnection> TcpListener::Accept(int timeoutMs) {
  if (fd_ < 0 || !WaitReadable(fd_, timeoutMs)) return nullptr;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  auto c = std::unique_ptr<TcpConnection>(new (std::nothrow) TcpConnection(
      fd, InetEmulated(*map_, ::ntohl(a.sin_addr.s_addr)), WindowsPort(*map_, ::ntohs(a.sin_port))));
  // The connection object owns the descriptor; if it couldn't be allocated, nothing else would
  // close it.
  if (!c) ::close(fd);
  return c;
}

}  // namespace platform::ws2

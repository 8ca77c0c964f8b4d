// Print-server discovery: the search request and reply, the search lists of the search-list file,
// the sends by UDP broadcast, to listed addresses, along IP ranges (a paced walk on a thread of
// its own, driven by a hidden window) and over IPX, and the scout program that finds IPX
// networks. Replies reach the owner window as message 1074; the owner reads them with
// ReadSearchReply.
#pragma once

#include <windows.h>
#include <winsock.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "sock_addr.h"

namespace rqp {

// RqpSearchRequest and RqpSearchReply (big-endian).
constexpr size_t kSearchRequestSize = 88;
constexpr size_t kSearchReplyReadSize = 512;  // what one read takes
constexpr size_t kSearchReplyStoredSize = 240; // what callers keep, zeroed before each read
constexpr uint16_t kSearchRequestType = 4;
constexpr uint16_t kSearchReplyType = 2;
constexpr uint16_t kSearchProductId = 0x9506;
constexpr size_t kReplyModelNameField = 4;
constexpr size_t kReplyModelNameSize = 32;
constexpr size_t kReplyTypeNameField = 36;
constexpr size_t kReplyTypeNameEnd = 52;  // the type name and its zero stay in front of this
constexpr size_t kReplyIpxNetworkField = 52;
constexpr size_t kReplyMacField = 56;
constexpr size_t kReplyIpv4Field = 66;

constexpr uint16_t kSearchUdpPort = 19541;
constexpr uint16_t kSearchIpxSocket = 0x4C55;
constexpr uint16_t kSearchSecondUdpPort = 9;
constexpr int kSearchListMax = 128;
constexpr int kExtraProductIdMax = 16;

// Search flags.
constexpr DWORD kSearchScoutList = 0x01;   // read [IPXNetWorks]; with IPX, run the scout first
constexpr DWORD kSearchUdpList = 0x02;
constexpr DWORD kSearchIpxList = 0x04;     // [UserDefined] IPXnn
constexpr DWORD kSearchClearLists = 0x08;
constexpr DWORD kSearchUdp = 0x10;
constexpr DWORD kSearchIpx = 0x20;
constexpr DWORD kSearchSecondPort = 0x40;
constexpr DWORD kSearchRanges = 0x80;
constexpr DWORD kSearchNoBroadcast = 0x100;
constexpr DWORD kSearchOneAddress = 0x200;

// The discovery window's own messages.
constexpr UINT kMsgWalkStart = 1224;
constexpr UINT kMsgWalkEnded = 1225;
constexpr UINT kMsgWalkStop = 1226;

constexpr char kSearchWindowClass[] = "RQP.SEARCH.CLASS";

// The fields of a search reply, each read within its own field. Bytes beyond the received
// length read as zero.
struct SearchReplyFields {
  uint16_t type = 0;
  uint16_t productId = 0;
  char modelName[kReplyModelNameSize + 1] = {};
  bool modelNameTerminated = false;  // a zero within the 32-byte field
  char typeName[kReplyTypeNameEnd - kReplyTypeNameField + 1] = {};
  uint8_t descriptionRequest = 0;  // the byte behind the type name's zero; 0 when that is not there
  uint8_t ipxNetwork[4] = {};
  uint8_t mac[6] = {};
  uint32_t ipv4 = 0;  // host order
};

// IP range of the search list: host-order addresses; one step per octet, octet 0 the lowest.
struct SearchRange {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t step = 1;
};

// 00 04, the product id, 84 zeros.
void BuildSearchRequest(uint8_t out[kSearchRequestSize], uint16_t productId);
// Reads the fields of `reply` (any length; what is missing reads as zero).
void ReadSearchReplyFields(std::span<const uint8_t> reply, SearchReplyFields& out);
// "start,end,step" as three hexadecimal numbers; an empty part gives 0 (an empty step 1). A range
// whose start is above its end (unsigned) is reset to 0..0.
SearchRange ParseSearchRange(const char* text);
// Whether a range is walked at all: a reset or empty range (0..0) sends nothing.
bool RangeIsWalked(const SearchRange& range);
// The address after `current` in a walk with `step`; false when the walk of the range is done.
// A step of 0 ends the walk after its start address.
bool NextRangeAddress(uint32_t current, uint32_t step, uint32_t& next);

// Search settings.
void SetSearchIniName(const char* name);   // at most 127 characters
void SetScoutProgram(const char* program); // at most 259 characters
void SetSearchPorts(uint16_t udpPort, uint16_t ipxSocket);  // 0 keeps a value
void SetProductId(uint16_t productId);
// False for 0, a duplicate or a full list.
bool AddAcceptedProductId(uint16_t productId);
bool RemoveAcceptedProductId(uint16_t productId);
bool IsAcceptedProductId(uint16_t productId);
void SetIpxSendDelay(DWORD ms);
void SetUdpSendDelay(DWORD ms);
// The machine-time pause between two requests of a range walk (50 ms).
void SetRangeWalkPace(DWORD ms);

// Reads the lists the flags name from the search-list file (0x08 empties them all first).
void ReadSearchLists(DWORD flags);
// Sets the UDP list from addresses in network byte order, appended or replacing, never beyond
// 128 entries. Returns the count now in the list.
int SetUdpSearchList(const uint32_t* networkOrder, int count, bool append);
// Copies of the lists, for callers that show them (counts returned).
int SearchIpxNetworks(uint32_t* out, int max);   // [IPXNetWorks]
int SearchUserIpxNetworks(uint32_t* out, int max);
int SearchUdpAddresses(uint32_t* out, int max);  // host order
int SearchRanges(SearchRange* out, int max);

// The search sockets (INVALID_SOCKET when not open), for the owner's 1074 handler.
SOCKET UdpSearchSocket();
SOCKET IpxSearchSocket();

}  // namespace rqp

// Opens the search sockets the flags ask for (0x10 UDP, 0x20 IPX), each selected FD_READ to 1074
// on the owner; reads the lists, registers "RQP.SEARCH.CLASS" for a range walk (0x80) and starts
// the scout for 0x20|0x01. Sockets of an earlier call are closed first. TRUE when the UDP or the
// IPX socket is open.
BOOL StartSearch(HINSTANCE instance, HWND owner, DWORD flags);
// Sends the search the flags ask for. With 0x200 one request to `address` (network byte order) on
// the UDP port: its result is the result and no 1076 is posted. Otherwise 1076 follows when every
// packet is sent (at once, or when the range walk ends). FALSE when every transport asked for
// failed and no range walk was asked for.
BOOL SendSearch(HWND owner, DWORD flags, uint32_t address);
// On 1074: reads one datagram of `socket` (a search socket or `further`) when the event word is
// FD_READ without error. Zeroes the first 240 bytes of `reply` (at least 512 bytes) first. TRUE
// for a search reply with the product id or an accepted extra id; `received` gets its length.
BOOL ReadSearchReply(HWND owner, SOCKET socket, LPARAM event, uint8_t* reply, CSockAddr* sender,
                     SOCKET further, int* received = nullptr);
// Stops every range walk of this process, closes the search sockets, unregisters the class.
void StopSearch();
// Sends 1226 to every discovery window of the process.
void StopAllRangeWalks();
// A search of one IPX network only (opens only the IPX socket, with that network as the only
// list entry and no broadcast). TRUE when the request went out.
BOOL SearchIpxNetwork(HINSTANCE instance, HWND owner, uint32_t network);
// A search of one address over IPX and/or UDP on the open sockets (UDP: `address` network order;
// IPX: `node` on `network`).
BOOL SearchOneAddress(BOOL udp, uint32_t address, BOOL ipx, uint32_t network, const uint8_t node[6]);
// A UDP search socket of the caller's own (bound, broadcast allowed, FD_READ to 1074 on `owner`),
// apart from the module's sockets; INVALID_SOCKET on failure. The caller closes it.
SOCKET OpenUdpSearchSocket(HWND owner);
// One search request to `address` (network byte order) on the UDP port over `socket`.
BOOL SendSearchOnSocket(SOCKET socket, uint32_t address);

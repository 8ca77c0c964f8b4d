/*
 * Both lookups scan one constant table from the top and return the first match, so a function
 * added to the table can be found by name and, if it has an ordinal, by number too. The symbols
 * handed out are string literals: they last as long as the library is loaded, must not be freed,
 * and need no lock to read.
 */
#include "ws2/export_names.h"

#include <cstring>

namespace platform::ws2 {
namespace {

// One row of the table. Names and nonzero ordinals have to stay unique, since a later duplicate
// would never be reached.
struct ExportName {
  const char* name;
  const char* symbol;
  unsigned ordinal;  // WinSock 1.1 ordinal, 0 when it has none
};

// The WinSock functions of the layer, their symbols and their ordinals.
constexpr ExportName kExports[] = {
    {"accept", "ws2_accept", 1},
    {"bind", "ws2_bind", 2},
    {"closesocket", "ws2_closesocket", 3},
    {"connect", "ws2_connect", 4},
    {"getpeername", "ws2_getpeername", 5},
    {"getsockname", "ws2_getsockname", 6},
    {"getsockopt", "ws2_getsockopt", 7},
    {"htonl", "ws2_htonl", 8},
    {"htons", "ws2_htons", 9},
    {"ioctlsocket", "ws2_ioctlsocket", 10},
    {"inet_addr", "ws2_inet_addr", 11},
    {"inet_ntoa", "ws2_inet_ntoa", 12},
    {"listen", "ws2_listen", 13},
    {"ntohl", "ws2_ntohl", 14},
    {"ntohs", "ws2_ntohs", 15},
    {"recv", "ws2_recv", 16},
    {"recvfrom", "ws2_recvfrom", 17},
    {"select", "ws2_select", 18},
    {"send", "ws2_send", 19},
    {"sendto", "ws2_sendto", 20},
    {"setsockopt", "ws2_setsockopt", 21},
    {"shutdown", "ws2_shutdown", 22},
    {"socket", "ws2_socket", 23},
    {"gethostbyaddr", "ws2_gethostbyaddr", 51},
    {"gethostbyname", "ws2_gethostbyname", 52},
    {"getservbyname", "ws2_getservbyname", 55},
    {"getservbyport", "ws2_getservbyport", 56},
    {"gethostname", "ws2_gethostname", 57},
    {"WSAAsyncSelect", "ws2_WSAAsyncSelect", 101},
    {"WSAGetLastError", "ws2_WSAGetLastError", 111},
    {"WSASetLastError", "ws2_WSASetLastError", 112},
    {"WSAStartup", "ws2_WSAStartup", 115},
    {"WSACleanup", "ws2_WSACleanup", 116},
    {"__WSAFDIsSet", "ws2___WSAFDIsSet", 151},
};

}  // namespace

const char* ExportSymbolFor(const char* winsockName) {
  if (!winsockName) return nullptr;
  for (const ExportName& e : kExports)
    if (std::strcmp(e.name, winsockName) == 0) return e.symbol;
  return nullptr;
}

// For example, 23 gives "ws2_socket", while 24 is in no row and gives nullptr.
const char* ExportSymbolForOrdinal(unsigned ordinal) {
  // Zero marks a row without an ordinal, so it must not be searched for: it would match the first
  // such row.
  if (ordinal == 0) return nullptr;
  for (const ExportName& e : kExports)
    if (e.ordinal == ordinal) return e.symbol;
  return nullptr;
}

}  // namespace platform::ws2

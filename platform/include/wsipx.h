// IPX addresses for WinSock: network number, node and socket, all in network byte order.
#pragma once

#include <winsock.h>

typedef struct sockaddr_ipx {
  short sa_family;
  char sa_netnum[4];
  char sa_nodenum[6];
  unsigned short sa_socket;
} SOCKADDR_IPX, *PSOCKADDR_IPX, *LPSOCKADDR_IPX;

#ifdef __cplusplus
static_assert(sizeof(SOCKADDR_IPX) == 14, "SOCKADDR_IPX is 14 bytes");
#endif

// The protocol of socket(AF_IPX, SOCK_DGRAM, NSPROTO_IPX + n) sends packets of type n.
#define NSPROTO_IPX 1000
#define NSPROTO_SPX 1256
#define NSPROTO_SPXII 1257

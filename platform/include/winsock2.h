// WinSock 2 names the deliverables use beside the 1.1 interface of winsock.h.
#pragma once

#include <winsock.h>

#undef SOMAXCONN
#define SOMAXCONN 0x7fffffff

#define SD_RECEIVE 0x00
#define SD_SEND 0x01
#define SD_BOTH 0x02

#define WSAEVENT HANDLE
#define WSA_INFINITE INFINITE

typedef struct sockaddr_in* LPSOCKADDR_IN;

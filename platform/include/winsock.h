// WinSock 1.1 as the deliverables use it: sockets over the machine's emulated network, IPX
// addresses (wsipx.h), asynchronous selection into window messages.
//
// The C library has functions of the same names (socket, bind, send, select, htons, ...). A
// deliverable's call must reach the layer's WinSock, while the layer and other libraries keep
// calling the C library's. So every function here is declared with an assembler name "ws2_<name>"
// that libplatform.so exports; the C library's fd_set, struct timeval, select and u_long, which
// <stdlib.h> and <unistd.h> bring in under glibc, are renamed below to the Windows forms.
#pragma once

#include <sys/select.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <windef.h>
#include <winerror.h>

#ifndef WSAAPI
#define WSAAPI WINAPI
#endif
#define WINSOCK_API_LINKAGE WINBASEAPI
#define WS2_NAME(name) __asm__("ws2_" #name)

typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;
// Windows' u_long is 32 bits; the C library's is 64.
typedef ULONG ws2_u_long;
#define u_long ws2_u_long

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)

// fd_set as Windows has it: a count and an array of sockets, not a bit mask.
#undef FD_SETSIZE
#define FD_SETSIZE 64
typedef struct ws2_fd_set {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
} ws2_fd_set;
#define fd_set ws2_fd_set
typedef fd_set FD_SET_T;
typedef fd_set* PFD_SET;
typedef fd_set* LPFD_SET;

WINSOCK_API_LINKAGE int WSAAPI __WSAFDIsSet(SOCKET fd, fd_set* set) WS2_NAME(__WSAFDIsSet);

#undef FD_CLR
#undef FD_SET
#undef FD_ZERO
#undef FD_ISSET
// Removes every copy of fd, keeping the order of the others.
#define FD_CLR(fd, set)                                                  \
  do {                                                                   \
    u_int __i;                                                           \
    for (__i = 0; __i < ((fd_set*)(set))->fd_count; __i++) {             \
      if (((fd_set*)(set))->fd_array[__i] == (SOCKET)(fd)) {             \
        while (__i < ((fd_set*)(set))->fd_count - 1) {                   \
          ((fd_set*)(set))->fd_array[__i] = ((fd_set*)(set))->fd_array[__i + 1]; \
          __i++;                                                         \
        }                                                                \
        ((fd_set*)(set))->fd_count--;                                    \
        break;                                                           \
      }                                                                  \
    }                                                                    \
  } while (0)
// Adds fd once; a full set stays as it is.
#define FD_SET(fd, set)                                                  \
  do {                                                                   \
    u_int __i;                                                           \
    for (__i = 0; __i < ((fd_set*)(set))->fd_count; __i++)               \
      if (((fd_set*)(set))->fd_array[__i] == (SOCKET)(fd)) break;        \
    if (__i == ((fd_set*)(set))->fd_count && ((fd_set*)(set))->fd_count < FD_SETSIZE) { \
      ((fd_set*)(set))->fd_array[__i] = (SOCKET)(fd);                    \
      ((fd_set*)(set))->fd_count++;                                      \
    }                                                                    \
  } while (0)
#define FD_ZERO(set) (((fd_set*)(set))->fd_count = 0)
#define FD_ISSET(fd, set) __WSAFDIsSet((SOCKET)(fd), (fd_set*)(set))

// Windows' timeval has 32-bit fields.
struct ws2_timeval {
  LONG tv_sec;
  LONG tv_usec;
};
#define timeval ws2_timeval

#define IOCPARM_MASK 0x7f
#define IOC_VOID 0x20000000
#define IOC_OUT 0x40000000
#define IOC_IN 0x80000000
#define IOC_INOUT (IOC_IN | IOC_OUT)
#define _IO(x, y) ((LONG)(IOC_VOID | ((x) << 8) | (y)))
#define _IOR(x, y, t) ((LONG)(IOC_OUT | (((LONG)sizeof(t) & IOCPARM_MASK) << 16) | ((x) << 8) | (y)))
#define _IOW(x, y, t) ((LONG)(IOC_IN | (((LONG)sizeof(t) & IOCPARM_MASK) << 16) | ((x) << 8) | (y)))
#define FIONREAD _IOR('f', 127, u_long)
#define FIONBIO _IOW('f', 126, u_long)
#define FIOASYNC _IOW('f', 125, u_long)
#define SIOCATMARK _IOR('s', 7, u_long)

struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
#define h_addr h_addr_list[0]
};
typedef struct hostent HOSTENT;
typedef struct hostent* PHOSTENT;
typedef struct hostent* LPHOSTENT;

// On 64-bit Windows the protocol comes before the port.
struct servent {
  char* s_name;
  char** s_aliases;
  char* s_proto;
  short s_port;
};
typedef struct servent SERVENT;
typedef struct servent* PSERVENT;
typedef struct servent* LPSERVENT;

struct protoent {
  char* p_name;
  char** p_aliases;
  short p_proto;
};

#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_IGMP 2
#define IPPROTO_GGP 3
#define IPPROTO_TCP 6
#define IPPROTO_PUP 12
#define IPPROTO_UDP 17
#define IPPROTO_IDP 22
#define IPPROTO_ND 77
#define IPPROTO_RAW 255
#define IPPROTO_MAX 256

#define IPPORT_ECHO 7
#define IPPORT_DISCARD 9
#define IPPORT_FTP 21
#define IPPORT_TELNET 23
#define IPPORT_SMTP 25
#define IPPORT_RESERVED 1024

struct in_addr {
  union {
    struct {
      u_char s_b1, s_b2, s_b3, s_b4;
    } S_un_b;
    struct {
      u_short s_w1, s_w2;
    } S_un_w;
    u_long S_addr;
  } S_un;
#define s_addr S_un.S_addr
#define s_host S_un.S_un_b.s_b2
#define s_net S_un.S_un_b.s_b1
#define s_imp S_un.S_un_w.s_w2
#define s_impno S_un.S_un_b.s_b4
#define s_lh S_un.S_un_b.s_b3
};
typedef struct in_addr IN_ADDR;
typedef struct in_addr* PIN_ADDR;
typedef struct in_addr* LPIN_ADDR;

#define INADDR_ANY ((u_long)0x00000000)
#define INADDR_LOOPBACK 0x7f000001
#define INADDR_BROADCAST ((u_long)0xffffffff)
#define INADDR_NONE 0xffffffff

struct sockaddr_in {
  short sin_family;
  u_short sin_port;
  struct in_addr sin_addr;
  char sin_zero[8];
};
typedef struct sockaddr_in SOCKADDR_IN;
typedef struct sockaddr_in* PSOCKADDR_IN;
typedef struct sockaddr_in* LPSOCKADDR_IN;

struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};
typedef struct sockaddr SOCKADDR;
typedef struct sockaddr* PSOCKADDR;
typedef struct sockaddr* LPSOCKADDR;

struct sockproto {
  u_short sp_family;
  u_short sp_protocol;
};

struct linger {
  u_short l_onoff;
  u_short l_linger;
};
typedef struct linger LINGER;
typedef struct linger* PLINGER;
typedef struct linger* LPLINGER;

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
// The 64-bit layout: the counts and the vendor pointer come before the texts.
typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA;
typedef WSADATA* LPWSADATA;

#ifdef __cplusplus
static_assert(sizeof(fd_set) == 520, "fd_set layout");
static_assert(sizeof(struct sockaddr) == 16 && sizeof(struct sockaddr_in) == 16, "sockaddr size");
static_assert(sizeof(struct in_addr) == 4, "in_addr size");
static_assert(sizeof(struct ws2_timeval) == 8, "timeval size");
static_assert(sizeof(WSADATA) == 408 && offsetof(WSADATA, szDescription) == 16 &&
                  offsetof(WSADATA, szSystemStatus) == 273,
              "WSADATA x64 layout");
static_assert(sizeof(struct hostent) == 32 && sizeof(struct servent) == 32, "hostent/servent");
#endif

#define IP_OPTIONS 1
#define IP_MULTICAST_IF 2
#define IP_MULTICAST_TTL 3
#define IP_MULTICAST_LOOP 4
#define IP_ADD_MEMBERSHIP 5
#define IP_DROP_MEMBERSHIP 6
#define IP_TTL 7
#define IP_TOS 8
#define IP_DONTFRAGMENT 9

#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define SOCK_RDM 4
#define SOCK_SEQPACKET 5

#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_DONTROUTE 0x0010
#define SO_BROADCAST 0x0020
#define SO_USELOOPBACK 0x0040
#define SO_LINGER 0x0080
#define SO_OOBINLINE 0x0100
#define SO_DONTLINGER (int)(~SO_LINGER)
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDLOWAT 0x1003
#define SO_RCVLOWAT 0x1004
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008

#define TCP_NODELAY 0x0001

#define AF_UNSPEC 0
#define AF_UNIX 1
#define AF_INET 2
#define AF_IMPLINK 3
#define AF_PUP 4
#define AF_CHAOS 5
#define AF_IPX 6
#define AF_NS 6
#define AF_ISO 7
#define AF_OSI AF_ISO
#define AF_MAX 16

#define PF_UNSPEC AF_UNSPEC
#define PF_UNIX AF_UNIX
#define PF_INET AF_INET
#define PF_IPX AF_IPX
#define PF_NS AF_NS

#define SOL_SOCKET 0xffff
#define SOMAXCONN 5

#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_DONTROUTE 0x4
#define MSG_MAXIOVLEN 16
#define MSG_PARTIAL 0x8000

#define MAXGETHOSTSTRUCT 1024

#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20

#define h_errno WSAGetLastError()
#define HOST_NOT_FOUND WSAHOST_NOT_FOUND
#define TRY_AGAIN WSATRY_AGAIN
#define NO_RECOVERY WSANO_RECOVERY
#define NO_DATA WSANO_DATA
#define WSANO_ADDRESS WSANO_DATA
#define NO_ADDRESS WSANO_ADDRESS

// The event word of a WSAAsyncSelect message: event in the low word, error in the high word.
#define WSAMAKEASYNCREPLY(buflen, error) MAKELONG(buflen, error)
#define WSAMAKESELECTREPLY(event, error) MAKELONG(event, error)
#define WSAGETASYNCBUFLEN(lParam) LOWORD(lParam)
#define WSAGETASYNCERROR(lParam) HIWORD(lParam)
#define WSAGETSELECTEVENT(lParam) LOWORD(lParam)
#define WSAGETSELECTERROR(lParam) HIWORD(lParam)

typedef struct sockaddr_in* LPSOCKADDR_IN;

// Socket functions. Each sets the thread's last error (WSAGetLastError) when it fails; every one
// but the byte-order helpers fails with WSANOTINITIALISED before WSAStartup.

// Creates a socket: AF_INET stream or datagram, or AF_IPX datagram (protocol NSPROTO_IPX + the
// packet type). Returns INVALID_SOCKET on failure.
WINSOCK_API_LINKAGE SOCKET WSAAPI socket(int af, int type, int protocol) WS2_NAME(socket);
// Binds to an address of this machine (INADDR_ANY, its own address) and a port; port 0 picks one.
WINSOCK_API_LINKAGE int WSAAPI bind(SOCKET s, const struct sockaddr* name, int namelen) WS2_NAME(bind);
// Connects a stream socket, or sets the default peer of a datagram socket. A non-blocking
// stream socket fails with WSAEWOULDBLOCK and completes later (select for writing).
WINSOCK_API_LINKAGE int WSAAPI connect(SOCKET s, const struct sockaddr* name, int namelen) WS2_NAME(connect);
WINSOCK_API_LINKAGE int WSAAPI listen(SOCKET s, int backlog) WS2_NAME(listen);
// Accepts a connection; the new socket inherits the WSAAsyncSelect events of the listening one.
WINSOCK_API_LINKAGE SOCKET WSAAPI accept(SOCKET s, struct sockaddr* addr, int* addrlen) WS2_NAME(accept);
WINSOCK_API_LINKAGE int WSAAPI send(SOCKET s, const char* buf, int len, int flags) WS2_NAME(send);
// Receives; a datagram longer than len is cut to len and the call fails with WSAEMSGSIZE.
WINSOCK_API_LINKAGE int WSAAPI recv(SOCKET s, char* buf, int len, int flags) WS2_NAME(recv);
// Sends a datagram; to a broadcast address only with SO_BROADCAST (else WSAEACCES).
WINSOCK_API_LINKAGE int WSAAPI sendto(SOCKET s, const char* buf, int len, int flags,
                                      const struct sockaddr* to, int tolen) WS2_NAME(sendto);
// Receives a datagram and its sender; WSAEMSGSIZE as recv.
WINSOCK_API_LINKAGE int WSAAPI recvfrom(SOCKET s, char* buf, int len, int flags, struct sockaddr* from,
                                        int* fromlen) WS2_NAME(recvfrom);
// Waits until sockets of the sets are ready; nfds is ignored. The time-out is machine time.
// Returns the number of ready sockets (the sets keep only those), 0 on time-out.
WINSOCK_API_LINKAGE int WSAAPI ws2_select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                                          const struct ws2_timeval* timeout);
#define select ws2_select
// FIONBIO (non-blocking on/off) and FIONREAD (bytes waiting; the next datagram's size).
WINSOCK_API_LINKAGE int WSAAPI ioctlsocket(SOCKET s, LONG cmd, u_long* argp) WS2_NAME(ioctlsocket);
WINSOCK_API_LINKAGE int WSAAPI setsockopt(SOCKET s, int level, int optname, const char* optval,
                                          int optlen) WS2_NAME(setsockopt);
WINSOCK_API_LINKAGE int WSAAPI getsockopt(SOCKET s, int level, int optname, char* optval,
                                          int* optlen) WS2_NAME(getsockopt);
WINSOCK_API_LINKAGE int WSAAPI closesocket(SOCKET s) WS2_NAME(closesocket);
// how: 0 receive, 1 send, 2 both.
WINSOCK_API_LINKAGE int WSAAPI shutdown(SOCKET s, int how) WS2_NAME(shutdown);
WINSOCK_API_LINKAGE int WSAAPI getsockname(SOCKET s, struct sockaddr* name, int* namelen) WS2_NAME(getsockname);
WINSOCK_API_LINKAGE int WSAAPI getpeername(SOCKET s, struct sockaddr* name, int* namelen) WS2_NAME(getpeername);

WINSOCK_API_LINKAGE u_long WSAAPI htonl(u_long hostlong) WS2_NAME(htonl);
WINSOCK_API_LINKAGE u_short WSAAPI htons(u_short hostshort) WS2_NAME(htons);
WINSOCK_API_LINKAGE u_long WSAAPI ntohl(u_long netlong) WS2_NAME(ntohl);
WINSOCK_API_LINKAGE u_short WSAAPI ntohs(u_short netshort) WS2_NAME(ntohs);
// Dotted text (a, a.b, a.b.c, a.b.c.d; decimal, octal or hex parts) to an address in network
// order; INADDR_NONE for text that is no address.
WINSOCK_API_LINKAGE u_long WSAAPI inet_addr(const char* cp) WS2_NAME(inet_addr);
// The dotted text of an address, in a buffer of the calling thread valid until its next call.
WINSOCK_API_LINKAGE char* WSAAPI inet_ntoa(struct in_addr in) WS2_NAME(inet_ntoa);
// Looks a name up in the machine's host table: its emulated hosts, "localhost", its own name.
// Never asks a real name server. Fails with WSAHOST_NOT_FOUND. The result belongs to the thread.
WINSOCK_API_LINKAGE struct hostent* WSAAPI gethostbyname(const char* name) WS2_NAME(gethostbyname);
WINSOCK_API_LINKAGE struct hostent* WSAAPI gethostbyaddr(const char* addr, int len, int type) WS2_NAME(gethostbyaddr);
// The machine's computer name; WSAEFAULT when namelen is too small.
WINSOCK_API_LINKAGE int WSAAPI ws2_gethostname(char* name, int namelen);
#define gethostname ws2_gethostname
// A small table of well-known services; s_port in network order. WSANO_DATA when unknown.
WINSOCK_API_LINKAGE struct servent* WSAAPI getservbyname(const char* name, const char* proto) WS2_NAME(getservbyname);
WINSOCK_API_LINKAGE struct servent* WSAAPI getservbyport(int port, const char* proto) WS2_NAME(getservbyport);

// Negotiates the version (1.1 up to 2.2) and counts the caller in. Returns 0 or an error code
// (WSAVERNOTSUPPORTED below 1.1, WSAEFAULT without lpWSAData), without setting the last error.
WINSOCK_API_LINKAGE int WSAAPI WSAStartup(WORD wVersionRequired, LPWSADATA lpWSAData) WS2_NAME(WSAStartup);
// Counts the caller out; the last one closes every socket still open.
WINSOCK_API_LINKAGE int WSAAPI WSACleanup(void) WS2_NAME(WSACleanup);
// The thread's last error, the same value as GetLastError.
WINSOCK_API_LINKAGE void WSAAPI WSASetLastError(int iError) WS2_NAME(WSASetLastError);
WINSOCK_API_LINKAGE int WSAAPI WSAGetLastError(void) WS2_NAME(WSAGetLastError);
// Asks for wMsg to be posted to hWnd (wParam the socket, lParam WSAMAKESELECTREPLY(event,
// error)) for the events of lEvent, and makes the socket non-blocking. lEvent 0 cancels. A read
// event comes once until the data is read (recv, recvfrom), then again while data is waiting.
WINSOCK_API_LINKAGE int WSAAPI WSAAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, LONG lEvent) WS2_NAME(WSAAsyncSelect);

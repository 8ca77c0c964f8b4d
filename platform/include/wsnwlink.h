// Socket options of level NSPROTO_IPX.
#pragma once

#include <wsipx.h>

#define IPX_PTYPE 0x4000
#define IPX_FILTERPTYPE 0x4001
#define IPX_DSTYPE 0x4002
#define IPX_STOPFILTERPTYPE 0x4003
#define IPX_EXTENDED_ADDRESS 0x4004
#define IPX_RECVHDR 0x4005
#define IPX_MAXSIZE 0x4006
#define IPX_ADDRESS 0x4007
#define IPX_GETNETINFO 0x4008
#define IPX_GETNETINFO_NORIP 0x4009
#define IPX_SPXGETCONNECTIONSTATUS 0x400B
#define IPX_ADDRESS_NOTIFY 0x400C
#define IPX_MAX_ADAPTER_NUM 0x400D
#define IPX_RERIPNETNUMBER 0x400E
#define IPX_RECEIVE_BROADCAST 0x400F
#define IPX_IMMEDIATESPXACK 0x4010

// IPX_ADDRESS: adapternum goes in, the rest comes back.
typedef struct _IPX_ADDRESS_DATA {
  INT adapternum;
  UCHAR netnum[4];
  UCHAR nodenum[6];
  BOOLEAN wan;
  BOOLEAN status;
  INT maxpkt;
  ULONG linkspeed;
} IPX_ADDRESS_DATA, *PIPX_ADDRESS_DATA;

#ifdef __cplusplus
// The members fall at offsets 0, 4, 8, 14, 15, 16 and 20 and fill 24 bytes with no padding. The
// check stops a build where a type has another width: an 8-byte ULONG would move linkspeed to
// offset 24 and make the size 32.
static_assert(sizeof(IPX_ADDRESS_DATA) == 24, "IPX_ADDRESS_DATA layout");
#endif

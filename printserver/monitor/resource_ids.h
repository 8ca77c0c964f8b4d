// Resource ids of Cvnsmon.dll: its string table and the controls of its dialogs.
#pragma once

#define IDS_WINSOCK_MISSING 406
#define IDS_WINSOCK_VERSION 407

#define IDD_RETRY 280
#define IDC_RETRY 281
#define IDC_RETRY_TEXT 282
#define IDC_RETRY_PORT 283
#define IDC_RETRY_ICON 284

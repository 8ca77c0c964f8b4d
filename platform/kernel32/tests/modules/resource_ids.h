// Ids of the test resources, shared by the script and the tests.
#pragma once

#define IDS_HELLO 100
#define IDS_QUOTED 101
#define IDS_LONG 117
#define IDS_LOCALIZED 300
#define IDD_SMALL 200
#define IDD_SETTINGS 201
#define IDC_NAME 1001
#define IDC_LIST 1002
#define IDC_BAUD 1003
#define IDR_MAINMENU 400
#define IDR_ACCEL 401
#define IDB_CHECK 500
#define IDI_APP 501
#define IDC_HANDCUR 502
#define IDR_BLOB 600
#define ID_FILE_OPEN 40001
#define ID_FILE_EXIT 40002
#define ID_VIEW_REFRESH 40003

#ifndef RC_INVOKED
// C code a header may carry is skipped by the resource compiler.
struct ResourceIdsUnused {
  int notForRc;
};
#endif

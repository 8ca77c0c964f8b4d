// Ids of the test dialogs' resources and controls.
#pragma once

// Numbers the dialog templates, the page title string and the controls that dlgapp.cpp looks up in
// dialogs.dll.
#define IDD_MAIN 100
#define IDD_NESTED 101
#define IDD_PAGE1 201
#define IDD_PAGE2 202
#define IDD_PAGE3 203
#define IDS_PAGE3 300

#define IDC_LABEL 1000
#define IDC_NAME 1001
#define IDC_AGREE 1002
// Stays next to IDC_SLOW, because CheckRadioButton treats the two as a range of ids.
#define IDC_FAST 1003
#define IDC_SLOW 1004
#define IDC_SPEED 1005
#define IDC_LIST 1006
#define IDC_NESTED 1007
#define IDC_LOCKED 1008
#define IDC_HIDDEN 1009
#define IDC_ROWS 1010
#define IDC_TREE 1011
#define IDC_PROGRESS 1012
#define IDC_COUNT 1013
#define IDC_SPIN 1014
#define IDC_STATUS 1015
#define IDC_GROUP 1016
#define IDC_JUMP 1017
#define IDC_PORT 1020

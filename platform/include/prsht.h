// Property sheets and wizards (comctl32).
#pragma once
#include <windows.h>

#ifndef WINCOMMCTRLAPI
// Defined only when no earlier header has set it, so the functions below share the linkage of
// WINBASEAPI unless the includer chose another.
#define WINCOMMCTRLAPI WINBASEAPI
#endif

// The struct is left incomplete, so callers can hold and pass a page handle but cannot look inside
// it or take its size.
struct _PSP;
typedef struct _PSP* HPROPSHEETPAGE;
// Declared ahead because the callback types take a pointer to the page struct while the page
// struct itself stores such a callback.
struct _PROPSHEETPAGEA;
struct _PROPSHEETPAGEW;
typedef UINT(CALLBACK* LPFNPSPCALLBACKA)(HWND hwnd, UINT uMsg, struct _PROPSHEETPAGEA* ppsp);
typedef UINT(CALLBACK* LPFNPSPCALLBACKW)(HWND hwnd, UINT uMsg, struct _PROPSHEETPAGEW* ppsp);
// One type serves both the A and W headers, since no string or page struct appears in its
// signature.
typedef int(CALLBACK* PFNPROPSHEETCALLBACK)(HWND, UINT, LPARAM);

// Bits for dwFlags of a page. Several of them say which union member is live or whether an
// optional field is read, so a flag and its field must be set together.
#define PSP_DEFAULT 0x00000000
#define PSP_DLGINDIRECT 0x00000001
#define PSP_USEHICON 0x00000002
#define PSP_USEICONID 0x00000004
#define PSP_USETITLE 0x00000008
#define PSP_RTLREADING 0x00000010
#define PSP_HASHELP 0x00000020
#define PSP_USEREFPARENT 0x00000040
#define PSP_USECALLBACK 0x00000080
#define PSP_PREMATURE 0x00000400
#define PSP_HIDEHEADER 0x00000800
#define PSP_USEHEADERTITLE 0x00001000
#define PSP_USEHEADERSUBTITLE 0x00002000
// Values for uMsg of the page callback. They are plain numbers, not bits, so compare them with
// equality; PSPCB_ADDREF is 0 and could not be tested with a mask.
#define PSPCB_ADDREF 0
#define PSPCB_RELEASE 1
#define PSPCB_CREATE 2

// Apart from the string, template and callback types this matches PROPSHEETPAGEW member for
// member, so both have the same offsets. dwSize must be set first by the caller because it tells
// which layout the memory holds; new members can only go at the end.
typedef struct _PROPSHEETPAGEA {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  // PSP_DLGINDIRECT selects pResource, a dialog template in memory; without it pszTemplate names a
  // template resource in hInstance.
  union {
    LPCSTR pszTemplate;
    LPCDLGTEMPLATEA pResource;
  };
  // PSP_USEHICON selects hIcon and PSP_USEICONID selects pszIcon; with neither flag the union is
  // not used.
  union {
    HICON hIcon;
    LPCSTR pszIcon;
  };
  LPCSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKA pfnCallback;
  // Reference count kept by the caller, used only with PSP_USEREFPARENT, so the pointed-to
  // variable must outlive the page.
  UINT* pcRefParent;
  // The first layout ends just before this member. A caller giving that smaller dwSize has no
  // memory here, so this and the next member may be read only after checking dwSize.
  LPCSTR pszHeaderTitle;
  LPCSTR pszHeaderSubTitle;
} PROPSHEETPAGEA, *LPPROPSHEETPAGEA;
typedef const PROPSHEETPAGEA* LPCPROPSHEETPAGEA;
// Keep in step with PROPSHEETPAGEA; a member added to one and not the other would make the two
// layouts differ.
typedef struct _PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  union {
    LPCWSTR pszTemplate;
    LPCDLGTEMPLATEW pResource;
  };
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKW pfnCallback;
  UINT* pcRefParent;
  LPCWSTR pszHeaderTitle;
  LPCWSTR pszHeaderSubTitle;
} PROPSHEETPAGEW, *LPPROPSHEETPAGEW;
typedef const PROPSHEETPAGEW* LPCPROPSHEETPAGEW;
// The sizes of the older layouts a caller may give in dwSize.
#define PROPSHEETPAGEA_V1_SIZE offsetof(PROPSHEETPAGEA, pszHeaderTitle)
// With 8-byte pointers both page sizes come to 72: two DWORDs make 8, then eight pointer-sized
// members from hInstance to pcRefParent add 64. The full struct is 88.
#define PROPSHEETPAGEW_V1_SIZE offsetof(PROPSHEETPAGEW, pszHeaderTitle)

// Bits for dwFlags of the sheet header. As with the page flags, some of them pick the live member
// of a union, so a wrong bit makes a handle be read as a string or the reverse.
#define PSH_DEFAULT 0x00000000
#define PSH_PROPTITLE 0x00000001
#define PSH_USEHICON 0x00000002
#define PSH_USEICONID 0x00000004
#define PSH_PROPSHEETPAGE 0x00000008
#define PSH_WIZARDHASFINISH 0x00000010
#define PSH_WIZARD 0x00000020
#define PSH_USEPSTARTPAGE 0x00000040
#define PSH_NOAPPLYNOW 0x00000080
#define PSH_USECALLBACK 0x00000100
#define PSH_HASHELP 0x00000200
#define PSH_MODELESS 0x00000400
#define PSH_RTLREADING 0x00000800
#define PSH_WIZARDCONTEXTHELP 0x00001000
#define PSH_WATERMARK 0x00008000
#define PSH_USEHBMWATERMARK 0x00010000
#define PSH_USEHPLWATERMARK 0x00020000
#define PSH_STRETCHWATERMARK 0x00040000
#define PSH_HEADER 0x00080000
#define PSH_USEHBMHEADER 0x00100000
#define PSH_USEPAGELANG 0x00200000
#define PSH_WIZARD_LITE 0x00400000
#define PSH_WIZARD97 0x01000000
#define PSH_NOCONTEXTHELP 0x02000000
// Values for the UINT argument of PFNPROPSHEETCALLBACK, not bits of dwFlags.
#define PSCB_INITIALIZED 1
#define PSCB_PRECREATE 2

typedef struct _PROPSHEETHEADERA {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  union {
    HICON hIcon;
    LPCSTR pszIcon;
  };
  LPCSTR pszCaption;
  UINT nPages;
  // PSH_USEPSTARTPAGE selects pStartPage, which finds the first page by name; otherwise nStartPage
  // is a zero-based index.
  union {
    UINT nStartPage;
    LPCSTR pStartPage;
  };
  // PSH_PROPSHEETPAGE selects ppsp, an array of nPages page structs; without it phpage is an array
  // of nPages handles made beforehand by CreatePropertySheetPage.
  union {
    LPCPROPSHEETPAGEA ppsp;
    HPROPSHEETPAGE* phpage;
  };
  PFNPROPSHEETCALLBACK pfnCallback;
  // The first layout stops before this union. PSH_USEHBMWATERMARK selects the bitmap handle over
  // the resource name, and PSH_USEHBMHEADER does the same for the header union below.
  union {
    HBITMAP hbmWatermark;
    LPCSTR pszbmWatermark;
  };
  HPALETTE hplWatermark;
  union {
    HBITMAP hbmHeader;
    LPCSTR pszbmHeader;
  };
} PROPSHEETHEADERA, *LPPROPSHEETHEADERA;
typedef const PROPSHEETHEADERA* LPCPROPSHEETHEADERA;
typedef struct _PROPSHEETHEADERW {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszCaption;
  UINT nPages;
  union {
    UINT nStartPage;
    LPCWSTR pStartPage;
  };
  union {
    LPCPROPSHEETPAGEW ppsp;
    HPROPSHEETPAGE* phpage;
  };
  PFNPROPSHEETCALLBACK pfnCallback;
  union {
    HBITMAP hbmWatermark;
    LPCWSTR pszbmWatermark;
  };
  HPALETTE hplWatermark;
  union {
    HBITMAP hbmHeader;
    LPCWSTR pszbmHeader;
  };
} PROPSHEETHEADERW, *LPPROPSHEETHEADERW;
typedef const PROPSHEETHEADERW* LPCPROPSHEETHEADERW;
// Also 72 with 8-byte pointers: nPages takes 4 bytes and 4 of padding so that the start page union
// is aligned at 48, and pfnCallback fills 64 to 71. The full struct is 96.
#define PROPSHEETHEADERA_V1_SIZE offsetof(PROPSHEETHEADERA, hbmWatermark)
#define PROPSHEETHEADERW_V1_SIZE offsetof(PROPSHEETHEADERW, hbmWatermark)

// Notifications to the pages (WM_NOTIFY with a PSHNOTIFY; the page answers in DWLP_MSGRESULT).
#define PSN_FIRST (0U - 200U)
// The codes count down from an unsigned value that wraps: 0U - 200U is 4294967096, so PSN_APPLY is
// 4294967094. Compare them with the unsigned code of NMHDR; a signed 64-bit -202 would not match.
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_WIZBACK (PSN_FIRST - 6)
#define PSN_WIZNEXT (PSN_FIRST - 7)
#define PSN_WIZFINISH (PSN_FIRST - 8)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)
// Answers to PSN_APPLY: either nonzero value refuses the change and keeps the sheet open.
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2
// hdr must stay first, because the lParam of WM_NOTIFY is read as an NMHDR before the code shows
// that it is a PSHNOTIFY.
typedef struct _PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
} PSHNOTIFY, *LPPSHNOTIFY;

// Messages to the sheet.
#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_REMOVEPAGE (WM_USER + 102)
#define PSM_ADDPAGE (WM_USER + 103)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_RESTARTWINDOWS (WM_USER + 105)
#define PSM_REBOOTSYSTEM (WM_USER + 106)
#define PSM_CANCELTOCLOSE (WM_USER + 107)
#define PSM_QUERYSIBLINGS (WM_USER + 108)
#define PSM_UNCHANGED (WM_USER + 109)
#define PSM_APPLY (WM_USER + 110)
// Messages that carry text have separate A and W numbers, as the receiver cannot tell the encoding
// from the pointer; the W forms are WM_USER + 120 and + 121.
#define PSM_SETTITLEA (WM_USER + 111)
#define PSM_SETWIZBUTTONS (WM_USER + 112)
#define PSM_PRESSBUTTON (WM_USER + 113)
#define PSM_SETCURSELID (WM_USER + 114)
#define PSM_SETFINISHTEXTA (WM_USER + 115)
#define PSM_GETTABCONTROL (WM_USER + 116)
#define PSM_ISDIALOGMESSAGE (WM_USER + 117)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)
#define PSM_INSERTPAGE (WM_USER + 119)
#define PSM_SETTITLEW (WM_USER + 120)
#define PSM_SETFINISHTEXTW (WM_USER + 121)
#define PSM_HWNDTOINDEX (WM_USER + 129)
#define PSM_INDEXTOHWND (WM_USER + 130)
#define PSM_PAGETOINDEX (WM_USER + 131)
#define PSM_INDEXTOPAGE (WM_USER + 132)
#define PSM_IDTOINDEX (WM_USER + 133)
#define PSM_INDEXTOID (WM_USER + 134)
#define PSM_GETRESULT (WM_USER + 135)
// Bits that may be combined for PSM_SETWIZBUTTONS, unlike the PSBTN_ values below, which are
// single indexes for PSM_PRESSBUTTON.
#define PSWIZB_BACK 0x00000001
#define PSWIZB_NEXT 0x00000002
#define PSWIZB_FINISH 0x00000004
#define PSWIZB_DISABLEDFINISH 0x00000008
#define PSBTN_BACK 0
#define PSBTN_NEXT 1
#define PSBTN_FINISH 2
#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5
#define PSBTN_HELP 6
// The highest valid index, equal to PSBTN_HELP, not a count: a range check needs <= and an array
// needs PSBTN_MAX + 1 entries.
#define PSBTN_MAX 6
#define ID_PSRESTARTWINDOWS 0x2
// Works out to 3 and so contains the restart bit. Testing a result with & ID_PSRESTARTWINDOWS is
// true for both; compare with the whole value to recognise a reboot.
#define ID_PSREBOOTSYSTEM (ID_PSRESTARTWINDOWS | 0x1)
// The ids of the sheet's own buttons and tab.
#define ID_APPLY_NOW 0x3021
#define ID_WIZBACK 0x3023
#define ID_WIZNEXT 0x3024
#define ID_WIZFINISH 0x3025
#define IDC_PROPSHEET_TAB 0x3020

// The index travels in wParam and the page handle in lParam, though the macro takes them in the
// opposite order.
#define PropSheet_SetCurSel(hDlg, hpage, index) SendMessage(hDlg, PSM_SETCURSEL, (WPARAM)(index), (LPARAM)(hpage))
#define PropSheet_SetCurSelByID(hDlg, id) SendMessage(hDlg, PSM_SETCURSELID, 0, (LPARAM)(id))
#define PropSheet_RemovePage(hDlg, index, hpage) SendMessage(hDlg, PSM_REMOVEPAGE, index, (LPARAM)(hpage))
#define PropSheet_AddPage(hDlg, hpage) SendMessage(hDlg, PSM_ADDPAGE, 0, (LPARAM)(hpage))
#define PropSheet_Changed(hDlg, hwnd) SendMessage(hDlg, PSM_CHANGED, (WPARAM)(hwnd), 0L)
#define PropSheet_UnChanged(hDlg, hwnd) SendMessage(hDlg, PSM_UNCHANGED, (WPARAM)(hwnd), 0L)
#define PropSheet_RestartWindows(hDlg) SendMessage(hDlg, PSM_RESTARTWINDOWS, 0, 0L)
#define PropSheet_RebootSystem(hDlg) SendMessage(hDlg, PSM_REBOOTSYSTEM, 0, 0L)
// Posted, not sent: the macro returns before the sheet has acted, and its value tells only whether
// the message was queued. The two other posting macros below behave the same.
#define PropSheet_CancelToClose(hDlg) PostMessage(hDlg, PSM_CANCELTOCLOSE, 0, 0L)
#define PropSheet_Apply(hDlg) SendMessage(hDlg, PSM_APPLY, 0, 0L)
// PSM_SETTITLE gets its A or W value at the end of the header. That works because a macro is
// expanded where it is used, not where it is defined.
#define PropSheet_SetTitle(hDlg, wStyle, lpszText) SendMessage(hDlg, PSM_SETTITLE, wStyle, (LPARAM)(LPCTSTR)(lpszText))
#define PropSheet_SetWizButtons(hDlg, dwFlags) PostMessage(hDlg, PSM_SETWIZBUTTONS, 0, (LPARAM)(dwFlags))
#define PropSheet_PressButton(hDlg, iButton) PostMessage(hDlg, PSM_PRESSBUTTON, (WPARAM)(iButton), 0)
#define PropSheet_SetFinishText(hDlg, lpszText) SendMessage(hDlg, PSM_SETFINISHTEXT, 0, (LPARAM)(lpszText))
#define PropSheet_GetTabControl(hDlg) (HWND)SendMessage(hDlg, PSM_GETTABCONTROL, 0, 0)
#define PropSheet_IsDialogMessage(hDlg, pMsg) (BOOL)SendMessage(hDlg, PSM_ISDIALOGMESSAGE, 0, (LPARAM)(pMsg))
#define PropSheet_GetCurrentPageHwnd(hDlg) (HWND)SendMessage(hDlg, PSM_GETCURRENTPAGEHWND, 0, 0L)
#define PropSheet_HwndToIndex(hDlg, hwnd) (int)SendMessage(hDlg, PSM_HWNDTOINDEX, (WPARAM)(hwnd), 0)
#define PropSheet_IndexToHwnd(hDlg, i) (HWND)SendMessage(hDlg, PSM_INDEXTOHWND, (WPARAM)(i), 0)
#define PropSheet_IdToIndex(hDlg, id) (int)SendMessage(hDlg, PSM_IDTOINDEX, 0, (LPARAM)(id))
#define PropSheet_IndexToId(hDlg, i) SendMessage(hDlg, PSM_INDEXTOID, (WPARAM)(i), 0)
#define PropSheet_GetResult(hDlg) SendMessage(hDlg, PSM_GETRESULT, 0, 0)

// A page for PropertySheet from a PROPSHEETPAGE (copied with its dwSize bytes); PSPCB_ADDREF
// goes to its callback. NULL with ERROR_INVALID_PARAMETER for a dwSize below the first layout.
WINCOMMCTRLAPI HPROPSHEETPAGE WINAPI CreatePropertySheetPageA(LPCPROPSHEETPAGEA constPropSheetPagePointer);
WINCOMMCTRLAPI HPROPSHEETPAGE WINAPI CreatePropertySheetPageW(LPCPROPSHEETPAGEW constPropSheetPagePointer);
// For a page that was created but never handed to a sheet; a sheet destroys the pages it was
// given, so calling this on those would free them twice.
WINCOMMCTRLAPI BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE);
// Runs a property sheet or wizard. Modal: returns 1 when closed with OK or Finish (with the
// ID_PSRESTARTWINDOWS / ID_PSREBOOTSYSTEM bits a page asked for), 0 when cancelled or ended by
// WM_QUIT (which it posts again), -1 on failure. PSH_MODELESS: returns the sheet's window.
WINCOMMCTRLAPI INT_PTR WINAPI PropertySheetA(LPCPROPSHEETHEADERA);
WINCOMMCTRLAPI INT_PTR WINAPI PropertySheetW(LPCPROPSHEETHEADERW);

#ifdef UNICODE
// UNICODE switches structs, messages and functions together, so a PROPSHEETHEADER always fits the
// PropertySheet it is passed to. Code that names the A or W forms directly must keep to one set
// itself.
#define PROPSHEETPAGE PROPSHEETPAGEW
#define LPPROPSHEETPAGE LPPROPSHEETPAGEW
#define LPCPROPSHEETPAGE LPCPROPSHEETPAGEW
#define PROPSHEETHEADER PROPSHEETHEADERW
#define LPPROPSHEETHEADER LPPROPSHEETHEADERW
#define LPCPROPSHEETHEADER LPCPROPSHEETHEADERW
#define LPFNPSPCALLBACK LPFNPSPCALLBACKW
#define PSM_SETTITLE PSM_SETTITLEW
#define PSM_SETFINISHTEXT PSM_SETFINISHTEXTW
#define CreatePropertySheetPage CreatePropertySheetPageW
#define PropertySheet PropertySheetW
#else
#define PROPSHEETPAGE PROPSHEETPAGEA
#define LPPROPSHEETPAGE LPPROPSHEETPAGEA
#define LPCPROPSHEETPAGE LPCPROPSHEETPAGEA
#define PROPSHEETHEADER PROPSHEETHEADERA
#define LPPROPSHEETHEADER LPPROPSHEETHEADERA
#define LPCPROPSHEETHEADER LPCPROPSHEETHEADERA
#define LPFNPSPCALLBACK LPFNPSPCALLBACKA
#define PSM_SETTITLE PSM_SETTITLEA
#define PSM_SETFINISHTEXT PSM_SETFINISHTEXTA
#define CreatePropertySheetPage CreatePropertySheetPageA
#define PropertySheet PropertySheetA
#endif

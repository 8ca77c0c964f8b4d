// The common controls (comctl32): list view, tree view, tab, progress bar, up-down, track bar,
// image lists and property sheets (prsht.h).
#pragma once
#include <windows.h>
#include <prsht.h>

#ifndef WINCOMMCTRLAPI
// The fallback makes these functions import or export like the base API; a build can define the
// macro beforehand to choose something else.
#define WINCOMMCTRLAPI WINBASEAPI
#endif

// Registers the common control classes. The classes are there from the start in this layer;
// the calls are kept for the programs that make them, and InitCommonControlsEx checks its size.
WINCOMMCTRLAPI void WINAPI InitCommonControls(void);
typedef struct tagINITCOMMONCONTROLSEX {
  // The caller sets this to sizeof(INITCOMMONCONTROLSEX) before the call.
  DWORD dwSize;
  // A combination of the ICC_ bits below.
  DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;
#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
#define ICC_HOTKEY_CLASS 0x00000040
#define ICC_ANIMATE_CLASS 0x00000080
// The union of the eight bits above, 0x01 to 0x80. The classes listed after it are not included
// and have to be named separately.
#define ICC_WIN95_CLASSES 0x000000FF
#define ICC_DATE_CLASSES 0x00000100
#define ICC_USEREX_CLASSES 0x00000200
#define ICC_COOL_CLASSES 0x00000400
#define ICC_STANDARD_CLASSES 0x00004000
// FALSE with ERROR_INVALID_PARAMETER when dwSize is not the structure's size.
WINCOMMCTRLAPI BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

// Class names.
#define WC_LISTVIEWA "SysListView32"
// The wide names are u"" literals because the W calls here take 16-bit units; an L"" literal has
// 32-bit units on some platforms.
#define WC_LISTVIEWW u"SysListView32"
#define WC_TREEVIEWA "SysTreeView32"
#define WC_TREEVIEWW u"SysTreeView32"
#define WC_TABCONTROLA "SysTabControl32"
#define WC_TABCONTROLW u"SysTabControl32"
#define PROGRESS_CLASSA "msctls_progress32"
#define PROGRESS_CLASSW u"msctls_progress32"
#define UPDOWN_CLASSA "msctls_updown32"
#define UPDOWN_CLASSW u"msctls_updown32"
#define TRACKBAR_CLASSA "msctls_trackbar32"
#define TRACKBAR_CLASSW u"msctls_trackbar32"
#ifdef UNICODE
// Names without a suffix follow UNICODE, which must be the same in each source file that shares
// these controls' structures.
#define WC_LISTVIEW WC_LISTVIEWW
#define WC_TREEVIEW WC_TREEVIEWW
#define WC_TABCONTROL WC_TABCONTROLW
#define PROGRESS_CLASS PROGRESS_CLASSW
#define UPDOWN_CLASS UPDOWN_CLASSW
#define TRACKBAR_CLASS TRACKBAR_CLASSW
#else
#define WC_LISTVIEW WC_LISTVIEWA
#define WC_TREEVIEW WC_TREEVIEWA
#define WC_TABCONTROL WC_TABCONTROLA
#define PROGRESS_CLASS PROGRESS_CLASSA
#define UPDOWN_CLASS UPDOWN_CLASSA
#define TRACKBAR_CLASS TRACKBAR_CLASSA
#endif

// Common notification codes.
#define NM_FIRST (0U - 0U)
// Notification codes count down from their base in unsigned arithmetic, to match the unsigned code
// in NMHDR: NM_CLICK is 0 - 2 = 0xFFFFFFFE. Each control has a base of its own, so the ranges stay
// apart.
#define NM_OUTOFMEMORY (NM_FIRST - 1)
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_RDBLCLK (NM_FIRST - 6)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)
#define NM_CUSTOMDRAW (NM_FIRST - 12)
#ifndef CLR_DEFAULT
// Both have a non-zero top byte, which RGB() does not produce, so they cannot be mistaken for a
// real colour.
#define CLR_NONE 0xFFFFFFFFL
#define CLR_DEFAULT 0xFF000000L
#endif
#define CCM_FIRST 0x2000
// Shared between control classes; the progress bar uses it under the name PBM_SETBKCOLOR.
#define CCM_SETBKCOLOR (CCM_FIRST + 1)

// Image lists.
struct _IMAGELIST;
// A pointer to a struct that is only declared here, so callers can pass it around but not look
// inside, and the compiler keeps it apart from other handles.
typedef struct _IMAGELIST* HIMAGELIST;
// A flag, to be combined with one of the ILC_COLOR values. The numbered ones equal their bits per
// pixel: 0x10 is 16, 0x18 is 24, 0x20 is 32.
#define ILC_MASK 0x00000001
#define ILC_COLOR 0x00000000
#define ILC_COLORDDB 0x000000FE
#define ILC_COLOR4 0x00000004
#define ILC_COLOR8 0x00000008
#define ILC_COLOR16 0x00000010
#define ILC_COLOR24 0x00000018
#define ILC_COLOR32 0x00000020
// An image list of cx x cy images; NULL with ERROR_INVALID_PARAMETER for a size of 0.
WINCOMMCTRLAPI HIMAGELIST WINAPI ImageList_Create(int cx, int cy, UINT flags, int cInitial, int cGrow);
WINCOMMCTRLAPI BOOL WINAPI ImageList_Destroy(HIMAGELIST himl);
WINCOMMCTRLAPI int WINAPI ImageList_GetImageCount(HIMAGELIST himl);
WINCOMMCTRLAPI int WINAPI ImageList_Add(HIMAGELIST himl, HBITMAP hbmImage, HBITMAP hbmMask);
// Adds (i = -1) or replaces image i with an icon; the index, or -1.
WINCOMMCTRLAPI int WINAPI ImageList_ReplaceIcon(HIMAGELIST himl, int i, HICON hicon);
WINCOMMCTRLAPI BOOL WINAPI ImageList_Remove(HIMAGELIST himl, int i);
WINCOMMCTRLAPI BOOL WINAPI ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy);
#define ImageList_AddIcon(himl, hicon) ImageList_ReplaceIcon(himl, -1, hicon)
// Index -1 stands for every image here, while in ImageList_ReplaceIcon it means append. An
// unchecked -1 from a failed lookup therefore empties the list.
#define ImageList_RemoveAll(himl) ImageList_Remove(himl, -1)

// --------------------------------------------------------------------------------- List view
#define LVM_FIRST 0x1000
// Messages that carry text have separate A and W numbers, such as LVM_GETITEMA 0x1005 and
// LVM_GETITEMW 0x104B. The number alone tells the control which type pszText has, so the message
// and the structure must be of the same kind.
#define LVM_GETBKCOLOR (LVM_FIRST + 0)
#define LVM_SETBKCOLOR (LVM_FIRST + 1)
#define LVM_GETIMAGELIST (LVM_FIRST + 2)
#define LVM_SETIMAGELIST (LVM_FIRST + 3)
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_GETITEMA (LVM_FIRST + 5)
#define LVM_SETITEMA (LVM_FIRST + 6)
#define LVM_INSERTITEMA (LVM_FIRST + 7)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_FINDITEMA (LVM_FIRST + 13)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_REDRAWITEMS (LVM_FIRST + 21)
#define LVM_GETCOLUMNA (LVM_FIRST + 25)
#define LVM_SETCOLUMNA (LVM_FIRST + 26)
#define LVM_INSERTCOLUMNA (LVM_FIRST + 27)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETHEADER (LVM_FIRST + 31)
#define LVM_SETTEXTCOLOR (LVM_FIRST + 36)
#define LVM_SETTEXTBKCOLOR (LVM_FIRST + 38)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_UPDATE (LVM_FIRST + 42)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_GETITEMTEXTA (LVM_FIRST + 45)
#define LVM_SETITEMTEXTA (LVM_FIRST + 46)
#define LVM_SETITEMCOUNT (LVM_FIRST + 47)
#define LVM_SORTITEMS (LVM_FIRST + 48)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETSELECTIONMARK (LVM_FIRST + 66)
#define LVM_SETSELECTIONMARK (LVM_FIRST + 67)
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
// Differs from LVM_SORTITEMS in what the callback receives: item indexes here, the items' lParam
// values there.
#define LVM_SORTITEMSEX (LVM_FIRST + 81)
#define LVM_FINDITEMW (LVM_FIRST + 83)
#define LVM_GETCOLUMNW (LVM_FIRST + 95)
#define LVM_SETCOLUMNW (LVM_FIRST + 96)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)

#define ODT_LISTVIEW 102
// Mask bits for LVITEM: they say which fields are valid in a set and which are wanted in a get. A
// field whose bit is missing is ignored, even if it was filled in.
#define LVIF_TEXT 0x00000001
#define LVIF_IMAGE 0x00000002
#define LVIF_PARAM 0x00000004
#define LVIF_STATE 0x00000008
#define LVIF_INDENT 0x00000010
#define LVIF_NORECOMPUTE 0x00000800
#define LVIF_DI_SETITEM 0x00001000
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_CUT 0x0004
#define LVIS_DROPHILITED 0x0008
#define LVIS_OVERLAYMASK 0x0F00
#define LVIS_STATEIMAGEMASK 0xF000
// Puts a state image index into bits 12 to 15, where LVIS_STATEIMAGEMASK looks: index 2 becomes
// 0x2000. Pass that mask as the stateMask along with it.
#define INDEXTOSTATEIMAGEMASK(i) ((i) << 12)
#define LVNI_ALL 0x0000
// The four state filters have the same values as the LVIS_ bits for focused, selected, cut and
// drop-highlighted. The direction flags start above them at 0x0100.
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
#define LVNI_CUT 0x0004
#define LVNI_DROPHILITED 0x0008
#define LVNI_ABOVE 0x0100
#define LVNI_BELOW 0x0200
#define LVNI_TOLEFT 0x0400
#define LVNI_TORIGHT 0x0800
#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCF_IMAGE 0x0010
#define LVCF_ORDER 0x0020
#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
#define LVFI_PARAM 0x0001
#define LVFI_STRING 0x0002
#define LVFI_PARTIAL 0x0008
#define LVFI_WRAP 0x0020
#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define LVSIL_STATE 2
// Negative values cannot be real widths, so they are free to ask for automatic sizing, by the
// contents or by the contents and the header.
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)
#define LVIR_BOUNDS 0
#define LVIR_ICON 1
#define LVIR_LABEL 2
#define LVIR_SELECTBOUNDS 3
#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_SUBITEMIMAGES 0x00000002
#define LVS_EX_CHECKBOXES 0x00000004
#define LVS_EX_TRACKSELECT 0x00000008
#define LVS_EX_HEADERDRAGDROP 0x00000010
#define LVS_EX_FULLROWSELECT 0x00000020
#define LVS_EX_ONECLICKACTIVATE 0x00000040
// Not an address but a marker that makes the control ask for the text through LVN_GETDISPINFO.
// Code that receives an item must compare against it before reading through pszText.
#define LPSTR_TEXTCALLBACKA ((LPSTR)(LONG_PTR)-1)
#define LPSTR_TEXTCALLBACKW ((LPWSTR)(LONG_PTR)-1)
// The counterpart for iImage: the image index is asked for when it is needed.
#define I_IMAGECALLBACK (-1)

// 0 - 100 wraps to 0xFFFFFF9C, and the codes below go down from there: LVN_ITEMCHANGED is
// 0xFFFFFF9B.
#define LVN_FIRST (0U - 100U)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_INSERTITEM (LVN_FIRST - 2)
#define LVN_DELETEITEM (LVN_FIRST - 3)
#define LVN_DELETEALLITEMS (LVN_FIRST - 4)
#define LVN_COLUMNCLICK (LVN_FIRST - 8)
#define LVN_BEGINDRAG (LVN_FIRST - 9)
#define LVN_ITEMACTIVATE (LVN_FIRST - 14)
// The structure passed along follows the suffix: NMLVDISPINFOA here, NMLVDISPINFOW for the W code.
#define LVN_GETDISPINFOA (LVN_FIRST - 50)
#define LVN_KEYDOWN (LVN_FIRST - 55)
#define LVN_GETDISPINFOW (LVN_FIRST - 77)

typedef struct tagLVITEMA {
  UINT mask;
  int iItem;
  // 0 is the item itself, 1 and up are the texts in the further columns.
  int iSubItem;
  UINT state;
  // Says which bits of state count. Selecting an item needs LVIS_SELECTED in both; clearing it
  // needs the bit here and not in state.
  UINT stateMask;
  LPSTR pszText;
  // The size of the pszText buffer in characters, used when text is read out. When text is set it
  // is not needed, as the string ends with a zero.
  int cchTextMax;
  int iImage;
  // A value of the program's own, which the control only stores. It is what the LVM_SORTITEMS
  // callback gets to tell items apart.
  LPARAM lParam;
  int iIndent;
} LVITEMA, *LPLVITEMA;
// Field for field the same as LVITEMA except for the type of pszText. Keep the two in step,
// because the names without a suffix switch between them.
typedef struct tagLVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
} LVITEMW, *LPLVITEMW;
typedef struct tagLVCOLUMNA {
  // LVCF_ bits, numbered differently from LVIF_: 0x0001 is the format here and the text there.
  UINT mask;
  int fmt;
  int cx;
  LPSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
} LVCOLUMNA, *LPLVCOLUMNA;
typedef struct tagLVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
} LVCOLUMNW, *LPLVCOLUMNW;
typedef struct tagLVFINDINFOA {
  // Chooses what is compared: LVFI_PARAM uses lParam, LVFI_STRING and LVFI_PARTIAL use psz.
  UINT flags;
  LPCSTR psz;
  LPARAM lParam;
  POINT pt;
  UINT vkDirection;
} LVFINDINFOA, *LPFINDINFOA;
typedef struct tagLVFINDINFOW {
  UINT flags;
  LPCWSTR psz;
  LPARAM lParam;
  POINT pt;
  UINT vkDirection;
} LVFINDINFOW, *LPFINDINFOW;
typedef struct tagNMLISTVIEW {
  // The header must stay first: a WM_NOTIFY handler gets an NMHDR pointer, looks at its code and
  // then casts to the full structure. The other notification structures below rely on the same
  // rule.
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;
// Starts with the same fields in the same order as NMLISTVIEW and adds the key flags, so code that
// reads only the common part can treat both alike.
typedef struct tagNMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
} NMITEMACTIVATE, *LPNMITEMACTIVATE;
typedef struct tagLVDISPINFOA {
  NMHDR hdr;
  // The mask says what the control wants to know, and the handler writes the answer into the same
  // structure.
  LVITEMA item;
} NMLVDISPINFOA;
typedef struct tagLVDISPINFOW {
  NMHDR hdr;
  LVITEMW item;
} NMLVDISPINFOW;
// The first two arguments are the items being compared, the third is the lPrm given to
// ListView_SortItems. A negative, zero or positive result puts the first before, level with or
// after the second.
typedef int(CALLBACK* PFNLVCOMPARE)(LPARAM, LPARAM, LPARAM);

#define ListView_GetItemCount(hwnd) (int)SendMessage((hwnd), LVM_GETITEMCOUNT, 0, 0)
// Macros may use LVM_GETITEM and LV_ITEM although these are defined only at the end of the header,
// because the names are looked up where the macro is used. The item number travels inside the
// structure, so wParam is 0.
#define ListView_GetItem(hwnd, pitem) (BOOL)SendMessage((hwnd), LVM_GETITEM, 0, (LPARAM)(pitem))
#define ListView_SetItem(hwnd, pitem) (BOOL)SendMessage((hwnd), LVM_SETITEM, 0, (LPARAM)(pitem))
#define ListView_InsertItem(hwnd, pitem) (int)SendMessage((hwnd), LVM_INSERTITEM, 0, (LPARAM)(pitem))
#define ListView_DeleteItem(hwnd, i) (BOOL)SendMessage((hwnd), LVM_DELETEITEM, (WPARAM)(int)(i), 0)
#define ListView_DeleteAllItems(hwnd) (BOOL)SendMessage((hwnd), LVM_DELETEALLITEMS, 0, 0)
// The search begins after item i, so -1 includes the first item. The usual loop starts at -1 and
// feeds each result back until -1 is returned.
#define ListView_GetNextItem(hwnd, i, flags) (int)SendMessage((hwnd), LVM_GETNEXTITEM, (WPARAM)(int)(i), MAKELPARAM((flags), 0))
#define ListView_FindItem(hwnd, iStart, plvfi) (int)SendMessage((hwnd), LVM_FINDITEM, (WPARAM)(int)(iStart), (LPARAM)(plvfi))
#define ListView_InsertColumn(hwnd, iCol, pcol) (int)SendMessage((hwnd), LVM_INSERTCOLUMN, (WPARAM)(int)(iCol), (LPARAM)(pcol))
#define ListView_DeleteColumn(hwnd, iCol) (BOOL)SendMessage((hwnd), LVM_DELETECOLUMN, (WPARAM)(int)(iCol), 0)
#define ListView_GetColumnWidth(hwnd, iCol) (int)SendMessage((hwnd), LVM_GETCOLUMNWIDTH, (WPARAM)(int)(iCol), 0)
// The width travels in the low word of lParam. LVSCW_AUTOSIZE, -1, arrives as 0xFFFF, so the
// receiver has to read that word as a signed 16-bit number.
#define ListView_SetColumnWidth(hwnd, iCol, cx) (BOOL)SendMessage((hwnd), LVM_SETCOLUMNWIDTH, (WPARAM)(int)(iCol), MAKELPARAM((cx), 0))
// The arguments change places: the callback goes into lParam and the program's own value into
// wParam.
#define ListView_SortItems(hwnd, pfnCompare, lPrm) (BOOL)SendMessage((hwnd), LVM_SORTITEMS, (WPARAM)(LPARAM)(lPrm), (LPARAM)(PFNLVCOMPARE)(pfnCompare))
#define ListView_GetSelectedCount(hwnd) (UINT)SendMessage((hwnd), LVM_GETSELECTEDCOUNT, 0, 0)
#define ListView_EnsureVisible(hwnd, i, fPartialOK) (BOOL)SendMessage((hwnd), LVM_ENSUREVISIBLE, (WPARAM)(int)(i), MAKELPARAM((fPartialOK), 0))
// wParam is the mask of styles to change, and 0 means all of them. The value given therefore
// replaces the whole set; to add one style, combine it with the current styles first.
#define ListView_SetExtendedListViewStyle(hwnd, dw) (DWORD)SendMessage((hwnd), LVM_SETEXTENDEDLISTVIEWSTYLE, 0, (LPARAM)(dw))
#define ListView_GetExtendedListViewStyle(hwnd) (DWORD)SendMessage((hwnd), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0)
#define ListView_SetImageList(hwnd, himl, iImageList) (HIMAGELIST)SendMessage((hwnd), LVM_SETIMAGELIST, (WPARAM)(iImageList), (LPARAM)(HIMAGELIST)(himl))
// The do/while (0) makes the block a single statement, so it works after an if without braces.
// Only state and stateMask are set in the local item, and the index goes in wParam, so the
// receiver must not rely on the other fields.
#define ListView_SetItemState(hwndLV, i, data, mask)        \
  do {                                                      \
    LV_ITEM _lvi_;                                          \
    _lvi_.stateMask = (mask);                               \
    _lvi_.state = (data);                                   \
    SendMessage((hwndLV), LVM_SETITEMSTATE, (WPARAM)(i), (LPARAM)&_lvi_); \
  } while (0)
#define ListView_GetItemState(hwndLV, i, mask) (UINT)SendMessage((hwndLV), LVM_GETITEMSTATE, (WPARAM)(i), (LPARAM)(mask))
// The parameters end in an underscore so that the preprocessor does not replace the member names
// iSubItem and pszText as well.
#define ListView_SetItemText(hwndLV, i, iSubItem_, pszText_) \
  do {                                                      \
    LV_ITEM _lvi_;                                          \
    _lvi_.iSubItem = (iSubItem_);                           \
    _lvi_.pszText = (pszText_);                             \
    SendMessage((hwndLV), LVM_SETITEMTEXT, (WPARAM)(i), (LPARAM)&_lvi_); \
  } while (0)
// A statement, not an expression, so the copied length that the message returns is not available
// through it. cchTextMax_ counts characters, terminator included.
#define ListView_GetItemText(hwndLV, i, iSubItem_, pszText_, cchTextMax_) \
  do {                                                                   \
    LV_ITEM _lvi_;                                                       \
    _lvi_.iSubItem = (iSubItem_);                                        \
    _lvi_.cchTextMax = (cchTextMax_);                                    \
    _lvi_.pszText = (pszText_);                                          \
    SendMessage((hwndLV), LVM_GETITEMTEXT, (WPARAM)(i), (LPARAM)&_lvi_); \
  } while (0)

// --------------------------------------------------------------------------------- Tree view
struct _TREEITEM;
// Opaque like HIMAGELIST: the handle comes from an insert or a TVM_GETNEXTITEM call and means
// something only to the tree that issued it.
typedef struct _TREEITEM* HTREEITEM;
#define TV_FIRST 0x1100
#define TVM_INSERTITEMA (TV_FIRST + 0)
#define TVM_DELETEITEM (TV_FIRST + 1)
#define TVM_EXPAND (TV_FIRST + 2)
#define TVM_GETITEMRECT (TV_FIRST + 4)
#define TVM_GETCOUNT (TV_FIRST + 5)
#define TVM_GETINDENT (TV_FIRST + 6)
#define TVM_SETINDENT (TV_FIRST + 7)
#define TVM_GETIMAGELIST (TV_FIRST + 8)
#define TVM_SETIMAGELIST (TV_FIRST + 9)
#define TVM_GETNEXTITEM (TV_FIRST + 10)
#define TVM_SELECTITEM (TV_FIRST + 11)
#define TVM_GETITEMA (TV_FIRST + 12)
#define TVM_SETITEMA (TV_FIRST + 13)
#define TVM_GETVISIBLECOUNT (TV_FIRST + 16)
#define TVM_SORTCHILDREN (TV_FIRST + 19)
#define TVM_ENSUREVISIBLE (TV_FIRST + 20)
#define TVM_GETITEMSTATE (TV_FIRST + 39)
#define TVM_INSERTITEMW (TV_FIRST + 50)
#define TVM_GETITEMW (TV_FIRST + 62)
#define TVM_SETITEMW (TV_FIRST + 63)
// Markers, not items, and not to be read through. The minus is applied before the cast, so they
// lie at the top of the address range at both pointer sizes; with 32 bits the four are 0xFFFF0000
// to 0xFFFF0003. TVI_ROOT serves as a parent, the other three as hInsertAfter.
#define TVI_ROOT ((HTREEITEM)(ULONG_PTR)-0x10000)
#define TVI_FIRST ((HTREEITEM)(ULONG_PTR)-0x0FFFF)
#define TVI_LAST ((HTREEITEM)(ULONG_PTR)-0x0FFFE)
#define TVI_SORT ((HTREEITEM)(ULONG_PTR)-0x0FFFD)
#define TVIF_TEXT 0x0001
#define TVIF_IMAGE 0x0002
#define TVIF_PARAM 0x0004
#define TVIF_STATE 0x0008
#define TVIF_HANDLE 0x0010
#define TVIF_SELECTEDIMAGE 0x0020
#define TVIF_CHILDREN 0x0040
// Belongs to iIntegral, which only the TVITEMEX structures have; do not set it on a plain TVITEM.
#define TVIF_INTEGRAL 0x0080
#define TVIS_SELECTED 0x0002
#define TVIS_CUT 0x0004
#define TVIS_DROPHILITED 0x0008
#define TVIS_BOLD 0x0010
#define TVIS_EXPANDED 0x0020
#define TVIS_EXPANDEDONCE 0x0040
#define TVIS_EXPANDPARTIAL 0x0080
#define TVIS_OVERLAYMASK 0x0F00
#define TVIS_STATEIMAGEMASK 0xF000
#define TVIS_USERMASK 0xF000
#define TVE_COLLAPSE 0x0001
#define TVE_EXPAND 0x0002
// Both low bits at once, so compare the two bits as a value. Testing for TVE_EXPAND alone would
// also match a toggle.
#define TVE_TOGGLE 0x0003
// This and TVE_COLLAPSERESET are modifiers, added to TVE_EXPAND and TVE_COLLAPSE respectively.
#define TVE_EXPANDPARTIAL 0x4000
#define TVE_COLLAPSERESET 0x8000
#define TVGN_ROOT 0x0000
#define TVGN_NEXT 0x0001
#define TVGN_PREVIOUS 0x0002
#define TVGN_PARENT 0x0003
#define TVGN_CHILD 0x0004
#define TVGN_FIRSTVISIBLE 0x0005
#define TVGN_NEXTVISIBLE 0x0006
#define TVGN_PREVIOUSVISIBLE 0x0007
#define TVGN_DROPHILITE 0x0008
// The selected item. The same code reads it through TVM_GETNEXTITEM and changes it through
// TVM_SELECTITEM.
#define TVGN_CARET 0x0009
#define TVGN_LASTVISIBLE 0x000A
#define TVSIL_NORMAL 0
#define TVSIL_STATE 2
#define TVC_UNKNOWN 0x0000
#define TVC_BYMOUSE 0x0001
#define TVC_BYKEYBOARD 0x0002
// For cChildren: the control asks through TVN_GETDISPINFO whether the item has children, so a tree
// can be filled in as it is opened.
#define I_CHILDRENCALLBACK (-1)
// 0 - 400 wraps to 0xFFFFFE70. Each W code lies 49 below its A partner, as with TVN_SELCHANGEDA at
// 2 and TVN_SELCHANGEDW at 51. TVN_KEYDOWN carries no text and has just one code.
#define TVN_FIRST (0U - 400U)
#define TVN_SELCHANGINGA (TVN_FIRST - 1)
#define TVN_SELCHANGEDA (TVN_FIRST - 2)
#define TVN_GETDISPINFOA (TVN_FIRST - 3)
#define TVN_ITEMEXPANDINGA (TVN_FIRST - 5)
#define TVN_ITEMEXPANDEDA (TVN_FIRST - 6)
#define TVN_DELETEITEMA (TVN_FIRST - 9)
#define TVN_KEYDOWN (TVN_FIRST - 12)
#define TVN_SELCHANGINGW (TVN_FIRST - 50)
#define TVN_SELCHANGEDW (TVN_FIRST - 51)
#define TVN_GETDISPINFOW (TVN_FIRST - 52)
#define TVN_ITEMEXPANDINGW (TVN_FIRST - 54)
#define TVN_ITEMEXPANDEDW (TVN_FIRST - 55)
#define TVN_DELETEITEMW (TVN_FIRST - 58)

typedef struct tagTVITEMA {
  UINT mask;
  // Names the item to read or change. It is an input in those calls, whereas an insert returns the
  // new handle as its result.
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
} TVITEMA, *LPTVITEMA;
typedef struct tagTVITEMW {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
} TVITEMW, *LPTVITEMW;
// TVITEMA with one field added at the end. The order of the shared fields must not change, since
// the insert structure overlays the two.
typedef struct tagTVITEMEXA {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
  // The item's height as a multiple of the normal row height.
  int iIntegral;
} TVITEMEXA;
typedef struct tagTVITEMEXW {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
  int iIntegral;
} TVITEMEXW;
typedef struct tagTVINSERTSTRUCTA {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  // An unnamed union, so callers write to item or itemex directly. Both begin with the same
  // fields, and TVIF_INTEGRAL in the mask tells whether the extra one at the end is in use.
  union {
    TVITEMEXA itemex;
    TVITEMA item;
  };
} TVINSERTSTRUCTA, *LPTVINSERTSTRUCTA;
typedef struct tagTVINSERTSTRUCTW {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  union {
    TVITEMEXW itemex;
    TVITEMW item;
  };
} TVINSERTSTRUCTW, *LPTVINSERTSTRUCTW;
typedef struct tagNMTREEVIEWA {
  NMHDR hdr;
  // A TVC_ value for selection changes, telling mouse from keyboard, and a TVE_ value for
  // expanding and collapsing.
  UINT action;
  // The item losing the selection; itemNew is the one gaining it. Expanding concerns a single
  // item, which is reported in itemNew.
  TVITEMA itemOld;
  TVITEMA itemNew;
  POINT ptDrag;
} NMTREEVIEWA, *LPNMTREEVIEWA;
typedef struct tagNMTREEVIEWW {
  NMHDR hdr;
  UINT action;
  TVITEMW itemOld;
  TVITEMW itemNew;
  POINT ptDrag;
} NMTREEVIEWW, *LPNMTREEVIEWW;
typedef struct tagTVDISPINFOA {
  NMHDR hdr;
  TVITEMA item;
} NMTVDISPINFOA;
typedef struct tagTVDISPINFOW {
  NMHDR hdr;
  TVITEMW item;
} NMTVDISPINFOW;

#define TreeView_InsertItem(hwnd, lpis) (HTREEITEM)SendMessage((hwnd), TVM_INSERTITEM, 0, (LPARAM)(lpis))
#define TreeView_DeleteItem(hwnd, hitem) (BOOL)SendMessage((hwnd), TVM_DELETEITEM, 0, (LPARAM)(HTREEITEM)(hitem))
// Deleting the root marker clears the whole tree, so there is no separate message for it.
#define TreeView_DeleteAllItems(hwnd) (BOOL)SendMessage((hwnd), TVM_DELETEITEM, 0, (LPARAM)TVI_ROOT)
#define TreeView_Expand(hwnd, hitem, code) (BOOL)SendMessage((hwnd), TVM_EXPAND, (WPARAM)(code), (LPARAM)(HTREEITEM)(hitem))
#define TreeView_GetCount(hwnd) (UINT)SendMessage((hwnd), TVM_GETCOUNT, 0, 0)
#define TreeView_SetImageList(hwnd, himl, iImage) (HIMAGELIST)SendMessage((hwnd), TVM_SETIMAGELIST, iImage, (LPARAM)(HIMAGELIST)(himl))
#define TreeView_GetNextItem(hwnd, hitem, code) (HTREEITEM)SendMessage((hwnd), TVM_GETNEXTITEM, (WPARAM)(code), (LPARAM)(HTREEITEM)(hitem))
// This and the wrappers that follow are one message with different TVGN_ codes. Each gives NULL
// when there is no such relative, which ends a walk through the tree.
#define TreeView_GetChild(hwnd, hitem) TreeView_GetNextItem(hwnd, hitem, TVGN_CHILD)
#define TreeView_GetNextSibling(hwnd, hitem) TreeView_GetNextItem(hwnd, hitem, TVGN_NEXT)
#define TreeView_GetPrevSibling(hwnd, hitem) TreeView_GetNextItem(hwnd, hitem, TVGN_PREVIOUS)
#define TreeView_GetParent(hwnd, hitem) TreeView_GetNextItem(hwnd, hitem, TVGN_PARENT)
// The selection and the root belong to the tree and not to an item, so the item argument is NULL.
#define TreeView_GetSelection(hwnd) TreeView_GetNextItem(hwnd, NULL, TVGN_CARET)
#define TreeView_GetRoot(hwnd) TreeView_GetNextItem(hwnd, NULL, TVGN_ROOT)
#define TreeView_Select(hwnd, hitem, code) (BOOL)SendMessage((hwnd), TVM_SELECTITEM, (WPARAM)(code), (LPARAM)(HTREEITEM)(hitem))
#define TreeView_SelectItem(hwnd, hitem) TreeView_Select(hwnd, hitem, TVGN_CARET)
#define TreeView_GetItem(hwnd, pitem) (BOOL)SendMessage((hwnd), TVM_GETITEM, 0, (LPARAM)(pitem))
#define TreeView_SetItem(hwnd, pitem) (BOOL)SendMessage((hwnd), TVM_SETITEM, 0, (LPARAM)(pitem))

// -------------------------------------------------------------------------------------- Tab
#define TCM_FIRST 0x1300
#define TCM_GETIMAGELIST (TCM_FIRST + 2)
#define TCM_SETIMAGELIST (TCM_FIRST + 3)
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_GETITEMA (TCM_FIRST + 5)
#define TCM_SETITEMA (TCM_FIRST + 6)
#define TCM_INSERTITEMA (TCM_FIRST + 7)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETITEMRECT (TCM_FIRST + 10)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_ADJUSTRECT (TCM_FIRST + 40)
#define TCM_GETCURFOCUS (TCM_FIRST + 47)
#define TCM_SETCURFOCUS (TCM_FIRST + 48)
#define TCM_GETITEMW (TCM_FIRST + 60)
#define TCM_SETITEMW (TCM_FIRST + 61)
#define TCM_INSERTITEMW (TCM_FIRST + 62)
#define TCIF_TEXT 0x0001
#define TCIF_IMAGE 0x0002
#define TCIF_RTLREADING 0x0004
// 0x0008 here, while the list and tree views use 0x0004 for their lParam bit. The mask bits of one
// control must not be used with another.
#define TCIF_PARAM 0x0008
#define TCIF_STATE 0x0010
#define TCN_FIRST (0U - 550U)
#define TCN_KEYDOWN (TCN_FIRST - 0)
// Sent after the tab has changed. TCN_SELCHANGING comes before it, and a handler can refuse the
// change by returning TRUE.
#define TCN_SELCHANGE (TCN_FIRST - 1)
#define TCN_SELCHANGING (TCN_FIRST - 2)
typedef struct tagTCITEMA {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
} TCITEMA, *LPTCITEMA;
typedef struct tagTCITEMW {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPWSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
} TCITEMW, *LPTCITEMW;
#define TabCtrl_InsertItem(hwnd, iItem, pitem) (int)SendMessage((hwnd), TCM_INSERTITEM, (WPARAM)(int)(iItem), (LPARAM)(pitem))
#define TabCtrl_GetCurSel(hwnd) (int)SendMessage((hwnd), TCM_GETCURSEL, 0, 0)
// Selecting a tab by message does not send TCN_SELCHANGE, so the caller has to switch the page
// shown itself.
#define TabCtrl_SetCurSel(hwnd, i) (int)SendMessage((hwnd), TCM_SETCURSEL, (WPARAM)(i), 0)
#define TabCtrl_GetItemCount(hwnd) (int)SendMessage((hwnd), TCM_GETITEMCOUNT, 0, 0)
#define TabCtrl_DeleteAllItems(hwnd) (BOOL)SendMessage((hwnd), TCM_DELETEALLITEMS, 0, 0)

// ------------------------------------------------------------------------ Progress, up-down
#define PBM_SETRANGE (WM_USER + 1)
// Messages above WM_USER belong to the window class, and their numbers overlap: WM_USER + 2 is
// PBM_SETPOS here and TBM_GETRANGEMAX for a track bar. One sent to the wrong control is taken for
// something else.
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
// Takes the limits in wParam and lParam as full integers, where PBM_SETRANGE packs both into
// 16-bit halves of lParam.
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
#define PBM_SETBARCOLOR (WM_USER + 9)
#define PBM_SETBKCOLOR CCM_SETBKCOLOR
typedef struct {
  int iLow;
  int iHigh;
} PBRANGE, *PPBRANGE;

#define UDM_SETRANGE (WM_USER + 101)
#define UDM_GETRANGE (WM_USER + 102)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
#define UDM_SETACCEL (WM_USER + 107)
#define UDM_GETACCEL (WM_USER + 108)
#define UDM_SETBASE (WM_USER + 109)
#define UDM_GETBASE (WM_USER + 110)
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)
// The limit for the messages that pack positions into 16 bits. The range is symmetric, -32767 to
// 32767; larger values need the messages ending in 32.
#define UD_MAXVAL 0x7fff
#define UD_MINVAL (-UD_MAXVAL)
#define UDN_FIRST (0U - 721)
#define UDN_DELTAPOS (UDN_FIRST - 1)
// One step of the acceleration table: once the button has been held for nSec seconds, the position
// moves by nInc at a time.
typedef struct _UDACCEL {
  UINT nSec;
  UINT nInc;
} UDACCEL, *LPUDACCEL;
typedef struct _NM_UPDOWN {
  NMHDR hdr;
  int iPos;
  // The change about to be made, sent before the position moves. A handler can alter it here, or
  // return non-zero to stop the change.
  int iDelta;
} NMUPDOWN, *LPNMUPDOWN;

#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_SETPOS (WM_USER + 5)
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TBM_SETPAGESIZE (WM_USER + 21)
#define TBM_GETPAGESIZE (WM_USER + 22)
#define TBM_SETLINESIZE (WM_USER + 23)
#define TBM_GETLINESIZE (WM_USER + 24)
// These arrive in the low word of wParam with WM_HSCROLL or WM_VSCROLL, not through WM_NOTIFY, and
// have the same values as the matching SB_ scroll bar codes.
#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TB_ENDTRACK 8

#ifdef UNICODE
// Structures, messages and notification codes switch together in this block. Mapping only some of
// them would send, for example, an 8-bit string with a message that expects 16-bit units.
#define LVITEM LVITEMW
// A second name for the same structure, and the one the ListView_ macros above use for their local
// item.
#define LV_ITEM LVITEMW
#define LVCOLUMN LVCOLUMNW
#define LV_COLUMN LVCOLUMNW
#define LVFINDINFO LVFINDINFOW
#define NMLVDISPINFO NMLVDISPINFOW
#define LVM_GETITEM LVM_GETITEMW
#define LVM_SETITEM LVM_SETITEMW
#define LVM_INSERTITEM LVM_INSERTITEMW
#define LVM_FINDITEM LVM_FINDITEMW
#define LVM_GETCOLUMN LVM_GETCOLUMNW
#define LVM_SETCOLUMN LVM_SETCOLUMNW
#define LVM_INSERTCOLUMN LVM_INSERTCOLUMNW
#define LVM_GETITEMTEXT LVM_GETITEMTEXTW
#define LVM_SETITEMTEXT LVM_SETITEMTEXTW
#define LVN_GETDISPINFO LVN_GETDISPINFOW
#define LPSTR_TEXTCALLBACK LPSTR_TEXTCALLBACKW
#define TVITEM TVITEMW
#define TV_ITEM TVITEMW
#define TVITEMEX TVITEMEXW
#define TVINSERTSTRUCT TVINSERTSTRUCTW
#define TV_INSERTSTRUCT TVINSERTSTRUCTW
#define NMTREEVIEW NMTREEVIEWW
#define LPNMTREEVIEW LPNMTREEVIEWW
#define NM_TREEVIEW NMTREEVIEWW
#define NMTVDISPINFO NMTVDISPINFOW
#define TVM_INSERTITEM TVM_INSERTITEMW
#define TVM_GETITEM TVM_GETITEMW
#define TVM_SETITEM TVM_SETITEMW
#define TVN_SELCHANGING TVN_SELCHANGINGW
#define TVN_SELCHANGED TVN_SELCHANGEDW
#define TVN_GETDISPINFO TVN_GETDISPINFOW
#define TVN_ITEMEXPANDING TVN_ITEMEXPANDINGW
#define TVN_ITEMEXPANDED TVN_ITEMEXPANDEDW
#define TVN_DELETEITEM TVN_DELETEITEMW
#define TCITEM TCITEMW
#define TC_ITEM TCITEMW
#define TCM_GETITEM TCM_GETITEMW
#define TCM_SETITEM TCM_SETITEMW
#define TCM_INSERTITEM TCM_INSERTITEMW
#else
// The ANSI half defines the same names as the block above. A name added to one has to be added to
// the other, or code using it builds in only one of the two modes.
#define LVITEM LVITEMA
#define LV_ITEM LVITEMA
#define LVCOLUMN LVCOLUMNA
#define LV_COLUMN LVCOLUMNA
#define LVFINDINFO LVFINDINFOA
#define NMLVDISPINFO NMLVDISPINFOA
#define LVM_GETITEM LVM_GETITEMA
#define LVM_SETITEM LVM_SETITEMA
#define LVM_INSERTITEM LVM_INSERTITEMA
#define LVM_FINDITEM LVM_FINDITEMA
#define LVM_GETCOLUMN LVM_GETCOLUMNA
#define LVM_SETCOLUMN LVM_SETCOLUMNA
#define LVM_INSERTCOLUMN LVM_INSERTCOLUMNA
#define LVM_GETITEMTEXT LVM_GETITEMTEXTA
#define LVM_SETITEMTEXT LVM_SETITEMTEXTA
#define LVN_GETDISPINFO LVN_GETDISPINFOA
#define LPSTR_TEXTCALLBACK LPSTR_TEXTCALLBACKA
#define TVITEM TVITEMA
#define TV_ITEM TVITEMA
#define TVITEMEX TVITEMEXA
#define TVINSERTSTRUCT TVINSERTSTRUCTA
#define TV_INSERTSTRUCT TVINSERTSTRUCTA
#define NMTREEVIEW NMTREEVIEWA
#define LPNMTREEVIEW LPNMTREEVIEWA
#define NM_TREEVIEW NMTREEVIEWA
#define NMTVDISPINFO NMTVDISPINFOA
#define TVM_INSERTITEM TVM_INSERTITEMA
#define TVM_GETITEM TVM_GETITEMA
#define TVM_SETITEM TVM_SETITEMA
#define TVN_SELCHANGING TVN_SELCHANGINGA
#define TVN_SELCHANGED TVN_SELCHANGEDA
#define TVN_GETDISPINFO TVN_GETDISPINFOA
#define TVN_ITEMEXPANDING TVN_ITEMEXPANDINGA
#define TVN_ITEMEXPANDED TVN_ITEMEXPANDEDA
#define TVN_DELETEITEM TVN_DELETEITEMA
#define TCITEM TCITEMA
#define TC_ITEM TCITEMA
#define TCM_GETITEM TCM_GETITEMA
#define TCM_SETITEM TCM_SETITEMA
#define TCM_INSERTITEM TCM_INSERTITEMA
#endif

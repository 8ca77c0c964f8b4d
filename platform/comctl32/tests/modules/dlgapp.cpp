// A dialog program the automation tests drive from another process: "modal" runs the main
// dialog of dialogs.dll, "wizard" a three-page wizard. It writes what the user entered to
// C:\App\result.txt and exits with the dialog's result.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dialog_ids.h"

namespace {

// Runs either a modal dialog or a property sheet wizard and leaves a trace that a test can check.
// main loads the resource library into resources, which both paths need before they create a
// window. In the modal path MainProc fills the controls, echoes events in the status control and
// writes the entered values on OK. In the wizard path PageProc serves all three pages and appends
// the notifications it handles to log, which Wizard writes out after the sheet has closed.
HMODULE resources = nullptr;
// Lists page notifications in the order they arrived, separated by commas, for example
// p1:setactive,p1:wiznext.
std::string log;

// CREATE_ALWAYS replaces what an earlier run left. If the file can't be opened the function just
// returns, and the exit code doesn't show it.
void WriteResult(const char* path, const std::string& text) {
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
}

// Returns at most 255 characters, since one byte of the buffer is needed for the terminator; a
// longer entry is cut.
std::string ItemText(HWND dialog, int id) {
  char text[256] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

void Status(HWND dialog, const std::string& text) { SetDlgItemTextA(dialog, IDC_STATUS, text.c_str()); }

// The result travels through DialogBoxParamA back to MainProc, which shows it: OK gives "nested
// 11", Cancel "nested 12".
INT_PTR CALLBACK NestedProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(dialog, LOWORD(wParam) == IDOK ? 11 : 12);
    return TRUE;
  }
  return FALSE;
}

// Appends an item as the last child of parent and returns its handle, which can serve as the
// parent of a later call. With children set to 1 the item can be expanded even while it has none;
// data comes back as lParam in the tree's notifications.
HTREEITEM AddNode(HWND tree, HTREEITEM parent, const char* text, int children, LPARAM data) {
  TVINSERTSTRUCTA is{};
  is.hParent = parent;
  is.hInsertAfter = TVI_LAST;
  is.item.mask = TVIF_TEXT | TVIF_CHILDREN | TVIF_PARAM;
  is.item.pszText = const_cast<char*>(text);
  is.item.cChildren = children;
  is.item.lParam = data;
  return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&is)));
}

void Fill(HWND dialog) {
  for (const char* s : {"alpha", "beta", "gamma"}) SendDlgItemMessageA(dialog, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  HWND rows = GetDlgItem(dialog, IDC_ROWS);
  const char* columns[] = {"Name", "Port"};
  for (int i = 0; i < 2; ++i) {
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.cx = 80;
    c.pszText = const_cast<char*>(columns[i]);
    SendMessageA(rows, LVM_INSERTCOLUMNA, i, reinterpret_cast<LPARAM>(&c));
  }
  const char* data[][2] = {{"Printer A", "LPT1"}, {"Printer B", "COM2"}};
  for (int i = 0; i < 2; ++i) {
    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = i;
    item.pszText = const_cast<char*>(data[i][0]);
    // Row 0 carries 10 and row 1 carries 20, so the status text "row 20" means Printer B and is
    // not a row index.
    item.lParam = (i + 1) * 10;
    SendMessageA(rows, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    // Inserting an item sets the text of column 0 only; column 1 is a subitem and needs its own
    // call once the item exists.
    LVITEMA sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<char*>(data[i][1]);
    SendMessageA(rows, LVM_SETITEMTEXTA, i, reinterpret_cast<LPARAM>(&sub));
  }
  HWND tree = GetDlgItem(dialog, IDC_TREE);
  AddNode(tree, TVI_ROOT, "Ports", 1, 1);  // its children come when it is expanded
  HTREEITEM drivers = AddNode(tree, TVI_ROOT, "Drivers", 1, 2);
  AddNode(tree, drivers, "Generic", 0, 3);
  SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_SETPOS, 40, 0);
  // The up-down control takes the upper limit in the low word, so this is 5 to 60. The progress
  // bar above takes its minimum there.
  SendDlgItemMessageA(dialog, IDC_SPIN, UDM_SETRANGE, 0, MAKELPARAM(60, 5));
  SendDlgItemMessageA(dialog, IDC_SPIN, UDM_SETPOS, 0, MAKELPARAM(10, 0));
  CheckRadioButton(dialog, IDC_FAST, IDC_SLOW, IDC_FAST);
}

INT_PTR CALLBACK MainProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      Fill(dialog);
      // In WM_INITDIALOG lParam is the last argument main gave to DialogBoxParamA, so the text is
      // "init 42".
      Status(dialog, "init " + std::to_string(lParam));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_NESTED: {
          // Blocks until NestedProc calls EndDialog; the main dialog is the owner and is disabled
          // meanwhile.
          INT_PTR r = DialogBoxParamA(resources, MAKEINTRESOURCEA(IDD_NESTED), dialog, NestedProc, 0);
          Status(dialog, "nested " + std::to_string(r));
          return TRUE;
        }
        case IDC_LIST:
          if (HIWORD(wParam) == LBN_DBLCLK)
            Status(dialog, "double " + std::to_string(SendDlgItemMessageA(dialog, IDC_LIST, LB_GETCURSEL, 0, 0)));
          return TRUE;
        case IDC_SPEED:
          if (HIWORD(wParam) == CBN_SELCHANGE)
            Status(dialog, "speed " + std::to_string(SendDlgItemMessageA(dialog, IDC_SPEED, CB_GETCURSEL, 0, 0)));
          return TRUE;
        case IDOK: {
          char speed[32] = {};
          LRESULT sel = SendDlgItemMessageA(dialog, IDC_SPEED, CB_GETCURSEL, 0, 0);
          // Without a selection sel is CB_ERR, which is -1, and speed stays empty.
          if (sel >= 0) SendDlgItemMessageA(dialog, IDC_SPEED, CB_GETLBTEXT, sel, reinterpret_cast<LPARAM>(speed));
          BOOL ok = FALSE;
          // ok tells an entered 0 from a field that is empty or not a number; the latter is
          // written as count=bad.
          UINT count = GetDlgItemInt(dialog, IDC_COUNT, &ok, FALSE);
          // With Ann as the name, the box checked, Fast chosen, no speed or list selection and a
          // count of 10, this gives name=Ann;agree=1;slow=0;speed=;list=-1;count=10.
          std::string r = "name=" + ItemText(dialog, IDC_NAME) + ";agree=" + std::to_string(IsDlgButtonChecked(dialog, IDC_AGREE)) +
                          ";slow=" + std::to_string(IsDlgButtonChecked(dialog, IDC_SLOW)) + ";speed=" + speed +
                          ";list=" + std::to_string(SendDlgItemMessageA(dialog, IDC_LIST, LB_GETCURSEL, 0, 0)) +
                          ";count=" + (ok ? std::to_string(count) : std::string("bad"));
          WriteResult("C:\\App\\result.txt", r);
          // Comes after the file is written, so a test that waits for exit code 7 can read the
          // result at once.
          EndDialog(dialog, 7);
          return TRUE;
        }
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      if (hdr->code == LVN_ITEMCHANGED) {
        auto* nm = reinterpret_cast<NMLISTVIEW*>(lParam);
        // The list view also reports changes of other state bits, such as focus. Only the step
        // from unselected to selected updates the status.
        if ((nm->uNewState & LVIS_SELECTED) && !(nm->uOldState & LVIS_SELECTED)) Status(dialog, "row " + std::to_string(nm->lParam));
      } else if (hdr->code == TVN_ITEMEXPANDINGA) {
        auto* nm = reinterpret_cast<NMTREEVIEWA*>(lParam);
        HWND tree = hdr->hwndFrom;
        // Data 1 marks the Ports item. The check for an existing child keeps a second expansion
        // from adding the two ports again.
        if (nm->action == TVE_EXPAND && nm->itemNew.lParam == 1 && !TreeView_GetChild(tree, nm->itemNew.hItem)) {
          AddNode(tree, nm->itemNew.hItem, "LPT1", 0, 11);
          AddNode(tree, nm->itemNew.hItem, "COM1", 0, 12);
        }
      } else if (hdr->code == TVN_SELCHANGEDA) {
        auto* nm = reinterpret_cast<NMTREEVIEWA*>(lParam);
        Status(dialog, "node " + std::to_string(nm->itemNew.lParam));
      }
      // FALSE leaves the answer to the notification at 0, which lets an expansion go ahead.
      return FALSE;
    }
    default: return FALSE;
  }
}

void Note(int page, const char* what) {
  if (!log.empty()) log += ",";
  log += "p" + std::to_string(page) + ":" + what;
}

INT_PTR CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  // One procedure serves all pages and tells them apart by this number, 1 to 3. It is 0 until
  // WM_INITDIALOG has stored it from the page's lParam.
  int number = static_cast<int>(GetWindowLongPtrA(page, DWLP_USER));
  HWND sheet = GetParent(page);
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrA(page, DWLP_USER, reinterpret_cast<PROPSHEETPAGEA*>(lParam)->lParam);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_JUMP) PropSheet_SetCurSel(sheet, nullptr, 2);  // the page moves the wizard itself
      return TRUE;
    case WM_NOTIFY: {
      LRESULT result = 0;
      switch (reinterpret_cast<NMHDR*>(lParam)->code) {
        case PSN_SETACTIVE:
          Note(number, "setactive");
          // The buttons belong to the sheet, so a page has to set them each time it becomes
          // active: Next on page 1, Back and Next on page 2, Back and Finish on page 3.
          PropSheet_SetWizButtons(sheet, number == 1 ? PSWIZB_NEXT : number == 2 ? PSWIZB_BACK | PSWIZB_NEXT : PSWIZB_BACK | PSWIZB_FINISH);
          break;
        case PSN_KILLACTIVE: Note(number, "killactive"); break;
        case PSN_WIZNEXT: {
          Note(number, "wiznext");
          char port[64] = {};
          // -1 keeps the wizard on page 2 while the port field is empty; 0 lets it go on.
          if (number == 2 && GetDlgItemTextA(page, IDC_PORT, port, sizeof port) == 0) result = -1;  // stays
          break;
        }
        case PSN_WIZBACK: Note(number, "wizback"); break;
        case PSN_WIZFINISH: {
          Note(number, "wizfinish");
          break;
        }
        case PSN_QUERYCANCEL:
          Note(number, "querycancel");
          // No gives 1, which stops the cancel. Yes gives 0 and the sheet closes.
          result = MessageBoxA(sheet, "Quit the wizard?", "Wizard", MB_YESNO | MB_ICONQUESTION) == IDNO;
          break;
        case PSN_RESET: Note(number, "reset"); break;
        default: return FALSE;
      }
      // The return value of a dialog procedure only says that the message was handled. The answer
      // itself must be stored in DWLP_MSGRESULT.
      SetWindowLongPtrA(page, DWLP_MSGRESULT, result);
      return TRUE;
    }
    default: return FALSE;
  }
}

int Wizard() {
  PROPSHEETPAGEA pages[3] = {};
  const int templates[] = {IDD_PAGE1, IDD_PAGE2, IDD_PAGE3};
  for (int i = 0; i < 3; ++i) {
    pages[i].dwSize = sizeof(PROPSHEETPAGEA);
    // Only the third page takes its title from pszTitle; the others ignore that field and use the
    // caption of their template.
    pages[i].dwFlags = i == 2 ? PSP_USETITLE : PSP_DEFAULT;
    pages[i].hInstance = resources;
    pages[i].pszTemplate = MAKEINTRESOURCEA(templates[i]);
    pages[i].pfnDlgProc = PageProc;
    pages[i].pszTitle = MAKEINTRESOURCEA(IDS_PAGE3);
    pages[i].lParam = i + 1;
  }
  PROPSHEETHEADERA h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_WIZARD | PSH_PROPSHEETPAGE;
  h.hInstance = resources;
  h.pszCaption = "Setup";
  h.nPages = 3;
  // The pages can live on the stack because this sheet is modal: PropertySheetA returns after it
  // has closed.
  h.ppsp = pages;
  INT_PTR r = PropertySheetA(&h);
  WriteResult("C:\\App\\wizard.txt", log);
  return static_cast<int>(r);
}

}  // namespace

int main(int argc, char** argv) {
  InitCommonControls();
  resources = LoadLibraryA("C:\\App\\dialogs.dll");
  if (!resources) return 100;
  std::string mode = argc > 1 ? argv[1] : "modal";
  if (mode == "wizard") return Wizard();
  // The dialog's result becomes the exit code: 7 after OK, IDCANCEL (2) after Cancel.
  INT_PTR r = DialogBoxParamA(resources, MAKEINTRESOURCEA(IDD_MAIN), nullptr, MainProc, 42);
  return static_cast<int>(r);
}

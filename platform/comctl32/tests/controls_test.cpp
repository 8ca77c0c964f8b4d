// The standard and common controls of a dialog: their messages, and the notifications their
// parent hears for the program's own changes and for the user's (made through the automation
// channel's user actions, in process).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "user32/dialog_internal.h"

namespace dialog_testing {
namespace {

namespace dlg = platform::user::dialogs;

// Drives the controls of one dialog with window messages and checks what each call returns and
// what the parent is told. Recorder is the dialog's procedure and appends a Heard for each
// WM_COMMAND and WM_NOTIFY to this list. A test acts as the program through Send, SendText or
// SendMessageW, or as the user through User, then compares the list, whole or filtered by
// Commands. The list is shared by the tests, because a window procedure has no fixture object to
// reach. SetUp empties it, and tests clear it again just before the step whose notifications they
// compare.
std::vector<Heard> heard;
// Tree items the parent adds when "Ports" is first expanded.
bool fillOnExpand = true;

// Records in the order of arrival and allows everything. Returning FALSE for WM_NOTIFY leaves the
// default answer, so the notifications that ask first, such as TVN_ITEMEXPANDINGW or
// LVN_ITEMCHANGING, do not stop the change.
INT_PTR CALLBACK Recorder(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND) {
    HWND control = reinterpret_cast<HWND>(lParam);
    // The check state is read while the click is being told, not afterwards, so the record shows
    // whether the button had already changed. A WM_COMMAND without a control has a null lParam and
    // keeps 0, as do codes other than BN_CLICKED.
    LPARAM check = control && HIWORD(wParam) == BN_CLICKED ? SendMessageA(control, BM_GETCHECK, 0, 0) : 0;
    heard.push_back({WM_COMMAND, LOWORD(wParam), HIWORD(wParam), check});
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    // Notification structures begin with an NMHDR, so id and code can be read before the full type
    // is known.
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    LPARAM data = 0;
    if (hdr->idFrom == IDC_ROWS) data = reinterpret_cast<NMLISTVIEW*>(lParam)->lParam;
    // A column click concerns no item, so the column index replaces the lParam that the line above
    // stored.
    if (hdr->idFrom == IDC_ROWS && hdr->code == LVN_COLUMNCLICK) data = reinterpret_cast<NMLISTVIEW*>(lParam)->iSubItem;
    // TVN_GETDISPINFOW comes with a different structure, which has no itemNew, so its data stays
    // 0.
    if (hdr->idFrom == IDC_TREE && hdr->code != TVN_GETDISPINFOW) data = reinterpret_cast<NMTREEVIEWW*>(lParam)->itemNew.lParam;
    heard.push_back({WM_NOTIFY, static_cast<int>(hdr->idFrom), static_cast<int>(hdr->code), data});
    // The record is pushed before the child is added, so anything told because of the insertion
    // would come after the expanding entry.
    if (hdr->code == TVN_ITEMEXPANDINGW && fillOnExpand) {
      auto* nm = reinterpret_cast<NMTREEVIEWW*>(lParam);
      // A child is added only while the item has none, so an item that is expanding again does not
      // get a second "LPT1".
      if (!TreeView_GetChild(hdr->hwndFrom, nm->itemNew.hItem)) {
        TVINSERTSTRUCTW is{};
        is.hParent = nm->itemNew.hItem;
        is.hInsertAfter = TVI_LAST;
        is.item.mask = TVIF_TEXT | TVIF_PARAM;
        std::u16string text = u"LPT1";
        is.item.pszText = text.data();
        is.item.lParam = 11;
        SendMessageW(hdr->hwndFrom, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&is));
      }
    }
    return FALSE;
  }
  return FALSE;
}

// Gives each test a fresh modeless dialog from IDD_MAIN with Recorder as its procedure. The
// helpers address a control by its id within that dialog.
class ControlTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // Both globals are reset before the dialog exists, since Recorder already runs while it is
    // being created.
    heard.clear();
    fillOnExpand = true;
    dialog_ = CreateDialogParamW(module_, MAKEINTRESOURCEW(IDD_MAIN), nullptr, Recorder, 0);
    ASSERT_NE(dialog_, nullptr);
    // Controls may notify their parent while the dialog is set up. Clearing again lets a test
    // start from an empty list.
    heard.clear();
  }
  void TearDown() override {
    // The dialog goes before the base class frees the DLL its template came from. The handle is
    // null when SetUp failed to create it.
    if (dialog_) DestroyWindow(dialog_);
    DialogTest::TearDown();
  }
  HWND Item(int id) { return GetDlgItem(dialog_, id); }
  LRESULT Send(int id, UINT m, WPARAM w, LPARAM l) { return SendDlgItemMessageW(dialog_, id, m, w, l); }
  LRESULT SendText(int id, UINT m, WPARAM w, const char16_t* text) {
    return SendDlgItemMessageW(dialog_, id, m, w, reinterpret_cast<LPARAM>(text));
  }
  // Plays a user's action by sending the channel's message to the control itself. The message is
  // sent, not posted, so its handler has returned before the test looks at the list.
  void User(int id, WPARAM action, LPARAM argument) { SendMessageW(Item(id), dlg::ActionMessage(), action, argument); }
  // Copies the records with this id in their order of arrival. It compares the id alone, so a
  // WM_NOTIFY from that control would be included too.
  std::vector<Heard> Commands(int id) {
    std::vector<Heard> out;
    for (const Heard& h : heard)
      if (h.id == id) out.push_back(h);
    return out;
  }
  HWND dialog_ = nullptr;
};

// The expected indexes rely on the items staying in the order added: Alpha 0, beta 1, alphabet 2,
// Gamma 3.
TEST_F(ControlTest, ListBoxFindStringStartsAfterTheIndexWrapsAndIgnoresCase) {
  for (const char16_t* s : {u"Alpha", u"beta", u"alphabet", u"Gamma"}) SendText(IDC_LIST, LB_ADDSTRING, 0, s);
  struct Case {
    const char* name;
    UINT message;
    int start;
    const char16_t* text;
    LRESULT found;
  };
  // The search begins at the item after start. From 0, "ALP" is first tried on item 1 and found at
  // 2; from 2 it tries item 3, wraps and finds item 0. A start of -1 begins at item 0.
  const Case kCases[] = {
      {"from the top", LB_FINDSTRING, -1, u"alp", 0},
      {"after the first match", LB_FINDSTRING, 0, u"ALP", 2},
      {"wraps to the start", LB_FINDSTRING, 2, u"alp", 0},
      {"start past the end searches all", LB_FINDSTRING, 99, u"gam", 3},
      {"no match", LB_FINDSTRING, -1, u"delta", LB_ERR},
      {"exact ignores case", LB_FINDSTRINGEXACT, -1, u"ALPHABET", 2},
      {"exact is not a prefix", LB_FINDSTRINGEXACT, -1, u"alp", LB_ERR},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SendText(IDC_LIST, c.message, static_cast<WPARAM>(c.start), c.text), c.found);
  }
  EXPECT_EQ(Send(IDC_LIST, LB_GETCOUNT, 0, 0), 4);
  // Inserting returns the new index and deleting returns the number left. Five items become four
  // again, so index 4 is then out of range, and "Gamma" is back at 3.
  EXPECT_EQ(SendText(IDC_LIST, LB_INSERTSTRING, 1, u"first"), 1);
  EXPECT_EQ(SendText(IDC_LIST, LB_INSERTSTRING, 9, u"x"), LB_ERR);
  EXPECT_EQ(Send(IDC_LIST, LB_DELETESTRING, 1, 0), 4);
  EXPECT_EQ(Send(IDC_LIST, LB_DELETESTRING, 4, 0), LB_ERR);
  char16_t text[16] = {};
  // The returned length, 5 for "Gamma", leaves out the terminator.
  EXPECT_EQ(Send(IDC_LIST, LB_GETTEXT, 3, reinterpret_cast<LPARAM>(text)), 5);
  EXPECT_EQ(std::u16string(text), u"Gamma");
  EXPECT_EQ(Send(IDC_LIST, LB_GETTEXTLEN, 9, 0), LB_ERR);
  EXPECT_EQ(Send(IDC_LIST, LB_SETITEMDATA, 2, 77), TRUE);
  EXPECT_EQ(Send(IDC_LIST, LB_GETITEMDATA, 2, 0), 77);
}

// Compares the same change made from both sides: LB_SETCURSEL is silent, while a user's selection
// reaches the parent.
TEST_F(ControlTest, ListBoxTellsOnlyTheUsersSelection) {
  for (const char16_t* s : {u"one", u"two", u"three"}) SendText(IDC_LIST, LB_ADDSTRING, 0, s);
  EXPECT_EQ(Send(IDC_LIST, LB_SETCURSEL, 1, 0), 1);
  // An index past the three items fails and also clears the selection, which is why LB_GETCURSEL
  // then gives LB_ERR instead of 1.
  EXPECT_EQ(Send(IDC_LIST, LB_SETCURSEL, 7, 0), LB_ERR);
  EXPECT_EQ(Send(IDC_LIST, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_TRUE(Commands(IDC_LIST).empty());
  User(IDC_LIST, dlg::kActionSelect, 2);
  User(IDC_LIST, dlg::kActionDoubleClick, 0);
  // The first entry comes from selecting item 2. The double-click on item 0 gives the other two,
  // because its first click moves the selection before LBN_DBLCLK is told.
  EXPECT_EQ(Commands(IDC_LIST), (std::vector<Heard>{{WM_COMMAND, IDC_LIST, LBN_SELCHANGE, 0},
                                                     {WM_COMMAND, IDC_LIST, LBN_SELCHANGE, 0},
                                                     {WM_COMMAND, IDC_LIST, LBN_DBLCLK, 0}}));
  EXPECT_EQ(Send(IDC_LIST, LB_GETCURSEL, 0, 0), 0);
}

TEST_F(ControlTest, ComboBoxItemsSelectionAndData) {
  // The DLGINIT items are there; the program's own changes send nothing.
  EXPECT_EQ(Send(IDC_SPEED, CB_GETCOUNT, 0, 0), 3);
  // An exact search needs the whole string, so "1920" fails although it begins "19200".
  // CB_SELECTSTRING takes a prefix: "384" finds item 2, selects it and so changes the window text
  // to "38400".
  EXPECT_EQ(SendText(IDC_SPEED, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"19200"), 1);
  EXPECT_EQ(SendText(IDC_SPEED, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"1920"), CB_ERR);
  EXPECT_EQ(SendText(IDC_SPEED, CB_SELECTSTRING, static_cast<WPARAM>(-1), u"384"), 2);
  char16_t text[16] = {};
  GetWindowTextW(Item(IDC_SPEED), text, 16);
  EXPECT_EQ(std::u16string(text), u"38400");
  // As in a list box, a bad index returns an error and leaves nothing selected.
  EXPECT_EQ(Send(IDC_SPEED, CB_SETCURSEL, 5, 0), CB_ERR);
  EXPECT_EQ(Send(IDC_SPEED, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(Send(IDC_SPEED, CB_SETITEMDATA, 0, 9600), TRUE);
  EXPECT_EQ(Send(IDC_SPEED, CB_GETITEMDATA, 0, 0), 9600);
  EXPECT_EQ(Send(IDC_SPEED, CB_GETITEMDATA, 3, 0), CB_ERR);
  EXPECT_TRUE(Commands(IDC_SPEED).empty());
  User(IDC_SPEED, dlg::kActionSelect, 1);
  auto c = Commands(IDC_SPEED);
  // One user selection gives four notifications. The list drops down before the selection changes,
  // and the test fixes the codes of just these two.
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].code, CBN_DROPDOWN);
  EXPECT_EQ(c[1].code, CBN_SELCHANGE);
  EXPECT_EQ(Send(IDC_SPEED, CB_GETCURSEL, 0, 0), 1);
  // Removing the selected item leaves two items and no selection; the selection does not move to a
  // neighbour.
  EXPECT_EQ(Send(IDC_SPEED, CB_DELETESTRING, 1, 0), 2);
  EXPECT_EQ(Send(IDC_SPEED, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(Send(IDC_SPEED, CB_RESETCONTENT, 0, 0), CB_OKAY);
  EXPECT_EQ(Send(IDC_SPEED, CB_GETCOUNT, 0, 0), 0);
}

TEST_F(ControlTest, EditKeepsItsLimitSelectionAndTellsEveryChange) {
  HWND edit = Item(IDC_NAME);
  SetWindowTextW(edit, u"hello");  // the program's text sends EN_CHANGE too
  EXPECT_EQ(Commands(IDC_NAME).back().code, EN_CHANGE);
  // "hello" has five characters, so a limit of 6 has room for the "!" typed below and not for the
  // "?".
  Send(IDC_NAME, EM_LIMITTEXT, 6, 0);
  EXPECT_EQ(Send(IDC_NAME, EM_GETLIMITTEXT, 0, 0), 6);
  // Equal ends make an empty selection, which puts the caret after the "o".
  Send(IDC_NAME, EM_SETSEL, 5, 5);
  for (char16_t c : std::u16string(u"!?")) SendMessageW(edit, WM_CHAR, c, 0);
  char16_t text[16] = {};
  GetWindowTextW(edit, text, 16);
  EXPECT_EQ(std::u16string(text), u"hello!");
  Send(IDC_NAME, EM_SETSEL, 0, 2);
  // Both start at 9, a value neither end should have, so a call that wrote nothing would fail the
  // checks.
  DWORD a = 9, b = 9;
  Send(IDC_NAME, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 2u);
  SendMessageW(edit, WM_CHAR, 'J', 0);  // replaces the selection
  // The text is now "Jllo!" with the caret after the J. The first backspace removes the J, and the
  // second finds the caret at the start and changes nothing.
  SendMessageW(edit, WM_CHAR, VK_BACK, 0);
  SendMessageW(edit, WM_CHAR, VK_BACK, 0);
  GetWindowTextW(edit, text, 16);
  EXPECT_EQ(std::u16string(text), u"llo!");
  // The range 0 to -1 selects the whole text. Replacing it frees all six places, so six of the
  // eight new characters fit.
  Send(IDC_NAME, EM_SETSEL, 0, -1);
  SendText(IDC_NAME, EM_REPLACESEL, FALSE, u"abcdefgh");  // cut to the limit
  GetWindowTextW(edit, text, 16);
  EXPECT_EQ(std::u16string(text), u"abcdef");
  Send(IDC_NAME, EM_SETREADONLY, TRUE, 0);
  // The size of the whole list is compared, so a refused key must cause no notification from any
  // control.
  size_t before = heard.size();
  SendMessageW(edit, WM_CHAR, 'z', 0);
  EXPECT_EQ(heard.size(), before);
  // ES_NUMBER takes digits only.
  SendMessageW(Item(IDC_COUNT), WM_CHAR, 'q', 0);
  SendMessageW(Item(IDC_COUNT), WM_CHAR, '7', 0);
  // "7" alone shows that the letter sent before it left nothing behind.
  GetWindowTextW(Item(IDC_COUNT), text, 16);
  EXPECT_EQ(std::u16string(text), u"7");
}

// The last field of each expected record is the check state Recorder read during the click. Two
// clicks must therefore show checked, then unchecked.
TEST_F(ControlTest, AutoButtonsChangeStateBeforeTheClickIsTold) {
  Send(IDC_AGREE, BM_CLICK, 0, 0);
  Send(IDC_AGREE, BM_CLICK, 0, 0);
  EXPECT_EQ(Commands(IDC_AGREE), (std::vector<Heard>{{WM_COMMAND, IDC_AGREE, BN_CLICKED, BST_CHECKED},
                                                      {WM_COMMAND, IDC_AGREE, BN_CLICKED, BST_UNCHECKED}}));
  // The program sets one radio button and clears the rest of the id range. The click on the other
  // button below has to clear this one by itself, through the group they share.
  CheckRadioButton(dialog_, IDC_FAST, IDC_SLOW, IDC_FAST);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, IDC_FAST), static_cast<UINT>(BST_CHECKED));
  Send(IDC_SLOW, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, IDC_SLOW), static_cast<UINT>(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog_, IDC_FAST), static_cast<UINT>(BST_UNCHECKED));
  EXPECT_EQ(Commands(IDC_SLOW).back().data, BST_CHECKED);
  // A disabled button takes no click.
  Send(IDC_LOCKED, BM_CLICK, 0, 0);
  EXPECT_TRUE(Commands(IDC_LOCKED).empty());
  // The default push button moves with DM_SETDEFID.
  SendMessageW(dialog_, DM_SETDEFID, IDCANCEL, 0);
  // The button type is a number in the low style bits, so it is masked out and compared whole. The
  // old default must lose its type as the new one gains it.
  EXPECT_EQ(GetWindowLongW(Item(IDOK), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
  EXPECT_EQ(GetWindowLongW(Item(IDCANCEL), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_EQ(SendMessageW(dialog_, DM_GETDEFID, 0, 0), MAKELRESULT(IDCANCEL, DC_HASDEFID));
  CheckDlgButton(dialog_, IDC_AGREE, BST_INDETERMINATE);  // a two-state box takes it as checked
  EXPECT_EQ(IsDlgButtonChecked(dialog_, IDC_AGREE), static_cast<UINT>(BST_CHECKED));
}

// The pairs handed to the sort callback. They are kept at file level because the callback is a
// plain function pointer and cannot capture a local.
std::vector<std::pair<LPARAM, LPARAM>> compared;

TEST_F(ControlTest, ListViewColumnsItemsSelectionAndSorting) {
  HWND lv = Item(IDC_ROWS);
  const char16_t* columns[] = {u"Name", u"Port"};
  for (int i = 0; i < 2; ++i) {
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    // Each column gets its own width, 90 and 91, so reading column 1 cannot pass with the width of
    // column 0.
    c.cx = 90 + i;
    c.pszText = const_cast<char16_t*>(columns[i]);
    EXPECT_EQ(SendMessageW(lv, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&c)), i);
  }
  EXPECT_EQ(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 1, 0), 91);
  const char16_t* rows[][2] = {{u"Charlie", u"COM3"}, {u"Alpha", u"LPT1"}, {u"Bravo", u"COM1"}};
  for (int i = 0; i < 3; ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = i;
    item.pszText = const_cast<char16_t*>(rows[i][0]);
    // The data are 100, 101 and 102, so they cannot be mistaken for the row indexes 0 to 2. The
    // sort checks below depend on that.
    item.lParam = 100 + i;
    EXPECT_EQ(SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), i);
    // Inserting a row fills its first column. The text of column 1 has to be set afterwards on the
    // existing row.
    LVITEMW sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<char16_t*>(rows[i][1]);
    EXPECT_TRUE(SendMessageW(lv, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&sub)));
  }
  heard.clear();
  // A user's click: LVN_ITEMCHANGED with the item's data, then NM_CLICK.
  User(IDC_ROWS, dlg::kActionSelect, 1);
  ASSERT_GE(heard.size(), 2u);
  // The list asks before it changes the row and tells afterwards, both times with row 1's data,
  // 101. Later entries are left open.
  EXPECT_EQ(heard[0], (Heard{WM_NOTIFY, IDC_ROWS, static_cast<int>(LVN_ITEMCHANGING), 101}));
  EXPECT_EQ(heard[1], (Heard{WM_NOTIFY, IDC_ROWS, static_cast<int>(LVN_ITEMCHANGED), 101}));
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
  // The program selecting another row of a single-selection list takes it from the first.
  LVITEMW state{};
  // The mask says which state bits to change and state gives their new values.
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(lv, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&state));
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 1);
  heard.clear();
  User(IDC_ROWS, dlg::kActionColumnClick, 1);
  EXPECT_EQ(heard, (std::vector<Heard>{{WM_NOTIFY, IDC_ROWS, static_cast<int>(LVN_COLUMNCLICK), 1}}));

  compared.clear();
  // The unary plus turns the lambda into a plain function pointer that fits in lParam.
  // LVM_SORTITEMS hands it the data of two rows and passes the 5 through unchanged.
  EXPECT_TRUE(SendMessageW(lv, LVM_SORTITEMS, 5, reinterpret_cast<LPARAM>(+[](LPARAM a, LPARAM b, LPARAM sort) -> int {
                             compared.emplace_back(a, b);
                             EXPECT_EQ(sort, 5);
                             return a < b ? 1 : a > b ? -1 : 0;  // by data, downward
                           })));
  EXPECT_FALSE(compared.empty());
  // Values below 100 would mean that row indexes were passed in place of the data.
  for (auto [a, b] : compared) {
    EXPECT_GE(a, 100);
    EXPECT_GE(b, 100);
  }
  char16_t text[32] = {};
  LVITEMW get{};
  get.iSubItem = 1;
  get.pszText = text;
  get.cchTextMax = 32;
  // Descending data gives 102, 101, 100: Bravo, Alpha, Charlie. Row 0 is Bravo, whose second
  // column "COM1" has length 4, so the subitem texts moved with their rows.
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&get)), 4);
  EXPECT_EQ(std::u16string(text), u"COM1");  // data 102 first
  LVFINDINFOW find{};
  find.flags = LVFI_PARAM;
  // Data 100 belongs to Charlie, now last at index 2. The text search finds Alpha at 1 and ignores
  // case.
  find.lParam = 100;
  EXPECT_EQ(SendMessageW(lv, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)), 2);
  find.flags = LVFI_STRING;
  find.psz = u"alpha";
  EXPECT_EQ(SendMessageW(lv, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)), 1);
  heard.clear();
  EXPECT_TRUE(SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0));
  // Three rows give three LVN_DELETEITEM. The code is counted rather than the whole list compared,
  // so other notifications may come between.
  EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](const Heard& h) { return h.code == static_cast<int>(LVN_DELETEITEM); }), 3);
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0), 0);
}

// Appends an item as the last child of parent and returns its handle. The children argument is
// what the item claims to have: 1 makes it expandable before any child exists.
HTREEITEM Add(HWND tree, HTREEITEM parent, const char16_t* text, int children, LPARAM data) {
  TVINSERTSTRUCTW is{};
  is.hParent = parent;
  is.hInsertAfter = TVI_LAST;
  is.item.mask = TVIF_TEXT | TVIF_CHILDREN | TVIF_PARAM;
  is.item.pszText = const_cast<char16_t*>(text);
  is.item.cChildren = children;
  is.item.lParam = data;
  return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&is)));
}

TEST_F(ControlTest, TreeViewExpandsOnDemandAndTellsTheSelection) {
  HWND tree = Item(IDC_TREE);
  // "Ports" claims children but has none yet, while "Drivers" claims none. Their data, 1 and 2,
  // identify them in the records.
  HTREEITEM ports = Add(tree, TVI_ROOT, u"Ports", 1, 1);
  HTREEITEM drivers = Add(tree, TVI_ROOT, u"Drivers", 0, 2);
  ASSERT_NE(ports, nullptr);
  EXPECT_EQ(TreeView_GetNextItem(tree, nullptr, TVGN_ROOT), ports);
  EXPECT_EQ(TreeView_GetNextItem(tree, ports, TVGN_NEXT), drivers);
  EXPECT_EQ(TreeView_GetNextItem(tree, ports, TVGN_CHILD), nullptr);
  heard.clear();
  // The first expansion asks the parent, which adds the children then.
  EXPECT_TRUE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(ports)));
  // Both records carry the data of "Ports". Recorder adds "LPT1" while it handles the first, so
  // the child exists when the second is told.
  EXPECT_EQ(heard, (std::vector<Heard>{{WM_NOTIFY, IDC_TREE, static_cast<int>(TVN_ITEMEXPANDINGW), 1},
                                       {WM_NOTIFY, IDC_TREE, static_cast<int>(TVN_ITEMEXPANDEDW), 1}}));
  HTREEITEM lpt = TreeView_GetNextItem(tree, ports, TVGN_CHILD);
  ASSERT_NE(lpt, nullptr);
  EXPECT_EQ(TreeView_GetNextItem(tree, lpt, TVGN_PARENT), ports);
  EXPECT_EQ(SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(ports), TVIS_EXPANDED), TVIS_EXPANDED);
  // Later expansions by the program tell nothing (the item was expanded once).
  SendMessageW(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(ports));
  heard.clear();
  EXPECT_TRUE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(ports)));
  EXPECT_TRUE(heard.empty());
  // An item without children does not expand.
  EXPECT_FALSE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(drivers)));
  heard.clear();
  EXPECT_TRUE(TreeView_SelectItem(tree, lpt));
  // Both records carry 11, the data of the item being selected, which Recorder takes from itemNew.
  EXPECT_EQ(heard, (std::vector<Heard>{{WM_NOTIFY, IDC_TREE, static_cast<int>(TVN_SELCHANGINGW), 11},
                                       {WM_NOTIFY, IDC_TREE, static_cast<int>(TVN_SELCHANGEDW), 11}}));
  EXPECT_EQ(TreeView_GetSelection(tree), lpt);
  char16_t text[16] = {};
  TVITEMW item{};
  item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
  item.hItem = ports;
  item.pszText = text;
  item.cchTextMax = 16;
  EXPECT_TRUE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(std::u16string(text), u"Ports");
  EXPECT_EQ(item.cChildren, 1);
  item.hItem = reinterpret_cast<HTREEITEM>(0x1234);  // not an item of the tree
  EXPECT_FALSE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  // The three are "Ports", "Drivers" and the "LPT1" added on demand. Deleting "Ports" takes its
  // child along, leaving one, and as that child was selected the selection becomes null.
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 3);
  EXPECT_TRUE(TreeView_DeleteItem(tree, ports));
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 1);
  EXPECT_EQ(TreeView_GetSelection(tree), nullptr);
}

TEST_F(ControlTest, ProgressAndUpDownWithBuddy) {
  struct Case {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    int posAfter;
  };
  // The rows run in order on one bar, and each setter returns the value it replaced. 140 is cut to
  // 100; a step of 30 from 80 would reach 110, so the bar goes on at 10.
  const Case kProgress[] = {
      {PBM_SETRANGE, 0, MAKELPARAM(0, 100), MAKELRESULT(0, 100), 0},
      {PBM_SETPOS, 40, 0, 0, 40},
      {PBM_SETPOS, 140, 0, 40, 100},
      {PBM_SETSTEP, 30, 0, 10, 100},
      {PBM_SETPOS, 80, 0, 100, 80},
      {PBM_STEPIT, 0, 0, 80, 10},  // past the end it starts over
      {PBM_DELTAPOS, 5, 0, 10, 15},
  };
  for (const Case& c : kProgress) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Send(IDC_PROGRESS, c.message, c.wParam, c.lParam), c.result);
    EXPECT_EQ(Send(IDC_PROGRESS, PBM_GETPOS, 0, 0), c.posAfter);
  }
  // The up-down took the edit before it as its buddy and keeps the number there.
  EXPECT_EQ(reinterpret_cast<HWND>(Send(IDC_SPIN, UDM_GETBUDDY, 0, 0)), Item(IDC_COUNT));
  // The low word is the upper end and the high word the lower end, so this range is 5 to 60.
  // Position 70 is then cut to 60.
  Send(IDC_SPIN, UDM_SETRANGE, 0, MAKELPARAM(60, 5));
  EXPECT_EQ(Send(IDC_SPIN, UDM_GETRANGE, 0, 0), MAKELRESULT(60, 5));
  Send(IDC_SPIN, UDM_SETPOS, 0, MAKELPARAM(70, 0));
  char16_t text[16] = {};
  GetWindowTextW(Item(IDC_COUNT), text, 16);
  EXPECT_EQ(std::u16string(text), u"60");
  SetWindowTextW(Item(IDC_COUNT), u"12");
  // The position is taken from the buddy's text, so the 12 written there by the program counts. A
  // high word of 0 means the text was a valid number.
  EXPECT_EQ(Send(IDC_SPIN, UDM_GETPOS, 0, 0), MAKELRESULT(12, 0));
  heard.clear();
  User(IDC_SPIN, dlg::kActionUpDown, 1);
  GetWindowTextW(Item(IDC_COUNT), text, 16);
  EXPECT_EQ(std::u16string(text), u"13");
  ASSERT_FALSE(heard.empty());
  // The parent is asked before the number changes, so this entry comes first. Its data is 0
  // because Recorder fills data just for the list and the tree.
  EXPECT_EQ(heard[0], (Heard{WM_NOTIFY, IDC_SPIN, static_cast<int>(UDN_DELTAPOS), 0}));
}

}  // namespace
}  // namespace dialog_testing

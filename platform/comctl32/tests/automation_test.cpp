// Dialogs of another process driven by the automation as a user drives them: a modal dialog
// from a resource-only DLL (typing, clicks, choices, its EndDialog result), nested modal
// dialogs, list and tree views read back, and a wizard walked forward and back.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "dialog_fixture.h"
#include "testing/dialog_automation.h"
#include "user32/automation.h"

namespace dialog_testing {
namespace {

namespace ui = testing_support::ui;

// Drives dialogs of a separate program through the automation and checks both what can be read
// from them and what the program reports at its end. A test calls Open to start the program and
// get its first window, acts on it with the ui functions, and calls Exit for the exit code; some
// then compare a file the program wrote. A ui::Dialog is a snapshot, so tests read again, or wait
// for a condition, after an action. If a test stops early, TearDown finishes the program instead.
class AutomationTest : public DialogTest {
 protected:
  // Starts the program and waits for its first dialog.
  HWND Open(const std::string& mode, const std::string& title) {
    if (!Start(mode, &pi_)) return nullptr;
    // Set as soon as the program runs, before waiting for the dialog, so that TearDown still
    // cleans up when no dialog appears.
    started_ = true;
    ui::DialogMatch match;
    match.title = title;
    match.pid = pi_.dwProcessId;
    return ui::WaitForDialog(match);
  }
  DWORD Exit() {
    // Cleared first, so TearDown does not finish the same process a second time.
    started_ = false;
    return Finish(pi_);
  }
  void TearDown() override {
    if (started_) Finish(pi_, 1);
    // Drops scripted answers that were not used, which could otherwise answer a message box in a
    // later test.
    platform::user::automation::ClearMessageBoxScript();
    DialogTest::TearDown();
  }
  // Gives an empty string when the dialog has no status control, so a comparison fails instead of
  // reading through null.
  static std::string Status(const ui::Dialog& d) {
    const ui::Control* c = d.Find(IDC_STATUS);
    return c ? c->text : "";
  }
  // Waits rather than reading once, as the other process may update its status a little after the
  // action returns.
  static bool StatusIs(HWND dialog, const std::string& want) {
    return ui::WaitUntil(dialog, [&](const ui::Dialog& d) { return Status(d) == want; });
  }

  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

TEST_F(AutomationTest, ModalDialogOfAnotherProcessIsReadTypedIntoClickedAndEnds) {
  HWND dialog = Open("modal", "Port Settings");
  ASSERT_NE(dialog, nullptr);
  ui::Dialog d;
  ASSERT_TRUE(ui::Read(dialog, &d));
  EXPECT_EQ(d.pid, pi_.dwProcessId);
  EXPECT_EQ(d.templateName, "#100");
  EXPECT_TRUE(d.modal);
  EXPECT_EQ(Status(d), "init 42");  // WM_INITDIALOG had the lParam
  const ui::Control* speed = d.Find(IDC_SPEED);
  ASSERT_NE(speed, nullptr);
  // The order matters below: "19200" is item 1, which the program reports as "speed 1".
  EXPECT_EQ(speed->items, (std::vector<std::string>{"9600", "19200", "38400"}));
  EXPECT_EQ(d.Find(IDC_LABEL)->text, "&Name:");
  EXPECT_EQ(d.Find(IDC_FAST)->check, BST_CHECKED);
  EXPECT_FALSE(d.Find(IDC_LOCKED)->enabled);
  EXPECT_FALSE(d.Find(IDC_HIDDEN)->shown);
  EXPECT_EQ(d.Find(IDC_PROGRESS)->pos, 40);
  EXPECT_EQ(d.Find(IDC_SPIN)->pos, 10);
  EXPECT_EQ(d.Find(IDC_COUNT)->text, "10");

  EXPECT_TRUE(ui::Type(dialog, IDC_NAME, "LPT-A"));
  EXPECT_TRUE(ui::Click(dialog, IDC_AGREE));
  EXPECT_TRUE(ui::Click(dialog, IDC_SLOW));
  EXPECT_TRUE(ui::Choose(dialog, IDC_SPEED, std::string("19200")));
  // Reads a fresh snapshot in place, because d still holds the state from before the typing and
  // clicking.
  EXPECT_EQ(Status([&] { ui::Dialog now; ui::Read(dialog, &now); return now; }()), "speed 1");
  EXPECT_TRUE(ui::Choose(dialog, IDC_LIST, 2));
  EXPECT_TRUE(ui::Step(dialog, IDC_SPIN, +1));
  // A user cannot reach a disabled or a hidden control.
  EXPECT_FALSE(ui::Click(dialog, IDC_LOCKED));
  EXPECT_FALSE(ui::Click(dialog, IDC_HIDDEN));
  ASSERT_TRUE(ui::Read(dialog, &d));
  EXPECT_EQ(d.Find(IDC_NAME)->text, "LPT-A");
  EXPECT_EQ(d.Find(IDC_AGREE)->check, BST_CHECKED);
  // Clicking the slow choice cleared the fast one, as radio buttons of one group do.
  EXPECT_EQ(d.Find(IDC_FAST)->check, BST_UNCHECKED);
  // One step up from the 10 read at the start.
  EXPECT_EQ(d.Find(IDC_COUNT)->text, "11");
  EXPECT_TRUE(ui::Click(dialog, IDOK));
  EXPECT_EQ(Exit(), 7u);
  // Shows that the input reached the program itself, not just the controls: each field repeats one
  // of the actions above.
  EXPECT_EQ(ReadHostFile("C:\\App\\result.txt"), "name=LPT-A;agree=1;slow=1;speed=19200;list=2;count=11");
}

TEST_F(AutomationTest, ListViewAndTreeViewOfAnotherProcessAreReadAndChosen) {
  HWND dialog = Open("modal", "Port Settings");
  ASSERT_NE(dialog, nullptr);
  ui::Dialog d;
  ASSERT_TRUE(ui::Read(dialog, &d));
  const ui::Control* rows = d.Find(IDC_ROWS);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->columns, (std::vector<std::string>{"Name", "Port"}));
  EXPECT_EQ(rows->rows, (std::vector<std::vector<std::string>>{{"Printer A", "LPT1"}, {"Printer B", "COM2"}}));
  // The data values identify the rows in the status: choosing "Printer B" gives "row 20", not its
  // index.
  EXPECT_EQ(rows->rowData, (std::vector<long long>{10, 20}));
  EXPECT_TRUE(ui::Choose(dialog, IDC_ROWS, std::string("Printer B")));
  EXPECT_TRUE(StatusIs(dialog, "row 20"));

  const ui::Control* tree = d.Find(IDC_TREE);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->nodes.size(), 3u);
  EXPECT_EQ(tree->nodes[0].text, "Ports");
  EXPECT_EQ(tree->nodes[0].children, 1);  // expandable before it has children
  EXPECT_TRUE(ui::ExpandNode(dialog, IDC_TREE, "Ports"));
  ASSERT_TRUE(ui::Read(dialog, &d));
  // Looked up again because the earlier pointer led into the snapshot that Read has just refilled.
  tree = d.Find(IDC_TREE);
  std::vector<std::string> texts;
  // Writes the depth as leading dots, so one flat list checks both order and nesting: LPT1 at
  // depth 1 becomes ".LPT1".
  for (const ui::TreeNode& n : tree->nodes) texts.push_back(std::string(static_cast<size_t>(n.depth), '.') + n.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Ports", ".LPT1", ".COM1", "Drivers", ".Generic"}));
  EXPECT_TRUE(tree->nodes[0].expanded);
  EXPECT_TRUE(ui::SelectNode(dialog, IDC_TREE, "COM1"));
  EXPECT_TRUE(StatusIs(dialog, "node 12"));
  EXPECT_TRUE(ui::DoubleClickItem(dialog, IDC_LIST, 1));
  EXPECT_TRUE(StatusIs(dialog, "double 1"));
  EXPECT_TRUE(ui::PressEscape(dialog));
  // Escape ends the dialog as Cancel does, and the program passes that result on as its exit code.
  EXPECT_EQ(Exit(), static_cast<DWORD>(IDCANCEL));
}

TEST_F(AutomationTest, NestedModalDialogOfAnotherProcessDisablesItsOwnerUntilItEnds) {
  HWND dialog = Open("modal", "Port Settings");
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(ui::Click(dialog, IDC_NESTED));
  ui::DialogMatch match;
  match.title = "Nested";
  // Matching the owner as well as the title makes sure that the dialog found was opened by this
  // one.
  match.owner = dialog;
  HWND nested = ui::WaitForDialog(match);
  ASSERT_NE(nested, nullptr);
  ui::Dialog outer;
  ASSERT_TRUE(ui::Read(dialog, &outer));  // the outer dialog still answers from the inner loop
  EXPECT_FALSE(outer.enabled);
  EXPECT_FALSE(ui::Click(dialog, IDOK));  // a disabled dialog takes no clicks
  EXPECT_TRUE(ui::PressEnter(nested));    // the default button, IDOK
  EXPECT_TRUE(ui::WaitForDialogClosed(nested));
  // The outer dialog gets its status from the nested result, so this also shows that its handler
  // went on after the inner loop ended.
  EXPECT_TRUE(StatusIs(dialog, "nested 11"));
  EXPECT_TRUE(ui::SystemClose(dialog));
  EXPECT_EQ(Exit(), static_cast<DWORD>(IDCANCEL));
}

TEST_F(AutomationTest, WizardIsWalkedForwardAndBackWithItsNotificationsInOrder) {
  HWND sheet = Open("wizard", "Setup");
  ASSERT_NE(sheet, nullptr);
  ui::Dialog d;
  // A new sheet starts with Back and Next both set, so seeing PSWIZB_NEXT alone proves that the
  // first page has already set its own buttons.
  ASSERT_TRUE(ui::WaitUntil(sheet, [](const ui::Dialog& s) { return s.sheetPage == 0 && s.wizButtons == PSWIZB_NEXT; }, 10000, &d));
  EXPECT_TRUE(d.wizard);
  EXPECT_EQ(d.sheetPages, 3);
  EXPECT_FALSE(d.Find(ID_WIZBACK)->enabled);
  EXPECT_FALSE(ui::SheetBack(sheet));
  EXPECT_TRUE(ui::SheetNext(sheet));
  ASSERT_TRUE(ui::WaitUntil(sheet, [](const ui::Dialog& s) { return s.sheetPage == 1; }));
  // The press itself succeeds although the page refuses to move, so the page index has to be read
  // to see the refusal.
  EXPECT_TRUE(ui::SheetNext(sheet));  // the page keeps the wizard while its field is empty
  ASSERT_TRUE(ui::Read(sheet, &d));
  EXPECT_EQ(d.sheetPage, 1);
  EXPECT_TRUE(ui::Type(sheet, IDC_PORT, "LPT1"));
  EXPECT_TRUE(ui::SheetNext(sheet));
  ASSERT_TRUE(ui::WaitUntil(sheet, [](const ui::Dialog& s) { return s.sheetPage == 2 && (s.wizButtons & PSWIZB_FINISH); }, 10000, &d));
  EXPECT_EQ(d.title, "All done");  // the page's own title
  EXPECT_TRUE(d.Find(ID_WIZFINISH)->shown);
  // PSWIZB_FINISH without PSH_WIZARDHASFINISH makes Finish replace Next.
  EXPECT_FALSE(d.Find(ID_WIZNEXT)->shown);
  EXPECT_TRUE(ui::SheetBack(sheet));
  ASSERT_TRUE(ui::WaitUntil(sheet, [](const ui::Dialog& s) { return s.sheetPage == 1; }));
  EXPECT_TRUE(ui::SheetNext(sheet));
  ASSERT_TRUE(ui::WaitUntil(sheet, [](const ui::Dialog& s) { return s.sheetPage == 2 && (s.wizButtons & PSWIZB_FINISH); }));
  EXPECT_TRUE(ui::SheetFinish(sheet));
  // 1 is the result of a finished wizard that asked for no restart.
  EXPECT_EQ(Exit(), 1u);
  // A lone p2:wiznext is the refused step, with no killactive after it. Each step that succeeds
  // gives the wizard notification, killactive for the old page and setactive for the new one,
  // while finishing sends no killactive.
  EXPECT_EQ(ReadHostFile("C:\\App\\wizard.txt"),
            "p1:setactive,"
            "p1:wiznext,p1:killactive,p2:setactive,"
            "p2:wiznext,"
            "p2:wiznext,p2:killactive,p3:setactive,"
            "p3:wizback,p3:killactive,p2:setactive,"
            "p2:wiznext,p2:killactive,p3:setactive,"
            "p3:wizfinish");
}

TEST_F(AutomationTest, WizardPageChangesThePageItselfAndCancelAsksFirst) {
  HWND sheet = Open("wizard", "Setup");
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(ui::WaitUntil(sheet, [](const ui::Dialog& s) { return s.sheetPage == 0; }));
  // Goes from page 0 straight to page 2, so the second page is never made; the notifications
  // checked at the end depend on that.
  EXPECT_TRUE(ui::Click(sheet, IDC_JUMP));  // the page's own button moves the wizard
  ASSERT_TRUE(ui::WaitUntil(sheet, [](const ui::Dialog& s) { return s.sheetPage == 2; }));
  namespace boxes = platform::user::automation;
  ASSERT_TRUE(boxes::ScriptMessageBox(IDNO, "Quit the wizard?", false));
  EXPECT_TRUE(ui::SheetCancel(sheet));
  ui::Dialog d;
  ASSERT_TRUE(ui::Read(sheet, &d));
  EXPECT_EQ(d.sheetPage, 2);  // the user said no
  ASSERT_TRUE(boxes::ScriptMessageBox(IDYES, "Quit the wizard?", false));
  EXPECT_TRUE(ui::SheetCancel(sheet));
  // 0 is the result of a cancelled sheet.
  EXPECT_EQ(Exit(), 0u);
  // The jump leaves no wiznext, as no wizard button was pressed. Each cancel asks the current
  // page, p3, once, and only the accepted one sends resets. p2 has no window and therefore gets
  // none.
  EXPECT_EQ(ReadHostFile("C:\\App\\wizard.txt"),
            "p1:setactive,p1:killactive,p3:setactive,p3:querycancel,p3:querycancel,p1:reset,p3:reset");
  auto shown = boxes::MessageBoxes();
  // One box for each cancel: the first was answered no and the second yes.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].caption, "Wizard");
  EXPECT_EQ(shown[0].owner, sheet);
  EXPECT_EQ(shown[0].answer, IDNO);
}

}  // namespace
}  // namespace dialog_testing

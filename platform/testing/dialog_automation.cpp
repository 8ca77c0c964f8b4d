// The test side of the dialog automation channel; see dialog_automation.h.
#include "testing/dialog_automation.h"

#include <prsht.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>

#include "kernel32/text.h"
#include "testing/machine_fixture.h"
#include "user32/dialog_internal.h"

namespace testing_support::ui {
namespace {

namespace dlg = platform::user::dialogs;

// Reads and operates dialogs, possibly of another process, through window messages. Read sends a
// query that identifies a shared-memory AnswerBox, the dialog writes its state there as text, and
// Parse turns this into a Dialog with its controls. The input functions first take such a snapshot
// and refuse a control that a user could not operate, then post messages and call Settle, which
// waits until the dialog has got past them. WaitForDialog and WaitUntil poll on top of the same
// calls.
constexpr DWORD kCapacity = 8u << 20;
// Stands in the length field until an answer arrives. No valid length can equal it, since text is
// limited to kCapacity - 12 bytes.
constexpr uint32_t kUnanswered = 0xFFFFFFFFu;
// Numbers the boxes of this process, so each query has a mapping name of its own and an answer to
// an earlier one does not end up in a later box.
std::atomic<uint32_t> sequence{1};

// A mapping of this process the target writes its answer into.
class AnswerBox {
 public:
  // Bytes 0 to 3 hold the capacity, 4 to 7 the answer's length, and the text starts at byte 12. On
  // failure view_ stays null, so ok() has to be checked before Answered or Text.
  AnswerBox() {
    seq_ = sequence.fetch_add(1);
    std::string name = "Local\\DialogAutomation." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(seq_);
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kCapacity, name.c_str());
    if (mapping_) view_ = static_cast<unsigned char*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (view_) {
      uint32_t capacity = kCapacity, none = kUnanswered;
      std::memcpy(view_, &capacity, 4);
      // Needed before the query goes out: a new mapping is zero-filled, and a length of 0 would
      // look like an empty answer.
      std::memcpy(view_ + 4, &none, 4);
    }
  }
  ~AnswerBox() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
  }
  // The box owns its view and mapping handle; a copy would release both twice.
  AnswerBox(const AnswerBox&) = delete;
  AnswerBox& operator=(const AnswerBox&) = delete;

  bool ok() const { return view_ != nullptr; }
  // Packs the two numbers used in the mapping name into one WPARAM: process 5 with box 3 gives
  // 0x500000003. This needs a 64-bit WPARAM.
  WPARAM Query() const { return (static_cast<WPARAM>(GetCurrentProcessId()) << 32) | seq_; }
  bool Answered() const {
    uint32_t length;
    std::memcpy(&length, view_ + 4, 4);
    return length != kUnanswered;
  }
  std::string Text() const {
    uint32_t length;
    std::memcpy(&length, view_ + 4, 4);
    // The length comes from the other side, so it is checked against the room behind the 12-byte
    // header before any text is copied.
    if (length == kUnanswered || length > kCapacity - 12) return "";
    return std::string(reinterpret_cast<const char*>(view_ + 12), length);
  }

 private:
  uint32_t seq_ = 0;
  HANDLE mapping_ = nullptr;
  unsigned char* view_ = nullptr;
};

// Turns \t, \n and \r into the control characters. A backslash before anything else yields that
// character, so a doubled one becomes single, and a lone one at the end is kept.
std::string Unescape(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    char c = v[++i];
    out.push_back(c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c);
  }
  return out;
}

// Text that is not a number gives 0, so flags compared with 0 read as false.
long long Number(const std::string& v) { return std::strtoll(v.c_str(), nullptr, 10); }
HWND Handle(const std::string& v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(v.c_str(), nullptr, 10))); }

// Each line is a key, a tab and an escaped value. Order carries the structure: lines before the
// first "window" describe the dialog, later ones the most recent control, and cell or node details
// the last row or node.
void Parse(const std::string& text, Dialog* d) {
  *d = Dialog();
  Control* c = nullptr;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // Split first, unescape second: tabs and line breaks inside a value are still escaped here, so
    // they cannot break the line format.
    std::string key = line.substr(0, tab), value = Unescape(line.substr(tab + 1));
    if (key == "window") {
      d->controls.emplace_back();
      // Taken anew for each control, since growing the vector may move the earlier ones and leave
      // an old pointer dangling.
      c = &d->controls.back();
      c->hwnd = Handle(value);
      continue;
    }
    if (!c) {
      // Keys such as "class", "text" and "enabled" occur at both levels; with no control open yet
      // they belong to the dialog.
      if (key == "dialog") d->hwnd = Handle(value);
      else if (key == "pid") d->pid = static_cast<DWORD>(Number(value));
      else if (key == "owner") d->owner = Handle(value);
      else if (key == "focus") d->focus = Handle(value);
      else if (key == "template") d->templateName = value;
      else if (key == "modal") d->modal = Number(value) != 0;
      else if (key == "class") d->className = value;
      else if (key == "text") d->title = value;
      else if (key == "enabled") d->enabled = Number(value) != 0;
      else if (key == "visible") d->visible = Number(value) != 0;
      else if (key == "sheet") d->sheet = true;
      else if (key == "sheetwizard") d->wizard = Number(value) != 0;
      else if (key == "sheetpage") d->sheetPage = static_cast<int>(Number(value));
      else if (key == "sheetpages") d->sheetPages = static_cast<int>(Number(value));
      else if (key == "wizbuttons") d->wizButtons = static_cast<DWORD>(Number(value));
      else if (key == "finishtext") d->finishText = value;
      else if (key == "canceltoclose") d->cancelToClose = Number(value) != 0;
      continue;
    }
    if (key == "parent") c->parent = Handle(value);
    else if (key == "id") c->id = static_cast<int>(Number(value));
    else if (key == "class") c->className = value;
    else if (key == "kind") c->kind = value;
    else if (key == "text") c->text = value;
    else if (key == "style") c->style = static_cast<DWORD>(Number(value));
    else if (key == "exstyle") c->exStyle = static_cast<DWORD>(Number(value));
    else if (key == "enabled") c->enabled = Number(value) != 0;
    else if (key == "visible") c->visible = Number(value) != 0;
    else if (key == "rect") {
      LONG x = 0, y = 0, w = 0, h = 0;
      std::istringstream r(value);
      r >> x >> y >> w >> h;
      // The line gives position and size, the RECT edges: "10 20 30 40" becomes left 10, top 20,
      // right 40, bottom 60.
      c->rect = RECT{x, y, x + w, y + h};
    } else if (key == "check") c->check = static_cast<int>(Number(value));
    else if (key == "default") c->isDefault = Number(value) != 0;
    else if (key == "selection") c->selection = static_cast<int>(Number(value));
    else if (key == "item") c->items.push_back(value);
    else if (key == "itemdata") c->itemData.push_back(Number(value));
    else if (key == "column") c->columns.push_back(value);
    else if (key == "columnwidth") c->columnWidths.push_back(static_cast<int>(Number(value)));
    else if (key == "row") c->rows.push_back({value});
    else if (key == "cell" && !c->rows.empty()) c->rows.back().push_back(value);
    else if (key == "rowdata") c->rowData.push_back(Number(value));
    else if (key == "rowstate") c->rowState.push_back(static_cast<UINT>(Number(value)));
    else if (key == "node") c->nodes.push_back(TreeNode{value});
    else if (key == "nodedepth" && !c->nodes.empty()) c->nodes.back().depth = static_cast<int>(Number(value));
    else if (key == "nodeexpanded" && !c->nodes.empty()) c->nodes.back().expanded = Number(value) != 0;
    else if (key == "nodeselected" && !c->nodes.empty()) c->nodes.back().selected = Number(value) != 0;
    else if (key == "nodechildren" && !c->nodes.empty()) c->nodes.back().children = static_cast<int>(Number(value));
    else if (key == "nodedata" && !c->nodes.empty()) c->nodes.back().data = Number(value);
    else if (key == "pos") c->pos = static_cast<int>(Number(value));
    else if (key == "min") c->min = static_cast<int>(Number(value));
    else if (key == "max") c->max = static_cast<int>(Number(value));
    else if (key == "limit") c->limit = Number(value);
    else if (key == "buddy") c->buddyId = static_cast<int>(Number(value));
    else if (key == "selstart") c->selStart = static_cast<DWORD>(Number(value));
    else if (key == "selend") c->selEnd = static_cast<DWORD>(Number(value));
    else if (key == "readonly") c->readOnly = Number(value) != 0;
  }
  // Shown: visible itself and through every parent up to the dialog.
  for (Control& ctl : d->controls) {
    bool shown = ctl.visible;
    HWND p = ctl.parent;
    // Climbs until something hidden or the dialog itself is reached, so a visible button on a
    // hidden page is not shown. The limit of 64 steps ends the walk even if the parents form a
    // loop.
    for (int guard = 0; shown && p && p != d->hwnd && guard < 64; ++guard) {
      const Control* up = nullptr;
      for (const Control& o : d->controls)
        if (o.hwnd == p) up = &o;
      // A parent missing from the answer ends the climb with what is known so far.
      if (!up) break;
      shown = up->visible;
      p = up->parent;
    }
    ctl.shown = shown;
  }
}

// Decides from the snapshot whether a user could operate the control; the input functions get this
// check through Reachable.
bool Usable(const Dialog& d, const Control& c) {
  if (!d.enabled || !d.visible || !c.shown || !c.enabled) return false;
  // A disabled page disables its controls too.
  for (const Control& o : d.controls)
    if (o.hwnd == c.parent && !o.enabled) return false;
  return true;
}

// The returned pointer points into *d, so the caller's Dialog must outlive it and must not be read
// again meanwhile.
const Control* Reachable(HWND dialog, int id, Dialog* d) {
  if (!Read(dialog, d)) return nullptr;
  const Control* c = d->Find(id);
  if (!c || !Usable(*d, *c)) return nullptr;
  return c;
}

// Posting returns at once. A sent click that opens a modal dialog would hold the test until that
// dialog closed.
bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) { return PostMessageW(hwnd, message, wParam, lParam) != FALSE; }

// True means that the message was posted and the dialog settled, not that the control acted on it.
bool Action(HWND dialog, int id, WPARAM action, LPARAM argument) {
  Dialog d;
  const Control* c = Reachable(dialog, id, &d);
  if (!c) return false;
  return Post(c->hwnd, dlg::ActionMessage(), action, argument) && Settle(dialog);
}

// Finds the first entry with exactly this text, or -1. Rows are compared by their first cell, and
// for a list view only the rows are searched.
int IndexOfText(const Control& c, const std::string& text) {
  const auto& list = c.kind == "listview" ? std::vector<std::string>() : c.items;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == text) return static_cast<int>(i);
  for (size_t i = 0; i < c.rows.size(); ++i)
    if (!c.rows[i].empty() && c.rows[i][0] == text) return static_cast<int>(i);
  return -1;
}

int NodeIndex(const Control& c, const std::string& text) {
  for (size_t i = 0; i < c.nodes.size(); ++i)
    if (c.nodes[i].text == text) return static_cast<int>(i);
  return -1;
}

// An empty wish matches everything; otherwise case is ignored.
bool MatchText(const std::string& want, const char* have) {
  return want.empty() || lstrcmpiA(want.c_str(), have) == 0;
}

}  // namespace

// Several controls may share an id, for example on different pages. A shown one wins; failing
// that, the first hidden one is returned, and null if the id is unknown.
const Control* Dialog::Find(int id) const {
  const Control* any = nullptr;
  for (const Control& c : controls) {
    if (c.id != id) continue;
    if (c.shown) return &c;
    if (!any) any = &c;
  }
  return any;
}

// Polls until a top-level window meets every criterion that is set, and gives null on timeout. The
// cheap checks run inside the enumeration, while the template name has to be asked of the dialog
// itself and is left for afterwards.
HWND WaitForDialog(const DialogMatch& match, DWORD timeoutMs) {
  HWND found = nullptr;
  auto look = [&]() {
    // The enumeration callback cannot capture, so the criteria and the result list travel through
    // its LPARAM.
    struct Context {
      const DialogMatch* match;
      std::vector<HWND> candidates;
    } ctx{&match, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
          auto* c = reinterpret_cast<Context*>(lp);
          char cls[128] = {}, title[256] = {};
          GetClassNameA(hwnd, cls, sizeof cls);
          GetWindowTextA(hwnd, title, sizeof title);
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          if (c->match->visibleOnly && !IsWindowVisible(hwnd)) return TRUE;
          if (!MatchText(c->match->className, cls) || !MatchText(c->match->title, title)) return TRUE;
          // A pid of 0 or a null owner means that this criterion is not used.
          if (c->match->pid && c->match->pid != pid) return TRUE;
          if (c->match->owner && GetWindow(hwnd, GW_OWNER) != c->match->owner) return TRUE;
          c->candidates.push_back(hwnd);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    for (HWND h : ctx.candidates) {
      if (!match.templateName.empty()) {
        Dialog d;
        // Limited to 2 seconds for each candidate, so one window that does not answer cannot use
        // up an unlimited wait.
        if (!Read(h, &d, 2000) || lstrcmpiA(d.templateName.c_str(), match.templateName.c_str()) != 0) continue;
      }
      found = h;
      return true;
    }
    return false;
  };
  return WaitFor(look, std::chrono::milliseconds(timeoutMs)) ? found : nullptr;
}

bool WaitForDialogClosed(HWND dialog, DWORD timeoutMs) {
  // A dialog that is merely hidden counts as closed too.
  return WaitFor([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, std::chrono::milliseconds(timeoutMs));
}

// Sends the query synchronously, so the box is still alive when the answer is written. It fails on
// timeout, on a zero result or on an untouched box, and in those cases *out keeps its old content.
bool Read(HWND dialog, Dialog* out, DWORD timeoutMs) {
  if (!out || !IsWindow(dialog)) return false;
  AnswerBox box;
  if (!box.ok()) return false;
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(dialog, dlg::QueryMessage(), box.Query(), dlg::kQueryDialog, SMTO_NORMAL, timeoutMs, &result) ||
      !result || !box.Answered())
    return false;
  Parse(box.Text(), out);
  // The answer names the window it describes; it must be the one that was asked.
  return out->hwnd == dialog;
}

// On timeout *last still receives the latest state that was read, or an empty Dialog if no read
// succeeded, which helps to explain the failure.
bool WaitUntil(HWND dialog, const std::function<bool(const Dialog&)>& condition, DWORD timeoutMs, Dialog* last) {
  Dialog d;
  bool ok = WaitFor([&] { return Read(dialog, &d, timeoutMs) && condition(d); }, std::chrono::milliseconds(timeoutMs));
  if (last) *last = d;
  return ok;
}

// Posts a marker behind the messages already in the queue; once it is answered, those before it
// have been taken out. A dialog that disappears meanwhile counts as settled, since the input may
// well have closed it.
bool Settle(HWND dialog, DWORD timeoutMs) {
  AnswerBox box;
  if (!box.ok()) return false;
  if (!Post(dialog, dlg::QueryMessage(), box.Query(), dlg::kQueryMarker)) return !IsWindow(dialog);
  return WaitFor([&] { return box.Answered() || !IsWindow(dialog); }, std::chrono::milliseconds(timeoutMs));
}

bool Click(HWND dialog, int id) {
  Dialog d;
  const Control* c = Reachable(dialog, id, &d);
  if (!c) return false;
  // Mouse messages carry client coordinates, so the centre is half the width and height: a control
  // from 10,20 to 40,60 is clicked at 15,20.
  LPARAM at = MAKELPARAM((c->rect.right - c->rect.left) / 2, (c->rect.bottom - c->rect.top) / 2);
  if (!Post(c->hwnd, WM_LBUTTONDOWN, 0x0001 /* MK_LBUTTON */, at)) return false;
  // The press alone may already destroy the control; a release that cannot be posted is a failure
  // only if the window still exists.
  if (!Post(c->hwnd, WM_LBUTTONUP, 0, at) && IsWindow(c->hwnd)) return false;
  return Settle(dialog);
}

bool DoubleClick(HWND dialog, int id) {
  Dialog d;
  const Control* c = Reachable(dialog, id, &d);
  if (!c) return false;
  LPARAM at = MAKELPARAM((c->rect.right - c->rect.left) / 2, (c->rect.bottom - c->rect.top) / 2);
  // Follows the sequence Windows produces for a double click: down, up, double click, up.
  return Post(c->hwnd, WM_LBUTTONDOWN, 0x0001 /* MK_LBUTTON */, at) && Post(c->hwnd, WM_LBUTTONUP, 0, at) &&
         Post(c->hwnd, WM_LBUTTONDBLCLK, 0x0001 /* MK_LBUTTON */, at) && Post(c->hwnd, WM_LBUTTONUP, 0, at) && Settle(dialog);
}

bool Type(HWND dialog, int id, const std::string& utf8) {
  Dialog d;
  const Control* c = Reachable(dialog, id, &d);
  if (!c) return false;
  // One WM_CHAR for each UTF-16 unit, so a character outside the basic plane goes as two messages.
  std::u16string text = platform::Utf8ToUtf16(utf8);
  for (char16_t ch : text)
    if (!Post(c->hwnd, WM_CHAR, ch, 1)) return false;
  return Settle(dialog);
}

// Selects the whole text and then types, so the first character replaces the selection.
bool ReplaceText(HWND dialog, int id, const std::string& utf8) {
  Dialog d;
  const Control* c = Reachable(dialog, id, &d);
  if (!c) return false;
  // A combo box takes start and end as the two halves of lParam, with 0xFFFF as the end; an edit
  // control takes 0 and -1 in separate parameters.
  UINT select = c->className == "ComboBox" ? CB_SETEDITSEL : EM_SETSEL;
  if (!Post(c->hwnd, select, 0, select == CB_SETEDITSEL ? MAKELPARAM(0, 0xFFFF) : -1)) return false;
  return Type(dialog, id, utf8);
}

// With id 0 the key goes to the dialog itself, without the check that a control has to pass.
bool PressKey(HWND dialog, int id, UINT vk) {
  HWND target = dialog;
  if (id) {
    Dialog d;
    const Control* c = Reachable(dialog, id, &d);
    if (!c) return false;
    target = c->hwnd;
  }
  if (!Post(target, WM_KEYDOWN, vk, 1)) return false;
  // The key may end the dialog before its release is posted; that is no failure.
  if (!Post(target, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001)) && IsWindow(target)) return false;
  return Settle(dialog);
}

bool PressEnter(HWND dialog) { return PressKey(dialog, 0, VK_RETURN); }
bool PressEscape(HWND dialog) { return PressKey(dialog, 0, VK_ESCAPE); }

// Takes the same path as the close button of the title bar. The dialog may refuse, so use
// WaitForDialogClosed to find out whether it went away.
bool SystemClose(HWND dialog) {
  if (!IsWindow(dialog)) return false;
  return Post(dialog, WM_SYSCOMMAND, SC_CLOSE, 0) && Settle(dialog);
}

bool Choose(HWND dialog, int id, int index) { return Action(dialog, id, dlg::kActionSelect, index); }

// Turns the text into an index and leaves the check for a usable control to the overload above,
// which reads the dialog again.
bool Choose(HWND dialog, int id, const std::string& text) {
  Dialog d;
  if (!Read(dialog, &d)) return false;
  const Control* c = d.Find(id);
  if (!c) return false;
  int index = IndexOfText(*c, text);
  return index >= 0 && Choose(dialog, id, index);
}

bool DoubleClickItem(HWND dialog, int id, int index) { return Action(dialog, id, dlg::kActionDoubleClick, index); }
bool ClickColumn(HWND dialog, int id, int column) { return Action(dialog, id, dlg::kActionColumnClick, column); }

// The node is found by its text in the snapshot, the first one if several are equal, and its
// position in that list is sent as the index.
bool ExpandNode(HWND dialog, int id, const std::string& text) {
  Dialog d;
  if (!Read(dialog, &d)) return false;
  const Control* c = d.Find(id);
  int index = c ? NodeIndex(*c, text) : -1;
  return index >= 0 && Action(dialog, id, dlg::kActionExpand, index);
}

bool SelectNode(HWND dialog, int id, const std::string& text) {
  Dialog d;
  if (!Read(dialog, &d)) return false;
  const Control* c = d.Find(id);
  int index = c ? NodeIndex(*c, text) : -1;
  return index >= 0 && Action(dialog, id, dlg::kActionSelectTree, index);
}

// Only the sign of delta counts: 5 sends 1 and -3 sends -1, a single step each.
bool Step(HWND dialog, int id, int delta) { return Action(dialog, id, dlg::kActionUpDown, delta > 0 ? 1 : -1); }

// The sheet functions click the real buttons, so they fail while the page has the button hidden or
// disabled.
bool SheetNext(HWND sheet) { return Click(sheet, ID_WIZNEXT); }
bool SheetBack(HWND sheet) { return Click(sheet, ID_WIZBACK); }
bool SheetFinish(HWND sheet) { return Click(sheet, ID_WIZFINISH); }
bool SheetCancel(HWND sheet) { return Click(sheet, IDCANCEL); }

}  // namespace testing_support::ui

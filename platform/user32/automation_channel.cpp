// The dialog side of the automation channel. Window messages carry only integers between
// processes, so a test asks a dialog with a registered message naming a mapping of its own; the
// dialog's thread describes itself and its controls into that mapping as "key\tvalue" lines.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "kernel32/text.h"
#include "user32/dialog_internal.h"

namespace platform::user::dialogs {
std::u16string TemplateNameOf(HWND dialog);
bool DialogIsModal(HWND dialog);

namespace {

// Windows gives the same number for the same name to every process in the session, which lets
// asker and dialog agree without sharing code. A failed registration leaves the slot at 0, so the
// next call tries again.
UINT Registered(const char* name, UINT* slot) {
  static std::mutex lock;  // guards the slots
  std::lock_guard<std::mutex> guard(lock);
  if (!*slot) *slot = RegisterWindowMessageA(name);
  return *slot;
}

std::mutex describerLock;  // guards sheetDescriber
SheetDescriber sheetDescriber = nullptr;

// Handles travel as decimal integers, so another process can turn the text back into a handle.
std::string HandleText(HWND hwnd) { return std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd))); }

std::string TextOfWindow(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  if (n <= 0) return "";
  // The extra element holds the terminator, which GetWindowTextW counts in the size it is given.
  std::vector<char16_t> buffer(static_cast<size_t>(n) + 1, 0);
  GetWindowTextW(hwnd, buffer.data(), n + 1);
  return Utf16ToUtf8(buffer.data());
}

std::string ClassText(HWND hwnd) {
  char16_t name[128] = {};
  GetClassNameW(hwnd, name, 128);
  return Utf16ToUtf8(name);
}

void DescribeWindow(HWND hwnd, std::string& out) {
  AddField(out, "class", ClassText(hwnd));
  AddField(out, "text", TextOfWindow(hwnd));
  // The cast to DWORD keeps a style with the top bit set positive: WS_POPUP alone is written as
  // 2147483648, not as a negative number.
  AddField(out, "style", static_cast<long long>(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE))));
  AddField(out, "exstyle", static_cast<long long>(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE))));
  AddField(out, "enabled", IsWindowEnabled(hwnd) ? 1 : 0);
  AddField(out, "visible", IsWindowVisible(hwnd) ? 1 : 0);
  RECT rc{};
  GetWindowRect(hwnd, &rc);
  // Left, top, width and height in screen coordinates: a window from (10, 20) to (110, 70) gives
  // "10 20 100 50".
  AddField(out, "rect", std::to_string(rc.left) + " " + std::to_string(rc.top) + " " +
                            std::to_string(rc.right - rc.left) + " " + std::to_string(rc.bottom - rc.top));
}

// Walks depth first and writes a flat list. Each "window" line begins a new control, and its
// "parent" line lets the reader rebuild the tree.
void DescribeChildren(HWND parent, std::string& out) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    AddField(out, "window", HandleText(c));
    AddField(out, "parent", HandleText(parent));
    AddField(out, "id", GetDlgCtrlID(c));
    DescribeWindow(c, out);
    // A control that knows this message can append fields of its own here. The send is
    // synchronous, so out outlives the handler, but its address has meaning only inside this
    // process.
    SendMessageW(c, DescribeMessage(), 0, reinterpret_cast<LPARAM>(&out));
    DescribeChildren(c, out);
  }
}

}  // namespace

UINT QueryMessage() {
  static UINT slot = 0;
  return Registered("DialogAutomationQuery", &slot);
}
UINT DescribeMessage() {
  static UINT slot = 0;
  return Registered("DialogAutomationDescribe", &slot);
}
UINT ActionMessage() {
  static UINT slot = 0;
  return Registered("DialogAutomationAction", &slot);
}

// Escaping keeps a field on one line with a single raw tab after the key, so a two-line text still
// reads as one field. The key is written as it is and must contain neither tab nor newline.
void AddField(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out.push_back('\t');
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  out.push_back('\n');
}

void AddField(std::string& out, std::string_view key, long long value) { AddField(out, key, std::to_string(value)); }

// Replaces the previous describer; null turns the extra sheet fields off.
void SetSheetDescriber(SheetDescriber describer) {
  std::lock_guard<std::mutex> guard(describerLock);
  sheetDescriber = describer;
}

std::string DescribeDialog(HWND dialog) {
  std::string out;
  AddField(out, "dialog", HandleText(dialog));
  DWORD pid = 0;
  GetWindowThreadProcessId(dialog, &pid);
  AddField(out, "pid", static_cast<long long>(pid));
  AddField(out, "owner", HandleText(GetWindow(dialog, GW_OWNER)));
  AddField(out, "template", Utf16ToUtf8(TemplateNameOf(dialog)));
  AddField(out, "modal", DialogIsModal(dialog) ? 1 : 0);
  // GetFocus sees only the calling thread's focus, so this has to run on the dialog's thread. The
  // field is left out when the focus is not on a descendant of the dialog.
  HWND focus = GetFocus();
  if (focus && IsChild(dialog, focus)) AddField(out, "focus", HandleText(focus));
  DescribeWindow(dialog, out);
  SheetDescriber describer;
  {
    // The pointer is copied under the lock and called after its release, so a describer may itself
    // call SetSheetDescriber without deadlock.
    std::lock_guard<std::mutex> guard(describerLock);
    describer = sheetDescriber;
  }
  if (describer) describer(dialog, out);
  DescribeChildren(dialog, out);
  return out;
}

bool WriteAnswer(WPARAM query, const std::string& answer) {
  unsigned long long q = static_cast<unsigned long long>(query);
  // The query's upper and lower 32 bits form the name: 0x0000000500000007 opens the mapping ending
  // in ".5.7". The asker must have created it already, otherwise the answer is false.
  std::string name = "Local\\DialogAutomation." + std::to_string(q >> 32) + "." + std::to_string(q & 0xFFFFFFFFull);
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
  if (!mapping) return false;
  auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  if (!view) {
    CloseHandle(mapping);
    return false;
  }
  // The asker wrote its capacity first; the answer's length follows, then the text. An answer
  // that does not fit is cut and marked, never written past the end.
  uint32_t capacity = 0;
  std::memcpy(&capacity, view, 4);
  // The capacity includes 12 header bytes: capacity at 0, length at 4, cut mark at 8. With 100 and
  // an answer of 200 bytes, 88 are copied and the mark is 1. The cut counts bytes, so the last
  // line may be incomplete.
  uint32_t room = capacity > 12 ? capacity - 12 : 0;
  uint32_t length = static_cast<uint32_t>(std::min<size_t>(answer.size(), room));
  uint32_t cut = answer.size() > room ? 1 : 0;
  std::memcpy(view + 12, answer.data(), length);
  std::memcpy(view + 8, &cut, 4);
  std::memcpy(view + 4, &length, 4);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return true;
}

}  // namespace platform::user::dialogs

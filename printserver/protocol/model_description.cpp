/*
 * Builds a label printer's model description from ini files into one shared buffer and uploads it
 * through two chained dialogs. StartModelUpload creates the upload dialog, which posts itself a
 * message and then runs BeginUpload: if the model name or request byte is still unknown, a modal
 * search dialog asks the server over a socket of its own. BuildModelDescription then fills the
 * buffer, and the settings transfer sends it while reporting progress to the dialog. The ways out
 * of a started upload lead through FinishUpload, which posts the outcome to the owner and destroys
 * the dialog. SetModelDescriptionFolders has to come before a build, since every path starts with
 * those folders.
 */
#include "model_description.h"

#include <winsock.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "common/byte_io.h"
#include "addr_text.h"
#include "rqp_commands.h"
#include "rqp_search.h"
#include "rqp_transact.h"
#include "settings_transfer.h"

namespace rqp {
namespace {

// The ini values are read with at most 2047 characters.
constexpr DWORD kValueSize = 2048;

// Shared by the whole module. The buffer is reused, so a span from ModelDescription shows other
// bytes after the next build. Only the first `length` bytes count; a failed build may leave half a
// description in the buffer but keeps the length at 0.
struct DescriptionState {
  char folder[MAX_PATH] = {};
  char language[MAX_PATH] = {};
  HINSTANCE instance = nullptr;
  std::array<uint8_t, kModelDescriptionMax> buffer{};
  size_t length = 0;
};

DescriptionState& State() {
  static DescriptionState state;
  return state;
}

// Cuts a text that is too long and always terminates it; a null text gives an empty string. `size`
// must be at least 1, because the zero needs a place.
void CopyText(char* out, size_t size, const char* text) {
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) std::memcpy(out, text, n);
  out[n] = 0;
}

// Appends numbers and texts to the description, never beyond its 8192 bytes.
class DescriptionWriter {
 public:
  // The subtraction in the room checks cannot wrap, because `used_` grows only after a check has
  // passed. A refused value leaves nothing behind, so the position stays valid.
  explicit DescriptionWriter(std::span<uint8_t> out) : out_(out) {}
  bool U32(uint32_t v) { return Put(v, 4); }
  bool U16(uint16_t v) { return Put(v, 2); }
  bool Text(const char* text) {
    // The terminating zero is written too, as it is what separates one text from the next: "OK"
    // takes 3 bytes and an empty text takes 1.
    size_t n = std::strlen(text) + 1;
    if (n > out_.size() - used_) return false;
    std::memcpy(out_.data() + used_, text, n);
    used_ += n;
    return true;
  }
  // Remembers where a count goes before its value is known. The caller writes a zero there with
  // U32, which reserves the 4 bytes, and PatchU32 overwrites them once the entries are counted.
  // PatchU32 makes no room check, so it must only get a mark that was reserved this way.
  size_t Mark() const { return used_; }
  void PatchU32(size_t at, uint32_t v) { byte_io::StoreBE<uint32_t>(out_.data() + at, v); }
  size_t Used() const { return used_; }

 private:
  // Numbers are stored big-endian whatever the processor: U16 of 0x0102 gives the bytes 01 02. `n`
  // is 4 or 2.
  bool Put(uint32_t v, size_t n) {
    if (n > out_.size() - used_) return false;
    if (n == 4) byte_io::StoreBE<uint32_t>(out_.data() + used_, v);
    else byte_io::StoreBE<uint16_t>(out_.data() + used_, static_cast<uint16_t>(v));
    used_ += n;
    return true;
  }
  std::span<uint8_t> out_;
  size_t used_ = 0;
};

// A folder of that name does not count as a file.
bool FileExists(const char* path) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A value, or "" when missing; `value` holds kValueSize characters.
const char* Read(const char* file, const char* section, const char* key, char* value) {
  GetPrivateProfileStringA(section, key, "", value, kValueSize, file);
  return value;
}

// A name that stays in the folder it is put in: 1 to `maxLength` characters, no '\', '/', ':',
// no "..", no control characters.
bool IsPlainName(const char* name, size_t maxLength) {
  if (!name) return false;
  // Looks at one character more than allowed, which is enough to tell a name that is too long
  // without reading further.
  size_t n = strnlen(name, maxLength + 1);
  if (n == 0 || n > maxLength) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
    // Refuses two dots in a row anywhere, so "a..b" fails while "a.b" passes.
    if (c == '.' && i + 1 < n && name[i + 1] == '.') return false;
  }
  return true;
}

// Lets a failing step set the error and return false in one statement.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Writes the type and language, then the error entries behind their count, then one block for each
// label file. Lists in the ini files carry no count: numbering starts at 0 and the first missing
// entry ends the list, so a gap hides everything after it. Any failure stops at once and leaves
// the caller to discard what was written.
bool Build(const char* modelName, DescriptionWriter& w) {
  DescriptionState& st = State();
  if (!IsPlainModelName(modelName)) return Fail(ERROR_INVALID_NAME);
  char model[MAX_PATH * 2 + 64];
  if (st.language[0])
    wsprintfA(model, "%s\\%s\\%s.ini", st.folder, st.language, modelName);
  else
    wsprintfA(model, "%s\\%s.ini", st.folder, modelName);
  if (!FileExists(model)) return Fail(ERROR_FILE_NOT_FOUND);

  // The values are large: keep them off the small stacks of dialog threads.
  static thread_local char value[kValueSize];
  // `value` is one buffer for all reads, so each result must be converted or copied before the
  // next Read. The || and && chains guarantee that order.
  if (!w.U32(ReadHexDigits(Read(model, "INFO", "TYPE", value), 8)) ||
      !w.U32(ReadHexDigits(Read(model, "INFO", "LANG", value), 8)))
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  size_t countAt = w.Mark();
  if (!w.U32(0)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  uint32_t errors = 0;
  // With ERR_000 to ERR_002 present and ERR_003 missing, the loop ends with `errors` at 3, which
  // is the count patched in at `countAt`.
  for (;; ++errors) {
    char section[16];
    wsprintfA(section, "ERR_%03u", errors);
    if (!*Read(model, section, "ERR", value)) break;
    bool ok = w.U32(ReadHexDigits(value, 8)) && w.U32(ReadHexDigits(Read(model, section, "STA", value), 8)) &&
              w.Text(Read(model, section, "MSG", value)) && w.Text(Read(model, section, "ADV", value));
    if (!ok) return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  w.PatchU32(countAt, errors);

  for (unsigned n = 0;; ++n) {
    char key[16];
    wsprintfA(key, "TAPE_%02u", n);
    // The label name needs a buffer of its own, because `value` is overwritten while the label
    // file is read.
    char labelName[kValueSize];
    if (!*Read(model, "INFO", key, labelName)) break;
    // Label names come from the media, but they make paths just the same. They are file names of
    // any length the path can hold, unlike the model name of a search reply's 32-byte field.
    const size_t labelRoom = MAX_PATH - 1 - std::min<size_t>(std::strlen(st.folder) + 7, MAX_PATH - 1);
    if (!IsPlainName(labelName, labelRoom)) return Fail(ERROR_INVALID_NAME);
    char label[MAX_PATH * 2 + 64];
    wsprintfA(label, "%s\\Label\\%s", st.folder, labelName);
    if (!FileExists(label)) return Fail(ERROR_FILE_NOT_FOUND);
    // Each label block starts with its own tape count, reserved here and patched after the inner
    // loop.
    size_t tapesAt = w.Mark();
    if (!w.U32(0) || !w.U32(ReadHexDigits(Read(label, "INFO", "LANG", value), 8))) return Fail(ERROR_INSUFFICIENT_BUFFER);
    uint32_t tapes = 0;
    for (;; ++tapes) {
      char section[16];
      wsprintfA(section, "TAPE_%03u", tapes);
      if (!*Read(label, section, "TYPE", value)) break;
      bool ok = w.U16(static_cast<uint16_t>(ReadHexDigits(value, 4))) &&
                w.U16(static_cast<uint16_t>(ReadHexDigits(Read(label, section, "SIZE", value), 4))) &&
                w.Text(Read(label, section, "NAME", value));
      if (!ok) return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    w.PatchU32(tapesAt, tapes);
  }
  return true;
}

// ---- The dialogs ------------------------------------------------------------------------------

struct UploadDialog {
  // Lives from WM_INITDIALOG to WM_DESTROY of the upload dialog, which keeps it in DWLP_USER.
  // `server` belongs to the caller; `pending` is the number of transfers still to finish.
  HWND owner = nullptr;
  ModelUploadServer* server = nullptr;
  int pending = 0;
};

// Belongs to the search dialog. `learned` makes replies that arrive after the accepted one
// harmless, since one request can be answered several times.
struct SearchDialog {
  ModelUploadServer* server = nullptr;
  SOCKET socket = INVALID_SOCKET;
  int resends = 0;
  bool learned = false;
};

constexpr UINT_PTR kResendTimer = 1;
constexpr UINT kResendMs = 3000;
// Counts the repeats after the first request. Requests go out at 0, 3, 6 and 9 seconds, and the
// tick at 12 seconds gives up.
constexpr int kMaxResends = 3;

// DestroyWindow runs WM_DESTROY before it returns, and that deletes `d`. The owner is therefore
// read first, and a caller must not touch `d` after this call.
void FinishUpload(HWND dialog, UploadDialog* d, LPARAM outcome) {
  ProtocolPostMessage(d->owner, kMsgUploadDone, 0, outcome);
  DestroyWindow(dialog);
}

// Decides between three outcomes: nothing wanted or nothing to send (1), a transfer that could not
// start (0), or a running transfer whose progress messages finish the job later.
void BeginUpload(HWND dialog, UploadDialog* d) {
  ModelUploadServer& server = *d->server;
  // A caller that knew both the model and the request byte has decided; what a search learns
  // goes on only for a server that asks for the description.
  if (!server.modelName[0] || server.descriptionRequest == -1) {
    DialogBoxParamA(State().instance, MAKEINTRESOURCEA(kUploadDialogTemplate), dialog, UploadSearchDlgProc,
                    reinterpret_cast<LPARAM>(&server));
    // The search dialog wrote into the server record, so the fields are read again here. When the
    // search ran out of time they are unchanged and still fail this test.
    if (!server.modelName[0] || server.descriptionRequest != 1) {
      FinishUpload(dialog, d, 1);
      return;
    }
  }
  // A missing file counts as nothing to upload: the commit goes on to the restart all the same.
  if (!BuildModelDescription(dialog, server.modelName)) {
    FinishUpload(dialog, d, 1);
    return;
  }
  std::span<const uint8_t> description = ModelDescription();
  if (!SetTransferTarget(server.address) || !SetLabelData(description.data(), description.size())) {
    FinishUpload(dialog, d, 0);
    return;
  }
  // The window and the pending count are set before the transfer starts, so that its first
  // progress message already finds both.
  SetTransferNotifyWindow(dialog);
  d->pending = 1;
  if (!StartSettingsTransfer(kXferSave | kXferLabel, 3000, 3)) {
    SetTransferNotifyWindow(nullptr);
    FinishUpload(dialog, d, 0);
  }
}

}  // namespace

void SetModelDescriptionFolders(const char* folder, const char* languageFolder) {
  CopyText(State().folder, sizeof State().folder, folder);
  CopyText(State().language, sizeof State().language, languageFolder);
}

bool IsPlainModelName(const char* name) { return IsPlainName(name, kModelNameMax); }

std::span<const uint8_t> ModelDescription() { return {State().buffer.data(), State().length}; }

// Gathers four bits for each digit: "1A2" goes 0x1, 0x1A, 0x1A2. An empty text gives 0. With more
// than 8 digits the upper ones would be shifted out, so callers ask for 4 or 8.
uint32_t ReadHexDigits(const char* text, size_t digits) {
  uint32_t v = 0;
  for (size_t i = 0; i < digits && text[i]; ++i) {
    int d = HexDigitValue(text[i]);
    if (d < 0) break;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

BOOL WriteSetupLog(const char* text) {
  char windows[MAX_PATH] = {};
  UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  // Needs a path that begins with a drive letter. GetWindowsDirectoryA returns the size it needs
  // when the buffer is too small, which the second test catches.
  if (n < 2 || n >= sizeof windows || windows[1] != ':') return FALSE;
  char path[16];
  wsprintfA(path, "%c:\\SxLog.txt", windows[0]);
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  SYSTEMTIME t;
  GetLocalTime(&t);
  char head[32];
  int headLength = wsprintfA(head, "%02d/%02d/%02d %02d:%02d:%02d  ", t.wYear, t.wMonth, t.wDay, t.wHour,
                             t.wMinute, t.wSecond);
  DWORD written = 0;
  // OPEN_ALWAYS leaves the position at the start of an existing file, so without this move the new
  // line would overwrite the oldest one.
  SetFilePointer(file, 0, nullptr, FILE_END);
  BOOL ok = WriteFile(file, head, static_cast<DWORD>(headLength), &written, nullptr) &&
            WriteFile(file, text ? text : "", static_cast<DWORD>(text ? std::strlen(text) : 0), &written, nullptr) &&
            WriteFile(file, "\r\n", 2, &written, nullptr);
  CloseHandle(file);
  return ok;
}

}  // namespace rqp

using namespace rqp;

BOOL BuildModelDescription(HWND, const char* modelName) {
  DescriptionState& st = State();
  // Cleared before building, so that ModelDescription is empty after a failure and does not show
  // the previous model.
  st.length = 0;
  DescriptionWriter w(st.buffer);
  if (!Build(modelName, w)) return FALSE;
  st.length = w.Used();
  return TRUE;
}

// Returns as soon as the dialog exists; the result comes later as kMsgUploadDone. `server` is used
// until then and must outlive the upload.
HWND StartModelUpload(HINSTANCE instance, HWND owner, ModelUploadServer* server) {
  State().instance = instance;
  return CreateDialogParamA(instance, MAKEINTRESOURCEA(kUploadDialogTemplate), owner, UploadModelDlgProc,
                            reinterpret_cast<LPARAM>(server));
}

INT_PTR CALLBACK UploadModelDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the state and again after WM_DESTROY, hence the tests of
  // `d` in the cases below.
  auto* d = reinterpret_cast<UploadDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      d = new (std::nothrow) UploadDialog();
      HWND owner = GetWindow(dialog, GW_OWNER);
      if (!d || !lParam) {
        delete d;
        ProtocolPostMessage(owner, kMsgUploadDone, 0, 0);
        DestroyWindow(dialog);
        return TRUE;
      }
      d->owner = owner;
      d->server = reinterpret_cast<ModelUploadServer*>(lParam);
      SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(d));
      // Go on once the dialog exists: the search dialog runs a modal loop of its own.
      PostMessageA(dialog, WM_APP, 0, 0);
      return TRUE;
    }
    case WM_APP:
      // While a transfer is pending, a repeated WM_APP does not start a second one.
      if (d && !d->pending) BeginUpload(dialog, d);
      return TRUE;
    case kMsgTransferProgress:
      // Progress of commands other than the label upload is ignored.
      if (!d || static_cast<int>(wParam) != kCmdSetLabelName) return TRUE;
      if (lParam == kProgressFailed) {
        // Detaches the dialog from the transfer first, as the window is gone after the next call.
        SetTransferNotifyWindow(nullptr);
        FinishUpload(dialog, d, 0);
      } else if (lParam == kProgressFinished && --d->pending <= 0) {
        SetTransferNotifyWindow(nullptr);
        FinishUpload(dialog, d, 1);
      }
      return TRUE;
    case WM_DESTROY:
      SetWindowLongPtrA(dialog, DWLP_USER, 0);
      delete d;
      return TRUE;
  }
  return FALSE;
}

// Returns 1 through EndDialog when a reply was accepted and 0 when not, but the real result is
// what it writes into the server record.
INT_PTR CALLBACK UploadSearchDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* d = reinterpret_cast<SearchDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      d = new (std::nothrow) SearchDialog();
      if (!d || !lParam) {
        delete d;
        EndDialog(dialog, 0);
        return TRUE;
      }
      d->server = reinterpret_cast<ModelUploadServer*>(lParam);
      SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(d));
      // A socket of its own: the setup page's search keeps its sockets and its 1074 target.
      d->socket = OpenUdpSearchSocket(dialog);
      if (d->socket == INVALID_SOCKET) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      // SendSearchOnSocket takes the address in network order and turns it back with ntohl, hence
      // the htonl here.
      SendSearchOnSocket(d->socket, htonl(d->server->address.Address()));
      SetTimer(dialog, kResendTimer, kResendMs, nullptr);
      return TRUE;
    }
    case WM_TIMER:
      if (!d || wParam != kResendTimer) return FALSE;
      if (d->resends >= kMaxResends) {
        KillTimer(dialog, kResendTimer);
        EndDialog(dialog, 0);
      } else {
        ++d->resends;
        SendSearchOnSocket(d->socket, htonl(d->server->address.Address()));
      }
      return TRUE;
    case kMsgSearchSocket: {
      if (!d || d->learned) return TRUE;
      uint8_t reply[kSearchReplyReadSize];
      CSockAddr sender;
      int received = 0;
      // The private socket is passed as the further one; ReadSearchReply would otherwise refuse
      // it, as it is neither of the search's own sockets.
      if (!ReadSearchReply(dialog, static_cast<SOCKET>(wParam), lParam, reply, &sender, d->socket, &received))
        return TRUE;
      SearchReplyFields fields;
      ReadSearchReplyFields({reply, static_cast<size_t>(received)}, fields);
      // Only the server asked may say what it is.
      static constexpr uint8_t kNoMac[6] = {};
      // An all-zero MAC means that none is known. Without this test, a reply whose MAC field is
      // empty would count as a match.
      bool macKnown = std::memcmp(d->server->mac, kNoMac, 6) != 0;
      bool fromServer = d->server->address.SameHost(sender) ||
                        (macKnown && std::memcmp(fields.mac, d->server->mac, 6) == 0);
      if (!fromServer) return TRUE;
      d->learned = true;
      KillTimer(dialog, kResendTimer);
      // A name that fills its field unterminated is no name.
      CopyText(d->server->modelName, sizeof d->server->modelName,
               fields.modelNameTerminated && std::strlen(fields.modelName) <= kModelNameMax ? fields.modelName : "");
      d->server->descriptionRequest = fields.descriptionRequest;
      EndDialog(dialog, 1);
      return TRUE;
    }
    case WM_DESTROY:
      // The one place that releases the timer, the socket and the state, whichever way the dialog
      // ended.
      if (d) {
        KillTimer(dialog, kResendTimer);
        if (d->socket != INVALID_SOCKET) closesocket(d->socket);
        SetWindowLongPtrA(dialog, DWLP_USER, 0);
        delete d;
      }
      return TRUE;
  }
  return FALSE;
}

// The model description upload: the ModelDescription of a label printer model (its error codes
// and messages, its tape and label media) built from the installation media's model and label
// ini files, and the two invisible dialogs that learn whether a server wants it and upload it
// with "SET LABEL NAME".
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "sock_addr.h"

namespace rqp {

constexpr size_t kModelDescriptionMax = 8192;
constexpr int kUploadDialogTemplate = 185;
constexpr size_t kModelNameMax = 31;

// What the setup program keeps of the selected server. The upload dialog reads it and, when it
// had to search, stores what it learned; it must stay valid until 2258 arrives.
struct ModelUploadServer {
  CSockAddr address;               // IPv4
  uint8_t mac[6] = {};
  char modelName[kModelNameMax + 1] = {};
  int descriptionRequest = -1;     // 1 asks for the description, 0 does not, -1 not yet learned
};

// The setup program's folder and its current language folder ("" or nullptr for none).
void SetModelDescriptionFolders(const char* folder, const char* languageFolder);
// A model name that may become part of a file path: 1-31 characters, no '\', '/', ':', no "..",
// no control characters.
bool IsPlainModelName(const char* name);
// The description built by the last BuildModelDescription.
std::span<const uint8_t> ModelDescription();

// Reads a hexadecimal value from the first `digits` characters of `text`; a shorter value reads
// as if padded on the left, and the first character that is no hexadecimal digit ends it.
uint32_t ReadHexDigits(const char* text, size_t digits);

// The offered log writer: appends "YYYY/MM/DD hh:mm:ss  <text>\r\n" to SxLog.txt in the root of
// the drive that holds the Windows folder. FALSE when the file cannot be written.
BOOL WriteSetupLog(const char* text);

}  // namespace rqp

// Builds the description of `modelName` into the module's description buffer. FALSE with
// ERROR_INVALID_NAME for a model name that is not a plain file name, ERROR_FILE_NOT_FOUND for a
// missing model or label file, ERROR_INSUFFICIENT_BUFFER when it would exceed 8192 bytes.
BOOL BuildModelDescription(HWND window, const char* modelName);

// The upload dialog: modeless, template 185, lParam a ModelUploadServer. It learns what is
// missing with the search dialog, builds the description and uploads it (flags 0x1020, 3000 ms
// per try, 3 tries), then posts 2258 (0, 1: uploaded or nothing to upload; 0, 0: the upload
// failed) to its owner and destroys itself.
INT_PTR CALLBACK UploadModelDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The search dialog: modal, template 185, lParam a ModelUploadServer. A search of the server's
// own address on a private socket, resent every 3000 ms, at most 4 requests; a reply from that
// server (its address or its MAC) gives the model name and the request byte. Ends with 1 when it
// learned them, 0 when not.
INT_PTR CALLBACK UploadSearchDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Creates the upload dialog from template 185 of `instance`, owned by `owner`.
HWND StartModelUpload(HINSTANCE instance, HWND owner, rqp::ModelUploadServer* server);

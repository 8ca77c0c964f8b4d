/*
 * Asks a print server for names, states and lists by datagram, without blocking for the answer.
 * Each client is a small window whose user data holds its socket, stream and answer buffer. A
 * request is built in the stream, the socket's read notification is set to the message for that
 * answer, and the request is sent. The window procedure then feeds arriving datagrams to the
 * stream and, once the reply is finished, passes the same message to the owner with a pointer into
 * the client's buffer. A client runs one transaction at a time, and its thread must pump messages.
 */
#include "command_client.h"

#include <winsock.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "rqp_commands.h"
#include "rqp_stream.h"
#include "rqp_transact.h"

namespace rqp {
namespace {

constexpr int kCmdScannerPortName = 18;
constexpr int kCmdScannerStatus = 19;
constexpr int kCmdPrinterList = 20;
constexpr int kCmdUsbDeviceList = 24;
constexpr int kCmdSslStatus = 38;
constexpr int kCmdStoragePortName = 40;
constexpr int kCmdStorageStatus = 41;
constexpr int kCmdAllPortName = 42;
constexpr int kCmdUsbPortName = 45;
constexpr int kCmdWpaStatus = 49;
constexpr int kCmdHttpPortNum = 50;
constexpr int kCmdDockStatus = 51;

// With 50 ms between tries, a send that keeps failing holds the calling thread for about half a
// second (10 pauses).
constexpr int kSendTries = 11;
constexpr DWORD kSendPauseMs = 50;

// Made in WM_CREATE and freed in WM_DESTROY, together with the socket and stream it owns. The
// owner gets pointers into the answer, so they hold only until the next request clears it or the
// window goes.
struct ClientData {
  HWND owner = nullptr;
  CDgramSocket* socket = nullptr;
  CRqpStreamRecv* stream = nullptr;
  // One byte more than the stream may fill, so an answer is always terminated.
  uint8_t answer[kClientAnswerSize] = {};
  // The last name answered or passed in; status requests without a name of their own use it.
  char name[kClientNameMax + 1] = {};
  uint8_t firstByte = 0;
  size_t nameLength = 0;
  UINT expected = 0;
  bool busy = false;  // a transaction is running; datagrams outside one are dropped
};

// Lives on the stack of CreateMonitorClient, which is enough because CreateWindowEx sends
// WM_CREATE before it returns.
struct CreateParams {
  HWND owner;
  const CSockAddr* server;
  const char* portName;
};

// The handle must be a window of this class, as its user data is taken for ClientData. The result
// is null once WM_DESTROY has run.
ClientData* Data(HWND client) {
  if (!client || !IsWindow(client)) return nullptr;
  return reinterpret_cast<ClientData*>(GetWindowLongPtrA(client, GWLP_USERDATA));
}

// A socket has one notification message, so each call replaces the one before. Notifications
// already queued still arrive under the old message, which is why the expected one is recorded
// too.
bool Select(HWND client, ClientData& d, UINT message) {
  d.expected = message;
  return d.socket->AsyncSelect(client, message, FD_READ) == 0;
}

// Sends the request in the stream's send buffer; the short requests are tried again while
// sendto takes less than all of it.
bool SendCurrent(ClientData& d, bool retry) {
  const int length = static_cast<int>(d.stream->SendLength());
  for (int i = 0; i < (retry ? kSendTries : 1); ++i) {
    if (i) Sleep(kSendPauseMs);
    if (d.socket->SendTo(d.stream->SendData(), length, 0) == length) return true;
  }
  return false;
}

// Full sends all that the stream built, once. Short sends only the header and Usb the header plus
// the caller's bytes, and both are repeated when a send fails.
enum class Shape { Full, Short, Usb };

bool Request(HWND client, int command, const uint8_t* params, size_t paramCount, uint32_t variant, UINT message,
             Shape shape, const uint8_t* usbBytes = nullptr, size_t usbCount = 0) {
  ClientData* d = Data(client);
  if (!d || !d->stream || !d->socket || !d->socket->IsOpen()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (shape == Shape::Usb && usbCount > kClientUsbBytesMax) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Gives up a transaction still running; from here on, each failing return leaves the client
  // idle.
  d->busy = false;
  std::memset(d->answer, 0, sizeof d->answer);
  d->stream->AttachData(d->answer, sizeof d->answer - 1);
  // The stream serves all requests of the client, so each setting is written anew, even when it is
  // zero or null.
  d->stream->SetHeaderParam(variant);
  d->stream->SetHeaderVariant(0);
  d->stream->SetExtraBytes(shape == Shape::Usb ? usbBytes : nullptr, shape == Shape::Usb ? usbCount : 0);
  if (!d->stream->Start(RqpCommandText(command), params, paramCount)) return FALSE;
  if (shape == Shape::Short) d->stream->SetSendLength(kRequestHeaderSize);
  if (shape == Shape::Usb) {
    d->stream->SetSendLength(kRequestHeaderSize + usbCount);
    // The count goes little-endian, as the x86 clients sent it; every other length field of the
    // protocol is big-endian.
    uint16_t count = static_cast<uint16_t>(usbCount);
    // For 5 bytes the swap gives 0x0500, which goes out big-endian as 05 00, the little-endian
    // form of 5.
    d->stream->SetRequestLengthField(static_cast<uint16_t>((count >> 8) | (count << 8)));
  }
  // The message is selected and busy set before the send, so that even an immediate answer is
  // recognised.
  if (!Select(client, *d, message)) return FALSE;
  d->busy = true;
  if (!SendCurrent(*d, shape != Shape::Full)) {
    d->busy = false;
    // A send that took only part of the request may leave no error code; WSAENOBUFS then keeps the
    // caller from seeing 0.
    SetLastError(static_cast<DWORD>(d->socket->LastError() ? d->socket->LastError() : WSAENOBUFS));
    return FALSE;
  }
  return TRUE;
}

void SetTitle(HWND client, const uint8_t* text, size_t room) {
  char title[kClientNameMax + 1];
  CopyAnswerName(title, text, room);
  SetWindowTextA(client, title);
}

// A complete answer: post it and do what the table says for its message.
void Complete(HWND client, ClientData& d, UINT message) {
  // The answer buffer has one byte more than the stream may fill, so the terminator fits even
  // behind a full answer.
  const size_t received = std::min(d.stream->Transferred(), sizeof d.answer - 1);
  d.answer[received] = 0;
  const uint8_t* from2 = d.answer + 1;
  const uint8_t* from3 = d.answer + 2;
  // The text starts behind one or two leading bytes. With 6 bytes received the rooms are 5 and 4;
  // an answer too short for any text gives room 0 and so an empty name or title.
  const size_t room2 = received > 1 ? received - 1 : 0;
  const size_t room3 = received > 2 ? received - 2 : 0;
  LPARAM posted = reinterpret_cast<LPARAM>(d.answer);
  UINT next = 0;
  switch (message) {
    case kMsgClientPortName:
    case kMsgClientPrinterList:
      // The name read here becomes the default for later status requests, also when it comes from
      // a printer list. The owner's pointer skips the first byte, which is kept separately.
      d.firstByte = d.answer[0];
      d.nameLength = AnswerNameLength(d.answer, sizeof d.answer, message == kMsgClientPortName ? 32 : 128);
      CopyAnswerName(d.name, from2, room2);
      SetWindowTextA(client, d.name);
      posted = reinterpret_cast<LPARAM>(from2);
      if (message == kMsgClientPortName) next = kMsgClientStatus;
      break;
    case kMsgClientStatus:
    case kMsgClientSslStatus:
    case kMsgClientWpaStatus:
    case kMsgClientHttpPort:
      // Only the title leaves out the two leading bytes; the owner still gets the answer from its
      // start.
      SetTitle(client, from3, room3);
      break;
    case kMsgClientUsbDeviceList:
    case kMsgClientUsbPortName:
    case kMsgClientDockStatus:
      next = kMsgClientStatus;
      break;
    default:
      break;
  }
  d.busy = false;
  // Busy is already clear, so datagrams that come under this message are read and dropped until
  // the next request.
  if (next) Select(client, d, next);
  ProtocolPostMessage(d.owner, message, reinterpret_cast<WPARAM>(client), posted);
}

void OnSocket(HWND client, ClientData& d, UINT message, WPARAM wParam, LPARAM lParam) {
  if (static_cast<SOCKET>(wParam) != d.socket->Handle()) return;
  if (WSAGETSELECTEVENT(lParam) != FD_READ || WSAGETSELECTERROR(lParam) != 0) return;
  CSockAddr sender;
  // Read before deciding whether the datagram is wanted: Winsock posts the next FD_READ only after
  // a receive call, so an unread datagram would silence the socket.
  int n = d.socket->RecvFrom(d.stream->RecvData(), static_cast<int>(d.stream->RecvSize()), 0, &sender);
  if (n <= 0) return;
  // Only the server's own answers, for the transaction running, under its message.
  if (!d.busy || message != d.expected) return;
  const CSockAddr* peer = d.socket->Peer();
  // A reply to a broadcast comes from the server's own address, which never equals the broadcast
  // one, so any sender is accepted then.
  if (peer && !peer->IsBroadcast() && !peer->SameHost(sender)) return;
  int r = d.stream->ParseReply(d.stream->RecvData(), static_cast<size_t>(n));
  // The stream may have left a follow-up request in its send buffer; length 0 means there is only
  // more to wait for. Other results leave the transaction open for further datagrams.
  if (r == kReplyGoOn) {
    if (d.stream->SendLength()) SendCurrent(d, true);
  } else if (r == kReplyFinished) {
    Complete(client, d, message);
  }
}

// Without a name given or stored, this asks for the port name instead and still returns TRUE. The
// owner then receives kMsgClientPortName and has to ask for the status again. Printer, scanner and
// storage states all arrive under kMsgClientStatus.
BOOL StatusRequest(HWND client, int statusCommand, int portNameCommand, const char* name) {
  ClientData* d = Data(client);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const char* use = name && *name ? name : d->name;
  if (!*use) return Request(client, portNameCommand, nullptr, 0, 0, kMsgClientPortName, Shape::Full);
  size_t n = strnlen(use, kClientNameMax + 1);
  // The command text and the name share one text field of the header, so their lengths are checked
  // together. The bounded strnlen finds an overlong name without reading on to its end.
  if (n > kClientNameMax || std::strlen(RqpCommandText(statusCommand)) + n > kTextFieldSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Skipped when the stored name itself is used, as memcpy must not copy a buffer onto itself.
  if (use != d->name) {
    std::memcpy(d->name, use, n);
    d->name[n] = 0;
  }
  return Request(client, statusCommand, reinterpret_cast<const uint8_t*>(d->name), n, 0, kMsgClientStatus,
                 Shape::Short);
}

}  // namespace

// The output needs kClientNameMax + 1 bytes. Copying ends at a zero byte, at the end of the room
// or at the maximum, and the result is always terminated.
void CopyAnswerName(char* out, const uint8_t* text, size_t room) {
  size_t n = 0;
  while (n < room && n < kClientNameMax && text[n]) ++n;
  std::memcpy(out, text, n);
  out[n] = 0;
}

// Counts from the second byte through the name and also the zero bytes behind it, up to max. The
// bytes 01 'A' 'B' 00 00 'C' give 4; when only zeros follow the name, the count runs to the limit.
size_t AnswerNameLength(const uint8_t* answer, size_t answerSize, size_t max) {
  size_t end = std::min(answerSize, max + 1);
  size_t i = 1;
  while (i < end && answer[i]) ++i;
  while (i < end && !answer[i]) ++i;
  return i > 1 ? i - 1 : 0;
}

}  // namespace rqp

using namespace rqp;

// Must succeed before the first CreateMonitorClient. That function looks the class up under the
// executable's module, so the instance passed here has to be the same one.
BOOL RegisterCommandClientClass(HINSTANCE instance) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = CommandClientWndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = kCommandClientClass;
  return RegisterClassA(&wc) != 0;
}

LRESULT CALLBACK CommandClientWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null for messages that come before WM_CREATE has stored it, such as WM_GETMINMAXINFO.
  ClientData* d = reinterpret_cast<ClientData*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  switch (message) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
      auto* params = static_cast<CreateParams*>(cs->lpCreateParams);
      if (!params || !params->server) return -1;
      d = new (std::nothrow) ClientData();
      if (!d) return -1;
      d->owner = params->owner;
      CSockAddr any(params->server->Family(), 0, 0);
      d->socket = new (std::nothrow) CDgramSocket(SOCK_DGRAM, params->server, &any);
      d->stream = new (std::nothrow) CRqpStreamRecv(false);
      // The user data is not set yet, so the WM_DESTROY that may follow a failed creation finds
      // null and frees nothing twice. Returning -1 makes CreateWindowEx return null.
      if (!d->socket || !d->socket->IsOpen() || !d->stream || !d->stream->IsValid()) {
        delete d->socket;
        delete d->stream;
        delete d;
        return -1;
      }
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(d));
      const char* name = params->portName ? params->portName : "";
      UINT first = kMsgClientStatus;
      if (!*name) {
        first = kMsgClientPortName;
      } else if (std::strcmp(name, kAllPortName) == 0) {
        first = kMsgClientAllPortNames;
        name = "";
      }
      CopyAnswerName(d->name, reinterpret_cast<const uint8_t*>(name), kClientNameMax);
      // Only sets the notification; nothing is sent until the owner calls one of the request
      // functions.
      Select(window, *d, first);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize.y = 24;
      info->ptMaxTrackSize.y = 24;
      return 0;
    }
    case WM_DESTROY:
      if (d) {
        // Cleared before the deletes, so a socket message or a call through Data that comes later
        // finds no client.
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        delete d->socket;
        delete d->stream;
        delete d;
      }
      return 0;
    default:
      // Relies on the client messages forming one unbroken range of numbers from the port name to
      // the dock status.
      if (message >= kMsgClientPortName && message <= kMsgClientDockStatus) {
        if (d) OnSocket(window, *d, message, wParam, lParam);
        return 0;
      }
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateMonitorClient(HWND owner, const CSockAddr& server, const char* portName, int showCommand) {
  CreateParams params{owner, &server, portName};
  // As a popup owned by the owner, the client is destroyed along with it, and its WM_DESTROY then
  // frees the state.
  HWND client = CreateWindowExA(0, kCommandClientClass, "", WS_POPUP | WS_CAPTION, 0, 0, 320, 24, owner, nullptr,
                                GetModuleHandleA(nullptr), &params);
  if (client) ShowWindow(client, showCommand);
  return client;
}

// Must be called on the thread that created the client, since DestroyWindow fails on any other.
BOOL CloseMonitorClient(HWND client) { return Data(client) ? DestroyWindow(client) : FALSE; }

BOOL RequestPortName(HWND client, uint32_t variant) {
  return Request(client, kCmdGetPortName, nullptr, 0, variant, kMsgClientPortName, Shape::Full);
}
BOOL RequestPrinterStatus(HWND client, const char* name) {
  return StatusRequest(client, kCmdGetStatus, kCmdGetPortName, name);
}
BOOL RequestScannerStatus(HWND client, const char* name) {
  return StatusRequest(client, kCmdScannerStatus, kCmdScannerPortName, name);
}
BOOL RequestStorageStatus(HWND client, const char* name) {
  return StatusRequest(client, kCmdStorageStatus, kCmdStoragePortName, name);
}
BOOL RequestAllPortNames(HWND client) {
  return Request(client, kCmdAllPortName, nullptr, 0, 0, kMsgClientAllPortNames, Shape::Full);
}
BOOL RequestSslStatus(HWND client, uint32_t variant) {
  return Request(client, kCmdSslStatus, nullptr, 0, variant, kMsgClientSslStatus, Shape::Short);
}
BOOL RequestWpaStatus(HWND client, uint32_t variant) {
  return Request(client, kCmdWpaStatus, nullptr, 0, variant, kMsgClientWpaStatus, Shape::Short);
}
BOOL RequestHttpPortNumber(HWND client, uint32_t variant) {
  return Request(client, kCmdHttpPortNum, nullptr, 0, variant, kMsgClientHttpPort, Shape::Short);
}
BOOL RequestPrinterList(HWND client) {
  return Request(client, kCmdPrinterList, nullptr, 0, 0, kMsgClientPrinterList, Shape::Short);
}
BOOL RequestUsbDeviceList(HWND client) {
  return Request(client, kCmdUsbDeviceList, nullptr, 0, 0, kMsgClientUsbDeviceList, Shape::Short);
}
BOOL RequestDockStatus(HWND client) {
  return Request(client, kCmdDockStatus, nullptr, 0, 0, kMsgClientDockStatus, Shape::Short);
}
// The bytes follow the header; more than kClientUsbBytesMax fail with ERROR_INVALID_PARAMETER
// before anything is sent.
BOOL RequestUsbPortName(HWND client, const uint8_t* bytes, size_t count) {
  return Request(client, kCmdUsbPortName, nullptr, 0, 0, kMsgClientUsbPortName, Shape::Usb, bytes, count);
}

// Includes the zero bytes counted behind the name, so it can exceed the length that ClientPortName
// returns.
size_t ClientPortNameLength(HWND client) {
  ClientData* d = Data(client);
  return d ? d->nameLength : 0;
}
uint8_t ClientPortNameFirstByte(HWND client) {
  ClientData* d = Data(client);
  return d ? d->firstByte : 0;
}
size_t ClientBytesReceived(HWND client) {
  ClientData* d = Data(client);
  return d && d->stream ? d->stream->Transferred() : 0;
}
// A handle without a client gives an empty text. A longer name is cut: "LPRPS01" into 4 bytes
// becomes "LPR" and returns 3.
size_t ClientPortName(HWND client, char* out, size_t outSize) {
  ClientData* d = Data(client);
  if (!out || !outSize) return 0;
  size_t n = d ? std::min(std::strlen(d->name), outSize - 1) : 0;
  if (n) std::memcpy(out, d->name, n);
  out[n] = 0;
  return n;
}

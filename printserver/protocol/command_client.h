// The command client: a hidden window that asks one print server for its port names and status
// texts over a datagram socket and a download stream, and forwards every complete answer to its
// owner window as a message (word parameter the client window, long parameter the answer, which
// stays valid until the client's next request).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "sock_addr.h"

namespace rqp {

constexpr char kCommandClientClass[] = "HIDE.MONITOR.CLASS.QX";
constexpr size_t kClientAnswerSize = 8192;
constexpr size_t kClientNameMax = 127;
constexpr size_t kClientUsbBytesMax = 422;  // 510 - 88

// The client's socket messages, each also the message posted for its answer.
constexpr UINT kMsgClientPortName = 1224;
constexpr UINT kMsgClientStatus = 1225;
constexpr UINT kMsgClientPrinterList = 1226;
constexpr UINT kMsgClientSslStatus = 1227;
constexpr UINT kMsgClientAllPortNames = 1228;
constexpr UINT kMsgClientUsbDeviceList = 1229;
constexpr UINT kMsgClientUsbPortName = 1230;
constexpr UINT kMsgClientWpaStatus = 1231;
constexpr UINT kMsgClientHttpPort = 1232;
constexpr UINT kMsgClientDockStatus = 1233;

constexpr char kAllPortName[] = "[AllPort]";

// The name or title text of an answer: at most 127 characters and no more than the `room` bytes
// that came, terminated in `out` (kClientNameMax + 1 characters).
void CopyAnswerName(char* out, const uint8_t* text, size_t room);
// The length of the text from the answer's second byte and the zeros behind it, at most `max`.
// The answer buffer is cleared for every request, so behind the received bytes it holds zeros:
// a name the server sent without its padding still counts to the width of its field.
size_t AnswerNameLength(const uint8_t* answer, size_t answerSize, size_t max);

}  // namespace rqp

// Registers "HIDE.MONITOR.CLASS.QX" with CommandClientWndProc; FALSE with RegisterClass's error.
BOOL RegisterCommandClientClass(HINSTANCE instance);
LRESULT CALLBACK CommandClientWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A client of the server at `server` (IPv4 or IPX): empty title, 320 x 24 at the top left, owned by
// `owner`, shown with `showCommand`. Its first answer is selected as 1224 without a port name,
// 1228 for "[AllPort]" (the name is then cleared) and 1225 otherwise. NULL on failure.
HWND CreateMonitorClient(HWND owner, const CSockAddr& server, const char* portName, int showCommand);
BOOL CloseMonitorClient(HWND client);

// The requests. Each starts a new transaction (the answer of an earlier one is dropped) and is
// FALSE, with nothing sent, when the request cannot be built or sent.
BOOL RequestPortName(HWND client, uint32_t variant);
// "GET STATUS:<name>" and its scanner and storage twins: a non-empty `name` replaces the client's
// name; with no name at all the matching port-name command is sent instead. FALSE
// (ERROR_INVALID_PARAMETER) when the text and the name exceed the 80-byte text field.
BOOL RequestPrinterStatus(HWND client, const char* name);
BOOL RequestScannerStatus(HWND client, const char* name);
BOOL RequestStorageStatus(HWND client, const char* name);
BOOL RequestAllPortNames(HWND client);
BOOL RequestSslStatus(HWND client, uint32_t variant);
BOOL RequestWpaStatus(HWND client, uint32_t variant);
BOOL RequestHttpPortNumber(HWND client, uint32_t variant);
BOOL RequestPrinterList(HWND client);
BOOL RequestUsbDeviceList(HWND client);
BOOL RequestDockStatus(HWND client);
// "GET USB_PORT_NAME" with `count` caller bytes (at most 422) at offset 88; the length field holds
// the count little-endian.
BOOL RequestUsbPortName(HWND client, const uint8_t* bytes, size_t count);

// The length of the port name counted from the last port-name or printer-list answer, that
// answer's first byte, and the bytes of the current answer received so far.
size_t ClientPortNameLength(HWND client);
uint8_t ClientPortNameFirstByte(HWND client);
size_t ClientBytesReceived(HWND client);
// The client's port name (at most 127 characters); the length copied.
size_t ClientPortName(HWND client, char* out, size_t outSize);

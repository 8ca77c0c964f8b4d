// Transactions: one request stream driven over a datagram socket with per-try time-outs, tries,
// progress messages to an owner window and cancel; the single commands with a short answer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "rqp_commands.h"
#include "rqp_stream.h"
#include "sock_addr.h"

namespace rqp {

// The messages the protocol posts to its owner windows.
constexpr UINT kMsgSearchSocket = 1074;      // a search socket's FD_READ event
constexpr UINT kMsgScoutDone = 1075;         // the scout program ended
constexpr UINT kMsgSearchSent = 1076;        // every search packet was sent
constexpr UINT kMsgTransferProgress = 1174;  // wParam the command, lParam offset / -1 / -2
constexpr UINT kMsgUploadDone = 2258;        // the model description upload's outcome
constexpr LPARAM kProgressFinished = -1;
constexpr LPARAM kProgressFailed = -2;

// How messages reach a window: PostMessage once the window system is in; tests capture them.
using PostMessageFn = BOOL (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SetProtocolPostMessage(PostMessageFn post);
// Posts through the seam; FALSE without a window or a seam.
BOOL ProtocolPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Tries per transaction (4 until a transfer sets another number).
void SetTransactionTries(int tries);
int TransactionTries();
// Makes the transaction running now fail; cleared when the next one starts.
void CancelTransfer();

}  // namespace rqp

// Drives `stream` (its start request built) to the socket's peer until it finishes, tries run out
// or the transfer is cancelled. Replies count only from the peer's host unless the peer is a
// broadcast address. Posts 1174 (command, offset) for the start and every progress, then
// (command, -1) or (command, -2). Returns the transferred count, or -1.
LONG RqpTransact(CDgramSocket& socket, CRqpStream& stream, int command, DWORD timeoutMs, HWND notify,
                 DWORD* firstReplyOffset);

// Downloads a command's data into `buffer`. Returns the bytes received (at least 1), or -1: a
// download that brings nothing is a failure and is posted as (command, -2).
// `firstReplyOffset` in: the offset shown in the first progress message; out: the server's
// first-reply offset.
LONG RqpGetData(CDgramSocket& socket, int command, uint8_t* buffer, size_t size, DWORD timeoutMs, HWND notify,
                uint32_t variant, DWORD* firstReplyOffset);
// The same with one selector byte at offset 88 of the start request.
LONG RqpGetDataSel(CDgramSocket& socket, int command, uint8_t selector, uint8_t* buffer, size_t size,
                   DWORD timeoutMs, HWND notify, uint32_t variant);
// Uploads `count` bytes of `data` from `startOffset` (0 when none) on. Returns `count`, or -1;
// nothing to upload is a failure.
LONG RqpPutData(CDgramSocket& socket, int command, const uint8_t* data, size_t count, DWORD timeoutMs,
                HWND notify, uint32_t variant, const DWORD* startOffset);

// A single command with a short answer on a socket of its own, 1000 ms per try. -1 no answer (or
// the request could not be built: nothing is sent), 1 the server refused ("er"/"ng"), 0 accepted.
int RqpSendCommand(const CSockAddr& address, int command, const uint8_t* targetParam, uint32_t variant,
                   uint32_t subVariant);
int SendServerCommand(const CSockAddr& address, int command, const uint8_t* targetParam);
// With further parameter bytes directly behind the optional 12-byte parameter.
int RqpSendCommandData(const CSockAddr& address, int command, const uint8_t* targetParam, const uint8_t* extra,
                       size_t extraCount, uint32_t variant, uint32_t subVariant);
// With `count` data bytes (at most 422) at offset 88 and their count in the length field.
int RqpSendCommandEx(const CSockAddr& address, int command, const uint8_t* targetParam, const uint8_t* data,
                     size_t count, uint32_t variant, uint32_t subVariant);

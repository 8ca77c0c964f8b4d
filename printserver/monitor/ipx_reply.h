// The replies of the print server's IPX job protocol read apart from the socket: a datagram's
// header and data, the check of its numbering, the words of a granted window, the printer status,
// and how a call's data is cut into requests and taken up again where an error reply says.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

#include "lmp_header.h"

namespace cvnsmon {

struct LmpReply {
  lmp::LmpHeader header;
  BYTE data[lmp::kMaxData];
  DWORD length;  // data bytes actually received
};

// The header and the data of a datagram, the data no longer than its header says nor than came;
// false, with the reply untouched, for a datagram without a header.
bool ReadLmpReply(std::span<const uint8_t> datagram, LmpReply* reply);
// The big-endian word at `at` of the reply's data; 0 when the data does not reach it.
DWORD LmpReplyWord(const LmpReply& reply, DWORD at);
// Whether a reply answers the request numbered `seq`: an error or an unnumbered reply always
// does; without an acknowledgement it carries the request's number, with one the next.
BOOL LMPChkPacket(WORD seq, const lmp::LmpHeader& h);
// The PRINTER_STATUS bits of a status reply's second byte; 1 while the server prints another job.
void LMPGetStatus(DWORD* status, const BYTE* data, DWORD length);
// The next request of a call with `remaining` bytes to go: its data length in `*chunk` (within
// the window, the server's largest packet and the data) and its type: empty without a window,
// data while the window is not filled and the call's data goes on, else data wanting a reply.
BYTE LmpNextRequest(DWORD remaining, DWORD window, DWORD largest, DWORD windowCounter, DWORD* chunk);
// Where a call's data continues after an error reply naming job offset `at`: within the call's
// data sent so far (`reached` bytes after `jobOffset`); false when it is not.
bool LmpResumePoint(DWORD at, DWORD jobOffset, DWORD reached, DWORD* resumeAt);

}  // namespace cvnsmon

// The monitor's reduced client of the print server's request stream over UDP: "GET STATUS:"
// queries to port 19541 of the port's server, and the mapping of their answers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <vector>

namespace cvnsmon {

// The 88-byte request: opcode, mode 1, the zero-filled 80-byte command, offset, length 512.
std::vector<uint8_t> BuildStatusRequest(uint16_t opcode, const char* command, uint16_t offset);
// The PRINTER_STATUS bits of a "prn1" status byte.
DWORD PrnStatusFromByte(uint8_t s);
// Drops the status name, the three bytes behind it and `extra` more from a mode answer; the
// length that remains (0 when nothing does).
DWORD StripModeAnswer(uint8_t* buffer, DWORD length, DWORD nameLength, DWORD extra);

// What one datagram of the server does to a running query: not the answer to the request out
// (ignored), taken (its data copied to the buffer at `*offset`, which advances past it, and `*more`
// set from it), too long for the buffer or for the 16-bit offsets (overflow), or a chunk that asks
// for more while carrying nothing (stalled: the query would ask for ever).
enum class StatusReply { Ignored, Taken, Overflow, Stalled };
StatusReply TakeStatusReply(std::span<const uint8_t> reply, uint16_t opcode, uint16_t* offset, uint8_t* buffer,
                            int size, uint16_t* more);

// Runs one query to `address` (network order) and collects the data of its replies, accepting
// only datagrams from that address and port; the answer length, or -1.
int UDPGetStreamFromUDP(uint32_t address, const char* command, uint8_t* buffer, int size);
// Resolves a host text (dotted, or a name); 0 when it cannot be.
uint32_t ResolveHost(const char16_t* host);

}  // namespace cvnsmon

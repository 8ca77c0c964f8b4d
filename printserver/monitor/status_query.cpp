/*
 * Fetches a status text from the print server by asking for one chunk at a time and waiting for
 * it. UDPGetStreamFromUDP sends a request, hands each datagram from the server to TakeStatusReply
 * and asks again until a reply says that nothing follows. The running offset ties these together:
 * it goes out in each request, must come back in the reply, and ends as the answer's length.
 * ResolveHost supplies the address beforehand, while PrnStatusFromByte and StripModeAnswer work on
 * what was received.
 */
#include "status_query.h"

#include <winsock.h>
#include <winspool.h>

#include <cstring>

#include "byte_io.h"

namespace cvnsmon {

namespace {
constexpr uint16_t kStatusPort = 19541;
constexpr int kTries = 5;
constexpr DWORD kWaitMs = 3000;
}  // namespace

std::vector<uint8_t> BuildStatusRequest(uint16_t opcode, const char* command, uint16_t offset) {
  std::vector<uint8_t> r(88, 0);
  byte_io::WriteU16BE(r, 0, opcode);
  byte_io::WriteU16BE(r, 2, 1);
  // A command of 80 bytes or more fills the field with no terminating zero; a shorter one keeps
  // the zero padding.
  size_t n = std::min<size_t>(std::strlen(command), 80);
  std::memcpy(r.data() + 4, command, n);
  byte_io::WriteU16BE(r, 84, offset);
  byte_io::WriteU16BE(r, 86, 512);
  return r;
}

DWORD PrnStatusFromByte(uint8_t s) {
  // Without bit 0x04 the other bits count for nothing: 0x12 gives 0, while 0x16 gives busy and
  // offline.
  if (!(s & 0x04)) return 0;
  DWORD status = 0;
  if (s & 0x02) status |= PRINTER_STATUS_BUSY;
  if (s & 0x10) status |= PRINTER_STATUS_OFFLINE;
  if (s & 0x08) status |= PRINTER_STATUS_PAPER_OUT;
  // Paper out hides the general error, so 0x2C reports paper out alone.
  if ((s & 0x20) && !(s & 0x08)) status |= PRINTER_STATUS_ERROR;
  // Assigns instead of adding, so processing replaces busy: 0x07 gives processing alone.
  if ((s & 0x01) && !(s & 0x38)) status = PRINTER_STATUS_PROCESSING;
  return status;
}

DWORD StripModeAnswer(uint8_t* buffer, DWORD length, DWORD nameLength, DWORD extra) {
  DWORD drop = nameLength + 3 + extra;
  if (length <= drop) return 0;
  std::memmove(buffer, buffer + drop, length - drop);
  return length - drop;
}

StatusReply TakeStatusReply(std::span<const uint8_t> reply, uint16_t opcode, uint16_t* offset, uint8_t* buffer,
                            int size, uint16_t* more) {
  if (reply.size() < 8) return StatusReply::Ignored;
  // The offset check drops a late duplicate: once 512 bytes are taken, a repeated chunk for offset
  // 0 no longer matches.
  if (byte_io::LoadBE<uint16_t>(reply.data()) != opcode || byte_io::LoadBE<uint16_t>(reply.data() + 4) != *offset)
    return StatusReply::Ignored;
  size_t length = byte_io::LoadBE<uint16_t>(reply.data() + 6);
  if (length > reply.size() - 8) length = reply.size() - 8;  // only what came
  // The offsets are 16 bits: an answer can be no longer, or the next offset would wrap and the
  // answer's tail land on its head.
  size_t end = size_t{*offset} + length;
  if (end > 0xFFFF || static_cast<long long>(end) > size) return StatusReply::Overflow;
  const uint16_t moreFlag = byte_io::LoadBE<uint16_t>(reply.data() + 2);
  // An empty chunk with no more to come is still taken, and ends the query normally.
  if (length == 0 && moreFlag != 0) return StatusReply::Stalled;
  if (length) std::memcpy(buffer + *offset, reply.data() + 8, length);
  *offset = static_cast<uint16_t>(end);
  *more = moreFlag;
  return StatusReply::Taken;
}

uint32_t ResolveHost(const char16_t* host) {
  char text[260];
  if (!host || !*host) return 0;
  if (WideCharToMultiByte(CP_ACP, 0, host, -1, text, sizeof text, nullptr, nullptr) <= 0) return 0;
  // Both lookups yield network byte order, so the caller can use the result unconverted.
  unsigned long a = inet_addr(text);
  if (a != INADDR_NONE) return static_cast<uint32_t>(a);
  hostent* h = gethostbyname(text);
  if (!h || !h->h_addr_list || !h->h_addr_list[0]) return 0;
  uint32_t out;
  std::memcpy(&out, h->h_addr_list[0], 4);
  return out;
}

int UDPGetStreamFromUDP(uint32_t address, const char* command, uint8_t* buffer, int size) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return -1;
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    closesocket(s);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kStatusPort);
  to.sin_addr.s_addr = address;
  uint16_t opcode = 1;
  uint16_t offset = 0;
  uint8_t reply[576];
  for (;;) {
    // Built once per chunk, so all tries send the same bytes and a late reply to an earlier try
    // still counts.
    std::vector<uint8_t> request = BuildStatusRequest(opcode, command, offset);
    bool answered = false;
    uint16_t more = 0;
    // The tries start afresh for each chunk; a silent server costs about 15 s before the query
    // fails.
    for (int t = 0; t < kTries && !answered; ++t) {
      sendto(s, reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()), 0,
             reinterpret_cast<sockaddr*>(&to), sizeof to);
      DWORD start = GetTickCount();
      // The unsigned difference stays right when the tick count wraps.
      while (!answered && GetTickCount() - start < kWaitMs) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval tv{0, 100000};
        if (select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
        sockaddr_in from{};
        int fromLength = sizeof from;
        int n = recvfrom(s, reinterpret_cast<char*>(reply), sizeof reply, 0, reinterpret_cast<sockaddr*>(&from),
                         &fromLength);
        // Only the queried server may steer the status.
        if (n < 0 || from.sin_addr.s_addr != address || from.sin_port != htons(kStatusPort)) continue;
        StatusReply taken = TakeStatusReply({reply, static_cast<size_t>(n)}, opcode, &offset, buffer, size, &more);
        if (taken == StatusReply::Ignored) continue;
        // Chunks copied earlier stay in the buffer, so its contents mean nothing after -1.
        if (taken == StatusReply::Overflow || taken == StatusReply::Stalled) {
          closesocket(s);
          return -1;
        }
        answered = true;
      }
    }
    if (!answered) {
      closesocket(s);
      return -1;
    }
    if (more == 0) break;
    opcode = 2;
  }
  // Sent once with no wait for a reply, so losing it does not change the result.
  std::vector<uint8_t> end = BuildStatusRequest(3, command, offset);
  sendto(s, reinterpret_cast<const char*>(end.data()), static_cast<int>(end.size()), 0,
         reinterpret_cast<sockaddr*>(&to), sizeof to);
  closesocket(s);
  return offset;
}

}  // namespace cvnsmon

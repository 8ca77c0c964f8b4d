// LmpHeader: the 16 big-endian bytes ahead of every datagram of the print server's IPX job
// protocol (job start, data, windows, end and cancel, printer status, search), shared by the port
// monitor, the search code and the emulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "byte_io.h"

namespace lmp {

inline constexpr uint16_t kMagic = 0x4049;
inline constexpr uint16_t kProductId = 0x9506;
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kMaxData = 2048;
inline constexpr uint16_t kNoAck = 0xFFFF;
inline constexpr uint16_t kServerSocket = 0x4C55;

enum Type : uint8_t {
  kStart = 0,
  kData = 1,         // no reply
  kDataReply = 2,    // the window is full or the call's data ends: a reply is wanted
  kEmpty = 3,        // asks for a new window
  kEnd = 4,
  kCancel = 5,
  kStatus = 6,
  kSearch = 8,
};

enum Result : uint8_t {
  kDone = 0,
  kError = 1,  // the job offset names where the data is to continue
  kWait = 2,
  kWaitMore = 3,
  kBusy = 4,
};

struct LmpHeader {
  uint16_t magic = kMagic;
  uint16_t productId = kProductId;
  uint16_t seq = 0;
  uint16_t ack = kNoAck;
  uint8_t type = 0;
  uint8_t result = 0;
  uint16_t length = 0;
  uint32_t offset = 0;
};

inline void Encode(const LmpHeader& h, uint8_t* out) {
  byte_io::StoreBE<uint16_t>(out + 0, h.magic);
  byte_io::StoreBE<uint16_t>(out + 2, h.productId);
  byte_io::StoreBE<uint16_t>(out + 4, h.seq);
  byte_io::StoreBE<uint16_t>(out + 6, h.ack);
  out[8] = h.type;
  out[9] = h.result;
  byte_io::StoreBE<uint16_t>(out + 10, h.length);
  byte_io::StoreBE<uint32_t>(out + 12, h.offset);
}

// The header of a datagram; nothing when it is shorter than a header or lacks the magic.
inline std::optional<LmpHeader> Decode(std::span<const uint8_t> datagram) {
  if (datagram.size() < kHeaderSize) return std::nullopt;
  const uint8_t* p = datagram.data();
  LmpHeader h;
  h.magic = byte_io::LoadBE<uint16_t>(p + 0);
  if (h.magic != kMagic) return std::nullopt;
  h.productId = byte_io::LoadBE<uint16_t>(p + 2);
  h.seq = byte_io::LoadBE<uint16_t>(p + 4);
  h.ack = byte_io::LoadBE<uint16_t>(p + 6);
  h.type = p[8];
  h.result = p[9];
  h.length = byte_io::LoadBE<uint16_t>(p + 10);
  h.offset = byte_io::LoadBE<uint32_t>(p + 12);
  return h;
}

// The sequence number after `seq`: 0xFFFF is followed by 1, never by 0.
constexpr uint16_t NextSeq(uint16_t seq) { return seq == 0xFFFF ? 1 : static_cast<uint16_t>(seq + 1); }

}  // namespace lmp

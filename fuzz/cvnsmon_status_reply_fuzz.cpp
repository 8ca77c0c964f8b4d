// Status answers as any host could send them from the print server's address, fed to the port
// monitor's query the way its socket loop takes them, then cut down as a mode answer: nothing is
// written outside the caller's buffer, an offset never wraps, and a query always ends.
//
// The input is a buffer size and a list of datagrams; a datagram is either raw bytes or a compact
// record (the answer to the request out, with chosen fields and a data length, repeated), so that
// answers long enough to reach the 16-bit limits fit into a short input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "byte_io.h"
#include "status_query.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The datagram buffer of the socket loop.
constexpr size_t kDatagram = 576;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int bufferSize = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 600)
                                          : in.ConsumeIntegralInRange<int>(0, 70000);
  const int mode = in.ConsumeIntegralInRange<int>(1, 3);
  // Exact size, so a write past it is an overflow the sanitizer sees.
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
  std::vector<uint8_t> shadow(buffer.size());

  uint16_t opcode = 1, offset = 0;
  int result = -2;  // still running
  int datagrams = 0;
  while (result == -2 && in.remaining_bytes() > 0) {
    std::vector<uint8_t> reply;
    int repeat = 1;
    bool autoOpcode = false, autoOffset = false;
    if (in.ConsumeBool()) {
      reply = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kDatagram));
    } else {
      uint8_t flags = in.ConsumeIntegral<uint8_t>();
      uint16_t more = in.ConsumeIntegralInRange<uint16_t>(0, 2);
      size_t dataLength = in.ConsumeIntegralInRange<size_t>(0, kDatagram - 8);
      uint16_t lengthField = (flags & 1) ? in.ConsumeIntegral<uint16_t>() : static_cast<uint16_t>(dataLength);
      repeat = 1 + in.ConsumeIntegralInRange<int>(0, 255);
      reply.assign(8 + dataLength, 0);
      byte_io::StoreBE<uint16_t>(reply.data(), (flags & 2) ? in.ConsumeIntegral<uint16_t>() : uint16_t{0});
      byte_io::StoreBE<uint16_t>(reply.data() + 2, more);
      byte_io::StoreBE<uint16_t>(reply.data() + 6, lengthField);
      if (flags & 4) byte_io::StoreBE<uint16_t>(reply.data() + 4, in.ConsumeIntegral<uint16_t>());
      for (size_t i = 0; i < dataLength; ++i) reply[8 + i] = static_cast<uint8_t>(i * 7 + flags);
      // Otherwise filled in below with the opcode and the offset of the request out.
      autoOpcode = !(flags & 2);
      autoOffset = !(flags & 4);
    }
    for (int r = 0; r < repeat && result == -2; ++r, ++datagrams) {
      // A query that went on without end would hang the port's thread.
      Check(datagrams < 1000000);
      if (autoOpcode) byte_io::StoreBE<uint16_t>(reply.data(), opcode);
      if (autoOffset) byte_io::StoreBE<uint16_t>(reply.data() + 4, offset);
      uint16_t before = offset, more = 0;
      cvnsmon::StatusReply taken =
          cvnsmon::TakeStatusReply(reply, opcode, &offset, buffer.data(), bufferSize, &more);
      if (taken == cvnsmon::StatusReply::Ignored) {
        Check(offset == before);
        continue;
      }
      if (taken == cvnsmon::StatusReply::Overflow || taken == cvnsmon::StatusReply::Stalled) {
        Check(offset == before);
        result = -1;
        break;
      }
      size_t length = reply.size() - 8;
      uint16_t field = byte_io::LoadBE<uint16_t>(reply.data() + 6);
      if (field < length) length = field;
      // The data lands where the server said, and the next offset follows it without wrapping.
      Check(size_t{offset} == size_t{before} + length);
      Check(static_cast<int>(offset) <= bufferSize);
      if (length) std::memcpy(shadow.data() + before, reply.data() + 8, length);
      Check(offset == 0 || std::memcmp(buffer.data(), shadow.data(), offset) == 0);
      if (more == 0) {
        result = offset;
        break;
      }
      opcode = 2;
    }
  }
  if (result <= 0) return 0;

  // As the monitor hands a mode answer on: the name and the bytes behind it dropped, and the
  // rest terminated inside the buffer.
  static const char* const kCommands[] = {"GET STATUS:cbm1", "GET STATUS:cbm2", "GET STATUS:cbm3"};
  DWORD nameLength = static_cast<DWORD>(std::strlen(kCommands[mode - 1]) - std::strlen("GET STATUS:"));
  DWORD left = cvnsmon::StripModeAnswer(buffer.data(), static_cast<DWORD>(result), nameLength, mode == 2 ? 2 : 0);
  Check(left < static_cast<DWORD>(bufferSize));
  buffer[left] = 0;
  if (result >= 2) (void)cvnsmon::PrnStatusFromByte(buffer[1]);
  return 0;
}

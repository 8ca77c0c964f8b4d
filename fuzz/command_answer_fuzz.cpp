// Answers to the command client as any host could send them: the datagrams go through the
// download stream into the client's answer buffer, cleared as for every request, and a complete
// answer is read as the client reads it, a port name and its counted length, or a title. The
// name never leaves its 127 characters nor the bytes that came, and the length never its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "command_client.h"
#include "rqp_commands.h"
#include "rqp_stream.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckText(const char* text, const uint8_t* from, size_t room) {
  size_t n = std::strlen(text);
  Check(n <= rqp::kClientNameMax && n <= room);
  Check(n == 0 || std::memcmp(text, from, n) == 0);
  // It ends at the first zero, the end of what came, or the 127th character.
  Check(n == room || n == rqp::kClientNameMax || from[n] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool printerList = data[0] & 1;
  // Most inputs get the opcode each reply must carry, so that answers complete often.
  const bool patchOpcode = !(data[0] & 2);
  ++data;
  --size;
  // The client's answer buffer on the heap at its exact size, so a read past it is seen.
  std::unique_ptr<uint8_t[]> answer(new uint8_t[rqp::kClientAnswerSize]());
  CRqpStreamRecv stream(false);
  stream.AttachData(answer.get(), rqp::kClientAnswerSize - 1);
  if (!stream.Start(rqp::RqpCommandText(rqp::kCmdGetPortName), nullptr, 0)) return 0;
  size_t pos = 0;
  bool finished = false;
  uint16_t expected = rqp::kOpStart;
  while (!finished && pos + 2 <= size) {
    size_t length = (size_t{data[pos]} << 8 | data[pos + 1]) % 1600;
    pos += 2;
    if (length > size - pos) length = size - pos;
    // An exact-size copy, so a read past the datagram is seen.
    std::unique_ptr<uint8_t[]> reply(new uint8_t[length ? length : 1]);
    if (length) std::memcpy(reply.get(), data + pos, length);
    pos += length;
    if (patchOpcode && length >= 2) {
      reply[0] = static_cast<uint8_t>(expected >> 8);
      reply[1] = static_cast<uint8_t>(expected);
    }
    int r = stream.ParseReply(reply.get(), length);
    finished = r == rqp::kReplyFinished;
    if (r == rqp::kReplyGoOn && length >= 4) expected = reply[2] == 0 && reply[3] == 1 ? rqp::kOpNext : rqp::kOpEnd;
  }
  if (!finished) return 0;

  // As the client completes an answer.
  const size_t received = std::min(stream.Transferred(), rqp::kClientAnswerSize - 1);
  answer[received] = 0;
  const size_t room2 = received > 1 ? received - 1 : 0;
  const size_t room3 = received > 2 ? received - 2 : 0;
  const size_t max = printerList ? 128 : 32;
  size_t nameLength = rqp::AnswerNameLength(answer.get(), rqp::kClientAnswerSize, max);
  Check(nameLength <= max);
  // The counted text and its zeros lie inside the field behind the first byte.
  for (size_t i = 1; i <= nameLength; ++i)
    if (answer[i] == 0)
      for (size_t k = i; k <= nameLength; ++k) Check(answer[k] == 0);
  char name[rqp::kClientNameMax + 1];
  rqp::CopyAnswerName(name, answer.get() + 1, room2);
  CheckText(name, answer.get() + 1, room2);
  char title[rqp::kClientNameMax + 1];
  rqp::CopyAnswerName(title, answer.get() + 2, room3);
  CheckText(title, answer.get() + 2, room3);
  return 0;
}

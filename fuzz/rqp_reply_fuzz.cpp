// Replies from a print server, as any host on the LAN could send them, fed to the download and
// upload streams: a bad reply must leave the stream as it was, and nothing is read or written
// outside the buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rqp_stream.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Feed(CRqpStream& stream, const uint8_t* data, size_t size, size_t dataCapacity) {
  size_t pos = 0;
  while (pos + 2 <= size) {
    size_t length = (size_t{data[pos]} << 8 | data[pos + 1]) % 1600;
    pos += 2;
    if (length > size - pos) length = size - pos;
    std::vector<uint8_t> before(stream.SendData(), stream.SendData() + stream.SendLength());
    uint32_t offset = stream.Offset();
    int r = stream.ParseReply(data + pos, length);
    pos += length;
    Check(r == 0 || r == 1 || r == -1 || r == -3);
    Check(stream.SendLength() <= rqp::kRequestSize);
    Check(stream.Transferred() <= dataCapacity);
    if (r < 0) {
      Check(stream.Offset() == offset);
      Check(before.size() == stream.SendLength() &&
            std::memcmp(before.data(), stream.SendData(), before.size()) == 0);
    }
    if (r == 1) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  ++data;
  --size;
  rqp::ReplyView view;
  if (rqp::ParseReplyHeader({data, size}, view)) Check(view.data.size() == view.length && view.length + 8 <= size);

  if (mode & 1) {
    std::vector<uint8_t> buffer(700 + (mode >> 1) * 13);
    CRqpStreamRecv stream((mode & 2) != 0);
    stream.AttachData(buffer.data(), buffer.size());
    if (!stream.Start("GET EEP_DATA", nullptr, 0)) return 0;
    Feed(stream, data, size, buffer.size());
  } else {
    std::vector<uint8_t> upload(1 + (mode >> 1) * 37, 0x5A);
    CRqpStreamSend stream;
    stream.AttachData(upload.data(), upload.size());
    stream.SetTotal(upload.size());
    stream.SetOffset(mode & 0x0E);
    if (!stream.Start("SAVE EEP_DATA", nullptr, 0)) return 0;
    Feed(stream, data, size, upload.size());
  }
  return 0;
}

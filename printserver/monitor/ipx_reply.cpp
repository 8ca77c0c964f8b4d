/*
 * Pure functions over received bytes and counters: they touch no port entry or lock, so the
 * transport calls them between its sends and receives and keeps the resulting state itself.
 */
#include "ipx_reply.h"

#include <winspool.h>

#include <cstring>

namespace cvnsmon {

bool ReadLmpReply(std::span<const uint8_t> datagram, LmpReply* reply) {
  auto h = lmp::Decode(datagram);
  if (!h) return false;
  reply->header = *h;
  size_t room = datagram.size() - lmp::kHeaderSize;
  if (room > lmp::kMaxData) room = lmp::kMaxData;
  reply->length = static_cast<DWORD>(h->length < room ? h->length : room);
  if (reply->length) std::memcpy(reply->data, datagram.data() + lmp::kHeaderSize, reply->length);
  return true;
}

DWORD LmpReplyWord(const LmpReply& reply, DWORD at) {
  // The length is tested before 4 is subtracted, since the unsigned difference would wrap for a
  // shorter reply.
  return reply.length >= 4 && at <= reply.length - 4 ? byte_io::LoadBE<uint32_t>(reply.data + at) : 0;
}

BOOL LMPChkPacket(WORD seq, const lmp::LmpHeader& h) {
  if (h.result == lmp::kError || h.seq == 0) return TRUE;
  if (h.ack == lmp::kNoAck) return h.seq == seq;
  return h.seq == lmp::NextSeq(seq);
}

void LMPGetStatus(DWORD* status, const BYTE* data, DWORD length) {
  BYTE s = length >= 2 ? data[1] : 0;
  DWORD st = 0;
  if (s & 0x04) {
    if (s & 0x08) st |= PRINTER_STATUS_PAPER_OUT;
    if (s & 0x10) st |= PRINTER_STATUS_OFFLINE;
    if ((s & 0x20) && !(s & 0x08)) st |= PRINTER_STATUS_ERROR;
    if ((s & 0x01) && !(s & 0x38)) st = 1;  // the server is printing another job
  }
  *status = st;
}

BYTE LmpNextRequest(DWORD remaining, DWORD window, DWORD largest, DWORD windowCounter, DWORD* chunk) {
  DWORD n = remaining;
  if (window < n) n = window;
  if (largest < n) n = largest;
  *chunk = n;
  if (n == 0) return lmp::kEmpty;
  // With a window of 2048 and packets of 1024, the first chunk of a longer call goes as kData; the
  // second reaches 2048 and goes as kDataReply.
  return windowCounter + n < window && n < remaining ? lmp::kData : lmp::kDataReply;
}

bool LmpResumePoint(DWORD at, DWORD jobOffset, DWORD reached, DWORD* resumeAt) {
  // With jobOffset 10000 and reached 3000, 12000 resumes at 2000 and 13001 is refused.
  if (at < jobOffset || at - jobOffset > reached) return false;
  *resumeAt = at - jobOffset;
  return true;
}

}  // namespace cvnsmon

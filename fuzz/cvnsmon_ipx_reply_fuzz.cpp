// Replies of the IPX job protocol as any server could send them, read as the port monitor reads
// them, through one write call: a start reply grants the window and the packet size, the data
// goes out in requests cut from them, and error replies name where the data is to continue.
// Every request stays within the call's data and a packet, and a reply's data within what came.
#include <fuzzer/FuzzedDataProvider.h>

#include <winspool.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ipx_reply.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// A datagram as it came off the socket (at most a packet), with its header mostly valid.
std::vector<uint8_t> Datagram(FuzzedDataProvider& in) {
  std::vector<uint8_t> d = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, lmp::kHeaderSize + lmp::kMaxData));
  if (d.size() >= 2 && in.ConsumeBool()) byte_io::StoreBE<uint16_t>(d.data(), lmp::kMagic);
  return d;
}

bool Read(const std::vector<uint8_t>& d, cvnsmon::LmpReply* reply) {
  cvnsmon::LmpReply before = *reply;
  bool ok = cvnsmon::ReadLmpReply(d, reply);
  if (!ok) {
    Check(std::memcmp(&before, reply, sizeof before) == 0);
    return false;
  }
  Check(d.size() >= lmp::kHeaderSize);
  Check(reply->length <= reply->header.length && reply->length <= d.size() - lmp::kHeaderSize &&
        reply->length <= lmp::kMaxData);
  Check(reply->length == 0 || std::memcmp(reply->data, d.data() + lmp::kHeaderSize, reply->length) == 0);
  DWORD status = 0xDEAD;
  cvnsmon::LMPGetStatus(&status, reply->data, reply->length);
  Check(status == 1 ||
        (status & ~DWORD(PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_OFFLINE | PRINTER_STATUS_ERROR)) == 0);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const DWORD length = in.ConsumeIntegralInRange<DWORD>(0, 20000);
  const DWORD jobOffset = in.ConsumeIntegral<DWORD>();
  WORD seq = in.ConsumeIntegral<WORD>();
  // Exact size, so a request cut past the call's data is an overflow the sanitizer sees.
  std::vector<uint8_t> job(length, 0x5A);

  // The start reply: the window and the largest packet the server takes.
  cvnsmon::LmpReply reply{};
  if (!Read(Datagram(in), &reply)) return 0;
  DWORD window = cvnsmon::LmpReplyWord(reply, 0);
  DWORD largest = cvnsmon::LmpReplyWord(reply, 4);
  if (largest > lmp::kMaxData) largest = lmp::kMaxData;

  DWORD sent = 0, windowCounter = 0, remaining = length;
  uint8_t packet[lmp::kHeaderSize + lmp::kMaxData];
  for (int step = 0; remaining && step < 2000 && in.remaining_bytes(); ++step) {
    Check(remaining == length - sent);
    DWORD chunk = 0xFFFFFFFF;
    BYTE type = cvnsmon::LmpNextRequest(remaining, window, largest, windowCounter, &chunk);
    Check(chunk <= remaining && chunk <= window && chunk <= largest && chunk <= lmp::kMaxData);
    Check(type == (chunk == 0 ? lmp::kEmpty : type));
    Check(type == lmp::kEmpty || type == lmp::kData || type == lmp::kDataReply);
    if (type == lmp::kData) Check(chunk < remaining && windowCounter + chunk < window);
    if (chunk) std::memcpy(packet + lmp::kHeaderSize, job.data() + sent, chunk);
    sent += chunk;
    windowCounter += chunk;
    remaining -= chunk;
    if (type == lmp::kData) {
      seq = lmp::NextSeq(seq);
      continue;
    }
    if (!Read(Datagram(in), &reply)) return 0;
    (void)cvnsmon::LMPChkPacket(seq, reply.header);
    if (reply.header.ack != lmp::kNoAck) seq = reply.header.seq;
    if (reply.header.result == lmp::kError) {
      DWORD resumeAt = 0xFFFFFFFF;
      if (!cvnsmon::LmpResumePoint(reply.header.offset, jobOffset, sent, &resumeAt)) return 0;
      Check(resumeAt <= sent && DWORD(jobOffset + resumeAt) == reply.header.offset);
      DWORD back = sent - resumeAt;
      windowCounter = windowCounter > back ? windowCounter - back : 0;
      sent = resumeAt;
      remaining = length - resumeAt;
    } else if (reply.header.result == lmp::kDone) {
      window = cvnsmon::LmpReplyWord(reply, 0);
      windowCounter = 0;
    } else if (reply.header.result == lmp::kBusy) {
      return 0;
    }
  }
  return 0;
}

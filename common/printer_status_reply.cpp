/*
 * Checks, locates and builds status records; FindStatusReply joins the head search to Parse, so a
 * located record passes the same length and head test as one given directly.
 */
#include "common/printer_status_reply.h"

#include <algorithm>

namespace lumaro {

std::optional<PrinterStatusReply> PrinterStatusReply::Parse(std::span<const uint8_t> data) {
  // The size test must come first, since std::equal reads three bytes of data without knowing
  // where it ends.
  if (data.size() < kSize || !std::equal(kStatusReplyHead.begin(), kStatusReplyHead.end(), data.begin()))
    return std::nullopt;
  PrinterStatusReply reply;
  std::copy_n(data.begin(), kSize, reply.bytes.begin());
  return reply;
}

std::optional<size_t> FindStatusReplyHead(std::span<const uint8_t> data) {
  auto it = std::search(data.begin(), data.end(), kStatusReplyHead.begin(), kStatusReplyHead.end());
  if (it == data.end()) return std::nullopt;
  return static_cast<size_t>(it - data.begin());
}

std::optional<PrinterStatusReply> FindStatusReply(std::span<const uint8_t> data) {
  std::optional<size_t> head = FindStatusReplyHead(data);
  if (!head) return std::nullopt;
  // One try is enough: if fewer than 32 bytes follow the first head, fewer still follow a later
  // one.
  return PrinterStatusReply::Parse(data.subspan(*head));
}

PrinterStatusReply MakeStatusReply(uint16_t modelId, uint8_t mediaWidth, uint8_t mediaType,
                                   uint8_t mediaLength) {
  PrinterStatusReply reply;
  std::copy(kStatusReplyHead.begin(), kStatusReplyHead.end(), reply.bytes.begin());
  // The id is split low byte first: 0x5130 gives 0x30 here and 0x51 in the next byte, as
  // MatchesModel compares them.
  reply.bytes[PrinterStatusReply::kSeries] = static_cast<uint8_t>(modelId & 0xFF);
  reply.bytes[PrinterStatusReply::kModel] = static_cast<uint8_t>(modelId >> 8);
  reply.bytes[PrinterStatusReply::kMediaWidth] = mediaWidth;
  reply.bytes[PrinterStatusReply::kMediaType] = mediaType;
  reply.bytes[PrinterStatusReply::kMediaLength] = mediaLength;
  reply.bytes[PrinterStatusReply::kStatusType] = static_cast<uint8_t>(StatusType::kReply);
  return reply;
}

}  // namespace lumaro

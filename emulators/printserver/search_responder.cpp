/*
 * Recognises search datagrams and produces the emulated server's answer: a reply built from its
 * identity, a test's raw bytes in its place, or nothing.
 */
#include "search_responder.h"

#include <algorithm>
#include <cstring>

#include "common/byte_io.h"

namespace psemu {

bool IsSearchRequest(const std::vector<uint8_t>& d) {
  return d.size() >= 4 && byte_io::GetBE<uint16_t>(d, 0) == 4 && byte_io::GetBE<uint16_t>(d, 2) == 0x9506;
}

std::vector<uint8_t> BuildSearchReply(const SearchIdentity& id, const std::array<uint8_t, 6>& mac, uint32_t ipv4) {
  // At least 70 bytes, so the address at offsets 66 to 69 fits even when a shorter length is asked
  // for; the resize at the end cuts the reply down.
  std::vector<uint8_t> r(std::max<size_t>(id.length, 70), 0);
  byte_io::WriteU16BE(r, 0, 2);
  byte_io::WriteU16BE(r, 2, id.productId);
  std::memcpy(r.data() + 4, id.modelName.data(), std::min<size_t>(id.modelName.size(), 32));
  // The type name runs as far as it is given; the request byte follows its zero.
  size_t t = std::min<size_t>(id.typeName.size(), r.size() - 38);
  std::memcpy(r.data() + 36, id.typeName.data(), t);
  // For "NS-5000" the name fills 36 to 42, its zero is at 43 and this byte at 44. The fields from
  // 52 on are written later, over a name that runs that far.
  if (36 + t + 1 < r.size()) r[36 + t + 1] = id.descriptionRequest;
  std::memcpy(r.data() + 52, id.ipxNetwork.data(), 4);
  std::memcpy(r.data() + 56, mac.data(), 6);
  byte_io::WriteU32BE(r, 66, ipv4);
  r.resize(id.length);
  return r;
}

std::optional<std::vector<uint8_t>> AnswerSearch(const SearchIdentity& id, const std::array<uint8_t, 6>& mac,
                                                 uint32_t ipv4) {
  if (!id.answer) return std::nullopt;
  if (!id.raw.empty()) return id.raw;
  return BuildSearchReply(id, mac, ipv4);
}

}  // namespace psemu

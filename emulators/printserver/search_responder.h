// The print server's side of the search: who it says it is in its search reply, and switches for
// the replies tests need (silent, malformed, from another product).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace psemu {

struct SearchIdentity {
  bool answer = true;                 // false: searches go unanswered
  uint16_t productId = 0x9506;
  std::string modelName = "VR-1180";  // written into its 32-byte field as given (cut to 32)
  std::string typeName = "NS-5000";   // written from offset 36, then its zero and the request byte
  uint8_t descriptionRequest = 0;
  std::array<uint8_t, 4> ipxNetwork{0, 0, 0, 1};
  size_t length = 240;                // how much of the reply is sent
  std::vector<uint8_t> raw;           // when not empty: sent instead of the built reply
};

// An RqpSearchRequest: at least 4 bytes, type 4 and the family's product id 0x9506.
bool IsSearchRequest(const std::vector<uint8_t>& datagram);
// The reply of a server with this identity, MAC and IPv4 address (host order).
std::vector<uint8_t> BuildSearchReply(const SearchIdentity& identity, const std::array<uint8_t, 6>& mac,
                                      uint32_t ipv4);
// The answer to a search request, or silence.
std::optional<std::vector<uint8_t>> AnswerSearch(const SearchIdentity& identity, const std::array<uint8_t, 6>& mac,
                                                 uint32_t ipv4);

}  // namespace psemu

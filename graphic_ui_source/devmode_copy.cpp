/*
 * Lays a caller's DEVMODE bytes over a work copy: the size words are read first, then the public
 * part is copied and the work copy's own four words are put back over it, and last the private
 * part is taken from the offset that the caller's dmSize gives.
 */
#include "devmode_copy.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "common/byte_io.h"

namespace graphic {

int32_t CopyDevmodeBytes(std::span<const uint8_t> caller, DEVMODEW& workPublic, std::span<uint8_t> workPrivate) {
  const auto specVersion = byte_io::ReadLE<uint16_t>(caller, offsetof(DEVMODEW, dmSpecVersion));
  const auto size = byte_io::ReadLE<uint16_t>(caller, offsetof(DEVMODEW, dmSize));
  const auto extra = byte_io::ReadLE<uint16_t>(caller, offsetof(DEVMODEW, dmDriverExtra));
  if (!specVersion || !size || !extra) return -1;
  if (*size != 188 && *size != 212 && *size != 220 && *specVersion == 0) return -1;

  // The four words from dmSpecVersion to dmDriverExtra describe the work copy itself.
  const std::span<uint8_t> pub = StructBytes(workPublic);
  constexpr size_t kWords = offsetof(DEVMODEW, dmSpecVersion);
  constexpr size_t kWordsLength = offsetof(DEVMODEW, dmFields) - kWords;
  std::array<uint8_t, kWordsLength> own{};
  byte_io::ReadBytes(pub, kWords, own);

  // The caller's sizes are believed only as far as its buffer goes.
  const size_t pubLen = std::min<size_t>({*size, pub.size(), caller.size()});
  byte_io::WriteBytes(pub, 0, caller.first(pubLen));
  byte_io::WriteBytes(pub, kWords, own);
  // A 300-byte buffer with dmSize 220 and dmDriverExtra 200 yields at most 80 private bytes. A
  // dmSize beyond the buffer leaves the private part as it was.
  size_t privLen = 0;
  if (*size <= caller.size()) {
    privLen = std::min<size_t>({*extra, workPrivate.size(), caller.size() - *size});
    byte_io::WriteBytes(workPrivate, 0, caller.subspan(*size, privLen));
  }
  return static_cast<int32_t>(pubLen + privLen);
}

}  // namespace graphic

// The printer's 32-byte answer to the status request ESC i S (and, from the LM-7400PC while it
// prints, the unasked records of the same form). The record comes from the printer: its one
// 16-bit field, the phase number in bytes 20 and 21, is big-endian (byte 20 high), unlike every
// format the package sends to a printer. Read and written through byte_io, never by casting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/byte_io.h"

namespace lumaro {

// ESC i S: asks the printer for one record of status type 0.
inline constexpr std::array<uint8_t, 3> kStatusRequest = {0x1B, 0x69, 0x53};

// The head every record begins with: 0x80 0x20 'B'.
inline constexpr std::array<uint8_t, 3> kStatusReplyHead = {0x80, 0x20, 0x42};

// The series code of every model this package serves (byte 3, the low byte of the model id).
inline constexpr uint8_t kSeriesCode = 0x30;

enum class StatusType : uint8_t {
  kReply = 0,          // the answer to ESC i S
  kPrintingCompleted = 1,
  kErrorOccurred = 2,
  kTurnedOff = 3,      // 3 and 4: the printer went away
  kGone = 4,
  kNotification = 5,
  kPhaseChange = 6,
};

struct PrinterStatusReply {
  static constexpr size_t kSize = 32;
  // Offsets of the fields the package reads.
  static constexpr size_t kSeries = 3;
  static constexpr size_t kModel = 4;
  static constexpr size_t kError1 = 8;
  static constexpr size_t kError2 = 9;
  static constexpr size_t kMediaWidth = 10;   // millimetres, 0 without media
  static constexpr size_t kMediaType = 11;    // 0 without media
  static constexpr size_t kMediaLength = 17;  // millimetres
  static constexpr size_t kStatusType = 18;
  static constexpr size_t kPhaseType = 19;
  static constexpr size_t kPhaseNumber = 20;  // two bytes, high byte first
  static constexpr size_t kNotification = 22;

  std::array<uint8_t, kSize> bytes{};

  // The record starting at `data`, when 32 bytes are there and they begin with the head.
  static std::optional<PrinterStatusReply> Parse(std::span<const uint8_t> data);

  uint8_t Series() const { return bytes[kSeries]; }
  uint8_t Model() const { return bytes[kModel]; }
  uint8_t Error1() const { return bytes[kError1]; }
  uint8_t Error2() const { return bytes[kError2]; }
  uint8_t MediaWidth() const { return bytes[kMediaWidth]; }
  uint8_t MediaType() const { return bytes[kMediaType]; }
  uint8_t MediaLength() const { return bytes[kMediaLength]; }
  uint8_t Type() const { return bytes[kStatusType]; }
  uint8_t PhaseType() const { return bytes[kPhaseType]; }
  uint16_t PhaseNumber() const { return byte_io::LoadBE<uint16_t>(bytes.data() + kPhaseNumber); }
  uint8_t NotificationNumber() const { return bytes[kNotification]; }
  bool HasMedia() const { return MediaWidth() != 0 || MediaType() != 0; }

  // Whether the reply comes from the model whose capability library answers `modelId` for
  // DCAP_MODELID: byte 3 is the id's low byte (the series), byte 4 its high byte (the model).
  bool MatchesModel(uint16_t modelId) const {
    return Series() == static_cast<uint8_t>(modelId & 0xFF) && Model() == static_cast<uint8_t>(modelId >> 8);
  }
};

// The offset of the first record head in `data` (bytes before it are not part of the record),
// or nullopt when no complete head is there.
std::optional<size_t> FindStatusReplyHead(std::span<const uint8_t> data);

// The first whole record in `data`, skipping whatever comes before its head.
std::optional<PrinterStatusReply> FindStatusReply(std::span<const uint8_t> data);

// A status-type-0 record of the model `modelId` with the given media, as a printer sends it.
PrinterStatusReply MakeStatusReply(uint16_t modelId, uint8_t mediaWidth, uint8_t mediaType,
                                   uint8_t mediaLength);

}  // namespace lumaro

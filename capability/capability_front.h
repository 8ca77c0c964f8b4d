// The front every capability DLL answers MyDeviceCapabilities through: the order in which an
// index is looked at (DCAP_MODELID first, then the DEVMODE test, then the index table), the
// caller's DEVMODE fields read within the size it declares, and the list indices' size query.
// A provider supplies the values and writes the lists; the front is the same for all of them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

#include "common/capability_interface.h"

namespace capability {

// What a provider may read of a caller's DEVMODEA. Fields the DEVMODE does not cover read 0.
struct DevmodeFields {
  bool present = false;
  uint16_t dmSize = 0;
  uint16_t dmDriverExtra = 0;
  int16_t dmPrintQuality = 0;
  int16_t dmYResolution = 0;
  // The private word at dmSize + 8 (the option block's ClassRequest); 0 when dmDriverExtra < 10.
  uint16_t classRequest = 0;
};

// Offsets in DEVMODEA (its public part is 156 bytes: 32-byte names).
inline constexpr size_t kDevmodeAHeaderSize = 40;  // up to and including dmFields
inline constexpr size_t kDevmodeASizeField = 36;
inline constexpr size_t kDevmodeADriverExtraField = 38;
inline constexpr size_t kDevmodeAPrintQuality = 58;
inline constexpr size_t kDevmodeAYResolution = 64;
inline constexpr size_t kPrivateClassRequest = 8;
inline constexpr uint16_t kMinDriverExtraForClassRequest = 10;

// Reads the fields from a DEVMODE's bytes; `bytes` is what the caller declared (dmSize +
// dmDriverExtra, at least the header). A field outside the public part (by dmSize) or outside
// `bytes` reads 0.
DevmodeFields ReadDevmodeFields(std::span<const uint8_t> bytes);

// The bytes a caller's DEVMODE declares: its header, then dmSize + dmDriverExtra.
std::span<const uint8_t> DeclaredDevmodeBytes(const DEVMODEA* devmode);

// One call as the provider sees it.
struct CapabilityCall {
  LPCSTR device = nullptr;
  uint8_t* output = nullptr;  // NULL: a size query
  DevmodeFields devmode;
};

// The single values of a call (some providers choose them by the DEVMODE or the device name).
struct CapabilityValues {
  uint16_t valueA = 0;
  uint16_t valueB = 0;
  uint16_t valueC = 0;
  uint16_t valueD = 0;
  uint16_t valueE = 0;
  uint32_t ability = 0;
  uint16_t multiples = 0;
};

class CapabilityProvider {
 public:
  virtual ~CapabilityProvider() = default;
  virtual LONG ModelId() const = 0;
  // Also called without a DEVMODE (call.devmode.present false) for DCAP_ABILITY.
  virtual CapabilityValues Values(const CapabilityCall& call) const = 0;
  // The list indices: the number of records; they are written from call.output when it is not
  // NULL. Margins returns -1 from a provider that has none.
  virtual LONG Papers(const CapabilityCall& call) const = 0;
  virtual LONG Lengths(const CapabilityCall& call) const = 0;
  virtual LONG Margins(const CapabilityCall& call) const = 0;
};

// The whole query: only the low 16 bits of index count; DCAP_MODELID is answered whatever the
// other arguments; without a DEVMODE only DCAP_ABILITY is answered; unknown indices give -1.
LONG AnswerCapabilityQuery(const CapabilityProvider& provider, LPCSTR device, DWORD index,
                           LPVOID output, const DEVMODEA* devmode);

}  // namespace capability

/*
 * Answers a capability query by settling the cases that need no DEVMODE first, then reading the
 * caller's DEVMODE into a small struct and passing it to the provider. List indices go straight to
 * the provider's own writers, while the remaining ones share a single Values call whose fields are
 * packed into the LONG result. The DEVMODE is read as raw bytes at fixed offsets, each field
 * bounded by the sizes the caller declares.
 */
#include "capability_front.h"

#include "common/byte_io.h"

namespace capability {

using byte_io::GetLE;

DevmodeFields ReadDevmodeFields(std::span<const uint8_t> bytes) {
  DevmodeFields f;
  if (bytes.size() < kDevmodeAHeaderSize) return f;
  f.present = true;
  f.dmSize = GetLE<uint16_t>(bytes, kDevmodeASizeField);
  f.dmDriverExtra = GetLE<uint16_t>(bytes, kDevmodeADriverExtraField);
  // A public field counts only when the caller's dmSize says the DEVMODE has it.
  auto publicField = [&](size_t offset) -> int16_t {
    // With a dmSize of 60 the print quality at 58 is read, but the resolution at 64 gives 0.
    if (!byte_io::Fits(f.dmSize, offset, sizeof(int16_t))) return 0;
    return GetLE<int16_t>(bytes, offset);
  };
  f.dmPrintQuality = publicField(kDevmodeAPrintQuality);
  f.dmYResolution = publicField(kDevmodeAYResolution);
  // The private word sits at 8 and is two bytes long, hence the minimum of 10.
  if (f.dmDriverExtra >= kMinDriverExtraForClassRequest)
    f.classRequest = GetLE<uint16_t>(bytes, size_t{f.dmSize} + kPrivateClassRequest);
  return f;
}

std::span<const uint8_t> DeclaredDevmodeBytes(const DEVMODEA* devmode) {
  if (devmode == nullptr) return {};
  auto* p = reinterpret_cast<const uint8_t*>(devmode);
  size_t declared = size_t{devmode->dmSize} + devmode->dmDriverExtra;
  // The header is the least that is spanned, since dmSize and dmDriverExtra themselves lie in it.
  return {p, declared < kDevmodeAHeaderSize ? kDevmodeAHeaderSize : declared};
}

LONG AnswerCapabilityQuery(const CapabilityProvider& provider, LPCSTR device, DWORD index,
                           LPVOID output, const DEVMODEA* devmode) {
  index &= kDcapIndexMask;
  if (index == DCAP_MODELID) return provider.ModelId();
  CapabilityCall call;
  call.device = device;
  call.output = static_cast<uint8_t*>(output);
  if (devmode == nullptr) {
    if (index == DCAP_ABILITY) return static_cast<LONG>(provider.Values(call).ability);
    return -1;
  }
  call.devmode = ReadDevmodeFields(DeclaredDevmodeBytes(devmode));
  switch (index) {
    case DCAP_PAPERS:
      return provider.Papers(call);
    case DCAP_LENGTHS:
      return provider.Lengths(call);
    case DCAP_MARGINS:
      return provider.Margins(call);
    case DCAP_ZERO_274:
    case DCAP_ZERO_275:
      return 0;
    default:
      break;
  }
  const CapabilityValues v = provider.Values(call);
  switch (index) {
    case DCAP_VALUE_AB:
      // Widening before the shift keeps a valueB of 0x8000 or more out of the sign bit of an int.
      // With B = 2 and A = 3 the answer is 0x00020003.
      return static_cast<LONG>((uint32_t{v.valueB} << 16) | v.valueA);
    case DCAP_ABILITY:
      return static_cast<LONG>(v.ability);
    case DCAP_VALUE_E:
      return v.valueE;
    case DCAP_VALUE_CD:
      return static_cast<LONG>((uint32_t{v.valueC} << 16) | v.valueD);
    case DCAP_MULTIPLES:
      return v.multiples;
    default:
      return -1;
  }
}

}  // namespace capability

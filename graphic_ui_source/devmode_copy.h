// The first step of merging an application's DEVMODE, shared by the drivers: the caller's bytes
// copied over the device's work copy, every read bounded by the buffer the caller handed over.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <type_traits>

namespace graphic {

// CopyDevmodeBytes: copies the caller's DEVMODE (caller holds exactly the bytes the caller
// handed over; nothing beyond it is read) over a work copy given as its public part (a whole
// DEVMODEW) and its private part: the public part up to the smaller size, with the work copy's
// dmSpecVersion, dmDriverVersion, dmSize and dmDriverExtra kept, then the caller's private part
// (behind its dmSize) up to the smaller dmDriverExtra. Refused (-1, work untouched) unless
// dmSize is 188, 212 or 220 or dmSpecVersion is not 0, or when the buffer does not even hold the
// size words. Returns the bytes copied.
int32_t CopyDevmodeBytes(std::span<const uint8_t> caller, DEVMODEW& workPublic, std::span<uint8_t> workPrivate);

// The bytes of a structure the drivers keep as a Windows layout (a DEVMODE's private part).
template <typename T>
std::span<uint8_t> StructBytes(T& s) {
  static_assert(std::is_trivially_copyable_v<T>);
  return {reinterpret_cast<uint8_t*>(&s), sizeof s};
}

}  // namespace graphic

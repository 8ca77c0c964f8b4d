// Fault injection: points in the layer where a Windows call can be made to fail on demand, so
// tests can provoke what a real machine does rarely (a failed allocation, a failed critical-section
// init, a short write). Arming is process-wide; a child process is armed through the environment
// variable WINFAULTS, read at load time: "alloc=3,critsec=1" makes the 3rd allocation and the 1st
// critical-section init fail; "alloc=2:4" makes the 2nd to the 5th allocations fail.
#pragma once

#define PLATFORM_FAULTS_API __attribute__((visibility("default")))

namespace platform::faults {

// The nth call (1 = the next) from now at `point` fails, and the count - 1 calls after it.
// Re-arming a point replaces its earlier arming; count <= 0 disarms it.
PLATFORM_FAULTS_API void Arm(const char* point, int nth, int count = 1);
PLATFORM_FAULTS_API void Disarm(const char* point);
PLATFORM_FAULTS_API void DisarmAll();
// Called by the layer at `point`: true when this call is to fail. One relaxed atomic load when
// nothing is armed.
PLATFORM_FAULTS_API bool ShouldFail(const char* point);
// Arms from a WINFAULTS-style spec; returns false (arming what it could) when part of it is
// malformed.
PLATFORM_FAULTS_API bool ArmFromSpec(const char* spec);

}  // namespace platform::faults

// Messages whose lParam points to a block the receiving window procedure reads: SendMessage to a
// thread of another process copies the block into the message and rebuilds it in the receiver's
// memory for the call, as Windows does for the system's own messages with pointer parameters.
#pragma once

#include <windows.h>

#include <stddef.h>

namespace platform::user {

enum class CarriedBlock { kNone, kBlock, kBad };

// kBlock with the block and its size when `message` with these parameters points to one;
// kNone when its parameters are plain values; kBad when the block is malformed or larger than
// a message can carry.
CarriedBlock BlockOf(UINT message, WPARAM wParam, LPARAM lParam, const void** data, size_t* size);

}  // namespace platform::user

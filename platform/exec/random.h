// Random numbers from the kernel, for identities that must not repeat
// between runs (a backup's id). Blocks only until the kernel's pool is
// initialised at boot.
#pragma once

#include <cstddef>
#include <span>

#include "platform/exec/types.h"

namespace exec {

// Fills out from getrandom; false when the kernel gave fewer bytes (out is
// then undefined and the caller must not use it as random).
bool fill_random_bytes(std::span<UBYTE> out);

// A random number of 31 bits (0..0x7FFFFFFF); falls back to a mix of the
// clock, the process id and a counter only when the kernel refuses.
ULONG random_u31();

}  // namespace exec

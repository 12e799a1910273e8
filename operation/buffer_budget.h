// The memory a run's rings may take, shared by the backup and the restore run
// control: a number of units of 40,960 bytes from what memory is free, less a
// reserve and the medium's own buffer, limited by the settings' buffer level.
// A backup's rings hold 4 buffers a unit in one ring or 2 in each of two.
#pragma once

#include <cstdint>

#include "platform/exec/types.h"

namespace operation {

using exec::LONG;
using exec::ULONG;

constexpr std::int64_t kBufferUnitBytes = 40960;
constexpr std::int64_t kMemoryReserve = 307200;     // left to the rest of the program
constexpr std::int64_t kAnyMemoryReserve = 204800;  // taken off when free fast memory is unknown (0)

// The units for freeFast bytes of free fast memory (0: use freeAny), a
// medium buffer of mediumBuffer bytes and the buffer level (-1: no limit).
// Never below 1.
ULONG buffer_units(std::uint64_t freeFast, std::uint64_t freeAny, std::uint64_t mediumBuffer, LONG bufferLevel);

// buffer_units from the system's free memory, the settings' medium and level.
ULONG run_buffer_units();

}  // namespace operation

/*
 * Works out how many buffer units a run may take, from the free memory and the settings, with the
 * arithmetic kept apart from the system calls.
 */
#include "operation/buffer_budget.h"

#include <algorithm>

#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "platform/exec/memory.h"

namespace operation {

ULONG buffer_units(std::uint64_t freeFast, std::uint64_t freeAny, std::uint64_t mediumBuffer, LONG bufferLevel)
{
    std::int64_t budget = freeFast != 0 ? static_cast<std::int64_t>(freeFast)
                                        : static_cast<std::int64_t>(freeAny) - kAnyMemoryReserve;
    budget -= kMemoryReserve + static_cast<std::int64_t>(mediumBuffer);
    if (budget <= 0)
        return 1;
    // With 1,000,000 bytes of fast memory and no medium buffer, 692,800 remain, which makes 16
    // units. A level of 8 lowers that to 8; a level of 20 would need 819,200 bytes and is ignored.
    // Level 0 ends as 1.
    std::int64_t units = budget / kBufferUnitBytes;
    if (bufferLevel != -1 && bufferLevel >= 0 && bufferLevel * kBufferUnitBytes <= budget)
        units = bufferLevel;
    return units < 1 ? 1 : static_cast<ULONG>(std::min<std::int64_t>(units, 0x7FFFFFFF));
}

ULONG run_buffer_units()
{
    // A tape takes a buffer of one command's bytes beside the rings. (The
    // removable medium's cylinder buffer joins it with that medium.)
    const bool tape = core::Settings.medium == 2 && core::Settings.blockDeviceMedium == 0;
    const std::uint64_t medium = tape ? core::LiveStreamerSettings.MaxTransfer : 0;
    return buffer_units(exec::AvailMem(exec::MEMF_FAST), exec::AvailMem(exec::MEMF_ANY), medium,
                        core::Settings.bufferLevel);
}

}  // namespace operation

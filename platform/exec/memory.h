// Exec memory: vectors that remember their size, private pools with puddles,
// and task-pooled memory that is given back when its task ends.
//   AllocVec/AllocPooled/AllocTaskPooled: null when out of memory (never throw).
//   FreeVec(null) and FreePooled of null do nothing.
#pragma once

#include <functional>

#include "platform/exec/types.h"

namespace exec {

constexpr ULONG MEMF_ANY = 0;
constexpr ULONG MEMF_PUBLIC = 1u << 0;
constexpr ULONG MEMF_CHIP = 1u << 1;
constexpr ULONG MEMF_FAST = 1u << 2;
constexpr ULONG MEMF_24BITDMA = 1u << 9;  // kept for settings records; means nothing here
constexpr ULONG MEMF_CLEAR = 1u << 16;
constexpr ULONG MEMF_SEM_PROTECTED = 1u << 20;  // pools here are always thread-safe

APTR AllocVec(ULONG size, ULONG flags);
void FreeVec(APTR memory);

APTR CreatePool(ULONG flags, ULONG puddleSize, ULONG threshold);  // null on failure
void DeletePool(APTR pool);  // frees every allocation of the pool
APTR AllocPooled(APTR pool, ULONG size);
void FreePooled(APTR pool, APTR memory, ULONG size);

// From the calling task's own pool; whatever is left is freed when the task ends.
APTR AllocTaskPooled(ULONG size);
void FreeTaskPooled(APTR memory, ULONG size);

// The largest block the system could give; Linux reports available memory.
ULONG AvailMem(ULONG flags);
constexpr ULONG MEMF_LARGEST = 1u << 17;
constexpr ULONG MEMF_TOTAL = 1u << 19;

// Test hook: when set, every allocation above asks it first, and fails when
// it answers true. Used to test out-of-memory paths.
void set_allocation_failure_hook(std::function<bool(ULONG size)> hook);

}  // namespace exec

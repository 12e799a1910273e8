// The node pool of a selection tree: a chain of 20,500-byte cleared blocks,
// a five-word header and 20,480 bytes of storage each, handed out in even
// sizes and freed only as a whole chain.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

#include "platform/exec/types.h"

namespace selection {

using exec::ULONG;

constexpr ULONG kNodePoolBlockSize = 20500;
constexpr ULONG kNodePoolCapacity = 20480;

struct NodePoolBlock {
    NodePoolBlock* next;         // next block in the chain, null for the last
    unsigned char* storage;      // start of the storage area
    ULONG capacity;              // always kNodePoolCapacity
    unsigned char* nextFree;     // next free byte of the storage area
    ULONG freeBytes;             // bytes still free in the storage area
    alignas(8) unsigned char area[kNodePoolCapacity];
};

// Zeroed memory of the rounded-up even size from the current block, opening
// a new block when the rest does not fit; null when out of memory or when
// the size exceeds a block (the new, empty block then stays in the chain).
// *current holds null for a pool that has no block yet; 0 bytes only makes
// sure the pool has a block.
void* NodePoolAlloc(NodePoolBlock** current, ULONG size);

// Frees every block of the chain that starts at first; null is allowed.
void FreeNodePool(NodePoolBlock* first);

// The scanner's pool cursor, shared by the scan, the catalog reader and the
// Writer, one process at a time.
extern NodePoolBlock* ScanPoolCursor;

// As NodePoolAlloc, at an address aligned for a native record; the padding
// before it is consumed like any other bytes.
void* node_pool_alloc_aligned(NodePoolBlock** current, ULONG size, ULONG alignment);

// Nodes in the pool are plain records constructed in place; they are never
// destroyed, only freed with their pool.
template <typename Record>
Record* node_pool_new(NodePoolBlock** current)
{
    static_assert(std::is_trivially_destructible_v<Record>);
    void* memory = node_pool_alloc_aligned(current, static_cast<ULONG>(sizeof(Record)), alignof(Record));
    return memory ? new (memory) Record{} : nullptr;
}

}  // namespace selection

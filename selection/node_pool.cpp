/*
 * Hands out memory by moving a free pointer through the current block and chains a new block when
 * the rest is too small. The caller's cursor moves on with each new block, so the caller must keep
 * the first block itself to free the chain later. Single allocations cannot be given back.
 */
#include "selection/node_pool.h"

#include <cstdint>
#include <new>

#include "platform/exec/memory.h"

namespace selection {

NodePoolBlock* ScanPoolCursor = nullptr;

namespace {

// Rounds up to even: 5 becomes 6, and 6 stays 6.
ULONG round_size(ULONG size) { return (size + 1) & ~ULONG{1}; }

void* take(NodePoolBlock* block, ULONG size)
{
    unsigned char* at = block->nextFree;
    block->nextFree += size;
    block->freeBytes -= size;
    return at;
}

// A new cleared block behind the current one, made current; false when out of memory.
bool open_block(NodePoolBlock** current)
{
    void* memory = exec::AllocVec(sizeof(NodePoolBlock), exec::MEMF_CLEAR);
    if (!memory)
        return false;
    auto* block = new (memory) NodePoolBlock;
    block->next = nullptr;
    block->storage = block->area;
    block->capacity = kNodePoolCapacity;
    block->nextFree = block->area;
    block->freeBytes = kNodePoolCapacity;
    // The cursor must be the chain's last block, since its next pointer is overwritten here.
    if (*current)
        (*current)->next = block;
    *current = block;
    return true;
}

}  // namespace

void* NodePoolAlloc(NodePoolBlock** current, ULONG size)
{
    if (size > kNodePoolCapacity)
        size = kNodePoolCapacity + 2;  // fits no block; also keeps the rounding from wrapping
    size = round_size(size);
    // When this fails, the unused rest of the old block is given up.
    if (*current && (*current)->freeBytes >= size)
        return take(*current, size);
    if (!open_block(current))
        return nullptr;
    if (size > (*current)->freeBytes)
        return nullptr;
    return take(*current, size);
}

void* node_pool_alloc_aligned(NodePoolBlock** current, ULONG size, ULONG alignment)
{
    if (NodePoolBlock* block = *current) {
        const auto address = reinterpret_cast<std::uintptr_t>(block->nextFree);
        // With alignment 8, an address ending in 6 needs 2 bytes; the outer remainder turns 8 into
        // 0 for an aligned address.
        const auto padding = static_cast<ULONG>((alignment - address % alignment) % alignment);
        if (size <= kNodePoolCapacity && block->freeBytes >= padding + round_size(size)) {
            take(block, padding);
            return take(block, round_size(size));
        }
        // A fresh block's area is aligned.
        if (!open_block(current))
            return nullptr;
    }
    return NodePoolAlloc(current, size);
}

void FreeNodePool(NodePoolBlock* first)
{
    // The link is read before its block is freed.
    while (first) {
        NodePoolBlock* next = first->next;
        exec::FreeVec(first);
        first = next;
    }
}

}  // namespace selection

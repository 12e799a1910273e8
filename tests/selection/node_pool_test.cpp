// The node pool's block accounting.
#include <gtest/gtest.h>

#include <cstdint>

#include "selection/node_pool.h"
#include "selection/tree_nodes.h"

using namespace selection;

namespace {

// Counts from the given block onwards, so callers must pass the first block of the chain; null
// gives 0.
int chain_length(const NodePoolBlock* first)
{
    int n = 0;
    for (; first; first = first->next)
        ++n;
    return n;
}

}  // namespace

TEST(NodePool, OddSizesConsumeOneMoreAndEverythingIsZero)
{
    NodePoolBlock* current = nullptr;
    EXPECT_NE(NodePoolAlloc(&current, 0), nullptr) << "0 bytes opens the first block";
    NodePoolBlock* first = current;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->freeBytes, kNodePoolCapacity);
    // One byte takes 2 and three bytes take 4. That puts b two bytes after a and leaves the block
    // 6 bytes down.
    auto* a = static_cast<unsigned char*>(NodePoolAlloc(&current, 1));
    auto* b = static_cast<unsigned char*>(NodePoolAlloc(&current, 3));
    EXPECT_EQ(b - a, 2);
    EXPECT_EQ(first->freeBytes, kNodePoolCapacity - 6);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 2, 0u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b[i], 0);
    FreeNodePool(first);
}

TEST(NodePool, ARequestThatDoesNotFitStartsANewBlockAndTheTailIsLost)
{
    NodePoolBlock* current = nullptr;
    ASSERT_NE(NodePoolAlloc(&current, 20000), nullptr);
    NodePoolBlock* first = current;
    // 480 bytes remain after the first request. 481 is rounded up to 482, which no longer fits.
    void* next = NodePoolAlloc(&current, 481);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(current, first);
    EXPECT_EQ(first->freeBytes, 480u) << "the old block's tail is never used again";
    EXPECT_EQ(current->freeBytes, kNodePoolCapacity - 482);
    // These 2 bytes would fit the old tail, but allocation looks only at the current block.
    NodePoolAlloc(&current, 2);
    EXPECT_EQ(first->freeBytes, 480u);
    EXPECT_EQ(chain_length(first), 2);
    FreeNodePool(first);
}

TEST(NodePool, OversizedRequestFailsButLeavesAnEmptyBlock)
{
    NodePoolBlock* current = nullptr;
    NodePoolAlloc(&current, 10);
    NodePoolBlock* first = current;
    // The new block is linked in before the request is found too large, so the caller gets null
    // and current has still moved on.
    EXPECT_EQ(NodePoolAlloc(&current, kNodePoolCapacity + 1), nullptr);
    EXPECT_EQ(chain_length(first), 2);
    EXPECT_EQ(current->freeBytes, kNodePoolCapacity);
    // Rounding this odd size up in 32 bits would give 0, which would seem to fit.
    EXPECT_EQ(NodePoolAlloc(&current, 0xFFFFFFFFu), nullptr) << "no wrap in the rounding";
    EXPECT_EQ(NodePoolAlloc(&current, kNodePoolCapacity), current->storage) << "a full block still fits";
    FreeNodePool(first);  // the whole chain, empty blocks included
}

TEST(NodePool, RecordsAreAlignedAfterOddNames)
{
    NodePoolBlock* current = nullptr;
    // Takes 4 bytes, leaving the next free address even but not necessarily aligned for a record.
    NodePoolAlloc(&current, 3);
    NodePoolBlock* first = current;
    DirNode* dir = node_pool_new<DirNode>(&current);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(dir) % alignof(DirNode), 0u);
    EXPECT_EQ(dir->nodeType, kNodeDirectory);
    // Fill the block to a few bytes short, then a record must open a new block.
    NodePoolAlloc(&current, current->freeBytes - 2);
    FileNode* file = node_pool_new<FileNode>(&current);
    ASSERT_NE(file, nullptr);
    EXPECT_NE(current, first);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(file) % alignof(FileNode), 0u);
    // Freeing starts at the remembered first block, since current now points at a later one and
    // the links run forward only.
    FreeNodePool(first);
}

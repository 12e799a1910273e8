// The BlockDeviceHeader against hand-computed bytes, its malformed forms,
// and the medium layout's arithmetic.
#include "engine/block_device_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/support/golden_bytes.h"

namespace {

using namespace engine;

// The partition has cylinders 0 to 99 of two 512-byte sectors, 102400 bytes in all, and the 50
// blocks of 1024 bytes fill only half of it. The tests below decode against that size, so a change
// to the geometry or to the block values has to be carried into the golden bytes and the limits
// there.
BlockDeviceHeader sample()
{
    BlockDeviceHeader header;
    core::PartitionDevice& p = header.partition;
    p.bytesPerSector = 512;
    p.sectorsPerCylinder = 2;
    p.sectorsPerBlock = 1;
    p.highCylinder = 99;
    p.rootSector = 99;
    // The 16 characters are copied without a terminating NUL. The golden bytes expect zeros from
    // offset 68 up to the unit at 84, so the rest of the name must already be zero in a fresh
    // header.
    std::memcpy(p.deviceName.data(), "partition.device", 16);
    p.unit = 2;
    p.mediumBlockSize = 1024;
    p.mediumBlocks = 50;
    p.maxTransfer = 0x7FFFFFFF;
    // The bytes run from 1 to 146, all different and none zero, so a shifted, shortened or skipped
    // copy shows up in the comparison.
    for (std::size_t i = 0; i < header.jobHeader.size(); ++i)
        header.jobHeader[i] = static_cast<UBYTE>(i + 1);
    core::BigSizeSetUInt64(&header.firstPosition, 5000);
    header.sequence = 77;
    header.mediumNumber = 3;
    return header;
}

TEST(BlockDeviceHeader, EncodesAtItsOffsets)
{
    std::array<UBYTE, kBlockDeviceHeaderSize> bytes{};
    EncodeBlockDeviceHeader(bytes, sample());
    // Starting from zeros makes every offset that is not filled in below a check as well: the
    // encoder must leave 0 there, for example at 32 and 40.
    std::array<UBYTE, kBlockDeviceHeaderSize> golden{};
    golden::put_text(golden, 0, "BRIS");
    golden::put(golden, 4, {0x00, 0x00, 0xDE, 0xA8});      // 57000
    golden::put(golden, 8, {0x00, 0x00, 0x02, 0x3E});      // 574
    golden::put(golden, 12, {0x00, 0x00, 0xDE, 0xA8});     // the record: 57000
    golden::put(golden, 16, {0x00, 0x00, 0x01, 0x90});     // 400
    golden::put(golden, 20, {0x00, 0x00, 0x02, 0x00});     // 512 bytes per sector
    golden::put(golden, 24, {0x00, 0x00, 0x00, 0x02});     // sectors per cylinder
    golden::put(golden, 28, {0x00, 0x00, 0x00, 0x01});     // sectors per block
    golden::put(golden, 36, {0x00, 0x00, 0x00, 0x63});     // high cylinder 99
    golden::put(golden, 44, {0x00, 0x00, 0x00, 0x63});     // root sector 99
    golden::put_text(golden, 52, "partition.device");
    golden::put(golden, 84, {0x00, 0x00, 0x00, 0x02});     // unit
    golden::put(golden, 92, {0x00, 0x00, 0x04, 0x00});     // B = 1024
    golden::put(golden, 96, {0x00, 0x00, 0x00, 0x32});     // N = 50
    golden::put(golden, 100, {0x7F, 0xFF, 0xFF, 0xFF});    // largest transfer
    // 104 and 108, the record's run-time handles, stay 0.
    for (std::size_t i = 0; i < 146; ++i)
        golden[412 + i] = static_cast<UBYTE>(i + 1);
    golden::put(golden, 558, {0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x03, 0x88});  // 5000 = 4 KB + 904
    golden::put(golden, 566, {0x00, 0x00, 0x00, 0x4D});    // sequence 77
    golden::put(golden, 570, {0x00, 0x00, 0x00, 0x03});    // medium 3
    // The loop stops at the first differing byte and names its offset, which points straight at
    // the misplaced field. It also means the decoding below only runs on bytes already proved
    // right.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], golden[i]) << "offset " << i;

    BlockDeviceHeader back;
    // The decoder is given the sector size and the partition's size in bytes, and holds the block
    // size and block count from the header against them.
    ASSERT_EQ(DecodeBlockDeviceHeader(bytes, 512, 100 * 1024, &back), BlockHeaderError::None);
    EXPECT_EQ(back.partition.mediumBlockSize, 1024u);
    EXPECT_EQ(back.partition.mediumBlocks, 50u);
    EXPECT_EQ(back.sequence, 77u);
    EXPECT_EQ(back.mediumNumber, 3u);
    EXPECT_EQ(back.jobHeader, sample().jobHeader);
    EXPECT_TRUE(SniffBlockDeviceHeader(bytes));
}

// Each case spoils one thing in an otherwise valid header, so the expected error can be traced to
// that change alone.
TEST(BlockDeviceHeader, MalformedHeadersAreRefusedBeforeAnythingIsSized)
{
    // Every call encodes a new sample and returns its own array, so no change leaks from one case
    // into the next.
    const auto with = [](auto change) {
        std::array<UBYTE, kBlockDeviceHeaderSize> bytes{};
        EncodeBlockDeviceHeader(bytes, sample());
        change(bytes);
        return bytes;
    };
    // Stores the value with its high byte first, as the encoder does: 57001 becomes 00 00 DE A9.
    const auto set32 = [](auto& bytes, std::size_t at, ULONG v) {
        bytes[at] = static_cast<UBYTE>(v >> 24);
        bytes[at + 1] = static_cast<UBYTE>(v >> 16);
        bytes[at + 2] = static_cast<UBYTE>(v >> 8);
        bytes[at + 3] = static_cast<UBYTE>(v);
    };
    // Some values pass one check in order to reach another. 512 and 0xFFFFFE00 are whole sectors,
    // so only their size can refuse them, while 1000 is larger than the header but no multiple of
    // 512. A count of 101 needs 103424 bytes where the partition has 102400.
    struct Case {
        const char* what;
        std::array<UBYTE, kBlockDeviceHeaderSize> bytes;
        std::size_t size;
        BlockHeaderError error;
    } cases[] = {
        {"truncated", with([](auto&) {}), 573, BlockHeaderError::Truncated},
        {"magic", with([](auto& b) { b[0] = 'X'; }), 574, BlockHeaderError::MagicWrong},
        {"version", with([&](auto& b) { set32(b, 4, 57001); }), 574, BlockHeaderError::VersionWrong},
        {"B = 4", with([&](auto& b) { set32(b, 92, 4); }), 574, BlockHeaderError::BlockSizeInsane},
        {"B = 0", with([&](auto& b) { set32(b, 92, 0); }), 574, BlockHeaderError::BlockSizeInsane},
        {"B = 512, below 574", with([&](auto& b) { set32(b, 92, 512); }), 574, BlockHeaderError::BlockSizeInsane},
        {"B = 574", with([&](auto& b) { set32(b, 92, 574); }), 574, BlockHeaderError::BlockSizeInsane},
        {"B not whole sectors", with([&](auto& b) { set32(b, 92, 1000); }), 574, BlockHeaderError::BlockSizeInsane},
        {"huge B", with([&](auto& b) { set32(b, 92, 0xFFFFFE00u); }), 574, BlockHeaderError::BlockSizeInsane},
        {"N = 0", with([&](auto& b) { set32(b, 96, 0); }), 574, BlockHeaderError::BlockCountInsane},
        {"huge N", with([&](auto& b) { set32(b, 96, 0xFFFFFFFFu); }), 574, BlockHeaderError::BlockCountInsane},
        {"N one past the partition", with([&](auto& b) { set32(b, 96, 101); }), 574, BlockHeaderError::BlockCountInsane},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlockDeviceHeader header;
        // The span is cut to the case's size, so the truncated case presents 573 bytes, one short
        // of a whole header.
        EXPECT_EQ(DecodeBlockDeviceHeader(std::span<const UBYTE>(c.bytes.data(), c.size), 512, 100 * 1024, &header),
                  c.error);
    }
}

TEST(BlockDeviceLayout, BlocksAndCapacityFollowTheCylinders)
{
    // A cylinder too small for the header is doubled until it is large enough: 100 goes to 200,
    // 400 and then 800, not to 600. The count is the cylinders divided by that factor, rounded
    // down, so 81 cylinders of 512 bytes give 40 blocks. Each block loses 4 bytes to its head and
    // the first another 570, since 574 = 4 + 570.
    struct Case {
        std::uint64_t bytesPerCylinder, cylinders;
        bool fits;
        ULONG blockSize, blocks;
        std::uint64_t capacity;
    } cases[] = {
        {512, 81, true, 1024, 40, 40ull * 1020 - 570},   // an odd last cylinder is never written
        {16 * 63 * 512, 100, true, 516096, 100, 51608630},
        {512, 1, false, 0, 0, 0},                        // N falls to 0
        {575, 3, true, 575, 3, 3ull * 571 - 570},
        {100, 16, true, 800, 2, 2ull * 796 - 570},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytesPerCylinder);
        ULONG b = 0, n = 0;
        ASSERT_EQ(block_medium_layout(c.bytesPerCylinder, c.cylinders, &b, &n), c.fits);
        // A layout that does not fit has no block size or count to compare, so the zeros in its
        // row are not checked.
        if (!c.fits)
            continue;
        EXPECT_EQ(b, c.blockSize);
        EXPECT_EQ(n, c.blocks);
        EXPECT_EQ(block_medium_capacity(b, n), c.capacity);
    }
}

// Block 0 carries 516096 - 574 = 515522 stream bytes and each later block 516092. Position 515521
// is therefore the last in block 0, and 515522 opens block 1 at offset 4, behind its head.
TEST(BlockDeviceLayout, StreamPositionsFindTheirBlock)
{
    const ULONG b = 516096;
    struct Case {
        std::uint64_t d;
        std::uint64_t block;
        ULONG offset;
    } cases[] = {
        {0, 0, 574},
        {516095 - 574, 0, 516095},     // block 0's last byte
        {516096 - 574, 1, 4},          // block 1's first stream byte
        {516096 - 574 + 516092, 2, 4},
        {516096 - 574 + 516091, 1, 516095},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        std::uint64_t block = 0;
        ULONG offset = 0;
        block_medium_locate(b, c.d, &block, &offset);
        EXPECT_EQ(block, c.block);
        EXPECT_EQ(offset, c.offset);
        // This goes the way back: the block's first stream position plus the distance past its
        // head must give the position asked for. It ties the two functions together, so neither
        // can change its idea of the head sizes alone.
        EXPECT_EQ(block_medium_block_start(b, block) + (offset - (block == 0 ? 574 : 4)), c.d);
    }
    // The second medium starts where the first one's capacity ends.
    EXPECT_EQ(block_medium_capacity(b, 100), 100ull * (b - 4) - 570);
}

}  // namespace

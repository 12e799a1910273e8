#include "selection/volume_entry.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace selection {
namespace {

// A mounted volume "Work" of 1000 blocks of 512 bytes, 250 used, opened
// (scan lock, tree of depth 3) and written at input 1,026 / output 100.
VolumeEntry sample_entry(DirNode* root)
{
    VolumeEntry entry;
    entry.head.node.ln_Name = const_cast<char*>("Work");
    entry.head.nameLength = 4;
    entry.origin = kOriginLive;
    entry.type = kVolumeVolume;
    entry.diskType = 0x444F5303;
    entry.diskState = 82;
    entry.numBlocks = 1000;
    entry.numBlocksUsed = 250;
    entry.bytesPerBlock = 512;
    entry.capacity = {500, 0};
    entry.used = {125, 0};
    entry.infoValid = 1;
    entry.scanLock = 0x99;  // any live lock; only its presence is written
    entry.root = root;
    entry.ownLock = 0x55;
    entry.maxDepth = 3;
    entry.inputPosition = {1, 2};
    entry.outputPosition = {0, 100};
    entry.id = 0x11;
    return entry;
}

// Worked out by hand from the field table.
constexpr std::array<std::uint8_t, kVolumeEntrySize> kSampleBytes = {
    0x00, 0x00, 0x00, 0x11,  // 0 successor: the entry's id
    0x00, 0x00, 0x00, 0x11,  // 4 predecessor
    0x00, 0x00,              // 8 type, priority
    0x00, 0x00, 0x00, 0x11,  // 10 name
    0x00, 0x00, 0x00, 0x04,  // 14 name length
    0x00, 0x00, 0x00, 0x7A,  // 18 node size 122
    0x7D, 0x00,              // 22 origin 32000
    0x00, 0x7A,              // 24 record length 122
    0x00, 0x00, 0x00, 0x00,  // 26 pool: none
    0x00, 0x00, 0x00, 0x00,  // 30
    0x00, 0x00, 0x00, 0x02,  // 34 volume
    0x44, 0x4F, 0x53, 0x03,  // 38 DOS\3
    0x00, 0x00, 0x00, 0x00,  // 42 no companion
    0x00, 0x00, 0x00, 0x52,  // 46 validated
    0x00, 0x00, 0x03, 0xE8,  // 50 1000 blocks
    0x00, 0x00, 0x00, 0xFA,  // 54 250 used
    0x00, 0x00, 0x00, 0x00,  // 58 soft errors
    0x00, 0x00, 0x02, 0x00,  // 62 512 bytes per block
    0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x00, 0x00,  // 66 capacity 500 KiB
    0x00, 0x00, 0x00, 0x7D, 0x00, 0x00, 0x00, 0x00,  // 74 used 125 KiB
    0x00, 0x00,              // 82 in use
    0x00, 0x01,              // 84 Info valid
    0x00, 0x00, 0x00, 0x11,  // 86 scan lock present
    0x00, 0x00, 0x00, 0x77,  // 90 root's id
    0x00, 0x00, 0x00, 0x11,  // 94 own lock present
    0x00, 0x00, 0x00, 0x00,  // 98 no further assign directories
    0x00, 0x00, 0x00, 0x03,  // 102 depth
    0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // 106 input 1 KiB + 2
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64,  // 114 output 100
};

TEST(VolumeEntryRecord, EncodesAtTheTablesOffsets)
{
    DirNode root;
    root.id = 0x77;
    const VolumeEntry entry = sample_entry(&root);
    std::array<std::uint8_t, kVolumeEntrySize> bytes{};
    exec::BeWriter out(bytes);
    EncodeVolumeEntry(out, entry);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.pos, kVolumeEntrySize);
    EXPECT_EQ(bytes, kSampleBytes);
}

TEST(VolumeEntryRecord, CatalogEntryWritesItsDestinationTextAtOffset94)
{
    VolumeEntry entry;
    entry.origin = kOriginCatalog;
    entry.id = 0x0102;
    entry.ownLock = 0x55;            // never set for a catalog entry; not what 94 means there
    std::array<std::uint8_t, kVolumeEntrySize> bytes{};
    exec::BeWriter out(bytes);
    EncodeVolumeEntry(out, entry);
    EXPECT_EQ(bytes[22], 0x7D);
    EXPECT_EQ(bytes[23], 0x01);
    EXPECT_EQ(bytes[volume_offset::kOwnLockOrDestination + 3], 0x00);  // no destination text yet
    char text[] = "Work:restore";
    entry.destinationPath = text;
    exec::BeWriter again(bytes);
    EncodeVolumeEntry(again, entry);
    EXPECT_EQ(bytes[volume_offset::kOwnLockOrDestination + 2], 0x01);
    EXPECT_EQ(bytes[volume_offset::kOwnLockOrDestination + 3], 0x02);
}

TEST(VolumeEntryRecord, DecodesTheFieldsAndTheSlots)
{
    VolumeEntry entry;
    VolumeSlots slots;
    exec::BeReader in(kSampleBytes);
    ASSERT_TRUE(DecodeVolumeEntry(in, &entry, &slots));
    EXPECT_EQ(in.pos, kVolumeEntrySize);
    EXPECT_EQ(entry.head.nameLength, 4);
    EXPECT_EQ(entry.origin, kOriginLive);
    EXPECT_EQ(entry.type, kVolumeVolume);
    EXPECT_EQ(entry.diskType, 0x444F5303u);
    EXPECT_EQ(entry.numBlocks, 1000u);
    EXPECT_EQ(entry.capacity.kilobytes, 500u);
    EXPECT_EQ(entry.used.kilobytes, 125u);
    EXPECT_EQ(entry.infoValid, 1);
    EXPECT_EQ(entry.maxDepth, 3u);
    EXPECT_EQ(entry.inputPosition.kilobytes, 1u);
    EXPECT_EQ(entry.inputPosition.bytes, 2);
    EXPECT_EQ(entry.outputPosition.bytes, 100);
    EXPECT_EQ(entry.root, nullptr);
    EXPECT_EQ(entry.scanLock, BPTR{0});
    EXPECT_EQ(slots.root, 0x77u);
    EXPECT_EQ(slots.scanLock, 0x11u);
    EXPECT_EQ(slots.multiAssign, 0u);
    EXPECT_EQ(slots.poolFirst, 0u);
}

TEST(VolumeEntryRecord, RefusesMalformedRecords)
{
    struct Case {
        const char* what;
        std::size_t length;
        std::size_t offset;  // a byte to change, or kVolumeEntrySize for none
        std::uint8_t value;
    };
    const Case cases[] = {
        {"truncated", kVolumeEntrySize - 1, kVolumeEntrySize, 0},
        {"empty", 0, kVolumeEntrySize, 0},
        {"node size not 122", kVolumeEntrySize, 21, 0x7B},
        {"record length not 122", kVolumeEntrySize, 25, 0x78},
        {"capacity bytes word past 1023", kVolumeEntrySize, 72, 0x04},
        {"output bytes word past 1023", kVolumeEntrySize, 120, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes(kSampleBytes.begin(), kSampleBytes.begin() + static_cast<long>(c.length));
        if (c.offset < bytes.size())
            bytes[c.offset] = c.value;
        VolumeEntry entry;
        exec::BeReader in(bytes);
        EXPECT_FALSE(DecodeVolumeEntry(in, &entry, nullptr));
    }
}

TEST(MultiAssignDirRecord, EncodesTwelveBytes)
{
    MultiAssignDir second;
    second.id = 0x22;
    MultiAssignDir first;
    first.next = &second;
    first.lock = 0x40;
    first.id = 0x21;
    std::array<std::uint8_t, kMultiAssignDirSize> bytes{};
    exec::BeWriter out(bytes);
    EncodeMultiAssignDir(out, first);
    ASSERT_TRUE(out.ok());
    const std::array<std::uint8_t, kMultiAssignDirSize> expected = {
        0x00, 0x00, 0x00, 0x22,  // next record's id
        0x00, 0x00, 0x00, 0x21,  // lock present: the record's id
        0x00, 0x00, 0x00, 0x00,  // not locked for scanning yet
    };
    EXPECT_EQ(bytes, expected);

    MultiAssignSlots slots;
    exec::BeReader in(bytes);
    ASSERT_TRUE(DecodeMultiAssignDir(in, &slots));
    EXPECT_EQ(slots.next, 0x22u);
    EXPECT_EQ(slots.lock, 0x21u);
    EXPECT_EQ(slots.scanLock, 0u);
    exec::BeReader shortIn(std::span<const std::uint8_t>(bytes.data(), 11));
    EXPECT_FALSE(DecodeMultiAssignDir(shortIn, &slots));
}

}  // namespace
}  // namespace selection

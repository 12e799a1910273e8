// The stored layout of the tree nodes, against bytes worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "selection/tree_nodes.h"

using namespace selection;

namespace {

// Sizes are stored as two 32-bit words, whole kilobytes and the bytes left over: 5000 becomes 4
// and 904, or 0x388.
BigSize size_of(std::uint64_t n)
{
    BigSize value;
    core::BigSizeSetUInt64(&value, n);
    return value;
}

}  // namespace

// The linked nodes get fixed ids, because the record stores ids in place of pointers and the
// expected bytes need known values. A link that is not set, like the sibling here, is stored as
// zero.
TEST(TreeNodes, DirNodeGoldenBytes)
{
    DirNode parent, child;
    FileNode first;
    parent.id = 7;
    child.id = 9;
    first.id = 11;
    char name[] = "Docs";
    DirNode node;
    node.id = 5;
    node.parent = &parent;
    node.firstChild = &child;
    node.firstFile = &first;
    node.name = name;
    // The size includes the terminator: 4 letters and 1.
    node.nameSize = 5;
    node.protection = 0x0F;
    node.date = {17000, 600, 1234};
    node.ownerUid = 1000;
    node.ownerGid = 100;
    node.commentLength = 8;
    node.fileCount = 3;
    node.dirCount = 1;
    node.treeFileCount = 10;
    node.treeDirCount = 2;
    node.fileBytes = size_of(5000);
    node.treeBytes = size_of(1024 * 1024 + 1);
    node.selectedFiles = 2;
    node.selectedTreeFiles = 5;
    node.markedDirs = 1;
    node.selectedFileBytes = size_of(2048);
    node.selectedTreeBytes = size_of(3000);
    node.flags = kDirMarked | kDirCollapsed;
    node.depth = 1;
    // An unknown size has its own stored form, all ones in the kilobytes word and zero in the
    // other, distinct from a real size of 0.
    core::BigSizeSetUnknown(&node.inputPosition);
    node.outputPosition = size_of(123456);

    // The last field starts at 124 and takes 8 bytes, so the record is 132 long. The same 132 is
    // what the selection totals add for each directory, so a change of layout changes those sums
    // as well.
    const std::array<std::uint8_t, kDirNodeSize> expected = {
        0x00, 0x02,                                      // 0 node type
        0x00, 0x00, 0x00, 0x07,                          // 2 parent
        0x00, 0x00, 0x00, 0x00,                          // 6 no sibling
        0x00, 0x00, 0x00, 0x09,                          // 10 first subdirectory
        0x00, 0x00, 0x00, 0x0B,                          // 14 first file
        0x00, 0x00, 0x00, 0x05,                          // 18 name: the node's own id
        0x00, 0x05,                                      // 22 name size
        0x00, 0x00,                                      // 24 root kind, reserved
        0x00, 0x00, 0x00, 0x0F,                          // 26 protection
        0x00, 0x00, 0x42, 0x68, 0x00, 0x00, 0x02, 0x58,  // 30 days, minutes
        0x00, 0x00, 0x04, 0xD2,                          //    ticks
        0x03, 0xE8, 0x00, 0x64,                          // 42 uid, gid
        0x08, 0x00,                                      // 46 comment length, reserved
        0x00, 0x00, 0x00, 0x00,                          // 48 no restore comment
        0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,  // 52 files, subdirectories
        0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x02,  // 60 tree files, tree directories
        0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x03, 0x88,  // 68 5000 bytes
        0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01,  // 76 1 MiB + 1
        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05,  // 84 selected files, in the tree
        0x00, 0x00, 0x00, 0x01,                          // 92 marked directories
        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,  // 96 2048 selected bytes
        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x03, 0xB8,  // 104 3000 selected in the tree
        0xA0, 0x00, 0x00, 0x01,                          // 112 flags (marked, collapsed), depth
        0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,  // 116 input position unknown
        0x00, 0x00, 0x00, 0x78, 0x00, 0x00, 0x02, 0x40,  // 124 123456
    };
    std::array<std::uint8_t, kDirNodeSize> bytes{};
    exec::BeWriter out(bytes);
    EncodeDirNode(out, node);
    ASSERT_TRUE(out.ok());
    // The position shows that the encoder filled the record exactly; the comparison alone would
    // miss trailing zero bytes that were never written.
    EXPECT_EQ(out.pos, kDirNodeSize);
    EXPECT_EQ(bytes, expected);

    // Decoding starts from the handwritten bytes and not from the encoder's result, so an error
    // made the same way in both directions cannot cancel out.
    exec::BeReader in(expected);
    DirNode decoded;
    NodeSlots slots;
    ASSERT_TRUE(DecodeDirNode(in, &decoded, &slots));
    // Links come back as ids in the slots: 7 for the parent, 9 for the first subdirectory.
    EXPECT_EQ(slots.parent, 7u);
    EXPECT_EQ(slots.child, 9u);
    EXPECT_EQ(decoded.flags, kDirMarked | kDirCollapsed);
    EXPECT_EQ(decoded.treeBytes.kilobytes, 1024u);
    EXPECT_EQ(decoded.date.ds_Tick, 1234);
    EXPECT_TRUE(core::BigSizeIsUnknown(&decoded.inputPosition));
}

// A file's name size takes one byte at 14, where a directory has two at 22. The node type is not
// set here, so the -3 in the record is the default of a new FileNode.
TEST(TreeNodes, FileNodeGoldenBytes)
{
    DirNode parent;
    parent.id = 5;
    char name[] = "file.txt";
    FileNode node;
    node.id = 12;
    node.parent = &parent;
    node.name = name;
    node.nameSize = 9;
    // 3 GiB is 3 << 20 kilobytes with nothing left over, so the first word holds 0x00300000. The
    // value does not fit a signed 32-bit byte count but is kept exactly.
    node.size = size_of(3ull << 30);
    node.protection = 0x10;
    node.date = {1, 2, 3};
    node.status = kFileSelected | kFileBackupError;
    node.inputPosition = size_of(100);
    node.outputPosition = size_of(2048);
    node.storedSize = size_of(1025);

    // The stored size at 68 ends the record at 76, the amount the selection totals add for each
    // file besides its name.
    const std::array<std::uint8_t, kFileNodeSize> expected = {
        0xFF, 0xFD,                                      // 0 node type -3
        0x00, 0x00, 0x00, 0x05,                          // 2 parent
        0x00, 0x00, 0x00, 0x00,                          // 6 no next
        0x00, 0x00, 0x00, 0x0C,                          // 10 name: the node's id
        0x09, 0x00,                                      // 14 name size, reserved
        0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 16 3 GiB, exact
        0x00, 0x00, 0x00, 0x10,                          // 24 protection
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,  // 28 date
        0x00, 0x00, 0x00, 0x03,
        0x00, 0x00, 0x00, 0x00,                          // 40 no owner data
        0x80, 0x10,                                      // 44 selected, backup error
        0x00, 0x00,                                      // 46 no comment
        0x00, 0x00, 0x00, 0x00,                          // 48 no restore comment
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64,  // 52 input position 100
        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,  // 60 output position 2048
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,  // 68 stored size 1025
    };
    std::array<std::uint8_t, kFileNodeSize> bytes{};
    exec::BeWriter out(bytes);
    EncodeFileNode(out, node);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.pos, kFileNodeSize);
    EXPECT_EQ(bytes, expected);

    exec::BeReader in(expected);
    FileNode decoded;
    NodeSlots slots;
    ASSERT_TRUE(DecodeFileNode(in, &decoded, &slots));
    EXPECT_EQ(slots.parent, 5u);
    EXPECT_EQ(decoded.status, kFileSelected | kFileBackupError);
    EXPECT_EQ(decoded.size.kilobytes, 3u << 20);
}

TEST(TreeNodes, MalformedRecordsAreRefused)
{
    std::array<std::uint8_t, kFileNodeSize> bytes{};
    {
        SCOPED_TRACE("truncated");
        // One byte short of a full record is already refused. The slots argument may be null when
        // the caller does not need the links.
        exec::BeReader in(std::span<const std::uint8_t>(bytes).first(kFileNodeSize - 1));
        FileNode node;
        EXPECT_FALSE(DecodeFileNode(in, &node, nullptr));
    }
    {
        SCOPED_TRACE("bytes word of a size out of range");
        // The second word of the size at 16 to 23 holds what is left below a kilobyte, 0 to 1023,
        // so 1024 is the smallest value out of range.
        bytes[20] = 0x00, bytes[21] = 0x00, bytes[22] = 0x04, bytes[23] = 0x00;  // 1024
        exec::BeReader in(bytes);
        FileNode node;
        // The record holds 0 as protection, so a decoder that wrote fields before finding the
        // error would replace the 77.
        node.protection = 77;
        EXPECT_FALSE(DecodeFileNode(in, &node, nullptr));
        EXPECT_EQ(node.protection, 77u) << "nothing is written on failure";
    }
}

// Zero means no link in a stored record, so a node with id 0 would read back as missing. ASSERT
// ends the loop at the first bad id instead of reporting up to a thousand.
TEST(TreeNodes, IdsAreNeverZeroAndStayBelowXpkf)
{
    for (int i = 0; i < 1000; ++i) {
        const ULONG id = next_node_id();
        ASSERT_NE(id, 0u);
        ASSERT_LE(id, kMaxNodeId);
    }
    EXPECT_LT(kMaxNodeId, 0x58504B46u);
}

/*
 * Turns directory and file nodes into fixed-size big-endian records and back, and hands out the
 * ids that stand for pointers in them. The records carry no field tags, so each decoder must read
 * in exactly the order and widths its encoder writes. Links are not rebuilt on decoding: the ids
 * come back separately in NodeSlots and the node's pointers stay null. A change to one routine
 * needs the same change in its counterpart and in the offset tables of the header.
 */
#include "selection/tree_nodes.h"

#include <atomic>

namespace selection {

namespace {

// Ids start at 1, so 0 is free to mean a null pointer.
template <typename Node>
ULONG id_of(const Node* node)
{
    return node ? node->id : 0;
}

// Takes 12 bytes, three longs in the order days, minutes, ticks; get_date relies on the same
// order.
void put_date(exec::BeWriter& out, const struct dos::DateStamp& date)
{
    out.put_i32(date.ds_Days);
    out.put_i32(date.ds_Minute);
    out.put_i32(date.ds_Tick);
}

struct dos::DateStamp get_date(exec::BeReader& in)
{
    struct dos::DateStamp date;
    date.ds_Days = in.get_i32();
    date.ds_Minute = in.get_i32();
    date.ds_Tick = in.get_i32();
    return date;
}

}  // namespace

ULONG next_node_id()
{
    // Below "XPKF" read as a word, so the id slots of a head record can never
    // look like the start of a packed chunk; and never 0.
    static std::atomic<ULONG> counter{0};
    // A count of 0 gives id 1, 0x58504B44 gives 0x58504B45, and the next gives 1 again. Relaxed
    // order is enough, because callers need distinct numbers and no ordering of other memory.
    return counter.fetch_add(1, std::memory_order_relaxed) % kMaxNodeId + 1;
}

void EncodeDirNode(exec::BeWriter& out, const DirNode& node)
{
    out.put_i16(node.nodeType);
    out.put_u32(id_of(node.parent));
    out.put_u32(id_of(node.nextSibling));
    out.put_u32(id_of(node.firstChild));
    out.put_u32(id_of(node.firstFile));
    // A name is not a node and has no id, so the slot borrows the owner's id merely to say that a
    // name exists.
    out.put_u32(node.name ? node.id : 0);
    out.put_u16(node.nameSize);
    out.put_u8(node.rootKind);
    // Padding: rootKind sits at offset 24, and this byte puts protection at the even offset 26.
    out.put_u8(0);
    out.put_u32(node.protection);
    put_date(out, node.date);
    out.put_u16(node.ownerUid);
    out.put_u16(node.ownerGid);
    out.put_u8(node.commentLength);
    // The same for the one-byte comment length at 46, so that the comment slot starts at 48.
    out.put_u8(0);
    out.put_u32(node.restoreComment ? node.id : 0);
    out.put_u32(node.fileCount);
    out.put_u32(node.dirCount);
    out.put_u32(node.treeFileCount);
    out.put_u32(node.treeDirCount);
    core::EncodeBigSize(out, node.fileBytes);
    core::EncodeBigSize(out, node.treeBytes);
    out.put_u32(node.selectedFiles);
    out.put_u32(node.selectedTreeFiles);
    out.put_u32(node.markedDirs);
    core::EncodeBigSize(out, node.selectedFileBytes);
    core::EncodeBigSize(out, node.selectedTreeBytes);
    out.put_u16(node.flags);
    out.put_u16(node.depth);
    core::EncodeBigSize(out, node.inputPosition);
    core::EncodeBigSize(out, node.outputPosition);
}

void EncodeFileNode(exec::BeWriter& out, const FileNode& node)
{
    out.put_i16(node.nodeType);
    out.put_u32(id_of(node.parent));
    out.put_u32(id_of(node.next));
    out.put_u32(node.name ? node.id : 0);
    // One byte here but two in a directory record; the zero after it brings size to offset 16.
    out.put_u8(node.nameSize);
    out.put_u8(0);
    core::EncodeBigSize(out, node.size);
    out.put_u32(node.protection);
    put_date(out, node.date);
    out.put_u16(node.ownerUid);
    out.put_u16(node.ownerGid);
    out.put_u16(node.status);
    // Two bytes here, where a directory has one, so no padding follows.
    out.put_u16(node.commentLength);
    out.put_u32(node.restoreComment ? node.id : 0);
    core::EncodeBigSize(out, node.inputPosition);
    core::EncodeBigSize(out, node.outputPosition);
    core::EncodeBigSize(out, node.storedSize);
}

// Fills local copies first and hands them over only when the whole record was read, so a false
// return leaves node and slots as they were. Success replaces the entire node: its pointers become
// null and its id 0, while nameSize and commentLength hold the stored lengths.
bool DecodeDirNode(exec::BeReader& in, DirNode* node, NodeSlots* slots)
{
    DirNode decoded;
    NodeSlots raw;
    bool sizes_ok = true;
    decoded.nodeType = in.get_i16();
    raw.parent = in.get_u32();
    raw.sibling = in.get_u32();
    raw.child = in.get_u32();
    raw.firstFile = in.get_u32();
    raw.name = in.get_u32();
    decoded.nameSize = in.get_u16();
    decoded.rootKind = in.get_u8();
    in.skip(1);
    decoded.protection = in.get_u32();
    decoded.date = get_date(in);
    decoded.ownerUid = in.get_u16();
    decoded.ownerGid = in.get_u16();
    decoded.commentLength = in.get_u8();
    in.skip(1);
    raw.comment = in.get_u32();
    decoded.fileCount = in.get_u32();
    decoded.dirCount = in.get_u32();
    decoded.treeFileCount = in.get_u32();
    decoded.treeDirCount = in.get_u32();
    // The &= evaluates the call even after an earlier failure, so the reads after it stay at their
    // proper offsets.
    sizes_ok &= core::DecodeBigSize(in, &decoded.fileBytes);
    sizes_ok &= core::DecodeBigSize(in, &decoded.treeBytes);
    decoded.selectedFiles = in.get_u32();
    decoded.selectedTreeFiles = in.get_u32();
    decoded.markedDirs = in.get_u32();
    sizes_ok &= core::DecodeBigSize(in, &decoded.selectedFileBytes);
    sizes_ok &= core::DecodeBigSize(in, &decoded.selectedTreeBytes);
    decoded.flags = in.get_u16();
    decoded.depth = in.get_u16();
    sizes_ok &= core::DecodeBigSize(in, &decoded.inputPosition);
    sizes_ok &= core::DecodeBigSize(in, &decoded.outputPosition);
    // Two separate conditions: the reader's own state, which covers the plain fields, and the
    // verdict on each BigSize.
    if (!in.ok() || !sizes_ok)
        return false;
    *node = decoded;
    // A caller with no interest in the links may pass null.
    if (slots)
        *slots = raw;
    return true;
}

// Works like DecodeDirNode, with node untouched on failure. A file has no children, so the child
// and firstFile slots come back as 0.
bool DecodeFileNode(exec::BeReader& in, FileNode* node, NodeSlots* slots)
{
    FileNode decoded;
    NodeSlots raw;
    bool sizes_ok = true;
    decoded.nodeType = in.get_i16();
    raw.parent = in.get_u32();
    raw.sibling = in.get_u32();
    raw.name = in.get_u32();
    // Must stay a one-byte read followed by a skip, matching the encoder; a two-byte read would
    // take the padding into the length.
    decoded.nameSize = in.get_u8();
    in.skip(1);
    sizes_ok &= core::DecodeBigSize(in, &decoded.size);
    decoded.protection = in.get_u32();
    decoded.date = get_date(in);
    decoded.ownerUid = in.get_u16();
    decoded.ownerGid = in.get_u16();
    decoded.status = in.get_u16();
    decoded.commentLength = in.get_u16();
    raw.comment = in.get_u32();
    sizes_ok &= core::DecodeBigSize(in, &decoded.inputPosition);
    sizes_ok &= core::DecodeBigSize(in, &decoded.outputPosition);
    sizes_ok &= core::DecodeBigSize(in, &decoded.storedSize);
    if (!in.ok() || !sizes_ok)
        return false;
    *node = decoded;
    if (slots)
        *slots = raw;
    return true;
}

}  // namespace selection

/*
 * Packs a restore entry's header into big-endian bytes, rebuilds it from pieces, and maps the id
 * it carries back to a node. A receiving stage feeds the collector until it is complete, decodes
 * the header, then picks the directory or file lookup by the sign of nodeType. One mutex guards
 * both lookup tables.
 */
#include "engine/stream_record.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/exec/big_endian.h"

namespace engine {

void encode_stream_record_header(std::span<UBYTE, kStreamRecordHeaderSize> out, const StreamRecordHeader& header)
{
    exec::BeWriter w(out);
    w.put_i16(header.nodeType);
    w.put_u32(header.node);
    // Fills the last 8 of the 14 bytes; the decoder must read the fields in this same order.
    core::EncodeBigSize(w, header.length);
}

StreamRecordHeader decode_stream_record_header(std::span<const UBYTE, kStreamRecordHeaderSize> in)
{
    exec::BeReader r(in);
    StreamRecordHeader header;
    header.nodeType = r.get_i16();
    header.node = r.get_u32();
    core::DecodeBigSize(r, &header.length);
    return header;
}

std::size_t StreamRecordHeaderCollector::feed(std::span<const UBYTE> in)
{
    // With fill at 10 and 20 bytes offered, this takes 4 and leaves 16 to the caller; a full
    // collector takes 0 until reset().
    const std::size_t n = std::min(in.size(), kStreamRecordHeaderSize - fill);
    std::copy_n(in.begin(), n, bytes + fill);
    fill += n;
    return n;
}

StreamRecordHeader StreamRecordHeaderCollector::header() const
{
    // Valid only once complete(): reset() leaves the old bytes in place, so an early call would
    // mix two headers.
    return decode_stream_record_header(std::span<const UBYTE, kStreamRecordHeaderSize>(bytes));
}

namespace {

std::mutex NodesLock;
// The pointers are not owned, so a node must outlive its entry here.
std::unordered_map<ULONG, selection::DirNode*> Dirs;
std::unordered_map<ULONG, selection::FileNode*> Files;

}  // namespace

void register_restore_node(selection::DirNode* dir)
{
    std::lock_guard lock(NodesLock);
    Dirs[dir->id] = dir;
}

void register_restore_node(selection::FileNode* file)
{
    std::lock_guard lock(NodesLock);
    Files[file->id] = file;
}

selection::DirNode* find_restore_dir(ULONG id)
{
    std::lock_guard lock(NodesLock);
    // Unlike operator[], find() adds no null entry for an unknown id.
    const auto found = Dirs.find(id);
    return found == Dirs.end() ? nullptr : found->second;
}

selection::FileNode* find_restore_file(ULONG id)
{
    std::lock_guard lock(NodesLock);
    const auto found = Files.find(id);
    return found == Files.end() ? nullptr : found->second;
}

void clear_restore_nodes()
{
    std::lock_guard lock(NodesLock);
    Dirs.clear();
    Files.clear();
}

}  // namespace engine

// What the restore side passes through its rings: every entry goes as a
// StreamRecordHeader followed by its data. The header never reaches a medium;
// it is written field by field because it may straddle two ring buffers.
//
//   +0 i16 NodeType   +2 u32 node id   +6 BigSize length of the data behind it
//
// The node travels as its stable id; the Reader registers every node it hands
// on, and the later stages look the id up again.
#pragma once

#include <cstddef>
#include <span>

#include "core/bigsize.h"
#include "platform/exec/types.h"
#include "selection/tree_nodes.h"

namespace engine {

using core::BigSize;
using exec::UBYTE;
using exec::ULONG;
using exec::WORD;

constexpr std::size_t kStreamRecordHeaderSize = 14;

struct StreamRecordHeader {
    WORD nodeType = 0;  // below 0 a file, else a directory
    ULONG node = 0;     // the node's id
    BigSize length;     // data bytes that follow (0 for a directory)
};

void encode_stream_record_header(std::span<UBYTE, kStreamRecordHeaderSize> out, const StreamRecordHeader& header);
StreamRecordHeader decode_stream_record_header(std::span<const UBYTE, kStreamRecordHeaderSize> in);

// Collects a header that arrives in pieces. feed() takes what it needs of
// `bytes` and returns how many it took; complete() says when all 14 are in.
struct StreamRecordHeaderCollector {
    UBYTE bytes[kStreamRecordHeaderSize] = {};
    std::size_t fill = 0;
    std::size_t feed(std::span<const UBYTE> in);
    bool complete() const { return fill == kStreamRecordHeaderSize; }
    StreamRecordHeader header() const;
    void reset() { fill = 0; }
};

// The nodes of the restore tree by id, for the stages behind the Reader.
// Thread-safe. Registering again replaces; ids are non-zero.
void register_restore_node(selection::DirNode* dir);
void register_restore_node(selection::FileNode* file);
selection::DirNode* find_restore_dir(ULONG id);    // null when unknown
selection::FileNode* find_restore_file(ULONG id);  // null when unknown
void clear_restore_nodes();

}  // namespace engine

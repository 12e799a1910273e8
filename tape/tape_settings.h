// What the tape writer and readers take from the StreamerSettings recorded on
// a tape, and the arithmetic of a tape's blocks: the settings merged from a
// tape into the job's copy, the blocks a tape's sets use, the fixed tape
// capacity, and the place of a stream byte in blocks that open with a 4-byte
// sequence number.
#pragma once

#include <cstdint>

#include "core/streamer_settings.h"
#include "platform/exec/types.h"
#include "tape/tape_catalog.h"

namespace tape {

// Takes the format of the recorded settings into dst: the block mode and
// sizes (MaxTransfer raised to BlockLength when it is smaller), TapeType,
// PartitionMode, UseSetmarks and the sequence-number bit. UseDirectLocate
// goes off when the tape was written without it or in variable mode. A tape
// with a fixed capacity gives it (and the capacity bit, unless dst ends tapes
// by early warning); else dst ends tapes by early warning. Everything else of
// dst stays. The caller validates `recorded` first. Returns dst.
core::StreamerSettings* MergeTapeSettings(core::StreamerSettings* dst, const core::StreamerSettings* recorded);

// Blocks the sets of a catalog use on its tape, the TapeHeader with its mark
// and the first set's mark included: 581 / BlockSize + 3 plus every entry's
// blocks used. BlockSize is the tape's recorded one; 0 counts no header.
std::uint64_t CountTapeBlocksUsed(const TapeCatalog& catalog);

// The fixed capacity of a tape in blocks: TapeCapacityMB x (996352 /
// BlockSize), in 64 bits (in 32 it wraps above 2 TB of 512-byte blocks). 0
// when BlockSize is 0.
std::uint64_t tape_capacity_blocks(const core::StreamerSettings& settings);

// Whether two records write the same blocks: block mode, BlockSize,
// BlockLength and the sequence-number bit. A backup keeps one format over
// all its tapes.
bool same_tape_format(const core::StreamerSettings& a, const core::StreamerSettings& b);

// Whether blocks of a set's data part open with a sequence number.
inline bool sequence_numbers_on(const core::StreamerSettings& s)
{
    return (s.Options & core::kStreamerOptionSyncCounter) != 0;
}

constexpr exec::ULONG kSequenceNumberSize = 4;

// The raw offset (sequence numbers counted) of payload offset p in a buffer
// of blocks of blockSize that each open with a sequence number:
// p + 4 x ((p - 1) / (blockSize - 4) + 1), and 0 for p = 0.
std::uint64_t raw_offset_of(std::uint64_t payload, exec::ULONG blockSize);
// The payload bytes of `raw` bytes of such blocks: raw less 4 per block begun.
std::uint64_t payload_of(std::uint64_t raw, exec::ULONG blockSize);

}  // namespace tape

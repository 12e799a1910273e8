// The merge of a tape's recorded settings and the block arithmetic of a tape.
#include "tape/tape_settings.h"

namespace tape {

namespace {

constexpr std::uint64_t kBytesPerTapeMegabyte = 996352;  // what a megabyte of tape holds, by the drives' own count

}  // namespace

core::StreamerSettings* MergeTapeSettings(core::StreamerSettings* dst, const core::StreamerSettings* recorded)
{
    core::StreamerSettings& d = *dst;
    const core::StreamerSettings& r = *recorded;
    d.FixedBlockLength = r.FixedBlockLength;
    d.BlockSize = r.BlockSize;
    d.BlockLength = r.BlockLength;
    // Compared after BlockLength was taken from the tape, so the limit is held against the tape's
    // blocks and not against the job's earlier ones.
    if (d.MaxTransfer < d.BlockLength)
        d.MaxTransfer = d.BlockLength;
    d.TapeType = r.TapeType;
    d.PartitionMode = r.PartitionMode;
    d.UseSetmarks = r.UseSetmarks;
    d.Options = static_cast<exec::UWORD>((d.Options & ~core::kStreamerOptionSyncCounter) |
                                         (r.Options & core::kStreamerOptionSyncCounter));
    // This can only switch direct locate off; a dst that had it off keeps it off even when the
    // tape was written with it.
    if (r.UseDirectLocate == 0 || r.FixedBlockLength == 0)
        d.UseDirectLocate = 0;
    if ((r.Options & core::kStreamerOptionFixedCapacity) && r.TapeCapacityMB != 0) {
        d.TapeCapacityMB = r.TapeCapacityMB;
        // The capacity is taken over either way, but a dst that ends tapes by early warning keeps
        // doing so and does not get the capacity bit.
        if (!(d.Options & core::kStreamerOptionEarlyWarning))
            d.Options |= core::kStreamerOptionFixedCapacity;
    } else {
        d.Options = static_cast<exec::UWORD>((d.Options & ~core::kStreamerOptionFixedCapacity) |
                                             core::kStreamerOptionEarlyWarning);
    }
    return dst;
}

std::uint64_t CountTapeBlocksUsed(const TapeCatalog& catalog)
{
    std::uint64_t used = 0;
    if (catalog.header.settings.BlockSize != 0)
        used = tape_header_capacity_blocks(catalog.header.settings.BlockSize);
    for (const TapeSetHeader& entry : catalog.entries)
        used += entry.job.mediumSize;
    return used;
}

std::uint64_t tape_capacity_blocks(const core::StreamerSettings& settings)
{
    if (settings.BlockSize == 0)
        return 0;
    // The division comes first and drops its remainder: 512-byte blocks give 1946 to the megabyte,
    // 32768-byte blocks 30.
    return std::uint64_t{settings.TapeCapacityMB} * (kBytesPerTapeMegabyte / settings.BlockSize);
}

bool same_tape_format(const core::StreamerSettings& a, const core::StreamerSettings& b)
{
    return (a.FixedBlockLength != 0) == (b.FixedBlockLength != 0) && a.BlockSize == b.BlockSize &&
           a.BlockLength == b.BlockLength && sequence_numbers_on(a) == sequence_numbers_on(b);
}

std::uint64_t raw_offset_of(std::uint64_t payload, exec::ULONG blockSize)
{
    if (payload == 0 || blockSize <= kSequenceNumberSize)
        return payload;
    // A payload that just fills a block ends with that block: with blockSize 512, 508 gives 508 +
    // 4 = 512, while 509 begins a second block and gives 509 + 8 = 517.
    return payload + kSequenceNumberSize * ((payload - 1) / (blockSize - kSequenceNumberSize) + 1);
}

std::uint64_t payload_of(std::uint64_t raw, exec::ULONG blockSize)
{
    if (blockSize <= kSequenceNumberSize)
        return raw;
    const std::uint64_t whole = raw / blockSize;
    const std::uint64_t rest = raw % blockSize;
    // A rest of 4 bytes or fewer holds nothing but sequence number, so it adds no payload. With
    // blockSize 512, raw 517 is one whole block and 5 bytes: 508 + 1 = 509.
    return whole * (blockSize - kSequenceNumberSize) + (rest > kSequenceNumberSize ? rest - kSequenceNumberSize : 0);
}

}  // namespace tape

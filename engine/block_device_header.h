// The header in block 0 of every medium of a block-device set (574 bytes,
// big-endian): magic, version, length, the writer's partition device record
// (with the medium layout's block size B and block count N), the backup's
// JobHeader, the stream position of the medium's first stream byte, the
// sequence number of block 0 and the medium's number. The layout is
// docs/formats/block_device_medium.md.
//
// A medium is outside input: B and N are checked against the partition the
// medium is read from before anything is sized from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bigsize.h"
#include "core/partition_device.h"
#include "selection/job_header.h"

namespace engine {

using exec::UBYTE;
using exec::ULONG;

constexpr std::size_t kBlockDeviceHeaderSize = 574;
constexpr ULONG kBlockDeviceMagic = 0x42524953;  // "BRIS"
constexpr ULONG kBlockDeviceVersion = 57000;

namespace block_header_offset {
constexpr std::size_t kMagic = 0, kVersion = 4, kLength = 8, kPartition = 12, kBlockSize = 92, kBlockCount = 96,
                      kJobHeader = 412, kJobDate = 480, kJobRandom = 492, kFirstPosition = 558, kSequence = 566,
                      kMediumNumber = 570;
}  // namespace block_header_offset

struct BlockDeviceHeader {
    core::PartitionDevice partition;  // the writer's record; B and N at its offsets 80 and 84
    std::array<UBYTE, selection::kJobHeaderSize> jobHeader{};  // as encoded
    core::BigSize firstPosition;      // stream position of the medium's first stream byte
    ULONG sequence = 0;               // sequence number of block 0
    ULONG mediumNumber = 1;           // from 1
};

enum class BlockHeaderError {
    None,
    Truncated,
    MagicWrong,
    VersionWrong,
    BlockSizeInsane,   // B not above 574, not whole sectors, or larger than the partition
    BlockCountInsane,  // N is 0 or N x B is larger than the partition
};

void EncodeBlockDeviceHeader(std::span<UBYTE, kBlockDeviceHeaderSize> out, const BlockDeviceHeader& header);
// Magic only; the cheap test of what a block 0 holds.
bool SniffBlockDeviceHeader(std::span<const UBYTE> bytes);
// Magic and version, then B and N against the partition the medium is read
// from (its sector size and its bytes), then the fields. The length at
// offset 8 is not checked.
BlockHeaderError DecodeBlockDeviceHeader(std::span<const UBYTE> bytes, ULONG sectorSize, std::uint64_t partitionBytes,
                                         BlockDeviceHeader* header);
// Whether two headers' backups are the same: DateStamp and random number of their JobHeaders.
bool same_backup(std::span<const UBYTE, selection::kJobHeaderSize> a, std::span<const UBYTE, selection::kJobHeaderSize> b);

// The layout of a medium on a partition: B starts as the bytes per cylinder
// and N as the cylinders; while B is at most 574, B doubles and N halves.
// False when N falls to 0 (no medium fits) or B passes 32 bits.
bool block_medium_layout(std::uint64_t bytesPerCylinder, std::uint64_t cylinders, ULONG* blockSize, ULONG* blocks);
// Stream bytes one medium carries: N x (B - 4) - 570.
std::uint64_t block_medium_capacity(ULONG blockSize, ULONG blocks);
// Where the stream byte at distance d from the medium's first stream byte
// lies: block and offset in it.
void block_medium_locate(ULONG blockSize, std::uint64_t d, std::uint64_t* block, ULONG* offset);
// Distance from the medium's first stream byte to block k's first stream byte.
std::uint64_t block_medium_block_start(ULONG blockSize, std::uint64_t block);

}  // namespace engine

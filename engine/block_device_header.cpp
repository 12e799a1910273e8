// The BlockDeviceHeader record and the medium layout's arithmetic.
#include "engine/block_device_header.h"

#include <algorithm>

#include "platform/exec/big_endian.h"

namespace engine {

namespace bo = block_header_offset;

// Encodes and checks the record at the start of a medium's block 0, and turns stream distances
// into block numbers and offsets. Encoder and decoder share one big-endian field order, so a
// change to one must be made in the other. The arithmetic rests on one rule: block 0 gives its
// first 574 bytes to the header, and each later block gives its first 4 to a sequence number.
void EncodeBlockDeviceHeader(std::span<UBYTE, kBlockDeviceHeaderSize> out, const BlockDeviceHeader& header)
{
    exec::BeWriter w(out);
    w.put_u32(kBlockDeviceMagic);
    w.put_u32(kBlockDeviceVersion);
    w.put_u32(kBlockDeviceHeaderSize);
    core::EncodePartitionDevice(w, header.partition);
    w.put_bytes(header.jobHeader);
    core::EncodeBigSize(w, header.firstPosition);
    w.put_u32(header.sequence);
    w.put_u32(header.mediumNumber);
}

bool SniffBlockDeviceHeader(std::span<const UBYTE> bytes)
{
    exec::BeReader r(bytes);
    return r.get_u32() == kBlockDeviceMagic && r.ok();
}

BlockHeaderError DecodeBlockDeviceHeader(std::span<const UBYTE> bytes, ULONG sectorSize, std::uint64_t partitionBytes,
                                         BlockDeviceHeader* header)
{
    if (bytes.size() < kBlockDeviceHeaderSize)
        return BlockHeaderError::Truncated;
    exec::BeReader r(bytes.first(kBlockDeviceHeaderSize));
    if (r.get_u32() != kBlockDeviceMagic)
        return BlockHeaderError::MagicWrong;
    if (r.get_u32() != kBlockDeviceVersion)
        return BlockHeaderError::VersionWrong;
    r.seek(bo::kBlockSize);
    const ULONG blockSize = r.get_u32();
    const ULONG blocks = r.get_u32();
    // B must exceed 574 so that block 0 has room for stream bytes; the subtractions in the layout
    // functions rely on this and would wrap otherwise.
    if (blockSize <= kBlockDeviceHeaderSize || sectorSize == 0 || blockSize % sectorSize != 0 ||
        blockSize > partitionBytes)
        return BlockHeaderError::BlockSizeInsane;
    // The product is formed in 64 bits, since in 32 it could wrap and pass the test.
    if (blocks == 0 || std::uint64_t{blocks} * blockSize > partitionBytes)
        return BlockHeaderError::BlockCountInsane;
    r.seek(bo::kPartition);
    core::DecodePartitionDevice(r, &header->partition);
    if (const UBYTE* job = r.take(selection::kJobHeaderSize))
        std::copy_n(job, selection::kJobHeaderSize, header->jobHeader.begin());
    core::DecodeBigSize(r, &header->firstPosition);
    header->sequence = r.get_u32();
    header->mediumNumber = r.get_u32();
    return r.ok() ? BlockHeaderError::None : BlockHeaderError::Truncated;
}

bool same_backup(std::span<const UBYTE, selection::kJobHeaderSize> a, std::span<const UBYTE, selection::kJobHeaderSize> b)
{
    constexpr std::size_t date = selection::job_offset::kDate, random = selection::job_offset::kRandom;
    return std::equal(a.begin() + date, a.begin() + random + 4, b.begin() + date);
}

bool block_medium_layout(std::uint64_t bytesPerCylinder, std::uint64_t cylinders, ULONG* blockSize, ULONG* blocks)
{
    std::uint64_t b = bytesPerCylinder, n = cylinders;
    // With 512 bytes per cylinder and 101 cylinders, one pass gives B = 1024 and N = 50, and the
    // odd cylinder stays unused. A zero size cannot grow, so it ends the loop and is refused
    // below.
    while (b <= kBlockDeviceHeaderSize && n > 0 && b > 0) {
        b *= 2;
        n /= 2;
    }
    if (n == 0 || b <= kBlockDeviceHeaderSize || b > 0x7FFFFFFFu || n > 0xFFFFFFFFu)
        return false;
    *blockSize = static_cast<ULONG>(b);
    *blocks = static_cast<ULONG>(n);
    return true;
}

std::uint64_t block_medium_capacity(ULONG blockSize, ULONG blocks)
{
    // Block 0 carries B - 574 bytes and the others B - 4 each: B = 1024 and N = 50 give 50430.
    return std::uint64_t{blocks} * (blockSize - 4) - 570;
}

void block_medium_locate(ULONG blockSize, std::uint64_t d, std::uint64_t* block, ULONG* offset)
{
    const std::uint64_t first = blockSize - kBlockDeviceHeaderSize;
    if (d < first) {
        *block = 0;
        *offset = static_cast<ULONG>(kBlockDeviceHeaderSize + d);
        return;
    }
    // With B = 1024, block 0 holds distances 0 to 449; distance 450 gives x = 0, which is block 1
    // at offset 4.
    const std::uint64_t x = d - first;
    *block = 1 + x / (blockSize - 4);
    *offset = static_cast<ULONG>(4 + x % (blockSize - 4));
}

std::uint64_t block_medium_block_start(ULONG blockSize, std::uint64_t block)
{
    if (block == 0)
        return 0;
    return (blockSize - kBlockDeviceHeaderSize) + (block - 1) * (std::uint64_t{blockSize} - 4);
}

}  // namespace engine

// The BlockDeviceHeader on any bytes read from block 0 of a medium. Whatever
// the bytes, decoding stays inside them; a header that decodes names a block
// size above 574 in whole sectors and a block count that fits the partition,
// and every stream position of its medium lies in one of its blocks.
//
// Input: bytes 0-3 the partition's bytes (big-endian, in KB), byte 4 the
// sector size's power of two, then the header's bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/block_device_header.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    const std::uint64_t partitionBytes =
        (std::uint64_t{data[0]} << 24 | std::uint64_t{data[1]} << 16 | std::uint64_t{data[2]} << 8 | data[3]) * 1024;
    const exec::ULONG sectorSize = 1u << (data[4] % 17);
    const std::span<const std::uint8_t> bytes(data + 5, size - 5);
    engine::BlockDeviceHeader header;
    if (engine::DecodeBlockDeviceHeader(bytes, sectorSize, partitionBytes, &header) != engine::BlockHeaderError::None)
        return 0;
    const exec::ULONG b = header.partition.mediumBlockSize;
    const exec::ULONG n = header.partition.mediumBlocks;
    check(b > engine::kBlockDeviceHeaderSize && b % sectorSize == 0 && n > 0);
    check(std::uint64_t{n} * b <= partitionBytes);
    const std::uint64_t capacity = engine::block_medium_capacity(b, n);
    for (const std::uint64_t d : {std::uint64_t{0}, capacity / 2, capacity - 1}) {
        std::uint64_t block = 0;
        exec::ULONG offset = 0;
        engine::block_medium_locate(b, d, &block, &offset);
        check(block < n && offset < b && offset >= 4);
    }
    return 0;
}

// The partition analysis on any partition: the input is the image of a
// small partition (64 blocks of 512 bytes, 2 reserved, its root at block 32)
// read through partition.device. Whatever its root and bitmap say, the walk
// ends, reads only inside the partition and never keeps more bitmap blocks
// than the partition needs.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/partition_device.h"
#include "platform/devices/builtin_devices.h"
#include "platform/devices/partition.h"
#include "platform/dos/dos_list.h"
#include "selection/partition_analysis.h"

namespace {

constexpr std::size_t kImageSize = 64 * 512;

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

struct MemoryLeaf final : devices::BlockLeaf {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kImageSize);
    std::uint64_t size() override { return bytes.size(); }
    bool write_protected() override { return true; }
    int read(std::uint64_t at, std::span<std::uint8_t> out) override
    {
        check(at + out.size() <= bytes.size());  // partition.device checks the range before
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
        return 0;
    }
    int write(std::uint64_t, std::span<const std::uint8_t>) override { return -EROFS; }
};

std::shared_ptr<MemoryLeaf> leaf()
{
    static std::shared_ptr<MemoryLeaf> instance = [] {
        devices::register_builtin_devices();
        auto made = std::make_shared<MemoryLeaf>();
        devices::attach_partition_unit(7, made);
        dos::load_dos_list_text(
            "device FZ exec=partition.device unit=7 blocksize=512 surfaces=2 sectors=8 reserved=2 highcyl=3\n");
        return made;
    }();
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::shared_ptr<MemoryLeaf> image = leaf();
    std::fill(image->bytes.begin(), image->bytes.end(), std::uint8_t{0});
    std::memcpy(image->bytes.data(), data, std::min(size, kImageSize));
    core::PartitionDevice record;
    selection::PartitionAnalysis analysis;
    if (!selection::ReadPartitionInfo("FZ", &record, &analysis))
        return 0;
    check(analysis.blockCount == 64 && analysis.rootBlock == 32);
    if (analysis.bitmapState != selection::kBitmapValid || !core::OpenPartitionDevice(&record))
        return 0;
    std::vector<std::uint8_t> bitmap;
    exec::ULONG used = 0;
    if (selection::ReadUsedBlockBitmap(&record, analysis, &bitmap, &used)) {
        check(bitmap.size() <= selection::bitmap_byte_count(512, 64, 2));
        check(used >= 2 && used <= 64);
        for (exec::ULONG b = 0; b < 64; ++b)
            selection::bitmap_block_used(bitmap, analysis, 2, b);
    }
    core::ClosePartitionDevice(&record);
    return 0;
}

// Whole-process benchmark: a partition image of an image file standing in
// for a partition (an AmigaDOS FFS partition, half of its blocks in use, in
// runs, with bytes that do not compress), by tools/brisolk-backup against
// dd of the same bytes: every block against `dd`, the used blocks only
// against `dd conv=sparse`, and the restore onto a partition of the same
// geometry against `dd conv=notrunc`. Prints the race table.
//   BRISOLK_BENCH_MB     size of the partition in MB (default 256, a multiple of 256 KB cylinders)
//   BRISOLK_BENCH_DIR    where the image and the outputs go (default $TMPDIR or /tmp)
//   BRISOLK_BENCH_ROUNDS rounds of each (default and least 5)
#include <set>

#include "bench/bench_tree.h"

using namespace bench;

namespace {

constexpr std::uint32_t kBlock = 512;
// 262,144 bytes, or 512 blocks, so 1 MB is exactly four cylinders.
constexpr std::uint32_t kCylinder = 512 * 32 * 16;  // 32 sectors, 16 heads

// Stores v with its most significant byte first, whatever the host's byte order: 0x01020304
// becomes 01 02 03 04. The caller must leave room for four bytes from `at`.
void put32(std::vector<char>& bytes, std::size_t at, std::uint32_t v)
{
    bytes[at] = static_cast<char>(v >> 24);
    bytes[at + 1] = static_cast<char>(v >> 16);
    bytes[at + 2] = static_cast<char>(v >> 8);
    bytes[at + 3] = static_cast<char>(v);
}

std::uint32_t get32(const std::vector<char>& bytes, std::size_t at)
{
    // Each byte passes through unsigned char first. Where char is signed, 0x80 would otherwise
    // widen to 0xFFFFFF80 and spoil the higher bytes.
    return std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 | static_cast<unsigned char>(bytes[at + 3]);
}

// Makes the block's big-endian longwords add up to zero modulo 2^32. Its first longword is cleared
// before summing, so an old checksum cannot count, and then takes the negated sum: if the others
// add up to 5, it becomes 0xFFFFFFFB. The block size must be a multiple of 4.
void checksum(std::vector<char>& block)
{
    put32(block, 0, 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < block.size(); i += 4)
        sum += get32(block, i);
    put32(block, 0, 0u - sum);
}

// The partition: 2 reserved blocks, the root in the middle, the bitmap and
// its extension blocks behind it, and runs of 256 used blocks every 512.
void make_partition(const fs::path& path, std::uint32_t blocks)
{
    // Creates the file, since opening an fstream for both reading and writing below requires one
    // that exists. The resize then gives it its full length, and blocks that are not written later
    // read as zeros.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.close();
    fs::resize_file(path, std::uint64_t{blocks} * kBlock);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Writes one block at block number b; `bytes` must hold at least 512. The offset is widened to
    // 64 bits before multiplying, because a 32-bit product would wrap from block 8,388,608 (4 GB)
    // on.
    const auto put = [&](std::uint32_t b, const std::vector<char>& bytes) {
        file.seekp(static_cast<std::streamoff>(std::uint64_t{b} * kBlock));
        file.write(bytes.data(), kBlock);
    };
    const std::uint32_t reserved = 2, root = (blocks + reserved - 1) / 2, longs = kBlock / 4;
    // A bitmap block maps 127 * 32 = 4064 blocks, as its first longword is the checksum.
    const std::uint32_t bits = (longs - 1) * 32;
    // Both divisions round up. With the default 524,288 blocks, the root is 262,144, 130 bitmap
    // blocks cover the 524,286 mapped ones, and the 105 pointers that do not fit in the root's 25
    // slots need one extension block.
    const std::uint32_t bitmapBlocks = (blocks - reserved + bits - 1) / bits;
    const std::uint32_t extensions = bitmapBlocks > 25 ? (bitmapBlocks - 25 + longs - 2) / (longs - 1) : 0;
    std::set<std::uint32_t> used = {0, 1, root};
    for (std::uint32_t i = 0; i < bitmapBlocks + extensions; ++i)
        used.insert(root + 1 + i);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<char> data(64 * kBlock);
    // The data goes in before the root and bitmap because the runs can overlap them: by default
    // the run starting at 262,146 covers the second bitmap block. The later writes must win, and
    // the set counts a shared block once.
    for (std::uint32_t run = reserved; run + 256 <= blocks; run += 512) {
        for (std::uint32_t b = run; b < run + 256; b += 64) {
            fill(data, state);
            file.seekp(static_cast<std::streamoff>(std::uint64_t{b} * kBlock));
            const std::uint32_t n = std::min<std::uint32_t>(64, run + 256 - b);
            file.write(data.data(), static_cast<std::streamsize>(n) * kBlock);
            for (std::uint32_t i = 0; i < n; ++i)
                used.insert(b + i);
        }
    }
    std::vector<char> block(kBlock, 0);
    put32(block, 0, 0x444F5301);
    put(0, block);
    std::fill(block.begin(), block.end(), 0);
    put32(block, 0, 2);
    put32(block, kBlock - 4, 1);
    put32(block, kBlock - 200, 0xFFFFFFFFu);
    // These pointers fill longwords 79 to 103, just before the extension pointer in longword 104.
    // With fewer than 25 bitmap blocks the remaining slots stay zero.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(bitmapBlocks, 25); ++i)
        put32(block, 4 * (longs - 49 + i), root + 1 + i);
    put32(block, 4 * (longs - 24), extensions ? root + 1 + bitmapBlocks : 0);
    put(root, block);
    // `page` runs on across the extension blocks, starting after the 25 pointers held by the root.
    // Each block takes up to 127 pointers, and its last longword links to the next extension
    // block, or is 0 at the end of the chain.
    for (std::uint32_t e = 0, page = 25; e < extensions; ++e) {
        std::fill(block.begin(), block.end(), 0);
        for (std::uint32_t i = 0; i < longs - 1 && page < bitmapBlocks; ++i, ++page)
            put32(block, 4 * i, root + 1 + page);
        put32(block, kBlock - 4, e + 1 < extensions ? root + 2 + bitmapBlocks + e : 0);
        put(root + 1 + bitmapBlocks + e, block);
    }
    // This comes last because it reads the finished `used` set. A set bit means a free block; used
    // blocks, and bits past the end of the partition, stay clear. By default the last bitmap block
    // has only 30 bits that map real blocks.
    for (std::uint32_t i = 0; i < bitmapBlocks; ++i) {
        std::fill(block.begin(), block.end(), 0);
        for (std::uint32_t l = 1; l < longs; ++l) {
            std::uint32_t word = 0;
            for (std::uint32_t bit = 0; bit < 32; ++bit) {
                // Bit 0 of longword 1 in the first bitmap block stands for block 2, as the
                // reserved blocks are not mapped; in the second bitmap block it stands for 4066.
                const std::uint64_t b = reserved + std::uint64_t{i} * bits + (l - 1) * 32 + bit;
                if (b < blocks && !used.count(static_cast<std::uint32_t>(b)))
                    word |= 1u << bit;
            }
            put32(block, 4 * l, word);
        }
        // Only once all the map words are in place, since the sum covers them.
        checksum(block);
        put(root + 1 + i, block);
    }
}

}  // namespace

int main()
{
    const std::uint64_t megabytes = env_number("BRISOLK_BENCH_MB", 256);
    const int rounds = static_cast<int>(std::clamp<std::uint64_t>(env_number("BRISOLK_BENCH_ROUNDS", kMinRounds),
                                                                 kMinRounds, 1000));
    // The tools are looked up before the scratch folder is made, so leaving here leaves nothing on
    // disk.
    const fs::path backupTool = built_tool("brisolk-backup"), restoreTool = built_tool("brisolk-restore");
    if (backupTool.empty() || restoreTool.empty()) {
        std::fprintf(stderr, "image_bench: brisolk-backup and brisolk-restore must be built\n");
        return 1;
    }
    const fs::path top = scratch_folder();
    if (top.empty()) {
        std::fprintf(stderr, "image_bench: no temporary folder\n");
        return 1;
    }
    // At least two cylinders, even for a size of 0. The default 256 MB gives 1024 cylinders and
    // the geometry 512,32,16,0,1023, whose last number is the highest cylinder, not the count.
    const std::uint64_t cylinders = std::max<std::uint64_t>(megabytes * (1 << 20) / kCylinder, 2);
    const std::uint32_t blocks = static_cast<std::uint32_t>(cylinders * kCylinder / kBlock);
    const std::string geometry = "512,32,16,0," + std::to_string(cylinders - 1);
    const fs::path source = top / "partition.img";
    std::printf("image_bench: a partition of %llu MB (%u blocks, half in use) in %s\n",
                static_cast<unsigned long long>(cylinders * kCylinder >> 20), blocks, top.c_str());
    make_partition(source, blocks);

    print_table_header();
    const fs::path image = top / "image.bak", copy = top / "copy.img";
    // Both outputs are given as results, so the race deletes them around each run and neither side
    // overwrites an existing file.
    std::vector<Contender> every = {
        make_contender("brisolk-backup --image",
                       command_of({backupTool.string(), "--to", image.string(), "--image", source.string(),
                                   "--geometry", geometry}),
                       image),
        make_contender("dd bs=1M", command_of({"dd", "if=" + source.string(), "of=" + copy.string(), "bs=1M"}), copy)};
    race(every, rounds);
    print_race("image", every);

    std::vector<Contender> usedOnly = {
        make_contender("brisolk-backup --used-blocks-only",
                       command_of({backupTool.string(), "--to", image.string(), "--image", source.string(),
                                   "--geometry", geometry, "--used-blocks-only"}),
                       image),
        make_contender("dd bs=1M conv=sparse",
                       command_of({"dd", "if=" + source.string(), "of=" + copy.string(), "bs=1M", "conv=sparse"}),
                       copy)};
    race(usedOnly, rounds);
    print_race("used", usedOnly);

    // The restore goes onto a partition that is there, as dd's does.
    run_seconds(command_of({backupTool.string(), "--to", image.string(), "--image", source.string(), "--geometry",
                            geometry}));
    const fs::path target = top / "target.img", ddTarget = top / "dd-target.img";
    // Both targets get the partition's exact size up front. The uncounted warm-up run fills them,
    // so the counted rounds overwrite data already in place.
    for (const fs::path& made : {target, ddTarget}) {
        std::ofstream(made, std::ios::binary).close();
        fs::resize_file(made, std::uint64_t{blocks} * kBlock);
    }
    fs::create_directories(top / "files");
    // No result is named for either side: the race would delete the targets between runs, and the
    // restored one is still needed for the comparison. The table therefore shows no sizes.
    std::vector<Contender> restore = {
        make_contender("brisolk-restore --partition-to",
                       command_of({restoreTool.string(), "--from", image.string(), "--to", (top / "files").string(),
                                   "--partition-to", target.string(), "--geometry", geometry})),
        make_contender("dd bs=1M conv=notrunc",
                       command_of({"dd", "if=" + source.string(), "of=" + ddTarget.string(), "bs=1M", "conv=notrunc"}))};
    race(restore, rounds);
    print_race("restore", restore);
    // Differing sizes settle it without starting cmp. run_seconds returns only when cmp exits with
    // 0, so getting a time back, which is never negative, means the bytes match.
    const bool same = fs::file_size(target) == fs::file_size(source) &&
                      run_seconds(command_of({"cmp", "-s", source.string(), target.string()})) >= 0;
    std::printf("image_bench: the restored partition is %s the source\n", same ? "identical to" : "NOT identical to");

    // With an error code the removal does not throw, so a failed cleanup leaves the exit status to
    // the comparison alone.
    std::error_code ignored;
    fs::remove_all(top, ignored);
    return same ? 0 : 1;
}

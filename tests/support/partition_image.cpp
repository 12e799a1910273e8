/*
 * Builds partition images in ordinary files and gives block-wise access to them, with 32-bit
 * values stored big-endian. A block's place in the file is the layout's start() plus its number
 * times the block size, for reading and writing alike. write_ffs_image first makes a blank file of
 * full size, then works out where the bitmap goes, and writes data, reserved blocks, root,
 * extension blocks and bitmap over it. The image file must exist before single blocks are written,
 * and no state is kept between calls.
 */
#include "tests/support/partition_image.h"

#include <filesystem>
#include <fstream>

namespace test_support {

std::uint32_t get_be32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

void set_be32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value >> 24);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
    bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 3] = static_cast<std::uint8_t>(value);
}

void fix_checksum(std::vector<std::uint8_t>& block)
{
    // The old checksum must be zeroed first, or it would count in the sum. Unsigned arithmetic
    // wraps: if the other longs add up to 12, long 0 becomes 0xFFFFFFF4 and the total is 0.
    set_be32(block, 0, 0);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 <= block.size(); i += 4)
        sum += get_be32(block, i);
    set_be32(block, 0, 0u - sum);
}

std::vector<std::uint8_t> pattern_block(std::uint32_t blockSize, std::uint32_t block, std::uint8_t salt)
{
    std::vector<std::uint8_t> bytes(blockSize);
    // Byte 4 of block 3 with salt 0 is 3 * 31 + 4 * 7 + 0 + 1 = 122. Bytes 0 to 3 are then
    // overwritten by the block number, so two blocks differ even where their patterns agree modulo
    // 256.
    for (std::uint32_t i = 0; i < blockSize; ++i)
        bytes[i] = static_cast<std::uint8_t>(block * 31 + i * 7 + salt + 1);
    set_be32(bytes, 0, block);
    return bytes;
}

void write_image_block(const std::string& path, const FfsLayout& layout, std::uint32_t block,
                       const std::vector<std::uint8_t>& bytes)
{
    // Opened for input as well as output, since output alone would truncate the file and lose the
    // blocks written before.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(layout.start() + std::uint64_t{block} * layout.blockSize));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_image_block(const std::string& path, const FfsLayout& layout, std::uint32_t block)
{
    std::vector<std::uint8_t> bytes(layout.blockSize);
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(layout.start() + std::uint64_t{block} * layout.blockSize));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void write_blank_image(const std::string& path, const FfsLayout& layout)
{
    { std::ofstream(path, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(path, layout.file_size());
}

std::vector<std::uint32_t> write_ffs_image(const std::string& path, const FfsImage& image)
{
    const FfsLayout& l = image.layout;
    write_blank_image(path, l);
    const std::uint32_t bs = l.blockSize, longs = bs / 4, count = l.blocks();
    // Long 0 of a bitmap block is its checksum, so 512-byte blocks hold 127 * 32 = 4064 bits. The
    // default layout has 1760 blocks, 2 of them reserved, and 1758 bits fit in one bitmap block.
    const std::uint32_t bitsPerBlock = (longs - 1) * 32;
    const std::uint32_t bitmapBlocks = (count - l.reserved + bitsPerBlock - 1) / bitsPerBlock;
    // The root holds 25 pointers. An extension block holds longs - 1, its last long being the link
    // to the next, and the division rounds up: with 512-byte blocks, 152 bitmap blocks need one
    // extension and 153 need two.
    const std::uint32_t extensions = bitmapBlocks > 25 ? (bitmapBlocks - 25 + longs - 2) / (longs - 1) : 0;
    // The bitmap and its extension blocks lie right behind the root.
    std::vector<std::uint32_t> bitmapAt, extensionAt;
    std::uint32_t next = l.root() + 1;
    for (std::uint32_t i = 0; i < bitmapBlocks; ++i)
        bitmapAt.push_back(next++);
    for (std::uint32_t i = 0; i < extensions; ++i)
        extensionAt.push_back(next++);
    // The set drops duplicates and sorts, which gives the returned list its order.
    std::set<std::uint32_t> used(image.data.begin(), image.data.end());
    for (std::uint32_t b = 0; b < l.reserved; ++b)
        used.insert(b);
    used.insert(l.root());
    used.insert(bitmapAt.begin(), bitmapAt.end());
    used.insert(extensionAt.begin(), extensionAt.end());

    // Data goes first, so where a data number collides with a block written below, the later write
    // wins.
    for (const std::uint32_t b : image.data)
        write_image_block(path, l, b, pattern_block(bs, b));
    std::vector<std::uint8_t> boot = pattern_block(bs, 0);
    set_be32(boot, 0, l.dosType);
    write_image_block(path, l, 0, boot);
    for (std::uint32_t b = 1; b < l.reserved; ++b)
        write_image_block(path, l, b, pattern_block(bs, b));

    if (image.writeRoot) {
        std::vector<std::uint8_t> root(bs);
        set_be32(root, 0, 2);           // T_HEADER
        set_be32(root, bs - 4, 1);      // ST_ROOT
        set_be32(root, bs - 200, image.bitmapFlag ? 0xFFFFFFFFu : 0);
        // With 512-byte blocks the pointers fill longs 79 to 103, and long 104 links to the first
        // extension block. Unused pointers stay 0.
        for (std::uint32_t i = 0; i < std::min<std::uint32_t>(bitmapBlocks, 25); ++i)
            set_be32(root, 4 * (longs - 49 + i), bitmapAt[i]);
        set_be32(root, 4 * (longs - 24), extensionAt.empty() ? 0 : extensionAt[0]);
        write_image_block(path, l, l.root(), root);
    }
    // Runs on across the extension blocks, starting after the 25 pointers the root took.
    std::uint32_t page = 25;
    for (std::uint32_t e = 0; e < extensions; ++e) {
        std::vector<std::uint8_t> ext(bs);
        for (std::uint32_t i = 0; i < longs - 1 && page < bitmapBlocks; ++i, ++page)
            set_be32(ext, 4 * i, bitmapAt[page]);
        set_be32(ext, bs - 4, e + 1 < extensions ? extensionAt[e + 1] : 0);
        write_image_block(path, l, extensionAt[e], ext);
    }
    for (std::uint32_t i = 0; i < bitmapBlocks; ++i) {
        std::vector<std::uint8_t> bitmap(bs);
        for (std::uint32_t l1 = 1; l1 < longs; ++l1) {
            std::uint32_t bits = 0;
            for (std::uint32_t bit = 0; bit < 32; ++bit) {
                // Bit 0 of long 1 stands for the first block after the reserved ones. With 2
                // reserved and 512-byte blocks, block 100 is bit index 98, so long 4, bit 2. Bits
                // past the last block stay clear and so read as in use.
                const std::uint64_t block = l.reserved + std::uint64_t{i} * bitsPerBlock + (l1 - 1) * 32 + bit;
                if (block < count && !used.count(static_cast<std::uint32_t>(block)))
                    bits |= 1u << bit;  // set: free
            }
            set_be32(bitmap, 4 * l1, bits);
        }
        fix_checksum(bitmap);
        write_image_block(path, l, bitmapAt[i], bitmap);
    }
    return {used.begin(), used.end()};
}

std::string partition_mount_line(const std::string& name, const std::string& path, const FfsLayout& layout)
{
    return "device " + name + " file=\"" + path + "\" blocksize=" + std::to_string(layout.blockSize) +
           " surfaces=" + std::to_string(layout.surfaces) + " sectors=" + std::to_string(layout.sectors) +
           " reserved=" + std::to_string(layout.reserved) + " lowcyl=" + std::to_string(layout.lowCylinder) +
           " highcyl=" + std::to_string(layout.highCylinder) + "\n";
}

}  // namespace test_support

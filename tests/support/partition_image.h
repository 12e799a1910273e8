// Small AmigaDOS partitions made at test time: an image file holding a
// reserved area, a root block, its bitmap (with extension blocks when 25
// pointers do not reach) and data blocks of a known pattern, and the
// mount-list line that makes it a partition device. Nothing here touches a
// real disk.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace test_support {

struct FfsLayout {
    std::uint32_t blockSize = 512;  // one sector per block
    std::uint32_t surfaces = 2;
    std::uint32_t sectors = 11;     // per track
    std::uint32_t lowCylinder = 0;
    std::uint32_t highCylinder = 79;
    std::uint32_t reserved = 2;
    std::uint32_t dosType = 0x444F5301;  // DOS\1

    std::uint32_t blocks() const { return surfaces * sectors * (highCylinder - lowCylinder + 1); }
    std::uint32_t root() const { return (blocks() + reserved - 1) / 2; }
    std::uint64_t start() const { return std::uint64_t{blockSize} * surfaces * sectors * lowCylinder; }
    std::uint64_t file_size() const { return start() + std::uint64_t{blockSize} * blocks(); }
};

struct FfsImage {
    FfsLayout layout;
    std::set<std::uint32_t> data;   // blocks in use besides the reserved ones, the root and the bitmap
    bool bitmapFlag = true;         // bm_flag of the root: -1 valid
    bool writeRoot = true;
};

// The bytes a data block of the fixture holds: its number, then a pattern.
std::vector<std::uint8_t> pattern_block(std::uint32_t blockSize, std::uint32_t block, std::uint8_t salt = 0);

// Writes the image (sparse: free blocks stay holes, reading as zeros) and
// returns every block it marks in use, in order.
std::vector<std::uint32_t> write_ffs_image(const std::string& path, const FfsImage& image);
// A blank image of the layout's size (all zeros).
void write_blank_image(const std::string& path, const FfsLayout& layout);

// "device NAME file=PATH blocksize=... surfaces=... sectors=... reserved=... lowcyl=... highcyl=..."
std::string partition_mount_line(const std::string& name, const std::string& path, const FfsLayout& layout);

// Whole-file and block access to an image.
std::vector<std::uint8_t> read_image_block(const std::string& path, const FfsLayout& layout, std::uint32_t block);
void write_image_block(const std::string& path, const FfsLayout& layout, std::uint32_t block,
                       const std::vector<std::uint8_t>& bytes);
std::uint32_t get_be32(const std::vector<std::uint8_t>& bytes, std::size_t at);
void set_be32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);
// Sets long 0 so that the longs of the block sum to 0.
void fix_checksum(std::vector<std::uint8_t>& block);

}  // namespace test_support

// Reads back the PNGs our writer makes (platform/graphics/png_file.h): 8-bit
// RGB, one IDAT stream, no filters. For tests that check pictures the
// program or a tool rendered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace png_reader {

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

// False when the file is not such a PNG.
bool read_png(const std::filesystem::path& path, Image& image);

}  // namespace png_reader

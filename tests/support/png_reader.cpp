/*
 * Decodes a plain PNG file into one 0xRRGGBB value per pixel. read_png loads the whole file, walks
 * its chunks to pick up the size and the compressed data, inflates that data in one go, and
 * unpacks the rows. Each stage returns false on input it does not take, and by then the caller's
 * image may already be reset or partly filled, so its contents count only after true.
 */
#include "tests/support/png_reader.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace png_reader {

namespace {

std::uint32_t be32(const std::vector<unsigned char>& b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Keeps the sizes computed from the header in bounds: at most (1 + 3 * 16384) * 16384 = 805322752
// raw bytes.
constexpr std::uint32_t kMaxSide = 16384;

}  // namespace

bool read_png(const std::filesystem::path& path, Image& image)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, bytes.begin()))
        return false;
    std::vector<unsigned char> idat;
    image = Image{};
    // A chunk is 12 bytes around its data: length, type and CRC. The loop condition also keeps the
    // subtraction below from wrapping under zero.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const std::uint32_t length = be32(bytes, at);
        if (length > bytes.size() - at - 12)
            return false;
        const std::string type(bytes.begin() + static_cast<long>(at) + 4, bytes.begin() + static_cast<long>(at) + 8);
        if (type == "IHDR" && length >= 13) {
            image.width = be32(bytes, at + 8);
            image.height = be32(bytes, at + 12);
            if (bytes[at + 16] != 8 || bytes[at + 17] != 2)  // 8-bit RGB only
                return false;
        } else if (type == "IDAT") {
            // The compressed stream may be split over several IDAT chunks, so the pieces are
            // joined before inflating.
            idat.insert(idat.end(), bytes.begin() + static_cast<long>(at) + 8,
                        bytes.begin() + static_cast<long>(at) + 8 + length);
        }
        at += 12 + length;
    }
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide)
        return false;
    // A row is one filter byte and three bytes per pixel; 10 pixels take 31 bytes.
    const std::size_t row = 1 + 3 * static_cast<std::size_t>(image.width);
    std::vector<unsigned char> raw(row * image.height);
    uLongf size = static_cast<uLongf>(raw.size());
    // Data that inflates to more than raw can hold fails in uncompress; the size comparison
    // catches data that inflates to less.
    if (uncompress(raw.data(), &size, idat.data(), static_cast<uLong>(idat.size())) != Z_OK || size != raw.size())
        return false;
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (raw[y * row] != 0)  // filtered rows are not ours
            return false;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const unsigned char* p = &raw[y * row + 1 + 3 * x];
            image.rgb[static_cast<std::size_t>(y) * image.width + x] =
                (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        }
    }
    return true;
}

}  // namespace png_reader

// A PNG writer: signature, IHDR (8-bit RGB), one zlib IDAT, IEND.
#include "platform/graphics/png_file.h"

#include <fstream>
#include <vector>
#include <zlib.h>

namespace graphics {

namespace {

// Builds a whole PNG image in memory and writes it to disk in one go. write_png lays the pixels
// out as filtered scanlines, compresses them, and passes each section to chunk, which frames it
// with a length and checksum written by put32. The file is opened only once all the bytes are
// ready.
void put32(std::vector<unsigned char>& out, exec::ULONG value)
{
    // Most significant byte first, as PNG requires: 640 (0x280) becomes 00 00 02 80.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

void chunk(std::vector<unsigned char>& out, const char type[4], const std::vector<unsigned char>& data)
{
    put32(out, static_cast<exec::ULONG>(data.size()));
    // The checksum starts at the type, after the length, because PNG's CRC covers the type and
    // data but not the length field.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    put32(out, static_cast<exec::ULONG>(crc));
}

}  // namespace

bool write_png(const std::string& path, std::span<const exec::ULONG> rgb, exec::LONG width, exec::LONG height)
{
    // Rejects empty images and spans too short for the size; surplus pixels are ignored.
    if (width <= 0 || height <= 0 || rgb.size() < static_cast<std::size_t>(width) * height)
        return false;
    std::vector<unsigned char> raw;
    // Each row takes one filter byte plus three per pixel, so a 2 by 2 image needs 2 * (1 + 6) =
    // 14 bytes.
    raw.reserve(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
    for (exec::LONG y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        for (exec::LONG x = 0; x < width; ++x) {
            const exec::ULONG p = rgb[static_cast<std::size_t>(y) * width + x];
            raw.push_back(static_cast<unsigned char>(p >> 16));
            raw.push_back(static_cast<unsigned char>(p >> 8));
            raw.push_back(static_cast<unsigned char>(p));
        }
    }
    // compress2 takes the buffer's capacity in packed_size and replaces it with the bytes used,
    // hence the resize afterwards.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    packed.resize(packed_size);

    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    put32(header, static_cast<exec::ULONG>(width));
    put32(header, static_cast<exec::ULONG>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter method, no interlace
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

}  // namespace graphics

// GZIP, BZP2 and NONE chunks. Each chunk is one complete stream of its
// library, so it stands alone, and unpacks to exactly the chunk's length.
#include "platform/xpk/library_methods.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace xpk {

namespace {

// 0-100 onto a library's 1..9.
int level_of(int efficiency) { return 1 + std::clamp(efficiency, 0, 100) * 8 / 100; }

// libbz2 and zlib count in unsigned int.
bool fits_uint(std::size_t n) { return n <= UINT_MAX; }

// A zlib header: deflate, a window of at most 32 KiB, and the check bits.
bool has_zlib_header(std::span<const std::uint8_t> in)
{
    return in.size() >= 2 && (in[0] & 0x0F) == 8 && (in[0] >> 4) <= 7 && (in[0] * 256 + in[1]) % 31 == 0;
}

// Inflates all of `in` into exactly out.size() bytes.
bool inflate_exact(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int window_bits)
{
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    const bool exact = result == Z_STREAM_END && z.avail_out == 0;
    inflateEnd(&z);
    return exact;
}

}  // namespace

std::size_t GzipPackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int efficiency)
{
    if (in.empty() || !fits_uint(in.size()) || !fits_uint(out.size()))
        return 0;
    uLongf out_len = static_cast<uLongf>(out.size());
    // compress2 writes the zlib form (header and Adler-32) and stops at the room given.
    if (compress2(out.data(), &out_len, in.data(), static_cast<uLong>(in.size()), level_of(efficiency)) != Z_OK)
        return 0;
    return out_len < in.size() ? static_cast<std::size_t>(out_len) : 0;
}

bool GzipUnpackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    if (!fits_uint(in.size()) || !fits_uint(out.size()))
        return false;
    // Old packers' data without a zlib header is raw deflate.
    return has_zlib_header(in) ? inflate_exact(in, out, 15) : inflate_exact(in, out, -15);
}

std::size_t Bzp2PackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int efficiency)
{
    if (in.empty() || !fits_uint(in.size()) || !fits_uint(out.size()))
        return 0;
    // The block size is the effort; a block larger than the chunk buys nothing
    // and costs memory.
    const int needed = static_cast<int>(std::min<std::size_t>(9, (in.size() + 99'999) / 100'000));
    const int block = std::max(1, std::min(level_of(efficiency), needed));
    unsigned int out_len = static_cast<unsigned int>(out.size());
    const int result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &out_len,
                                                const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                                                static_cast<unsigned int>(in.size()), block, 0, 0);
    if (result != BZ_OK)
        return 0;
    return out_len < in.size() ? out_len : 0;
}

bool Bzp2UnpackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    if (!fits_uint(in.size()) || !fits_uint(out.size()))
        return false;
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK)
        return false;
    bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    bz.avail_in = static_cast<unsigned int>(in.size());
    bz.next_out = reinterpret_cast<char*>(out.data());
    bz.avail_out = static_cast<unsigned int>(out.size());
    int result = BZ_OK;
    // Each call either moves data or ends; a stream that wants more room than
    // the chunk's length, or more input than the chunk holds, is damaged.
    while (result == BZ_OK) {
        const unsigned int in_before = bz.avail_in, out_before = bz.avail_out;
        result = BZ2_bzDecompress(&bz);
        if (result == BZ_OK && bz.avail_in == in_before && bz.avail_out == out_before)
            break;
    }
    const bool exact = result == BZ_STREAM_END && bz.avail_out == 0;
    BZ2_bzDecompressEnd(&bz);
    return exact;
}

bool NoneUnpackChunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    if (in.size() != out.size())
        return false;
    std::memcpy(out.data(), in.data(), in.size());
    return true;
}

}  // namespace xpk

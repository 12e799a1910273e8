// The body the FAST and NUKE chunk fuzz targets share: any chunk data, a
// packed chunk from a damaged or hostile medium. The input is the unpacked
// size (2 bytes, big-endian) and then the chunk. The method's unpacking must
// never read or write out of bounds, and it must agree with libancient, which
// gets the same chunk in a sound stream: both succeed with the same bytes, or
// both refuse. What unpacks must also pack and unpack again.
#pragma once

#include <ancient/ancient.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "platform/xpk/xpk_stream.h"

namespace chunk_fuzz {

struct ChunkMethod {
    const char* id;  // the four letters of the XPKF header
    bool (*unpack)(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
    std::size_t (*pack)(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int efficiency);
    std::size_t smallestPacked;  // the repacking is tried from this unpacked size on
};

inline void put_be16(std::vector<std::uint8_t>& s, std::size_t at, std::size_t v)
{
    s[at] = static_cast<std::uint8_t>(v >> 8);
    s[at + 1] = static_cast<std::uint8_t>(v);
}

// One XPKF stream around one type-1 chunk, with every checksum right.
inline std::vector<std::uint8_t> one_chunk_stream(const char* id, const std::vector<std::uint8_t>& chunk,
                                                  std::size_t ulen)
{
    const std::size_t padded = (chunk.size() + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> s(xpk::kStreamHeaderSize + 8 + padded + 8, 0);
    std::memcpy(s.data(), "XPKFxxxx", 8);
    std::memcpy(s.data() + 8, id, 4);
    put_be16(s, 4, 0);
    put_be16(s, 6, s.size() - 8);
    put_be16(s, 12, 0);
    put_be16(s, 14, ulen);
    std::memset(s.data() + 16, 0xFF, 16);
    s[xpk::kOffHChk] = xpk::header_xor(std::span(s).first(xpk::kStreamHeaderSize));
    const std::size_t c = xpk::kStreamHeaderSize;
    s[c] = xpk::kChunkPacked;
    put_be16(s, c + 2, xpk::chunk_data_checksum(chunk));
    put_be16(s, c + 4, chunk.size());
    put_be16(s, c + 6, ulen);
    s[c + 1] = xpk::header_xor(std::span(s).subspan(c, 8));
    std::copy(chunk.begin(), chunk.end(), s.begin() + static_cast<std::ptrdiff_t>(c + 8));
    s[s.size() - 8] = xpk::kChunkEnd;
    s[s.size() - 7] = xpk::kChunkEnd;
    return s;
}

inline int fuzz_chunk_method(const ChunkMethod& method, const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t ulen = (std::size_t{data[0]} << 8 | data[1]) % 20000;
    const std::vector<std::uint8_t> chunk(data + 2, data + size);  // exact size: over-reads are caught
    std::vector<std::uint8_t> out(ulen);
    const bool ok = method.unpack(chunk, out);

    if (ulen > 0) {
        const std::vector<std::uint8_t> stream = one_chunk_stream(method.id, chunk, ulen);
        bool theirs = false;
        std::vector<std::uint8_t> reference;
        try {
            // Exact size: the container is checked; no verify: the first-16
            // copy (0xFF here) is not compared.
            ancient::Decompressor d(stream.data(), stream.size(), true, true);
            reference = d.decompress(false);
            theirs = true;
        } catch (const ancient::Error&) {
        }
        if (ok != theirs || (ok && reference != out))
            std::abort();
    }

    if (ok && ulen >= method.smallestPacked) {
        std::vector<std::uint8_t> packed(ulen);
        const std::size_t n = method.pack(out, packed, size > 2 ? data[2] % 101 : 50);
        if (n > 0) {
            std::vector<std::uint8_t> again(ulen);
            packed.resize(n);
            if (!method.unpack(packed, again) || again != out)
                std::abort();
        }
    }
    return 0;
}

}  // namespace chunk_fuzz

// NukeUnpackChunk on any chunk data: a packed chunk from a damaged or hostile
// medium. The input is the unpacked size (2 bytes, big-endian) and then the
// chunk. It must never read or write out of bounds, and it must agree with
// libancient, which gets the same chunk in a sound stream: both succeed with
// the same bytes, or both refuse. What unpacks must also pack and unpack again.
#include <ancient/ancient.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/xpk/nuke.h"
#include "platform/xpk/xpk_stream.h"

namespace {

void put_be16(std::vector<std::uint8_t>& s, std::size_t at, std::size_t v)
{
    s[at] = static_cast<std::uint8_t>(v >> 8);
    s[at + 1] = static_cast<std::uint8_t>(v);
}

// One XPKF stream around one type-1 chunk, with every checksum right.
std::vector<std::uint8_t> one_chunk_stream(const std::vector<std::uint8_t>& chunk, std::size_t ulen)
{
    const std::size_t padded = (chunk.size() + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> s(xpk::kStreamHeaderSize + 8 + padded + 8, 0);
    std::memcpy(s.data(), "XPKFxxxxNUKE", 12);
    put_be16(s, 4, 0);
    put_be16(s, 6, s.size() - 8);
    put_be16(s, 12, 0);
    put_be16(s, 14, ulen);
    std::memset(s.data() + 16, 0xFF, 16);
    s[xpk::kOffHChk] = xpk::HeaderXor(std::span(s).first(xpk::kStreamHeaderSize));
    const std::size_t c = xpk::kStreamHeaderSize;
    s[c] = xpk::kChunkPacked;
    put_be16(s, c + 2, xpk::ChunkDataChecksum(chunk));
    put_be16(s, c + 4, chunk.size());
    put_be16(s, c + 6, ulen);
    s[c + 1] = xpk::HeaderXor(std::span(s).subspan(c, 8));
    std::copy(chunk.begin(), chunk.end(), s.begin() + static_cast<std::ptrdiff_t>(c + 8));
    s[s.size() - 8] = xpk::kChunkEnd;
    s[s.size() - 7] = xpk::kChunkEnd;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t ulen = (std::size_t{data[0]} << 8 | data[1]) % 20000;
    const std::vector<std::uint8_t> chunk(data + 2, data + size);  // exact size: over-reads are caught
    std::vector<std::uint8_t> out(ulen);
    const bool ok = xpk::NukeUnpackChunk(chunk, out);

    if (ulen > 0) {
        const std::vector<std::uint8_t> stream = one_chunk_stream(chunk, ulen);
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

    if (ok && ulen >= 3) {
        std::vector<std::uint8_t> packed(ulen);
        const std::size_t n = xpk::NukePackChunk(out, packed, size > 2 ? data[2] % 101 : 50);
        if (n > 0) {
            std::vector<std::uint8_t> again(ulen);
            packed.resize(n);
            if (!xpk::NukeUnpackChunk(packed, again) || again != out)
                std::abort();
        }
    }
    return 0;
}

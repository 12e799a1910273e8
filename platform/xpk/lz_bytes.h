// Byte access the FAST and NUKE codecs share: native loads for the match
// search, big-endian words for their streams, and how far two places agree.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xpk::lz {

inline std::uint32_t load_u32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline std::uint64_t load_u64(const std::uint8_t* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint32_t load_be16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }

inline std::uint32_t load_be32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

inline void store_be16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

inline void store_be32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Bytes in which two 8-byte loads agree from the first: 0..8. Without a
// branch for x == 0, which would be mispredicted at every long match.
[[gnu::always_inline]] inline std::size_t bytes_agreeing(std::uint64_t x)
{
    // With the guard bit the scan stops by byte 7; all 8 agree only if x is 0.
    std::size_t n;
    if constexpr (std::endian::native == std::endian::little)
        n = static_cast<std::size_t>(__builtin_ctzll(x | (std::uint64_t{1} << 63))) >> 3;
    else
        n = static_cast<std::size_t>(__builtin_clzll(x | 1u)) >> 3;
    return n + static_cast<std::size_t>(x == 0);
}

// How many bytes a and b agree in from their start, at most `limit`.
[[gnu::always_inline]] inline std::size_t common_prefix(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit)
{
    std::size_t n = 0;
    while (n + 8 <= limit) {
        const std::size_t agree = bytes_agreeing(load_u64(a + n) ^ load_u64(b + n));
        n += agree;
        if (agree < 8)
            return n;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

}  // namespace xpk::lz

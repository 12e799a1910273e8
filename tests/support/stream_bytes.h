// What the worker tests read and make of stream bytes: big-endian fields at
// an offset, where two streams first differ, and the tests' own chunk method,
// which a test can read back without the XPK layer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/exec/types.h"
#include "platform/xpk/xpk.h"

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

inline std::size_t be16(const Bytes& b, std::size_t at) { return std::size_t{b[at]} << 8 | b[at + 1]; }

inline std::uint32_t be32(const Bytes& b, std::size_t at)
{
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A BigSize field: kilobytes, then the bytes below a kilobyte.
inline std::uint64_t be_big(const Bytes& b, std::size_t at)
{
    return std::uint64_t{be32(b, at)} << 10 | be32(b, at + 4);
}

// "" when equal, else where they first differ.
inline std::string difference(const Bytes& got, const Bytes& want)
{
    const std::size_t n = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i)
        if (got[i] != want[i])
            return "first difference at " + std::to_string(i) + " of " + std::to_string(want.size());
    if (got.size() == want.size())
        return "";
    return "lengths " + std::to_string(got.size()) + " and " + std::to_string(want.size());
}

// The tests' chunk method: "XPKF", 'S' (or 'K' when keyed), the input length
// in three bytes, the input. XPKERR_SMALLBUF (and *outLen 0) when it does not fit.
inline exec::LONG store_chunk(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, bool keyed,
                              exec::ULONG* outLen)
{
    *outLen = 0;
    if (in.size() + 8 > out.size())
        return xpk::XPKERR_SMALLBUF;
    const std::uint8_t head[8] = {'X', 'P', 'K', 'F', static_cast<std::uint8_t>(keyed ? 'K' : 'S'),
                                  static_cast<std::uint8_t>(in.size() >> 16), static_cast<std::uint8_t>(in.size() >> 8),
                                  static_cast<std::uint8_t>(in.size())};
    std::memcpy(out.data(), head, 8);
    std::memcpy(out.data() + 8, in.data(), in.size());
    *outLen = static_cast<exec::ULONG>(in.size() + 8);
    return 0;
}

}  // namespace test_support

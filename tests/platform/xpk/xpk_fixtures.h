// Inputs and checks shared by the XPK tests: a small corpus, libancient as an
// independent decoder, and re-checksumming of hand-damaged streams.
#pragma once

#include <ancient/ancient.hpp>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/xpk/xpk_stream.h"

namespace xpk_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes text_bytes(std::size_t n)
{
    static const std::string_view kLine =
        "Alice was beginning to get very tired of sitting by her sister on the bank, and of having nothing to do. ";
    Bytes out;
    for (std::size_t i = 0; out.size() < n; ++i)
        out.push_back(static_cast<std::uint8_t>(kLine[i % kLine.size()] ^ ((i / 997) % 2 ? 0x20 : 0)));
    return out;
}

// Structured binary: little-endian counters and a repeating record.
inline Bytes binary_bytes(std::size_t n)
{
    Bytes out;
    for (std::uint32_t i = 0; out.size() < n; ++i) {
        const std::uint8_t record[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 0,
                                        0xDE, 0xAD, static_cast<std::uint8_t>(i * 7), 0x01};
        for (std::uint8_t b : record)
            if (out.size() < n)
                out.push_back(b);
    }
    return out;
}

inline Bytes random_bytes(std::size_t n, std::uint32_t seed = 7)
{
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(gen());
    return out;
}

struct Sample {
    const char* name;
    Bytes data;
};

inline std::vector<Sample> corpus()
{
    return {
        {"text", text_bytes(3000)},         {"text 10240", text_bytes(10240)}, {"binary", binary_bytes(10240)},
        {"zeros 10240", Bytes(10240, 0)},   {"random 10240", random_bytes(10240)},
        {"one byte", Bytes{0x41}},          {"random 17", random_bytes(17, 3)},
    };
}

// libancient's own answer, made the way its verifying tool makes it.
inline std::optional<Bytes> ancient_decode(const Bytes& stream)
{
    try {
        ancient::Decompressor d(stream.data(), stream.size(), true, true);
        return d.decompress(true);
    } catch (const ancient::Error&) {
        return std::nullopt;
    }
}

// After a field is changed by hand, the header checksums are made right again,
// so that only the intended fault remains.
inline void fix_stream_header(Bytes& s)
{
    s[xpk::kOffHChk] = 0;
    s[xpk::kOffHChk] = xpk::header_xor(std::span(s).first(xpk::kStreamHeaderSize));
}
inline void fix_chunk_header(Bytes& s, std::size_t at, std::size_t size = xpk::kShortChunkHeaderSize)
{
    s[at + 1] = 0;
    s[at + 1] = xpk::header_xor(std::span(s).subspan(at, size));
}
inline void put_be16(Bytes& s, std::size_t at, std::uint16_t v)
{
    s[at] = static_cast<std::uint8_t>(v >> 8);
    s[at + 1] = static_cast<std::uint8_t>(v);
}
inline void put_be32(Bytes& s, std::size_t at, std::uint32_t v)
{
    put_be16(s, at, static_cast<std::uint16_t>(v >> 16));
    put_be16(s, at + 2, static_cast<std::uint16_t>(v));
}

}  // namespace xpk_test

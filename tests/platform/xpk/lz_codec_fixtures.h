// Shared by the FAST and NUKE codec tests: inputs that reach each of a
// packer's paths, a one-chunk stream built by hand around any chunk data (so
// that libancient can judge damaged chunks too), the round trip through the
// container with both decoders, and the checks both codecs must pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/xpk/xpk_stream.h"
#include "tests/platform/xpk/xpk_fixtures.h"

namespace lz_test {

using xpk_test::Bytes;

// Random bytes with copies of earlier bytes planted at exactly the given
// distances (each copy `length` bytes long, the copies far apart), so that a
// packer meets matches at the edges of its distance classes.
inline Bytes planted_copies(std::size_t size, std::initializer_list<std::size_t> distances, std::size_t length,
                            std::uint32_t seed)
{
    Bytes out = xpk_test::random_bytes(size, seed);
    std::size_t at = size - 1 - (length + 40) * distances.size();
    for (const std::size_t d : distances) {
        for (std::size_t i = 0; i < length; ++i)
            out[at + i] = out[at + i - d];
        at += length + 40;
    }
    return out;
}

struct Input {
    std::string name;
    Bytes data;
};

// The codec corpus: the shared one, and what a LZ77 packer gets wrong first.
inline std::vector<Input> lz_corpus()
{
    std::vector<Input> out;
    for (auto& s : xpk_test::corpus())
        out.push_back({s.name, std::move(s.data)});
    Bytes runs;
    for (int r = 0; runs.size() < 10240; ++r)
        runs.insert(runs.end(), static_cast<std::size_t>(1 + (r * 37) % 300), static_cast<std::uint8_t>("a\0ab"[r % 4]));
    runs.resize(10240);
    out.push_back({"runs", runs});
    // A 3,000-byte random block three times over: long matches, each cut at
    // the longest length the method can say.
    Bytes repeats = xpk_test::random_bytes(3000, 11);
    for (int i = 0; i < 2; ++i)
        repeats.insert(repeats.end(), repeats.begin(), repeats.begin() + 3000);
    out.push_back({"long matches", repeats});
    Bytes mixed = xpk_test::text_bytes(4000);
    const Bytes noise = xpk_test::random_bytes(2000, 5);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 3000, 0);
    const Bytes tail = xpk_test::binary_bytes(1240);
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    out.push_back({"mixed 10240", mixed});
    return out;
}

// One stream around one type-1 chunk of any data: the container is sound, so
// that what a decoder says is about the chunk alone.
inline Bytes one_chunk_stream(const char fourcc[4], const Bytes& chunk, std::size_t ulen, const Bytes& initial)
{
    const std::size_t padded = (chunk.size() + 3) & ~std::size_t{3};
    Bytes s(xpk::kStreamHeaderSize + 8 + padded + 8, 0);
    std::memcpy(s.data(), "XPKF", 4);
    xpk_test::put_be32(s, 4, static_cast<std::uint32_t>(s.size() - 8));
    std::memcpy(s.data() + 8, fourcc, 4);
    xpk_test::put_be32(s, 12, static_cast<std::uint32_t>(ulen));
    for (std::size_t i = 0; i < 16; ++i)
        s[16 + i] = i < initial.size() ? initial[i] : 0xFF;
    xpk_test::fix_stream_header(s);
    const std::size_t c = xpk::kStreamHeaderSize;
    s[c] = xpk::kChunkPacked;
    xpk_test::put_be16(s, c + 2, xpk::chunk_data_checksum(chunk));
    xpk_test::put_be16(s, c + 4, static_cast<std::uint16_t>(chunk.size()));
    xpk_test::put_be16(s, c + 6, static_cast<std::uint16_t>(ulen));
    xpk_test::fix_chunk_header(s, c);
    std::copy(chunk.begin(), chunk.end(), s.begin() + static_cast<std::ptrdiff_t>(c + 8));
    s[s.size() - 8] = xpk::kChunkEnd;
    s[s.size() - 7] = xpk::kChunkEnd;
    return s;
}

// How many chunks of a short-header stream are packed (type 1).
inline std::size_t packed_chunk_count(const Bytes& s)
{
    std::size_t count = 0;
    for (std::size_t at = xpk::kStreamHeaderSize; at + 8 <= s.size() && s[at] != xpk::kChunkEnd;) {
        count += s[at] == xpk::kChunkPacked;
        const std::size_t clen = std::size_t{s[at + 4]} << 8 | s[at + 5];
        at += 8 + ((clen + 3) & ~std::size_t{3});
    }
    return count;
}

// Packs `in` into a stream with `packer`, then decodes it with libancient and
// with `unpacker` through the container; both must give `in` back. Returns the
// stream (empty when packing failed).
inline Bytes round_trip(const Bytes& in, const char fourcc[4], xpk::ChunkPacker packer, xpk::ChunkUnpacker unpacker,
                        int efficiency, std::size_t chunk_size)
{
    Bytes stream(in.size() + in.size() / 8 + 256);
    const std::size_t n = xpk::EncodeXpkStream(in, stream, fourcc, packer, efficiency, chunk_size);
    EXPECT_NE(n, 0u);
    stream.resize(n);
    EXPECT_EQ(xpk_test::ancient_decode(stream), std::optional<Bytes>(in)) << "libancient";
    Bytes out(in.size() + 1, 0xEE);
    std::size_t len = 0;
    EXPECT_EQ(xpk::DecodeXpkStream(stream, std::span(out).first(in.size()), unpacker, &len), xpk::XPKERR_OK);
    EXPECT_EQ(len, in.size());
    out.resize(in.size());
    EXPECT_EQ(out, in) << "own unpacker";
    return stream;
}

// Runs one chunk packer with guard bytes behind `room` bytes of output: the
// result must fit, and the guard must be untouched.
inline std::size_t pack_guarded(xpk::ChunkPacker packer, const Bytes& in, std::size_t room, int efficiency,
                                Bytes* packed = nullptr)
{
    Bytes out(room + 64, 0xA5);
    const std::size_t n = packer(in, std::span(out).first(room), efficiency);
    EXPECT_LE(n, room);
    EXPECT_LT(n, in.size() + (in.empty() ? 1 : 0));
    for (std::size_t i = room; i < out.size(); ++i) {
        if (out[i] != 0xA5) {
            ADD_FAILURE() << "written past the output at " << i;
            break;
        }
    }
    if (packed)
        *packed = Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

// One chunk codec under test.
struct Codec {
    const char* fourcc;  // its four letters, not terminated
    xpk::ChunkPacker pack;
    xpk::ChunkUnpacker unpack;
};

// Unpacks into `size` bytes with guard bytes behind them, which must stay untouched.
inline Bytes unpack_guarded(xpk::ChunkUnpacker unpacker, const Bytes& chunk, std::size_t size, bool* ok)
{
    Bytes out(size + 16, 0xEE);
    *ok = unpacker(chunk, std::span(out).first(size));
    for (std::size_t i = size; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "written past the output at " << i;
    out.resize(size);
    return out;
}

// Every corpus input at every efficiency through both decoders. All but the
// random inputs and those of `incompressibleUpTo` bytes or fewer give packed chunks.
inline void corpus_round_trips(const Codec& codec, std::span<const int> efficiencies, std::size_t incompressibleUpTo)
{
    for (const Input& input : lz_corpus()) {
        for (const int eff : efficiencies) {
            SCOPED_TRACE(input.name + " at " + std::to_string(eff));
            const Bytes stream = round_trip(input.data, codec.fourcc, codec.pack, codec.unpack, eff, 10240);
            const bool compressible =
                input.name.find("random") == std::string::npos && input.data.size() > incompressibleUpTo;
            EXPECT_EQ(packed_chunk_count(stream) > 0, compressible) << "packed chunks in the stream";
        }
    }
}

// Every length of a mixed source up to 300 bytes: each ends the codec's
// units, runs and matches at a different place.
inline void every_length_round_trips(const Codec& codec)
{
    const Bytes source = [] {
        Bytes b = xpk_test::text_bytes(150);
        const Bytes r = xpk_test::random_bytes(60, 9);
        b.insert(b.end(), r.begin(), r.end());
        b.insert(b.end(), 40, 'z');
        const Bytes t = xpk_test::text_bytes(50);
        b.insert(b.end(), t.begin(), t.end());
        return b;
    }();
    for (const int eff : {0, 50, 100}) {
        for (std::size_t n = 1; n <= source.size(); ++n) {
            SCOPED_TRACE(std::to_string(n) + " bytes at " + std::to_string(eff));
            round_trip(Bytes(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n)), codec.fourcc,
                       codec.pack, codec.unpack, eff, 10240);
        }
    }
}

// The packer's output room at `efficiency`: any room short of what the text
// needs gives 0 and nothing written past it; random bytes and inputs below 8
// bytes give 0 too.
inline void output_bounds_hold(xpk::ChunkPacker packer, int efficiency)
{
    const Bytes text = xpk_test::text_bytes(10240);
    Bytes packed;
    const std::size_t full = pack_guarded(packer, text, text.size(), efficiency, &packed);
    ASSERT_GT(full, 0u);
    for (const std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{31}, full / 2, full - 1}) {
        SCOPED_TRACE(room);
        EXPECT_EQ(pack_guarded(packer, text, room, efficiency), 0u);
    }
    EXPECT_EQ(pack_guarded(packer, text, full, efficiency), full);
    EXPECT_EQ(pack_guarded(packer, xpk_test::random_bytes(10240), 20000, 100), 0u);
    for (std::size_t n = 0; n < 8; ++n)
        EXPECT_EQ(pack_guarded(packer, Bytes(n, 'a'), 64, 50), 0u) << n;
}

// The same input packs to the same bytes again.
inline void packs_to_the_same_bytes(xpk::ChunkPacker packer)
{
    const Bytes input = lz_corpus().back().data;
    for (const int eff : {0, 50, 100}) {
        Bytes a, b;
        pack_guarded(packer, input, input.size(), eff, &a);
        pack_guarded(packer, input, input.size(), eff, &b);
        EXPECT_EQ(a, b) << eff;
    }
}

struct DamagedChunk {
    const char* name;
    Bytes chunk;
    std::size_t size;  // the unpacked size it claims
};

// Each chunk is refused by the codec's unpacker and by libancient alike.
inline void damaged_chunks_refused(const Codec& codec, std::span<const DamagedChunk> cases)
{
    for (const DamagedChunk& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        unpack_guarded(codec.unpack, c.chunk, c.size, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(xpk_test::ancient_decode(one_chunk_stream(codec.fourcc, c.chunk, c.size, {})), std::nullopt);
    }
}

}  // namespace lz_test

// The FAST chunk codec: the worked example's exact bytes both ways, every
// efficiency's output read back by libancient and by our unpacker, the
// 4,095-byte window edge, the output bounds, and damaged chunks refused.
#include <gtest/gtest.h>

#include "platform/xpk/fast.h"
#include "platform/xpk/xpk.h"
#include "platform/xpk/xpk_stream.h"
#include "tests/platform/xpk/lz_codec_fixtures.h"
#include "tests/platform/xpk/xpk_fixtures.h"

using namespace xpk;
using namespace xpk_test;
using namespace lz_test;

namespace {

constexpr char kFast[4] = {'F', 'A', 'S', 'T'};
constexpr int kEfficiencies[] = {0, 24, 25, 50, 59, 60, 74, 75, 89, 90, 100};  // each side of every change of method
const Codec kCodec{kFast, FastPackChunk, FastUnpackChunk};

// "abcabcabcXYZXYZXYZ!": literals a b c, match (3, 6), X Y Z, match (3, 6), !.
// Read from the end: control word 0x1100 (bits 0 0 0 1 0 0 0 1 0), then the
// two match words 0x003C (distance 3, length 18 - 12).
const Bytes kExampleChunk = {0x61, 0x62, 0x63, 0x58, 0x59, 0x5A, 0x21, 0x00, 0x3C, 0x00, 0x3C, 0x11, 0x00};

Bytes unpack(const Bytes& chunk, std::size_t size, bool* ok)
{
    return unpack_guarded(FastUnpackChunk, chunk, size, ok);
}

}  // namespace

TEST(FastGolden, ExampleChunkUnpacks)
{
    bool ok = false;
    EXPECT_EQ(unpack(kExampleChunk, 19, &ok), bytes_of("abcabcabcXYZXYZXYZ!"));
    EXPECT_TRUE(ok);
}

TEST(FastGolden, ExampleInputPacksToTheExampleChunk)
{
    for (const int eff : kEfficiencies) {
        SCOPED_TRACE(eff);
        Bytes packed;
        ASSERT_EQ(pack_guarded(FastPackChunk, bytes_of("abcabcabcXYZXYZXYZ!"), 64, eff, &packed), 13u);
        EXPECT_EQ(packed, kExampleChunk);
    }
}

TEST(FastGolden, ExampleStreamIsSixtyEightBytes)
{
    const Bytes input = bytes_of("abcabcabcXYZXYZXYZ!");
    Bytes expected = {0x58, 0x50, 0x4B, 0x46, 0x00, 0x00, 0x00, 0x3C, 0x46, 0x41, 0x53, 0x54, 0x00, 0x00, 0x00, 0x13};
    expected.insert(expected.end(), input.begin(), input.begin() + 16);
    for (std::uint8_t b : {0x00, 0x12, 0x00, 0x00, 0x01, 0x14, 0x7A, 0x71, 0x00, 0x0D, 0x00, 0x13})
        expected.push_back(b);
    expected.insert(expected.end(), kExampleChunk.begin(), kExampleChunk.end());
    for (std::uint8_t b : {0, 0, 0, 0x0F, 0x0F, 0, 0, 0, 0, 0, 0})
        expected.push_back(b);
    ASSERT_EQ(expected.size(), 68u);
    Bytes out(200);
    std::size_t n = 0;
    ASSERT_EQ(xpk_pack_buffer(input, out, "FAST.50", nullptr, &n), XPKERR_OK);
    out.resize(n);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(ancient_decode(out), input);
}

TEST(FastRoundTrip, CorpusAtEveryEfficiencyThroughBothDecoders) { corpus_round_trips(kCodec, kEfficiencies, 8); }

// Each length ends the control words, the runs and the matches at a different place.
TEST(FastRoundTrip, EveryLengthUpToThreeHundred) { every_length_round_trips(kCodec); }

TEST(FastRoundTrip, WindowEdge)
{
    // A random block, the same block again right after it, then zeros: the
    // copy is d bytes back. Up to 4,095 it packs as matches; from 4,096 on it
    // must come out as literals, never as a distance wrapped into 12 bits.
    for (const std::size_t d : {4094u, 4095u, 4096u, 4097u}) {
        Bytes data = random_bytes(d, static_cast<std::uint32_t>(d));
        data.insert(data.end(), data.begin(), data.end());
        data.insert(data.end(), 6000, 0);
        for (const int eff : {0, 50, 100}) {
            SCOPED_TRACE(std::to_string(d) + " at " + std::to_string(eff));
            round_trip(data, kFast, FastPackChunk, FastUnpackChunk, eff, 32768);
            Bytes packed(data.size());
            const std::size_t n = FastPackChunk(data, packed, eff);
            ASSERT_GT(n, 0u);
            if (d <= 4095)
                EXPECT_LT(n, d * 16 / 10 + 700) << "the copy is matched";
            else
                EXPECT_GT(n, d * 22 / 10) << "the copy is literals";
        }
    }
}

// Nothing that does not shrink: random bytes, and inputs too short to.
TEST(FastPack, OutputBounds) { output_bounds_hold(FastPackChunk, 50); }

TEST(FastPack, SameInputSameBytes) { packs_to_the_same_bytes(FastPackChunk); }

// libancient refuses each chunk too.
TEST(FastUnpack, DamagedChunksAreRefused)
{
    const DamagedChunk cases[] = {
        // Control 0x8000: the first item is a match, word 0x0000: distance 0.
        {"distance 0", {0x00, 0x00, 0x80, 0x00}, 3},
        // Literal 'a', then a match at distance 2 with one byte out.
        {"distance beyond the output", {0x61, 0x00, 0x2F, 0x40, 0x00}, 4},
        {"distance 4095 at the start", {0x61, 0xFF, 0xFF, 0x40, 0x00}, 4},
        // Control 0x4000 announces a match whose word is missing.
        {"truncated word stream", {0x61, 0x40, 0x00}, 4},
        {"no control word", {0x61}, 1},
        {"empty chunk", {}, 1},
        // Control 0: literals only, but the third would be the control word.
        {"literals run into the words", {0x61, 0x62, 0x00, 0x00}, 3},
        // A second control word is needed after 16 literals, and none is left.
        {"control words run out", Bytes{0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61,
                                        0x61, 0x61, 0x61, 0x00, 0x00},
         17},
    };
    damaged_chunks_refused(kCodec, cases);
}

TEST(FastUnpack, MatchPastTheEndIsCutOffAsLibancientDoes)
{
    // 'a', then distance 1 length 18 into 5 bytes of output.
    const Bytes chunk = {0x61, 0x00, 0x10, 0x40, 0x00};
    bool ok = false;
    EXPECT_EQ(unpack(chunk, 5, &ok), bytes_of("aaaaa"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(ancient_decode(one_chunk_stream(kFast, chunk, 5, bytes_of("aaaaa"))), bytes_of("aaaaa"));
}

TEST(FastUnpack, NothingOutNeedsNothingIn)
{
    bool ok = false;
    unpack({}, 0, &ok);
    EXPECT_TRUE(ok);
}

TEST(FastRoundTrip, ChunksAboveSixtyFourKilobytes)
{
    // Positions past 65,535 take the packers' wide tables.
    Bytes data = text_bytes(70000);
    const Bytes noise = random_bytes(30000, 13);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), data.begin() + 1000, data.begin() + 21000);
    for (const int eff : {0, 50, 70, 100}) {
        SCOPED_TRACE(eff);
        round_trip(data, kFast, FastPackChunk, FastUnpackChunk, eff, data.size());
    }
}

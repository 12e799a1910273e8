// The NUKE chunk codec: the worked examples' exact bytes both ways, every
// efficiency's output read back by libancient and by our unpacker, matches at
// the edges of the distance classes, the output bounds, and damaged chunks
// refused.
#include <gtest/gtest.h>

#include "platform/xpk/nuke.h"
#include "platform/xpk/xpk.h"
#include "platform/xpk/xpk_stream.h"
#include "tests/platform/xpk/lz_codec_fixtures.h"
#include "tests/platform/xpk/xpk_fixtures.h"

using namespace xpk;
using namespace xpk_test;
using namespace lz_test;

namespace {

constexpr char kNuke[4] = {'N', 'U', 'K', 'E'};
constexpr int kEfficiencies[] = {0, 24, 25, 49, 50, 74, 75, 89, 90, 100};  // each side of every change of effort
const Codec kCodec{kNuke, NukePackChunk, NukeUnpackChunk};

// "abcabcabcXYZXYZXYZ!ab": run "abc", match (6, 3), run "XYZ", match (6, 3),
// literal "!", match (2, 19), then the end flag. Forward: R1 0x0600, R2
// 0x9900, R4 0x000001AA, RX 0x18C3; then the literals, reversed.
const Bytes kEndsOnMatch = {0x06, 0x00, 0x99, 0x00, 0x00, 0x00, 0x01, 0xAA, 0x18,
                            0xC3, 0x21, 0x5A, 0x59, 0x58, 0x63, 0x62, 0x61};
// "0123456" + 40 x 'x': run "0123456x" (codes 00 00 11), match (39, 1) as
// class 10, code 00 and nibbles 0 0 D; R1 0x2000, R2 0x0C00, R4 0x0000D00A,
// RX 0x0800.
const Bytes kLongRunAndMatch = {0x20, 0x00, 0x0C, 0x00, 0x00, 0x00, 0xD0, 0x0A, 0x08,
                                0x00, 0x78, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 0x30};

// Our packer's chunk for the first input: the same, but the last "ab" is
// taken from 13 bytes back (class 0: 4 distance bits), not 19 (class 1: 6).
// R4 then holds nibbles A, A, 0 (0x000000AA) and RX 00011 00011 1101 (0x18F4).
const Bytes kEndsOnNearMatch = {0x06, 0x00, 0x99, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x18,
                                0xF4, 0x21, 0x5A, 0x59, 0x58, 0x63, 0x62, 0x61};

Bytes long_run_input()
{
    Bytes b = bytes_of("0123456");
    b.insert(b.end(), 40, 'x');
    return b;
}

Bytes unpack(const Bytes& chunk, std::size_t size, bool* ok)
{
    return unpack_guarded(NukeUnpackChunk, chunk, size, ok);
}

}  // namespace

TEST(NukeGolden, ExampleChunksUnpack)
{
    bool ok = false;
    EXPECT_EQ(unpack(kEndsOnMatch, 21, &ok), bytes_of("abcabcabcXYZXYZXYZ!ab"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(unpack(kLongRunAndMatch, 47, &ok), long_run_input());
    EXPECT_TRUE(ok);
}

TEST(NukeGolden, ExampleInputsPackToTheExampleChunks)
{
    for (const int eff : kEfficiencies) {
        SCOPED_TRACE(eff);
        Bytes packed;
        ASSERT_EQ(pack_guarded(NukePackChunk, bytes_of("abcabcabcXYZXYZXYZ!ab"), 64, eff, &packed), 17u);
        EXPECT_EQ(packed, kEndsOnNearMatch);
        ASSERT_EQ(pack_guarded(NukePackChunk, long_run_input(), 64, eff, &packed), 18u);
        EXPECT_EQ(packed, kLongRunAndMatch);
    }
}

TEST(NukeGolden, LongRunStreamIsSeventyTwoBytes)
{
    const Bytes input = long_run_input();
    Bytes expected = {0x58, 0x50, 0x4B, 0x46, 0x00, 0x00, 0x00, 0x40, 0x4E, 0x55, 0x4B, 0x45, 0x00, 0x00, 0x00, 0x2F};
    expected.insert(expected.end(), input.begin(), input.begin() + 16);
    // Flags 0, HChk 0x30; chunk type 1, HChk 0x8D, CChk 0xBB0A, CLen 18, ULen 47.
    for (std::uint8_t b : {0x00, 0x30, 0x00, 0x00, 0x01, 0x8D, 0xBB, 0x0A, 0x00, 0x12, 0x00, 0x2F})
        expected.push_back(b);
    expected.insert(expected.end(), kLongRunAndMatch.begin(), kLongRunAndMatch.end());
    for (std::uint8_t b : {0, 0, 0x0F, 0x0F, 0, 0, 0, 0, 0, 0})
        expected.push_back(b);
    ASSERT_EQ(expected.size(), 72u);
    Bytes out(200);
    std::size_t n = 0;
    ASSERT_EQ(xpk_pack_buffer(input, out, "NUKE.100", nullptr, &n), XPKERR_OK);
    out.resize(n);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(ancient_decode(out), input);
}

TEST(NukeRoundTrip, CorpusAtEveryEfficiencyThroughBothDecoders) { corpus_round_trips(kCodec, kEfficiencies, 2); }

// Each length ends the four readers' units, the runs and the matches at a
// different place, and so tests the end flag after a last match wherever R1
// stands.
TEST(NukeRoundTrip, EveryLengthUpToThreeHundred) { every_length_round_trips(kCodec); }

TEST(NukeRoundTrip, DistanceClassEdges)
{
    // Copies planted at both sides of every class edge, for each length the
    // classes tell apart, in one 32,768-byte chunk (the window is 27,295).
    struct Case {
        std::size_t length;
        std::initializer_list<std::size_t> distances;
    };
    const Case cases[] = {
        {2, {15, 16, 79, 80, 335, 336, 847, 848}},
        {3, {15, 16, 143, 144, 655, 656, 2703, 2704, 10895, 10896, 27279, 27280}},
        {4, {31, 32, 159, 160, 671, 672, 2719, 2720, 10911, 10912, 27295, 27296}},
        {7, {31, 32, 27295, 27296}},
        {40, {1, 2, 27295, 27296, 27297}},
    };
    for (const Case& c : cases) {
        // Zeros ahead of the random part make the chunk pack at all.
        Bytes data = planted_copies(32768, c.distances, c.length, static_cast<std::uint32_t>(c.length));
        std::fill(data.begin(), data.begin() + 4000, 0);
        for (const int eff : {0, 50, 100}) {
            SCOPED_TRACE("length " + std::to_string(c.length) + " at " + std::to_string(eff));
            const Bytes stream = round_trip(data, kNuke, NukePackChunk, NukeUnpackChunk, eff, 32768);
            EXPECT_EQ(packed_chunk_count(stream), 1u);
        }
    }
}

TEST(NukeRoundTrip, LongCopyJustInsideTheWindow)
{
    // A random block repeated at 27,295 bytes: the copy is found at the
    // farthest distance and packs.
    Bytes data = random_bytes(27295, 3);
    data.insert(data.end(), data.begin(), data.begin() + 5000);
    for (const int eff : {0, 50, 100}) {
        SCOPED_TRACE(eff);
        round_trip(data, kNuke, NukePackChunk, NukeUnpackChunk, eff, 32768);
        Bytes packed(data.size());
        EXPECT_GT(NukePackChunk(data, packed, eff), 0u);
    }
}

// Below 8 bytes nothing packs: a literal and one match already take a unit
// of R1, R4 and RX.
TEST(NukePack, OutputBounds) { output_bounds_hold(NukePackChunk, 100); }

TEST(NukePack, SameInputSameBytes) { packs_to_the_same_bytes(NukePackChunk); }

TEST(NukeUnpack, DamagedChunksAreRefused)
{
    // Forward units in the order the readers ask: R1 (bits 0 1: one literal),
    // then for the match R4 (index 0, a 2-byte match) and RX (4 bits); the
    // literal 'a' last.
    const DamagedChunk cases[] = {
        {"distance 0", {0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61}, 3},
        {"distance beyond the output", {0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x61}, 3},
        {"match past the end", {0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x61}, 2},
        // After the match R1 says 0 (a literal run) instead of the end flag.
        {"no end flag after the last match", {0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x61}, 3},
        // R1 0 0 and R2 00 00 11: a run of 8 into 4 bytes.
        {"run past the end", {0x00, 0x00, 0x03, 0x00, 0x61, 0x61, 0x61, 0x61}, 4},
        // R1 0 0 and R2 01: a run of 4 with one literal byte.
        {"literals run into the bit stream", {0x00, 0x00, 0x40, 0x00, 0x61}, 4},
        // Run codes of 0 without end.
        {"endless run code", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 1000},
        {"truncated forward stream", {0x40}, 2},
        {"empty chunk", {}, 1},
        // R4 needs four bytes and finds three.
        {"truncated longword", {0x40, 0x00, 0x00, 0x00, 0x61}, 3},
        // Class 10 with code 0 and length nibbles of 0 until the data ends.
        {"endless length chain", {0x40, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x61}, 500},
    };
    damaged_chunks_refused(kCodec, cases);
    // R1 0 1 1 (the end flag after the match) and a distance of 1 make "aaa".
    const Bytes good = {0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x61};
    bool ok = false;
    EXPECT_EQ(unpack(good, 3, &ok), bytes_of("aaa"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(ancient_decode(one_chunk_stream(kNuke, good, 3, bytes_of("aaa"))), bytes_of("aaa"));
}

TEST(NukeRoundTrip, ChunksAboveSixtyFourKilobytes)
{
    Bytes data = text_bytes(70000);
    const Bytes noise = random_bytes(30000, 13);
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), data.begin() + 1000, data.begin() + 21000);
    for (const int eff : {0, 50, 100}) {
        SCOPED_TRACE(eff);
        round_trip(data, kNuke, NukePackChunk, NukeUnpackChunk, eff, data.size());
    }
}

// PackChunk with a method table the test can read back, and NextStreamEntry
// over a real scanned tree.
#include "engine/packed_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/settings_values.h"
#include "engine/backup_stream.h"
#include "engine/chunk_pool.h"
#include "engine/receiver.h"
#include "operation/backup_run.h"
#include "platform/xpk/xpk.h"
#include "selection/volume_list.h"
#include "tests/support/stream_bytes.h"
#include "tests/support/tree_fixture.h"

namespace engine {
namespace {

using namespace selection;
using Bytes = std::vector<std::uint8_t>;

// The test's methods: "XPKF", 'S' (store) or 'K' (the cipher, which needs a
// password), the input length in three bytes, then the input itself.
constexpr char kStore[] = "TEST.50";
constexpr char kCipher[] = "CIPH.1";
std::atomic<int> failuresToCome{0};  // the next calls that fail with XPKERR_SMALLBUF (from any thread)

// The chunk whose calls fail while failingChunkCalls lasts, whichever thread
// packs it; set while no pool thread runs.
Bytes failingChunk;
std::atomic<int> failingChunkCalls{0};

bool take_one(std::atomic<int>& count)
{
    int left = count.load();
    while (left > 0 && !count.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}

bool take_failure() { return take_one(failuresToCome); }

bool is_failing_chunk(std::span<const UBYTE> in)
{
    return !failingChunk.empty() && in.size() == failingChunk.size() &&
           std::equal(in.begin(), in.end(), failingChunk.begin()) && take_one(failingChunkCalls);
}

LONG store_pack(std::span<const UBYTE> in, std::span<UBYTE> out, const char* method, const char* password,
                ULONG* outLen, std::span<char> error)
{
    *outLen = 0;
    const bool cipher = std::strncmp(method, "CIPH", 4) == 0;
    if (take_failure() || is_failing_chunk(in)) {
        std::strcpy(error.data(), "test failure");
        return xpk::XPKERR_SMALLBUF;
    }
    if (cipher && (!password || !*password))
        return xpk::XPKERR_NEEDPASSWD;
    return test_support::store_chunk(in, out, cipher, outLen);
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes pattern(std::size_t n, std::uint8_t seed = 1)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// The PackedChunk forms over the test's method.
Bytes xpk_of(char kind, const Bytes& in)
{
    Bytes b = {'X', 'P', 'K', 'F', static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(in.size() >> 16),
               static_cast<std::uint8_t>(in.size() >> 8), static_cast<std::uint8_t>(in.size())};
    b.insert(b.end(), in.begin(), in.end());
    return b;
}
Bytes framed(const Bytes& xpk)
{
    Bytes b = {static_cast<std::uint8_t>(xpk.size() >> 8), static_cast<std::uint8_t>(xpk.size())};
    b.insert(b.end(), xpk.begin(), xpk.end());
    return b;
}
Bytes compressed(const Bytes& in) { return framed(xpk_of('S', in)); }
Bytes encrypted(const Bytes& chunk) { return framed(xpk_of('K', chunk)); }

void append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// The input lengths of a run of framed chunks of the test's method.
std::vector<std::size_t> chunk_inputs(const Bytes& stream, char kind)
{
    std::vector<std::size_t> inputs;
    std::size_t at = 0;
    while (at + 10 <= stream.size()) {
        const std::size_t n = std::size_t{stream[at]} << 8 | stream[at + 1];
        EXPECT_EQ(stream[at + 6], kind);
        inputs.push_back(std::size_t{stream[at + 7]} << 16 | std::size_t{stream[at + 8]} << 8 | stream[at + 9]);
        at += 2 + n;
    }
    EXPECT_EQ(at, stream.size()) << "the chunks fill the stream";
    return inputs;
}

struct PackChunkTest : ::testing::Test {
    PackedStream stream;
    HeaderLength headerEnd;
    Bytes out;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counters;
    std::vector<std::string> failures;
    LONG answerToFailure = 0;
    bool repositionPending = false;

    ULONG fill = 0;
    BigSize inPos, outPos, skip;

    void SetUp() override
    {
        failuresToCome = 0;
        failingChunk.clear();
        failingChunkCalls = 0;
        stream.pack = store_pack;
        std::strcpy(stream.compressionMethod, kStore);
        std::strcpy(stream.cipherMethod, kCipher);
        std::strcpy(stream.password, "secret");
        stream.headerEnd = &headerEnd;
        stream.headerPartLength = 1u << 30;
        stream.output.write = [this](const UBYTE* data, ULONG length) {
            out.insert(out.end(), data, data + length);
            return LONG{0};
        };
        stream.output.counters = [this](const BigSize& in, const BigSize& o) {
            counters.emplace_back(count_of(in), count_of(o));
        };
        stream.output.packFailed = [this](LONG code, const char* text) {
            failures.push_back(std::to_string(code) + " " + text);
            return answerToFailure;
        };
        stream.output.repositionPending = [this] { return repositionPending; };
    }

    void treat(bool packing, bool all, bool headerOnly)
    {
        stream.packingOn = packing;
        stream.encryptAll = all;
        stream.encryptHeaderOnly = headerOnly;
        ASSERT_TRUE(AllocPackedStreamBuffers(stream));
    }

    // One whole record or part: the bytes in pieces, flush with the last.
    LONG feed(const Bytes& bytes, WORD compress, WORD withData, WORD header, std::size_t piece = 0)
    {
        if (bytes.empty())
            return PackChunk(stream, &fill, nullptr, 0, &inPos, &outPos, compress, withData, header, 1, &skip);
        const std::size_t step = piece ? piece : bytes.size();
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            const std::size_t n = std::min(step, bytes.size() - at);
            const WORD flush = at + n == bytes.size() ? 1 : 0;
            if (const LONG r = PackChunk(stream, &fill, bytes.data() + at, static_cast<ULONG>(n), &inPos, &outPos,
                                         compress, withData, header, flush, &skip);
                r != 0)
                return r;
        }
        return 0;
    }
};

// password x EncryptBackup x compression: the form of each section's chunks.
TEST_F(PackChunkTest, TreatmentMatrixGivesTheSectionForms)
{
    const Bytes head = text_bytes("HEAD!");
    const Bytes dirRecord = text_bytes("abc");
    const Bytes marked = text_bytes("wxyz");
    enum Form { Plain, Compressed, Encrypted, EncryptedCompressed };
    struct Case {
        const char* name;
        bool packing, all, headerOnly;
        Form header, unmarked, packed;
    } const cases[] = {
        {"no password, no compression", false, false, false, Plain, Plain, Plain},
        {"compression only", true, false, false, Plain, Plain, Compressed},
        {"password without EncryptBackup", false, false, true, Encrypted, Plain, Plain},
        {"password without EncryptBackup, compression", true, false, true, Encrypted, Plain, Compressed},
        {"EncryptBackup", false, true, false, Encrypted, Encrypted, Encrypted},
        {"EncryptBackup, compression", true, true, false, Encrypted, Encrypted, EncryptedCompressed},
    };
    const auto form = [](Form f, const Bytes& in) {
        switch (f) {
        case Plain: return in;
        case Compressed: return compressed(in);
        case Encrypted: return encrypted(in);
        case EncryptedCompressed: return encrypted(compressed(in));
        }
        return Bytes{};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.clear();
        inPos = outPos = BigSize{};
        treat(c.packing, c.all, c.headerOnly);
        ASSERT_EQ(feed(head, 0, 1, 1), 0);
        ASSERT_EQ(feed(dirRecord, 0, 1, 0), 0);
        ASSERT_EQ(feed(marked, 1, 1, 0), 0);
        Bytes expected = form(c.header, head);
        append(expected, form(c.unmarked, dirRecord));
        append(expected, form(c.packed, marked));
        EXPECT_EQ(out, expected);
        EXPECT_EQ(count_of(inPos), 12u);
        EXPECT_EQ(count_of(outPos), expected.size());
    }
    // The last case written out by hand.
    const Bytes golden = {
        0x00, 0x0D, 'X', 'P', 'K', 'F', 'K', 0x00, 0x00, 0x05, 'H', 'E', 'A', 'D', '!',
        0x00, 0x0B, 'X', 'P', 'K', 'F', 'K', 0x00, 0x00, 0x03, 'a', 'b', 'c',
        0x00, 0x16, 'X', 'P', 'K', 'F', 'K', 0x00, 0x00, 0x0E,
        0x00, 0x0C, 'X', 'P', 'K', 'F', 'S', 0x00, 0x00, 0x04, 'w', 'x', 'y', 'z',
    };
    EXPECT_EQ(out, golden);
}

TEST_F(PackChunkTest, AMarkedRecordOf25000BytesGivesThreeChunksAndTheNextRecordAFreshOne)
{
    treat(true, false, false);
    const Bytes file = pattern(25000);
    ASSERT_EQ(feed(file, 1, 1, 0, 4096), 0);  // in ring-sized pieces
    const Bytes next = pattern(100, 9);
    ASSERT_EQ(feed(next, 1, 1, 0), 0);
    EXPECT_EQ(chunk_inputs(out, 'S'), (std::vector<std::size_t>{10240, 10240, 4520, 100}));
    Bytes expected = compressed(Bytes(file.begin(), file.begin() + 10240));
    append(expected, compressed(Bytes(file.begin() + 10240, file.begin() + 20480)));
    append(expected, compressed(Bytes(file.begin() + 20480, file.end())));
    append(expected, compressed(next));
    EXPECT_EQ(out, expected);
    ASSERT_EQ(counters.size(), 4u) << "one notification per chunk";
    // Each chunk is its length word, the method's 8 bytes and the input.
    EXPECT_EQ(counters[2], (std::pair<std::uint64_t, std::uint64_t>{25000, 25000 + 3 * (2 + 8)}));
}

// Cut every 10,240 bytes and at the end, never an empty chunk; the header
// end is known at the chunk that reaches JobHeader +100.
TEST_F(PackChunkTest, HeaderPartCuts)
{
    struct Case {
        std::size_t length;
        std::vector<std::size_t> chunks;
    } const cases[] = {
        {20480, {10240, 10240}},
        {10240, {10240}},
        {25000, {10240, 10240, 4520}},
        {146, {146}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        out.clear();
        counters.clear();
        inPos = outPos = BigSize{};
        headerEnd = HeaderLength{};
        stream.headerPartLength = static_cast<ULONG>(c.length);
        treat(false, false, true);
        ASSERT_EQ(feed(pattern(c.length), 0, 1, 1, 3000), 0);
        EXPECT_EQ(chunk_inputs(out, 'K'), c.chunks);
        EXPECT_EQ(fill, 0u);
        ASSERT_TRUE(headerEnd.known);
        EXPECT_EQ(count_of(headerEnd.length), out.size());
        // Known only from the last chunk on: the chunk before did not reach +100.
        if (c.chunks.size() > 1) {
            EXPECT_LT(counters[c.chunks.size() - 2].second, out.size());
        }
        // The trailing header part is cut alike and leaves the length alone.
        const std::size_t leading = out.size();
        ASSERT_EQ(feed(pattern(c.length), 0, 1, 1, 3000), 0);
        EXPECT_EQ(out.size(), 2 * leading);
        EXPECT_EQ(count_of(headerEnd.length), leading);
    }
}

TEST_F(PackChunkTest, AnEmptyRecordMakesNoChunk)
{
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all);
        treat(true, all, false);
        ASSERT_EQ(feed({}, 1, 1, 0), 0);
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(counters.empty());
        EXPECT_EQ(count_of(outPos), 0u);
    }
}

// Output bytes computed but not given out after a reposition.
TEST_F(PackChunkTest, SkipDropsTheFirstOutputBytes)
{
    struct Case {
        const char* name;
        bool packing;
        std::size_t length;
        std::uint64_t skip;
        std::size_t given;      // bytes given out
        std::uint64_t left;     // skip left afterwards
    } const cases[] = {
        {"3 of a 100-byte chunk", false, 100, 3, 97, 0},
        {"all of it", false, 100, 100, 0, 0},
        {"past it", false, 100, 150, 0, 50},
        {"into a compressed chunk", true, 100, 3, 107, 0},
        {"across a chunk boundary", false, 25000, 10245, 25000 - 10245, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.clear();
        inPos = outPos = BigSize{};
        skip = big_of(c.skip);
        treat(c.packing, false, false);
        const Bytes data = pattern(c.length);
        ASSERT_EQ(feed(data, 1, 1, 0), 0);
        const Bytes whole = c.packing ? compressed(data) : data;
        ASSERT_EQ(out.size(), c.given);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.end() - static_cast<long>(c.given)));
        EXPECT_EQ(count_of(skip), c.left);
        EXPECT_EQ(count_of(outPos), whole.size()) << "skipped bytes count as made";
    }
}

TEST_F(PackChunkTest, AFailedCallIsAskedAboutAndTriedAgain)
{
    treat(true, false, false);
    failuresToCome = 2;
    ASSERT_EQ(feed(text_bytes("data"), 1, 1, 0), 0);
    EXPECT_EQ(failures, (std::vector<std::string>{"-10 test failure", "-10 test failure"}));
    EXPECT_EQ(out, compressed(text_bytes("data"))) << "never given out unpacked";

    out.clear();
    failuresToCome = 1;
    answerToFailure = -2;  // the user quit
    EXPECT_EQ(feed(text_bytes("data"), 1, 1, 0), -2);
    EXPECT_TRUE(out.empty());
}

// With a chunk pool the compressed chunks are packed side by side and given
// out in the order they were made: the same bytes, counters and requests as
// on one thread, and each place asked for learns the output position the
// stream has there, though it was asked for before the chunks ahead were out.
TEST_F(PackChunkTest, APoolGivesOutTheSameStreamInOrder)
{
    struct Outcome {
        Bytes out;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> counters;
        std::vector<std::string> failures;
        std::vector<std::uint64_t> places;
    };
    const auto make = [&](ChunkPool* pool, bool all) {
        out.clear();
        counters.clear();
        failures.clear();
        inPos = outPos = BigSize{};
        headerEnd = HeaderLength{};
        stream.headerPartLength = 300;
        stream.pool = pool;
        treat(true, all, false);
        Outcome made;
        const auto place = [&] {
            AtPackedOutputPosition(stream, &outPos, [&](const BigSize& at) { made.places.push_back(count_of(at)); });
        };
        EXPECT_EQ(feed(pattern(300), 0, 1, 1), 0);
        place();
        EXPECT_EQ(feed(pattern(25000, 2), 1, 1, 0, 4096), 0);
        place();
        EXPECT_EQ(feed(pattern(5000, 3), 0, 1, 0, 1000), 0);  // an unmarked record behind packed chunks
        place();
        failuresToCome = 1;
        EXPECT_EQ(feed(pattern(70000, 4), 1, 1, 0, 3000), 0);
        place();
        EXPECT_EQ(DrainPackedChunks(stream, &outPos, &skip), 0);
        EXPECT_FALSE(PackedChunksPending(stream));
        made.out = out;
        made.counters = counters;
        made.failures = failures;
        made.places.push_back(count_of(outPos));
        stream.pool = nullptr;
        return made;
    };
    ChunkPool pool(4);
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "EncryptBackup" : "compression only");
        const Outcome alone = make(nullptr, all);
        ASSERT_EQ(alone.places.size(), 5u);
        EXPECT_EQ(alone.places.front(), alone.counters.front().second);
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            const Outcome pooled = make(&pool, all);
            EXPECT_EQ(pooled.out, alone.out);
            EXPECT_EQ(pooled.counters, alone.counters);
            EXPECT_EQ(pooled.failures, alone.failures);
            EXPECT_EQ(pooled.places, alone.places);
            EXPECT_EQ(count_of(headerEnd.length), alone.counters.front().second);
        }
    }
}

// The pool packs consecutive compressed chunks in groups, and the edges of a
// group fall anywhere: behind a plain chunk or a place, at a drain (a
// section break) while the group is still being filled, at a reposition
// with groups packing and one being filled, at a chunk whose call fails in
// the middle of a group. At each the stream, counters, requests and places
// are those of one thread.
TEST_F(PackChunkTest, GroupsOfPooledChunksChangeNothingAtTheirEdges)
{
    enum Kind { Packed, Plain, Place, Drain };
    struct Step {
        Kind kind;
        std::size_t bytes = 0;
        std::uint8_t seed = 0;
        std::size_t piece = 0;
    };
    // 3 compressed chunks, a plain one and places, 7 compressed (a group of
    // eight ends in it), a drain with 2 of a group staged, 30 compressed in
    // pieces (groups packing while more are staged), 40 plain ones behind a
    // group still open, and the last group cut by the end.
    const std::vector<Step> steps = {
        {Plain, 300, 9},          {Packed, 25000, 2, 4096}, {Place},       {Plain, 5000, 3, 1000},
        {Place},                  {Packed, 70000, 4, 3000}, {Place},       {Packed, 20480, 5},
        {Drain},                  {Packed, 300000, 6, 7000}, {Place},      {Packed, 100, 7},
        {Plain, 409600, 8, 8192}, {Packed, 15000, 10},      {Place},       {Drain},
    };
    struct Case {
        const char* name;
        std::size_t failingStep;   // steps.size(): none
        std::size_t failingChunk;  // of the step's chunks
        int failures;
        LONG answer;
        std::size_t repositionAt;  // bytes given out when a reposition becomes pending; 0: none
        std::uint64_t target;
    } const cases[] = {
        {"no failure", steps.size(), 0, 0, 0, 0, 0},
        {"a failure mid-group, retried twice", 5, 1, 2, 0, 0, 0},
        {"a failure in a group cut by a drain, retried", 7, 1, 1, 0, 0, 0},
        {"a failure mid-group, cancelled", 9, 10, 1, -2, 0, 0},
        {"a reposition with groups packing and one open", steps.size(), 0, 0, 0, 200000, 120000},
        {"a reposition behind a drain", steps.size(), 0, 0, 0, 80000, 40000},
    };
    struct Outcome {
        LONG result = 0;
        bool repositioned = false;
        Bytes out;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> counters;
        std::vector<std::string> failures;
        std::vector<std::uint64_t> places;
    };
    std::size_t repositionAt = 0;
    stream.output.write = [&](const UBYTE* data, ULONG length) {
        out.insert(out.end(), data, data + length);
        if (repositionAt > 0 && out.size() >= repositionAt)
            repositionPending = true;
        return LONG{0};
    };
    const auto make = [&](const Case& c, ChunkPool* pool) {
        out.clear();
        counters.clear();
        failures.clear();
        fill = 0;
        inPos = outPos = skip = BigSize{};
        headerEnd = HeaderLength{};
        stream.headerPartLength = 300;
        stream.pool = pool;
        treat(true, false, false);
        answerToFailure = c.answer;
        failingChunkCalls = c.failures;
        repositionAt = c.repositionAt;
        Outcome made;
        const auto pass = [&]() -> LONG {
            for (std::size_t i = 0; i < steps.size() && !repositionPending; ++i) {
                const Step& step = steps[i];
                LONG r = 0;
                if (step.kind == Place)
                    AtPackedOutputPosition(stream, &outPos,
                                           [&](const BigSize& at) { made.places.push_back(count_of(at)); });
                else if (step.kind == Drain)
                    r = DrainPackedChunks(stream, &outPos, &skip);
                else
                    r = feed(pattern(step.bytes, step.seed), step.kind == Packed ? 1 : 0, 1, 0, step.piece);
                if (r < 0)
                    return r;
            }
            return repositionPending ? 0 : DrainPackedChunks(stream, &outPos, &skip);
        };
        made.result = pass();
        made.repositioned = repositionPending;
        if (repositionPending) {
            // As the Packer does: the queue goes, the stream is made again from its start past the target.
            DropPackedChunks(stream);
            EXPECT_FALSE(PackedChunksPending(stream));
            repositionPending = false;
            repositionAt = 0;
            fill = 0;
            inPos = outPos = BigSize{};
            skip = big_of(c.target);
            made.result = pass();
        }
        if (made.result < 0)
            DropPackedChunks(stream);
        EXPECT_FALSE(PackedChunksPending(stream));
        made.out = out;
        made.counters = counters;
        made.failures = failures;
        stream.pool = nullptr;
        return made;
    };
    ChunkPool pool(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failingChunk.clear();
        if (c.failingStep < steps.size()) {
            const Bytes whole = pattern(steps[c.failingStep].bytes, steps[c.failingStep].seed);
            const std::size_t from = c.failingChunk * kChunkInputSize;
            ASSERT_LT(from, whole.size());
            failingChunk.assign(whole.begin() + static_cast<long>(from),
                                whole.begin() + static_cast<long>(std::min(from + kChunkInputSize, whole.size())));
        }
        const Outcome alone = make(c, nullptr);
        EXPECT_EQ(alone.failures.size(), static_cast<std::size_t>(c.failures));
        EXPECT_EQ(alone.result, c.answer < 0 ? c.answer : 0);
        EXPECT_EQ(alone.repositioned, c.repositionAt > 0);
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(round);
            const Outcome pooled = make(c, &pool);
            EXPECT_EQ(pooled.result, alone.result);
            EXPECT_EQ(pooled.repositioned, alone.repositioned);
            EXPECT_EQ(pooled.out, alone.out);
            EXPECT_EQ(pooled.counters, alone.counters);
            EXPECT_EQ(pooled.failures, alone.failures);
            EXPECT_EQ(pooled.places, alone.places);
        }
    }
}

// A long run of plain chunks behind a compressed one whose group is still
// being filled: the queue stays bounded (the group goes to the pool), and
// nothing is lost.
TEST_F(PackChunkTest, PlainChunksBehindAnOpenGroupDoNotPileUp)
{
    ChunkPool pool(2);
    stream.pool = &pool;
    treat(true, false, false);
    ASSERT_EQ(feed(pattern(100, 1), 1, 1, 0), 0);
    std::size_t most = 0;
    const Bytes plain = pattern(4000000, 2);
    for (std::size_t at = 0; at < plain.size(); at += kChunkInputSize) {
        const std::size_t n = std::min<std::size_t>(kChunkInputSize, plain.size() - at);
        ASSERT_EQ(PackChunk(stream, &fill, plain.data() + at, static_cast<ULONG>(n), &inPos, &outPos, 0, 1, 0,
                            at + n == plain.size() ? 1 : 0, &skip),
                  0);
        most = std::max(most, stream.pending.size());
    }
    EXPECT_LT(most, 200u) << "of 391 plain chunks";
    ASSERT_EQ(DrainPackedChunks(stream, &outPos, &skip), 0);
    Bytes expected = compressed(pattern(100, 1));
    append(expected, plain);
    EXPECT_EQ(out, expected);
    stream.pool = nullptr;
}

TEST_F(PackChunkTest, NothingHappensWhileARepositionIsPending)
{
    treat(false, false, false);
    repositionPending = true;
    ASSERT_EQ(feed(pattern(500), 0, 1, 0), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(count_of(inPos), 0u);
    EXPECT_EQ(fill, 0u);
}

// --- NextStreamEntry ----------------------------------------------------------------------

struct StreamEntryTest : ::testing::Test {
    test_support::TreeFixture fixture;
    core::IndexedList* list = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(fixture.build(R"(
volume Work
file Work:t/a.txt size=5 comment="hi"
file Work:t/empty
softlink Work:t/ln target=a.txt
file Work:t/skipped size=9
file Work:t/sub/b size=3
dir Work:t/sub comment="sc"
dir Work:t/sub/deep
dir Work:t/sub/off
file Work:t/sub/off/hidden size=4
file Work:t/sub2/c size=700
volume Other
file Other:x/y size=20
)"),
                  "");
        list = core::CreateIndexedList(nullptr, kVolumeListCapacity, kVolumeListGrowStep);
        ASSERT_EQ(operation::add_selected_path(list, "Work:t"), "");
        ASSERT_EQ(operation::add_selected_path(list, "Other:x"), "");
    }
    void TearDown() override { FreeVolumeListIfAny(list); }

    VolumeEntry* volume(ULONG i) { return volume_entry_of(core::GetIndexedNode(list, i)); }
    static DirNode* child(DirNode* dir, const char* name)
    {
        for (DirNode* d = dir->firstChild; d; d = d->nextSibling)
            if (std::strcmp(d->name, name) == 0)
                return d;
        return nullptr;
    }
    static FileNode* file(DirNode* dir, const char* name)
    {
        for (FileNode* f = dir->firstFile; f; f = f->next)
            if (std::strcmp(f->name, name) == 0)
                return f;
        return nullptr;
    }
};

std::string record_name(const StreamEntryState& s)
{
    switch (s.record) {
    case StreamRecordKind::Volume: return std::string("V ") + volume_entry_name(*s.volume);
    case StreamRecordKind::Directory: return std::string("D ") + s.dir->name;
    case StreamRecordKind::FileHead: return std::string("H ") + s.file->name;
    case StreamRecordKind::FileData: return std::string("F ") + s.file->name;
    case StreamRecordKind::None: break;
    }
    return "-";
}

TEST_F(StreamEntryTest, RecordsInTheSendersOrderInBothModes)
{
    DirNode* t = volume(0)->root;
    DirNode* sub = child(t, "sub");
    ASSERT_TRUE(sub && child(sub, "deep") && child(sub, "off") && child(t, "sub2"));
    file(t, "skipped")->status &= static_cast<UWORD>(~kFileSelected);
    child(sub, "off")->flags &= static_cast<UWORD>(~kDirMarked);  // and everything below it
    file(child(t, "sub2"), "c")->status |= kFileStoredPacked;

    // Worked out by hand from the record lengths: volume 125 + name, a
    // directory 132 + name field + comment field (+ 400 for a link), a head
    // 76 + name field, data comment field + 400 for a link or the size.
    struct Expect {
        std::string record;
        std::uint64_t length;
        WORD compress;
        WORD step;  // after it
    } const expected[] = {
        {"V Work:t", 131, 0, 1},  {"D Work:t", 139, 0, 2}, {"H a.txt", 82, 0, 3},  {"F a.txt", 8, 0, 4},
        {"H empty", 82, 0, 3},    {"F empty", 0, 0, 4},    {"H ln", 79, 0, 3},     {"F ln", 400, 0, 4},
        {"D sub", 139, 0, 2},     {"H b", 78, 0, 3},       {"F b", 3, 0, 4},       {"D deep", 137, 0, 2},
        {"D sub2", 137, 0, 2},    {"H c", 78, 0, 3},       {"F c", 700, 1, 4},     {"V Other:x", 132, 0, 1},
        {"D Other:x", 140, 0, 2}, {"H y", 78, 0, 3},       {"F y", 20, 0, 4},
    };

    // Store mode with made-up positions: output runs 10 bytes ahead per record.
    StreamEntryState state;
    state.volumes = list;
    std::uint64_t in = 1000, out = 2000;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> at;
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.record);
        BigSize length, inPos = big_of(in), outPos = big_of(out);
        WORD compress = -1;
        ASSERT_EQ(NextStreamEntry(&state, &length, &compress, &inPos, &outPos, 0), 0);
        EXPECT_EQ(record_name(state), e.record);
        EXPECT_EQ(count_of(length), e.length);
        EXPECT_EQ(compress, e.compress);
        EXPECT_EQ(state.step, e.step);
        at.emplace_back(in, out);
        in += e.length;
        out += e.length + 10;
    }
    BigSize length, inPos = big_of(in), outPos = big_of(out);
    WORD compress = 0;
    EXPECT_EQ(NextStreamEntry(&state, &length, &compress, &inPos, &outPos, 0), kNoRecordLeft);

    // The nodes got the positions at which their records start, the files
    // their stored sizes (head and data record), the last one at the end.
    EXPECT_EQ(count_of(volume(0)->inputPosition), 1000u);
    EXPECT_EQ(count_of(volume(0)->outputPosition), 2000u);
    EXPECT_EQ(count_of(sub->inputPosition), at[8].first);
    EXPECT_EQ(count_of(sub->outputPosition), at[8].second);
    FileNode* a = file(t, "a.txt");
    EXPECT_EQ(count_of(a->outputPosition), at[2].second);
    EXPECT_EQ(count_of(a->storedSize), 82u + 10 + 8 + 10);
    EXPECT_EQ(count_of(file(t, "ln")->storedSize), 79u + 10 + 400 + 10);
    EXPECT_EQ(count_of(file(volume(1)->root, "y")->storedSize), 78u + 10 + 20 + 10);
    EXPECT_EQ(count_of(file(t, "skipped")->inputPosition), 0u) << "not selected: not in the stream";
    EXPECT_EQ(count_of(file(child(sub, "off"), "hidden")->inputPosition), 0u) << "below an unmarked directory";

    // Load mode changes nothing and gives the stored positions back; a data
    // record gives its head's.
    const BigSize storedA = a->storedSize;
    StreamEntryState again;
    again.volumes = list;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].record);
        BigSize len, ip, op;
        WORD c = -1;
        ASSERT_EQ(NextStreamEntry(&again, &len, &c, &ip, &op, 1), 0);
        EXPECT_EQ(record_name(again), expected[i].record);
        EXPECT_EQ(count_of(len), expected[i].length);
        const std::size_t from = again.record == StreamRecordKind::FileData ? i - 1 : i;
        EXPECT_EQ(count_of(ip), at[from].first);
        EXPECT_EQ(count_of(op), at[from].second);
    }
    EXPECT_EQ(NextStreamEntry(&again, &length, &compress, &inPos, &outPos, 1), kNoRecordLeft);
    EXPECT_EQ(a->storedSize.kilobytes, storedA.kilobytes);
    EXPECT_EQ(a->storedSize.bytes, storedA.bytes);
}

TEST_F(StreamEntryTest, AnEmptySelectionHasNoRecord)
{
    for (ULONG i = 0; i < 2; ++i)
        volume(i)->root->flags &= static_cast<UWORD>(~kDirMarked);
    StreamEntryState state;
    state.volumes = list;
    BigSize length, inPos, outPos;
    WORD compress = 0;
    EXPECT_EQ(NextStreamEntry(&state, &length, &compress, &inPos, &outPos, 0), kNoRecordLeft);
}

}  // namespace
}  // namespace engine

// The XPKF container: exact bytes of known streams, the checksum rules, and
// every damaged form answered with a code, never a crash or an over-read.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/xpk/library_methods.h"
#include "platform/xpk/xpk.h"
#include "platform/xpk/xpk_stream.h"
#include "tests/platform/xpk/xpk_fixtures.h"

using namespace xpk;
using namespace xpk_test;

namespace {

// The stream header is 36 bytes: magic, CLen 0x34 (the 60 bytes less the first 8), method, ULen 5,
// the first 16 input bytes filled up with 0xFF, flags, header checksum and two zeros. Then comes a
// stored chunk with an 8-byte header, its data zero-padded from 5 to 8 bytes, and the END chunk.
const Bytes kHelloNone = {
    0x58, 0x50, 0x4B, 0x46, 0x00, 0x00, 0x00, 0x34, 0x4E, 0x4F, 0x4E, 0x45, 0x00, 0x00, 0x00, 0x05,  //
    0x48, 0x65, 0x6C, 0x6C, 0x6F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  //
    0x00, 0x83, 0x00, 0x00,                                                                          //
    0x00, 0x42, 0x4B, 0x09, 0x00, 0x05, 0x00, 0x05,                                                  //
    0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x00, 0x00, 0x00,                                                  //
    0x0F, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// The packed data of the FAST and NUKE examples, given out by a stand-in packer
// so that only the container is under test.
const Bytes kFastChunk = {0x61, 0x62, 0x63, 0x58, 0x59, 0x5A, 0x21, 0x00, 0x3C, 0x00, 0x3C, 0x11, 0x00};
const Bytes kNukeChunk = {0x06, 0x00, 0x99, 0x00, 0x00, 0x00, 0x01, 0xAA, 0x18,
                          0xC3, 0x21, 0x5A, 0x59, 0x58, 0x63, 0x62, 0x61};

// Follows the packer contract the encoder relies on: the return value is the number of bytes
// written, and 0 means that the chunk could not be packed into the given room.
std::size_t copy_packer(const Bytes& chunk, std::span<std::uint8_t> out)
{
    if (chunk.size() > out.size())
        return 0;
    std::memcpy(out.data(), chunk.data(), chunk.size());
    return chunk.size();
}

// The extra 1024 bytes cover headers and padding for the small inputs used here. A refused encode
// returns 0, so the caller sees an empty vector.
Bytes encode(const Bytes& in, const char* fourcc, ChunkPacker packer, std::size_t chunk_size = kDefaultChunkSize)
{
    Bytes out(in.size() + 1024);
    const std::size_t n = EncodeXpkStream(in, out, fourcc, packer, 50, chunk_size);
    out.resize(n);
    return out;
}

// Builds the 36-byte header by hand, apart from the encoder, so that a shared mistake cannot hide.
// CLen counts the bytes after the first 8, and the checksum is taken as given: a caller either
// knows it or passes 0 and runs fix_stream_header later. Input shorter than 16 bytes is filled up
// with 0xFF.
Bytes stream_head(std::uint32_t clen, const char* fourcc, std::uint32_t ulen, std::string_view initial,
                  std::uint8_t hchk)
{
    Bytes h(36, 0);
    std::memcpy(h.data(), "XPKF", 4);
    put_be32(h, 4, clen);
    std::memcpy(h.data() + 8, fourcc, 4);
    put_be32(h, 12, ulen);
    for (std::size_t i = 0; i < 16; ++i)
        h[16 + i] = i < initial.size() ? static_cast<std::uint8_t>(initial[i]) : 0xFF;
    h[33] = hchk;
    return h;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(XpkStreamGolden, NoneHelloIsSixtyExactBytes)
{
    EXPECT_EQ(encode(bytes_of("Hello"), "NONE", nullptr), kHelloNone);
    // The 0xEE fill shows that the packer writes its zero padding and reserved bytes itself and
    // does not count on a cleared buffer.
    Bytes out(200, 0xEE);
    std::size_t n = 0;
    ASSERT_EQ(xpk_pack_buffer(bytes_of("Hello"), out, "NONE", nullptr, &n), XPKERR_OK);
    out.resize(n);
    EXPECT_EQ(out, kHelloNone);
    EXPECT_EQ(ancient_decode(kHelloNone), bytes_of("Hello"));
}

// The packer ignores its input and gives out fixed bytes, so the expected stream depends on the
// container code alone. Unpacking then uses the real FAST decoder, which shows that those bytes
// are genuine packed data for this input.
TEST(XpkStreamGolden, FastExampleContainer)
{
    const Bytes input = bytes_of("abcabcabcXYZXYZXYZ!");
    const ChunkPacker packer = [](std::span<const std::uint8_t>, std::span<std::uint8_t> out, int) {
        return copy_packer(kFastChunk, out);
    };
    // CLen is 0x3C = 60, the 68 bytes less 8. The chunk header gives 13 packed and 19 plain bytes,
    // and the three zeros that bring 13 up to 16 are not counted in its length. The total is 36 +
    // 8 + 13 + 3 + 8 = 68.
    const Bytes expected = concat({stream_head(0x3C, "FAST", 19, "abcabcabcXYZXYZX", 0x12),
                                   Bytes{0x01, 0x14, 0x7A, 0x71, 0x00, 0x0D, 0x00, 0x13}, kFastChunk,
                                   Bytes{0, 0, 0}, Bytes{0x0F, 0x0F, 0, 0, 0, 0, 0, 0}});
    ASSERT_EQ(expected.size(), 68u);
    EXPECT_EQ(encode(input, "FAST", packer), expected);
    EXPECT_EQ(ancient_decode(expected), input);
    Bytes out(input.size());
    EXPECT_EQ(xpk_unpack_buffer(expected, out, nullptr, nullptr), XPKERR_OK);
    EXPECT_EQ(out, input);
}

TEST(XpkStreamGolden, NukeExampleContainer)
{
    const Bytes input = bytes_of("abcabcabcXYZXYZXYZ!ab");
    const ChunkPacker packer = [](std::span<const std::uint8_t>, std::span<std::uint8_t> out, int) {
        return copy_packer(kNukeChunk, out);
    };
    // Here 17 packed bytes take three zeros to reach 20, so the total is 36 + 8 + 17 + 3 + 8 = 72
    // and CLen is 0x40 = 64.
    const Bytes expected = concat({stream_head(0x40, "NUKE", 21, "abcabcabcXYZXYZX", 0x7D),
                                   Bytes{0x01, 0xF0, 0xFC, 0x09, 0x00, 0x11, 0x00, 0x15}, kNukeChunk,
                                   Bytes{0, 0, 0}, Bytes{0x0F, 0x0F, 0, 0, 0, 0, 0, 0}});
    ASSERT_EQ(expected.size(), 72u);
    EXPECT_EQ(encode(input, "NUKE", packer), expected);
    EXPECT_EQ(ancient_decode(expected), input);
    Bytes out(input.size());
    EXPECT_EQ(xpk_unpack_buffer(expected, out, nullptr, nullptr), XPKERR_OK);
    EXPECT_EQ(out, input);
}

// Only decoding is tested here. The input is 7 + 40 = 47 (0x2F) bytes and the chunk 18 (0x12), and
// both decoders must agree on it.
TEST(XpkStreamGolden, NukeLongRunAndMatchDecodes)
{
    Bytes input = bytes_of("0123456");
    input.insert(input.end(), 40, 'x');
    const Bytes chunk = {0x20, 0x00, 0x0C, 0x00, 0x00, 0x00, 0xD0, 0x0A, 0x08,
                         0x00, 0x78, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 0x30};
    // 36 + 8 + 18 + 2 padding + 8 = 72 bytes
    Bytes stream = concat({stream_head(64, "NUKE", 47, "0123456xxxxxxxxx", 0), Bytes{0x01, 0x00, 0, 0, 0x00, 0x12, 0x00, 0x2F},
                           chunk, Bytes{0, 0}, Bytes{0x0F, 0x0F, 0, 0, 0, 0, 0, 0}});
    // The data checksum must be in place before the chunk header is fixed, because the header XOR
    // covers that field too. In the other order the header check would fail.
    put_be16(stream, 38, chunk_data_checksum(chunk));
    fix_chunk_header(stream, 36);
    fix_stream_header(stream);
    EXPECT_EQ(ancient_decode(stream), input);
    Bytes out(input.size());
    EXPECT_EQ(xpk_unpack_buffer(stream, out, nullptr, nullptr), XPKERR_OK);
    EXPECT_EQ(out, input);
}

TEST(XpkStreamGolden, GzipChunkHeaderOfTheTinyExample)
{
    // 18 packed bytes whose even bytes XOR to 0x4D and odd bytes to 0x20, for 88 input bytes.
    const ChunkPacker packer = [](std::span<const std::uint8_t>, std::span<std::uint8_t> out, int) {
        // Two nonzero bytes are enough to give the checksum 0x4D20. The header byte then follows
        // as 0x01 ^ 0x4D ^ 0x20 ^ 0x12 ^ 0x58 = 0x26, which makes all eight header bytes XOR to 0.
        Bytes chunk(18, 0);
        chunk[0] = 0x4D;
        chunk[1] = 0x20;
        return copy_packer(chunk, out);
    };
    const Bytes stream = encode(Bytes(88, 'a'), "GZIP", packer);
    ASSERT_GE(stream.size(), 44u);
    EXPECT_EQ(Bytes(stream.begin() + 36, stream.begin() + 44), (Bytes{0x01, 0x26, 0x4D, 0x20, 0x00, 0x12, 0x00, 0x58}));
}

TEST(XpkStreamGolden, GzipChunkIsAZlibStream)
{
    Bytes out(400);
    std::size_t n = 0;
    const Bytes input = text_bytes(300);
    ASSERT_EQ(xpk_pack_buffer(input, out, "GZIP.100", nullptr, &n), XPKERR_OK);
    ASSERT_GT(n, 48u);
    EXPECT_EQ(out[36], kChunkPacked);
    EXPECT_EQ(out[44], 0x78);
    EXPECT_EQ(out[45], 0xDA);  // zlib level 9
    // Adler-32 of the input, big-endian, ends the chunk data.
    std::uint32_t a = 1, b = 0;
    // The checksum is worked out by hand, not with zlib, so that it is an independent check. It
    // starts from a = 1 and b = 0, and b ends up in the high half.
    for (std::uint8_t c : input) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // The length field counts the packed bytes without their padding, so the end of the zlib
    // stream is found from it and not from n, which also takes in the padding and the END chunk.
    const std::size_t clen = std::size_t{out[40]} << 8 | out[41];
    const std::size_t end = 44 + clen;
    EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(end - 4), out.begin() + static_cast<std::ptrdiff_t>(end)),
              (Bytes{static_cast<std::uint8_t>(b >> 8), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(a >> 8),
                     static_cast<std::uint8_t>(a)}));
}

// A chunk of 70000 bytes does not fit a 16-bit length field, so the stream turns to 12-byte chunk
// headers with 32-bit lengths. The flag holds for the whole stream: the one-byte second chunk and
// the END chunk get the long form as well.
TEST(XpkStreamGolden, LongHeadersAboveSixtyFiveThousand)
{
    const Bytes input = binary_bytes(70001);
    const Bytes stream = encode(input, "NONE", nullptr, 70000);
    // 36 + (12 + 70000) + (12 + 1 + 3) + 12
    ASSERT_EQ(stream.size(), 70076u);
    EXPECT_EQ(stream[32], kFlagLongHeaders);
    const std::uint16_t cchk = chunk_data_checksum(std::span(input).first(70000));
    // 70000 is 0x00011170, given once as the packed and once as the plain length. The header
    // checksum at 37 is taken from the stream itself, so this comparison says nothing about it;
    // the XOR of the 12 bytes below is what tests it.
    EXPECT_EQ(Bytes(stream.begin() + 36, stream.begin() + 48),
              (Bytes{0x00, stream[37], static_cast<std::uint8_t>(cchk >> 8), static_cast<std::uint8_t>(cchk), 0x00, 0x01,
                     0x11, 0x70, 0x00, 0x01, 0x11, 0x70}));
    EXPECT_EQ(header_xor(std::span(stream).subspan(36, 12)), 0);
    EXPECT_EQ(Bytes(stream.end() - 12, stream.end()), (Bytes{0x0F, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ancient_decode(stream), input);
    Bytes out(input.size());
    std::size_t n = 0;
    EXPECT_EQ(xpk_unpack_buffer(stream, out, nullptr, &n), XPKERR_OK);
    EXPECT_EQ(out, input);
}

TEST(XpkStreamGolden, ChunksOfTheChosenSizeAndAStoredFallback)
{
    // Without a packer every chunk is stored: 4, 4 and 2 bytes, 80 bytes in all.
    const Bytes expected = concat({stream_head(0x48, "NONE", 10, "0123456789", 0x4C),
                                   Bytes{0x00, 0x00, 0x02, 0x02, 0x00, 0x04, 0x00, 0x04}, bytes_of("0123"),
                                   Bytes{0x00, 0x00, 0x02, 0x02, 0x00, 0x04, 0x00, 0x04}, bytes_of("4567"),
                                   Bytes{0x00, 0x01, 0x38, 0x39, 0x00, 0x02, 0x00, 0x02}, bytes_of("89"), Bytes{0, 0},
                                   Bytes{0x0F, 0x0F, 0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(encode(bytes_of("0123456789"), "NONE", nullptr, 4), expected);
    EXPECT_EQ(ancient_decode(expected), bytes_of("0123456789"));
}

TEST(XpkStreamChecksums, WordXorOfTheData)
{
    struct Case {
        const char* name;
        Bytes data;
        std::uint16_t expected;
    };
    // Bytes at even offsets go into the high half and those at odd offsets into the low half. For
    // 12 34 56 00 that gives 0x12 ^ 0x56 = 0x44 and 0x34 ^ 0x00 = 0x34.
    const Case cases[] = {
        {"empty", {}, 0x0000},
        {"Hello (odd length: zero-padded)", bytes_of("Hello"), 0x4B09},
        {"one byte is the high half", {0xA5}, 0xA500},
        {"words cancel", {0x12, 0x34, 0x12, 0x34}, 0x0000},
        {"zero padding changes nothing", {0x12, 0x34, 0x56, 0x00}, 0x4434},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chunk_data_checksum(c.data), c.expected);
    }
    // A header that includes its own check byte XORs to 0. This holds for the stream header, the
    // data chunk header and the END chunk alike.
    EXPECT_EQ(header_xor(std::span(kHelloNone).first(36)), 0);
    EXPECT_EQ(header_xor(std::span(kHelloNone).subspan(36, 8)), 0);
    EXPECT_EQ(header_xor(std::span(kHelloNone).last(8)), 0);
}

TEST(XpkStreamEncode, TooSmallOutputIsRefusedWithinBounds)
{
    const Bytes input = random_bytes(1000);
    Bytes full(2000);
    const std::size_t n = EncodeXpkStream(input, full, "NONE", nullptr, 50);
    ASSERT_EQ(n, 36u + 8 + 1000 + 8);
    // The rooms stop the encoder at different points: no room at all, one byte short of the stream
    // header, no room for the first chunk header, no room for its data, and one byte short of the
    // finished 1052. The encoder may fill the room it was given before it refuses, so only the
    // bytes past it are checked.
    for (std::size_t room : {std::size_t{0}, std::size_t{35}, std::size_t{36}, std::size_t{44}, n - 1}) {
        SCOPED_TRACE(room);
        Bytes out(n + 16, 0xEE);
        EXPECT_EQ(EncodeXpkStream(input, std::span(out).first(room), "NONE", nullptr, 50), 0u);
        for (std::size_t i = room; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE) << "written past the room at " << i;
    }
    Bytes exact(n);
    EXPECT_EQ(EncodeXpkStream(input, exact, "NONE", nullptr, 50), n);
    EXPECT_EQ(EncodeXpkStream(input, exact, "NONE", nullptr, 50, 0), 0u) << "chunk size 0";
}

TEST(XpkStreamEncode, PasswordLayoutHidesTheFirstBytes)
{
    // A stand-in "cipher" that drops the input's trailing zero, so that its
    // output is smaller and the chunk goes out packed.
    Bytes input = bytes_of("secret text here");
    input.push_back(0);
    // Takes only input that ends in zero and returns 0 for the rest, so add_zero can always
    // restore what this function packed. Here 17 bytes become 16.
    const ChunkPackFn drop_zero = [](std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int) -> std::size_t {
        if (in.empty() || in.back() != 0 || out.size() < in.size() - 1)
            return 0;
        std::copy(in.begin(), in.end() - 1, out.begin());
        return in.size() - 1;
    };
    const ChunkUnpackFn add_zero = [](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        // The output span is as long as the plain chunk, so the decoder can check the size first
        // and report a mismatch as false, which stands for damaged data.
        if (in.size() + 1 != out.size())
            return false;
        std::copy(in.begin(), in.end(), out.begin());
        out.back() = 0;
        return true;
    };
    const Bytes ext = {1, 2, 3};
    StreamLayout layout;
    layout.password = true;
    layout.ext_header = ext;
    Bytes out(200);
    const std::size_t n = EncodeXpkStreamWith(input, out, "BRSK", drop_zero, 0, layout);
    ASSERT_GT(n, 0u);
    out.resize(n);
    EXPECT_EQ(out[32], kFlagPassword | kFlagExtHeader);
    // The header normally carries the first 16 input bytes in the clear, so under a password they
    // are all 0xFF.
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 32), Bytes(16, 0xFF));
    // The extension begins right after the stream header with a 16-bit length, here 3, that does
    // not count itself. No padding follows, so the first chunk starts at 36 + 2 + 3 = 41.
    EXPECT_EQ(Bytes(out.begin() + 36, out.begin() + 41), (Bytes{0x00, 0x03, 1, 2, 3}));
    EXPECT_EQ(out[41], kChunkPacked);
    XpkStreamInfo info;
    Bytes plain(input.size());
    std::size_t got = 0;
    ASSERT_EQ(DecodeXpkStreamWith(out, plain, add_zero, &got, &info), XPKERR_OK);
    EXPECT_EQ(plain, input);
    EXPECT_EQ(info.first_chunk, 41u);
    EXPECT_EQ(Bytes(info.ext_header.begin(), info.ext_header.end()), ext);
}

// A chunk the packer cannot take would go out stored, in the clear: a stream
// marked as encrypted refuses that instead.
TEST(XpkStreamEncode, PasswordLayoutNeverStoresInTheClear)
{
    const Bytes input = bytes_of("secret text here");
    StreamLayout layout;
    layout.password = true;
    Bytes out(200, 0xAA);
    EXPECT_EQ(EncodeXpkStreamWith(input, out, "BRSK", {}, 0, layout), 0u);
    // A return value of 0 is not enough: the refused call must not have left the plain text in the
    // output buffer either. The 0xAA fill cannot match it by chance.
    EXPECT_EQ(std::search(out.begin(), out.end(), input.begin(), input.end()), out.end());
}

namespace {

// A valid three-chunk GZIP stream: a packed chunk, then stored ones.
Bytes gzip_sample()
{
    // Chunks are cut at 600 bytes, so the text fills the first one exactly and the 100 random
    // bytes, which do not shrink, make up the second.
    Bytes in = text_bytes(600);
    const Bytes tail = random_bytes(100);
    in.insert(in.end(), tail.begin(), tail.end());
    Bytes out(in.size() + 200);
    const ChunkPacker packer = GzipPackChunk;
    out.resize(EncodeXpkStream(in, out, "GZIP", packer, 50, 600));
    return out;
}

}  // namespace

TEST(XpkStreamDecode, MalformedStreamsGiveCodes)
{
    const Bytes hello = kHelloNone;
    struct Case {
        const char* name;
        Bytes stream;
        exec::LONG expected;
        exec::LONG check;  // CheckXpkStream: the container alone
    };
    std::vector<Case> cases;
    // Damages a copy of the base stream and records two answers. The container check is taken to
    // give the same code as the decoder unless a case names another, as when a fault shows only in
    // the decoded data or depends on the size of the output.
    auto add = [&](const char* name, auto change, exec::LONG expected, const Bytes& base,
                   std::optional<exec::LONG> check = std::nullopt) {
        Bytes s = base;
        change(s);
        cases.push_back({name, std::move(s), expected, check.value_or(expected)});
    };
    add("bad magic", [](Bytes& s) { s[3] = 'G'; }, XPKERR_CORRUPTPKD, hello);
    // Three bytes cannot hold the magic, so this is not a stream at all. The 20-byte case below
    // has the magic and counts as cut short.
    add("three bytes", [](Bytes& s) { s.resize(3); }, XPKERR_CORRUPTPKD, hello);
    add("header cut short", [](Bytes& s) { s.resize(20); }, XPKERR_TRUNCATED, hello);
    add("header xor", [](Bytes& s) { s[20] ^= 0x01; }, XPKERR_CHECKSUM, hello);
    add("chunk header xor", [](Bytes& s) { s[38] ^= 0x10; }, XPKERR_CHECKSUM, hello);
    add("chunk data checksum", [](Bytes& s) { s[45] ^= 0x01; }, XPKERR_CHECKSUM, hello);
    add("ULen above the chunks", [](Bytes& s) { put_be32(s, 12, 6); fix_stream_header(s); }, XPKERR_CORRUPTPKD, hello);
    add("ULen below the chunks", [](Bytes& s) { put_be32(s, 12, 4); fix_stream_header(s); }, XPKERR_CORRUPTPKD, hello);
    add("stream truncated", [](Bytes& s) { s.resize(59); }, XPKERR_TRUNCATED, hello);
    add("CLen past the input", [](Bytes& s) { put_be32(s, 4, 0x7FFFFFF0); fix_stream_header(s); }, XPKERR_TRUNCATED, hello);
    // A CLen of 20 means a stream of 28 bytes, less than its own 36-byte header, so the field
    // itself is wrong even though the input is long enough.
    add("CLen below a header", [](Bytes& s) { put_be32(s, 4, 20); fix_stream_header(s); }, XPKERR_CORRUPTPKD, hello);
    // A CLen of 44 ends the stream at byte 52, exactly where the END chunk would begin.
    add("no END chunk", [](Bytes& s) { put_be32(s, 4, 44); fix_stream_header(s); }, XPKERR_TRUNCATED, hello);
    // Both lengths are raised together, so the rule that stored chunks have equal lengths still
    // holds and only the bound can fail.
    add("chunk length past the end",
        [](Bytes& s) { put_be16(s, 40, 0xFFF0); put_be16(s, 42, 0xFFF0); fix_chunk_header(s, 36); },
        XPKERR_TRUNCATED, hello);
    add("unknown chunk type", [](Bytes& s) { s[36] = 5; fix_chunk_header(s, 36); }, XPKERR_CORRUPTPKD, hello);
    // The stream's ULen is lowered to 4 as well, so the chunk total still agrees and only the
    // chunk's own 5 against 4 is wrong.
    add("stored chunk with CLen != ULen",
        [](Bytes& s) { put_be16(s, 42, 4); fix_chunk_header(s, 36); put_be32(s, 12, 4); fix_stream_header(s); },
        XPKERR_CORRUPTPKD, hello);
    // The copy in the header is compared with the decoded bytes, so the container check, which
    // decodes nothing, accepts this stream.
    add("first bytes copy differs", [](Bytes& s) { s[16] = 'J'; fix_stream_header(s); }, XPKERR_CORRUPTPKD, hello,
        XPKERR_OK);
    // Bytes 36 and 37 are now read as an extension length of 0x7F42, far past the 60 bytes.
    add("ext header past the end", [](Bytes& s) { s[32] = kFlagExtHeader; fix_stream_header(s); s[36] = 0x7F; },
        XPKERR_TRUNCATED, hello);
    // The decoder compares ULen with the output room first and reports a small buffer. The
    // container check has no output, so it finds that the chunks add up to 5 and not to ULen.
    add("oversize ULen", [](Bytes& s) { put_be32(s, 12, 0xFFFFFFFF); fix_stream_header(s); }, XPKERR_SMALLBUF, hello,
        XPKERR_CORRUPTPKD);
    const Bytes gz = gzip_sample();
    add("packed chunk damaged (checksum kept right)",
        [](Bytes& s) {
            s[50] ^= 0xFF;
            s[52] ^= 0xFF;  // two even bytes: the word XOR stays the same
        },
        XPKERR_CORRUPTPKD, gz, XPKERR_OK);
    add("second chunk cut off",
        [](Bytes& s) {
            // Thirty bytes take away the END chunk and 22 bytes of the random chunk. CLen is then
            // set to the new size, so the failure comes from the chunk's length and not from the
            // stream's.
            s.resize(s.size() - 30);
            put_be32(s, 4, static_cast<std::uint32_t>(s.size() - 8));
            fix_stream_header(s);
        },
        XPKERR_TRUNCATED, gz);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(4096, 0xEE);
        // The starting value 99 shows that a failed decode sets the length to 0 and does not leave
        // it alone.
        std::size_t n = 99;
        // Exactly the bytes of the stream: a read past them is caught by the sanitizer.
        const std::vector<std::uint8_t> exact(c.stream);
        EXPECT_EQ(DecodeXpkStream(exact, out, GzipUnpackChunk, &n), c.expected);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(xpk_unpack_buffer(exact, out, nullptr, &n), c.expected);
        EXPECT_EQ(CheckXpkStream(exact), c.check);
    }
}

TEST(XpkStreamDecode, TrailingBytesAndZeroChunksAreAccepted)
{
    Bytes s = kHelloNone;
    // CLen fixes the end at 60 bytes, so the 15 bytes after it are ignored. The null unpacker
    // below is enough because the only data chunk is stored.
    s.insert(s.end(), 15, 0xAB);
    Bytes out(5);
    std::size_t n = 0;
    EXPECT_EQ(DecodeXpkStream(s, out, nullptr, &n), XPKERR_OK);
    EXPECT_EQ(out, bytes_of("Hello"));
    EXPECT_EQ(n, 5u);

    const Bytes gz = gzip_sample();
    Bytes plain(700);
    EXPECT_EQ(DecodeXpkStream(gz, plain, GzipUnpackChunk, &n), XPKERR_OK);
    EXPECT_EQ(n, 700u);
    EXPECT_EQ(ancient_decode(gz), plain);
    Bytes small(699);
    EXPECT_EQ(DecodeXpkStream(gz, small, GzipUnpackChunk, &n), XPKERR_SMALLBUF);
}

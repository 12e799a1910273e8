// The XPK master library as its callers see it: tags, codes and texts, the
// method registry, round trips that libancient checks on its own, streams of
// methods only libancient decodes, and the packer queries.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "platform/xpk/ancient_adapter.h"
#include "platform/xpk/cipher.h"
#include "platform/xpk/library_methods.h"
#include "platform/xpk/xpk.h"
#include "platform/xpk/xpk_stream.h"
#include "tests/platform/xpk/xpk_fixtures.h"

using namespace xpk;
using namespace xpk_test;

namespace {

// The methods that pack without a password. BRSK needs one and has its own test.
constexpr const char* kMethods[] = {"NONE", "FAST", "NUKE", "GZIP", "BZP2"};
// Both ends and every step of the 1..9 library levels.
constexpr int kEfficiencies[] = {0, 1, 12, 13, 25, 37, 38, 50, 62, 63, 75, 87, 88, 99, 100};

// The stream bound of stored data: header, 8-byte chunk headers, padding, END.
std::size_t stored_bound(std::size_t n) { return 36 + (n / 32768 + 1) * (8 + 3) + n + 8; }

Bytes pack(const Bytes& in, std::string_view method, exec::LONG* code = nullptr)
{
    // The slack of 64 bytes keeps a small buffer from being the reason for a failure. A failed
    // call sets n to 0, so the result is then empty, and callers that care pass a code pointer to
    // learn why.
    Bytes out(stored_bound(in.size()) + 64);
    std::size_t n = 0;
    const exec::LONG result = xpk_pack_buffer(in, out, method, nullptr, &n);
    if (code)
        *code = result;
    out.resize(n);
    return out;
}

// The search for the NUL stops at the buffer size, so a text without one comes back with the full
// XPKERRMSGSIZE characters. The tests that demand a smaller size therefore also prove that the
// text is terminated.
std::string text_of(const char* buffer) { return std::string(buffer, strnlen(buffer, XPKERRMSGSIZE)); }

}  // namespace

TEST(XpkTags, PublicNumbers)
{
    EXPECT_EQ(XPK_TagBase, 0x80005850u);
    // Callers put these values in their tag lists, so they are written out as numbers and not
    // derived from the base. A constant that moves fails here, even if the library still agrees
    // with itself.
    const std::pair<Tag, Tag> tags[] = {
        {XPK_InBuf, 0x80005853u},       {XPK_InLen, 0x80005870u},     {XPK_OutBuf, 0x80005862u},
        {XPK_OutBufLen, 0x80005871u},   {XPK_GetOutLen, 0x80005872u}, {XPK_GetError, 0x80005875u},
        {XPK_PackMethod, 0x8000587Au},  {XPK_Password, 0x80005874u},
    };
    for (const auto& [tag, value] : tags)
        EXPECT_EQ(tag, value);
    EXPECT_EQ(XPKERR_NEEDPASSWD, -13);
    EXPECT_EQ(XPKERR_MISSINGLIB, -15);
    EXPECT_EQ(XPKERR_WRONGPW, -32);
}

TEST(XpkRoundTrip, EveryMethodAndEfficiencyDecodesInLibancientAndHere)
{
    const std::vector<Sample> samples = corpus();
    for (const char* method : kMethods) {
        // Five methods, 15 efficiencies and 7 samples make 525 streams, each packed twice and
        // decoded by two independent decoders.
        for (const int eff : kEfficiencies) {
            const std::string name = std::string(method) + "." + std::to_string(eff);
            for (const Sample& sample : samples) {
                SCOPED_TRACE(name + " " + sample.name);
                exec::LONG code = 0;
                const Bytes stream = pack(sample.data, name, &code);
                ASSERT_EQ(code, XPKERR_OK);
                ASSERT_GE(stream.size(), 4u);
                EXPECT_EQ(std::memcmp(stream.data(), "XPKF", 4), 0);
                EXPECT_EQ(std::memcmp(stream.data() + 8, method, 4), 0);
                // A chunk that would not shrink is stored, so no method may exceed the size of
                // stored data, even for one byte of input.
                EXPECT_LE(stream.size(), stored_bound(sample.data.size()));
                EXPECT_EQ(pack(sample.data, name), stream) << "same input, same bytes";

                EXPECT_EQ(ancient_decode(stream), sample.data) << "libancient";

                // The output has exactly the size of the sample, so a decoder that needs spare
                // room at the end would fail.
                Bytes out(sample.data.size(), 0xEE);
                std::size_t n = 0;
                ASSERT_EQ(xpk_unpack_buffer(stream, out, nullptr, &n), XPKERR_OK);
                EXPECT_EQ(n, sample.data.size());
                EXPECT_EQ(out, sample.data);
            }
        }
    }
}

TEST(XpkRoundTrip, CompressibleDataIsPacked)
{
    for (const char* method : {"FAST", "NUKE", "GZIP", "BZP2"}) {
        SCOPED_TRACE(method);
        const Bytes stream = pack(text_bytes(10240), std::string(method) + ".50");
        // An empty stream from a failed pack must stop the test here, before the chunk type is
        // read at offset 36.
        ASSERT_GT(stream.size(), 44u);
        EXPECT_EQ(stream[36], kChunkPacked);
        EXPECT_LT(stream.size(), 10240u / 2);
    }
}

TEST(XpkRoundTrip, IncompressibleInputIsStoredWithinBounds)
{
    const Bytes noise = random_bytes(10240, 99);
    for (const char* method : kMethods) {
        for (const int eff : {0, 100}) {
            SCOPED_TRACE(std::string(method) + "." + std::to_string(eff));
            exec::LONG code = 0;
            const Bytes stream = pack(noise, std::string(method) + "." + std::to_string(eff), &code);
            ASSERT_EQ(code, XPKERR_OK);
            // The input fits one chunk and its length is a multiple of 4, so there is no padding
            // and the size is exactly 36 + 8 + 10240 + 8 = 10292.
            ASSERT_EQ(stream.size(), 36u + 8 + 10240 + 8);
            EXPECT_EQ(stream[36], kChunkRaw);
            // The packer's output buffer of the chunk layout: 21,248 bytes less the length word.
            EXPECT_LE(stream.size(), 21248u - 2);
        }
    }
}

TEST(XpkRoundTrip, EmptyInputMakesAStreamOnlyThisLibraryReads)
{
    exec::LONG code = -1;
    const Bytes stream = pack({}, "GZIP.50", &code);
    ASSERT_EQ(code, XPKERR_OK);
    // With no input there is no data chunk: the stream header is followed directly by the END
    // chunk.
    EXPECT_EQ(stream.size(), 36u + 8);
    Bytes out;
    // The 9 shows that a successful call really writes the length 0.
    std::size_t n = 9;
    EXPECT_EQ(xpk_unpack_buffer(stream, out, nullptr, &n), XPKERR_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ancient_decode(stream), std::nullopt) << "libancient refuses ULen 0";
}

TEST(XpkRoundTrip, RawDeflateChunksOfOldPackersDecode)
{
    // Deflate without the zlib header, as libancient also accepts.
    const Bytes input = text_bytes(2000);
    const ChunkPacker raw_deflate = [](std::span<const std::uint8_t> in, std::span<std::uint8_t> out, int) {
        z_stream z{};
        // A negative window size makes zlib leave out its header and the Adler-32 at the end. The
        // chunk still goes out under the GZIP letters, so the decoder has to tell the two forms
        // apart from the data.
        deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // Z_FINISH gives Z_STREAM_END only when everything fitted the output. In any other case
        // the packer returns 0 and the chunk would be stored, which the check of the chunk type
        // below would catch.
        const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
        // The count is read before deflateEnd, while the stream state is still valid.
        const std::size_t n = z.total_out;
        deflateEnd(&z);
        return done ? n : 0;
    };
    Bytes stream(4000);
    stream.resize(EncodeXpkStream(input, stream, "GZIP", raw_deflate, 0));
    ASSERT_EQ(stream[36], kChunkPacked);
    EXPECT_EQ(ancient_decode(stream), input);
    Bytes out(input.size());
    EXPECT_EQ(xpk_unpack_buffer(stream, out, nullptr, nullptr), XPKERR_OK);
    EXPECT_EQ(out, input);
}

TEST(XpkMethods, EfficiencySteersTheLibraryLevel)
{
    const Bytes input = text_bytes(4000);
    struct Case {
        const char* method;
        std::uint8_t zlib_flags;  // the zlib header's second byte tells the level
    };
    // The second byte holds zlib's level class: 0x01 for the fastest levels, 0x5E for 2 to 5, 0x9C
    // for 6 and 0xDA for 7 to 9. A name without a number acts like 50, a number above 100 like
    // 100, and small letters are accepted.
    const Case cases[] = {
        {"GZIP.0", 0x01}, {"GZIP.50", 0x5E}, {"GZIP", 0x5E}, {"gzip.100", 0xDA}, {"GZIP.9999", 0xDA}, {"GZIP.63", 0x9C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const Bytes stream = pack(input, c.method);
        ASSERT_GT(stream.size(), 46u);
        EXPECT_EQ(stream[44], 0x78);
        EXPECT_EQ(stream[45], c.zlib_flags);
    }
    // XPK_PackMode wins over the name's efficiency.
    Bytes out(8000);
    exec::ULONG len = 0;
    // The name asks for efficiency 0 and the tag for 100. The result must match the GZIP.100
    // stream byte for byte, so the tag has to win for the whole stream and not just for the header
    // byte.
    const TagItem tags[] = {{XPK_InBuf, reinterpret_cast<exec::IPTR>(input.data())},
                            {XPK_InLen, input.size()},
                            {XPK_OutBuf, reinterpret_cast<exec::IPTR>(out.data())},
                            {XPK_OutBufLen, out.size()},
                            {XPK_GetOutLen, reinterpret_cast<exec::IPTR>(&len)},
                            {XPK_PackMethod, reinterpret_cast<exec::IPTR>("GZIP.0")},
                            {XPK_PackMode, 100},
                            {exec::TAG_DONE, 0}};
    ASSERT_EQ(XpkPack(tags), XPKERR_OK);
    EXPECT_EQ(out[45], 0xDA);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + len), pack(input, "GZIP.100"));
}

TEST(XpkMethods, UnknownNamesAndFeal)
{
    struct Case {
        const char* method;
        exec::LONG expected;
        const char* text_has;
    };
    // A name the registry does not know gives a missing library, and the text quotes at most its
    // first four characters, so the long path appears as "../.". FEAL has a text of its own that
    // points to BRSK. A known method that cannot encrypt is refused when a password comes with it,
    // since packing without encryption would ignore the caller's wish.
    const Case cases[] = {
        {"ABCD.5", XPKERR_MISSINGLIB, "\"ABCD\""},
        {"FEAL.8", XPKERR_MISSINGLIB, "BRSK"},
        {"feal", XPKERR_MISSINGLIB, "FEAL is no longer supported"},
        {"FA", XPKERR_MISSINGLIB, "not available"},
        {"", XPKERR_MISSINGLIB, "not available"},
        {"../../lib/x.so", XPKERR_MISSINGLIB, "\"../.\""},
        {"NUKE.100", XPKERR_NOCRYPT, "BRSK"},  // with a password, below
    };
    const Bytes input = text_bytes(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Bytes out(400);
        char error[XPKERRMSGSIZE] = {};
        std::size_t n = 7;
        // Only the NUKE case gets a password. With one, the other cases could fail for a different
        // reason than the name.
        const char* password = c.expected == XPKERR_NOCRYPT ? "pw" : nullptr;
        EXPECT_EQ(xpk_pack_buffer(input, out, c.method, password, &n, error), c.expected);
        EXPECT_EQ(n, 0u);
        EXPECT_NE(text_of(error).find(c.text_has), std::string::npos) << text_of(error);
        EXPECT_LT(text_of(error).size(), XPKERRMSGSIZE);
    }
    // A method tag that is absent is a wrong call, while the empty name above counts as a method
    // that was not found.
    const TagItem no_method[] = {{XPK_InBuf, reinterpret_cast<exec::IPTR>(input.data())},
                                 {XPK_InLen, input.size()},
                                 {exec::TAG_DONE, 0}};
    EXPECT_EQ(XpkPack(no_method), XPKERR_BADPARAMS);
}

TEST(XpkMethods, InputAboveTheStreamLimitIsRefused)
{
    // The output has only 16 bytes, yet the answer is about the input: its size is checked before
    // any room is needed.
    const Bytes big(kMaxPackInput + 1, 0);
    Bytes out(16);
    EXPECT_EQ(xpk_pack_buffer(big, out, "NONE", nullptr, nullptr), XPKERR_LARGEBUF);
}

TEST(XpkTagCalls, SmallOutputBuffersNeverOverrun)
{
    const Bytes input = random_bytes(3000);
    // stored_bound allows 3 bytes of padding, but 3000 is a multiple of 4, so the exact stored
    // size is 3055 - 3 = 3052. The calls below are told one byte less.
    const std::size_t need = stored_bound(3000) - 3;
    for (const char* method : kMethods) {
        SCOPED_TRACE(method);
        // The real buffer is larger than the length in the tag, so a write past the announced end
        // lands on the 0xEE bytes and shows up without damage to other memory.
        Bytes out(need + 64, 0xEE);
        char error[XPKERRMSGSIZE];
        std::memset(error, 'x', sizeof error);
        exec::ULONG len = 12345;
        const TagItem tags[] = {{XPK_InBuf, reinterpret_cast<exec::IPTR>(input.data())},
                                {XPK_InLen, input.size()},
                                {XPK_OutBuf, reinterpret_cast<exec::IPTR>(out.data())},
                                {XPK_OutBufLen, need - 1},
                                {XPK_GetOutLen, reinterpret_cast<exec::IPTR>(&len)},
                                {XPK_GetError, reinterpret_cast<exec::IPTR>(error)},
                                {XPK_PackMethod, reinterpret_cast<exec::IPTR>(method)},
                                {exec::TAG_DONE, 0}};
        EXPECT_EQ(XpkPack(tags), XPKERR_SMALLBUF);
        EXPECT_EQ(text_of(error), xpk_error_text(XPKERR_SMALLBUF));
        EXPECT_EQ(len, 12345u) << "no length on failure";
        for (std::size_t i = need - 1; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xEE) << i;
    }

    const Bytes stream = pack(text_bytes(5000), "GZIP.50");
    Bytes out(5100, 0xEE);
    exec::ULONG len = 0;
    TagItem tags[] = {{XPK_InBuf, reinterpret_cast<exec::IPTR>(stream.data())},
                      {XPK_InLen, stream.size()},
                      {XPK_OutBuf, reinterpret_cast<exec::IPTR>(out.data())},
                      {XPK_OutBufLen, 4999},
                      {XPK_GetOutLen, reinterpret_cast<exec::IPTR>(&len)},
                      {exec::TAG_DONE, 0}};
    EXPECT_EQ(XpkUnpack(tags), XPKERR_SMALLBUF);
    EXPECT_EQ(out, Bytes(5100, 0xEE)) << "nothing written";
    // Index 3 is the XPK_OutBufLen entry of the list above, so a change to the order of the tags
    // must be followed here.
    tags[3].ti_Data = 5000;
    EXPECT_EQ(XpkUnpack(tags), XPKERR_OK);
    EXPECT_EQ(len, 5000u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5000), text_bytes(5000));
    EXPECT_EQ(out[5000], 0xEE);

    // A length without its input buffer is a wrong call and must be refused before anything is
    // read.
    const TagItem missing_buffer[] = {{XPK_InLen, 10}, {XPK_OutBuf, reinterpret_cast<exec::IPTR>(out.data())},
                                      {XPK_OutBufLen, out.size()}, {exec::TAG_DONE, 0}};
    EXPECT_EQ(XpkUnpack(missing_buffer), XPKERR_BADPARAMS);
}

namespace {

// A valid stream of type-0 chunks under any method's letters.
Bytes stored_stream(const Bytes& in, const char* fourcc, std::size_t chunk_size = kDefaultChunkSize)
{
    // Allows 12 bytes for every 1000 of input, enough for a header and padding per chunk as long
    // as chunks are not smaller than 1000 bytes. The 256 cover the stream header, END and short
    // inputs.
    Bytes out(in.size() + in.size() / 1000 * 12 + 256);
    out.resize(EncodeXpkStream(in, out, fourcc, nullptr, 0, chunk_size));
    return out;
}

}  // namespace

TEST(XpkPassword, FlaggedStreamsAskForThePasswordFirst)
{
    Bytes s = stored_stream(bytes_of("Hello"), "SQSH");
    s[kOffFlags] |= kFlagPassword;
    // The flags byte is part of the header XOR. Without this the streams would fail on the
    // checksum and never reach the password rule.
    fix_stream_header(s);
    Bytes out(16);
    char error[XPKERRMSGSIZE] = {};
    // The missing password is reported before the method is looked at. Once one is given, the
    // answer changes to a missing library, because no cipher exists here under these letters.
    EXPECT_EQ(xpk_unpack_buffer(s, out, nullptr, nullptr, error), XPKERR_NEEDPASSWD);
    EXPECT_EQ(text_of(error), xpk_error_text(XPKERR_NEEDPASSWD));
    EXPECT_EQ(xpk_unpack_buffer(s, out, "", nullptr), XPKERR_NEEDPASSWD) << "an empty password is none";
    EXPECT_EQ(xpk_unpack_buffer(s, out, "secret", nullptr, error), XPKERR_MISSINGLIB);
    EXPECT_NE(text_of(error).find("SQSH"), std::string::npos);

    // The same stream under the FEAL letters gets the special text, which names both the old
    // method and its replacement.
    std::memcpy(s.data() + kOffType, "FEAL", 4);
    fix_stream_header(s);
    EXPECT_EQ(xpk_unpack_buffer(s, out, "secret", nullptr, error), XPKERR_MISSINGLIB);
    EXPECT_NE(text_of(error).find("FEAL"), std::string::npos);
    EXPECT_NE(text_of(error).find("BRSK"), std::string::npos);
}

TEST(XpkPassword, CipherGoesThroughTheSameCalls)
{
    // Key derivation is made cheap because the test derives keys several times, and it is switched
    // back at the end so that later tests run with the normal setting.
    use_cheap_cipher_kdf_for_tests(true);
    const Bytes input = text_bytes(10240);
    Bytes stream(12000);
    std::size_t n = 0;
    EXPECT_EQ(xpk_pack_buffer(input, stream, "BRSK", nullptr, &n), XPKERR_NEEDPASSWD);
    ASSERT_EQ(xpk_pack_buffer(input, stream, "brsk.0", "right", &n), XPKERR_OK);
    stream.resize(n);
    EXPECT_LE(n, 11928u);
    EXPECT_EQ(std::memcmp(stream.data(), "XPKF", 4), 0);
    EXPECT_NE(stream[kOffFlags] & kFlagPassword, 0);

    Bytes out(input.size());
    // No password and a wrong one give different codes, so a caller can tell whether to ask for
    // the first time or to ask again.
    EXPECT_EQ(xpk_unpack_buffer(stream, out, nullptr, nullptr), XPKERR_NEEDPASSWD);
    EXPECT_EQ(xpk_unpack_buffer(stream, out, "wrong", nullptr), XPKERR_WRONGPW);
    ASSERT_EQ(xpk_unpack_buffer(stream, out, "right", &n), XPKERR_OK);
    EXPECT_EQ(out, input);

    // The cipher's letters without the password flag are not a cipher stream.
    Bytes plain = stored_stream(bytes_of("Hello"), "BRSK");
    // The right password does not help. Without the flag the stream is refused as damaged, so
    // stored data cannot pass as something the cipher has protected.
    EXPECT_EQ(xpk_unpack_buffer(plain, out, "right", nullptr), XPKERR_CORRUPTPKD);
    use_cheap_cipher_kdf_for_tests(false);
}

TEST(XpkAncient, OtherMethodsDecodeThroughLibancient)
{
    const Bytes input = text_bytes(3000);
    for (const char* fourcc : {"SQSH", "IMPL", "RLEN", "DUKE"}) {
        SCOPED_TRACE(fourcc);
        // Chunks of 1000 bytes make three of them, so the adapter has to join more than one. They
        // are stored, so this tests the route to libancient for each name and not its decoders.
        const Bytes s = stored_stream(input, fourcc, 1000);
        Bytes out(input.size());
        std::size_t n = 0;
        ASSERT_EQ(xpk_unpack_buffer(s, out, nullptr, &n), XPKERR_OK);
        EXPECT_EQ(n, input.size());
        EXPECT_EQ(out, input);
    }
    Bytes out(input.size());
    char error[XPKERRMSGSIZE] = {};
    // The unprintable byte in the name must reach the message as a question mark, so damaged input
    // cannot put control characters into the text.
    EXPECT_EQ(xpk_unpack_buffer(stored_stream(input, "QQ\x01Q"), out, nullptr, nullptr, error), XPKERR_MISSINGLIB);
    EXPECT_EQ(text_of(error), "XPK method \"QQ?Q\" is not available");

    // A packed chunk that is garbage in its method.
    Bytes damaged = stored_stream(random_bytes(64), "SQSH");
    // The random data is now declared packed. The data checksum still matches and the header is
    // fixed again, so the fault can only be found by the SQSH decoder, which may report it in
    // either of two ways.
    damaged[36] = kChunkPacked;
    fix_chunk_header(damaged, 36);
    const exec::LONG code = xpk_unpack_buffer(damaged, out, nullptr, nullptr);
    EXPECT_TRUE(code == XPKERR_CORRUPTPKD || code == XPKERR_CHECKSUM) << code;
}

TEST(XpkAncient, ErrorsMapOntoCodes)
{
    const Bytes input = text_bytes(5000);
    const Bytes gz = pack(input, "GZIP.50");
    Bytes out(input.size());
    std::size_t n = 0;
    ASSERT_EQ(ancient_unpack_stream(gz, out, &n), XPKERR_OK);
    EXPECT_EQ(out, input);
    EXPECT_EQ(n, input.size());

    Bytes bad_adler = gz;
    // The packed length is read from the chunk header at 40, so 44 + clen - 1 is the last byte of
    // the zlib stream, the lowest byte of its Adler-32.
    const std::size_t clen = std::size_t{gz[40]} << 8 | gz[41];
    bad_adler[44 + clen - 1] ^= 0x01;
    // The container checksum is made right for the changed data, and then the chunk header that
    // contains it, in that order. Only the Adler-32 inside the chunk is left wrong.
    put_be16(bad_adler, 38, chunk_data_checksum(std::span(bad_adler).subspan(44, clen)));
    fix_chunk_header(bad_adler, 36);
    // The two routes name the same fault differently: libancient reports a checksum, while the
    // native codec only knows that the chunk failed to unpack.
    EXPECT_EQ(ancient_unpack_stream(bad_adler, out, &n), XPKERR_CHECKSUM);
    EXPECT_EQ(xpk_unpack_buffer(bad_adler, out, nullptr, &n), XPKERR_CORRUPTPKD) << "zlib checks the Adler too";

    Bytes small(input.size() - 1);
    EXPECT_EQ(ancient_unpack_stream(gz, small, &n), XPKERR_SMALLBUF);
    Bytes header_damage = gz;
    header_damage[20] ^= 1;
    EXPECT_EQ(ancient_unpack_stream(header_damage, out, &n), XPKERR_CHECKSUM);
    // The adapter answers an empty stream with success and length 0, although libancient itself
    // refuses one.
    EXPECT_EQ(ancient_unpack_stream(stored_stream({}, "SQSH"), out, &n), XPKERR_OK);
    EXPECT_EQ(n, 0u);
}

TEST(XpkAncient, StreamsAboveItsLimitAreRefused)
{
    // One byte above 16 MiB. The output is large enough for all of it, so the refusal comes from
    // the limit and not from a small buffer.
    const Bytes big(16u * 1024 * 1024 + 1, 'z');
    const Bytes s = stored_stream(big, "SQSH", 1u << 20);
    // An encoder that had refused the input would return an empty stream, and the test below would
    // then fail for the wrong reason.
    ASSERT_FALSE(s.empty());
    Bytes out(big.size());
    char error[XPKERRMSGSIZE] = {};
    EXPECT_EQ(xpk_unpack_buffer(s, out, nullptr, nullptr, error), XPKERR_LARGEBUF);
    EXPECT_NE(text_of(error).find("SQSH"), std::string::npos);
}

TEST(XpkQueryCalls, PackersPackerAndMode)
{
    XpkPackerList list;
    const TagItem packers[] = {{XPK_PackersQuery, reinterpret_cast<exec::IPTR>(&list)}, {exec::TAG_DONE, 0}};
    ASSERT_EQ(XpkQuery(packers), XPKERR_OK);
    ASSERT_EQ(list.xpl_NumPackers, 6u);
    // The order matters as well as the names: the encryption check at the end of the loop expects
    // BRSK at index 5.
    const char* expected[] = {"NONE", "FAST", "NUKE", "GZIP", "BZP2", "BRSK"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(std::string(list.xpl_Packer[i], strnlen(list.xpl_Packer[i], 6)), expected[i]);
        XpkPackerInfo info;
        XpkMode mode;
        // One call answers both queries, and the name from the list is passed straight back as the
        // method, as a caller would do that offers the packers for choice.
        const TagItem both[] = {{XPK_PackerQuery, reinterpret_cast<exec::IPTR>(&info)},
                                {XPK_ModeQuery, reinterpret_cast<exec::IPTR>(&mode)},
                                {XPK_PackMethod, reinterpret_cast<exec::IPTR>(list.xpl_Packer[i])},
                                {XPK_PackMode, 100},
                                {exec::TAG_DONE, 0}};
        ASSERT_EQ(XpkQuery(both), XPKERR_OK);
        EXPECT_STREQ(info.xpi_Name, expected[i]);
        EXPECT_GT(strnlen(info.xpi_LongName, 32), 0u);
        // A length below the field size proves that a NUL lies inside the field, so callers can
        // use it as a plain string. The same holds for the other texts.
        EXPECT_LT(strnlen(info.xpi_LongName, 32), 32u);
        EXPECT_GT(strnlen(info.xpi_Description, 80), 0u);
        EXPECT_LT(strnlen(info.xpi_Description, 80), 80u);
        EXPECT_LT(strnlen(mode.xm_Description, 10), 10u);
        EXPECT_GT(mode.xm_UnpackSpeed, 0u);
        EXPECT_EQ(mode.xm_Next, nullptr);
        EXPECT_EQ((info.xpi_Flags & XPKIF_ENCRYPTION) != 0, i == 5);
    }

    XpkMode mode;
    // There is no XPK_PackMode tag here, so the efficiency has to come from the name: 50 is
    // library level 5.
    const TagItem gzip_mode[] = {{XPK_ModeQuery, reinterpret_cast<exec::IPTR>(&mode)},
                                 {XPK_PackMethod, reinterpret_cast<exec::IPTR>("GZIP.50")},
                                 {exec::TAG_DONE, 0}};
    ASSERT_EQ(XpkQuery(gzip_mode), XPKERR_OK);
    EXPECT_STREQ(mode.xm_Description, "level 5");

    XpkPackerInfo info;
    char error[XPKERRMSGSIZE] = {};
    const TagItem feal[] = {{XPK_PackerQuery, reinterpret_cast<exec::IPTR>(&info)},
                            {XPK_PackMethod, reinterpret_cast<exec::IPTR>("FEAL.8")},
                            {XPK_GetError, reinterpret_cast<exec::IPTR>(error)},
                            {exec::TAG_DONE, 0}};
    EXPECT_EQ(XpkQuery(feal), XPKERR_MISSINGLIB);
    EXPECT_NE(text_of(error).find("FEAL"), std::string::npos);
    // A packer query has to say which packer it means, and a list that asks for nothing is a wrong
    // call too, not an empty success.
    const TagItem no_method[] = {{XPK_PackerQuery, reinterpret_cast<exec::IPTR>(&info)}, {exec::TAG_DONE, 0}};
    EXPECT_EQ(XpkQuery(no_method), XPKERR_BADPARAMS);
    const TagItem nothing[] = {{exec::TAG_DONE, 0}};
    EXPECT_EQ(XpkQuery(nothing), XPKERR_BADPARAMS);
}

TEST(XpkTexts, EveryCodeHasAShortText)
{
    // The range takes in every number from -40 to 0, whether or not a constant exists for it, so a
    // caller can look up a code without checking it first.
    for (exec::LONG code = -40; code <= 0; ++code) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(xpk_error_text(code).empty());
        EXPECT_LT(xpk_error_text(code).size(), XPKERRMSGSIZE);
    }
    // The caller's buffer gets at most 79 characters and a NUL.
    char error[XPKERRMSGSIZE + 8];
    std::memset(error, 'x', sizeof error);
    Bytes out(10);
    xpk_pack_buffer(bytes_of("a"), out, std::string(200, 'Z'), nullptr, nullptr, std::span(error, XPKERRMSGSIZE));
    EXPECT_LT(strnlen(error, XPKERRMSGSIZE), XPKERRMSGSIZE);
    EXPECT_EQ(error[XPKERRMSGSIZE], 'x');
}

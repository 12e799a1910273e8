// The BRSK cipher stream: its bytes against a stream built here straight from
// the documented layout and derivation, determinism, damage and forgery, the
// error codes, the size bound, the key cache and concurrent use.
#include "platform/xpk/cipher.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/xpk/xpk.h"
#include "tests/support/golden_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 16> kSaltA = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                                 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
constexpr std::array<std::uint8_t, 16> kSaltB = {0xA5, 0x5A, 0xC3, 0x3C, 0x96, 0x69, 0x0F, 0xF0,
                                                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The same length and seed give the same bytes, so a test can rebuild its plain text instead of
// keeping it. The arithmetic wraps at 32 bits, and the output is taken from bit 16 upwards because
// the low bits of such a generator repeat after short periods.
Bytes pattern_bytes(std::size_t n, std::uint32_t seed)
{
    Bytes out(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

// Packs into the largest room a stream of this size may need, then cuts the result to the length
// reported. EXPECT is used because the fatal ASSERT checks cannot stand in a function that returns
// a value.
Bytes pack(const Bytes& plain, std::string_view password)
{
    Bytes out(plain.size() + xpk::cipher_overhead());
    std::size_t len = 0;
    EXPECT_EQ(xpk::CipherPackStream(plain, out, password, &len), xpk::XPKERR_OK);
    out.resize(len);
    return out;
}

struct Unpacked {
    exec::LONG code;
    Bytes plain;
};
// Unpacks and, on failure, also checks what was left in the caller's buffer. The 0xAA filling
// makes each stray write visible, and the odd starting length shows that a failure sets it to 0.
Unpacked unpack(const Bytes& stream, std::string_view password, std::size_t room = 70000)
{
    Bytes out(room, 0xAA);
    std::size_t len = 12345;
    const exec::LONG code = xpk::CipherUnpackStream(stream, out, password, &len);
    if (code != xpk::XPKERR_OK) {
        EXPECT_EQ(len, 0u);
        // No guess at the plain text is left: a tag mismatch clears the room
        // of the plain bytes, any other failure writes nothing.
        const std::size_t n = stream.size() >= 16 ? std::size_t{stream[14]} << 8 | stream[15] : 0;
        // Bytes 14 and 15 are the low half of the plain length. For "Hello" and a wrong password,
        // five bytes must be zero and the rest still 0xAA.
        const std::size_t cleared = code == xpk::XPKERR_WRONGPW ? n : 0;
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + cleared, [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(std::all_of(out.begin() + cleared, out.end(), [](std::uint8_t b) { return b == 0xAA; }));
        return {code, {}};
    }
    out.resize(len);
    return {code, out};
}

// The documented checksums, written out again here.
std::uint8_t xor_bytes(const Bytes& b, std::size_t from, std::size_t n)
{
    std::uint8_t x = 0;
    for (std::size_t i = from; i < from + n; ++i)
        x ^= b[i];
    return x;
}
// Bytes at even offsets go into the high half and those at odd offsets into the low half. With an
// odd length such as 65 the last byte falls into the high half, as if a zero followed it.
std::uint16_t word_xor(const Bytes& b, std::size_t from, std::size_t n)
{
    std::uint8_t hi = 0, lo = 0;
    for (std::size_t i = 0; i < n; ++i)
        (i % 2 == 0 ? hi : lo) ^= b[from + i];
    return static_cast<std::uint16_t>(hi << 8 | lo);
}
void put_be16(Bytes& b, std::size_t at, std::size_t v) { golden::put(b, at, {std::uint8_t(v >> 8), std::uint8_t(v)}); }
void put_be32(Bytes& b, std::size_t at, std::size_t v)
{
    golden::put(b, at, {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

// Makes the container checksums right again after a change (over the chunk
// data length of the stream as it was made), so that only the tag or the field
// checks can catch it.
void repair_checksums(Bytes& s, std::size_t chunk_length)
{
    // XORing the whole header, checksum included, into the checksum byte cancels its old value and
    // leaves the XOR of the other bytes, so the header sums to 0 again.
    s[33] ^= xor_bytes(s, 0, 36);
    // This comes before byte 37 is mended, because bytes 38 and 39 lie within the chunk header
    // which that byte covers.
    put_be16(s, 38, word_xor(s, 44, chunk_length));
    s[37] ^= xor_bytes(s, 36, 8);
}

// One setting of the key derivation: the id is stored in the stream at byte 45, while ops and mem
// go to crypto_pwhash and must match what the cipher uses for that id.
struct Cost {
    std::uint8_t id;
    unsigned long long ops;
    std::size_t mem;
};
// These are the smallest operation count and memory size that libsodium accepts for Argon2id,
// which keeps the many derivations in these tests quick.
constexpr Cost kCheap{0xFE, 1, 8192};
constexpr Cost kInteractive{0x01, 2, 64u << 20};

// The stream as docs/formats/xpk_cipher.md gives it, built from libsodium's
// primitives without the cipher's own code.
Bytes documented_stream(const Bytes& plain, std::string_view password, const std::array<std::uint8_t, 16>& salt,
                        const Cost& cost)
{
    const std::size_t n = plain.size();
    // The 60 extra bytes are 4 of format fields, 16 of salt, 24 of nonce and 16 of tag. For five
    // plain bytes the chunk is 65 long, the padding (4 - 1) % 4 = 3, and the total 36 + 8 + 65 + 3
    // + 8 = 120. The outer % 4 turns a padding of 4 into 0.
    const std::size_t chunk_length = n + 60;
    const std::size_t pad = (4 - chunk_length % 4) % 4;
    const std::size_t total = 36 + 8 + chunk_length + pad + 8;
    Bytes s(total, 0);
    golden::put_text(s, 0, "XPKF");
    // The stored length leaves out the first eight bytes, the magic and the length itself.
    put_be32(s, 4, total - 8);
    golden::put_text(s, 8, "BRSK");
    put_be32(s, 12, n);
    std::fill(s.begin() + 16, s.begin() + 32, 0xFF);
    golden::put(s, 32, {0x02, 0x00, 0x00, 0x00});
    // The checksum is taken while byte 33 is still 0 and after the other header fields are set. It
    // must be in place before the tag is made, since the tag covers all 36 header bytes.
    s[33] = xor_bytes(s, 0, 36);
    golden::put(s, 36, {0x01, 0x00, 0x00, 0x00});
    put_be16(s, 40, chunk_length);
    put_be16(s, 42, n);
    golden::put(s, 44, {0x01, cost.id, 0x00, 0x00});
    std::copy(salt.begin(), salt.end(), s.begin() + 48);

    // The slow password hash gives a master key, from which two separate keys are derived under
    // the ids 1 and 2: one encrypts, the other only makes nonces.
    std::array<std::uint8_t, 32> master{}, cipher_key{}, nonce_key{};
    EXPECT_EQ(crypto_pwhash(master.data(), 32, password.data(), password.size(), salt.data(), cost.ops, cost.mem,
                            crypto_pwhash_ALG_ARGON2ID13),
              0);
    crypto_kdf_derive_from_key(cipher_key.data(), 32, 1, "BRSKxpk1", master.data());
    crypto_kdf_derive_from_key(nonce_key.data(), 32, 2, "BRSKxpk1", master.data());
    // The nonce is a keyed hash of the plain length and the plain bytes. The same input therefore
    // repeats its nonce and its whole stream, while another text or length gets another nonce.
    Bytes nonce_input(4);
    put_be32(nonce_input, 0, n);
    nonce_input.insert(nonce_input.end(), plain.begin(), plain.end());
    crypto_generichash(s.data() + 64, 24, nonce_input.data(), nonce_input.size(), nonce_key.data(), 32);
    // The tag also covers the file header, the format fields and the salt. The chunk header at 36
    // to 43 stays out, because its checksums depend on the cipher text, which does not exist yet.
    Bytes ad(s.begin(), s.begin() + 36);
    ad.insert(ad.end(), s.begin() + 44, s.begin() + 64);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(s.data() + 88, &written, plain.data(), n, ad.data(), ad.size(),
                                               nullptr, s.data() + 64, cipher_key.data());
    EXPECT_EQ(written, n + 16);
    golden::put(s, total - 8, {0x0F, 0x0F, 0, 0, 0, 0, 0, 0});
    // The checksum over the chunk data needs the finished cipher text, and byte 37 in turn needs
    // this checksum, so the two are filled in last and in this order.
    put_be16(s, 38, word_xor(s, 44, chunk_length));
    s[37] = xor_bytes(s, 36, 8);
    return s;
}

// Gives each test the cheap key cost, an empty key cache and a fixed salt, so that streams and
// derivation counts can be predicted. These settings are shared by the whole process, hence
// TearDown puts them back.
class CipherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // sodium_init returns 1 when the library is already set up, as in later tests of the same
        // run; only a negative value is a failure.
        ASSERT_GE(sodium_init(), 0);
        xpk::use_cheap_cipher_kdf_for_tests(true);
        xpk::wipe_cipher_key_cache();
        xpk::set_cipher_run_salt_for_tests(kSaltA);
    }
    void TearDown() override
    {
        xpk::use_cheap_cipher_kdf_for_tests(false);
        xpk::reset_cipher_run_salt();
        xpk::wipe_cipher_key_cache();
    }
};

TEST_F(CipherTest, HelloStreamHasTheDocumentedBytes)
{
    const Bytes s = pack(bytes_of("Hello"), "secret");
    ASSERT_EQ(s.size(), 120u);  // 112 + 5 + 3 padding
    // Fixed fields by hand: CLen 0x70, ULen 5; HChk = 'X'^'P'^'K'^'F' ^ 0x70 ^
    // 'B'^'R'^'S'^'K' ^ 0x05 ^ 0x02 = 0x05 ^ 0x70 ^ 0x08 ^ 0x05 ^ 0x02 = 0x7A.
    Bytes fixed(s.begin(), s.begin() + 64);
    Bytes expect(64, 0);
    golden::put(expect, 0, {0x58, 0x50, 0x4B, 0x46, 0x00, 0x00, 0x00, 0x70, 0x42, 0x52, 0x53, 0x4B, 0x00, 0x00, 0x00, 0x05});
    std::fill(expect.begin() + 16, expect.begin() + 32, 0xFF);
    golden::put(expect, 32, {0x02, 0x7A, 0x00, 0x00});
    // Bytes 37 to 39 are copied from the stream itself because they depend on the cipher text; the
    // two checksum checks below verify them.
    golden::put(expect, 36, {0x01, s[37], s[38], s[39], 0x00, 0x41, 0x00, 0x05});  // CLen 65, ULen 5
    golden::put(expect, 44, {0x01, 0xFE, 0x00, 0x00});
    std::copy(kSaltA.begin(), kSaltA.end(), expect.begin() + 48);
    EXPECT_EQ(fixed, expect);
    EXPECT_EQ(word_xor(s, 44, 65), std::uint16_t(s[38] << 8 | s[39]));
    EXPECT_EQ(xor_bytes(s, 36, 8), 0);
    // The chunk data ends at 44 + 65 = 109. Three zero bytes pad it to a multiple of four, then
    // the eight-byte END block follows.
    EXPECT_EQ(Bytes(s.begin() + 109, s.end()), (Bytes{0, 0, 0, 0x0F, 0x0F, 0, 0, 0, 0, 0, 0}));
}

TEST_F(CipherTest, StreamsMatchTheDocumentedDerivation)
{
    struct Row {
        const char* what;
        Cost cost;
        std::size_t n;
        std::string password;
    };
    // The sizes choose the padding: 4 + 60 = 64 needs none, 7 + 60 = 67 needs one byte, and 33 +
    // 60 = 93 needs three.
    const Row rows[] = {
        {"empty input", kCheap, 0, "pw"},
        {"no padding", kCheap, 4, "pw"},
        {"one pad byte", kCheap, 7, "a longer pass phrase"},
        {"full chunk", kCheap, 10240, "pw"},
        {"interactive cost", kInteractive, 33, "pw"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The last row repeats the salt and password of earlier rows at another cost, so a key
        // made at the cheap cost must not serve it.
        xpk::use_cheap_cipher_kdf_for_tests(row.cost.id == kCheap.id);
        const Bytes plain = pattern_bytes(row.n, 7);
        const Bytes s = pack(plain, row.password);
        EXPECT_EQ(s, documented_stream(plain, row.password, kSaltA, row.cost));
        EXPECT_LE(s.size(), row.n + xpk::cipher_overhead());
        const Unpacked back = unpack(s, row.password);
        EXPECT_EQ(back.code, xpk::XPKERR_OK);
        EXPECT_EQ(back.plain, plain);
    }
}

TEST_F(CipherTest, SameInputGivesSameBytesAndAnyChangeAnotherNonce)
{
    const Bytes plain = pattern_bytes(3000, 1);
    const Bytes first = pack(plain, "pw");
    EXPECT_EQ(pack(plain, "pw"), first);

    Bytes changed = plain;
    changed[2999] ^= 0x01;
    const Bytes other = pack(changed, "pw");
    // Bytes 64 to 87 hold the nonce. One flipped bit at the very end, or one zero byte more, has
    // to change it.
    EXPECT_FALSE(std::equal(first.begin() + 64, first.begin() + 88, other.begin() + 64));
    Bytes longer = plain;
    longer.push_back(0);
    const Bytes third = pack(longer, "pw");
    EXPECT_FALSE(std::equal(first.begin() + 64, first.begin() + 88, third.begin() + 64));

    // A new run draws a new salt; it stays the same for the whole run.
    xpk::reset_cipher_run_salt();
    const Bytes run2 = pack(plain, "pw");
    EXPECT_EQ(pack(plain, "pw"), run2);
    EXPECT_FALSE(std::equal(first.begin() + 48, first.begin() + 64, run2.begin() + 48));
    xpk::reset_cipher_run_salt();
    const Bytes run3 = pack(plain, "pw");
    EXPECT_FALSE(std::equal(run2.begin() + 48, run2.begin() + 64, run3.begin() + 48));
    for (const Bytes* s : {&first, &run2, &run3})
        EXPECT_EQ(unpack(*s, "pw").plain, plain);  // each stream carries its salt
}

TEST_F(CipherTest, EverySingleBitFlipIsRefused)
{
    const Bytes s = pack(bytes_of("Hello"), "secret");
    for (std::size_t bit = 0; bit < s.size() * 8; ++bit) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        Bytes damaged = s;
        // Bits are counted from the top of each byte: bit 9 is mask 0x40 in byte 1.
        damaged[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> bit % 8);
        EXPECT_NE(unpack(damaged, "secret", 16).code, xpk::XPKERR_OK);
    }
}

TEST_F(CipherTest, EveryForgedBitFlipIsRefused)
{
    // The same flips with the container checksums made right again: the field
    // checks or the tag must still catch every one.
    const Bytes s = pack(bytes_of("Hello"), "secret");
    for (std::size_t bit = 0; bit < s.size() * 8; ++bit) {
        const std::size_t at = bit / 8;
        // Flips in these bytes would be undone by repair_checksums, which would give back the good
        // stream, and that unpacks without error.
        if (at == 33 || at == 37 || at == 38 || at == 39)
            continue;  // the checksum bytes themselves
        SCOPED_TRACE("bit " + std::to_string(bit));
        Bytes forged = s;
        forged[at] ^= static_cast<std::uint8_t>(0x80 >> bit % 8);
        repair_checksums(forged, 65);
        const exec::LONG code = unpack(forged, "secret", 16).code;
        EXPECT_NE(code, xpk::XPKERR_OK);
        // Bytes 48 to 108 have no field check of their own, so only the tag can refuse them. A
        // changed salt leads to another key and ends in the same error.
        if (at >= 48 && at < 109) {  // salt, nonce, cipher text, tag
            EXPECT_EQ(code, xpk::XPKERR_WRONGPW);
        }
    }
}

TEST_F(CipherTest, PasswordErrors)
{
    const Bytes plain = bytes_of("The quick brown fox");
    const Bytes s = pack(plain, "right");
    EXPECT_EQ(unpack(s, "wrong").code, xpk::XPKERR_WRONGPW);
    EXPECT_EQ(unpack(s, "righT").code, xpk::XPKERR_WRONGPW);
    EXPECT_EQ(unpack(s, "right ").code, xpk::XPKERR_WRONGPW);
    // An empty password is reported as missing, not as wrong, for unpacking as well as packing.
    EXPECT_EQ(unpack(s, "").code, xpk::XPKERR_NEEDPASSWD);
    EXPECT_EQ(unpack(s, "right").plain, plain);

    Bytes out(200, 0xAA);
    std::size_t len = 99;
    EXPECT_EQ(xpk::CipherPackStream(plain, out, "", &len), xpk::XPKERR_NEEDPASSWD);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xAA; }));
}

TEST_F(CipherTest, TruncatedStreamsAreRefused)
{
    const Bytes s = pack(pattern_bytes(100, 3), "pw");
    ASSERT_EQ(s.size(), 212u);
    // The cuts fall at and around the borders of the parts: 36 ends the header, 44 the chunk
    // header, 88 the nonce, 188 the 100 cipher bytes and 204 the tag. 211 lacks just the last byte
    // of END.
    for (const std::size_t keep : {0u, 1u, 3u, 4u, 8u, 35u, 36u, 43u, 44u, 87u, 88u, 188u, 204u, 205u, 211u}) {
        SCOPED_TRACE("kept " + std::to_string(keep));
        EXPECT_EQ(unpack(Bytes(s.begin(), s.begin() + keep), "pw").code, xpk::XPKERR_TRUNCATED);
    }
    Bytes longer = s;
    longer.insert(longer.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(unpack(longer, "pw").code, xpk::XPKERR_OK);  // bytes after END are not the stream's
}

TEST_F(CipherTest, MalformedStreamsAreRefused)
{
    const Bytes good = pack(pattern_bytes(10, 4), "pw");  // 124 bytes, 2 padding
    struct Row {
        const char* what;
        std::size_t at;
        std::initializer_list<std::uint8_t> bytes;
        bool repair;
        exec::LONG code;
    };
    // Rows with repair get correct checksums again, so the check of the field itself must answer;
    // the others aim at the checksums. In the good stream CLen is 124 - 8 = 0x74, ULen 0x0A and
    // the chunk length 70 = 0x46, so 0x75, 0x0B and 0x47 are each one too many. The huge ULen
    // would wrap to 44 if 60 were added in 32 bits.
    const Row rows[] = {
        {"not XPKF", 0, {'X', 'P', 'K', 'G'}, true, xpk::XPKERR_CORRUPTPKD},
        {"another method", 8, {'N', 'O', 'N', 'E'}, true, xpk::XPKERR_WRONGFORM},
        {"header checksum", 33, {0x00}, false, xpk::XPKERR_CHECKSUM},
        {"CLen one more", 4, {0x00, 0x00, 0x00, 0x75}, true, xpk::XPKERR_CORRUPTPKD},
        {"ULen one more", 12, {0x00, 0x00, 0x00, 0x0B}, true, xpk::XPKERR_CORRUPTPKD},
        {"ULen huge", 12, {0xFF, 0xFF, 0xFF, 0xF0}, true, xpk::XPKERR_CORRUPTPKD},
        {"plain bytes shown", 16, {0x00}, true, xpk::XPKERR_CORRUPTPKD},
        {"no password flag", 32, {0x00}, true, xpk::XPKERR_CORRUPTPKD},
        {"long headers flag", 32, {0x03}, true, xpk::XPKERR_CORRUPTPKD},
        {"sub-library version", 34, {0x01}, true, xpk::XPKERR_CORRUPTPKD},
        {"chunk header checksum", 37, {0x00}, false, xpk::XPKERR_CHECKSUM},
        {"chunk data checksum", 38, {0x00, 0x00}, false, xpk::XPKERR_CHECKSUM},
        {"stored chunk", 36, {0x00}, true, xpk::XPKERR_CORRUPTPKD},
        {"chunk CLen", 40, {0x00, 0x47}, true, xpk::XPKERR_CORRUPTPKD},
        {"chunk ULen", 42, {0x00, 0x09}, true, xpk::XPKERR_CORRUPTPKD},
        {"format", 44, {0x02}, true, xpk::XPKERR_CORRUPTPKD},
        {"unknown key cost", 45, {0x02}, true, xpk::XPKERR_CORRUPTPKD},
        {"reserved", 46, {0x00, 0x01}, true, xpk::XPKERR_CORRUPTPKD},
        {"padding", 114, {0x00, 0x01}, true, xpk::XPKERR_CORRUPTPKD},
        {"END type", 116, {0x0E, 0x0E}, true, xpk::XPKERR_CORRUPTPKD},
        {"END length", 120, {0x00, 0x01}, true, xpk::XPKERR_CORRUPTPKD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes s = good;
        golden::put(s, row.at, row.bytes);
        if (row.repair)
            repair_checksums(s, 70);
        EXPECT_EQ(unpack(s, "pw").code, row.code);
    }

    // The cheap test cost is never accepted outside the tests.
    xpk::use_cheap_cipher_kdf_for_tests(false);
    // The password is right and its key was derived by the pack above, yet the cost id 0xFE alone
    // must get the stream refused.
    EXPECT_EQ(unpack(good, "pw").code, xpk::XPKERR_CORRUPTPKD);
}

TEST_F(CipherTest, BuffersAreBoundsChecked)
{
    const Bytes plain = pattern_bytes(10, 5);
    const Bytes s = pack(plain, "pw");
    EXPECT_EQ(unpack(s, "pw", 9).code, xpk::XPKERR_SMALLBUF);
    EXPECT_EQ(unpack(s, "pw", 10).plain, plain);

    // The 16 spare bytes show whether packing writes past the span it was given. One byte too few
    // must leave the buffer untouched, and the exact stream size must be enough, even when it is
    // below the general bound.
    Bytes out(s.size() + 16, 0xAA);
    std::size_t len = 99;
    EXPECT_EQ(xpk::CipherPackStream(plain, std::span(out).first(s.size() - 1), "pw", &len), xpk::XPKERR_SMALLBUF);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xAA; }));
    EXPECT_EQ(xpk::CipherPackStream(plain, std::span(out).first(s.size()), "pw", &len), xpk::XPKERR_OK);
    EXPECT_EQ(len, s.size());
    EXPECT_TRUE(std::all_of(out.begin() + s.size(), out.end(), [](std::uint8_t b) { return b == 0xAA; }));

    // The largest input is 65,535 - 60 = 65,475 bytes; one pad byte and 52 bytes of headers and
    // END make 65,588. One plain byte more would need a chunk length of 65,536. Its room is ample,
    // so the error must come from the size of the input.
    const Bytes largest = pattern_bytes(xpk::kCipherMaxInput, 6);
    const Bytes big = pack(largest, "pw");
    EXPECT_EQ(big.size(), 65588u);  // chunk CLen 65,535: the last that 16-bit lengths hold
    EXPECT_EQ(unpack(big, "pw").plain, largest);
    const Bytes too_large(xpk::kCipherMaxInput + 1);
    Bytes room(too_large.size() + xpk::cipher_overhead());
    EXPECT_EQ(xpk::CipherPackStream(too_large, room, "pw", &len), xpk::XPKERR_LARGEBUF);
}

TEST_F(CipherTest, OverheadStaysWithinThePackedChunkBounds)
{
    // 10,240 plain bytes within 11,928, and a compressed chunk of 21,348 bytes
    // within 43,364.
    EXPECT_LE(10240 + xpk::cipher_overhead(), 11928u);
    EXPECT_LE(21348 + xpk::cipher_overhead(), 43364u);
    // Both lengths plus 60 divide by four, so there is no padding: 10,240 + 60 + 52 = 10,352 and
    // 21,348 + 60 + 52 = 21,460.
    EXPECT_EQ(pack(pattern_bytes(10240, 8), "pw").size(), 10352u);
    EXPECT_EQ(pack(pattern_bytes(21348, 9), "pw").size(), 21460u);
    // Eight lengths in a row meet each possible amount of padding twice.
    for (std::size_t n = 0; n < 8; ++n)
        EXPECT_LE(pack(pattern_bytes(n, 1), "pw").size(), n + xpk::cipher_overhead());
}

TEST_F(CipherTest, KeysAreDerivedOncePerSaltAndPassword)
{
    // The counter is compared with its value at the start because it may already hold runs from
    // earlier tests.
    const std::uint64_t start = xpk::cipher_kdf_runs_for_tests();
    std::vector<Bytes> streams;
    for (std::uint32_t i = 0; i < 20; ++i)
        streams.push_back(pack(pattern_bytes(100 + i, i), "pw"));
    for (std::uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(unpack(streams[i], "pw").plain, pattern_bytes(100 + i, i));
    // Twenty packs and twenty unpacks share one salt and password, so they cost a single
    // derivation.
    EXPECT_EQ(xpk::cipher_kdf_runs_for_tests() - start, 1u);

    pack(bytes_of("x"), "other");  // another password
    xpk::set_cipher_run_salt_for_tests(kSaltB);
    pack(bytes_of("x"), "pw");  // another salt
    // The first key must still be in the cache beside the two new ones, so the count rises to 3
    // and not to 4.
    EXPECT_EQ(unpack(streams[0], "pw").code, xpk::XPKERR_OK);
    EXPECT_EQ(xpk::cipher_kdf_runs_for_tests() - start, 3u);

    // A wrong password costs a derivation too, once.
    EXPECT_EQ(unpack(streams[0], "bad").code, xpk::XPKERR_WRONGPW);
    EXPECT_EQ(unpack(streams[1], "bad").code, xpk::XPKERR_WRONGPW);
    EXPECT_EQ(xpk::cipher_kdf_runs_for_tests() - start, 4u);

    xpk::wipe_cipher_key_cache();
    EXPECT_EQ(unpack(streams[0], "pw").code, xpk::XPKERR_OK);
    EXPECT_EQ(xpk::cipher_kdf_runs_for_tests() - start, 5u);

    // The cache is bounded: many passwords push the oldest key out.
    for (int i = 0; i < 12; ++i)
        unpack(streams[0], "guess " + std::to_string(i));
    // After the wipe the cache held the "pw" key, then twelve guesses added one key each. The next
    // use has to derive it again, so the cache must hold no more than twelve keys.
    const std::uint64_t before = xpk::cipher_kdf_runs_for_tests();
    EXPECT_EQ(unpack(streams[0], "pw").code, xpk::XPKERR_OK);
    EXPECT_EQ(xpk::cipher_kdf_runs_for_tests() - before, 1u);
}

TEST_F(CipherTest, PackAndUnpackRunAtOnce)
{
    // Streams of an old backup (salt B) are read while a new one (salt A) is
    // written; both threads start with an empty cache and race for it.
    xpk::set_cipher_run_salt_for_tests(kSaltB);
    std::vector<Bytes> plains, old_streams;
    for (std::uint32_t i = 0; i < 40; ++i) {
        plains.push_back(pattern_bytes(500 + 37 * i, i));
        old_streams.push_back(pack(plains.back(), "old"));
    }
    xpk::set_cipher_run_salt_for_tests(kSaltA);
    // The expected streams are made before any thread starts, and the wipe after them forces both
    // keys to be derived again during the race.
    std::vector<Bytes> new_expected;
    for (const Bytes& p : plains)
        new_expected.push_back(pack(p, "new"));
    xpk::wipe_cipher_key_cache();
    const std::uint64_t start = xpk::cipher_kdf_runs_for_tests();

    constexpr int kThreads = 4;
    // Each thread counts in its own element, so the counters need no lock; they are read only
    // after all threads have been joined.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run. The other captures are references to locals that live past the joins.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                for (std::size_t i = 0; i < plains.size(); ++i) {
                    // Even threads pack with salt A and odd ones unpack streams of salt B, so two
                    // threads compete for each key.
                    if (t % 2 == 0) {
                        Bytes out(plains[i].size() + xpk::cipher_overhead());
                        std::size_t len = 0;
                        if (xpk::CipherPackStream(plains[i], out, "new", &len) != xpk::XPKERR_OK ||
                            !std::equal(new_expected[i].begin(), new_expected[i].end(), out.begin()) ||
                            len != new_expected[i].size())
                            ++failures[t];
                    } else {
                        Bytes out(plains[i].size());
                        std::size_t len = 0;
                        if (xpk::CipherUnpackStream(old_streams[i], out, "old", &len) != xpk::XPKERR_OK ||
                            out != plains[i])
                            ++failures[t];
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    // The exact count means that two threads missing the same key at once must not both derive it:
    // one has to wait for the other's result.
    EXPECT_EQ(xpk::cipher_kdf_runs_for_tests() - start, 2u);  // one per (salt, password), however they raced
}

}  // namespace

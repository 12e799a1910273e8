// BigSize: the word arithmetic against 64-bit arithmetic, saturation at the
// ends of the range, the format's division, the display texts and the
// record encoding.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "core/bigsize.h"
#include "core/settings_values.h"
#include "platform/locale/format_string.h"

using namespace core;
using exec::LONG;
using exec::ULONG;

namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kGiB = kKiB * kKiB * kKiB;
constexpr std::int64_t kTiB = kGiB * kKiB;
// The largest magnitude is 2^42 - 1025, that is 0xFFFFFFFE kilobytes and 1023 bytes. The next
// kilobyte count, 0xFFFFFFFF, marks the unknown value, so a real size has to stop short of it.
constexpr auto kMax = static_cast<std::int64_t>(kBigSizeMaxMagnitude);

BigSize words(ULONG kilobytes, LONG bytes) { return BigSize{kilobytes, bytes}; }

// The words of a value, worked out here rather than by the code under test.
BigSize of(std::int64_t v)
{
    const std::uint64_t m = v < 0 ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v);
    const auto bytes = static_cast<LONG>(m & 1023);
    // A negative value keeps the kilobytes of its magnitude and complements the bytes: -3 becomes
    // {0, -4} and -1024 becomes {1, -1}. Plain negation of the bytes would lose the sign of -1024,
    // whose bytes are 0.
    return words(static_cast<ULONG>(m >> 10), v < 0 ? ~bytes : bytes);
}

::testing::AssertionResult holds(const BigSize& got, std::int64_t v)
{
    // Both words are compared, not a converted number, so a result of the right amount with a
    // missed carry or a stray sign mark still fails.
    const BigSize want = of(v);
    if (got.kilobytes == want.kilobytes && got.bytes == want.bytes)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got {" << got.kilobytes << ", " << got.bytes << "}, want " << v << " = {"
                                         << want.kilobytes << ", " << want.bytes << "}";
}

// Takes 128 bits because a product of the random operands can come near 2^72. The range is
// symmetric: results past either end become kMax or -kMax.
std::int64_t clamp(__int128 v) { return v > kMax ? kMax : v < -kMax ? -kMax : static_cast<std::int64_t>(v); }

// Values up to 2^41 in magnitude, spread over every size so that carries,
// borrows and sign changes all come up.
std::int64_t random_value(std::mt19937_64& rng)
{
    // The bit count is drawn first, 0 to 41, and then the value. A plain draw from the whole range
    // would hardly ever give a size under one kilobyte.
    const int bits = static_cast<int>(rng() % 42);
    auto v = static_cast<std::int64_t>(rng() & ((std::uint64_t{1} << bits) - 1));
    return rng() & 1 ? -v : v;
}

LONG random_long(std::mt19937_64& rng)
{
    // At most 31 bits, so the negation below cannot overflow. INT32_MIN is therefore not drawn
    // here; the edge test covers it.
    const int bits = static_cast<int>(rng() % 32);
    auto v = static_cast<LONG>(rng() & ((std::uint64_t{1} << bits) - 1) & 0x7FFFFFFF);
    return rng() & 1 ? -v : v;
}

}  // namespace

TEST(BigSize, SetAndConvertAtTheEdges)
{
    BigSize v;
    BigSizeSetUInt(&v, 1023);
    EXPECT_TRUE(holds(v, 1023));
    EXPECT_EQ(v.kilobytes, 0u);
    BigSizeSetUInt(&v, 1024);
    EXPECT_EQ(v.kilobytes, 1u);
    EXPECT_EQ(v.bytes, 0);
    // The magnitude 2^31 has no positive LONG, so negating the argument in 32 bits would overflow.
    // The words must come out as {0x200000, -1}.
    BigSizeSetInt(&v, INT32_MIN);
    EXPECT_TRUE(holds(v, -(std::int64_t{1} << 31)));
    BigSizeSetInt(&v, -5);
    EXPECT_TRUE(holds(v, -5));
    EXPECT_EQ(BigSizeSign(&v), -1);

    ULONG u = 7;
    EXPECT_FALSE(BigSizeToUInt(&v, &u)) << "negative";
    // 0x3FFFFF KiB is 0xFFFFFC00 bytes and would fit a ULONG, yet it is refused: the conversion
    // stops at 0x3FFFFE KiB and 1023 bytes, 0xFFFFFBFF. A refusal must leave the output as it was,
    // hence the check for 7.
    v = words(0x3FFFFF, 0);
    EXPECT_FALSE(BigSizeToUInt(&v, &u)) << "below 2^32 but past the format's 32-bit limit";
    EXPECT_EQ(u, 7u);
    v = words(0x3FFFFE, 1023);
    ASSERT_TRUE(BigSizeToUInt(&v, &u));
    EXPECT_EQ(u, 0xFFFFFBFFu);

    LONG n = 7;
    // The signed conversion stops one short of the largest LONG: 2147483647 is refused and
    // 2147483646 is taken.
    v = of(2147483647);
    EXPECT_FALSE(BigSizeToInt(&v, &n));
    v = of(2147483646);
    ASSERT_TRUE(BigSizeToInt(&v, &n));
    EXPECT_EQ(n, 2147483646);
    v = of(-2147483646);
    ASSERT_TRUE(BigSizeToInt(&v, &n));
    EXPECT_EQ(n, -2147483646);

    v = words(5, 2);
    // The kilobytes word alone carries the unknown mark. The bytes word still looks valid, so a
    // caller has to test for the mark before it uses the value.
    BigSizeSetUnknown(&v);
    EXPECT_TRUE(BigSizeIsUnknown(&v));
    EXPECT_EQ(v.bytes, 2) << "the bytes word stays";
    std::uint64_t wide = 9;
    EXPECT_FALSE(BigSizeToUInt64(&v, &wide));
    EXPECT_EQ(wide, 9u);
}

TEST(BigSize, ArithmeticEdgeCases)
{
    BigSize a = of(1000), b = of(100), r;
    BigSizeAdd(&r, &a, &b);
    // 1100 bytes: the byte sum passes 1023, so 1024 of it is carried as one kilobyte and 76 stay.
    EXPECT_EQ(r.kilobytes, 1u);
    EXPECT_EQ(r.bytes, 76);

    a = of(1024);
    // Needs a borrow: {1, 0} less one byte becomes {0, 1023}.
    BigSizeSubInt(&r, &a, 1);
    EXPECT_TRUE(holds(r, 1023));

    a = of(5), b = of(7);
    BigSizeSub(&r, &a, &b);
    EXPECT_EQ(r.kilobytes, 0u);
    EXPECT_EQ(r.bytes, -3) << "the complement of 2";
    EXPECT_EQ(BigSizeSign(&r), -1);
    EXPECT_EQ(FormatBigSize(&r, 2), "Neg!");

    a = of(-3), b = of(5);
    EXPECT_EQ(BigSizeCompare(&a, &b), -1);
    b = of(-5);
    // Among negative values the larger magnitude is the smaller value, so -3 ranks above -5.
    EXPECT_EQ(BigSizeCompare(&a, &b), 1);
    EXPECT_EQ(BigSizeCompareInt(&a, 0), -1);
    EXPECT_EQ(BigSizeCompareInt(&a, -3), 0);

    // Results and operands may be the same object.
    a = of(3000);
    // 3000 is {2, 952}; twice 952 is 1904, which carries 1 and leaves 880, so the sum is {5, 880}.
    // Storing a result word before both operands are read would spoil this.
    BigSizeAdd(&a, &a, &a);
    EXPECT_TRUE(holds(a, 6000));
}

TEST(BigSize, ZeroResultIsNeverNegative)
{
    // Computed as -(5 - 5), which word by word would leave the sign mark on a
    // zero and show a cancelled amount as "Neg!".
    BigSize a = of(-5), b = of(5), r;
    BigSizeAdd(&r, &a, &b);
    EXPECT_TRUE(holds(r, 0));
    // The sign is 1 or -1, with zero counted as positive.
    EXPECT_EQ(BigSizeSign(&r), 1);
    EXPECT_EQ(FormatBigSize(&r, 1), "0");
    BigSizeSub(&r, &a, &a);
    EXPECT_TRUE(holds(r, 0));
    BigSizeMulInt(&r, &a, 0);
    EXPECT_TRUE(holds(r, 0));
    BigSizeNegate(&r);
    EXPECT_TRUE(holds(r, 0));
}

TEST(BigSize, MatchesSixtyFourBitArithmetic)
{
    // A fixed seed repeats the same operands on each run, and the trace below names them, so a
    // failing round can be replayed.
    std::mt19937_64 rng(20240611);
    for (int i = 0; i < 20000; ++i) {
        const std::int64_t x = random_value(rng), y = random_value(rng);
        const LONG n = random_long(rng);
        SCOPED_TRACE(::testing::Message() << x << ", " << y << ", " << n);
        const BigSize a = of(x), b = of(y);
        BigSize r;
        // The return value tells whether the exact result fitted. When it did not, the result is
        // still written, clamped to the nearer end.
        EXPECT_EQ(BigSizeAdd(&r, &a, &b), clamp(__int128{x} + y) == x + y);
        EXPECT_TRUE(holds(r, clamp(__int128{x} + y)));
        EXPECT_EQ(BigSizeSub(&r, &a, &b), clamp(__int128{x} - y) == x - y);
        EXPECT_TRUE(holds(r, clamp(__int128{x} - y)));
        // No clamp is needed here: x stays below 2^41 and n below 2^31 in magnitude, so neither
        // the sum nor the difference can leave the range.
        EXPECT_TRUE(BigSizeAddInt(&r, &a, n));
        EXPECT_TRUE(holds(r, x + n));
        EXPECT_TRUE(BigSizeSubInt(&r, &a, n));
        EXPECT_TRUE(holds(r, x - n));
        const __int128 product = __int128{x} * n;
        EXPECT_EQ(BigSizeMulInt(&r, &a, n), clamp(product) == product);
        EXPECT_TRUE(holds(r, clamp(product)));
        EXPECT_EQ(BigSizeCompare(&a, &b), x < y ? -1 : x > y ? 1 : 0);
        EXPECT_EQ(BigSizeCompareInt(&a, n), x < n ? -1 : x > n ? 1 : 0);

        // Division is exact while the divisor stays below 262,143.
        const LONG d = n % 262143 != 0 ? n % 262143 : 1;
        EXPECT_TRUE(BigSizeDivInt(&r, &a, d));
        // C++ division cuts toward zero, so the quotient of a negative size must do the same: -100
        // / 7 is -14, not -15.
        EXPECT_TRUE(holds(r, x / d));
        // And BigSizeDiv while both magnitudes fit in 32 bits.
        const std::int64_t fits = x % (std::int64_t{1} << 31);
        const BigSize s = of(fits), t = of(d);
        EXPECT_TRUE(BigSizeDiv(&r, &s, &t));
        EXPECT_TRUE(holds(r, fits / d));
    }
}

TEST(BigSize, SaturatesAtTheEndsOfTheRange)
{
    const BigSize max = of(kMax), min = of(-kMax), one = of(1), zero = of(0);
    EXPECT_EQ(max.kilobytes, kBigSizeMaxKilobytes) << "the largest value is not the unknown mark";
    BigSize r;
    // Reaching the end of the range is not saturation; going one byte past it is.
    EXPECT_TRUE(BigSizeAdd(&r, &max, &zero));
    EXPECT_FALSE(BigSizeAdd(&r, &max, &one));
    EXPECT_TRUE(holds(r, kMax));
    EXPECT_FALSE(BigSizeSub(&r, &min, &one));
    EXPECT_TRUE(holds(r, -kMax));
    EXPECT_FALSE(BigSizeAddInt(&r, &max, 1));
    EXPECT_FALSE(BigSizeSubInt(&r, &min, 1));
    const BigSize two_tib = of(2 * kTiB);
    // 2 TiB is 2^31 KiB, so doubling it gives 2^32 KiB, which would wrap to 0 in the kilobytes
    // word. The product has to be checked before it is stored.
    EXPECT_FALSE(BigSizeMulInt(&r, &two_tib, 2));
    EXPECT_TRUE(holds(r, kMax));
    EXPECT_FALSE(BigSizeMulInt(&r, &two_tib, -2));
    EXPECT_TRUE(holds(r, -kMax));

    EXPECT_TRUE(BigSizeSetUInt64(&r, kBigSizeMaxMagnitude));
    EXPECT_TRUE(holds(r, kMax));
    EXPECT_FALSE(BigSizeSetUInt64(&r, std::uint64_t{1} << 42));
    EXPECT_TRUE(holds(r, kMax));
    EXPECT_FALSE(BigSizeSetUInt64(&r, UINT64_MAX));
    EXPECT_TRUE(holds(r, kMax));
    std::uint64_t wide = 0;
    ASSERT_TRUE(BigSizeToUInt64(&r, &wide));
    EXPECT_EQ(wide, kBigSizeMaxMagnitude);
}

TEST(BigSize, DivisionFollowsTheFormat)
{
    struct Case {
        const char* what;
        BigSize a, b;
        BigSize quotient;
    };
    // The cases differ in which operands fit in 32 bits. With both too large the kilobyte words
    // are divided: 8 GiB / 3 GiB is 8388608 / 3145728, cut to 2.
    const Case cases[] = {
        {"10 GiB / 3: the divisor fits, the dividend does not", of(10 * kGiB), of(3), of(3579139413)},
        {"10 GiB / 5 GiB: the kilobyte words", of(10 * kGiB), of(5 * kGiB), of(2)},
        {"3 GiB / 6 GiB: only the dividend fits", of(3 * kGiB), of(6 * kGiB), of(0)},
        {"8 GiB / 3 GiB: a divisor at and above 2^31 is not negative", of(8 * kGiB), of(3 * kGiB), of(2)},
        {"-100 / 7", of(-100), of(7), of(-14)},
        {"-100 / -7", of(-100), of(-7), of(14)},
        {"3 TiB / -4 GiB: the kilobyte words, one sign", of(3 * kTiB), of(-4 * kGiB), of(-768)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BigSize r;
        EXPECT_TRUE(BigSizeDiv(&r, &c.a, &c.b));
        EXPECT_EQ(r.kilobytes, c.quotient.kilobytes);
        EXPECT_EQ(r.bytes, c.quotient.bytes);
    }
}

TEST(BigSize, DivIntOfALargeRemainderScalesByTheDivisorInKilobytes)
{
    // 263,166 KiB / 263,167: the remainder 263,166 is above 262,142, so the
    // bytes are 263,166 / (263,167 / 1024 = 256) = 1027, carried to 1 KiB and
    // 3 bytes, where the exact quotient would be 1023.
    const BigSize a = words(263166, 0);
    BigSize r;
    EXPECT_TRUE(BigSizeDivInt(&r, &a, 263167));
    EXPECT_EQ(r.kilobytes, 1u);
    EXPECT_EQ(r.bytes, 3);
    // The sign is applied to the same scaled magnitude, so the inexact 1027 comes back as -1027.
    EXPECT_TRUE(BigSizeDivInt(&r, &a, -263167));
    EXPECT_TRUE(holds(r, -1027));
}

TEST(BigSize, DivisionByZeroGivesTheUnknownValue)
{
    const BigSize a = of(1000), zero = of(0);
    BigSize r;
    EXPECT_FALSE(BigSizeDivInt(&r, &a, 0));
    EXPECT_TRUE(BigSizeIsUnknown(&r));
    // Puts a known value back, or the check below could pass on the mark left by the first
    // division. Division by zero gives the mark where an overflow would saturate.
    r = of(1);
    EXPECT_FALSE(BigSizeDiv(&r, &a, &zero));
    EXPECT_TRUE(BigSizeIsUnknown(&r));
}

namespace {

// The separator and the units setting outlive a test, so the fixture sets a separator unlike the
// default and puts both back afterwards.
class BigSizeDisplay : public ::testing::Test {
protected:
    void SetUp() override { locale::set_group_separator("."); }
    void TearDown() override
    {
        locale::set_group_separator(",");
        set_size_display_units(true);
    }
};

}  // namespace

TEST_F(BigSizeDisplay, ByteCounts)
{
    struct Case {
        ULONG n;
        LONG decimals;
        bool units;  // the size display setting
        const char* text;
    };
    // The unit changes just above a limit: 5120 is still plain bytes and 5121 is kB, 1 GiB is
    // 1024.0 MB and one byte more is 1.0 GB. With 0 decimals the fraction is dropped. 255 decimals
    // asks for the exact count with separators, whatever the setting.
    const Case cases[] = {
        {5120, 1, true, "5120"},
        {0, 2, true, "0"},
        {5121, 1, true, "5.0 kB"},
        {11010048, 1, true, "10.5 MB"},
        {11010048, 2, true, "10.50 MB"},
        {11010048, 0, true, "10 MB"},
        // 2248 KiB and 200 bytes is below the MB row's 5 MiB; one digit allowed.
        {2302152, 2, true, "2248.1 kB"},
        {1500000, 3, true, "1464.8 kB"},
        {1073741824, 1, true, "1024.0 MB"},
        {1073741825, 1, true, "1.0 GB"},
        {10484736, 3, true, "9.998 MB"},  // 9 MiB + 1023 KiB: 998 thousandths
        {10484736, 2, true, "10.00 MB"},  // rounded, carried into the integer part
        {10484736, 1, true, "10.0 MB"},
        {53476352, 3, true, "50.99 MB"},  // 50 MiB + 1023 KiB: more than allowed, cut
        {0xFFFFFFFF, 2, true, "4.00 GB"},
        {11010048, 3, false, "11.010.048"},
        {11010048, 2, false, "10.50 MB"},  // only 3 decimals follow the setting
        {1234567, 255, true, "1.234.567"},
        {1234567, 255, false, "1.234.567"},
        {999, 255, true, "999"},
        {1000, 255, true, "1.000"},
        {0xFFFFFFFF, 255, true, "4.294.967.295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.n << " with " << c.decimals << (c.units ? " units" : " exact"));
        set_size_display_units(c.units);
        EXPECT_EQ(FormatByteCount(c.n, c.decimals), c.text);
    }
}

TEST_F(BigSizeDisplay, BigSizes)
{
    struct Case {
        BigSize value;
        LONG decimals;
        bool units;
        const char* text;
    };
    // 0x40000000 KiB is exactly 1 TiB and still shows as GB; one KiB more moves it to TB. A
    // negative size gives "Neg!" even when the exact count is asked for.
    const Case cases[] = {
        {of(-3), 255, true, "Neg!"},
        {of(11010048), 1, true, "10.5 MB"},
        {words(0x3FFFFE, 1023), 2, true, "4.00 GB"},  // still 32 bits
        {words(0x3FFFFF, 0), 2, true, "4.00 GB"},     // 998 thousandths, carried twice
        {words(0x3FFFFF, 0), 0, true, "3 GB"},
        {words(0x3FFFFF, 0), 3, true, "3.998 GB"},
        {words(0x40000000, 0), 1, true, "1024.0 GB"},
        {words(0x40000001, 0), 1, true, "1.0 TB"},
        {of(3 * kTiB + 512 * kGiB), 2, true, "3.50 TB"},
        {of(3 * kTiB + 512 * kGiB), 0, true, "3 TB"},
        // The exact count stays exact past 32 bits.
        {words(0x3FFFFF, 5), 255, true, "4.294.966.277"},
        {of(kMax), 255, true, "4.398.046.510.079"},
        {of(kMax), 3, false, "4.398.046.510.079"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value.kilobytes << " KiB " << c.value.bytes << " with " << c.decimals);
        set_size_display_units(c.units);
        EXPECT_EQ(FormatBigSize(&c.value, c.decimals), c.text);
    }
}

TEST_F(BigSizeDisplay, SeparatorIsTheFirstCharacterOfTheLocalesText)
{
    locale::set_group_separator("'x");
    EXPECT_EQ(FormatByteCount(1234567, 255), "1'234'567");
    // An empty separator leaves the digits unbroken.
    locale::set_group_separator("");
    EXPECT_EQ(FormatByteCount(1234567, 255), "1234567");
}

TEST(BigSizeRecord, EncodesKilobytesThenBytesBigEndian)
{
    std::array<std::uint8_t, 16> out{};
    exec::BeWriter w(out);
    EncodeBigSize(w, words(0x00012345, 1023));
    EncodeBigSize(w, of(-3));
    ASSERT_TRUE(w.ok());
    const std::array<std::uint8_t, 16> expected = {0x00, 0x01, 0x23, 0x45, 0x00, 0x00, 0x03, 0xFF,
                                                   0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFC};  // -3: NOT 3
    EXPECT_EQ(out, expected);

    exec::BeReader r(out);
    BigSize a, b;
    ASSERT_TRUE(DecodeBigSize(r, &a));
    ASSERT_TRUE(DecodeBigSize(r, &b));
    EXPECT_TRUE(holds(a, 0x12345 * kKiB + 1023));
    EXPECT_TRUE(holds(b, -3));
}

TEST(BigSizeRecord, DecodeRefusesMalformedWords)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool ok;
    };
    // A bytes word is valid from -1024, the complement of 1023, to 1023. The unknown mark in the
    // kilobytes word lifts that check.
    const Case cases[] = {
        {"truncated", {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, false},
        {"bytes word 1024", {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00}, false},
        {"bytes word -1025", {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFB, 0xFF}, false},
        {"bytes word -1024", {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFC, 0x00}, true},
        {"unknown, any bytes word", {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec::BeReader r(c.bytes);
        // A preset value that no case encodes shows whether a refused decode wrote to its output.
        BigSize v = words(7, 7);
        EXPECT_EQ(DecodeBigSize(r, &v), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(holds(v, 7 * kKiB + 7)) << "left untouched";
        }
    }
}

// BigSize arithmetic, conversion and display.
#include "core/bigsize.h"

#include "core/message_catalog.h"
#include "core/settings_values.h"
#include "platform/locale/format_string.h"

namespace core {

namespace {

using exec::IPTR;
using exec::LONG;
using exec::ULONG;

// A magnitude that fits in 32 bits has a kilobyte word of at most this.
constexpr ULONG kFits32Kilobytes = 0x3FFFFE;
// Below this remainder the byte division is exact in 32 bits.
constexpr ULONG kExactRemainder = 0x3FFFE;

// Message numbers of the display texts.
constexpr LONG kMsgKilobytesFraction = 153;
constexpr LONG kMsgGigabytesFraction = 154;
constexpr LONG kMsgMegabytesFraction = 155;
constexpr LONG kMsgKilobytes = 156;
constexpr LONG kMsgGigabytes = 157;
constexpr LONG kMsgMegabytes = 158;
constexpr LONG kMsgBytes = 159;
constexpr LONG kMsgTerabytesFraction = 987;
constexpr LONG kMsgTerabytes = 988;

constexpr LONG kDecimalsExact = 255;

// The bytes word alone carries the sign, and the complement keeps it even for whole kilobytes:
// minus 1024 is kilobytes 1 with bytes ~0 = -1.
bool is_negative(const BigSize& v) { return v.bytes < 0; }

ULONG magnitude_bytes(const BigSize& v) { return static_cast<ULONG>(v.bytes < 0 ? ~v.bytes : v.bytes); }

std::uint64_t magnitude_of(const BigSize& v) { return (std::uint64_t{v.kilobytes} << 10) + magnitude_bytes(v); }

std::int64_t value_of(const BigSize& v)
{
    const auto m = static_cast<std::int64_t>(magnitude_of(v));
    return is_negative(v) ? -m : m;
}

// Negating in unsigned arithmetic covers the lowest LONG too: -2147483648 gives 0x80000000, where
// -n would overflow.
ULONG magnitude_of(LONG n) { return n < 0 ? 0u - static_cast<ULONG>(n) : static_cast<ULONG>(n); }

// Stores sign and magnitude, saturating past the range; false when it did.
bool store(BigSize* dst, bool negative, std::uint64_t magnitude)
{
    const bool exact = magnitude <= kBigSizeMaxMagnitude;
    if (!exact)
        magnitude = kBigSizeMaxMagnitude;
    dst->kilobytes = static_cast<ULONG>(magnitude >> 10);
    dst->bytes = static_cast<LONG>(magnitude & 1023);
    if (negative && magnitude != 0)
        dst->bytes = ~dst->bytes;
    return exact;
}

bool store_value(BigSize* dst, std::int64_t value)
{
    return store(dst, value < 0, value < 0 ? 0u - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
}

// The format's division of a magnitude by a 32-bit divisor: the kilobyte word
// first, then the bytes with the remainder carried down; a large remainder is
// scaled by the divisor in kilobytes, which is close but not exact.
bool divide(BigSize* dst, ULONG kilobytes, ULONG bytes, ULONG divisor, bool negative)
{
    // The callers have ruled out a zero divisor. 5 KB by 3 gives 1 kilobyte, remainder 2, then (0
    // + 2048) / 3 = 682 bytes, 1706 in all.
    std::uint64_t quotient_kilobytes = kilobytes / divisor;
    const ULONG remainder = kilobytes % divisor;
    std::uint64_t quotient_bytes;
    if (remainder <= kExactRemainder)
        quotient_bytes = (std::uint64_t{bytes} + std::uint64_t{remainder} * 1024) / divisor;
    else  // here the divisor is above 262,143, so divisor / 1024 is at least 255
        quotient_bytes = bytes / divisor + remainder / (divisor / 1024);
    // With a bytes word in range only the approximate branch gets here, because divisor / 1024
    // rounds down: 263,166 KB by 263,167 gives 263,166 / 256 = 1027, carried as 1 kilobyte and 3
    // bytes.
    if (quotient_bytes > 1023) {
        quotient_kilobytes += quotient_bytes / 1024;
        quotient_bytes %= 1024;
    }
    return store(dst, negative, quotient_kilobytes << 10 | quotient_bytes);
}

bool divide_by_zero(BigSize* dst)
{
    // store never yields this mark, so after a false return BigSizeIsUnknown tells a zero divisor
    // from a saturated quotient.
    dst->kilobytes = kBigSizeUnknownKilobytes;
    dst->bytes = 0;
    return false;
}

LONG compare_values(std::int64_t a, std::int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

bool exact_form_asked(LONG decimals) { return decimals == kDecimalsExact || (decimals == 3 && !size_display_units()); }

// The decimal digits of n with the locale's group separator (its first
// character) between groups of three; a locale without one gets none.
std::string grouped_digits(std::uint64_t n)
{
    const std::string digits = std::to_string(n);
    const std::string separator = locale::group_separator();
    if (separator.empty() || separator[0] == '\0')
        return digits;
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // Counting the digits still to come places the groups: 1234567 gets a separator with 6 and
        // with 3 left. Without i > 0, 123456 would start with one.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out.push_back(separator[0]);
        out.push_back(digits[i]);
    }
    return out;
}

// A unit text: the integer part and about four significant digits of the
// remainder's thousandths, rounded when the caller asked for no more digits
// than that, cut otherwise.
std::string format_unit(ULONG integer, ULONG remainder, LONG decimals, LONG msg_fraction, LONG msg_plain)
{
    if (decimals <= 0) {
        const IPTR args[] = {integer};
        return FormatCatalogString(msg_plain, args);
    }
    const ULONG thousandths = remainder * 9765 / 10000;  // 0..998
    const LONG allowed = integer <= 9 ? 3 : integer <= 99 ? 2 : 1;
    constexpr ULONG kPowers[] = {1, 10, 100, 1000};
    const LONG kept = decimals <= allowed ? decimals : allowed;
    // A remainder of 700 is 683 thousandths. With integer 12, decimals 1 keeps 6 and the next
    // digit, 8, rounds it to 12.7; decimals 3 is more than the two allowed, so 683 is cut to
    // 12.68.
    ULONG fraction = thousandths / kPowers[3 - kept];
    // kept < 3 must be tested before the division: with three digits kept there is no next digit,
    // and kPowers[2 - kept] would index before the array.
    if (decimals <= allowed && kept < 3 && thousandths / kPowers[2 - kept] % 10 >= 5) {
        // 9 with 998 thousandths at two decimals rounds 99 up to 100, which carries into the
        // integer and prints 10.00; kept is not chosen again.
        if (++fraction == kPowers[kept]) {
            fraction = 0;
            ++integer;
        }
    }
    // The fraction is passed as text padded to kept digits, since 5 hundredths passed as a number
    // would lose the zero of 05.
    std::string fraction_text = std::to_string(fraction);
    fraction_text.insert(0, static_cast<std::size_t>(kept) - fraction_text.size(), '0');
    const IPTR args[] = {integer, locale::text_arg(fraction_text.c_str())};
    return FormatCatalogString(msg_fraction, args);
}

}  // namespace

void BigSizeSetUInt(BigSize* dst, ULONG n)
{
    dst->kilobytes = n >> 10;
    dst->bytes = static_cast<LONG>(n & 1023);
}

void BigSizeSetInt(BigSize* dst, LONG n) { store(dst, n < 0, magnitude_of(n)); }

void BigSizeSetUnknown(BigSize* dst) { dst->kilobytes = kBigSizeUnknownKilobytes; }

bool BigSizeIsUnknown(const BigSize* value) { return value->kilobytes == kBigSizeUnknownKilobytes; }

void BigSizeNegate(BigSize* value)
{
    if (value->kilobytes != 0 || value->bytes != 0)  // zero has no sign
        value->bytes = ~value->bytes;
}

LONG BigSizeSign(const BigSize* value) { return is_negative(*value) ? -1 : 1; }

bool BigSizeToUInt(const BigSize* value, ULONG* out)
{
    if (is_negative(*value) || value->kilobytes > kFits32Kilobytes)
        return false;
    *out = value->kilobytes * 1024 + static_cast<ULONG>(value->bytes);
    return true;
}

bool BigSizeToInt(const BigSize* value, LONG* out)
{
    // Tested before the 32-bit product below, which would wrap from 0x400000 kilobytes on; it also
    // refuses the unknown mark.
    if (value->kilobytes > kFits32Kilobytes)
        return false;
    const ULONG magnitude = value->kilobytes * 1024 + magnitude_bytes(*value);
    // The range is symmetric, so the cast and the negation cannot overflow; -2147483648 from
    // BigSizeSetInt does not convert back.
    if (magnitude > 0x7FFFFFFE)
        return false;
    *out = is_negative(*value) ? -static_cast<LONG>(magnitude) : static_cast<LONG>(magnitude);
    return true;
}

// Both magnitudes are far below 2^63, so the 64-bit sum cannot overflow and the range is checked
// once, in store. Both operands are read before dst is written, which is why dst may be one of
// them.
bool BigSizeAdd(BigSize* dst, const BigSize* a, const BigSize* b) { return store_value(dst, value_of(*a) + value_of(*b)); }

bool BigSizeSub(BigSize* dst, const BigSize* a, const BigSize* b) { return store_value(dst, value_of(*a) - value_of(*b)); }

bool BigSizeAddInt(BigSize* dst, const BigSize* a, LONG n) { return store_value(dst, value_of(*a) + n); }

bool BigSizeSubInt(BigSize* dst, const BigSize* a, LONG n) { return store_value(dst, value_of(*a) - n); }

bool BigSizeMulInt(BigSize* dst, const BigSize* a, LONG n)
{
    const ULONG factor = magnitude_of(n);
    const bool negative = is_negative(*a) != (n < 0);
    const std::uint64_t kilobytes = std::uint64_t{a->kilobytes} * factor;     // below 2^63
    const std::uint64_t bytes = std::uint64_t{magnitude_bytes(*a)} * factor;  // below 2^63
    // Whole kilobytes in the bytes product are carried up: {1, 512} times 3 gives 3 and 1536, so 4
    // kilobytes and 512 bytes.
    const std::uint64_t total_kilobytes = kilobytes + (bytes >> 10);
    // Tested before the shift, which could push high bits out of 64; one more than the maximum
    // makes store saturate and return false.
    if (total_kilobytes > kBigSizeMaxKilobytes)
        return store(dst, negative, kBigSizeMaxMagnitude + 1);
    return store(dst, negative, total_kilobytes << 10 | (bytes & 1023));
}

bool BigSizeDivInt(BigSize* dst, const BigSize* a, LONG n)
{
    if (n == 0)
        return divide_by_zero(dst);
    return divide(dst, a->kilobytes, magnitude_bytes(*a), magnitude_of(n), is_negative(*a) != (n < 0));
}

bool BigSizeDiv(BigSize* dst, const BigSize* a, const BigSize* b)
{
    const bool negative = is_negative(*a) != is_negative(*b);
    const bool a_fits = a->kilobytes <= kFits32Kilobytes;
    const bool b_fits = b->kilobytes <= kFits32Kilobytes;
    const auto a32 = static_cast<ULONG>(magnitude_of(*a));
    const auto b32 = static_cast<ULONG>(magnitude_of(*b));
    // b32 holds only the low 32 bits, so b_fits must be tested with it: a divisor of exactly 4 GiB
    // also has b32 == 0 but is not zero.
    if (b_fits && b32 == 0)
        return divide_by_zero(dst);
    if (a_fits && b_fits)
        return store(dst, negative, a32 / b32);
    if (a_fits)
        return store(dst, negative, 0);
    if (b_fits)
        return divide(dst, a->kilobytes, magnitude_bytes(*a), b32, negative);
    // The bytes words play no part here: {0x800000, 0} by {0x400000, 1023} gives 2, although the
    // full magnitudes would give 1.
    return store(dst, negative, a->kilobytes / b->kilobytes);
}

LONG BigSizeCompare(const BigSize* a, const BigSize* b) { return compare_values(value_of(*a), value_of(*b)); }

LONG BigSizeCompareInt(const BigSize* a, LONG n) { return compare_values(value_of(*a), n); }

bool BigSizeSetUInt64(BigSize* dst, std::uint64_t n) { return store(dst, false, n); }

bool BigSizeToUInt64(const BigSize* value, std::uint64_t* out)
{
    if (is_negative(*value) || BigSizeIsUnknown(value))
        return false;
    *out = magnitude_of(*value);
    return true;
}

std::string FormatByteCount(ULONG n, LONG decimals)
{
    if (exact_form_asked(decimals))
        return grouped_digits(n);
    // Units are tried from the largest down, and the ten bits below the unit become the remainder:
    // 0x60000000 gives 1 and 512. The comparison is strict, so exactly 1 GiB prints as 1024
    // megabytes.
    if (n > 0x40000000)
        return format_unit(n >> 30, (n >> 20) & 1023, decimals, kMsgGigabytesFraction, kMsgGigabytes);
    if (n > 0x500000)
        return format_unit(n >> 20, (n >> 10) & 1023, decimals, kMsgMegabytesFraction, kMsgMegabytes);
    // 5120 still prints as a plain byte count; 5121 is the first to print as kilobytes, 5 with
    // remainder 1.
    if (n > 0x1400)
        return format_unit(n >> 10, n & 1023, decimals, kMsgKilobytesFraction, kMsgKilobytes);
    const IPTR args[] = {n};
    return FormatCatalogString(kMsgBytes, args);
}

std::string FormatBigSize(const BigSize* value, LONG decimals)
{
    if (is_negative(*value))
        return "Neg!";
    if (value->kilobytes <= kFits32Kilobytes)
        return FormatByteCount(value->kilobytes * 1024 + static_cast<ULONG>(value->bytes), decimals);
    // Past 32 bits the kilobyte word alone picks the unit; the exact count is
    // still printed in full.
    if (exact_form_asked(decimals))
        return grouped_digits(magnitude_of(*value));
    // The word is at least 0x3FFFFF here, so the gigabyte integer is never below 3: that lowest
    // word gives 3 and 1023, which two decimals round to 4.00.
    const ULONG kilobytes = value->kilobytes;
    if (kilobytes > 0x40000000)
        return format_unit(kilobytes >> 30, (kilobytes >> 20) & 1023, decimals, kMsgTerabytesFraction, kMsgTerabytes);
    return format_unit(kilobytes >> 20, (kilobytes >> 10) & 1023, decimals, kMsgGigabytesFraction, kMsgGigabytes);
}

void EncodeBigSize(exec::BeWriter& out, const BigSize& value)
{
    out.put_u32(value.kilobytes);
    out.put_i32(value.bytes);
}

bool DecodeBigSize(exec::BeReader& in, BigSize* value)
{
    // Reading into a local leaves *value as it was when the decode fails.
    BigSize read;
    read.kilobytes = in.get_u32();
    read.bytes = in.get_i32();
    if (!in.ok())
        return false;
    // The unknown mark passes with any bytes word because BigSizeSetUnknown leaves the old one in
    // place and EncodeBigSize writes it as it stands.
    if (read.kilobytes != kBigSizeUnknownKilobytes && (read.bytes > 1023 || read.bytes < -1024))
        return false;
    *value = read;
    return true;
}

}  // namespace core

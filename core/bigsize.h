// BigSize: the number of every size, total and stream position. It keeps a
// count of kilobytes and a remainder of 0..1023 bytes in two 32-bit words,
// which is also how records, messages and media store it; that covers 4 TiB.
// A result that would leave the range saturates at the largest value with its
// sign and the operation returns false, so nothing wraps in silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/exec/big_endian.h"
#include "platform/exec/types.h"

namespace core {

struct BigSize {
    exec::ULONG kilobytes = 0;  // magnitude / 1024; 0xFFFFFFFF marks an unknown value
    exec::LONG bytes = 0;       // magnitude % 1024 (0..1023), complemented (-1024..-1) when negative
};

constexpr exec::ULONG kBigSizeUnknownKilobytes = 0xFFFFFFFF;
constexpr exec::ULONG kBigSizeMaxKilobytes = 0xFFFFFFFE;  // the largest that is not the unknown mark
constexpr std::uint64_t kBigSizeMaxMagnitude = std::uint64_t{kBigSizeMaxKilobytes} << 10 | 1023;  // 2^42 - 1025

// In records: the kilobyte word, then the bytes word, each big-endian.
constexpr std::size_t kBigSizeSize = 8;

// Every operation takes pointers; the destination may be an operand. A
// negative zero is never produced: a zero result is non-negative.
void BigSizeSetUInt(BigSize* dst, exec::ULONG n);
void BigSizeSetInt(BigSize* dst, exec::LONG n);
void BigSizeSetUnknown(BigSize* dst);  // the bytes word stays as it was
bool BigSizeIsUnknown(const BigSize* value);
void BigSizeNegate(BigSize* value);
exec::LONG BigSizeSign(const BigSize* value);  // -1 when negative, else 1 (also for zero)

// True and *out set when the value is non-negative and its kilobyte word is
// below 0x3FFFFF (so 0xFFFFFBFF is the largest that converts); else false.
bool BigSizeToUInt(const BigSize* value, exec::ULONG* out);
// As BigSizeToUInt on the magnitude, which may be at most 0x7FFFFFFE.
bool BigSizeToInt(const BigSize* value, exec::LONG* out);

// Exact arithmetic on the values; false when the result saturated. The
// unknown mark is not recognised: test it before calling.
bool BigSizeAdd(BigSize* dst, const BigSize* a, const BigSize* b);
bool BigSizeSub(BigSize* dst, const BigSize* a, const BigSize* b);
bool BigSizeAddInt(BigSize* dst, const BigSize* a, exec::LONG n);
bool BigSizeSubInt(BigSize* dst, const BigSize* a, exec::LONG n);
bool BigSizeMulInt(BigSize* dst, const BigSize* a, exec::LONG n);

// Division keeps the word algorithm of the format: exact for divisors below
// 262,143 and close above. Dividing by zero has no quotient: dst becomes
// unknown (bytes word 0) and the call returns false.
bool BigSizeDivInt(BigSize* dst, const BigSize* a, exec::LONG n);
// The integer quotient a / b as a number in BigSize form. A magnitude that
// does not fit in 32 bits is divided by its kilobyte word alone.
bool BigSizeDiv(BigSize* dst, const BigSize* a, const BigSize* b);

exec::LONG BigSizeCompare(const BigSize* a, const BigSize* b);  // -1, 0 or 1
exec::LONG BigSizeCompareInt(const BigSize* a, exec::LONG n);

// For the places whose values can pass 4 TiB (devices, totals): false when
// n was beyond the range and dst holds the largest value instead.
bool BigSizeSetUInt64(BigSize* dst, std::uint64_t n);
// False for a negative or unknown value; *out is then untouched.
bool BigSizeToUInt64(const BigSize* value, std::uint64_t* out);

// Display texts ("12.34 MB", "1,234,567"). decimals is 0..3, or 255 for the
// exact byte count with the locale's group separator; 3 also asks for the
// exact count when the size display is set to exact counts.
std::string FormatByteCount(exec::ULONG n, exec::LONG decimals);
std::string FormatBigSize(const BigSize* value, exec::LONG decimals);

void EncodeBigSize(exec::BeWriter& out, const BigSize& value);
// False on overrun or a bytes word outside both of its ranges (an unknown
// value's bytes word is not checked).
bool DecodeBigSize(exec::BeReader& in, BigSize* value);

}  // namespace core

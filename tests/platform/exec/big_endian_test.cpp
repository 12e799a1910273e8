// The big-endian cursors: field order and byte order, fixed-width texts, and
// the sticky overrun that leaves the bytes alone.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/exec/big_endian.h"

using namespace exec;

// Drives a writer and a reader over small fixed arrays and compares the result with bytes or
// values written out in full. Both move a cursor through the caller's array, so the order of the
// calls is the layout of the record. A field that would pass the end clears ok() and leaves it
// cleared, so a caller can put or get a whole record and test ok() once, after the last field.
TEST(BeWriter, WritesEveryFieldBigEndianAtTheCursor)
{
    // The fields add up to the array: 1+2+4+2+4 for the integers, then 2+2+3+3, makes 23. One byte
    // more would overrun, one less would leave remaining() at 1.
    std::array<std::uint8_t, 23> out{};
    exec::BeWriter w(out);
    w.put_u8(0xA1);
    w.put_u16(0xB2C3);
    w.put_u32(0xD4E5F607);
    // Negative values go out in two's complement: -2 in 16 bits is FF FE, -3 in 32 bits is FF FF
    // FF FD.
    w.put_i16(-2);
    w.put_i32(-3);
    const std::uint8_t raw[] = {0x01, 0x02};
    w.put_bytes(raw);
    w.put_zeros(2);
    w.put_padded("AB", 3);
    // The last byte of the field is kept for the NUL, so of three characters only X and Y are
    // written.
    w.put_terminated("XYZ", 3);
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(w.remaining(), 0u);
    const std::array<std::uint8_t, 23> expected = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0xFF,
                                                   0xFE, 0xFF, 0xFF, 0xFF, 0xFD, 0x01, 0x02, 0x00,
                                                   0x00, 'A',  'B',  0x00, 'X',  'Y',  0x00};
    EXPECT_EQ(out, expected);
}

TEST(BeWriter, PaddedTextThatFillsItsFieldHasNoTerminator)
{
    std::array<std::uint8_t, 4> out{};
    exec::BeWriter w(out);
    w.put_padded("BRISOLK", 4);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{'B', 'R', 'I', 'S'}));
}

TEST(BeWriter, OverrunIsStickyAndWritesNothing)
{
    std::array<std::uint8_t, 5> out;
    out.fill(0xEE);
    exec::BeWriter w(out);
    w.put_u32(0x11223344);
    w.put_u16(0x5566);  // one byte short
    w.put_u8(0x77);     // would fit, but the record is already broken
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.remaining(), 0u);
    EXPECT_EQ(out, (std::array<std::uint8_t, 5>{0x11, 0x22, 0x33, 0x44, 0xEE}));

    exec::BeWriter seeker(out);
    // Offset 5 is one past the last byte and still a valid place for the cursor; offset 6 is not.
    seeker.seek(5);
    EXPECT_TRUE(seeker.ok());
    seeker.seek(6);
    EXPECT_FALSE(seeker.ok());

    exec::BeWriter empty_field(out);
    // A field of width 0 has no room even for the NUL, so it counts as an overrun.
    empty_field.put_terminated("x", 0);
    EXPECT_FALSE(empty_field.ok());
}

TEST(BeReader, ReadsWhatTheWriterWrote)
{
    const std::uint8_t in[] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0xFF, 0xFE,
                               0xFF, 0xFF, 0xFF, 0xFD, 'A',  'B',  0x00, 'Z',  'Q'};
    exec::BeReader r(in);
    EXPECT_EQ(r.get_u8(), 0xA1);
    EXPECT_EQ(r.get_u16(), 0xB2C3);
    EXPECT_EQ(r.get_u32(), 0xD4E5F607u);
    EXPECT_EQ(r.get_i16(), -2);
    EXPECT_EQ(r.get_i32(), -3);
    EXPECT_EQ(r.get_fixed_string(3), "AB") << "stops at the NUL, consumes the field";
    EXPECT_EQ(r.get_fixed_string(2), "ZQ") << "a full field has no terminator";
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(BeReader, OverrunReadsZerosAndIsSticky)
{
    const std::uint8_t in[] = {0x12, 0x34, 0x56};
    exec::BeReader r(in);
    // Four bytes are asked of three. The result is 0, not a value pieced together from the bytes
    // that are there.
    EXPECT_EQ(r.get_u32(), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.get_u8(), 0u) << "a byte is there, but the record already overran";

    exec::BeReader bytes(in);
    std::array<std::uint8_t, 4> out;
    // Filled with a non-zero byte first, so that the zeros expected below prove that the failed
    // read cleared the destination.
    out.fill(0xEE);
    bytes.get_bytes(out);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{}));
    EXPECT_EQ(bytes.get_fixed_string(1), "");

    exec::BeReader skipper(in);
    skipper.skip(3);
    EXPECT_TRUE(skipper.ok());
    skipper.skip(1);
    EXPECT_FALSE(skipper.ok());

    exec::BeReader seeker(in);
    seeker.seek(2);
    EXPECT_EQ(seeker.get_u8(), 0x56);
    seeker.seek(4);
    EXPECT_FALSE(seeker.ok());
}

// The control port's message: golden bytes, a round trip, and the faults a
// decoder refuses.
#include "core/control_message.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "tests/support/golden_bytes.h"

namespace {

TEST(ControlMessage, EncodesAtItsOffsets)
{
    core::ControlMessage m;
    m.command = static_cast<exec::LONG>(core::ControlCommand::StartBackup);
    m.value = 1;
    m.value28 = 0x00000001;
    m.value32 = 73;
    m.has40 = true;
    m.has44 = true;
    m.size56.kilobytes = 2;
    m.size56.bytes = 5;
    // Four different bytes make a swapped byte order visible; the same value is checked again
    // after decoding.
    m.size64.kilobytes = 0x01020304;
    m.size64.bytes = 1023;
    m.result = 7;
    std::array<std::uint8_t, 76> bytes{};
    exec::BeWriter out{bytes};
    core::EncodeControlMessage(out, m);
    ASSERT_TRUE(out.ok());
    // Starts as zeros, so the whole-array comparison also requires bytes 0 to 17, 36 to 39 and 52
    // to 55 to be zero.
    std::array<std::uint8_t, 76> want{};
    // Bytes 18 and 19 hold the message length, 0x004C = 76; the command follows as a big-endian
    // long at 20, then the values at 24, 28 and 32.
    golden::put(want, 18, {0x00, 0x4C, 0x00, 0x02, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 73});
    golden::put(want, 40, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0});
    golden::put(want, 56, {0, 0, 0, 2, 0, 0, 0, 5, 0x01, 0x02, 0x03, 0x04, 0, 0, 0x03, 0xFF, 0, 0, 0, 7});
    EXPECT_EQ(bytes, want);
    EXPECT_EQ(core::start_encryption_flag(m), 1);

    core::ControlMessage back;
    core::ControlPointers pointers;
    exec::BeReader in{bytes};
    ASSERT_EQ(core::DecodeControlMessage(in, &back, &pointers), core::ControlMessageError::None);
    EXPECT_EQ(back.command, m.command);
    EXPECT_EQ(back.value32, 73);
    // The flags set above were written as the long 1 at 40 and 44, while 48 stayed zero, so only
    // the first two read back as present.
    EXPECT_TRUE(pointers.at40 && pointers.at44 && !pointers.at48);
    EXPECT_EQ(back.size64.kilobytes, 0x01020304u);
    EXPECT_EQ(back.result, 7);
}

TEST(ControlMessage, DecodingRefusesFaults)
{
    std::array<std::uint8_t, 76> good{};
    golden::put(good, 18, {0x00, 0x4C});
    struct Case {
        const char* what;
        std::size_t length;
        // Replaces byte 19, the low half of the length word: 0x4D claims 77 bytes where 76 are
        // given.
        std::uint8_t lengthLow;
        core::ControlMessageError error;
    };
    const Case cases[] = {
        {"truncated", 75, 0x4C, core::ControlMessageError::Truncated},
        {"length wrong", 76, 0x4D, core::ControlMessageError::LengthWrong},
        {"good", 76, 0x4C, core::ControlMessageError::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<std::uint8_t, 76> bytes = good;
        bytes[19] = c.lengthLow;
        core::ControlMessage m;
        m.command = 99;
        core::ControlPointers p;
        // The span, not the array, sets what the decoder may read, so the truncated case fails
        // although its length word still says 76.
        exec::BeReader in{std::span<const std::uint8_t>(bytes.data(), c.length)};
        EXPECT_EQ(core::DecodeControlMessage(in, &m, &p), c.error);
        if (c.error != core::ControlMessageError::None) {
            EXPECT_EQ(m.command, 99);  // untouched
        }
    }
}

}  // namespace

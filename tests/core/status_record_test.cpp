// The status answer's record: its header and the bounded texts, every other
// byte zero.
#include "core/status_record.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/support/golden_bytes.h"

namespace {

// Each text is longer than its field and must be cut without spilling into its neighbour: 70
// characters become 58, 30 become 24, 500 and 450 become 399.
TEST(StatusRecord, TextsAreCutToTheirFieldsAndTheRestIsZero)
{
    core::StatusRecord r;
    r.state = core::StatusState::BackupFinished;
    r.medium = 1;
    r.title = std::string(70, 'T');
    r.currentFile = std::string(30, 'f');
    r.currentDirectory = std::string(500, 'd');
    r.mediumFile = std::string(450, 'm');
    r.disksDone = 0xFFFF;
    // Exactly the encoded size, so ok() together with the position 1068 shows that the record
    // fills it completely.
    std::array<std::uint8_t, 1068> bytes{};
    exec::BeWriter out{bytes};
    core::EncodeStatusRecord(out, r);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.pos, 1068u);
    std::array<std::uint8_t, 1068> want{};
    // The length word 0x042C is 4 * 1024 / 4 + 44 = 1068; the finished state encodes as 5.
    golden::put(want, 0, {0xF1, 0x8A, 0xB1, 0x28, 0, 0, 0x04, 0x2C, 0, 0, 0, 5, 0, 0, 0, 1});
    golden::put_text(want, 16, std::string(58, 'T'));
    golden::put_text(want, 112, std::string(24, 'f'));
    golden::put_text(want, 147, std::string(399, 'd'));
    golden::put_text(want, 588, std::string(399, 'm'));
    golden::put(want, 1022, {0xFF, 0xFF});
    EXPECT_EQ(bytes, want);
}

}  // namespace

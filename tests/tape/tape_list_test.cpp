// The TapeList record against bytes worked out by hand.
#include "tape/tape_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace tape {
namespace {

using Bytes = std::vector<UBYTE>;

// Two tapes: 0 .. 2,000,000 on tape 1, the rest up to 3,500,000 on tape 2;
// the info part begins on tape 2.
const Bytes kTwoTapes = {
    0x42, 0x52, 0x49, 0x53,  // "BRIS"
    0x00, 0x00, 0xCB, 0x20,  // 52000
    0x00, 0x00, 0x00, 0x28,  // 40
    0x00, 0x00, 0x00, 0x02,  // two tapes
    0x00, 0x00, 0x00, 0x02,  // info part on tape 2
    0x00, 0x00, 0x00, 0x01,  // entry 1: tape 1
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // first: 0
    0x00, 0x00, 0x07, 0xA1, 0x00, 0x00, 0x00, 0x80,  // last: 1953 KB + 128 = 2,000,000
    0x00, 0x00, 0x00, 0x02,  // entry 2: tape 2
    0x00, 0x00, 0x07, 0xA1, 0x00, 0x00, 0x00, 0x81,  // 2,000,001
    0x00, 0x00, 0x0D, 0x59, 0x00, 0x00, 0x02, 0xE0,  // 3417 KB + 736 = 3,499,744
};

// Turns the pair of KB count and remainder into one number for comparison; for example 1953 * 1024
// + 128 = 2,000,000.
std::uint64_t bytes_of(const BigSize& value)
{
    std::uint64_t n = 0;
    core::BigSizeToUInt64(&value, &n);
    return n;
}

TEST(TapeList, EncodesTheGoldenList)
{
    TapeList list;
    // tapeCount is not set in this test; the expected count word 2 matches the size of tapes.
    list.infoTape = 2;
    TapeListEntry one{1, {}, {}};
    core::BigSizeSetUInt(&one.last, 2000000);
    TapeListEntry two{2, {}, {}};
    core::BigSizeSetUInt(&two.first, 2000001);
    core::BigSizeSetUInt(&two.last, 3499744);
    list.tapes = {one, two};
    Bytes bytes(kTwoTapes.size(), 0xEE);
    exec::BeWriter out(bytes);
    EncodeTapeList(out, list);
    ASSERT_TRUE(out.ok());
    // The list takes 20 bytes up to the first entry and 20 for each entry, so two tapes need 60.
    EXPECT_EQ(out.pos, tape_list_bytes(2));
    EXPECT_EQ(bytes, kTwoTapes);
}

TEST(TapeList, DecodesTheGoldenList)
{
    TapeList list;
    ASSERT_EQ(DecodeTapeList(kTwoTapes, &list), TapeListError::None);
    EXPECT_EQ(list.tapeCount, 2u);
    EXPECT_EQ(list.infoTape, 2u);
    ASSERT_EQ(list.tapes.size(), 2u);
    EXPECT_EQ(list.tapes[0].tape, 1u);
    EXPECT_EQ(bytes_of(list.tapes[0].first), 0u);
    EXPECT_EQ(bytes_of(list.tapes[0].last), 2'000'000u);
    EXPECT_EQ(list.tapes[1].tape, 2u);
    EXPECT_EQ(bytes_of(list.tapes[1].first), 2'000'001u);
    EXPECT_EQ(bytes_of(list.tapes[1].last), 3'499'744u);
    EXPECT_EQ(tape_list_bytes(2), kTwoTapes.size());
    // The size never falls below 40, the fixed 20 bytes plus room for one entry, so a list without
    // tapes is as long as a list with one.
    EXPECT_EQ(tape_list_bytes(0), 40u);
    EXPECT_EQ(tape_list_bytes(1), 40u);
}

TEST(TapeList, MalformedListsAreRefused)
{
    struct Row {
        const char* name;
        std::size_t offset;  // a byte to change, or past the end to cut there
        UBYTE value;
        std::size_t cut;
        TapeListError error;
    };
    // Offset 12 is the high byte of the count, so 1 there makes 16,777,218 tapes. At offset 15 the
    // count becomes 3, which needs 80 bytes where 60 exist. Offset 38 lies in the remainder of the
    // first entry's last position: 0x0480 is 1152, above the limit of 1023.
    const Row rows[] = {
        {"first read cut short", 0, 0x42, 39, TapeListError::Truncated},
        {"bad magic", 3, 0x54, 0, TapeListError::MagicWrong},
        {"older version", 6, 0xC7, 0, TapeListError::VersionWrong},
        {"count beyond any set", 12, 0x01, 0, TapeListError::CountInsane},
        {"count beyond the bytes", 15, 0x03, 0, TapeListError::EntriesMissing},
        {"second entry cut", 0, 0x42, 59, TapeListError::EntriesMissing},
        {"remainder above 1023", 38, 0x04, 0, TapeListError::BigSizeInvalid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = kTwoTapes;
        // Rows that only cut the list write 0x42 at offset 0, the value already there, so the cut
        // is their sole damage. A cut of 0 means the full length is kept.
        bytes[row.offset] = row.value;
        if (row.cut)
            bytes.resize(row.cut);
        TapeList list;
        list.tapeCount = 77;
        EXPECT_EQ(DecodeTapeList(bytes, &list), row.error);
        EXPECT_EQ(list.tapeCount, 77u) << "left untouched";
    }
}

TEST(TapeList, OneOrNoTapeTakesTheFirstReadOnly)
{
    // The first 40 bytes hold the fixed part and the first entry, all that a single tape needs.
    // The info tape still reads 2 here, and the decoder accepts that beside a count of 1.
    Bytes one(kTwoTapes.begin(), kTwoTapes.begin() + 40);
    one[15] = 1;
    TapeList list;
    ASSERT_EQ(DecodeTapeList(one, &list), TapeListError::None);
    ASSERT_EQ(list.tapes.size(), 1u);
    EXPECT_EQ(bytes_of(list.tapes[0].last), 2'000'000u);
    // The entry's bytes are still present but the count says 0, so they must be ignored. The same
    // list is decoded into again, so this also shows that the entry from the decode before does
    // not linger.
    one[15] = 0;
    ASSERT_EQ(DecodeTapeList(one, &list), TapeListError::None);
    EXPECT_TRUE(list.tapes.empty());
}

}  // namespace
}  // namespace tape

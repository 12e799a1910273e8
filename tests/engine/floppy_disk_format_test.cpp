// The FloppyDiskHeader and the FloppyDiskIndex against bytes worked out by
// hand, their malformed forms, and the index size a disk's end may give.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/floppy_disk_format.h"
#include "tests/support/golden_bytes.h"

namespace {

using namespace engine;

// Zero digits in the middle or at the end go blank too, not just leading ones: 1010 gives "1 1 "
// and 10 gives "  1 ". Four digits are kept, so 10001 reads the same as 1, and 0 is all blanks.
// The text alone can't tell such disks apart.
TEST(FloppyDiskNumber, EachZeroDigitIsABlank)
{
    const struct {
        exec::ULONG number;
        const char* text;
    } cases[] = {{1, "   1"}, {10, "  1 "}, {12, "  12"}, {100, " 1  "}, {1010, "1 1 "}, {10001, "   1"}, {0, "    "}};
    for (const auto& c : cases) {
        char text[5] = {};
        disk_number_text(c.number, text);
        EXPECT_STREQ(text, c.text) << c.number;
    }
}

// The bytes within the fields differ, so a swapped or shifted byte shows up in the comparison.
// Disk number 10 makes the text and the binary number differ, and the identity is nonzero because
// zero matches no set.
FloppyDiskHeader sample()
{
    FloppyDiskHeader h;
    h.firstPosition = 0x00012345;
    h.dataBytes = 0x00004F00;
    h.flags = kFloppyLastDisk;
    h.diskNumber = 10;
    h.job.date = {0x1234, 0x56, 0x07};
    h.job.random = 0x0ABCDEF1;
    h.job.infoSize = 0x200;
    return h;
}

TEST(FloppyDiskHeader, EncodesAtItsOffsets)
{
    std::array<std::uint8_t, kFloppyDiskHeaderSize> bytes{};
    exec::BeWriter out(bytes);
    EncodeFloppyDiskHeader(out, sample());
    ASSERT_TRUE(out.ok());

    // Starts as zeros, so outside the JobHeader copy each byte not put here must come out as zero.
    std::array<std::uint8_t, kFloppyDiskHeaderSize> want{};
    golden::put_text(want, 0, "  1 ");
    golden::put_text(want, 4, "BRIS");
    golden::put(want, 8, {0x00, 0x00, 0xC7, 0x38});    // 51000
    golden::put(want, 12, {0x00, 0x00, 0x00, 0xB0});   // 176
    golden::put(want, 16, {0x00, 0x01, 0x23, 0x45});   // first data position
    golden::put(want, 20, {0x00, 0x00, 0x4F, 0x00});   // data bytes
    golden::put(want, 24, {0x80, 0x00});               // the last disk
    golden::put(want, 26, {0x00, 0x00, 0xC7, 0x38});   // the JobHeader copy: its version,
    golden::put(want, 30, {0x00, 0x00, 0x00, 0x92});   // its length 146,
    golden::put(want, 94, {0x00, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00, 0x56, 0x00, 0x00, 0x00, 0x07});  // its date
    golden::put(want, 106, {0x0A, 0xBC, 0xDE, 0xF1});  // the set identity
    golden::put(want, 126, {0x00, 0x00, 0x02, 0x00});  // the info size (JobHeader +100)
    golden::put(want, 172, {0x00, 0x00, 0x00, 0x0A});  // disk 10
    // The JobHeader's own fields this sample leaves at their defaults.
    for (std::size_t i = 0; i < 146; ++i) {
        // The copy fills bytes 26 to 171, so JobHeader offset 100 lies at 126 and the disk number
        // follows at 172.
        const std::size_t at = 26 + i;
        // Skips the bytes set by hand above: version and length, date and identity, info size. The
        // rest of the copy is taken from the encoder's own output, so the comparison says nothing
        // about those bytes.
        if ((at >= 26 && at < 34) || (at >= 94 && at < 110) || (at >= 126 && at < 130))
            continue;
        want[at] = bytes[at];
    }
    EXPECT_EQ(bytes, want);

    FloppyDiskHeader back;
    ASSERT_EQ(DecodeFloppyDiskHeader(bytes, &back), FloppyDiskHeaderError::None);
    EXPECT_EQ(back.firstPosition, 0x00012345u);
    EXPECT_EQ(back.dataBytes, 0x4F00u);
    EXPECT_EQ(back.flags, kFloppyLastDisk);
    EXPECT_EQ(back.diskNumber, 10u);
    EXPECT_TRUE(same_floppy_set(back, sample().job));
}

TEST(FloppyDiskHeader, MalformedHeadersByTable)
{
    // Each row changes one byte of a valid header. 51000 ends in 0x38, so 0x39 at offset 11, or at
    // 29 inside the JobHeader copy, makes it 51001; 0xB1 makes the length 177. The truncated row
    // hands over one byte too few and must be reported as such.
    std::array<std::uint8_t, kFloppyDiskHeaderSize> good{};
    exec::BeWriter out(good);
    EncodeFloppyDiskHeader(out, sample());
    const struct {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
        std::size_t size;
        FloppyDiskHeaderError error;
    } cases[] = {
        {"truncated", 0, 0, kFloppyDiskHeaderSize - 1, FloppyDiskHeaderError::Truncated},
        {"an AmigaDOS disk", 4, 'D', kFloppyDiskHeaderSize, FloppyDiskHeaderError::MagicWrong},
        {"another version", 11, 0x39, kFloppyDiskHeaderSize, FloppyDiskHeaderError::VersionWrong},
        {"another length", 15, 0xB1, kFloppyDiskHeaderSize, FloppyDiskHeaderError::LengthWrong},
        {"a damaged JobHeader", 29, 0x39, kFloppyDiskHeaderSize, FloppyDiskHeaderError::JobHeaderWrong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        bytes[c.offset] = c.value;
        FloppyDiskHeader header;
        EXPECT_EQ(DecodeFloppyDiskHeader(std::span<const std::uint8_t>(bytes.data(), c.size), &header), c.error);
    }
}

TEST(FloppyDiskHeader, IdentityZeroBelongsToNoSet)
{
    FloppyDiskHeader h = sample();
    selection::JobHeader job = h.job;
    // Both identities become zero and the dates stay equal, so the two would match if zero were
    // compared like other values.
    h.job.random = 0;
    job.random = 0;
    EXPECT_FALSE(same_floppy_set(h, job));
}

TEST(FloppyDiskIndex, EncodesEntriesAndItsSizeLast)
{
    const exec::ULONG entries[] = {0x10, 0x1234, 0x00ABCDEF};
    // Three entries take 12 bytes and the size word 4. That word counts itself, hence 0x10 at the
    // end; an empty index is the size word alone, holding 4.
    std::vector<std::uint8_t> bytes(floppy_index_size(3));
    EncodeFloppyDiskIndex(bytes, entries);
    const std::vector<std::uint8_t> want = {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x12, 0x34,
                                            0x00, 0xAB, 0xCD, 0xEF, 0x00, 0x00, 0x00, 0x10};
    EXPECT_EQ(bytes, want);
    std::vector<exec::ULONG> back;
    ASSERT_EQ(DecodeFloppyDiskIndex(bytes, &back), FloppyDiskIndexError::None);
    EXPECT_EQ(back, std::vector<exec::ULONG>(std::begin(entries), std::end(entries)));

    std::vector<std::uint8_t> empty(4);
    EncodeFloppyDiskIndex(empty, {});
    EXPECT_EQ(empty, (std::vector<std::uint8_t>{0, 0, 0, 4}));
}

TEST(FloppyDiskIndex, MalformedIndexesByTable)
{
    // In the last row the size word 12 is right, so the repeated 9 is what fails: equal neighbours
    // count as not ascending.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        FloppyDiskIndexError error;
    } cases[] = {
        {"nothing", {}, FloppyDiskIndexError::SizeWrong},
        {"not a multiple of 4", {0, 0, 0, 5, 0}, FloppyDiskIndexError::SizeWrong},
        {"size word disagrees", {0, 0, 0, 1, 0, 0, 0, 4}, FloppyDiskIndexError::SizeWrong},
        {"not ascending", {0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 12}, FloppyDiskIndexError::NotAscending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<exec::ULONG> entries;
        EXPECT_EQ(DecodeFloppyDiskIndex(c.bytes, &entries), c.error);
    }
}

TEST(FloppyDiskIndex, SizeFromTheDiskEndIsChecked)
{
    // A disk of 20 cylinders of 1,024 bytes: 20,284 bytes behind header and map.
    const struct {
        // 20,480 bytes less the 176-byte header and a 20-byte map leave 20,284, the largest size
        // accepted. 20,288 is also a multiple of 4 but doesn't fit, 6 is no multiple, and 3 can't
        // hold the size word. A refused size comes back as 0.
        exec::ULONG size, expected;
    } cases[] = {{0, 0}, {3, 0}, {4, 4}, {6, 0}, {20284, 20284}, {20288, 0}, {0xFFFFFFFC, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(checked_floppy_index_size(c.size, 20 * 1024, 20), c.expected) << c.size;
    // 100 bytes are fewer than header and map together, so an unsigned subtraction would wrap to a
    // huge room; the answer must still be 0.
    EXPECT_EQ(checked_floppy_index_size(4, 100, 20), 0u);  // no room at all
}

}  // namespace

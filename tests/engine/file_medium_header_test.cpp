// The FileMediumHeader against bytes worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/file_medium_header.h"

using namespace engine;

namespace {

// The values differ from field to field, and the random number from byte to byte, so a swapped
// field or a wrong byte order shows in the golden bytes.
FileMediumHeader sample()
{
    FileMediumHeader header;
    core::BigSizeSetUInt(&header.firstPosition, 3 * 1024 + 5);  // 3 KB + 5 bytes
    selection::set_job_title(&header.job, "Set");
    header.job.date = {17000, 600, 25};
    header.job.random = 0x01020304;
    header.job.infoSize = 0x222;
    header.job.mediaUsed = 2;
    header.fileNumber = 7;
    return header;
}

std::vector<std::uint8_t> encode(const FileMediumHeader& header)
{
    // Filled with 0xEE so that a byte the encoder skips stands out, even where the expected value
    // is zero.
    std::vector<std::uint8_t> bytes(kFileMediumHeaderSize, 0xEE);
    exec::BeWriter out(bytes);
    EncodeFileMediumHeader(out, header);
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(out.pos, kFileMediumHeaderSize);
    return bytes;
}

// Copies n bytes from offset without a range check, so offset + n must not exceed the size.
std::vector<std::uint8_t> at(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t n)
{
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(offset + n)};
}

using Bytes = std::vector<std::uint8_t>;

}  // namespace

TEST(FileMediumHeader, GoldenBytesAtTheirOffsets)
{
    const Bytes bytes = encode(sample());
    // Stops the test on a wrong size, since the slices below reach up to 166 + 4 = 170.
    ASSERT_EQ(bytes.size(), 170u);
    EXPECT_EQ(at(bytes, 0, 4), (Bytes{'B', 'R', 'I', 'S'}));
    EXPECT_EQ(at(bytes, 4, 4), (Bytes{0x00, 0x00, 0xC7, 0x38})) << "51000";
    EXPECT_EQ(at(bytes, 8, 4), (Bytes{0x00, 0x00, 0x00, 0xB0})) << "176, not the size";
    EXPECT_EQ(at(bytes, 12, 8), (Bytes{0, 0, 0, 3, 0, 0, 0, 5})) << "first data position: 3 KB and 5 bytes";
    // The JobHeader copy from 20: its version, length and title.
    EXPECT_EQ(at(bytes, 20, 8), (Bytes{0x00, 0x00, 0xC7, 0x38, 0x00, 0x00, 0x00, 0x92}));
    EXPECT_EQ(at(bytes, 28, 4), (Bytes{'S', 'e', 't', 0}));
    // The set's identity at 88 (date) and 100 (random).
    EXPECT_EQ(at(bytes, 88, 12), (Bytes{0, 0, 0x42, 0x68, 0, 0, 0x02, 0x58, 0, 0, 0, 25}));
    // The copy starts at 20, so a field's offset inside the JobHeader is 20 less than here: 80 for
    // the random number.
    EXPECT_EQ(at(bytes, 100, 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(at(bytes, 120, 4), (Bytes{0, 0, 0x02, 0x22})) << "JobHeader +100, the information size";
    EXPECT_EQ(at(bytes, 136, 4), (Bytes{0, 0, 0, 2})) << "JobHeader +116, media used";
    // The JobHeader copy is 0x92 = 146 bytes long and ends at 166. These are its last four bytes,
    // and the file number follows directly.
    EXPECT_EQ(at(bytes, 162, 4), (Bytes{0, 0, 0, 0})) << "the volume list is memory only";
    EXPECT_EQ(at(bytes, 166, 4), (Bytes{0, 0, 0, 7})) << "file number";
}

TEST(FileMediumHeader, RoundTrip)
{
    const FileMediumHeader header = sample();
    const Bytes bytes = encode(header);
    exec::BeReader in(bytes);
    FileMediumHeader back;
    ASSERT_EQ(DecodeFileMediumHeader(in, &back), FileMediumHeaderError::None);
    EXPECT_EQ(back.fileNumber, 7u);
    EXPECT_EQ(back.firstPosition.kilobytes, 3u);
    EXPECT_EQ(back.firstPosition.bytes, 5);
    EXPECT_EQ(back.job.infoSize, 0x222u);
    EXPECT_TRUE(same_backup_set(back, header.job));
    selection::JobHeader other = header.job;
    // Flipping one bit is sure to change the number, and the date stays equal, so the random
    // number alone must tell the sets apart.
    other.random ^= 1;
    EXPECT_FALSE(same_backup_set(back, other));
    // Starts again from the matching header, so that now only the date differs, by a single tick.
    other = header.job;
    other.date.ds_Tick += 1;
    EXPECT_FALSE(same_backup_set(back, other));
}

// Each case spoils one thing in a good header, so the error returned can be tied to it.
TEST(FileMediumHeader, MalformedHeadersAreRefused)
{
    const Bytes good = encode(sample());
    struct Patch {
        std::size_t offset;
        std::uint8_t value;
    };
    struct Case {
        const char* name;
        std::size_t length;  // the input is cut to this
        std::vector<Patch> patches;
        FileMediumHeaderError expected;
    };
    // Numbers are stored highest byte first, so a patch of the last bytes makes a small change:
    // 0xC350 at 6 is 50000, 0x39 at 7 turns 0xC738 into 51001, 0x04FF at 18 is 1279, and 0x93 at
    // 27 makes the length 147.
    const Case cases[] = {
        {"truncated", 169, {}, FileMediumHeaderError::Truncated},
        {"magic", 170, {{3, 'T'}}, FileMediumHeaderError::MagicWrong},
        {"version 50000", 170, {{6, 0xC3}, {7, 0x50}}, FileMediumHeaderError::VersionOld},
        {"version 51001", 170, {{7, 0x39}}, FileMediumHeaderError::VersionWrong},
        {"first position bytes word 1279", 170, {{18, 0x04}, {19, 0xFF}}, FileMediumHeaderError::BigSizeInvalid},
        {"first position unknown", 170, {{12, 0xFF}, {13, 0xFF}, {14, 0xFF}, {15, 0xFF}}, FileMediumHeaderError::BigSizeInvalid},
        {"JobHeader length 147", 170, {{27, 0x93}}, FileMediumHeaderError::JobHeaderWrong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a fresh copy, so patches do not add up from case to case. Patch offsets must
        // lie below the cut length; the truncated case has none.
        Bytes bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.length));
        for (const Patch& patch : c.patches)
            bytes[patch.offset] = patch.value;
        exec::BeReader in(bytes);
        FileMediumHeader out;
        // Differs from the 7 in the encoded header, so a decoder that stored the number before
        // finding the error would be noticed.
        out.fileNumber = 99;
        EXPECT_EQ(DecodeFileMediumHeader(in, &out), c.expected);
        EXPECT_EQ(out.fileNumber, 99u) << "nothing written on failure";
    }
    EXPECT_TRUE(SniffFileMediumHeader(good));
    // Three bytes are fewer than the four of the magic, so the sniff must say no even though those
    // present match.
    EXPECT_FALSE(SniffFileMediumHeader(std::span<const std::uint8_t>(good.data(), 3)));
}

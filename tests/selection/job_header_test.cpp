// The JobHeader's stored layout against bytes worked out by hand, and the
// decoder's refusals.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "selection/job_header.h"

using namespace selection;

namespace {

// Builds the split kilobytes-and-bytes form from a plain count, so 3000 becomes 2 KB and 952
// bytes.
BigSize size_of(std::uint64_t n)
{
    BigSize value;
    core::BigSizeSetUInt64(&value, n);
    return value;
}

// Gives the fields distinct values, so that two swapped fields of the same width show up as a byte
// difference against golden(). The two functions must be changed together.
JobHeader sample()
{
    JobHeader header;
    set_job_title(&header, "Weekly");
    header.date = {17000, 600, 1234};
    header.random = 0x12345678;
    header.streamLength = size_of(1024 * 1024 + 5);
    header.dataBytes = size_of(3000);
    header.infoSize = 500;
    header.files = 3;
    header.directories = 2;
    header.volumes = 1;
    header.mediaUsed = 4;
    header.mediumSize = 901120;
    header.packed = 1;
    // Unknown is a state of its own, not a zero size: golden() stores it as 0xFFFFFFFF kilobytes
    // and 0 bytes.
    core::BigSizeSetUnknown(&header.breakOutput);
    header.breakInput = size_of(1025);
    // Static, so the pointer in the returned header stays valid after this function ends. It is
    // non-null on purpose, since a null one could not show that the encoder writes zeros in its
    // place.
    static core::IndexedList list;
    header.volumeList = &list;  // memory only: never on the medium
    return header;
}

// Starts from all zeros and copies two runs over it. The head ends at offset 14 after "Weekly",
// the tail begins at 68, and the untouched zeros between them are the title's padding.
std::array<std::uint8_t, kJobHeaderSize> golden()
{
    std::array<std::uint8_t, kJobHeaderSize> bytes{};
    const std::uint8_t head[] = {
        0x00, 0x00, 0xC7, 0x38,  // 0 version 51000
        0x00, 0x00, 0x00, 0x92,  // 4 length 146
        'W', 'e', 'e', 'k', 'l', 'y',  // 8 title, NUL-padded to 60
    };
    std::copy(std::begin(head), std::end(head), bytes.begin());
    const std::uint8_t tail[] = {
        0x00, 0x00, 0x42, 0x68, 0x00, 0x00, 0x02, 0x58, 0x00, 0x00, 0x04, 0xD2,  // 68 days, minutes, ticks
        0x12, 0x34, 0x56, 0x78,                                                  // 80 random
        0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x05,                          // 84 1 MiB + 5
        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x03, 0xB8,                          // 92 3000 = 2 KiB + 952
        0x00, 0x00, 0x01, 0xF4,                                                  // 100 info size 500
        0x00, 0x00, 0x00, 0x03,                                                  // 104 files
        0x00, 0x00, 0x00, 0x02,                                                  // 108 directories
        0x00, 0x00, 0x00, 0x01,                                                  // 112 volumes
        0x00, 0x00, 0x00, 0x04,                                                  // 116 media used
        0x00, 0x0D, 0xC0, 0x00,                                                  // 120 901,120
        0x00, 0x01,                                                              // 124 packed
        0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,                          // 126 unknown
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,                          // 134 1025
        0x00, 0x00, 0x00, 0x00,                                                  // 142 no list on the medium
    };
    // Guards the hand count: 68 bytes before the tail plus its 78 make the 146 that the length
    // field also states.
    static_assert(68 + sizeof tail == kJobHeaderSize);
    std::copy(std::begin(tail), std::end(tail), bytes.begin() + 68);
    return bytes;
}

}  // namespace

TEST(JobHeader, GoldenBytes)
{
    std::array<std::uint8_t, kJobHeaderSize> out{};
    exec::BeWriter writer(out);
    EncodeJobHeader(writer, sample());
    ASSERT_TRUE(writer.ok());
    EXPECT_EQ(writer.pos, kJobHeaderSize);
    EXPECT_EQ(out, golden());
}

// Decodes the hand-made bytes rather than the encoder's own output, so a mistake shared by both
// directions cannot cancel out. Encoding the result again must give the same bytes, which also
// covers fields not checked one by one.
TEST(JobHeader, RoundTrip)
{
    const auto bytes = golden();
    exec::BeReader reader(bytes);
    JobHeader header;
    ASSERT_EQ(DecodeJobHeader(reader, &header), JobHeaderError::None);
    EXPECT_EQ(job_title(header), "Weekly");
    EXPECT_EQ(header.random, 0x12345678u);
    EXPECT_EQ(header.date.ds_Tick, 1234);
    EXPECT_EQ(header.mediumSize, 901120u);
    EXPECT_TRUE(core::BigSizeIsUnknown(&header.breakOutput));
    EXPECT_EQ(header.breakInput.kilobytes, 1u);
    // The four zero bytes at offset 142 come back as a null list; a caller has to attach its own.
    EXPECT_EQ(header.volumeList, nullptr);
    std::array<std::uint8_t, kJobHeaderSize> again{};
    exec::BeWriter writer(again);
    EncodeJobHeader(writer, header);
    EXPECT_EQ(again, bytes);
}

TEST(JobHeader, TitleIsCutToFiftyNineCharacters)
{
    JobHeader header;
    // The field holds 60 bytes, so an 80-character title keeps 59 and leaves the last one for the
    // NUL.
    set_job_title(&header, std::string(80, 'x'));
    EXPECT_EQ(job_title(header), std::string(59, 'x'));
    EXPECT_EQ(header.title[59], '\0');
}

TEST(JobHeader, MalformedRecords)
{
    // One way of spoiling a good record. The offset has two meanings, chosen by cut, and two of
    // the expected errors select their own damage in the loop below.
    struct Row {
        const char* fault;
        std::size_t offset;  // byte to change, or the length to cut to
        std::uint8_t value;
        bool cut;
        JobHeaderError expected;
    };
    // The cut to 145 is one byte short of a full record. Version byte 0x39 gives 51001 instead of
    // 51000, and 0x01 at offset 6 turns the length 146 into 402.
    const Row rows[] = {
        {"truncated", 145, 0, true, JobHeaderError::Truncated},
        {"empty", 0, 0, true, JobHeaderError::Truncated},
        {"wrong version", 3, 0x39, false, JobHeaderError::VersionWrong},
        {"insane length", 6, 0x01, false, JobHeaderError::LengthWrong},
        {"title without its NUL", 0, 0, false, JobHeaderError::TitleUnterminated},
        {"bytes word out of range", 99, 0xFF, false, JobHeaderError::BigSizeInvalid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        auto bytes = golden();
        // A vector, because the array cannot shrink for the truncated rows. It is rebuilt from
        // golden() on each pass, so no damage carries over.
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        if (row.cut)
            data.resize(row.offset);
        else if (row.expected == JobHeaderError::TitleUnterminated)
            std::fill(data.begin() + 8, data.begin() + 68, std::uint8_t{'t'});
        else if (row.expected == JobHeaderError::BigSizeInvalid)
            data[98] = 0x7F, data[99] = row.value;  // 0x7FFF bytes in the data size
        else
            data[row.offset] = row.value;
        exec::BeReader reader(data);
        JobHeader header;
        // A marker that golden() does not contain: its file count is 3, so a decoder that filled
        // the header before finishing its checks would overwrite the 77.
        header.files = 77;
        EXPECT_EQ(DecodeJobHeader(reader, &header), row.expected);
        EXPECT_EQ(header.files, 77u) << "a refused record leaves the header alone";
    }
}

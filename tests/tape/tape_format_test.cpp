// The TapeHeader and the TapeSetHeader against bytes worked out by hand, their
// malformed cases, and the block and position arithmetic of the layout.
#include <gtest/gtest.h>

#include <vector>

#include "tape/tape_format.h"

using namespace tape;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies n bytes from offset on into a vector of their own, so a mismatch prints just that window.
// The iterators are not checked, so the caller keeps offset + n within bytes.
Bytes at(const Bytes& bytes, std::size_t offset, std::size_t n)
{
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(offset + n)};
}

// Sets only the fields that the tests look for by value. The golden test also expects version
// 51000, BlockSize 512 and the word 5 at 28 + 84, none of which is set here, so a changed default
// shows up there.
TapeHeader sample_tape()
{
    TapeHeader header;
    header.date = {17000, 600, 25};
    header.tapeId = 6699;
    header.settings.Options = 0x8A00;
    return header;
}

// The values are chosen so that each field can be told from its neighbours in the bytes. The
// volumeList pointer is an invented address that is never followed; it is non-null only so that
// the encoder's zero at offset 158 proves something.
TapeSetHeader sample_set(ULONG kind)
{
    TapeSetHeader header;
    header.kind = kind;
    header.setNumber = 3;
    selection::set_job_title(&header.job, "Set");
    header.job.date = {17000, 600, 25};
    header.job.random = 0x01020304;
    header.job.mediaUsed = 2;
    header.job.mediumSize = 0x77;
    header.job.volumeList = reinterpret_cast<core::IndexedList*>(std::uintptr_t{0x12345678});
    header.blockPosition = 0x00ABCDEF;
    header.tapeNumber = 2;
    return header;
}

Bytes encode_set(const TapeSetHeader& header)
{
    // Filled with 0xEE rather than 0, so that a byte the encoder skips does not pass for a written
    // zero in the comparisons. The position check then ties the encoder to exactly 170 bytes.
    Bytes bytes(kTapeSetHeaderSize, 0xEE);
    exec::BeWriter out(bytes);
    EncodeTapeSetHeader(out, header);
    EXPECT_TRUE(out.ok());
    EXPECT_EQ(out.pos, kTapeSetHeaderSize);
    return bytes;
}

}  // namespace

TEST(TapeHeader, GoldenBytesAtTheirOffsets)
{
    Bytes bytes(kTapeHeaderSize, 0xEE);
    exec::BeWriter out(bytes);
    EncodeTapeHeader(out, sample_tape());
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out.pos, 582u);
    // The version 0xC738 is 51000 and the length 0x246 is 582, the size of the whole header. Each
    // number is big-endian, high byte first.
    EXPECT_EQ(at(bytes, 0, 12), (Bytes{'B', 'R', 'I', 'S', 0x00, 0x00, 0xC7, 0x38, 0x00, 0x00, 0x02, 0x46}));
    EXPECT_EQ(at(bytes, 12, 12), (Bytes{0, 0, 0x42, 0x68, 0, 0, 0x02, 0x58, 0, 0, 0, 25})) << "the creation date";
    EXPECT_EQ(at(bytes, 24, 4), (Bytes{0x00, 0x00, 0x1A, 0x2B})) << "tape id 6699";
    // The StreamerSettings from 28: identifier, length, and fields at their own offsets + 28.
    EXPECT_EQ(at(bytes, 28, 8), (Bytes{0x27, 0xFD, 0x82, 0xC2, 0x00, 0x00, 0x02, 0x2A}));
    EXPECT_EQ(at(bytes, 28 + 62, 4), (Bytes{0x00, 0x00, 0x02, 0x00})) << "BlockSize 512";
    EXPECT_EQ(at(bytes, 28 + 86, 4), (Bytes{'T', 'a', 'p', 'e'}));
    EXPECT_EQ(at(bytes, 28 + 508, 2), (Bytes{0x8A, 0x00})) << "Options";
    EXPECT_EQ(at(bytes, 28 + 84, 2), (Bytes{0x00, 0x05})) << "a reserved word carried as it is";
}

TEST(TapeHeader, RoundTripAndPadding)
{
    const TapeHeader header = sample_tape();
    const Bytes padded512 = padded_tape_header(header, 512);
    ASSERT_EQ(padded512.size(), 1024u) << "581 / 512 + 1 = 2 blocks";
    // The header ends at 582 and two blocks of 512 end at 1024, so 442 bytes of padding remain,
    // and they must be zero.
    EXPECT_EQ(at(padded512, 582, 442), Bytes(442, 0));
    // With 1024-byte blocks the count is 581 / 1024 + 1 = 1, so the total is again 1024 bytes
    // although it is one block instead of two.
    EXPECT_EQ(padded_tape_header(header, 1024).size(), 1024u);
    exec::BeReader in(padded512);
    TapeHeader back;
    ASSERT_EQ(DecodeTapeHeader(in, &back), TapeHeaderError::None);
    EXPECT_EQ(back.tapeId, 6699u);
    EXPECT_EQ(back.date.ds_Minute, 600);
    EXPECT_EQ(back.settings, header.settings);
}

// Each row damages one thing in an otherwise valid header, so the error can come from that one
// check alone. The old version 0xC351 is 50001 and has an error of its own, while EMPT in the
// version word is only a wrong version to the decoder, though the sniff below recognizes it.
TEST(TapeHeader, MalformedHeaders)
{
    Bytes good(kTapeHeaderSize);
    exec::BeWriter out(good);
    EncodeTapeHeader(out, sample_tape());
    struct Row {
        const char* name;
        std::size_t offset;
        Bytes value;
        std::size_t length;
        TapeHeaderError error;
    };
    const Row rows[] = {
        {"truncated", 0, {}, 581, TapeHeaderError::Truncated},
        {"magic", 0, {'B', 'R', 'I', 'X'}, 582, TapeHeaderError::MagicWrong},
        {"old version", 4, {0x00, 0x00, 0xC3, 0x51}, 582, TapeHeaderError::VersionOld},
        {"the empty marker", 4, {'E', 'M', 'P', 'T'}, 582, TapeHeaderError::VersionWrong},
        {"other version", 4, {0x00, 0x00, 0xC7, 0x39}, 582, TapeHeaderError::VersionWrong},
        {"length", 8, {0x00, 0x00, 0x02, 0x47}, 582, TapeHeaderError::LengthWrong},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = good;
        // The patch goes in while the buffer still has its full 582 bytes, and the resize comes
        // after it. An empty value copies nothing, so the truncated row differs from a good header
        // only in its missing last byte.
        std::copy(row.value.begin(), row.value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(row.offset));
        bytes.resize(row.length);
        exec::BeReader in(bytes);
        TapeHeader header;
        // A mark to recognize: the decoder must leave the caller's header alone when it fails, so
        // the 1 has to survive each row.
        header.tapeId = 1;
        EXPECT_EQ(DecodeTapeHeader(in, &header), row.error);
        EXPECT_EQ(header.tapeId, 1u) << "nothing written on failure";
    }
}

TEST(TapeHeader, WhatAFirstReadFound)
{
    // Builds just the first eight bytes, magic and version word, so the sniff must decide without
    // the rest of the header. The two bytes in the last check do not even hold the magic, and the
    // answer is Unrecognized rather than an error.
    const auto kind_of = [](Bytes version) {
        Bytes bytes = {'B', 'R', 'I', 'S'};
        bytes.insert(bytes.end(), version.begin(), version.end());
        return SniffTapeHeader(bytes);
    };
    EXPECT_EQ(kind_of({0x00, 0x00, 0xC7, 0x38}), TapeKind::Current);
    EXPECT_EQ(kind_of({0x00, 0x00, 0xC3, 0x50}), TapeKind::Old) << "50000";
    EXPECT_EQ(kind_of({0x00, 0x00, 0xC3, 0x51}), TapeKind::Old) << "50001";
    EXPECT_EQ(kind_of({'A', 'L', 'I', 'N'}), TapeKind::Alien);
    EXPECT_EQ(kind_of({'E', 'M', 'P', 'T'}), TapeKind::Empty);
    EXPECT_EQ(kind_of({0x00, 0x00, 0x00, 0x01}), TapeKind::Unrecognized);
    EXPECT_EQ(SniffTapeHeader(Bytes{'B', 'R'}), TapeKind::Unrecognized);
}

TEST(TapeSetHeader, GoldenBytesOfTheSetAndTheInfoHeader)
{
    const Bytes bytes = encode_set(sample_set(kTapeSetKind));
    // Kind 0xC92C is 51500 and the length 0xAA is 170; set number 3 closes the first 16 bytes.
    EXPECT_EQ(at(bytes, 0, 16), (Bytes{'B', 'R', 'I', 'S', 0x00, 0x00, 0xC9, 0x2C, 0x00, 0x00, 0x00, 0xAA, 0, 0, 0, 3}));
    // The job header has its own version, 51000, and length, 0x92 = 146. It therefore covers 16 up
    // to 162, where the block position and tape number follow as the last eight bytes.
    EXPECT_EQ(at(bytes, 16, 8), (Bytes{0x00, 0x00, 0xC7, 0x38, 0x00, 0x00, 0x00, 0x92})) << "the JobHeader at 16";
    EXPECT_EQ(at(bytes, 24, 4), (Bytes{'S', 'e', 't', 0}));
    EXPECT_EQ(at(bytes, 84, 12), (Bytes{0, 0, 0x42, 0x68, 0, 0, 0x02, 0x58, 0, 0, 0, 25})) << "identity: date";
    EXPECT_EQ(at(bytes, 96, 4), (Bytes{1, 2, 3, 4})) << "identity: random";
    EXPECT_EQ(at(bytes, 132, 4), (Bytes{0, 0, 0, 2})) << "last tape (media used)";
    EXPECT_EQ(at(bytes, 136, 4), (Bytes{0, 0, 0, 0x77})) << "blocks used (medium size)";
    EXPECT_EQ(at(bytes, 158, 4), (Bytes{0, 0, 0, 0})) << "the in-memory pointer is written as 0";
    EXPECT_EQ(at(bytes, 162, 8), (Bytes{0x00, 0xAB, 0xCD, 0xEF, 0, 0, 0, 2}));
    const Bytes info = encode_set(sample_set(kTapeInfoKind));
    EXPECT_EQ(at(info, 4, 4), (Bytes{0x00, 0x00, 0xCA, 0x58})) << "51800";
    EXPECT_EQ(padded_set_header(sample_set(kTapeSetKind), 512).size(), 512u);
    EXPECT_EQ(padded_set_header(sample_set(kTapeSetKind), 1024).size(), 1024u);
}

TEST(TapeSetHeader, RoundTripAndMalformedHeaders)
{
    const Bytes good = encode_set(sample_set(kTapeInfoKind));
    {
        exec::BeReader in(good);
        TapeSetHeader back;
        ASSERT_EQ(DecodeTapeSetHeader(in, &back), TapeSetHeaderError::None);
        EXPECT_EQ(back.kind, kTapeInfoKind);
        EXPECT_EQ(back.blockPosition, 0x00ABCDEFu);
        EXPECT_EQ(back.job.volumeList, nullptr);
        // The decoded header is of the info kind and the other one of the set kind, yet both count
        // as the same set: the kind takes no part in the comparison. One tick of difference in the
        // job date, 25 against 26, is enough to tell two sets apart.
        EXPECT_TRUE(same_set(back, sample_set(kTapeSetKind)));
        TapeSetHeader other = sample_set(kTapeSetKind);
        other.job.date.ds_Tick = 26;
        EXPECT_FALSE(same_set(back, other));
    }
    struct Row {
        const char* name;
        std::size_t offset;
        Bytes value;
        std::size_t length;
        TapeSetHeaderError error;
    };
    // The kind 0xC92D is 51501, one above the set kind, and so neither of the two accepted ones.
    // The 60 x characters fill the title from 24 up to the date at 84 and leave no room for a
    // terminating zero.
    const Row rows[] = {
        {"truncated", 0, {}, 169, TapeSetHeaderError::Truncated},
        {"magic", 0, {0, 0, 0, 0}, 170, TapeSetHeaderError::MagicWrong},
        {"kind", 4, {0x00, 0x00, 0xC9, 0x2D}, 170, TapeSetHeaderError::KindWrong},
        {"length", 8, {0x00, 0x00, 0x00, 0xAB}, 170, TapeSetHeaderError::LengthWrong},
        {"job header version", 16, {0x00, 0x00, 0x00, 0x01}, 170, TapeSetHeaderError::JobHeaderWrong},
        {"job title unterminated", 24, Bytes(60, 'x'), 170, TapeSetHeaderError::JobHeaderWrong},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = good;
        std::copy(row.value.begin(), row.value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(row.offset));
        bytes.resize(row.length);
        exec::BeReader in(bytes);
        TapeSetHeader header;
        EXPECT_EQ(DecodeTapeSetHeader(in, &header), row.error);
        // Only the row with the wrong kind puts a demand on the sniff, which must then say no. For
        // the other rows the second half is false, and the sniff may answer either way.
        EXPECT_FALSE(SniffTapeSetHeader(bytes) && row.error == TapeSetHeaderError::KindWrong);
    }
}

TEST(TapeLayout, BlocksOfTheHeaders)
{
    struct Row {
        ULONG blockSize, tapeHeader, setHeader, capacity;
    };
    // The counts round up as (size - 1) / blockSize + 1, with sizes 582 and 170. Block size 580 is
    // just too small for the tape header, 581 / 580 + 1 = 2, and 582 just fits it, 581 / 582 + 1 =
    // 1. The capacity in each row is one block more than the two headers together.
    for (const Row& row : {Row{512, 2, 1, 4}, Row{1024, 1, 1, 3}, Row{580, 2, 1, 4}, Row{582, 1, 1, 3}}) {
        SCOPED_TRACE(row.blockSize);
        EXPECT_EQ(tape_header_blocks(row.blockSize), row.tapeHeader);
        EXPECT_EQ(set_header_blocks(row.blockSize), row.setHeader);
        EXPECT_EQ(tape_header_capacity_blocks(row.blockSize), row.capacity);
    }
}

TEST(TapeLayout, DataPartPositionsAsStreamPositions)
{
    struct Row {
        std::uint64_t p;
        ULONG blockSize;
        bool sequence;
        std::uint64_t stream;  // past a data part that starts at stream position 5000
    };
    // With sequence numbers, four bytes drop out for each whole block before p. For 1023 that is
    // 1023 / 512 = 1 block, so 1023 - 4 = 1019; for 4096 with 1024-byte blocks it is 4 blocks, so
    // 4096 - 16 = 4080. Without them p is simply added to the start.
    const Row rows[] = {
        {1024, 512, true, 5000 + 1016},  // the third block: two sequence numbers passed
        {1024, 512, false, 5000 + 1024},
        {1023, 512, true, 5000 + 1019},
        {0, 512, true, 5000},
        {4096, 1024, true, 5000 + 4080},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.p);
        core::BigSize start, p, stream;
        core::BigSizeSetUInt64(&start, 5000);
        core::BigSizeSetUInt64(&p, row.p);
        ASSERT_TRUE(stream_position_of(start, p, row.blockSize, row.sequence, &stream));
        std::uint64_t got = 0;
        ASSERT_TRUE(core::BigSizeToUInt64(&stream, &got));
        EXPECT_EQ(got, row.stream);
    }
    core::BigSize start, p, stream;
    // The number of blocks passed cannot be worked out for a block size of 0, so the function must
    // report false.
    EXPECT_FALSE(stream_position_of(start, p, 0, true, &stream)) << "no block size";
}

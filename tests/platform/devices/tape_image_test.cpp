// The virtual tape drive's image file: its header and object heads against
// bytes worked out by hand, the scan of sound and damaged images, and what
// the drive makes of a damaged one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/devices/backends/virtual_tape/tape_image.h"
#include "platform/devices/backends/virtual_tape/virtual_tape.h"
#include "tests/support/tape_drive_fixture.h"

using namespace devices::virtual_tape;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds a sound image in memory: the header, then for each pair a head followed by that many
// bytes of 0x11. Two blocks of 16 give heads at 64 and 92 and a total of 64 + 2 * 28 = 120 bytes.
// Tests damage a copy of the result.
Bytes image_of(std::initializer_list<std::pair<ObjectKind, std::uint32_t>> objects)
{
    Bytes image(kImageHeaderSize);
    ImageHeader header;
    header.capacity = 4096;
    header.earlyWarning = 1024;
    EncodeImageHeader(std::span<std::uint8_t, kImageHeaderSize>(image.data(), kImageHeaderSize), header);
    // The first object has nothing before it, so its head records a previous length of zero.
    std::uint32_t previous = 0;
    for (const auto& [kind, length] : objects) {
        std::uint8_t head[kObjectHeadSize];
        EncodeObjectHead(head, ObjectHead{kind, length, previous});
        image.insert(image.end(), head, head + kObjectHeadSize);
        image.insert(image.end(), length, std::uint8_t{0x11});
        // Only the data length is carried on, without the head's 12 bytes, and the scan compares
        // it with the object before.
        previous = length;
    }
    return image;
}

}  // namespace

TEST(TapeImage, GoldenHeaderAndObjectHead)
{
    ImageHeader header;
    // The value needs more than 32 bits, so a capacity cut short or with its halves swapped would
    // show.
    header.capacity = 0x0000000112345678;
    header.earlyWarning = 0x100000;
    header.flags = kImageFlagWriteProtected;
    header.additionalPartitions = 1;
    std::uint8_t bytes[kImageHeaderSize];
    // Filling with 0xEE first makes any byte the encoder fails to write stand out, above all in
    // the unused tail.
    std::fill(std::begin(bytes), std::end(bytes), 0xEE);
    EncodeImageHeader(bytes, header);
    // Numbers are stored with the high byte first. The fields come to 8 + 4 + 4 + 8 + 8 + 4 + 2 =
    // 38 bytes, which leaves 26 of the 64 that must be zero.
    const Bytes expected = {'B', 'R', 'I', 'S', 'V', 'T', 'A', 'P',  // magic
                            0, 0, 0, 1,                              // version
                            0, 0, 0, 64,                             // header size
                            0, 0, 0, 1, 0x12, 0x34, 0x56, 0x78,      // capacity
                            0, 0, 0, 0, 0, 0x10, 0, 0,               // early-warning zone
                            0, 0, 0, 1,                              // write protected
                            0, 1};                                   // additional partitions
    EXPECT_EQ(Bytes(bytes, bytes + expected.size()), expected);
    EXPECT_EQ(Bytes(bytes + expected.size(), bytes + kImageHeaderSize), Bytes(kImageHeaderSize - expected.size(), 0));
    ImageHeader back;
    ASSERT_EQ(DecodeImageHeader(bytes, &back), ImageError::None);
    EXPECT_EQ(back.capacity, header.capacity);
    EXPECT_EQ(back.additionalPartitions, 1);

    std::uint8_t head[kObjectHeadSize];
    EncodeObjectHead(head, ObjectHead{ObjectKind::Block, 0x012345, 0x200});
    // A head is the kind, three reserved zero bytes, the data length in four bytes and the
    // previous object's length in four, high bytes first.
    EXPECT_EQ(Bytes(head, head + kObjectHeadSize), (Bytes{1, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0, 0, 0x02, 0x00}));
}

TEST(TapeImage, MalformedHeaders)
{
    Bytes good = image_of({});
    // Each row puts value at offset in a good header and then sets the size to length, so only one
    // thing is wrong at a time. The truncated row writes the B that is already there, which leaves
    // the missing byte as its only fault.
    struct Row {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
        std::size_t length;
        ImageError error;
    };
    // The early-warning size fills bytes 24 to 31 and is 1024, or 0x0400. Putting 0xFF in byte 29
    // makes it 0xFF0400, far above the capacity of 4096.
    const Row rows[] = {
        {"truncated", 0, 'B', 63, ImageError::Truncated},
        {"magic", 7, 'X', 64, ImageError::MagicWrong},
        {"version", 11, 2, 64, ImageError::VersionWrong},
        {"header size", 15, 65, 64, ImageError::HeaderSizeWrong},
        {"early warning past the capacity", 29, 0xFF, 64, ImageError::EarlyWarningInsane},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = good;
        bytes[row.offset] = row.value;
        bytes.resize(row.length);
        ImageHeader header;
        EXPECT_EQ(DecodeImageHeader(bytes, &header), row.error);
    }
}

TEST(TapeImage, ScansStopAtTheFirstBadHead)
{
    const Bytes sound = image_of({{ObjectKind::Block, 100}, {ObjectKind::Filemark, 0}, {ObjectKind::Block, 7}});
    const Scan whole = scan_objects(sound);
    ASSERT_EQ(whole.objects.size(), 3u);
    EXPECT_FALSE(whole.damaged);
    // The header takes 64 bytes, the first block 12 + 100 = 112 and the filemark just its 12-byte
    // head, so the third object starts at 188. With 12 + 7 more bytes the scan ends at 207.
    EXPECT_EQ(whole.objects[2].offset, 64u + 112 + 12);
    EXPECT_EQ(whole.end, sound.size());
    struct Row {
        const char* name;
        std::size_t offset;  // of the byte changed; past the end cuts there instead
        std::uint8_t value;
        // The number of whole objects before the damage, which the scan must still return.
        std::size_t kept;
    };
    // The second head starts at 64 + 112 = 176: its kind is at +0, a reserved byte at +2, the low
    // byte of its length at +7 and that of the previous length at +11, where 99 contradicts the
    // 100 before it. 64 + 5 lies in the first block's length and makes it 0xFF0064. The cut leaves
    // 6 of the third head's 12 bytes.
    const Row rows[] = {
        {"unknown kind", 64 + 112, 9, 1},
        {"reserved byte set", 64 + 112 + 2, 1, 1},
        {"a mark with data", 64 + 112 + 7, 1, 1},
        {"wrong previous length", 64 + 112 + 11, 99, 1},
        {"a block past the end", 64 + 5, 0xFF, 0},
        {"a cut head", sound.size() - 7 - 6, 0, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = sound;
        if (std::string(row.name) == "a cut head")
            bytes.resize(row.offset);
        else
            bytes[row.offset] = row.value;
        const Scan scan = scan_objects(bytes);
        EXPECT_EQ(scan.objects.size(), row.kept);
        EXPECT_TRUE(scan.damaged);
    }
}

// A damaged image: what lies before the damage reads; the damage is a medium
// error, never the end of data; writing there cuts it off.
TEST(TapeImage, TheDriveReadsUpToTheDamage)
{
    const std::string dir = tape_test::make_temp_dir("image");
    const std::string path = dir + "/damaged.img";
    Bytes bytes = image_of({{ObjectKind::Block, 16}, {ObjectKind::Block, 16}});
    bytes[64 + 28] = 7;  // the second head's kind
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    VirtualTapeDrive drive;
    std::string why;
    // Damage does not make the load fail. The drive takes the image with the objects found before
    // it and reports the damage when the tape gets there.
    ASSERT_TRUE(drive.load_image(path, &why)) << why;
    EXPECT_EQ(drive.object_count(), 1u);
    std::uint8_t data[16];
    // A READ(6) in variable-block mode, asking for 16 bytes, which is exactly one block's length.
    const std::uint8_t read[6] = {0x08, 0x00, 0x00, 0x00, 16, 0x00};
    devices::ScsiExchange first;
    first.cdb = read;
    first.data = data;
    first.direction = devices::ScsiDirection::In;
    drive.execute(first);
    EXPECT_EQ(first.status, devices::kScsiStatusGood);
    // The copy keeps the CDB, buffer and direction for an identical read; the tape has moved on to
    // the damaged object.
    devices::ScsiExchange second = first;
    second.status = 0;
    drive.execute(second);
    ASSERT_EQ(second.status, devices::kScsiStatusCheckCondition);
    // Sense key 3 with additional code 0x31 means that the medium's format is corrupted. BLANK
    // CHECK would wrongly tell the host that the recorded data simply ended here.
    EXPECT_EQ(second.sense[2] & 0x0F, 0x03) << "MEDIUM ERROR";
    EXPECT_EQ(second.sense[12], 0x31);
    const std::uint8_t write[6] = {0x0A, 0x00, 0x00, 0x00, 16, 0x00};
    devices::ScsiExchange third;
    third.cdb = write;
    third.data = data;
    third.direction = devices::ScsiDirection::Out;
    // The failed read left the tape before the damage, so this write lands where the second object
    // was.
    drive.execute(third);
    EXPECT_EQ(third.status, devices::kScsiStatusGood);
    // Still 120 bytes: the new block took the damaged one's place. Appending after it would have
    // given 148.
    EXPECT_EQ(std::filesystem::file_size(path), 64u + 2 * 28);
    std::filesystem::remove_all(dir);
}

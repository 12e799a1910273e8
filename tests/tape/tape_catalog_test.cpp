// The tape catalog files in a temporary data folder: the directory names,
// "Index", "%03d.Tapes" and "%03d.Filelist" against bytes worked out by hand,
// and the files from outside that must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/streamer_settings.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/errors.h"
#include "platform/dos/files.h"
#include "tape/tape_catalog.h"
#include "tests/support/tape_drive_fixture.h"

using namespace tape;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Reads through the host's file system and not through the DOS layer, so the checks do not depend
// on the code that wrote the file. A file that cannot be opened gives an empty result.
Bytes read_host(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_host(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The range is not checked: offset + n must not exceed the size. Tests therefore assert the file
// size first where a wrong size would make the slices invalid.
Bytes at(const Bytes& bytes, std::size_t offset, std::size_t n)
{
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(offset + n)};
}

// The minute and the block position follow from the set number, and the random id is chosen by the
// caller, so entries that were swapped or mixed up would show in the bytes.
TapeSetHeader entry(ULONG set, ULONG random)
{
    TapeSetHeader header;
    header.setNumber = set;
    selection::set_job_title(&header.job, "Backup");
    header.job.date = {17000, static_cast<exec::LONG>(60 * set), 0};
    header.job.random = random;
    header.blockPosition = 10 * set;
    return header;
}

struct Catalogs : ::testing::Test {
    std::string top;
    std::string root;  // the catalog root on the host: <data folder>/Tape Catalogs
    TapeHeader tape;

    void SetUp() override
    {
        top = tape_test::make_temp_dir("catalog");
        ASSERT_FALSE(top.empty());
        fs::create_directories(top + "/data");
        // The temporary directory becomes the volume Test, and the data folder lies inside it. A
        // room limit set on Test therefore also applies to the catalog files.
        dos::load_dos_list_text("volume Test root=" + top + "\n");
        dos::set_data_directory(top + "/data");
        core::TapeCatalogPath = {};
        // The path names no volume, so it is taken relative to the data folder; the results show
        // it as PROGDATA:.
        std::strcpy(core::TapeCatalogPath.data(), "Tape Catalogs");
        root = top + "/data/Tape Catalogs";
        tape.date = {17000, 600, 25};
        tape.tapeId = 6699;
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion may leave its room limit behind, and the limit
        // would then reach the next test.
        dos::clear_volume_room();
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }
};

}  // namespace

// The name is built from the date in USA order and the tape id in hexadecimal: 6699 is 1a2b.
TEST_F(Catalogs, ANewTapeGetsTheUsaNameInTheDataFolder)
{
    std::array<char, kTapeIndexPathSize> path{};
    ASSERT_EQ(GetTapeIndexDir(path, tape), 1);
    EXPECT_STREQ(path.data(), "PROGDATA:Tape Catalogs/07-18-24-1a2b");
    EXPECT_TRUE(fs::is_directory(root)) << "the catalog root is made";
    EXPECT_FALSE(fs::exists(root + "/07-18-24-1a2b")) << "the tape's own directory is not";
}

// The directory names the same day and id in another notation. It has to be found and used, or a
// tape would get a second catalog after the date format changes.
TEST_F(Catalogs, AnExistingDirectoryOfAnotherDateFormatIsUsed)
{
    fs::create_directories(root + "/18-Jul-24-1a2b");
    std::array<char, kTapeIndexPathSize> path{};
    ASSERT_EQ(GetTapeIndexDir(path, tape), 1);
    EXPECT_STREQ(path.data(), "PROGDATA:Tape Catalogs/18-Jul-24-1a2b");
}

// The size is 582 bytes of tape header, 4 bytes of set count and one entry of 170. The entry is
// written even when there are no sets, so a reader has to go by the count and not by the file
// size.
TEST_F(Catalogs, AnEmptyCatalogIsOneIndexOf756Bytes)
{
    TapeCatalog catalog;
    catalog.header = tape;
    LONG error = -1;
    ASSERT_EQ(WriteTapeIndexFile(catalog, &error), 1);
    EXPECT_EQ(error, 0);
    const Bytes bytes = read_host(root + "/07-18-24-1a2b/Index");
    ASSERT_EQ(bytes.size(), 756u);
    // Numbers are stored with the high byte first. 0x0246 is 582, the size of the tape header and
    // so the offset of the count; 0x4268 is day 17000, 0x0258 is minute 600, then come 25 ticks
    // and the id 0x1A2B.
    EXPECT_EQ(at(bytes, 0, 28), (Bytes{'B', 'R', 'I', 'S', 0x00, 0x00, 0xC7, 0x38, 0x00, 0x00, 0x02, 0x46, 0, 0, 0x42,
                                       0x68, 0, 0, 0x02, 0x58, 0, 0, 0, 25, 0x00, 0x00, 0x1A, 0x2B}));
    EXPECT_EQ(at(bytes, 28, 4), (Bytes{0x27, 0xFD, 0x82, 0xC2})) << "the settings follow";
    EXPECT_EQ(at(bytes, 582, 4), (Bytes{0, 0, 0, 0})) << "no sets";
    EXPECT_EQ(at(bytes, 586, 170), Bytes(170, 0)) << "entry 0 holds nothing";
    EXPECT_FALSE(fs::exists(root + "/07-18-24-1a2b/Index.new"));
}

TEST_F(Catalogs, AnIndexOfThreeSetsAndItsReading)
{
    TapeCatalog catalog;
    catalog.header = tape;
    catalog.entries = {entry(0, 11), entry(1, 12), entry(2, 13)};
    catalog.entries[2].kind = kTapeInfoKind;
    catalog.entries[2].job.mediaUsed = 2;
    catalog.entries[2].job.mediumSize = 500;
    LONG error = -1;
    ASSERT_EQ(WriteTapeIndexFile(catalog, &error), 1);
    const Bytes bytes = read_host(root + "/07-18-24-1a2b/Index");
    // The first entry is already part of the 756 bytes, so three sets add two entries: 756 + 340 =
    // 1096.
    ASSERT_EQ(bytes.size(), 756u + 2 * 170);
    EXPECT_EQ(at(bytes, 582, 4), (Bytes{0, 0, 0, 3}));
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Entry i starts at 586 + 170 * i, which gives 586, 756 and 926.
        const std::size_t e = 586 + 170 * i;
        EXPECT_EQ(at(bytes, e, 4), (Bytes{'B', 'R', 'I', 'S'}));
        EXPECT_EQ(at(bytes, e + 12, 4), (Bytes{0, 0, 0, static_cast<std::uint8_t>(i)})) << "set number";
        EXPECT_EQ(at(bytes, e + 96, 4), (Bytes{0, 0, 0, static_cast<std::uint8_t>(11 + i)})) << "random id";
        EXPECT_EQ(at(bytes, e + 162, 4), (Bytes{0, 0, 0, static_cast<std::uint8_t>(10 * i)})) << "block position";
    }
    EXPECT_EQ(at(bytes, 926 + 4, 4), (Bytes{0x00, 0x00, 0xCA, 0x58})) << "entry 2 is an info header";
    // The two numbers lie next to each other: mediaUsed is 2, and mediumSize is 500, or 0x01F4.
    EXPECT_EQ(at(bytes, 926 + 132, 8), (Bytes{0, 0, 0, 2, 0, 0, 0x01, 0xF4})) << "last tape, blocks used";

    // The tape's own header comes with it; its settings replace the file's.
    TapeHeader fromTape = tape;
    // This value differs from the one in the file, so the last check shows which of the two
    // headers the result carries.
    fromTape.settings.Options = 0x1234;
    auto back = ReadTapeIndexFile(fromTape, &error);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(error, 0);
    ASSERT_EQ(back->entries.size(), 3u);
    EXPECT_EQ(back->entries[1].job.random, 12u);
    EXPECT_EQ(back->entries[2].job.mediumSize, 500u);
    EXPECT_EQ(back->header.settings.Options, 0x1234);
}

// A null result has two meanings, and error tells them apart: 0 means that the index was read but
// belongs to another tape, any other value means that it could not be read.
TEST_F(Catalogs, TheIndexOfAnotherTapeIsNone)
{
    TapeCatalog catalog;
    catalog.header = tape;
    catalog.entries = {entry(0, 1)};
    LONG error = -1;
    ASSERT_EQ(WriteTapeIndexFile(catalog, &error), 1);
    TapeHeader other = tape;
    // The directory name holds only the day and the id, so one minute more leads to the same file.
    // The full date inside the header is what reveals the difference.
    other.date.ds_Minute = 601;  // the same day, so the same directory; another tape
    EXPECT_EQ(ReadTapeIndexFile(other, &error), nullptr);
    EXPECT_EQ(error, 0);
    TapeHeader missing = tape;
    missing.tapeId = 1;
    EXPECT_EQ(ReadTapeIndexFile(missing, &error), nullptr);
    EXPECT_NE(error, 0) << "no Index at all";
}

// Index files from outside: a count the file cannot hold is refused before
// anything is made for it, and so is a file that ends early.
TEST_F(Catalogs, DamagedIndexFilesAreRefused)
{
    TapeCatalog catalog;
    catalog.header = tape;
    catalog.entries = {entry(0, 1), entry(1, 2)};
    LONG error = -1;
    ASSERT_EQ(WriteTapeIndexFile(catalog, &error), 1);
    const std::string index = root + "/07-18-24-1a2b/Index";
    const Bytes good = read_host(index);
    struct Row {
        const char* name;
        Bytes bytes;
    };
    Bytes huge = good;
    // The count at 582 becomes 0xFFFFFFFF. Multiplied by the entry size it would exceed 32 bits,
    // so it also tests how the size is compared.
    huge[582] = huge[583] = huge[584] = huge[585] = 0xFF;
    Bytes three = good;
    // The file has room for two entries, 586 + 2 * 170 = 926 bytes, and now claims three.
    three[585] = 3;
    Bytes badEntry = good;
    // Entry 1 starts at 756 and its kind at byte 4. The count and the size remain right, so the
    // refusal must come from decoding the entry.
    badEntry[756 + 4] = 0x77;  // entry 1 of no known kind
    const Row rows[] = {
        {"a huge count", huge},
        {"a count the size cannot hold", three},
        {"truncated before the first entry ends", at(good, 0, 700)},
        {"truncated in entry 1", at(good, 0, 800)},
        {"an entry that does not decode", badEntry},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_host(index, row.bytes);
        // Starting from 0 makes sure that the error checked below was set by this read.
        error = 0;
        EXPECT_EQ(ReadTapeIndexFile(tape, &error), nullptr);
        EXPECT_NE(error, 0) << "a DOS error, not 'another tape'";
    }
}

TEST_F(Catalogs, AFailedWriteKeepsTheOldCatalog)
{
    TapeCatalog catalog;
    catalog.header = tape;
    catalog.entries = {entry(0, 1)};
    LONG error = -1;
    ASSERT_EQ(WriteTapeIndexFile(catalog, &error), 1);
    const Bytes before = read_host(root + "/07-18-24-1a2b/Index");
    catalog.entries.push_back(entry(1, 2));
    // Two entries need 926 bytes, more than the 300 that are left, so the write must fail.
    dos::set_volume_room("Test", 300);
    EXPECT_EQ(WriteTapeIndexFile(catalog, &error), 0);
    EXPECT_EQ(error, dos::ERROR_DISK_FULL);
    dos::clear_volume_room();
    EXPECT_EQ(read_host(root + "/07-18-24-1a2b/Index"), before);
    EXPECT_FALSE(fs::exists(root + "/07-18-24-1a2b/Index.new"));
    // Besides the equal bytes, the old index must still be readable and hold its one entry.
    auto back = ReadTapeIndexFile(tape, &error);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->entries.size(), 1u);
}

TEST_F(Catalogs, ANameThatDoesNotFitIsAnError)
{
    core::TapeCatalogPath = {};
    std::string deep;
    while (deep.size() < 380)
        deep += "ccccccccc/";
    deep += "cccccccc";  // 388 characters in folders of 9
    const std::string path = "Test:" + deep;
    std::strcpy(core::TapeCatalogPath.data(), path.c_str());
    // The folders are made beforehand, so the error can come from the length of the name and not
    // from a missing directory.
    fs::create_directories(top + "/" + deep);
    TapeCatalog catalog;
    catalog.header = tape;
    LONG error = 0;
    EXPECT_EQ(WriteTapeIndexFile(catalog, &error), 0);
    EXPECT_EQ(error, dos::ERROR_LINE_TOO_LONG);
    EXPECT_FALSE(fs::exists(top + "/" + deep + "/Index")) << "nothing lands in the root";
}

TEST_F(Catalogs, TheTapeListFile)
{
    TapeList list;
    list.infoTape = 2;
    list.tapes = {{1, {}, {}}, {2, {}, {}}};
    // The two halves of a size are units of 1024 and a remainder, so 3 * 1024 + 5 is stored as 3
    // and 5.
    core::BigSizeSetUInt(&list.tapes[0].last, 3 * 1024 + 5);
    core::BigSizeSetUInt(&list.tapes[1].first, 3 * 1024 + 6);
    LONG error = -1;
    ASSERT_EQ(WriteTapeListFile(tape, list, 7, &error), 1);
    const Bytes bytes = read_host(root + "/07-18-24-1a2b/007.Tapes");
    // 0x28 is 40, the size of the two tape records of 20 bytes that end the file. Each holds the
    // tape number and then first and last with 8 bytes each; values that were not set are written
    // as 0.
    EXPECT_EQ(bytes, (Bytes{'B', 'R', 'I', 'S', 0x00, 0x00, 0xCB, 0x20, 0, 0, 0, 0x28, 0, 0, 0, 2, 0, 0, 0, 2,
                            0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 5,
                            0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Catalogs, TheFilelistFileIsAByteCopyOfWhatIsWritten)
{
    TapeSetHeader info = entry(4, 9);
    info.kind = kTapeInfoKind;
    Bytes infoPart(170 + 300);
    exec::BeWriter out(infoPart);
    EncodeTapeSetHeader(out, info);
    for (std::size_t i = 170; i < infoPart.size(); ++i)
        infoPart[i] = static_cast<std::uint8_t>(i);
    LONG error = -1;
    // The test made no directory for this tape, so opening a new file has to create it as well.
    const BPTR file = OpenTapeFilelistFile(tape, 4, dos::MODE_NEWFILE, &error);
    ASSERT_NE(file, 0);
    ASSERT_EQ(dos::Write(file, infoPart.data(), static_cast<LONG>(infoPart.size())), static_cast<LONG>(infoPart.size()));
    // The file is closed before the host reads it, so that everything written has reached the
    // disk.
    ASSERT_NE(dos::Close(file), 0);
    const Bytes bytes = read_host(root + "/07-18-24-1a2b/004.Filelist");
    EXPECT_EQ(bytes, infoPart);
    EXPECT_EQ(at(bytes, 4, 4), (Bytes{0x00, 0x00, 0xCA, 0x58}));
    const BPTR again = OpenTapeFilelistFile(tape, 4, dos::MODE_OLDFILE, &error);
    ASSERT_NE(again, 0);
    dos::Close(again);
    // Opening an old file must not create one: set 5 has no file list, and the caller gets the DOS
    // error for that.
    EXPECT_EQ(OpenTapeFilelistFile(tape, 5, dos::MODE_OLDFILE, &error), 0);
    EXPECT_EQ(error, dos::ERROR_OBJECT_NOT_FOUND);
}

// The partition analysis on image files made by the test: the list filter,
// the geometry and bitmap state, the bitmap walk (also over hostile
// pointers), the image entry's record and tree, its size limit and filter line.
#include "selection/partition_analysis.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "platform/devices/builtin_devices.h"
#include "platform/dos/dos_list.h"
#include "selection/filter_recording.h"
#include "selection/selection_engine.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "tests/support/partition_image.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace selection;
using test_support::FfsImage;
using test_support::FfsLayout;

// Gives each test its own directory and an empty mount list afterwards. The device list, the
// record sink and the built-in devices are global, so tests in this fixture must not run side by
// side in one process.
struct PartitionAnalysisTest : ::testing::Test {
    fs::path dir;
    std::string mountList;

    void SetUp() override
    {
        devices::register_builtin_devices();
        dir = test_support::make_temp_dir("partition-analysis");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        // The sink goes first because tests install lambdas that hold references to their own
        // locals, which are gone by now. The mount list is emptied before the directory so that no
        // entry names a deleted image.
        set_filter_record_sink(nullptr);
        dos::load_dos_list_text("");
        fs::remove_all(dir);
    }
    // Writes the image and mounts it as FD0:; returns the blocks in use.
    std::vector<std::uint32_t> mount(const FfsImage& image, const std::string& extra = "")
    {
        const std::string path = (dir / "fd0.img").string();
        // The file is written before the mount line is loaded. Loading replaces the whole list, so
        // a second call within one test remounts FD0 with the new layout, and other devices must
        // come in through extra.
        std::vector<std::uint32_t> used = test_support::write_ffs_image(path, image);
        dos::load_dos_list_text(test_support::partition_mount_line("FD0", path, image.layout) + extra);
        EXPECT_TRUE(dos::mount_list_problems().empty()) << dos::mount_list_problems().front();
        return used;
    }
    std::string image_path() const { return (dir / "fd0.img").string(); }

    // Bitmap walk of FD0: as the Sender does it.
    bool walk(std::vector<UBYTE>* bitmap, ULONG* used)
    {
        core::PartitionDevice record;
        PartitionAnalysis analysis;
        // ReadPartitionInfo fills the record but leaves the device closed, so the walk has to open
        // it. A failure in either step returns before there is anything to close.
        if (!ReadPartitionInfo("FD0", &record, &analysis) || !core::OpenPartitionDevice(&record))
            return false;
        // The result is kept until the device is closed, so a failed walk releases it too.
        const bool ok = ReadUsedBlockBitmap(&record, analysis, bitmap, used);
        core::ClosePartitionDevice(&record);
        return ok;
    }
};

TEST_F(PartitionAnalysisTest, AFloppySizedPartitionHasItsRootAt880AndAValidBitmap)
{
    FfsImage image;
    // The data blocks include 1759, the last of the partition, so an error at the upper end of the
    // bitmap is noticed.
    image.data = {10, 11, 500, 1759};
    const std::vector<std::uint32_t> used = mount(image);
    core::PartitionDevice record;
    PartitionAnalysis analysis;
    ASSERT_TRUE(ReadPartitionInfo("fd0:", &record, &analysis));
    EXPECT_EQ(analysis.dosType, 0x444F5301u);
    EXPECT_EQ(analysis.blockSize, 512u);
    EXPECT_EQ(analysis.blockCount, 1760u);
    // The root sits in the middle: 2 surfaces of 11 sectors over 80 cylinders give 1760 blocks,
    // and half of that is 880.
    EXPECT_EQ(analysis.rootBlock, 880u);
    EXPECT_EQ(analysis.bitmapState, kBitmapValid);
    EXPECT_EQ(analysis.usedBlocksDefault, 1);
    // One bitmap block, with its checksum long: all 1,758 bits fit in its 127 data longs.
    EXPECT_EQ(analysis.bitmapBytes, 512u);
    EXPECT_EQ(record.request, nullptr);  // left closed

    std::vector<UBYTE> bitmap;
    ULONG count = 0;
    ASSERT_TRUE(walk(&bitmap, &count));
    EXPECT_EQ(count, used.size());  // 2 reserved, root, bitmap, four data blocks
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(bitmap.size(), 512u);
    for (std::uint32_t b = 0; b < 1760; ++b) {
        const bool inUse = std::find(used.begin(), used.end(), b) != used.end();
        // The bitmap has no bits for the 2 reserved blocks, so its first bit stands for block 2.
        // The lookup needs the reserved count for that shift and must report blocks 0 and 1 as
        // used by itself.
        ASSERT_EQ(bitmap_block_used(bitmap, analysis, 2, b), inUse) << b;
    }
}

TEST_F(PartitionAnalysisTest, TheDosTypeDecidesWhetherTheRootIsLookedAt)
{
    struct Case {
        std::uint32_t dosType;
        LONG state;
    } cases[] = {{0x444F5300, kBitmapValid}, {0x444F5303, kBitmapValid}, {0x50465303, kBitmapNotSupported},
                 {0x00000000, kBitmapNotSupported}};
    // Types that begin with the bytes 0x444F53 have their root and bitmap examined; the other two
    // are reported as not supported. That is a state and not a failure, so ReadPartitionInfo
    // succeeds for all four and such a partition can still be described.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dosType);
        FfsImage image;
        image.layout.dosType = c.dosType;
        mount(image);
        core::PartitionDevice record;
        PartitionAnalysis analysis;
        EXPECT_TRUE(ReadPartitionInfo("FD0", &record, &analysis));
        EXPECT_EQ(analysis.bitmapState, c.state);
    }
}

TEST_F(PartitionAnalysisTest, AllBitsSetLeavesOnlyTheReservedBlocksInUse)
{
    FfsImage image;
    mount(image);
    // A set bit means free. With all of them set, even the root and bitmap blocks count as free,
    // and the 2 reserved blocks remain because they have no bits.
    std::vector<std::uint8_t> bitmap(512, 0xFF);
    // The checksum has to be renewed after the fill, or the walk would refuse the block before
    // counting.
    test_support::fix_checksum(bitmap);
    test_support::write_image_block(image_path(), image.layout, 881, bitmap);
    std::vector<UBYTE> read;
    ULONG used = 0;
    ASSERT_TRUE(walk(&read, &used));
    EXPECT_EQ(used, 2u);
}

// Damaged and crafted bitmaps by table: none may crash, loop or read
// outside the partition; every one saves the whole partition.
TEST_F(PartitionAnalysisTest, AHostileBitmapIsInvalidAndNothingOverruns)
{
    const FfsLayout layout;
    // Both fields are placed from the end of the block: 316 for the first page pointer and 416 for
    // the extension. The 100 bytes between them are exactly the root's 25 pointers.
    const std::size_t pages = 512 - 4 * 49, ext = 512 - 4 * 24;  // byte offsets of bm_pages[0] and bm_ext
    struct Case {
        const char* what;
        // Changes copies of the root and bitmap blocks in memory; the loop writes both back,
        // whichever one was touched.
        std::function<void(std::vector<std::uint8_t>& root, std::vector<std::uint8_t>& bitmap)> damage;
        bool walks;
    } cases[] = {
        {"bad checksum", [](auto&, auto& bitmap) { bitmap[100] ^= 1; }, false},
        {"pointer outside", [&](auto& root, auto&) { test_support::set_be32(root, pages, 1760); }, false},
        {"pointer 0xFFFFFFFF", [&](auto& root, auto&) { test_support::set_be32(root, pages, 0xFFFFFFFFu); }, false},
        {"pointer into the reserved blocks", [&](auto& root, auto&) { test_support::set_be32(root, pages, 1); }, false},
        {"extension points at itself",
         [&](auto& root, auto&) {
             // The page pointer is cleared first, so the walk finds no bitmap block and has to
             // follow the extension, which leads back to block 880, the root itself.
             test_support::set_be32(root, pages, 0);
             test_support::set_be32(root, ext, 880);
         },
         false},
        {"no bitmap pointer at all", [&](auto& root, auto&) { test_support::set_be32(root, pages, 0); }, false},
        {"25 pointers for one slot",
         [&](auto& root, auto&) {
             // Fills the other 24 slots with the same block. The partition needs a single bitmap
             // block, so the first pointer is enough and the surplus must neither fail the walk
             // nor enlarge the result.
             for (int i = 1; i < 25; ++i)
                 test_support::set_be32(root, pages + 4 * i, 881);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FfsImage image;
        // Each case starts from a freshly written image, so damage does not add up.
        mount(image);
        std::vector<std::uint8_t> root = test_support::read_image_block(image_path(), layout, 880);
        std::vector<std::uint8_t> bitmap = test_support::read_image_block(image_path(), layout, 881);
        c.damage(root, bitmap);
        test_support::write_image_block(image_path(), layout, 880, root);
        test_support::write_image_block(image_path(), layout, 881, bitmap);
        std::vector<UBYTE> read;
        ULONG used = 0;
        EXPECT_EQ(walk(&read, &used), c.walks);
        // One bitmap block is all this partition needs, so the buffer may not grow past 512 bytes,
        // even when the walk fails.
        EXPECT_LE(read.size(), 512u);
        VolumeEntry* entry = AddImageEntry("FD0", 1);
        ASSERT_NE(entry, nullptr);
        // With a usable bitmap the undamaged image has 4 blocks in use: 2 reserved, the root and
        // the bitmap. When the walk fails, the entry falls back to all 1760 instead of being
        // refused.
        EXPECT_EQ(entry->numBlocksUsed, c.walks ? 4u : 1760u);
        free_volume_entry(entry);
    }
}

TEST_F(PartitionAnalysisTest, ABitmapChainThatLoopsThroughExtensionsEnds)
{
    // 150,000 blocks need 37 bitmap blocks: 25 in the root, 12 in one extension.
    FfsImage image;
    // 1 surface of 1000 sectors over cylinders 0 to 149 gives the 150,000 blocks. Each bitmap
    // block covers 127 longs of 32 bits, or 4064 blocks, and 149,998 bits therefore need 37.
    image.layout.surfaces = 1;
    image.layout.sectors = 1000;
    image.layout.highCylinder = 149;
    // One block near each end: 3 is in the first bitmap block, 149999 in the 37th, which is
    // reached only through the extension.
    image.data = {3, 149999};
    const std::vector<std::uint32_t> used = mount(image);
    std::vector<UBYTE> bitmap;
    ULONG count = 0;
    ASSERT_TRUE(walk(&bitmap, &count));
    EXPECT_EQ(count, used.size());
    EXPECT_EQ(bitmap.size(), 37u * 512);
    // The extension holds one bitmap pointer, then points back to itself: a loop.
    const std::uint32_t extension = image.layout.root() + 1 + 37;
    std::vector<std::uint8_t> block = test_support::read_image_block(image_path(), image.layout, extension);
    // Clears pointers 1 to 11 and keeps pointer 0, so the extension adds one bitmap block to the
    // root's 25.
    for (std::size_t i = 1; i < 12; ++i)
        test_support::set_be32(block, 4 * i, 0);
    // The last long of an extension block names the next extension.
    test_support::set_be32(block, 508, extension);
    test_support::write_image_block(image_path(), image.layout, extension, block);
    // 26 of 37 bitmap blocks are found before the chain repeats. The walk must give up there
    // rather than go round or return a partial bitmap as complete.
    EXPECT_FALSE(walk(&bitmap, &count));
}

TEST_F(PartitionAnalysisTest, AnInvalidRootOrBitmapFlagSavesEveryBlock)
{
    // The first pass has no root at all, the second a proper root whose bitmap flag is off. Both
    // must end in the same state, with no bitmap size, while the partition itself is still
    // accepted.
    for (const bool rootWritten : {false, true}) {
        SCOPED_TRACE(rootWritten);
        FfsImage image;
        image.writeRoot = rootWritten;  // without: the root block is zeros
        image.bitmapFlag = false;
        mount(image);
        core::PartitionDevice record;
        PartitionAnalysis analysis;
        ASSERT_TRUE(ReadPartitionInfo("FD0", &record, &analysis));
        EXPECT_EQ(analysis.bitmapState, kBitmapInvalid);
        EXPECT_EQ(analysis.bitmapBytes, 0u);
    }
}

TEST_F(PartitionAnalysisTest, GeometriesWithoutBlocksAreRefused)
{
    const std::string path = image_path();
    // The image file exists, so a refusal comes from the geometry and not from a missing file.
    test_support::write_blank_image(path, FfsLayout{});
    struct Case {
        const char* keys;
    } cases[] = {{"sectorperblock=0"}, {"blocksize=4 sectorperblock=0x40000000"}};
    // The first case gives blocks of 0 bytes. In the second, 4 times 0x40000000 is 2 to the power
    // 32, which becomes 0 in a 32-bit product, so testing the factors for zero is not enough.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        dos::load_dos_list_text("device FD0 file=" + path + " blocksize=512 surfaces=2 sectors=11 highcyl=79 " +
                                c.keys + "\n");
        core::PartitionDevice record;
        PartitionAnalysis analysis;
        EXPECT_FALSE(ReadPartitionInfo("FD0", &record, &analysis));
        EXPECT_EQ(AddImageEntry("FD0", 1), nullptr);
    }
}

TEST_F(PartitionAnalysisTest, AnUnreadableRootStillGivesAnImageOfEveryBlock)
{
    // The partition names more cylinders than the file holds: the root lies past its end.
    FfsImage image;
    mount(image);
    // Keeps blocks 0 to 879, so the root at 880 is the first block missing.
    fs::resize_file(image_path(), 880 * 512);
    core::PartitionDevice record;
    PartitionAnalysis analysis;
    // A root that cannot be read is reported through the state. The geometry comes from the mount
    // entry and is still good, so the call succeeds and an image of all blocks remains possible.
    ASSERT_TRUE(ReadPartitionInfo("FD0", &record, &analysis));
    EXPECT_EQ(analysis.bitmapState, kBitmapRootUnreadable);
    VolumeEntry* entry = AddImageEntry("FD0", 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->numBlocksUsed, 1760u);
    free_volume_entry(entry);
}

TEST_F(PartitionAnalysisTest, TheImageEntryRecordAndItsItems)
{
    FfsImage image;
    image.data = {10, 11, 500, 1759};
    mount(image);
    std::vector<std::string> lines;
    // Collects what AddImageEntry records. The lines are copied because the sink receives only a
    // view.
    set_filter_record_sink([&](std::string_view line) { lines.emplace_back(line); });
    VolumeEntry* entry = AddImageEntry("FD0:", 1);
    ASSERT_NE(entry, nullptr);
    std::array<UBYTE, kVolumeEntrySize> bytes{};
    exec::BeWriter out(bytes);
    // Compares the stored big-endian form, so both the values and their offsets in the record are
    // fixed by this test.
    EncodeVolumeEntry(out, *entry);
    // Hand-computed: 1,760 blocks of 512 bytes, 8 in use.
    const std::pair<std::size_t, std::vector<UBYTE>> fields[] = {
        {34, {0x00, 0x00, 0x00, 0x65}},                          // 101
        {38, {0x44, 0x4F, 0x53, 0x01}},                          // DOS\1
        {46, {0xFF, 0xFF, 0xFF, 0xFF}},                          // bitmap valid
        {50, {0x00, 0x00, 0x06, 0xE0}},                          // 1760
        {54, {0x00, 0x00, 0x00, 0x08}},                          // 8 used
        {58, {0x00, 0x00, 0x00, 0x00}},
        {62, {0x00, 0x00, 0x02, 0x00}},                          // 512
        {66, {0x00, 0x00, 0x03, 0x70, 0x00, 0x00, 0x00, 0x00}},  // 880 KB
        {74, {0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}},  // 4 KB
        {82, {0x00, 0x01}},                                      // used blocks only
    };
    // The sizes are kilobytes followed by bytes: 1760 times 512 is 901,120, or 880 KB and 0, and
    // the 8 used blocks make 4096, or 4 KB and 0.
    for (const auto& [offset, golden] : fields) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(std::vector<UBYTE>(bytes.begin() + offset, bytes.begin() + offset + golden.size()), golden);
    }
    ASSERT_NE(entry->root, nullptr);
    EXPECT_STREQ(entry->root->name, "FD0:");
    EXPECT_EQ(entry->root->nodeType, kNodeRoot);
    EXPECT_EQ(entry->root->rootKind, kRootVolume);
    // The bitmap comes before the data in the file list, and the checks below depend on that
    // order.
    const FileNode* bitmap = entry->root->firstFile;
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->nodeType, kNodeImageBitmap);
    EXPECT_STREQ(bitmap->name, "Image Bitmap");
    EXPECT_EQ(bitmap->size.kilobytes, 0u);
    EXPECT_EQ(bitmap->size.bytes, 512);
    const FileNode* data = bitmap->next;
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->nodeType, kNodeImageData);
    // Each block counts 516 bytes here, 4 more than its contents, so 8 blocks make 4128: 4 KB and
    // 32 bytes.
    EXPECT_EQ(data->size.kilobytes * 1024u + static_cast<ULONG>(data->size.bytes), 516u * 8);
    EXPECT_TRUE(data->status & kFileSelected);
    // Both items are selected, and the root's totals must already include them: 512 plus 4128 is
    // 4640 bytes.
    EXPECT_EQ(entry->root->selectedFiles, 2u);
    EXPECT_EQ(entry->root->selectedTreeBytes.kilobytes * 1024u + static_cast<ULONG>(entry->root->selectedTreeBytes.bytes),
              512u + 516u * 8);
    // The name is recorded as it was passed in, colon included; the test below passes FD0 without
    // one and gets it back that way.
    EXPECT_EQ(lines, std::vector<std::string>{"\n\nIMAGE \"FD0:\" USEDBLOCKSONLY\n"});
    free_volume_entry(entry);
}

TEST_F(PartitionAnalysisTest, AllBlocksWhenUsedBlocksOnlyIsOff)
{
    FfsImage image;
    mount(image);
    std::vector<std::string> lines;
    set_filter_record_sink([&](std::string_view line) { lines.emplace_back(line); });
    VolumeEntry* entry = AddImageEntry("FD0", 0);
    ASSERT_NE(entry, nullptr);
    // The image's bitmap is good, yet the entry says invalid: when all blocks are wanted, the
    // entry must not claim a bitmap that it does not carry.
    EXPECT_EQ(static_cast<LONG>(entry->diskState), kBitmapInvalid);
    EXPECT_EQ(entry->numBlocksUsed, 1760u);
    EXPECT_EQ(entry->inUse, 0);
    // Without a bitmap item the data item comes first and stands alone, with 1760 times 516, or
    // 908,160 bytes.
    const FileNode* only = entry->root->firstFile;
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->nodeType, kNodeImageData);
    EXPECT_EQ(only->next, nullptr);
    EXPECT_EQ(only->size.kilobytes * 1024u + static_cast<ULONG>(only->size.bytes), 516u * 1760);
    EXPECT_EQ(lines, std::vector<std::string>{"\n\nIMAGE \"FD0\"\n"});
    free_volume_entry(entry);
}

TEST_F(PartitionAnalysisTest, AnEightGigabytePartitionKeepsItsSizeIn64Bits)
{
    FfsImage image;
    image.layout.surfaces = 16;
    image.layout.sectors = 63;
    // Cylinders count from 0, so there are 16,644 of them, times 16 surfaces and 63 sectors.
    image.layout.highCylinder = 16643;  // 16,777,152 blocks of 512 bytes
    mount(image);
    VolumeEntry* entry = AddImageEntry("FD0", 0);
    ASSERT_NE(entry, nullptr);
    std::uint64_t capacity = 0;
    core::BigSizeToUInt64(&entry->capacity, &capacity);
    // The product is 8,589,901,824, beyond 32 bits. A sum done in 32 bits anywhere on the way
    // would come back too small.
    EXPECT_EQ(capacity, 16777152ull * 512);
    std::uint64_t data = 0;
    core::BigSizeToUInt64(&entry->root->firstFile->size, &data);
    EXPECT_EQ(data, 16777152ull * 516);
    free_volume_entry(entry);
}

TEST_F(PartitionAnalysisTest, TheListKeepsOnlyDevicesThatCanBeImaged)
{
    const std::string path = image_path();
    test_support::write_blank_image(path, FfsLayout{});
    // FD0 is the one entry that may stay. BACK ends before it starts, ZERO has no sectors in a
    // block, PLAIN has no geometry, and IXPIPE differs from SHORT only in its name and unit.
    dos::load_dos_list_text("device FD0 file=" + path + " blocksize=512 surfaces=2 sectors=11 highcyl=79 root=" +
                            dir.string() + " volume=Floppy\n"
                            "device IXPIPE exec=partition.device unit=9 blocksize=512 surfaces=1 sectors=1 highcyl=1\n"
                            "device BACK exec=partition.device unit=8 blocksize=512 surfaces=1 sectors=1 lowcyl=5 highcyl=4\n"
                            "device ZERO exec=partition.device unit=7 blocksize=512 surfaces=1 sectors=1 highcyl=1 sectorperblock=0\n"
                            "device SHORT exec=partition.device unit=6 blocksize=512 surfaces=1 sectors=1 highcyl=1\n"
                            "device PLAIN\n");
    ASSERT_TRUE(dos::mount_list_problems().empty()) << dos::mount_list_problems().front();
    {
        // The entry is altered in place, so the list stays locked until the change is done.
        dos::DosList* list = dos::LockDosList(dos::LDF_DEVICES | dos::LDF_READ);
        dos::DosList* entry = dos::FindDosEntry(list, "SHORT", dos::LDF_DEVICES);
        const auto* startup = static_cast<dos::FileSysStartupMsg*>(dos::BADDR(entry->dol_Startup));
        // A table size of 10 makes the high cylinder the last valid entry, so the later ones, the
        // DOS type among them, may not be read. SHORT is left out for that alone.
        static_cast<dos::DosEnvec*>(dos::BADDR(startup->fssm_Environ))->de_TableSize = 10;
        dos::UnLockDosList(dos::LDF_DEVICES | dos::LDF_READ);
    }
    const std::vector<PartitionListEntry> list = BuildPartitionList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].deviceName, "FD0");
    // The volume name follows the device name in brackets.
    EXPECT_EQ(list[0].label, "FD0 (Floppy)");
}

TEST_F(PartitionAnalysisTest, TheLimitLeavesOutTheEntryBeingReplaced)
{
    FfsImage image;
    mount(image);
    LONG shown = 0;
    SelectionUi ui;
    // Stands in for the user and notes which requester was asked for; shown stays 0 as long as
    // none appears.
    ui.ShowRequester = [&](ULONG kind, APTR, const char*, const char*, const char*) {
        shown = static_cast<LONG>(kind);
        return LONG{1};
    };
    set_selection_ui(ui);
    core::IndexedList* list = core::CreateIndexedList(nullptr, kVolumeListCapacity, kVolumeListGrowStep);
    VolumeEntry* first = AddImageEntry("FD0", 0);
    ASSERT_NE(first, nullptr);
    // The selection stands just below the limit with the first image in it.
    core::BigSizeSetUInt64(&first->root->selectedTreeBytes, (std::uint64_t{kSelectionLimitKilobytes} << 10) - 1024);
    // From here the list owns the first entry, and freeing the list frees it.
    core::AddIndexedNode(list, &first->head);
    // Naming the first entry as the one being replaced takes its total out of the sum, so the new
    // image fits easily.
    VolumeEntry* replacing = AddImageEntry("FD0", 0, list, first);
    EXPECT_NE(replacing, nullptr);
    EXPECT_EQ(shown, 0);
    // With nothing to replace, the first entry counts in full and the same image goes over the
    // limit: null comes back after the requester.
    VolumeEntry* beside = AddImageEntry("FD0", 0, list, nullptr);
    EXPECT_EQ(beside, nullptr);
    EXPECT_EQ(shown, static_cast<LONG>(kKindLimitReached));
    if (replacing)
        free_volume_entry(replacing);
    // The requester lambda refers to a local variable, so it must be removed before the test
    // returns.
    set_selection_ui({});
    FreeVolumeListIfAny(list);
}

}  // namespace

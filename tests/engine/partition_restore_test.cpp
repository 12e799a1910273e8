// Partition images through the whole run control and the real workers, on
// image files standing in for partitions: a backup of only the used blocks
// and of every block, restored onto a blank partition of the same geometry
// and compared; hostile image records; a destination of another geometry.
#include "engine/partition_restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/settings_values.h"
#include "engine/sender.h"
#include "operation/backup_run.h"
#include "operation/restore_run.h"
#include "platform/devices/block_leaf.h"
#include "platform/devices/builtin_devices.h"
#include "platform/devices/partition.h"
#include "platform/dos/dos_list.h"
#include "platform/exec/tasks.h"
#include "selection/partition_analysis.h"
#include "selection/volume_list.h"
#include "tests/support/partition_image.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using core::TaskAnswer;
using core::TaskRequest;
using core::code_of;
using test_support::FfsImage;
using test_support::FfsLayout;

operation::BackupReport run_backup(const operation::BackupRunOptions& options)
{
    operation::start_backup(options);
    for (;;) {
        operation::serve_backup();
        if (operation::backup_ended())
            return operation::take_backup_report();
        exec::Wait(operation::run_wait_mask());
    }
}

operation::RestoreReport run_restore(const operation::RestoreRunOptions& options)
{
    operation::start_restore(options);
    for (;;) {
        operation::serve_restore();
        if (operation::restore_ended())
            return operation::take_restore_report();
        exec::Wait(operation::run_wait_mask());
    }
}

struct ImageRuns : ::testing::Test {
    fs::path dir;
    FfsImage image;
    std::vector<std::uint32_t> used;
    core::SettingsValues saved = core::Settings;

    void SetUp() override
    {
        devices::register_builtin_devices();
        dir = test_support::make_temp_dir("image-runs");
        ASSERT_FALSE(dir.empty());
        fs::create_directories(dir / "backup");
        // 4 cylinders of 7 heads x 25 sectors: 700 blocks in windows of 128
        // (64 KB), the last of which overlaps the one before.
        image.layout.surfaces = 7;
        image.layout.sectors = 25;
        image.layout.highCylinder = 3;
        image.data = {2, 3, 5, 200, 349, 351, 352, 500, 530, 699};
        used = test_support::write_ffs_image(src(), image);
        test_support::write_blank_image(dst(), image.layout);
        mount();
    }
    void TearDown() override
    {
        core::Settings = saved;
        dos::load_dos_list_text("");
        fs::remove_all(dir);
    }
    std::string src() const { return (dir / "src.img").string(); }
    std::string dst() const { return (dir / "dst.img").string(); }
    void mount(const FfsLayout& dstLayout = {}, bool dstOwn = false)
    {
        dos::load_dos_list_text("volume Backup root=\"" + (dir / "backup").string() + "\"\n" +
                                test_support::partition_mount_line("SRC", src(), image.layout) +
                                test_support::partition_mount_line("DST", dst(), dstOwn ? dstLayout : image.layout));
        ASSERT_TRUE(dos::mount_list_problems().empty()) << dos::mount_list_problems().front();
    }

    operation::BackupReport backup(bool usedBlocksOnly, exec::LONG readErrorAnswer = 0)
    {
        core::IndexedList* list =
            core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
        selection::VolumeEntry* entry = selection::AddImageEntry("SRC", usedBlocksOnly);
        EXPECT_NE(entry, nullptr);
        core::AddIndexedNode(list, &entry->head);
        core::Settings.medium = 1;
        core::Settings.backupPath.fill('\0');
        std::strcpy(core::Settings.backupPath.data(), "Backup:image.bak");
        selection::BackupJob job;
        operation::BackupRunOptions options;
        options.volumes = list;
        options.job = &job;
        options.script.answers[code_of(TaskRequest::FileExists)] = code_of(TaskAnswer::First);
        if (readErrorAnswer)
            options.script.answers[code_of(TaskRequest::DeviceReadError)] = readErrorAnswer;
        operation::BackupReport report = run_backup(options);
        selection::FreeVolumeListIfAny(list);
        return report;
    }

    operation::RestoreReport restore(bool compare, const char* to = "DST")
    {
        operation::RestoreRunOptions options;
        options.backupFile = "Backup:image.bak";
        options.destination = "Backup:";
        options.compare = compare;
        options.partitionDestinations["SRC"] = to;
        options.script.answers[code_of(TaskRequest::OverwritePartition)] = code_of(TaskAnswer::First);
        options.script.answers[code_of(TaskRequest::PartitionNotFound)] = code_of(TaskAnswer::Cancel);
        return run_restore(options);
    }

    std::vector<std::uint8_t> block_of(const std::string& path, std::uint32_t b)
    {
        return test_support::read_image_block(path, image.layout, b);
    }
};

std::vector<char> whole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::vector<exec::LONG> codes(const std::vector<operation::SeenRequest>& requests)
{
    std::vector<exec::LONG> out;
    for (const auto& r : requests)
        out.push_back(r.code);
    return out;
}

TEST_F(ImageRuns, UsedBlocksComeBackIdenticalAndTheRestStaysZero)
{
    const operation::BackupReport saved = backup(true);
    ASSERT_TRUE(saved.finished) << (saved.failures.empty() ? "" : saved.failures.front());
    // The stream holds the bitmap (one block) and each used block behind its number.
    const operation::RestoreReport restored = restore(false);
    ASSERT_TRUE(restored.finished) << (restored.failures.empty() ? "" : restored.failures.front());
    EXPECT_TRUE(restored.failures.empty()) << restored.failures.front();
    EXPECT_EQ(codes(restored.requests), std::vector<exec::LONG>{code_of(TaskRequest::OverwritePartition)});
    EXPECT_EQ(restored.requests[0].text, "DST");
    EXPECT_EQ(restored.requests[0].argument2, 0u);  // the blank partition's first long, shown as its ID
    const std::vector<std::uint8_t> zeros(512, 0);
    for (std::uint32_t b = 0; b < image.layout.blocks(); ++b) {
        const bool inUse = std::find(used.begin(), used.end(), b) != used.end();
        ASSERT_EQ(block_of(dst(), b), inUse ? block_of(src(), b) : zeros) << "block " << b;
    }
    EXPECT_EQ(fs::file_size(dst()), image.layout.file_size());

    const operation::RestoreReport equal = restore(true);
    ASSERT_TRUE(equal.finished);
    EXPECT_EQ(equal.counts.differentContents, 0u);
    EXPECT_EQ(equal.counts.restoredOrEqual, 2u);  // bitmap and data
    EXPECT_EQ(equal.differingBlocks.at("SRC"), 0u);

    std::vector<std::uint8_t> changed = block_of(dst(), 349);
    changed[100] ^= 0xFF;
    test_support::write_image_block(dst(), image.layout, 349, changed);
    const operation::RestoreReport differs = restore(true);
    ASSERT_TRUE(differs.finished);
    EXPECT_EQ(differs.counts.differentContents, 1u);
    EXPECT_EQ(differs.differingBlocks.at("SRC"), 1u);
}

// The items' bytes in the stream: the bitmap blocks as they lie on the
// partition, then for every used block, in order, its u32 number and its
// bytes; free blocks leave gaps in the numbers.
TEST_F(ImageRuns, TheItemsHoldTheBitmapAndTheNumberedUsedBlocks)
{
    ASSERT_TRUE(backup(true).finished);
    const std::vector<char> stream = whole((dir / "backup" / "image.bak").string());
    std::vector<char> bitmap;
    for (std::uint32_t b = image.layout.root() + 1; b <= image.layout.root() + 1; ++b) {
        const std::vector<std::uint8_t> block = block_of(src(), b);
        bitmap.insert(bitmap.end(), block.begin(), block.end());
    }
    std::vector<char> data;
    for (const std::uint32_t b : used) {
        for (const int shift : {24, 16, 8, 0})
            data.push_back(static_cast<char>(b >> shift));
        const std::vector<std::uint8_t> block = block_of(src(), b);
        data.insert(data.end(), block.begin(), block.end());
    }
    EXPECT_EQ(used.size(), 13u);  // reserved, root, the bitmap block (also a data block here), data
    const auto atBitmap = std::search(stream.begin(), stream.end(), bitmap.begin(), bitmap.end());
    const auto atData = std::search(stream.begin(), stream.end(), data.begin(), data.end());
    ASSERT_NE(atBitmap, stream.end());
    ASSERT_NE(atData, stream.end());
    EXPECT_LT(atBitmap, atData);
    // The data item is the stream's last: nothing follows its last record.
    EXPECT_EQ(static_cast<std::size_t>(atData - stream.begin()) + data.size(), stream.size());
}

// A leaf over the source image whose window reads over block 349 fail.
struct FailingWindow final : devices::BlockLeaf {
    std::shared_ptr<devices::BlockLeaf> inner;
    std::uint64_t size() override { return inner->size(); }
    bool write_protected() override { return true; }
    int read(std::uint64_t at, std::span<std::uint8_t> bytes) override
    {
        const std::uint64_t bad = 349 * 512;
        if (bytes.size() > 512 && at <= bad && bad < at + bytes.size())
            return -5;
        return inner->read(at, bytes);
    }
    int write(std::uint64_t, std::span<const std::uint8_t>) override { return -30; }
};

// An unreadable window that the user ignores is saved as zeros, never as
// what the buffer held before, and the data item says it is incomplete.
TEST_F(ImageRuns, AnIgnoredReadErrorSavesZerosAndMarksTheItem)
{
    auto failing = std::make_shared<FailingWindow>();
    std::string why;
    failing->inner = devices::open_block_file(src(), true, &why);
    devices::attach_partition_unit(0, failing);  // SRC, the first file= device of the list
    const operation::BackupReport saved = backup(true, code_of(TaskAnswer::Ignore));
    devices::detach_partition_unit(0);
    ASSERT_TRUE(saved.finished);
    std::vector<exec::LONG> asked = codes(saved.requests);
    EXPECT_EQ(asked, std::vector<exec::LONG>{code_of(TaskRequest::DeviceReadError)});
    EXPECT_EQ(saved.requests[0].text, "SRC");
    EXPECT_EQ(saved.requests[0].argument2, 349u);  // the window starts at the block wanted

    const operation::RestoreReport restored = restore(false);
    ASSERT_TRUE(restored.finished);
    const std::vector<std::uint8_t> zeros(512, 0);
    EXPECT_EQ(block_of(dst(), 349), zeros);
    EXPECT_EQ(block_of(dst(), 200), block_of(src(), 200));
    EXPECT_EQ(block_of(dst(), 500), block_of(src(), 500));
    bool marked = false;
    for (const operation::RestoredFile& file : restored.files)
        if (file.path == "SRC/Image Data")
            marked = (file.status & selection::kFileBackupError) != 0;
    EXPECT_TRUE(marked);
}

TEST_F(ImageRuns, WithoutItsBitmapEveryBlockIsSaved)
{
    // Free blocks hold bytes of their own: a partition without a valid bitmap keeps them too.
    for (const std::uint32_t b : {100u, 600u})
        test_support::write_image_block(src(), image.layout, b, test_support::pattern_block(512, b, 9));
    std::vector<std::uint8_t> root = block_of(src(), image.layout.root());
    test_support::set_be32(root, 512 - 200, 0);  // bm_flag: invalid
    test_support::write_image_block(src(), image.layout, image.layout.root(), root);
    ASSERT_TRUE(backup(true).finished);
    const operation::RestoreReport restored = restore(false);
    ASSERT_TRUE(restored.finished);
    EXPECT_TRUE(restored.failures.empty()) << restored.failures.front();
    EXPECT_TRUE(whole(dst()) == whole(src()));
}

// Block numbers come from the backup: one outside the partition, the flush
// mark, or one out of order is never written, and reported.
TEST_F(ImageRuns, HostileBlockNumbersAreNeverWritten)
{
    ASSERT_TRUE(backup(true).finished);
    const fs::path file = dir / "backup" / "image.bak";
    const std::vector<char> original = whole(file.string());
    // The record of block 349: its number, then the block, which begins with it too.
    const std::vector<char> record = {0, 0, 1, 0x5D, 0, 0, 1, 0x5D};
    const auto at = std::search(original.begin(), original.end(), record.begin(), record.end());
    ASSERT_NE(at, original.end());
    const std::size_t offset = static_cast<std::size_t>(at - original.begin());
    for (const std::uint32_t number : {700u, 0xFFFFFFFFu, 4u}) {
        SCOPED_TRACE(number);
        std::vector<char> bytes = original;
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<char>(number >> (24 - 8 * i));
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        test_support::write_blank_image(dst(), image.layout);
        const operation::RestoreReport restored = restore(false);
        ASSERT_TRUE(restored.finished);
        ASSERT_FALSE(restored.failures.empty());
        EXPECT_NE(restored.failures.front().find("block " + std::to_string(number)), std::string::npos)
            << restored.failures.front();
        EXPECT_EQ(block_of(dst(), 349), std::vector<std::uint8_t>(512, 0));
        EXPECT_EQ(block_of(dst(), 351), block_of(src(), 351));  // the records after it still count
        EXPECT_EQ(fs::file_size(dst()), image.layout.file_size());
    }
}

TEST_F(ImageRuns, ADestinationOfAnotherGeometryIsRefused)
{
    ASSERT_TRUE(backup(true).finished);
    FfsLayout other = image.layout;
    other.highCylinder = 4;
    test_support::write_blank_image(dst(), other);
    mount(other, true);
    const operation::RestoreReport restored = restore(false);
    EXPECT_FALSE(restored.failures.empty());
    const std::vector<std::uint8_t> zeros(512, 0);
    EXPECT_EQ(block_of(dst(), 0), zeros);  // untouched
}

// A read-only partition (as a mounted block device is) is never written raw:
// the restore says so (117) and stops there.
TEST_F(ImageRuns, AWriteProtectedDestinationIsRefused)
{
    ASSERT_TRUE(backup(true).finished);
    std::string line = test_support::partition_mount_line("DST", dst(), image.layout);
    line.insert(line.size() - 1, " readonly");
    dos::load_dos_list_text("volume Backup root=\"" + (dir / "backup").string() + "\"\n" +
                            test_support::partition_mount_line("SRC", src(), image.layout) + line);
    ASSERT_TRUE(dos::mount_list_problems().empty());
    const operation::RestoreReport restored = restore(false);
    ASSERT_TRUE(restored.finished);
    EXPECT_EQ(codes(restored.requests), std::vector<exec::LONG>{code_of(TaskRequest::PartitionNotFound)});
    EXPECT_EQ(block_of(dst(), 0), std::vector<std::uint8_t>(512, 0));
    // A compare only reads: it goes on.
    EXPECT_TRUE(restore(true).finished);
}

TEST_F(ImageRuns, AnUnknownDestinationNameIsRefused)
{
    ASSERT_TRUE(backup(true).finished);
    const operation::RestoreReport restored = restore(false, "NOSUCH");
    EXPECT_FALSE(restored.failures.empty());
}

}  // namespace

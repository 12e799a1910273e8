// The block-device medium through the whole run control and the real
// workers: a backup to a set of three removable media (image files put into
// the drive on request) restored and compared exactly, a stream that ends
// at a medium's very end, and the same tree from a backup file and from a
// block-device set restoring to identical trees.
#include "engine/block_device_medium.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "core/settings_values.h"
#include "engine/block_device_header.h"
#include "operation/backup_run.h"
#include "operation/restore_run.h"
#include "platform/devices/builtin_devices.h"
#include "platform/devices/medium_slot.h"
#include "platform/devices/partition.h"
#include "platform/dos/dos_list.h"
#include "platform/exec/tasks.h"
#include "selection/volume_list.h"
#include "tests/support/tree_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::TaskAnswer;
using core::TaskRequest;
using core::code_of;
using exec::LONG;

// The mount lines below spell this unit out as unit=20, so the number and those texts must change
// together.
constexpr exec::ULONG kUnit = 20;
constexpr std::uint64_t kCylinder = 2048;  // one head, four sectors of 512 bytes: B = 2048

// Runs a backup to its end on the calling task. Each turn serves first, then looks for the end,
// and only then sleeps, so a run that ended while being served is never waited for again.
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

// A file that cannot be opened gives an empty vector, just as an empty file does, so callers check
// existence or size apart from this.
std::vector<char> whole(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Every file below a directory, by relative path, with its bytes.
std::map<std::string, std::vector<char>> tree_of(const fs::path& root)
{
    std::map<std::string, std::vector<char>> out;
    // Directories leave no entry, so a missing empty directory does not show up in a comparison of
    // two trees. A root that does not exist throws instead of giving an empty map.
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file())
            out[fs::relative(item.path(), root).string()] = whole(item.path());
    return out;
}

// A test calls build once, then runs backups and restores whose scripts put image files into the
// shared slot. The images stay in the media directory between runs, which is how a restore finds
// what the backup wrote.
struct BlockDeviceRuns : ::testing::Test {
    test_support::TreeFixture tree;
    // Shared with the partition unit, so a medium put in here is what the device sees while a run
    // is going on.
    std::shared_ptr<devices::MediumSlot> slot = std::make_shared<devices::MediumSlot>();
    fs::path media;
    // Used by build for the mount line and by insert for the size of new images. A change after
    // build reaches only images made later, so the device must then be mounted anew as well.
    std::uint64_t cylinders = 40;
    std::vector<exec::ULONG> inserted;  // the media put in, in order
    // Copied when the fixture is constructed, before a test can change the settings, and put back
    // by TearDown.
    core::SettingsValues saved = core::Settings;

    void SetUp() override { devices::register_builtin_devices(); }
    void TearDown() override
    {
        devices::detach_partition_unit(kUnit);
        core::Settings = saved;
        dos::load_dos_list_text("");
    }

    void build(const std::string& files)
    {
        // highcyl names the last cylinder, not the count: 40 cylinders give highcyl=39 and images
        // of 40 x 2048 = 81,920 bytes.
        ASSERT_EQ(tree.build("volume Src\nvolume Out\nhostdir media\n" + files +
                             "mount device MEDIUM exec=partition.device unit=20 blocksize=512 surfaces=1 sectors=4 "
                             "highcyl=" + std::to_string(cylinders - 1) + "\n"),
                  "");
        media = fs::path(tree.top) / "media";
        // The slot is still empty here, so even medium 1 gets in only through the script's answer
        // to a request.
        devices::attach_partition_unit(kUnit, slot);
    }
    // The same number gives the same file each time, 3 being medium-003.img, so a medium asked for
    // again comes back with its contents.
    fs::path medium_path(exec::ULONG number) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "medium-%03u.img", static_cast<unsigned>(number));
        return media / name;
    }
    // Puts medium `number` into the drive, made blank when it is new.
    void insert(exec::ULONG number)
    {
        const fs::path path = medium_path(number);
        // An image that exists is left as it is, whatever its size; only a new one takes its size
        // from cylinders.
        if (!fs::exists(path)) {
            { std::ofstream(path, std::ios::binary); }
            fs::resize_file(path, cylinders * kCylinder);
        }
        std::string why;
        slot->insert(devices::open_block_file(path.string(), false, &why));
        inserted.push_back(number);
    }
    // The answers of someone who swaps the media as asked.
    operation::RunScript media_script()
    {
        operation::RunScript script;
        script.answers[code_of(TaskRequest::UnknownDataOnMedium)] = code_of(TaskAnswer::First);
        script.answers[code_of(TaskRequest::MediumOfOtherSet)] = code_of(TaskAnswer::First);
        // The function holds this fixture's address, so a run using the script must end before the
        // fixture does.
        script.answer = [this](const operation::SeenRequest& seen) -> std::optional<LONG> {
            if (seen.code == code_of(TaskRequest::InsertMedium) ||
                seen.code == code_of(TaskRequest::InsertMediumForDirectory) ||
                seen.code == code_of(TaskRequest::WrongMediumForReading)) {
                // All three requests carry the wanted medium's number in argument 1. The medium
                // goes in before the answer is returned, so it is there when the run acts on the
                // answer.
                insert(static_cast<exec::ULONG>(seen.argument1));
                return code_of(TaskAnswer::First);
            }
            return std::nullopt;
        };
        return script;
    }

    operation::BackupReport backup_to_media(selection::BackupJob& job)
    {
        // The value 2 together with blockDeviceMedium selects the device named below; the last
        // test sets 1 to write to backupPath instead.
        core::Settings.medium = 2;
        core::Settings.blockDeviceMedium = 1;
        core::Settings.blockDevice.fill('\0');
        std::strcpy(core::Settings.blockDevice.data(), "MEDIUM");
        return backup(job, media_script());
    }
    // The job belongs to the caller, who reads its header after the run, while the volume list
    // lives only for this call.
    operation::BackupReport backup(selection::BackupJob& job, operation::RunScript script)
    {
        core::IndexedList* list =
            core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
        // An empty string means the path was added. EXPECT is used because gtest's ASSERT macros
        // cannot stand in a function that returns a value.
        EXPECT_EQ(operation::add_selected_path(list, "Src:data"), "");
        operation::BackupRunOptions options;
        options.volumes = list;
        options.job = &job;
        options.script = std::move(script);
        operation::BackupReport report = run_backup(options);
        // The options hold only a pointer to the list, so it may be freed only once run_backup has
        // returned.
        selection::FreeVolumeListIfAny(list);
        return report;
    }
    operation::RestoreReport restore_from_media(const std::string& to, bool compare)
    {
        operation::RestoreRunOptions options;
        options.blockDevice = "MEDIUM";
        options.destination = to;
        options.compare = compare;
        options.script = media_script();
        return run_restore(options);
    }
};

TEST_F(BlockDeviceRuns, ASetOfThreeMediaIsWrittenReadAndComparedExactly)
{
    // The files hold 180,010 bytes. One medium takes 40 x 2044 - 570 = 81,190 stream bytes, so two
    // (162,380) are too few and three (243,570) are enough.
    build("file Src:data/a size=70000 seed=1\nfile Src:data/b size=60000 seed=2\nfile Src:data/sub/c size=50000 seed=3\n"
          "file Src:data/d size=10 seed=4\n");
    selection::BackupJob job;
    const operation::BackupReport saved = backup_to_media(job);
    ASSERT_TRUE(saved.finished) << (saved.failures.empty() ? "" : saved.failures.front());
    EXPECT_EQ(job.header.mediaUsed, 3u);
    // 1, 2, 3, then 1 again for the directory information.
    EXPECT_EQ(inserted, (std::vector<exec::ULONG>{1, 2, 3, 1}));
    for (exec::ULONG n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(fs::file_size(medium_path(n)), cylinders * kCylinder);  // nothing past the last block
        const std::vector<char> bytes = whole(medium_path(n));
        ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "BRIS");
        // Reads four bytes, highest first. The casts to unsigned char keep a byte such as 0xFF
        // from being widened as a negative number and filling the higher bits.
        const auto be32 = [&](std::size_t at) {
            return std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24 |
                   std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
                   std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 |
                   static_cast<unsigned char>(bytes[at + 3]);
        };
        // The position checked next is stored as kilobytes at 558 and the remaining bytes at 562:
        // medium 2 starts at 81,190 = 79 x 1024 + 294.
        EXPECT_EQ(be32(570), n);
        // Medium n's first stream position: (n - 1) x (N x (B - 4) - 570); its block 0 follows (n - 1) x N blocks.
        EXPECT_EQ(be32(558) * 1024ull + be32(562), (n - 1) * engine::block_medium_capacity(2048, 40));
        EXPECT_EQ(be32(566), (n - 1) * 40);
    }

    inserted.clear();
    const operation::RestoreReport restored = restore_from_media("Out:", false);
    // The text after << is evaluated only when the check fails.
    ASSERT_TRUE(restored.finished) << (restored.failures.empty() ? "" : restored.failures.front());
    EXPECT_TRUE(restored.failures.empty()) << restored.failures.front();
    EXPECT_EQ(tree_of(tree.host("Out:data")), tree_of(tree.host("Src:data")));

    // Reads the same media once more, now against the source files; the four counted below are the
    // files, without the directory sub.
    const operation::RestoreReport compared = restore_from_media("Src:", true);
    ASSERT_TRUE(compared.finished);
    EXPECT_EQ(compared.counts.differentContents, 0u);
    EXPECT_EQ(compared.counts.restoredOrEqual, 4u);
}

TEST_F(BlockDeviceRuns, AStreamThatEndsAtAMediumsEndWritesNothingPastIt)
{
    // Measure the stream of the tree, then size a file so that the stream
    // fills the first medium to its last byte.
    cylinders = 200;
    build("file Src:data/a size=1000 seed=5\n");
    selection::BackupJob first;
    ASSERT_TRUE(backup_to_media(first).finished);
    std::uint64_t length = 0;
    core::BigSizeToUInt64(&first.header.streamLength, &length);
    cylinders = 60;
    const std::uint64_t capacity = engine::block_medium_capacity(2048, 60);
    // Guards the unsigned subtraction below, which would wrap round to a huge size if the stream
    // were already longer than the medium.
    ASSERT_GT(capacity, length);
    // Counts on each byte added to the file adding one to the stream, which the length check after
    // the second backup confirms. The capacity is 60 x 2044 - 570 = 122,070, so a measured 5,000
    // would add 117,070 bytes.
    fs::resize_file(tree.host("Src:data/a"), 1000 + (capacity - length));
    // The old images have 200 cylinders and insert would reuse them at that size, so they must go
    // before the smaller device is used.
    for (exec::ULONG n = 1; n <= 2; ++n)
        fs::remove(medium_path(n));
    // The list from build still describes 200 cylinders. The volumes keep their roots, so the
    // resized file stays in place, and highcyl=59 has to match cylinders = 60.
    dos::load_dos_list_text("volume Src root=\"" + tree.roots["Src"] + "\"\nvolume Out root=\"" + tree.roots["Out"] +
                            "\"\ndevice MEDIUM exec=partition.device unit=20 blocksize=512 surfaces=1 sectors=4 "
                            "highcyl=59\n");
    inserted.clear();
    selection::BackupJob exact;
    const operation::BackupReport saved = backup_to_media(exact);
    ASSERT_TRUE(saved.finished) << (saved.failures.empty() ? "" : saved.failures.front());
    core::BigSizeToUInt64(&exact.header.streamLength, &length);
    EXPECT_EQ(length, capacity);
    EXPECT_EQ(exact.header.mediaUsed, 1u);
    EXPECT_EQ(inserted, (std::vector<exec::ULONG>{1}));  // no second medium was asked for
    // Its image was removed above, so a file found here could only come from this backup.
    EXPECT_FALSE(fs::exists(medium_path(2)));
    EXPECT_EQ(fs::file_size(medium_path(1)), 60 * kCylinder);

    const operation::RestoreReport restored = restore_from_media("Out:", false);
    ASSERT_TRUE(restored.finished) << (restored.failures.empty() ? "" : restored.failures.front());
    EXPECT_EQ(tree_of(tree.host("Out:data")), tree_of(tree.host("Src:data")));
}

TEST_F(BlockDeviceRuns, ABackupFileAndABlockDeviceSetRestoreToTheSameTree)
{
    build("file Src:data/a size=30000 seed=7\nfile Src:data/x/y size=90000 seed=8\nfile Src:data/x/empty size=0\n");
    selection::BackupJob toMedia;
    ASSERT_TRUE(backup_to_media(toMedia).finished);

    core::Settings.medium = 1;
    core::Settings.backupPath.fill('\0');
    // The backup file lies on Out: beside the two destination directories, not inside them, so it
    // does not turn up in the trees compared below.
    std::strcpy(core::Settings.backupPath.data(), "Out:tree.bak");
    selection::BackupJob toFile;
    ASSERT_TRUE(backup(toFile, {}).finished);

    fs::create_directories(tree.host("Out:") + "/fromdev");
    fs::create_directories(tree.host("Out:") + "/fromfile");
    ASSERT_TRUE(restore_from_media("Out:fromdev", false).finished);
    operation::RestoreRunOptions options;
    options.backupFile = "Out:tree.bak";
    options.destination = "Out:fromfile";
    const operation::RestoreReport fromFile = run_restore(options);
    ASSERT_TRUE(fromFile.finished);
    const auto a = tree_of(tree.host("Out:") + "/fromdev");
    // Counts the empty file too, and keeps two restores that both produced nothing from passing as
    // equal.
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(a, tree_of(tree.host("Out:") + "/fromfile"));
}

}  // namespace

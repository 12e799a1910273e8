// The sequential tape path against Debian's tgt, a real SSC target written
// elsewhere, over libiscsi: a whole backup to a tgt tape in variable block
// mode, its restore and compare, and a second set appended. tgt reports no
// positions and cannot LOCATE, so the sets are found by their filemarks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "core/error_list.h"
#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "core/timer_request.h"
#include "operation/backup_run.h"
#include "operation/restore_run.h"
#include "operation/tape_answers.h"
#include "platform/devices/builtin_devices.h"
#include "platform/devices/scsi.h"
#include "selection/volume_list.h"
#include "tape/tape_ui.h"
#include "tests/support/fake_main.h"
#include "tests/support/tape_drive_fixture.h"
#include "tests/support/tgt_target.h"
#include "tests/support/tree_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::code_of;
using core::TaskAnswer;
using core::TaskRequest;

// The unit table built in SetUpTestSuite and Settings.scsiUnit both use this number; if they
// differed, the run would not reach the tgt drive.
constexpr exec::ULONG kUnit = 31;
constexpr int kLun = 1;

// Maps each regular file below root to its whole contents. Directories are skipped, so an empty
// directory leaves no trace in the map, while an empty file appears with an empty string. A
// missing root makes the iterator throw.
std::map<std::string, std::string> files_of(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        // Keys are relative to root, so a tree under Src and its copy under Dest give equal maps.
        out[fs::relative(entry.path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

// One tgt target serves the whole suite, so what is on its tape outlasts a single test; the source
// tree and the streamer settings are set up anew for each test.
class TapeTgtTest : public ::testing::Test {
protected:
    static std::string folder;
    static std::unique_ptr<tgt_test::TgtTarget> target;
    // Why the target did not start. It stays empty on success, and SetUp tests it before touching
    // anything else.
    static std::string failure;
    test_support::TreeFixture fixture;
    core::StreamerSettings savedStored;

    static void SetUpTestSuite()
    {
        folder = tape_test::make_temp_dir("tgt-run");
        target = std::make_unique<tgt_test::TgtTarget>();
        if (!target->start(folder, {{kLun, 200, false}})) {
            failure = target->why();
            return;
        }
        // The line reads "31", a space and the target's URL. It is built only after start has
        // succeeded, and before a test opens the unit.
        devices::load_scsi_units_text(std::to_string(kUnit) + " " + target->url(kLun) + "\n");
    }

    static void TearDownTestSuite()
    {
        target->stop();
        target.reset();
        std::error_code ignored;
        // The folder goes after the target has stopped using it. The error_code overload keeps a
        // failed removal from throwing.
        fs::remove_all(folder, ignored);
    }

    void SetUp() override
    {
        ASSERT_TRUE(failure.empty()) << failure;
        core::FreeErrorRecords();
        // Taken before the stored settings are overwritten below, so that TearDown can put them
        // back.
        savedStored = core::StoredStreamerSettings;
        // build returns an empty string on success. The tree has three files, one of them empty,
        // and an empty directory; the compare count in the test rests on that three.
        ASSERT_EQ(fixture.build(R"(
volume Src
volume Dest
volume Cat
file Src:t/a size=300000 seed=1
file Src:t/b size=0
file Src:t/sub/c size=1000000 seed=2
dir Src:t/empty
)"),
                  "");
        devices::register_builtin_devices();
        core::Settings.scsiDevice = {};
        std::snprintf(core::Settings.scsiDevice.data(), core::Settings.scsiDevice.size(), "%s", devices::SCSINAME);
        core::Settings.scsiUnit = kUnit;
        core::TapeCatalogPath = {};
        std::strcpy(core::TapeCatalogPath.data(), "Cat:");
        core::StreamerSettings& s = core::StoredStreamerSettings;
        s = core::StreamerSettings{};
        s.FixedBlockLength = 0;
        s.BlockSize = 512;
        // The sizes nest evenly: 65536 is 128 blocks of 512 bytes, MaxTransfer is four such
        // lengths and MaxBlockLength sixteen.
        s.BlockLength = 65536;
        s.MaxBlockLength = 0x100000;
        s.MaxTransfer = 262144;
        s.Options = core::kStreamerOptionEarlyWarning | core::kStreamerOptionLocateByMarks |
                    core::kStreamerOptionSyncCounter;
        tape::TapeUi ui;
        // Pauses asked for through this hook return at once, so the test does not wait in real
        // time.
        ui.delay = [](exec::LONG) {};
        tape::set_tape_ui(ui);
    }

    void TearDown() override
    {
        tape::set_tape_ui({});
        core::StoredStreamerSettings = savedStored;
        core::close_timer_templates();
        core::FreeErrorRecords();
        selection::FreeVolumeListIfAny(selection::RestoreVolumeList);
        // The list is a global that outlives the test, so the pointer is cleared after the free
        // and no later code can follow it.
        selection::RestoreVolumeList = nullptr;
    }

    // Runs one backup of Src:t. An overwriteSet of 1 writes the tape from its beginning and 0
    // appends after what is there. The text in refusal is replaced on every call and is empty
    // after a clean run.
    bool backup(exec::ULONG overwriteSet, std::string* refusal)
    {
        // Both callbacks below hold the same object, so they share its state, and its refusal text
        // can still be read once the run is over.
        auto answers = std::make_shared<operation::TapeRunAnswers>();
        answers->writing = true;
        answers->write.overwriteSet = overwriteSet;
        core::IndexedList* list =
            core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
        // A fatal assertion cannot be used in a function that returns a value; going on also lets
        // the list be freed below.
        EXPECT_EQ(operation::add_selected_path(list, "Src:t"), "");
        core::Settings.medium = 2;
        core::Settings.blockDeviceMedium = 0;
        selection::BackupJob job;
        operation::BackupRunOptions options;
        options.volumes = list;
        options.job = &job;
        options.compression = core::CompressionMode::Fast;
        options.script.answer = [answers](const operation::SeenRequest& seen) { return answers->answer(seen); };
        options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
        const operation::BackupReport report = test_support::run_backup(options);
        // The options hold only a raw pointer to the list, so it is freed once the run has
        // returned.
        selection::FreeVolumeListIfAny(list);
        *refusal = answers->refusal + (report.failures.empty() ? "" : " " + report.failures.front());
        return report.finished && report.failures.empty();
    }

    // Restores or compares one set against Dest:. Set 0 gives the newest set and 1 the first:
    // after two backups, 0 brings back the second. The whole report is returned so that the caller
    // can check its counts.
    operation::RestoreReport restore(bool compare, exec::ULONG set, std::string* refusal)
    {
        auto answers = std::make_shared<operation::TapeRunAnswers>();
        answers->writing = false;
        answers->read.set = set;
        core::Settings.blockDeviceMedium = 0;
        operation::RestoreRunOptions options;
        options.tape = true;
        options.destination = "Dest:";
        options.compare = compare;
        options.policy = 2;
        options.script.answers[code_of(TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);
        options.script.answer = [answers](const operation::SeenRequest& seen) { return answers->answer(seen); };
        options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
        operation::RestoreReport report = test_support::run_restore(options);
        *refusal = answers->refusal + (report.failures.empty() ? "" : " " + report.failures.front());
        return report;
    }
};

std::string TapeTgtTest::folder;
std::unique_ptr<tgt_test::TgtTarget> TapeTgtTest::target;
std::string TapeTgtTest::failure;

TEST_F(TapeTgtTest, BackupRestoreCompareAndAnAppendedSetInVariableMode)
{
    std::string refusal;
    // A new tape is written from its beginning.
    ASSERT_TRUE(backup(1, &refusal)) << refusal;
    // This copy must be taken before t/a is rewritten, as it is later the only record of what the
    // first set holds.
    const std::map<std::string, std::string> first = files_of(fixture.roots["Src"] + "/t");
    const operation::RestoreReport restored = restore(false, 0, &refusal);
    ASSERT_TRUE(restored.finished) << refusal;
    EXPECT_TRUE(restored.failures.empty()) << refusal;
    EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), first);
    const operation::RestoreReport compared = restore(true, 0, &refusal);
    ASSERT_TRUE(compared.finished) << refusal;
    // These are a, b and c; the empty directory is not counted.
    EXPECT_EQ(compared.counts.restoredOrEqual, 3u);
    EXPECT_EQ(compared.counts.differentContents + compared.counts.notWrittenOrMissing, 0u);

    // A second set after the first, with other bytes; both come back.
    {
        // The 300000 bytes of t/a become 14, while b and c stay as they were. The inner scope
        // closes the stream, so the bytes are on disk before the backup reads them.
        std::ofstream out(fixture.roots["Src"] + "/t/a", std::ios::binary | std::ios::trunc);
        out << "the second set";
    }
    ASSERT_TRUE(backup(0, &refusal)) << refusal;
    // Without this, files left by the earlier restore could make the check pass even if nothing
    // were written.
    fs::remove_all(fixture.roots["Dest"] + "/t");
    ASSERT_TRUE(restore(false, 0, &refusal).finished) << refusal;
    EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), files_of(fixture.roots["Src"] + "/t"));
    fs::remove_all(fixture.roots["Dest"] + "/t");
    ASSERT_TRUE(restore(false, 1, &refusal).finished) << refusal;
    // Here t/a must have its 300000 bytes again although Src no longer has them, so they can only
    // have come from the first set.
    EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), first);
}

}  // namespace

// Whole runs to and from the virtual tape drive through the run control: the
// real Sender, Packer and Receiver write tape cartridges of a library, the
// real Reader, Unpacker and Writer read them back, and the trees are checked
// byte for byte on the host. The tape questions are answered as the tools
// answer them (operation::TapeRunAnswers).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error_list.h"
#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "core/timer_request.h"
#include "engine/run_state.h"
#include "engine/tape_medium.h"
#include "operation/backup_run.h"
#include "operation/restore_run.h"
#include "operation/tape_answers.h"
#include "platform/devices/backends/virtual_tape/tape_library.h"
#include "platform/devices/builtin_devices.h"
#include "platform/devices/scsi.h"
#include "selection/volume_list.h"
#include "tape/tape_catalog.h"
#include "tape/tape_ui.h"
#include "tests/support/fake_main.h"
#include "tests/support/tree_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::code_of;
using core::TaskAnswer;
using core::TaskRequest;

constexpr exec::ULONG kUnit = 6;

// Every regular file under root, by its relative path, with its bytes.
std::map<std::string, std::string> files_of(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        out[fs::relative(entry.path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

class TapeRunTest : public ::testing::Test {
protected:
    test_support::TreeFixture fixture;
    std::shared_ptr<devices::virtual_tape::TapeLibrary> library;
    core::StreamerSettings savedStored;

    void SetUp() override
    {
        core::FreeErrorRecords();
        savedStored = core::StoredStreamerSettings;
        ASSERT_EQ(fixture.build(R"(
volume Src
volume Dest
volume Cat
volume Lib
file Src:t/a size=70000 seed=1
file Src:t/b size=0
file Src:t/sub/c size=250000 seed=2
file Src:t/sub/d size=123 seed=3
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
        s.MaxBlockLength = 0x100000;
        s.MaxTransfer = 8192;
        s.AnsiVersion = 2;
        // No stall wait after a tape change: the virtual drive is ready at once.
        s.Options = core::kStreamerOptionEarlyWarning | core::kStreamerOptionLocateByMarks |
                    core::kStreamerOptionSyncCounter;
        tape::TapeUi ui;
        ui.delay = [](exec::LONG) {};
        tape::set_tape_ui(ui);
        make_library(8u << 20);
    }

    void TearDown() override
    {
        devices::detach_scsi_unit(kUnit);
        tape::set_tape_ui({});
        core::StoredStreamerSettings = savedStored;
        core::close_timer_templates();
        core::FreeErrorRecords();
        selection::FreeVolumeListIfAny(selection::RestoreVolumeList);
        selection::RestoreVolumeList = nullptr;
    }

    void make_library(std::uint64_t capacity, std::uint64_t earlyWarning = 0)
    {
        library = std::make_shared<devices::virtual_tape::TapeLibrary>(fixture.roots["Lib"], capacity, earlyWarning);
        devices::attach_scsi_unit(kUnit, library->drive());
    }

    // Loads the highest cartridge (or the first), as the tools do.
    void load_last()
    {
        std::string why;
        ASSERT_TRUE(library->load(std::max(1u, library->highest()), &why)) << why;
    }

    operation::BackupReport backup(exec::ULONG overwriteSet = 0,
                                   core::CompressionMode compression = core::CompressionMode::None,
                                   const std::string& password = {}, bool encrypt = false,
                                   std::string* refusal = nullptr)
    {
        load_last();
        auto answers = std::make_shared<operation::TapeRunAnswers>();
        answers->library = library;
        answers->writing = true;
        answers->write.overwriteSet = overwriteSet;
        answers->firstCartridge = library->loaded();
        core::IndexedList* list =
            core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
        EXPECT_EQ(operation::add_selected_path(list, "Src:t"), "");
        core::Settings.medium = 2;
        core::Settings.blockDeviceMedium = 0;
        selection::BackupJob job;
        operation::BackupRunOptions options;
        options.volumes = list;
        options.job = &job;
        options.compression = compression;
        options.password = password;
        options.encrypt = encrypt;
        options.script.answer = [answers](const operation::SeenRequest& seen) { return answers->answer(seen); };
        options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
        operation::BackupReport report = test_support::run_backup(options);
        selection::FreeVolumeListIfAny(list);
        if (refusal)
            *refusal = answers->refusal;
        return report;
    }

    operation::RestoreReport restore(bool compare, exec::ULONG set = 0, const std::string& password = {},
                                     std::string* refusal = nullptr)
    {
        load_last();
        auto answers = std::make_shared<operation::TapeRunAnswers>();
        answers->library = library;
        answers->writing = false;
        answers->read.set = set;
        answers->firstCartridge = library->loaded();
        core::Settings.blockDeviceMedium = 0;
        operation::RestoreRunOptions options;
        options.tape = true;
        options.password = password;
        options.destination = "Dest:";
        options.compare = compare;
        options.policy = 2;
        options.script.answers[code_of(TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);
        options.script.answer = [answers](const operation::SeenRequest& seen) { return answers->answer(seen); };
        options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
        operation::RestoreReport report = test_support::run_restore(options);
        if (refusal)
            *refusal = answers->refusal;
        return report;
    }

    void expect_restored_exactly()
    {
        fs::remove_all(fixture.roots["Dest"] + "/t");
        std::string refusal;
        const operation::RestoreReport report = restore(false, 0, {}, &refusal);
        ASSERT_TRUE(report.finished) << refusal << (report.failures.empty() ? "" : " " + report.failures.front());
        EXPECT_TRUE(report.failures.empty()) << report.failures.front();
        EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), files_of(fixture.roots["Src"] + "/t"));
        EXPECT_TRUE(fs::is_directory(fixture.roots["Dest"] + "/t/empty"));
        const operation::RestoreReport compared = restore(true);
        ASSERT_TRUE(compared.finished);
        EXPECT_EQ(compared.counts.restoredOrEqual, 4u);
        EXPECT_EQ(compared.counts.differentContents + compared.counts.notWrittenOrMissing, 0u);
    }
};

TEST_F(TapeRunTest, BackupToTapeComesBackExactWithAndWithoutSequenceNumbers)
{
    for (const bool sequence : {true, false}) {
        SCOPED_TRACE(sequence ? "sequence numbers" : "no sequence numbers");
        fs::remove_all(fixture.roots["Lib"]);
        fs::create_directories(fixture.roots["Lib"]);
        devices::detach_scsi_unit(kUnit);
        make_library(8u << 20);
        if (sequence)
            core::StoredStreamerSettings.Options |= core::kStreamerOptionSyncCounter;
        else
            core::StoredStreamerSettings.Options &= static_cast<exec::UWORD>(~core::kStreamerOptionSyncCounter);
        std::string refusal;
        const operation::BackupReport report = backup(0, core::CompressionMode::None, {}, false, &refusal);
        ASSERT_TRUE(report.finished) << refusal << (report.failures.empty() ? "" : " " + report.failures.front());
        ASSERT_TRUE(report.failures.empty()) << report.failures.front();
        EXPECT_EQ(library->highest(), 1u);
        expect_restored_exactly();
    }
}

TEST_F(TapeRunTest, SecondSetIsAppendedAndBothComeBack)
{
    ASSERT_TRUE(backup().finished);
    // The source changes; the second set holds the new bytes, the first the old.
    const std::map<std::string, std::string> before = files_of(fixture.roots["Src"] + "/t");
    {
        std::ofstream out(fixture.roots["Src"] + "/t/a", std::ios::binary | std::ios::trunc);
        out << "the second set's bytes";
    }
    std::string refusal;
    ASSERT_TRUE(backup(0, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    EXPECT_EQ(library->highest(), 1u);
    fs::remove_all(fixture.roots["Dest"] + "/t");
    ASSERT_TRUE(restore(false).finished);
    EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), files_of(fixture.roots["Src"] + "/t"));
    fs::remove_all(fixture.roots["Dest"] + "/t");
    const operation::RestoreReport first = restore(false, 1, {}, &refusal);
    ASSERT_TRUE(first.finished) << refusal;
    EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), before);
}

TEST_F(TapeRunTest, OverwriteOfAChosenSetKeepsTheOnesBefore)
{
    // Direct LOCATE in fixed mode, so that set 2 can be written over.
    core::StoredStreamerSettings.UseDirectLocate = 1;
    core::StoredStreamerSettings.OverwriteEnabled = 1;
    ASSERT_TRUE(backup().finished);
    ASSERT_TRUE(backup().finished);
    ASSERT_TRUE(backup().finished);
    std::string refusal;
    ASSERT_TRUE(backup(2, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    // The catalog now holds sets 1 and 2.
    fs::remove_all(fixture.roots["Dest"] + "/t");
    const operation::RestoreReport last = restore(false, 0, {}, &refusal);
    ASSERT_TRUE(last.finished) << refusal;
    EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), files_of(fixture.roots["Src"] + "/t"));
    const operation::RestoreReport third = restore(false, 3, {}, &refusal);
    EXPECT_FALSE(third.finished) << "set 3 was overwritten and left the catalog";
    fs::remove_all(fixture.roots["Dest"] + "/t");
    ASSERT_TRUE(restore(false, 1, {}, &refusal).finished) << refusal;
    EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), files_of(fixture.roots["Src"] + "/t"));
}

TEST_F(TapeRunTest, BackupRunsOntoASecondTapeAndComesBackAcrossBoth)
{
    struct Case {
        core::CompressionMode mode;
        const char* password;
        bool encrypt;
    };
    const Case cases[] = {
        {core::CompressionMode::None, "", false},
        {core::CompressionMode::Fast, "secret", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("password '") + c.password + "'");
        fs::remove_all(fixture.roots["Lib"]);
        fs::remove_all(fixture.roots["Cat"]);
        fs::create_directories(fixture.roots["Lib"]);
        fs::create_directories(fixture.roots["Cat"]);
        devices::detach_scsi_unit(kUnit);
        // A cartridge smaller than the backup: its early warning comes in the data part.
        make_library(200u << 10, 32u << 10);
        std::string refusal;
        const operation::BackupReport report = backup(0, c.mode, c.password, c.encrypt, &refusal);
        ASSERT_TRUE(report.finished) << refusal << (report.failures.empty() ? "" : " " + report.failures.front());
        EXPECT_GE(library->highest(), 2u);
        // The restore starts from the first cartridge, the one of the set's beginning.
        std::string why;
        ASSERT_TRUE(library->load(1, &why));
        fs::remove_all(fixture.roots["Dest"] + "/t");
        auto answers = std::make_shared<operation::TapeRunAnswers>();
        answers->library = library;
        answers->writing = false;
        answers->read.set = 1;
        answers->firstCartridge = 1;
        operation::RestoreRunOptions options;
        options.tape = true;
        options.password = c.password;
        options.destination = "Dest:";
        options.policy = 2;
        options.script.answers[code_of(TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);
        options.script.answer = [answers](const operation::SeenRequest& seen) { return answers->answer(seen); };
        options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
        const operation::RestoreReport restored = test_support::run_restore(options);
        ASSERT_TRUE(restored.finished) << answers->refusal
                                       << (restored.failures.empty() ? "" : " " + restored.failures.front());
        EXPECT_TRUE(restored.failures.empty()) << restored.failures.front();
        EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), files_of(fixture.roots["Src"] + "/t"));
        core::FreeErrorRecords();
    }
}

}  // namespace
